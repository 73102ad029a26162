// The assistant's tools run on what a model's reply asks for: the calls of a decoded reply go through the
// registry on the sample map, in one transaction as a turn runs them.

#include "agent/agent_controller.h"
#include "agent/agent_stream.h"
#include "agent/agent_tool.h"
#include "agent/tools/tool_set.h"
#include "fuzz_checks.h"
#include "history/editor_document.h"
#include "json/parse.h"
#include "json/write.h"
#include "sample_map.h"

#include <map>

namespace vel::fuzz {

// Decodes the input as a streamed reply, gathers its tool calls and runs them in turn on a new
// copy of the sample map. After each call it checks that the answer is a JSON object and that a
// refusal left the document as it was. The calls share one transaction, committed at the end as a
// single command, and the resulting map must then save and reopen.
void checkAgentTools(std::string_view input)
{
    AgentStreamLimits limits;
    limits.lineBytes = 16384;
    limits.replyBytes = 65536;
    limits.calls = 16;
    limits.argumentBytes = 8192;
    limits.depth = 16;
    AgentStreamDecoder decoder(limits);
    std::vector<AgentStreamEvent> events;
    // A decoding error does not end the check: the events gathered before it stay in the list, and
    // their calls are still run.
    try {
        decoder.feed(QByteArrayView(input.data(), qsizetype(input.size())), events);
        decoder.finish(events);
    } catch (const AgentStreamError&) {
    }
    std::map<int, std::pair<QString, QString>> calls; // index -> name, arguments
    for (const AgentStreamEvent& event : events)
        if (const auto* call = std::get_if<AgentToolCallDelta>(&event)) {
            // The first fragment for an index creates its entry. A later name replaces the earlier
            // one, while arguments are appended: fragments {"id": and 5} become {"id":5}.
            auto& [name, arguments] = calls[call->index];
            if (call->name)
                name = *call->name;
            if (call->arguments)
                arguments += *call->arguments;
        }

    auto document = newDocument();
    document->hydrateFromJsonString(sampleMapText());
    // Declared before the registry, which is given its address, so that it outlives the registry.
    ViewCapturer noCanvas;
    AgentToolRegistry registry(AgentToolContext{document->map, document->geometry, document->selection, document->engine,
                                                document->canvas, {}, &noCanvas});
    registerAgentTools(registry);
    CommandEngine::Transaction turn = document->engine.beginTransaction("Agent: fuzz");
    // The map yields calls by ascending index, whatever order their fragments arrived in. Each
    // call sees the changes made by those before it.
    for (const auto& [index, call] : calls) {
        const std::string name = call.first.toStdString();
        // Painting has targets of its own.
        if (name == "render_area")
            continue;
        // Taken anew for each call, because earlier calls in the same transaction may rightly have
        // changed the document.
        const json::Value before = freshCapture(*document);
        const UiFuture<AgentToolResult> result = registry.execute(name, AgentController::parseArgs(call.second));
        // The result is read straight below without waiting, so a tool that answered later would
        // have no value there yet.
        require(result.isReady(), "a tool answers at once");
        json::Value answer;
        try {
            answer = json::parse(result.value().content);
        } catch (const std::exception&) {
            require(false, "a result is JSON");
        }
        require(answer.isObject(), "a result is one object");
        // Only an explicit false counts as a refusal; an answer without "ok" is not held to this.
        if (answer["ok"] == json::Value(false))
            require(freshCapture(*document) == before, "a refused call changes nothing");
    }
    // Closes the transaction before the save check, so that the map is saved with the turn
    // finished.
    turn.commitAsSingleCommand(CommandKind::agentTurn, [] {});
    freshCapture(*document);
    requireSavesAndReopens(*document);
}

std::vector<std::string> agentToolSeeds()
{
    // Builds one data line holding one whole call. The arguments are passed as text, not as a JSON
    // object, so the writer escapes them inside a string, which is the form the decoder joins and
    // parseArgs reads.
    const auto call = [](int index, const std::string& name, const std::string& arguments) {
        const json::Value delta = json::Value::object(
            {{"choices", json::Value::array({json::Value::object(
                 {{"delta", json::Value::object({{"tool_calls", json::Value::array({json::Value::object(
                                                     {{"index", index},
                                                      {"id", "c" + std::to_string(index)},
                                                      {"function", json::Value::object({{"name", name}, {"arguments", arguments}})}})})}})}})})}});
        return "data: " + json::write(delta) + "\n";
    };
    const std::string done = "data: [DONE]\n";
    // Each seed is a complete reply, its indices rising from 0 so that the calls run in the order
    // written. Together they cover reading, creating, changing properties, and splitting,
    // dissolving and deleting. Some calls are wrong on purpose: an unknown tool with unfinished
    // arguments, a numeric id where the others pass text, and a delete list with a repeated
    // station and a number among the segment ids.
    return {
        call(0, "read_scene", "{}") + call(1, "read_scene", R"({"stationLimit":1,"segmentOffset":2})") +
            call(2, "read_hierarchy", "{}") + call(3, "get_properties", R"({"id":"seg_b"})") + done,
        call(0, "create_object", R"({"kind":"line","properties":{"color":"#2FA7A0"}})") +
            call(1, "create_object", R"({"kind":"segment","properties":{"fromX":0,"fromY":0,"toX":0,"toY":90,"lineId":2}})") +
            call(2, "create_object", R"({"kind":"station","properties":{"x":0,"y":40,"lineIds":[2]}})") + done,
        call(0, "create_object", R"({"kind":"collection","properties":{"name":"C"}})") +
            call(1, "create_object", R"({"kind":"prefab","properties":{"masterCollectionId":"collection_1"}})") +
            call(2, "create_object", R"({"kind":"textLabel","properties":{"x":1,"y":2,"parentId":"collection_1"}})") +
            call(3, "create_object", R"({"kind":"prefabInstance","properties":{"prefabId":"nope","width":20}})") + done,
        call(0, "set_properties", R"({"id":"station_b","properties":{"x":15,"y":7,"parentId":null,"visible":false}})") +
            call(1, "set_properties", R"({"id":"box_1","properties":{"fillColor":"#ff0000","parentId":"collection_1"}})") +
            call(2, "set_properties", R"({"id":"1","properties":{"width":3}})") +
            call(3, "set_properties", R"({"id":"seg_c","properties":{"zIndex":4,"visible":true}})") + done,
        call(0, "split_segment", R"({"id":"seg_b","x":120,"y":10})") + call(1, "dissolve_node", R"({"x":100,"y":0})") +
            call(2, "convert_arc_to_straight", R"({"id":"seg_b"})") +
            call(3, "delete_objects", R"({"stationIds":["station_a","station_a"],"segmentIds":["seg_a",7]})") + done,
        call(0, "render_view", "{}") + call(1, "nope", "{") + call(2, "set_properties", R"({"id":5})") + done,
    };
}

} // namespace vel::fuzz
