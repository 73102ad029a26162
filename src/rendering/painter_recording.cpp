/*
 * Turns QPainter calls into commands on a RecordingCanvas. recordPainting opens a QPainter on a
 * RecordingDevice, whose engine receives each primitive, brings the open canvas group in line with
 * the painter's transform and clip, and records fills, strokes and images inside it. Pen, brush,
 * opacity and blend mode are read from the painter at the moment of drawing, so a state change
 * only sets a flag. Ending the painter closes the last group, which has to happen before the
 * canvas is asked for its picture.
 */
#include "rendering/painter_recording.h"

#include "rendering/canvas/canvas.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPathStroker>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vel {

namespace {

// A gradient or pattern is drawn as an image of this many pixels per device pixel of the shape, at most
// kBrushImageSide on a side: brushes are smooth, the shape's edge stays a vector clip.
constexpr double kBrushImageDensity = 4.0;
// Bounds the memory a large shape can take; beyond it the image is simply stretched further when
// drawn.
constexpr double kBrushImageSide = 1024.0;

// Modes without a case here, among them SourceOver itself and Qt's raster operations, become
// srcOver.
BlendMode toBlendMode(QPainter::CompositionMode mode)
{
    switch (mode) {
    case QPainter::CompositionMode_Clear: return BlendMode::clear;
    case QPainter::CompositionMode_Source: return BlendMode::src;
    case QPainter::CompositionMode_Destination: return BlendMode::dst;
    case QPainter::CompositionMode_DestinationOver: return BlendMode::dstOver;
    case QPainter::CompositionMode_SourceIn: return BlendMode::srcIn;
    case QPainter::CompositionMode_DestinationIn: return BlendMode::dstIn;
    case QPainter::CompositionMode_SourceOut: return BlendMode::srcOut;
    case QPainter::CompositionMode_DestinationOut: return BlendMode::dstOut;
    case QPainter::CompositionMode_SourceAtop: return BlendMode::srcATop;
    case QPainter::CompositionMode_DestinationAtop: return BlendMode::dstATop;
    case QPainter::CompositionMode_Xor: return BlendMode::xor_;
    case QPainter::CompositionMode_Plus: return BlendMode::plus;
    case QPainter::CompositionMode_Multiply: return BlendMode::multiply;
    case QPainter::CompositionMode_Screen: return BlendMode::screen;
    case QPainter::CompositionMode_Overlay: return BlendMode::overlay;
    case QPainter::CompositionMode_Darken: return BlendMode::darken;
    case QPainter::CompositionMode_Lighten: return BlendMode::lighten;
    case QPainter::CompositionMode_ColorDodge: return BlendMode::colorDodge;
    case QPainter::CompositionMode_ColorBurn: return BlendMode::colorBurn;
    case QPainter::CompositionMode_HardLight: return BlendMode::hardLight;
    case QPainter::CompositionMode_SoftLight: return BlendMode::softLight;
    case QPainter::CompositionMode_Difference: return BlendMode::difference;
    case QPainter::CompositionMode_Exclusion: return BlendMode::exclusion;
    default: return BlendMode::srcOver;
    }
}

StrokeCap toCap(Qt::PenCapStyle cap)
{
    switch (cap) {
    case Qt::RoundCap: return StrokeCap::round;
    case Qt::SquareCap: return StrokeCap::square;
    default: return StrokeCap::butt;
    }
}

// MiterJoin and SvgMiterJoin both end up as miter; stroke() passes the limit on separately.
StrokeJoin toJoin(Qt::PenJoinStyle join)
{
    switch (join) {
    case Qt::RoundJoin: return StrokeJoin::round;
    case Qt::BevelJoin: return StrokeJoin::bevel;
    default: return StrokeJoin::miter;
    }
}

// QRectF is built from a corner and a size, Rect from four edges: (10, 20) sized 30 x 40 becomes
// 10, 20, 40, 60.
Rect toRect(const QRectF& r)
{
    return {r.left(), r.top(), r.right(), r.bottom()};
}

// Claims every feature so that QPainter hands over untransformed primitives with their full state; each
// run of primitives under one transform and clip becomes a save, clip, concat … restore group.
class PictureRecordingEngine final : public QPaintEngine {
public:
    explicit PictureRecordingEngine(RecordingCanvas& canvas) : QPaintEngine(QPaintEngine::AllFeatures), canvas_(canvas) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override
    {
        closeGroup();
        return true;
    }
    Type type() const override { return QPaintEngine::User; }
    // The dirty flags can be ignored because syncGroup() compares transform and clip itself and
    // the draw methods read the rest from painter().
    void updateState(const QPaintEngineState&) override { stateChanged_ = true; }

    void drawPath(const QPainterPath& path) override
    {
        if (path.isEmpty())
            return;
        // Has to precede fill(), which relies on transform_ being current when it sizes a brush
        // image.
        syncGroup();
        fill(path, painter()->brush());
        stroke(path, painter()->pen());
    }

    // Joins the points into one path for fill() and stroke(). A polyline stays open and unfilled;
    // the other modes are closed first, so the stroke also covers the edge from the last point
    // back to the first. WindingMode gets the winding rule, the remaining modes odd-even.
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        if (count <= 0)
            return;
        QPainterPath path;
        path.moveTo(points[0]);
        for (int i = 1; i < count; ++i)
            path.lineTo(points[i]);
        syncGroup();
        if (mode != PolylineMode) {
            path.closeSubpath();
            path.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
            fill(path, painter()->brush());
        }
        stroke(path, painter()->pen());
    }

    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override
    {
        // A negative count yields an empty vector rather than an invalid range, and the other
        // overload then returns at once.
        std::vector<QPointF> converted(points, points + std::max(count, 0));
        drawPolygon(converted.data(), count, mode);
    }

    void drawImage(const QRectF& target, const QImage& image, const QRectF& source, Qt::ImageConversionFlags) override
    {
        if (image.isNull())
            return;
        syncGroup();
        Paint paint = basePaint();
        paint.color = Color(qRgba(255, 255, 255, alphaTimesOpacity(255)));
        paint.filterQuality = painter()->testRenderHint(QPainter::SmoothPixmapTransform) ? FilterQuality::medium
                                                                                          : FilterQuality::none;
        // Qt hands over the target first, while this call takes the source first.
        canvas_.drawImageRect(image, toRect(source), toRect(target), paint);
    }

    void drawPixmap(const QRectF& target, const QPixmap& pixmap, const QRectF& source) override
    {
        drawImage(target, pixmap.toImage(), source, Qt::AutoColor);
    }

private:
    // Folds the painter's opacity into an 8-bit alpha: 200 at opacity 0.25 gives 50, and 255 at
    // 0.5 gives 127.5, rounded to 128.
    int alphaTimesOpacity(int alpha) const
    {
        return int(std::lround(std::clamp(alpha * painter()->opacity(), 0.0, 255.0)));
    }

    Paint basePaint() const
    {
        Paint paint;
        paint.blendMode = toBlendMode(painter()->compositionMode());
        paint.antiAlias = painter()->testRenderHint(QPainter::Antialiasing);
        return paint;
    }

    // Records a solid brush as one path and leaves the others to fillWithBrushImage(). stroke()
    // also calls this with a stroke's outline and the pen's brush, so a gradient pen takes the
    // same route as a gradient fill.
    void fill(const QPainterPath& path, const QBrush& brush)
    {
        if (brush.style() == Qt::NoBrush)
            return;
        if (brush.style() != Qt::SolidPattern) {
            fillWithBrushImage(path, brush);
            return;
        }
        Paint paint = basePaint();
        const QColor c = brush.color();
        paint.color = Color(qRgba(c.red(), c.green(), c.blue(), alphaTimesOpacity(c.alpha())));
        canvas_.drawPath(path, paint);
    }

    void stroke(const QPainterPath& path, const QPen& pen)
    {
        if (pen.style() == Qt::NoPen || pen.brush().style() == Qt::NoBrush)
            return;
        if (pen.style() != Qt::SolidLine || pen.brush().style() != Qt::SolidPattern) {
            // Dashes and brushes the canvas paint cannot carry: fill the stroke's outline instead.
            QPen outlined = pen;
            // An outline needs a width to have any area, so a zero-width pen is outlined one unit
            // wide in the path's own coordinates.
            if (outlined.widthF() <= 0)
                outlined.setWidthF(1);
            QPainterPath outline = QPainterPathStroker(outlined).createStroke(path);
            // Pieces of an outline can overlap, at joins for instance; odd-even filling would
            // punch holes there.
            outline.setFillRule(Qt::WindingFill);
            fill(outline, pen.brush());
            return;
        }
        Paint paint = basePaint();
        const QColor c = pen.color();
        paint.color = Color(qRgba(c.red(), c.green(), c.blue(), alphaTimesOpacity(c.alpha())));
        paint.style = PaintStyle::stroke;
        paint.strokeWidth = pen.widthF();
        paint.strokeCap = toCap(pen.capStyle());
        paint.strokeJoin = toJoin(pen.joinStyle());
        paint.strokeMiterLimit = pen.miterLimit();
        canvas_.drawPath(path, paint);
    }

    // Paints the brush into an image covering the path's bounds, then records that image clipped
    // to the path. Needs syncGroup() to have run, since the image size comes from the bounds
    // mapped through transform_.
    void fillWithBrushImage(const QPainterPath& path, const QBrush& brush)
    {
        const QRectF bounds = path.boundingRect();
        // Written as a negated test so that NaN sizes are turned away along with empty ones,
        // before the divisions below.
        if (!(bounds.width() > 0 && bounds.height() > 0))
            return;
        const QRectF device = transform_.mapRect(bounds);
        // An extent of 50 device pixels gives 200 image pixels, 300 would give 1200 and is held at
        // 1024, and a sliver of 0.1 still gets 1.
        const auto side = [](double extent) {
            return int(std::clamp(std::ceil(extent * kBrushImageDensity), 1.0, kBrushImageSide));
        };
        QImage image(side(device.width()), side(device.height()), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return;
        // A new QImage holds uninitialised pixels, and the gaps of a hatch pattern must stay
        // see-through.
        image.fill(Qt::transparent);
        {
            // Scoped so that this painter has ended before the image is handed to the canvas.
            QPainter p(&image);
            // Maps the bounds onto the whole image. Untransformed bounds of 50 x 25 at (10, 20)
            // give a 200 x 100 image and a scale of 4, so (10, 20) lands on (0, 0) and (60, 45) on
            // (200, 100).
            p.scale(image.width() / bounds.width(), image.height() / bounds.height());
            p.translate(-bounds.topLeft());
            p.setBrushOrigin(painter()->brushOrigin());
            p.fillRect(bounds, brush);
        }
        Paint paint = basePaint();
        // Opacity is applied here only; the image was painted at full opacity, so it is not
        // counted twice.
        paint.color = Color(qRgba(255, 255, 255, alphaTimesOpacity(255)));
        paint.filterQuality = FilterQuality::medium;
        // The inner save and restore keep this clip from affecting later primitives of the same
        // group.
        canvas_.save();
        canvas_.clipPath(path, paint.antiAlias);
        canvas_.drawImageRect(image, Rect(0, 0, image.width(), image.height()), toRect(bounds), paint);
        canvas_.restore();
    }

    // Opens a group for the painter's current transform and clip unless the open one has them.
    void syncGroup()
    {
        if (!stateChanged_ && groupOpen_)
            return;
        stateChanged_ = false;
        QPainter* p = painter();
        const QTransform transform = p->combinedTransform();
        std::optional<QPainterPath> clip;
        if (p->hasClipping())
            clip = transform.map(p->clipPath()); // in the recording's own coordinates
        // Changes of pen or brush also set the flag; comparing here lets such primitives go on
        // sharing one group.
        if (groupOpen_ && transform == transform_ && clip == clip_)
            return;
        closeGroup();
        canvas_.save();
        // The clip is already mapped, so it must be applied before concat(), or it would be
        // transformed twice.
        if (clip)
            canvas_.clipPath(*clip, true);
        canvas_.concat(transform);
        transform_ = transform;
        clip_ = std::move(clip);
        groupOpen_ = true;
    }

    // Does nothing without an open group, so each save() from syncGroup() is matched by exactly
    // one restore().
    void closeGroup()
    {
        if (groupOpen_)
            canvas_.restore();
        groupOpen_ = false;
    }

    // Not owned; the canvas has to outlive the engine.
    RecordingCanvas& canvas_;
    bool stateChanged_ = true;
    bool groupOpen_ = false;
    QTransform transform_;
    std::optional<QPainterPath> clip_;
};

class RecordingDevice final : public QPaintDevice {
public:
    // Raises each side to at least 1, so 0 x 20 becomes 1 x 20.
    RecordingDevice(QSize size, RecordingCanvas& canvas) : size_(size.expandedTo(QSize(1, 1))), engine_(canvas) {}
    ~RecordingDevice() override = default;
    // Qt asks for a mutable engine from a const method, hence the cast.
    QPaintEngine* paintEngine() const override { return const_cast<PictureRecordingEngine*>(&engine_); }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // The resolution of a fresh QImage, so that text sizes match an image drawn directly.
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        // Keeps millimetres consistent with the 72 dpi reported below: 720 pixels make 254 mm.
        case PdmWidthMM: return qRound(size_.width() * 25.4 / 72.0);
        case PdmHeightMM: return qRound(size_.height() * 25.4 / 72.0);
        case PdmNumColors: return 0;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 72;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
    PictureRecordingEngine engine_;
};

} // namespace

PicturePtr recordPainting(QSize deviceSize, const std::function<void(QPainter&)>& draw)
{
    RecordingCanvas canvas;
    {
        RecordingDevice device(deviceSize, canvas);
        QPainter painter(&device);
        draw(painter);
        // Reaches the engine's end(), which restores the last open group before endRecording()
        // runs.
        painter.end();
    }
    return canvas.endRecording();
}

} // namespace vel
