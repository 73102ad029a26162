#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vel {

// Standard alphabet with padding.
std::string base64Encode(std::string_view bytes);
// Strict: standard alphabet, padding required, no whitespace; nullopt on bad input.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace vel
