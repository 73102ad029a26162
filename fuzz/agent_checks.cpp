// The assistant's untrusted inputs: a streamed reply, cut anywhere, and a stored thread.

#include "agent/agent_stream.h"
#include "agent/agent_thread.h"
#include "fuzz_checks.h"
#include "json/parse.h"
#include "json/write.h"

#include <map>
#include <string>
#include <vector>

namespace vel::fuzz {

namespace {

// What one reading of a body came to. Events decoded before an error are kept beside the failure,
// so two readings can be compared on both.
struct Decoded {
    std::vector<AgentStreamEvent> events;
    bool failed = false;
};

// Feeds the body to a fresh decoder in pieces that end at the given offsets, then the remainder.
// The offsets must ascend and stay within the body; two equal ones feed an empty piece, which must
// make no difference either.
Decoded decodeCut(std::string_view body, const std::vector<std::size_t>& cuts)
{
    // Small bounds, so that the fuzzer reaches them.
    AgentStreamLimits limits;
    limits.lineBytes = 4096;
    limits.replyBytes = 16384;
    limits.calls = 8;
    limits.argumentBytes = 1024;
    limits.depth = 16;
    AgentStreamDecoder decoder(limits);
    Decoded out;
    try {
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            decoder.feed(QByteArrayView(body.data() + from, qsizetype(cut - from)), out.events);
            from = cut;
        }
        decoder.feed(QByteArrayView(body.data() + from, qsizetype(body.size() - from)), out.events);
        // Inside the try as well, since a reply may be found wrong only once it is known to have
        // ended.
        decoder.finish(out.events);
    } catch (const AgentStreamError&) {
        out.failed = true;
    }
    return out;
}

} // namespace

// Holds the decoder to one rule above all: how the body is split must not change its events or
// whether it fails. The uncut reading is the reference for the cut ones, and the later checks on
// event order and tool arguments look at it alone.
void checkAgentStream(std::string_view input)
{
    if (input.size() < 2)
        return;
    // Two bytes place the cuts; the rest is the body.
    const std::string_view body = input.substr(2);
    std::vector<std::size_t> cuts;
    if (!body.empty()) {
        // The extra one allows a cut at the very end. For a body of 10 bytes, leading bytes 5 and
        // 9 give 5 % 11 = 5 and 63 % 11 = 8, so the pieces are 0 to 5, 5 to 8 and 8 to 10.
        const std::size_t a = static_cast<std::uint8_t>(input[0]) % (body.size() + 1);
        const std::size_t b = static_cast<std::uint8_t>(input[1]) * 7 % (body.size() + 1);
        cuts = {std::min(a, b), std::max(a, b)};
    }
    const Decoded whole = decodeCut(body, {});
    const Decoded cut = decodeCut(body, cuts);
    require(whole.events == cut.events && whole.failed == cut.failed, "cutting the body changed what it reads as");
    std::vector<std::size_t> everyByte;
    // A body over 512 bytes gets no offsets, which skips the byte by byte reading and bounds its
    // cost.
    for (std::size_t i = 1; i < body.size() && body.size() <= 512; ++i)
        everyByte.push_back(i);
    if (!everyByte.empty()) {
        const Decoded bytes = decodeCut(body, everyByte);
        require(whole.events == bytes.events && whole.failed == bytes.failed, "byte by byte reads differently");
    }
    // The arguments of a call arrive in fragments, and those of several calls may interleave, so
    // they are joined by call index.
    std::map<int, QString> arguments;
    for (std::size_t i = 0; i < whole.events.size(); ++i) {
        const bool done = std::holds_alternative<AgentStreamDone>(whole.events[i]);
        // Together with the check after the loop: a reading that succeeds has exactly one end
        // event, in last place, and one that fails has none.
        require(!done || (i + 1 == whole.events.size() && !whole.failed), "the end is not the last event");
        if (const auto* call = std::get_if<AgentToolCallDelta>(&whole.events[i])) {
            require(call->index >= 0, "a negative call index");
            if (call->arguments)
                arguments[call->index] += *call->arguments;
        }
    }
    require(whole.failed || (!whole.events.empty() && std::holds_alternative<AgentStreamDone>(whole.events.back())),
            "a reply that ended cleanly has no end");
    // Applies to failed replies too, whose arguments may break off halfway: parseToolArguments
    // must still give an object.
    for (const auto& [index, text] : arguments)
        require(parseToolArguments(text).isObject(), "arguments that are not an object");
}

// Input that is not JSON or not a thread is turned away quietly. Once a thread has been accepted,
// its own output must read back, so nothing catches an error from the second reading.
void checkAgentThread(std::string_view input)
{
    // One fixed time goes to both readings, so the clock cannot make them differ.
    const QDateTime now(QDate(2026, 1, 2), QTime(3, 4, 5));
    json::Value value;
    AgentThread first;
    try {
        value = json::parse(input);
        first = AgentThread::fromJson(value, now);
    } catch (const json::ParseError&) {
        return;
    } catch (const AgentThreadFormatError&) {
        return;
    }
    // The comparison is between two writings, not with the input, which may be spaced or ordered
    // in ways the writer does not reproduce.
    const std::string written = json::write(first.toJson());
    const AgentThread second = AgentThread::fromJson(json::parse(written), now);
    require(json::write(second.toJson()) == written, "a thread read back does not write the same");
    for (const AgentMessage& message : second.messages)
        require(!message.streaming, "a stored message reads as streaming");
}

std::vector<std::string> agentStreamSeeds()
{
    const std::string chunk = "data: {\"choices\":[{\"delta\":{\"content\":\"H\xC3\xA9\"}}]}\r\n";
    // One call in two fragments under index 1, which join to {"a":1}.
    const std::string call = "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"b\",\"function\":"
                             "{\"name\":\"read_scene\",\"arguments\":\"{\\\"a\\\":\"}}]}}]}\n"
                             "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{\"arguments\":\"1}\"}}]}}]}\n";
    // The lengths are explicit because the last prefix holds a zero byte, where a plain literal
    // would end. The first seed also puts an unreadable data line in the middle and a chunk after
    // the end marker.
    return {std::string("\x05\x09", 2) + "event: x\n: ka\n\n" + chunk + "data: nope\n" + call + "data: [DONE]\n" + chunk,
            std::string("\x01\x02", 2) + "data: [1]\n", std::string("\x03\x04", 2) + chunk + chunk,
            std::string("\x07\x00", 2) + call};
}

std::vector<std::string> agentThreadSeeds()
{
    AgentThread thread;
    thread.id = QStringLiteral("thread_a");
    thread.mapDocId = QStringLiteral("doc");
    thread.messages = {{AgentMessageKind::user, QStringLiteral("hi"), false, {QByteArray("\x89PNG")}},
                       {AgentMessageKind::assistant, QStringLiteral("ok"), true, {}}};
    thread.wire = {json::Value::object({{"role", "system"}, {"content", "S"}})};
    thread.createdAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    thread.updatedAt = thread.createdAt;
    // Handwritten threads cover what the writer would not produce: a fractional index, a date that
    // is no date, null text and a number among the images.
    return {json::write(thread.toJson()), R"({"id":"t","mapDocId":"d","lastSceneMsgIndex":3.7,"createdAt":"x"})",
            R"({"id":"t","mapDocId":"d","messages":[{"kind":"tool","text":null,"images":["YWI=",5]}]})"};
}

} // namespace vel::fuzz
