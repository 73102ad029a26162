/*
 * Solves for circles from points and directions of travel. Each solver places the centre on the
 * normal at the start, derives the radius from it, picks the turning direction from the tangent,
 * and measures the sweep as an angle difference that normalizeSweep brings to the matching sign.
 * Inputs that give a nearly straight, tiny or inconsistent arc return nothing, so callers need a
 * fallback. Tangents are expected to have unit length.
 */
#include "models/functions/arc_geometry_resolver.h"

#include "models/segments/base_segment.h"

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

double angleOf(const Point& v) { return std::atan2(v.y, v.x); }

} // namespace

// Turns the unit radius vector a quarter turn towards growing angles, and reverses it for the
// other direction. With centre (0, 0), radius 1 and point (1, 0), clockwise travel heads along (0,
// 1). The radius must not be zero.
Point arcTangentAt(const Point& center, bool clockwise, const Point& point, double radius)
{
    const Point t = leftPerp((point - center) / radius);
    return clockwise ? t : -t;
}

bool arcClockwiseFrom(const Point& center, const Point& tangent, const Point& point)
{
    // Compares the given heading with the clockwise one; a tie at zero counts as clockwise.
    return dot(leftPerp(point - center), tangent) >= 0;
}

double normalizeSweep(double sweep, bool clockwise)
{
    // An infinite value would never leave the loops below.
    if (!std::isfinite(sweep))
        return sweep;
    // Removes whole turns in one step, so that a huge angle does not keep the loops running for
    // long.
    if (std::fabs(sweep) > 8 * kTwoPi)
        sweep = std::fmod(sweep, kTwoPi);
    // Whole turns are added or removed until the sign fits the direction: a difference of -pi/2
    // becomes 3pi/2 when clockwise and stays -pi/2 otherwise.
    if (clockwise) {
        while (sweep < 0)
            sweep += kTwoPi;
        while (sweep > kTwoPi)
            sweep -= kTwoPi;
    } else {
        while (sweep > 0)
            sweep -= kTwoPi;
        while (sweep < -kTwoPi)
            sweep += kTwoPi;
    }
    return sweep;
}

// The tests below are written as !(x >= limit) so that a NaN fails them like a value under the limit.

std::optional<ArcFit> resolvePointTangentToPoint(const Point& start, const Point& tangent, const Point& end)
{
    const Point n = leftPerp(tangent);
    const Point d = end - start;
    const double k = dot(n, d);
    // k is the distance of end from the tangent line. Near zero the end lies straight ahead or
    // behind, and the circle would be infinitely large.
    if (!(std::fabs(k) >= 1e-6))
        return std::nullopt;
    // Follows from requiring equal distances from the centre to both points. For start (0, 0),
    // tangent (1, 0) and end (10, 10), k is 10 and the factor 200 / 20 = 10, giving centre (0,
    // 10), radius 10 and a clockwise quarter turn.
    const Point center = start + n * (d.distanceSquared() / (2 * k));
    const double radius = (center - start).distance();
    if (!(radius >= 1))
        return std::nullopt;
    const double a0 = angleOf(start - center);
    const bool clockwise = arcClockwiseFrom(center, tangent, start);
    const double sweep = normalizeSweep(angleOf(end - center) - a0, clockwise);
    if (!(std::fabs(sweep) >= 1e-6))
        return std::nullopt;
    return ArcFit{center, radius, sweep, a0};
}

std::optional<ArcFit> resolveTwoTangentArc(const Point& start, const Point& startTangent, const Point& end,
                                           const Point& endTangent)
{
    return _resolveTwoTangentArcSingle(start, startTangent, end, endTangent);
}

std::optional<ArcFit> _resolveTwoTangentArcSingle(const Point& start, const Point& startTangent,
                                                  const Point& end, const Point& endTangent)
{
    // The centre is where the normals at both ends meet.
    const Point u = leftPerp(startTangent);
    const double k = dot(u, endTangent);
    // Parallel tangents have parallel normals, which give no single meeting point.
    if (!(std::fabs(k) >= 1e-6))
        return std::nullopt;
    const Point center = start + u * (dot(end - start, endTangent) / k);
    const double radius = (center - start).distance();
    if (!(radius >= 1))
        return std::nullopt;
    // The normals can meet at unequal distances from the two ends; beyond a difference of 1 no
    // common circle is accepted.
    if (!(std::fabs((center - end).distance() - radius) <= 1))
        return std::nullopt;
    // The sign tells the direction of travel at the start. The arrival must then agree with that
    // same direction, so c1 is tested without fabs: an arc reaching end backwards is rejected.
    const double c0 = dot(arcTangentAt(center, true, start, radius), startTangent);
    if (!(std::fabs(c0) >= 0.9))
        return std::nullopt;
    const bool clockwise = c0 >= 0;
    const double c1 = dot(arcTangentAt(center, clockwise, end, radius), endTangent);
    if (!(c1 >= 0.9))
        return std::nullopt;
    const double a0 = angleOf(start - center);
    const double sweep = normalizeSweep(angleOf(end - center) - a0, clockwise);
    if (!(std::fabs(sweep) >= 1e-6))
        return std::nullopt;
    return ArcFit{center, radius, sweep, a0};
}

std::optional<ArcCornerFit> _resolveArcCaseCsingle(const Point& start, const Point& startTangent,
                                                   const Point& end, const Point& endTangent)
{
    const Point& a = start;
    const Point& b = end;
    const Point& t0 = startTangent;
    const Point& t1 = endTangent;
    const Point w = -t1;
    const double k = t0.x * w.y - w.x * t0.y;
    if (!(std::fabs(k) >= 1e-6))
        return std::nullopt;
    const Point d = b - a;
    // Solves a + t0 * e = b + t1 * f for the corner. With a (0, 0), t0 (1, 0), b (10, 4) and t1
    // (0, 1), e is 10 and f is -4, so the corner is (10, 0).
    const double e = (d.x * w.y - w.x * d.y) / k;
    const double f = (t0.x * d.y - t0.y * d.x) / k;
    // A corner behind the start or beyond the end would make the arc loop backwards.
    if (!(e > 0) || !(f < 0))
        return std::nullopt;
    const Point corner = a + t0 * e;
    const double le = std::fabs(e);
    const double lf = std::fabs(f);
    if (!(std::min(le, lf) >= 1))
        return std::nullopt;

    std::optional<Point> trimmedStart;
    Point arcStart = a;
    Point arcEnd = b;
    // A circle touching both lines touches them at equal distances from the corner, so the longer
    // leg is cut to the shorter. In the example above the start moves to (6, 0), giving centre (6,
    // 4) and radius 4. Equal legs leave trimmedStart empty.
    if (le > lf) {
        arcStart = corner + ((a - corner) / le) * lf;
        trimmedStart = arcStart;
    } else {
        arcEnd = corner + ((b - corner) / lf) * le;
    }

    const Point u = leftPerp(t0);
    const double ut1 = dot(u, t1);
    if (!(std::fabs(ut1) >= 1e-6))
        return std::nullopt;
    const Point center = arcStart + u * (dot(arcEnd - arcStart, t1) / ut1);
    const double radius = (center - arcStart).distance();
    if (!(radius >= 1))
        return std::nullopt;
    const bool clockwise = arcClockwiseFrom(center, t0, arcStart);
    const double a0 = angleOf(arcStart - center);
    const double sweep = normalizeSweep(angleOf(arcEnd - center) - a0, clockwise);
    if (!(std::fabs(sweep) >= 1e-6))
        return std::nullopt;
    return ArcCornerFit{trimmedStart, arcEnd, center, radius, sweep, a0};
}

// Takes the direction from the segment's own geometry and only recomputes the angles. Unlike the
// solvers above, it sets no lower limit on radius or sweep.
std::optional<ArcSpan> resolveArcGeometry(const ArcSegment& segment)
{
    const std::optional<ArcGeometry> geometry = segment.resolveGeometry();
    if (!geometry)
        return std::nullopt;
    const double a0 = angleOf(geometry->start - geometry->center);
    const double sweep = normalizeSweep(angleOf(geometry->end - geometry->center) - a0, geometry->clockwise);
    return ArcSpan{geometry->start, geometry->end, geometry->center, geometry->radius, sweep, a0};
}

} // namespace vel
