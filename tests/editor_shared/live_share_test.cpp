#include "editor_shared/live_share.h"

#include "core/debug_log.h"
#include "support/fake_backend.h"
#include "support/sign_in_harness.h"
#include "history/rich_map.h"
#include "json/parse.h"

#include <QTest>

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

int startsSeen(const test::FakeBackend& server)
{
    return static_cast<int>(server.requestLines().count(QStringLiteral("POST /api/v1/live/start")));
}

class RecordingToasts : public ToastSink {
public:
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


class LiveShareTest : public ::testing::Test {
protected:
    LiveShareTest()
    {
        scriptLiveStart(server);
        buildRichMap(doc, 3, 1, 4);
        share.emplace(LiveShare::Services{doc, auth, toasts, clipboard, clock, clock, [] { return std::string("Untitled map"); },
                                          [this](const std::string& url) { offered.push_back(url); }, server.origin()});
        doc.engine.setOnCommitted([this] { share->scheduleLiveSnapshot(); });
    }

    void rename(const std::string& name)
    {
        doc.engine.executeKind(CommandKind::updateStation, [&] { doc.map.renameStation(0, name); });
    }

    FakeBackend server;
    FakeClock clock;
    FakeClipboard clipboard;
    RecordingToasts toasts;
    AuthProvider auth;
    EditorDocument doc{clock};
    std::vector<std::string> offered;
    std::optional<LiveShare> share;
};

TEST_F(LiveShareTest, SharesSnapshotsAndStops)
{
    DebugLogCapture log;
    auth.setAccessToken("tok en&1");
    share->toggleShareCanvas();
    share->toggleShareCanvas(); // a second press while starting starts nothing more
    EXPECT_TRUE(share->isStarting());
    EXPECT_TRUE(share->isSharing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.frames().size() == 1; }, 5000));
    EXPECT_EQ(startsSeen(server), 1);
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer tok en&1");
    EXPECT_EQ(server.upgrades().back().path, "/api/v1/live/abc/editor");
    EXPECT_EQ(server.upgrades().back().query, "access_token=tok%20en%261");

    const json::Value first = json::parse(server.frames()[0].toStdString());
    EXPECT_EQ(first.members()[0].key, "map_name");
    EXPECT_EQ(first["map_name"].asString(), "Untitled map");
    EXPECT_EQ(first["data"]["schemaVersion"].asInt(), 2);
    EXPECT_TRUE(first["data"]["document"].find("viewportX"));
    EXPECT_EQ(first["sent_at"].asString(), LiveShare::isoUtc(clock.nowMicrosSinceEpoch()));
    EXPECT_EQ(first["sent_at"].asString().back(), 'Z');
    const std::string link = "http://127.0.0.1:" + std::to_string(QUrl(server.origin()).port()) + "/live/abc";
    EXPECT_EQ(clipboard.text, link);
    EXPECT_EQ(offered, std::vector<std::string>{link});
    ASSERT_FALSE(toasts.shown.empty());
    EXPECT_EQ(toasts.shown.back().title, "Canvas sharing started");
    EXPECT_EQ(toasts.shown.back().message, "Live link copied to clipboard.");
    EXPECT_FALSE(share->isStarting());

    // Five commits within 100 ms: one more frame, 120 ms after the last.
    for (int i = 0; i < 5; ++i) {
        rename("Burst " + std::to_string(i));
        clock.advance(20);
    }
    clock.advance(99);
    QTest::qWait(50);
    EXPECT_EQ(server.frames().size(), 1);
    clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.frames().size() == 2; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(server.frames().size(), 2);
    EXPECT_EQ(json::parse(server.frames()[1].toStdString())["data"]["document"]["stations"].at(0)["name"].asString(), "Burst 4");

    // Stopping: nothing more is sent, even for a change made just before.
    rename("Unsent");
    share->toggleShareCanvas();
    EXPECT_FALSE(share->isSharing());
    EXPECT_EQ(toasts.shown.back().title, "Canvas sharing stopped");
    EXPECT_EQ(toasts.shown.back().message, "The live link has ended.");
    clock.advance(500);
    QTest::qWait(100);
    EXPECT_EQ(server.frames().size(), 2);

    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("access_token"), std::string::npos) << line;
}

TEST_F(LiveShareTest, FailedStartsAreReported)
{
    // No token and no way to sign in.
    share->startShareCanvas();
    EXPECT_EQ(toasts.shown.back().title, "Sign-in required");
    EXPECT_EQ(toasts.shown.back().message, "Sign in before sharing your canvas.");
    EXPECT_FALSE(share->isSharing());

    // A sign-in through the browser that ends without a token (the user declined) stops without a word.
    test::SignInHarness signIn;
    signIn.init();
    signIn.redirectQuery = [](const QUrlQuery&) { return QStringLiteral("error=access_denied"); };
    LiveShare viaSignIn(LiveShare::Services{doc, *signIn.auth, toasts, clipboard, clock, clock,
                                            [] { return std::string("Untitled map"); },
                                            [this](const std::string& url) { offered.push_back(url); }, server.origin()});
    const std::size_t shown = toasts.shown.size();
    viaSignIn.startShareCanvas();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !signIn.auth->busy(); }, 5000));
    EXPECT_EQ(toasts.shown.size(), shown);
    EXPECT_EQ(startsSeen(server), 0);

    // A completed sign-in goes on to the start; the backend refuses it.
    signIn.redirectQuery = nullptr;
    server.answer("POST", "/api/v1/live/start", ScriptedReply::json("denied", 401));
    DebugLogCapture log;
    viaSignIn.startShareCanvas();
    ASSERT_TRUE(QTest::qWaitFor([&] { return startsSeen(server) == 1 && !viaSignIn.isStarting(); }, 5000));
    EXPECT_TRUE(signIn.auth->isSignedIn());
    EXPECT_EQ(startsSeen(server), 1);
    EXPECT_EQ(toasts.shown.back().title, "Unable to share canvas");
    EXPECT_EQ(toasts.shown.back().message, "BackendException(401): unauthorized \xE2\x80\x94 sign in again");
    EXPECT_TRUE(log.contains("failed to start live canvas share: BackendException(401)"));
    EXPECT_FALSE(viaSignIn.isSharing());
    EXPECT_FALSE(clipboard.text);
}

TEST(LiveShareLinks, ViewerLinkAndSocketBase)
{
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
    EXPECT_EQ(wsBaseUrl("/api", "https://app.example.org:8443/").toStdString(), "wss://app.example.org:8443/api");

    EXPECT_EQ(LiveShare::isoUtc(1'700'000'000'123'000), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(LiveShare::isoUtc(1'700'000'000'123'456), "2023-11-14T22:13:20.123456Z");
}

} // namespace
