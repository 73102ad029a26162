// The PNG, SVG and PDF exports of the generated maps, from the options pane's result to the committed file.
// PNG: bands painted on the UI thread, deflated on workers, written in order. SVG: the map painted once into
// markup, the labels' fonts embedded from the bundled files (the font service is out of reach), the
// document written. PDF: a pass collecting the fonts, the paint pass onto the page, the bytes assembled on a
// worker and written. Reports the file size, the peak resident growth over the run and its ratio to the
// file. The flows' fixed 260 ms pause before their first stage is left out (their timers fire at once
// here); everything else runs as in the program. The PDF's font set (from the bundled files) and the
// subsetting of one face are timed on their own, and the huge PDF is also written with its faces whole, to
// show what subsetting saves.

#include "rendering/canvas_painter.h"
#include "rendering/export/export_font_source.h"
#include "rendering/export/label_runs.h"
#include "rendering/export/pdf/pdf_export.h"
#include "rendering/export/pdf/pdf_writer.h"
#include "rendering/export/pdf/true_type_face.h"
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
#include <QRawFont>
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

void exportPdf(benchmark::State& state, bench::MapSize size, bool subsetFonts = true)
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
    hooks.subsetFonts = subsetFonts;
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
void BM_ExportPdfHugeWholeFonts(benchmark::State& state) { exportPdf(state, bench::MapSize::Huge, false); }

// The font requests of a map's labels, as the export's collecting pass gathers them.
std::vector<FontKey> fontRequestsOf(const ExportDocument& d)
{
    const auto objects = std::make_shared<const std::vector<CanvasObjectPtr>>(objectsToExport(d, false));
    const Rect area = exportAreaOf(d, *objects, std::nullopt);
    FontCollectTarget collector;
    CanvasPainter(exportPainterInputs(d, objects, Point{-area.left, -area.top}, 1.0))
        ._paintCore(collector, QSizeF(area.width(), area.height()));
    return collector.fonts();
}

QByteArray bundledFace(const char* family, int weight)
{
    return WebFontLoader::instance().bundledFontBytes(family, weight, false).value_or(QByteArray());
}

// buildPdfFontSet from the bundled files into a fresh document per run, as one export does.
void buildFontSet(benchmark::State& state, const std::vector<CustomFontPtr>& custom, const std::vector<FontKey>& requests)
{
    ExportFontSource source(QStringLiteral("http://127.0.0.1:1"), &WebFontLoader::instance());
    const PdfFontFetch fetch = [&source](const std::string& family, bool italic, int weight) {
        return source.fetchGoogleFontBytes(family, italic, weight);
    };
    std::size_t faces = 0;
    for (auto _ : state) {
        PdfDocument document;
        UiFuture<PdfFontSet> set = buildPdfFontSet(document, custom, requests, fetch);
        if (!set.isReady() || set.hasError()) {
            state.SkipWithError("the font set did not settle at once");
            return;
        }
        faces = 0;
        for (const auto& [family, entries] : set.value().faces)
            faces += entries.size();
        benchmark::DoNotOptimize(faces);
    }
    state.counters["requests"] = double(requests.size());
    state.counters["faces"] = double(faces);
}

void BM_BuildPdfFontSetHugeMap(benchmark::State& state) { buildFontSet(state, {}, fontRequestsOf(documentOf(bench::MapSize::Huge))); }

void BM_BuildPdfFontSetSevenFamiliesTwoCustom(benchmark::State& state)
{
    std::vector<CustomFontPtr> custom;
    std::vector<FontKey> requests;
    for (const auto& [token, family] : googleFamiliesByEngineToken())
        for (const int weight : {400, 700})
            requests.push_back({family, false, weight});
    for (const auto& [id, family] : {std::pair{"cf-a", "Rubik"}, std::pair{"cf-b", "Montserrat"}}) {
        auto font = std::make_shared<CustomFontData>();
        font->id = id;
        font->bytes = EmbeddedBytes(bundledFace(family, 400).toStdString());
        custom.push_back(font);
        requests.push_back({id, false, 400});
        requests.push_back({id, false, 700});
    }
    buildFontSet(state, custom, requests);
}

// One face read and subset to a label-sized set of glyphs (Latin letters, digits and some accents).
void BM_SubsetOneFace(benchmark::State& state)
{
    const QByteArray bytes = bundledFace("Inter", 400);
    const QRawFont raw(bytes, 12);
    const QList<quint32> ids = raw.glyphIndexesForString(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,-'&()ÀÉÖÜßçéèêëñóöüŁłźż→"));
    std::size_t size = 0;
    for (auto _ : state) {
        const TrueTypeFace face = TrueTypeFace::read(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        GlyphSet used(static_cast<std::size_t>(face.glyphCount()));
        for (quint32 id : ids)
            used.insert(id);
        size = face.subset(used).size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["face_KB"] = double(bytes.size()) / 1e3;
    state.counters["subset_KB"] = double(size) / 1e3;
}

BENCHMARK(BM_ExportPngLargeResolution1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPngHugeResolution1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPngHugeAtCap)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ExportSvgLarge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportSvgHuge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPdfLarge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPdfHuge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPdfHugeWholeFonts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BuildPdfFontSetHugeMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildPdfFontSetSevenFamiliesTwoCustom)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SubsetOneFace)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWidgetBenchmarks(argc, argv, [] {
        // Warm: the maps made and the first export's fonts and caches loaded before timing.
        documentOf(bench::MapSize::Large);
        documentOf(bench::MapSize::Huge);
    });
}
