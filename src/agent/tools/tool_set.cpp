#include "agent/tools/tool_set.h"

#include "agent/tools/geometry_tools.h"
#include "agent/tools/object_tools.h"
#include "agent/tools/read_hierarchy_tool.h"
#include "agent/tools/read_scene_tool.h"
#include "agent/tools/render_tools.h"

#include <memory>

namespace vel {

void registerAgentTools(AgentToolRegistry& registry)
{
    registry.registerTool(std::make_unique<ReadSceneTool>());
    registry.registerTool(std::make_unique<ReadHierarchyTool>());
    registry.registerTool(std::make_unique<RenderViewTool>());
    registry.registerTool(std::make_unique<RenderAreaTool>());
    // web_search comes here.
    registry.registerTool(std::make_unique<CreateObjectTool>());
    registry.registerTool(std::make_unique<GetPropertiesTool>());
    registry.registerTool(std::make_unique<SetPropertiesTool>());
    // The script tools come here.
    registry.registerTool(std::make_unique<SplitSegmentTool>());
    registry.registerTool(std::make_unique<DissolveNodeTool>());
    registry.registerTool(std::make_unique<ConvertArcToStraightTool>());
    registry.registerTool(std::make_unique<DeleteObjectsTool>());
}

} // namespace vel
