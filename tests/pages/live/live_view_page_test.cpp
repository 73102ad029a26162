// The live view page in the application window offscreen, reached with router().go, with the loopback relay
// playing frames: what it shows frame by frame, the fit after each snapshot, the canvas that takes no input,
// the application's document left alone, the socket closed on leaving and the label typography put back.

#include "core/debug_log.h"
#include "editor_shared/editor_page_fixture.h"
#include "history/rich_map.h"
#include "json/write.h"
#include "models/station_label_constants.h"
#include "pages/live/live_view_page.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "storage/map_serialisation.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace vel {
namespace {

using test::FakeBackend;

// A map of two lines on an unbounded canvas, as an editor would send it.
json::Value sampleEnvelope(unsigned seed = 7)
{
    EditorDocument source;
    // The same seed is meant to give the same map, so tests that need differing maps pass
    // differing seeds.
    testing::buildRichMap(source, seed, 2, 4);
    source.canvas.setCanvasUnbounded(true);
    return MapSerialisation::withDerivedLists(source.buildMapJson());
}

// The envelope with its first station moved.
json::Value withStationAt(const json::Value& envelope, Point position)
{
    MapSerialisationData data = MapSerialisation::fromJson(envelope);
    // The station is replaced by a moved copy, not changed through the shared pointer, so whoever
    // else holds the old one keeps its position.
    auto moved = std::make_shared<StationData>(*data.stations.at(0));
    moved->position = position;
    data.stations[0] = std::move(moved);
    return MapSerialisation::toJson(data);
}

// Builds the text of one relay frame. Without a name the map_name key is left out altogether,
// which the page treats differently from an empty string: the first shows "Untitled map", the
// second no header. The name is a JSON value and not a string, so that a test can also send a
// number.
QString frame(const json::Value& data, std::optional<json::Value> name)
{
    std::vector<json::Member> members;
    if (name)
        members.push_back({"map_name", *name});
    members.push_back({"data", data});
    members.push_back({"sent_at", "2026-01-02T03:04:05.678Z"});
    return QString::fromStdString(json::write(json::Value::object(std::move(members))));
}

// Each test gets its own relay and application window. The usual order is open, then play for each
// frame, then waitForFit before anything that depends on zoom or pan.
class LiveViewPageTest : public ::testing::Test {
protected:
    LiveViewPageTest() : f({1280, 800}, "/", relay.endpoints())
    {
        // EXPECT and not ASSERT, because the ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(f.showPastSplash({640, 790}));
    }

    // Goes to the page and waits for its socket.
    LiveViewPage* open(const char* token = "abc")
    {
        // Counted before the navigation, so that only a new upgrade ends the wait below. Asking
        // for exactly one open socket as well means that a socket left by an earlier page must
        // have closed too.
        const int before = static_cast<int>(relay.upgrades().size());
        f.app->router().go(QStringLiteral("/live/") + QLatin1String(token));
        auto* page = qobject_cast<LiveViewPage*>(f.root.page());
        // The cast gives null when the route shows another page. This check does not stop the
        // helper, so callers assert on the returned pointer before using it.
        EXPECT_TRUE(page);
        EXPECT_TRUE(QTest::qWaitFor([&] { return static_cast<int>(relay.upgrades().size()) > before && relay.openSockets() == 1; }, 5000));
        return page;
    }

    // Plays one frame and waits until the page has handled it.
    void play(LiveViewPage& page, const QString& text)
    {
        // Read before the broadcast, so that the frame cannot be counted too early. The wait is on
        // events handled and not on hydrations, since a rejected frame such as "[1]" hydrates
        // nothing and would run into the timeout.
        const int handled = page.eventsHandled();
        relay.broadcast(text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.eventsHandled() > handled; }, 5000));
    }

    // Waits for the fit's animation to end.
    void waitForFit(LiveViewPage& page)
    {
        // Gives the fit time to start. Without this pause a canvas that does not want frames yet
        // would pass for one whose animation has ended.
        QTest::qWait(50);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.canvas() && !page.canvas()->state().wantsFrames(); }, 5000));
    }

    // Declared before the window, whose constructor takes the relay's endpoints; it is therefore
    // also destroyed after the window.
    FakeBackend relay;
    test::EditorPageFixture f;
};

// All steps run on one page, and what a step leaves behind is part of what the next one expects,
// so steps cannot be reordered or dropped without recounting the table.
TEST_F(LiveViewPageTest, WhatThePageShowsFrameByFrame)
{
    // The link's token is one encoded path segment, and so is the socket's.
    LiveViewPage* page = open("a%2Fb");
    ASSERT_TRUE(page);
    EXPECT_EQ(relay.upgrades().back().path, "/api/v1/live/a%2Fb/viewer");
    EXPECT_TRUE(page->waiting());
    QTest::qWait(200);
    QDir().mkpath(QStringLiteral("/work/notes/grabs"));
    test::grabImage(f.root).save(QStringLiteral("/work/notes/grabs/b4_waiting.png"));

    const json::Value map = sampleEnvelope();
    struct Step {
        const char* what;
        QString frame;
        const char* error;  // the error text begins so; empty: none
        const char* header; // empty: no header
        int taken;          // hydrations after it
        bool logsParseFailure;
    };
    // Hydrations add up: 0, 1, 2, 2, 3, 3, 3, 4. A rejected frame keeps the header of the last
    // map, and the next good map clears the error. Failures come in three kinds: the unreadable
    // envelope both shows an error and logs, a bad name or data of 42 only logs, and a frame that
    // is no object only shows an error.
    const Step steps[] = {
        {"an envelope that does not read", R"({"data":{"schemaVersion":3}})", "Live session unavailable: ", "", 0, true},
        {"a map without a name", frame(map, std::nullopt), "", "Untitled map", 1, false},
        {"an empty name", frame(map, json::Value("")), "", "", 2, false},
        {"a name that is no text", frame(map, json::Value(5)), "", "", 2, true},
        {"a named map", frame(map, json::Value("Ring.vel")), "", "Ring.vel", 3, false},
        {"data that is no envelope", R"({"data":42})", "", "Ring.vel", 3, true},
        {"a frame that is no object", "[1]", "Live session unavailable: ", "Ring.vel", 3, false},
        {"a map after the error", frame(map, json::Value("Ring.vel")), "", "Ring.vel", 4, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A new capture for each step, so that a parse failure logged by an earlier one is not
        // found again.
        DebugLogCapture log;
        play(*page, step.frame);
        // Every text starts with an empty string, so the steps without an error need the equality
        // check instead.
        if (*step.error)
            EXPECT_TRUE(page->errorText().startsWith(QLatin1String(step.error))) << page->errorText().toStdString();
        else
            EXPECT_EQ(page->errorText(), "");
        EXPECT_EQ(page->headerText(), QString::fromLatin1(step.header));
        EXPECT_EQ(page->hydrations(), step.taken);
        EXPECT_EQ(log.contains("failed to parse live snapshot"), step.logsParseFailure);
        // Even a frame that fails ends the waiting state.
        EXPECT_FALSE(page->waiting());
        // Compared as std::string, since comparing two char pointers would compare addresses. This
        // is the first step, so the grab shows an error with no map taken yet.
        if (std::string(step.what) == "an envelope that does not read") {
            EXPECT_TRUE(page->errorText().contains(QStringLiteral("schema"))) << page->errorText().toStdString();
            test::grabImage(f.root).save(QStringLiteral("/work/notes/grabs/b4_error.png"));
        }
    }
    ASSERT_TRUE(page->canvas());
    EXPECT_TRUE(page->canvas()->isVisible());
    waitForFit(*page);
    QTest::qWait(200);
    test::grabImage(f.root).save(QStringLiteral("/work/notes/grabs/b4_map_under_header.png"));

    // The editor stops sharing: the relay closes the socket.
    relay.closeSockets();
    // The last step left the error text empty, so any text here comes from the close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->errorText().isEmpty(); }, 5000));
    EXPECT_EQ(page->errorText(), "Live session unavailable: the live session ended");
    EXPECT_EQ(page->headerText(), "Ring.vel");
}

TEST_F(LiveViewPageTest, AnErrorBeforeTheEndIsKept)
{
    LiveViewPage* page = open();
    ASSERT_TRUE(page);
    play(*page, "not json");
    const QString error = page->errorText();
    EXPECT_TRUE(error.startsWith("Live session unavailable: ")) << error.toStdString();
    relay.closeSockets();
    // The bad frame counts as the first event and the closing of the socket as the second, so a
    // count of 2 means the page has dealt with the end. Only then does an unchanged error text
    // prove that the end did not replace it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->eventsHandled() == 2; }, 5000));
    EXPECT_EQ(page->errorText(), error);
}

TEST_F(LiveViewPageTest, EverySnapshotIsFittedIntoTheCanvas)
{
    LiveViewPage* page = open();
    ASSERT_TRUE(page);
    const json::Value map = sampleEnvelope();
    // No real zoom is 0, so the first round passes the comparison at the end of the loop.
    double lastZoom = 0.0;
    // The second map has one station moved to (1000, 0), which changes the bounds and so must
    // change the zoom.
    for (const json::Value& data : {map, withStationAt(map, {1000, 0})}) {
        play(*page, frame(data, json::Value("Fit.vel")));
        waitForFit(*page);
        const MapCanvasState& state = page->canvas()->state();
        const QSize size = page->canvas()->size();
        const EditorDocument& doc = *page->document();
        // The bounds start inside out, left and top at plus infinity, right and bottom at minus
        // infinity, so that the first point included sets all four.
        double left = std::numeric_limits<double>::infinity(), top = left, right = -left, bottom = -left;
        auto include = [&](Point p) {
            left = std::min(left, p.x);
            right = std::max(right, p.x);
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        };
        // Segments count by their end points only; a curve that swells beyond them is not part of
        // these bounds.
        for (const SegmentPtr& segment : doc.map.segments) {
            include(segment->start());
            include(segment->end());
        }
        for (const StationDataPtr& station : doc.map.stations) {
            include(station->position);
            // Map to screen is position times zoom plus pan: with zoom 2 and pan 50, an x of 100
            // lands at 250.
            const Point screen = station->position * state.zoom() + state.pan();
            EXPECT_TRUE(screen.x >= 0 && screen.x <= size.width() && screen.y >= 0 && screen.y <= size.height())
                << station->id << " at " << screen.x << "," << screen.y;
        }
        // The middle of the bounds must land on the middle of the widget, to within one pixel.
        // Being visible alone would also allow a map pushed into a corner.
        const Point centre = Point((left + right) / 2, (top + bottom) / 2) * state.zoom() + state.pan();
        EXPECT_NEAR(centre.x, size.width() / 2.0, 1.0);
        EXPECT_NEAR(centre.y, size.height() / 2.0, 1.0);
        EXPECT_NE(state.zoom(), lastZoom); // a station far out refits
        lastZoom = state.zoom();
    }
}

TEST_F(LiveViewPageTest, TheCanvasIsReadOnlyAndDrawnAsAViewer)
{
    LiveViewPage* page = open();
    ASSERT_TRUE(page);
    play(*page, frame(sampleEnvelope(), json::Value("Ring.vel")));
    // The fit must be over before pan and zoom are noted below, or its own animation would look
    // like a reaction to the input.
    waitForFit(*page);
    MapCanvas* canvas = page->canvas();
    const MapCanvasConfig& config = canvas->state().config;
    EXPECT_TRUE(config.canvasDarkMode);
    for (bool on : {config.drawArcSegments, config.drawStraightSegments, config.drawStations, config.v2DrawLinesPass,
                    config.v2DrawStationUnderlayPass, config.v2DrawStationTopPass, config.v2DrawSelectionPass, config.showGrid})
        EXPECT_TRUE(on);
    for (bool off : {config.v2StrictOnly, config.debugLock30Fps, config.showTileBoundaries, config.showSnapPoints,
                     config.showSnapKind, config.showEndGuides, config.showQtTileBorders, config.pauseTileOccluder,
                     config.disableAntiAliasing})
        EXPECT_FALSE(off);
    // The watermark follows the viewed document's own setting, not a fixed value.
    EXPECT_EQ(config.showWatermark, page->document()->canvas.showWatermark());
    EXPECT_EQ(canvas->focusPolicy(), Qt::NoFocus);

    const Point pan = canvas->state().pan();
    const double zoom = canvas->state().zoom();
    const std::int64_t revision = page->document()->map.revision();
    const QPoint middle = canvas->rect().center();
    // On a station, where a click would select and a drag would move it.
    const StationDataPtr station = page->document()->map.stations.at(0);
    // The station's place on the screen under the fitted view; the cast to int below moves it by
    // less than a pixel.
    const Point at = station->position * zoom + pan;
    const QPoint onStation(static_cast<int>(at.x), static_cast<int>(at.y));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, onStation);
    QTest::mousePress(canvas, Qt::LeftButton, {}, onStation);
    QTest::mouseMove(canvas, onStation + QPoint(80, 60));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, onStation + QPoint(80, 60));
    QTest::mousePress(canvas, Qt::MiddleButton, {}, middle);
    QTest::mouseMove(canvas, middle + QPoint(120, 40));
    QTest::mouseRelease(canvas, Qt::MiddleButton, {}, middle + QPoint(120, 40));
    // An angle delta of 240 is two notches of an ordinary wheel, at 120 each.
    QWheelEvent wheel(QPointF(middle), QPointF(canvas->mapToGlobal(middle)), {}, {0, 240}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    // QTest hands the keys straight to the canvas, focus or not, so this tests its key handling
    // apart from the NoFocus policy.
    for (Qt::Key key : {Qt::Key_A, Qt::Key_Delete, Qt::Key_Plus, Qt::Key_F, Qt::Key_Left})
        QTest::keyClick(canvas, key, key == Qt::Key_A ? Qt::ControlModifier : Qt::NoModifier);
    // Leaves time for a delayed or animated reaction to show before the checks.
    QTest::qWait(300);
    EXPECT_FALSE(canvas->hasFocus());
    EXPECT_EQ(canvas->state().pan().x, pan.x);
    EXPECT_EQ(canvas->state().pan().y, pan.y);
    EXPECT_EQ(canvas->state().zoom(), zoom);
    EXPECT_TRUE(page->document()->selection.selectedStationIds().empty());
    EXPECT_TRUE(page->document()->selection.selectedSegmentIds().empty());
    EXPECT_EQ(page->document()->map.revision(), revision);
    // Taking a snapshot must not leave an undo step either.
    EXPECT_FALSE(page->document()->engine.canUndo());
}

TEST_F(LiveViewPageTest, TheApplicationDocumentIsLeftAloneAndLeavingClosesTheSocket)
{
    EditorDocument& doc = f.app->document();
    testing::buildRichMap(doc, 3, 1, 4);
    // The rename runs through the engine, so the document has an event, a revision and a selection
    // that a leaking snapshot could disturb.
    doc.engine.executeKind(CommandKind::updateStation, [&] { doc.map.renameStation(0, "Home"); });
    doc.selection.selectStation(doc.map.stations.at(1)->id);
    const std::int64_t revision = doc.map.revision();
    const std::size_t depth = doc.engine.events().size();
    const IdSet selected = doc.selection.selectedStationIds();

    // Starts before the page opens, so that lines logged while routing and connecting are searched
    // for the token too.
    DebugLogCapture log;
    LiveViewPage* page = open("tok-XYZ123");
    ASSERT_TRUE(page);
    play(*page, frame(sampleEnvelope(11), json::Value("Other.vel")));
    play(*page, R"({"data":42})");
    play(*page, "[1]");
    play(*page, frame(sampleEnvelope(12), json::Value("Other.vel")));
    // A QPointer turns null when its object is destroyed, which is how the test sees further down
    // that the canvas went with the page.
    QPointer<MapCanvas> canvas = page->canvas();
    ASSERT_TRUE(canvas);
    // A frame in flight as the page goes changes nothing.
    relay.broadcast(frame(sampleEnvelope(13), json::Value("Late.vel")));
    f.app->router().go(QStringLiteral("/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay.closedSockets() == 1; }, 5000));
    // Time for the late frame to do harm, if it still could.
    QTest::qWait(200);
    EXPECT_FALSE(canvas);
    EXPECT_FALSE(qobject_cast<LiveViewPage*>(f.root.page()));
    EXPECT_EQ(doc.map.revision(), revision);
    EXPECT_EQ(doc.engine.events().size(), depth);
    EXPECT_EQ(doc.selection.selectedStationIds(), selected);
    EXPECT_EQ(doc.map.stations.at(0)->name, "Home");
    // Shows that the capture did take in the page's log lines; over an empty log the token search
    // below would pass without testing anything.
    EXPECT_TRUE(log.contains("failed to parse live snapshot"));
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("XYZ123"), std::string::npos) << line;
}

// The private canvas state writes the process-wide label typography; the application's comes back when
// the page goes (its defaults while it has no document).
TEST_F(LiveViewPageTest, TheLabelTypographyComesBackWhenThePageGoes)
{
    EditorDocument& doc = f.app->document();
    // Roboto 14 differs both from the defaults, Inter 11, and from the viewed map's Rubik 18, so
    // the final check can tell which of the three was put back.
    doc.canvas.setStationLabelFontFamily("Roboto");
    doc.canvas.setStationLabelFontSize(14);
    LiveViewPage* page = open();
    ASSERT_TRUE(page);
    MapSerialisationData viewed = MapSerialisation::fromJson(sampleEnvelope());
    viewed.stationLabelFontFamily = "Rubik";
    viewed.stationLabelFontSize = 18;
    play(*page, frame(MapSerialisation::toJson(viewed), std::nullopt));
    EXPECT_EQ(kStationLabelFontFamily, "Rubik");
    EXPECT_EQ(kStationLabelFontSize, 18);
    f.app->router().go(QStringLiteral("/"));
    QTest::qWait(100);
    EXPECT_EQ(kStationLabelFontFamily, "Roboto");
    EXPECT_EQ(kStationLabelFontSize, 14);
}

// Does without the fixture class, because that one always starts at "/" and here the live page has
// to be the first page.
TEST(LiveViewPageStart, OpenedAtStartTheApplicationsTypographyComesBack)
{
    FakeBackend relay;
    test::EditorPageFixture f({1280, 800}, "/live/abc", relay.endpoints());
    f.root.show();
    auto* page = qobject_cast<LiveViewPage*>(f.root.page());
    ASSERT_TRUE(page);
    // The socket must be open before the broadcast, which would otherwise have no viewer to reach.
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay.openSockets() == 1; }, 5000));
    MapSerialisationData viewed = MapSerialisation::fromJson(sampleEnvelope());
    viewed.stationLabelFontFamily = "Rubik";
    viewed.stationLabelFontSize = 18;
    relay.broadcast(frame(MapSerialisation::toJson(viewed), std::nullopt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->hydrations() == 1; }, 5000));
    EXPECT_EQ(kStationLabelFontFamily, "Rubik");
    f.app->router().go(QStringLiteral("/ui-kit"));
    QTest::qWait(100);
    // No document of the application has set a typography here, so the defaults are expected back.
    EXPECT_EQ(kStationLabelFontFamily, "Inter");
    EXPECT_EQ(kStationLabelFontSize, 11);
}

} // namespace
} // namespace vel
