#pragma once

// Knowledge from outside the map: a web search through the backend, and the reference documents
// ("skills") the model can read on demand instead of guessing an API.

#include "agent/agent_tool.h"

#include <QString>

#include <string>
#include <vector>

namespace vel {

struct AgentSkill {
    std::string id;
    std::string title;
    std::string description;
    // The document's path among the program's assets (a resource path under ":/").
    std::string assetPath;
};

// The built-in skills, in the order list_skills gives them.
const std::vector<AgentSkill>& agentSkills();
// The skill's document as UTF-8 text; throws std::runtime_error when it cannot be read.
std::string loadAgentSkillDocument(const AgentSkill& skill);

// A search answer as the model gets it: past 4,000 UTF-16 units cut there (never inside a surrogate pair)
// and marked.
QString truncatedSearchResult(const QString& answer);

class WebSearchTool : public AgentTool {
public:
    std::string name() const override { return "web_search"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

class ListSkillsTool : public AgentTool {
public:
    std::string name() const override { return "list_skills"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

class ReadSkillTool : public AgentTool {
public:
    std::string name() const override { return "read_skill"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

} // namespace vel
