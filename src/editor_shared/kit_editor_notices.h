#pragma once

// The editor's toasts and its unsaved-changes dialog, shown by the kit in the window of a context widget.

#include "editor_shared/editor_clipboard.h"
#include "editor_shared/editor_files.h"
#include "platform/clock.h"
#include "strale_ui/overlay.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace vel {

// Every editor toast through showAppToast (5 s; the kit picks the mobile style by the window's width
// unless told).
class KitToastSink : public ToastSink {
public:
    explicit KitToastSink(QWidget* context, std::optional<bool> mobile = std::nullopt) : context_(context), mobile_(mobile) {}
    void showToast(ToastSeverity severity, const std::string& message, const std::string& title) override;

private:
    QPointer<QWidget> context_;
    std::optional<bool> mobile_;
};

// The close question as the kit's alert dialog on the window's overlay; a press outside does not close it.
class KitCloseDialog : public CloseDialogPort {
public:
    explicit KitCloseDialog(QWidget* context, Clock* clock = nullptr, Scheduler* scheduler = nullptr)
        : context_(context), clock_(clock), scheduler_(scheduler)
    {
    }
    void ask(const std::string& title, const std::string& text, const std::vector<CloseDialogButton>& buttons,
             std::function<void(CloseChoice)> answered) override;

private:
    QPointer<QWidget> context_;
    Clock* clock_;
    Scheduler* scheduler_;
};

// Opening a map as the kit's dialog on the window's overlay: the file's name, a running bar and Cancel,
// with the busy cursor over the window until it ends.
class KitOpenProgress : public OpenProgressPort {
public:
    explicit KitOpenProgress(QWidget* context, Clock* clock = nullptr, Scheduler* scheduler = nullptr)
        : context_(context), clock_(clock), scheduler_(scheduler)
    {
    }
    ~KitOpenProgress() override;
    void begin(const std::string& fileName, std::function<void()> cancel) override;
    void end() override;
    bool isShown() const { return route_ != nullptr; }

private:
    QPointer<QWidget> context_;
    Clock* clock_;
    Scheduler* scheduler_;
    QPointer<DialogRoute> route_;
    bool cursorSet_ = false;
};

} // namespace vel
