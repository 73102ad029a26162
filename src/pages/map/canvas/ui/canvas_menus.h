#pragma once

// The canvas's context menu and station rename dialog, shown with the kit: the controller builds the
// entries and asks for the dialog; this turns them into the kit's menu and dialog over the canvas's window.

#include "pages/map/canvas/ui/context_items.h"
#include "strale_ui/menu.h"

#include <QPoint>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vel {

class DialogRoute;
class MapCanvasState;

// The canvas entries as kit entries: labels, enable flags, the Delete key glyph, actions run on a tap.
std::vector<MenuItem> kitMenuItems(const std::vector<CanvasMenuItem>& items);

// The "Rename Station" dialog: a focused text field holding the text, "Cancel" (changes nothing) and
// "Rename" (hands the text as typed to rename, then closes). Nothing opens without an overlay.
DialogRoute* showRenameStationDialog(QWidget* context, const std::string& text,
                                     std::function<void(const std::string&)> rename);

// Sets the state's menu and dialog callbacks to show them over the context widget (the canvas). Closing
// the menu clears the state's menu fields; nothing is shown or cleared once the context is gone.
void installCanvasMenus(MapCanvasState& state, QWidget* context);

} // namespace vel
