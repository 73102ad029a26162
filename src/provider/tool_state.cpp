/*
 * Setters that store a new value and then notify listeners, staying silent when the value is
 * already the current one.
 */
#include "provider/tool_state.h"

namespace vel {

void ToolStateProvider::setActiveTool(MapTool tool)
{
    if (tool == activeTool_)
        return;
    activeTool_ = tool;
    notifyListeners();
}

void ToolStateProvider::setPickingActiveLine(bool picking)
{
    if (picking == pickingActiveLine_)
        return;
    pickingActiveLine_ = picking;
    notifyListeners();
}

} // namespace vel
