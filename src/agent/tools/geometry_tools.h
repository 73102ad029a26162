#pragma once

// The assistant's edits of the track's shape: split a segment, dissolve a node, straighten an arc, and
// delete stations and segments by id. Each checks its arguments before its one command.

#include "agent/agent_tool.h"

namespace vel {

class SplitSegmentTool : public AgentTool {
public:
    std::string name() const override { return "split_segment"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

class DissolveNodeTool : public AgentTool {
public:
    std::string name() const override { return "dissolve_node"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

class ConvertArcToStraightTool : public AgentTool {
public:
    std::string name() const override { return "convert_arc_to_straight"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

class DeleteObjectsTool : public AgentTool {
public:
    std::string name() const override { return "delete_objects"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

} // namespace vel
