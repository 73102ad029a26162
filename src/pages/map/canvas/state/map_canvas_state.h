#pragma once

// The map canvas without its window: view transform and navigation, the derived view state, the
// effective hidden and locked sets, and the painter inputs of the static, dynamic and selection-drag
// layers. Input arrives as plain event values with time stamps; timers come from an injected scheduler,
// and per-frame work (easing, tween, momentum) runs when the host calls onFrame(now) while
// wantsFrames() is true.

#include "history/editor_document.h"
#include "pages/map/canvas/interaction/canvas_events.h"
#include "pages/map/canvas/interaction/canvas_viewport.h"
#include "pages/map/canvas/state/canvas_view_state.h"
#include "pages/map/canvas/state/map_canvas_config.h"
#include "platform/clock.h"
#include "provider/settings_state.h"
#include "provider/tool_state.h"
#include "rendering/canvas_painter_inputs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vel {

struct CanvasLayers {
    CanvasPainterInputs staticLayer;
    CanvasPainterInputs dynamicLayer;
    std::optional<CanvasPainterInputs> selectionDragLayer;
};

class MapCanvasState {
public:
    MapCanvasState(EditorDocument& document, const ToolStateProvider& tools, Scheduler& scheduler);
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

    // ---- Input
    void handlePointerSignal(const CanvasPointerSignal& signal);
    void handlePanZoomStart(const CanvasPanZoomEvent& event);
    void handlePanZoomUpdate(const CanvasPanZoomEvent& event);
    void handlePanZoomEnd(const CanvasPanZoomEvent& event);
    // A lost grab, focus or window while a drag runs: the drag ends without effect.
    void cancelPointer();

    // ---- Frames: easing, tween and momentum advance only here.
    bool wantsFrames() const { return zoomTicking_ || momentumTicking_ || tweenRunning_; }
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
    // The provider's own set when nothing is added; otherwise a set cached until a revision changes.
    const StringSet& effectiveHiddenStationIds();
    const StringSet& effectiveHiddenSegmentIds();
    const StringSet& effectiveHiddenImageIds();
    const StringSet& effectiveSelectionLockedImageIds();
    std::optional<std::string> groupCollectionIdForSelection() const;
    bool selectionDragFlag() const;

    // The painter inputs of one build.
    CanvasLayers buildLayers();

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
    StringSet withCollectionCascade(const std::vector<const std::string*>& idsInOrder, const StringSet& base,
                                    std::string (*sceneKey)(std::string_view)) const;

    EditorDocument& document_;
    const ToolStateProvider& tools_;
    Scheduler& scheduler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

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

    bool viewportInteractionActive_ = false;
    std::unique_ptr<TimerHandle> viewportInteractionEndTimer_;

    // Caches keyed by revisions.
    Revisions effectiveSetsKey_;
    const StringSet* hiddenStations_ = nullptr;
    const StringSet* hiddenSegments_ = nullptr;
    const StringSet* hiddenImages_ = nullptr;
    StringSet hiddenStationsOwn_, hiddenSegmentsOwn_, hiddenImagesOwn_, lockedImages_;
    Revisions selectionDerivedKey_;
    SelectionDerivedState selectionDerived_;
    std::int64_t listsKey_ = -1;
    Shared<std::vector<SegmentPtr>> segments_;
    Shared<std::vector<MetroLinePtr>> lines_;
    Shared<std::vector<StationDataPtr>> stations_;
    Shared<std::vector<CanvasObjectPtr>> canvasObjects_;
    std::pair<std::int64_t, std::int64_t> canvasObjectsKey_{-1, -1};
    Shared<std::vector<GlyphPtr>> glyphs_;
    Revisions selectionBoundsKey_;
    std::optional<Rect> selectionBounds_;
    std::optional<double> reportedViewX_, reportedViewY_, reportedZoom_;
};

} // namespace vel
