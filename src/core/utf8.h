#pragma once

#include <string>
#include <string_view>

namespace vel {

// U+FFFD, which stands for each malformed stretch of text that enters the document.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Strict UTF-8: no overlong forms, surrogates or code points beyond U+10FFFF.
bool isValidUtf8(std::string_view text) noexcept;
// The text with each malformed stretch replaced by U+FFFD (the longest start of a sequence that could
// still have been completed, else a single byte); well-formed text comes back unchanged.
std::string validUtf8(std::string_view text);

} // namespace vel
