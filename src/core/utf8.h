#pragma once

#include <string_view>

namespace vel {

// Strict UTF-8: no overlong forms, surrogates or code points beyond U+10FFFF.
bool isValidUtf8(std::string_view text) noexcept;

} // namespace vel
