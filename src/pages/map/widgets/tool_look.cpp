/*
 * Picks the icon and label for a canvas tool and turns a button press into a change of the active
 * tool.
 */
#include "pages/map/widgets/tool_look.h"

#include "provider/tool_state.h"

namespace vel {

ToolLook toolLook(MapTool tool)
{
    switch (tool) {
    case MapTool::select:
        return {"mouse-pointer", QStringLiteral("Select")};
    case MapTool::line:
        return {"spline", QStringLiteral("Line")};
    case MapTool::station:
        return {"circle-dot", QStringLiteral("Station")};
    case MapTool::bevel:
        return {"corner-down-right", QStringLiteral("Bevel")};
    // Both leave the switch for the eraser entry below, so none is shown as Delete too.
    case MapTool::delete_:
    case MapTool::none:
        break;
    }
    return {"eraser", QStringLiteral("Delete")};
}

void pressToolButton(ToolStateProvider& tools, MapTool tool)
{
    tools.setActiveTool(tools.activeTool() == tool ? MapTool::none : tool);
}

} // namespace vel
