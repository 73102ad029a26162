// The live session's sockets against the loopback relay: their locations, the editor's handshake, loss and
// close, the viewer's stream of decoded snapshots, and the reading of a snapshot into a map.

#include "backend/live_client.h"

#include "json/parse.h"
#include "json/write.h"
#include "storage/map_serialisation.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTest>

namespace vel {
namespace {

using test::FakeBackend;

// A snapshot of an empty map, its "map_name" as given (none: left out).
json::Value snapshotOf(std::optional<json::Value> name)
{
    // The name may be any JSON value, so a test can also send a number where a text belongs.
    // Leaving the member out is a different case from sending a wrong one: it reads as an untitled
    // map.
    std::vector<json::Member> members;
    if (name)
        members.push_back({"map_name", *name});
    // Goes through the program's own serialiser, so the data carries whatever the reader expects
    // of a current map, and tests need no handwritten copy of the format.
    members.push_back({"data", MapSerialisation::toJson(MapDocumentParts{})});
    members.push_back({"sent_at", "2026-01-02T03:04:05.678Z"});
    return json::Value::object(std::move(members));
}

QString textOf(const json::Value& value) { return QString::fromStdString(json::write(value)); }

// Built once, before the first test runs, and shared by the tests that need a snapshot known to
// read well.
const QString kSnapshot = textOf(snapshotOf(json::Value("Ring.vel")));

// Gives an empty text on success, so tests compare with "" to say that an operation went through.
// It asks for the value, so the future should already be settled.
std::string errorOf(const UiDone& done)
{
    try {
        done.value();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// An origin where nothing listens.
QString deadOrigin()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port, which avoids a clash with a fixed number.
    probe.listen(QHostAddress::LocalHost, 0);
    // The port has to be read before the server closes, because a QTcpServer that is not listening
    // reports 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// Puts the channel's timers on the test's clock, so a wait of 15 seconds passes with a call to
// advance. The options hold only a pointer, so the clock must outlive the channel; the tests
// declare it first.
LiveChannelOptions on(FakeClock& clock)
{
    LiveChannelOptions options;
    options.scheduler = &clock;
    return options;
}

// A viewer socket at the relay and every event of its stream.
struct Viewer {
    std::unique_ptr<LiveViewerChannel> channel;
    std::vector<LiveViewerEvent> events;

    Viewer(const FakeBackend& relay, const LiveChannelOptions& options)
        : channel(LiveViewerChannel::connect("LT", relay.origin(), options))
    {
        // The listener is set in the constructor, before a test waits for the connection, so early
        // events are recorded too. It captures this, so a Viewer must stay where it was built and
        // must not be moved.
        channel->listen([this](LiveViewerEvent event) { events.push_back(std::move(event)); });
    }
    // Waits for the handshake and returns an empty text when the socket is open.
    std::string connect() { return errorOf(test::settled(channel->connected())); }
};

TEST(LiveLocations, EditorAndViewerSocketsBelowAnAcceptedOrigin)
{
    struct Case {
        const char* origin;
        const char* token;
        // A null here stands for a refusal of both sockets, so the viewer field of such a row is
        // not looked at.
        const char* editor; // nullptr: refused
        const char* viewer;
    };
    // The scheme follows the origin: https gives wss and http gives ws. The access token a+b/c= is
    // encoded in full as a%2Bb%2Fc%3D, since a bare plus sign in a query is often read as a space.
    // Only the editor's address carries it. A session token stays one path segment, so "a/b"
    // becomes a%2Fb, while ".", ".." and an empty token cannot name a segment and are refused.
    const Case cases[] = {
        {"https://h.example", "LT", "wss://h.example/api/v1/live/LT/editor?access_token=a%2Bb%2Fc%3D",
         "wss://h.example/api/v1/live/LT/viewer"},
        {"http://127.0.0.1:5000", "LT", "ws://127.0.0.1:5000/api/v1/live/LT/editor?access_token=a%2Bb%2Fc%3D",
         "ws://127.0.0.1:5000/api/v1/live/LT/viewer"},
        {"https://h.example", "a/b", "wss://h.example/api/v1/live/a%2Fb/editor?access_token=a%2Bb%2Fc%3D",
         "wss://h.example/api/v1/live/a%2Fb/viewer"},
        {"https://h.example", "x?y#z", "wss://h.example/api/v1/live/x%3Fy%23z/editor?access_token=a%2Bb%2Fc%3D",
         "wss://h.example/api/v1/live/x%3Fy%23z/viewer"},
        {"http://h.example", "LT", nullptr, nullptr},
        {"https://h.example/api", "LT", nullptr, nullptr},
        {"https://h.example", ".", nullptr, nullptr},
        {"https://h.example", "..", nullptr, nullptr},
        {"https://h.example", "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " " + c.token);
        if (!c.editor) {
            EXPECT_THROW(liveEditorUrl(c.origin, c.token, "a+b/c="), LiveChannelError);
            EXPECT_THROW(liveViewerUrl(c.origin, c.token), LiveChannelError);
            // Connecting throws at once and does not return a channel that fails later, so a
            // caller has to be ready for an exception here as well as for a failed connection.
            EXPECT_THROW(LiveEditorChannel::connect(c.token, "a+b/c=", c.origin), LiveChannelError);
            EXPECT_THROW(LiveViewerChannel::connect(c.token, c.origin), LiveChannelError);
            continue;
        }
        EXPECT_EQ(liveEditorUrl(c.origin, c.token, "a+b/c=").toStdString(), c.editor);
        EXPECT_EQ(liveViewerUrl(c.origin, c.token).toStdString(), c.viewer);
    }
}

TEST(LiveChannels, EditorFramesReachAViewerInOrderAndTheRelayReadsTheTokenInTheQuery)
{
    FakeBackend relay;
    FakeClock clock;
    // The viewer is set up, and its connection awaited, before the first snapshot is sent. A frame
    // sent earlier could pass before the viewer is there to see it.
    Viewer viewer(relay, on(clock));
    std::vector<LiveViewerEvent>& events = viewer.events;
    auto editor = LiveEditorChannel::connect("LT", "a+b/c=", relay.origin(), on(clock));
    EXPECT_EQ(viewer.connect(), "");
    EXPECT_EQ(errorOf(test::settled(editor->connected())), "");
    // The two sockets open side by side, each on its own thread.
    QStringList upgrades;
    for (const test::RecordedRequest& upgrade : relay.upgrades())
        upgrades.push_back(upgrade.line());
    // Sorted because either socket may reach the relay first; only the set of the two addresses is
    // fixed.
    upgrades.sort();
    EXPECT_EQ(upgrades, QStringList({"GET /api/v1/live/LT/editor?access_token=a%2Bb%2Fc%3D", "GET /api/v1/live/LT/viewer"}));

    // Each frame waits for the previous one to be written; a viewer sees every one that left, in order.
    for (int i = 0; i < 3; ++i) {
        // Waits for the viewer's event before the next send. Sent all at once, snapshots could be
        // merged on the way and there would be fewer than three events.
        editor->sendSnapshot(snapshotOf(json::Value("Map " + std::to_string(i))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == static_cast<std::size_t>(i + 1); }, 5000));
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(events[i].kind, LiveViewerEvent::Kind::snapshot);
        // An event of kind snapshot may still hold a map that did not read, so this is checked
        // before the map is used.
        ASSERT_TRUE(events[i].read) << events[i].readError;
        EXPECT_EQ(events[i].read->mapName, "Map " + std::to_string(i));
        EXPECT_EQ(events[i].snapshot["sent_at"].asString(), "2026-01-02T03:04:05.678Z");
    }
    EXPECT_EQ(editor->framesSent(), 3);
    // A snapshot that has to wait for an earlier write is held by the channel. By now none may be
    // left over, and the three frames counted above are the three that were sent.
    EXPECT_EQ(editor->heldSnapshots(), 0);
}

TEST(LiveChannels, AnEditorSocketThatCannotOpenFailsItsConnectionWithoutItsLocation)
{
    struct Case {
        const char* what;
        int refuse;
        bool dead;
        bool stall;
    };
    // Only the first row talks to the relay. The second uses a port that was just given up, and
    // the third a server that accepts the connection but stays mute.
    for (const Case c : {Case{"a refused upgrade", 403, false, false}, Case{"a dead port", 0, true, false},
                         Case{"no answer within 15 s", 0, false, true}}) {
        SCOPED_TRACE(c.what);
        FakeBackend relay;
        relay.refuseUpgradesWith = c.refuse;
        // A server that takes the connection and never answers its handshake.
        QTcpServer mute;
        mute.listen(QHostAddress::LocalHost, 0);
        const QString origin = c.dead    ? deadOrigin()
                               : c.stall ? QStringLiteral("http://127.0.0.1:%1").arg(mute.serverPort())
                                         : relay.origin();
        FakeClock clock;
        auto editor = LiveEditorChannel::connect("LT", "AT1", origin, on(clock));
        const UiDone connected = editor->connected();
        if (c.stall) {
            // The connection has to be there before the clock moves, so that the time-out is
            // measured against a server that has accepted and stays silent.
            ASSERT_TRUE(QTest::qWaitFor([&] { return mute.hasPendingConnections(); }, 5000));
            // One millisecond short of 15 seconds the attempt must still be open. The real wait
            // after it gives a time-out that fired too early the chance to show, and the last
            // millisecond then has to end it.
            clock.advance(14'999);
            QTest::qWait(50);
            EXPECT_FALSE(connected.isReady());
            clock.advance(1);
        }
        const std::string error = errorOf(test::settled(connected));
        EXPECT_NE(error, "");
        // The address of an editor socket holds the access token in its query. Error texts may be
        // shown or logged, so neither the token nor the name of its parameter may appear in them.
        EXPECT_EQ(error.find("AT1"), std::string::npos) << error;
        EXPECT_EQ(error.find("access_token"), std::string::npos) << error;
        EXPECT_THROW(editor->sendSnapshot(snapshotOf(json::Value("Ring.vel"))), LiveChannelError);
        // Closing a channel that never opened must still complete, or a caller that waits for it
        // would hang.
        EXPECT_TRUE(test::settled(editor->close()).isReady());
    }
}

TEST(LiveChannels, ALostEditorSocketIsNoticedAndSendsFailAfterIt)
{
    struct Case {
        const char* what;
        // Brings about the loss once the socket is open and has carried a frame. It gets both the
        // relay and the clock because one row loses the connection by time alone.
        std::function<void(FakeBackend&, FakeClock&)> lose;
    };
    const Case cases[] = {
        {"dropped without a close frame", [](FakeBackend& relay, FakeClock&) { relay.dropSockets(); }},
        {"closed by the relay", [](FakeBackend& relay, FakeClock&) { relay.closeSockets(); }},
        // The peer is gone without a word: the ping's pong is missing.
        {"gone silent", [](FakeBackend&, FakeClock& clock) { clock.advance(5'000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBackend relay;
        // The relay's silence is chosen by the text of the row, so this comparison and the label
        // have to change together.
        relay.silentSockets = std::string(c.what) == "gone silent";
        FakeClock clock;
        auto editor = LiveEditorChannel::connect("LT", "AT1", relay.origin(), on(clock));
        std::vector<std::string> lost;
        // Set before the connection is awaited, so that a loss directly after the handshake would
        // also be recorded.
        editor->setOnLost([&](const std::string& error) { lost.push_back(error); });
        ASSERT_EQ(errorOf(test::settled(editor->connected())), "");
        editor->sendSnapshot(snapshotOf(json::Value("Ring.vel")));
        QTest::qWait(50);
        // Neither sending a snapshot nor a relay that stays silent counts as a loss while the
        // clock stands still.
        EXPECT_TRUE(lost.empty());
        c.lose(relay, clock);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.empty(); }, 5000));
        // Gives a second report time to arrive. A lost socket may fail in several ways at once,
        // but the owner must hear of it a single time.
        QTest::qWait(50);
        EXPECT_EQ(lost.size(), 1u);
        EXPECT_EQ(lost[0].find("access_token"), std::string::npos) << lost[0];
        EXPECT_THROW(editor->sendSnapshot(snapshotOf(json::Value("Ring.vel"))), LiveChannelError);
    }
}

TEST(LiveChannels, CloseCompletesWhetherTheRelayAnswersOrNot)
{
    {
        SCOPED_TRACE("never connected");
        FakeClock clock;
        QTcpServer mute;
        mute.listen(QHostAddress::LocalHost, 0);
        auto editor = LiveEditorChannel::connect("LT", "AT1", QStringLiteral("http://127.0.0.1:%1").arg(mute.serverPort()), on(clock));
        // With the handshake still open there is nobody to say goodbye to, so close is done at
        // once and the pending connection ends with an error instead of staying open.
        EXPECT_TRUE(editor->close().isReady());
        EXPECT_TRUE(editor->connected().hasError());
    }
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the relay answers" : "the relay never answers");
        FakeBackend relay;
        relay.silentSockets = !answers;
        FakeClock clock;
        auto editor = LiveEditorChannel::connect("LT", "AT1", relay.origin(), on(clock));
        std::vector<std::string> lost;
        editor->setOnLost([&](const std::string& error) { lost.push_back(error); });
        ASSERT_EQ(errorOf(test::settled(editor->connected())), "");
        const UiDone closed = editor->close();
        if (answers) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isReady(); }, 5000));
            // The relay's own count shows that the socket really went away, and not just that the
            // channel called itself closed.
            ASSERT_TRUE(QTest::qWaitFor([&] { return relay.closedSockets() == 1; }, 5000));
        } else {
            // Within the close's time-out, whether the socket lets go by itself or is cut off.
            clock.advance(5'000);
            // The real wait is short on purpose: the five seconds have passed on the fake clock,
            // so the close must be over almost at once.
            EXPECT_TRUE(QTest::qWaitFor([&] { return closed.isReady(); }, 100));
        }
        QTest::qWait(50);
        // A close asked for is no loss.
        EXPECT_TRUE(lost.empty());
    }
}

TEST(LiveChannels, TheViewerStreamDecodesTextFramesDropsBinaryOnesAndEndsOnce)
{
    struct Case {
        const char* what;
        std::function<void(FakeBackend&)> send; // nullptr: a binary frame then a good one
        LiveViewerEvent::Kind kind;
        const char* mapName;   // of a snapshot that reads
        const char* readError; // of one that does not
    };
    // An array or a text that is no JSON gives an error event. An object that is no valid snapshot
    // still gives a snapshot event, but with a reason in place of the map. The rows share one
    // socket, so each also shows that the stream went on after the failure before it.
    const Case cases[] = {
        {"a snapshot", [](FakeBackend& r) { r.broadcast(kSnapshot); }, LiveViewerEvent::Kind::snapshot, "Ring.vel", nullptr},
        {"a binary frame is dropped",
         [](FakeBackend& r) {
             // The binary frame holds a snapshot that would read well as "Ring.vel". The nameless
             // one sent after it reads as "Untitled map", so the name in the single event tells
             // which frame got through.
             r.broadcastBinary(kSnapshot.toUtf8());
             r.broadcast(textOf(snapshotOf(std::nullopt)));
         },
         LiveViewerEvent::Kind::snapshot, "Untitled map", nullptr},
        {"an array", [](FakeBackend& r) { r.broadcast("[1]"); }, LiveViewerEvent::Kind::error, nullptr, nullptr},
        {"not JSON", [](FakeBackend& r) { r.broadcast("not json"); }, LiveViewerEvent::Kind::error, nullptr, nullptr},
        {"an object that is no snapshot", [](FakeBackend& r) { r.broadcast(R"({"data":42})"); },
         LiveViewerEvent::Kind::snapshot, nullptr, "\"data\" of a live snapshot is not an object"},
        {"a map name that is no text", [](FakeBackend& r) { r.broadcast(textOf(snapshotOf(json::Value(5)))); },
         LiveViewerEvent::Kind::snapshot, nullptr, "\"map_name\" of a live snapshot is not a text"},
        {"a schema version not read", [](FakeBackend& r) { r.broadcast(R"({"data":{"schemaVersion":3}})"); },
         LiveViewerEvent::Kind::snapshot, nullptr, "schema"},
    };
    FakeBackend relay;
    FakeClock clock;
    Viewer viewer(relay, on(clock));
    std::vector<LiveViewerEvent>& events = viewer.events;
    ASSERT_EQ(viewer.connect(), "");
    // One at a time: frames that arrive while one decodes are coalesced.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = events.size();
        c.send(relay);
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == before + 1; }, 5000));
        // Waits a little longer so that a second event for the same frame, or one for the dropped
        // binary frame, would be counted by the next line.
        QTest::qWait(30);
        ASSERT_EQ(events.size(), before + 1);
        const LiveViewerEvent& event = events.back();
        EXPECT_EQ(event.kind, c.kind);
        if (c.kind == LiveViewerEvent::Kind::error) {
            EXPECT_TRUE(event.error && !event.error->empty());
            continue;
        }
        if (c.mapName) {
            ASSERT_TRUE(event.read) << event.readError;
            EXPECT_EQ(event.read->mapName, c.mapName);
        } else {
            EXPECT_FALSE(event.read);
            EXPECT_NE(event.readError.find(c.readError), std::string::npos) << event.readError;
        }
    }
    relay.closeSockets();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.back().kind == LiveViewerEvent::Kind::end; }, 5000));
    // An orderly close by the relay ends the stream without an error, which sets it apart from a
    // lost connection.
    EXPECT_FALSE(events.back().error);
    const std::size_t total = events.size();
    // The end is final: a frame the relay sends afterwards must not add an event.
    relay.broadcast(kSnapshot);
    QTest::qWait(50);
    EXPECT_EQ(events.size(), total);
}

TEST(LiveChannels, TheViewerStreamEndsWithTheErrorOfALostConnectionOrAnOversizedFrame)
{
    for (bool oversized : {false, true}) {
        SCOPED_TRACE(oversized ? "an oversized frame" : "a lost connection");
        FakeBackend relay;
        FakeClock clock;
        LiveChannelOptions options = on(clock);
        options.maxIncomingBytes = 4096;
        Viewer viewer(relay, options);
        std::vector<LiveViewerEvent>& events = viewer.events;
        ASSERT_EQ(viewer.connect(), "");
        // JSON allows spaces in front, so this frame would read well if its length were not above
        // the cap of 4096.
        if (oversized)
            relay.broadcast(QString(5000, QLatin1Char(' ')) + kSnapshot);
        else
            relay.dropSockets();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty() && events.back().kind == LiveViewerEvent::Kind::end; }, 5000));
        if (oversized) {
            // The oversized frame is reported as an error event of its own, and the end that
            // follows carries none. A lost connection gives a single end event that holds the
            // error itself.
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].kind, LiveViewerEvent::Kind::error);
            EXPECT_FALSE(events[1].error);
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_TRUE(events[0].error);
        }
    }
}

TEST(LiveChannels, FramesArrivingWhileOneDecodesAreCoalescedInOrder)
{
    FakeBackend relay;
    FakeClock clock;
    Viewer viewer(relay, on(clock));
    std::vector<LiveViewerEvent>& events = viewer.events;
    ASSERT_EQ(viewer.connect(), "");
    for (int i = 0; i < 20; ++i)
        relay.broadcast(textOf(snapshotOf(json::Value("Map " + std::to_string(i)))));
    // Waits for the newest name and not for a number of events, since how many of the 20 frames
    // are merged depends on timing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty() && events.back().read && events.back().read->mapName == "Map 19"; }, 5000));
    // The newest always arrives; whatever else arrived came in order.
    int last = -1;
    for (const LiveViewerEvent& event : events) {
        ASSERT_TRUE(event.read);
        // Skips the four characters of "Map ", so "Map 12" gives 12.
        const int index = std::stoi(event.read->mapName.substr(4));
        // Strictly greater, so a frame delivered twice fails just like one out of order. Starting
        // from -1 lets "Map 0" pass as the first, and gaps are allowed.
        EXPECT_GT(index, last);
        last = index;
    }
    // Every decoded frame led to one event, so a frame that was passed over cost no decoding.
    EXPECT_EQ(viewer.channel->framesDecoded(), static_cast<std::int64_t>(events.size()));
}

} // namespace
} // namespace vel
