#pragma once

#include "strale_ui/menu.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <vector>

namespace vel {

// Opens a vertical menu of the items at a global position in the widget's root overlay, over a barrier
// that takes every press; a primary click on the barrier, or an entry that closes the menu, closes it.
// Closing runs once: the menu is removed and onClose called a single time. Returns the barrier entry
// (nothing when the widget has no overlay), for callers that watch it.
QWidget* showContextMenu(QWidget* context, QPoint globalPosition, std::vector<MenuItem> items,
                         std::function<void()> onClose);

// Where a context menu of the preferred size goes for a pointer at position in an overlay of the given
// size: at least min(192, W - 16) and at most W - 16 wide, at most H - 16 high, beside the pointer on the
// side it fits, 8 px inside the edges.
QRect contextMenuRect(QSize overlay, QSize preferred, QPoint position);

} // namespace vel
