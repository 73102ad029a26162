/*
 * Fills a registry with the assistant's tools, creating a new instance of each and handing over
 * its ownership. A tool class the model should be able to call needs a line here as well as its
 * own header.
 */
#include "agent/tools/tool_set.h"

#include "agent/tools/geometry_tools.h"
#include "agent/tools/object_tools.h"
#include "agent/tools/read_hierarchy_tool.h"
#include "agent/tools/read_scene_tool.h"
#include "agent/tools/render_tools.h"
#include "agent/tools/script_tools.h"
#include "agent/tools/skill_tools.h"

#include <memory>

namespace vel {

// The sequence of calls is the order the registry receives the tools in, so moving a line changes
// more than layout.
void registerAgentTools(AgentToolRegistry& registry)
{
    registry.registerTool(std::make_unique<ReadSceneTool>());
    registry.registerTool(std::make_unique<ReadHierarchyTool>());
    registry.registerTool(std::make_unique<RenderViewTool>());
    registry.registerTool(std::make_unique<RenderAreaTool>());
    registry.registerTool(std::make_unique<WebSearchTool>());
    registry.registerTool(std::make_unique<CreateObjectTool>());
    registry.registerTool(std::make_unique<GetPropertiesTool>());
    registry.registerTool(std::make_unique<SetPropertiesTool>());
    // This instance remembers earlier reads, so registries filled by separate calls do not share
    // what counts as already read.
    registry.registerTool(std::make_unique<ReadScriptTool>());
    registry.registerTool(std::make_unique<EditScriptTool>());
    registry.registerTool(std::make_unique<WriteScriptTool>());
    registry.registerTool(std::make_unique<SplitSegmentTool>());
    registry.registerTool(std::make_unique<DissolveNodeTool>());
    registry.registerTool(std::make_unique<ConvertArcToStraightTool>());
    registry.registerTool(std::make_unique<DeleteObjectsTool>());
    registry.registerTool(std::make_unique<ListSkillsTool>());
    registry.registerTool(std::make_unique<ReadSkillTool>());
}

} // namespace vel
