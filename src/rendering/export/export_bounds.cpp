/*
 * Works out which rectangle of the world an export covers. computeExportBounds takes an override
 * first, then the fixed canvas, and only for an unbounded canvas gathers the boxes of segments,
 * stations and canvas objects into one. The boxes are joined with NaN-keeping helpers, so one bad
 * coordinate shows in the final result, which then gives way to the canvas rectangle.
 * renderTargetExportBounds looks up the box of a single render target, in the form that the
 * override takes.
 */
#include "rendering/export/export_bounds.h"

#include "models/canvas_objects/canvas_object_data.h"
#include "models/functions/canvas_object_geometry.h"
#include "models/functions/geometry.h"
#include "models/functions/labels.h"
#include "models/functions/station_metrics.h"
#include "rendering/stations/stations.h"

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace vel {

namespace {

constexpr double kMargin = 20.0;
constexpr double kUnitsPerCell = 10.0;

Rect canvasRect(int width, int height)
{
    // A canvas of 30 by 20 cells becomes 300 by 200 world units from the origin.
    return {0.0, 0.0, width * kUnitsPerCell, height * kUnitsPerCell};
}

// std::min/std::max keep or drop a NaN depending on the argument order; a NaN here must stick.
double stickyMin(double a, double b)
{
    return std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::min(a, b);
}

double stickyMax(double a, double b)
{
    return std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::max(a, b);
}

Rect unitedSticky(const Rect& a, const Rect& b)
{
    return {stickyMin(a.left, b.left), stickyMin(a.top, b.top), stickyMax(a.right, b.right), stickyMax(a.bottom, b.bottom)};
}

Rect grown(const Rect& r, double by)
{
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

// The object's rotated corners folded so that a NaN among them sticks (Rect::bounding would drop it).
Rect objectBounds(const CanvasObjectData& object)
{
    const std::array<Point, 4> corners = canvasObjectCorners(object);
    Rect r(corners[0].x, corners[0].y, corners[0].x, corners[0].y);
    for (const Point& p : corners)
        r = unitedSticky(r, Rect(p.x, p.y, p.x, p.y));
    return r;
}


} // namespace

Rect segmentWorldBounds(const BaseSegment& segment)
{
    // The box of the two end points serves as the answer for segments that are neither arc nor
    // biarc, and as the fallback when an arc's geometry cannot be resolved.
    const Rect ends = unitedSticky(Rect(segment.start().x, segment.start().y, segment.start().x, segment.start().y),
                                   Rect(segment.end().x, segment.end().y, segment.end().x, segment.end().y));
    if (const auto* arc = dynamic_cast<const ArcSegment*>(&segment)) {
        const std::optional<ArcGeometry> g = arc->resolveGeometry();
        if (!g)
            return ends;
        const double start = std::atan2(g->start.y - g->center.y, g->start.x - g->center.x);
        double end = std::atan2(g->end.y - g->center.y, g->end.x - g->center.x);
        constexpr double kTurn = 2 * std::numbers::pi;
        // Bounded: atan2 gives angles within one turn of each other.
        if (g->clockwise) {
            // Unwinds the end angle so that end - start carries the direction, with clockwise as
            // growing angles. From 170 to -170 degrees, clockwise moves the end to 190 and sweeps
            // 20, while counter-clockwise leaves it and sweeps -340.
            while (end < start)
                end += kTurn;
        } else {
            while (end > start)
                end -= kTurn;
        }
        return arcBounds(g->center, g->radius, start, end - start);
    }
    if (const auto* biarc = dynamic_cast<const BiarcSegment*>(&segment)) {
        const std::optional<BiarcGeometry> g = biarc->resolveGeometry();
        if (!g)
            return ends;
        // Each of the two arcs brings its own start angle and span, so nothing has to be unwound
        // here.
        return unitedSticky(arcBounds(g->center0, g->radius0, g->startAngle0, g->span0),
                            arcBounds(g->center1, g->radius1, g->startAngle1, g->span1));
    }
    return ends;
}

Rect stationVisualBounds(const StationData& station, const std::vector<MetroLinePtr>& lines,
                         const std::vector<GlyphPtr>& glyphs)
{
    const double size = getStationSize(station, lines);
    // The sum is applied on every side whatever direction a stretch has, which keeps the box
    // simple at the cost of some spare room. Stretches of 5 and 3 widen each side by 8.
    const double stretch = station.stretchForward + station.stretchBackward + station.stretchTanForward
                           + station.stretchTanBackward;
    // The painter's own layout, so that the exported area holds the label as it is drawn.
    const GlyphLabelLayoutPtr layout = _stationLabelLayout(glyphs, station.labelAnchor, stationLabelTitle(station),
                                                           station.subtitle);
    const Rect label = grown(getLabelBounds(station.position, station.labelAnchor, station.labelAngle,
                                            station.labelRotation, 2 * getStationOuterRadius(station, lines),
                                            layout->painter->width(), layout->painter->height()),
                             stretch);
    // Half the side of a square around the position: a size of 12 with a stretch of 8 gives 38, so
    // a box of 76 by 76.
    const double half = size + 18 + stretch;
    const Rect symbol(station.position.x - half, station.position.y - half, station.position.x + half,
                      station.position.y + half);
    return unitedSticky(symbol, label);
}

// Empty when no id is given or no render target carries it. The kind is tested as well as the id,
// so another object with the same id is not taken, and the first match wins.
std::optional<Rect> renderTargetExportBounds(const std::vector<CanvasObjectPtr>& objects,
                                             const std::optional<std::string>& renderTargetId)
{
    if (!renderTargetId)
        return std::nullopt;
    for (const CanvasObjectPtr& object : objects)
        if (object && object->kind() == CanvasObjectKind::renderTarget && object->id == *renderTargetId)
            return canvasObjectBoundingBox(*object);
    return std::nullopt;
}

Rect computeExportBounds(const ExportBoundsSource& source, const std::optional<Rect>& overrideBounds)
{
    // Returned as it is, without the margin.
    if (overrideBounds)
        return *overrideBounds;
    // Needed early because it is both the answer for a bounded canvas and the fallback at the end.
    const Rect canvas = canvasRect(source.canvasWidth, source.canvasHeight);
    if (!source.canvasUnbounded)
        return canvas;

    constexpr double inf = std::numeric_limits<double>::infinity();
    // An inside-out box that any real box replaces when united with it. Starting from zeros would
    // pull the origin into every export.
    Rect acc(inf, inf, -inf, -inf);
    if (source.segments)
        for (const SegmentPtr& segment : *source.segments)
            if (segment)
                acc = unitedSticky(acc, segmentWorldBounds(*segment));
    if (source.stations) {
        // Shared empty lists, so that the references below have something lasting to bind to when
        // the source has no lines or glyphs.
        static const std::vector<MetroLinePtr> noLines;
        static const std::vector<GlyphPtr> noGlyphs;
        const std::vector<MetroLinePtr>& lines = source.metroLines ? *source.metroLines : noLines;
        const std::vector<GlyphPtr>& glyphs = source.glyphs ? *source.glyphs : noGlyphs;
        for (const StationDataPtr& station : *source.stations)
            if (station)
                acc = unitedSticky(acc, stationVisualBounds(*station, lines, glyphs));
    }
    // Render targets are left out, so their boxes do not enlarge the area gathered from the other
    // objects.
    if (source.canvasObjects)
        for (const CanvasObjectPtr& object : *source.canvasObjects)
            if (object && object->kind() != CanvasObjectKind::renderTarget)
                acc = unitedSticky(acc, objectBounds(*object));

    // True both when nothing was added, as acc is still infinite, and when a NaN stuck along the
    // way.
    if (!acc.isFinite())
        return canvas;
    // The margin goes on all four sides: content from 0 to 100 is exported from -20 to 120.
    return grown(acc, kMargin);
}

} // namespace vel
