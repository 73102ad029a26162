// The PNG, SVG and PDF exports of the generated maps, from the options pane's result to the committed file.
// PNG: bands painted on the UI thread, deflated on workers, written in order. SVG: the map painted once into
// markup, the labels' fonts embedded from the bundled files (the font service is out of reach), the
// document written. PDF: a pass collecting the fonts, the paint pass onto the page, the bytes assembled on a
// worker and written. Reports the file size, the peak resident growth over the run and its ratio to the
// file. The flows' fixed 260 ms pause before their first stage is left out (their timers fire at once
// here); everything else runs as in the program.

#include "rendering/export/pdf/pdf_export.h"
#include "rendering/export/png_export.h"
#include "rendering/export/svg_export.h"
#include "rendering/text/web_font_loader.h"
#include "storage/map_serialisation.h"
#include "support/gui_bench_main.h"
#include "support/map_generator.h"
#include "support/memory_probe.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <map>

using namespace vel;

namespace {

const ExportDocument& documentOf(bench::MapSize size)
{
    static std::map<bench::MapSize, ExportDocument> made;
    auto it = made.find(size);
    if (it != made.end())
        return it->second;
    MapSerialisationData map = MapSerialisation::fromJson(bench::generateMapEnvelope(size));
    ExportDocument d;
    d.segments = std::make_shared<std::vector<SegmentPtr>>(std::move(map.segments));
    d.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::move(map.metroLines));
    d.stations = std::make_shared<std::vector<StationDataPtr>>(std::move(map.stations));
    d.canvasObjects = std::make_shared<std::vector<CanvasObjectPtr>>(std::move(map.canvasObjects));
    d.glyphs = std::make_shared<std::vector<GlyphPtr>>(std::move(map.glyphs));
    d.arcZIndices = std::make_shared<JunctionZIndexMap>(map.arcZIndices);
    d.stubZIndices = std::make_shared<StubZIndexMap>(map.stubZIndices);
    d.cornerRadii = std::make_shared<CornerRadiusMap>(buildEffectiveCornerRadii(*d.segments));
    // The content's own bounds: the whole drawn map.
    d.canvasUnbounded = true;
    d.canvasWidth = 300;
    d.canvasHeight = 300;
    return made.emplace(size, std::move(d)).first->second;
}

// The program's scheduler, with the flow's pause taken out.
class NoPauseScheduler : public Scheduler {
public:
    std::unique_ptr<TimerHandle> schedule(std::int64_t, std::function<void()> callback) override
    {
        return qtScheduler().schedule(0, std::move(callback));
    }
    void post(std::function<void()> callback) override { qtScheduler().post(std::move(callback)); }
};

// Runs the export to its end; true when the file was written.
bool runToEnd(const std::function<UiFuture<bool>()>& start)
{
    QEventLoop loop;
    UiFuture<bool> done = start();
    done.onSettled([&loop](const UiFuture<bool>&) { loop.quit(); });
    if (!done.isReady())
        loop.exec();
    return !done.hasError() && done.value();
}

// Times the export (after one warming run: fonts, label layouts and the line topology made once, as after
// the first export) and reports the file and the peak resident growth; false when it failed.
bool measure(benchmark::State& state, const QString& path, const std::function<UiFuture<bool>()>& start)
{
    if (!runToEnd(start)) {
        state.SkipWithError("the export failed");
        return false;
    }
    std::size_t peakGrowth = 0;
    for (auto _ : state) {
        bench::resetPeakRss();
        const std::size_t before = bench::residentBytes();
        if (!runToEnd(start)) {
            state.SkipWithError("the export failed");
            return false;
        }
        const std::size_t peak = bench::peakResidentBytes();
        peakGrowth = std::max(peakGrowth, peak > before ? peak - before : 0);
    }
    const double fileBytes = double(QFileInfo(path).size());
    state.counters["file_MB"] = fileBytes / 1e6;
    state.counters["peak_growth_MB"] = double(peakGrowth) / 1e6;
    state.counters["growth_over_4file_plus_64MB"] = double(peakGrowth) / (4 * fileBytes + 64e6);
    return true;
}

void exportPng(benchmark::State& state, bench::MapSize size, int resolution, const char* name)
{
    const ExportDocument& d = documentOf(size);
    QTemporaryDir dir;
    NoPauseScheduler scheduler;
    PngExportOptions options;
    options.resolution = resolution;
    options.path = dir.filePath("map.png");
    PngExportHooks hooks;
    hooks.bands.maxEncoders = 4;
    if (!measure(state, options.path,
                 [&] { return runPngExport(d, options, std::make_shared<ExportProgress>(), scheduler, hooks); }))
        return;
    // VEL_BENCH_KEEP_PNG=<folder> keeps each benchmark's file there (to look at, or check with pngcheck).
    const QString keep = qEnvironmentVariable("VEL_BENCH_KEEP_PNG");
    if (!keep.isEmpty()) {
        const QString kept = QDir(keep).filePath(QString::fromLatin1(name) + ".png");
        QFile::remove(kept);
        QFile::copy(options.path, kept);
    }
    const Rect area = exportAreaOf(d, objectsToExport(d, false), std::nullopt);
    const PngRaster raster = pngRasterFor(area, resolution);
    state.counters["area_w"] = area.width();
    state.counters["area_h"] = area.height();
    state.counters["px_w"] = raster.size.width();
    state.counters["px_h"] = raster.size.height();
}

void exportSvg(benchmark::State& state, bench::MapSize size)
{
    const ExportDocument& d = documentOf(size);
    QTemporaryDir dir;
    NoPauseScheduler scheduler;
    SvgExportOptions options;
    options.path = dir.filePath("map.svg");
    SvgExportHooks hooks;
    hooks.fontServiceOrigin = QStringLiteral("http://127.0.0.1:1");
    hooks.bundledFonts = &WebFontLoader::instance();
    measure(state, options.path, [&] { return runSvgExport(d, options, std::make_shared<ExportProgress>(), scheduler, hooks); });
}

void exportPdf(benchmark::State& state, bench::MapSize size)
{
    const ExportDocument& d = documentOf(size);
    QTemporaryDir dir;
    NoPauseScheduler scheduler;
    PdfExportOptions options;
    options.path = dir.filePath("map.pdf");
    PdfExportHooks hooks;
    hooks.displayName = QStringLiteral("Generated.vel");
    hooks.fontServiceOrigin = QStringLiteral("http://127.0.0.1:1");
    hooks.bundledFonts = &WebFontLoader::instance();
    if (!measure(state, options.path, [&] { return runPdfExport(d, options, std::make_shared<ExportProgress>(), scheduler, hooks); }))
        return;
    QFile file(options.path);
    if (file.open(QIODevice::ReadOnly))
        state.counters["objects"] = double(file.readAll().count(" 0 obj\n"));
}

void BM_ExportPngLargeResolution1(benchmark::State& state) { exportPng(state, bench::MapSize::Large, 1, "large_resolution_1"); }
void BM_ExportPngHugeResolution1(benchmark::State& state) { exportPng(state, bench::MapSize::Huge, 1, "huge_resolution_1"); }
// Resolution 10 asks for about 20,200 pixels a side: the 16000-pixel cap.
void BM_ExportPngHugeAtCap(benchmark::State& state) { exportPng(state, bench::MapSize::Huge, 10, "huge_at_cap"); }

void BM_ExportSvgLarge(benchmark::State& state) { exportSvg(state, bench::MapSize::Large); }
void BM_ExportSvgHuge(benchmark::State& state) { exportSvg(state, bench::MapSize::Huge); }
void BM_ExportPdfLarge(benchmark::State& state) { exportPdf(state, bench::MapSize::Large); }
void BM_ExportPdfHuge(benchmark::State& state) { exportPdf(state, bench::MapSize::Huge); }

BENCHMARK(BM_ExportPngLargeResolution1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPngHugeResolution1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPngHugeAtCap)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ExportSvgLarge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportSvgHuge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPdfLarge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPdfHuge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::runWidgetBenchmarks(argc, argv, [] {
        // Warm: the maps made and the first export's fonts and caches loaded before timing.
        documentOf(bench::MapSize::Large);
        documentOf(bench::MapSize::Huge);
    });
}
