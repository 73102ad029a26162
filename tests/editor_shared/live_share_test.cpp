/*
 * Drives LiveShare without the editor page, against a loopback relay and, in the main test, a
 * viewer socket. Commits in the document schedule snapshots, so a rename travels through the
 * engine, the snapshot delay, the editor socket and the relay to the viewer. Two kinds of time are
 * in play: the fake clock moves the delay and the timeouts, while QTest waits run the event loop
 * for the real sockets. A step that depends on both has to advance the clock first and then wait
 * for the traffic.
 */
#include "editor_shared/live_share.h"

#include "core/debug_log.h"
#include "support/fake_backend.h"
#include "support/sign_in_harness.h"
#include "history/rich_map.h"
#include "json/parse.h"

#include <QTest>

#include <regex>

#include <gtest/gtest.h>

using namespace vel;
using vel::testing::buildRichMap;
using vel::test::FakeBackend;
using vel::test::ScriptedReply;

namespace {

// The backend's answer to a live session start, and the starts it has seen.
void scriptLiveStart(test::FakeBackend& server)
{
    server.answer("POST", "/api/v1/live/start", test::ScriptedReply::json(R"({"token":"abc"})"));
}

// Compares whole request lines, so another method or path isn't counted.
int startsSeen(const test::FakeBackend& server)
{
    return static_cast<int>(server.requestLines().count(QStringLiteral("POST /api/v1/live/start")));
}

// Keeps each toast in the order shown, so a test can look at the last one or check that none was
// added.
class RecordingToasts : public ToastSink {
public:
    // The message comes before the title here, while Toast stores the title first.
    void showToast(ToastSeverity severity, const std::string& message, const std::string& title) override
    {
        shown.push_back({severity, title, message});
    }
    struct Toast {
        ToastSeverity severity;
        std::string title;
        std::string message;
    };
    std::vector<Toast> shown;
};


// Connects one LiveShare to a document, a fake clock and recording services. The share is declared
// last and so is destroyed first, while what it was given still exists. It sits in an optional
// because one test has to destroy it in the middle of a start.
class LiveShareTest : public ::testing::Test {
protected:
    LiveShareTest()
    {
        scriptLiveStart(server);
        buildRichMap(doc, 3, 1, 4);
        // The map name is a function, read when it is needed, so a test can rename the map during
        // a share and see the new name in the next snapshot.
        share.emplace(LiveShare::Services{doc, auth, toasts, clipboard, clock, clock, [this] { return mapName; },
                                          [this](const std::string& url) { offered.push_back(url); }, server.origin()});
        // Set after the map is built, so filling the document schedules nothing.
        doc.engine.setOnCommitted([this] { share->scheduleLiveSnapshot(); });
    }

    void rename(const std::string& name)
    {
        doc.engine.executeKind(CommandKind::updateStation, [&] { doc.map.renameStation(0, name); });
    }

    // Starts a share and waits until it is open.
    void startShare()
    {
        share->startShareCanvas();
        // An open channel is the sign to wait for, because isSharing is already true while the
        // start is under way.
        ASSERT_TRUE(QTest::qWaitFor([&] { return share->channel() != nullptr; }, 5000));
    }

    std::string link() const { return "http://127.0.0.1:" + std::to_string(QUrl(server.origin()).port()) + "/live/abc"; }

    FakeBackend server;
    FakeClock clock;
    FakeClipboard clipboard;
    RecordingToasts toasts;
    AuthProvider auth;
    EditorDocument doc{clock};
    std::string mapName = "Untitled map";
    std::vector<std::string> offered;
    std::optional<LiveShare> share;
};

TEST_F(LiveShareTest, SharesSnapshotsToAViewerAndStops)
{
    DebugLogCapture log;
    auth.setAccessToken("AT1");
    // The viewer gets a clock of its own, which stands still, so advancing the share's clock can't
    // set off timers on the viewer's side.
    FakeClock viewerClock;
    LiveChannelOptions viewerOptions;
    viewerOptions.scheduler = &viewerClock;
    auto viewer = LiveViewerChannel::connect("abc", server.origin(), viewerOptions);
    std::vector<LiveViewerEvent> seen;
    viewer->listen([&](LiveViewerEvent event) { seen.push_back(std::move(event)); });
    ASSERT_FALSE(test::settled(viewer->connected()).hasError());

    share->toggleShareCanvas();
    share->toggleShareCanvas(); // a second press while starting starts nothing more
    EXPECT_TRUE(share->isStarting());
    // Counts as sharing from the first press; that is why a later press stops the share instead of
    // starting another.
    EXPECT_TRUE(share->isSharing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 1; }, 5000));
    EXPECT_EQ(startsSeen(server), 1);
    // The start request carries the token in a header, the editor socket in its query, as checked
    // below.
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer AT1");
    EXPECT_EQ(server.upgrades().back().path, "/api/v1/live/abc/editor");
    EXPECT_EQ(server.upgrades().back().query, "access_token=AT1");

    const json::Value& first = seen[0].snapshot;
    // Members are compared by position, so this fixes their order in the frame as well as their
    // names.
    ASSERT_EQ(first.members().size(), 3u);
    EXPECT_EQ(first.members()[0].key, "map_name");
    EXPECT_EQ(first.members()[1].key, "data");
    EXPECT_EQ(first.members()[2].key, "sent_at");
    EXPECT_EQ(first["map_name"].asString(), "Untitled map");
    EXPECT_EQ(first["data"]["schemaVersion"].asInt(), 2);
    EXPECT_TRUE(first["data"]["document"].find("viewportX"));
    EXPECT_TRUE(first["data"]["document"].find("nodes")); // as a saved file holds it
    // Holds because the fake clock hasn't moved since the snapshot was made.
    EXPECT_EQ(first["sent_at"].asString(), LiveShare::isoUtc(clock.nowMicrosSinceEpoch()));
    // Three digits of milliseconds, with three more only when the time has a microsecond part.
    EXPECT_TRUE(std::regex_match(first["sent_at"].asString(), std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z$)")));
    ASSERT_TRUE(seen[0].read) << seen[0].readError;
    EXPECT_EQ(clipboard.text, link());
    EXPECT_EQ(offered, std::vector<std::string>{link()});
    ASSERT_FALSE(toasts.shown.empty());
    EXPECT_EQ(toasts.shown.back().title, "Canvas sharing started");
    EXPECT_EQ(toasts.shown.back().message, "Live link copied to clipboard.");
    EXPECT_FALSE(share->isStarting());

    // Ten edits 50 ms apart: one more frame, 120 ms after the last.
    mapName = "Ring.vel";
    for (int i = 0; i < 10; ++i) {
        rename("Burst " + std::to_string(i));
        // Each edit comes 50 ms after the one before, less than the 120 ms delay, so it starts the
        // wait afresh. The tenth adds no time, which makes it the zero point for the two steps
        // below: 119 ms send nothing, 1 ms more sends the frame.
        clock.advance(i < 9 ? 50 : 0);
        QTest::qWait(5);
    }
    clock.advance(LiveShare::kSnapshotDelayMillis - 1);
    QTest::qWait(50);
    EXPECT_EQ(seen.size(), 1u);
    clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 5000));
    // Leaves time for a second frame to arrive, should one have been queued for the earlier edits.
    QTest::qWait(100);
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_TRUE(seen[1].read) << seen[1].readError;
    EXPECT_EQ(seen[1].read->mapName, "Ring.vel");
    // The document is read when the frame is sent, so the one frame holds the last of the ten
    // names.
    EXPECT_EQ(seen[1].snapshot["data"]["document"]["stations"].at(0)["name"].asString(), "Burst 9");

    // Stopping: nothing more is sent, even for a change made just before.
    rename("Unsent");
    // The rename just above has a snapshot pending; stopping must cancel it.
    share->toggleShareCanvas();
    EXPECT_FALSE(share->isSharing());
    EXPECT_EQ(toasts.shown.back().title, "Canvas sharing stopped");
    EXPECT_EQ(toasts.shown.back().message, "The live link has ended.");
    // Well past the delay, so a snapshot that was still scheduled would fire now.
    clock.advance(500);
    QTest::qWait(100);
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.closedSockets() == 1; }, 5000));

    // The access token went only into the editor socket's query.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("access_token"), std::string::npos) << line;
        EXPECT_EQ(line.find("AT1"), std::string::npos) << line;
    }
    for (const RecordingToasts::Toast& toast : toasts.shown)
        for (const std::string& text : {toast.title, toast.message}) {
            EXPECT_EQ(text.find("access_token"), std::string::npos) << text;
            EXPECT_EQ(text.find("AT1"), std::string::npos) << text;
        }
    EXPECT_EQ(clipboard.text->find("AT1"), std::string::npos);
    for (const QString& line : server.requestLines())
        EXPECT_FALSE(line.contains("access_token")) << line.toStdString();
    // The first upgrade is the viewer's, which joined before the share started and needs no token.
    // The editor's came last.
    EXPECT_FALSE(server.upgrades()[0].query.contains("access_token"));
}

TEST_F(LiveShareTest, FailedStartsAreReported)
{
    // No token and no way to sign in.
    share->startShareCanvas();
    // Checked without a wait, so the refusal has to come within the call.
    EXPECT_EQ(toasts.shown.back().title, "Sign-in required");
    EXPECT_EQ(toasts.shown.back().message, "Sign in before sharing your canvas.");
    EXPECT_FALSE(share->isSharing());

    // A sign-in through the browser that ends without a token (the user declined) stops without a word.
    test::SignInHarness signIn;
    signIn.init();
    // The browser's return carries an error instead of a code, as when the user declines.
    signIn.redirectQuery = [](const QUrlQuery&) { return QStringLiteral("error=access_denied"); };
    // A second share that uses the harness's sign-in but the same toasts, clipboard and relay, so
    // the fixture's recorders see what it does.
    LiveShare viaSignIn(LiveShare::Services{doc, *signIn.auth, toasts, clipboard, clock, clock,
                                            [] { return std::string("Untitled map"); },
                                            [this](const std::string& url) { offered.push_back(url); }, server.origin()});
    const std::size_t shown = toasts.shown.size();
    viaSignIn.startShareCanvas();
    // The sign-in has to be over before the silence is checked; while it runs there would be no
    // toast either way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !signIn.auth->busy(); }, 5000));
    EXPECT_EQ(toasts.shown.size(), shown);
    EXPECT_EQ(startsSeen(server), 0);

    // A completed sign-in goes on to the start; the backend refuses it.
    signIn.redirectQuery = nullptr;
    server.answer("POST", "/api/v1/live/start", ScriptedReply::json("denied", 401));
    DebugLogCapture log;
    viaSignIn.startShareCanvas();
    // The request is seen by the relay before its refusal gets back, so the test also waits for
    // the start to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return startsSeen(server) == 1 && !viaSignIn.isStarting(); }, 5000));
    EXPECT_TRUE(signIn.auth->isSignedIn());
    EXPECT_EQ(startsSeen(server), 1);
    EXPECT_EQ(toasts.shown.back().title, "Unable to share canvas");
    // The bytes E2 80 94 are the em dash in UTF-8.
    EXPECT_EQ(toasts.shown.back().message, "BackendException(401): unauthorized \xE2\x80\x94 sign in again");
    EXPECT_TRUE(log.contains("failed to start live canvas share: BackendException(401)"));
    EXPECT_FALSE(viaSignIn.isSharing());
    // The clipboard is still unset: no link is copied before a start has succeeded.
    EXPECT_FALSE(clipboard.text);
}

// The socket must open before the share is announced: every way it does not ends the start with its error
// and leaves nothing open.
TEST_F(LiveShareTest, AStartWhoseSocketDoesNotOpenLeavesNothingBehind)
{
    // One way for the socket to fail: arrange prepares the relay, and waitsForTimeout marks the
    // case that ends only when the clock is moved.
    struct Case {
        const char* what;
        std::function<void(FakeBackend&)> arrange;
        bool waitsForTimeout;
    };
    // In the second case the relay stops listening while it answers the start, so the token
    // arrives but the socket finds a closed port. In the last one the token ".." would climb out
    // of its place in the path and must be refused.
    const Case cases[] = {
        {"the relay refuses the upgrade", [](FakeBackend& relay) { relay.refuseUpgradesWith = 403; }, false},
        {"the port is dead",
         [](FakeBackend& relay) {
             relay.handler = [&relay](const test::RecordedRequest&) -> std::optional<ScriptedReply> {
                 relay.stopListening();
                 return ScriptedReply::json(R"({"token":"abc"})");
             };
         },
         false},
        {"no answer within 15 s", [](FakeBackend& relay) { relay.muteUpgrades = true; }, true},
        {"a token naming another path",
         [](FakeBackend& relay) { relay.answer("POST", "/api/v1/live/start", ScriptedReply::json(R"({"token":".."})")); }, false},
    };
    auth.setAccessToken("AT1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBackend relay;
        scriptLiveStart(relay);
        // Runs after the usual answer is set, so a case can replace it.
        c.arrange(relay);
        LiveShare starting(LiveShare::Services{doc, auth, toasts, clipboard, clock, clock, [] { return std::string("m"); },
                                               [this](const std::string& url) { offered.push_back(url); }, relay.origin()});
        DebugLogCapture log;
        const std::size_t shown = toasts.shown.size();
        starting.startShareCanvas();
        if (c.waitsForTimeout) {
            // The upgrade must have reached the relay first, so that the time limit is already
            // running when the clock moves.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !relay.upgrades().empty(); }, 5000));
            // One millisecond short of the limit the start must still be waiting; the single step
            // below reaches 15,000.
            clock.advance(14'999);
            QTest::qWait(50);
            EXPECT_TRUE(starting.isStarting());
            clock.advance(1);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !starting.isStarting(); }, 5000));
        EXPECT_FALSE(starting.isSharing());
        EXPECT_FALSE(clipboard.text);
        EXPECT_TRUE(offered.empty());
        // One failure, one toast: neither a second report nor an early "started".
        ASSERT_EQ(toasts.shown.size(), shown + 1);
        EXPECT_EQ(toasts.shown.back().title, "Unable to share canvas");
        EXPECT_FALSE(toasts.shown.back().message.empty());
        EXPECT_EQ(toasts.shown.back().message.find("AT1"), std::string::npos);
        EXPECT_TRUE(log.contains("failed to start live canvas share: "));
        // A half-open socket has to be closed as well, not just forgotten.
        ASSERT_TRUE(QTest::qWaitFor([&] { return relay.openSockets() == 0; }, 5000));
        EXPECT_TRUE(relay.frames().isEmpty());
    }
}

// A connection that goes away ends the share as a failed send does, within 5 s; the next start opens a new one.
TEST_F(LiveShareTest, ALostConnectionEndsTheShare)
{
    // The silent flag is applied before the share starts, because a relay that has gone quiet is
    // noticed only by the share's own timing.
    struct Case {
        const char* what;
        bool silent;
        std::function<void()> lose;
    };
    const Case cases[] = {
        {"dropped without a close frame", false, [&] { server.dropSockets(); }},
        {"closed by the relay", false, [&] { server.closeSockets(); }},
        {"gone silent", true, [&] { clock.advance(5'000); }},
    };
    auth.setAccessToken("AT1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set in each round, since the fixture's server is shared by all the cases.
        server.silentSockets = c.silent;
        startShare();
        const int starts = startsSeen(server);
        DebugLogCapture log;
        c.lose();
        // No edit is made after the loss, so the share has to notice it by itself.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !share->isSharing(); }, 5000));
        EXPECT_TRUE(log.contains("failed to send live canvas snapshot: "));
        EXPECT_FALSE(log.contains("access_token"));
        EXPECT_EQ(toasts.shown.back().title, "Canvas sharing stopped");
        // Nothing is scheduled on the lost channel; Share Canvas starts a new session.
        rename("After the loss");
        // Runs through the full snapshot delay, so a send left over on the lost channel would come
        // up here.
        clock.advance(LiveShare::kSnapshotDelayMillis);
        // The relay has to answer again before the next start, or the new share would be lost in
        // the same way.
        server.silentSockets = false;
        startShare();
        EXPECT_EQ(startsSeen(server), starts + 1);
        // Ends the second share so that the next case begins with none running.
        share->stopShareCanvas();
    }
}

TEST_F(LiveShareTest, LeavingWhileAStartRunsClosesTheNewChannel)
{
    auth.setAccessToken("AT1");
    // Holds the start between the token and the open socket, the stretch in which the share is
    // destroyed below.
    server.muteUpgrades = true;
    share->startShareCanvas();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.openSockets() == 1; }, 5000));
    // Nothing is announced before the socket is open.
    QTest::qWait(100);
    EXPECT_TRUE(share->isStarting());
    // The backend has handed out a token by now, yet that alone must not be reported as a share.
    EXPECT_TRUE(toasts.shown.empty());
    // Destroys the share while its socket is still opening; what arrives afterwards must find
    // nothing to call, and the socket must close.
    share.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.openSockets() == 0; }, 5000));
    EXPECT_FALSE(clipboard.text);
}

TEST(LiveShareLinks, ViewerLinkAndSocketBase)
{
    // The viewer link keeps scheme, host and port but drops the API path, so "/deep/api" becomes
    // "/live/t1". The socket base keeps the path and changes only the scheme, http to ws and https
    // to wss.
    struct Case {
        const char* apiBase;
        const char* link;
        const char* socketBase;
    };
    const Case cases[] = {
        {"https://backend.example.org/api", "https://backend.example.org/live/t1", "wss://backend.example.org/api"},
        {"http://127.0.0.1:8042/api", "http://127.0.0.1:8042/live/t1", "ws://127.0.0.1:8042/api"},
        {"https://backend.example.org:9443/deep/api", "https://backend.example.org:9443/live/t1", "wss://backend.example.org:9443/deep/api"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apiBase);
        EXPECT_EQ(LiveShare::liveViewerUri(c.apiBase, "t1"), c.link);
        EXPECT_EQ(wsBaseUrl(c.apiBase).toStdString(), c.socketBase);
    }
    // An API base without a host takes host, port and scheme from the page address in the second
    // argument.
    EXPECT_EQ(wsBaseUrl("/api", "https://app.example.org:8443/").toStdString(), "wss://app.example.org:8443/api");
    // The token is one path segment.
    EXPECT_EQ(LiveShare::liveViewerUri("https://h.example/api", "a/b"), "https://h.example/live/a%2Fb");
    // A dot can't be made harmless by escaping, since it is a valid segment that path resolution
    // removes, so it is refused with an error.
    EXPECT_THROW(LiveShare::liveViewerUri("https://h.example/api", "."), LiveChannelError);

    // The argument is in microseconds since 1970. A remainder of 123,000 prints as .123, while
    // 123,456 needs all six digits.
    EXPECT_EQ(LiveShare::isoUtc(1'700'000'000'123'000), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(LiveShare::isoUtc(1'700'000'000'123'456), "2023-11-14T22:13:20.123456Z");
}

} // namespace
