#pragma once

// The map canvas without its window: view transform and navigation, the derived view state, the
// effective hidden and locked sets, and the painter inputs of the static, dynamic and selection-drag
// layers. Input arrives as plain event values with time stamps; timers come from an injected scheduler,
// and per-frame work (easing, tween, momentum) runs when the host calls onFrame(now) while
// wantsFrames() is true.

#include "history/editor_document.h"
#include "models/record_slots.h"
#include "pages/map/canvas/interaction/canvas_events.h"
#include "pages/map/canvas/interaction/canvas_viewport.h"
#include "pages/map/canvas/state/canvas_gestures.h"
#include "pages/map/canvas/state/canvas_view_state.h"
#include "pages/map/canvas/state/map_canvas_config.h"
#include "pages/map/canvas/state/selection_drag_overlay.h"
#include "pages/map/canvas/ui/context_items.h"
#include "platform/clock.h"
#include "provider/effective_hidden_sets.h"
#include "provider/last_operator_state.h"
#include "provider/settings_state.h"
#include "provider/tool_state.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/canvas_painter_inputs.h"
#include "rendering/lines/lines.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace vel {

class AgentController;

// The pointer's look over the canvas. `none` hides the system cursor: the eyedropper drawn at the pointer
// stands in for it.
enum class CanvasCursor { basic, none, openHand, closedHand };

struct CanvasLayers {
    CanvasPainterInputs staticLayer;
    CanvasPainterInputs dynamicLayer;
    std::optional<CanvasPainterInputs> selectionDragLayer;
    // The view state of the same build (boxes drawn above the layers).
    CanvasViewState view;
    CanvasCursor cursor = CanvasCursor::basic;
    // The eyedropper's top-left corner while the active-line picker follows the pointer.
    std::optional<Point> eyedropperAt;
};

class MapCanvasState {
public:
    MapCanvasState(EditorDocument& document, ToolStateProvider& tools, Scheduler& scheduler);
    ~MapCanvasState();
    MapCanvasState(const MapCanvasState&) = delete;
    MapCanvasState& operator=(const MapCanvasState&) = delete;

    // Called on every change of what the canvas shows.
    std::function<void()> onChanged;
    std::function<void(bool)> onViewportInteractionChanged;
    std::function<double()> mobileOverlayHeight;

    void setViewportSize(ViewportSize size);
    ViewportSize viewportSize() const { return size_; }
    Point pan() const { return pan_; }
    double zoom() const { return zoom_; }
    double targetZoom() const { return targetZoom_; }
    bool viewportInteractionActive() const { return viewportInteractionActive_; }
    // The view's own animation (wheel zoom, momentum, a move to a target) has ended and nothing moved it
    // since: it holds still although the interaction flag lasts a little longer.
    bool viewportAtRest() const { return viewportAtRest_; }

    // ---- Input
    void handlePointerSignal(const CanvasPointerSignal& signal);
    void handlePanZoomStart(const CanvasPanZoomEvent& event);
    void handlePanZoomUpdate(const CanvasPanZoomEvent& event);
    void handlePanZoomEnd(const CanvasPanZoomEvent& event);
    // A lost grab, focus or window while a drag runs: the drag ends without effect.
    void cancelPointer();

    // ---- Frames: easing, tween and momentum advance only here.
    bool wantsFrames() const { return zoomTicking_ || momentumTicking_ || tweenRunning_ || nodeTargetTicking_; }
    void onFrame(std::int64_t nowMicros);

    // ---- Viewport operations
    void jumpToViewport(Point pan, double zoom);
    void fitToScreenToViewport();
    bool frameSelectionToViewport();
    Point worldFromViewportFraction(Point fraction) const;
    Point viewportFractionForWorld(Point world) const;

    // ---- Pointer-driven fields later tools set; the layers read them.
    std::optional<Point> hoverPosition;
    bool mouseDragging = false;
    bool selectionHoldArmed = false;
    bool selectionDragMoved = false;
    Point selectionDragDelta;
    Point selectionMovePreviewOffset;
    double devicePixelRatio = 1.0;

    // ---- What the page hands the canvas: painter switches, and the settings whose canvas colours and
    // dark mode the layers take (the defaults when absent).
    MapCanvasConfig config;
    const SettingsProvider* settings = nullptr;
    // Told after a frame in which the view moved: the pan negated and the zoom.
    std::function<void(double x, double y, double zoom)> onViewportChanged;
    // Called by the host after each painted frame; reports the view when it moved enough.
    void reportViewportAfterFrame();

    // ---- Derived state
    CanvasViewState computeViewState();
    const SelectionDerivedState& selectionDerivedState();
    std::optional<Rect> computeSelectionWorldBounds(int minSelectedCount = 2);
    std::optional<Rect> selectionWorldBounds();
    // Every station's label size, measured once per station record: an edit measures only the stations it
    // changed. Kept by the document revision, so a typography change alone keeps the sizes.
    const StationLabelSizes& stationLabelSizes();
    // The provider's own set when nothing is added; otherwise a set cached until a revision changes.
    const StringSet& effectiveHiddenStationIds();
    const StringSet& effectiveHiddenSegmentIds();
    const StringSet& effectiveHiddenImageIds();
    const StringSet& effectiveSelectionLockedImageIds();
    std::optional<std::string> groupCollectionIdForSelection() const;
    bool selectionDragFlag() const;

    // The painter inputs of one build.
    CanvasLayers buildLayers();
    // The node targets' dash phase in radians (0 while no node target is shown).
    double nodeTargetDashPhase() const { return dashPhase_->value(); }

    // ---- The assistant
    // Installs this canvas's view capture as the controller's capturer (none: no controller). The
    // destructor takes it out again while the controller still holds this canvas's capture.
    void setAgentController(AgentController* agent);
    // The current view as PNG bytes; none while the canvas has no laid-out size.
    UiFuture<std::optional<QByteArray>> captureViewForAgent() const;

    // ---- Pointer input and the tools (select, line, station, delete, bevel, object handles)
    // The last operator the tools offer (none: nothing is offered) and the clock of nudge bursts.
    LastOperatorProvider* lastOperator = nullptr;
    const Clock* clock = &systemClock();
    // Shows the context menu's entries at a global position (the host's menu calls closeContextMenu when
    // it closes), and the rename dialog with its starting text.
    std::function<void(Point global, std::vector<CanvasMenuItem> items)> onContextMenu;
    std::function<void(const std::string& text, std::function<void(const std::string&)> rename)> onRenameStation;
    void closeContextMenu() { clearMenu(); }
    // The editor's clipboard actions and selection flag for the context menu, read when it opens (after
    // the right-click settled the selection); none: those entries stay disabled.
    std::function<void(CanvasMenuHooks&)> contextEditActions;

    void handlePointerDown(const CanvasPointerEvent& event);
    void handlePointerMove(const CanvasPointerEvent& event);
    void handlePointerUp(const CanvasPointerEvent& event);
    void handlePointerHover(const CanvasPointerEvent& event);
    void handlePointerCancel();
    void handlePointerExit();
    // Drops a pending line start and closes the context menu's state (Escape, secondary click while drawing).
    void cancelCurrentOperation();
    // A line start pending or the context menu open: what cancelCurrentOperation ends.
    bool operationInProgress() const;
    void nudgeSelection(Point delta);
    // Escape with an open menu closes it and is consumed.
    bool handleEscapeKey();
    // Closes gestures still open: object and stretch gestures commit, a selection move is cancelled.
    void closeOpenGestures();

    // Where the canvas's context menu was opened, while it is open.
    const std::optional<Point>& menuPosition() const { return gestures_.menuPosition; }
    // The bevel tool's radius while a bevel is being dragged.
    double bevelRadius() const { return gestures_.bevelRadius; }
    const CornerRadiusMap& effectiveCornerRadii();
    // The hover geometry of the current document and geometry state.
    const HoverIndex& hoverIndex();
    // Whether the hover index is built for the document as it is now (the next pointer move finds it ready).
    bool hoverIndexIsCurrent() const;
    // Builds the hover index of the document as it is now, with the label sizes it needs, on a worker: an
    // opened map's is made off the UI thread. hoverIndex() takes the result, waiting for it when asked
    // first; a pointer that only hovers meanwhile finds nothing under it, and the canvas changes once it is in.
    void prepareHoverIndexInBackground();
    HoverScene hoverScene();
    std::optional<BevelPlan> bevelPreviewPlan() const;
    // The canvas objects the selection drag moves with it, already moved (empty when none).
    std::vector<CanvasObjectPtr> movedSelectedObjects() const;

private:
    // Gesture internals (pointer_handlers.cpp, canvas_tools.cpp, object_handles.cpp).
    Point worldOf(Point local) const { return (local - pan_) / zoom_; }
    void computePointerViewState(CanvasViewState& view);
    void syncTool();
    void clearMenu();
    void armSelectionHold(Point anchor, std::optional<std::string> segmentId, std::optional<std::string> stationId,
                          std::optional<std::string> nodeId, std::optional<std::string> imageId);
    void clearSelectionHold();
    void selectToolPress(const CanvasPointerEvent& event);
    void runSelectionMove(Point local);
    void commitSelectionMove();
    void applyBoxSelection(const Rect& box, bool additive);
    void lineToolPress(const CanvasPointerEvent& event);
    std::optional<DrawResolution> resolveLineAt(Point local);
    void stationToolPress(const CanvasPointerEvent& event);
    void deleteToolPress(const CanvasPointerEvent& event);
    void bevelToolPress(const CanvasPointerEvent& event);
    void finishBevel();
    void executeCommand(CommandKind kind, const std::function<void()>& mutation);
    SnapPoint snapAt(Point world, const SnapOptions& options = {});
    void setLastOperator(std::shared_ptr<LastOperator> op);
    // Object handles and stretch (object_handles.cpp).
    std::optional<std::string> hitTestImageBody(Point world, int zFilter);
    void selectImageHit(const std::string& id, bool additive, Point local);
    bool beginHandleGesture(Point local, std::optional<int> hoveredStation);
    bool updateHandleGesture(Point local, bool shift);
    bool finishHandleGestures();
    void beginImageDrag(const std::string& id, Point press);
    void updateImageDrag(Point local);
    void finishImageDrag();
    std::vector<Rect> alignmentTargetBoxes(const std::string& excludedId);
    void showContextMenuAt(Point global);
    struct StretchHit {
        int index = 0;
        bool forward = true;
        bool tangent = false;
    };
    std::optional<StretchHit> hitTestStretchHandle(Point local, std::optional<int> hovered);
    void beginStretchDrag(const StretchHit& hit, Point press);
    void updateStretchDrag(Point local);
    void finishStretchDrag();
    void syncStretchCoveredLineIds(std::size_t index);
    std::optional<std::pair<std::string, int>> hitTestImageResizeHandle(Point local);
    std::optional<std::pair<std::string, int>> hitTestImageEdgeResizeHandle(Point local);
    std::optional<std::string> hitTestImageRotateHandle(Point local);
    void beginImageResize(const std::string& id, int index, Point local, bool edge);
    void updateImageResize(Point local, bool shift, bool edge);
    void finishImageResize(bool edge);
    void beginImageRotate(const std::string& id, Point local);
    void updateImageRotate(Point local);
    void finishImageRotate();
    // The transformed object's preview in the dynamic layer, the selection drag's objects, the hover ring.
    void applyObjectPreviews(CanvasLayers& layers);

    CanvasGestures gestures_;

private:
    struct Revisions {
        std::int64_t map = -1;
        std::int64_t geometry = -1;
        std::int64_t selection = -1;
        friend bool operator==(const Revisions&, const Revisions&) = default;
    };
    Revisions revisions() const;

    void changed();
    void beginViewportInteraction();
    void scheduleViewportInteractionEnd();
    void stopPanMomentum();
    void startPanMomentum(Point velocity);
    void onZoomTick();
    void onPanMomentumTick(std::int64_t elapsedMicros);
    void animateViewportTo(std::int64_t durationMs, Point pan, double zoom);
    void applyZoomAround(Point anchor, double newZoom);
    void refreshEffectiveSets();
    // Starts the dash animation of the node targets while any are shown; stopped, the phase returns to 0.
    void syncNodeTargetTicker(bool shown);
    CanvasCursor resolveCursor(const CanvasViewState& view) const;

    EditorDocument& document_;
    ToolStateProvider& tools_;
    Subscription toolsListener_;
    Subscription editLockListener_;
    AgentController* agent_ = nullptr;
    Scheduler& scheduler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    struct HoverBuild;
    std::shared_ptr<HoverBuild> hoverBuild_;
    std::uint64_t hoverKey() const;
    // What the hover takes from the geometry state and the hidden sets, by content.
    std::uint64_t hoverSettingsKey();
    // Takes a finished background build made for the document as it is now (dropping one made for another);
    // with `wait`, waits for one still running. False while one for the document as it is now runs.
    bool takeHoverBuild(bool wait);
    // Whether a hover can be answered now: false while a worker builds the index, and when one is started
    // for a big map the index would be prepared afresh for.
    bool hoverIndexAtHand();
    static constexpr std::size_t kHoverItemsIndexedInPlace = 4000;

    ViewportSize size_;
    Point pan_;
    double zoom_ = 1.0;

    double targetZoom_ = 1.0;
    Point zoomAnchor_;
    bool zoomTicking_ = false;

    bool tweenRunning_ = false;
    std::int64_t tweenDurationMicros_ = 220'000;
    std::optional<std::int64_t> tweenStartMicros_;
    Point tweenStartPan_, tweenEndPan_;
    double tweenStartZoom_ = 1.0, tweenEndZoom_ = 1.0;

    bool momentumTicking_ = false;
    std::optional<std::int64_t> momentumTickerStartMicros_;
    Point panVelocity_;
    std::int64_t lastMomentumMicros_ = 0;

    bool panZoomActive_ = false;
    double lastPanZoomScale_ = 1.0;
    std::unique_ptr<VelocityEstimator> panZoomVelocityEstimator_;
    Point panZoomAccumulated_;
    std::unique_ptr<VelocityEstimator> scrollVelocityEstimator_;
    Point scrollAccumulated_;
    Point scrollVelocity_;
    std::unique_ptr<TimerHandle> scrollMomentumTimer_;

    bool nodeTargetTicking_ = false;
    std::optional<std::int64_t> nodeTargetStartMicros_;
    std::int64_t lastDashPhaseMicros_ = 0;
    std::shared_ptr<DoubleNotifier> dashPhase_ = std::make_shared<DoubleNotifier>();

    bool viewportInteractionActive_ = false;
    bool viewportAtRest_ = false;
    std::unique_ptr<TimerHandle> viewportInteractionEndTimer_;

    // Caches keyed by revisions.
    Revisions effectiveSetsKey_;
    EffectiveHiddenSets hidden_;
    StringSet lockedImages_;
    Revisions selectionDerivedKey_;
    SelectionDerivedState selectionDerived_;
    // This revision's lists, shared with the painters and the snap engine.
    void refreshDocumentLists();
    std::int64_t listsKey_ = -1;
    Shared<std::vector<SegmentPtr>> segments_;
    Shared<std::vector<MetroLinePtr>> lines_;
    Shared<std::vector<StationDataPtr>> stations_;
    // The snapshots these replaced: once nothing else holds one, the next change patches it instead of
    // copying the whole list again.
    std::shared_ptr<std::vector<SegmentPtr>> spareSegments_;
    std::shared_ptr<std::vector<StationDataPtr>> spareStations_;
    Shared<std::vector<CanvasObjectPtr>> canvasObjects_;
    std::pair<std::int64_t, std::int64_t> canvasObjectsKey_{-1, -1};
    // The line topology of the shown segments, made once per change instead of once per painted layer; the
    // follower carries over what the segments that stayed in the list had.
    std::shared_ptr<const LineRenderCache> lineCache_;
    LineRenderCacheFollower lineCacheFollower_;
    SelectionDragOverlayCache dragOverlay_;
    // The hidden sets of a selection drag: the document's plus what the drag moves.
    Revisions dragHiddenKey_;
    Shared<StringSet> dragHiddenSegments_;
    Shared<StringSet> dragHiddenStations_;
    std::tuple<const void*, const void*, std::int64_t> lineCacheKey_{nullptr, nullptr, -1};
    Shared<std::vector<GlyphPtr>> glyphs_;
    struct StationIdOf {
        const std::string& operator()(const StationData& station) const { return station.id; }
    };
    // Station positions by id, following the station list.
    RecordIdIndex<const StationData, StationIdOf> stationIds_;
    std::vector<std::size_t> stationPositionsWithIds(const IdSet& ids);
    RecordSlots<const StationData> labelSlots_;
    bool labelSizesFollowed_ = false;
    std::int64_t labelSizesKey_ = -1;
    StationLabelSizes labelSizes_;
    Revisions selectionBoundsKey_;
    std::optional<Rect> selectionBounds_;
    std::optional<double> reportedViewX_, reportedViewY_, reportedZoom_;
};

} // namespace vel
