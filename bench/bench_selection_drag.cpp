// Dragging a large selection in the running program's editor page, offscreen at 1280 × 800: on the huge
// generated map at 67 %, about 1,000 items are box-selected with the mouse and dragged by a selected
// station. Each step is one mouse move sent to the canvas and the frame it paints (the whole widget paint,
// as the UI thread does it). Measured: a drag step (its mean gives the updates a second), the slowest move
// of a 700-pixel walk (where the drag's images are drawn again), the drop (release and its frame), and the
// undo of that drop (and its frame). On the large map: the frame after Select all, tiles warm.

#include "backend/auth_provider.h"
#include "editor_shared/editor_actions.h"
#include "editor_shared/editor_core.h"
#include "strale_ui/keymap.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "pages/map/canvas/interaction/canvas_viewport.h"
#include "models/functions/canvas_object_geometry.h"
#include "pages/map/canvas/interaction/hit_test.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "rendering/lines/segment_view_index.h"
#include "rendering/painter_environment.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/text/web_font_loader.h"
#include "strale_ui/strale_app.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

using namespace vel;

namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Editor : bench::OfflineEditor {
    bench::MapSize opened = bench::MapSize::Small;
    bool hasMap = false;

    Editor() : OfflineEditor(1280, 800) {}
    MapCanvasState& state() { return page().canvasState(); }
    MapCanvas& canvas() { return *page().canvas(); }
    EditorDocument& document() { return app->document(); }

    void open(bench::MapSize size)
    {
        if (hasMap && opened == size)
            return;
        document().hydrateFromJsonString(json::write(bench::generateMapEnvelope(size)));
        document().selection.clearSelection();
        opened = size;
        hasMap = true;
    }

    // Frames with the builds of the tiles run between them, as the event loop runs them while the view
    // is still.
    void settle(int frames = 40)
    {
        for (int i = 0; i < frames; ++i) {
            canvas().repaint();
            painterEnvironment().uiTasks().drain();
            QCoreApplication::processEvents();
        }
    }

    void mouse(QEvent::Type type, Point at, Qt::MouseButtons buttons, Qt::MouseButton button = Qt::NoButton)
    {
        const QPointF local(at.x, at.y);
        QMouseEvent event(type, local, canvas().mapToGlobal(local), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas(), &event);
    }
    void press(Point at) { mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void moveHeld(Point at) { mouse(QEvent::MouseMove, at, Qt::LeftButton); }
    void release(Point at) { mouse(QEvent::MouseButtonRelease, at, Qt::NoButton, Qt::LeftButton); }
};

// Never destroyed: its widgets cannot outlive the application, which is gone by the time statics go.
Editor& editor()
{
    static Editor* e = new Editor;
    return *e;
}

Point screenOf(MapCanvasState& state, Point world) { return world * state.zoom() + state.pan(); }

// The huge map at 67 % with about 1,000 items selected by a box dragged with the mouse; the grip is a
// selected station near the box's middle, on screen.
struct DragScene {
    Point grip;
    std::size_t items = 0;
};

DragScene& dragScene()
{
    static DragScene scene = [] {
        Editor& e = editor();
        e.open(bench::MapSize::Huge);
        MapCanvasState& state = e.state();
        const MapDataProvider& map = e.document().map;
        // A box around the map's middle, to be dragged out from an empty spot (a press there meets no
        // segment, station or canvas object), grown until it holds about 1,000 stations and segments.
        Rect all(1e300, 1e300, -1e300, -1e300);
        for (const StationDataPtr& s : map.stations)
            all = Rect(std::min(all.left, s->position.x), std::min(all.top, s->position.y),
                       std::max(all.right, s->position.x), std::max(all.bottom, s->position.y));
        const Point middle((all.left + all.right) / 2, (all.top + all.bottom) / 2);
        const auto count = [&](const Rect& box) {
            const auto inside = [&](Point p) { return p.x >= box.left && p.x <= box.right && p.y >= box.top && p.y <= box.bottom; };
            std::size_t n = 0;
            for (const StationDataPtr& s : map.stations)
                n += inside(s->position) ? 1 : 0;
            for (const SegmentPtr& s : map.segments)
                n += inside(s->start()) && inside(s->end()) ? 1 : 0;
            return n;
        };
        const double zoom = 0.67;
        const QSize size = e.canvas().size();
        state.jumpToViewport(Point(size.width() / 2.0, size.height() / 2.0) - middle * zoom, zoom);
        e.app->toolState().setActiveTool(MapTool::select);
        // The traced reference map under the track is locked, as one traces over it: a press on it then
        // starts a box.
        for (const CanvasObjectPtr& o : map.canvasObjects) {
            if (o->kind() == CanvasObjectKind::image)
                e.document().geometry.toggleImageSelectionLock(o->id);
        }
        e.settle();
        // A press there meets nothing: the canvas's own hit test, and no canvas object near.
        const auto emptyAt = [&](Point local) {
            const HoverScene scene = state.hoverScene();
            const HoverProbe probe{MapTool::select, zoom, state.pan(), local, true};
            if (!getHoverAt(scene, probe).empty() || getHoveredNodePosition(scene, state.pan(), local, zoom))
                return false;
            const Point w = (local - state.pan()) / zoom;
            for (const CanvasObjectPtr& o : map.canvasObjects) {
                if (o->kind() == CanvasObjectKind::image)
                    continue;
                const Rect r = canvasObjectBoundingBox(*o);
                if (w.x >= r.left - 20 && w.x <= r.right + 20 && w.y >= r.top - 20 && w.y <= r.bottom + 20)
                    return false;
            }
            return true;
        };
        Point corner;
        double side = 0;
        for (int k = 0; k < 40 * 30 && side == 0; ++k) {
            const Point local(20 + 10.0 * (k % 40), 20 + 10.0 * (k / 40));
            if (!emptyAt(local))
                continue;
            const Point c = (local - state.pan()) / zoom;
            for (double grow = 100; (c.y + grow) * zoom + state.pan().y < size.height() - 10
                 && (c.x + grow) * zoom + state.pan().x < size.width() - 10; grow += 10) {
                if (count(Rect(c.x, c.y, c.x + grow, c.y + grow)) >= 1000) {
                    corner = c;
                    side = grow;
                    break;
                }
            }
        }
        const Point centre = corner + Point(side / 2, side / 2);
        const Point from = screenOf(state, corner);
        e.press(from);
        e.moveHeld(screenOf(state, centre));
        e.moveHeld(screenOf(state, corner + Point(side, side)));
        e.release(screenOf(state, corner + Point(side, side)));
        e.settle(10);
        DragScene d;
        const SelectionProvider& selection = e.document().selection;
        d.items = selection.selectedStationIds().size() + selection.selectedSegmentIds().size();
        double best = 1e300;
        for (const StationDataPtr& s : map.stations) {
            if (!selection.selectedStationIds().contains(s->id))
                continue;
            const double distance = (s->position - centre).distance();
            if (distance < best) {
                best = distance;
                d.grip = screenOf(state, s->position);
            }
        }
        return d;
    }();
    return scene;
}

// Pressed on the grip and moved past the hold's dead zone: the drag is on.
void startDrag(Editor& e, const DragScene& d)
{
    e.press(d.grip);
    e.moveHeld(d.grip + Point(3, 2));
    e.moveHeld(d.grip + Point(9, 4));
    e.canvas().repaint();
}

// The pointer's walk, in whole pixels as a mouse reports it: 7 px steps right (and one down every other
// step) and back, over 700 px.
// VEL_BENCH_SUBPIXEL_WALK=1 goes down half a pixel every step instead (as a scaled screen may report).
Point walk(const DragScene& d, int step)
{
    static const bool subpixel = std::getenv("VEL_BENCH_SUBPIXEL_WALK") != nullptr;
    const int k = step % 200;
    const int out = k < 100 ? k : 200 - k;
    return d.grip + Point(9 + 7.0 * out, 4 + (subpixel ? 0.5 * out : static_cast<double>(out / 2)));
}

void BM_DragStepThousandItemsHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    const DragScene& d = dragScene();
    startDrag(e, d);
    int step = 0;
    bench::perfControl("enable");
    for (auto _ : s) {
        e.moveHeld(walk(d, ++step));
        e.canvas().repaint();
    }
    bench::perfControl("disable");
    e.release(walk(d, step));
    e.document().engine.undoOwnLatest();
    e.settle(4);
    s.counters["items"] = static_cast<double>(d.items);
    s.counters["updates_per_s"] = benchmark::Counter(static_cast<double>(s.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DragStepThousandItemsHugeMap)->Unit(benchmark::kMillisecond)->Iterations(30);

// Every move of one 700-pixel walk timed on its own: the slowest is where the drag's images are drawn anew.
void BM_DragWalkSlowestMoveHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    const DragScene& d = dragScene();
    std::vector<double> moves;
    for (auto _ : s) {
        s.PauseTiming();
        startDrag(e, d);
        moves.clear();
        s.ResumeTiming();
        for (int step = 1; step <= 100; ++step) {
            const auto t0 = Clock::now();
            e.moveHeld(walk(d, step));
            e.canvas().repaint();
            moves.push_back(millis(Clock::now() - t0));
        }
        s.PauseTiming();
        e.release(walk(d, 100));
        e.document().engine.undoOwnLatest();
        e.settle(4);
        s.ResumeTiming();
    }
    std::sort(moves.begin(), moves.end());
    s.counters["slowest_ms"] = moves.back();
    s.counters["p90_ms"] = moves[moves.size() * 9 / 10];
    s.counters["median_ms"] = moves[moves.size() / 2];
}
BENCHMARK(BM_DragWalkSlowestMoveHugeMap)->Unit(benchmark::kMillisecond)->Iterations(1);

// The release after a drag of 70 px: the one command it commits and the frame after it.
void BM_DropThousandItemsHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    const DragScene& d = dragScene();
    double commit = 0;
    for (auto _ : s) {
        s.PauseTiming();
        startDrag(e, d);
        for (int step = 1; step <= 10; ++step) {
            e.moveHeld(walk(d, step));
            e.canvas().repaint();
        }
        s.ResumeTiming();
        bench::perfControl("enable");
        const auto t0 = Clock::now();
        e.release(walk(d, 10));
        commit += millis(Clock::now() - t0);
        e.canvas().repaint();
        bench::perfControl("disable");
        s.PauseTiming();
        e.document().engine.undoOwnLatest();
        e.settle(4);
        s.ResumeTiming();
    }
    s.counters["release_ms"] = commit / static_cast<double>(s.iterations());
}
BENCHMARK(BM_DropThousandItemsHugeMap)->Unit(benchmark::kMillisecond)->Iterations(5);

// Edit ▸ Undo of that drop, as the key runs it, and the frame after it.
void BM_UndoDropThousandItemsHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    const DragScene& d = dragScene();
    double undo = 0;
    for (auto _ : s) {
        s.PauseTiming();
        startDrag(e, d);
        for (int step = 1; step <= 10; ++step) {
            e.moveHeld(walk(d, step));
            e.canvas().repaint();
        }
        e.release(walk(d, 10));
        e.settle(4);
        s.ResumeTiming();
        bench::perfControl("enable");
        const auto t0 = Clock::now();
        e.page().commands().runKeymapAction(KeymapAction::undo);
        undo += millis(Clock::now() - t0);
        e.canvas().repaint();
        bench::perfControl("disable");
    }
    s.counters["undo_ms"] = undo / static_cast<double>(s.iterations());
    e.settle(4);
}
BENCHMARK(BM_UndoDropThousandItemsHugeMap)->Unit(benchmark::kMillisecond)->Iterations(5);

// Select all (its key's action) on the large map at the fitted view with its tiles built, and the frame
// that shows it. The first time in the process is reported on its own.
void BM_FirstFrameAfterSelectAllLargeMap(benchmark::State& s)
{
    Editor& e = editor();
    e.open(bench::MapSize::Large);
    EditorDocument& d = e.document();
    MapCanvasState& state = e.state();
    const auto fit = computeFitTransform(d.canvas.canvasHeight(), d.canvas.canvasUnbounded(), d.canvas.canvasWidth(),
                                         d.map.segments, d.map.stations, state.viewportSize());
    state.jumpToViewport(fit ? fit->pan : Point{}, fit ? fit->zoom : 1.0);
    e.settle();
    double first = -1;
    for (auto _ : s) {
        s.PauseTiming();
        d.selection.clearSelection();
        e.settle(3);
        s.ResumeTiming();
        bench::perfControl("enable");
        const auto t0 = Clock::now();
        e.page().commands().runKeymapAction(KeymapAction::selectAll);
        e.canvas().repaint();
        bench::perfControl("disable");
        if (first < 0)
            first = millis(Clock::now() - t0);
    }
    s.counters["first_ms"] = first;
    s.counters["selected"] = static_cast<double>(d.selection.selectedStationIds().size());
    d.selection.clearSelection();
}
BENCHMARK(BM_FirstFrameAfterSelectAllLargeMap)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
