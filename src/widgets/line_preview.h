#pragma once

// One straight piece of a line drawn by the canvas painter over a dark grid tinted with the hue of the
// canvas's hint colour: the lines panel's preview and the arc-direction chips of the draw panel.

#include "core/point.h"
#include "models/color.h"
#include "models/metro_line.h"
#include "strale_ui/kit_widget.h"

#include <QPointF>
#include <QSizeF>

class QPainter;

namespace vel {

struct TintedGridColours {
    QColor background;
    QColor lines;
    QColor dots;
};
// Background, grid lines and dots in the hint's hue (its HSL hue; grey hints take hue 0).
TintedGridColours tintedGridColours(Color hint);

// Fills the box and draws 0.5-px grid lines through the origin every cell, with a dot at each crossing.
void paintTintedGrid(QPainter& painter, QSizeF size, QPointF origin, double cell, Color hint);

// The line's straight piece from start to end (world units) painted as the canvas paints it: the world
// origin at `offset` (pixels), `zoom` pixels per unit, round caps, export mode, canvas colours from the hint.
void paintLinePiece(QPainter& painter, QSizeF size, const MetroLinePtr& line, Point start, Point end, Point offset,
                    double zoom, Color hint);

// The lines panel's preview box: 54 px high, framed, the line across it 12 px from each side.
class LineStylePreview : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 54;
    static constexpr double kInset = 12.0;

    explicit LineStylePreview(QWidget* parent = nullptr);

    void setLine(const MetroLinePtr& line);
    void setHint(Color hint);
    const MetroLinePtr& line() const { return line_; }
    Color hint() const { return hint_; }
    // How many times the preview was painted (a new line record or hint repaints; the same does not).
    int paints() const { return paints_; }

    QSize sizeHint() const override { return {120, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MetroLinePtr line_;
    Color hint_{0xFF888888u};
    int paints_ = 0;
};

} // namespace vel
