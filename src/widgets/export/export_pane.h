#pragma once

// How the export flows open their panes over the editor: the options in the untitled pane shell, the
// progress in a titled pane. The one place that chooses the cards and the route.

#include "strale_ui/pane_dialog.h"

#include <functional>
#include <optional>

namespace vel {

// Opens the content over the context's window: in the untitled shell (with its close button) when there
// is no title, else in a titled pane without a close button. dismissible: a press beside the pane closes
// it with no result. nullptr when the context has no overlay.
PaneRoute* showExportPane(QWidget* context, const std::optional<QString>& title, bool dismissible,
                          PaneContentBuilder content, std::function<void(PaneRoute::Result)> onResult,
                          Clock* clock = nullptr, Scheduler* scheduler = nullptr);

} // namespace vel
