// Pointer dispatch and the select tool: hover, the selection hold and move, the hand pans, box selection,
// the secondary click and the pointer cancel.

#include "pages/map/canvas/interaction/move_operator.h"
#include "pages/map/canvas/interaction/snap.h"
#include "pages/map/canvas/state/map_canvas_state.h"

#include "core/hash_combine.h"
#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/canvas_object_geometry.h"
#include "models/functions/geometry.h"
#include "models/functions/labels.h"
#include "rendering/overlays/painter_snap.h"
#include "rendering/painter_environment.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <numeric>
#include <unordered_set>

namespace vel {
namespace {

// The whole value is compared, not one bit, so a press that reports two buttons at once matches
// neither the primary nor the secondary branch of handlePointerDown.
bool exactly(const CanvasPointerEvent& e, int button) { return e.buttons == button; }

// A cache key from two revisions.
std::uint64_t mix(std::int64_t a, std::int64_t b)
{
    // Both values are cast to unsigned before the arithmetic, so an overflowing product wraps
    // instead of being undefined. The two places are not interchangeable: swapping the arguments
    // gives a different key.
    return hashCombine(static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ull, static_cast<std::uint64_t>(b));
}

} // namespace

// ---- Caches

const CornerRadiusMap& MapCanvasState::effectiveCornerRadii()
{
    const auto key = static_cast<std::uint64_t>(document_.map.revision());
    if (!gestures_.cornerRadii || gestures_.cornerRadiiKey != key) {
        gestures_.cornerRadiiKey = key;
        // A follower prepared elsewhere replaces the one kept here, but follow() still runs on it,
        // so the result is taken from the segments as they are now.
        if (const std::shared_ptr<CornerRadiiFollower> prepared = document_.takePreparedCornerRadii())
            gestures_.cornerRadiiFollower = std::move(*prepared);
        gestures_.cornerRadii = gestures_.cornerRadiiFollower.follow(document_.map.segments);
    }
    return *gestures_.cornerRadii;
}

// The label sizes are passed by address, so a scene is for use at once and not for keeping across
// an edit; the worker in HoverBuild makes its own scene from copies.
HoverScene MapCanvasState::hoverScene()
{
    const CornerRadiusMap& radii = effectiveCornerRadii();
    const StringSet& hiddenSegments = effectiveHiddenSegmentIds();
    const StringSet& hiddenStations = effectiveHiddenStationIds();
    const GeometryProvider& g = document_.geometry;
    return HoverScene{document_.map.segments, document_.map.stations, document_.map.metroLines, radii,
                      g.arcZIndices, g.stubZIndices, hiddenSegments, hiddenStations,
                      g.selectionLockedSegmentIds, g.selectionLockedStationIds, &stationLabelSizes()};
}

// The index, a background build and takeHoverBuild are all matched by this key, so an edit of
// either the map or the geometry makes an earlier index or build count as outdated.
std::uint64_t MapCanvasState::hoverKey() const
{
    return mix(document_.map.revision(), document_.geometry.revision());
}

std::uint64_t MapCanvasState::hoverSettingsKey()
{
    // Edits of the track remap and prune these sets without changing what they say about the items that
    // stay, so the index keeps them.
    const GeometryProvider& g = document_.geometry;
    // The hashes are summed, so the result does not depend on the order in which the set yields
    // its ids: {a, b} and {b, a} both give 2 plus the two scaled hashes. The size is the starting
    // value, and overflow wraps.
    const auto setKey = [](const StringSet& set) {
        std::uint64_t sum = set.size();
        for (const std::string& id : set)
            sum += std::hash<std::string>{}(id) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::int64_t>(sum);
    };
    // Each set has its own place in the nested mixes, so an id that leaves the hidden segments and
    // joins the locked ones changes the key although the same ids are involved. The stamps stand
    // in for the contents of the z-index maps.
    return mix(static_cast<std::int64_t>(mix(setKey(effectiveHiddenSegmentIds()), setKey(effectiveHiddenStationIds()))),
               static_cast<std::int64_t>(
                   mix(static_cast<std::int64_t>(mix(setKey(g.selectionLockedSegmentIds), setKey(g.selectionLockedStationIds))),
                       static_cast<std::int64_t>(mix(static_cast<std::int64_t>(g.arcZIndices.stamp()),
                                                     static_cast<std::int64_t>(g.stubZIndices.stamp()))))));
}

// This only asks: it neither takes a finished worker build nor prepares the index, so it can be
// false while a completed build is waiting to be taken.
bool MapCanvasState::hoverIndexIsCurrent() const
{
    return gestures_.hoverIndex.preparedFor(hoverKey());
}

// A hover index made on a worker from copies of what the hover reads; the UI thread takes it when done.
struct MapCanvasState::HoverBuild {
    // The key of the document state that was copied. takeHoverBuild drops the result if the
    // document has moved on to another key by then.
    std::uint64_t key = 0;
    std::uint64_t settings = 0;
    // Kept apart from the key because the label sizes depend on the map revision alone; it becomes
    // labelSizesKey_ when they are handed over.
    std::int64_t mapRevision = 0;
    std::vector<SegmentPtr> segments;
    std::vector<StationDataPtr> stations;
    std::vector<MetroLinePtr> lines;
    // Shared instead of copied, which works because the map is const through this pointer and a
    // later revision puts a new pointer in the gestures.
    std::shared_ptr<const CornerRadiusMap> cornerRadii;
    JunctionZIndexMap arcZIndices;
    StubZIndexMap stubZIndices;
    StringSet hiddenSegmentIds, hiddenStationIds, lockedSegmentIds, lockedStationIds;

    RecordSlots<const StationData> labelSlots;
    StationLabelSizes labelSizes;
    HoverIndex index;
    // The store's segment lookups, which the first selection or edit would otherwise lay out.
    SegmentLookup segmentLookup;

    // Guards done. The results above need no lock of their own: the worker writes them before it
    // sets done under this mutex, and the UI thread reads them only after seeing done under it.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    void run()
    {
        // Measuring the labels is most of the work: it is shared out to Qt's pool, whose threads end with
        // the application (text layout keeps per-thread state that must go before it does).
        std::vector<LabelSize> measured(stations.size());
        constexpr std::size_t kChunk = 128;
        // The division rounds up: 300 stations give 427 / 128 = 3 chunks, covering 0 to 127, 128
        // to 255 and 256 to 299. With no stations there are no chunks and nothing is mapped.
        std::vector<std::size_t> chunks((stations.size() + kChunk - 1) / kChunk);
        std::iota(chunks.begin(), chunks.end(), std::size_t{0});
        // The call returns only once every chunk is done, so the locals captured by reference stay
        // valid and measured is complete for the steps below.
        QtConcurrent::blockingMap(chunks, [&](std::size_t chunk) {
            const std::size_t end = std::min(stations.size(), (chunk + 1) * kChunk);
            for (std::size_t p = chunk * kChunk; p < end; ++p) {
                if (stations[p])
                    measured[p] = measureStationLabel(*stations[p]);
            }
        });
        // The sizes enter the map here, on one thread after the parallel part, since inserting
        // into it from several threads would race. A null station is skipped both here and above,
        // so its default size is never stored.
        labelSlots.assign(stations, [&](std::uint32_t slot) {
            const std::size_t p = labelSlots.positionOf(slot);
            if (stations[p])
                labelSizes[stations[p]->id] = measured[p];
        });
        // The key and settings are the ones captured with the copies. The worker must not ask the
        // document for the current ones, which the UI thread may be changing.
        index.follow(key, settings,
                     HoverScene{segments, stations, lines, *cornerRadii, arcZIndices, stubZIndices, hiddenSegmentIds,
                                hiddenStationIds, lockedSegmentIds, lockedStationIds, &labelSizes});
        segmentLookup.follow(segments);
        // This has to come last: as soon as done is seen, the UI thread may move the index, the
        // lookup and the label data out of this object, so nothing after it may touch them.
        const std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    }
};

// Does nothing if the index is current or a build for the same key is already under way. A build
// for an older key is simply replaced in hoverBuild_; its worker runs on with its own shared
// pointer and the result is ignored.
void MapCanvasState::prepareHoverIndexInBackground()
{
    const std::uint64_t key = hoverKey();
    if (gestures_.hoverIndex.preparedFor(key) || (hoverBuild_ && hoverBuild_->key == key))
        return;
    auto build = std::make_shared<HoverBuild>();
    build->key = key;
    build->settings = hoverSettingsKey();
    build->mapRevision = document_.map.revision();
    build->segments = document_.map.segments;
    build->stations = document_.map.stations;
    build->lines = document_.map.metroLines;
    // Called for its side effect: it brings gestures_.cornerRadii up to the current revision
    // before the next line shares that pointer with the build.
    effectiveCornerRadii();
    build->cornerRadii = gestures_.cornerRadii;
    const GeometryProvider& g = document_.geometry;
    build->arcZIndices = g.arcZIndices;
    build->stubZIndices = g.stubZIndices;
    build->hiddenSegmentIds = effectiveHiddenSegmentIds();
    build->hiddenStationIds = effectiveHiddenStationIds();
    build->lockedSegmentIds = g.selectionLockedSegmentIds;
    build->lockedStationIds = g.selectionLockedStationIds;
    hoverBuild_ = build;
    painterEnvironment()
        .uiTasks()
        .runOnWorker<std::monostate>([build] {
            build->run();
            return std::monostate{};
        })
        .onSettled([this, alive = std::weak_ptr<bool>(alive_), build](const UiDone&) {
            // The alive token is tested first, because reading hoverBuild_ on a destroyed state
            // would be undefined. The second test skips a build that a newer one has replaced or
            // that hoverIndex() has already taken.
            if (alive.expired() || hoverBuild_ != build)
                return;
            // A pointer that hovered meanwhile found nothing: the frame asks again.
            if (takeHoverBuild(false) && hoverPosition)
                changed();
        });
}

// Returns false in one case only: a build for the current key is still running and wait is false.
// True means that no build stands in the way, not that the index is current, so callers still
// check preparedFor.
bool MapCanvasState::takeHoverBuild(bool wait)
{
    if (!hoverBuild_)
        return true;
    const std::shared_ptr<HoverBuild> build = hoverBuild_;
    const std::uint64_t key = hoverKey();
    {
        std::unique_lock lock(build->mutex);
        if (!build->done) {
            // An unfinished build for an outdated key is let go at once, even with wait set, since
            // its result could not be used.
            if (build->key != key) {
                hoverBuild_.reset();
                return true;
            }
            if (!wait)
                return false;
            // Blocks the calling thread until run() has set done. The predicate is needed because
            // a condition variable can wake without a notification.
            build->finished.wait(lock, [&] { return build->done; });
        }
    }
    hoverBuild_.reset();
    // The result is thrown away if the document changed while it was made, or if the index has
    // been prepared for this key in another way.
    if (build->key != key || gestures_.hoverIndex.preparedFor(key))
        return true;
    // Moving out without the lock is fine at this point: done was seen under the mutex, and run()
    // touches nothing after setting it.
    gestures_.hoverIndex = std::move(build->index);
    document_.map.adoptSegmentLookup(std::move(build->segmentLookup));
    // Label sizes already followed to this revision are kept. Otherwise the slots and sizes are
    // taken together, as they describe the same list of stations.
    if (!labelSizesFollowed_ || labelSizesKey_ != document_.map.revision()) {
        labelSlots_ = std::move(build->labelSlots);
        labelSizes_ = std::move(build->labelSizes);
        labelSizesFollowed_ = true;
        labelSizesKey_ = build->mapRevision;
    }
    return true;
}

// True means that hoverIndex() can be called now without waiting for a worker, not that the index
// is already current: for a small map or a partial update, hoverIndex() still brings it up to date
// in place.
bool MapCanvasState::hoverIndexAtHand()
{
    if (!takeHoverBuild(false))
        return false;
    if (gestures_.hoverIndex.preparedFor(hoverKey()))
        return true;
    // A big map the index would be prepared afresh for (one just opened) is indexed on a worker, so that
    // neither its first frame nor a pointer over it waits; an edit's follow-up stays here, being small.
    const MapDataProvider& map = document_.map;
    if (map.segments.size() + map.stations.size() < kHoverItemsIndexedInPlace
        || !gestures_.hoverIndex.rebuildsAll(hoverSettingsKey(), map.segments, map.stations, map.metroLines))
        return true;
    prepareHoverIndexInBackground();
    return false;
}

// Unlike hoverIndexAtHand, this gives an index for the current key in every case, and so may block
// on a running build. Presses use it because they need an answer at once; painting asks
// hoverIndexAtHand first.
const HoverIndex& MapCanvasState::hoverIndex()
{
    takeHoverBuild(true);
    const std::uint64_t key = hoverKey();
    if (!gestures_.hoverIndex.preparedFor(key))
        gestures_.hoverIndex.follow(key, hoverSettingsKey(), hoverScene());
    return gestures_.hoverIndex;
}

SnapPoint MapCanvasState::snapAt(Point world, const SnapOptions& options)
{
    // One engine follows the document for the tools and the painters' previews (a second one would be laid
    // out from scratch the first time a tool snaps before a frame); a preview asked the same shares the result.
    refreshDocumentLists();
    return documentSnap(segments_, lines_, document_.map.activeLineId, world, zoom_, options).snapped;
}

void MapCanvasState::executeCommand(CommandKind kind, const std::function<void()>& mutation)
{
    document_.engine.executeKind(kind, mutation);
}

void MapCanvasState::setLastOperator(std::shared_ptr<LastOperator> op)
{
    if (lastOperator)
        lastOperator->setOperator(std::move(op));
}

// Drops what belongs to the previous tool when the active one changes. It runs at each press and
// each view computation, so a change made elsewhere is noticed at the next of these. The first
// call has no earlier tool and only records the current one.
void MapCanvasState::syncTool()
{
    const MapTool tool = tools_.activeTool();
    if (gestures_.lastTool && *gestures_.lastTool != tool) {
        gestures_.lineStart.reset();
        gestures_.lineStartTangent.reset();
        gestures_.bevelTarget.reset();
        // Dismissing is posted instead of being called here, because syncTool also runs in the
        // middle of computing a view state. The state may be gone when the task runs, hence the
        // weak token.
        std::weak_ptr<bool> alive = alive_;
        scheduler_.post([this, alive] {
            if (!alive.expired() && lastOperator)
                lastOperator->dismiss();
        });
    }
    gestures_.lastTool = tool;
}

// ---- View state: line preview and hover

void MapCanvasState::computePointerViewState(CanvasViewState& view)
{
    syncTool();
    CanvasGestures& g = gestures_;
    if (g.marqueeStart && g.marqueeCurrent) {
        // World to canvas coordinates: with a zoom of 2 and a pan of 5, world 10 lands at 25. The
        // marquee corners are kept in world units, so the box stays on the same part of the map if
        // the view moves.
        const Point a = *g.marqueeStart * zoom_ + pan_;
        const Point b = *g.marqueeCurrent * zoom_ + pan_;
        // The box may be dragged in any direction, so the corners are sorted: from (30, 40) to
        // (10, 60) gives left 10, top 40, right 30, bottom 60. The selection bounds are not shown
        // while a marquee is open.
        view.marqueeRect = Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
        view.selectionBoundsRect.reset();
    }
    view.lineStart = g.lineStart;
    if (g.lineStart && hoverPosition) {
        if (const auto r = resolveLineAt(*hoverPosition)) {
            g.drawResolution = r;
            view.linePreview = LinePreview{r->start, r->end};
            if (r->isArc && r->arcCenter && r->arcRadius) {
                // In strict mode the arc begins where the straight lead-in ends; otherwise it is
                // taken from the line start. The same choice decides below whether an arc entry
                // point is reported.
                const Point from = config.v2StrictOnly ? r->leadInEnd.value_or(r->start) : r->start;
                const Point to = r->tailStart.value_or(r->end);
                // The turn is judged from the chord between the two ends, and both tangents are
                // then derived from it, so they agree with each other.
                const bool clockwise = arcClockwiseFrom(*r->arcCenter, to - from, from);
                SegmentFields f;
                // A throwaway segment that never enters the map; it exists so that
                // resolveArcGeometry can work out the angles. If that yields nothing, only the
                // plain start and end preview remains.
                f.id = "preview";
                f.start = from;
                f.end = to;
                f.zLevelPadding = false;
                f.entryTangent = arcTangentAt(*r->arcCenter, clockwise, from, *r->arcRadius);
                f.exitTangent = arcTangentAt(*r->arcCenter, clockwise, to, *r->arcRadius);
                const ArcSegment arc(std::move(f), *r->arcCenter, *r->arcRadius);
                if (const auto span = resolveArcGeometry(arc)) {
                    view.linePreviewSingleArc = ArcPreview{span->center, span->radius, span->startAngle, span->sweep};
                    view.linePreviewArcEntry = config.v2StrictOnly ? r->leadInEnd : std::nullopt;
                    view.linePreviewArcExit = r->tailStart;
                }
            } else if (r->biarc) {
                view.linePreviewBiarc = std::make_shared<const BiarcData>(*r->biarc);
            }
            view.linePreviewInvalid = r->invalid;
            if (r->invalid) {
                const Point constrained = snapConstrained(pan_, *hoverPosition, *g.lineStart, zoom_);
                // Without this test a pointer that constrains back onto the start would give a
                // hint line of zero length.
                if (constrained != *g.lineStart)
                    view.linePreviewHint = LinePreview{*g.lineStart, constrained};
            }
        }
    }

    // While the view is being moved, the last computed hover is shown again and no hit test runs.
    // The first such frame without a cache falls through to the full pass, which then fills it.
    if (viewportInteractionActive_ && g.interactionCache) {
        view.hoveredLine = g.interactionCache->hoveredLine;
        view.hoveredArc = g.interactionCache->hoveredArc;
        view.hoveredStub = g.interactionCache->hoveredStub;
        view.hoveredStation = g.interactionCache->hoveredStation;
        view.hoveredNode = g.interactionCache->hoveredNode;
        return;
    }
    const bool suppress = mouseDragging || selectionHoldArmed || selectionDragMoved;
    const SelectionProvider& selection = document_.selection;
    HoverFreeze freeze;
    // An open menu keeps the hover on the items it was opened for, taken from the snapshot
    // recorded at the secondary press, and not on what lies under the pointer now.
    freeze.menuOpen = g.menuPosition.has_value();
    freeze.snapshot = HoverResult{g.menuSegmentIndex, g.menuArc, g.menuStub, g.menuStationIndex};
    freeze.suppress = suppress;
    freeze.pointer = hoverPosition;
    HoverProbe probe{tools_.activeTool(), zoom_, pan_, {}, selection.nodesSelectable()};
    // The index is prepared only when the pointer asks for it; while a worker still builds it, nothing is
    // hovered (the canvas changes again once it is in).
    const bool indexAtHand = !hoverPosition || hoverIndexAtHand();
    // With a menu open, a drag under way or no pointer, the stored index is passed as it stands
    // and is not brought up to date. Only a live pointer leads to hoverIndex(), and only once
    // indexAtHand says it will not wait.
    const HoverResult hover = freeze.menuOpen || freeze.suppress || !freeze.pointer
        ? resolveHover(gestures_.hoverIndex, freeze, probe)
        : indexAtHand ? resolveHover(hoverIndex(), freeze, probe) : HoverResult{};
    view.hoveredLine = hover.segmentIndex;
    view.hoveredStation = hover.stationIndex;
    if (!config.v2StrictOnly) {
        view.hoveredArc = hover.arcKey;
        view.hoveredStub = hover.stubKey;
    }
    bool stretchHit = false;
    if (hoverPosition) {
        // A stretch handle takes precedence over whatever lies beneath it: its station replaces
        // the hovered one, and line, arc, stub and node are left without hover.
        if (const auto hit = hitTestStretchHandle(*hoverPosition, view.hoveredStation)) {
            stretchHit = true;
            view.hoveredStation = hit->index;
            view.hoveredLine.reset();
            view.hoveredArc.reset();
            view.hoveredStub.reset();
        }
    }
    // indexAtHand is part of the condition because hoverIndex() in the strict branch would
    // otherwise hold up the frame until the worker is done.
    if (indexAtHand && !stretchHit && !suppress && selection.nodesSelectable() && hoverPosition) {
        if (config.v2StrictOnly) {
            view.hoveredNode = hoverIndex().nodeAt(pan_, *hoverPosition, zoom_);
        } else {
            HoverScene scene = hoverScene();
            view.hoveredNode = getHoveredNodePosition(scene, pan_, *hoverPosition, zoom_, false);
        }
    }
    g.interactionCache = CanvasGestures::InteractionCache{view.hoveredLine, view.hoveredArc, view.hoveredStub,
                                                          view.hoveredStation, view.hoveredNode};
}

// ---- Menu and cancel

void MapCanvasState::clearMenu()
{
    gestures_.menuPosition.reset();
    gestures_.menuSegmentIndex.reset();
    gestures_.menuArc.reset();
    gestures_.menuStub.reset();
    gestures_.menuStationIndex.reset();
    gestures_.menuNodePosition.reset();
    changed();
}

void MapCanvasState::showContextMenuAt(Point global)
{
    CanvasMenuSnapshot snapshot{gestures_.menuSegmentIndex, gestures_.menuArc, gestures_.menuStub,
                                gestures_.menuStationIndex, gestures_.menuNodePosition};
    CanvasMenuHooks hooks;
    // The menu's hooks may be called after this state is gone, so each one tests the token before
    // touching this.
    std::weak_ptr<bool> alive = alive_;
    hooks.clearMenu = [this, alive] {
        if (!alive.expired())
            clearMenu();
    };
    hooks.command = [this, alive](CommandKind kind, std::function<void()> mutation) {
        if (!alive.expired())
            executeCommand(kind, mutation);
    };
    hooks.renameStation = onRenameStation;
    // The extra actions must be added before buildContextItems reads the hooks.
    if (contextEditActions)
        contextEditActions(hooks);
    std::vector<CanvasMenuItem> items = buildContextItems(document_, snapshot, hooks);
    if (onContextMenu)
        onContextMenu(global, std::move(items));
}

// Ends a started line or an open menu. Holds and drags are not touched; those are ended by
// handlePointerCancel. clearMenu already reports the change.
void MapCanvasState::cancelCurrentOperation()
{
    gestures_.lineStart.reset();
    gestures_.lineStartTangent.reset();
    clearMenu();
}

// Covers a started line and an open menu only; a selection move, marquee or image drag does not
// count.
bool MapCanvasState::operationInProgress() const
{
    return gestures_.lineStart || gestures_.menuPosition;
}

// Returns whether the key was used. Only an open menu uses it here; with a started line and no
// menu the result is false and the line stays.
bool MapCanvasState::handleEscapeKey()
{
    if (!gestures_.menuPosition)
        return false;
    clearMenu();
    return true;
}

// ---- Hold

void MapCanvasState::armSelectionHold(Point anchor, std::optional<std::string> segmentId,
                                      std::optional<std::string> stationId, std::optional<std::string> nodeId,
                                      std::optional<std::string> imageId)
{
    // While edits are locked a press only selects: what a release without a move would select, at once.
    if (!document_.engine.acceptsEdits()) {
        SelectionProvider& selection = document_.selection;
        // The order node, station, segment, image is the same as in handlePointerUp, so a click
        // selects the same item whether edits are locked or not.
        if (nodeId)
            selection.selectNode(*nodeId);
        else if (stationId)
            selection.selectStation(*stationId);
        else if (segmentId)
            selection.selectSegment(*segmentId);
        else if (imageId)
            selection.selectImage(*imageId);
        return;
    }
    // Armed means pressed but not yet moved. selectionDragMoved starts as false and decides at the
    // release between a click, which selects the held item, and a move, which is committed.
    selectionHoldArmed = true;
    gestures_.holdAnchor = anchor;
    gestures_.heldSegmentId = std::move(segmentId);
    gestures_.heldStationId = std::move(stationId);
    gestures_.heldNodeId = std::move(nodeId);
    gestures_.heldObjectId = std::move(imageId);
    selectionDragMoved = false;
    gestures_.moveTransaction.reset();
    selectionDragDelta = {};
    hoverPosition = anchor;
    changed();
}

// Clears the press itself only. The transaction, the drag delta and the preview offset belong to
// the move, and callers that end a move must reset those separately.
void MapCanvasState::clearSelectionHold()
{
    selectionHoldArmed = false;
    gestures_.holdAnchor.reset();
    gestures_.heldSegmentId.reset();
    gestures_.heldStationId.reset();
    gestures_.heldNodeId.reset();
    gestures_.heldObjectId.reset();
}

// ---- Pointer down

void MapCanvasState::handlePointerDown(const CanvasPointerEvent& e)
{
    syncTool();
    stopPanMomentum();
    if (lastOperator)
        lastOperator->dismiss();
    CanvasGestures& g = gestures_;
    if (exactly(e, CanvasPointerEvent::kSecondary)) {
        // A secondary press while picking a line only ends the picking. secondaryDown stays false,
        // so the release that follows opens no menu.
        if (tools_.pickingActiveLine()) {
            tools_.setPickingActiveLine(false);
            return;
        }
        if (!g.lineStart) {
            // The menu's targets are fixed at the press, while the menu opens at the release, so a
            // small slip of the pointer in between does not change what it acts on.
            const HoverProbe probe{tools_.activeTool(), zoom_, pan_, e.local, document_.selection.nodesSelectable()};
            const HoverResult hover = hoverIndex().hoverAt(probe);
            g.menuSegmentIndex = hover.segmentIndex;
            g.menuArc = hover.arcKey;
            g.menuStub = hover.stubKey;
            g.menuStationIndex = hover.stationIndex;
            g.menuNodePosition = hoverIndex().nodeAt(pan_, e.local, zoom_);
        } else {
            g.secondaryPressWhileDrawing = true;
        }
        g.secondaryDown = true;
        g.secondaryPressPosition = e.local;
        // The pan anchor is kept in global coordinates, matching the differences taken in
        // handlePointerMove.
        g.panAnchor = e.global;
        changed();
        return;
    }
    if (!exactly(e, CanvasPointerEvent::kPrimary))
        return;
    // The press is not used up by closing the menu: it goes on to act as a normal press as well.
    if (g.menuPosition)
        clearMenu();
    if (tools_.pickingActiveLine()) {
        // Picking probes as the select tool whatever tool is active, so a line can be picked while
        // drawing. A press that hits no segment still ends the picking, without changing the
        // active line.
        const HoverProbe probe{MapTool::select, zoom_, pan_, e.local, true};
        const HoverResult hover = hoverIndex().hoverAt(probe);
        if (hover.segmentIndex && static_cast<std::size_t>(*hover.segmentIndex) < document_.map.segments.size()) {
            const std::int64_t lineId = document_.map.segments[static_cast<std::size_t>(*hover.segmentIndex)]->lineId();
            document_.engine.executeKind(CommandKind::updateMetroLine,
                                         [this, lineId] { document_.map.setActiveLineId(lineId); });
        }
        tools_.setPickingActiveLine(false);
        return;
    }
    if (e.alt) {
        mouseDragging = true;
        g.panAnchor = e.global;
        changed();
        return;
    }
    // Only the select tool's selecting works while edits are locked; the drawing tools would edit.
    if (!document_.engine.acceptsEdits() && tools_.activeTool() != MapTool::select)
        return;
    switch (tools_.activeTool()) {
    case MapTool::line:
        lineToolPress(e);
        break;
    case MapTool::station:
        stationToolPress(e);
        break;
    case MapTool::delete_:
        deleteToolPress(e);
        break;
    case MapTool::bevel:
        bevelToolPress(e);
        break;
    case MapTool::select:
        selectToolPress(e);
        break;
    default:
        break;
    }
}

// The tests run from the most specific target to the least: handles, nodes, images at 1 and then
// 0, stations, segments, images at -1, and last the empty canvas. Each hit returns, so moving a
// test changes what wins where items overlap.
void MapCanvasState::selectToolPress(const CanvasPointerEvent& e)
{
    SelectionProvider& selection = document_.selection;
    const MapDataProvider& map = document_.map;
    const Point w = worldOf(e.local);
    const bool additive = e.control;
    const HoverProbe probe{MapTool::select, zoom_, pan_, e.local, selection.nodesSelectable()};
    const HoverResult hover = hoverIndex().hoverAt(probe);
    // A kind that cannot be selected is turned into -1, so the tests further down skip it and the
    // press can reach what comes next.
    const int stationIndex = selection.stationsSelectable() && hover.stationIndex ? *hover.stationIndex : -1;
    const int segmentIndex = selection.segmentsSelectable() && hover.segmentIndex ? *hover.segmentIndex : -1;

    if (document_.engine.acceptsEdits()
        && beginHandleGesture(e.local, stationIndex >= 0 ? std::optional<int>(stationIndex) : std::nullopt))
        return;

    if (selection.nodesSelectable()) {
        if (const auto node = hoverIndex().nodeAt(pan_, e.local, zoom_)) {
            const std::string id = nodeIdForOffset(*node);
            // Pressing an item that is already selected leaves the selection alone, so that a drag
            // moves the whole group. With three nodes selected, dragging one moves all three,
            // while releasing without a move leaves only that one selected. Stations and segments
            // work the same way.
            if (!additive && selection.selectedNodeIds().contains(id)) {
                armSelectionHold(e.local, std::nullopt, std::nullopt, id, std::nullopt);
            } else if (additive) {
                // Toggling arms no hold, so a press with control held cannot start a move.
                selection.toggleNodeSelection(id);
            } else {
                selection.selectNode(id);
                armSelectionHold(e.local, std::nullopt, std::nullopt, id, std::nullopt);
            }
            return;
        }
    }
    std::optional<std::string> object = hitTestImageBody(w, 1);
    if (!object)
        object = hitTestImageBody(w, 0);
    if (object) {
        selectImageHit(*object, additive, e.local);
        return;
    }
    if (stationIndex >= 0 && static_cast<std::size_t>(stationIndex) < map.stations.size()) {
        const std::string id = map.stations[static_cast<std::size_t>(stationIndex)]->id;
        if (additive) {
            selection.toggleStationSelection(id);
        } else if (selection.selectedStationIds().contains(id)) {
            armSelectionHold(e.local, std::nullopt, id, std::nullopt, std::nullopt);
        } else {
            selection.selectStation(id);
            armSelectionHold(e.local, std::nullopt, id, std::nullopt, std::nullopt);
        }
        return;
    }
    if (segmentIndex >= 0 && static_cast<std::size_t>(segmentIndex) < map.segments.size()) {
        const std::string id = map.segments[static_cast<std::size_t>(segmentIndex)]->id();
        if (additive) {
            selection.toggleSegmentSelection(id);
        } else if (selection.selectedSegmentIds().contains(id)) {
            armSelectionHold(e.local, id, std::nullopt, std::nullopt, std::nullopt);
        } else {
            selection.selectSegment(id);
            armSelectionHold(e.local, id, std::nullopt, std::nullopt, std::nullopt);
        }
        return;
    }
    if (const auto below = hitTestImageBody(w, -1)) {
        selectImageHit(*below, additive, e.local);
        return;
    }
    // With control held the old selection is kept here, and applyBoxSelection later adds the box's
    // contents to it.
    if (!additive)
        selection.clearSelection();
    gestures_.marqueeStart = w;
    gestures_.marqueeCurrent = w;
    changed();
}

// ---- Pointer move

void MapCanvasState::handlePointerMove(const CanvasPointerEvent& e)
{
    CanvasGestures& g = gestures_;
    if (updateHandleGesture(e.local, e.shift))
        return;
    if (g.pendingObjectPressId && g.pendingObjectPressPosition) {
        if ((e.local - *g.pendingObjectPressPosition).distance() > 4) {
            // The id and the press point are copied before the optionals holding them are reset.
            // The drag begins at the original press point and is then updated to the current one,
            // so the distance covered before the threshold is not lost.
            const std::string id = *g.pendingObjectPressId;
            const Point press = *g.pendingObjectPressPosition;
            g.pendingObjectPressId.reset();
            g.pendingObjectPressPosition.reset();
            beginImageDrag(id, press);
            updateImageDrag(e.local);
        } else {
            hoverPosition = e.local;
        }
        changed();
        return;
    }
    if (g.secondaryDown && !mouseDragging) {
        // Beyond 5 pixels a secondary press becomes a pan: an offset of (3, 4) is exactly 5 and
        // still a click. Clearing the press position is what tells handlePointerUp that no menu is
        // wanted, and re-anchoring here keeps the view from jumping by the distance already
        // covered.
        if (g.secondaryPressPosition && (e.local - *g.secondaryPressPosition).distance() > 5) {
            mouseDragging = true;
            g.panAnchor = e.global;
            g.secondaryPressPosition.reset();
            clearMenu();
        }
        return;
    }
    if (mouseDragging) {
        beginViewportInteraction();
        // The anchor follows the pointer, so each event adds only its own step: from 100, events
        // at 110 and 115 pan by 10 and then by 5.
        pan_ = pan_ + (e.global - g.panAnchor);
        g.panAnchor = e.global;
        hoverPosition = e.local;
        scheduleViewportInteractionEnd();
        changed();
        return;
    }
    if (!selectionHoldArmed) {
        if (g.bevelTarget) {
            const Point corner = g.bevelTarget->corner * zoom_ + pan_;
            // The distance is measured on the canvas and divided by the zoom to give a world
            // radius: 40 pixels at a zoom of 2 are 20 units, before bevelRadiusForDrag applies the
            // limit.
            g.bevelRadius = bevelRadiusForDrag((e.local - corner).distance() / zoom_, g.bevelTarget->maxRadius);
        } else if (g.marqueeStart) {
            g.marqueeCurrent = worldOf(e.local);
        }
        hoverPosition = e.local;
        changed();
        return;
    }
    if (g.holdAnchor && (e.local - *g.holdAnchor).distance() <= 4) {
        selectionMovePreviewOffset = {};
        hoverPosition = e.local;
        changed();
        return;
    }
    runSelectionMove(e.local);
}

void MapCanvasState::runSelectionMove(Point local)
{
    CanvasGestures& g = gestures_;
    // The transaction is opened by the first real move, so a plain click never starts one.
    if (!g.moveTransaction)
        g.moveTransaction = document_.engine.beginTransaction("move_nodes");
    selectionDragMoved = true;
    // r is the free movement in world units since the press, and s below is the movement after
    // snapping. Both are measured from the anchor and not from the previous event, so rounding
    // does not build up.
    const Point r = (local - g.holdAnchor.value_or(local)) / zoom_;
    const SelectionProvider& selection = document_.selection;
    const MapDataProvider& map = document_.map;
    const IdSet stations = selection.selectedStationIds();
    const IdSet segments = selection.selectedSegmentIds();
    const IdSet nodes = selection.selectedNodeIds();
    Point s;
    // Each branch requires the other kinds to be empty. Selected images are not counted, so one
    // station together with images still snaps by the station.
    if (stations.size() == 1 && segments.empty() && nodes.empty()) {
        const StationData* station = nullptr;
        for (const StationDataPtr& candidate : map.stations) {
            if (candidate->id == *stations.single()) {
                station = candidate.get();
                break;
            }
        }
        // The target position is snapped, not the movement: a station at 100 dragged by 7 towards
        // a snap at 110 gives s = 10. If the id is not in the map, the movement itself is
        // constrained instead.
        s = station ? snapAt(station->position + r).position - station->position : snapConstrainedDeltaWorld(r);
    } else if (nodes.size() == 1 && segments.empty() && stations.empty()) {
        const Point o = offsetFromNodeIdCanvas(*nodes.single());
        SnapOptions options;
        bool curved = false;
        std::vector<Point> anchors;
        // A node is no record of its own but a place where segment ends meet, so its segments are
        // found by position, within 0.01.
        for (std::size_t i : map.segmentLookup().endsNear(o, 0.01)) {
            const BaseSegment& seg = *map.segments[i];
            const bool atStart = (seg.start() - o).distance() < 0.01;
            const bool atEnd = (seg.end() - o).distance() < 0.01;
            if (!atStart && !atEnd)
                continue;
            // The segments meeting at the node move with it; left in, they would offer their old
            // ends as snap targets and hold the node in place.
            options.excludeSegmentIds.insert(seg.id());
            if (!seg.isStraight())
                curved = true;
            else
                anchors.push_back(atStart ? seg.end() : seg.start());
        }
        if (!curved) {
            options.dragAnchors = std::move(anchors);
            options.dragNodeOrigin = o;
        }
        s = snapAt(o + r, options).position - o;
    } else if (segments.size() == 1 && stations.empty() && nodes.empty()) {
        // The grid result stands if neither end finds a snap point below.
        s = snapWorldToGrid(r);
        const auto found = map.segmentLookup().withId(*segments.single());
        if (!found.empty()) {
            const BaseSegment& seg = *map.segments[found.front()];
            SnapOptions options;
            options.excludeSegmentIds.insert(seg.id());
            double best = std::numeric_limits<double>::infinity();
            // Both ends are tried and the closest candidate wins: one 3 units from the moved start
            // and one 1 unit from the moved end give the movement that puts the end on its
            // candidate.
            for (const bool fromStart : {true, false}) {
                const Point end = fromStart ? seg.start() : seg.end();
                for (const SnapPoint& c : snapPointsV2(map.activeLineId, map.segments, map.metroLines, end + r, zoom_,
                                                       options)) {
                    const double d = (c.position - (end + r)).distance();
                    if (d < best) {
                        best = d;
                        s = c.position - end;
                    }
                }
            }
        }
    } else {
        s = snapWorldToGrid(r);
    }
    selectionDragDelta = s;
    g.heldSegmentId.reset();
    g.heldStationId.reset();
    g.heldNodeId.reset();
    g.heldObjectId.reset();
    // What snapping held back from the free movement: with r = 13 and s = 10 the offset is 3, and
    // the two parts add up to the pointer's own movement.
    selectionMovePreviewOffset = r - s;
    hoverPosition = local;
    changed();
}

// ---- Pointer up

void MapCanvasState::handlePointerUp(const CanvasPointerEvent& e)
{
    CanvasGestures& g = gestures_;
    if (g.secondaryDown) {
        // The flags are copied first because they are cleared before the menu opens, so whatever
        // the menu callback triggers finds no secondary press still under way.
        const bool click = g.secondaryPressPosition.has_value();
        const bool drawing = g.secondaryPressWhileDrawing;
        g.secondaryDown = false;
        g.secondaryPressPosition.reset();
        g.secondaryPressWhileDrawing = false;
        mouseDragging = false;
        // Set before changed() so that the next view state already sees an open menu and freezes
        // the hover on its targets.
        if (click && !drawing)
            g.menuPosition = e.local;
        changed();
        if (click) {
            if (drawing)
                cancelCurrentOperation();
            else
                showContextMenuAt(e.global);
        }
        return;
    }
    mouseDragging = false;
    scheduleViewportInteractionEnd();
    if (selectionHoldArmed) {
        // A press that never moved counts as a click and narrows the selection to the held item,
        // even if several were selected.
        if (!selectionDragMoved) {
            SelectionProvider& selection = document_.selection;
            if (g.heldNodeId)
                selection.selectNode(*g.heldNodeId);
            else if (g.heldStationId)
                selection.selectStation(*g.heldStationId);
            else if (g.heldSegmentId)
                selection.selectSegment(*g.heldSegmentId);
            else if (g.heldObjectId)
                selection.selectImage(*g.heldObjectId);
        } else if (g.moveTransaction) {
            commitSelectionMove();
        }
        g.moveTransaction.reset();
        selectionDragMoved = false;
        selectionDragDelta = {};
        selectionMovePreviewOffset = {};
        clearSelectionHold();
        changed();
        return;
    }
    if (g.bevelTarget) {
        finishBevel();
        return;
    }
    if (finishHandleGestures())
        return;
    if (!g.draggedObjectId) {
        g.pendingObjectPressId.reset();
        g.pendingObjectPressPosition.reset();
        if (tools_.activeTool() == MapTool::select && g.marqueeStart && g.marqueeCurrent) {
            const Point a = *g.marqueeStart;
            const Point b = *g.marqueeCurrent;
            const Rect box(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
            // The size is tested in pixels, and one side is enough: a box 3 units wide at a zoom
            // of 2 is 6 pixels and selects, whatever its height. Below 4 pixels both ways it
            // counts as a click on empty canvas.
            if (box.width() * zoom_ >= 4 || box.height() * zoom_ >= 4)
                applyBoxSelection(box, e.control);
        }
        g.marqueeStart.reset();
        g.marqueeCurrent.reset();
        changed();
        return;
    }
    finishImageDrag();
    changed();
}

// Needs an open moveTransaction. The id sets are copied up front because the mutation replaces the
// selection, and the last operator has to receive the ids as they were before the move.
void MapCanvasState::commitSelectionMove()
{
    const SelectionProvider& selection = document_.selection;
    const IdSet segments = selection.selectedSegmentIds();
    const IdSet stations = selection.selectedStationIds();
    const IdSet nodes = selection.selectedNodeIds();
    const IdSet images = selection.selectedImageIds();
    const Point d = selectionDragDelta;
    bool moved = false;
    auto mutation = [&] {
        // A move that snapped back to nothing changes no data; moved stays false, so no last
        // operator is offered either.
        if (d.x == 0 && d.y == 0)
            return;
        moved = document_.map.translateSelectedObjects(d, document_.geometry, images, nodes, segments, stations);
        // Node ids are derived from positions, so after the move the old ones no longer name the
        // selected nodes and are shifted by the same delta.
        if (moved && !nodes.empty())
            document_.selection.setMultiSelection(shiftedNodeIds(nodes, d), segments, stations, images);
    };
    gestures_.moveTransaction->commitAsSingleCommand(CommandKind::moveNodes, mutation,
                                                     json::Value::object({{"delta", deltaJson(d)}}));
    gestures_.moveTransaction.reset();
    // Must follow the commit, since latestOwnCommandId() is meant to name the command just made.
    if (moved)
        setLastOperator(std::make_shared<GroupMoveLastOperator>(segments, stations, nodes, images, document_, d,
                                                                document_.engine.latestOwnCommandId()));
}

// ---- Hover, exit, cancel

void MapCanvasState::handlePointerHover(const CanvasPointerEvent& e)
{
    hoverPosition = e.local;
    changed();
}

void MapCanvasState::handlePointerExit()
{
    if (!hoverPosition)
        return;
    hoverPosition.reset();
    changed();
}

// The gestures do not end alike: handle gestures and an image drag go through the same finishing
// calls as on a release, while a selection move is cancelled. A started line and an open menu are
// left as they are.
void MapCanvasState::handlePointerCancel()
{
    CanvasGestures& g = gestures_;
    mouseDragging = false;
    scheduleViewportInteractionEnd();
    finishHandleGestures();
    if (g.draggedObjectId)
        finishImageDrag();
    g.pendingObjectPressId.reset();
    g.pendingObjectPressPosition.reset();
    selectionDragMoved = false;
    if (g.moveTransaction) {
        g.moveTransaction->cancel();
        g.moveTransaction.reset();
    }
    selectionDragDelta = {};
    selectionMovePreviewOffset = {};
    clearSelectionHold();
    g.secondaryDown = false;
    g.secondaryPressWhileDrawing = false;
    g.secondaryPressPosition.reset();
    g.bevelTarget.reset();
    g.bevelRadius = 0;
    g.marqueeStart.reset();
    g.marqueeCurrent.reset();
    changed();
}

// A narrower version of handlePointerCancel: marquee, bevel, pan and secondary press are left
// alone, and the function makes no call to changed() itself.
void MapCanvasState::closeOpenGestures()
{
    CanvasGestures& g = gestures_;
    finishHandleGestures();
    if (g.draggedObjectId)
        finishImageDrag();
    if (g.moveTransaction) {
        g.moveTransaction->cancel();
        g.moveTransaction.reset();
    }
    selectionDragMoved = false;
    selectionDragDelta = {};
    selectionMovePreviewOffset = {};
    clearSelectionHold();
}

// ---- Box selection

void MapCanvasState::applyBoxSelection(const Rect& r, bool additive)
{
    const MapDataProvider& map = document_.map;
    const GeometryProvider& geometry = document_.geometry;
    SelectionProvider& selection = document_.selection;
    const StringSet& hiddenSegments = effectiveHiddenSegmentIds();
    const StringSet& hiddenImages = effectiveHiddenImageIds();
    const StringSet& lockedImages = effectiveSelectionLockedImageIds();
    const StringSet& lockedSegments = geometry.selectionLockedSegmentIds;
    // Most maps hide and lock nothing: an empty set answers without hashing the id.
    const auto in = [](const StringSet& set, const std::string& id) { return !set.empty() && set.contains(id); };

    IdSet::Set stations, nodes, segments, images;
    const HoverIndex& index = hoverIndex();
    if (selection.stationsSelectable()) {
        // The hover index holds every pickable station with its label box, in a grid.
        const std::vector<int> found = index.stationsInBox(r);
        stations.reserve(found.size());
        for (const int i : found)
            stations.insert(map.stations[static_cast<std::size_t>(i)]->id);
    }
    const bool nodesSelectable = selection.nodesSelectable();
    const bool segmentsSelectable = selection.segmentsSelectable();
    if (nodesSelectable || segmentsSelectable) {
        const std::uint64_t key = mix(map.revision(), geometry.revision());
        TrackBoxIndex& track = gestures_.trackBoxIndex;
        // The track index is laid out at the first box selection after an edit and reused until a
        // revision changes.
        if (!track.preparedFor(key))
            track.prepare(key, {map.segments, map.stations, hiddenSegments, lockedSegments});
        TrackBoxSelection found = track.select(r, nodesSelectable, segmentsSelectable);
        nodes = std::move(found.nodes);
        segments = std::move(found.segments);
    }
    for (const CanvasObjectPtr& o : map.canvasObjects) {
        if (in(lockedImages, o->id) || in(hiddenImages, o->id))
            continue;
        // Overlap is enough: an image need not lie wholly inside the box.
        if (boxOverlaps(r, canvasObjectBoundingBox(*o)))
            images.insert(o->id);
    }
    // This is a union, not a toggle: with A and B selected, a box around B and C gives A, B and C.
    if (additive) {
        for (const std::string& id : selection.selectedStationIds())
            stations.insert(id);
        for (const std::string& id : selection.selectedSegmentIds())
            segments.insert(id);
        for (const std::string& id : selection.selectedNodeIds())
            nodes.insert(id);
        for (const std::string& id : selection.selectedImageIds())
            images.insert(id);
    }
    selection.setMultiSelection(IdSet(std::move(nodes)), IdSet(std::move(segments)), IdSet(std::move(stations)),
                                IdSet(std::move(images)));
}

} // namespace vel
