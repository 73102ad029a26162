#pragma once

namespace vel {

// The program's version text, written into every map file.
inline constexpr const char* kAppVersion = "2608-3a";

} // namespace vel
