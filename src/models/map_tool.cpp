/*
 * Translates canvas tools to stored names and back, with toString built on the first direction;
 * both lists must agree for a name to survive a round trip.
 */
#include "models/map_tool.h"

namespace vel {

std::string_view mapToolName(MapTool value)
{
    switch (value) {
    case MapTool::select:
        return "select";
    case MapTool::line:
        return "line";
    case MapTool::station:
        return "station";
    case MapTool::bevel:
        return "bevel";
    // The underscore exists because delete is a C++ keyword; it stays out of the stored name, so
    // reading "delete_" gives nullopt.
    case MapTool::delete_:
        return "delete";
    case MapTool::none:
        return "none";
    }
    return {};
}

std::optional<MapTool> mapToolFromName(std::string_view name)
{
    if (name == "select")
        return MapTool::select;
    if (name == "line")
        return MapTool::line;
    if (name == "station")
        return MapTool::station;
    if (name == "bevel")
        return MapTool::bevel;
    if (name == "delete")
        return MapTool::delete_;
    if (name == "none")
        return MapTool::none;
    // No default tool is chosen here; "none" is a real value, distinct from nullopt.
    return std::nullopt;
}

std::string toString(MapTool value)
{
    return "MapTool." + std::string(mapToolName(value));
}

} // namespace vel
