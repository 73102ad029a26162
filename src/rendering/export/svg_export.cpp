/*
 * Runs the SVG export as a chain of stages: the glyphs are decoded, the map area is painted into
 * an SvgDrawTarget, the fonts met in that painting become a style sheet, and the finished document
 * is written to a file. Each stage is started from the continuation of the one before, so the
 * nesting of the lambdas is the order of the work. The run and the job are shared pointers
 * captured by these lambdas, which keeps them alive between stages.
 */
#include "rendering/export/svg_export.h"

#include "core/debug_log.h"
#include "platform/async_hook.h"
#include "rendering/background/background.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/export_font_source.h"
#include "rendering/export/svg_draw_target.h"
#include "rendering/export/svg_fonts.h"
#include "rendering/glyph_decode_cache.h"

#include <stdexcept>

namespace vel {

namespace {

struct SvgJob : ExportJob<SvgExportOptions, SvgExportHooks> {
    std::unique_ptr<SvgDrawTarget> target;
    std::unique_ptr<ExportFontSource> fonts;
    GlyphBandPinsPtr pins;
};

// Must follow the paint: the target's font collector knows only the fonts of labels already drawn,
// and the style sheet is built from that list.
void finishDocument(const std::shared_ptr<ExportRun>& run, const std::shared_ptr<SvgJob>& job)
{
    run->stage(0.55, QStringLiteral("Embedding fonts"), [run, job] {
        job->fonts = std::make_unique<ExportFontSource>(job->hooks.fontServiceOrigin, job->hooks.bundledFonts);
        job->fonts->setTimeoutMillis(job->hooks.fontTimeoutMillis);
        run->await<std::string>(buildSvgFontFaceCss(*job->document.customFonts, job->target->fontCollector().fonts(), *job->fonts),
                                [run, job](const std::string& css) {
            // Released only here, because the style sheet builder works through a plain reference
            // to the source until its future settles.
            job->fonts.reset();
            run->stage(0.75, QStringLiteral("Finalising SVG"), [run, job, css] {
                const Rect bounds(0, 0, job->area.width(), job->area.height());
                using Document = std::shared_ptr<const std::string>;
                run->await<Document>(job->target->build(job->options.background, css, bounds), [run, job](const Document& text) {
                    job->target.reset();
                    run->stage(0.9, QStringLiteral("Saving file"), [run, job, text] {
                        writeExportFile(job->options.path, *text);
                        run->stage(1.0, QStringLiteral("Done"), [run] { run->finish(true); });
                    });
                });
            });
        });
    });
}

void paintMap(const std::shared_ptr<ExportRun>& run, const std::shared_ptr<SvgJob>& job)
{
    // The offset moves the area's top left corner to the origin: an area starting at (100, 50) is
    // painted with (-100, -50). The document bounds in finishDocument start at (0, 0) and rely on
    // this.
    const CanvasPainterInputs inputs = exportPainterInputs(job->document, job->objects,
                                                           Point{-job->area.left, -job->area.top}, 1.0);
    job->target = std::make_unique<SvgDrawTarget>();
    run->await<GlyphBandPinsPtr>(CanvasPainter(inputs).prepareGlyphEffectsForOutput(job->area, 1.0),
                                 [run, job, inputs](const GlyphBandPinsPtr& pins) {
        // The pins are held by the job for the length of the paint and dropped straight after it.
        job->pins = pins;
        CanvasPainter(inputs)._paintCore(*job->target, QSizeF(job->area.width(), job->area.height()));
        job->pins.reset();
        finishDocument(run, job);
    });
}

} // namespace

UiFuture<bool> runSvgExport(ExportDocument document, SvgExportOptions options, std::shared_ptr<ExportProgress> progress,
                            Scheduler& scheduler, SvgExportHooks hooks)
{
    auto run = std::make_shared<ExportRun>(std::move(progress), scheduler);
    auto job = std::make_shared<SvgJob>();
    job->start(std::move(document), std::move(options), std::move(hooks));

    run->begin(QStringLiteral("Rendering map"), job->objects, [run, job] {
        // Every glyph decoded before the paint.
        run->forEachDecodedGlyph(job->document.glyphs, "exportMapAsSvg", {}, [run, job] { paintMap(run, job); });
    });
    return run->result();
}

} // namespace vel
