// The editor page of the running program, offscreen at 1600 × 1000: opening the huge generated map
// (reading its text into the document) and drawing its first frame at the fitted view, and one pan
// frame of it once its tiles are warm (the whole widget paint, as the UI thread does it; the tiles are
// built between the warming frames); every open starts from an empty map and empty painter caches. The
// stages of an open are measured one by one as well, through the same calls the open path makes:
// decompressing the saved bytes, parsing the text into records, hydrating the document, and the first frame
// with nothing cached.
//
// The user's open is the first one of the process: fonts, glyph outlines, worker threads and the heap
// are all still cold then, and later opens in the same process are much faster. BM_OpenHugeMapAndDrawFirstFrame
// therefore times one open and refuses to run again in the same process: run it through
// bench/first_open_huge_map.sh, which starts a fresh process per run and prints the median.
// BM_ReopenHugeMapAndDrawFirstFrame times the later opens.
//
// BM_OpenSavedHugeMapToFirstFrame opens the map the way the user does: from the file the program saved
// (derived lists included), through EditorFiles::openMapPath (read, inflate and parse on a worker,
// hydrate on the UI thread), to the first painted frame. It sets its yardstick beside it, a plain gunzip
// and JSON parse of the same file, and what the process holds before and after.
//
// BM_OpenSavedHugeMapSettle goes on from there with the event loop running: until every visible square is
// sharp and the hover index is in, the longest turn of the UI thread meanwhile, and pointer moves.

#include "backend/auth_provider.h"
#include "core/gzip.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/editor_files.h"
#include "editor_shared/velloria_app.h"
#include "json/parse.h"
#include "json/write.h"
#include "pages/map/canvas/interaction/canvas_viewport.h"
#include "pages/map/canvas/state/map_canvas_state.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/glyph_effect_cache.h"
#include "rendering/painter_environment.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/reference_image_decode_cache.h"
#include "rendering/text/web_font_loader.h"
#include "rendering/tiles/qt_tiles.h"
#include "storage/map_serialisation.h"
#include "storage/save_file_codec.h"
#include "strale_ui/strale_app.h"
#include "support/map_generator.h"
#include "support/memory_probe.h"

#include "support/editor_bench.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

using namespace vel;

namespace {

// A map is opened and panned once the start-up splash has faded; painting it would be part of every canvas
// repaint it overlaps.
struct Editor : bench::OfflineEditor {
    std::string hugeText = json::write(bench::generateMapEnvelope(bench::MapSize::Huge));

    Editor() : OfflineEditor(1600, 1000) {}

    void openHugeAtFittedView()
    {
        app->document().hydrateFromJsonString(hugeText);
        drawFittedView();
    }

    void drawFittedView()
    {
        fitView();
        page().canvas()->repaint();
    }

    void fitView()
    {
        EditorDocument& d = app->document();
        MapCanvasState& canvas = page().canvasState();
        const auto fit = computeFitTransform(d.canvas.canvasHeight(), d.canvas.canvasUnbounded(), d.canvas.canvasWidth(),
                                             d.map.segments, d.map.stations, canvas.viewportSize());
        canvas.jumpToViewport(fit ? fit->pan : Point{}, fit ? fit->zoom : 1.0);
    }

    // Back to the state of a freshly started program: an empty map on screen and no cache of the painter
    // holding anything of a map drawn before (tile images, pictures, label layouts, shapes).
    void forgetOpenMap()
    {
        EditorDocument& d = app->document();
        d.map.reset();
        d.geometry.reset();
        d.selection.clearSelection();
        d.canvas.reset();
        d.engine.clear();
        page().canvas()->repaint();
        QCoreApplication::processEvents();
        resetPainterProcessState();
    }
};

// Never destroyed: its widgets cannot outlive the application, which is gone by the time statics go.
Editor& editor()
{
    static Editor* e = new Editor;
    return *e;
}

bool g_opened = false;

// The first open of the process; the program has started and drawn its empty page, nothing else.
void BM_OpenHugeMapAndDrawFirstFrame(benchmark::State& s)
{
    Editor& e = editor();
    if (g_opened) {
        s.SkipWithError("only the first open of a process is timed here; run bench/first_open_huge_map.sh");
        return;
    }
    for (auto _ : s) {
        e.openHugeAtFittedView();
        g_opened = true;
    }
    // The tile builds it queued finish before the process ends, not while its statics go.
    painterEnvironment().uiTasks().drain();
}
BENCHMARK(BM_OpenHugeMapAndDrawFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

double megabytes(double bytes) { return bytes / 1e6; }

using Clock = std::chrono::steady_clock;
double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The huge map as the program saves it: opened and encoded the way a save encodes it. The view the file
// keeps is the document's, which only a painted frame reports: fitting the canvas without one leaves it at
// 100 % on the top-left corner, and the opens below show the map there. The editor is left with an empty
// map and cold painter caches.
std::string saveHugeMap(Editor& e, const QString& path)
{
    // Not painted: the open is then the process's first paint of a map, as the user's first open is.
    e.app->document().hydrateFromJsonString(e.hugeText);
    e.fitView();
    const std::string bytes = SaveFileCodec::encodeJson(e.app->document().buildMapJson());
    std::ofstream(path.toStdString(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    e.forgetOpenMap();
    return bytes;
}

// Open ▸ file as the user does it: from the saved file through the editor's own open, until the document
// is in and its first frame is painted. Meant as the first open of a process (bench/first_open_huge_map.sh
// takes the benchmark's name), but the save before it has already parsed the map once.
void BM_OpenSavedHugeMapToFirstFrame(benchmark::State& s)
{
    Editor& e = editor();
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.vel");
    // Taken before the save: forgetting the saved map does not hand all of its heap back, and the open
    // replaces what is left of it.
    malloc_trim(0);
    const double rssStart = static_cast<double>(bench::residentBytes());
    const double heapStart = static_cast<double>(bench::heapInUse());
    const std::size_t fileBytes = saveHugeMap(e, path).size();
    g_opened = true;
    painterEnvironment().uiTasks().drain();
    malloc_trim(0);
    bench::resetPeakRss();
    const double rssBefore = static_cast<double>(bench::residentBytes());

    double openMs = 0;
    double frameMs = 0;
    double rssOpened = 0;
    double heapOpened = 0;
    bench::perfControl("enable");
    for (auto _ : s) {
        const Clock::time_point start = Clock::now();
        const UiFuture<bool> opened = e.page().files().openMapPath(path.toStdString());
        while (!opened.isReady())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const Clock::time_point in = Clock::now();
        if (!opened.value()) {
            s.SkipWithError("the saved map did not open");
            return;
        }
        s.PauseTiming();
        rssOpened = static_cast<double>(bench::residentBytes());
        heapOpened = static_cast<double>(bench::heapInUse());
        s.ResumeTiming();
        const Clock::time_point framed = Clock::now();
        e.page().canvas()->repaint();
        openMs = millis(in - start);
        frameMs = millis(Clock::now() - framed);
    }
    const double rssFrame = static_cast<double>(bench::residentBytes());
    // Until the tiles the first frame asked for are built and drawn (and the open's draft is written).
    const Clock::time_point settling = Clock::now();
    painterEnvironment().uiTasks().drain();
    QCoreApplication::processEvents();
    e.page().canvas()->repaint();
    const double settleMs = millis(Clock::now() - settling);
    bench::perfControl("disable");
    const double rssSettled = static_cast<double>(bench::residentBytes());
    const double peak = static_cast<double>(bench::peakResidentBytes());
    // The painter's caches that count their bytes, once settled.
    const double tileBytes = static_cast<double>(QtTileCache::instance().imageBytes());
    const double glyphBytes = static_cast<double>(GlyphDecodeCache::instance().bandHost()->readyBytes());
    const double imageBytes = static_cast<double>(ReferenceImageDecodeCache::instance().heldBytes());

    // The yardstick: the same file inflated and parsed into plain JSON values on one thread.
    std::string bytes;
    {
        std::ifstream in(path.toStdString(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const Clock::time_point yardStart = Clock::now();
    std::string text = gzipDecompress(bytes);
    const Clock::time_point inflated = Clock::now();
    {
        const json::Value value = json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    const Clock::time_point parsed = Clock::now();
    const double gunzipMs = millis(inflated - yardStart);
    const double yardMs = millis(parsed - yardStart);

    s.counters["openMs"] = openMs;
    s.counters["firstFrameMs"] = frameMs;
    s.counters["settleMs"] = settleMs;
    s.counters["gunzipMs"] = gunzipMs;
    s.counters["gunzipParseMs"] = yardMs;
    s.counters["ratio"] = (openMs + frameMs) / yardMs;
    s.counters["fileMB"] = megabytes(static_cast<double>(fileBytes));
    s.counters["jsonMB"] = megabytes(static_cast<double>(text.size()));
    s.counters["rssStartMB"] = megabytes(rssStart);
    s.counters["rssBeforeMB"] = megabytes(rssBefore);
    s.counters["rssOpenedMB"] = megabytes(rssOpened);
    s.counters["rssFrameMB"] = megabytes(rssFrame);
    s.counters["rssSettledMB"] = megabytes(rssSettled);
    s.counters["rssPeakMB"] = megabytes(peak);
    // Heap malloc holds for the opened document (and whatever the open left behind), against the text.
    s.counters["docHeapMB"] = megabytes(heapOpened - heapStart);
    s.counters["docPerJson"] = (heapOpened - heapStart) / static_cast<double>(text.size());
    s.counters["tileImageMB"] = megabytes(tileBytes);
    s.counters["glyphBandMB"] = megabytes(glyphBytes);
    s.counters["refImageMB"] = megabytes(imageBytes);
    s.SetLabel(std::to_string(e.app->document().map.stations.size()) + " stations, " +
               std::to_string(e.app->document().map.segments.size()) + " segments");
}
BENCHMARK(BM_OpenSavedHugeMapToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

// A pointer move over the canvas with no button held, and the frame it asks for.
double pointerMoveMs(MapCanvas& canvas, QPointF at)
{
    const Clock::time_point start = Clock::now();
    QMouseEvent move(QEvent::MouseMove, at, canvas.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &move);
    canvas.repaint();
    return millis(Clock::now() - start);
}

// Enter to a settled screen, five times: the saved huge map opened through the editor's own open while the
// event loop runs as the program's does, until every visible square is drawn sharp from its own image and
// the hover index is in. Beside it: the longest turn of the UI thread after the first frame (what input
// waits at worst), and a pointer move over the map at once after its first frame and again once settled
// (the move and the frame it asks for). Medians of the five.
void BM_OpenSavedHugeMapSettle(benchmark::State& s)
{
    Editor& e = editor();
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.vel");
    saveHugeMap(e, path);
    g_opened = true;
    painterEnvironment().uiTasks().drain();
    MapCanvas& canvas = *e.page().canvas();
    MapCanvasState& view = e.page().canvasState();
    QtTileCache& cache = QtTileCache::instance();
    const QPointF middle(canvas.width() / 2.0, canvas.height() / 2.0);

    std::vector<double> opened, frame, firstFrame, settled, stall, moveAtOnce, moveSettled;
    bench::perfControl("enable");
    for (auto _ : s) {
        s.PauseTiming();
        e.forgetOpenMap();
        s.ResumeTiming();
        const Clock::time_point start = Clock::now();
        const UiFuture<bool> open = e.page().files().openMapPath(path.toStdString());
        bench::runEventsUntil([&] { return open.isReady(); }, std::chrono::seconds(60));
        if (!open.isReady() || !open.value()) {
            s.SkipWithError("the saved map did not open");
            return;
        }
        const Clock::time_point in = Clock::now();
        opened.push_back(millis(in - start));
        canvas.repaint();
        firstFrame.push_back(millis(Clock::now() - start));
        frame.push_back(millis(Clock::now() - in));
        moveAtOnce.push_back(pointerMoveMs(canvas, middle));

        Clock::time_point lastTurn = Clock::now();
        double longest = 0;
        const bool done = bench::runEventsUntil(
            [&] {
                const Clock::time_point now = Clock::now();
                longest = std::max(longest, millis(now - lastTurn));
                lastTurn = now;
                return bench::allSquaresSharp() && cache.imagesInFlight() == 0 && view.hoverIndexIsCurrent();
            },
            std::chrono::seconds(60));
        if (!done) {
            s.SkipWithError("the opened map never settled");
            return;
        }
        settled.push_back(millis(Clock::now() - start));
        stall.push_back(longest);
        moveSettled.push_back(pointerMoveMs(canvas, middle + QPointF(37, 23)));
    }
    bench::perfControl("disable");
    s.counters["openMs"] = bench::medianOf(opened);
    s.counters["firstFrameMs"] = bench::medianOf(frame);
    s.counters["firstFrameFromEnterMs"] = bench::medianOf(firstFrame);
    s.counters["settledFromEnterMs"] = bench::medianOf(settled);
    s.counters["longestTurnMs"] = bench::medianOf(stall);
    s.counters["moveAtOnceMs"] = bench::medianOf(moveAtOnce);
    s.counters["moveSettledMs"] = bench::medianOf(moveSettled);
}
BENCHMARK(BM_OpenSavedHugeMapSettle)->Unit(benchmark::kMillisecond)->Iterations(5);

// Opens after the first: the same text read again must not find the last one's tiles or layouts.
void BM_ReopenHugeMapAndDrawFirstFrame(benchmark::State& s)
{
    Editor& e = editor();
    if (!g_opened) {
        e.openHugeAtFittedView();
        g_opened = true;
    }
    for (auto _ : s) {
        s.PauseTiming();
        e.forgetOpenMap();
        s.ResumeTiming();
        e.openHugeAtFittedView();
    }
}
BENCHMARK(BM_ReopenHugeMapAndDrawFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenStageDecompress(benchmark::State& s)
{
    Editor& e = editor();
    const std::string bytes = SaveFileCodec::encodeJson(bench::generateMapEnvelope(bench::MapSize::Huge));
    for (auto _ : s)
        benchmark::DoNotOptimize(SaveFileCodec::decodeToJsonString(bytes));
    s.counters["MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
    (void)e;
}
BENCHMARK(BM_OpenStageDecompress)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenStageParse(benchmark::State& s)
{
    Editor& e = editor();
    for (auto _ : s)
        benchmark::DoNotOptimize(MapSerialisation::fromText(e.hugeText));
}
BENCHMARK(BM_OpenStageParse)->Unit(benchmark::kMillisecond)->Iterations(3);

// Parsing included.
void BM_OpenStageHydrate(benchmark::State& s)
{
    Editor& e = editor();
    for (auto _ : s)
        e.app->document().hydrateFromJsonString(e.hugeText);
}
BENCHMARK(BM_OpenStageHydrate)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first frame of a freshly opened map: every cache of the static layer empty.
void BM_OpenStageFirstFrame(benchmark::State& s)
{
    Editor& e = editor();
    for (auto _ : s) {
        s.PauseTiming();
        e.forgetOpenMap();
        e.app->document().hydrateFromJsonString(e.hugeText);
        s.ResumeTiming();
        EditorDocument& d = e.app->document();
        MapCanvasState& canvas = e.page().canvasState();
        const auto fit = computeFitTransform(d.canvas.canvasHeight(), d.canvas.canvasUnbounded(), d.canvas.canvasWidth(),
                                             d.map.segments, d.map.stations, canvas.viewportSize());
        canvas.jumpToViewport(fit ? fit->pan : Point{}, fit ? fit->zoom : 1.0);
        e.page().canvas()->repaint();
    }
}
BENCHMARK(BM_OpenStageFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PanFrameHugeMapWarmTiles(benchmark::State& s)
{
    Editor& e = editor();
    e.openHugeAtFittedView();
    MapCanvasState& canvas = e.page().canvasState();
    MapCanvas& widget = *e.page().canvas();
    const Point start = canvas.pan();
    const double zoom = canvas.zoom();
    // Warm the tiles along the path first: back and forth over the same 40 steps.
    int step = 0;
    const auto frame = [&] {
        const int k = step++ % 80;
        const double dx = 3.0 * (k < 40 ? k : 80 - k);
        canvas.jumpToViewport({start.x + dx, start.y + 0.5 * dx}, zoom);
        widget.repaint();
    };
    // The builds of the tiles run between frames, as the event loop runs them while the view is still.
    for (int i = 0; i < 160; ++i) {
        frame();
        painterEnvironment().uiTasks().drain();
        QCoreApplication::processEvents();
    }
    for (auto _ : s)
        frame();
}
BENCHMARK(BM_PanFrameHugeMapWarmTiles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
