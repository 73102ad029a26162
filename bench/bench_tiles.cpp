// The static layer of the huge generated map through its tile caches, painted as the map canvas paints it
// (a static-layer painter onto a 1600 × 1000 image: base, grid, tiles, watermark): a warm frame at scale 1
// and 0.2, still and while panning, and with the tile borders on; the first frame with nothing cached; the
// first frame after one segment moved. The peak bytes of the raster images are reported as a counter.
//
// BM_ZoomOutStepHugeMap zooms out as the user does, in the running program's editor page offscreen at
// 1280 × 800: settled at 100 % over the map's middle, 15 wheel notches 40 ms apart take it to 24 %, the
// event loop running meanwhile as the program runs it (frame timer, the end of the interaction, the builds'
// tasks and the frames they ask for). Measured: the frames painted while the zoom moves, and the time from
// the last notch until a frame shows the first visible square, and then every one, from its own image.
// Under perf with VEL_PERF_CONTROL, the samples are those of the zoom's frames.

#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "pages/map/canvas/state/map_canvas_state.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/debug/frame_timings.h"
#include "rendering/lines/lines.h"
#include "rendering/painter_environment.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/text/web_font_loader.h"
#include "rendering/tiles/qt_tiles.h"
#include "support/editor_bench.h"
#include "support/painter_documents.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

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

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point t0, Clock::time_point t1)
{
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

using bench::medianOf;

// The editor page with the huge map open, as the user has it.
struct ZoomEditor : bench::OfflineEditor {
    ZoomEditor() : OfflineEditor(1280, 800)
    {
        app->document().hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
        QCoreApplication::processEvents();
    }
    MapCanvas& canvas() { return *page().canvas(); }
    MapCanvasState& view() { return page().canvasState(); }

    // The middle of the stations.
    Point middle()
    {
        Rect all(1e300, 1e300, -1e300, -1e300);
        for (const StationDataPtr& st : app->document().map.stations)
            all = Rect(std::min(all.left, st->position.x), std::min(all.top, st->position.y),
                       std::max(all.right, st->position.x), std::max(all.bottom, st->position.y));
        return Point((all.left + all.right) / 2, (all.top + all.bottom) / 2);
    }

    void wheelNotchOut(Point at)
    {
        const QPointF local(at.x, at.y);
        QWheelEvent event(local, canvas().mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&canvas(), &event);
    }
};

// Never destroyed: its widgets cannot outlive the application, which is gone by the time statics go.
ZoomEditor& zoomEditor()
{
    static auto* e = new ZoomEditor;
    return *e;
}

using bench::allSquaresSharp;
using bench::runEventsUntil;

void BM_ZoomOutStepHugeMap(benchmark::State& state)
{
    ZoomEditor& e = zoomEditor();
    MapCanvasState& view = e.view();
    QtTileCache& cache = QtTileCache::instance();
    const Point centre(e.canvas().width() / 2.0, e.canvas().height() / 2.0);
    const Point middle = e.middle();
    constexpr int kNotches = 15;
    constexpr auto kNotchGap = std::chrono::milliseconds(40);

    std::vector<Clock::time_point> frameEnds;
    std::vector<double> frameMillis;
    const std::uint64_t listener = FrameTimings::instance().addListener([&](const std::vector<FrameTiming>& frames) {
        for (const FrameTiming& f : frames) {
            frameEnds.push_back(Clock::now());
            frameMillis.push_back(static_cast<double>(f.rasterFinish - f.buildStart) / 1000.0);
        }
    });

    std::vector<double> firstSharp, sharp, settled, zoomFrameMedian, zoomFrameWorst, firstStillFrame;
    std::vector<double> builds, coarseAtStill, finerAtStill, picturesAtStill;
    for (auto _ : state) {
        // Settled at 100 %, the raster images of the earlier run gone; what else the painter keeps (label
        // layouts, station shapes) stays, as it would for a map the user has been looking at.
        view.jumpToViewport(centre - middle, 1.0);
        CanvasPainter::clearV2TileCache("benchmark");
        e.canvas().update();
        const bool ready = runEventsUntil(
            [&] {
                return !view.viewportInteractionActive() && allSquaresSharp() && cache.imagesInFlight() == 0
                    && cache.hasImage({0, 0, 0});
            },
            std::chrono::seconds(60));
        if (!ready) {
            state.SkipWithError("the view at 100 % never settled");
            break;
        }
        // The quiet moment before the hand moves.
        runEventsUntil([] { return false; }, std::chrono::milliseconds(200));

        frameEnds.clear();
        frameMillis.clear();
        const QtTileCounters before = cache.counters();
        Clock::time_point lastNotch;
        bench::perfControl("enable");
        for (int n = 0; n < kNotches; ++n) {
            const Clock::time_point due = Clock::now() + kNotchGap;
            e.wheelNotchOut(centre);
            lastNotch = Clock::now();
            if (n + 1 < kNotches)
                runEventsUntil([&] { return Clock::now() >= due; }, std::chrono::seconds(5));
        }
        Clock::time_point zoomDone{}, stillFrom{}, firstSharpAt{}, sharpAt{};
        std::size_t zoomFrames = 0;
        QtFrameSquares atStill;
        const bool done = runEventsUntil(
            [&] {
                const auto now = Clock::now();
                if (zoomDone == Clock::time_point{} && view.zoom() == view.targetZoom()) {
                    bench::perfControl("disable");
                    zoomDone = now;
                    zoomFrames = frameMillis.size();
                }
                if (stillFrom == Clock::time_point{} && !view.viewportInteractionActive()) {
                    stillFrom = now;
                    atStill = {};
                }
                if (stillFrom != Clock::time_point{} && atStill.frame == 0 && !frameEnds.empty()
                    && frameEnds.back() > stillFrom)
                    atStill = cache.lastFrameSquares();
                const bool stillFrame = stillFrom != Clock::time_point{} && !frameEnds.empty() && frameEnds.back() > stillFrom;
                if (stillFrame && firstSharpAt == Clock::time_point{} && cache.lastFrameSquares().own > 0)
                    firstSharpAt = frameEnds.back();
                if (stillFrame && allSquaresSharp()) {
                    sharpAt = frameEnds.back();
                    return true;
                }
                return false;
            },
            std::chrono::seconds(60));
        if (!done) {
            state.SkipWithError("the zoomed-out view never became sharp");
            break;
        }
        std::vector<double> moving(frameMillis.begin(), frameMillis.begin() + static_cast<std::ptrdiff_t>(zoomFrames));
        firstSharp.push_back(millisSince(lastNotch, firstSharpAt));
        sharp.push_back(millisSince(lastNotch, sharpAt));
        settled.push_back(millisSince(lastNotch, zoomDone));
        zoomFrameMedian.push_back(medianOf(moving));
        zoomFrameWorst.push_back(moving.empty() ? 0 : *std::max_element(moving.begin(), moving.end()));
        // The first frame painted once the view is still: the squares it shows from other levels' images.
        for (std::size_t i = 0; i < frameEnds.size(); ++i) {
            if (frameEnds[i] > stillFrom) {
                firstStillFrame.push_back(frameMillis[i]);
                break;
            }
        }
        builds.push_back(static_cast<double>(cache.counters().buildsStarted - before.buildsStarted));
        coarseAtStill.push_back(static_cast<double>(atStill.coarser));
        finerAtStill.push_back(static_cast<double>(atStill.finer));
        picturesAtStill.push_back(static_cast<double>(atStill.fromPictures));
        std::fprintf(stderr,
                     "zoom-out: sharp %.0f ms after the last notch (first sharp square %.0f ms, zoom settled at %.0f ms); %zu frames while "
                     "zooming, median %.1f ms, worst %.1f ms; level %d, %lld squares, first still frame coarser %lld "
                     "finer %lld pictures %lld; %.0f builds\n",
                     sharp.back(), firstSharp.back(), settled.back(), moving.size(), zoomFrameMedian.back(), zoomFrameWorst.back(),
                     cache.lastFrameSquares().level, static_cast<long long>(cache.lastFrameSquares().visible),
                     static_cast<long long>(atStill.coarser), static_cast<long long>(atStill.finer),
                     static_cast<long long>(atStill.fromPictures), builds.back());
    }
    FrameTimings::instance().removeListener(listener);
    state.counters["sharp_ms"] = medianOf(sharp);
    state.counters["first_sharp_ms"] = medianOf(firstSharp);
    state.counters["zoom_settled_ms"] = medianOf(settled);
    state.counters["zoom_frame_ms"] = medianOf(zoomFrameMedian);
    state.counters["zoom_frame_worst_ms"] = medianOf(zoomFrameWorst);
    state.counters["first_still_frame_ms"] = medianOf(firstStillFrame);
    state.counters["builds"] = medianOf(builds);
    state.counters["still_coarser"] = medianOf(coarseAtStill);
    state.counters["still_finer"] = medianOf(finerAtStill);
    state.counters["still_pictures"] = medianOf(picturesAtStill);
}
BENCHMARK(BM_ZoomOutStepHugeMap)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
