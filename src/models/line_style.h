#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vel {

enum class LineStyle { single, doubleTrack, road, dashed };

// The bare value name stored in JSON ("single").
std::string_view lineStyleName(LineStyle value);
// Exact names only; nullopt for anything else.
std::optional<LineStyle> lineStyleFromName(std::string_view name);
// "LineStyle.single"
std::string toString(LineStyle value);

} // namespace vel
