#pragma once

// The square the raster quadtree of the static layer is laid over.

#include "core/rect.h"

#include <vector>

namespace vel {

// On an unbounded canvas: the union of the content rectangles grown by 40 and made square about its
// centre; the empty rectangle without content or with an edge that is not finite. On a bounded paper of
// width × height grid cells (10 units each): the paper made square about its centre.
Rect computeQtRootRect(bool canvasUnbounded, int canvasWidth, int canvasHeight, const std::vector<Rect>& content);

} // namespace vel
