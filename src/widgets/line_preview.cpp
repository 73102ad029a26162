/*
 * Draws a sample of a line over a tinted grid. LineStylePreview paints the grid and then the line
 * piece inside a rounded clip, and the frame last. The piece goes through the canvas painter with
 * a scene of one segment and one line, so the sample follows the map's own rendering. The setters
 * ask for a repaint just when their value differs.
 */
#include "widgets/line_preview.h"

#include "rendering/background/background.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vel {

TintedGridColours tintedGridColours(Color hint)
{
    // QColor reports hue -1 for greys, which the max turns into 0. Saturation and lightness are
    // fixed, so the hint's own brightness has no effect.
    const double hue = std::max(0.0, static_cast<double>(QColor::fromRgba(hint.argb).hslHueF()));
    return {QColor::fromHslF(hue, 0.28, 0.13), QColor::fromHslF(hue, 0.27, 0.24), QColor::fromHslF(hue, 0.25, 0.31)};
}

void paintTintedGrid(QPainter& painter, QSizeF size, QPointF origin, double cell, Color hint)
{
    const TintedGridColours colours = tintedGridColours(hint);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(QPointF(0, 0), size), colours.background);
    // A cell of zero or less would keep the loops from advancing; the background alone is painted
    // then.
    if (cell > 0.0) {
        // fmod keeps the sign of the origin, so a negative remainder moves up by one cell: with
        // cell 10, origin 32 starts at 2 and origin -3 at 7.
        const double x0 = std::fmod(origin.x(), cell);
        const double y0 = std::fmod(origin.y(), cell);
        std::vector<double> xs;
        std::vector<double> ys;
        for (double x = x0 < 0 ? x0 + cell : x0; x <= size.width(); x += cell)
            xs.push_back(x);
        for (double y = y0 < 0 ? y0 + cell : y0; y <= size.height(); y += cell)
            ys.push_back(y);
        QPen pen(colours.lines);
        pen.setWidthF(0.5);
        painter.setPen(pen);
        for (double x : xs)
            painter.drawLine(QPointF(x, 0), QPointF(x, size.height()));
        for (double y : ys)
            painter.drawLine(QPointF(0, y), QPointF(size.width(), y));
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.dots);
        for (double x : xs)
            for (double y : ys)
                painter.drawEllipse(QPointF(x, y), 1.2, 1.2);
    }
    painter.restore();
}

void paintLinePiece(QPainter& painter, QSizeF size, const MetroLinePtr& line, Point start, Point end, Point offset,
                    double zoom, Color hint)
{
    if (!line)
        return;
    SegmentFields fields;
    fields.id = "preview";
    fields.start = start;
    fields.end = end;
    fields.zIndex = 0;
    // The segment names its line by id, so the line list below has to hold that same line.
    fields.lineId = line->id;
    fields.zLevelPadding = false;
    fields.entryTangent = {0, 0};
    fields.exitTangent = {0, 0};
    fields.startCap = CapStyle::round;
    fields.endCap = CapStyle::round;

    CanvasPainterInputs in;
    in.activeLineId = line->id;
    in.tool = MapTool::select;
    in.segments = std::make_shared<const std::vector<SegmentPtr>>(
        std::vector<SegmentPtr>{std::make_shared<const StraightSegment>(std::move(fields))});
    in.metroLines = std::make_shared<const std::vector<MetroLinePtr>>(std::vector<MetroLinePtr>{line});
    in.offset = offset;
    in.scale = zoom;
    in.canvasWidth = 64;
    in.canvasHeight = 64;
    in.canvasUnbounded = true;
    // The canvas's own grid stays off, as it would cover or double the tinted one painted
    // beforehand.
    in.showGrid = false;
    in.isExport = true;
    in.skipTileCache = true;
    in.showWatermark = false;
    const CanvasColors colours = derivedCanvasColorsForHint(hint);
    in.canvasBackdrop = colours.backdrop;
    in.canvasPaper = colours.paper;
    in.canvasGridMinor = colours.gridMinor;
    in.canvasGridMajor = colours.gridMajor;
    in.canvasGridMajorDot = colours.gridMajorDot;
    in.canvasBoundary = colours.boundary;
    QPainterCanvas canvas(painter);
    CanvasPainter(std::move(in)).paint(canvas, size);
}

LineStylePreview::LineStylePreview(QWidget* parent) : KitWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void LineStylePreview::setLine(const MetroLinePtr& line)
{
    // A record is never changed in place: the same pointer draws the same.
    if (line == line_)
        return;
    line_ = line;
    update();
}

void LineStylePreview::setHint(Color hint)
{
    if (hint == hint_)
        return;
    hint_ = hint;
    update();
}

void LineStylePreview::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    // Counted after the theme check, so a paint event without a theme does not show in paints().
    ++paints_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-px frame pen on whole pixels, covering 0 to 1 at each edge;
    // the clip below begins at 1, where the frame ends.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5.0, 5.0);
        p.save();
        p.setClipPath(clip);
        const QSizeF size(width(), height());
        paintTintedGrid(p, size, QPointF(width() / 2.0, height() / 2.0), 10.0, hint_);
        const double mid = height() / 2.0;
        // At zoom 1 and offset 0 world units are pixels: in a 120 by 54 box the piece runs from x
        // 12 to 108 at y 27.
        paintLinePiece(p, size, line_, {kInset, mid}, {width() - kInset, mid}, {0, 0}, 1.0, hint_);
        // Ends the clip, which would otherwise cut the frame away.
        p.restore();
    }
    QPen pen(QColor::fromRgba(colour(ColourRole::border)));
    pen.setWidthF(1.0);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 6.0, 6.0);
}

} // namespace vel
