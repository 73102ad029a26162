// The dynamic layer's overlays on the generated maps: the select tool's node targets, and a line-tool
// frame with its pending arc, side snap guide and snap chip. Each frame is painted as the canvas widget
// paints it: the static layer's image (painted once, as the widget keeps it) put back into the kept frame
// where the last frame drew, the dynamic layer over it. The widget's final blit of the frame is the same
// for every frame and left out.

#include "models/functions/snap_engine_v2.h"
#include "pages/map/canvas/ui/canvas_frame.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/overlays/painter_snap.h"
#include "rendering/program_painter_hooks.h"
#include "support/painter_documents.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cmath>
#include <numbers>

using namespace vel;
using namespace vel::bench;

namespace {

constexpr QSizeF kView(1600, 1000);

// The static layer of the view, as the widget keeps it between frames.
QImage staticLayerOf(const CanvasPainterInputs& in)
{
    CanvasPainterInputs st = in;
    st.renderPass = CanvasRenderPass::staticLayer;
    QImage image(kView.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainterCanvas canvas(image);
    CanvasPainter(st).paint(canvas, kView);
    return image;
}

// The select tool over a view of the map: a target on every node in view, one node selected, the dash
// phase animating.
void BM_NodeTargets(benchmark::State& state)
{
    ensureGuiApplication();
    installProgramPainterHooks();
    const auto size = static_cast<MapSize>(state.range(0));
    const double fraction = 1.0 / static_cast<double>(state.range(1)); // of each side
    const PainterDocument& d = painterDocumentOf(size);
    const Rect& b = d.bounds;
    const Point c = b.center();
    const double w = b.width() * fraction / 2;
    const double h = b.height() * fraction / 2;
    CanvasPainterInputs in = viewOf(d, Rect(c.x - w, c.y - h, c.x + w, c.y + h), kView);
    in.renderPass = CanvasRenderPass::dynamicLayer;
    in.tool = MapTool::select;
    auto selected = std::make_shared<PointSet>();
    selected->insert(in.segments->at(in.segments->size() / 2)->start());
    in.selectedNodes = selected;
    auto phase = std::make_shared<DoubleNotifier>(0.0);
    in.dashPhaseListenable = phase;
    const CanvasPainter painter(in);
    const QImage base = staticLayerOf(in);
    CanvasFrame frame;
    double t = 0;
    for (auto _ : state) {
        t += 0.05;
        phase->setValue(std::fmod(t * 0.32 * 2 * std::numbers::pi, 2 * std::numbers::pi));
        const QImage& image = frame.compose(base, [&](QPainterCanvas& canvas) { painter.paint(canvas, kView); });
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(std::string(nameOf(size)) + ", 1/" + std::to_string(state.range(1) * state.range(1)) + " of it");
    // How many ends of track lie in view: about the number of targets drawn.
    PointSet ends;
    const Rect view(c.x - w, c.y - h, c.x + w, c.y + h);
    for (const SegmentPtr& s : *in.segments)
        for (const Point& p : {s->start(), s->end()})
            if (p.x >= view.left && p.x <= view.right && p.y >= view.top && p.y <= view.bottom)
                ends.insert(p);
    state.counters["nodes"] = static_cast<double>(ends.size());
}
BENCHMARK(BM_NodeTargets)
    ->ArgNames({"size", "sideDivisor"})
    ->Args({1, 1})  // the large map wholly in view
    ->Args({2, 5})  // a twenty-fifth of the huge map
    ->Unit(benchmark::kMillisecond);

// The line tool drawing on the huge map at zoom 2: a pending arc with its lead-in from the line start, the
// pointer where it snaps beside a neighbouring line (the side guide with its distance), the snap chip on.
// The line starts on a node of that neighbour: a start on paper with the angle constraint on offers only
// grid and direction targets, never a side lane.
void BM_LineToolFrame(benchmark::State& state)
{
    ensureGuiApplication();
    installProgramPainterHooks();
    const PainterDocument& d = painterDocumentOf(MapSize::Huge);
    const Point c = d.bounds.center();
    CanvasPainterInputs in = viewOf(d, Rect(c.x - 400, c.y - 250, c.x + 400, c.y + 250), kView);
    in.renderPass = CanvasRenderPass::dynamicLayer;
    in.tool = MapTool::line;
    in.showSnapKind = true;

    // A pointer that snaps beside a line, found before timing.
    std::optional<Point> pointer;
    std::optional<Point> start;
    for (const SegmentPtr& s : *in.segments) {
        if (!s->isStraight() || s->lineId() == in.activeLineId)
            continue;
        const Point a = s->start();
        const Point e = s->end();
        if (a.x < c.x - 350 || a.x > c.x + 350 || a.y < c.y - 200 || a.y > c.y + 200)
            continue;
        const Point along = (e - a) / std::max(1e-9, (e - a).distance());
        const Point across(-along.y, along.x);
        for (double gap : {12.0, 15.0, 18.0, 20.0, 25.0}) {
            const Point from = a;
            const Point to = a + across * gap + along * 30;
            SnapOptions options;
            options.lineStart = from;
            const SnapPoint snapped =
                documentSnap(in.segments, in.metroLines, in.activeLineId, to, in.scale, options).snapped;
            if (snapped.kind == SnapKind::sideSnap && snapped.source) {
                pointer = to;
                start = from;
                break;
            }
        }
        if (pointer)
            break;
    }
    if (!pointer) {
        state.SkipWithError("no side snap found in view");
        return;
    }
    in.lineStartScreen = *start;
    in.linePreview = LinePreview{*start, *pointer};
    const Point mid = (*start + *pointer) / 2;
    const double r = distanceBetween(*start, *pointer);
    in.linePreviewSingleArc = ArcPreview{mid + Point(0, r), r, -std::numbers::pi / 2 - 0.5, 1.0};
    in.linePreviewArcEntry = *start;
    const QImage base = staticLayerOf(in);
    CanvasFrame frame;
    int i = 0;
    for (auto _ : state) {
        // The pointer moves a little every frame, as it does while drawing: nothing memoised carries over.
        ++i;
        in.mousePos = (*pointer + Point(0.01 * (i % 7), 0)) * in.scale + in.offset;
        const CanvasPainter painter(in);
        const QImage& image = frame.compose(base, [&](QPainterCanvas& canvas) { painter.paint(canvas, kView); });
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_LineToolFrame)->Unit(benchmark::kMicrosecond);

} // namespace
