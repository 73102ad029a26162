// Live sharing from the running editor window offscreen, against the loopback relay with a viewer socket
// opposite: View › Share Canvas, an edit, a save under a Windows-style name, Stop Sharing Canvas; a lost
// connection; leaving the page while a start runs. The access token never shows.

#include "backend/live_client.h"
#include "core/debug_log.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/live_share.h"
#include "editor_shared/menu_lookup.h"
#include "history/rich_map.h"
#include "strale_ui/toast.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;

// Presses a menu entry as the user would. False means that the entry is missing or has no handler,
// so ASSERT_TRUE on the result covers both.
bool runMenu(EditorCoreState& page, const char* group, const char* label)
{
    // Held in a local because the action found below points into it.
    const std::vector<AppMenuGroup> menu = page.buildMenuDefinition();
    const AppMenuAction* action = test::menuAction(menu, group, label);
    if (!action || !action->onSelected)
        return false;
    action->onSelected();
    return true;
}

// Builds the menu anew on each call, because the entry's label follows the sharing state: Share
// Canvas or Stop Sharing Canvas.
bool menuHas(EditorCoreState& page, const char* group, const char* label)
{
    return test::menuAction(page.buildMenuDefinition(), group, label) != nullptr;
}

// Titles and texts of every toast shown so far.
struct ToastWatch {
    std::vector<std::string> texts;
    // Collects the cards on show at this moment, so it has to be called repeatedly while waiting
    // or a short-lived toast is missed.
    void look(EditorCoreState& page)
    {
        if (!page.toastLayer())
            return;
        for (const DesktopToastCard* card : page.toastLayer()->cards()) {
            const std::string text = card->request().title.toStdString() + " / " +
                                     card->request().description.value_or(QString()).toStdString();
            // The same card is seen on many polls; each text is kept once.
            if (std::find(texts.begin(), texts.end(), text) == texts.end())
                texts.push_back(text);
        }
    }
    // Searches everything collected so far, so a toast that appears a second time with the same
    // text is already matched by its first showing.
    bool has(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
};


// Opens the standard page against the relay, signed in and with an empty toast corner. The relay
// is declared before the page fixture because the page takes its endpoints from it, and it is
// therefore destroyed after the page too.
class LiveSharePageTest : public ::testing::Test {
protected:
    LiveSharePageTest() : f({1280, 800}, "/standard", relay.endpoints())
    {
        relay.answer("POST", "/api/v1/live/start", ScriptedReply::json(R"({"token":"LT"})"));
        // Toasts of earlier pages wait in the process-wide queue: the corner starts empty.
        std::vector<std::uint64_t> waiting;
        // The keys are copied first because removing a request changes the list being walked.
        for (const ToastRequest& request : DesktopToastQueue::instance().requests())
            waiting.push_back(request.key);
        for (std::uint64_t key : waiting)
            DesktopToastQueue::instance().remove(key);
        // With a token set, a start goes straight to the backend without a sign-in. "AT1" is also
        // the marker that the leak checks search for.
        f.auth.setAccessToken("AT1");
        EXPECT_TRUE(f.showPastSplash({640, 780}));
        test::settle();
    }

    EditorCoreState& page() { return *f.page(); }
    void waitForToast(const std::string& text)
    {
        // Polls instead of looking once, since the start's network steps and the toast both need
        // the event loop.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            toasts.look(page());
            return toasts.has(text);
        }, 5000)) << text;
    }

    FakeBackend relay;
    test::EditorPageFixture f;
    ToastWatch toasts;
};

TEST_F(LiveSharePageTest, ShareEditSaveAndStopWithAViewerOpposite)
{
    // Started before the share, so the token checks at the end cover the log of the whole session.
    DebugLogCapture log;
    QTemporaryDir dir;
    testing::buildRichMap(f.app->document(), 5, 2, 4);
    // The viewer joins under the token that the relay will hand out, before sharing starts, so it
    // can't miss the first snapshot.
    auto viewer = LiveViewerChannel::connect("LT", relay.origin());
    std::vector<LiveViewerEvent> seen;
    viewer->listen([&](LiveViewerEvent event) { seen.push_back(std::move(event)); });
    ASSERT_TRUE(test::settled(viewer->connected()).isReady());
    // A known text, so the link found later must have been written by the share.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const QImage before = test::grabImage(f.root);

    ASSERT_TRUE(runMenu(page(), "View", "Share Canvas"));
    // The label turns at once, while the start request is still on its way.
    EXPECT_TRUE(menuHas(page(), "View", "Stop Sharing Canvas"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 1; }, 5000));
    waitForToast("Canvas sharing started / Live link copied to clipboard.");
    const QString link = QStringLiteral("%1/live/LT").arg(relay.origin());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    ASSERT_TRUE(seen[0].read) << seen[0].readError;
    EXPECT_EQ(seen[0].read->mapName, "Untitled map");
    EXPECT_EQ(seen[0].read->data.stations.size(), f.app->document().map.stations.size());

    // The toast card in the top-right corner of the canvas, as the grab shows it.
    QTest::qWait(400);
    QDir().mkpath(QStringLiteral("/work/notes/grabs"));
    const QImage shared = test::grabImage(f.root);
    shared.save(QStringLiteral("/work/notes/grabs/b3_canvas_sharing_started.png"));
    // The strip is 40 pixels wider than the toast layer and 200 high. Without a card nothing there
    // should differ from the earlier grab, so thousands of changed pixels mean that one was drawn.
    const QRect corner(f.root.width() - CanvasToastLayer::kWidth - 40, 0, CanvasToastLayer::kWidth + 40, 200);
    EXPECT_GT(test::changedPixels(before, shared, corner), 3000);

    // An edit reaches the viewer; a save under a Windows path sends its file name.
    f.app->document().engine.executeKind(CommandKind::updateStation, [&] { f.app->document().map.renameStation(0, "Shared edit"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 5000));
    ASSERT_TRUE(seen[1].read);
    EXPECT_EQ(seen[1].read->data.stations.at(0)->name, "Shared edit");
    // Where the slash is the separator, the backslashes are part of one odd file name inside the
    // temporary folder. The viewer must nevertheless be given just "Ring.vel".
    f.dialogs.saveAnswers.push_back(dir.filePath(QStringLiteral("C:\\maps\\Ring.vel")).toStdString());
    ASSERT_TRUE(runMenu(page(), "File", "Save As..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page().currentPath().value_or(QString()).endsWith(QStringLiteral("Ring.vel")); }, 5000));
    f.app->document().engine.executeKind(CommandKind::updateStation, [&] { f.app->document().map.renameStation(0, "Saved edit"); });
    // Waits for the name in the latest frame, not for a number of frames, so it doesn't matter
    // whether the save sends one of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty() && seen.back().read && seen.back().read->mapName == "Ring.vel"; }, 5000));

    ASSERT_TRUE(runMenu(page(), "View", "Stop Sharing Canvas"));
    EXPECT_TRUE(menuHas(page(), "View", "Share Canvas"));
    waitForToast("Canvas sharing stopped / The live link has ended.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay.closedSockets() == 1; }, 5000));
    // Taken after the socket has closed, so no frame still under way can raise the number.
    const std::size_t sent = seen.size();
    f.app->document().engine.executeKind(CommandKind::updateStation, [&] { f.app->document().map.renameStation(0, "Unsent"); });
    // Longer than the snapshot delay, so a snapshot that was wrongly scheduled would have had time
    // to go out.
    QTest::qWait(300);
    EXPECT_EQ(seen.size(), sent);

    // The access token stayed in the editor socket's query.
    for (const std::string& line : log.lines()) {
        // Searching for both the value and the parameter name finds a leak even if the value was
        // masked or the name was dropped.
        EXPECT_EQ(line.find("AT1"), std::string::npos) << line;
        EXPECT_EQ(line.find("access_token"), std::string::npos) << line;
    }
    for (const std::string& text : toasts.texts) {
        EXPECT_EQ(text.find("AT1"), std::string::npos) << text;
        EXPECT_EQ(text.find("access_token"), std::string::npos) << text;
    }
    EXPECT_FALSE(QGuiApplication::clipboard()->text().contains(QStringLiteral("AT1")));
    for (const QString& line : relay.requestLines())
        EXPECT_FALSE(line.contains(QStringLiteral("access_token"))) << line.toStdString();
}

TEST_F(LiveSharePageTest, ALostConnectionShowsTheMapAsNotSharedAndShareStartsAgain)
{
    ASSERT_TRUE(runMenu(page(), "View", "Share Canvas"));
    // The menu says Stop Sharing as soon as a start begins; the channel is there only once the
    // socket is open, so that is what to wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page().liveShare().channel() != nullptr; }, 5000));
    DebugLogCapture log;
    relay.dropSockets();
    // No edit is made: losing the connection is enough to turn the menu back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menuHas(page(), "View", "Share Canvas"); }, 5000));
    EXPECT_FALSE(page().sharingCanvas());
    EXPECT_TRUE(log.contains("failed to send live canvas snapshot: "));
    waitForToast("Canvas sharing stopped / The live link has ended.");
    ASSERT_TRUE(runMenu(page(), "View", "Share Canvas"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page().liveShare().channel() != nullptr; }, 5000));
    // Two requests and two upgrades show that sharing again asks for a new session and doesn't
    // revive the old socket.
    EXPECT_EQ(relay.requestLines().count(QStringLiteral("POST /api/v1/live/start")), 2);
    EXPECT_EQ(relay.upgrades().size(), 2u);
}

TEST_F(LiveSharePageTest, LeavingThePageWhileAStartRunsClosesTheNewChannel)
{
    // The relay accepts the connection but leaves the upgrade unanswered, which holds the start
    // halfway for as long as the test needs.
    relay.muteUpgrades = true;
    ASSERT_TRUE(runMenu(page(), "View", "Share Canvas"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay.openSockets() == 1; }, 5000));
    // Leaves the editor route, which takes down the page and its live share.
    f.app->router().go(QStringLiteral("/ui-kit"));
    // The 5 seconds are well under the 15 second limit for opening a socket, so the close must
    // come from leaving the page and not from that timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay.openSockets() == 0; }, 5000));
}

} // namespace
} // namespace vel
