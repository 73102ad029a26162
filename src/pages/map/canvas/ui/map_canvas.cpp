#include "pages/map/canvas/ui/map_canvas.h"

#include "models/fonts/custom_font_registry.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/debug/frame_timings.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/painter_environment.h"
#include "rendering/reference_image_decode_cache.h"
#include "rendering/text_cap_metrics.h"
#include "strale_ui/glyph_paint.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>
#include <numbers>

namespace vel {
namespace {

Qt::CursorShape cursorShape(CanvasCursor cursor)
{
    switch (cursor) {
    case CanvasCursor::none:
        return Qt::BlankCursor;
    case CanvasCursor::openHand:
        return Qt::OpenHandCursor;
    case CanvasCursor::closedHand:
        return Qt::ClosedHandCursor;
    case CanvasCursor::basic:
        break;
    }
    return Qt::ArrowCursor;
}

// The eyedropper of the active-line picker: a black glyph with a 1 px white outline, its tip at the
// pointer (the box's top-left corner is given).
void paintEyedropper(QPainter& painter, Point topLeft)
{
    constexpr int kOutline[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    const QRectF box(topLeft.x, topLeft.y, 20, 20);
    for (const auto& [dx, dy] : kOutline)
        paintIconGlyph(painter, box.translated(dx, dy), "pipette", 18, Qt::white);
    paintIconGlyph(painter, box, "pipette", 18, Qt::black);
}

// The share of a normal distribution (sigma 1) below x.
double normalBelow(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

// A soft dark band inside every edge: a 24 px ring of 0x55000000 just outside the canvas, blurred with
// sigma 12 and seen through the canvas. Made once per size.
QImage insetShadow(QSize size)
{
    constexpr double kSigma = 12.0;
    constexpr int kBand = 24;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The share of the blur around a pixel d px inside an edge that falls on the ring outside it.
    const auto ringShare = [&](double d) { return normalBelow((d + kBand) / kSigma) - normalBelow(d / kSigma); };
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double dy = std::min(y + 0.5, size.height() - y - 0.5);
        for (int x = 0; x < size.width(); ++x) {
            const double dx = std::min(x + 0.5, size.width() - x - 0.5);
            if (dx >= kBand && dy >= kBand) {
                x = std::max(x, size.width() - kBand - 1);
                continue;
            }
            // The two edges' shares combined as independent coverages.
            const double share = 1.0 - (1.0 - ringShare(dx)) * (1.0 - ringShare(dy));
            const int alpha = static_cast<int>(std::lround(0x55 * share));
            row[x] = qRgba(0, 0, 0, alpha);
        }
    }
    return image;
}

} // namespace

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
    // The paint is the frame: building the layers, then drawing them.
    FrameTiming timing;
    timing.vsyncStart = timing.buildStart = FrameTimings::nowMicros();
    const double dpr = devicePixelRatioF();
    state_.devicePixelRatio = dpr;
    const CanvasLayers layers = state_.buildLayers();
    timing.buildFinish = timing.rasterStart = FrameTimings::nowMicros();
    const struct FrameReport {
        FrameTiming& timing;
        ~FrameReport()
        {
            if (!FrameTimings::instance().hasListeners())
                return;
            timing.rasterFinish = FrameTimings::nowMicros();
            FrameTimings::instance().report({timing});
        }
    } report{timing};
    const QSizeF size(width(), height());

    CanvasPainter staticPainter(layers.staticLayer);
    const QSize pixels(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
    if (staticImage_.size() != pixels || staticImage_.devicePixelRatio() != dpr || !staticPainter_
        || staticPainter.shouldRepaint(*staticPainter_)) {
        // The same pixels again while the size stays: a fresh image of the view each pan frame costs the
        // system's new pages as well as the clear.
        if (staticImage_.size() != pixels || !staticImage_.isDetached())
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
    if (layers.eyedropperAt)
        paintEyedropper(painter, *layers.eyedropperAt);
    if (insetShadow_.size() != size.toSize())
        insetShadow_ = insetShadow(size.toSize());
    painter.drawImage(QPointF(0, 0), insetShadow_);
    const Qt::CursorShape shape = cursorShape(layers.cursor);
    if (cursor().shape() != shape)
        setCursor(shape);
    // The build may have started or stopped an animation (the node targets' dashes).
    syncFrames();
    // The view is reported after the frame, once per frame at most.
    if (state_.onViewportChanged && !viewReportQueued_) {
        viewReportQueued_ = true;
        QMetaObject::invokeMethod(this, [this] {
            viewReportQueued_ = false;
            state_.reportViewportAfterFrame();
        }, Qt::QueuedConnection);
    }
}

bool isTrackpadScroll(const QWheelEvent& event)
{
    // A touchpad says so; one seen through a driver that does not name its device still sends pixels
    // within a scroll phase, which a wheel never does.
    const QInputDevice* device = event.device();
    if (device && device->type() == QInputDevice::DeviceType::TouchPad)
        return true;
    return event.phase() != Qt::NoScrollPhase && !event.pixelDelta().isNull();
}

void MapCanvas::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The editing surface takes the keyboard when it first shows, so the keys work before any click; a
    // layout that leaves the focus alone sets a weaker policy.
    if (!focusTaken_ && focusPolicy() == Qt::StrongFocus) {
        focusTaken_ = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void MapCanvas::wheelEvent(QWheelEvent* event)
{
    CanvasPointerSignal signal;
    signal.localPosition = {event->position().x(), event->position().y()};
    signal.timestampMicros = static_cast<std::int64_t>(event->timestamp()) * 1000;
    signal.trackpad = isTrackpadScroll(*event);
    if (signal.trackpad && !event->pixelDelta().isNull()) {
        signal.scrollDelta = {-static_cast<double>(event->pixelDelta().x()), -static_cast<double>(event->pixelDelta().y())};
    } else if (signal.trackpad) {
        // A touchpad that reports angles only (X11): the wheel's angle-to-pixel rate.
        const QPoint angle = event->angleDelta();
        signal.scrollDelta = {-angle.x() / 8.0 * 2.0, -angle.y() / 8.0 * 2.0};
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
