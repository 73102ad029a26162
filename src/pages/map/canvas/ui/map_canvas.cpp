#include "pages/map/canvas/ui/map_canvas.h"

#include "models/fonts/custom_font_registry.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/painter_environment.h"
#include "rendering/reference_image_decode_cache.h"
#include "rendering/text_cap_metrics.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace vel {

MapCanvas::MapCanvas(MapCanvasState& state, EditorDocument& document, QWidget* parent)
    : QWidget(parent), state_(state)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    elapsed_.start();
    frameTimer_.setInterval(16);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        state_.onFrame(nowMicros());
        syncFrames();
    });
    state_.onChanged = [this] { scheduleRepaint(); };
    subscriptions_.push_back(document.map.addListener([this] { scheduleRepaint(); }));
    subscriptions_.push_back(document.geometry.addListener([this] { scheduleRepaint(); }));
    subscriptions_.push_back(document.selection.addListener([this] { scheduleRepaint(); }));
    subscriptions_.push_back(document.canvas.addListener([this] { scheduleRepaint(); }));
    // What the painters draw also depends on process-wide caches and loads (fonts, decoded images and
    // glyphs, cap heights, the grid program): when one of them changes, the static image is stale.
    const auto restatic = [this] {
        staticPainter_.reset();
        scheduleRepaint();
    };
    subscriptions_.push_back(painterEnvironment().frameRequester().addListener(restatic));
    subscriptions_.push_back(CustomFontRegistry::instance().addListener(restatic));
    subscriptions_.push_back(ReferenceImageDecodeCache::instance().addListener(restatic));
    subscriptions_.push_back(GlyphDecodeCache::instance().addListener(restatic));
    subscriptions_.push_back(CapHeightCache::instance().addListener(restatic));
}

MapCanvas::~MapCanvas() { state_.onChanged = nullptr; }

std::int64_t MapCanvas::nowMicros() const { return elapsed_.nsecsElapsed() / 1000; }

void MapCanvas::scheduleRepaint()
{
    update();
    syncFrames();
}

void MapCanvas::syncFrames()
{
    if (state_.wantsFrames() && !frameTimer_.isActive())
        frameTimer_.start();
    else if (!state_.wantsFrames() && frameTimer_.isActive())
        frameTimer_.stop();
}

void MapCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    state_.setViewportSize({static_cast<double>(width()), static_cast<double>(height())});
}

void MapCanvas::paintEvent(QPaintEvent*)
{
    const double dpr = devicePixelRatioF();
    state_.devicePixelRatio = dpr;
    const CanvasLayers layers = state_.buildLayers();
    const QSizeF size(width(), height());

    CanvasPainter staticPainter(layers.staticLayer);
    const QSize pixels(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
    if (staticImage_.size() != pixels || !staticPainter_ || staticPainter.shouldRepaint(*staticPainter_)) {
        staticImage_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        staticImage_.setDevicePixelRatio(dpr);
        staticImage_.fill(Qt::transparent);
        {
            QPainterCanvas canvas(staticImage_);
            staticPainter.paint(canvas, size);
        }
        ++staticLayerPaints_;
    }
    // The next painter is compared with this one, as a layer compares with the painter it replaces.
    staticPainter_ = std::move(staticPainter);

    const QImage& frame = frame_.compose(staticImage_, [&](QPainterCanvas& canvas) {
        CanvasPainter(layers.dynamicLayer).paint(canvas, size);
        if (layers.selectionDragLayer)
            CanvasPainter(*layers.selectionDragLayer).paint(canvas, size);
    });
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), frame);
    // Selection boxes: the bounds of a multiple selection (hidden while it is dragged), then the box being
    // dragged out.
    const auto drawBox = [&painter](const Rect& r) {
        const QRectF rect(r.left, r.top, r.width(), r.height());
        QColor fill(0x2F, 0xCE, 0xFF);
        fill.setAlphaF(0.14f);
        painter.fillRect(rect, fill);
        painter.setPen(QPen(QColor(0x2F, 0xCE, 0xFF), 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect);
    };
    if (layers.view.selectionBoundsRect && !state_.selectionDragMoved)
        drawBox(*layers.view.selectionBoundsRect);
    if (layers.view.marqueeRect)
        drawBox(*layers.view.marqueeRect);
    // The view is reported after the frame, once per frame at most.
    if (state_.onViewportChanged && !viewReportQueued_) {
        viewReportQueued_ = true;
        QMetaObject::invokeMethod(this, [this] {
            viewReportQueued_ = false;
            state_.reportViewportAfterFrame();
        }, Qt::QueuedConnection);
    }
}

void MapCanvas::wheelEvent(QWheelEvent* event)
{
    CanvasPointerSignal signal;
    signal.localPosition = {event->position().x(), event->position().y()};
    signal.timestampMicros = static_cast<std::int64_t>(event->timestamp()) * 1000;
    // A trackpad reports pixels and a scroll phase; a wheel reports angles only (X11 never gives pixels).
    signal.trackpad = event->phase() != Qt::NoScrollPhase && !event->pixelDelta().isNull();
    if (signal.trackpad) {
        signal.scrollDelta = {-static_cast<double>(event->pixelDelta().x()), -static_cast<double>(event->pixelDelta().y())};
    } else {
        // Qt's angle grows when the wheel turns up; the controller's delta is negative then.
        const QPoint angle = event->angleDelta();
        signal.scrollDelta = {-angle.x() / 8.0 * 2.0, -angle.y() / 8.0 * 2.0};
        if (angle.y() != 0)
            signal.wheelNotches = angle.y() / 120.0;
    }
    state_.handlePointerSignal(signal);
    syncFrames();
    event->accept();
}

bool MapCanvas::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const QPointF p = gesture->position();
        const std::int64_t micros = static_cast<std::int64_t>(gesture->timestamp()) * 1000;
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            gestureScale_ = 1.0;
            gestureActive_ = true;
            state_.handlePanZoomStart({{p.x(), p.y()}, {}, 1.0, micros});
            break;
        case Qt::ZoomNativeGesture:
            if (!gestureActive_) {
                gestureScale_ = 1.0;
                gestureActive_ = true;
                state_.handlePanZoomStart({{p.x(), p.y()}, {}, 1.0, micros});
            }
            // Qt's value is the change since the last event; the controller wants the product so far.
            gestureScale_ *= 1.0 + gesture->value();
            state_.handlePanZoomUpdate({{p.x(), p.y()}, {}, gestureScale_, micros});
            break;
        case Qt::PanNativeGesture: {
            const QPointF d = gesture->delta();
            state_.handlePanZoomUpdate({{p.x(), p.y()}, {d.x(), d.y()}, gestureScale_, micros});
            break;
        }
        case Qt::EndNativeGesture:
            gestureActive_ = false;
            state_.handlePanZoomEnd({{p.x(), p.y()}, {}, gestureScale_, micros});
            break;
        default:
            break;
        }
        syncFrames();
        return true;
    }
    if (event->type() == QEvent::UngrabMouse || event->type() == QEvent::WindowDeactivate)
        state_.cancelPointer();
    return QWidget::event(event);
}

namespace {

CanvasPointerEvent pointerEvent(const QMouseEvent& event, Qt::MouseButtons buttons)
{
    CanvasPointerEvent e;
    e.local = {event.position().x(), event.position().y()};
    e.global = {event.globalPosition().x(), event.globalPosition().y()};
    e.buttons = (buttons & Qt::LeftButton ? CanvasPointerEvent::kPrimary : 0)
        | (buttons & Qt::RightButton ? CanvasPointerEvent::kSecondary : 0) | (buttons & Qt::MiddleButton ? 4 : 0);
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    e.control = modifiers & Qt::ControlModifier;
    e.alt = modifiers & Qt::AltModifier;
    e.meta = modifiers & Qt::MetaModifier;
    e.shift = modifiers & Qt::ShiftModifier;
    return e;
}

} // namespace

void MapCanvas::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    // A second button joining a press makes a combination the tools ignore.
    state_.handlePointerDown(pointerEvent(*event, event->buttons()));
    syncFrames();
    event->accept();
}

void MapCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() != Qt::NoButton)
        state_.handlePointerMove(pointerEvent(*event, event->buttons()));
    else
        state_.handlePointerHover(pointerEvent(*event, Qt::NoButton));
    syncFrames();
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::NoButton)
        state_.handlePointerUp(pointerEvent(*event, event->button()));
    syncFrames();
    event->accept();
}

void MapCanvas::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && state_.handleEscapeKey()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MapCanvas::leaveEvent(QEvent* event)
{
    state_.handlePointerExit();
    QWidget::leaveEvent(event);
}

void MapCanvas::focusOutEvent(QFocusEvent* event)
{
    state_.cancelPointer();
    QWidget::focusOutEvent(event);
}

} // namespace vel
