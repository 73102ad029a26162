#pragma once

#include <string>
#include <string_view>

namespace vel {

// A readable title from a map's path or name: "C:\Maps\harbour_lines-2024.vel" -> "Harbour Lines 2024".
std::string prettifyFileName(std::string_view pathOrName);

} // namespace vel
