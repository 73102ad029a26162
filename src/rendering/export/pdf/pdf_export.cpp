/*
 * Runs the PDF export as a chain of stages, each started when the one before completes: images,
 * fonts, painting, saving. A shared job carries the document, images and painter inputs from stage
 * to stage, and the callbacks keep it and the run alive by shared pointer. The paint pass cannot
 * wait, so what it draws must already be in the job's image map or in the font set. The fonts it
 * needs are found by a dry paint with the same inputs, which is why the images and glyph bands
 * come first.
 */
#include "rendering/export/pdf/pdf_export.h"

#include "core/debug_log.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "platform/async_hook.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/export_font_source.h"
#include "rendering/export/label_runs.h"
#include "rendering/export/pdf/pdf_draw_target.h"
#include "rendering/glyph_effect_cache.h"
#include "rendering/reference_image_decode_cache.h"

#include <QRegularExpression>

namespace vel {

QString stripKnownExtension(const QString& text)
{
    // The end anchor lets the removal match once at most, so "plan.vel.pdf" becomes "plan.vel" and
    // "plan.vel.old" stays as it is.
    static const QRegularExpression known(QStringLiteral("\\.(vel|pdf)$"), QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.remove(known);
    return out;
}

QString pdfMetadataTitle(const std::optional<QString>& displayName, const std::optional<QString>& path)
{
    // Trimmed before stripping, so that trailing blanks cannot hide the extension from the end
    // anchor. A name that is only ".vel" strips to nothing and falls through to the path.
    const QString fromName = stripKnownExtension(displayName.value_or(QString()).trimmed());
    if (!fromName.isEmpty())
        return fromName;
    const QString trimmedPath = path.value_or(QString()).trimmed();
    if (trimmedPath.isEmpty())
        return QStringLiteral("Metro Map");
    // Both slash kinds separate on every platform. "/maps/berlin.pdf" gives "berlin", while
    // "/maps/" has an empty last part and ends at the default title.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QString last = trimmedPath.split(separators).last().trimmed();
    const QString fromPath = stripKnownExtension(last);
    return fromPath.isEmpty() ? QStringLiteral("Metro Map") : fromPath;
}

std::unique_ptr<PdfDocument> createPdfExportDocument(const std::optional<QString>& displayName,
                                                     const std::optional<QString>& path, bool compress)
{
    auto document = std::make_unique<PdfDocument>(compress);
    // Read once, so that the creation and modification dates are equal.
    const QDateTime now = QDateTime::currentDateTime();
    document->setInfo(pdfMetadataTitle(displayName, path), QStringLiteral("Transit Map"), QStringLiteral("Velloria by Quorlin"),
                      QStringLiteral("Velloria PDF Export"), now, now);
    return document;
}

namespace {

// State shared by the stages. The images are keyed by cache key, so the paint must draw the very
// images that were preloaded; the pins are therefore held from the band preparation until the
// paint is over. The font source is set only when no fetch hook was given.
struct PdfJob : ExportJob<PdfExportOptions, PdfExportHooks> {
    std::unique_ptr<PdfDocument> pdf;
    PdfImageMap images;
    std::size_t nextImage = 0;
    std::vector<std::pair<std::string, QImage>> pending; // (what it is, for the log) → image to preload
    CanvasPainterInputs inputs;
    GlyphBandPinsPtr pins;
    std::unique_ptr<ExportFontSource> fontSource;
};

// Preloads job->pending in order; a failure is logged with its description and passed over.
void preloadPending(const std::shared_ptr<ExportRun>& run, const std::shared_ptr<PdfJob>& job, std::function<void()> done)
{
    // Loops over images that are already in the map and leaves at the first one that needs work;
    // its completion calls this function again. The index moves on before the preload starts, so a
    // failed image is not tried twice.
    while (job->nextImage < job->pending.size()) {
        const auto& [what, image] = job->pending[job->nextImage++];
        if (job->images.count(image.cacheKey()))
            continue;
        // Key and label are copied because the names above refer into the pending list, while the
        // callback may run after this call has returned.
        const qint64 key = image.cacheKey();
        const std::string label = what;
        preloadPdfImage(*job->pdf, image).onSettled([run, job, key, label, done](const UiFuture<PdfImage>& made) {
            run->guarded([&] {
                if (made.hasError())
                    debugLog("exportMapAsPdf: failed preloading " + label + ": " + describeError(made.error()) + "\n"
                             + currentStackTrace());
                else
                    job->images.emplace(key, made.value());
                preloadPending(run, job, done);
            });
        });
        return;
    }
    // Emptied before done runs, since done may queue further images and start a new walk, which
    // has to begin at index 0.
    job->pending.clear();
    job->nextImage = 0;
    run->guarded(done);
}

void saveFile(const std::shared_ptr<ExportRun>& run, const std::shared_ptr<PdfJob>& job)
{
    run->stage(0.85, QStringLiteral("Saving file"), [run, job] {
        using Bytes = std::shared_ptr<const std::string>;
        UiFuture<Bytes> bytes = job->pdf->save();
        run->await<Bytes>(bytes, [run, job](const Bytes& file) {
            // The bytes are held separately by now, so the document and its streams can go before
            // the file is written.
            job->pdf.reset();
            writeExportFile(job->options.path, *file);
            run->stage(1.0, QStringLiteral("Done"), [run] { run->finish(true); });
        });
    });
}

void paintMap(const std::shared_ptr<ExportRun>& run, const std::shared_ptr<PdfJob>& job, PdfFontSet fonts)
{
    run->stage(0.6, QStringLiteral("Rendering map"), [run, job, fonts = std::move(fonts)] {
        {
            // The inner block ends the target's life before saving starts. It takes the image map
            // by move, and the clear below puts the job's map back into a known empty state.
            PdfDrawTarget target(*job->pdf, job->pdf->pageGraphics(), job->area.height(), fonts, std::move(job->images));
            CanvasPainter(job->inputs)._paintCore(target, QSizeF(job->area.width(), job->area.height()));
        }
        job->images.clear();
        // The bands had to stay pinned up to here, because the paint looks them up by the cache
        // keys they were preloaded under.
        job->pins.reset();
        saveFile(run, job);
    });
}

void loadFonts(const std::shared_ptr<ExportRun>& run, const std::shared_ptr<PdfJob>& job)
{
    run->stage(0.45, QStringLiteral("Loading fonts"), [run, job] {
        // A paint pass that collects fonts instead of drawing. It uses the same inputs and size as
        // the real pass in paintMap, so that both ask for the same faces; a change to one call
        // belongs in the other too.
        FontCollectTarget collector;
        CanvasPainter(job->inputs)._paintCore(collector, QSizeF(job->area.width(), job->area.height()));
        PdfFontFetch fetch = job->hooks.fetchFont;
        if (!fetch) {
            job->fontSource = std::make_unique<ExportFontSource>(job->hooks.fontServiceOrigin, job->hooks.bundledFonts);
            job->fontSource->setTimeoutMillis(job->hooks.fontTimeoutMillis);
            // The fetch function holds a bare pointer, so the job has to keep the source until the
            // font set is complete. That is why it is reset only in the callback below.
            ExportFontSource* source = job->fontSource.get();
            fetch = [source](const std::string& family, bool italic, int weight) {
                return source->fetchGoogleFontBytes(family, italic, weight);
            };
        }
        run->await<PdfFontSet>(buildPdfFontSet(*job->pdf, *job->document.customFonts, collector.fonts(), std::move(fetch)),
                               [run, job](const PdfFontSet& fonts) {
            job->fontSource.reset();
            paintMap(run, job, fonts);
        });
    });
}

void prepareImages(const std::shared_ptr<ExportRun>& run, const std::shared_ptr<PdfJob>& job)
{
    run->stage(0.35, QStringLiteral("Preparing images"), [run, job] {
        // Reference images, decoded one after another, then the glyphs, then the halo bands the paint
        // will draw: every image the pass draws exists as a PDF image before it starts.
        auto references = std::make_shared<std::vector<std::shared_ptr<const ReferenceImageObjectData>>>();
        // The cast gives null for other kinds of object, so only reference images are gathered, in
        // object order.
        for (const CanvasObjectPtr& object : *job->objects)
            if (auto image = std::dynamic_pointer_cast<const ReferenceImageObjectData>(object))
                references->push_back(std::move(image));
        // On the heap, because the decode callbacks call it after this stage function has
        // returned.
        auto nextReference = std::make_shared<std::function<void(std::size_t)>>();
        const auto afterReferences = [run, job] {
            run->forEachDecodedGlyph(
                job->document.glyphs, "exportMapAsPdf",
                [job](const GlyphData&, const QImage& image) -> UiDone {
                    // Glyphs that share pixels share a cache key, so one PDF image serves them
                    // all.
                    if (job->images.count(image.cacheKey()))
                        return UiDone::ready({});
                    const qint64 key = image.cacheKey();
                    return preloadPdfImage(*job->pdf, image).then([job, key](const PdfImage& made) {
                        job->images.emplace(key, made);
                        return std::monostate{};
                    });
                },
                [run, job] {
                    // Shifts the map so that the corner of the export area lands on the page
                    // origin: an area starting at (100, 40) gives the point (-100, -40). The bands
                    // below are prepared from these inputs, and both paint passes reuse them, so
                    // they must be set first.
                    job->inputs = exportPainterInputs(job->document, job->objects, Point{-job->area.left, -job->area.top}, 1.0);
                    run->await<GlyphBandPinsPtr>(CanvasPainter(job->inputs).prepareGlyphEffectsForOutput(job->area, 1.0),
                                                 [run, job](const GlyphBandPinsPtr& pins) {
                        job->pins = pins;
                        // The pins may be null, in which case there are no bands to queue and the
                        // walk goes straight on to the fonts.
                        for (const QImage& band : pins ? pins->readyBands() : std::vector<QImage>{})
                            job->pending.emplace_back("glyph band", band);
                        preloadPending(run, job, [run, job] { loadFonts(run, job); });
                    });
                });
        };
        *nextReference = [run, job, references, nextReference, afterReferences](std::size_t i) {
            if (i >= references->size()) {
                *nextReference = nullptr; // the function holds itself
                afterReferences();
                return;
            }
            const auto object = (*references)[i];
            ReferenceImageDecodeCache::instance().ensureDecoded(*object).onSettled(
                [run, job, object, nextReference, i](const UiFuture<QImage>& decoded) {
                    run->guarded([&] {
                        const auto next = [nextReference, i] {
                            if (*nextReference)
                                (*nextReference)(i + 1);
                        };
                        // A reference image that fails to decode is logged and left out; the
                        // export goes on with the next one.
                        if (decoded.hasError()) {
                            debugLog("exportMapAsPdf: failed preloading reference image " + object->id + ": "
                                     + describeError(decoded.error()) + "\n" + currentStackTrace());
                            next();
                            return;
                        }
                        // Queued and embedded before the next decode starts, so the pending list
                        // holds one reference image at a time.
                        job->pending.emplace_back("reference image " + object->id, decoded.value());
                        preloadPending(run, job, next);
                    });
                });
        };
        (*nextReference)(0);
    });
}

} // namespace

UiFuture<bool> runPdfExport(ExportDocument document, PdfExportOptions options, std::shared_ptr<ExportProgress> progress,
                            Scheduler& scheduler, PdfExportHooks hooks)
{
    auto run = std::make_shared<ExportRun>(std::move(progress), scheduler);
    auto job = std::make_shared<PdfJob>();
    job->start(std::move(document), std::move(options), std::move(hooks));

    // The job is started first because begin already takes its objects. Page and subset setting
    // are in place before any stage embeds an image or font or asks for the page's graphics.
    run->begin(QStringLiteral("Measuring text"), job->objects, [run, job] {
        job->pdf = createPdfExportDocument(job->hooks.displayName, job->options.path, job->hooks.compress);
        job->pdf->setSubsetFonts(job->hooks.subsetFonts);
        job->pdf->addPage(job->area.width(), job->area.height());
        prepareImages(run, job);
    });
    return run->result();
}

} // namespace vel
