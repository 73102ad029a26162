// The PNG export of the generated maps, from the options pane's result to the committed file: bands
// painted on the UI thread, deflated on workers, written in order. Reports the file size, the peak
// resident growth over the run and its ratio to the file. The flow's fixed 260 ms pause before its first
// stage is left out (its timers fire at once here); everything else runs as in the program.

#include "rendering/export/png_export.h"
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
    auto run = [&] {
        QEventLoop loop;
        UiFuture<bool> done = runPngExport(d, options, std::make_shared<ExportProgress>(), scheduler, hooks);
        done.onSettled([&loop](const UiFuture<bool>&) { loop.quit(); });
        if (!done.isReady())
            loop.exec();
        return !done.hasError() && done.value();
    };
    // Warm: fonts, label layouts and the line topology made once, as after the first export.
    if (!run()) {
        state.SkipWithError("the export failed");
        return;
    }
    std::size_t peakGrowth = 0;
    for (auto _ : state) {
        bench::resetPeakRss();
        const std::size_t before = bench::residentBytes();
        if (!run()) {
            state.SkipWithError("the export failed");
            return;
        }
        const std::size_t peak = bench::peakResidentBytes();
        peakGrowth = std::max(peakGrowth, peak > before ? peak - before : 0);
    }
    // VEL_BENCH_KEEP_PNG=<folder> keeps each benchmark's file there (to look at, or check with pngcheck).
    const QString keep = qEnvironmentVariable("VEL_BENCH_KEEP_PNG");
    if (!keep.isEmpty()) {
        const QString kept = QDir(keep).filePath(QString::fromLatin1(name) + ".png");
        QFile::remove(kept);
        QFile::copy(options.path, kept);
    }
    const Rect area = exportAreaOf(d, objectsToExport(d, false), std::nullopt);
    const PngRaster raster = pngRasterFor(area, resolution);
    const double fileBytes = double(QFileInfo(options.path).size());
    state.counters["area_w"] = area.width();
    state.counters["area_h"] = area.height();
    state.counters["px_w"] = raster.size.width();
    state.counters["px_h"] = raster.size.height();
    state.counters["file_MB"] = fileBytes / 1e6;
    state.counters["peak_growth_MB"] = double(peakGrowth) / 1e6;
    state.counters["growth_over_4file_plus_64MB"] = double(peakGrowth) / (4 * fileBytes + 64e6);
}

void BM_ExportPngLargeResolution1(benchmark::State& state) { exportPng(state, bench::MapSize::Large, 1, "large_resolution_1"); }
void BM_ExportPngHugeResolution1(benchmark::State& state) { exportPng(state, bench::MapSize::Huge, 1, "huge_resolution_1"); }
// Resolution 10 asks for about 20,200 pixels a side: the 16000-pixel cap.
void BM_ExportPngHugeAtCap(benchmark::State& state) { exportPng(state, bench::MapSize::Huge, 10, "huge_at_cap"); }

BENCHMARK(BM_ExportPngLargeResolution1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPngHugeResolution1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPngHugeAtCap)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::runWidgetBenchmarks(argc, argv, [] {
        // Warm: the maps made and the first export's fonts and caches loaded before timing.
        documentOf(bench::MapSize::Large);
        documentOf(bench::MapSize::Huge);
    });
}
