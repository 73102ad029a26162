#pragma once

// Ring bands as filled outlines: the band of a segment's drawn geometry between two distances from it,
// i.e. what a round stroke at the outer width leaves once a round stroke at the inner width is cleared.

#include "models/segments/base_segment.h"
#include "rendering/canvas/band_raster.h"

#include <QPainterPath>

#include <optional>

namespace vel {

// Appends the outline at the outer distance and, reversed, the one at the inner distance. Many bands in
// one path filled non-zero give the union of the bands each would give on its own, so that they take one
// fill instead of a layer each. Appends nothing and answers false where an outline would cross itself (an
// arc tighter than the outer distance, turns of more than half a circle, arcs that do not join smoothly);
// such a segment needs the two strokes.
bool appendSegmentRingBand(QPainterPath& path, const BaseSegment& segment, double outer, double inner);

// The band of a curved segment as its arcs, for blendCurvedBands, also where the outlines would cross
// themselves; none for a straight segment or a curve that does not resolve.
std::optional<CurvedBand> segmentCurvedBand(const BaseSegment& segment, double outer, double inner);

} // namespace vel
