#include "rendering/export/png_export.h"

#include "core/debug_log.h"
#include "json/format_double.h"
#include "rendering/background/background.h"
#include "rendering/canvas/path_raster_cache.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/text_cap_metrics.h"

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

int pixelsFor(double length)
{
    // NaN and the infinities of untrusted maps end up in range too.
    if (std::isnan(length))
        return 1;
    return static_cast<int>(std::clamp(std::round(length), 1.0, double(kPngMaxSide)));
}

// One export's state while its stages run.
struct PngJob : ExportJob<PngExportOptions, PngExportHooks> {
    PngRaster raster;
    std::optional<CanvasPainterInputs> inputs;
    GlyphBandPinsPtr pins;
    PicturePtr picture;
    std::shared_ptr<PathRasterCache> pathRasters;
    std::shared_ptr<BandedPngFile> file;
};

} // namespace

PngRaster pngRasterFor(const Rect& area, int resolution)
{
    PngRaster r;
    r.pixelsPerUnit = resolution / 10.0;
    const double s = std::max(area.width() * r.pixelsPerUnit, area.height() * r.pixelsPerUnit) / kPngMaxSide;
    if (s > 1) {
        r.scaledDownBy = s;
        r.pixelsPerUnit /= s;
    }
    r.size = QSize(pixelsFor(area.width() * r.pixelsPerUnit), pixelsFor(area.height() * r.pixelsPerUnit));
    return r;
}

CanvasPainterInputs pngPainterInputs(const ExportDocument& document, const std::vector<CanvasObjectPtr>& objects,
                                     const Rect& area, double pixelsPerUnit, bool showGrid)
{
    CanvasPainterInputs in = exportPainterInputs(document, std::make_shared<const std::vector<CanvasObjectPtr>>(objects),
                                                 Point{-area.left * pixelsPerUnit, -area.top * pixelsPerUnit},
                                                 pixelsPerUnit);
    in.showGrid = showGrid;
    // The labels keep the painter's own family.
    in.stationLabelFontFamily = CanvasPainterInputs{}.stationLabelFontFamily;
    return in;
}

namespace {

void saveAndFinish(const std::shared_ptr<ExportRun>& run, const std::shared_ptr<PngJob>& job)
{
    job->pins.reset();
    if (job->hooks.contextShown && !job->hooks.contextShown()) {
        // Every byte is written; only the view that asked is gone, so the file is not put in place.
        debugLog("exportMapAsPng: aborting before save (byteData null=false, context mounted=false)");
        job->file.reset();
        run->finish(false);
        return;
    }
    run->stage(0.85, QStringLiteral("Saving file"), [run, job] {
        job->file->commit();
        job->file.reset();
        run->stage(1.0, QStringLiteral("Done"), [run] { run->finish(true); });
    });
}

void paintBands(const std::shared_ptr<ExportRun>& run, const std::shared_ptr<PngJob>& job)
{
    const bool white = job->options.background != "transparent";
    // The painter's work per frame (composing whole lines, laying labels out) is done once, into a
    // recording of the whole area; each band replays it shifted by whole pixels, and the band's bounds
    // leave out what lies elsewhere. The bands therefore meet seamlessly.
    RecordingCanvas recorder;
    CanvasPainter(*job->inputs).paint(recorder, QSizeF(job->raster.size));
    job->picture = recorder.endRecording();
    // Each band draws every path that reaches it in place, as the first band it meets would: a kept copy
    // is an image of the path's whole bounds, and the long lines of a big map made the copies' pixels grow
    // with the number of lines times the area. A path is filled from the same edges whatever the band's
    // clip, so the bands still meet exactly. Copies made inside kept layers are the export's own: the screen's
    // would push them out and be pushed out by them.
    job->pathRasters = makePathRasterCache();
    job->file->start([job, white](QImage& band, int top) {
        if (white)
            band.fill(Qt::white);
        const PathRasterCacheScope own(job->pathRasters.get());
        QPainterCanvas target(band);
        target.setKeepsFilledStrokeRasters(false);
        target.translate(0, -top);
        job->picture->playback(target);
    }, run->scheduler());
    run->await<std::monostate>(job->file->painted(), [run, job](const std::monostate&) {
        job->picture.reset();
        job->pathRasters.reset();
        run->stage(0.65, QStringLiteral("Encoding PNG"), [run, job] {
            run->await<std::monostate>(job->file->written(), [run, job](const std::monostate&) { saveAndFinish(run, job); });
        });
    });
}

// What the painter otherwise makes on workers while frames go on without it (the label halos, the
// watermark's stamp, the grid's program) must be there before the first band.
void prepareAndPaint(const std::shared_ptr<ExportRun>& run, const std::shared_ptr<PngJob>& job)
{
    const CanvasPainterInputs& in = *job->inputs;
    const double p = job->raster.pixelsPerUnit;
    run->await<GlyphBandPinsPtr>(CanvasPainter(in).prepareGlyphEffectsForOutput(job->area, p), [run, job, p](const GlyphBandPinsPtr& pins) {
        job->pins = pins;
        const UiDone stamp = job->inputs->showWatermark ? prepareWatermarkForOutput(job->inputs->canvasDarkMode, p)
                                                        : UiDone::ready({});
        run->await<std::monostate>(stamp, [run, job](const std::monostate&) {
            const UiDone grid = job->inputs->showGrid ? prepareGridForOutput() : UiDone::ready({});
            run->await<std::monostate>(grid, [run, job](const std::monostate&) { paintBands(run, job); });
        });
    });
}

} // namespace

UiFuture<bool> runPngExport(ExportDocument document, PngExportOptions options, std::shared_ptr<ExportProgress> progress,
                            Scheduler& scheduler, PngExportHooks hooks)
{
    auto run = std::make_shared<ExportRun>(std::move(progress), scheduler);
    auto job = std::make_shared<PngJob>();
    job->start(std::move(document), std::move(options), std::move(hooks));

    run->begin(QStringLiteral("Preparing canvas"), job->objects, [run, job] {
        job->raster = pngRasterFor(job->area, job->options.resolution);
        if (job->raster.scaledDownBy)
            debugLog("exportMapAsPng: requested resolution exceeded " + std::to_string(kPngMaxSide)
                     + "px, scaled down by " + json::formatFixed(*job->raster.scaledDownBy, 2)
                     + "x to fit the whole map");
        // Opened now, so that a bad path fails before anything is painted.
        job->file = BandedPngFile::open(job->options.path, job->raster.size.width(), job->raster.size.height(),
                                        job->hooks.bands);
        run->stage(0.35, QStringLiteral("Rendering map"), [run, job] {
            job->inputs = pngPainterInputs(job->document, *job->objects, job->area, job->raster.pixelsPerUnit,
                                           job->options.background == "grid");
            prepareAndPaint(run, job);
        });
    });
    return run->result();
}

} // namespace vel
