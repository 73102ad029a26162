/*
 * Opens either of two pane dialogs over the context from the same content, result callback and
 * options; whether a title is present decides which.
 */
#include "widgets/export/export_pane.h"

#include "strale_ui/pane_dialog.h"


namespace vel {

PaneRoute* showExportPane(QWidget* context, const std::optional<QString>& title, bool dismissible,
                          PaneContentBuilder content, std::function<void(PaneRoute::Result)> onResult, Clock* clock,
                          Scheduler* scheduler)
{
    PaneDialogOptions options;
    options.dismissible = dismissible;
    options.clock = clock;
    options.scheduler = scheduler;
    // Only an absent title selects the untitled shell; an empty string still opens the titled
    // pane.
    if (title)
        return showPaneDialog(context, *title, std::move(content), std::move(onResult), options);
    return showBlenderPaneDialog(context, std::move(content), std::move(onResult), options);
}

} // namespace vel
