#pragma once

#include "core/change_notifier.h"
#include "models/map_tool.h"

namespace vel {

// The active canvas tool and whether the active-line picker is on.
class ToolStateProvider : public ChangeNotifier {
public:
    explicit ToolStateProvider(MapTool initialTool) : activeTool_(initialTool) {}

    MapTool activeTool() const { return activeTool_; }
    bool pickingActiveLine() const { return pickingActiveLine_; }

    void setActiveTool(MapTool tool);
    void setPickingActiveLine(bool picking);

private:
    MapTool activeTool_;
    bool pickingActiveLine_ = false;
};

} // namespace vel
