// The streamed reply's decoder: which lines become which events, that cutting the body anywhere changes
// nothing, and which replies end with a stream error.

#include "agent/agent_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vel {
namespace {

// Flattens the events into one string, each followed by a space, so that a whole sequence compares
// in one check. Whatever is neither content nor a call prints as Done.
std::string describe(const std::vector<AgentStreamEvent>& events)
{
    std::string out;
    // An unset optional prints as ~, which keeps a missing id, name or arguments apart from one
    // that came as an empty string.
    const auto text = [](const std::optional<QString>& value) { return value ? value->toStdString() : std::string("~"); };
    for (const AgentStreamEvent& event : events) {
        if (const auto* content = std::get_if<AgentContentDelta>(&event))
            out += "Content(" + content->content.toStdString() + ") ";
        else if (const auto* call = std::get_if<AgentToolCallDelta>(&event))
            out += "ToolCall(" + std::to_string(call->index) + "," + text(call->id) + "," + text(call->name) + "," +
                   text(call->arguments) + ") ";
        else
            out += "Done ";
    }
    return out;
}

struct Outcome {
    std::string events;
    std::string error;  // empty when the stream ended cleanly
};

// Feeds the body cut at the given offsets (ascending), then ends it.
Outcome decode(const QByteArray& body, const std::vector<qsizetype>& cuts, AgentStreamLimits limits = {})
{
    AgentStreamDecoder decoder(limits);
    // Declared outside the try, so the events appended before a throw are still there to describe.
    std::vector<AgentStreamEvent> events;
    Outcome outcome;
    try {
        qsizetype from = 0;
        for (qsizetype cut : cuts) {
            // The offsets must stay within the body as well as ascend, since sliced() takes no
            // negative length and no range past the end. A cut equal to the one before feeds an
            // empty piece.
            decoder.feed(QByteArrayView(body).sliced(from, cut - from), events);
            from = cut;
        }
        decoder.feed(QByteArrayView(body).sliced(from), events);
        decoder.finish(events);
    } catch (const AgentStreamError& error) {
        outcome.error = error.what();
    }
    outcome.events = describe(events);
    return outcome;
}

// Lines that give no event stand among those that do: another field, a comment, a blank line, a
// payload that is not JSON, and a chunk after [DONE]. The two-byte character in the first content
// lets a cut fall inside it.
const QByteArray kMixedReply = "event: x\r\n"
                               ": ka\r\n"
                               "\r\n"
                               "data:{\"choices\":[{\"delta\":{\"content\":\"H\xC3\xA9\"}}]}\r\n"
                               "data: nope\r\n"
                               "data: {\"choices\":[{\"delta\":{\"content\":\"\",\"tool_calls\":[{\"index\":1,\"id\":\"b\","
                               "\"function\":{\"name\":\"read_scene\",\"arguments\":\"{}\"}}]}}]}\r\n"
                               "data: [DONE]\r\n"
                               "data: {\"choices\":[{\"delta\":{\"content\":\"X\"}}]}\r\n";
// The empty content beside the call still gives Content(), and there is a single Done although the
// body has its [DONE] and is then finished as well.
const std::string kMixedEvents = "Content(H\xC3\xA9) Content() ToolCall(1,b,read_scene,{}) Done ";

TEST(AgentStreamDecoder, ReadsTheSameEventsWhereverTheBodyIsCut)
{
    EXPECT_EQ(decode(kMixedReply, {}).events, kMixedEvents);
    // Cutting at 0 or at size() puts an empty piece before or after the body. In between, the cut
    // also falls within a \r\n pair and within the word data.
    for (qsizetype cut = 0; cut <= kMixedReply.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Outcome outcome = decode(kMixedReply, {cut});
        EXPECT_EQ(outcome.events, kMixedEvents);
        EXPECT_EQ(outcome.error, "");
    }
    // size() - 1 cuts make size() pieces of one byte, so the decoder has to carry its state over
    // each call of feed().
    std::vector<qsizetype> everyByte;
    for (qsizetype at = 1; at < kMixedReply.size(); ++at)
        everyByte.push_back(at);
    EXPECT_EQ(decode(kMixedReply, everyByte).events, kMixedEvents);
}

TEST(AgentStreamDecoder, LinesAndChunks)
{
    struct Case {
        const char* name;
        QByteArray body;
        std::string events;
    };
    // No body here holds [DONE], so each expected Done comes from the end of the body alone.
    // Values of the wrong type read as absent: the id 5 and the function "f" show as ~, and the
    // call piece 3 is dropped. Arguments pass on as raw text, so an unfinished piece of JSON in
    // them is no error.
    const Case cases[] = {
        {"line ends of every kind", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r"
                                    "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n"
                                    "data: {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\r\n\r\n",
         "Content(a) Content(b) Content(c) Done "},
        {"a last line without its end", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}",
         "Content(a) Done "},
        {"content before the calls of one chunk",
         "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{\\\"x\"}}],"
         "\"content\":\"t\"}}]}\n",
         "Content(t) ToolCall(0,~,~,{\"x) Done "},
        {"null content and chunks without usable choices",
         "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n"
         "data: {\"choices\":[]}\n"
         "data: {\"choices\":[7]}\n"
         "data: {\"choices\":[{\"delta\":\"x\"}]}\n"
         "data: {}\n",
         "Done "},
        {"call pieces that are no objects, a function that is none",
         "data: {\"choices\":[{\"delta\":{\"tool_calls\":[3,{\"index\":2,\"id\":5,\"function\":\"f\"}]}}]}\n",
         "ToolCall(2,~,~,~) Done "},
        {"only the first choice", "data: {\"choices\":[{\"delta\":{}},{\"delta\":{\"content\":\"z\"}}]}\n", "Done "},
        {"white space around the line and the payload", "  data:   {\"choices\":[{\"delta\":{\"content\":\" s \"}}]}  \n",
         "Content( s ) Done "},
        {"a line that only starts with data", "xdata: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n", "Done "},
        {"an empty body", "", "Done "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = decode(c.body, {});
        EXPECT_EQ(outcome.events, c.events);
        EXPECT_EQ(outcome.error, "");
    }
}

TEST(AgentStreamDecoder, UnreadableOrUnboundedRepliesEndWithAStreamError)
{
    // The defaults with one bound lowered.
    const auto bound = [](std::size_t AgentStreamLimits::*field, std::size_t value) {
        AgentStreamLimits limits;
        // The member pointer picks the bound to lower, so one lambda serves the five std::size_t
        // bounds used below.
        limits.*field = value;
        return limits;
    };
    const QByteArray text = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n";  // 48 bytes
    struct Case {
        const char* name;
        QByteArray body;
        AgentStreamLimits limits;
        std::string events;  // those before the fault
    };
    // The line bound counts blanks too: 6 + 64 = 70 bytes exceed 64. Four copies of text make 184
    // bytes and fit in 200, the fifth reaches 230. Argument bytes add up for each call on its own:
    // both calls hold 3, and only "de" takes index 0 to 5, over 4. In the nesting case the inner
    // array opens at depth 6. 4294967296 is 2^32, which would turn into 0 if cut down to 32 bits.
    const Case cases[] = {
        {"a payload that is no object", text + "data: [1]\n" + text, {}, "Content(a) "},
        {"an index that is text",
         "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":\"1\"}]}}]}\n", {}, ""},
        {"a call without an index", "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"a\"}]}}]}\n", {}, ""},
        {"a negative index", "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":-1}]}}]}\n", {}, ""},
        {"an index past int", "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":4294967296}]}}]}\n", {}, ""},
        {"a fractional index", "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1.0}]}}]}\n", {}, ""},
        {"malformed UTF-8", text + "data: \xC3(\n", {}, "Content(a) "},
        {"malformed UTF-8 in a line that is skipped", ": \xFF\n", {}, ""},
        {"a line over its bound", text + "data: " + QByteArray(64, ' ') + "\n", bound(&AgentStreamLimits::lineBytes, 64), "Content(a) "},
        {"a reply over its bound", text + text + text + text + text, bound(&AgentStreamLimits::replyBytes, 200), "Content(a) Content(a) Content(a) Content(a) "},
        {"a third call", "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0},{\"index\":1},{\"index\":2}]}}]}\n",
         bound(&AgentStreamLimits::calls, 2), "ToolCall(0,~,~,~) ToolCall(1,~,~,~) "},
        {"arguments over their bound, in pieces",
         "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"abc\"}}]}}]}\n"
         "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{\"arguments\":\"abc\"}}]}}]}\n"
         "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"de\"}}]}}]}\n",
         bound(&AgentStreamLimits::argumentBytes, 4), "ToolCall(0,~,~,abc) ToolCall(1,~,~,abc) "},
        {"nesting past its bound", "data: {\"choices\":[{\"delta\":{\"x\":[[1]]}}]}\n", bound(&AgentStreamLimits::depth, 5), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fed whole, halved, and with the last byte on its own: the same events must come before
        // the fault, so no bound may depend on how large the pieces are.
        for (qsizetype cut : {qsizetype(0), c.body.size() / 2, c.body.size() - 1}) {
            const Outcome outcome = decode(c.body, {cut}, c.limits);
            EXPECT_EQ(outcome.events, c.events);
            EXPECT_NE(outcome.error, "");
        }
    }
}

TEST(AgentStreamDecoder, NestingWithinItsBoundAndTheCallsAlreadySeenAreFine)
{
    AgentStreamLimits small;
    // Both chunks name index 0, so they count as one call and a bound of 1 is enough.
    small.calls = 1;
    // The call objects lie at depth 6.
    small.depth = 6;
    const QByteArray body = "data: {\"choices\":[{\"delta\":{\"x\":[1],\"tool_calls\":[{\"index\":0,\"id\":\"a\"}]}}]}\n"
                            "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"b\"}]}}]}\n";
    const Outcome outcome = decode(body, {}, small);
    EXPECT_EQ(outcome.error, "");
    // The second id neither replaces the first nor is merged with it; each chunk gives its own
    // event.
    EXPECT_EQ(outcome.events, "ToolCall(0,a,~,~) ToolCall(0,b,~,~) Done ");
}

} // namespace
} // namespace vel
