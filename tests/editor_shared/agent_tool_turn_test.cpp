// A turn of the assistant in the running standard layout that reads the scene and looks at the canvas:
// the chat rows of both calls and the picture of the user's view that goes to the model next.

#include "agent/agent_controller.h"
#include "agent/widgets/agent_panel.h"
#include "json/parse.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "provider/map_data_state.h"
#include "strale_ui/text_field.h"
#include "support/fake_backend.h"
#include "editor_page_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <deque>
#include <QImage>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;

// Runs whole assistant turns through the editor page, from keys typed in the panel's field to
// pixels on the canvas. A fake backend answers each completion request with the next scripted
// reply: tool calls make the agent run them and ask again, plain text ends the turn. The tests
// then compare chat rows, map data, request bodies and the colours drawn. The backend comes before
// the page in each test, since the page takes its endpoints from it, and nothing is checked until
// the agent is idle again.
StationDataPtr stop(const char* id, Point at)
{
    auto s = std::make_shared<StationData>();
    s->id = id;
    s->name = id;
    s->position = at;
    s->lineIds = {0};
    return s;
}

SegmentPtr track(const char* id, Point from, Point to)
{
    SegmentFields f;
    f.id = id;
    f.start = from;
    f.end = to;
    return std::make_shared<StraightSegment>(f);
}

// Answers the completion requests in turn with these replies.
void answerInTurn(FakeBackend& backend, std::vector<ScriptedReply> replies)
{
    // The handler outlives this function and its call operator is const, so the replies live
    // behind a shared pointer: pop_front works there, and copies of the handler draw from one
    // queue.
    auto queue = std::make_shared<std::deque<ScriptedReply>>(replies.begin(), replies.end());
    backend.handler = [queue](const test::RecordedRequest& request) -> std::optional<ScriptedReply> {
        // Requests for other paths use up no reply, so the page's other traffic can't shift the
        // order. Once the queue is empty, a further completion request gets no scripted reply
        // either.
        if (request.path != QStringLiteral("/api/v1/agent/completions") || queue->empty())
            return std::nullopt;
        ScriptedReply next = queue->front();
        queue->pop_front();
        return next;
    };
}

// Keeps the order of arrival and filters by the path answerInTurn looks for, so bodies[n] is the
// request that reply n answers, and bodies[n + 1] carries the results of that reply's tool calls.
std::vector<std::string> completionBodies(const FakeBackend& backend)
{
    std::vector<std::string> bodies;
    for (const test::RecordedRequest& request : backend.requests())
        if (request.path == QStringLiteral("/api/v1/agent/completions"))
            bodies.push_back(request.body.toStdString());
    return bodies;
}

std::size_t completions(const FakeBackend& backend) { return completionBodies(backend).size(); }

// Pixels of the canvas near the colour.
int pixelsNear(const QImage& image, QColor colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison yields 0 or 1, which is added to the count. Against D1495B (209, 73,
            // 91), a pixel of (200, 80, 100) differs by 9 + 7 + 9 = 25 and counts; a sum of 30
            // doesn't.
            count += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) < 30;
        }
    return count;
}

TEST(AgentToolTurn, ReadsTheSceneAndSendsTheCanvasViewAsAPicture)
{
    FakeBackend backend;
    answerInTurn(backend,
                 {ScriptedReply::events({test::sseToolCall(0, QStringLiteral("c1"), QStringLiteral("read_scene"), QStringLiteral("{}")), test::kSseDone}),
                  ScriptedReply::events({test::sseToolCall(0, QStringLiteral("c2"), QStringLiteral("render_view"), QStringLiteral("{}")), test::kSseDone}),
                  ScriptedReply::events({test::sseContent(QStringLiteral("Two stops on the red line.")), test::kSseDone})});
    test::EditorPageFixture f({1280, 800}, "/standard", backend.endpoints());
    ASSERT_TRUE(f.showPastSplash({600, 300}));
    f.auth.setAccessToken("T");
    auto red = makeDefaultMetroLine()->copyWith({.color = Color(0xFFD1495Bu)});
    f.app->mapData().hydrate(0, {red}, {track("g1", {100, 100}, {400, 100}), track("g2", {400, 100}, {400, 300})},
                             {stop("st_a", {100, 100}), stop("st_b", {400, 300})});
    QTest::qWait(50);

    AgentPanel* panel = f.page()->agentPanel();
    ASSERT_TRUE(panel);
    AgentController& agent = f.app->agent();
    QWidget* editor = panel->input().editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("What is on the map?"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Both conditions are needed: the agent may be idle before the first request goes out, and the
    // third request arrives before its reply has been handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !agent.busy() && completions(backend) == 3; }, 10000));
    QTest::qWait(50);

    std::vector<QString> rows;
    for (const AgentMessage& message : agent.messages())
        rows.push_back(message.text);
    // Each tool call makes one row with a tick. The picture goes to the model as a user message
    // but gets no row of its own.
    EXPECT_EQ(rows, (std::vector<QString>{QStringLiteral("What is on the map?"), QStringLiteral("read_scene \u2713"),
                                          QStringLiteral("render_view \u2713"), QStringLiteral("Two stops on the red line.")}));

    // The scene went out whole; the third request carries the picture after the render's tool message.
    const std::vector<std::string> bodies = completionBodies(backend);
    // Parsed twice, because the tool's result is JSON held as a string in the message's content.
    // bodies[1] is the request after read_scene, so its last message is that result.
    const json::Value scene = json::parse(json::parse(bodies[1])["messages"].asArray().back()["content"].asString());
    EXPECT_EQ(scene["stations"].size(), 2u);
    const json::Value request = json::parse(bodies[2]);
    const json::Value& pictures = request["messages"].asArray().back();
    ASSERT_EQ(pictures["role"], json::Value("user"));
    ASSERT_EQ(pictures["content"].size(), 2u);
    EXPECT_EQ(pictures["content"].at(0)["text"], json::Value("Here is the rendered view you asked for."));
    const std::string url = pictures["content"].at(1)["image_url"]["url"].asString();
    const std::string prefix = "data:image/png;base64,";
    // This has to stop the test on failure: the substr below throws when the url is shorter than
    // the prefix.
    ASSERT_EQ(url.substr(0, prefix.size()), prefix);
    const QImage view = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(url.substr(prefix.size()))), "PNG");
    ASSERT_FALSE(view.isNull());
    const QWidget* canvas = panel->parentWidget();
    // The longer side is 1024 and the canvas's shape is kept: 1280 by 800 would give 1024 by 640,
    // both 1.6. The tolerance below takes up rounding to whole pixels.
    EXPECT_EQ(std::max(view.width(), view.height()), 1024);
    EXPECT_NEAR(double(view.width()) / view.height(), double(canvas->width()) / canvas->height(), 0.01);
    // The red line is in the picture, with no panel over it.
    EXPECT_GT(pixelsNear(view, QColor(0xD1, 0x49, 0x5B)), 500);

    QDir().mkpath(QStringLiteral("/work/notes/grabs"));
    f.root.grab().save(QStringLiteral("/work/notes/grabs/agent_tools_standard_turn.png"));
    view.save(QStringLiteral("/work/notes/grabs/agent_tools_render_view_png.png"));
}

TEST(AgentToolTurn, ATurnsEditsShowAtOnceAndUndoAsOne)
{
    FakeBackend backend;
    const auto create = [](int index, const char* arguments) {
        return test::sseToolCall(index, QStringLiteral("c%1").arg(index), QStringLiteral("create_object"), QString::fromLatin1(arguments));
    };
    answerInTurn(backend,
                 {ScriptedReply::events({create(0, R"({"kind":"line","properties":{"name":"Harbour","color":"#2FA7A0","width":12}})"),
                                         create(1, R"({"kind":"segment","properties":{"fromX":100,"fromY":200,"toX":500,"toY":200,"lineId":1}})"),
                                         create(2, R"({"kind":"station","properties":{"x":300,"y":200,"name":"Quay"}})"),
                                         test::kSseDone}),
                  ScriptedReply::events({test::sseContent(QStringLiteral("Added the Harbour line.")), test::kSseDone})});
    test::EditorPageFixture f({1280, 800}, "/standard", backend.endpoints());
    ASSERT_TRUE(f.showPastSplash({600, 300}));
    f.auth.setAccessToken("T");
    MapDataProvider& map = f.app->mapData();
    const QColor teal(0x2F, 0xA7, 0xA0);
    MapCanvas* canvas = f.page()->canvas();
    ASSERT_TRUE(canvas);
    // Other parts of the canvas may already be near teal, so the later counts are compared with
    // this one.
    const int tealBefore = pixelsNear(canvas->grab().toImage(), teal);

    AgentPanel* panel = f.page()->agentPanel();
    QWidget* editor = panel->input().editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("Add a harbour line"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.app->agent().busy() && completions(backend) == 2; }, 10000));
    QTest::qWait(80);
    ASSERT_EQ(map.metroLines.size(), 2u);
    ASSERT_EQ(map.segments.size(), 1u);
    ASSERT_EQ(map.stations.size(), 1u);
    EXPECT_EQ(map.segments[0]->lineId(), 1);
    EXPECT_EQ(map.stations[0]->lineIds, std::vector<std::int64_t>{1});
    const QImage after = canvas->grab().toImage();
    EXPECT_GT(pixelsNear(after, teal), tealBefore + 200);
    QDir().mkpath(QStringLiteral("/work/notes/grabs"));
    f.root.grab().save(QStringLiteral("/work/notes/grabs/agent_tools_edit_turn.png"));

    // The user takes the canvas back from the panel's field and undoes.
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QTest::qWait(80);
    // One undo takes back all three objects and leaves the line that was there before the turn.
    EXPECT_EQ(map.metroLines.size(), 1u);
    EXPECT_TRUE(map.segments.empty());
    EXPECT_TRUE(map.stations.empty());
    EXPECT_LE(pixelsNear(canvas->grab().toImage(), teal), tealBefore + 20);
    f.root.grab().save(QStringLiteral("/work/notes/grabs/agent_tools_edit_turn_undone.png"));

    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::qWait(80);
    EXPECT_EQ(map.metroLines.size(), 2u);
    EXPECT_EQ(map.segments.size(), 1u);
    EXPECT_EQ(map.stations.size(), 1u);
    EXPECT_GT(pixelsNear(canvas->grab().toImage(), teal), tealBefore + 200);
}

} // namespace
} // namespace vel
