#include "provider/map_data_state.h"

#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/functions/geometry.h"
#include "provider/geometry_state.h"
#include "provider/id_set.h"
#include "provider/selection_state.h"
#include "provider/spatial_grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace vel {

namespace {

using PointMap = std::unordered_map<Point, Point, PointHash>;

// Stations closer than this to a line's track join that line.
constexpr double kStationAttachDistance = 0.1;
// Below this many moved stations a plain scan beats building an index.
constexpr std::size_t kIndexedStationThreshold = 16;

// One straight or arc segment that a moved station may attach to.
struct TrackPiece {
    const BaseSegment* segment;
    std::optional<ArcGeometry> arc; // resolved arcs only
};

// Straight and arc segments make the track pieces; biarcs are left out.
std::optional<TrackPiece> trackPieceOf(const SegmentPtr& segment)
{
    if (segment->isBiarc())
        return std::nullopt;
    TrackPiece piece{segment.get(), std::nullopt};
    if (const ArcSegment* arc = segment->asArc())
        piece.arc = arc->resolveGeometry();
    return piece;
}

bool touches(const TrackPiece& piece, const Point& position)
{
    const BaseSegment& segment = *piece.segment;
    if (segment.start() == position || segment.end() == position)
        return true;
    if (segment.isStraight())
        return distToSegment(position, segment.start(), segment.end()) < kStationAttachDistance;
    return piece.arc && distToArc(position, piece.arc->start, piece.arc->end, piece.arc->clockwise, piece.arc->radius)
                            < kStationAttachDistance;
}

// The region in which a point can touch the piece, or nothing when it is unbounded.
std::optional<GridBox> reachOf(const TrackPiece& piece)
{
    const BaseSegment& segment = *piece.segment;
    GridBox box = GridBox::around(segment.start(), kStationAttachDistance)
                      .united(GridBox::around(segment.end(), kStationAttachDistance));
    if (piece.arc) {
        // A point near the arc lies within two radii of its chord's midpoint.
        const Point middle = (piece.arc->start + piece.arc->end) / 2;
        box = box.united(GridBox::around(middle, 2 * piece.arc->radius + kStationAttachDistance));
    }
    if (!box.isFinite())
        return std::nullopt;
    return box;
}

// Line ids of the pieces that each position touches, in segment order, each once: a plain scan, for
// a few positions when no index is at hand.
std::vector<std::vector<std::int64_t>> lineIdsByScan(const std::vector<SegmentPtr>& segments,
                                                     const std::vector<Point>& positions)
{
    std::vector<std::vector<std::int64_t>> ids(positions.size());
    for (const SegmentPtr& segment : segments) {
        const std::optional<TrackPiece> piece = trackPieceOf(segment);
        if (!piece)
            continue;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (!touches(*piece, positions[i]))
                continue;
            std::vector<std::int64_t>& list = ids[i];
            if (std::find(list.begin(), list.end(), segment->lineId()) == list.end())
                list.push_back(segment->lineId());
        }
    }
    return ids;
}

} // namespace

// The straight and arc segments of one segment list, with a grid over their reach. Holding the list
// keeps its segments alive, so the pieces' pointers stay valid and an unchanged list is recognised by
// a pointer walk.
struct TrackIndex {
    std::vector<SegmentPtr> segments;
    std::vector<TrackPiece> pieces; // in segment order
    SpatialGrid grid;                // over piece numbers

    explicit TrackIndex(const std::vector<SegmentPtr>& list) : segments(list)
    {
        for (const SegmentPtr& segment : segments) {
            if (const std::optional<TrackPiece> piece = trackPieceOf(segment)) {
                grid.insert(pieces.size(), reachOf(*piece));
                pieces.push_back(*piece);
            }
        }
    }

    bool indexes(const std::vector<SegmentPtr>& list) const
    {
        if (list.size() != segments.size())
            return false;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i] != segments[i])
                return false;
        return true;
    }

    // Line ids of the pieces that each position touches, in segment order, each once.
    std::vector<std::vector<std::int64_t>> lineIdsAt(const std::vector<Point>& positions) const
    {
        std::vector<std::vector<std::int64_t>> ids(positions.size());
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            grid.query(GridBox::around(positions[i], 0), candidates);
            std::vector<std::int64_t>& list = ids[i];
            for (std::size_t k : candidates) {
                const TrackPiece& piece = pieces[k];
                if (!touches(piece, positions[i]))
                    continue;
                const std::int64_t lineId = piece.segment->lineId();
                if (std::find(list.begin(), list.end(), lineId) == list.end())
                    list.push_back(lineId);
            }
        }
        return ids;
    }
};

const TrackIndex* MapDataProvider::currentTrackIndex() const
{
    return trackIndex_ && trackIndex_->indexes(segments) ? trackIndex_.get() : nullptr;
}

const TrackIndex& MapDataProvider::trackIndex() const
{
    if (!trackIndex_ || !trackIndex_->indexes(segments))
        trackIndex_ = std::make_shared<const TrackIndex>(segments);
    return *trackIndex_;
}

namespace {

// Selected node ids as points, keeping only ids in the canonical form a segment end can have.
std::unordered_set<Point, PointHash> selectedNodePoints(const IdSet& nodeIds)
{
    std::unordered_set<Point, PointHash> points;
    for (const std::string& id : nodeIds) {
        if (const std::optional<Point> point = offsetFromNodeId(id))
            points.insert(*point);
    }
    return points;
}

// Whether a segment end is one of the selected nodes (ids compared as text).
bool isSelectedNode(const Point& point, const std::unordered_set<Point, PointHash>& points, const IdSet& nodeIds)
{
    return points.count(point) && nodeIds.contains(nodeIdForOffset(point));
}

} // namespace

bool MapDataProvider::translateSelectedObjects(const Point& delta, GeometryProvider& geometry,
                                               const IdSet& canvasObjectIds, const IdSet& nodeIds,
                                               const IdSet& segmentIds, const IdSet& stationIds)
{
    if (delta.x == 0 && delta.y == 0)
        return false;
    if (!delta.isFinite())
        throw std::invalid_argument("translateSelectedObjects: the delta must be finite");
    NotifyBatch batch(*this);

    PointMap nodeMoves;
    for (const std::string& id : nodeIds) {
        const Point from = offsetFromNodeIdCanvas(id);
        nodeMoves[from] = from + delta;
    }
    PointMap pointMoves = nodeMoves;
    for (const SegmentPtr& segment : segmentIds.empty() ? std::span<SegmentPtr>() : std::span<SegmentPtr>(segments)) {
        if (!segment->isBiarc() && segmentIds.contains(segment->id())) {
            pointMoves[segment->start()] = segment->start() + delta;
            pointMoves[segment->end()] = segment->end() + delta;
        }
    }

    // Without moved nodes or selected segments no segment changes: skip the walk over the track.
    const bool segmentsMove = !nodeMoves.empty() || !segmentIds.empty();
    for (SegmentPtr& slot : segmentsMove ? std::span<SegmentPtr>(segments) : std::span<SegmentPtr>()) {
        const BaseSegment& segment = *slot;
        const bool selected = segmentIds.contains(segment.id());
        if (segment.isBiarc()) {
            if (selected)
                slot = segment.copyWith(SegmentChanges{.start = segment.start() + delta, .end = segment.end() + delta});
            continue;
        }
        Point start = segment.start();
        Point end = segment.end();
        if (selected) {
            start = start + delta;
            end = end + delta;
        } else {
            if (const auto moved = nodeMoves.find(start); moved != nodeMoves.end())
                start = moved->second;
            if (const auto moved = nodeMoves.find(end); moved != nodeMoves.end())
                end = moved->second;
        }
        if (start == segment.start() && end == segment.end())
            continue;
        if (start == end) {
            // A zero-length segment stays in the document as moved.
            slot = segment.copyWith(SegmentChanges{.start = start, .end = end});
            continue;
        }
        if (const ArcSegment* arc = segment.asArc()) {
            const Point startShift = start - segment.start();
            const Point endShift = end - segment.end();
            if ((startShift - endShift).distance() < 0.01) {
                slot = arc->copyWith(SegmentChanges{.start = start, .end = end}, arc->center() + startShift);
                continue;
            }
            SegmentFields f = segment.fields();
            f.start = start;
            f.end = end;
            f.entryTangent = f.exitTangent = unitChord(start, end);
            f.startCap = f.endCap = CapStyle::round;
            slot = std::make_shared<const StraightSegment>(std::move(f));
            continue;
        }
        const Point direction = unitChord(start, end);
        slot = static_cast<const StraightSegment&>(segment).copyWith(SegmentChanges{.start = start, .end = end},
                                                                     direction, direction);
    }

    if (!stationIds.empty()) {
        std::vector<std::size_t> moved;
        std::vector<Point> positions;
        for (std::size_t i = 0; i < stations.size(); ++i) {
            if (stationIds.contains(stations[i]->id)) {
                moved.push_back(i);
                positions.push_back(stations[i]->position + delta);
            }
        }
        const TrackIndex* index = positions.size() >= kIndexedStationThreshold ? &trackIndex() : currentTrackIndex();
        std::vector<std::vector<std::int64_t>> lineIds =
            index ? index->lineIdsAt(positions) : lineIdsByScan(segments, positions);
        for (std::size_t k = 0; k < moved.size(); ++k) {
            StationDataPtr& station = stations[moved[k]];
            StationData::Changes changes;
            changes.position = positions[k];
            changes.nodeId = nodeIdForOffset(positions[k]);
            changes.lineIds = std::move(lineIds[k]);
            station = station->copyWith(changes);
        }
    }

    // The moving set: the selected objects, then the generated children of selected instances, each once.
    std::vector<std::string> moving;
    std::unordered_set<std::string> movingSet;
    const auto addMoving = [&](const std::string& id) {
        if (movingSet.insert(id).second)
            moving.push_back(id);
    };
    for (const std::string& id : canvasObjectIds)
        addMoving(id);
    std::unordered_set<std::string> instanceIds; // ids whose first object is a prefab instance
    std::unordered_set<std::string> seen;
    for (const CanvasObjectPtr& object : canvasObjects) {
        if (!seen.insert(object->id).second || object->kind() != CanvasObjectKind::prefabInstance)
            continue;
        instanceIds.insert(object->id);
        if (!canvasObjectIds.contains(object->id))
            continue;
        for (const std::string& child : static_cast<const PrefabInstanceObjectData&>(*object).generatedChildIds)
            addMoving(child);
    }
    if (!moving.empty()) {
        for (CanvasObjectPtr& object : canvasObjects) {
            if (movingSet.count(object->id))
                object = object->copyWithCommon({.position = object->position + delta});
        }
    }

    if (!pointMoves.empty())
        geometry.remapOffsets(pointMoves);

    for (const std::string& id : moving) {
        if (instanceIds.count(id))
            regeneratePrefabInstance(id);
    }
    notifyListeners();
    return true;
}

void MapDataProvider::deleteSelectedObjects(GeometryProvider& geometry, SelectionProvider& selection)
{
    const IdSet stationIds = selection.selectedStationIds();
    const IdSet segmentIds = selection.selectedSegmentIds();
    const IdSet nodeIds = selection.selectedNodeIds();
    const IdSet imageIds = selection.selectedImageIds();
    if (stationIds.empty() && segmentIds.empty() && nodeIds.empty() && imageIds.empty())
        return;

    // Segments: the selected ones and the straight and arc segments at a selected node.
    const auto nodePoints = selectedNodePoints(nodeIds);
    std::vector<SegmentPtr> removedSegments;
    std::erase_if(segments, [&](const SegmentPtr& segment) {
        bool doomed = segmentIds.contains(segment->id());
        if (!doomed && !segment->isBiarc() && !nodePoints.empty())
            doomed = isSelectedNode(segment->start(), nodePoints, nodeIds)
                     || isSelectedNode(segment->end(), nodePoints, nodeIds);
        if (doomed)
            removedSegments.push_back(segment);
        return doomed;
    });
    // Highest index first, as removal one by one would clean up.
    std::reverse(removedSegments.begin(), removedSegments.end());
    removeSegmentGeometry(removedSegments, geometry);

    bool geometryChanged = false;
    if (!stationIds.empty()) {
        std::erase_if(stations, [&](const StationDataPtr& station) { return stationIds.contains(station->id); });
        // Entries of removed stations would otherwise be saved with the document.
        for (const std::string& id : stationIds) {
            stationParentOf.erase(id);
            geometryChanged |= geometry.hiddenStationIds.erase(id);
            geometryChanged |= geometry.selectionLockedStationIds.erase(id);
        }
    }

    std::unordered_set<std::string> doomedObjects(imageIds.begin(), imageIds.end());
    for (const CanvasObjectPtr& object : canvasObjects) {
        if (object->kind() != CanvasObjectKind::prefabInstance || !imageIds.contains(object->id))
            continue;
        const auto& instance = static_cast<const PrefabInstanceObjectData&>(*object);
        doomedObjects.insert(instance.generatedChildIds.begin(), instance.generatedChildIds.end());
    }
    if (!doomedObjects.empty()) {
        std::vector<std::string> removedIds;
        std::erase_if(canvasObjects, [&](const CanvasObjectPtr& object) {
            if (!doomedObjects.count(object->id))
                return false;
            removedIds.push_back(object->id);
            return true;
        });
        for (const std::string& id : removedIds) {
            imageParentOf.erase(id);
            geometryChanged |= geometry.hiddenImageIds.erase(id);
            geometryChanged |= geometry.selectionLockedImageIds.erase(id);
        }
    }
    if (geometryChanged)
        geometry.markChanged();

    selection.clearSelection();
    notifyListeners();
}

void MapDataProvider::toggleHideSelectedObjects(GeometryProvider& geometry, SelectionProvider& selection)
{
    const IdSet stationIds = selection.selectedStationIds();
    const IdSet segmentIds = selection.selectedSegmentIds();
    const IdSet nodeIds = selection.selectedNodeIds();
    const IdSet imageIds = selection.selectedImageIds();
    const std::optional<std::string> collectionId = selection.selectedCollectionId();
    if (stationIds.empty() && segmentIds.empty() && nodeIds.empty() && imageIds.empty() && !collectionId)
        return;

    const auto nodePoints = selectedNodePoints(nodeIds);
    std::vector<std::pair<std::string, bool>> toggled; // id, is a biarc
    for (const SegmentPtr& segment : segments) {
        bool chosen = segmentIds.contains(segment->id());
        if (!chosen && !segment->isBiarc() && !nodePoints.empty())
            chosen = isSelectedNode(segment->start(), nodePoints, nodeIds)
                     || isSelectedNode(segment->end(), nodePoints, nodeIds);
        if (chosen)
            toggled.emplace_back(segment->id(), segment->isBiarc());
    }
    for (const auto& [id, biarc] : toggled) {
        if (biarc)
            geometry.toggleBiarcVisibility(id);
        else
            geometry.toggleSegmentVisibility(id);
    }
    for (const std::string& id : stationIds)
        geometry.toggleStationVisibility(id);
    for (const std::string& id : imageIds)
        geometry.toggleImageVisibility(id);
    if (collectionId)
        geometry.toggleCollectionVisibility(*collectionId);
}

namespace {

// Segments of lines drawn alike (same style, width and colour) never need separate z-indices.
struct StyleKey {
    bool known = false;
    int style = 0;
    double width = 0;
    std::uint32_t argb = 0;
    std::int64_t missingLineId = 0;

    friend bool operator==(const StyleKey&, const StyleKey&) = default;
};

struct UnionFind {
    std::vector<std::size_t> parent;
    explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
    std::size_t find(std::size_t x)
    {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void unite(std::size_t a, std::size_t b) { parent[find(a)] = find(b); }
};

// Chord boxes are widened a little past the overlap test's own tolerances.
constexpr double kChordBoxPad = 1e-4;

} // namespace

std::int64_t MapDataProvider::resolveZIndexConflicts()
{
    std::vector<std::size_t> track; // indices of straight and arc segments
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!segments[i]->isBiarc())
            track.push_back(i);
    }
    if (track.size() < 2)
        return 0;

    std::unordered_map<std::int64_t, StyleKey> lineStyles;
    for (const MetroLinePtr& line : metroLines)
        lineStyles.try_emplace(line->id, StyleKey{true, static_cast<int>(line->style), line->width, line->color.argb, 0});
    std::vector<StyleKey> keys(track.size());
    for (std::size_t k = 0; k < track.size(); ++k) {
        const std::int64_t lineId = segments[track[k]]->lineId();
        const auto found = lineStyles.find(lineId);
        keys[k] = found != lineStyles.end() ? found->second : StyleKey{false, 0, 0, 0, lineId};
    }

    SpatialGrid grid;
    for (std::size_t k = 0; k < track.size(); ++k) {
        const BaseSegment& segment = *segments[track[k]];
        GridBox box = GridBox::around(segment.start(), kChordBoxPad).united(GridBox::around(segment.end(), kChordBoxPad));
        grid.insert(k, box.isFinite() ? std::optional<GridBox>(box) : std::nullopt);
    }

    UnionFind components(track.size());
    std::vector<bool> connected(track.size(), false);
    bool anyConflict = false;
    std::vector<std::size_t> candidates;
    for (std::size_t k = 0; k < track.size(); ++k) {
        const BaseSegment& p = *segments[track[k]];
        const GridBox box = GridBox::around(p.start(), kChordBoxPad).united(GridBox::around(p.end(), kChordBoxPad));
        if (box.isFinite())
            grid.query(box, candidates);
        else
            grid.all(candidates);
        for (std::size_t j : candidates) {
            if (j <= k || keys[j] == keys[k])
                continue;
            const BaseSegment& q = *segments[track[j]];
            if (!segmentsOverlapOrCross(p.start(), p.end(), q.start(), q.end()))
                continue;
            components.unite(k, j);
            connected[k] = connected[j] = true;
            anyConflict = true;
        }
    }
    if (!anyConflict)
        return 0;

    std::unordered_map<std::size_t, std::vector<std::size_t>> members;
    for (std::size_t k = 0; k < track.size(); ++k) {
        if (connected[k])
            members[components.find(k)].push_back(track[k]);
    }
    std::int64_t changed = 0;
    for (auto& [root, group] : members) {
        std::sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
            const BaseSegment& x = *segments[a];
            const BaseSegment& y = *segments[b];
            if (x.zIndex() != y.zIndex())
                return x.zIndex() < y.zIndex();
            if (x.lineId() != y.lineId())
                return x.lineId() < y.lineId();
            return x.id() < y.id();
        });
        const std::int64_t base = segments[group.front()]->zIndex();
        for (std::size_t k = 0; k < group.size(); ++k) {
            SegmentPtr& slot = segments[group[k]];
            const std::int64_t z = base + static_cast<std::int64_t>(k);
            if (slot->zIndex() != z) {
                slot = slot->copyWith(SegmentChanges{.zIndex = z});
                ++changed;
            }
        }
    }
    if (changed > 0)
        notifyListeners();
    return changed;
}

} // namespace vel
