// Canvas objects under the select tool: body hits, the press that selects or arms a group hold, the move
// with alignment guides, and the previews the layers draw while an object is transformed.

#include "pages/map/canvas/interaction/move_operator.h"
#include "pages/map/canvas/state/map_canvas_state.h"

#include "core/debug_log.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/functions/canvas_object_geometry.h"
#include "models/functions/geometry.h"
#include "models/functions/station_metrics.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

namespace vel {
namespace {

// Matches no named case in passes(), which makes it the value that switches the z filter off.
constexpr int kAnyZ = 2;

// Picks a band by the sign of z, not by its size: 1 takes objects above zero, 0 those exactly at
// zero, -1 those below. Any other filter value accepts everything, so passes(1, 0) is false while
// passes(kAnyZ, -5) is true.
bool passes(int zFilter, std::int64_t z)
{
    switch (zFilter) {
    case 1:
        return z > 0;
    case 0:
        return z == 0;
    case -1:
        return z < 0;
    default:
        return true;
    }
}

} // namespace

// Walks the objects in the order canvasObjectZOrder gives and returns the first one under the
// point. Locked and hidden objects are skipped rather than ending the search, so an object behind
// them can still be hit. With a tool other than select nothing is hit, and callers need not check
// the tool themselves.
std::optional<std::string> MapCanvasState::hitTestImageBody(Point world, int zFilter)
{
    if (tools_.activeTool() != MapTool::select)
        return std::nullopt;
    const std::vector<CanvasObjectPtr>& objects = document_.map.canvasObjects;
    if (objects.empty())
        return std::nullopt;
    const StringSet& locked = effectiveSelectionLockedImageIds();
    const StringSet& hidden = effectiveHiddenImageIds();
    const IdSet selected = document_.selection.selectedImageIds();
    for (int i : canvasObjectZOrder(objects, true)) {
        const CanvasObjectData& o = *objects[static_cast<std::size_t>(i)];
        if (!passes(zFilter, o.zIndex) || locked.contains(o.id) || hidden.contains(o.id))
            continue;
        // An unselected render target can be hit only on its border, which leaves the objects
        // inside its frame reachable. Once it is selected its whole area counts, and it can be
        // grabbed anywhere within.
        const bool borderOnly = o.kind() == CanvasObjectKind::renderTarget && !selected.contains(o.id);
        if (borderOnly ? pointOnRotatedRectBorder(world, o) : pointInRotatedRect(world, o))
            return o.id;
    }
    return std::nullopt;
}

// A press on an object has three outcomes: an additive press only toggles it, a press on an object
// of a mixed selection arms the group hold, and any other press selects it and notes it as a
// pending press. The first two return early and leave no pending press behind.
void MapCanvasState::selectImageHit(const std::string& id, bool additive, Point local)
{
    SelectionProvider& selection = document_.selection;
    if (additive) {
        selection.toggleImageSelection(id);
        return;
    }
    // The hold needs stations, segments or nodes in the selection beside this object; it keeps the
    // group together for a common move. A selection made of canvas objects alone fails this test
    // and goes on to selectImage.
    if (selection.selectedImageIds().contains(id)
        && (!selection.selectedStationIds().empty() || !selection.selectedSegmentIds().empty()
            || !selection.selectedNodeIds().empty())) {
        armSelectionHold(local, std::nullopt, std::nullopt, std::nullopt, id);
        return;
    }
    selection.selectImage(id);
    // The selection changes even while the engine refuses edits; only the pending press is held
    // back.
    if (!document_.engine.acceptsEdits())
        return;
    gestures_.pendingObjectPressId = id;
    gestures_.pendingObjectPressPosition = local;
}

// ---- Move

void MapCanvasState::beginImageDrag(const std::string& id, Point press)
{
    const auto& objects = document_.map.canvasObjects;
    const auto it = std::find_if(objects.begin(), objects.end(), [&](const CanvasObjectPtr& o) { return o->id == id; });
    // Returning before the transaction opens means an id that is no longer on the map leaves no
    // half-started gesture behind.
    if (it == objects.end())
        return;
    CanvasGestures& g = gestures_;
    g.objectDragTransaction = document_.engine.beginTransaction("move_canvas_object");
    g.draggedObjectId = id;
    // Both the grabbed point and the object's position are kept from the press. Every update
    // measures from them instead of adding small steps, and because the point is in world units, a
    // pan or zoom during the drag does not shift the object against the pointer.
    g.objectDragStartWorld = worldOf(press);
    g.objectDragStartPosition = (*it)->position;
    g.objectDragPreview.reset();
    hoverPosition = press;
    // Guides left from an earlier drag would otherwise act as sticky in the first update of this
    // one.
    g.stickyGuideX.reset();
    g.stickyGuideY.reset();
}

namespace {

// Gives the position of the first guide with this orientation. None is a meaningful result:
// assigned to a sticky guide, it releases that axis.
std::optional<double> lineOf(const std::vector<AlignmentGuide>& guides, AlignmentGuideOrientation orientation)
{
    for (const AlignmentGuide& guide : guides) {
        if (guide.orientation == orientation)
            return guide.position;
    }
    return std::nullopt;
}

} // namespace

// Needs the three start values beginImageDrag sets and does nothing if one is missing or the
// object has left the map. The proposed position is snapped to the alignment targets, then shown
// either through the map itself or through a preview, depending on the kind of object.
void MapCanvasState::updateImageDrag(Point local)
{
    CanvasGestures& g = gestures_;
    if (!g.draggedObjectId || !g.objectDragStartWorld || !g.objectDragStartPosition)
        return;
    MapDataProvider& map = document_.map;
    const auto it = std::find_if(map.canvasObjects.begin(), map.canvasObjects.end(),
                                 [&](const CanvasObjectPtr& o) { return o->id == *g.draggedObjectId; });
    if (it == map.canvasObjects.end())
        return;
    // Holds the object through its own pointer, since the prefab branch changes the map while the
    // object is still in use.
    const CanvasObjectPtr object = *it;
    // For example, at zoom 2 an object that started at (100, 50) and a pointer 30 pixels right of
    // the press give a shift of 15 world units and a proposal of (115, 50).
    const Point proposed = *g.objectDragStartPosition + (worldOf(local) - *g.objectDragStartWorld);
    // The two tolerances are screen distances, 12.8 and 8 pixels, divided by the zoom to become
    // world units. At zoom 2 they are 6.4 and 4 units, which keeps the snapping equally strong on
    // screen at each zoom.
    const AlignmentMoveResult result = snapCanvasObjectMove(proposed, *object, alignmentTargetBoxes(object->id),
                                                            g.stickyGuideX, g.stickyGuideY, 1.6 * 8 / zoom_, 8 / zoom_);
    // A prefab instance is moved on the map at once, within the open transaction. Other objects
    // stay untouched on the map and get only a preview until the drag ends. finishImageDrag relies
    // on this split, so the two must change together.
    if (object->kind() == CanvasObjectKind::prefabInstance) {
        map.movePrefabInstance(object->id, result.position);
    } else {
        CanvasObjectTransformChanges changes;
        changes.position = result.position;
        g.objectDragPreview = withCanvasObjectTransform(*object, changes);
    }
    hoverPosition = local;
    g.alignmentGuides = result.guides;
    // The guides met now are handed back to the snapping in the next update. An axis without a
    // guide is cleared here and starts the next update free.
    g.stickyGuideX = lineOf(result.guides, AlignmentGuideOrientation::vertical);
    g.stickyGuideY = lineOf(result.guides, AlignmentGuideOrientation::horizontal);
    changed();
}

// Commits the drag as one command, clears the gesture and then offers the move as the last
// operator. The final position begins as the start position and changes only when the commit finds
// something to store, so a press without movement of a previewed object counts as no move.
void MapCanvasState::finishImageDrag()
{
    CanvasGestures& g = gestures_;
    if (!g.draggedObjectId) {
        // With no dragged object there is nothing to store, and a transaction still held is
        // dropped without a commit.
        g.objectDragTransaction.reset();
        return;
    }
    const std::string id = *g.draggedObjectId;
    const Point start = g.objectDragStartPosition.value_or(Point{});
    Point final = start;
    if (g.objectDragTransaction) {
        const CanvasObjectPtr preview = g.objectDragPreview;
        g.objectDragTransaction->commitAsSingleCommand(CommandKind::updateCanvasObject, [&] {
            MapDataProvider& map = document_.map;
            for (std::size_t i = 0; i < map.canvasObjects.size(); ++i) {
                const CanvasObjectPtr& o = map.canvasObjects[i];
                // The object is searched for again by id, because its place in the list may have
                // changed since the press. If it is gone, nothing is written and no operator is
                // offered.
                if (o->id != id)
                    continue;
                // The prefab instance already stands at its new position from the updates. That
                // position is only read back, and the instance is regenerated once here rather
                // than on each pointer move.
                if (o->kind() == CanvasObjectKind::prefabInstance) {
                    final = o->position;
                    map.regeneratePrefabInstance(id);
                } else if (preview) {
                    map.updateCanvasObjectAt(static_cast<std::int64_t>(i), preview);
                    final = preview->position;
                }
                return;
            }
        });
    }
    g.draggedObjectId.reset();
    g.objectDragStartWorld.reset();
    g.objectDragStartPosition.reset();
    g.objectDragTransaction.reset();
    g.objectDragPreview.reset();
    g.alignmentGuides.clear();
    g.stickyGuideX.reset();
    g.stickyGuideY.reset();
    // This comes after the commit because the operator takes the engine's latest own command id. A
    // drag from (10, 10) to (30, 10) gives the operator the delta (20, 0); one that ends where it
    // began leaves the previous operator in place.
    if (final != start)
        setLastOperator(std::make_shared<CanvasObjectMoveLastOperator>(id, start, document_, final - start,
                                                                       document_.engine.latestOwnCommandId()));
}

// ---- Layers

std::vector<CanvasObjectPtr> MapCanvasState::movedSelectedObjects() const
{
    std::vector<CanvasObjectPtr> out;
    if (!selectionDragFlag())
        return out;
    // The same sum is used in applyObjectPreviews; the two must stay equal, or the objects
    // returned here would stand apart from the ones the dynamic layer shows.
    const Point shift = selectionDragDelta + selectionMovePreviewOffset;
    const IdSet selected = document_.selection.selectedImageIds();
    if (selected.empty())
        return out;
    for (const CanvasObjectPtr& o : document_.map.canvasObjects) {
        if (!selected.contains(o->id))
            continue;
        // The result holds moved copies in the map's order; the objects on the map keep their
        // positions throughout the drag.
        CanvasObjectTransformChanges changes;
        changes.position = o->position + shift;
        out.push_back(withCanvasObjectTransform(*o, changes));
    }
    return out;
}

// Splits the object list between the two layers during a gesture. The static layer loses the
// objects being changed, while the dynamic layer gets the complete list with the changed ones
// replaced in place, which keeps the stacking order. A single transformed object takes precedence
// over a group drag. Expects the static layer's object list to be filled already.
void MapCanvasState::applyObjectPreviews(CanvasLayers& layers)
{
    const CanvasGestures& g = gestures_;
    // The order here, drag, corner resize, edge resize, rotation, must match that of the preview
    // chain below, so that the id and the preview come from the same gesture.
    const std::optional<std::string>& transformed =
        g.draggedObjectId ? g.draggedObjectId
        : g.resizedObjectId ? g.resizedObjectId
        : g.edgeResizedObjectId ? g.edgeResizedObjectId
                                : g.rotatedObjectId;
    // Null until the gesture's first update stores a preview, and throughout a prefab drag, which
    // moves the object on the map instead. The dynamic layer then shows the object as the static
    // list has it.
    const CanvasObjectPtr preview = g.objectDragPreview ? g.objectDragPreview
        : g.resizePreview ? g.resizePreview
        : g.edgeResizePreview ? g.edgeResizePreview
                              : g.rotatePreview;
    CanvasPainterInputs& st = layers.staticLayer;
    CanvasPainterInputs& dy = layers.dynamicLayer;
    if (transformed) {
        auto without = std::make_shared<std::vector<CanvasObjectPtr>>();
        auto with = std::make_shared<std::vector<CanvasObjectPtr>>();
        for (const CanvasObjectPtr& o : *st.canvasObjects) {
            if (o->id == *transformed) {
                with->push_back(preview ? preview : o);
                continue;
            }
            without->push_back(o);
            with->push_back(o);
        }
        st.canvasObjects = std::move(without);
        dy.canvasObjects = std::move(with);
        dy.movingCanvasObjectId = transformed;
        if (preview) {
            // Folds position, size and rotation into one number that stands for the preview's
            // look, as the moving id alone stays the same from one update to the next. Each value
            // is mixed before the next is added, so exchanging width and height also changes the
            // result. The unsigned arithmetic wraps around by design.
            std::uint64_t h = 1469598103934665603ull;
            for (double v : {preview->position.x, preview->position.y, preview->width, preview->height,
                             preview->rotation})
                h = (h ^ std::hash<double>{}(v)) * 1099511628211ull;
            dy.movingCanvasObjectPreviewFingerprint = static_cast<std::int64_t>(h);
        }
    } else if (selectionDragFlag() && !document_.selection.selectedImageIds().empty()) {
        // A group drag previews its canvas objects with the track it moves.
        const IdSet selected = document_.selection.selectedImageIds();
        const Point shift = selectionDragDelta + selectionMovePreviewOffset;
        auto without = std::make_shared<std::vector<CanvasObjectPtr>>();
        auto with = std::make_shared<std::vector<CanvasObjectPtr>>();
        for (const CanvasObjectPtr& o : *st.canvasObjects) {
            if (selected.contains(o->id)) {
                CanvasObjectTransformChanges changes;
                changes.position = o->position + shift;
                with->push_back(withCanvasObjectTransform(*o, changes));
                continue;
            }
            without->push_back(o);
            with->push_back(o);
        }
        st.canvasObjects = std::move(without);
        dy.canvasObjects = std::move(with);
    }
    // No object is marked as hovered while one is being transformed. The test runs against the
    // positions on the map, not the previews, and accepts objects of any z.
    if (hoverPosition && !transformed)
        dy.hoveredCanvasObjectId = hitTestImageBody(worldOf(*hoverPosition), kAnyZ);
}

// Collects the world boxes a moved or resized object can align to. The object itself is left out,
// as it would otherwise snap to its own old place.
std::vector<Rect> MapCanvasState::alignmentTargetBoxes(const std::string& excludedId)
{
    const ObjectAlignmentSettings& settings = objectAlignmentSettings();
    std::optional<Rect> viewport;
    // The visible area in world units, the inverse of screen = world * zoom + pan. With pan x
    // -100, zoom 2 and a width of 800 it runs from 50 to 450. Without a usable canvas size there
    // is no limit, and the boxes are taken wherever they lie.
    if (settings.viewportOnly() && size_.usable())
        viewport = Rect(-pan_.x / zoom_, -pan_.y / zoom_, -pan_.x / zoom_ + size_.width / zoom_,
                        -pan_.y / zoom_ + size_.height / zoom_);
    std::vector<Rect> boxes;
    auto take = [&](const Rect& box) {
        // An overlap test with strict comparisons: a box partly in view is kept, one that only
        // touches the edge of the view is not.
        if (!viewport
            || (viewport->right > box.left && box.right > viewport->left && viewport->bottom > box.top
                && box.bottom > viewport->top))
            boxes.push_back(box);
    };
    const MapDataProvider& map = document_.map;
    for (const CanvasObjectPtr& o : map.canvasObjects) {
        if (o->id != excludedId)
            take(canvasObjectBoundingBox(*o));
    }
    // Stations join as targets only when the setting asks for them, and those in the geometry
    // state's hidden set are passed over.
    if (settings.stationTargets()) {
        const StringSet& hidden = document_.geometry.hiddenStationIds;
        for (const StationDataPtr& s : map.stations) {
            if (!hidden.contains(s->id))
                take(stationBoundingBox(*s, map.metroLines, map.segments));
        }
    }
    return boxes;
}

// ---- Station stretch

namespace {

// Combines several revisions into one key that is meant only for equality checks. The order of the
// parts matters, because each is mixed into the hash of those before it. The cast to unsigned
// makes the wrap-around well defined.
std::uint64_t mixKeys(std::initializer_list<std::int64_t> parts)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::int64_t part : parts)
        h = (h ^ (static_cast<std::uint64_t>(part) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2))) * 1099511628211ull;
    return h;
}

// How far beyond the ring a station's handles stand.
double stretchHandleGap(const StationData& station, bool selected, const StationGeometryContext& context)
{
    // In world units: half the ring's stroke, 1.5 of clearance and another 1.1 for a selected
    // station. A stroke of 4 gives 3.5 unselected and 4.6 selected, so the flag passed in must
    // match the station's actual state for its handles to be placed right.
    return getStationRingGeometry(station, context.lines()).strokeWidth / 2 + (selected ? 1.1 : 0.0) + 1.5;
}

// Appends the handles of a station's usable sides, forward, backward, tangent forward, tangent backward.
void stretchHandlesOf(const StationData& station, int index, bool selected, const StationGeometryContext& context,
                      std::vector<CanvasGestures::StretchHandle>& out)
{
    const StationCapsule capsule = stationCapsule(station, context);
    const StretchUsableSides usable = stationStretchUsableSides(station, capsule, context);
    const double gap = stretchHandleGap(station, selected, context);
    struct Side {
        bool usable, forward, tangent;
        double amount;
    };
    // The order of this table is the order in which the handles are tried, so where two lie within
    // reach of the pointer the earlier side wins. Each handle carries the station index, which
    // lets a hit name its station.
    const Side sides[] = {{usable.forward, true, false, station.stretchForward},
                          {usable.backward, false, false, station.stretchBackward},
                          {usable.tanForward, true, true, station.stretchTanForward},
                          {usable.tanBackward, false, true, station.stretchTanBackward}};
    for (const Side& side : sides) {
        if (side.usable)
            out.push_back({index, side.forward, side.tangent,
                           stationStretchHandlePos(capsule, side.tangent, side.amount, side.forward, gap)});
    }
}

} // namespace

// Tries the handles of the selected stations first and then those of the hovered station if it is
// not selected. Three caches in the gesture state serve the first part: the geometry context per
// map revision, the grid of handle areas per key, and the placed handles per station near the
// pointer. The context must be brought up to date first, because building the grid and placing
// handles both read it.
std::optional<MapCanvasState::StretchHit> MapCanvasState::hitTestStretchHandle(Point local, std::optional<int> hovered)
{
    if (tools_.activeTool() != MapTool::select)
        return std::nullopt;
    const MapDataProvider& map = document_.map;
    const GeometryProvider& geometry = document_.geometry;
    const SelectionProvider& selection = document_.selection;
    CanvasGestures& g = gestures_;
    const IdSet selected = selection.selectedStationIds();

    // The context is built from scratch only once; later map revisions are followed, which updates
    // the existing one. Storing the revision each time keeps repeated hovers from doing even that.
    if (!g.stationContext) {
        g.stationContext = std::make_unique<StationGeometryContext>(map.segments, map.metroLines);
        g.stationContextRevision = map.revision();
    } else if (g.stationContextRevision != map.revision()) {
        g.stationContext->follow(map.segments, map.metroLines);
        g.stationContextRevision = map.revision();
    }
    const StationGeometryContext& context = *g.stationContext;
    // The selected stations are found through a grid of the discs their handles can reach, made once per
    // revision; only those near the pointer have their handles placed, so that an edit of a large selection
    // costs the next hover no capsule per station.
    const std::uint64_t key = mixKeys({map.revision(), geometry.revision(), selection.revision()});
    // The list of stations and the placed handles are emptied together, since the handles are
    // keyed by position in that list and would otherwise belong to other stations.
    if (g.stretchHandlesKey != key) {
        g.stretchHandlesKey = key;
        g.stretchStations.clear();
        g.stretchHandles.clear();
        std::vector<snap::Box> boxes;
        for (const std::string& id : selected) {
            // Between edits: the index read as it was when the store last notified (one walk per revision,
            // not one per station).
            const std::optional<std::size_t> at = map.settledStationIndexById(id);
            // The settled index can lag behind the list, so the position it gives is checked for
            // range and for the id before use. Locked stations are left out here and thereby offer
            // no handles.
            if (!at || *at >= map.stations.size() || map.stations[*at]->id != id
                || geometry.selectionLockedStationIds.contains(id))
                continue;
            const StationData& station = *map.stations[*at];
            // This list and the boxes grow in step, one entry each per accepted station. A number
            // the grid returns is therefore a position in this list, not a station index.
            g.stretchStations.push_back(static_cast<int>(*at));
            const double gap = stretchHandleGap(station, true, context);
            const double reach = stationStretchHandleReach(station, context.lines(), gap);
            boxes.push_back(snap::Box::around(station.position, reach + 1));
        }
        g.stretchHandleGrid.build(boxes);
    }
    // The 12 pixel grab radius in world units, 6 at zoom 2. The grid query is only a coarse
    // selection; a box smaller than the radius used in the exact test below would lose valid hits.
    const double reach = 12.0 / zoom_;
    const Point w = worldOf(local);
    std::vector<std::uint32_t> found;
    g.stretchHandleGrid.query(snap::Box::around(w, reach), found);
    // In the selection's order, as the handles were always tried.
    std::sort(found.begin(), found.end());
    for (std::uint32_t k : found) {
        // Handles are placed the first time the pointer comes near a station and kept until the
        // key changes. A station without usable sides stores an empty list and is not worked out
        // again either.
        auto placed = g.stretchHandles.find(k);
        if (placed == g.stretchHandles.end()) {
            const int index = g.stretchStations[k];
            std::vector<CanvasGestures::StretchHandle> handles;
            stretchHandlesOf(*map.stations[static_cast<std::size_t>(index)], index, true, context, handles);
            placed = g.stretchHandles.emplace(k, std::move(handles)).first;
        }
        for (const auto& h : placed->second) {
            // Measured on screen, which gives the handle the same grab area at every zoom. The
            // first handle within 12 pixels is returned, not the nearest one.
            if ((h.position * zoom_ + pan_ - local).distance() <= 12)
                return StretchHit{h.index, h.forward, h.tangent};
        }
    }
    if (hovered && *hovered >= 0 && static_cast<std::size_t>(*hovered) < map.stations.size()) {
        const StationData& station = *map.stations[static_cast<std::size_t>(*hovered)];
        // A selected station was covered by the grid above. An unselected one is placed without
        // the extra selection gap, directly and uncached, as there is at most one per call.
        if (!selected.contains(station.id) && !geometry.selectionLockedStationIds.contains(station.id)) {
            std::vector<CanvasGestures::StretchHandle> handles;
            stretchHandlesOf(station, *hovered, false, context, handles);
            for (const auto& h : handles) {
                if ((h.position * zoom_ + pan_ - local).distance() <= 12)
                    return StretchHit{h.index, h.forward, h.tangent};
            }
        }
    }
    return std::nullopt;
}

// Expects the index of a hit just tested, since it reads the station without a range check. The
// capsule and the snap stops are taken once, from the shape at the press; later updates measure
// against these and not against the station that is growing under the pointer.
void MapCanvasState::beginStretchDrag(const StretchHit& hit, Point press)
{
    const MapDataProvider& map = document_.map;
    const StationData& station = *map.stations[static_cast<std::size_t>(hit.index)];
    CanvasGestures& g = gestures_;
    const StationCapsule capsule = stationCapsule(station, map.segments, map.metroLines);
    g.stretchStops = stationStretchStops(station, capsule, map.segments, map.metroLines, hit.tangent, hit.forward);
    g.stretchTransaction = document_.engine.beginTransaction("stretch_station");
    g.stretchDragStation = hit.index;
    // The id is what identifies the station for the rest of the drag; the index beside it is only
    // its last known place.
    g.stretchDragStationId = station.id;
    g.stretchDragForward = hit.forward;
    g.stretchDragAlongTangent = hit.tangent;
    g.stretchCapsule = capsule;
    hoverPosition = press;
    changed();
}

// Returns zero or one of the stops, whichever is nearest, and never the raw value; zero acts as a
// stop that is always there. With stops 10 and 20, an x of 14 gives 10 and an x of 4 gives 0. On a
// tie the earlier candidate stays, so 15 gives 10 and 5 gives 0. An empty list gives 0.
double _snapStretchExtent(const std::vector<double>& stops, double x)
{
    double best = 0.0;
    double distance = std::abs(x);
    for (double stop : stops) {
        if (std::abs(x - stop) < distance) {
            distance = std::abs(x - stop);
            best = stop;
        }
    }
    return best;
}

namespace {

// The stretched station's index now (the list may have changed since the drag began).
std::optional<std::size_t> stretchedStationIndex(const MapDataProvider& map, const CanvasGestures& g)
{
    if (!g.stretchDragStationId)
        return std::nullopt;
    return map.stationIndexById(*g.stretchDragStationId, g.stretchDragStation);
}

} // namespace

// Projects the pointer onto the dragged side's axis, snaps the length and writes the station
// straight to the map inside the open transaction. There is no separate preview, so what the map
// holds after the last update is what finishStretchDrag commits.
void MapCanvasState::updateStretchDrag(Point local)
{
    CanvasGestures& g = gestures_;
    MapDataProvider& map = document_.map;
    const auto index = stretchedStationIndex(map, g);
    if (!index || !g.stretchCapsule) {
        debugLog("canvas: the stretched station is gone, the drag changes nothing");
        return;
    }
    // Refreshes the remembered index, so the next lookup starts from where the station is now.
    g.stretchDragStation = static_cast<int>(*index);
    const StationCapsule& capsule = *g.stretchCapsule;
    // The capsule has one axis per direction pair. Flipping it for the backward sides lets the
    // rest of the calculation treat outward as positive on all four sides.
    Point d = g.stretchDragAlongTangent ? capsule.tangentAxis : capsule.forwardAxis;
    if (!g.stretchDragForward)
        d = -d;
    // The extent begins at the ring's edge, hence half the ring size is taken off the distance
    // from the centre. With a ring size of 10, a pointer 30 units out gives 25, and one only 3
    // units out, or on the opposite side, gives 0.
    const double raw = std::max(0.0, dot(worldOf(local) - capsule.position, d) - capsule.ringSize / 2);
    const double extent = _snapStretchExtent(g.stretchStops, raw);
    StationData::Changes changes;
    // Only the dragged side is set; the other three extents are not part of the change.
    if (g.stretchDragAlongTangent)
        (g.stretchDragForward ? changes.stretchTanForward : changes.stretchTanBackward) = extent;
    else
        (g.stretchDragForward ? changes.stretchForward : changes.stretchBackward) = extent;
    // Stores the angle the extent was measured along, taken from the capsule of the press, so that
    // length and direction belong together.
    changes.stretchAngle = capsule.angle;
    map.updateStationAt(static_cast<std::int64_t>(*index), map.stations[*index]->copyWith(changes));
    // Must follow the station update, because the covered lines are worked out from the station as
    // the map holds it.
    syncStretchCoveredLineIds(*index);
    hoverPosition = local;
    changed();
}

// Brings the station's line list in step with the lines its capsule covers, minus those excluded
// on the station. It writes only on a real difference, which keeps the repeated calls during a
// drag from changing the map needlessly.
void MapCanvasState::syncStretchCoveredLineIds(std::size_t index)
{
    MapDataProvider& map = document_.map;
    if (index >= map.stations.size())
        return;
    const StationData& station = *map.stations[index];
    std::set<std::int64_t> covered =
        stationCoveredLineIds(stationCapsule(station, map.segments, map.metroLines), map.segments, map.metroLines);
    for (std::int64_t excluded : station.excludedLineIds)
        covered.erase(excluded);
    // A capsule that covers no usable line leaves the list as it was, so this step does not strip
    // a station of all its lines.
    if (covered.empty())
        return;
    bool differs = covered.size() != station.lineIds.size();
    for (std::int64_t id : station.lineIds)
        differs = differs || !covered.contains(id);
    if (!differs)
        return;
    StationData::Changes changes;
    // The set is sorted, so a rewritten list is in ascending order of id and loses the order it
    // had before.
    changes.lineIds = std::vector<std::int64_t>(covered.begin(), covered.end());
    map.updateStationAt(static_cast<std::int64_t>(index), station.copyWith(changes));
}

// The extents are already on the map from the updates; the commit only settles the covered lines
// once more and turns the whole drag into one command. If the station has disappeared meanwhile,
// the commit adds nothing, but the gesture is still cleared.
void MapCanvasState::finishStretchDrag()
{
    CanvasGestures& g = gestures_;
    if (g.stretchTransaction) {
        const auto index = stretchedStationIndex(document_.map, g);
        g.stretchTransaction->commitAsSingleCommand(CommandKind::updateStation, [&] {
            if (index)
                syncStretchCoveredLineIds(*index);
        });
    }
    g.stretchTransaction.reset();
    g.stretchDragStation.reset();
    g.stretchDragStationId.reset();
    g.stretchCapsule.reset();
    g.stretchStops.clear();
    changed();
}

// ---- Object handles: corners, edge midpoints and the rotate handle of the selected objects

namespace {

// Visits the selected objects in the selection's order, not in stacking order, skipping locked and
// hidden ones. The visitor returns true to end the walk, which is how the hit tests below stop at
// their first match. An id that is not on the map is passed over.
template <typename Visit>
void forEachSelectedObject(const MapDataProvider& map, const IdSet& selected, const StringSet& locked,
                           const StringSet& hidden, Visit visit)
{
    for (const std::string& id : selected) {
        if (locked.contains(id) || hidden.contains(id))
            continue;
        for (const CanvasObjectPtr& o : map.canvasObjects) {
            if (o->id == id) {
                if (visit(*o))
                    return;
                break;
            }
        }
    }
}

} // namespace

// Returns the object and its corner number, 0 to 3, in the order of canvasObjectCorners;
// beginImageResize passes that number on to the resize calculation. The 10 pixel radius is
// measured on screen and does not depend on the zoom.
std::optional<std::pair<std::string, int>> MapCanvasState::hitTestImageResizeHandle(Point local)
{
    if (tools_.activeTool() != MapTool::select)
        return std::nullopt;
    std::optional<std::pair<std::string, int>> hit;
    forEachSelectedObject(document_.map, document_.selection.selectedImageIds(), effectiveSelectionLockedImageIds(),
                          effectiveHiddenImageIds(), [&](const CanvasObjectData& o) {
                              const auto corners = canvasObjectCorners(o);
                              for (int i = 0; i < 4; ++i) {
                                  if ((corners[static_cast<std::size_t>(i)] * zoom_ + pan_ - local).distance() <= 10) {
                                      hit = std::pair<std::string, int>{o.id, i};
                                      return true;
                                  }
                              }
                              return false;
                          });
    return hit;
}

// The counterpart for the edge midpoints, with a radius of 9 pixels. On a small object a corner
// and a midpoint can both be in reach; beginHandleGesture asks for corners first, so the corner
// wins.
std::optional<std::pair<std::string, int>> MapCanvasState::hitTestImageEdgeResizeHandle(Point local)
{
    if (tools_.activeTool() != MapTool::select)
        return std::nullopt;
    std::optional<std::pair<std::string, int>> hit;
    forEachSelectedObject(document_.map, document_.selection.selectedImageIds(), effectiveSelectionLockedImageIds(),
                          effectiveHiddenImageIds(), [&](const CanvasObjectData& o) {
                              const auto mids = canvasObjectEdgeMidpoints(o);
                              for (int i = 0; i < 4; ++i) {
                                  if ((mids[static_cast<std::size_t>(i)] * zoom_ + pan_ - local).distance() <= 9) {
                                      hit = std::pair<std::string, int>{o.id, i};
                                      return true;
                                  }
                              }
                              return false;
                          });
    return hit;
}

std::optional<std::string> MapCanvasState::hitTestImageRotateHandle(Point local)
{
    if (tools_.activeTool() != MapTool::select)
        return std::nullopt;
    std::optional<std::string> hit;
    forEachSelectedObject(document_.map, document_.selection.selectedImageIds(), effectiveSelectionLockedImageIds(),
                          effectiveHiddenImageIds(), [&](const CanvasObjectData& o) {
                              // Render targets and prefab instances have no rotate handle.
                              // Returning false only moves on to the next selected object.
                              if (o.kind() == CanvasObjectKind::renderTarget || o.kind() == CanvasObjectKind::prefabInstance)
                                  return false;
                              const Point top = canvasObjectEdgeMidpoints(o)[0] * zoom_ + pan_;
                              // The handle stands 24 pixels out from the top edge, along the
                              // object's own upward direction. With no rotation that is (0, -24),
                              // straight up on screen; with a quarter turn it is (24, 0), to the
                              // right. The offset is added after the zoom, so the distance stays
                              // the same on screen.
                              const Point handle = top + Point{std::sin(o.rotation), -std::cos(o.rotation)} * 24.0;
                              if ((handle - local).distance() <= 10) {
                                  hit = o.id;
                                  return true;
                              }
                              return false;
                          });
    return hit;
}

namespace {

// Returns null when the id is not on the map, and in that case leaves the index untouched. A
// caller must check the pointer before using the index.
CanvasObjectPtr objectById(const MapDataProvider& map, const std::string& id, std::size_t* index = nullptr)
{
    for (std::size_t i = 0; i < map.canvasObjects.size(); ++i) {
        if (map.canvasObjects[i]->id == id) {
            if (index)
                *index = i;
            return map.canvasObjects[i];
        }
    }
    return nullptr;
}

} // namespace

void MapCanvasState::beginImageResize(const std::string& id, int index, Point local, bool edge)
{
    CanvasGestures& g = gestures_;
    const CanvasObjectPtr object = objectById(document_.map, id);
    std::optional<double> lockWidth, lockHeight;
    if (object) {
        const auto* target = object->kind() == CanvasObjectKind::renderTarget
            ? static_cast<const RenderTargetObjectData*>(object.get())
            : nullptr;
        // With an aspect preset the lock is the preset's ratio against a height of 1, so a ratio
        // of 1.5 gives the pair 1.5 and 1. Otherwise it is the object's size at the press, which
        // keeps the proportion steady through all updates of the drag.
        if (target && target->aspectRatioPresetId) {
            lockWidth = lockedAspectRatioFor(*object);
            lockHeight = 1.0;
        } else {
            lockWidth = object->width;
            lockHeight = object->height;
        }
    }
    auto transaction = document_.engine.beginTransaction(edge ? "resize_canvas_object_edge" : "resize_canvas_object");
    // Corner and edge resizes keep separate fields, and only the chosen set is filled. The later
    // steps must be called with the same edge flag to find this state.
    if (edge) {
        g.edgeResizedObjectId = id;
        g.edgeResizeEdge = index;
        g.edgeResizeLockStartWidth = lockWidth;
        g.edgeResizeLockStartHeight = lockHeight;
        g.edgeResizeTransaction = std::move(transaction);
        g.edgeResizePreview.reset();
    } else {
        g.resizedObjectId = id;
        g.resizeCorner = index;
        g.resizeLockStartWidth = lockWidth;
        g.resizeLockStartHeight = lockHeight;
        g.resizeTransaction = std::move(transaction);
        g.resizePreview.reset();
    }
    hoverPosition = local;
    changed();
}

// Each update starts from the object as the map holds it and the current pointer, never from the
// previous preview, so nothing builds up over a long drag. Only the preview changes until
// finishImageResize.
void MapCanvasState::updateImageResize(Point local, bool shift, bool edge)
{
    CanvasGestures& g = gestures_;
    const std::optional<std::string>& id = edge ? g.edgeResizedObjectId : g.resizedObjectId;
    const std::optional<int>& index = edge ? g.edgeResizeEdge : g.resizeCorner;
    if (!id || !index)
        return;
    const CanvasObjectPtr object = objectById(document_.map, *id);
    if (!object)
        return;
    const Point w = worldOf(local);
    // The aspect is held by the object's own setting or by shift; shift can add the lock during a
    // drag but cannot lift the object's own.
    const bool keepAspect = object->lockAspectRatio || shift;
    const std::optional<double> lockWidth = edge ? g.edgeResizeLockStartWidth : g.resizeLockStartWidth;
    const std::optional<double> lockHeight = edge ? g.edgeResizeLockStartHeight : g.resizeLockStartHeight;
    CanvasObjectResizeResult result = edge
        ? resizeCanvasObjectFromEdge(*index, lockWidth, lockHeight, *object, w, keepAspect)
        : resizeCanvasObjectFromCorner(*index, lockWidth, lockHeight, *object, w, keepAspect);
    std::vector<AlignmentGuide> guides;
    // Snapping a side to a guide would change the proportion, so it is left out while the aspect
    // is held. The guide list then stays empty, and storing it below removes guides shown by an
    // earlier update.
    if (!keepAspect) {
        const AlignmentResizeResult snapped = edge
            ? snapCanvasObjectResizeEdge(result, *index, *object, alignmentTargetBoxes(*id), 8 / zoom_)
            : snapCanvasObjectResizeCorner(result, *index, *object, alignmentTargetBoxes(*id), 8 / zoom_);
        result = snapped.resize;
        guides = snapped.guides;
    }
    hoverPosition = local;
    CanvasObjectTransformChanges changes;
    changes.position = result.position;
    changes.width = result.width;
    changes.height = result.height;
    (edge ? g.edgeResizePreview : g.resizePreview) = withCanvasObjectTransform(*object, changes);
    g.alignmentGuides = std::move(guides);
    changed();
}

// Serves both kinds of resize by binding references to the chosen set of fields, so the commit and
// the resets act on the same set that beginImageResize filled.
void MapCanvasState::finishImageResize(bool edge)
{
    CanvasGestures& g = gestures_;
    std::optional<std::string>& id = edge ? g.edgeResizedObjectId : g.resizedObjectId;
    std::optional<CommandEngine::Transaction>& transaction = edge ? g.edgeResizeTransaction : g.resizeTransaction;
    CanvasObjectPtr& preview = edge ? g.edgeResizePreview : g.resizePreview;
    if (id && transaction) {
        const std::string objectId = *id;
        const CanvasObjectPtr replacement = preview;
        transaction->commitAsSingleCommand(CommandKind::updateCanvasObject, [&] {
            std::size_t index = 0;
            // Without a preview, as after a press that never moved, or when the object is gone,
            // the command body changes nothing. The index is looked up at this moment because the
            // list may have changed since the press.
            if (!replacement || !objectById(document_.map, objectId, &index))
                return;
            document_.map.updateCanvasObjectAt(static_cast<std::int64_t>(index), replacement);
            // The regeneration comes second because it needs the new size to be on the map
            // already.
            if (replacement->kind() == CanvasObjectKind::prefabInstance)
                document_.map.regeneratePrefabInstance(objectId);
        });
    }
    transaction.reset();
    id.reset();
    preview.reset();
    if (edge) {
        g.edgeResizeEdge.reset();
        g.edgeResizeLockStartWidth.reset();
        g.edgeResizeLockStartHeight.reset();
    } else {
        g.resizeCorner.reset();
        g.resizeLockStartWidth.reset();
        g.resizeLockStartHeight.reset();
    }
    g.alignmentGuides.clear();
    changed();
}

void MapCanvasState::beginImageRotate(const std::string& id, Point local)
{
    CanvasGestures& g = gestures_;
    g.rotateTransaction = document_.engine.beginTransaction("rotate_canvas_object");
    g.rotatedObjectId = id;
    g.rotatePreview.reset();
    hoverPosition = local;
    changed();
}

void MapCanvasState::updateImageRotate(Point local)
{
    CanvasGestures& g = gestures_;
    if (!g.rotatedObjectId)
        return;
    const CanvasObjectPtr object = objectById(document_.map, *g.rotatedObjectId);
    if (!object)
        return;
    hoverPosition = local;
    CanvasObjectTransformChanges changes;
    // The angle comes directly from the line between the object's position and the pointer, which
    // is why beginImageRotate stores no starting angle.
    changes.rotation = rotationFromPointer(object->position, worldOf(local));
    g.rotatePreview = withCanvasObjectTransform(*object, changes);
    changed();
}

// Stores the last preview as one command; without one the object stays as it was. Prefab instances
// need no regeneration here, since the rotate handle is never offered for them.
void MapCanvasState::finishImageRotate()
{
    CanvasGestures& g = gestures_;
    if (g.rotatedObjectId && g.rotateTransaction) {
        const std::string id = *g.rotatedObjectId;
        const CanvasObjectPtr preview = g.rotatePreview;
        g.rotateTransaction->commitAsSingleCommand(CommandKind::updateCanvasObject, [&] {
            std::size_t index = 0;
            if (preview && objectById(document_.map, id, &index))
                document_.map.updateCanvasObjectAt(static_cast<std::int64_t>(index), preview);
        });
    }
    g.rotateTransaction.reset();
    g.rotatedObjectId.reset();
    g.rotatePreview.reset();
    changed();
}

// ---- Dispatch of the handle gestures

bool MapCanvasState::beginHandleGesture(Point local, std::optional<int> hoveredStation)
{
    // The order of these tests decides which handle wins where several overlap: station stretch,
    // corner, edge, rotation. True tells the caller that the press started a gesture. A move of an
    // object's body is not begun here, although updateHandleGesture drives it.
    if (const auto stretch = hitTestStretchHandle(local, hoveredStation)) {
        beginStretchDrag(*stretch, local);
        return true;
    }
    if (const auto corner = hitTestImageResizeHandle(local)) {
        beginImageResize(corner->first, corner->second, local, false);
        return true;
    }
    if (const auto edge = hitTestImageEdgeResizeHandle(local)) {
        beginImageResize(edge->first, edge->second, local, true);
        return true;
    }
    if (const auto rotate = hitTestImageRotateHandle(local)) {
        beginImageRotate(*rotate, local);
        return true;
    }
    return false;
}

// Passes the pointer to the first active gesture and reports true for it even if that update
// changed nothing, for instance because the object is gone. Shift matters only to the two resizes.
bool MapCanvasState::updateHandleGesture(Point local, bool shift)
{
    const CanvasGestures& g = gestures_;
    if (g.stretchDragStation && g.stretchCapsule) {
        updateStretchDrag(local);
        return true;
    }
    if (g.resizedObjectId) {
        updateImageResize(local, shift, false);
        return true;
    }
    if (g.edgeResizedObjectId) {
        updateImageResize(local, shift, true);
        return true;
    }
    if (g.rotatedObjectId) {
        updateImageRotate(local);
        return true;
    }
    if (g.draggedObjectId) {
        updateImageDrag(local);
        return true;
    }
    return false;
}

// Finishes every active stretch, resize and rotation (each committed, not abandoned).
bool MapCanvasState::finishHandleGestures()
{
    // A reference, so each check below sees the state left by the finish before it. A body move is
    // not among these gestures; it ends through finishImageDrag.
    const CanvasGestures& g = gestures_;
    bool any = false;
    // The transaction is tested as well as the station, so that one still open is closed even when
    // no station is remembered.
    if (g.stretchDragStation || g.stretchTransaction) {
        finishStretchDrag();
        any = true;
    }
    if (g.resizedObjectId) {
        finishImageResize(false);
        any = true;
    }
    if (g.edgeResizedObjectId) {
        finishImageResize(true);
        any = true;
    }
    if (g.rotatedObjectId) {
        finishImageRotate();
        any = true;
    }
    return any;
}

} // namespace vel
