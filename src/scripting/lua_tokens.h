#pragma once

// A forgiving Lua scanner for colouring: it never fails and does not parse. Offsets are UTF-16 code
// units of the source. The word sets are shared with completion.

#include <QStringView>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vel {

enum class LuaTokenKind : std::uint8_t { comment, string, number, keyword, builtin, plain };
inline constexpr std::size_t kLuaTokenKindCount = 6;

struct LuaToken {
    LuaTokenKind kind = LuaTokenKind::plain;
    qsizetype start = 0;
    qsizetype end = 0;

    friend bool operator==(const LuaToken&, const LuaToken&) = default;
};

extern const std::array<std::string_view, 22> kLuaKeywords;
extern const std::array<std::string_view, 25> kLuaBuiltins;

bool isLuaKeyword(QStringView word);
bool isLuaBuiltin(QStringView word);

// Contiguous tokens that cover the source, in order; none for an empty source.
std::vector<LuaToken> tokenizeLua(QStringView source);

// The token that starts at `pos` (< source.size()). The end of `source` counts as the end of the whole
// text, so a block comment or block string that reaches it without its "]]" runs to it; `unclosed` then
// becomes true (else false).
LuaToken scanLuaToken(QStringView source, qsizetype pos, bool* unclosed = nullptr);

// Where a long-bracket body that starts at `from` ends: just past its "]]", or the end of `source` (then
// `closed` becomes false).
qsizetype luaLongBracketEnd(QStringView source, qsizetype from, bool* closed = nullptr);

} // namespace vel
