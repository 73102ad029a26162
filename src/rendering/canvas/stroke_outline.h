#pragma once

// Stroke outlines made as Qt's stroker makes them, without a path in between, for the strokes it makes
// without joins: subpaths whose pieces (lines, and curves that turn one way by at most a quarter turn) meet
// end to end on both sides, with flat or round ends. The elements are the ones Qt's stroker gives (its
// offset curves, split where it splits them, and its caps), so a fill of them draws what a fill of Qt's
// outline draws, and they go straight into our fill (coverage_fill.h) without the QPainterPath the stroker
// would build for every wide stroke. Anything else is left to Qt. stroke_outline_test.cpp pins the filled
// pixels, to the bit, to those of Qt's stroker outline (StrokeOutline.FillsAsQtsStrokerOutlineFills).

#include <QPainterPath>

#include <vector>

namespace vel {

// The outline of the stroke of `path` magnified by `scale`, with a pen `width` wide in the magnified units
// and the cap, as a path's elements in the magnified units, into `out`. False where the stroke is one this
// does not make (a join, a closed or degenerate subpath, a sharper curve, another cap, a point that is not
// a number); `out` is then of no use.
bool strokeOutline(const QPainterPath& path, double scale, double width, Qt::PenCapStyle cap,
                   std::vector<QPainterPath::Element>& out);

} // namespace vel
