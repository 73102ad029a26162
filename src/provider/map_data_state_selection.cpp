/*
 * Moves, deletes, hides and restacks map objects picked by id, and keeps the lookups these edits
 * search with. An edit gathers the list positions it needs first and replaces entries afterwards,
 * because a lookup describes a list as it stood when last followed. Segments, stations and canvas
 * objects are swapped for changed copies, and the side tables of the map and geometry providers
 * are updated in the same call. Both track deletions go through eraseTrack, which reports geometry
 * changes back so that its caller marks them once. An edit that tells the map's listeners does so
 * last, with its changes in place.
 */
#include "provider/map_data_state.h"

#include "core/id_set.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/functions/geometry.h"
#include "provider/geometry_state.h"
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

// Whether a station at `position` joins the track of the straight or arc segment at `index`.
bool touchesTrack(const SegmentLookup& lookup, std::size_t index, const Point& position)
{
    const BaseSegment& segment = *lookup.segments()[index];
    // An exact end counts before any distance is measured, so an arc for which arcAt gives no
    // geometry can still be joined at its two ends.
    if (segment.start() == position || segment.end() == position)
        return true;
    if (segment.isStraight())
        return distToSegment(position, segment.start(), segment.end()) < kStationAttachDistance;
    const std::optional<ArcGeometry>& arc = lookup.arcAt(index);
    return arc && distToArc(position, arc->start, arc->end, arc->clockwise, arc->radius) < kStationAttachDistance;
}

// Line ids of the straight and arc segments whose track the position touches, in segment order, each once.
std::vector<std::int64_t> lineIdsAt(const SegmentLookup& lookup, const Point& position)
{
    std::vector<std::int64_t> ids;
    // trackNear narrows the search with the same distance that touchesTrack then tests exactly; a
    // smaller distance here would lose stations that should join.
    for (const std::size_t i : lookup.trackNear(position, kStationAttachDistance)) {
        if (!touchesTrack(lookup, i, position))
            continue;
        const std::int64_t lineId = lookup.segments()[i]->lineId();
        if (std::find(ids.begin(), ids.end(), lineId) == ids.end())
            ids.push_back(lineId);
    }
    return ids;
}

// Sorted, each once.
void sortUnique(std::vector<std::size_t>& positions)
{
    std::sort(positions.begin(), positions.end());
    // std::unique drops only neighbouring equals, so the sort must come first: {4, 1, 4} becomes
    // {1, 4, 4} and then {1, 4}.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

} // namespace

const SegmentLookup& MapDataProvider::segmentLookup() const
{
    // Following on each call lets code in the middle of an edit see segments it has just replaced,
    // which translateSelectedObjects relies on when it attaches stations to the moved track.
    segmentLookup_.follow(segments);
    return segmentLookup_;
}

void MapDataProvider::adoptSegmentLookup(SegmentLookup&& lookup)
{
    // The offered lookup is taken only when the own one is out of date and the offered one fits
    // the present list; otherwise the argument is left unmoved.
    if (!segmentLookup_.describes(segments) && lookup.describes(segments))
        segmentLookup_ = std::move(lookup);
}

const MapDataProvider::StationIdIndex& MapDataProvider::stationIdIndex() const
{
    stationIdIndex_.follow(stations);
    return stationIdIndex_;
}

const SegmentLookup& MapDataProvider::settledSegmentLookup() const
{
    // The list is followed once per revision. A change that has not yet moved revision() goes
    // unnoticed here, so code that is still editing uses segmentLookup() instead.
    if (settledSegmentsRevision_ != revision()) {
        segmentLookup_.follow(segments);
        settledSegmentsRevision_ = revision();
    }
    return segmentLookup_;
}

std::optional<std::size_t> MapDataProvider::settledStationIndexById(const std::string& id) const
{
    // Stations have their own revision mark, because each index is brought up to date only when it
    // is asked for; a shared mark would let one follow pass for the other.
    if (settledStationsRevision_ != revision()) {
        stationIdIndex_.follow(stations);
        settledStationsRevision_ = revision();
    }
    const std::vector<std::size_t> positions = stationIdIndex_.positionsOf(id);
    if (positions.empty())
        return std::nullopt;
    // Several stations may carry the same id; the first position the index gives stands for them.
    return positions.front();
}

std::vector<std::size_t> MapDataProvider::settledCanvasObjectPositionsById(const std::string& id) const
{
    if (settledCanvasObjectsRevision_ != revision()) {
        canvasObjectIdIndex_.follow(canvasObjects);
        settledCanvasObjectsRevision_ = revision();
    }
    // Unlike the station variant this hands back all positions found, so objects sharing an id can
    // be told apart; an unknown id gives an empty list.
    return canvasObjectIdIndex_.positionsOf(id);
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
    // The point test comes first because it is a plain hash lookup; the id text is built only for
    // ends that pass it, and that text then decides.
    return points.count(point) && nodeIds.contains(nodeIdForOffset(point));
}

} // namespace

// Moves the chosen objects by delta in a fixed order: segments, stations, canvas objects, geometry
// offsets, then prefab regeneration. Returns false only for a zero delta; any other finite delta
// notifies and returns true, even when no id matches anything.
bool MapDataProvider::translateSelectedObjects(const Point& delta, GeometryProvider& geometry,
                                               const IdSet& canvasObjectIds, const IdSet& nodeIds,
                                               const IdSet& segmentIds, const IdSet& stationIds)
{
    if (delta.x == 0 && delta.y == 0)
        return false;
    // Checked before anything is touched, so a refused delta leaves the map as it was.
    if (!delta.isFinite())
        throw std::invalid_argument("translateSelectedObjects: the delta must be finite");
    NotifyBatch batch(*this);

    PointMap nodeMoves;
    for (const std::string& id : nodeIds) {
        const Point from = offsetFromNodeIdCanvas(id);
        // Keyed by point, so two ids that parse to the same place give one move.
        nodeMoves[from] = from + delta;
    }
    // The segments that change: the selected ones and those with an end at a moved node, found by lookup.
    std::vector<std::size_t> selected;
    std::vector<std::size_t> touched;
    if (!segmentIds.empty() || !nodeMoves.empty()) {
        // Positions are collected before the first slot is replaced, as the lookup describes the
        // unmoved list. With neither segments nor nodes chosen it is not consulted at all.
        const SegmentLookup& lookup = segmentLookup();
        for (const std::string& id : segmentIds)
            for (const std::size_t i : lookup.withId(id))
                selected.push_back(i);
        sortUnique(selected);
        // touched contains all of selected plus the segments at moved nodes, so one pass covers
        // both and visits a segment once even if several reasons apply.
        touched = selected;
        for (const auto& [from, to] : nodeMoves)
            for (const std::size_t i : lookup.atPoint(from))
                touched.push_back(i);
        sortUnique(touched);
    }
    // These moves serve geometry.remapOffsets only; the segment loop reads nodeMoves. With a
    // segment from (0,0) to (10,0) selected and a delta of (5,0), (10,0) maps to (15,0) here, yet
    // an unselected neighbour ending at (10,0) stays unless that node is selected too.
    PointMap pointMoves = nodeMoves;
    for (const std::size_t i : selected) {
        const BaseSegment& segment = *segments[i];
        if (!segment.isBiarc()) {
            pointMoves[segment.start()] = segment.start() + delta;
            pointMoves[segment.end()] = segment.end() + delta;
        }
    }

    for (const std::size_t i : touched) {
        // segment refers to the object that slot owns, and replacing slot may free it. Each branch
        // therefore ends right after its assignment, and new code must not read segment once slot
        // is set.
        SegmentPtr& slot = segments[i];
        const BaseSegment& segment = *slot;
        // The binary search depends on selected having been sorted above.
        const bool isSelected = std::binary_search(selected.begin(), selected.end(), i);
        // A biarc moves as a whole and only when it is selected itself; a moved node does not pull
        // its ends.
        if (segment.isBiarc()) {
            if (isSelected)
                slot = segment.copyWith(SegmentChanges{.start = segment.start() + delta, .end = segment.end() + delta});
            continue;
        }
        Point start = segment.start();
        Point end = segment.end();
        // A selected segment takes the delta once and skips the node moves, so having its end
        // nodes selected as well does not shift it twice.
        if (isSelected) {
            start = start + delta;
            end = end + delta;
        } else {
            if (const auto moved = nodeMoves.find(start); moved != nodeMoves.end())
                start = moved->second;
            if (const auto moved = nodeMoves.find(end); moved != nodeMoves.end())
                end = moved->second;
        }
        // Rounding can swallow a small delta at a large coordinate; the segment then keeps its
        // present object.
        if (start == segment.start() && end == segment.end())
            continue;
        // Handled before any unitChord call, since a chord without length has no direction. Moving
        // the node (0,0) of a segment ending at (5,0) by (5,0) leads here.
        if (start == end) {
            // A zero-length segment stays in the document as moved.
            slot = segment.copyWith(SegmentChanges{.start = start, .end = end});
            continue;
        }
        if (const ArcSegment* arc = segment.asArc()) {
            const Point startShift = start - segment.start();
            const Point endShift = end - segment.end();
            // Both ends moved alike, so the arc keeps its shape and its centre takes the same
            // shift. The comparison has a tolerance because the shifts are found by subtraction
            // and may differ by rounding.
            if ((startShift - endShift).distance() < 0.01) {
                slot = arc->copyWith(SegmentChanges{.start = start, .end = end}, arc->center() + startShift);
                continue;
            }
            // With its ends moved differently the arc becomes a straight segment that keeps the
            // other fields. An arc from (0,0) to (10,10) whose end node moves by (0,5) has shifts
            // (0,0) and (0,5), 5 apart, and turns into a straight from (0,0) to (10,15).
            SegmentFields f = segment.fields();
            f.start = start;
            f.end = end;
            f.entryTangent = f.exitTangent = unitChord(start, end);
            f.startCap = f.endCap = CapStyle::round;
            slot = std::make_shared<const StraightSegment>(std::move(f));
            continue;
        }
        const Point direction = unitChord(start, end);
        // The cast holds because biarcs and arcs have left the loop body by now. Both tangents are
        // set again since moving one end turns the chord.
        slot = static_cast<const StraightSegment&>(segment).copyWith(SegmentChanges{.start = start, .end = end},
                                                                     direction, direction);
    }

    // Stations come after the segments because their line ids are worked out from the track in its
    // new place.
    if (!stationIds.empty()) {
        std::vector<std::size_t> moved;
        const StationIdIndex& index = stationIdIndex();
        for (const std::string& id : stationIds)
            for (const std::size_t i : index.positionsOf(id))
                moved.push_back(i);
        sortUnique(moved);
        // The track as moved above.
        const SegmentLookup& lookup = segmentLookup();
        for (const std::size_t i : moved) {
            StationDataPtr& station = stations[i];
            StationData::Changes changes;
            changes.position = station->position + delta;
            // Node id and line ids are derived from the position, so they have to change with it.
            // A station dragged away from the track gets an empty line list, even if it belonged
            // to a line before.
            changes.nodeId = nodeIdForOffset(*changes.position);
            changes.lineIds = lineIdsAt(lookup, *changes.position);
            station = station->copyWith(changes);
        }
    }

    // The moving set: the selected objects, then the generated children of selected instances, each once.
    std::vector<std::string> moving;
    std::unordered_set<std::string> movingSet;
    // The set answers membership quickly while the vector keeps the order of adding, which is the
    // order of regeneration below.
    const auto addMoving = [&](const std::string& id) {
        if (movingSet.insert(id).second)
            moving.push_back(id);
    };
    for (const std::string& id : canvasObjectIds)
        addMoving(id);
    std::unordered_set<std::string> instanceIds; // ids whose first object is a prefab instance
    std::unordered_set<std::string> seen;
    // An empty selection gives an empty span, which saves the walk over all objects.
    for (const CanvasObjectPtr& object : canvasObjectIds.empty() ? std::span<CanvasObjectPtr>() : std::span<CanvasObjectPtr>(canvasObjects)) {
        // The insert has to run first in this condition: it marks the id even when the object is
        // no instance, so a later duplicate cannot make that id count as one.
        if (!seen.insert(object->id).second || object->kind() != CanvasObjectKind::prefabInstance)
            continue;
        // Unselected instances are recorded too, since one may be a generated child of a selected
        // instance and then has to be regenerated with it.
        instanceIds.insert(object->id);
        if (!canvasObjectIds.contains(object->id))
            continue;
        for (const std::string& child : static_cast<const PrefabInstanceObjectData&>(*object).generatedChildIds)
            addMoving(child);
    }
    if (!moving.empty()) {
        // One pass over the list shifts each object at most once, even if it is both selected and
        // a child of a selected instance.
        for (CanvasObjectPtr& object : canvasObjects) {
            if (movingSet.count(object->id))
                object = object->copyWithCommon({.position = object->position + delta});
        }
    }

    if (!pointMoves.empty())
        geometry.remapOffsets(pointMoves);

    // Runs after the positions are shifted, so an instance already holds its new place when it is
    // regenerated. The loop walks copied ids, not canvasObjects.
    for (const std::string& id : moving) {
        if (instanceIds.count(id))
            regeneratePrefabInstance(id);
    }
    notifyListeners();
    return true;
}

// Removes the objects and their side entries, and returns whether a geometry set lost an entry.
// Marking geometry as changed and notifying are left to the caller.
bool MapDataProvider::eraseCanvasObjects(const std::unordered_set<std::string>& doomed, GeometryProvider& geometry)
{
    std::vector<std::string> removedIds;
    // Ids are noted as objects go, so side entries are dropped only for ids that had an object in
    // the list.
    std::erase_if(canvasObjects, [&](const CanvasObjectPtr& object) {
        if (!doomed.count(object->id))
            return false;
        removedIds.push_back(object->id);
        return true;
    });
    bool geometryChanged = false;
    for (const std::string& id : removedIds) {
        imageParentOf.erase(id);
        // The |= operator evaluates its right side regardless of the present value, so both sets
        // are tidied; || would skip the second after a hit.
        geometryChanged |= geometry.hiddenImageIds.erase(id);
        geometryChanged |= geometry.selectionLockedImageIds.erase(id);
    }
    return geometryChanged;
}

// Deletes the track first, then canvas objects with the generated children of selected instances.
// Without selected ids of the four kinds it returns silently; an open collection, script or prefab
// does not count.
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
    bool geometryChanged = eraseTrack(
        [&](const BaseSegment& segment) {
            // A match by id covers biarcs as well, while the node rule below leaves them out.
            if (segmentIds.contains(segment.id()))
                return true;
            return !segment.isBiarc() && !nodePoints.empty()
                   && (isSelectedNode(segment.start(), nodePoints, nodeIds) || isSelectedNode(segment.end(), nodePoints, nodeIds));
        },
        [&](const StationData& station) { return stationIds.contains(station.id); }, geometry);

    std::unordered_set<std::string> doomedObjects(imageIds.begin(), imageIds.end());
    // Child ids are gathered before erasing, because each instance's list of children disappears
    // with the instance.
    for (const CanvasObjectPtr& object : canvasObjects) {
        if (object->kind() != CanvasObjectKind::prefabInstance || !imageIds.contains(object->id))
            continue;
        const auto& instance = static_cast<const PrefabInstanceObjectData&>(*object);
        doomedObjects.insert(instance.generatedChildIds.begin(), instance.generatedChildIds.end());
    }
    if (!doomedObjects.empty())
        geometryChanged |= eraseCanvasObjects(doomedObjects, geometry);
    if (geometryChanged)
        geometry.markChanged();

    // Cleared before the map's listeners run, so they do not find deleted ids still selected.
    selection.clearSelection();
    notifyListeners();
}

// Returns whether a station removal changed the geometry's hidden or locked sets. The caller marks
// geometry and notifies, which lets deleteSelectedObjects combine this result with that of its
// canvas objects.
bool MapDataProvider::eraseTrack(const std::function<bool(const BaseSegment&)>& segmentDoomed,
                                 const std::function<bool(const StationData&)>& stationDoomed, GeometryProvider& geometry)
{
    std::vector<SegmentPtr> removedSegments;
    // Collecting inside the predicate works because std::erase_if applies it exactly once to each
    // element. The saved pointers keep the segments alive for removeSegmentGeometry, which runs
    // when the list no longer holds them.
    std::erase_if(segments, [&](const SegmentPtr& segment) {
        const bool doomed = segmentDoomed(*segment);
        if (doomed)
            removedSegments.push_back(segment);
        return doomed;
    });
    // Highest index first, as removal one by one would clean up.
    std::reverse(removedSegments.begin(), removedSegments.end());
    removeSegmentGeometry(removedSegments, geometry);

    bool geometryChanged = false;
    std::erase_if(stations, [&](const StationDataPtr& station) {
        if (!stationDoomed(*station))
            return false;
        // Entries of removed stations would otherwise be saved with the document.
        stationParentOf.erase(station->id);
        geometryChanged |= geometry.hiddenStationIds.erase(station->id);
        geometryChanged |= geometry.selectionLockedStationIds.erase(station->id);
        return true;
    });
    return geometryChanged;
}

// Deletes by given ids and takes only those out of the selection, where deleteSelectedObjects
// clears it whole. It notifies even when no id matched.
void MapDataProvider::deleteTrackByIds(const std::unordered_set<std::string>& stationIds,
                                       const std::unordered_set<std::string>& segmentIds, GeometryProvider& geometry,
                                       SelectionProvider& selection)
{
    const bool geometryChanged = eraseTrack([&](const BaseSegment& segment) { return segmentIds.contains(segment.id()); },
                                            [&](const StationData& station) { return stationIds.contains(station.id); },
                                            geometry);
    if (geometryChanged)
        geometry.markChanged();
    selection.onTrackDeleted(stationIds, segmentIds);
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
    // One entry per chosen segment matters, because a second toggle would undo the first: a
    // segment picked by its own id and by both end nodes is still listed once.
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
    // Visibility lives in the geometry provider, so this method changes nothing in the map and
    // does not notify the map's own listeners.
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

// Disjoint groups over 0 to n-1; two elements are in one group exactly when find gives the same
// root for both.
struct UnionFind {
    std::vector<std::size_t> parent;
    explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
    std::size_t find(std::size_t x)
    {
        while (parent[x] != x) {
            // Halves the path while walking, so later searches are shorter: with parents 0 to 1 to
            // 2, find(0) points 0 straight at 2.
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

// Gives differently drawn segments that overlap or cross distinct z-indices, renumbering only
// within connected groups. Returns how many segments changed; a second run on the result finds the
// numbers in place and returns 0.
std::int64_t MapDataProvider::resolveZIndexConflicts()
{
    // Below, k and j count within track, while track[k] is the position in segments; the grid,
    // keys and components use the former.
    std::vector<std::size_t> track; // indices of straight and arc segments
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!segments[i]->isBiarc())
            track.push_back(i);
    }
    if (track.size() < 2)
        return 0;

    std::unordered_map<std::int64_t, StyleKey> lineStyles;
    // try_emplace keeps the first of several lines that share an id.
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
        // The box spans the straight chord between the ends, for arcs as well, matching the
        // overlap test below, which also sees only the ends.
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
        // A box that is not finite cannot be placed in the grid, so such a segment is compared
        // with all the others instead of being skipped.
        if (box.isFinite())
            grid.query(box, candidates);
        else
            grid.all(candidates);
        for (std::size_t j : candidates) {
            // Taking only j above k tests each pair once.
            if (j <= k || keys[j] == keys[k])
                continue;
            const BaseSegment& q = *segments[track[j]];
            if (!segmentsOverlapOrCross(p.start(), p.end(), q.start(), q.end()))
                continue;
            // Grouping is transitive: if A crosses B and B crosses C, all three are numbered
            // together even when A and C never meet.
            components.unite(k, j);
            connected[k] = connected[j] = true;
            anyConflict = true;
        }
    }
    if (!anyConflict)
        return 0;

    std::unordered_map<std::size_t, std::vector<std::size_t>> members;
    for (std::size_t k = 0; k < track.size(); ++k) {
        // Segments without a conflict keep their z-index. The map's iteration order has no effect,
        // as each group is renumbered on its own.
        if (connected[k])
            members[components.find(k)].push_back(track[k]);
    }
    std::int64_t changed = 0;
    for (auto& [root, group] : members) {
        // The present stacking comes first, then line id and segment id settle ties, so the result
        // does not hang on list order while ids differ.
        std::sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
            const BaseSegment& x = *segments[a];
            const BaseSegment& y = *segments[b];
            if (x.zIndex() != y.zIndex())
                return x.zIndex() < y.zIndex();
            if (x.lineId() != y.lineId())
                return x.lineId() < y.lineId();
            return x.id() < y.id();
        });
        // Numbers run upwards from the group's lowest z-index. A group at 3, 3, 9 becomes 3, 4, 5,
        // which counts as two changes.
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
