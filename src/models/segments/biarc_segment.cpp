/*
 * Finds two circular arcs that leave one point along a given tangent, reach another along a second
 * one and meet with a shared tangent. Nearly equal tangents go to two point-to-point fits through
 * the chord's midpoint. Otherwise the junction tangent is fixed first, each pair of turning senses
 * gives a small linear system for the two radii, and the candidate with the least total turning
 * wins. An empty result means that no pair passed the checks. The solver keeps no state, so shapes
 * that are not records yet can use it too.
 */
#include "models/functions/arc_geometry_resolver.h"
#include "models/segments/base_segment.h"

#include <cmath>
#include <limits>

namespace vel {

namespace {

// Unit direction of travel at the end of a fitted arc.
Point _exitTangentOf(const ArcFit& arc)
{
    const double e = arc.startAngle + arc.sweep;
    return arc.sweep > 0 ? Point{-std::sin(e), std::cos(e)} : Point{std::sin(e), -std::cos(e)};
}

// Derivative of (cos, sin) at the angle, negated when the angle decreases along the arc.
Point travelDirection(double angle, double sense)
{
    return sense > 0 ? Point{-std::sin(angle), std::cos(angle)} : Point{std::sin(angle), -std::cos(angle)};
}

double angleOf(const Point& v) { return std::atan2(v.y, v.x); }

// Nearly equal tangents: two mirrored arcs meeting at the chord's midpoint.
std::optional<BiarcGeometry> resolveMirrored(const Point& p0, const Point& t0, const Point& p1)
{
    // The second fit starts from the first one's exit tangent, which is what makes the junction
    // smooth; the order cannot be swapped. For (0, 0) to (100, 0) the arcs meet at (50, 0).
    const Point m = (p0 + p1) / 2;
    const std::optional<ArcFit> arc0 = resolvePointTangentToPoint(p0, t0, m);
    if (!arc0)
        return std::nullopt;
    const Point tm = _exitTangentOf(*arc0);
    const std::optional<ArcFit> arc1 = resolvePointTangentToPoint(m, tm, p1);
    if (!arc1)
        return std::nullopt;
    return BiarcGeometry{m,           tm,          arc0->center, arc0->radius,     arc0->startAngle,
                         arc0->sweep, arc1->center, arc1->radius, arc1->startAngle, arc1->sweep};
}

} // namespace

// Example: from (0, 0) heading (1, 0) to (100, 100) heading (0, 1) gives n = (0.707, 0.707), both
// radii 100 and a junction near (70.7, 29.3).
std::optional<BiarcGeometry> resolveBiarc(const Point& p0, const Point& t0, const Point& p1, const Point& t1)
{
    // Equal tangents would make g and k below both zero and leave nothing to solve. For unit
    // vectors the limit is about 0.8 degrees.
    if (dot(t0, t1) > 0.9999)
        return resolveMirrored(p0, t0, p1);

    // The junction tangent: the bisector of the end tangents, or for nearly opposite tangents the left
    // perpendicular of the chord.
    Point b = t0 + t1;
    double length = b.distance();
    const Point d = p1 - p0;
    if (length < 0.01) {
        // b becomes a turned chord, so its length must be the chord's for n to stay a unit vector.
        length = d.distance();
        if (!(length >= 1e-6))
            return std::nullopt;
        b = leftPerp(d);
    }
    const Point n = b / length;

    double best = std::numeric_limits<double>::infinity();
    std::optional<BiarcGeometry> result;
    for (const double s0 : {1.0, -1.0}) {
        for (const double s1 : {1.0, -1.0}) {
            // Solve r0 * g + r1 * k = d: both arcs reach the same junction with the shared tangent n.
            const Point g = (leftPerp(t0) - leftPerp(n)) * s0;
            // Seen from the end the junction is p1 - k * r1, hence the opposite sign.
            const Point k = (leftPerp(t1) - leftPerp(n)) * -s1;
            const double det = cross(g, k);
            // Written as a negated comparison so that a NaN is rejected too, as in the checks
            // below.
            if (!(std::fabs(det) >= 1e-6))
                continue;
            const double r0 = cross(d, k) / det;
            const double r1 = cross(g, d) / det;
            if (!(r0 >= 1) || !(r1 >= 1))
                continue;
            const Point j = p0 + g * r0;
            const Point c0 = p0 + leftPerp(t0) * (s0 * r0);
            const Point c1 = p1 + leftPerp(t1) * (s1 * r1);
            const double a0 = angleOf(p0 - c0);
            const double span0 = normalizeSweep(angleOf(j - c0) - a0, s0 > 0);
            if (!(std::fabs(span0) >= 1e-6))
                continue;
            const double a1 = angleOf(j - c1);
            const double e1 = angleOf(p1 - c1);
            const double span1 = normalizeSweep(e1 - a1, s1 > 0);
            if (!(std::fabs(span1) >= 1e-6))
                continue;
            // A candidate must really travel along the given tangents, within about 26 degrees, at
            // both ends.
            if (!(dot(travelDirection(a0, s0), t0) >= 0.9))
                continue;
            if (!(dot(travelDirection(e1, s1), t1) >= 0.9))
                continue;
            const double total = std::fabs(span0) + std::fabs(span1);
            // On a tie the earlier candidate stays.
            if (total < best) {
                best = total;
                result = BiarcGeometry{j, n, c0, r0, a0, span0, c1, r1, a1, span1};
            }
        }
    }
    return result;
}

std::optional<BiarcGeometry> BiarcSegment::resolveGeometry() const
{
    return resolveBiarc(start(), entryTangent(), end(), exitTangent());
}

} // namespace vel
