// The cache object: its one instance and what a reset of the painters clears, the read-outs tests and
// benchmarks check, its settings, and the painter's static entry points to it.

#include "rendering/canvas_painter.h"
#include "rendering/lines/lines_v2.h"
#include "rendering/painter_environment.h"
#include "rendering/tiles/qt_tiles_state.h"

#include <algorithm>
#include <thread>
#include <tuple>

namespace vel {

// ---- The cache object ----

QtTileCache::QtTileCache() : state_(std::make_unique<State>())
{
}

namespace {
// Constant-initialised, so it can be read at any time of the process, static teardown included.
QtTileCache* madeCache = nullptr;
} // namespace

// Only reads the pointer, so asking never builds the cache; the answer is null until instance()
// has run once.
QtTileCache* QtTileCache::ifCreated() { return madeCache; }

QtTileCache& QtTileCache::instance()
{
    // The initialiser runs once, even when several threads make the first call together, so the
    // reset is registered once too. The object is never deleted here: no destructor runs at
    // process exit, and the pointer the reset captures stays valid.
    static QtTileCache* cache = [] {
        auto* created = new QtTileCache();
        madeCache = created;
        registerPainterStateReset("qtTiles", [created]() {
            created->clear();
            // And what clear() keeps for records seen before: a reset leaves nothing of an earlier map.
            State& s = created->state();
            // The map by record is keyed by raw address, and the owners list holds the pointers to
            // those records. Both go together with the list by position: owners left behind would
            // make an unchanged list look already measured.
            s.restBounds.clear();
            s.restBoundsOwners.clear();
            s.restBoundsByPosition.clear();
            s.stationRestBounds.clear();
            s.stationRestOwners.clear();
            s.stationRestByPosition.clear();
            s.stationRestKey = 0;
            // The settings return to their defaults as well, so values set for one map or test do
            // not carry over to the next.
            created->resetPictureCaps();
            created->setImageByteBudget(kDefaultTileImageBudget);
            created->setDirectFallbackTiles(16);
            created->setReplayThreads(defaultReplayThreads());
            created->resetCounters();
        });
        return created;
    }();
    return *cache;
}

void QtTileCache::clear()
{
    State& s = *state_;
    // Zero stands for "made for no scene": the next refresh compares its fresh keys with these and
    // takes the new ones.
    s.lineTilesKey = s.stationUnderlayTilesKey = s.stationTopTilesKey = s.canvasObjectTilesKey = 0;
    s.lineSceneKeyParts.clear();
    s.stationSceneKeyParts.clear();
    for (TilePictureMap& map : s.pictures)
        map.clear();
    clearStationPunchoutCache();
    // The lists and the basis must go with the index. With 1000 segments and 3 changed,
    // updateLineIndex would accept a surviving basis and enter only those 3, leaving the other 997
    // out of the emptied index. Without a basis it returns false and everything is built.
    s.lineIndices.clear();
    s.lineIndexLists.clear();
    s.lineIndexBasis.reset();
    s.stationIndices.clear();
    s.objectIndices.clear();
    s.occupied.clear();
    s.occupiedBasis.clear();
    s.stationIndexBasis.clear();
    s.lineIndicesKey = s.stationIndicesKey = s.objectIndicesKey = s.occupiedKey = 0;
    // A map with no content also matches the emptied lists by size, so only the key can tell
    // ensureContentBounds to run again.
    s.contentBoundsKey = 0;
    s.segmentBounds.clear();
    s.stationBounds.clear();
    s.stationBoundsExact.clear();
    s.stationBoundsShift.clear();
    s.objectBounds.clear();
    // Since the rest bounds survive, the next pass may report no replaced record at all. With
    // these flags false it fills the bounds of all records instead of patching only the replaced
    // ones.
    s.segmentBoundsAtRest = s.stationBoundsAtRest = false;
    // The per-record bounds stay: records never change, and their keys guard the rest.
    s.qtTilesKey = 0;
    s.qtRootRect.reset();
    dropAllQtImages(s);
    s.prevHiddenValid = false;
    s.prevHiddenSegmentIds = {};
    s.prevHiddenStationIds = {};
    // Left set, these would send the next refresh down its evict-by-rectangle branch, though no
    // picture is left to evict.
    s.pendingHideEvictRects.reset();
    s.baseSegments.reset();
    s.baseStations.reset();
    s.baseCornerRadii.reset();
    s.baseArcZIndices.reset();
    s.baseStubZIndices.reset();
    s.baseMetroLines.reset();
    s.baseGlyphs.reset();
    s.baseObjects.reset();
    s.baseRasterOwnKey = 0;
    s.baseArcZStamp = s.baseStubZStamp = 0;
    s.rasterLineParts.clear();
    s.rasterStationParts.clear();
    s.rasterObjectParts.clear();
    s.largestRadii = {};
}

void QtTileCache::discardBuildsInFlight()
{
    // Neither line stops or waits for a running build. The entries are forgotten, and the raised
    // epoch tells builds started earlier from later ones.
    state_->inFlight.clear();
    ++state_->epoch;
}

std::size_t QtTileCache::pictureCount(TilePictureSlice slice) const { return state_->map(slice).size(); }
std::size_t QtTileCache::pictureBytes(TilePictureSlice slice) const { return state_->map(slice).bytes(); }
bool QtTileCache::hasPicture(TilePictureSlice slice, V2TileKey key) const { return state_->map(slice).find(key) != nullptr; }
PicturePtr QtTileCache::picture(TilePictureSlice slice, V2TileKey key) const
{
    const PicturePtr* found = state_->map(slice).find(key);
    return found ? *found : nullptr;
}
std::vector<V2TileKey> QtTileCache::pictureKeys(TilePictureSlice slice) const { return state_->map(slice).keys(); }
bool QtTileCache::hasImage(const QtTileKey& key) const { return state_->images.count(key) != 0; }
QImage QtTileCache::image(const QtTileKey& key) const
{
    // A missing tile gives a null QImage. A found one is returned by value, which is cheap because
    // QImage shares its pixels until one copy is written to.
    const auto found = state_->images.find(key);
    return found == state_->images.end() ? QImage() : found->second.image;
}
std::vector<QtTileKey> QtTileCache::imageKeys() const
{
    std::vector<QtTileKey> out;
    for (const auto& [key, image] : state_->images)
        out.push_back(key);
    // Sorted by level, then row, then column, so the result does not hang on the map's own order:
    // at one level, x 5 in row 0 comes before x 0 in row 1.
    std::sort(out.begin(), out.end(), [](const QtTileKey& a, const QtTileKey& b) {
        return std::tie(a.level, a.y, a.x) < std::tie(b.level, b.y, b.x);
    });
    return out;
}
std::size_t QtTileCache::imagesInFlight() const { return state_->inFlight.size(); }
std::int64_t QtTileCache::imageBytes() const { return state_->imageBytes(); }
std::optional<Rect> QtTileCache::rootRect() const { return state_->qtRootRect; }
// The map counts the rectangles reaching each tile and drops a tile whose count falls to zero, so
// the key's presence is the answer.
bool QtTileCache::occupied(V2TileKey key) const { return state_->occupied.count(key) != 0; }
std::size_t QtTileCache::occupiedCount() const { return state_->occupied.size(); }
std::vector<int> QtTileCache::lineIndexOf(V2TileKey key) const
{
    std::vector<int> out;
    const auto found = state_->lineIndices.find(key);
    if (found == state_->lineIndices.end())
        return out;
    for (const auto& [group, list] : found->second)
        out.insert(out.end(), list.begin(), list.end());
    // Segments are grouped by line, so the joined lists need not ascend: groups {4, 9} and {2}
    // come out as 2, 4, 9.
    std::sort(out.begin(), out.end());
    return out;
}
std::vector<int> QtTileCache::stationIndexOf(V2TileKey key) const
{
    // Already ascending without a sort: a full build appends stations in order, and an update
    // inserts each number at its lower bound.
    const auto found = state_->stationIndices.find(key);
    return found == state_->stationIndices.end() ? std::vector<int>{} : found->second;
}
std::vector<int> QtTileCache::objectIndexOf(V2TileKey key) const
{
    const auto found = state_->objectIndices.find(key);
    return found == state_->objectIndices.end() ? std::vector<int>{} : found->second;
}
// A reference into the live state, by segment position: a later refresh or clear() changes what
// the caller sees.
const std::vector<Rect>& QtTileCache::segmentBounds() const { return state_->segmentBounds; }
const QtTileCounters& QtTileCache::counters() const { return state_->counters; }
void QtTileCache::resetCounters()
{
    state_->counters = {};
    state_->lastFrame = {};
}
const QtFrameSquares& QtTileCache::lastFrameSquares() const { return state_->lastFrame; }
void QtTileCache::setPictureCap(TilePictureSlice slice, std::size_t cap) { state_->map(slice).setCap(cap); }
void QtTileCache::setPictureByteCap(TilePictureSlice slice, std::size_t bytes) { state_->map(slice).setByteCap(bytes); }
void QtTileCache::resetPictureCaps()
{
    for (TilePictureMap& map : state_->pictures)
        map.resetCap();
}
void QtTileCache::setImageByteBudget(std::int64_t bytes) { state_->imageBudget = bytes; }
std::int64_t QtTileCache::imageByteBudget() const { return state_->imageBudget; }
void QtTileCache::setDirectFallbackTiles(std::size_t tiles) { state_->directFallbackTiles = tiles; }
int defaultReplayThreads()
{
    // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMostReplayThreads);
}

void QtTileCache::setReplayThreads(int threads) { state_->replayThreads = std::clamp(threads, 1, kMostReplayThreads); }

// ---- The painter's static entry points ----

void CanvasPainter::clearV2TileCache(const std::string& /*reason*/)
{
    // Makes the cache if there is none yet. Only clear() runs, not the full reset, so the rest
    // bounds by record are kept.
    QtTileCache::instance().clear();
}

namespace {
// Lives outside the cache's state, so neither clear() nor the registered reset changes it.
bool keyDiffLogs = false;
} // namespace

void CanvasPainter::setV2KeyDiffLogsEnabled(bool enabled)
{
    if (keyDiffLogs != enabled)
        keyDiffLogs = enabled;
}

bool CanvasPainter::v2KeyDiffLogsEnabled() { return keyDiffLogs; }

} // namespace vel
