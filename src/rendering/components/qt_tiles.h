#pragma once

// The process-wide tile caches of the static layer.

namespace vel {

class CanvasPainter;
class DrawTarget;
struct PaintFrame;

// A tile of the 512-unit grid.
struct V2TileKey {
    int x = 0;
    int y = 0;
    friend bool operator==(const V2TileKey&, const V2TileKey&) = default;
};
// The key direct painting draws under.
inline constexpr V2TileKey kDirectPaintTileKey{-9999, -9999};

// Lines, stations and objects of the visible raster tiles (on-screen targets only).
void _drawQtTiles(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame);
// The 512-unit tile boundaries within the occluder rectangle (on-screen targets only).
void _drawV2TileBoundaries(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame);

} // namespace vel
