#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vel {

// The active canvas tool. `delete_` is the delete tool (its name is "delete").
enum class MapTool { select, line, station, bevel, delete_, none };

// The bare value name stored in JSON ("select").
std::string_view mapToolName(MapTool value);
// Exact names only; nullopt for anything else.
std::optional<MapTool> mapToolFromName(std::string_view name);
// "MapTool.select"
std::string toString(MapTool value);

} // namespace vel
