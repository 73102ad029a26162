/*
 * Decides by logical width whether the compact touch layout applies; a width of exactly 900 does
 * not count.
 */
#include "models/functions/device_layout.h"

#include <QWindow>

namespace vel {

bool isCompactTouchLayout(double logicalWidth) { return logicalWidth < kCompactTouchLayoutMaxWidth; }

bool isCompactTouchLayout(const QWindow& window) { return isCompactTouchLayout(static_cast<double>(window.width())); }

} // namespace vel
