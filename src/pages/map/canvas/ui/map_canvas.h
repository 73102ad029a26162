#pragma once

// The canvas widget: turns Qt input into the controller's events and paints its three layers. The
// static layer is kept as an image at the device pixel ratio and painted again only when the widget's
// size changes, a process-wide cache it draws from changes, or its new painter says so (shouldRepaint
// against the painter of the image), so a pointer move or a drag step repaints only the dynamic and
// selection-drag layers, over it (see CanvasFrame).

#include "core/change_notifier.h"
#include "pages/map/canvas/state/map_canvas_state.h"
#include "pages/map/canvas/ui/canvas_frame.h"
#include "rendering/canvas_painter.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QWheelEvent;

namespace vel {

class MapCanvas : public QWidget {
    Q_OBJECT
public:
    MapCanvas(MapCanvasState& state, EditorDocument& document, QWidget* parent = nullptr);
    ~MapCanvas() override;

    MapCanvasState& state() { return state_; }
    // How many times the static layer image was painted (a cache miss each).
    int staticLayerPaints() const { return staticLayerPaints_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void scheduleRepaint();
    void syncFrames();
    std::int64_t nowMicros() const;

    MapCanvasState& state_;
    std::vector<Subscription> subscriptions_;
    QTimer frameTimer_;
    QElapsedTimer elapsed_;
    QImage staticImage_;
    CanvasFrame frame_;
    // The last static painter; none once a cache the image drew from has changed.
    std::optional<CanvasPainter> staticPainter_;
    int staticLayerPaints_ = 0;
    double gestureScale_ = 1.0;
    bool gestureActive_ = false;
    bool viewReportQueued_ = false;
    bool focusTaken_ = false;
    QImage insetShadow_;
};

// Whether a scroll comes from a trackpad (panning) rather than a mouse wheel (zooming).
bool isTrackpadScroll(const QWheelEvent& event);

} // namespace vel
