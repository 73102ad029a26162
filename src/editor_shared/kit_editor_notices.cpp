/*
 * Shows the editor's notices with the kit's widgets: toasts, the question asked on closing, and a
 * progress dialog while a map opens. All three work without a context: the toast is dropped, the
 * question is answered with cancel, and the progress shows only the busy cursor. KitOpenProgress
 * keeps its route and a cursor flag from begin() until end() or a press of Cancel, and whichever
 * comes first clears both.
 */
#include "editor_shared/kit_editor_notices.h"

#include "strale_ui/button.h"
#include "strale_ui/overlay.h"
#include "strale_ui/progress.h"
#include "strale_ui/text_label.h"
#include "strale_ui/toast.h"

#include <QGuiApplication>
#include <QVBoxLayout>

#include <memory>

namespace vel {

namespace {

// The kit's labels hold one line each: the text's lines stacked, an empty line as a gap.
QWidget* linesOf(const std::string& text)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Empty parts are kept by the split, so "A\n\nB" gives a label, a gap of 12 pixels and a
    // second label.
    for (const QString& line : QString::fromStdString(text).split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            layout->addSpacing(12);
        else
            layout->addWidget(new TextLabel(line));
    }
    return column;
}

} // namespace

void KitToastSink::showToast(ToastSeverity severity, const std::string& message, const std::string& title)
{
    if (!context_)
        return;
    AppToastOptions options;
    options.isMobile = mobile_;
    // An empty message is passed on as no message at all; the title is passed in either case.
    showAppToast(context_, severity, message.empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(message)),
                 QString::fromStdString(title), options);
}

void KitCloseDialog::ask(const std::string& title, const std::string& text, const std::vector<CloseDialogButton>& buttons,
                         std::function<void(CloseChoice)> answered)
{
    // Shared because both the dialog's result callback and the fallback at the end need the same
    // function.
    auto answer = std::make_shared<std::function<void(CloseChoice)>>(std::move(answered));
    DialogRoute* route = nullptr;
    if (context_) {
        DialogOptions options;
        options.barrierDismissible = false;
        options.clock = clock_;
        options.scheduler = scheduler_;
        // The builder borrows title, text and buttons by reference, so it has to run before ask()
        // returns. A route that closes without a result, or with one that is no int, counts as
        // cancel.
        route = showDialog(
            context_,
            [&](DialogRoute& r) -> QWidget* {
                DialogRoute* closing = &r;
                std::vector<QWidget*> actions;
                for (const CloseDialogButton& button : buttons) {
                    // The choice travels through the route as an int in a QVariant and is cast
                    // back to CloseChoice in the result callback.
                    const int choice = static_cast<int>(button.choice);
                    const auto press = [closing, choice] { closing->close(QVariant(choice)); };
                    const QString label = QString::fromStdString(button.label);
                    if (button.primary)
                        actions.push_back(new PrimaryButton(label, press));
                    else
                        actions.push_back(new SecondaryButton(label, press));
                }
                return new AlertDialog(linesOf(text), QString::fromStdString(title), actions);
            },
            [answer](DialogRoute::Result result) {
                (*answer)(result && result->canConvert<int>() ? static_cast<CloseChoice>(result->toInt()) : CloseChoice::cancel);
            },
            options);
    }
    // Without a window to show it in, the window is not closed on a guess.
    if (!route)
        (*answer)(CloseChoice::cancel);
}

KitOpenProgress::~KitOpenProgress()
{
    // Without this an open dialog or the busy cursor would outlast the object.
    end();
}

void KitOpenProgress::begin(const std::string& fileName, std::function<void()> cancel)
{
    // A second begin() first closes the dialog of the one before, without running its cancel
    // callback.
    end();
    if (!cursorSet_) {
        // Qt stacks override cursors, so each one set needs exactly one restore; cursorSet_ keeps
        // track of that.
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        cursorSet_ = true;
    }
    if (!context_)
        return;
    DialogOptions options;
    options.barrierDismissible = false;
    options.clock = clock_;
    options.scheduler = scheduler_;
    // The route's result is only ever a press of Cancel: end() closes it without calling back.
    auto onCancel = std::make_shared<std::function<void()>>(std::move(cancel));
    route_ = showDialog(
        context_,
        [&](DialogRoute& r) -> QWidget* {
            DialogRoute* closing = &r;
            auto* column = new QWidget;
            auto* layout = new QVBoxLayout(column);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(12);
            layout->addWidget(new TextLabel(QString::fromStdString(fileName)));
            layout->addWidget(new LinearProgressIndicator(std::nullopt));
            auto* cancelButton = new SecondaryButton(QStringLiteral("Cancel"), [closing] { closing->close(QVariant(true)); });
            return new AlertDialog(column, QStringLiteral("Opening map"), std::vector<QWidget*>{cancelButton});
        },
        [this, onCancel](DialogRoute::Result result) {
            if (!result)
                return;
            // The route and the cursor are cleared before the callback runs, so a cancel that
            // calls end() finds nothing left to undo.
            route_ = nullptr;
            if (cursorSet_) {
                QGuiApplication::restoreOverrideCursor();
                cursorSet_ = false;
            }
            if (*onCancel)
                (*onCancel)();
        },
        options);
}

void KitOpenProgress::end()
{
    if (route_) {
        DialogRoute* route = route_;
        // Cleared before close(), so anything that calls end() while the route closes does not
        // close it a second time.
        route_ = nullptr;
        route->close();
    }
    if (cursorSet_) {
        QGuiApplication::restoreOverrideCursor();
        cursorSet_ = false;
    }
}

} // namespace vel
