/*
 * Generates the points a cursor may snap to: grid and direction targets, segment ends, crossings,
 * side lanes beside segments, and points on the segments themselves. The functions keep no state;
 * they take the cursor, the segments and the settings and return or append candidates, while
 * inReach() judges a candidate afterwards by its screen distance. With cellLengthSnap on,
 * positions come from evenly spaced stations whose number stepCount() sets; otherwise they follow
 * the cursor continuously. Many guards are written as !(x >= limit) so that NaN takes the
 * rejecting branch too.
 */
#include "models/functions/snap_candidates.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vel::snap {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

bool sameSegmentEnds(const Point& p, const SnapSegment& s, double limit)
{
    return distanceBetween(p, s.start) < limit || distanceBetween(p, s.end) < limit;
}

// segment is null for a ray, which belongs to no segment.
IxPrimitive straightPiece(const SnapSegment* segment, const Point& a, const Point& b)
{
    IxPrimitive piece;
    piece.segment = segment;
    piece.a = a;
    piece.b = b;
    return piece;
}

IxPrimitive arcPiece(const SnapSegment* segment, const ArcSpan& arc)
{
    IxPrimitive piece;
    piece.isArc = true;
    piece.segment = segment;
    piece.center = arc.center;
    piece.radius = arc.radius;
    piece.startAngle = arc.startAngle;
    piece.sweep = arc.sweep;
    return piece;
}

// Index of the point nearest to p among points(i), i = first ... last; the earlier wins on equal distances.
template <typename PointAt>
std::size_t nearestIndex(const Point& p, std::size_t first, std::size_t last, PointAt pointAt)
{
    // Needs first <= last, since the first point is read before any comparison.
    std::size_t best = first;
    double bestDistance = distanceBetween(p, pointAt(first));
    for (std::size_t i = first + 1; i <= last; ++i) {
        const double d = distanceBetween(p, pointAt(i));
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Dividing i by n each time avoids adding up step errors, and i = n gives a factor of exactly 1.
Point quantizedStation(const Point& start, const Point& v, double i, double n) { return start + v * (i / n); }

Point arcPointAt(const ArcSpan& arc, double i, double n)
{
    // sweep is signed, so stations run in the arc's own direction: from angle 0 with a sweep of
    // -90 degrees, station 1 of 2 lies at -45 degrees.
    const double phi = arc.startAngle + arc.sweep * (i / n);
    return arc.center + Point(std::cos(phi), std::sin(phi)) * arc.radius;
}

// Stations i of a run of n steps whose distance along the run lies within `reach` of `along`.
std::pair<double, double> stationWindow(double along, double length, double n, double reach)
{
    const double step = length / n;
    // One extra station on each side guards against rounding. With length 100, n = 10, along = 42
    // and reach = 15, the raw bounds 2.7 and 5.7 become stations 1 to 7.
    double first = std::floor((along - reach) / step) - 1.0;
    double last = std::ceil((along + reach) / step) + 1.0;
    // NaN bounds fall back to the whole run. A run out of reach ends with first > last, so the
    // caller's loop does nothing.
    if (!(first >= 0.0))
        first = 0.0;
    if (!(last <= n))
        last = n;
    return {first, last};
}

} // namespace

// One vector per line direction; the opposites are missing because users accept negative multiples
// or flip the sign. The vectors are not of unit length, (1, 2) being about 2.236 long, so angle
// tests must divide by the length.
const std::array<Point, 8> kDirections = {Point(1, 0), Point(0, 1), Point(1, 1), Point(1, -1), Point(1, 2),
    Point(2, 1), Point(1, -2), Point(2, -1)};

// Zero, negative, infinite and NaN zooms count as 1, because callers divide by the result.
double effectiveZoom(double zoom) { return zoom > 0.0 && std::isfinite(zoom) ? zoom : 1.0; }

double activeGridStep() { return kGridStep; }

double stepCount(double length)
{
    // Picks a whole number of steps close to 10 units each: a length of 47 gives 5 steps of 9.4.
    // The result lies between 1 and 10000, so callers may divide by it, and beyond about 100000
    // units the steps grow longer instead of more numerous. NaN gives 1.
    double n = std::round(length / 10.0);
    if (!(n >= 1.0))
        n = 1.0;
    if (n > 10000.0)
        n = 10000.0;
    return n;
}

// Prepares an angle for the loops that add or subtract whole turns. An infinite angle would never
// leave them, and a huge one would take very many rounds, so the first is refused and the second
// reduced.
bool tameAngle(double& theta)
{
    if (!std::isfinite(theta))
        return false;
    if (std::abs(theta) > 1e4)
        theta = std::fmod(theta, kTwoPi);
    return true;
}

double screenDistance(const SnapPoint& candidate, const Point& cursor, double zoom)
{
    return (cursor - candidate.position).distance() * zoom;
}

std::optional<double> captureRadiusOf(const SnapPoint& candidate, double zoom)
{
    // reachWorld is in world units and is scaled to compare with screenDistance(): a reach of 5 at
    // zoom 2 becomes 10 and takes in a candidate 4 units away, whose screen distance is 8. Without
    // it the fixed radius of the kind applies at any zoom.
    if (candidate.reachWorld)
        return *candidate.reachWorld * zoom;
    return snapCaptureRadius(candidate.kind);
}

bool inReach(const SnapPoint& candidate, const Point& cursor, double zoom)
{
    const auto radius = captureRadiusOf(candidate, zoom);
    if (!radius)
        return false;
    const double d = screenDistance(candidate, cursor, zoom);
    // The finite test keeps an infinite distance from passing against an infinite radius.
    return std::isfinite(d) && d <= *radius;
}

// Such a candidate has no radius of either sort, so inReach() is false for it at any distance and
// callers have to handle it separately.
bool isFallback(const SnapPoint& candidate)
{
    return !candidate.reachWorld && !snapCaptureRadius(candidate.kind);
}

// ---- grid, directions, drag, ends ----

void appendDirectionTargets(const Point& anchor, const Point& cursor, const SnapV2Values& s, std::vector<SnapPoint>& out)
{
    for (const Point& direction : kDirections) {
        const Point v = direction * kGridStep;
        // t is the cursor's projection onto the direction, counted in steps of v. If the grid step
        // were 10, a cursor at (23, 2) from the anchor would give t = 2.3 along (1, 0) and,
        // rounded, a target at (20, 0); along (1, 1) it would give 1.25 and (10, 10).
        const double t = dot(cursor - anchor, v) / v.distanceSquared();
        if (t == 0.0)
            continue;
        Point target;
        if (s.cellLengthSnap || s.gridSnap) {
            const double k = std::round(t);
            // Rounding to zero would put the target on the anchor itself, so a cursor less than
            // half a step along adds nothing for this direction.
            if (k == 0.0)
                continue;
            target = anchor + v * k;
        } else {
            target = anchor + v * t;
        }
        out.push_back(SnapPoint{target, SnapKind::incomingDirection});
    }
}

ClearanceFloorPlan clearanceFloorPlan(const SnapPoint& winner, const SnapOptions& options, const SnapV2Values& s)
{
    // Only grid and direction winners get a plan; other kinds return the empty one.
    if (!s.sideSnap || (winner.kind != SnapKind::grid && winner.kind != SnapKind::incomingDirection))
        return {};
    // With two or more anchors the point is held by crossing direction lines, so no single
    // direction is left to move it along.
    if (options.dragNodeOrigin && s.angleConstraint && options.dragAnchors.size() >= 2)
        return {};
    std::optional<Point> anchor = options.lineStart;
    if (!anchor && options.dragNodeOrigin && options.dragAnchors.size() == 1)
        anchor = options.dragAnchors.front();
    ClearanceFloorPlan plan{true, std::nullopt};
    // This vector is not normalised. For a grid winner, or without an anchor, direction stays
    // unset.
    if (winner.kind == SnapKind::incomingDirection && anchor)
        plan.direction = winner.position - *anchor;
    return plan;
}

bool appendModeCandidates(const SnapOptions& options, bool startOnGeometry, const Point& cursor, const SnapV2Values& s,
    std::vector<SnapPoint>& out)
{
    const bool dragMode = options.dragNodeOrigin && !options.dragAnchors.empty() && s.angleConstraint;
    // While a line is being drawn, the angle constraint restricts it unless its start sits on
    // geometry; without a line start, only a constrained node drag restricts. The caller gets this
    // flag back.
    const bool restricted = options.lineStart ? (s.angleConstraint && !startOnGeometry) : dragMode;
    if (dragMode) {
        auto drag = nodeDragCandidates(options.dragAnchors, *options.dragNodeOrigin, cursor, s);
        out.insert(out.end(), drag.begin(), drag.end());
    }
    // A grid point need not lie on one of the allowed directions, so it is offered only when
    // nothing restricts them.
    if (s.gridSnap && !restricted)
        out.push_back(SnapPoint{snapWorldToGrid(cursor), SnapKind::grid});
    return restricted;
}

// Tests whether p lies along one of kDirections from the anchor, either way. For an offset of (20,
// 40) the cross product with (1, 2) is 0, so it is legal; (30, 10) has a sine of about 0.14 even
// against (2, 1) and is not. Closer than 0.01 there is no dependable direction, and the answer is
// false.
bool legalFromAnchor(const Point& anchor, const Point& p)
{
    const Point d = p - anchor;
    const double length = d.distance();
    if (!(length >= 0.01))
        return false;
    for (const Point& e : kDirections) {
        const double sine = cross(d, e) / (e.distance() * length);
        if (std::abs(sine) < 1e-4)
            return true;
    }
    return false;
}

std::vector<SnapPoint> nodeDragCandidates(const std::vector<Point>& anchors, const Point& origin, const Point& cursor,
    const SnapV2Values& s)
{
    // The origin comes first and is offered in all cases, so a dragged node can return to where it
    // began.
    std::vector<SnapPoint> out{SnapPoint{origin, SnapKind::incomingDirection}};
    if (anchors.empty())
        return out;
    if (anchors.size() == 1) {
        appendDirectionTargets(anchors[0], cursor, s, out);
        return out;
    }
    const Point a0 = anchors[0];
    const Point a1 = anchors[1];
    std::vector<Point> accepted;
    for (const Point& u : kDirections) {
        for (const Point& w : kDirections) {
            const double k = u.x * w.y - u.y * w.x;
            if (std::abs(k) < 1e-9)
                continue;
            // Solves a0 + u * t = a1 + w * r for t. With a0 = (0, 0), a1 = (100, 0), u = (1, 1)
            // and w = (0, 1), k is 1 and t is 100, giving (100, 100). Parallel directions were
            // skipped above, as they would divide by almost zero.
            const double t = (w.y * (a1.x - a0.x) - w.x * (a1.y - a0.y)) / k;
            const Point p = a0 + u * t;
            // A node on top of an anchor would leave a segment without length.
            if (distanceBetween(p, a0) < 0.01 || distanceBetween(p, a1) < 0.01)
                continue;
            bool legal = true;
            // The first two anchors fix the point; any further ones can only veto it.
            for (std::size_t i = 2; i < anchors.size() && legal; ++i)
                legal = legalFromAnchor(anchors[i], p);
            if (!legal)
                continue;
            if (std::any_of(accepted.begin(), accepted.end(),
                    [&](const Point& q) { return distanceBetween(p, q) < 0.01; }))
                continue;
            accepted.push_back(p);
            out.push_back(SnapPoint{p, SnapKind::incomingDirection});
        }
    }
    return out;
}

void appendEndCandidates(const SnapSegment& segment, std::vector<SnapPoint>& out)
{
    Point startDirection;
    Point endDirection;
    // Both directions point the way the segment runs, from start to end.
    if (segment.kind == SnapSegment::Kind::biarc) {
        startDirection = segment.entryTangent;
        endDirection = segment.exitTangent;
    } else if (segment.kind == SnapSegment::Kind::arc && segment.arc) {
        const double a = segment.arc->startAngle;
        const double sweep = segment.arc->sweep;
        // This is the derivative of (cos, sin), reversed for a negative sweep: at angle 0 an arc
        // leaves along (0, 1) with a positive sweep and along (0, -1) with a negative one.
        auto directionAt = [sweep](double theta) {
            return sweep > 0.0 ? Point(-std::sin(theta), std::cos(theta)) : Point(std::sin(theta), -std::cos(theta));
        };
        startDirection = directionAt(a);
        endDirection = directionAt(a + sweep);
    } else {
        const Point chord = segment.end - segment.start;
        const double length = chord.distance();
        // Too short to have a direction, so neither end is offered.
        if (!(length >= 0.001))
            return;
        startDirection = endDirection = chord / length;
    }
    out.push_back(SnapPoint{segment.start, SnapKind::endSnap, startDirection});
    out.push_back(SnapPoint{segment.end, SnapKind::endSnap, endDirection});
}

std::vector<SnapPoint> endSnapCandidates(const SegmentList& segments)
{
    std::vector<SnapPoint> out;
    for (const SnapSegment* segment : segments)
        appendEndCandidates(*segment, out);
    return out;
}

// ---- intersections ----

std::vector<IxPrimitive> segmentPrimitives(const SnapSegment& segment)
{
    std::vector<IxPrimitive> pieces;
    switch (segment.kind) {
    case SnapSegment::Kind::arc:
        if (segment.arc)
            pieces.push_back(arcPiece(&segment, *segment.arc));
        break;
    case SnapSegment::Kind::biarc:
        if (segment.biarc) {
            for (const ArcSpan& half : *segment.biarc)
                if (half.radius >= 0.001)
                    pieces.push_back(arcPiece(&segment, half));
        }
        break;
    case SnapSegment::Kind::straight:
        break;
    }
    // There is at least one piece in the result: an arc without geometry, or a biarc whose halves
    // are missing or tiny, is treated as its chord. The pieces point at the segment, which must
    // outlive them.
    if (pieces.empty())
        pieces.push_back(straightPiece(&segment, segment.start, segment.end));
    return pieces;
}

std::optional<Point> straightStraightIx(const Point& a1, const Point& b1, const Point& a2, const Point& b2)
{
    const Point d1 = b1 - a1;
    const Point d2 = b2 - a2;
    const double k = d1.x * d2.y - d1.y * d2.x;
    // Parallel lines give nothing, even when they overlap.
    if (!(std::abs(k) >= 1e-9))
        return std::nullopt;
    const Point w = a2 - a1;
    // t and u are the crossing's fractions along the two pieces. For (0, 0)-(10, 0) and (5,
    // -5)-(5, 5), k is 100 and both are 0.5, giving (5, 0). The small slack below lets pieces that
    // merely touch at an end count.
    const double t = (d2.y * w.x - d2.x * w.y) / k;
    const double u = (w.x * d1.y - w.y * d1.x) / k;
    if (t >= -1e-6 && t <= 1.000001 && u >= -1e-6 && u <= 1.000001)
        return a1 + d1 * t;
    return std::nullopt;
}

std::vector<Point> straightCircleIx(const Point& a, const Point& b, const Point& center, double radius)
{
    const Point d = b - a;
    const Point f = a - center;
    const double qa = d.distanceSquared();
    if (!(qa >= 1e-12))
        return {};
    // Coefficients of the quadratic for |f + d * t| = radius. A line that just touches has two
    // equal roots and yields the same point twice; the candidate builders drop the repeat with
    // their distance check.
    const double qb = 2.0 * dot(f, d);
    const double qc = f.distanceSquared() - radius * radius;
    const double disc = qb * qb - 4.0 * qa * qc;
    if (!(disc >= 0.0))
        return {};
    const double root = std::sqrt(disc);
    std::vector<Point> out;
    for (const double t : {(-qb - root) / (2.0 * qa), (-qb + root) / (2.0 * qa)})
        if (t >= -1e-6 && t <= 1.000001)
            out.push_back(a + d * t);
    return out;
}

std::vector<Point> circleCircleIx(const Point& c1, const Point& c2, double r1, double r2)
{
    const Point v = c2 - c1;
    const double d = v.distance();
    // Concentric circles give nothing, even equal ones, as do circles too far apart or one inside
    // the other. The slack of 1e-6 keeps circles that only touch.
    if (!(d >= 1e-9) || d > r1 + r2 + 1e-6 || d < std::abs(r1 - r2) - 1e-6)
        return {};
    // m is the distance from c1 along the centre line to the common chord, and h below is half
    // that chord. With both radii 5 and d = 6, m is 3 and h is 4.
    const double m = (r1 * r1 - r2 * r2 + d * d) / (2.0 * d);
    const Point p = c1 + v * (m / d);
    const double h2 = r1 * r1 - m * m;
    // Touching circles can leave h2 slightly below zero; returning the single point here keeps it
    // out of the square root.
    if (h2 <= 1e-9)
        return {p};
    const Point n = Point(-v.y, v.x) / d;
    const double h = std::sqrt(h2);
    return {p + n * h, p - n * h};
}

// Looks at the angle only, so the point must already lie on the circle. The offset from startAngle
// is brought into one turn in the direction of the sweep. For a start of 0 and a point at -0.1, a
// sweep of +1.57 turns the offset into 6.18, which is outside, while a sweep of -1.57 leaves it at
// -0.1, which is inside.
bool angleInArcSpan(const Point& point, const Point& center, double startAngle, double sweep)
{
    const Point v = point - center;
    double theta = std::atan2(v.y, v.x) - startAngle;
    if (!tameAngle(theta))
        return false;
    if (sweep >= 0.0) {
        // The slack of 1e-9 keeps a point at the very start from being sent round a full turn by
        // rounding.
        while (theta < -1e-9)
            theta += kTwoPi;
        while (theta > kTwoPi)
            theta -= kTwoPi;
        return theta <= sweep + 1e-6;
    }
    while (theta > 1e-9)
        theta -= kTwoPi;
    while (theta < -kTwoPi)
        theta += kTwoPi;
    return theta >= sweep - 1e-6;
}

std::vector<Point> primitivePairIx(const IxPrimitive& p, const IxPrimitive& q)
{
    if (!p.isArc && !q.isArc) {
        if (auto x = straightStraightIx(p.a, p.b, q.a, q.b))
            return {*x};
        return {};
    }
    std::vector<Point> out;
    if (p.isArc && q.isArc) {
        // The solvers work on full circles, so their points are trimmed to the arcs' spans
        // afterwards.
        for (const Point& x : circleCircleIx(p.center, q.center, p.radius, q.radius))
            if (angleInArcSpan(x, p.center, p.startAngle, p.sweep) && angleInArcSpan(x, q.center, q.startAngle, q.sweep))
                out.push_back(x);
        return out;
    }
    const IxPrimitive& line = p.isArc ? q : p;
    const IxPrimitive& arc = p.isArc ? p : q;
    for (const Point& x : straightCircleIx(line.a, line.b, arc.center, arc.radius))
        if (angleInArcSpan(x, arc.center, arc.startAngle, arc.sweep))
            out.push_back(x);
    return out;
}

Point primitiveTangentAt(const IxPrimitive& piece, const Point& point)
{
    if (piece.isArc) {
        const double r = (point - piece.center).distance();
        if (r >= 0.001)
            return arcTangentAt(piece.center, piece.sweep >= 0.0, point, r);
        // Without a usable radius a fixed unit vector stands in, so callers get a direction in any
        // case.
        return {1.0, 0.0};
    }
    const Point d = piece.b - piece.a;
    const double length = d.distance();
    if (length > 0.001)
        return d / length;
    return {1.0, 0.0};
}

// Crossings this close to an end are dropped because appendEndCandidates() is what offers the
// ends.
bool nearEndpoint(const Point& p, const SnapSegment& segment) { return sameSegmentEnds(p, segment, 0.5); }

std::vector<SnapPoint> intersectionCandidates(const SegmentList& segments)
{
    std::vector<IxPrimitive> pieces;
    for (const SnapSegment* segment : segments) {
        auto own = segmentPrimitives(*segment);
        pieces.insert(pieces.end(), own.begin(), own.end());
    }
    std::vector<SnapPoint> out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            // Pieces of one segment are not paired, so the join between the halves of a biarc is
            // no intersection.
            if (pieces[i].segment == pieces[j].segment)
                continue;
            for (const Point& x : primitivePairIx(pieces[i], pieces[j])) {
                if (nearEndpoint(x, *pieces[i].segment) || nearEndpoint(x, *pieces[j].segment))
                    continue;
                // The first crossing found within half a unit wins. Where three segments meet in
                // one point, only the first pair in list order leaves a candidate, with that
                // pair's tangents.
                if (std::any_of(out.begin(), out.end(),
                        [&](const SnapPoint& a) { return distanceBetween(x, a.position) < 0.5; }))
                    continue;
                SnapPoint point{x, SnapKind::intersection, primitiveTangentAt(pieces[i], x)};
                point.secondTangent = primitiveTangentAt(pieces[j], x);
                out.push_back(point);
            }
        }
    }
    return out;
}

std::vector<Point> intersectionRayDirections(const Point& lineStart, const Point& cursor, const SnapV2Values& s)
{
    if (s.angleConstraint)
        return {kDirections.begin(), kDirections.end()};
    // Without the angle constraint there is a single ray, towards the cursor, and none while the
    // cursor is still on the start.
    const Point towards = cursor - lineStart;
    if (towards.distance() >= 0.001)
        return {towards};
    return {};
}

// Builds a piece from lineStart along the direction, turned to the cursor's side. It reaches past
// the cursor's projection by the capture radius in world units plus 10, so crossings just beyond
// the cursor are found. unitDirection is written only when a ray is returned.
std::optional<IxPrimitive> directionRay(const Point& direction, const Point& lineStart, const Point& cursor, double zoom,
    Point* unitDirection)
{
    const double z = effectiveZoom(zoom);
    const Point rel = cursor - lineStart;
    const Point v = direction * kGridStep;
    const double length = v.distance();
    if (!(length >= 0.001))
        return std::nullopt;
    Point u = v / length;
    const double p = dot(u, rel);
    // With the cursor square to the direction neither side is the right one, so there is no ray.
    if (!(std::abs(p) >= 0.001))
        return std::nullopt;
    // For a cursor at (30, -40) from the start and the direction (0, 1), p is -40 and u turns to
    // (0, -1).
    if (p < 0.0)
        u = -u;
    *unitDirection = u;
    return straightPiece(nullptr, lineStart, lineStart + u * (kIntersectionRadius / z + 10.0 + std::abs(p)));
}

std::vector<SnapPoint> directionIntersectionCandidates(const std::vector<Point>& directions, const Point& lineStart,
    const SegmentList& segments, const Point& cursor, double zoom)
{
    std::vector<IxPrimitive> pieces;
    for (const SnapSegment* segment : segments) {
        auto own = segmentPrimitives(*segment);
        pieces.insert(pieces.end(), own.begin(), own.end());
    }
    std::vector<SnapPoint> out;
    for (const Point& direction : directions) {
        Point u;
        const auto ray = directionRay(direction, lineStart, cursor, zoom, &u);
        if (!ray)
            continue;
        for (const IxPrimitive& piece : pieces) {
            for (const Point& x : primitivePairIx(*ray, piece)) {
                // The line's own start is no useful target, and the segment's ends are left out as
                // in intersectionCandidates(). Only piece.segment is read, as the ray's is null.
                if (distanceBetween(x, lineStart) < 0.5 || nearEndpoint(x, *piece.segment))
                    continue;
                if (std::any_of(out.begin(), out.end(),
                        [&](const SnapPoint& a) { return distanceBetween(x, a.position) < 0.5; }))
                    continue;
                // The ray gives the first tangent and the crossed segment the second.
                SnapPoint point{x, SnapKind::intersection, u};
                point.secondTangent = primitiveTangentAt(piece, x);
                out.push_back(point);
            }
        }
    }
    return out;
}

// ---- side lanes ----

double sideSnapLaneBase(double h, const SnapV2Values& s) { return s.sideSnapFromEdge ? h : 0.0; }

// h is half the sum of both line widths. For widths 4 and 6 and a gap of 10, the lane lies 15 from
// the centre line when measured from the edge, and 10 otherwise.
double sideSnapLaneOne(double h, const SnapV2Values& s) { return sideSnapLaneBase(h, s) + s.sideSnapGap; }

std::vector<double> sideSnapLaneOffsets(double distance, double h, const SnapV2Values& s)
{
    const double gap = s.sideSnapGap;
    const double base = sideSnapLaneBase(h, s);
    const double first = base + gap;
    if (!(first > 0.001))
        return {};
    // Stepped lanes lie at one to four gaps, and the two around the cursor are returned. With base
    // 0 and gap 10, a distance of 27 gives 20 and 30, a distance of 4 gives 10 and 20, and a
    // distance of 55 gives only 40.
    if (s.cellLengthSnap && gap > 0.001) {
        double k = std::floor((distance - base) / gap);
        if (!(k >= 1.0))
            k = 1.0;
        if (k > 4.0)
            k = 4.0;
        if (k <= 3.0)
            return {base + k * gap, base + (k + 1.0) * gap};
        return {base + 4.0 * gap};
    }
    return {first};
}

std::optional<double> steppedSideSnapReach(double gap, double step, const SnapV2Values& s)
{
    // Lane points form cells of gap by step, and no place in a cell is farther from its nearest
    // corner than half the diagonal. The factor 1.002 adds a margin for rounding: 10 by 10 gives
    // about 7.085.
    if (s.cellLengthSnap && gap > 0.001 && step > 0.001)
        return std::sqrt(gap * gap + step * step) / 2.0 * 1.002;
    return std::nullopt;
}

namespace {

void addStraightRun(const Point& a, const Point& b, double h, std::int64_t lineId, const Point& cursor,
    const SnapV2Values& s, std::vector<SideCandidate>& out, bool windowed, double windowReach)
{
    const Point v = b - a;
    const double length = v.distance();
    if (!(length >= 0.001))
        return;
    const Point u = v / length;
    const Point n(-u.y, u.x);
    // The sign of d tells the cursor's side of the line; exactly on the line, the side of n is
    // taken.
    const double d = dot(cursor - a, n);
    const double side = d >= 0.0 ? 1.0 : -1.0;
    const auto lanes = sideSnapLaneOffsets(std::abs(d), h, s);
    if (lanes.empty())
        return;
    if (s.cellLengthSnap) {
        const double count = stepCount(length);
        const auto reach = steppedSideSnapReach(s.sideSnapGap, length / count, s);
        double first = 0.0;
        double last = count;
        // Limits a long run to the stations near the cursor. Without the window, the loop visits
        // up to 10001 of them.
        if (windowed)
            std::tie(first, last) = stationWindow(dot(cursor - a, u), length, count, windowReach);
        for (double i = first; i <= last; i += 1.0) {
            const Point station = quantizedStation(a, v, i, count);
            for (const double o : lanes)
                out.push_back(SideCandidate{station + n * (o * side), reach, station, lineId, u});
        }
        return;
    }
    // Without steps there is one foot point, clamped to the run's ends. No reach is given, so the
    // fixed radius of the kind decides.
    const Point foot = projectOnSegment(cursor, a, b);
    for (const double o : lanes)
        out.push_back(SideCandidate{foot + n * (o * side), std::nullopt, foot, lineId, u});
}

void addArcBandPoint(const Point& p, const Point& center, double sweep, double h, std::int64_t lineId, double step,
    const Point& cursor, const SnapV2Values& s, std::vector<SideCandidate>& out)
{
    const Point r = p - center;
    const double length = r.distance();
    if (!(length >= 0.001))
        return;
    const Point m = r / length;
    const Point tangent = arcTangentAt(center, sweep >= 0.0, p, length);
    // Measured along the radius through p, so each station judges for itself whether the cursor
    // lies outside or inside the arc.
    const double d = dot(cursor - p, m);
    const double side = d >= 0.0 ? 1.0 : -1.0;
    const auto lanes = sideSnapLaneOffsets(std::abs(d), h, s);
    const auto reach = steppedSideSnapReach(s.sideSnapGap, step, s);
    for (const double o : lanes)
        out.push_back(SideCandidate{p + m * (o * side), reach, p, lineId, tangent});
}

void addArcBand(const ArcSpan& arc, double step, double h, std::int64_t lineId, const Point& cursor,
    const SnapV2Values& s, std::vector<SideCandidate>& out)
{
    // Arcs are not windowed: when stepped, each station gets its lanes.
    if (s.cellLengthSnap) {
        for (const Point& p : allQuantizedArcPoints(arc))
            addArcBandPoint(p, arc.center, arc.sweep, h, lineId, step, cursor, s, out);
    } else {
        addArcBandPoint(projectOntoArc(cursor, arc), arc.center, arc.sweep, h, lineId, step, cursor, s, out);
    }
}

} // namespace

void appendSideCandidates(const SnapSegment& segment, double h, const Point& cursor, const SnapV2Values& s,
    std::vector<SideCandidate>& out, bool windowed, double windowReach)
{
    const auto lineId = segment.lineId;
    if (segment.kind == SnapSegment::Kind::biarc) {
        // A biarc without resolved halves is treated as its chord.
        if (!segment.biarc) {
            addStraightRun(segment.start, segment.end, h, lineId, cursor, s, out, windowed, windowReach);
            return;
        }
        for (const ArcSpan& half : *segment.biarc) {
            if (!(half.radius >= 0.001))
                continue;
            const double length = half.radius * std::abs(half.sweep);
            addArcBand(half, length / stepCount(length), h, lineId, cursor, s, out);
        }
        return;
    }
    if (segment.kind == SnapSegment::Kind::arc && segment.arc) {
        addArcBand(*segment.arc, arcAlongStep(*segment.arc), h, lineId, cursor, s, out);
        return;
    }
    addStraightRun(segment.start, segment.end, h, lineId, cursor, s, out, windowed, windowReach);
}

std::vector<SideCandidate> sideSnapCandidates(std::int64_t activeLineId, const SegmentList& segments,
    const LineWidths& lines, const Point& cursor, const SnapV2Values& s)
{
    const double w0 = lines.widthOf(activeLineId);
    std::vector<SideCandidate> all;
    // Two passes put the candidates of biarcs after those of the other segments.
    for (const bool biarcs : {false, true}) {
        for (const SnapSegment* segment : segments) {
            if ((segment->kind == SnapSegment::Kind::biarc) != biarcs)
                continue;
            const double h = (lines.widthOf(segment->lineId) + w0) / 2.0;
            appendSideCandidates(*segment, h, cursor, s, all);
        }
    }
    std::vector<SideCandidate> out;
    // A lane point that falls on a segment, be it its own source or another, is dropped, so a line
    // is not led on top of an existing one.
    for (const SideCandidate& candidate : all)
        if (!pointOnAnySegment(candidate.position, segments))
            out.push_back(candidate);
    return out;
}

SnapPoint toSnapPoint(const SideCandidate& c)
{
    SnapPoint point{c.position, SnapKind::sideSnap, c.tangent, c.source};
    point.sourceLineId = c.sourceLineId;
    // Without this copy inReach() would fall back to the fixed radius of the kind for stepped
    // lanes.
    point.reachWorld = c.reachWorld;
    return point;
}

// ---- quantized geometry and projections ----

ArcSpan subArcRecord(const Point& center, double radius, double startAngle, double sweep)
{
    ArcSpan span;
    // The ends are computed from the angles, so the fields of the record agree with each other.
    span.start = center + Point(std::cos(startAngle), std::sin(startAngle)) * radius;
    span.end = center + Point(std::cos(startAngle + sweep), std::sin(startAngle + sweep)) * radius;
    span.center = center;
    span.radius = radius;
    span.sweep = sweep;
    span.startAngle = startAngle;
    return span;
}

Point projectOnSegment(const Point& p, const Point& a, const Point& b)
{
    const Point d = b - a;
    const double l2 = d.distanceSquared();
    // The clamp keeps the foot on the segment: for (0, 0)-(10, 0) and p = (14, 3) the fraction 1.4
    // becomes 1 and the result is (10, 0). Segments shorter than 0.01 count as the point a.
    if (l2 >= 1e-4)
        return a + d * std::clamp(dot(p - a, d) / l2, 0.0, 1.0);
    return a;
}

Point projectOntoArc(const Point& p, const ArcSpan& arc)
{
    const Point v = p - arc.center;
    double theta = std::atan2(v.y, v.x) - arc.startAngle;
    bool inside = false;
    if (tameAngle(theta)) {
        // The offset is brought into one turn in the direction of the sweep, so that it can be
        // compared with the sweep directly.
        if (arc.sweep >= 0.0) {
            while (theta < 0.0)
                theta += kTwoPi;
            while (theta > kTwoPi)
                theta -= kTwoPi;
            inside = theta >= 0.0 && theta <= arc.sweep;
        } else {
            while (theta > 0.0)
                theta -= kTwoPi;
            while (theta < -kTwoPi)
                theta += kTwoPi;
            inside = theta >= arc.sweep && theta <= 0.0;
        }
    }
    // Outside the span the nearer end is closest, and a tie goes to the start. An angle that is
    // not finite also ends here.
    if (!inside)
        return distanceBetween(p, arc.start) > distanceBetween(p, arc.end) ? arc.end : arc.start;
    const double length = v.distance();
    // At the centre all points of the arc are equally near, so the start is chosen.
    if (length < 0.001)
        return arc.start;
    return arc.center + (v / length) * arc.radius;
}

Point closestPointOnSegment(const Point& p, const SnapSegment& segment)
{
    if (segment.kind == SnapSegment::Kind::arc && segment.arc)
        return projectOntoArc(p, *segment.arc);
    if (segment.kind == SnapSegment::Kind::biarc && segment.biarc) {
        std::optional<Point> best;
        double bestDistance = 0.0;
        for (const ArcSpan& half : *segment.biarc) {
            // Halves without a real radius are skipped; if both are, the segment's start is
            // returned.
            if (!(half.radius >= 0.001))
                continue;
            const Point q = projectOntoArc(p, half);
            const double d = distanceBetween(p, q);
            if (!best || d < bestDistance) {
                best = q;
                bestDistance = d;
            }
        }
        return best.value_or(segment.start);
    }
    return projectOnSegment(p, segment.start, segment.end);
}

bool pointOnAnySegment(const Point& p, const SegmentList& segments)
{
    // Closer than 2 units counts as lying on the segment.
    return std::any_of(segments.begin(), segments.end(),
        [&](const SnapSegment* s) { return distanceBetween(p, closestPointOnSegment(p, *s)) < 2.0; });
}

std::vector<Point> allQuantizedPoints(const SnapSegment& segment)
{
    const Point v = segment.end - segment.start;
    const double length = v.distance();
    // The result is never empty, which quantizedPointOnSegment() needs for its size() - 1.
    if (!(length >= 0.001))
        return {segment.start};
    const double n = stepCount(length);
    std::vector<Point> out;
    for (double i = 0.0; i <= n; i += 1.0)
        out.push_back(quantizedStation(segment.start, v, i, n));
    return out;
}

Point quantizedPointOnSegment(const Point& p, const SnapSegment& segment)
{
    const auto points = allQuantizedPoints(segment);
    return points[nearestIndex(p, 0, points.size() - 1, [&](std::size_t i) { return points[i]; })];
}

Point quantizedPointOnSegmentNear(const Point& p, const SnapSegment& segment)
{
    const Point v = segment.end - segment.start;
    const double length = v.distance();
    if (!(length >= 0.001))
        return segment.start;
    const double n = stepCount(length);
    // The cursor's projection counted in steps: on a length of 100 with 10 steps, a projection at
    // 42 gives t = 4.2 and only stations 3 to 6 are compared. This spares building the whole list.
    const double t = dot(p - segment.start, v) / v.distanceSquared() * n;
    double first = 0.0;
    double last = n;
    if (std::isfinite(t)) {
        // Clamping both bounds to 0 ... n keeps them valid for the unsigned casts below; a cursor
        // far before the start leaves just station 0.
        first = std::max(0.0, std::min(n, std::floor(t) - 1.0));
        last = std::max(0.0, std::min(n, std::ceil(t) + 1.0));
    }
    const auto best = nearestIndex(p, static_cast<std::size_t>(first), static_cast<std::size_t>(last),
        [&](std::size_t i) { return quantizedStation(segment.start, v, static_cast<double>(i), n); });
    return quantizedStation(segment.start, v, static_cast<double>(best), n);
}

std::vector<Point> allQuantizedArcPoints(const ArcSpan& arc)
{
    // Even an arc of no length has one step, so there are at least two points, possibly in the
    // same place.
    const double n = stepCount(arc.radius * std::abs(arc.sweep));
    std::vector<Point> out;
    for (double i = 0.0; i <= n; i += 1.0)
        out.push_back(arcPointAt(arc, i, n));
    return out;
}

double arcAlongStep(const ArcSpan& arc)
{
    const double length = arc.radius * std::abs(arc.sweep);
    return length / stepCount(length);
}

std::optional<double> quantizedReachWorld(double step, double zoom, const SnapV2Values& s)
{
    if (!s.cellLengthSnap)
        return std::nullopt;
    const double z = effectiveZoom(zoom);
    const double r = 2.0 * kQuantizedRadius / z;
    // Equal to the root of (step / 2) squared plus the world capture radius squared, so a cursor
    // midway between two stations and a full radius off the track is still caught. A step of 10
    // with a world radius of 12 gives 13.
    return std::sqrt(step * step + r * r) / 2.0;
}

namespace {

void addStraight(const SnapSegment& segment, const Point& cursor, double zoom, const SnapV2Values& s,
    std::vector<SnapPoint>& out, bool windowed)
{
    Point p;
    if (s.cellLengthSnap)
        p = windowed ? quantizedPointOnSegmentNear(cursor, segment) : quantizedPointOnSegment(cursor, segment);
    else
        p = projectOnSegment(cursor, segment.start, segment.end);
    // The ends already have candidates of their own, so a point within half a unit of one adds
    // nothing here.
    if (sameSegmentEnds(p, segment, 0.5))
        return;
    const Point v = segment.end - segment.start;
    const double length = v.distance();
    SnapPoint point{p, SnapKind::quantizedSegment};
    if (length > 0.001) {
        point.tangent = v / length;
        point.reachWorld = quantizedReachWorld(length / stepCount(length), zoom, s);
    }
    out.push_back(point);
}

void addArc(const SnapSegment& segment, const ArcSpan& arc, const Point& cursor, double zoom, const SnapV2Values& s,
    std::vector<SnapPoint>& out)
{
    Point p;
    if (s.cellLengthSnap) {
        const auto points = allQuantizedArcPoints(arc);
        if (points.empty())
            return;
        p = points[nearestIndex(cursor, 0, points.size() - 1, [&](std::size_t i) { return points[i]; })];
    } else {
        p = projectOntoArc(cursor, arc);
    }
    // The ends tested are those of the whole segment, so the join between the halves of a biarc
    // can still become a candidate.
    if (sameSegmentEnds(p, segment, 0.5))
        return;
    SnapPoint point{p, SnapKind::quantizedArc};
    const double r = (p - arc.center).distance();
    if (r > 0.001)
        point.tangent = arcTangentAt(arc.center, arc.sweep >= 0.0, p, r);
    const double length = arc.radius * std::abs(arc.sweep);
    if (length > 0.001)
        point.reachWorld = quantizedReachWorld(length / stepCount(length), zoom, s);
    out.push_back(point);
}

} // namespace

void appendGeometryCandidates(const SnapSegment& segment, const Point& cursor, double zoom, const SnapV2Values& s,
    std::vector<SnapPoint>& out, bool windowed)
{
    switch (segment.kind) {
    case SnapSegment::Kind::arc:
        if (segment.arc)
            addArc(segment, *segment.arc, cursor, zoom, s, out);
        else
            addStraight(segment, cursor, zoom, s, out, windowed);
        return;
    case SnapSegment::Kind::biarc:
        if (segment.biarc) {
            // Each usable half offers its own nearest point, so one biarc may add two candidates.
            for (const ArcSpan& half : *segment.biarc)
                if (half.radius >= 0.001)
                    addArc(segment, half, cursor, zoom, s, out);
        } else {
            addStraight(segment, cursor, zoom, s, out, windowed);
        }
        return;
    case SnapSegment::Kind::straight:
        addStraight(segment, cursor, zoom, s, out, windowed);
        return;
    }
}

std::vector<SnapPoint> geometryCandidates(const Point& cursor, const SegmentList& segments, double zoom,
    const SnapV2Values& s)
{
    std::vector<SnapPoint> out;
    for (const SnapSegment* segment : segments)
        appendGeometryCandidates(*segment, cursor, zoom, s, out);
    return out;
}

// ---- clearance floor ----

double floorDistance(double h, const SnapV2Values& s) { return std::max(h, sideSnapLaneBase(h, s) + s.sideSnapGap); }

FloorViolation floorViolationOf(const Point& point, const SnapSegment& segment, double floor)
{
    // The push runs from the closest point q towards the given point and is as long as the
    // shortfall: with a floor of 10 and a distance of 4, it moves 6 units away from the segment.
    const Point q = closestPointOnSegment(point, segment);
    const double e = (point - q).distance();
    // A distance that is not a number cannot be judged; such a segment never pushes.
    if (!std::isfinite(e) || e >= floor - 1e-6)
        return {};
    const double violation = floor - e;
    if (e > 1e-6)
        return {violation, ((point - q) / e) * violation};
    // On the segment itself there is no direction away from it, so the normal of the chord is
    // used, or (0, 1) when the chord has no length.
    const Point chord = segment.end - segment.start;
    const double length = chord.distance();
    if (length > 1e-6)
        return {violation, (Point(-chord.y, chord.x) / length) * violation};
    return {violation, Point(0.0, 1.0) * violation};
}

} // namespace vel::snap
