// Frames of the static and the drag layer drawn directly (lines by z level, casings, punch-outs, the ghost
// and the translucent preview), on a 1600 x 1000 image over the generated maps.

#include "models/functions/snap_engine_v2.h"
#include "pages/map/canvas/state/selection_drag_overlay.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/lines/lines.h"
#include "rendering/painter_environment.h"
#include "storage/map_serialisation.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>

using namespace vel;

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1000;

struct Document {
    CanvasPainterInputs inputs; // the document's collections and the bounded canvas
    Rect bounds;                // of every segment end
    std::shared_ptr<const LineRenderCache> cache;
};

const Document& documentOf(bench::MapSize size)
{
    static std::map<bench::MapSize, Document> documents;
    auto found = documents.find(size);
    if (found != documents.end())
        return found->second;
    MapSerialisationData map = MapSerialisation::fromJson(bench::generateMapEnvelope(size));
    Document d;
    CanvasPainterInputs& in = d.inputs;
    in.activeLineId = map.activeLineId;
    in.segments = std::make_shared<std::vector<SegmentPtr>>(map.segments);
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(map.metroLines);
    in.stations = std::make_shared<std::vector<StationDataPtr>>(map.stations);
    in.cornerRadii = std::make_shared<CornerRadiusMap>(buildEffectiveCornerRadii(map.segments));
    in.arcZIndices = std::make_shared<JunctionZIndexMap>(map.arcZIndices);
    in.stubZIndices = std::make_shared<StubZIndexMap>(map.stubZIndices);
    in.canvasUnbounded = map.canvasUnbounded;
    in.canvasWidth = static_cast<int>(map.canvasWidth);
    in.canvasHeight = static_cast<int>(map.canvasHeight);
    in.showGrid = true;
    in.showWatermark = false;
    constexpr double inf = std::numeric_limits<double>::infinity();
    d.bounds = Rect(inf, inf, -inf, -inf);
    for (const SegmentPtr& s : map.segments) {
        for (const Point& p : {s->start(), s->end()}) {
            d.bounds.left = std::min(d.bounds.left, p.x);
            d.bounds.top = std::min(d.bounds.top, p.y);
            d.bounds.right = std::max(d.bounds.right, p.x);
            d.bounds.bottom = std::max(d.bounds.bottom, p.y);
        }
    }
    d.cache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    return documents.emplace(size, std::move(d)).first->second;
}

// The view: the map's centre at the image's centre, at the zoom (0: the whole map fitted).
void view(CanvasPainterInputs& in, const Rect& bounds, double zoom)
{
    const double fitted = std::min(kWidth / bounds.width(), kHeight / bounds.height());
    in.scale = zoom > 0 ? zoom : fitted;
    in.offset = Point(kWidth / 2.0 - bounds.center().x * in.scale, kHeight / 2.0 - bounds.center().y * in.scale);
}

void paintFrame(const CanvasPainterInputs& in, QImage& image)
{
    image.fill(Qt::white);
    QPainterCanvas canvas(image);
    CanvasPainter(in).paint(canvas, QSizeF(kWidth, kHeight));
}

// The indices of the `count` segments whose middles lie nearest the point, nearest first.
std::vector<int> nearestSegments(const std::vector<SegmentPtr>& segments, Point centre, std::size_t count)
{
    std::vector<int> order(segments.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    auto distance = [&](int i) { return distanceBetween((segments[i]->start() + segments[i]->end()) / 2, centre); };
    count = std::min(count, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
        [&](int a, int b) { return distance(a) < distance(b); });
    order.resize(count);
    return order;
}

// The segments as moving lines, their ends as moving nodes, in the given order.
void addMoving(const std::vector<SegmentPtr>& segments, const std::vector<int>& moving, IndexSet& indices, PointSet& nodes)
{
    for (const int i : moving) {
        indices.insert(i);
        nodes.insert(segments[static_cast<std::size_t>(i)]->start());
        nodes.insert(segments[static_cast<std::size_t>(i)]->end());
    }
}

// The first frame on the direct path with nothing prepared: no line cache given, the segment index and every
// other process-wide state built afresh. Lines and background (stations join when their pass is installed).
void BM_DirectFrameCold(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    CanvasPainterInputs in = d.inputs;
    in.renderPass = CanvasRenderPass::staticLayer;
    in.skipTileCache = true;
    view(in, d.bounds, 0);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        resetPainterProcessState();
        state.ResumeTiming();
        paintFrame(in, image);
    }
    state.SetLabel(bench::nameOf(size));
}
BENCHMARK(BM_DirectFrameCold)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A direct frame with the map canvas's line cache at the given zoom around the centre (arg 1, tenths).
void BM_DirectFrameAtZoom(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    CanvasPainterInputs in = d.inputs;
    in.renderPass = CanvasRenderPass::staticLayer;
    in.skipTileCache = true;
    in.lineRenderCache = d.cache;
    view(in, d.bounds, static_cast<double>(state.range(1)) / 10);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    paintFrame(in, image);
    for (auto _ : state)
        paintFrame(in, image);
    state.SetLabel(bench::nameOf(size));
    if (const QByteArray dir = qgetenv("VEL_LINES_GRAB"); !dir.isEmpty())
        image.save(QString::fromLocal8Bit(dir) + "/direct_" + bench::nameOf(size) + "_zoom" + QString::number(state.range(1)) + ".png");
}
BENCHMARK(BM_DirectFrameAtZoom)->Args({2, 0})->Args({2, 10})->Args({2, 40})->Unit(benchmark::kMillisecond);

// The drag layer while the selection moves: the 1,000 segments nearest the centre at scale 1, shown as grey
// ghosts at their old place and at 0.58 at the new one. Arg 1: 0 when the drag painter holds only the moving
// segments, 1 when it holds the whole map (the rest drawn around them as well), 2 as the map canvas builds
// it: the moving segments and the stations on their nodes moved by the snapped delta, with no line cache, the
// pointer's remainder as the preview offset.
void BM_DragLayerFrame(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    CanvasPainterInputs in = d.inputs;
    in.renderPass = CanvasRenderPass::dynamicLayer;
    in.drawSelectionDragLinesInDynamic = true;
    in.suppressDynamicOverlays = true;
    in.lineRenderCache = d.cache;
    view(in, d.bounds, 1);
    const std::vector<SegmentPtr>& segments = *in.segments;
    std::vector<int> moving = nearestSegments(segments, d.bounds.center(), 1000);
    std::sort(moving.begin(), moving.end());
    auto indices = std::make_shared<IndexSet>();
    auto nodes = std::make_shared<PointSet>();
    addMoving(segments, moving, *indices, *nodes);
    in.movingLineIndices = indices;
    in.movingNodePositions = nodes;
    in.selectionDragPreviewOffset = Point(24, 16);
    if (state.range(1) == 2) {
        auto selectedStations = std::make_shared<IndexSet>();
        for (std::size_t i = 0; i < in.stations->size(); ++i) {
            if (nodes->contains((*in.stations)[i]->position))
                selectedStations->insert(static_cast<int>(i));
        }
        const Point delta(20, 20);
        const SelectionDragOverlayData overlay =
            buildSelectionDragOverlayData(*indices, *nodes, *selectedStations, delta, segments, *in.stations);
        in.segments = overlay.overlaySegments;
        in.stations = overlay.overlayStations;
        in.selectedLines = overlay.selectedLines;
        in.selectedStations = overlay.selectedStations;
        in.movingLineIndices = overlay.movingLineIndices;
        in.movingNodePositions = overlay.movingNodePositions;
        in.lineRenderCache = nullptr;
        in.selectionDragPreviewOffset = Point(4, -4);
        state.counters["stations"] = static_cast<double>(in.stations->size());
    }
    if (state.range(1) == 0) {
        auto only = std::make_shared<std::vector<SegmentPtr>>();
        auto all = std::make_shared<IndexSet>();
        for (int index : *indices) {
            all->insert(static_cast<int>(only->size()));
            only->push_back(segments[static_cast<std::size_t>(index)]);
        }
        in.segments = only;
        in.movingLineIndices = all;
        in.lineRenderCache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *only, *in.stubZIndices);
    }
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    paintFrame(in, image);
    for (auto _ : state)
        paintFrame(in, image);
    state.counters["moving"] = static_cast<double>(moving.size());
    state.SetLabel(bench::nameOf(size));
    if (const QByteArray dir = qgetenv("VEL_LINES_GRAB"); !dir.isEmpty())
        image.save(QString::fromLocal8Bit(dir) + "/drag_" + bench::nameOf(size) + "_" + QString::number(state.range(1)) + ".png");
}
BENCHMARK(BM_DragLayerFrame)->Args({2, 0})->Args({2, 1})->Args({2, 2})->Unit(benchmark::kMillisecond);

// What the map canvas keeps while a selection of the 1,000 segments nearest the centre is dragged: the
// moving sets, made once per selection, and the overlay, made again only when the snapped delta changes.
struct CanvasDrag {
    Shared<std::vector<SegmentPtr>> segments;
    Shared<std::vector<StationDataPtr>> stations;
    Shared<IndexSet> movingLineIndices;
    Shared<PointSet> movingNodePositions;
    Shared<IndexSet> selectedStations;
    SelectionDragOverlayCache overlay;

    explicit CanvasDrag(const Document& d)
        : segments(d.inputs.segments), stations(d.inputs.stations)
    {
        auto indices = std::make_shared<IndexSet>();
        auto nodes = std::make_shared<PointSet>();
        addMoving(*segments, nearestSegments(*segments, d.bounds.center(), 1000), *indices, *nodes);
        auto selected = std::make_shared<IndexSet>();
        for (std::size_t i = 0; i < stations->size(); ++i) {
            if (nodes->contains((*stations)[i]->position))
                selected->insert(static_cast<int>(i));
        }
        movingLineIndices = indices;
        movingNodePositions = nodes;
        selectedStations = selected;
    }
};

// The drag layer as the map canvas builds it at scale 1: the overlay moved by the snapped delta, with the
// pointer's remainder as the preview offset.
CanvasPainterInputs canvasDragLayer(const Document& d, CanvasDrag& drag, Point delta, Point remainder)
{
    CanvasPainterInputs in = d.inputs;
    in.renderPass = CanvasRenderPass::dynamicLayer;
    in.drawSelectionDragLinesInDynamic = true;
    in.suppressDynamicOverlays = true;
    view(in, d.bounds, 1);
    const SelectionDragOverlayData& overlay = drag.overlay.overlayFor(drag.movingLineIndices,
        drag.movingNodePositions, drag.selectedStations, delta, drag.segments, drag.stations);
    in.segments = overlay.overlaySegments;
    in.stations = overlay.overlayStations;
    in.selectedLines = overlay.selectedLines;
    in.selectedStations = overlay.selectedStations;
    in.movingLineIndices = overlay.movingLineIndices;
    in.movingNodePositions = overlay.movingNodePositions;
    in.lineRenderCache = nullptr;
    in.selectionDragPreviewOffset = remainder;
    return in;
}

// Pointer moves within one grid cell: the overlay comes from the canvas's cache (outside the paint, not
// timed), the preview offset goes round whole pixels.
void BM_DragLayerPointerMoves(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    CanvasDrag drag(d);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const Point steps[] = {{4, -4}, {3, -4}, {2, -3}, {1, -2}, {2, -1}, {3, 0}, {4, 1}, {3, 2}};
    std::size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const CanvasPainterInputs in = canvasDragLayer(d, drag, Point(20, 20), steps[k++ % std::size(steps)]);
        state.ResumeTiming();
        paintFrame(in, image);
    }
    state.SetLabel(bench::nameOf(size));
}
BENCHMARK(BM_DragLayerPointerMoves)->Arg(2)->Unit(benchmark::kMillisecond);

// A pointer move across a grid line: the snapped delta changes, so the overlay shows other places.
void BM_DragLayerGridStep(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    CanvasDrag drag(d);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const CanvasPainterInputs in = canvasDragLayer(d, drag, Point(20 + 10 * (k++ % 8), 20), Point(4, -4));
        state.ResumeTiming();
        paintFrame(in, image);
    }
    state.SetLabel(bench::nameOf(size));
}
BENCHMARK(BM_DragLayerGridStep)->Arg(2)->Unit(benchmark::kMillisecond);

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The pointer walking diagonally over a dozen grid cells and back, 3 by 2 device pixels a move (pointer
// events come in whole pixels; scale 1), never back to a zero delta (where the canvas shows no drag layer):
// per move the canvas snaps the pointer to the grid, takes the overlay for that delta from its cache and
// paints the drag layer (all timed, per move).
void BM_DragLayerPointerWalk(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    CanvasDrag drag(d);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    constexpr int kMoves = 50;
    int k = 0;
    std::vector<double> moves;
    for (auto _ : state) {
        const double start = processCpuMs();
        const int step = k % (2 * kMoves) < kMoves ? k % kMoves : kMoves - k % kMoves;
        ++k;
        const Point pointer(12.4 + 3 * step, 8.7 + 2 * step);
        const Point delta = snapWorldToGrid(pointer);
        const CanvasPainterInputs in = canvasDragLayer(d, drag, delta, pointer - delta);
        paintFrame(in, image);
        moves.push_back(processCpuMs() - start);
    }
    // The time is the mean over the moves, a few of which draw the images again; the median (CPU time of the
    // process, as the benchmark's own) is the move the user mostly sees.
    std::sort(moves.begin(), moves.end());
    if (!moves.empty()) {
        state.counters["median_ms"] = moves[moves.size() / 2];
        state.counters["p90_ms"] = moves[moves.size() * 9 / 10];
        // The moves that drew the images again.
        state.counters["over_50ms"] = static_cast<double>(
            moves.end() - std::upper_bound(moves.begin(), moves.end(), 50.0));
    }
    state.SetLabel(bench::nameOf(size));
}
BENCHMARK(BM_DragLayerPointerWalk)->Arg(2)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
