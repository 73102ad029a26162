#pragma once

// The stroke of a path made of parts, from strokes of its pieces kept process-wide. Qt strokes each subpath
// of a path on its own and fills what it made with the winding rule, so the strokes of the pieces moved
// into place, filled together, draw what a stroke of the whole draws; a label's halo then costs a fill and
// no stroker run for the glyphs seen before. Pieces are kept by their key and the pen's width, joins, caps
// and miter limit, bounded in entries. Thread-safe.

#include "rendering/canvas/canvas.h"

#include <QPainterPath>
#include <QPen>
#include <QRectF>

#include <cstdint>

namespace vel {

// Whether a stroke with the pen under the device transform is one that Qt makes with its stroker and fills
// (wider than a device pixel in every direction; thinner strokes are drawn by a stroker of its own).
bool strokesByFilling(const QPen& pen, const QTransform& device);

// The outline a stroke of the parts' path with the pen makes (winding fill), leaving out pieces whose
// stroke cannot reach `keep` (drawing coordinates; null: none left out).
QPainterPath strokeOutlineOfParts(const PathParts& parts, const QPen& pen, const QRectF* keep = nullptr);

// Pieces stroked so far in the process (the rest came from the kept strokes); tests count them.
std::uint64_t pieceStrokeCount();

} // namespace vel
