/*
 * Turns a start, an end and optional tangents into a DrawResolution, then writes that resolution
 * to the map as segments. Resolving is a cascade in _resolveDrawSegment: one arc fitted to both
 * tangents, a biarc, an arc with a snapped exit direction, a plain tangent arc, and last a
 * straight piece, which is what a resolution with no flag set means. It works on values and leaves
 * the map alone; the commit functions do the writing. commitDrawResolution picks the pieces to add
 * from which optionals are filled, so both halves must agree on what an empty one means.
 */
#include "pages/map/canvas/interaction/line_ops.h"

#include "core/id.h"
#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/geometry.h"
#include "models/functions/snap_engine_v2.h"
#include "provider/map_data_state.h"

#include <array>
#include <cmath>
#include <limits>

namespace vel {
namespace {

bool sameSpot(Point a, Point b) { return a == b; }

DrawResolution singleArc(Point start, Point end, Point t0, Point t1, const ArcCornerFit& c)
{
    DrawResolution r;
    r.start = start;
    r.end = end;
    r.isArc = true;
    r.arcTangentDir = t0;
    r.arcCenter = c.center;
    r.arcRadius = c.radius;
    r.leadInEnd = c.trimmedStart;
    r.arcEnd = c.arcEnd;
    // arcEnd is filled for every single arc, but tailStart only for a gap above 0.5.
    // commitDrawResolution relies on that difference to choose between its multi-piece branch and
    // its final one.
    if ((c.arcEnd - end).distance() > 0.5)
        r.tailStart = c.arcEnd;
    r.arcEntryTangent = t0;
    r.arcExitTangent = t1;
    return r;
}

} // namespace

Point _snapToLegalDir(Point v)
{
    // Guards the division by the length below.
    if (v.distance() < 0.001)
        return {1, 0};
    // Built once, with each base direction followed by its opposite, so the search covers both
    // senses.
    static const std::array<Point, 16> legal = [] {
        const std::array<Point, 8> base{{{1, 0}, {0, 1}, {1, 1}, {1, -1}, {1, 2}, {2, 1}, {1, -2}, {2, -1}}};
        std::array<Point, 16> out{};
        for (std::size_t i = 0; i < base.size(); ++i) {
            out[2 * i] = normalize(base[i]);
            out[2 * i + 1] = -normalize(base[i]);
        }
        return out;
    }();
    const Point n = v / v.distance();
    Point best{1, 0};
    double bestDot = -std::numeric_limits<double>::infinity();
    for (const Point& d : legal) {
        // Both vectors have length 1, so the dot product is the cosine of the angle and the
        // largest one marks the nearest direction. For v = (10, 3), (1, 0) scores about 0.958 and
        // the 2:1 slope about 0.985, so the slope wins. On a tie the earlier entry stays.
        const double score = dot(d, n);
        if (score > bestDot) {
            bestDot = score;
            best = d;
        }
    }
    return best;
}

std::optional<Point> _resolveTwoWayTangent(std::optional<Point> direction, Point from, Point to)
{
    if (!direction)
        return std::nullopt;
    // With direction (1, 0) and a target 5 to the left, the dot product is -5 and (-1, 0) comes
    // back. A perpendicular target gives 0 and keeps the direction as it is.
    return dot(*direction, to - from) < 0 ? -*direction : *direction;
}

DrawResolution _resolveDrawSegment(std::int64_t activeLineId, Point end, std::optional<Point> forcedExitDir,
                                   bool pointTangent, Point start, std::optional<Point> t0, std::optional<Point> t1)
{
    DrawResolution r;
    r.start = start;
    r.end = end;
    if (sameSpot(start, end)) {
        r.invalid = true;
        return r;
    }
    // The single arc is tried before the biarc. If neither solves, control falls to the plain
    // tangent arc below, which no longer honours t1.
    if (t0 && t1) {
        if (const auto c = _resolveArcCaseCsingle(start, *t0, end, *t1))
            return singleArc(start, end, *t0, *t1, *c);
        if (const auto g = resolveBiarc(start, *t0, end, *t1)) {
            r.isBiarc = true;
            r.biarcStartTangent = t0;
            r.biarcEndTangent = t1;
            r.biarc = BiarcData::preview(activeLineId, start, *t0, end, *t1, *g);
            return r;
        }
    }
    // The first fit is used just to learn the direction in which a free arc would reach the end.
    // That direction is replaced by a legal or forced one and the arc is fitted again with both
    // tangents. If the second fit fails, the unsnapped arc below is the result.
    if (t0 && !t1 && pointTangent) {
        if (const auto fit = resolvePointTangentToPoint(start, *t0, end)) {
            const double radiusAtEnd = (end - fit->center).distance();
            if (radiusAtEnd > 0.001) {
                const Point natural = arcTangentAt(fit->center, fit->sweep > 0, end, radiusAtEnd);
                Point exit;
                if (!forcedExitDir) {
                    exit = _snapToLegalDir(natural);
                } else {
                    exit = normalize(*forcedExitDir);
                    // A forced direction counts as an axis without a sense: for a natural exit of
                    // (0.6, 0.8), a forced (-1, 0) gives -0.6 and is flipped to (1, 0), so the arc
                    // does not have to double back.
                    if (dot(exit, natural) < 0)
                        exit = -exit;
                }
                if (const auto c = _resolveArcCaseCsingle(start, *t0, end, exit))
                    return singleArc(start, end, *t0, exit, *c);
            }
        }
    }
    // arcEnd, lead-in, tail and the entry and exit tangents stay empty here, so the commit adds
    // one arc from start to end.
    if (t0) {
        if (const auto fit = resolvePointTangentToPoint(start, *t0, end)) {
            r.isArc = true;
            r.arcTangentDir = t0;
            r.arcCenter = fit->center;
            r.arcRadius = fit->radius;
            return r;
        }
    }
    return r;
}

DrawResolution resolveDrawSegment(std::int64_t activeLineId, Point end, std::optional<Point> forcedExitDir,
                                  bool pointTangent, Point start, std::optional<Point> startTangent,
                                  std::optional<Point> endTangent)
{
    // Without tangents each arc branch of _resolveDrawSegment is skipped, leaving a straight piece
    // or an invalid one.
    if (!snapV2Settings().continuousArcs()) {
        startTangent.reset();
        endTangent.reset();
    }
    return _resolveDrawSegment(activeLineId, end, forcedExitDir, pointTangent, start, startTangent, endTangent);
}

std::optional<Point> _tangentAtNode(Point q, const std::vector<SegmentPtr>& segments)
{
    // The way out of the node along the first piece that touches it: the piece's direction of travel at its
    // end, reversed at its start (the start is tested first). A new piece drawn on from there is smooth.
    for (const SegmentPtr& s : segments) {
        const bool atStart = (s->start() - q).distance() < 0.01;
        const bool atEnd = (s->end() - q).distance() < 0.01;
        if (!atStart && !atEnd)
            continue;
        if (const ArcSegment* arc = s->asArc()) {
            const auto span = resolveArcGeometry(*arc);
            // An arc whose geometry cannot be resolved gives no direction, so the search moves on
            // to the next segment.
            if (!span)
                continue;
            const Point touched = atStart ? span->start : span->end;
            // The tangent is the radius direction turned by a quarter, with the sign of the sweep
            // choosing the side. At theta 0 a positive sweep travels along (0, 1); if that point
            // is the arc's start, the result is (0, -1).
            const double theta = std::atan2(touched.y - span->center.y, touched.x - span->center.x);
            const Point travel = span->sweep > 0 ? Point{-std::sin(theta), std::cos(theta)}
                                                 : Point{std::sin(theta), -std::cos(theta)};
            return atStart ? travel * -1.0 : travel;
        }
        const double length = (s->end() - s->start()).distance();
        if (length < 0.001)
            continue;
        // The chord of a biarc does not show how it leaves its ends, so the stored tangents are
        // used, scaled to length 1. A tangent of almost zero length falls through to the chord.
        if (s->isBiarc()) {
            const Point travel = atStart ? s->entryTangent() : s->exitTangent();
            const double size = travel.distance();
            if (size > 1e-9)
                return atStart ? travel * (-1.0 / size) : travel * (1.0 / size);
        }
        const Point chord = (s->end() - s->start()) / length;
        return atStart ? chord * -1.0 : chord;
    }
    return std::nullopt;
}

void maybeSplitAt(MapDataProvider& map, GeometryProvider& geometry, Point p)
{
    for (std::size_t i = 0; i < map.segments.size(); ++i) {
        const BaseSegment& s = *map.segments[i];
        if (s.isBiarc())
            continue;
        // A point this close to an end already has a node there, and a split would leave a sliver.
        if ((p - s.start()).distance() < 0.1 || (p - s.end()).distance() < 0.1)
            continue;
        if (distToSegment(p, s.start(), s.end()) < 0.1) {
            map.splitLineAt(static_cast<std::int64_t>(i), p, geometry);
            // Stop here: the split may change the list, so neither the index nor the reference s
            // is valid for further use.
            return;
        }
    }
}

void commitLine(Point a, Point b, MapDataProvider& map, GeometryProvider& geometry, bool isArc,
                std::optional<Point> arcTangentDir, std::optional<Point> arcCenter, std::optional<double> arcRadius,
                std::optional<Point> arcEntryTangent, std::optional<Point> arcExitTangent)
{
    // The second call searches the list the first one left, so when a and b lie on the same
    // straight segment, b splits one of the new halves.
    maybeSplitAt(map, geometry, a);
    maybeSplitAt(map, geometry, b);
    // The straight branch ignores the arc arguments, which lets commitDrawResolution pass them
    // without checking.
    if (isArc)
        map.addLineSegment(a, b, true, {arcTangentDir, arcCenter, arcRadius, arcEntryTangent, arcExitTangent});
    else
        map.addLineSegment(a, b);
}

void commitBiarc(MapDataProvider& map, Point start, Point end, Point startTangent, Point endTangent)
{
    if (!resolveBiarc(start, startTangent, end, endTangent))
        return;
    SegmentFields f;
    f.id = generateId("biarc");
    f.start = start;
    f.end = end;
    f.zIndex = 0;
    // The line is read from the map at commit time; the activeLineId given while resolving goes
    // into the preview data.
    f.lineId = map.activeLineId;
    f.zLevelPadding = false;
    f.entryTangent = startTangent;
    f.exitTangent = endTangent;
    map.addSegment(std::make_shared<const BiarcSegment>(std::move(f)));
}

void commitDrawResolution(const DrawResolution& r, MapDataProvider& map, GeometryProvider& geometry)
{
    if (r.invalid || r.start == r.end)
        return;
    if (r.isBiarc && r.biarcStartTangent && r.biarcEndTangent) {
        commitBiarc(map, r.start, r.end, *r.biarcStartTangent, *r.biarcEndTangent);
        return;
    }
    // For example start (0, 0), leadInEnd (30, 0), tailStart (50, 20) and end (50, 60) become a
    // line, an arc of radius 20 and a line, added in that order. A missing lead-in or tail makes
    // the arc begin at start or finish at end.
    if (r.isArc && (r.leadInEnd || r.tailStart)) {
        const Point u = r.leadInEnd.value_or(r.start);
        const Point v = r.tailStart.value_or(r.end);
        if (r.leadInEnd)
            commitLine(r.start, *r.leadInEnd, map, geometry);
        commitLine(u, v, map, geometry, true, r.arcEntryTangent, r.arcCenter, r.arcRadius, r.arcEntryTangent,
                   r.arcExitTangent);
        if (r.tailStart)
            commitLine(*r.tailStart, r.end, map, geometry);
        return;
    }
    const Point w = r.isArc && r.arcEnd ? *r.arcEnd : r.end;
    commitLine(r.start, w, map, geometry, r.isArc, r.arcTangentDir, r.arcCenter, r.arcRadius, r.arcEntryTangent,
               r.arcExitTangent);
    // Gaps above 0.5 normally took the branch above as a tail. One of 0.3 arrives here and is
    // closed by a short line; one of 0.05 gets none.
    if (r.isArc && r.arcEnd && (*r.arcEnd - r.end).distance() > 0.1)
        commitLine(*r.arcEnd, r.end, map, geometry);
}

} // namespace vel
