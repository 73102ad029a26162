// The completion client against the loopback fake: what a request carries, how a streamed reply arrives,
// and how failures of every kind reach the caller.

#include "agent/open_router_client.h"
#include "json/parse.h"
#include "json/write.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <memory>
#include <string>
#include <vector>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;
using test::settled;

// Drives OpenRouterClient against a scripted local backend and checks both ends: the request as
// recorded and the events, text or error as delivered. A test scripts a reply, starts a call, lets
// the Qt event loop run until the call is over, and only then reads the results. Streaming calls
// report through the callbacks of sinkInto, which fill one Received, while summarize and webSearch
// return futures. The Received and the stream handle both have to live until the wait is over,
// since the callbacks write through a reference and dropping the handle silences the stream.
const QString kPath = QStringLiteral("/api/v1/agent/completions");

// What a stream delivered: its events, then its failure's text form (or "end" after Done).
struct Received {
    // Done is stored here too, as the last entry of a completed stream, so it counts in the sizes
    // and lists compared below.
    std::vector<AgentStreamEvent> events;
    // Stays empty unless the error callback runs; Done sets only the finished flag.
    std::string failure;
    // Set by Done and by an error alike, so it says that the stream is over, not that it went
    // well.
    bool finished = false;
    // True only for AgentStreamError. Status and transport failures leave it false, so a test can
    // check the type of the error as well as its text.
    bool failedWithStreamError = false;
};

// Both callbacks hold the Received by reference. The tests declare it before the stream, so that
// it is destroyed after the stream.
OpenRouterClient::StreamSink sinkInto(Received& received)
{
    return {[&received](const AgentStreamEvent& event) {
                received.events.push_back(event);
                if (std::holds_alternative<AgentStreamDone>(event))
                    received.finished = true;
            },
            [&received](std::exception_ptr error) {
                received.finished = true;
                // An exception_ptr can be looked into only by rethrowing it. Handlers are tried in
                // order, so the specific type stands before the general one.
                try {
                    std::rethrow_exception(error);
                } catch (const AgentStreamError& e) {
                    received.failedWithStreamError = true;
                    received.failure = e.what();
                } catch (const std::exception& e) {
                    received.failure = e.what();
                }
            }};
}

// Runs the event loop, without which neither sockets nor callbacks get a turn, for at most 5
// seconds. A timeout marks the test as failed but returns to the caller, which goes on with what
// has arrived.
void waitFor(const Received& received)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.finished; }, 5000));
}

// Keeps a null token, which sends no Authorization header, apart from an empty one, which still
// sends it.
std::optional<std::string> tokenOf(const char* token)
{
    return token ? std::optional<std::string>(token) : std::nullopt;
}

// The x is a double with a whole value, the case in which a writer could shorten 120.0 to 120.
const json::Array kWire{
    json::Value::object({{"role", "system"}, {"content", "S"}}),
    json::Value::object({{"role", "user"}, {"content", "Add a stop at 120.0"}, {"x", 120.0}}),
};

// One client serves all three cases. Its token callback reads the local variable by reference, so
// changing that variable between calls shows that the client asks again for each request instead
// of keeping the first token.
TEST(OpenRouterClient, ChatRequestsCarryTheWireAndTheTokenOfTheMoment)
{
    FakeBackend backend;
    backend.answer("POST", kPath, ScriptedReply::events({test::kSseDone}));
    const char* token = nullptr;
    OpenRouterClient client(backend.origin(), [&token] { return tokenOf(token); });
    struct Case {
        const char* token;
        json::Array tools;
        // nullopt demands that the header is absent, which is not the same as a header with an
        // empty value.
        std::optional<QByteArray> authorization;
    };
    const json::Array schemas{json::Value::object({{"type", "function"}})};
    const Case cases[] = {
        {nullptr, {}, std::nullopt},
        {"T1", schemas, QByteArray("Bearer T1")},
        // The header still goes out; a field value loses its trailing space on the way.
        {"", {}, QByteArray("Bearer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token ? c.token : "signed out");
        token = c.token;
        Received received;
        // The handle is never used but has to be named: a discarded temporary would be destroyed
        // at once and the stream would end before its reply.
        const auto stream = client.streamChat(kWire, c.tools, sinkInto(received));
        waitFor(received);
        ASSERT_FALSE(backend.requests().empty());
        // Requests pile up over the cases. Each case waits for its own stream to finish, so the
        // last record is the one it caused.
        const test::RecordedRequest& request = backend.requests().back();
        EXPECT_EQ(request.line(), "POST " + kPath);
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        EXPECT_EQ(request.header("Authorization"), c.authorization);
        const json::Value body = json::parse(request.body.toStdString());
        // The stored wire goes out byte for byte, 120.0 included.
        const std::string wire = json::write(json::Value::array(kWire));
        // Compares text, not parsed values, because parsing could hide a changed spelling of a
        // number. It also fixes messages as the first member of the body.
        EXPECT_TRUE(request.body.startsWith("{\"messages\":" + QByteArray::fromStdString(wire) + ","));
        EXPECT_TRUE(wire.find("120.0") != std::string::npos);
        EXPECT_EQ(body["stream"], json::Value(true));
        EXPECT_EQ(body["tool_choice"], json::Value("auto"));
        // Without tools the member is left out rather than sent as an empty array, whereas
        // tool_choice goes out either way.
        EXPECT_EQ(body.contains("tools"), !c.tools.empty());
        if (!c.tools.empty()) {
            EXPECT_EQ(body["tools"], json::Value::array(schemas));
        }
    }
}

TEST(OpenRouterClient, StreamsTheReplyInItsPiecesAndStopsAtDone)
{
    FakeBackend backend;
    // The content placed behind Done must not show up: the expected list ends at Done although
    // more events follow in the reply.
    const QByteArray reply = test::sseContent(QStringLiteral("H\u00e9llo")) +
                             test::sseToolCall(1, QStringLiteral("b"), QStringLiteral("read_scene"), QStringLiteral("{")) +
                             test::sseToolCall(1, std::nullopt, std::nullopt, QStringLiteral("}")) + test::kSseDone +
                             test::sseContent(QStringLiteral("after the end"));
    // Cut inside the "é" and between the pieces of a line.
    const qsizetype cut = reply.indexOf("\xC3") + 1;
    backend.answer("POST", kPath, ScriptedReply::events({reply.left(cut), reply.mid(cut, 7), reply.mid(cut + 7)}, 20));
    OpenRouterClient client(backend.origin(), [] { return tokenOf("T"); });
    Received received;
    const auto stream = client.streamChat(kWire, {}, sinkInto(received));
    waitFor(received);
    // Pieces of a tool call are passed on as they come, not joined. The second one has neither id
    // nor name, and only the index 1 ties it to the first.
    const std::vector<AgentStreamEvent> expected{
        AgentContentDelta{QStringLiteral("H\u00e9llo")},
        AgentToolCallDelta{1, QStringLiteral("b"), QStringLiteral("read_scene"), QStringLiteral("{")},
        AgentToolCallDelta{1, std::nullopt, std::nullopt, QStringLiteral("}")},
        AgentStreamDone{},
    };
    EXPECT_EQ(received.events, expected);
    EXPECT_EQ(received.failure, "");
}

// Two kinds of failure are kept apart. A call that gets no usable reply ends in an
// OpenRouterException with a status or null, while trouble inside a reply that has begun is an
// AgentStreamError and leaves the events already delivered in place.
TEST(OpenRouterClient, FailuresReachTheSinkWithTheirKindAndText)
{
    FakeBackend backend;
    // Listening briefly and closing again yields a port on which nothing answers, so that
    // connecting to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // Read while the server still listens, since serverPort returns 0 after close.
    const QString refusedPort = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    // One complete event goes out before the break, hence a stream error after 1 event. The
    // dropped connection below sends nothing and so counts as a transport error with 0 events.
    ScriptedReply broken = ScriptedReply::events({test::sseContent(QStringLiteral("part"))});
    broken.breakOff = true;
    ScriptedReply dropped;
    dropped.closeAbruptly = true;
    // "[1]" parses as JSON, so it is the check for an object that has to refuse it, not the
    // parser.
    ScriptedReply notAnObject = ScriptedReply::events({test::sseData("[1]")});
    struct Case {
        const char* name;
        QString origin;
        // Left empty where no request may reach the backend; the loop then checks that the number
        // of recorded requests has not grown.
        std::optional<ScriptedReply> reply;
        std::string failure;  // its start
        bool streamError;
        std::size_t events;
    };
    const Case cases[] = {
        {"401", backend.origin(), ScriptedReply::text("B", "text/plain", 401), "OpenRouterException(401): B", false, 0},
        {"502", backend.origin(), ScriptedReply::json("upstream down", 502), "OpenRouterException(502): upstream down",
         false, 0},
        {"a refused port", refusedPort, std::nullopt, "OpenRouterException(null): transport error: ", false, 0},
        {"an origin in clear", QStringLiteral("http://example.com"), std::nullopt,
         "OpenRouterException(null): transport error: insecure or malformed origin", false, 0},
        {"a connection dropped before the answer", backend.origin(), dropped,
         "OpenRouterException(null): transport error: ", false, 0},
        {"a connection broken inside the reply", backend.origin(), broken, "connection broken", true, 1},
        {"a payload that is no object", backend.origin(), notAnObject, "stream chunk is not a JSON object", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = backend.requests().size();
        if (c.reply)
            backend.answer("POST", kPath, *c.reply);
        OpenRouterClient client(c.origin, [] { return tokenOf("T"); });
        Received received;
        const auto stream = client.streamChat(kWire, {}, sinkInto(received));
        waitFor(received);
        // Compares only the start, because the transport rows leave open what follows "transport
        // error: ". A failure shorter than the expected start is taken whole by substr and still
        // differs.
        EXPECT_EQ(received.failure.substr(0, c.failure.size()), c.failure) << received.failure;
        EXPECT_EQ(received.failedWithStreamError, c.streamError);
        EXPECT_EQ(received.events.size(), c.events);
        if (!c.reply) {
            EXPECT_EQ(backend.requests().size(), before);
        }
    }
}

// Covers two ways to stop a stream: cancel() from outside while no byte has come, and destroying
// the handle from within its own event callback.
TEST(OpenRouterClient, ACancelledStreamIsSilentAtOnce)
{
    FakeBackend backend;
    ScriptedReply stalled;
    stalled.stall = true;
    const ScriptedReply slow = ScriptedReply::events(
        {test::sseContent(QStringLiteral("a")), test::sseContent(QStringLiteral("b")), test::kSseDone}, 30);
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool cancelAtFirstEvent;  // else before the first byte
    };
    const Case cases[] = {{"before the first byte", stalled, false}, {"inside the reply", slow, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.answer("POST", kPath, c.reply);
        OpenRouterClient client(backend.origin(), [] { return tokenOf("T"); });
        Received received;
        // Declared ahead of the callback that resets it. The first event has to come after
        // streamChat has returned: earlier, reset would find a null pointer and the assignment
        // would then keep the stream running.
        std::unique_ptr<AgentChatStream> stream;
        OpenRouterClient::StreamSink sink = sinkInto(received);
        // The init capture copies the old callback before the assignment replaces it; calling
        // sink.event from inside the lambda instead would not reach the recording callback.
        sink.event = [&, inner = sink.event](const AgentStreamEvent& event) {
            inner(event);
            // Comes last because the stream may own the very callback that is running, so nothing
            // captured is touched after it.
            stream.reset();
        };
        stream = client.streamChat(kWire, {}, sink);
        if (!c.cancelAtFirstEvent) {
            // Waits for the backend to record the request, so that cancel meets a call under way
            // and not one still unsent.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !backend.requests().empty(); }, 5000));
            stream->cancel();
        }
        // Silence gives no condition to wait for, so a fixed time passes in which a late event or
        // error would show up.
        QTest::qWait(150);
        // In the slow case only "a" is recorded; "b" and Done are dropped, and the cancelling
        // itself is not reported as a failure.
        EXPECT_EQ(received.events.size(), c.cancelAtFirstEvent ? 1u : 0u);
        EXPECT_EQ(received.failure, "");
    }
}

TEST(OpenRouterClient, SummariesAndSearchesReadTheWholeAnswer)
{
    FakeBackend backend;
    OpenRouterClient client(backend.origin(), [] { return tokenOf("T"); });
    // Escapes are not read inside raw literals, so the two bytes of "é" stand in an ordinary
    // literal between two raw ones.
    const QByteArray answer = R"({"choices":[{"message":{"content":"H)" "\xC3\xA9" R"("}}]})";
    struct Case {
        const char* name;
        ScriptedReply reply;
        QString summary;  // empty when it fails
        QString search;
        std::string failure;
    };
    // The named charset row cuts the answer before C3 and closes it again with the single byte E9.
    // That is "é" in ISO-8859-1 but no complete character in UTF-8, so the row passes only if the
    // charset of the header is obeyed.
    const Case cases[] = {
        {"JSON without a charset is UTF-8", ScriptedReply::json(answer), QStringLiteral("H\u00e9"),
         QStringLiteral("H\u00e9"), ""},
        {"a named charset", ScriptedReply::text(answer.left(answer.indexOf('\xC3')) + "\xE9\"}}]}", "application/json; charset=iso-8859-1"),
         QStringLiteral("H\u00e9"), QStringLiteral("H\u00e9"), ""},
        {"no text in the answer", ScriptedReply::json(R"({"choices":[{"message":{"content":null}}]})"),
         QStringLiteral("(summary unavailable)"), QStringLiteral("(no result)"), ""},
        {"no choices", ScriptedReply::json(R"({"choices":[]})"), QStringLiteral("(summary unavailable)"),
         QStringLiteral("(no result)"), ""},
        {"an error status", ScriptedReply::text("busy", "text/plain", 429), {}, {}, "OpenRouterException(429): busy"},
        {"an answer that is no JSON", ScriptedReply::json("<html>"), {}, {}, "Invalid JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.answer("POST", kPath, c.reply);
        // The order of the two calls matters: the checks at the end read requests[0] as the
        // summary and requests[1] as the search.
        const auto summary = client.summarize({json::Value::object({{"role", "user"}, {"content", "u"}})});
        const auto search = client.webSearch(QStringLiteral("trams"));
        for (const UiFuture<QString>* future : {&summary, &search}) {
            settled(*future);
            if (c.failure.empty()) {
                EXPECT_FALSE(future->hasError());
            } else {
                try {
                    // On a failed future value() throws the stored error, so reaching the next
                    // line means that the failure was lost.
                    future->value();
                    ADD_FAILURE() << "no failure";
                } catch (const std::exception& error) {
                    EXPECT_EQ(std::string(error.what()).substr(0, c.failure.size()), c.failure);
                }
            }
        }
        // Rows that fail are left out, as value() would throw here and end the whole test.
        if (c.failure.empty()) {
            EXPECT_EQ(summary.value(), c.summary);
            EXPECT_EQ(search.value(), c.search);
        }
    }
    const auto& requests = backend.requests();
    ASSERT_GE(requests.size(), 2u);
    const json::Value summaryBody = json::parse(requests[0].body.toStdString());
    const json::Value searchBody = json::parse(requests[1].body.toStdString());
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer T"));
    // The client frames the caller's messages: a system message at 0, the given "u" at 1 and its
    // own instruction at 2.
    EXPECT_EQ(json::write(summaryBody["messages"].at(0)["role"]), "\"system\"");
    EXPECT_EQ(summaryBody["messages"].at(1)["content"], json::Value("u"));
    EXPECT_EQ(summaryBody["messages"].at(2)["content"],
              json::Value("Summarize the conversation above so it can replace it in context."));
    EXPECT_EQ(summaryBody["stream"], json::Value(false));
    EXPECT_EQ(searchBody["messages"].at(1)["content"], json::Value("trams"));
    EXPECT_EQ(json::write(searchBody["plugins"]), R"([{"id":"web","max_results":5}])");
    EXPECT_EQ(json::write(searchBody["stream"]), "false");
}

// The origin itself is refused, so no backend is needed. The refusal arrives through the future,
// not as an exception from summarize, and has no status.
TEST(OpenRouterClient, RefusedSummariesAreTransportErrors)
{
    OpenRouterClient client(QStringLiteral("http://example.com"), [] { return tokenOf("T"); });
    const auto summary = client.summarize({});
    settled(summary);
    try {
        summary.value();
        ADD_FAILURE() << "no failure";
    } catch (const OpenRouterException& error) {
        EXPECT_EQ(error.statusCode(), std::nullopt);
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("transport error: "))) << error.what();
    }
}

} // namespace
} // namespace vel
