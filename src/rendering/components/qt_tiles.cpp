#include "rendering/components/qt_tiles.h"

namespace vel {

void _drawQtTiles(const CanvasPainter&, DrawTarget&, const PaintFrame&)
{
    // Nothing yet: the tile caches fill this in.
}

void _drawV2TileBoundaries(const CanvasPainter&, DrawTarget&, const PaintFrame&)
{
    // Nothing yet: the tile caches fill this in.
}

} // namespace vel
