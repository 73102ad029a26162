#pragma once

// The picture side of the tile caches as the raster side uses it.

#include "rendering/tiles/qt_tiles_state.h"

#include <array>

namespace vel {

// The pictures of one grid tile, held by whoever replays them later (a raster build), so that the caps
// cannot take them away in between.
struct TilePictureSet {
    V2TileKey key;
    std::array<PicturePtr, kTilePictureSlices> slices;
};

// Records every missing picture of the occupied tiles the rectangle touches (the structures must be fresh)
// and returns each tile's pictures, taken as soon as the tile is recorded.
std::vector<TilePictureSet> recordTilePictures(const CanvasPainter& painter, const Rect& rect, const LineRenderCache& cache);
// The same for several rectangles, each tile once, in the order the rectangles first reach it. The track and
// station slices of the tiles are recorded side by side on the replay threads when the passes allow it;
// the pictures are the same as recorded one after another.
std::vector<TilePictureSet> recordTilePictures(const CanvasPainter& painter, const std::vector<Rect>& rects,
                                               const LineRenderCache& cache);
// The present pictures of the occupied tiles of the rectangle, in tile order.
std::vector<TilePictureSet> collectTilePictures(const Rect& rect);
// Whether the canvas object draws in the slice (before-lines, mid or foreground) at the grid's z level.
bool objectInSlice(const CanvasObjectData& object, TilePictureSlice slice, int gridZLevel);
// Each tile clipped to its own snapped square: before-lines objects, underlay, lines; then top, mid and
// foreground objects.
void replayLowerSlices(Canvas& canvas, const std::vector<TilePictureSet>& tiles, bool report);
void replayUpperSlices(Canvas& canvas, const std::vector<TilePictureSet>& tiles);
// What a reported replay of the lower slices tells the debug probe.
void reportLowerSlices(const std::vector<TilePictureSet>& tiles);

} // namespace vel
