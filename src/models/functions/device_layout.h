#pragma once

class QWindow;

namespace vel {

// Windows narrower than this many logical pixels get the compact touch layout.
inline constexpr double kCompactTouchLayoutMaxWidth = 900.0;

bool isCompactTouchLayout(double logicalWidth);
// By the window's logical width as the toolkit reports it.
bool isCompactTouchLayout(const QWindow& window);

} // namespace vel
