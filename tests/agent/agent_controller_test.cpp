// The turn loop against the loopback fake: what goes on the wire and into the chat, the turn as one undo
// entry, stopping, failures and retrying, and the thread bookkeeping around it.

#include "agent/agent_controller.h"
#include "agent/agent_thread_store.h"
#include "backend/auth_provider.h"
#include "history/command_engine.h"
#include "history/editor_document.h"
#include "json/parse.h"
#include "json/write.h"
#include "models/station_data.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <deque>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;

// Adds a station where the arguments say, through the command engine as every tool does.
class AddStationTool : public AgentTool {
public:
    std::string name() const override { return "edit"; }
    json::Value schema() const override { return json::Value::object({{"name", "edit"}}); }
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override
    {
        // The counter gives the ids st_1, st_2 and so on, so a test can tell which call made which
        // station. An x that is missing or no integer becomes 0.
        auto station = std::make_shared<StationData>();
        station->id = "st_" + std::to_string(++added);
        station->name = "Stop";
        station->position = {double(arguments["x"].isInt() ? arguments["x"].asInt() : 0), 0.0};
        context.commands.executeKind(CommandKind::addStation,
                                     [&] { context.mapData.addStation(station, context.selection); });
        return UiFuture<AgentToolResult>::ready({R"({"ok":true})", std::nullopt});
    }
    int added = 0;
};

// Answers with fixed content and, when given, a rendered image.
class FixedTool : public AgentTool {
public:
    FixedTool(std::string name, std::string content, std::optional<std::string> image = std::nullopt)
        : name_(std::move(name)), content_(std::move(content)), image_(std::move(image))
    {
    }
    std::string name() const override { return name_; }
    json::Value schema() const override { return json::Value::object({{"name", name_}}); }
    UiFuture<AgentToolResult> run(AgentToolContext&, const json::Value&) override
    {
        // Empty content stands for a tool that fails by throwing; the message "E" is what the chat
        // line must carry.
        if (content_.empty())
            throw std::runtime_error("E");
        return UiFuture<AgentToolResult>::ready({content_, image_});
    }

private:
    std::string name_, content_;
    std::optional<std::string> image_;
};

// The controller is declared last, so it is destroyed before the document, the sign-in and the
// backend it was given. The replies are used up from the front, one for each request that reaches
// the handler while connections are not dropped.
struct AgentControllerTest : ::testing::Test {
    FakeBackend backend;
    std::deque<ScriptedReply> replies;
    // Every request loses its connection (the network stack retries such a request on its own).
    bool dropConnections = false;
    EditorDocument document;
    AuthProvider auth;
    std::unique_ptr<AgentController> controller;

    void SetUp() override
    {
        // The store is cleared through a static call before the controller exists, so a test does
        // not start with the threads of the one before.
        AgentThreadStore::reset();
        backend.handler = [this](const test::RecordedRequest&) -> std::optional<ScriptedReply> {
            // Checked before the queue, so a dropped request uses up no scripted reply, however
            // often the network stack repeats it.
            if (dropConnections) {
                ScriptedReply dropped;
                dropped.closeAbruptly = true;
                return dropped;
            }
            // A request beyond the script gets a complete answer with a telltale text: the turn
            // ends and the chat comparison shows the surplus, where a missing reply would run into
            // the timeout.
            if (replies.empty())
                return ScriptedReply::events({test::sseContent(QStringLiteral("unexpected")), test::kSseDone});
            ScriptedReply next = replies.front();
            replies.pop_front();
            return next;
        };
        auth.setAccessToken("T");
        controller = std::make_unique<AgentController>(document.map, document.geometry, document.selection,
                                                       document.engine, document.canvas, auth, backend.origin());
        controller->pruneSelection = [this] { document.pruneSelection(); };
        controller->tools().registerTool(std::make_unique<AddStationTool>());
    }

    // Runs the event loop until the turn is over, for at most 5 seconds; the fake's replies arrive
    // through that loop.
    void run(UiDone done) { ASSERT_TRUE(QTest::qWaitFor([&] { return done.isReady(); }, 5000)); }

    std::vector<std::string> chat() const
    {
        // One line per message, the kind in front of the text, so a whole chat can be compared as
        // a list.
        std::vector<std::string> lines;
        for (const AgentMessage& message : controller->messages())
            lines.push_back(std::string(agentMessageKindName(message.kind)) + ": " + message.text.toStdString());
        return lines;
    }

    std::string wireFrom(std::size_t index) const
    {
        // The tail of the wire as JSON text. Entry 0 is the system message, so the tests start at
        // 1; the index must not exceed the wire's size.
        const json::Array& wire = controller->wireForDebug();
        return json::write(json::Value::array(json::Array(wire.begin() + std::ptrdiff_t(index), wire.end())));
    }
};

TEST_F(AgentControllerTest, ATurnRunsTheCallsInIndexOrderAndIsOneUndoEntry)
{
    // The calls arrive interleaved. Index 1 starts first and has its arguments in two pieces,
    // {"x": and 20}, with index 0 in between and without an id. The pieces must be joined by
    // index, the calls run as 0 then 1, and the missing id be filled in as call_0.
    replies.push_back(ScriptedReply::events({
        test::sseToolCall(1, QStringLiteral("b"), QStringLiteral("edit"), QStringLiteral("{\"x\":")),
        test::sseToolCall(0, std::nullopt, QStringLiteral("edit"), QStringLiteral("{\"x\":10}")),
        test::sseToolCall(1, std::nullopt, std::nullopt, QStringLiteral("20}")),
        test::kSseDone,
    }));
    replies.push_back(ScriptedReply::events({test::sseContent(QStringLiteral("Do")), test::sseContent(QStringLiteral("ne")), test::kSseDone}));
    // Taken before the turn, so the check below sees how many entries the turn added: two
    // stations, yet one entry.
    const std::size_t eventsBefore = document.engine.events().size();
    run(controller->sendUserMessage(QStringLiteral("  Add a stop ")));

    EXPECT_EQ(chat(), (std::vector<std::string>{"user: Add a stop", "tool: edit \xE2\x9C\x93", "tool: edit \xE2\x9C\x93",
                                                "assistant: Done"}));
    EXPECT_EQ(wireFrom(1),
              R"([{"role":"user","content":"Add a stop"},)"
              R"({"role":"assistant","content":null,"tool_calls":[)"
              R"({"id":"call_0","type":"function","function":{"name":"edit","arguments":"{\"x\":10}"}},)"
              R"({"id":"b","type":"function","function":{"name":"edit","arguments":"{\"x\":20}"}}]},)"
              R"({"role":"tool","tool_call_id":"call_0","content":"{\"ok\":true}"},)"
              R"({"role":"tool","tool_call_id":"b","content":"{\"ok\":true}"},)"
              R"({"role":"assistant","content":"Done"}])");
    // The first station has x = 10, from the call with index 0, although the call with index 1 was
    // first in the stream.
    ASSERT_EQ(document.map.stations.size(), 2u);
    EXPECT_EQ(document.map.stations[0]->position.x, 10.0);
    ASSERT_EQ(document.engine.events().size(), eventsBefore + 1);
    const MapCommand& command = document.engine.events().back();
    EXPECT_EQ(command.kind, CommandKind::agentTurn);
    EXPECT_EQ(command.payload["transactionLabel"], json::Value("Agent: Add a stop"));
    // The stations the tool selected are not left selected.
    EXPECT_TRUE(document.selection.selectedStationIds().empty());
    EXPECT_FALSE(controller->busy());
    EXPECT_EQ(controller->activeThread().title, QStringLiteral("Add a stop"));

    // A single undo takes back both stations, since both tool runs were gathered into the one
    // agentTurn command.
    document.engine.undoOwnLatest();
    EXPECT_TRUE(document.map.stations.empty());

    // A turn that only talks records nothing.
    replies.push_back(ScriptedReply::events({test::sseContent(QStringLiteral("Hi")), test::kSseDone}));
    // Counted after the undo, so whatever the undo itself records stays out of the comparison.
    const std::size_t afterUndo = document.engine.events().size();
    run(controller->sendUserMessage(QStringLiteral("Hello")));
    EXPECT_EQ(document.engine.events().size(), afterUndo);
    EXPECT_EQ(chat().back(), "assistant: Hi");
}

TEST_F(AgentControllerTest, HeavyResultsGiveWayToTheirSuccessors)
{
    // read_scene is the registry's own; a repeat on an unchanged map is the stub, which supersedes nothing.
    controller->tools().registerTool(std::make_unique<FixedTool>("render_view", R"({"ok":true})", "data:image/png;base64,AAAA"));
    // Made with empty content, so running it throws; the turn has to go on with the calls after
    // it.
    controller->tools().registerTool(std::make_unique<FixedTool>("split_segment", ""));
    const auto call = [](int index, const char* id, const char* name) {
        return test::sseToolCall(index, QString::fromLatin1(id), QString::fromLatin1(name), QStringLiteral("{}"));
    };
    // Five replies drive one turn. The first reads the scene twice on an unchanged map, giving a
    // snapshot and a stub. The second edits and then reads, so a new snapshot replaces the first.
    // The third and fourth each render, and the fourth also calls a tool that throws and one that
    // does not exist. The last is plain text, which ends the turn.
    replies.push_back(ScriptedReply::events({call(0, "s1", "read_scene"), call(1, "s2", "read_scene"), test::kSseDone}));
    replies.push_back(ScriptedReply::events({call(0, "e", "edit"), call(1, "s3", "read_scene"), test::kSseDone}));
    replies.push_back(ScriptedReply::events({call(0, "r1", "render_view"), test::kSseDone}));
    replies.push_back(ScriptedReply::events({call(0, "r2", "render_view"), call(1, "x", "split_segment"), call(2, "u", "nope"), test::kSseDone}));
    replies.push_back(ScriptedReply::events({test::sseContent(QStringLiteral("ok")), test::kSseDone}));
    run(controller->sendUserMessage(QStringLiteral("Look")));

    const json::Array& wire = controller->wireForDebug();
    const auto content = [&](int index) { return wire[std::size_t(index)]["content"]; };
    const std::string stale = "[stale scene removed \xE2\x80\x94 call read_scene again for the current state]";
    // 1 user, 2 assistant, 3 scene, 4 stub, 5 assistant, 6 edit, 7 scene, 8 assistant, 9 tool, 10 image,
    // 11 assistant, 12-14 tools, 15 image.
    ASSERT_EQ(wire.size(), 17u);
    // The old result is replaced in place and not removed, so each tool call keeps its answer and
    // the indices of later entries hold.
    EXPECT_EQ(content(3).asString(), stale);
    EXPECT_EQ(content(4).asString(), R"({"ok":true,"unchanged":true,"note":"Nothing has changed since your last read_scene call."})");
    // The edit of the same reply ran before this read, so the snapshot already has its one
    // station. The index kept in the thread names this entry, not the stub at 4.
    EXPECT_EQ(json::parse(content(7).asString())["stations"].size(), 1u);
    EXPECT_EQ(controller->activeThread().lastSceneMsgIndex, 7);
    EXPECT_EQ(content(10).asString(), "[earlier screenshot removed to save context]");
    // The image comes as a user message after all three tool results of its reply, not straight
    // after the render's own result at 12. It is the latest one and so keeps its data, while the
    // one at 10 is down to a line of text.
    EXPECT_EQ(json::write(wire[15]),
              R"({"role":"user","content":[{"type":"text","text":"Here is the rendered view you asked for."},)"
              R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]})");
    EXPECT_EQ(controller->activeThread().lastImageMsgIndex, 15);
    const std::vector<std::string> lines = chat();
    // The last line is the closing "ok", so the two failures are the third and the second from the
    // end. Each failure becomes a result of its own call and does not end the turn.
    EXPECT_EQ(lines[lines.size() - 3], "tool: split_segment \xE2\x80\x94 error: split_segment failed: E");
    EXPECT_EQ(lines[lines.size() - 2], "tool: nope \xE2\x80\x94 error: unknown tool: nope");
}

TEST_F(AgentControllerTest, OnlyACompleteSnapshotMakesTheEarlierOneStale)
{
    const auto scene = [](const char* id, const char* arguments) {
        return test::sseToolCall(0, QString::fromLatin1(id), QStringLiteral("read_scene"), QString::fromLatin1(arguments));
    };
    // A full read; a page; a refused call; the unchanged stub: the first snapshot stays on the wire.
    replies.push_back(ScriptedReply::events({scene("a", "{}"), test::kSseDone}));
    // This read is limited to one station and the next has an offset below zero. Neither holds the
    // whole scene, so neither may push out the snapshot at 3.
    replies.push_back(ScriptedReply::events({scene("b", R"({"stationLimit":1})"), test::kSseDone}));
    replies.push_back(ScriptedReply::events({scene("c", R"({"stationOffset":-1})"), test::kSseDone}));
    replies.push_back(ScriptedReply::events({scene("d", "{}"), test::kSseDone}));
    replies.push_back(ScriptedReply::events({test::sseContent(QStringLiteral("ok")), test::kSseDone}));
    run(controller->sendUserMessage(QStringLiteral("Read")));
    const json::Array& wire = controller->wireForDebug();
    // The system and user messages, four pairs of a call and its result, and the final text: 2 + 8
    // + 1. The four results are at 3, 5, 7 and 9.
    ASSERT_EQ(wire.size(), 11u);
    EXPECT_TRUE(json::parse(wire[3]["content"].asString()).contains("activeLineId"));
    EXPECT_EQ(controller->activeThread().lastSceneMsgIndex, 3);
    // The fourth read still gets the stub, so the page and the refused call in between did not
    // make the controller forget the full snapshot.
    EXPECT_EQ(json::parse(wire[9]["content"].asString())["unchanged"], json::Value(true));
}

TEST_F(AgentControllerTest, FailuresEndTheTurnWithTheirLineAndARetryResendsTheWire)
{
    // The line holds just the beginning to compare, because the rest of a transport error is
    // worded by the network stack.
    struct Case {
        const char* name;
        std::optional<ScriptedReply> reply;  // none: the connection drops
        std::string line;  // its start
    };
    // The three rows fail at different depths: an HTTP status, the connection, and a stream that
    // arrives but holds an array where an object is needed. The first two are reported as
    // OpenRouter errors, the third as an agent error.
    const Case cases[] = {
        {"a backend error", ScriptedReply::text("upstream down", "text/plain", 502), "error: OpenRouter error (502): upstream down"},
        {"a transport fault", std::nullopt, "error: OpenRouter error: transport error: "},
        {"a reply that cannot be read", ScriptedReply::events({test::sseData("[1]")}), "error: Agent error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply)
            replies.push_back(*c.reply);
        // The row without a reply drops its connection. The flag is cleared right after the turn,
        // since the retry must get through.
        dropConnections = !c.reply;
        const std::size_t wireBefore = controller->wireForDebug().size();
        run(controller->sendUserMessage(QStringLiteral("Add a stop")));
        dropConnections = false;
        const std::vector<std::string> lines = chat();
        EXPECT_EQ(lines.back().substr(0, c.line.size()), c.line) << lines.back();
        EXPECT_TRUE(controller->lastTurnFailed());
        // The user's message stays on the wire and nothing else is added, which is what lets the
        // retry send the same wire again.
        EXPECT_EQ(controller->wireForDebug().size(), wireBefore + 1);

        replies.push_back(ScriptedReply::events({test::sseContent(QStringLiteral("ok")), test::kSseDone}));
        // Counted after the failed turn, because a dropped connection may have been tried more
        // than once. The retry must then add exactly one request.
        const std::size_t requests = backend.requests().size();
        run(controller->retryLastTurn());
        EXPECT_EQ(backend.requests().size(), requests + 1);
        EXPECT_EQ(chat().back(), "assistant: ok");
        // The user's line stands directly before the answer: the error line is gone and the
        // message was not entered a second time.
        EXPECT_EQ(chat()[chat().size() - 2], "user: Add a stop");
        EXPECT_FALSE(controller->lastTurnFailed());
    }
}

TEST_F(AgentControllerTest, RetryChecksTheSignInAndSendsOnlyAWireThatWaitsForAnAnswer)
{
    // Without a token the message is turned away before it is entered: the chat gets the error
    // line alone, and the wire still holds just its system message.
    auth.setAccessToken(std::nullopt);
    run(controller->sendUserMessage(QStringLiteral("Add a stop")));
    EXPECT_EQ(chat(), std::vector<std::string>{"error: " + AgentController::kSignInUnavailableMessage.toStdString()});
    EXPECT_EQ(controller->wireForDebug().size(), 1u);
    EXPECT_TRUE(backend.requests().empty());
    // The wire ends with the system message: the retry only removes the error line.
    auth.setAccessToken("T");
    // The two questions differ here. The turn did fail, but no user message waits on the wire, so
    // there is nothing to send again.
    EXPECT_TRUE(controller->lastTurnFailed());
    EXPECT_FALSE(controller->canRetryLastTurn());
    run(controller->retryLastTurn());
    EXPECT_TRUE(chat().empty());
    EXPECT_TRUE(backend.requests().empty());

    // A failed turn retried after signing out asks to sign in again and sends nothing.
    replies.push_back(ScriptedReply::text("upstream down", "text/plain", 502));
    // This time the message reached the wire before the backend failed, so a retry is possible
    // until the token goes away.
    run(controller->sendUserMessage(QStringLiteral("Add a stop")));
    EXPECT_TRUE(controller->canRetryLastTurn());
    auth.setAccessToken(std::nullopt);
    EXPECT_FALSE(controller->canRetryLastTurn());
    run(controller->retryLastTurn());
    // The one request is that of the failed turn; the retry stopped at the sign-in check.
    EXPECT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(chat().back(), "error: " + AgentController::kSignInUnavailableMessage.toStdString());
}

TEST_F(AgentControllerTest, StoppingKeepsTheTextAndWritesNoAssistantMessage)
{
    // One reply never gets going, the other is stopped between "Part" and "ly". The second row's
    // condition waits until the chat shows exactly the first piece.
    ScriptedReply stalled;
    stalled.stall = true;
    ScriptedReply slow = ScriptedReply::events({test::sseContent(QStringLiteral("Part")), test::sseContent(QStringLiteral("ly")),
                                                test::kSseDone}, 300);
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::function<bool(const AgentController&)> stopWhen;
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {"before the first byte", stalled, [](const AgentController&) { return true; }, {"user: Go", "tool: stopped"}},
        {"inside the reply", slow,
         [](const AgentController& c) { return !c.messages().empty() && c.messages().back().text == QStringLiteral("Part"); },
         {"user: Go", "assistant: Part", "tool: stopped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new thread for each row, so the chat can be compared whole and the wire starts again
        // with its system message.
        controller->newThread();
        replies.push_back(c.reply);
        const std::size_t requests = backend.requests().size();
        // The future is kept and not passed to run(), since the test has to act while the turn is
        // under way.
        const UiDone done = controller->sendUserMessage(QStringLiteral("Go"));
        // The request must have arrived first. The first row's condition is true from the start
        // and would otherwise stop the turn before anything was sent.
        ASSERT_TRUE(QTest::qWaitFor([&] { return backend.requests().size() > requests && c.stopWhen(*controller); }, 5000));
        controller->cancel();
        // At once: the turn is over without waiting for the reply.
        EXPECT_TRUE(done.isReady());
        EXPECT_FALSE(controller->busy());
        EXPECT_EQ(chat(), c.tail);
        // The system message and the user's: the partial answer stays in the chat but is not sent
        // with later turns.
        EXPECT_EQ(controller->wireForDebug().size(), 2u);
        // The entry before "stopped" is the user's line or the partial answer, and neither may be
        // left marked as still growing.
        EXPECT_FALSE(controller->messages()[controller->messages().size() - 2].streaming);
    }
}

TEST_F(AgentControllerTest, TheSelectionComesBackWholePrunedToWhatExists)
{
    auto kept = std::make_shared<StationData>();
    kept->id = "st_kept";
    kept->name = "Central";
    kept->position = {50.0, 0.0};
    document.map.addStation(kept, document.selection);
    // One id exists on the map and one does not. The note to the model below counts both and gives
    // the missing one without a name; after the turn just the existing one is selected again.
    document.selection.setMultiSelection({}, {}, IdSet({"st_kept", "st_gone"}), {});
    replies.push_back(ScriptedReply::events({test::sseContent(QStringLiteral("ok")), test::kSseDone}));
    run(controller->sendUserMessage(QStringLiteral("Look")));
    // The note went to the model with the user's text.
    const std::string sent = json::write(controller->wireForDebug()[1]);
    // The text is compared in its written JSON form, so the line breaks and quotes appear escaped.
    // The note is added for the model alone, and the chat shows what the user typed.
    EXPECT_NE(sent.find(R"(Look\n\n[Currently selected on the canvas: 2 stations (st_kept \"Central\", st_gone)])"), std::string::npos) << sent;
    EXPECT_EQ(chat().front(), "user: Look");
    EXPECT_EQ(document.selection.selectedStationIds().size(), 1u);
    EXPECT_TRUE(document.selection.selectedStationIds().contains("st_kept"));
}

TEST(AgentControllerText, TitlesAndLabelsCountUtf16UnitsAndKeepPairsWhole)
{
    // One character that takes two UTF-16 units, placed so that the cut would fall between them.
    const QString pair = QStringLiteral("\U0001F687");
    struct Case {
        QString text;
        QString title;
        QString label;
    };
    // Titles keep 40 units. Of 39 letters, two spaces and more, the cut leaves a trailing space,
    // which goes before the ellipsis is added. With a pair at units 40 and 41 the cut would keep
    // half of it, so the whole pair is dropped and 39 letters remain. Labels hold 80 units with
    // the ellipsis: 100 letters become 79 and the ellipsis, and a pair at 79 and 80 leaves 78. A
    // line break becomes a space in the title but stays in the label.
    const Case cases[] = {
        {QString(40, QLatin1Char('a')), QString(40, QLatin1Char('a')), QStringLiteral("Agent: ") + QString(40, QLatin1Char('a'))},
        {QString(39, QLatin1Char('a')) + QStringLiteral("  bcdef"), QString(39, QLatin1Char('a')) + QStringLiteral("\u2026"), {}},
        {QString(39, QLatin1Char('a')) + pair + QStringLiteral("bcd"), QString(39, QLatin1Char('a')) + QStringLiteral("\u2026"), {}},
        {QString(100, QLatin1Char('x')), QString(40, QLatin1Char('x')) + QStringLiteral("\u2026"),
         QStringLiteral("Agent: ") + QString(79, QLatin1Char('x')) + QStringLiteral("\u2026")},
        {QString(78, QLatin1Char('x')) + pair + QStringLiteral("yz"), {}, QStringLiteral("Agent: ") + QString(78, QLatin1Char('x')) + QStringLiteral("\u2026")},
        {QStringLiteral("a\nb"), QStringLiteral("a b"), QStringLiteral("Agent: a\nb")},
        {QStringLiteral(""), QStringLiteral("New thread"), QStringLiteral("Agent")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A null string in a row means that this result is not checked for it.
        if (!c.title.isNull()) {
            EXPECT_EQ(AgentController::autoTitleFrom(c.text), c.title);
        }
        if (!c.label.isNull()) {
            EXPECT_EQ(AgentController::commandLabel(c.text), c.label);
        }
    }
}

TEST(AgentControllerText, ArgumentsAndToolLines)
{
    EXPECT_EQ(json::write(AgentController::parseArgs(QStringLiteral(" {\"a\":1} "))), R"({"a":1})");
    // Whatever is not an object, from empty or broken text to a valid array, number or null,
    // becomes an empty object, so a tool is still run with arguments it can look into.
    for (const char* text : {"", "  ", "{", "[1]", "5", "null"}) {
        EXPECT_EQ(json::write(AgentController::parseArgs(QString::fromUtf8(text))), "{}") << text;
    }
    EXPECT_EQ(AgentController::toolLine(QStringLiteral("edit"), R"({"ok":false,"error":"no such id"})"),
              QStringLiteral("edit \u2014 error: no such id"));
    // An error that is no string is shown as its JSON text.
    EXPECT_EQ(AgentController::toolLine(QStringLiteral("edit"), R"({"ok":false,"error":5})"),
              QStringLiteral("edit \u2014 error: 5"));
    // The line reports an error just when the result says that ok is false. Text that is no JSON
    // and an object without ok both count as success.
    for (const char* content : {R"({"ok":true})", "not json", R"({"nodes":[]})"}) {
        EXPECT_EQ(AgentController::toolLine(QStringLiteral("edit"), content), QStringLiteral("edit \u2713")) << content;
    }
}

TEST(AgentControllerText, ThePromptHasItsParagraphsAndTheMendedGrid)
{
    const QString prompt = QString::fromUtf8(kSystemPrompt);
    // Paragraphs are parted by a blank line, so 24 parts mean 23 such breaks; adding or joining a
    // paragraph of the prompt has to be matched here.
    EXPECT_EQ(prompt.split(QStringLiteral("\n\n")).size(), 24);
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("You are an assistant working inside Velloria")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("World units; grid = 10 per cell. Put EVERYTHING on multiples of 10.")));
    // These two look for bare characters anywhere in the prompt, so a number such as 240 would
    // fail the second one as well.
    EXPECT_FALSE(prompt.contains(QStringLiteral("arc=true")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("24")));
}

} // namespace
} // namespace vel
