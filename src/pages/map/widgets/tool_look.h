#pragma once

// How the tool bars show a canvas tool (the same icons as the Tools menu), and what pressing a tool's
// button does.

#include "models/map_tool.h"

#include <QString>

#include <string_view>

namespace vel {

class ToolStateProvider;

struct ToolLook {
    std::string_view icon;
    QString label;
};

ToolLook toolLook(MapTool tool);

// The tool becomes active; pressing the active one leaves none.
void pressToolButton(ToolStateProvider& tools, MapTool tool);

} // namespace vel
