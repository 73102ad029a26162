#pragma once

// The scene tree the explorer shows, for the model: collections, prefabs, instances, the other canvas
// objects and scripts, with the stations and segments nested in collections; free track is only counted.

#include "agent/agent_tool.h"

namespace vel {

class GeometryProvider;
class MapDataProvider;

// The result object: "tree" (a pre-order list, nesting by "parent"), the ungrouped counts and the custom
// fonts where there are any.
json::Value buildSceneHierarchy(const MapDataProvider& map, const GeometryProvider& geometry);

class ReadHierarchyTool : public AgentTool {
public:
    std::string name() const override { return "read_hierarchy"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

} // namespace vel
