#pragma once

// The model's access to the map's Lua scripts: paging through a source as numbered lines (a repeated read
// of an unchanged slice gets a short stub), exact string replacement, and a whole rewrite. Edits go
// through the command engine and regenerate every instance whose prefab uses the script.

#include "agent/agent_tool.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace vel {

struct ScriptData;

class ReadScriptTool : public AgentTool {
public:
    std::string name() const override { return "read_script"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
    void resetDedup() override { reads_.clear(); }

private:
    struct ReadState {
        std::uint64_t hash = 0;
        std::size_t length = 0;
        std::int64_t offset = 0;
        std::optional<std::int64_t> limit;
        // The record the hash was taken of: records are replaced, never changed, so the same record
        // needs no second hash.
        std::weak_ptr<const ScriptData> record;
    };
    std::unordered_map<std::string, ReadState> reads_;
};

class EditScriptTool : public AgentTool {
public:
    std::string name() const override { return "edit_script"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

class WriteScriptTool : public AgentTool {
public:
    std::string name() const override { return "write_script"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
};

} // namespace vel
