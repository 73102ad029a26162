#pragma once

// The QPainter canvas's state and its conversions to Qt's terms, shared by its files: qpainter_canvas.cpp
// (state, clips, layers, Qt's shapes, text, images), qpainter_canvas_paths.cpp (paths and strokes) and
// qpainter_canvas_pixels.cpp (pixels written past the painter). The helpers are small and stay inline.

#include "rendering/canvas/qpainter_canvas.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRect>
#include <QRectF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>

namespace vel {

namespace qpainter_canvas_detail {

inline QPainter::CompositionMode toQt(BlendMode mode)
{
    switch (mode) {
    case BlendMode::clear: return QPainter::CompositionMode_Clear;
    case BlendMode::src: return QPainter::CompositionMode_Source;
    case BlendMode::dst: return QPainter::CompositionMode_Destination;
    case BlendMode::srcOver: return QPainter::CompositionMode_SourceOver;
    case BlendMode::dstOver: return QPainter::CompositionMode_DestinationOver;
    case BlendMode::srcIn: return QPainter::CompositionMode_SourceIn;
    case BlendMode::dstIn: return QPainter::CompositionMode_DestinationIn;
    case BlendMode::srcOut: return QPainter::CompositionMode_SourceOut;
    case BlendMode::dstOut: return QPainter::CompositionMode_DestinationOut;
    case BlendMode::srcATop: return QPainter::CompositionMode_SourceAtop;
    case BlendMode::dstATop: return QPainter::CompositionMode_DestinationAtop;
    case BlendMode::xor_: return QPainter::CompositionMode_Xor;
    case BlendMode::plus: return QPainter::CompositionMode_Plus;
    case BlendMode::multiply: return QPainter::CompositionMode_Multiply;
    case BlendMode::screen: return QPainter::CompositionMode_Screen;
    case BlendMode::overlay: return QPainter::CompositionMode_Overlay;
    case BlendMode::darken: return QPainter::CompositionMode_Darken;
    case BlendMode::lighten: return QPainter::CompositionMode_Lighten;
    case BlendMode::colorDodge: return QPainter::CompositionMode_ColorDodge;
    case BlendMode::colorBurn: return QPainter::CompositionMode_ColorBurn;
    case BlendMode::hardLight: return QPainter::CompositionMode_HardLight;
    case BlendMode::softLight: return QPainter::CompositionMode_SoftLight;
    case BlendMode::difference: return QPainter::CompositionMode_Difference;
    case BlendMode::exclusion: return QPainter::CompositionMode_Exclusion;
    }
    return QPainter::CompositionMode_SourceOver;
}

inline Qt::PenCapStyle toQt(StrokeCap cap)
{
    switch (cap) {
    case StrokeCap::butt: return Qt::FlatCap;
    case StrokeCap::round: return Qt::RoundCap;
    case StrokeCap::square: return Qt::SquareCap;
    }
    return Qt::FlatCap;
}

inline Qt::PenJoinStyle toQt(StrokeJoin join)
{
    switch (join) {
    // SVG joins fall back to a bevel beyond the limit, as ours do; Qt's own miter clips instead.
    case StrokeJoin::miter: return Qt::SvgMiterJoin;
    case StrokeJoin::round: return Qt::RoundJoin;
    case StrokeJoin::bevel: return Qt::BevelJoin;
    }
    return Qt::SvgMiterJoin;
}

inline QColor toQColor(Color c)
{
    return QColor::fromRgba(c.argb);
}

inline QPen penFor(const Paint& paint)
{
    QPen pen(toQColor(paint.color));
    pen.setWidthF(std::isfinite(paint.strokeWidth) && paint.strokeWidth > 0 ? paint.strokeWidth : 0.0);
    pen.setCapStyle(toQt(paint.strokeCap));
    pen.setJoinStyle(toQt(paint.strokeJoin));
    pen.setMiterLimit(paint.strokeMiterLimit); // SvgMiterJoin reads it as the SVG ratio
    return pen;
}

// How far a stroke may reach beyond the outline it follows, in drawing units.
inline double strokeOutsetFor(const Paint& paint)
{
    if (paint.style != PaintStyle::stroke)
        return 0.0;
    const double half = std::isfinite(paint.strokeWidth) ? std::max(paint.strokeWidth, 0.0) / 2 : 0.0;
    double factor = 1.0;
    if (paint.strokeJoin == StrokeJoin::miter)
        factor = std::max(factor, std::max(paint.strokeMiterLimit, 1.0));
    if (paint.strokeCap == StrokeCap::square)
        factor = std::max(factor, std::numbers::sqrt2);
    return half * factor;
}

inline QRect toDeviceRect(const QRectF& r)
{
    // Whole pixels around r, clamped to a range that cannot overflow int.
    constexpr double limit = 1 << 28;
    if (!(r.width() >= 0) || !(r.height() >= 0) || !std::isfinite(r.left()) || !std::isfinite(r.top())
        || !std::isfinite(r.right()) || !std::isfinite(r.bottom()))
        return QRect();
    const double l = std::clamp(std::floor(r.left()), -limit, limit);
    const double t = std::clamp(std::floor(r.top()), -limit, limit);
    const double rr = std::clamp(std::ceil(r.right()), -limit, limit);
    const double b = std::clamp(std::ceil(r.bottom()), -limit, limit);
    return QRect(QPoint(static_cast<int>(l), static_cast<int>(t)), QPoint(static_cast<int>(rr) - 1, static_cast<int>(b) - 1));
}

// The device pixels a filled or clipping rectangle covers under a scale-and-translate transform: edges
// rounded to whole pixels, halves up, the way the raster engine maps a rectangle clip.
inline QRect pixelSpan(const QRectF& device)
{
    if (!std::isfinite(device.left()) || !std::isfinite(device.top()) || !std::isfinite(device.right())
        || !std::isfinite(device.bottom()))
        return QRect();
    auto edge = [](double v) {
        constexpr double limit = 1 << 28;
        return static_cast<int>(std::clamp(std::floor(v + 0.5), -limit, limit));
    };
    const QRectF r = device.normalized();
    const int l = edge(r.left()), t = edge(r.top()), rr = edge(r.right()), b = edge(r.bottom());
    if (rr <= l || b <= t)
        return QRect();
    return QRect(QPoint(l, t), QPoint(rr - 1, b - 1));
}

inline bool scalesAndTranslatesOnly(const QTransform& m)
{
    return m.type() <= QTransform::TxScale;
}

inline bool onlyLines(const QPainterPath& path)
{
    for (int i = 0; i < path.elementCount(); ++i) {
        if (path.elementAt(i).isCurveTo())
            return false;
    }
    return true;
}

// A layer's image, lent by the thread's pool.
struct PooledImage {
    QImage image;
    QRect dirty; // image pixels that may not be transparent
};

} // namespace qpainter_canvas_detail

// ---- State ----

struct QPainterCanvas::ClipEntry {
    enum class Kind { rect, path } kind = Kind::rect;
    QRectF rect;
    QPainterPath path;
    QTransform matrix; // the drawing transform when the clip was set
    bool antiAlias = true;
    bool ours = true; // false: the caller's painter had it, and only Qt applies it
    // The clips' coverage up to this one, once a fill of ours needed it: over a region of device pixels,
    // in the pixels of a surface with the corner given. Only read once made.
    std::shared_ptr<const CoverageMask> mask;
    QRect maskRegion;
    QPoint maskOrigin;
};

struct QPainterCanvas::Surface {
    QPainter* painter = nullptr;
    std::unique_ptr<QPainter> ownedPainter;
    qpainter_canvas_detail::PooledImage image; // layers only
    QRect rect;        // device pixels this surface covers
    QTransform worldAdjust;   // painter world transform = drawing transform * worldAdjust
    QTransform deviceToWorld; // painter world transform that draws in device pixels
    QRect dirty;              // device pixels drawn (layers only)
    bool isLayer = false;
    bool discard = false;
    std::size_t qtClips = 0; // how many clips, from the first, its painter has been given
};

struct QPainterCanvas::Level {
    bool isLayer = false;
    Paint layerPaint;
    QTransform matrix;
    std::size_t clipCount = 0;
    std::size_t qtClips = 0; // the surface's when saved
};

// The painter prepare() hands out: it is given the clips it lacks when first reached, so that a draw that
// ends up in our own fill leaves Qt's clip alone.
class QPainterCanvas::Prepared {
public:
    Prepared() = default;
    Prepared(QPainterCanvas& canvas, Surface& surface) : canvas_(&canvas), surface_(&surface) {}
    explicit operator bool() const { return surface_ != nullptr; }
    QPainter* operator->() const { return &painter(); }
    QPainter& operator*() const { return painter(); }
    // Its pen and transform, read without giving it the clips: nothing is drawn through this.
    const QPainter& state() const { return *surface_->painter; }

private:
    QPainter& painter() const
    {
        canvas_->setQtClips(*surface_, true);
        return *surface_->painter;
    }
    QPainterCanvas* canvas_ = nullptr;
    Surface* surface_ = nullptr;
};

} // namespace vel
