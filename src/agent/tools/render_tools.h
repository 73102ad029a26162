#pragma once

// The model's eyes: the user's current view, or a world rectangle framed on its own, as a PNG that the
// turn loop hands over as an image.

#include "agent/agent_tool.h"

namespace vel {

class RenderViewTool : public AgentTool {
public:
    std::string name() const override { return "render_view"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

class RenderAreaTool : public AgentTool {
public:
    std::string name() const override { return "render_area"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

} // namespace vel
