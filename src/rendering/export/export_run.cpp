#include "rendering/export/export_run.h"

namespace vel {

void ExportProgress::set(double fraction, const QString& message)
{
    value_ = {fraction, message};
    notifyListeners();
}

std::vector<CanvasObjectPtr> objectsToExport(const ExportDocument& document, bool includeReferenceImages)
{
    std::vector<CanvasObjectPtr> objects;
    objects.reserve(document.canvasObjects->size());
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

ExportRun::ExportRun(std::shared_ptr<ExportProgress> progress, Scheduler& scheduler)
    : progress_(std::move(progress)), scheduler_(scheduler)
{
}

void ExportRun::stage(double fraction, const QString& message, std::function<void()> next)
{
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
    if (ended_)
        return;
    try {
        fn();
    } catch (...) {
        fail(std::current_exception());
    }
}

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
