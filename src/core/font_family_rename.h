#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vel {

// A copy of a TrueType/OpenType font whose family, full and PostScript names are all `family`, so that
// two fonts with the same internal name can be registered side by side. Absent when the bytes are not
// a single sfnt font with a readable name table.
std::optional<std::string> renameFontFamily(std::string_view font, std::string_view family);

} // namespace vel
