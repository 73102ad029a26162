/*
 * Drives an export as a chain of queued steps that ends in a single result. The run starts with a
 * pause and a warm-up of cap heights, then hands over to the flow's own steps, which queue one
 * another through the scheduler. Steps pass through guarded, which turns a throw into the run's
 * error and drops work once the run has ended. Queued callbacks hold the run by shared pointer, so
 * it stays alive while one is pending. Free functions choose the objects and area and write the
 * file.
 */
#include "rendering/export/export_run.h"

#include "core/debug_log.h"
#include "platform/async_hook.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/text_cap_metrics.h"

#include <QSaveFile>

#include <stdexcept>

namespace vel {

void ExportProgress::set(double fraction, const QString& message)
{
    // Stored before notifying, so that listeners reading value() see the new pair.
    value_ = {fraction, message};
    notifyListeners();
}

std::vector<CanvasObjectPtr> objectsToExport(const ExportDocument& document, bool includeReferenceImages)
{
    std::vector<CanvasObjectPtr> objects;
    objects.reserve(document.canvasObjects->size());
    // Null entries are dropped here, but hidden objects stay in: only the kind is tested.
    for (const CanvasObjectPtr& object : *document.canvasObjects)
        if (object && (includeReferenceImages || object->kind() != CanvasObjectKind::image))
            objects.push_back(object);
    return objects;
}

Rect exportAreaOf(const ExportDocument& document, const std::vector<CanvasObjectPtr>& objects,
                  const std::optional<std::string>& renderTargetId)
{
    // The render target is looked up among all objects, reference images or not.
    return computeExportBounds(document.boundsSource(objects),
                               renderTargetExportBounds(*document.canvasObjects, renderTargetId));
}

// QSaveFile writes to a temporary file and replaces the target on commit. A throw before that
// discards the temporary file and leaves an existing target as it was.
void writeExportFile(const QString& path, const std::string& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("could not open " + path.toStdString() + ": " + file.errorString().toStdString());
    // The size comparison catches a short write, and commit is then not reached.
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) || !file.commit())
        throw std::runtime_error("could not write " + path.toStdString() + ": " + file.errorString().toStdString());
}

namespace {

// The state of one pass over the glyphs, shared by its callbacks; next is the index of the first
// glyph not yet started.
struct GlyphWalk {
    Shared<std::vector<GlyphPtr>> glyphs;
    std::string logPrefix;
    std::function<UiDone(const GlyphData&, const QImage&)> decoded;
    std::function<void()> done;
    std::size_t next = 0;
};

void walkGlyphs(const std::shared_ptr<ExportRun>& run, const std::shared_ptr<GlyphWalk>& walk)
{
    const std::vector<GlyphPtr>& glyphs = *walk->glyphs;
    while (walk->next < glyphs.size() && !glyphs[walk->next])
        ++walk->next;
    // An empty list, or one of nulls only, gets here on the first call, so done then runs before
    // forEachDecodedGlyph returns.
    if (walk->next >= glyphs.size()) {
        run->guarded(walk->done);
        return;
    }
    // The index moves on before decoding starts, so a glyph that fails is not tried again.
    const GlyphPtr glyph = glyphs[walk->next++];
    const auto failed = [walk, glyph](const std::exception_ptr& error) {
        debugLog(walk->logPrefix + ": failed preloading glyph '" + glyph->alias + "' (" + glyph->id
                 + "): " + describeError(error) + "\n" + currentStackTrace());
    };
    GlyphDecodeCache::instance().ensureDecoded(*glyph).onSettled([run, walk, glyph, failed](const UiFuture<QImage>& image) {
        // Once the run has ended this body is skipped, which stops the walk without calling done.
        run->guarded([&] {
            if (image.hasError()) {
                failed(image.error());
                walkGlyphs(run, walk);
                return;
            }
            // Already settled, so without a decoded callback, or after one that throws, the walk
            // goes straight on to the next glyph.
            UiDone next = UiDone::ready({});
            try {
                if (walk->decoded)
                    next = walk->decoded(*glyph, image.value());
            } catch (...) {
                next = UiDone::ready({});
                failed(std::current_exception());
            }
            next.onSettled([run, walk, failed](const UiDone& settled) {
                if (settled.hasError())
                    failed(settled.error());
                walkGlyphs(run, walk);
            });
        });
    });
}

} // namespace

void ExportRun::forEachDecodedGlyph(Shared<std::vector<GlyphPtr>> glyphs, std::string logPrefix,
                                    std::function<UiDone(const GlyphData&, const QImage&)> decoded, std::function<void()> done)
{
    auto walk = std::make_shared<GlyphWalk>();
    walk->glyphs = std::move(glyphs);
    walk->logPrefix = std::move(logPrefix);
    walk->decoded = std::move(decoded);
    walk->done = std::move(done);
    walkGlyphs(shared_from_this(), walk);
}

ExportRun::ExportRun(std::shared_ptr<ExportProgress> progress, Scheduler& scheduler)
    : progress_(std::move(progress)), scheduler_(scheduler)
{
}

// With the delay of 260 ms, progress reads 0.05 during the pause and 0.15 while the cap heights
// are measured; next waits for that measurement.
void ExportRun::begin(const QString& firstStage, const Shared<std::vector<CanvasObjectPtr>>& objects,
                      std::function<void()> next)
{
    auto self = shared_from_this();
    progress_->set(0.05, QStringLiteral("Preparing export"));
    after(kExportStartDelayMillis, [self, firstStage, objects, next = std::move(next)] {
        self->stage(0.15, firstStage, [self, objects, next] {
            self->await<std::monostate>(CapHeightCache::instance().warmCapHeightsForObjects(*objects),
                                        [next](const std::monostate&) { next(); });
        });
    });
}

void ExportRun::stage(double fraction, const QString& message, std::function<void()> next)
{
    // Keeps a late step from changing the progress after the result has been settled.
    if (ended_)
        return;
    progress_->set(fraction, message);
    yield(std::move(next));
}

void ExportRun::after(std::int64_t millis, std::function<void()> next)
{
    auto self = shared_from_this();
    timer_ = scheduler_.schedule(millis, [self, next = std::move(next)] {
        // The handle holds this callback, which holds the run: let go of it once fired.
        const std::unique_ptr<TimerHandle> fired = std::move(self->timer_);
        self->guarded(next);
    });
}

void ExportRun::yield(std::function<void()> next)
{
    auto self = shared_from_this();
    scheduler_.post([self, next = std::move(next)] { self->guarded(next); });
}

void ExportRun::guarded(const std::function<void()>& fn)
{
    // The flag is tested when the step runs, not when it was queued, so steps still pending at the
    // end do nothing.
    if (ended_)
        return;
    try {
        fn();
    } catch (...) {
        fail(std::current_exception());
    }
}

// finish and fail share the ended flag: the first call settles the promise and later ones are
// ignored. The flag is set before settling, so a listener that calls back into the run finds it
// ended.
void ExportRun::finish(bool written)
{
    if (ended_)
        return;
    ended_ = true;
    promise_.setValue(written);
}

void ExportRun::fail(std::exception_ptr error)
{
    if (ended_)
        return;
    ended_ = true;
    promise_.setError(error);
}

} // namespace vel
