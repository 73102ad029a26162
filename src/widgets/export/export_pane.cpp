#include "widgets/export/export_pane.h"

#include "widgets/pane_dialog.h"

#include <QPointer>

namespace vel {

DialogRoute* showExportPane(QWidget* context, const std::optional<QString>& title, bool dismissible,
                            const std::function<QWidget*(DialogRoute&)>& content,
                            std::function<void(DialogRoute::Result)> onResult, Clock* clock, Scheduler* scheduler)
{
    DialogOptions options;
    options.barrierDismissible = dismissible;
    options.clock = clock;
    options.scheduler = scheduler;
    return showDialog(context, [&](DialogRoute& route) -> QWidget* {
        QPointer<DialogRoute> r(&route);
        QWidget* body = content(route);
        if (title)
            return new PaneDialog(*title, body);
        return new BlenderPaneShell(body, [r] { if (r) r->close(); });
    }, std::move(onResult), options);
}

} // namespace vel
