#pragma once

// The process-wide tile caches of the static layer: the 512-unit grid with its content bounds, occupied
// tiles and per-tile indices; the scene keys that say when cached work is stale; six maps of recorded
// pictures per grid tile; and a quadtree of raster images over the map, built in the background and drawn
// one per visible square. Everything here is touched on the UI thread only.

#include "core/rect.h"
#include "models/document_containers.h"
#include "models/metro_line.h"
#include "models/segments/base_segment.h"
#include "rendering/canvas/picture.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vel {

class Canvas;
class CanvasPainter;
class DrawTarget;
struct LineRenderCache;
struct PaintFrame;

// A tile of the 512-unit grid.
struct V2TileKey {
    int x = 0;
    int y = 0;
    friend bool operator==(const V2TileKey&, const V2TileKey&) = default;

    struct Hash {
        std::size_t operator()(const V2TileKey& k) const noexcept
        {
            return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.x)) << 32)
                                              ^ static_cast<std::uint32_t>(k.y));
        }
    };
};
// The key direct painting draws under.
inline constexpr V2TileKey kDirectPaintTileKey{-9999, -9999};
inline constexpr double kV2TileSize = 512.0;

// A square of the raster quadtree: level 0 (the whole root) to 6.
struct QtTileKey {
    int level = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const QtTileKey&, const QtTileKey&) = default;
    // "3/4,2"
    std::string text() const;

    struct Hash {
        std::size_t operator()(const QtTileKey& k) const noexcept
        {
            return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(k.level) << 56)
                                              ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.x)) << 28)
                                              ^ static_cast<std::uint32_t>(k.y));
        }
    };
};
inline constexpr int kQtMaxLevel = 6;
inline constexpr int kMostReplayThreads = 8;
// One thread per core, at most kMostReplayThreads.
int defaultReplayThreads();
inline constexpr int kQtTilePixels = 1024;
// What the raster images may hold: levels 0 and 1 (about 26 MB with their copies) and a 1600 x 1000 view's
// squares with their copies (about 40-50 MB) stay in any case, so beyond the view little of other levels
// is kept; a zoom back to one builds its squares again.
inline constexpr std::int64_t kDefaultTileImageBudget = 80ll << 20;

// ---- The grid ----

// The tiles the rectangle touches, rows outermost, both ascending; nothing for an empty or non-finite one.
// A right or bottom edge on a tile boundary does not reach the next tile.
std::vector<V2TileKey> _tileKeysForRect(const Rect& rect);
void forEachTileKey(const Rect& rect, const std::function<void(V2TileKey)>& fn);
Rect v2TileRect(V2TileKey key);

// The widths every tile structure is measured with, from the painter's lines.
struct TileMargins {
    double maxW = 8;          // widest line, 8 without lines
    double maxP = 5;          // widest padding, 5 without lines
    double tile = 17;         // M: how far a tile picture reaches beyond its tile
    double index = 31;        // how far a segment is indexed beyond its bounds
    double hideEvict = 42;    // E: how far a hide/show toggle evicts beyond the item
};
TileMargins tileMarginsFor(const std::vector<MetroLinePtr>& lines);

// ---- Scene keys ----

using SceneKeyValue = std::variant<std::int64_t, double, bool, std::string>;
// Named values in a fixed order.
using SceneKeyParts = std::vector<std::pair<std::string, SceneKeyValue>>;
std::uint64_t sceneKeyOf(const SceneKeyParts& parts);

SceneKeyParts _v2LineSceneKeyPartsNow(const CanvasPainter& painter);
SceneKeyParts _v2StationSceneKeyPartsNow(const CanvasPainter& painter);
SceneKeyParts _v2CanvasObjectSceneKeyPartsNow(const CanvasPainter& painter);
std::uint64_t _v2LineSceneKey(const CanvasPainter& painter);
std::uint64_t _v2StationSceneKey(const CanvasPainter& painter);
std::uint64_t _v2CanvasObjectSceneKey(const CanvasPainter& painter);
// The raster images' key: the three scene keys, the tile borders switch and the paper.
std::uint64_t qtRasterSceneKey(const CanvasPainter& painter);

// Whether the two part lists have one size and every part of `current` not excluded has an equal value
// under its name in `previous`.
bool _v2PartsEqualExcept(const SceneKeyParts& previous, const SceneKeyParts& current,
                         const std::vector<std::string>& excluded);
// The members of previous that current lacks, then those of current that previous lacks.
std::vector<std::string> _v2SymDiffStrings(const StringSet& previous, const StringSet& current);
// The rectangles a hide/show toggle since the baseline touches, or none when the change is more than that.
std::optional<std::vector<Rect>> _v2ComputeHideEvictRects(const CanvasPainter& painter, const SceneKeyParts& lineNow,
    const SceneKeyParts& stationNow, const SceneKeyParts& linePrevious, const SceneKeyParts& stationPrevious,
    double inflate);

// The rectangles an edit since the baseline touches, when the scene keys changed only through the document
// records (segments, stations, canvas objects, corner radii and junction levels replaced, added or removed,
// everything else as before); none when the change is more than that or nothing is known to compare with.
// Each changed item counts with its bounds before and after, grown by inflate plus the reach of fillets
// and padding, so that neighbours whose joins change are covered; stations reaching into those rectangles
// and every segment of a dashed or road line with a changed segment come in whole.
std::optional<std::vector<Rect>> _v2ComputeEditEvictRects(const CanvasPainter& painter, double inflate);

// A segment's world bounds at its drag position, grown by inflate.
Rect _v2SegmentWorldBounds(const CanvasPainter& painter, const BaseSegment& segment, double inflate);

// ---- The process-wide state, for the painter and for tests ----

enum class TilePictureSlice { beforeLines, underlay, lines, top, mid, foreground };
inline constexpr int kTilePictureSlices = 6;

// The read-outs tests and benchmarks check.
struct QtTileCounters {
    std::int64_t picturesRecorded = 0;
    std::int64_t lineIndexBuilds = 0;
    std::int64_t lineIndexUpdates = 0;  // of the builds, those that moved only the changed segments
    std::int64_t stationIndexBuilds = 0;
    std::int64_t stationIndexUpdates = 0; // of the builds, those that moved only the changed stations
    std::int64_t objectIndexBuilds = 0;
    std::int64_t occupiedBuilds = 0;
    std::int64_t occupiedUpdates = 0;     // of the builds, those that moved only the changed items
    std::int64_t contentBoundsBuilds = 0;
    std::int64_t buildsStarted = 0;
    std::int64_t buildsStored = 0;
    std::int64_t buildsDiscarded = 0;
    std::int64_t buildsFailed = 0;
    std::int64_t tilesWalked = 0;       // squares of the visible range looked at, content or not
    std::int64_t deviceCopiesMade = 0;  // images resampled to their on-screen size
    std::int64_t squaresScaledByPainter = 0; // squares drawn without a copy of their on-screen size
    std::int64_t imagesFromChildren = 0;     // images made by halving their four children's
    std::int64_t fullRasterInvalidations = 0;
    std::int64_t partialRasterInvalidations = 0;
    std::int64_t editRasterInvalidations = 0;  // the partial ones an edit of records caused
    std::int64_t imagesPatched = 0;            // images an edit's rectangles were drawn anew into
    std::int64_t directFallbacks = 0;          // frames that drew their squares without images directly
    std::int64_t sideBySideReplays = 0;        // replays of squares' pictures on several threads side by side
    std::int64_t sideBySideRecordings = 0;     // recordings of tiles' track and station slices likewise
    std::int64_t peakImageBytes = 0;
};

// How the last frame drawn through the quadtree drew its visible squares with content.
struct QtFrameSquares {
    std::int64_t frame = 0;
    int level = 0;
    std::int64_t visible = 0;
    std::int64_t own = 0; // from their own image: sharp
    // The others, by what some part of them came from:
    std::int64_t coarser = 0;      // an ancestor's image, magnified
    std::int64_t finer = 0;        // their descendants' images, reduced
    std::int64_t fromPictures = 0; // their grid tiles' pictures, or drawn directly
    friend bool operator==(const QtFrameSquares&, const QtFrameSquares&) = default;
};

class QtTileCache {
public:
    // Created at first use and never destroyed.
    static QtTileCache& instance();
    // The instance if it was made; never makes it (for code that may run during static teardown).
    static QtTileCache* ifCreated();

    // Drops every cache of the grid, the pictures and the quadtree; builds in flight store nothing.
    void clear();
    // Builds in flight store nothing and touch nothing of their inputs any more: for an owner of inputs
    // that goes away (the painters of a canvas borrow some of its state).
    void discardBuildsInFlight();

    // ---- read-outs
    std::size_t pictureCount(TilePictureSlice slice) const;
    // About what a slice's pictures hold on the heap (their operations and paths).
    std::size_t pictureBytes(TilePictureSlice slice) const;
    bool hasPicture(TilePictureSlice slice, V2TileKey key) const;
    PicturePtr picture(TilePictureSlice slice, V2TileKey key) const;
    // The keys of a slice in recording order.
    std::vector<V2TileKey> pictureKeys(TilePictureSlice slice) const;
    bool hasImage(const QtTileKey& key) const;
    // The square's raster image; null when it has none.
    QImage image(const QtTileKey& key) const;
    std::vector<QtTileKey> imageKeys() const;
    std::size_t imagesInFlight() const;
    std::int64_t imageBytes() const;
    std::optional<Rect> rootRect() const;
    bool occupied(V2TileKey key) const;
    std::size_t occupiedCount() const;
    // The segment indices of a tile under each (line, z); empty when none.
    std::vector<int> lineIndexOf(V2TileKey key) const;
    std::vector<int> stationIndexOf(V2TileKey key) const;
    std::vector<int> objectIndexOf(V2TileKey key) const;
    const std::vector<Rect>& segmentBounds() const;
    const QtTileCounters& counters() const;
    void resetCounters();
    const QtFrameSquares& lastFrameSquares() const;

    // ---- settings
    // The caps on the number of pictures of a slice (2500 for track and station slices, 1500 for objects)
    // and on their bytes (48 MiB a slice, the pictures nested in them counted); the oldest go first. The
    // reset restores both.
    void setPictureCap(TilePictureSlice slice, std::size_t cap);
    void setPictureByteCap(TilePictureSlice slice, std::size_t bytes);
    void resetPictureCaps();
    // The raster images (with their on-screen copies) are kept within this many bytes, least recently drawn
    // first out; levels 0 and 1 and the images of the current frame always stay. kDefaultTileImageBudget
    // by default.
    void setImageByteBudget(std::int64_t bytes);
    std::int64_t imageByteBudget() const;
    // Squares without any image are drawn from their grid tiles' pictures when those are at most this many
    // occupied tiles (16 by default), else drawn directly: recording and replaying a zoomed-out view's
    // hundreds of tiles costs several times the direct drawing, and the builds record in their own tasks.
    void setDirectFallbackTiles(std::size_t tiles);
    // The grid tiles of the squares a frame draws from their pictures are recorded and replayed side by side
    // on this many threads (1 to 8; one per core by default); 1 does both on the frame's thread alone.
    void setReplayThreads(int threads);

    struct State;
    State& state() { return *state_; }

private:
    QtTileCache();
    std::unique_ptr<State> state_;
};

// ---- The painter's operations ----

// Applies the picture invalidation and brings bounds, occupied tiles and indices up to date.
void _refreshV2TileStructures(const CanvasPainter& painter);
// The above, then records every missing picture of the occupied tiles the rectangle touches.
void _ensureQtFlatPictures(const CanvasPainter& painter, const Rect& rect, const LineRenderCache& cache);
// Before-lines objects, underlays and lines of every occupied tile of the rectangle, each tile clipped to its
// own square snapped to whole device units.
void _drawFlatPicturesForRect(Canvas& canvas, const Rect& rect, bool report = false);
// Station tops, mid and foreground objects, likewise.
void _drawFlatStationTopPicturesForRect(Canvas& canvas, const Rect& rect);
// The station indices whose indexed bounds meet the rectangle's tiles, each once, in tile order.
std::vector<int> _stationIndicesForWorldRect(const Rect& rect);

// The raster side's invalidation against the painter's raster scene key.
void _applyQtRasterInvalidation(const CanvasPainter& painter);
// The content rectangles the quadtree root is made from.
std::vector<Rect> _qtRootContentBounds(const CanvasPainter& painter);
Rect _computeQtRootRect(const CanvasPainter& painter);
// The shallowest level whose squares span at most 1024 device pixels at the zoom and pixel ratio.
int qtNativeLevel(const Rect& root, double scale, double devicePixelRatio);
Rect _qtTileWorldRect(const QtTileKey& key, const Rect& root);
// The world point whose screen position is rounded to whole screen units.
Point snapWorldToDevicePx(Point world, Point offset, double scale);
Rect snapRectToDevicePx(const Rect& world, Point offset, double scale);

// Lines, stations and objects of the visible raster tiles (on-screen targets only).
void _drawQtTiles(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame);
// The 512-unit tile boundaries within the occluder rectangle (on-screen targets only).
void _drawV2TileBoundaries(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame);

} // namespace vel
