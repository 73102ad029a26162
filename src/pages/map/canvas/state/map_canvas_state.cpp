/*
 * Holds the canvas's pan and zoom and turns document, selection and tools into painter inputs.
 * Pointer signals change the view at once or arm a ticker; onFrame advances the armed tickers, and
 * changed() tells the host. buildLayers first refreshes the shared list snapshots, then derives
 * hidden sets, selection sets and view state, and fills one base input that it copies into a
 * static layer, a dynamic layer and, during a selection drag, a third. The derived parts are
 * cached by document revisions, so panning does not recompute them. Screen position is world times
 * zoom plus pan throughout.
 */
#include "pages/map/canvas/state/map_canvas_state.h"

#include "agent/agent_controller.h"
#include "agent/view_capture.h"
#include "models/functions/canvas_object_geometry.h"
#include "models/functions/geometry.h"
#include "models/functions/hierarchy.h"
#include "models/functions/scene_key.h"
#include "models/functions/station_metrics.h"
#include "models/metro_line.h"
#include "models/record_slots.h"
#include "pages/map/canvas/state/selection_drag_overlay.h"
#include "rendering/lines/lines.h"
#include "rendering/tiles/qt_tiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

namespace vel {
namespace {

// How long, in milliseconds, the interaction flag outlasts the last view change that scheduled its
// end.
constexpr std::int64_t kInteractionEndMs = 110;
// How long trackpad scrolling must pause before its momentum starts. It is shorter than
// kInteractionEndMs, so a glide that starts cancels the pending end and the interaction flag does
// not drop in between.
constexpr std::int64_t kScrollQuietMs = 80;

double length(Point p) { return std::hypot(p.x, p.y); }

// A view of a set the state keeps alive for as long as the painters of one build use it.
template <class T>
std::shared_ptr<const T> borrowed(const T& value)
{
    // The aliasing constructor with an empty owner gives a pointer that owns nothing and has no
    // reference count. The value must outlive the painters that hold it, which is why the
    // destructor discards queued tile builds.
    return std::shared_ptr<const T>(std::shared_ptr<const T>(), &value);
}

} // namespace

MapCanvasState::MapCanvasState(EditorDocument& document, ToolStateProvider& tools, Scheduler& scheduler)
    : document_(document), tools_(tools), scheduler_(scheduler)
{
    // A tool or the line picker changes the cursor and the previews: the canvas builds again.
    toolsListener_ = tools_.addListener([this] { changed(); });
    // The assistant's turn is about to own the map: what the pointer holds open is finished or dropped now,
    // while it still lands as its own step, and the last operation can no longer be adjusted.
    editLockListener_ = document_.engine.beforeEditLock().addListener([this] {
        closeOpenGestures();
        // The bevel and the box selection are dropped, not finished: finishBevel, which would
        // write to the document, is not called here.
        gestures_.bevelTarget.reset();
        gestures_.bevelRadius = 0;
        gestures_.marqueeStart.reset();
        gestures_.marqueeCurrent.reset();
        if (lastOperator)
            lastOperator->dismiss();
        cancelCurrentOperation();
    });
}

namespace {

// The capturer a canvas installs; its type and canvas tell a canvas its own capture apart.
struct ViewCapture {
    const MapCanvasState* canvas = nullptr;
    UiFuture<std::optional<QByteArray>> operator()() const { return canvas->captureViewForAgent(); }
};

} // namespace

// Gestures are closed first, while the rest of the state is still intact. The agent is then
// detached, because the installed capture holds a raw pointer to this canvas.
MapCanvasState::~MapCanvasState()
{
    closeOpenGestures();
    setAgentController(nullptr);
    *alive_ = false;
    // Tile builds still queued hold painters that borrow this state's sets. Without a cache there are none,
    // and none is made here: a state owned by a static may go while the process's statics are torn down.
    if (QtTileCache* tiles = QtTileCache::ifCreated())
        tiles->discardBuildsInFlight();
}

// Moves this canvas's view capture from the old agent to the new one; null just detaches, as the
// destructor does.
void MapCanvasState::setAgentController(AgentController* agent)
{
    if (agent_) {
        // target() gives null when the stored callable is of another type, so a foreign capturer
        // is recognised without being called.
        const ViewCapture* installed = agent_->viewCapturer.target<ViewCapture>();
        // A capture installed meanwhile by another canvas stays.
        if (installed && installed->canvas == this)
            agent_->viewCapturer = nullptr;
    }
    agent_ = agent;
    if (agent_)
        agent_->viewCapturer = ViewCapture{this};
}

UiFuture<std::optional<QByteArray>> MapCanvasState::captureViewForAgent() const
{
    // Before the canvas has a usable size there is no view to render, so the future is ready at
    // once with no image.
    if (!size_.usable())
        return UiFuture<std::optional<QByteArray>>::ready(std::nullopt);
    return captureMapViewPng(document_.canvas, document_.geometry, document_.map, pan_,
                             QSizeF(size_.width, size_.height), zoom_);
}

// The three revision counters together. Caches store this value and compare the counters they
// depend on, so each cache must include every provider it reads.
MapCanvasState::Revisions MapCanvasState::revisions() const
{
    return {document_.map.revision(), document_.geometry.revision(), document_.selection.revision()};
}

void MapCanvasState::changed()
{
    if (onChanged)
        onChanged();
}

void MapCanvasState::setViewportSize(ViewportSize size)
{
    size_ = size;
    changed();
}

// ---- Interaction flag

void MapCanvasState::beginViewportInteraction()
{
    // Dropping the pending end keeps the flag up through a run of events. The callback and
    // changed() fire on the switch from idle to active, not on repeated calls. Because
    // viewportAtRest_ is cleared here each time, tickers set it to true after their last call to
    // this method.
    viewportInteractionEndTimer_.reset();
    viewportAtRest_ = false;
    if (!viewportInteractionActive_) {
        viewportInteractionActive_ = true;
        changed();
        if (onViewportInteractionChanged)
            onViewportInteractionChanged(true);
    }
}

void MapCanvasState::scheduleViewportInteractionEnd()
{
    // Restarts the countdown, so the flag falls 110 ms after the latest call. The callback tests
    // the weak pointer before it reads a member, since the state may be gone by the time it fires.
    viewportInteractionEndTimer_.reset();
    std::weak_ptr<bool> alive = alive_;
    viewportInteractionEndTimer_ = scheduler_.schedule(kInteractionEndMs, [this, alive] {
        if (alive.expired() || !viewportInteractionActive_)
            return;
        viewportInteractionActive_ = false;
        changed();
        if (onViewportInteractionChanged)
            onViewportInteractionChanged(false);
    });
}

// ---- Momentum

void MapCanvasState::stopPanMomentum()
{
    // Clears velocity and timestamps along with the flag, so a later glide does not measure its
    // first step from an old frame.
    momentumTicking_ = false;
    momentumTickerStartMicros_.reset();
    panVelocity_ = {};
    lastMomentumMicros_ = 0;
}

void MapCanvasState::startPanMomentum(Point velocity)
{
    // Releases slower than 30 units a second do not glide. The limit lies above the 20 at which
    // onPanMomentumTick stops, so a glide does not start below its own stopping speed.
    if (length(velocity) < 30.0)
        return;
    panVelocity_ = velocity;
    lastMomentumMicros_ = 0;
    beginViewportInteraction();
    if (!momentumTicking_) {
        momentumTicking_ = true;
        momentumTickerStartMicros_.reset();
    }
}

void MapCanvasState::onPanMomentumTick(std::int64_t elapsedMicros)
{
    // A last time of 0 means there is none yet, and such a tick records the time without moving.
    // With frames 16 ms apart the elapsed values are 0, 16000 and 32000, so the first movement
    // comes on the third frame with dt 16000.
    const std::int64_t dt = lastMomentumMicros_ != 0 ? elapsedMicros - lastMomentumMicros_ : 0;
    lastMomentumMicros_ = elapsedMicros;
    if (dt <= 0)
        return;
    const double s = static_cast<double>(dt) / 1e6;
    beginViewportInteraction();
    pan_ = pan_ + panVelocity_ * s;
    // The velocity falls to a hundredth in each second whatever the frame rate: 2000 units a
    // second becomes 200 after half a second and 20 after a full one, about where the glide ends.
    panVelocity_ = panVelocity_ * std::pow(0.01, s);
    if (length(panVelocity_) < 20.0) {
        momentumTicking_ = false;
        momentumTickerStartMicros_.reset();
        lastMomentumMicros_ = 0;
        scheduleViewportInteractionEnd();
        // Set after beginViewportInteraction above has cleared it. The view is already final here,
        // while the interaction flag stays up until its timer fires.
        viewportAtRest_ = true;
    }
    changed();
}

// ---- Wheel, pinch, trackpad

void MapCanvasState::applyZoomAround(Point anchor, double newZoom)
{
    // Keeps the world point under the anchor in place. With pan 0, zoom 1 and anchor 100, going to
    // zoom 2 gives pan 100 − 100·2 = −100, and world 100 still lands on 100·2 − 100 = 100. The old
    // zoom is needed here, so zoom_ is assigned afterwards, and it must not be 0.
    pan_ = anchor - (anchor - pan_) * (newZoom / zoom_);
    zoom_ = newZoom;
}

// A scale signal zooms at once, a mouse wheel sets a target that onZoomTick approaches, and a
// trackpad scroll pans at once and may end in a glide. All three first stop a running glide.
void MapCanvasState::handlePointerSignal(const CanvasPointerSignal& signal)
{
    stopPanMomentum();
    beginViewportInteraction();
    if (signal.kind == CanvasPointerSignal::Kind::scale) {
        const double z = clampCanvasZoom(zoom_ * signal.scale);
        applyZoomAround(signal.localPosition, z);
        // The target follows the direct zoom; otherwise the next wheel step would multiply a stale
        // target and the view would jump back.
        targetZoom_ = z;
        changed();
        scheduleViewportInteractionEnd();
        return;
    }
    if (!signal.trackpad) {
        double factor = signal.scrollDelta.y < 0 ? 1.1 : 1.0 / 1.1;
        // A reported notch count replaces the plain direction of the scroll: half a notch gives
        // 1.1^0.5, about 1.049. Whole single notches use the constants directly, and a count of 0
        // falls back to the direction.
        if (signal.wheelNotches && *signal.wheelNotches != 0.0) {
            const double n = *signal.wheelNotches;
            factor = n == 1.0 ? 1.1 : n == -1.0 ? 1.0 / 1.1 : std::pow(1.1, n);
        }
        zoomAnchor_ = signal.localPosition;
        // Steps multiply the target, not the current zoom, so quick notches add up: two from zoom
        // 1 aim at 1.21 even if the first is still being animated.
        targetZoom_ = clampCanvasZoom(targetZoom_ * factor);
        zoomTicking_ = true;
        return;
    }
    pan_ = pan_ - signal.scrollDelta;
    changed();
    // While a pan-zoom gesture is active, that gesture's own estimator measures the speed, so
    // scroll events do not arm a second glide.
    if (!panZoomActive_) {
        if (!scrollVelocityEstimator_)
            scrollVelocityEstimator_ = std::make_unique<VelocityEstimator>();
        // Accumulated with the same sign as the pan, so the estimated velocity can be handed to
        // startPanMomentum unchanged.
        scrollAccumulated_ = scrollAccumulated_ - signal.scrollDelta;
        scrollVelocityEstimator_->addPosition(signal.timestampMicros, scrollAccumulated_);
        scrollVelocity_ = scrollVelocityEstimator_->velocity();
        scrollMomentumTimer_.reset();
        std::weak_ptr<bool> alive = alive_;
        // Each scroll event replaces this timer, so it fires after 80 ms without one. The velocity
        // is copied out before the estimator state is cleared for the next scroll.
        scrollMomentumTimer_ = scheduler_.schedule(kScrollQuietMs, [this, alive] {
            if (alive.expired())
                return;
            const Point v = scrollVelocity_;
            scrollVelocityEstimator_.reset();
            scrollAccumulated_ = {};
            scrollVelocity_ = {};
            startPanMomentum(v);
        });
    }
    scheduleViewportInteractionEnd();
}

void MapCanvasState::onZoomTick()
{
    beginViewportInteraction();
    // Covers a fifth of the remaining distance per frame: from 1 towards 2 the zoom goes 1.2,
    // 1.36, 1.488. This only approaches the target, so within 0.001 it is set exactly and the
    // ticker stops.
    double z = zoom_ + (targetZoom_ - zoom_) * 0.2;
    const bool done = std::abs(targetZoom_ - z) < 0.001;
    if (done)
        z = targetZoom_;
    applyZoomAround(zoomAnchor_, z);
    if (done) {
        zoomTicking_ = false;
        scheduleViewportInteractionEnd();
        viewportAtRest_ = true;
    }
    changed();
}

void MapCanvasState::handlePanZoomStart(const CanvasPanZoomEvent& event)
{
    // Scales in a pan-zoom gesture are relative to its start, hence the baseline of 1.0. The
    // estimator is seeded with a zero position so the first update already has something to be
    // measured against.
    stopPanMomentum();
    beginViewportInteraction();
    lastPanZoomScale_ = 1.0;
    panZoomActive_ = true;
    panZoomAccumulated_ = {};
    panZoomVelocityEstimator_ = std::make_unique<VelocityEstimator>();
    panZoomVelocityEstimator_->addPosition(event.timestampMicros, {});
}

void MapCanvasState::handlePanZoomUpdate(const CanvasPanZoomEvent& event)
{
    beginViewportInteraction();
    const double k = event.scale;
    // A jump in the reported scale is not applied.
    if (std::abs(lastPanZoomScale_ - k) > 0.25)
        lastPanZoomScale_ = k;
    // The reported scale is cumulative, so the step is its ratio to the previous one: 1.1 followed
    // by 1.21 gives 1.1. After a jump from 1.1 to 1.5 the baseline has just been set to 1.5, so
    // the ratio is 1 and the zoom stays.
    const double r = lastPanZoomScale_ != 0.0 ? k / lastPanZoomScale_ : 1.0;
    lastPanZoomScale_ = k;
    // A ratio that is not finite keeps the current zoom instead of spoiling pan and zoom for good.
    const double z = clampCanvasZoom(std::isfinite(r) ? r * zoom_ : zoom_);
    applyZoomAround(event.localPosition, z);
    pan_ = pan_ + event.panDelta;
    targetZoom_ = z;
    changed();
    panZoomAccumulated_ = panZoomAccumulated_ + event.panDelta;
    if (panZoomVelocityEstimator_)
        panZoomVelocityEstimator_->addPosition(event.timestampMicros, panZoomAccumulated_);
    scheduleViewportInteractionEnd();
}

void MapCanvasState::handlePanZoomEnd(const CanvasPanZoomEvent&)
{
    // The velocity is read before the estimator is released. startPanMomentum may refuse a slow
    // release, so the end of the interaction is scheduled here in either case; if a glide does
    // run, its ticks cancel that timer.
    panZoomActive_ = false;
    const Point v = panZoomVelocityEstimator_ ? panZoomVelocityEstimator_->velocity() : Point{};
    panZoomVelocityEstimator_.reset();
    startPanMomentum(v);
    scheduleViewportInteractionEnd();
}

void MapCanvasState::cancelPointer() { handlePointerCancel(); }

// ---- Frames

void MapCanvasState::onFrame(std::int64_t nowMicros)
{
    // Advances whichever tickers are armed. Apart from the zoom ticker, each takes its start time
    // from the first frame it sees rather than from when it was armed, so a late first frame does
    // not make it skip ahead.
    if (zoomTicking_)
        onZoomTick();
    if (momentumTicking_) {
        if (!momentumTickerStartMicros_)
            momentumTickerStartMicros_ = nowMicros;
        onPanMomentumTick(nowMicros - *momentumTickerStartMicros_);
    }
    if (nodeTargetTicking_) {
        if (!nodeTargetStartMicros_)
            nodeTargetStartMicros_ = nowMicros;
        // At most every 50 ms, 0.32 turns a second: the dashes creep without repainting every frame.
        const std::int64_t t = nowMicros - *nodeTargetStartMicros_;
        if (t - lastDashPhaseMicros_ >= 50'000) {
            lastDashPhaseMicros_ = t;
            // The phase stays within one turn, from 0 up to but not including 2π; at 0.32 turns a
            // second a full turn takes 3.125 s.
            dashPhase_->setValue(std::fmod(static_cast<double>(t) / 1e6 * 0.32 * 2.0 * std::numbers::pi,
                                           2.0 * std::numbers::pi));
            changed();
        }
    }
    if (tweenRunning_) {
        if (!tweenStartMicros_)
            tweenStartMicros_ = nowMicros;
        // Progress is clamped to 0 to 1, and a duration of zero counts as finished, which avoids
        // the division and lands on the end in one frame.
        const double v = tweenDurationMicros_ > 0
            ? std::clamp(static_cast<double>(nowMicros - *tweenStartMicros_) / static_cast<double>(tweenDurationMicros_), 0.0, 1.0)
            : 1.0;
        // Cubic ease-out, fast at first and slow at the end: halfway through the time the move is
        // 1 − 0.5³ = 0.875 complete.
        const double e = 1.0 - std::pow(1.0 - v, 3.0);
        pan_ = tweenStartPan_ + (tweenEndPan_ - tweenStartPan_) * e;
        // The wheel target moves along with the zoom, so a wheel step after the move starts from
        // the zoom reached.
        zoom_ = targetZoom_ = tweenStartZoom_ + (tweenEndZoom_ - tweenStartZoom_) * e;
        if (v >= 1.0) {
            tweenRunning_ = false;
            tweenStartMicros_.reset();
            scheduleViewportInteractionEnd();
            viewportAtRest_ = true;
        }
        changed();
    }
}

// Called on every layer build, so repeated calls with the same answer must do nothing. Switching
// off clears the start time and returns the phase to 0, so the next run begins from the same
// place.
void MapCanvasState::syncNodeTargetTicker(bool shown)
{
    if (shown) {
        nodeTargetTicking_ = true;
        return;
    }
    if (!nodeTargetTicking_)
        return;
    nodeTargetTicking_ = false;
    nodeTargetStartMicros_.reset();
    lastDashPhaseMicros_ = 0;
    if (dashPhase_->value() != 0.0)
        dashPhase_->setValue(0.0);
}

CanvasCursor MapCanvasState::resolveCursor(const CanvasViewState& view) const
{
    // The order decides. Picking a line hides the cursor before anything else is considered, and
    // with v2StrictOnly set the hand cursors below are never reached. A closed hand means
    // something is held; an open hand means the hovered item is selected and could be.
    if (tools_.pickingActiveLine())
        return CanvasCursor::none;
    if (config.v2StrictOnly || tools_.activeTool() != MapTool::select || !hoverPosition)
        return CanvasCursor::basic;
    if (selectionHoldArmed || selectionDragMoved)
        return CanvasCursor::closedHand;
    const CanvasCursor hand = mouseDragging ? CanvasCursor::closedHand : CanvasCursor::openHand;
    const SelectionProvider& selection = document_.selection;
    // A hovered index outside its list counts as nothing hovered.
    const auto at = [](const auto& list, std::optional<int> index) -> decltype(list.data()) {
        return index && *index >= 0 && static_cast<std::size_t>(*index) < list.size()
            ? list.data() + *index
            : nullptr;
    };
    // Reads the shared snapshots, so refreshDocumentLists must have run; buildLayers does that
    // before it asks for the cursor.
    if (const auto* station = at(*stations_, view.hoveredStation); station && selection.selectedStationIds().contains((*station)->id))
        return hand;
    if (const auto* segment = at(*segments_, view.hoveredLine); segment && selection.selectedSegmentIds().contains((*segment)->id()))
        return hand;
    if (view.hoveredNode && selection.selectedNodeIds().contains(nodeIdForOffset(*view.hoveredNode)))
        return hand;
    return CanvasCursor::basic;
}

// ---- Viewport operations

void MapCanvasState::animateViewportTo(std::int64_t durationMs, Point pan, double zoom)
{
    // A move too small to see is applied directly. Otherwise the current view is stored as the
    // start and onFrame interpolates from there.
    if (length(pan - pan_) >= 0.01 || std::abs(zoom - zoom_) >= 0.0001) {
        // Wheel zoom and the animated move both write zoom_, so the wheel's ticker is stopped
        // first.
        zoomTicking_ = false;
        tweenDurationMicros_ = durationMs * 1000;
        tweenStartPan_ = pan_;
        tweenEndPan_ = pan;
        tweenStartZoom_ = zoom_;
        tweenEndZoom_ = zoom;
        beginViewportInteraction();
        tweenRunning_ = true;
        tweenStartMicros_.reset();
        // The host asks for frames on a change: without one the move would wait for the next pointer event.
        changed();
        return;
    }
    pan_ = pan;
    zoom_ = targetZoom_ = zoom;
    changed();
}

void MapCanvasState::jumpToViewport(Point pan, double zoom)
{
    pan_ = pan;
    zoom_ = targetZoom_ = zoom;
    changed();
}

void MapCanvasState::fitToScreenToViewport()
{
    if (!size_.usable())
        return;
    const CanvasStateProvider& canvas = document_.canvas;
    // With nothing to fit, the view animates to pan 0 at zoom 1 instead.
    const auto fit = computeFitTransform(canvas.canvasHeight(), canvas.canvasUnbounded(), canvas.canvasWidth(),
                                         document_.map.segments, document_.map.stations, size_);
    if (!fit)
        animateViewportTo(500, {}, 1.0);
    else
        animateViewportTo(500, fit->pan, fit->zoom);
}

bool MapCanvasState::frameSelectionToViewport()
{
    // Returns false, leaving the view alone, when the canvas has no usable size or the selection
    // has no bounds. One selected item is enough here. The overlay height counts as 0 when no
    // callback is set.
    if (!size_.usable())
        return false;
    const auto bounds = computeSelectionWorldBounds(1);
    if (!bounds)
        return false;
    const double overlay = mobileOverlayHeight ? mobileOverlayHeight() : 0.0;
    const ViewTransform view = transformShowingBounds(*bounds, size_, overlay);
    animateViewportTo(600, view.pan, view.zoom);
    return true;
}

Point MapCanvasState::worldFromViewportFraction(Point fraction) const
{
    // Inverts screen = world·zoom + pan. With width 800, pan 100 and zoom 2, the fraction 0.5 is
    // screen 400 and world (400 − 100)/2 = 150. Fractions outside 0 to 1 are clamped to the edge.
    if (!size_.usable() || zoom_ == 0.0)
        return {};
    const double fx = std::clamp(fraction.x, 0.0, 1.0);
    const double fy = std::clamp(fraction.y, 0.0, 1.0);
    return {(fx * size_.width - pan_.x) / zoom_, (fy * size_.height - pan_.y) / zoom_};
}

Point MapCanvasState::viewportFractionForWorld(Point world) const
{
    // Without a usable size the answer is the centre. Otherwise points off screen are clamped to
    // the nearest edge, so converting there and back returns the same world point only for visible
    // ones.
    if (!size_.usable())
        return {0.5, 0.5};
    return {std::clamp((world.x * zoom_ + pan_.x) / size_.width, 0.0, 1.0),
            std::clamp((world.y * zoom_ + pan_.y) / size_.height, 0.0, 1.0)};
}

// ---- Effective hidden and locked sets

void MapCanvasState::refreshEffectiveSets()
{
    const Revisions now = revisions();
    // The selection revision is left out of the test, because these sets are derived from the map
    // and the geometry alone.
    if (hidden_.ready() && effectiveSetsKey_.map == now.map && effectiveSetsKey_.geometry == now.geometry)
        return;
    effectiveSetsKey_ = now;
    const GeometryProvider& g = document_.geometry;
    const MapDataProvider& map = document_.map;
    hidden_.refresh(g, map);

    // Starts from the images locked in the geometry state, then adds the canvas objects that a
    // prefab instance generated and does not expose.
    lockedImages_ = g.selectionLockedImageIds;
    const std::unordered_set<std::string> nonExposed = map.nonExposedPrefabInstanceGeneratedChildIds();
    if (!nonExposed.empty()) {
        for (const CanvasObjectPtr& object : map.canvasObjects) {
            if (nonExposed.contains(object->id))
                lockedImages_.insert(object->id);
        }
    }
}

// This and the next three accessors refresh first and return a reference to a member. A later
// refresh may change the set behind that reference, so copy it to keep a fixed state.
const StringSet& MapCanvasState::effectiveHiddenStationIds()
{
    refreshEffectiveSets();
    return hidden_.stations();
}

const StringSet& MapCanvasState::effectiveHiddenSegmentIds()
{
    refreshEffectiveSets();
    return hidden_.segments();
}

const StringSet& MapCanvasState::effectiveHiddenImageIds()
{
    refreshEffectiveSets();
    return hidden_.canvasObjects();
}

const StringSet& MapCanvasState::effectiveSelectionLockedImageIds()
{
    refreshEffectiveSets();
    return lockedImages_;
}

// ---- Selection

std::optional<std::string> MapCanvasState::groupCollectionIdForSelection() const
{
    // The selected collection wins; otherwise the selected prefab's master collection is used.
    // Empty ids count as none, and so does a prefab id that is not in the document.
    const auto& open = document_.selection.selectedCollectionId();
    if (open && !open->empty())
        return open;
    const auto& prefabId = document_.selection.selectedPrefabId();
    if (prefabId) {
        for (const PrefabPtr& prefab : document_.map.prefabs) {
            if (prefab->id == *prefabId)
                return prefab->masterCollectionId.empty() ? std::nullopt
                                                          : std::optional<std::string>(prefab->masterCollectionId);
        }
    }
    return std::nullopt;
}

namespace {

void sortUnique(std::vector<std::size_t>& positions)
{
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

// Positions of the segments with these ids, ascending and each once.
template <class Ids>
std::vector<std::size_t> segmentPositionsWithIds(const SegmentLookup& lookup, const Ids& ids)
{
    std::vector<std::size_t> positions;
    for (const std::string& id : ids)
        for (const std::size_t p : lookup.withId(id))
            positions.push_back(p);
    sortUnique(positions);
    return positions;
}

} // namespace

std::vector<std::size_t> MapCanvasState::stationPositionsWithIds(const IdSet& ids)
{
    std::vector<std::size_t> positions;
    // Returning early for an empty selection also avoids bringing the station id index up to date
    // for nothing.
    if (ids.empty())
        return positions;
    stationIds_.follow(document_.map.stations);
    for (const std::string& id : ids)
        for (const std::size_t p : stationIds_.positionsOf(id))
            positions.push_back(p);
    sortUnique(positions);
    return positions;
}

const StationLabelSizes& MapCanvasState::stationLabelSizes()
{
    // Sizes a worker is measuring are waited for, not measured twice.
    takeHoverBuild(true);
    const MapDataProvider& map = document_.map;
    // The revision says whether anything changed at all; labelSizesFollowed_ says whether there is
    // an earlier list to compare against.
    if (labelSizesFollowed_ && labelSizesKey_ == map.revision())
        return labelSizes_;
    labelSizesKey_ = map.revision();
    const auto measure = [this](std::uint32_t slot) {
        const StationDataPtr& station = labelSlots_.records()[labelSlots_.positionOf(slot)];
        if (station)
            labelSizes_[station->id] = measureStationLabel(*station);
    };
    const RecordListChange change = labelSizesFollowed_ ? labelSlots_.changeTo(map.stations) : RecordListChange{};
    // Patching pays off while few records changed. With 100 stations up to 66 removals and
    // additions together are patched; beyond that the table is cleared and all stations are
    // measured again.
    if (labelSizesFollowed_ && change.removed.size() + change.added.size() <= map.stations.size() / 2 + 16) {
        // Only stations whose record changed are measured again.
        labelSlots_.apply(
            map.stations, change,
            [this](std::uint32_t slot) {
                if (const StationDataPtr& station = labelSlots_.records()[labelSlots_.positionOf(slot)])
                    labelSizes_.erase(station->id);
            },
            measure);
        return labelSizes_;
    }
    labelSizesFollowed_ = true;
    labelSizes_.clear();
    labelSlots_.assign(map.stations, measure);
    return labelSizes_;
}

const SelectionDerivedState& MapCanvasState::selectionDerivedState()
{
    const Revisions now = revisions();
    // A null selectedLines marks a state that was never built. Geometry is not compared, since the
    // sets depend on the map and the selection only.
    if (selectionDerived_.selectedLines && selectionDerivedKey_.map == now.map
        && selectionDerivedKey_.selection == now.selection)
        return selectionDerived_;
    selectionDerivedKey_ = now;
    const MapDataProvider& map = document_.map;
    const SelectionProvider& selection = document_.selection;
    // Ids are found through the store's lookups, so the cost follows the selection, not the document; with
    // no segment or node selected (as in the first frame of an opened map) the lookup is not brought up.
    const IdSet segmentIds = selection.selectedSegmentIds();
    const IdSet nodeIds = selection.selectedNodeIds();
    const SegmentLookup* lookup = segmentIds.empty() && nodeIds.empty() ? nullptr : &map.segmentLookup();
    auto lines = std::make_shared<IndexSet>();
    if (lookup) {
        for (const std::size_t p : segmentPositionsWithIds(*lookup, segmentIds))
            lines->insert(static_cast<int>(p));
    }
    auto stations = std::make_shared<IndexSet>();
    for (const std::size_t p : stationPositionsWithIds(selection.selectedStationIds()))
        stations->insert(static_cast<int>(p));
    auto nodes = std::make_shared<PointSet>();
    for (const std::string& id : nodeIds)
        nodes->insert(offsetFromNodeIdCanvas(id));
    // Moving nodes are the selected nodes plus both ends of each selected segment.
    auto movingNodes = std::make_shared<PointSet>(*nodes);
    for (int i : *lines) {
        movingNodes->insert(map.segments[static_cast<std::size_t>(i)]->start());
        movingNodes->insert(map.segments[static_cast<std::size_t>(i)]->end());
    }
    auto movingLines = std::make_shared<IndexSet>(*lines);
    // Segments that touch a selected node move too, even when not selected themselves. The lookup
    // can be used without a check here: a node in the set came from a node id, and with any node
    // id selected it was fetched above.
    if (!nodes->empty()) {
        std::vector<std::size_t> touching;
        for (const Point& node : *nodes)
            for (const std::size_t p : lookup->atPoint(node))
                touching.push_back(p);
        sortUnique(touching);
        for (const std::size_t p : touching)
            movingLines->insert(static_cast<int>(p));
    }
    selectionDerived_ = {std::move(lines), std::move(stations), std::move(nodes), std::move(movingNodes),
                         std::move(movingLines)};
    return selectionDerived_;
}

std::optional<Rect> MapCanvasState::computeSelectionWorldBounds(int minSelectedCount)
{
    const MapDataProvider& map = document_.map;
    const SelectionProvider& selection = document_.selection;
    IdSet stationIds = selection.selectedStationIds();
    IdSet segmentIds = selection.selectedSegmentIds();
    const IdSet nodeIds = selection.selectedNodeIds();
    IdSet imageIds = selection.selectedImageIds();
    const auto group = groupCollectionIdForSelection();
    // An open group counts as one item on top of the individual selections, so a group alone
    // satisfies a minimum of 1.
    const std::size_t count =
        stationIds.size() + segmentIds.size() + nodeIds.size() + imageIds.size() + (group ? 1 : 0);
    if (count < static_cast<std::size_t>(std::max(minSelectedCount, 0)))
        return std::nullopt;
    if (group) {
        StringSet collections{*group};
        // Collects all nested collections by repeating the pass until nothing new is found,
        // because the map's order is arbitrary: a grandchild visited before its parent was added
        // is caught in the next pass. An id can be inserted just once, so even a cycle of parents
        // ends.
        for (bool added = true; added;) {
            added = false;
            for (const auto& [child, parent] : map.collectionParentOf) {
                if (parent && collections.contains(*parent) && collections.insert(child))
                    added = true;
            }
        }
        // Adds the members of the collected collections to the selected ids, working on a copy so
        // the selection itself is unchanged.
        auto withMembers = [&collections](const ParentMap& parentOf, const IdSet& ids) {
            IdSet::Set all = ids.set();
            for (const auto& [child, parent] : parentOf) {
                if (parent && collections.contains(*parent))
                    all.insert(child);
            }
            return IdSet(std::move(all));
        };
        stationIds = withMembers(map.stationParentOf, stationIds);
        segmentIds = withMembers(map.segmentParentOf, segmentIds);
        imageIds = withMembers(map.imageParentOf, imageIds);
    }

    constexpr double inf = std::numeric_limits<double>::infinity();
    // The inverted infinite box takes on the first included point. If nothing is included it stays
    // infinite, and the check at the end returns no bounds.
    double minX = inf, minY = inf, maxX = -inf, maxY = -inf;
    auto include = [&](const Point& p, double r) {
        minX = std::min(minX, p.x - r);
        minY = std::min(minY, p.y - r);
        maxX = std::max(maxX, p.x + r);
        maxY = std::max(maxY, p.y + r);
    };
    if (!stationIds.empty()) {
        // The ring with every stretch, and the label box as the canvas lays it out.
        const StationLabelSizes& sizes = stationLabelSizes();
        for (const std::size_t p : stationPositionsWithIds(stationIds)) {
            const StationData& station = *map.stations[p];
            const double c = getStationRingGeometry(station, map.metroLines).ringSize / 2
                + getStationPaddingWidth(station, map.metroLines) / 2;
            // The radius adds all four stretches and applies the sum on every side, whatever
            // direction they point in. With a ring of 20, padding of 4 and a forward stretch of 10
            // it is 10 + 2 + 10 = 22.
            include(station.position, station.stretchForward + c + station.stretchBackward + station.stretchTanForward
                                          + station.stretchTanBackward);
            const Rect label = stationLabelBox(station, map.segments, map.metroLines, &sizes);
            include(label.topLeft(), 0.0);
            include(label.bottomRight(), 0.0);
        }
    }
    if (!segmentIds.empty()) {
        std::unordered_map<std::int64_t, double> widths;
        for (const MetroLinePtr& line : map.metroLines)
            widths.emplace(line->id, line->width);
        for (const std::size_t p : segmentPositionsWithIds(map.segmentLookup(), segmentIds)) {
            const BaseSegment& segment = *map.segments[p];
            double halfWidth = 4.0;
            if (!map.metroLines.empty()) {
                const auto found = widths.find(segment.lineId());
                // A segment whose line id is unknown takes the width of the first line; with no
                // lines at all the half width stays 4. A line of width 6 gives (6 + 2)/2 = 4.
                halfWidth = ((found != widths.end() ? found->second : map.metroLines.front()->width) + 2.0) / 2.0;
            }
            include(segment.start(), halfWidth);
            include(segment.end(), halfWidth);
        }
    }
    for (const std::string& id : nodeIds)
        include(offsetFromNodeIdCanvas(id), 0.0);
    if (!imageIds.empty()) {
        for (const CanvasObjectPtr& object : map.canvasObjects) {
            if (!imageIds.contains(object->id))
                continue;
            const Rect box = canvasObjectBoundingBox(*object);
            include(box.topLeft(), 0.0);
            include(box.bottomRight(), 0.0);
        }
    }
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY))
        return std::nullopt;
    // Leaves a margin of 20 world units, so its size on screen grows and shrinks with the zoom.
    return Rect(minX - 20.0, minY - 20.0, maxX + 20.0, maxY + 20.0);
}

std::optional<Rect> MapCanvasState::selectionWorldBounds()
{
    const Revisions now = revisions();
    // A result of no bounds is cached as well, so an empty selection is not worked out again until
    // one of the three revisions moves.
    if (!(selectionBoundsKey_ == now)) {
        selectionBoundsKey_ = now;
        selectionBounds_ = computeSelectionWorldBounds();
    }
    return selectionBounds_;
}

bool MapCanvasState::selectionDragFlag() const
{
    // An armed hold already counts as a drag before anything moves. Once moving, a total offset
    // back at zero with no hold armed does not count.
    return selectionHoldArmed
        || (selectionDragMoved && (selectionDragDelta != Point{} || selectionMovePreviewOffset != Point{}));
}

CanvasViewState MapCanvasState::computeViewState()
{
    CanvasViewState view;
    view.scrollX = -pan_.x;
    view.scrollY = -pan_.y;
    if (tools_.activeTool() == MapTool::select) {
        if (const auto bounds = selectionWorldBounds()) {
            Rect screen(bounds->left * zoom_ + pan_.x, bounds->top * zoom_ + pan_.y, bounds->right * zoom_ + pan_.x,
                        bounds->bottom * zoom_ + pan_.y);
            // The cached bounds are those of the stored positions. A drag leaves them alone, and
            // its offset, given in world units, is scaled by the zoom and added to the screen box
            // here.
            const Point shift = selectionDragDelta + selectionMovePreviewOffset;
            if (shift != Point{}) {
                screen.left += shift.x * zoom_;
                screen.right += shift.x * zoom_;
                screen.top += shift.y * zoom_;
                screen.bottom += shift.y * zoom_;
            }
            view.selectionBoundsRect = screen;
        }
    }
    view.hoveredLineColor = tools_.activeTool() == MapTool::delete_ ? Color{0xFFFF7777u} : Color{0xFFAADDFFu};
    computePointerViewState(view);
    return view;
}

namespace {

// An order-dependent hash for fingerprints. Callers put a different small number first, so
// fingerprints built from the same revision still differ between kinds of data.
std::int64_t combine(std::initializer_list<std::int64_t> parts)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::int64_t part : parts) {
        h ^= static_cast<std::uint64_t>(part) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 1099511628211ull;
    }
    return static_cast<std::int64_t>(h);
}

std::int64_t hashPoints(const PointSet& points)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const Point& p : points)
        h = (h ^ PointHash{}(p)) * 1099511628211ull;
    return static_cast<std::int64_t>(h);
}

} // namespace

void MapCanvasState::refreshDocumentLists()
{
    const MapDataProvider& map = document_.map;
    // The shared lists change only with the document, so a view change copies nothing.
    if (listsKey_ == map.revision() && segments_)
        return;
    listsKey_ = map.revision();
    // A list the edit left alone keeps its snapshot: comparing the record pointers costs a read each, a
    // copy (and later the release of the old one) a count change on every record.
    const auto follow = [](auto& shared, const auto& now) {
        using List = typename std::decay_t<decltype(shared)>::element_type;
        if (!shared || *shared != now)
            shared = std::make_shared<List>(now);
    };
    // The big lists: a spare snapshot nobody else holds any more is patched where records changed since.
    const auto followBig = [](auto& shared, auto& spare, const auto& now) {
        using List = typename std::decay_t<decltype(spare)>::element_type;
        if (shared && *shared == now)
            return;
        std::shared_ptr<List> next;
        // A use count of 1 means no painter holds the spare, so it may be written in place. Over
        // three revisions A, B and C, the step to B copies and keeps A as the spare; the step to C
        // patches A if it has been released and then keeps B.
        if (spare && spare.use_count() == 1) {
            // A frame released on a worker must be done reading before the spare is written.
            std::atomic_thread_fence(std::memory_order_acquire);
            next = std::move(spare);
            applyRecordListChange(*next, now, recordListChange(*next, now));
        } else {
            next = std::make_shared<List>(now);
        }
        // The outgoing snapshot becomes the spare even though painters may still be reading it;
        // the use count test next time decides whether it can be reused.
        spare = std::const_pointer_cast<List>(shared);
        shared = std::move(next);
    };
    followBig(segments_, spareSegments_, map.segments);
    follow(lines_, map.metroLines);
    followBig(stations_, spareStations_, map.stations);
    follow(glyphs_, map.glyphs);
    // The filtered objects also depend on what is hidden, so they are just dropped here and made
    // again in buildLayers.
    canvasObjects_.reset();
}

CanvasLayers MapCanvasState::buildLayers()
{
    const MapDataProvider& map = document_.map;
    const GeometryProvider& g = document_.geometry;
    const CanvasStateProvider& canvas = document_.canvas;
    const std::int64_t d = map.revision();
    const std::int64_t s = document_.selection.revision();

    // Must come first: the cursor, the line cache and the drag overlay below all read these
    // snapshots.
    refreshDocumentLists();
    const std::pair<std::int64_t, std::int64_t> objectsKey{d, g.revision()};
    // Objects are filtered again when the document or the geometry changes, since hiding an image
    // touches only the geometry. With nothing hidden the whole list is copied without testing each
    // object.
    if (!canvasObjects_ || objectsKey != canvasObjectsKey_) {
        canvasObjectsKey_ = objectsKey;
        const StringSet& hiddenImages = effectiveHiddenImageIds();
        if (hiddenImages.empty()) {
            canvasObjects_ = std::make_shared<const std::vector<CanvasObjectPtr>>(map.canvasObjects);
        } else {
            auto visible = std::make_shared<std::vector<CanvasObjectPtr>>();
            for (const CanvasObjectPtr& object : map.canvasObjects) {
                if (!hiddenImages.contains(object->id))
                    visible->push_back(object);
            }
            canvasObjects_ = std::move(visible);
        }
    }

    const SelectionDerivedState& derived = selectionDerivedState();
    const CanvasViewState view = computeViewState();
    const bool dragging = selectionDragFlag();

    std::shared_ptr<const StringSet> hiddenSegments = borrowed(effectiveHiddenSegmentIds());
    std::shared_ptr<const StringSet> hiddenStations = borrowed(effectiveHiddenStationIds());
    if (dragging) {
        // Made once per drag (and again only when what it hides changes): the static painter compares the
        // hidden stations by identity, so a new set every frame would repaint the static layer every frame.
        if (!dragHiddenSegments_ || dragHiddenKey_ != revisions()) {
            // Segments that move because a selected node touches them are hidden along with the
            // selected ones; the drag layer draws them instead. For stations only the selected
            // ones are added.
            dragHiddenKey_ = revisions();
            auto segments = std::make_shared<StringSet>(*hiddenSegments);
            for (int i : *derived.movingLineIndices) {
                if (i >= 0 && static_cast<std::size_t>(i) < map.segments.size())
                    segments->insert(map.segments[static_cast<std::size_t>(i)]->id());
            }
            dragHiddenSegments_ = std::move(segments);
            auto stations = std::make_shared<StringSet>(*hiddenStations);
            for (const std::string& id : document_.selection.selectedStationIds())
                stations->insert(id);
            dragHiddenStations_ = std::move(stations);
        }
        hiddenSegments = dragHiddenSegments_;
        hiddenStations = dragHiddenStations_;
    } else {
        // Dropped when no drag runs, so the next drag makes its own sets from the hidden state of
        // that moment.
        dragHiddenSegments_.reset();
        dragHiddenStations_.reset();
    }

    // Which items a hidden collection covers depends on the document, so its revision joins the
    // key. With no hidden collection the key is 0, and ordinary edits leave the hidden
    // fingerprints unchanged.
    const std::int64_t collectionKey =
        g.hiddenCollectionIds.empty() ? 0 : combine({g.hiddenCollectionIdsVersion(), d});
    // During a drag the hidden sets also contain the moving items, which follow from the
    // selection, so its revision is mixed in.
    const std::int64_t hiddenSegmentsFingerprint =
        dragging ? combine({g.hiddenSegmentIdsVersion(), g.hiddenBiarcIdsVersion(), collectionKey, s})
                 : combine({g.hiddenSegmentIdsVersion(), g.hiddenBiarcIdsVersion(), collectionKey});
    const std::int64_t hiddenStationsFingerprint = dragging
        ? combine({g.hiddenStationIdsVersion(), collectionKey, s})
        : combine({g.hiddenStationIdsVersion(), collectionKey});

    // Everything the layers share is set on this base once. The static, dynamic and drag layers
    // are copies that override what differs, so a field set on the base later than the copies
    // would not reach them.
    CanvasPainterInputs base;
    base.activeLineId = map.activeLineId;
    base.tool = tools_.activeTool();
    base.arcZIndices = borrowed(g.arcZIndices);
    base.canvasHeight = canvas.canvasHeight();
    base.canvasUnbounded = canvas.canvasUnbounded();
    base.scale = zoom_;
    base.canvasWidth = canvas.canvasWidth();
    base.hiddenArcs = borrowed(g.hiddenArcs);
    // Called for what it leaves in gestures_.cornerRadii, not for its result, so it has to precede
    // the next line. The line cache below dereferences that pointer.
    effectiveCornerRadii();
    base.cornerRadii = gestures_.cornerRadii;
    base.hiddenSegmentIds = hiddenSegments;
    base.hiddenStubs = borrowed(g.hiddenStubs);
    base.metroLines = lines_;
    base.offset = pan_;
    base.segments = segments_;
    base.stations = stations_;
    base.stubZIndices = borrowed(g.stubZIndices);
    // Keyed by the identity of the segment list and the radii rather than by the document
    // revision. An edit that leaves the segments alone keeps their snapshot, and with it this
    // cache.
    const std::tuple<const void*, const void*, std::int64_t> lineCacheKey{segments_.get(), base.cornerRadii.get(),
                                                                          g.revision()};
    if (!lineCache_ || lineCacheKey != lineCacheKey_) {
        lineCacheKey_ = lineCacheKey;
        lineCache_ = lineCacheFollower_.follow(*base.arcZIndices, *base.cornerRadii, *segments_, *base.stubZIndices);
    }
    base.lineRenderCache = lineCache_;
    base.rasterPixelRatio = devicePixelRatio;
    base.glyphs = glyphs_;
    base.hiddenStationIds = hiddenStations;
    base.selectedLines = derived.selectedLines;
    base.selectedStations = derived.selectedStations;
    base.selectedNodes = derived.selectedNodes;
    // The dash animation runs while any line, station or node is selected. It is synchronised
    // before the dynamic layer reads nodeTargetTicking_.
    syncNodeTargetTicker(!derived.selectedLines->empty() || !derived.selectedStations->empty() ||
                         !derived.selectedNodes->empty());
    base.movingLineIndices = derived.movingLineIndices;
    base.movingNodePositions = derived.movingNodePositions;
    base.suppressMovingSegments = selectionMovePreviewOffset != Point{};
    base.lineDataFingerprint = combine({1, d});
    base.stationDataFingerprint = combine({2, d});
    base.stationGeometryFingerprint = combine({3, d});
    base.metroLineFingerprint = combine({4, d});
    // What is hidden, a drag's moving items included, is geometry state the static layer draws without.
    base.geometryFingerprint = combine({5, g.revision(), hiddenSegmentsFingerprint, hiddenStationsFingerprint});
    base.hiddenSegmentIdsFingerprint = hiddenSegmentsFingerprint;
    base.hiddenStationIdsFingerprint = hiddenStationsFingerprint;
    base.hiddenStubsFingerprint = g.hiddenStubsVersion();
    base.hiddenArcsFingerprint = g.hiddenArcsVersion();
    base.selectedStationsFingerprint = combine({6, s});
    base.movingNodePositionsFingerprint = hashPoints(*derived.movingNodePositions);
    // Wider than the viewport flag on the next line: pointer drags and an armed hold count as
    // interaction too, even when the view stands still.
    base.interactionActive = mouseDragging || selectionDragMoved || selectionHoldArmed || viewportInteractionActive_;
    base.viewportInteractionActive = viewportInteractionActive_;
    base.viewportAtRest = viewportAtRest_;
    // 0 stands for no wheel zoom in progress; otherwise this is the zoom that the ticker is
    // heading for.
    base.viewportZoomTarget = zoomTicking_ ? targetZoom_ : 0.0;
    base.v2StrictOnly = config.v2StrictOnly;
    base.debugLock30Fps = config.debugLock30Fps;
    base.drawArcSegments = config.drawArcSegments;
    base.drawStraightSegments = config.drawStraightSegments;
    base.drawStations = config.drawStations;
    base.disableAntiAliasing = config.disableAntiAliasing;
    base.v2RenderScale = config.v2RenderScale;
    base.v2DrawLinesPass = config.v2DrawLinesPass;
    base.v2DrawStationUnderlayPass = config.v2DrawStationUnderlayPass;
    base.v2DrawStationTopPass = config.v2DrawStationTopPass;
    base.v2DrawSelectionPass = config.v2DrawSelectionPass;
    base.canvasDarkMode = config.canvasDarkMode;
    base.showTileBoundaries = config.showTileBoundaries;
    base.pauseTileOccluder = config.pauseTileOccluder;
    base.showSnapPoints = config.showSnapPoints;
    base.showSnapKind = config.showSnapKind;
    base.showEndGuides = config.showEndGuides;
    base.showQtTileBorders = config.showQtTileBorders;
    // Without settings the colours keep the defaults of CanvasPainterInputs.
    if (settings) {
        const ColourScheme& colours = settings->canvasColorScheme();
        base.canvasBackdrop = Color{colours[ColourRole::canvasBackdrop]};
        base.canvasPaper = Color{colours[ColourRole::canvasPaper]};
        base.canvasGridMinor = Color{colours[ColourRole::canvasGridMinor]};
        base.canvasGridMajor = Color{colours[ColourRole::canvasGridMajor]};
        base.canvasGridMajorDot = Color{colours[ColourRole::canvasGridMajorDot]};
        base.canvasBoundary = Color{colours[ColourRole::canvasBoundary]};
    }
    base.stationLabelFontSize = canvas.stationLabelFontSize();
    base.stationLabelSubtitleFontSize = canvas.stationLabelSubtitleFontSize();
    base.stationLabelSubtitleFontScale = canvas.stationLabelSubtitleFontScale();
    base.stationLabelSubtitleScalesWithLabel = canvas.stationLabelSubtitleScalesWithLabel();
    base.stationLabelFontFamily = canvas.stationLabelFontFamily();

    CanvasLayers layers;
    layers.view = view;
    layers.staticLayer = base;
    CanvasPainterInputs& st = layers.staticLayer;
    st.renderPass = CanvasRenderPass::staticLayer;
    st.showGrid = canvas.showGrid() && config.showGrid;
    st.gridZLevel = canvas.gridZLevel();
    st.canvasObjects = canvasObjects_;
    // The hidden image and collection versions are mixed in next to the document revision, so
    // hiding an object changes the fingerprint although the document did not change.
    st.canvasObjectsFingerprint =
        combine({7, d, combine({g.hiddenImageIdsVersion(), g.hiddenCollectionIdsVersion()})});
    st.showWatermark = config.showWatermark;

    // Grid and watermark are switched off here because the static layer carries them.
    layers.dynamicLayer = base;
    CanvasPainterInputs& dy = layers.dynamicLayer;
    dy.renderPass = CanvasRenderPass::dynamicLayer;
    dy.showGrid = false;
    dy.showWatermark = false;
    dy.mousePos = mouseDragging ? std::nullopt : hoverPosition;
    dy.pickingActiveLine = tools_.pickingActiveLine();
    if (nodeTargetTicking_) {
        dy.nodeTargetDashPhase = dashPhase_->value();
        dy.dashPhaseListenable = dashPhase_;
    }
    layers.cursor = resolveCursor(view);
    // The eyedropper is placed 2 to the left of and 17 above the pointer: a pointer at (100, 100)
    // puts it at (98, 83).
    if (tools_.pickingActiveLine() && hoverPosition)
        layers.eyedropperAt = Point{hoverPosition->x - 2.0, hoverPosition->y - 17.0};
    dy.canvasObjects = canvasObjects_;
    dy.selectedImageIds = std::make_shared<const StringSet>(document_.selection.selectedImageIds().set());
    // The selection marks pause during a drag, in this layer and in the drag layer below.
    dy.v2DrawSelectionPass = config.v2DrawSelectionPass && !dragging;
    if (settings) {
        dy.canvasAlignmentGuide = Color{settings->canvasColorScheme()[ColourRole::canvasAlignmentGuide]};
        dy.canvasSelectionAccent = Color{settings->colorScheme()[ColourRole::canvasSelectionRing]};
    }
    dy.linePreview = view.linePreview;
    dy.linePreviewInvalid = view.linePreviewInvalid;
    dy.linePreviewSingleArc = view.linePreviewSingleArc;
    dy.linePreviewArcEntry = view.linePreviewArcEntry;
    dy.linePreviewArcExit = view.linePreviewArcExit;
    dy.linePreviewBiarc = view.linePreviewBiarc;
    dy.lineStartScreen = view.lineStart;
    if (const auto plan = bevelPreviewPlan())
        dy.bevelPreview = std::make_shared<const BevelPlan>(*plan);
    dy.hoveredLine = view.hoveredLine;
    dy.hoveredArc = view.hoveredArc;
    dy.hoveredStub = view.hoveredStub;
    dy.hoveredStation = view.hoveredStation;
    dy.hoveredNode = view.hoveredNode;
    dy.stretchDragStation = gestures_.stretchDragStation;
    dy.stretchDragForward = gestures_.stretchDragForward;
    dy.stretchDragAlongTangent = gestures_.stretchDragAlongTangent;
    if (!gestures_.alignmentGuides.empty())
        dy.alignmentGuides = std::make_shared<const std::vector<AlignmentGuide>>(gestures_.alignmentGuides);
    // Runs once both layers are filled. The drag layer below is copied from the base and not from
    // these, so changes made here do not reach it.
    applyObjectPreviews(layers);

    if (dragging) {
        CanvasPainterInputs drag = base;
        drag.renderPass = CanvasRenderPass::dynamicLayer;
        // The dragged records at their stored places, made once per drag: each frame moves them by the whole
        // drag offset only, so what the painter keeps for the same lists (line cache, segment index, station
        // shapes, labels and the drag's images) serves every frame of the drag, grid steps included.
        const SelectionDragOverlayData& overlay =
            dragOverlay_.overlayFor(derived.movingLineIndices, derived.movingNodePositions, derived.selectedStations,
                                    Point{}, segments_, stations_);
        const auto segmentCount = static_cast<std::int64_t>(overlay.overlaySegments->size());
        const auto stationCount = static_cast<std::int64_t>(overlay.overlayStations->size());
        // The overlay lists hold a subset of the document at the same revision, so their counts
        // are mixed in to tell them apart from the full lists.
        drag.lineDataFingerprint = combine({base.lineDataFingerprint, segmentCount});
        drag.stationDataFingerprint = combine({base.stationDataFingerprint, stationCount});
        drag.stationGeometryFingerprint = combine({base.stationGeometryFingerprint, stationCount});
        drag.movingNodePositionsFingerprint = hashPoints(*overlay.movingNodePositions);
        drag.segments = overlay.overlaySegments;
        drag.lineRenderCache = nullptr; // the overlay's own segments build their own topology
        drag.stations = overlay.overlayStations;
        drag.selectedLines = overlay.selectedLines;
        drag.selectedStations = overlay.selectedStations;
        drag.movingLineIndices = overlay.movingLineIndices;
        drag.movingNodePositions = overlay.movingNodePositions;
        // The base's hidden sets include the moving items, which would make this layer hide
        // exactly what it has to draw. The plain hidden segment ids are used instead, joined by
        // the hidden biarc ids when there are any.
        if (g.hiddenBiarcIds.empty()) {
            drag.hiddenSegmentIds = borrowed(g.hiddenSegmentIds);
        } else {
            auto hidden = std::make_shared<StringSet>(g.hiddenSegmentIds);
            for (const std::string& id : g.hiddenBiarcIds)
                hidden->insert(id);
            drag.hiddenSegmentIds = std::move(hidden);
        }
        drag.hiddenSegmentIdsFingerprint = g.hiddenSegmentIdsVersion();
        drag.hiddenStationIds = emptyShared<StringSet>();
        drag.hiddenStationIdsFingerprint = 0;
        drag.selectedNodes = emptyShared<PointSet>();
        // The records stay at their stored places; this world offset alone moves the layer from
        // frame to frame.
        drag.selectionDragPreviewOffset = selectionDragDelta + selectionMovePreviewOffset;
        drag.suppressMovingSegments = false;
        drag.showWatermark = false;
        drag.interactionActive = true;
        drag.v2DrawSelectionPass = false;
        drag.showTileBoundaries = false;
        drag.pauseTileOccluder = false;
        drag.showSnapPoints = false;
        drag.showSnapKind = false;
        drag.showEndGuides = false;
        drag.showQtTileBorders = false;
        drag.drawSelectionDragLinesInDynamic = true;
        drag.suppressDynamicOverlays = true;
        layers.selectionDragLayer = std::move(drag);
    } else {
        // Forgets the overlay when no drag runs, so the next drag does not reuse records from an
        // earlier one.
        dragOverlay_.clear();
    }
    return layers;
}

void MapCanvasState::reportViewportAfterFrame()
{
    if (!onViewportChanged)
        return;
    const double x = -pan_.x;
    const double y = -pan_.y;
    // A value that is not a number compares as a change.
    const auto moved = [](const std::optional<double>& last, double now, double step) {
        // Compared with the last reported value, not the last frame's, so slow movement adds up:
        // steps of 0.004 are reported on the third, at 0.012. When one value has moved far enough,
        // all three are reported and stored together.
        return !last || !(std::abs(*last - now) < step);
    };
    if (!moved(reportedViewX_, x, 0.01) && !moved(reportedViewY_, y, 0.01) && !moved(reportedZoom_, zoom_, 0.001))
        return;
    reportedViewX_ = x;
    reportedViewY_ = y;
    reportedZoom_ = zoom_;
    onViewportChanged(x, y, zoom_);
}

} // namespace vel
