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

#include "backend/auth_provider.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "pages/map/canvas/interaction/canvas_viewport.h"
#include "rendering/canvas_painter.h"
#include "rendering/painter_environment.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/text/web_font_loader.h"
#include "storage/map_serialisation.h"
#include "storage/save_file_codec.h"
#include "strale_ui/strale_app.h"
#include "support/map_generator.h"

#include "support/gui_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

using namespace vel;

namespace {

struct Editor {
    AuthProvider auth;
    StraleApp root{nullptr};
    std::unique_ptr<VelloriaApp> app;
    std::string hugeText = json::write(bench::generateMapEnvelope(bench::MapSize::Huge));

    Editor()
    {
        root.resize(1600, 1000);
        app = std::make_unique<VelloriaApp>(root, auth, [] { return std::make_unique<SettingsProvider>(nullptr); });
        root.show();
        QCoreApplication::processEvents();
        // A map is opened and panned once the start-up splash has faded; painting it would be part of
        // every canvas repaint it overlaps.
        page().closeSplash();
        QElapsedTimer waited;
        waited.start();
        while (page().splashOverlay()->isVisible() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EditorCoreState& page() { return *qobject_cast<EditorCoreState*>(root.page()); }

    void openHugeAtFittedView()
    {
        EditorDocument& d = app->document();
        d.hydrateFromJsonString(hugeText);
        MapCanvasState& canvas = page().canvasState();
        const auto fit = computeFitTransform(d.canvas.canvasHeight(), d.canvas.canvasUnbounded(), d.canvas.canvasWidth(),
                                             d.map.segments, d.map.stations, canvas.viewportSize());
        canvas.jumpToViewport(fit ? fit->pan : Point{}, fit ? fit->zoom : 1.0);
        page().canvas()->repaint();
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

int main(int argc, char** argv)
{
    return vel::bench::runWidgetBenchmarks(argc, argv, [] {
        installProgramPainterHooks();
        WebFontLoader::instance().registerBundledFonts();
    });
}
