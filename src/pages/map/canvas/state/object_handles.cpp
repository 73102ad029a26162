// Canvas objects under the select tool: body hits, the press that selects or arms a group hold, the move
// with alignment guides, and the previews the layers draw while an object is transformed.

#include "pages/map/canvas/interaction/move_operator.h"
#include "pages/map/canvas/state/map_canvas_state.h"

#include "models/functions/canvas_object_geometry.h"

#include <algorithm>

namespace vel {
namespace {

constexpr int kAnyZ = 2;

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
        const bool borderOnly = o.kind() == CanvasObjectKind::renderTarget && !selected.contains(o.id);
        if (borderOnly ? pointOnRotatedRectBorder(world, o) : pointInRotatedRect(world, o))
            return o.id;
    }
    return std::nullopt;
}

void MapCanvasState::selectImageHit(const std::string& id, bool additive, Point local)
{
    SelectionProvider& selection = document_.selection;
    if (additive) {
        selection.toggleImageSelection(id);
        return;
    }
    if (selection.selectedImageIds().contains(id)
        && (!selection.selectedStationIds().empty() || !selection.selectedSegmentIds().empty()
            || !selection.selectedNodeIds().empty())) {
        armSelectionHold(local, std::nullopt, std::nullopt, std::nullopt, id);
        return;
    }
    selection.selectImage(id);
    gestures_.pendingObjectPressId = id;
    gestures_.pendingObjectPressPosition = local;
}

// ---- Move

void MapCanvasState::beginImageDrag(const std::string& id, Point press)
{
    const auto& objects = document_.map.canvasObjects;
    const auto it = std::find_if(objects.begin(), objects.end(), [&](const CanvasObjectPtr& o) { return o->id == id; });
    if (it == objects.end())
        return;
    CanvasGestures& g = gestures_;
    g.objectDragTransaction = document_.engine.beginTransaction("move_canvas_object");
    g.draggedObjectId = id;
    g.objectDragStartWorld = worldOf(press);
    g.objectDragStartPosition = (*it)->position;
    g.objectDragPreview.reset();
    hoverPosition = press;
    g.stickyGuideX.reset();
    g.stickyGuideY.reset();
}

namespace {

std::optional<double> lineOf(const std::vector<AlignmentGuide>& guides, AlignmentGuideOrientation orientation)
{
    for (const AlignmentGuide& guide : guides) {
        if (guide.orientation == orientation)
            return guide.position;
    }
    return std::nullopt;
}

} // namespace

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
    const CanvasObjectPtr object = *it;
    const Point proposed = *g.objectDragStartPosition + (worldOf(local) - *g.objectDragStartWorld);
    const AlignmentMoveResult result = snapCanvasObjectMove(proposed, *object, alignmentTargetBoxes(object->id),
                                                            g.stickyGuideX, g.stickyGuideY, 1.6 * 8 / zoom_, 8 / zoom_);
    if (object->kind() == CanvasObjectKind::prefabInstance) {
        map.movePrefabInstance(object->id, result.position);
    } else {
        CanvasObjectTransformChanges changes;
        changes.position = result.position;
        g.objectDragPreview = withCanvasObjectTransform(*object, changes);
    }
    hoverPosition = local;
    g.alignmentGuides = result.guides;
    g.stickyGuideX = lineOf(result.guides, AlignmentGuideOrientation::vertical);
    g.stickyGuideY = lineOf(result.guides, AlignmentGuideOrientation::horizontal);
    changed();
}

void MapCanvasState::finishImageDrag()
{
    CanvasGestures& g = gestures_;
    if (!g.draggedObjectId) {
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
                if (o->id != id)
                    continue;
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
    const Point shift = selectionDragDelta + selectionMovePreviewOffset;
    const IdSet selected = document_.selection.selectedImageIds();
    if (selected.empty())
        return out;
    for (const CanvasObjectPtr& o : document_.map.canvasObjects) {
        if (!selected.contains(o->id))
            continue;
        CanvasObjectTransformChanges changes;
        changes.position = o->position + shift;
        out.push_back(withCanvasObjectTransform(*o, changes));
    }
    return out;
}

void MapCanvasState::applyObjectPreviews(CanvasLayers& layers)
{
    const CanvasGestures& g = gestures_;
    const std::optional<std::string>& transformed =
        g.draggedObjectId ? g.draggedObjectId
        : g.resizedObjectId ? g.resizedObjectId
        : g.edgeResizedObjectId ? g.edgeResizedObjectId
                                : g.rotatedObjectId;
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
    if (hoverPosition && !transformed)
        dy.hoveredCanvasObjectId = hitTestImageBody(worldOf(*hoverPosition), kAnyZ);
}

std::vector<Rect> MapCanvasState::alignmentTargetBoxes(const std::string& excludedId)
{
    const ObjectAlignmentSettings& settings = objectAlignmentSettings();
    std::optional<Rect> viewport;
    if (settings.viewportOnly() && size_.usable())
        viewport = Rect(-pan_.x / zoom_, -pan_.y / zoom_, -pan_.x / zoom_ + size_.width / zoom_,
                        -pan_.y / zoom_ + size_.height / zoom_);
    std::vector<Rect> boxes;
    auto take = [&](const Rect& box) {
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
    if (settings.stationTargets()) {
        const StringSet& hidden = document_.geometry.hiddenStationIds;
        for (const StationDataPtr& s : map.stations) {
            if (!hidden.contains(s->id))
                take(stationBoundingBox(*s, map.metroLines, map.segments));
        }
    }
    return boxes;
}

// ---- Handles (corner, edge, rotate) and the station stretch

bool MapCanvasState::beginHandleGesture(Point, std::optional<int>) { return false; }

bool MapCanvasState::updateHandleGesture(Point local, bool)
{
    if (gestures_.draggedObjectId) {
        updateImageDrag(local);
        return true;
    }
    return false;
}

bool MapCanvasState::finishHandleGestures() { return false; }

} // namespace vel
