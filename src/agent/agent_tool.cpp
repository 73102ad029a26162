/*
 * Keeps the tools by unique name and runs them so that a failure comes back as a result the model
 * can read. A failure can come while run is being called or later through its future; execute
 * sends both through the same conversion.
 */
#include "agent/agent_tool.h"

#include "agent/tools/agent_tool.h"

namespace vel {

AgentTool& AgentToolRegistry::registerTool(std::unique_ptr<AgentTool> tool)
{
    // Assigning into the held slot keeps the tool's position, so the order of schemas() does not
    // change; references to the replaced tool become invalid.
    for (auto& held : tools_)
        if (held->name() == tool->name()) {
            held = std::move(tool);
            return *held;
        }
    tools_.push_back(std::move(tool));
    return *tools_.back();
}

json::Array AgentToolRegistry::schemas() const
{
    json::Array list;
    list.reserve(tools_.size());
    for (const auto& tool : tools_)
        list.push_back(json::Value::object({{"type", "function"}, {"function", tool->schema()}}));
    return list;
}

UiFuture<AgentToolResult> AgentToolRegistry::execute(const std::string& name, const json::Value& arguments)
{
    AgentTool* found = nullptr;
    for (const auto& tool : tools_)
        if (tool->name() == name)
            found = tool.get();
    if (!found)
        return UiFuture<AgentToolResult>::ready({errResult("unknown tool: " + name), std::nullopt});
    // Captures the name by value, because a copy of this is called after execute has returned when
    // the tool settles later.
    const auto failed = [name](const std::exception_ptr& error) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        return AgentToolResult{errResult(name + " failed: " + what), std::nullopt};
    };
    UiFuture<AgentToolResult> running;
    try {
        running = found->run(context_, arguments);
    } catch (...) {
        return UiFuture<AgentToolResult>::ready(failed(std::current_exception()));
    }
    UiPromise<AgentToolResult> promise;
    running.onSettled([promise, failed](const UiFuture<AgentToolResult>& done) {
        // Errors are turned into values here, so the returned future settles without an error.
        promise.setValue(done.hasError() ? failed(done.error()) : done.value());
    });
    return promise.future();
}

void AgentToolRegistry::resetDedupState()
{
    for (const auto& tool : tools_)
        tool->resetDedup();
}

} // namespace vel
