#pragma once

// The assistant's tools over single objects of the map, found by id.

#include "agent/agent_tool.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

class MapDataProvider;

enum class LocatedKind { station, segment, script, collection, prefab, prefabInstance, canvasObject, line };

// "station", "segment", ..., "prefabInstance", "canvasObject", "line"
std::string_view locatedKindName(LocatedKind kind);

// Where an id was found: its kind and its position in that kind's list of the document (prefab instances
// and other canvas objects both in the canvas-object list).
struct LocatedObject {
    LocatedKind kind;
    std::size_t index;
};

// Tries the kinds in a fixed order (stations, segments, scripts, collections, prefabs, prefab instances,
// canvas objects, then lines by an integer id) and takes the first object with exactly this id.
std::optional<LocatedObject> locateObject(const MapDataProvider& map, const std::string& id);

class GetPropertiesTool : public AgentTool {
public:
    std::string name() const override { return "get_properties"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

class CreateObjectTool : public AgentTool {
public:
    std::string name() const override { return "create_object"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

class SetPropertiesTool : public AgentTool {
public:
    std::string name() const override { return "set_properties"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

} // namespace vel
