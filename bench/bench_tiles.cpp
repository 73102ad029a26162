// The static layer of the huge generated map through its tile caches, painted as the map canvas paints it
// (a static-layer painter onto a 1600 × 1000 image: base, grid, tiles, watermark): a warm frame at scale 1
// and 0.2, still and while panning, and with the tile borders on; the first frame with nothing cached; the
// first frame after one segment moved. The peak bytes of the raster images are reported as a counter.

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/lines/lines.h"
#include "rendering/painter_environment.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/text/web_font_loader.h"
#include "rendering/tiles/qt_tiles.h"
#include "support/painter_documents.h"

#include <benchmark/benchmark.h>

#include <QImage>

using namespace vel;

namespace {

const QSize kView(1600, 1000);

void prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    bench::ensureGuiApplication();
    WebFontLoader::instance().registerBundledFonts();
    installProgramPainterHooks();
}

CanvasPainterInputs hugeAt(double scale, Point centreOffset = {})
{
    const bench::PainterDocument& d = bench::painterDocumentOf(bench::MapSize::Huge);
    CanvasPainterInputs in = d.inputs;
    in.renderPass = CanvasRenderPass::staticLayer;
    in.showGrid = true;
    in.showWatermark = true;
    in.scale = scale;
    const Point c = d.bounds.center();
    in.offset = Point(kView.width() / 2.0 - c.x * scale, kView.height() / 2.0 - c.y * scale) + centreOffset;
    in.lineDataFingerprint = 1;
    return in;
}

void paintOnce(QImage& image, const CanvasPainterInputs& in)
{
    QPainterCanvas canvas(image);
    CanvasPainter(in).paint(canvas, QSizeF(kView));
}

// Paints and drains until every visible square has its image and no build is under way.
void warm(QImage& image, const CanvasPainterInputs& in)
{
    for (int i = 0; i < 40; ++i) {
        paintOnce(image, in);
        painterEnvironment().uiTasks().drain();
        if (QtTileCache::instance().imagesInFlight() == 0 && i > 4)
            break;
    }
}

void reportBytes(benchmark::State& state)
{
    state.counters["imageMiB"] = static_cast<double>(QtTileCache::instance().imageBytes()) / (1 << 20);
    state.counters["peakMiB"] = static_cast<double>(QtTileCache::instance().counters().peakImageBytes) / (1 << 20);
}

// args: zoom in hundredths, panning (0/1)
void BM_WarmTileFrameHugeMap(benchmark::State& state)
{
    prepare();
    const double scale = state.range(0) / 100.0;
    const bool panning = state.range(1) != 0;
    QImage image(kView, QImage::Format_ARGB32_Premultiplied);
    CanvasPainterInputs in = hugeAt(scale);
    // Warm every view of the pan path first (three px steps back and forth over 60 steps).
    std::vector<CanvasPainterInputs> path;
    for (int k = 0; k < (panning ? 60 : 1); ++k) {
        CanvasPainterInputs step = hugeAt(scale, Point(3.0 * k, 1.5 * k));
        step.viewportInteractionActive = false;
        warm(image, step);
        step.viewportInteractionActive = panning;
        path.push_back(step);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % (2 * path.size());
        const CanvasPainterInputs& step = path[k < path.size() ? k : 2 * path.size() - 1 - k];
        paintOnce(image, step);
    }
    const QtTileCounters& c = QtTileCache::instance().counters();
    state.counters["builds"] = static_cast<double>(c.buildsStarted);
    reportBytes(state);
}
BENCHMARK(BM_WarmTileFrameHugeMap)->Args({100, 0})->Args({100, 1})->Args({20, 0})->Args({20, 1})
    ->Unit(benchmark::kMillisecond);

// A warm frame at scale 1 with the tile borders on: each square's image framed in green with its name. The
// last frame is saved to $VEL_GRAB_DIR/tiles_huge_borders.png when that is set, to look at.
void BM_WarmTileFrameHugeMapWithBorders(benchmark::State& state)
{
    prepare();
    QImage image(kView, QImage::Format_ARGB32_Premultiplied);
    CanvasPainterInputs in = hugeAt(1.0);
    in.showQtTileBorders = true;
    warm(image, in);
    for (auto _ : state)
        paintOnce(image, in);
    state.counters["images"] = static_cast<double>(QtTileCache::instance().imageKeys().size());
    if (const QString dir = qEnvironmentVariable("VEL_GRAB_DIR"); !dir.isEmpty())
        image.save(dir + "/tiles_huge_borders.png");
}
BENCHMARK(BM_WarmTileFrameHugeMapWithBorders)->Unit(benchmark::kMillisecond);

void BM_FirstTileFrameHugeMapNothingCached(benchmark::State& state)
{
    prepare();
    QImage image(kView, QImage::Format_ARGB32_Premultiplied);
    const CanvasPainterInputs in = hugeAt(1.0);
    for (auto _ : state) {
        state.PauseTiming();
        // Every cache of the painter, not only the tiles: the same records drawn again would otherwise find
        // their station shapes and label layouts from the iteration before.
        resetPainterProcessState();
        state.ResumeTiming();
        paintOnce(image, in);
    }
    state.counters["sideBySide"] = static_cast<double>(QtTileCache::instance().counters().sideBySideReplays);
    painterEnvironment().uiTasks().drain();
}
BENCHMARK(BM_FirstTileFrameHugeMapNothingCached)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstTileFrameAfterMovingOneSegment(benchmark::State& state)
{
    prepare();
    QImage image(kView, QImage::Format_ARGB32_Premultiplied);
    CanvasPainterInputs in = hugeAt(1.0);
    warm(image, in);
    const std::vector<SegmentPtr>& original = *in.segments;
    // A segment near the middle of the view: the one whose start is closest to the view's centre.
    const Point centre = bench::painterDocumentOf(bench::MapSize::Huge).bounds.center();
    std::size_t pick = 0;
    double best = 1e300;
    for (std::size_t k = 0; k < original.size(); ++k) {
        const double d = distanceBetween(original[k]->start(), centre);
        if (d < best) {
            best = d;
            pick = k;
        }
    }
    SegmentChanges nudge;
    nudge.end = original[pick]->end() + Point(10, 0);
    auto moved = std::make_shared<std::vector<SegmentPtr>>(original);
    (*moved)[pick] = original[pick]->copyWith(nudge);
    CanvasPainterInputs edited = in;
    edited.segments = moved;
    edited.lineRenderCache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *moved, *in.stubZIndices);
    edited.lineDataFingerprint = 2;
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        painterEnvironment().uiTasks().drain();
        state.ResumeTiming();
        flip = !flip;
        paintOnce(image, flip ? edited : in);
    }
    painterEnvironment().uiTasks().drain();
    state.counters["sideBySide"] = static_cast<double>(QtTileCache::instance().counters().sideBySideReplays);
    state.counters["patched"] = static_cast<double>(QtTileCache::instance().counters().imagesPatched);
}
BENCHMARK(BM_FirstTileFrameAfterMovingOneSegment)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

namespace {

// The same view drawn directly, as exports and the drag layer draw it: what a square drawn from its pictures
// costs at most.
void BM_DirectFrameHugeMap(benchmark::State& state)
{
    prepare();
    QImage image(kView, QImage::Format_ARGB32_Premultiplied);
    CanvasPainterInputs in = hugeAt(state.range(0) / 100.0);
    in.skipTileCache = true;
    paintOnce(image, in);
    for (auto _ : state)
        paintOnce(image, in);
}
BENCHMARK(BM_DirectFrameHugeMap)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
