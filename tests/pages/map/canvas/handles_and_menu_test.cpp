// Canvas-object handles, the station stretch and the context menu on the canvas controller.

#include "pages/map/canvas/state/map_canvas_state.h"
#include "pages/map/canvas/ui/context_items.h"

#include "core/debug_log.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/functions/geometry.h"
#include "models/functions/station_metrics.h"
#include "models/functions/station_stretch.h"
#include "provider/map_data_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vel {
namespace {

using testing::line;
using testing::station;
using testing::straight;

// With the anchor at 0, position is the top left corner: a box of 100 x 60 at (200, 200) reaches
// to (300, 260). The handle positions in the tests below are worked out from this.
CanvasObjectPtr box(std::string id, Point position, double w, double h, std::int64_t z = 0)
{
    auto b = std::make_shared<DecoratedBoxObjectData>();
    b->id = std::move(id);
    b->position = position;
    b->width = w;
    b->height = h;
    b->anchorX = 0;
    b->anchorY = 0;
    b->zIndex = z;
    return b;
}

// A canvas with objects and a recorded context menu. The controller is held through a pointer so
// that a test can destroy it while the document lives on and can still be examined.
struct Canvas {
    FakeClock clock;
    EditorDocument document{clock};
    ToolStateProvider tools{MapTool::select};
    LastOperatorProvider operators{document.engine};
    std::unique_ptr<MapCanvasState> owned = std::make_unique<MapCanvasState>(document, tools, clock);
    // Refers to what owned points at, so it must be declared after owned and must not be used once
    // owned is reset.
    MapCanvasState& state = *owned;
    std::vector<CanvasMenuItem> menu;
    std::optional<Point> menuAt;

    explicit Canvas(std::vector<SegmentPtr> segments = {}, std::vector<StationDataPtr> stations = {},
                    std::vector<CanvasObjectPtr> objects = {})
    {
        MapDocumentExtras extras;
        extras.canvasObjects = std::move(objects);
        document.map.hydrate(1, {line(1, 0xFF0000FF), line(2, 0xFFFF0000)}, std::move(segments), std::move(stations),
                             std::move(extras));
        state.setViewportSize({1000, 800});
        state.lastOperator = &operators;
        // Keeps the latest menu in place of showing it. menuAt stays empty until a menu is asked
        // for, which is how a test sees that none came. The callback captures this, so a Canvas
        // has to stay where it was built.
        state.onContextMenu = [this](Point global, std::vector<CanvasMenuItem> items) {
            menuAt = global;
            menu = std::move(items);
        };
    }

    static CanvasPointerEvent at(Point local, int buttons = CanvasPointerEvent::kPrimary)
    {
        CanvasPointerEvent e;
        e.local = local;
        e.global = local;
        e.buttons = buttons;
        return e;
    }
    // Leaves the button down: the caller ends the gesture with a release, a cancel or something
    // else, and can look at the open state first. The stop half way gives the gesture two moves,
    // as a real drag has several.
    void drag(Point from, Point to)
    {
        state.handlePointerDown(at(from));
        state.handlePointerMove(at((from + to) / 2));
        state.handlePointerMove(at(to));
    }
    void secondaryClick(Point p)
    {
        state.handlePointerDown(at(p, CanvasPointerEvent::kSecondary));
        state.handlePointerUp(at(p, CanvasPointerEvent::kSecondary));
    }
    // Dividers become "-", so one comparison checks the entries, their order and their grouping.
    std::vector<std::string> labels() const
    {
        std::vector<std::string> out;
        for (const CanvasMenuItem& item : menu)
            out.push_back(item.isDivider() ? "-" : item.label);
        return out;
    }
    // Gives a reference into menu, which the next context menu replaces; copy the action if it has
    // to live longer. A missing label throws, so the test fails with the name of the entry.
    const CanvasMenuItem& entry(const std::string& label) const
    {
        for (const CanvasMenuItem& item : menu) {
            if (item.label == label)
                return item;
        }
        throw std::runtime_error("no entry " + label);
    }
    // Needs at least one event, since it reads the last one. A payload without a text label gives
    // an empty string.
    std::string lastLabel() const
    {
        const MapCommand& c = document.engine.events().back();
        return c.payload["transactionLabel"].isString() ? c.payload["transactionLabel"].asString() : std::string();
    }
};

TEST(CanvasObjectHandles, EachGestureIsOneCommandWithItsLabel)
{
    struct Case {
        const char* name;
        Point from, to;
        const char* label;
        bool cancel;
    };
    // A 100 x 60 box at (200, 200), selected; zoom 1, no pan.
    const Case cases[] = {
        {"body move", {250, 230}, {300, 260}, "move_canvas_object", false},
        {"corner resize, then a cancel", {300, 260}, {340, 300}, "resize_canvas_object", true},
        {"edge resize", {300, 230}, {350, 230}, "resize_canvas_object_edge", false},
        {"rotate", {250, 176}, {330, 230}, "rotate_canvas_object", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas f({}, {}, {box("b", {200, 200}, 100, 60)});
        f.document.selection.selectImage("b");
        // The button is still down after this, so the transaction is open while the document keeps
        // the old position.
        f.drag(c.from, c.to);
        EXPECT_TRUE(f.document.engine.transactionOpen());
        EXPECT_EQ(f.document.map.canvasObjects[0]->position, (Point{200, 200})) << "previews until the end";
        // A cancel ends the gesture like a release does: the resize made so far is kept as one
        // command and not thrown away.
        if (c.cancel)
            f.state.handlePointerCancel();
        else
            f.state.handlePointerUp(Canvas::at(c.to));
        ASSERT_EQ(f.document.engine.events().size(), 1u);
        EXPECT_EQ(f.document.engine.events()[0].kind, CommandKind::updateCanvasObject);
        EXPECT_EQ(f.lastLabel(), c.label);
        EXPECT_FALSE(f.document.engine.transactionOpen());
        // One undo must restore position, size and rotation together, whichever of them the
        // gesture changed.
        f.document.engine.undoOwnLatest();
        const CanvasObjectData& o = *f.document.map.canvasObjects[0];
        EXPECT_EQ(o.position, (Point{200, 200}));
        EXPECT_EQ(o.width, 100);
        EXPECT_EQ(o.rotation, 0);
    }
}

TEST(CanvasObjectHandles, PressesRenderTargetBordersAndAlignment)
{
    {
        SCOPED_TRACE("a press that moves 4 px records nothing");
        Canvas f({}, {}, {box("b", {200, 200}, 100, 60)});
        // The box is not selected beforehand. The short drag counts as a click, so it selects the
        // box and leaves it in place.
        f.drag({250, 230}, {254, 230});
        f.state.handlePointerUp(Canvas::at({254, 230}));
        EXPECT_TRUE(f.document.engine.events().empty());
        EXPECT_EQ(f.document.selection.selectedImageIds(), (IdSet{"b"}));
    }
    {
        SCOPED_TRACE("an unselected render target is hit only near its border");
        auto target = std::make_shared<RenderTargetObjectData>();
        target->id = "t";
        target->position = {100, 100};
        target->width = 200;
        target->height = 200;
        target->anchorX = 0;
        target->anchorY = 0;
        Canvas f({}, {}, {target});
        // The target covers (100, 100) to (300, 300). A press at its centre passes through, so
        // things inside a frame can be reached; (200, 105) is 5 units inside the top edge and
        // counts as on the border.
        f.state.handlePointerDown(Canvas::at({200, 200}));
        f.state.handlePointerUp(Canvas::at({200, 200}));
        EXPECT_TRUE(f.document.selection.selectedImageIds().empty());
        f.state.handlePointerDown(Canvas::at({200, 105}));
        f.state.handlePointerUp(Canvas::at({200, 105}));
        EXPECT_EQ(f.document.selection.selectedImageIds(), (IdSet{"t"}));
    }
    {
        SCOPED_TRACE("a move snaps to another box within 8 / zoom, not beyond");
        // The snap distance is fixed on screen and shrinks in map units as the zoom grows. A gap
        // of 7 is within 8 at zoom 1, so the edge lands on 400; at zoom 2 the limit is 4 and the
        // edge stays at 393.
        for (const double zoom : {1.0, 2.0}) {
            Canvas f({}, {}, {box("b", {200, 200}, 100, 60), box("o", {400, 100}, 50, 50)});
            f.state.jumpToViewport({}, zoom);
            // Left edge from 200 to 393 in world units: 7 from the other box's left edge at 400.
            f.drag(Point{250, 230} * zoom, Point{443, 230} * zoom);
            f.state.handlePointerUp(Canvas::at(Point{443, 230} * zoom));
            EXPECT_EQ(f.document.map.canvasObjects[0]->position.x, zoom == 1.0 ? 400 : 393) << zoom;
        }
    }
}

TEST(CanvasStationStretch, DragSnapsToStopsSyncsLinesAndIsOneStep)
{
    // Line 1 runs through the station; line 2 runs beside it 20 units below.
    Canvas f({straight("a", {0, 100}, {400, 100}, 1), straight("b", {0, 120}, {400, 120}, 2)},
             {station("s", {200, 100}, "S", {1})});
    f.document.selection.selectStation("s");
    // The station, its capsule and its stops are read before the drag. They describe the
    // unstretched state from which the handle and the target point are computed.
    const StationData& s0 = *f.document.map.stations[0];
    const StationCapsule capsule = stationCapsule(s0, f.document.map.segments, f.document.map.metroLines);
    const std::vector<double> stops =
        stationStretchStops(s0, capsule, f.document.map.segments, f.document.map.metroLines, false, true);
    ASSERT_FALSE(stops.empty());
    // The forward handle of a selected station sits beyond the ring on the normal axis.
    const double stroke = getStationRingGeometry(s0, f.document.map.metroLines).strokeWidth;
    // The last argument is the gap between ring and handle. The same sum is used in the next test,
    // and both have to agree with where the canvas places its handles, or the presses miss.
    const Point handle = stationStretchHandlePos(capsule, false, 0, true, stroke / 2 + 1.1 + 1.5);
    // A stretch is measured from the edge of the ring, hence half the ring size first. The point
    // lies 1 unit past the first stop, so an exact match with the stop proves that the drag
    // snapped.
    const Point beyond = capsule.position + capsule.forwardAxis * (capsule.ringSize / 2 + stops[0] + 1);
    f.drag(handle, beyond);
    EXPECT_TRUE(f.document.engine.transactionOpen());
    EXPECT_NEAR(f.document.map.stations[0]->stretchForward, stops[0], 1e-9) << "live, snapped to the stop";
    f.state.handlePointerUp(Canvas::at(beyond));
    ASSERT_EQ(f.document.engine.events().size(), 1u);
    EXPECT_EQ(f.document.engine.events()[0].kind, CommandKind::updateStation);
    EXPECT_EQ(f.lastLabel(), "stretch_station");
    EXPECT_EQ(f.document.map.stations[0]->lineIds, (std::vector<std::int64_t>{1, 2}));
    f.document.engine.undoOwnLatest();
    EXPECT_EQ(f.document.map.stations[0]->stretchForward, 0);
    EXPECT_EQ(f.document.map.stations[0]->lineIds, (std::vector<std::int64_t>{1}));

    // Zero is a candidate besides the listed stops. 2 is equally far from 0 and 4 and goes to 0;
    // 7.5 is 3.5 from 4 but 2.5 from 10 and goes to 10. With no stops only 0 is left.
    EXPECT_EQ(_snapStretchExtent({4, 10}, 2), 0) << "a tie goes to the earlier candidate";
    EXPECT_EQ(_snapStretchExtent({4, 10}, 7.5), 10);
    EXPECT_EQ(_snapStretchExtent({}, 50), 0);
}

// Every handle of every selected station is hit where it stands: one far out on a long stretch as well as
// those by the ring, at two zooms, and after the stations moved (none where the handles were before).
TEST(CanvasStationStretch, SelectedHandlesAreHitWhereTheyStand)
{
    // Three stations far apart: one without a stretch, one stretched 60 forward, and one stretched
    // 45 backward along its tangent. Together they put handles near the ring and well away from
    // it.
    const struct Placed {
        const char* id;
        Point at;
        double forward, tanBackward;
    } placed[] = {{"plain", {200, 100}, 0, 0}, {"long", {700, 300}, 60, 0}, {"wide", {300, 600}, 0, 45}};
    std::vector<SegmentPtr> track;
    std::vector<StationDataPtr> stations;
    for (const Placed& p : placed) {
        // Line 1 through the station, line 2 beside it: its sides have stops.
        track.push_back(straight(std::string(p.id) + "-1", p.at - Point(150, 0), p.at + Point(150, 0), 1));
        track.push_back(straight(std::string(p.id) + "-2", p.at + Point(-150, 20), p.at + Point(150, 20), 2));
        // A copy of the fixture's station is made so that its stretches can be set before it goes
        // into the map.
        auto s = std::make_shared<StationData>(*station(p.id, p.at, p.id, {1}));
        s->stretchForward = p.forward;
        s->stretchTanBackward = p.tanBackward;
        stations.push_back(s);
    }
    Canvas f(track, stations);

    struct Handle {
        int index;
        bool forward, tangent;
        Point at;
    };
    // Works out the handles from the document at each call, so a call after the stations have
    // moved gives the new places. Sides that cannot be stretched have no handle and are left out.
    const auto handles = [&] {
        const MapDataProvider& map = f.document.map;
        std::vector<Handle> out;
        for (std::size_t i = 0; i < map.stations.size(); ++i) {
            const StationData& s = *map.stations[i];
            const StationCapsule capsule = stationCapsule(s, map.segments, map.metroLines);
            const StretchUsableSides usable = stationStretchUsableSides(s, capsule, map.segments, map.metroLines);
            const double gap = getStationRingGeometry(s, map.metroLines).strokeWidth / 2 + 1.1 + 1.5;
            const struct {
                bool usable, forward, tangent;
                double amount;
            } sides[] = {{usable.forward, true, false, s.stretchForward},
                         {usable.backward, false, false, s.stretchBackward},
                         {usable.tanForward, true, true, s.stretchTanForward},
                         {usable.tanBackward, false, true, s.stretchTanBackward}};
            for (const auto& side : sides) {
                if (side.usable)
                    out.push_back({static_cast<int>(i), side.forward, side.tangent,
                                   stationStretchHandlePos(capsule, side.tangent, side.amount, side.forward, gap)});
            }
        }
        return out;
    };
    const Point pan(-100, -50);
    // Handles belong to selected stations only. A press can change the selection, so press() calls
    // this again before the next one.
    const auto selectAll = [&] {
        for (const Placed& p : placed)
            f.document.selection.selectStation(p.id);
    };
    selectAll();
    // The stretch a press there begins: station and side.
    struct Pressed {
        std::optional<int> index;
        bool forward, tangent;
    };
    // The layers are built between press and release because the stretch is reported only while
    // the button is down. An empty index means that the press began no stretch.
    const auto press = [&](Point local) {
        f.state.handlePointerDown(Canvas::at(local));
        const CanvasPainterInputs dynamic = f.state.buildLayers().dynamicLayer;
        f.state.handlePointerUp(Canvas::at(local));
        selectAll();
        return Pressed{dynamic.stretchDragStation, dynamic.stretchDragForward, dynamic.stretchDragAlongTangent};
    };
    const auto expectHits = [&](const std::vector<Handle>& at) {
        // The same map points are tried at both zooms, so a hit area kept in the wrong units would
        // show at one of them. At zoom 1 the handles of one station can lie too close together to
        // tell the side.
        for (const double zoom : {1.0, 4.0}) {
            f.state.jumpToViewport(pan, zoom);
            for (const Handle& h : at) {
                SCOPED_TRACE(::testing::Message() << "zoom " << zoom << ", station " << h.index << " side "
                                                  << h.forward << h.tangent);
                // Map to screen is times zoom, then plus pan: at zoom 4 the centre (200, 100) is
                // pressed around (700, 350).
                const Pressed hit = press(h.at * zoom + pan);
                ASSERT_TRUE(hit.index);
                EXPECT_EQ(*hit.index, h.index);
                // Apart enough at 4 for the side to be the one under the pointer.
                if (zoom == 4.0) {
                    EXPECT_EQ(hit.forward, h.forward);
                    EXPECT_EQ(hit.tangent, h.tangent);
                }
            }
        }
    };
    const std::vector<Handle> before = handles();
    // Without this a station that offers no handle would drop out of the loops below and the test
    // would pass without having tried it.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(std::any_of(before.begin(), before.end(), [&](const Handle& h) { return h.index == i; })) << i;
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const Handle& h) {
        // The stretch alone is 60 and the ring comes on top, so a handle on that side must be
        // farther than 60 from the centre.
        return (h.at - placed[1].at).distance() > 60;
    })) << "a handle out on the long stretch";
    expectHits(before);

    // The stations are changed directly in the map, with no gesture and no command, so the canvas
    // has to notice the new positions by itself. The copy keeps the stretches and line ids.
    for (std::size_t i = 0; i < f.document.map.stations.size(); ++i) {
        StationData::Changes moved;
        moved.position = f.document.map.stations[i]->position + Point(37, -23);
        f.document.map.updateStationAt(static_cast<std::int64_t>(i), f.document.map.stations[i]->copyWith(moved));
    }
    expectHits(handles());
    // The stations moved by (37, -23), about 43.6 units or 174 on screen at zoom 4, so the old
    // places are well clear of the new handles.
    f.state.jumpToViewport(pan, 4.0);
    for (const Handle& h : before)
        EXPECT_FALSE(press(h.at * 4.0 + pan).index) << "nothing left behind";
}

TEST(CanvasGestures, ObjectAndStretchGesturesOpenWhenTheCanvasGoesAreCommitted)
{
    Canvas f({}, {}, {box("b", {200, 200}, 100, 60)});
    f.document.selection.selectImage("b");
    f.drag({300, 260}, {340, 300});
    ASSERT_TRUE(f.document.engine.transactionOpen());
    // Destroys the controller in the middle of a corner resize. Its end must close the
    // transaction, as otherwise the document would be left with one that nobody can finish. From
    // here only document may be read.
    f.owned.reset();
    EXPECT_FALSE(f.document.engine.transactionOpen());
    ASSERT_EQ(f.document.engine.events().size(), 1u);
    // The corner was dragged 40 to the right, so the kept width is 140 and not the 100 from before
    // the gesture.
    EXPECT_EQ(f.document.map.canvasObjects[0]->width, 140);
}

TEST(CanvasContextMenu, EntriesOnEmptyCanvasAndTheSecondaryDrag)
{
    Canvas f;
    f.secondaryClick({500, 500});
    EXPECT_EQ(f.labels(), (std::vector<std::string>{"Cut", "Copy", "Paste", "-", "Delete", "Dissolve"}));
    for (const CanvasMenuItem& item : f.menu)
        EXPECT_FALSE(item.enabled) << item.label;
    EXPECT_EQ(f.entry("Delete").shortcut, "Delete");
    EXPECT_TRUE(f.state.menuPosition());
    f.state.closeContextMenu();

    // A second canvas, so that menuAt starts out empty and the pan starts at zero.
    Canvas g;
    g.state.handlePointerDown(Canvas::at({500, 500}, CanvasPointerEvent::kSecondary));
    // This move is 6, past the limit of 5, and only starts the pan. The next one goes from 506 to
    // 520, which gives the pan of 14; the first 6 are not made up for.
    g.state.handlePointerMove(Canvas::at({506, 500}, CanvasPointerEvent::kSecondary));
    g.state.handlePointerMove(Canvas::at({520, 500}, CanvasPointerEvent::kSecondary));
    g.state.handlePointerUp(Canvas::at({520, 500}, CanvasPointerEvent::kSecondary));
    EXPECT_FALSE(g.menuAt);
    EXPECT_EQ(g.state.pan(), (Point{14, 0})) << "the pan starts once past 5 px";
}

TEST(CanvasContextMenu, ZOrderEntries)
{
    // A corner at (100, 0) where two straight segments of line 1 meet; z 0 and 3.
    Canvas f({straight("a", {0, 0}, {100, 0}, 1, 0), straight("b", {100, 0}, {100, 100}, 1, 3)});
    // A junction is named by its node and the far ends of the two pieces that meet there, so this
    // key stands for the corner between a and b.
    const JunctionKey corner = JunctionKey::make({100, 0}, {0, 0}, {100, 100});
    const JunctionKey other = JunctionKey::make({5, 5}, {0, 5}, {5, 0});
    // Other fillets at 2 and 5 and a stub at -1 set the range that the front and back entries have
    // to go beyond.
    f.document.geometry.setArcZIndex(other, 2);
    f.document.geometry.setArcZIndex(JunctionKey::make({7, 7}, {0, 7}, {7, 0}), 5);
    f.document.geometry.setStubZIndex({9, 9}, {0, 9}, -1);

    // Builds the menu for the corner itself, without a click, and runs the entry of the given
    // label. The hooks stand in for the controller. The result is read without a check, so the
    // entry must have stored a z-index for the corner.
    auto fillet = [&](const char* entry) {
        CanvasMenuSnapshot snapshot;
        snapshot.arc = corner;
        CanvasMenuHooks hooks;
        hooks.clearMenu = [] {};
        hooks.command = [&](CommandKind kind, std::function<void()> m) { f.document.engine.executeKind(kind, m); };
        const auto items = buildContextItems(f.document, snapshot, hooks);
        for (const CanvasMenuItem& item : items) {
            if (item.label == entry)
                item.action();
        }
        return *f.document.geometry.arcZIndices.find(corner);
    };
    EXPECT_EQ(fillet("Bring Forward"), 1);
    // One above the highest value present, the other fillet's 5. Send to Back then goes one below
    // the stub's -1. The calls share one document, so each starts from the value the last one
    // left.
    EXPECT_EQ(fillet("Bring to Front"), 6);
    EXPECT_EQ(fillet("Send to Back"), -2);

    // Gives the selected tracks two different values. Matching must raise the lower one: 1 and 4
    // both end at 4.
    f.document.map.setZIndexAt(0, 1);
    f.document.map.setZIndexAt(1, 4);
    f.document.selection.setMultiSelection({}, IdSet{"a", "b"}, {});
    f.secondaryClick({50, 0});
    ASSERT_TRUE(f.menuAt);
    EXPECT_EQ(f.labels(), (std::vector<std::string>{"Cut", "Copy", "Paste", "-", "Delete", "Dissolve", "-", "Hide Line",
                                                    "-", "Bring to Front", "Match Z-index", "Bring Forward",
                                                    "Send Backward", "Send to Back"}));
    EXPECT_TRUE(f.entry("Match Z-index").enabled);
    f.entry("Match Z-index").action();
    EXPECT_EQ(f.document.map.segments[0]->zIndex(), 4);
    EXPECT_EQ(f.document.map.segments[1]->zIndex(), 4);
    EXPECT_FALSE(f.state.menuPosition()) << "an entry closes the menu state";
}

TEST(CanvasContextMenu, StationEntriesFindTheirStationByIdWhenTheyRun)
{
    Canvas f({}, {station("a", {100, 100}, "A"), station("b", {300, 100}, "B")});
    std::function<void(const std::string&)> rename;
    std::string shown;
    // Keeps the apply callback in place of opening a dialog, so the test can change the document
    // before the new name is entered.
    f.state.onRenameStation = [&](const std::string& text, std::function<void(const std::string&)> apply) {
        shown = text;
        rename = std::move(apply);
    };
    f.secondaryClick({300, 100});
    EXPECT_EQ(f.labels(), (std::vector<std::string>{"Cut", "Copy", "Paste", "-", "Delete", "Dissolve", "-",
                                                    "Rename Station", "Delete Station"}));
    f.entry("Rename Station").action();
    EXPECT_EQ(shown, "B");
    ASSERT_TRUE(rename);

    // Station "a" goes while the dialog is open: "b" moves to index 0.
    f.document.engine.executeKind(CommandKind::deleteObjects, [&] {
        f.document.map.deleteStation(0, f.document.geometry, f.document.selection);
    });
    // Station b was at index 1 when the menu opened and is at 0 now, so a remembered index would
    // miss it. The empty text is stored as a title of its own, which no longer follows the name.
    rename("");
    ASSERT_EQ(f.document.map.stations.size(), 1u);
    EXPECT_EQ(f.document.map.stations[0]->title, "");
    EXPECT_FALSE(f.document.map.stations[0]->titleFollowsName);

    f.secondaryClick({300, 100});
    // The action is copied out of the menu so that it can run after its station has been deleted.
    // It then has to do no more than log that the station is gone.
    const auto deleteStation = f.entry("Delete Station").action;
    f.document.engine.executeKind(CommandKind::deleteObjects, [&] {
        f.document.map.deleteStation(0, f.document.geometry, f.document.selection);
    });
    DebugLogCapture capture;
    deleteStation();
    EXPECT_TRUE(capture.contains("station b is gone"));
}

// While the assistant's turn owns the map the canvas still selects but edits nothing: presses select at once
// without a move, the drawing tools, handles, nudges and the menu's edits are off; a gesture open when the lock
// comes is finished first, as its own step.
TEST(CanvasEditLock, SelectsButEditsNothingAndClosesWhatIsOpen)
{
    Canvas f({straight("s", {0, 300}, {200, 300}, 1)}, {station("a", {100, 100}, "A")},
             {box("b", {400, 200}, 100, 60)});
    f.document.selection.selectImage("b");
    // The box spans (400, 200) to (500, 260), so this grabs its bottom right corner and leaves the
    // resize open.
    f.drag({500, 260}, {540, 300});
    ASSERT_TRUE(f.document.engine.transactionOpen()) << "a corner resize is open";
    f.document.engine.setEditsLocked(true);
    EXPECT_FALSE(f.document.engine.transactionOpen());
    ASSERT_EQ(f.document.engine.events().size(), 1u) << "the resize landed before the lock";
    EXPECT_EQ(f.lastLabel(), "resize_canvas_object");
    // Taken after the resize has landed, as the reference for the checks made while the lock
    // holds.
    const double width = f.document.map.canvasObjects[0]->width;

    // Selecting works: a press on the station selects it, and dragging it moves nothing.
    f.drag({100, 100}, {160, 100});
    f.state.handlePointerUp(Canvas::at({160, 100}));
    EXPECT_EQ(f.document.selection.selectedStationIds(), IdSet{"a"});
    EXPECT_EQ(f.document.map.stations[0]->position, (Point{100, 100}));
    // Nor do the box's handles, nudges, or the drawing tools.
    f.document.selection.selectImage("b");
    f.drag({500, 260}, {560, 320});
    f.state.handlePointerUp(Canvas::at({560, 320}));
    f.state.nudgeSelection({10, 0});
    // Two of the points lie on the track and one on empty canvas. Without the lock these clicks
    // would draw pieces, add stations and delete the track, which the counts below would show.
    for (MapTool tool : {MapTool::line, MapTool::station, MapTool::delete_}) {
        f.tools.setActiveTool(tool);
        for (Point p : {Point{20, 300}, Point{100, 500}, Point{180, 300}}) {
            f.state.handlePointerDown(Canvas::at(p));
            f.state.handlePointerUp(Canvas::at(p));
        }
    }
    f.tools.setActiveTool(MapTool::select);
    EXPECT_EQ(f.document.map.canvasObjects[0]->width, width);
    EXPECT_EQ(f.document.map.canvasObjects[0]->position, (Point{400, 200}));
    EXPECT_EQ(f.document.map.stations.size(), 1u);
    EXPECT_EQ(f.document.map.segments.size(), 1u);
    // The only event is still the resize from before the lock, so the locked gestures recorded
    // nothing, not even an empty step.
    EXPECT_EQ(f.document.engine.events().size(), 1u);

    // The menu shows its entries, none of them on.
    f.secondaryClick({100, 300});
    // An empty menu would let the loop below pass without checking a single entry.
    ASSERT_FALSE(f.menu.empty());
    for (const CanvasMenuItem& item : f.menu)
        EXPECT_FALSE(item.enabled) << item.label;
    f.state.closeContextMenu();

    // The same click and the same drag as under the lock are repeated, so the lock alone explains
    // the difference.
    f.document.engine.setEditsLocked(false);
    f.secondaryClick({100, 300});
    EXPECT_TRUE(f.entry("Hide Line").enabled);
    f.state.closeContextMenu();
    f.drag({100, 100}, {160, 100});
    f.state.handlePointerUp(Canvas::at({160, 100}));
    EXPECT_NE(f.document.map.stations[0]->position, (Point{100, 100})) << "moves again once the lock is lifted";
}

} // namespace
} // namespace vel
