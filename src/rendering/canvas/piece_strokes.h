#pragma once

// The stroke of a path made of parts, from strokes of its pieces kept process-wide. Qt strokes each subpath
// of a path on its own and fills what it made with the winding rule, so the strokes of the pieces moved
// into place, filled together, draw what a stroke of the whole draws; a label's halo then costs a fill and
// no stroker run for the glyphs seen before. Pieces are kept by their key and the pen's width, joins, caps
// and miter limit, bounded in entries. Thread-safe.

#include "rendering/canvas/canvas.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <vector>

namespace vel {

// Whether a stroke with the pen under the device transform is one that Qt makes with its stroker and fills
// (wider than a device pixel in every direction; thinner strokes are drawn by a stroker of its own).
bool strokesByFilling(const QPen& pen, const QTransform& device);

// A piece's stroke outline (winding fill) and its control point bounds, and where it is placed.
struct PieceStroke {
    QPainterPath outline; // only read once made: shared by every thread
    QRectF bounds;
};
struct PlacedStroke {
    std::shared_ptr<const PieceStroke> stroke;
    QPointF at;
};

// The strokes with the pen of the parts' pieces and rectangles, leaving out those that cannot reach `keep`
// (drawing coordinates; null: none left out). Filled together, they draw the stroke of the parts' path.
std::vector<PlacedStroke> strokesOfParts(const PathParts& parts, const QPen& pen, const QRectF* keep = nullptr);

// The strokes moved into place, as one path.
QPainterPath joinedStrokes(const std::vector<PlacedStroke>& strokes);

// Fills the strokes together with the painter's brush (its pen none). Qt's rasteriser slows with the square
// of a row's edges, so a long label under a plain transform is filled in narrow vertical strips, each from
// the strokes that reach it, rasterised alone and copied into place: the same pixels.
void fillStrokes(QPainter& painter, const std::vector<PlacedStroke>& strokes);

// Appends the outline moved by the offset.
void appendMovedPath(QPainterPath& path, const QPainterPath& outline, QPointF by);

// Pieces stroked so far in the process (the rest came from the kept strokes); tests count them.
std::uint64_t pieceStrokeCount();

} // namespace vel
