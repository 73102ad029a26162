#pragma once

// The state behind QtTileCache, shared by the grid, picture and raster parts of the tile caches.

#include "rendering/canvas_painter_inputs.h"
#include "rendering/lines/lines.h"
#include "rendering/tiles/qt_tiles.h"

#include <array>
#include <list>
#include <unordered_map>
#include <unordered_set>

namespace vel {

// Pictures of one slice per grid tile, first recorded first out beyond the cap.
class TilePictureMap {
public:
    // The default byte cap of each slice's map.
    static constexpr std::size_t kDefaultByteCap = std::size_t{48} << 20;

    explicit TilePictureMap(std::size_t cap = 2500) : cap_(cap), defaultCap_(cap) {}

    const PicturePtr* find(V2TileKey key) const
    {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    void insert(V2TileKey key, PicturePtr picture)
    {
        if (index_.count(key))
            return;
        bytes_ += bytesOf(picture);
        order_.emplace_back(key, std::move(picture));
        index_.emplace(key, std::prev(order_.end()));
        trim();
    }
    // The picture taken out, if there was one.
    PicturePtr erase(V2TileKey key)
    {
        const auto it = index_.find(key);
        if (it == index_.end())
            return nullptr;
        PicturePtr picture = std::move(it->second->second);
        bytes_ -= bytesOf(picture);
        order_.erase(it->second);
        index_.erase(it);
        return picture;
    }
    void clear()
    {
        index_.clear();
        order_.clear();
        bytes_ = 0;
    }
    std::size_t size() const { return order_.size(); }
    std::size_t bytes() const { return bytes_; }
    std::vector<V2TileKey> keys() const
    {
        std::vector<V2TileKey> out;
        for (const auto& entry : order_)
            out.push_back(entry.first);
        return out;
    }
    void setCap(std::size_t cap)
    {
        cap_ = cap;
        trim();
    }
    void setByteCap(std::size_t bytes)
    {
        byteCap_ = bytes;
        trim();
    }
    void resetCap()
    {
        cap_ = defaultCap_;
        byteCap_ = kDefaultByteCap;
        trim();
    }

private:
    // Nested pictures count: a tile's station slices keep the stations' layers alive after their own cache
    // let them go.
    static std::size_t bytesOf(const PicturePtr& picture) { return picture ? picture->approxBytesWithNested() : 0; }

    // The newest picture stays whatever its size: a build takes it right after recording it.
    void trim()
    {
        while (order_.size() > cap_ || (bytes_ > byteCap_ && order_.size() > 1)) {
            bytes_ -= bytesOf(order_.front().second);
            index_.erase(order_.front().first);
            order_.pop_front();
        }
    }

    using Entry = std::pair<V2TileKey, PicturePtr>;
    std::list<Entry> order_;
    std::unordered_map<V2TileKey, std::list<Entry>::iterator, V2TileKey::Hash> index_;
    std::size_t cap_;
    std::size_t defaultCap_;
    std::size_t byteCap_ = kDefaultByteCap;
    std::size_t bytes_ = 0;
};

// A copy of (part of) a tile image resampled to the size it showed at on screen.
struct QtDeviceCopy {
    QImage image;
    Rect source; // the part of the tile image the copy was made from, image pixels
    std::int64_t lastUsedFrame = 0;
};

// A raster image of a quadtree square, with copies resampled to the sizes it last showed at on screen.
struct QtTileImage {
    // Snapped to whole device pixels, a square's on-screen size alternates by one pixel with the fraction of
    // the view's offset: a pan keeps a copy of each size.
    static constexpr std::size_t kCopies = 2;

    QImage image;
    std::array<QtDeviceCopy, kCopies> copies;
    std::int64_t lastDrawnFrame = 0;
    // World rectangles an edit changed since the image was made: drawn anew the next time it shows.
    std::vector<Rect> patches;
    std::int64_t bytes() const
    {
        std::int64_t total = image.sizeInBytes();
        for (const QtDeviceCopy& copy : copies)
            total += copy.image.sizeInBytes();
        return total;
    }
    void dropCopies() { copies = {}; }
};

struct QtTileCache::State {
    // ---- grid
    std::vector<Rect> segmentBounds;
    std::vector<Rect> stationBounds;
    std::vector<Rect> objectBounds;
    std::uint64_t contentBoundsKey = 0;
    // The segment bounds at rest, per record, so that an edit re-measures only the records it replaced.
    std::unordered_map<const BaseSegment*, Rect> restBounds;
    std::vector<SegmentPtr> restBoundsOwners;
    std::vector<Rect> restBoundsByPosition; // beside restBoundsOwners
    // The same for the stations' label-and-ring bounds, valid while the lines, glyphs and label typography
    // they were measured with stay: exact (a label layout each) or, until a question needs the layout, two
    // rectangles they lie between, told from the label's characters.
    struct StationRest {
        Rect lower;
        Rect upper;
        bool exact = false;
    };
    std::unordered_map<const StationData*, StationRest> stationRestBounds;
    std::vector<StationDataPtr> stationRestOwners;
    std::vector<StationRest> stationRestByPosition;
    std::uint64_t stationRestKey = 0;
    // Beside stationBounds: whether it holds a station's exact bounds or an upper bound that reaches the
    // same tiles, and how far a drag moved it from rest.
    std::vector<char> stationBoundsExact;
    std::vector<Point> stationBoundsShift;
    // Whether segmentBounds and stationBounds were made without a drag (then they follow from the rest
    // bounds, and stationBounds from the margin they were told with): an edit renews only its records there.
    bool segmentBoundsAtRest = false;
    bool stationBoundsAtRest = false;
    double stationBoundsTile = 0;

    // How many items reach each occupied tile, so that an edit can take its items out again.
    std::unordered_map<V2TileKey, int, V2TileKey::Hash> occupied;
    std::uint64_t occupiedKey = 0;
    // The rectangles the counts were made from (segments, then stations, then objects) and how many of each:
    // an edit of lists of the same lengths moves only the items whose rectangle changed.
    std::vector<Rect> occupiedBasis;
    std::array<std::size_t, 3> occupiedBasisSizes{};
    std::unordered_map<V2TileKey, SegmentsByLineZ, V2TileKey::Hash> lineIndices;
    std::uint64_t lineIndicesKey = 0;
    // The line index's segment numbers per tile, ascending, and what they were made from: an edit of a few
    // segments of a list of the same length moves only their numbers and regroups only the tiles it touches.
    std::unordered_map<V2TileKey, std::vector<int>, V2TileKey::Hash> lineIndexLists;
    struct LineIndexBasis {
        Shared<std::vector<SegmentPtr>> segments;
        std::vector<Rect> bounds;
        double margin = 0;
        bool arcs = true;
        bool straights = true;
        std::int64_t hiddenFingerprint = 0;
        Shared<StringSet> hidden;
    };
    std::optional<LineIndexBasis> lineIndexBasis;
    std::unordered_map<V2TileKey, std::vector<int>, V2TileKey::Hash> stationIndices;
    std::uint64_t stationIndicesKey = 0;
    // The rectangle each station was indexed with, likewise followed through an edit.
    std::vector<Rect> stationIndexBasis;
    std::unordered_map<V2TileKey, std::vector<int>, V2TileKey::Hash> objectIndices;
    std::uint64_t objectIndicesKey = 0;

    // ---- picture keys and the hide/show baseline
    std::uint64_t lineTilesKey = 0;
    std::uint64_t stationUnderlayTilesKey = 0;
    std::uint64_t stationTopTilesKey = 0;
    std::uint64_t canvasObjectTilesKey = 0;
    SceneKeyParts lineSceneKeyParts;
    SceneKeyParts stationSceneKeyParts;
    StringSet prevHiddenSegmentIds;
    StringSet prevHiddenStationIds;
    bool prevHiddenValid = false;
    // The lists the baseline was taken with: a hide/show toggle evicts partly only when they are the same.
    Shared<std::vector<SegmentPtr>> baseSegments;
    Shared<std::vector<StationDataPtr>> baseStations;
    Shared<CornerRadiusMap> baseCornerRadii;
    Shared<JunctionZIndexMap> baseArcZIndices;
    Shared<StubZIndexMap> baseStubZIndices;
    // What an edit is measured against: the lists of lines, glyphs and objects, the raster key's own parts
    // (paper and tile borders) and the scene key parts the images were made under.
    Shared<std::vector<MetroLinePtr>> baseMetroLines;
    Shared<std::vector<GlyphPtr>> baseGlyphs;
    Shared<std::vector<CanvasObjectPtr>> baseObjects;
    std::uint64_t baseRasterOwnKey = 0;
    std::uint64_t baseArcZStamp = 0;
    std::uint64_t baseStubZStamp = 0;
    SceneKeyParts rasterLineParts;
    SceneKeyParts rasterStationParts;
    SceneKeyParts rasterObjectParts;
    // The largest corner radius of the last two maps measured, held so that their addresses stay theirs.
    std::array<std::pair<Shared<CornerRadiusMap>, double>, 2> largestRadii;
    // The rectangles the picture side evicts next, handed over by the raster side's partial invalidation.
    std::optional<std::vector<Rect>> pendingHideEvictRects;

    std::array<TilePictureMap, kTilePictureSlices> pictures{TilePictureMap(1500), TilePictureMap(2500),
        TilePictureMap(2500), TilePictureMap(2500), TilePictureMap(1500), TilePictureMap(1500)};

    // ---- raster
    std::uint64_t qtTilesKey = 0;
    std::optional<Rect> qtRootRect;
    std::unordered_map<QtTileKey, QtTileImage, QtTileKey::Hash> images;
    // Key → the build that holds it; a newer build of the key replaces the entry.
    std::unordered_map<QtTileKey, std::uint64_t, QtTileKey::Hash> inFlight;
    // Bumped by every raster invalidation and by clear(): a build of an older epoch stores nothing.
    std::uint64_t epoch = 1;
    std::uint64_t nextBuildId = 1;
    std::int64_t frame = 0;
    std::int64_t imageBudget = kDefaultTileImageBudget;
    // Images stored since the free heap was last handed back.
    int storedSinceHeapRelease = 0;
    std::size_t directFallbackTiles = 16;
    int replayThreads = defaultReplayThreads();

    QtTileCounters counters;
    QtFrameSquares lastFrame;

    TilePictureMap& map(TilePictureSlice slice) { return pictures[static_cast<std::size_t>(slice)]; }
    const TilePictureMap& map(TilePictureSlice slice) const { return pictures[static_cast<std::size_t>(slice)]; }
    std::int64_t imageBytes() const
    {
        std::int64_t total = 0;
        for (const auto& [key, entry] : images)
            total += entry.bytes();
        return total;
    }
};

// Drops the raster images and in-flight builds, keeping or forgetting the root.
void dropAllQtImages(QtTileCache::State& s);
// Lays out the labels whose upper bounds could widen the root beyond the exact content bounds, so that
// the content rectangles make the root the exact bounds would.
void refineStationBoundsForRoot(const CanvasPainter& painter, QtTileCache::State& s);

} // namespace vel
