#pragma once

// What the three exports share after their options pane: the progress value the progress pane shows,
// the objects and area to export, and the run of stages on the UI thread (each stage sets the progress
// and yields once so that the pane repaints; a step that throws ends the run with its error).

#include "core/change_notifier.h"
#include "platform/clock.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/export/export_painter_inputs.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

struct ExportProgressValue {
    double fraction = 0.0;
    QString message;
    friend bool operator==(const ExportProgressValue&, const ExportProgressValue&) = default;
};

// The one (fraction, message) pair of a running export; the flow sets it, the progress pane listens.
class ExportProgress : public ChangeNotifier {
public:
    const ExportProgressValue& value() const { return value_; }
    void set(double fraction, const QString& message);

private:
    ExportProgressValue value_;
};

// The canvas objects in document order, reference images only when asked for.
std::vector<CanvasObjectPtr> objectsToExport(const ExportDocument& document, bool includeReferenceImages);
// The area the export covers: the chosen render target's rectangle, else the bounds of the objects.
Rect exportAreaOf(const ExportDocument& document, const std::vector<CanvasObjectPtr>& objects,
                  const std::optional<std::string>& renderTargetId);

// What every export's job holds: its copy of the document, the options and hooks it was started with, and
// the objects and area they choose.
template <class Options, class Hooks>
struct ExportJob {
    ExportDocument document;
    Options options;
    Hooks hooks;
    Shared<std::vector<CanvasObjectPtr>> objects;
    Rect area;

    void start(ExportDocument d, Options o, Hooks h)
    {
        document = std::move(d);
        options = std::move(o);
        hooks = std::move(h);
        objects = std::make_shared<const std::vector<CanvasObjectPtr>>(objectsToExport(document, options.includeReferenceImages));
        area = exportAreaOf(document, *objects, options.renderTargetId);
    }
};

// Writes the file atomically; fails with the reason.
void writeExportFile(const QString& path, const std::string& bytes);

// The flow's delay between showing the progress pane and its first stage.
inline constexpr std::int64_t kExportStartDelayMillis = 260;

// One export's steps. Create it with std::make_shared; each callback runs on the UI thread and may throw.
class ExportRun : public std::enable_shared_from_this<ExportRun> {
public:
    ExportRun(std::shared_ptr<ExportProgress> progress, Scheduler& scheduler);

    // Settles with true once the file is written (after "Done"), false when the run ended without one,
    // or with the error of the failed step.
    UiFuture<bool> result() const { return promise_.future(); }
    ExportProgress& progress() const { return *progress_; }
    Scheduler& scheduler() const { return scheduler_; }

    // The flows' common start: (0.05, "Preparing export"), the pause, the first stage, the objects' cap
    // heights measured; then next.
    void begin(const QString& firstStage, const Shared<std::vector<CanvasObjectPtr>>& objects, std::function<void()> next);
    // Sets the progress, yields once, then runs next.
    void stage(double fraction, const QString& message, std::function<void()> next);
    // Runs next after the delay.
    void after(std::int64_t millis, std::function<void()> next);
    // Runs next on the next event-loop turn.
    void yield(std::function<void()> next);
    // Runs next once the future settles; its error ends the run.
    template <typename T>
    void await(const UiFuture<T>& future, std::function<void(const T&)> next)
    {
        auto self = shared_from_this();
        future.onSettled([self, next = std::move(next)](const UiFuture<T>& done) {
            self->guarded([&] { next(done.value()); });
        });
    }
    // Runs fn; what it throws ends the run.
    void guarded(const std::function<void()>& fn);
    // Decodes every glyph of the list one after another, hands each decoded image to decoded (which may
    // return a future to await before the next glyph), then runs done. A glyph that fails is logged as
    // "<logPrefix>: failed preloading glyph '<alias>' (<id>): <error>" and passed over.
    void forEachDecodedGlyph(Shared<std::vector<GlyphPtr>> glyphs, std::string logPrefix,
                             std::function<UiDone(const GlyphData&, const QImage&)> decoded, std::function<void()> done);
    void finish(bool written);
    void fail(std::exception_ptr error);
    bool ended() const { return ended_; }

private:
    std::shared_ptr<ExportProgress> progress_;
    Scheduler& scheduler_;
    UiPromise<bool> promise_;
    std::unique_ptr<TimerHandle> timer_;
    bool ended_ = false;
};

} // namespace vel
