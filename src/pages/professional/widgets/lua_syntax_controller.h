#pragma once

// Lua colouring for the script editor's document: one colour per token kind, block by block. A block
// comment or block string left open at a block's end carries into the next block through the block
// state, so every character gets the colour that tokenizing the whole text would give it, while an edit
// re-colours only the blocks whose colouring it can change.

#include "provider/colour_scheme.h"
#include "provider/theme_data.h"
#include "scripting/lua_tokens.h"

#include <QSyntaxHighlighter>

#include <array>

namespace vel {

struct LuaSyntaxColors {
    static constexpr Argb kUnset = 0xFF808080;

    // Indexed by LuaTokenKind.
    std::array<Argb, kLuaTokenKindCount> byKind{kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};

    Argb of(LuaTokenKind kind) const { return byKind[static_cast<std::size_t>(kind)]; }
    // Comments muted, plain text in the text colour, the other kinds in the scheme's accents.
    static LuaSyntaxColors fromScheme(const ColourScheme& scheme);

    friend bool operator==(const LuaSyntaxColors&, const LuaSyntaxColors&) = default;
};

// The editor's text: Geist Mono 12, weight 300 (the gutter uses it too).
TextStyle luaEditorTextStyle();

class LuaSyntaxController : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // Block states: what is still open at the block's end.
    enum BlockState { openNothing = 0, openComment = 1, openString = 2 };

    explicit LuaSyntaxController(QTextDocument* document);

    const LuaSyntaxColors& colors() const { return colors_; }
    // Colours the whole document again, only when the colours differ.
    void setColors(const LuaSyntaxColors& colors);
    // Blocks coloured so far.
    std::int64_t highlightedBlocks() const { return highlightedBlocks_; }

protected:
    void highlightBlock(const QString& text) override;

private:
    void colourRun(qsizetype start, qsizetype end, LuaTokenKind kind);

    LuaSyntaxColors colors_;
    std::array<QTextCharFormat, kLuaTokenKindCount> formats_;
    std::int64_t highlightedBlocks_ = 0;
};

} // namespace vel
