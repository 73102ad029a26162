// The compact panel in a real offscreen window: its empty state, a turn typed into it and stopped from
// it, what stays in the field while a turn runs, the list's following of its end, that a streamed piece
// lays out only its own bubble, selecting and copying a bubble's text, and the threads it shows as they
// are switched, renamed and left for another map.

#include "agent/agent_controller.h"
#include "agent/agent_thread_store.h"
#include "agent/widgets/agent_message_list.h"
#include "agent/widgets/agent_panel.h"
#include "backend/auth_provider.h"
#include "history/editor_document.h"
#include "platform/clipboard_port.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/text_field.h"
#include "strale_ui/theme/strale_theme.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;

// Each test gets a new controller, document and backend, with the panel shown in a real window so
// that focus, key presses and grabs work.
struct AgentPanelTest : ::testing::Test {
    FakeBackend backend;
    EditorDocument document;
    AuthProvider auth;
    std::unique_ptr<AgentController> controller;
    std::shared_ptr<const ThemeData> themeData = test::makeTheme();
    std::unique_ptr<StraleTheme> theme;
    // Not owned here: setChild hands the panel to the theme widget, which deletes it.
    AgentPanel* panel = nullptr;

    void SetUp() override
    {
        // The thread store outlives a single fixture, so it is emptied before the controller is
        // made. Otherwise threads of an earlier test could appear in this one.
        AgentThreadStore::reset();
        auth.setAccessToken("T");
        controller = std::make_unique<AgentController>(document.map, document.geometry, document.selection,
                                                       document.engine, document.canvas, auth, backend.origin());
        theme = std::make_unique<StraleTheme>(themeData);
        panel = new AgentPanel(*controller);
        theme->setChild(panel);
        theme->resize(AgentPanel::kWidth, AgentPanel::kHeight);
        theme->show();
        // Key events and grabs need a window that is on screen, so the set-up stops here if it is
        // never exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(theme.get()));
        QTest::qWait(10);
    }
    void TearDown() override
    {
        // The panel goes with the theme, and it was built on a reference to the controller, so the
        // widgets must be destroyed first.
        theme.reset();
        controller.reset();
    }

    // Goes through real key events on the inner editor, so the panel's own handling of Enter
    // decides whether the text is sent or kept.
    void typeAndEnter(const QString& text)
    {
        QWidget* editor = panel->input().editor();
        editor->setFocus();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    }

    void save(const QImage& image, const char* name)
    {
        QDir().mkpath(QStringLiteral("/work/notes/grabs"));
        image.save(QStringLiteral("/work/notes/grabs/%1.png").arg(QLatin1String(name)));
    }
};

// Pixels of the list that differ from its background by more than the tolerance.
int inkPixels(const QImage& image, QColor background, QRect area)
{
    // Both loops include their end, since QRect's right() and bottom() name the last pixel inside:
    // a rect 20 high at top 4 covers rows 4 to 23. The area must lie within the image.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!test::near(image.pixelColor(x, y), background, 24))
                ++count;
    return count;
}

TEST_F(AgentPanelTest, AnEmptyConversationShowsItsPrompt)
{
    const QImage image = panel->grab().toImage();
    const QRect list = panel->list().geometry();
    const QColor background = test::role(themeData, ColourRole::background);
    // The prompt is drawn across the middle of the list, nothing near its top.
    EXPECT_GT(inkPixels(image, background, QRect(list.left() + 16, list.center().y() - 10, list.width() - 32, 20)), 30);
    // With no row in the list, the strip near the top has to be pure background, so a stray bubble
    // would be caught here.
    EXPECT_EQ(inkPixels(image, background, QRect(list.left() + 16, list.top() + 4, list.width() - 32, 20)), 0);
    EXPECT_TRUE(panel->sendButton().isVisible());
    EXPECT_FALSE(panel->stopButton().isVisible());
    save(image, "agent_panel_empty");
}

TEST_F(AgentPanelTest, ATurnTypedIntoThePanelCanBeStoppedAndKeepsWhatIsTypedMeanwhile)
{
    backend.answer("POST", "/api/v1/agent/completions",
                   ScriptedReply::events({test::sseContent(QStringLiteral("Working **on** it")), test::sseContent(QString())}, 50));
    ScriptedReply stalled = ScriptedReply::events({test::sseContent(QStringLiteral("Working **on** it"))});
    // The end marker is held back far longer than any wait in this test, so the turn stays running
    // until the stop button ends it.
    stalled.pieces.push_back({60'000, test::kSseDone});
    backend.answer("POST", "/api/v1/agent/completions", stalled);
    typeAndEnter(QStringLiteral("Add a stop"));
    // The field empties as soon as the turn is sent, before any reply arrives.
    EXPECT_EQ(panel->input().text(), QString());
    // Message 0 is the typed text and message 1 the reply. Waiting for text in the reply means the
    // stop below cuts off a turn that has already streamed something.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->messages().size() == 2 && !controller->messages()[1].text.isEmpty(); }, 5000));
    // Gives the panel a frame to take in the controller's busy state before its buttons are
    // checked.
    QTest::qWait(50);
    EXPECT_TRUE(controller->busy());
    EXPECT_TRUE(panel->stopButton().isVisible());
    EXPECT_FALSE(panel->sendButton().isVisible());
    EXPECT_FALSE(panel->clearButton().isActive());
    save(panel->grab().toImage(), "agent_panel_streaming");

    // Enter while busy sends nothing and keeps the text.
    typeAndEnter(QStringLiteral("next"));
    EXPECT_EQ(panel->input().text(), QStringLiteral("next"));
    // The count is still the one request of the first turn, so the second Enter did not reach the
    // backend.
    EXPECT_EQ(backend.requests().size(), 1u);

    test::click(panel->stopButton(), panel->stopButton().rect().center());
    // The controller stops being busy within the click itself. The buttons change later, which is
    // why they are checked after a short wait.
    EXPECT_FALSE(controller->busy());
    QTest::qWait(20);
    EXPECT_TRUE(panel->sendButton().isVisible());
    EXPECT_TRUE(panel->clearButton().isActive());
    // Stopping keeps the partial reply and adds a message of its own after it: the user's text,
    // the cut-off reply, then "stopped".
    ASSERT_EQ(controller->messages().size(), 3u);
    EXPECT_EQ(controller->messages()[1].text, QStringLiteral("Working **on** it"));
    EXPECT_EQ(controller->messages()[2].text, QStringLiteral("stopped"));

    // After the turn Enter sends what was kept.
    backend.answer("POST", "/api/v1/agent/completions", ScriptedReply::events({test::sseContent(QStringLiteral("ok")), test::kSseDone}));
    // Nothing is typed again: Enter alone sends the "next" that stayed in the field.
    QTest::keyClick(panel->input().editor(), Qt::Key_Return);
    // busy() alone could be false before the reply is in place, so the last message's text is
    // waited for as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->busy() && controller->messages().back().text == QStringLiteral("ok"); }, 5000));
    EXPECT_EQ(panel->input().text(), QString());

    // The panel takes the controller's state in once per frame.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->clearButton().isActive(); }, 1000));
    test::click(panel->clearButton(), panel->clearButton().rect().center());
    // Clearing takes effect on the controller at once, so no wait is needed.
    EXPECT_TRUE(controller->messages().empty());
}

TEST_F(AgentPanelTest, TheListFollowsItsEndUntilScrolled24PixelsAway)
{
    std::vector<AgentMessage> messages;
    // Even numbers are user messages and odd ones replies, 40 in all, enough to overflow the panel
    // so that there is something to scroll.
    for (int i = 0; i < 40; ++i)
        messages.push_back({i % 2 ? AgentMessageKind::assistant : AgentMessageKind::user, QStringLiteral("message %1").arg(i), false, {}});
    AgentMessageList& list = panel->list();
    list.sync(messages);
    ASSERT_GT(list.maxScrollOffset(), 100.0);
    // A first sync already lands on the end, because a new list starts out following it.
    EXPECT_EQ(list.scrollOffset(), list.maxScrollOffset());
    struct Case {
        double fromEnd;
        bool sticks;
    };
    // The limit is exclusive: 23 pixels from the end still follows, exactly 24 does not. The last
    // case returns to the end and shows that following resumes by scrolling alone.
    for (const Case c : {Case{23.0, true}, Case{24.0, false}, Case{0.0, true}}) {
        list.scrollTo(list.maxScrollOffset() - c.fromEnd);
        EXPECT_EQ(list.sticksToBottom(), c.sticks) << c.fromEnd;
        EXPECT_EQ(list.jumpButtonShown(), !c.sticks) << c.fromEnd;
    }
    // Far from the end, a new message must leave the reader's place alone, so the offset stays at
    // 0 after the sync.
    list.scrollTo(0);
    messages.push_back({AgentMessageKind::assistant, QStringLiteral("more"), false, {}});
    list.sync(messages);
    EXPECT_EQ(list.scrollOffset(), 0.0);
    list.jumpToBottom();
    // Following is switched back on by the call itself, while the offset may take some frames to
    // reach the end, hence the wait below.
    EXPECT_TRUE(list.sticksToBottom());
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.scrollOffset() == list.maxScrollOffset(); }, 2000));
    EXPECT_FALSE(list.jumpButtonShown());
}

TEST_F(AgentPanelTest, AStreamedPieceLaysOutOnlyItsBubble)
{
    std::vector<AgentMessage> messages;
    for (int i = 0; i < 200; ++i)
        messages.push_back({AgentMessageKind::assistant, QStringLiteral("**message** %1").arg(i), false, {}});
    // The last message is the one being streamed: it is empty at first and has its flag set.
    messages.push_back({AgentMessageKind::assistant, QString(), true, {}});
    AgentMessageList& list = panel->list();
    list.sync(messages);
    // Read after the first sync, so the layouts that built the 201 rows are not counted.
    const std::size_t before = list.layoutsMade();
    for (int piece = 0; piece < 5; ++piece) {
        messages.back().text += QStringLiteral("word ");
        list.sync(messages);
    }
    // Five syncs cost five layouts, one for the growing bubble each time. Laying the whole list
    // out again would add 201 per sync, 1005 in total.
    EXPECT_EQ(list.layoutsMade(), before + 5);
}

TEST_F(AgentPanelTest, BubbleTextIsSelectedWithThePointerAndCopied)
{
    FakeClipboard clipboard;
    AgentMessageList& list = panel->list();
    list.setClipboard(&clipboard);
    list.sync({{AgentMessageKind::user, QStringLiteral("Add a stop"), false, {}},
               {AgentMessageKind::assistant, QStringLiteral("Added **Harbour** at [the pier](https://example.com)."), false, {}}});
    QTest::qWait(20);
    const QRectF reply = list.rowBox(1);
    const QImage before = list.grab().toImage();
    // The drag starts just inside the bubble's left padding and ends beyond the last letter, at
    // mid-height, so it covers the reply's single line from end to end.
    const QPoint start(int(reply.left() + 11), int(reply.center().y()));
    const QPoint end(int(reply.right() - 3), int(reply.center().y()));
    QTest::mousePress(&list, Qt::LeftButton, {}, start);
    QTest::mouseMove(&list, end);
    QTest::mouseRelease(&list, Qt::LeftButton, {}, end);
    // What is selected is the text as rendered: the asterisks and the link's address are gone.
    EXPECT_EQ(list.selectedText(), QStringLiteral("Added Harbour at the pier."));
    // The selection is drawn over the bubble.
    const QImage selected = list.grab().toImage();
    int changed = 0;
    // Compares one row of pixels through the middle of the bubble before and after. The 12 pixels
    // left out at either side keep the bubble's edges out of the count.
    for (int x = int(reply.left()) + 12; x < int(reply.right()) - 12; ++x)
        if (!test::near(before.pixelColor(x, int(reply.center().y())), selected.pixelColor(x, int(reply.center().y())), 8))
            ++changed;
    EXPECT_GT(changed, 20);
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    // The copy goes to the clipboard set above, so this does not depend on the system's.
    EXPECT_EQ(clipboard.text, std::optional<std::string>("Added Harbour at the pier."));

    // A double click takes the word; a press beside the bubbles lets the selection go.
    QTest::mouseDClick(&list, Qt::LeftButton, {}, QPoint(int(reply.left() + 14), int(reply.center().y())));
    EXPECT_EQ(list.selectedText(), QStringLiteral("Added"));
    // The press lands in the list's bottom right corner, clear of both short bubbles.
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(list.width() - 4, list.height() - 4));
    EXPECT_EQ(list.selectedText(), QString());
}

TEST_F(AgentPanelTest, ThePanelShowsTheThreadSwitchedToRenamedOrOfTheMapOpened)
{
    backend.answer("POST", "/api/v1/agent/completions",
                   ScriptedReply::events({test::sseContent(QStringLiteral("Done")), test::kSseDone}));
    typeAndEnter(QStringLiteral("Add a stop"));
    // Waits for the second row's box too, since the panel shows the reply later than the
    // controller has it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->busy() && panel->list().rowBox(1).isValid(); }, 5000));
    // The id is kept, not the title, because the steps below rename the thread.
    const QString first = controller->activeThread().id;

    struct Step {
        const char* name;
        std::function<void()> act;
        std::size_t rows;
        QString title;
    };
    // The steps build on one another and must run in this order. A new thread starts with no rows,
    // and the first one comes back with its two rows and the title taken from its opening message.
    // A rename is trimmed, so "  Harbour line  " becomes "Harbour line", and a blank one falls
    // back to kUntitled. Resetting the map brings up an empty thread.
    const Step steps[] = {
        {"a new thread", [&] { controller->newThread(); }, 0, AgentThread::kUntitled},
        {"back to the first", [&] { controller->switchThread(first); }, 2, QStringLiteral("Add a stop")},
        {"renamed", [&] { controller->renameThread(first, QStringLiteral("  Harbour line  ")); }, 2, QStringLiteral("Harbour line")},
        {"renamed blank", [&] { controller->renameThread(first, QStringLiteral("   ")); }, 2, AgentThread::kUntitled},
        {"another map opened", [&] { document.map.reset(); }, 0, AgentThread::kUntitled},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // Only the rows are waited for, as they follow the controller by a frame; the title is
        // read from the controller itself. A rename leaves the row count as it is, so there the
        // wait ends at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel->list().rowCount() == step.rows; }, 1000));
        EXPECT_EQ(controller->activeThread().title, step.title);
    }
    // The first map's thread is not among the new map's, and the panel shows its prompt.
    for (const AgentThread* thread : controller->threadsForCurrentMap())
        EXPECT_NE(thread->id, first);
    const QImage image = panel->grab().toImage();
    const QRect list = panel->list().geometry();
    const QColor background = test::role(themeData, ColourRole::background);
    EXPECT_GT(inkPixels(image, background, QRect(list.left() + 16, list.center().y() - 10, list.width() - 32, 20)), 30);
}

TEST(AgentMessageList, BubblesTakeTheirLooksShareOfTheWidthWithinItsBounds)
{
    struct Case {
        const char* look;
        AgentListLook style;
        int width;
        double bubble;
    };
    // The share is taken of the list's width less 16, the 8 pixel margins on both sides, then held
    // within bounds. At 316 that is 300, so compact gives 234 and blender 240. At 150 it is 134,
    // whose shares of about 105 and 107 are raised to 160 and 140. At 800 it is 784, whose shares
    // of about 612 and 627 are cut to 420.
    const Case cases[] = {
        {"compact, narrow", AgentListLook::compact(), 150, 160.0},
        {"compact", AgentListLook::compact(), 316, 0.78 * 300},
        {"compact, wide", AgentListLook::compact(), 800, 420.0},
        {"blender, narrow", AgentListLook::blender(), 150, 140.0},
        {"blender", AgentListLook::blender(), 316, 0.8 * 300},
        {"blender, wide", AgentListLook::blender(), 800, 420.0},
    };
    // Without spaces the text fills every line but for part of a letter.
    const QString longText = QStringLiteral("x").repeated(400);
    for (const Case& c : cases) {
        AgentMessageList list(c.style);
        list.resize(c.width, 400);
        list.sync({{AgentMessageKind::user, longText, false, {}}, {AgentMessageKind::assistant, QStringLiteral("ok"), false, {}}});
        const QRectF user = list.rowBox(0);
        // The width may exceed the bound by rounding at most, and falls short of it by less than 8
        // pixels, the part of a letter that no longer fits on the line.
        EXPECT_LE(user.width(), c.bubble + 0.5) << c.look;
        EXPECT_GT(user.width(), c.bubble - 8) << c.look;
        // The user's bubble on the right, the reply on the left.
        EXPECT_NEAR(user.right(), c.width - 8, 1.0) << c.look;
        EXPECT_NEAR(list.rowBox(1).left(), 8, 1.0) << c.look;
        // The space between two neighbouring bubbles is twice the look's bubbleGap.
        EXPECT_NEAR(list.rowBox(1).top() - user.bottom(), 2 * c.style.bubbleGap, 1.0) << c.look;
    }
}

TEST(AgentMessageList, ShownTexts)
{
    struct Case {
        AgentMessage message;
        QString shown;
    };
    // An empty reply shows an ellipsis while it is being streamed and nothing once it has ended. A
    // tool line loses its closing tick, but an error line keeps its whole text even when that
    // happens to end in a tick. Text the user typed is shown literally, so tags in it stay
    // visible.
    const Case cases[] = {
        {{AgentMessageKind::assistant, QString(), true, {}}, QStringLiteral("\u2026")},
        {{AgentMessageKind::assistant, QString(), false, {}}, QString()},
        {{AgentMessageKind::tool, QStringLiteral("edit \u2713"), false, {}}, QStringLiteral("edit")},
        {{AgentMessageKind::tool, QStringLiteral("edit \u2014 error: no \u2713"), false, {}}, QStringLiteral("edit \u2014 error: no \u2713")},
        {{AgentMessageKind::tool, QStringLiteral("stopped"), false, {}}, QStringLiteral("stopped")},
        {{AgentMessageKind::user, QStringLiteral("<b>x</b>"), false, {QByteArray("img")}}, QStringLiteral("<b>x</b>")},
    };
    for (const Case& c : cases) {
        // shownText is static and works from the message alone, so no list or window is needed.
        EXPECT_EQ(AgentMessageList::shownText(c.message), c.shown) << c.message.text.toStdString();
    }
}

} // namespace
} // namespace vel
