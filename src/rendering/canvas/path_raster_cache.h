#pragma once

// Paths with many curves (label halos, glyph outlines) cost Qt far more to stroke or fill than their
// pixels cost to copy. One drawn a second time with the same paint under the same device scale and place
// within a pixel is rasterised once into an image and copied from then on, from a process-wide cache
// bounded in bytes; a path drawn once is left to Qt. Thread-safe.

#include "rendering/canvas/canvas.h"
#include "rendering/canvas/paint.h"

#include <QPainter>
#include <QPainterPath>

#include <cstdint>
#include <functional>
#include <memory>

namespace vel {

// Paths with fewer elements are left to Qt unless the caller knows them costly (a rounded stroke).
inline constexpr int kRasterCacheFewestElements = 128;

// False when drawPathFromRasterCache surely leaves a path of so many elements to the caller, whatever the
// painter.
inline bool rasterCacheMayTake(int elements, const Paint& paint, int fewestElements = kRasterCacheFewestElements)
{
    return paint.blendMode == BlendMode::srcOver && !paint.shader && elements >= fewestElements;
}
inline bool rasterCacheMayTake(const QPainterPath& path, const Paint& paint, int fewestElements = kRasterCacheFewestElements)
{
    return rasterCacheMayTake(path.elementCount(), paint, fewestElements);
}

// A path, or (with the path left empty) the parts it is made of: the cache then keys and compares by the
// parts, and makes the whole path only to compare with a kept one made from other parts.
struct PathSource {
    const QPainterPath& path;
    PathPartsPtr parts;
};

// Draws the path on the painter, already set up for the paint (outset: how far the paint reaches beyond
// the path, in its units), from a kept image; false, drawing nothing, when the path is not one to keep
// or is seen for the first time. `draw`, when given, draws the path's pixels into the image in place of
// drawPath (on a painter with the same pen and brush).
bool drawPathFromRasterCache(QPainter& painter, const QPainterPath& path, const Paint& paint, double outset,
                             int fewestElements = kRasterCacheFewestElements,
                             const std::function<void(QPainter&)>& draw = {});
bool drawPathFromRasterCache(QPainter& painter, const PathSource& source, const Paint& paint, double outset,
                             int fewestElements = kRasterCacheFewestElements,
                             const std::function<void(QPainter&)>& draw = {});

// Images rasterised so far in the process; tests see a repeated path rasterised once.
std::uint64_t pathRasterCacheRenders();

// Bytes the process-wide cache holds now: its images and the paths they were made from.
std::int64_t pathRasterCacheBytes();

class PathRasterCache;

// A cache of one's own, for a one-off drawing in parts (an export's bands): its copies neither push out
// the screen's nor wait behind them, and go with it.
std::shared_ptr<PathRasterCache> makePathRasterCache();

// While one lives, the calling thread keeps its copies in the given cache instead of the process-wide one.
class PathRasterCacheScope {
public:
    explicit PathRasterCacheScope(PathRasterCache* cache);
    ~PathRasterCacheScope();
    PathRasterCacheScope(const PathRasterCacheScope&) = delete;
    PathRasterCacheScope& operator=(const PathRasterCacheScope&) = delete;

private:
    PathRasterCache* previous_;
};

} // namespace vel
