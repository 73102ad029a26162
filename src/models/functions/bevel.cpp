/*
 * Rounds the corner between two straight segments of one line with an arc. findBevelTarget picks
 * the corner under the pointer and works out the largest radius that fits, bevelRadiusForDrag
 * turns the drag into a radius, and planBevel returns the two trimmed legs and the new arc without
 * touching the segment list. The target refers to segments by index, so planBevel checks it again
 * against the current list before using it. Points are matched by exact equality throughout.
 */
#include "models/functions/bevel.h"

#include "core/debug_log.h"
#include "core/id.h"
#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace vel {
namespace {

// Legs that nearly continue each other or nearly fold back are not bevelled.
constexpr double kMinCornerAngle = 0.05;

Point farEndOf(const BaseSegment& segment, Point node) { return segment.start() == node ? segment.end() : segment.start(); }

std::string offsetText(Point p)
{
    char text[96];
    std::snprintf(text, sizeof text, "Offset(%.1f, %.1f)", p.x, p.y);
    return text;
}

} // namespace

// Tangent of half the angle whose cosine is c and sine is s. A right angle (0, 1) gives 1; near c
// = -1, where the legs are in line, the result is infinite instead of a division by zero.
double tanHalfTurn(double c, double s)
{
    if (std::abs(1 + c) < 1e-12)
        return std::numeric_limits<double>::infinity();
    return s / (1 + c);
}

// Builds a lookup for this one call; a caller with a lookup at hand should use the other overload.
std::optional<BevelTarget> findBevelTarget(const std::vector<SegmentPtr>& segments,
    const std::vector<StationDataPtr>& stations, Point point)
{
    SegmentLookup lookup;
    lookup.follow(segments);
    return findBevelTarget(lookup, stations, point);
}

std::optional<BevelTarget> findBevelTarget(const SegmentLookup& lookup, const std::vector<StationDataPtr>& stations,
    Point point)
{
    const std::vector<SegmentPtr>& segments = lookup.segments();
    // Nodes where exactly two segment ends meet, nearest first, then by where the node first appears
    // in the list.
    struct Nearest {
        Point node;
        std::vector<std::size_t> at;
        double distance = kBevelPickRadius;
        std::size_t firstSeen = 0;
    };
    std::optional<Nearest> nearest;
    for (const std::size_t i : lookup.endsNear(point, kBevelPickRadius)) {
        // Both ends are measured, since the far end of a nearby segment may be out of reach.
        for (const Point node : {segments[i]->start(), segments[i]->end()}) {
            const double d = distanceBetween(node, point);
            const double best = nearest ? nearest->distance : kBevelPickRadius;
            // Ties pass this test so that firstSeen can settle them below.
            if (!(d <= best))
                continue;
            std::vector<std::size_t> at = lookup.atPoint(node);
            if (at.size() != 2)
                continue;
            // Numbers the ends in list order: a node at the end of segment 3 gets 2 * 3 + 1 = 7.
            const std::size_t firstSeen = 2 * at[0] + (segments[at[0]]->start() == node ? 0 : 1);
            // A node exactly at the pick radius is not taken, because with no earlier find only a
            // strictly smaller distance counts.
            if (d < best || (nearest && firstSeen < nearest->firstSeen))
                nearest = Nearest{node, std::move(at), d, firstSeen};
        }
    }
    // The choice is final from here on: if the nearest node fails a check below, the result is
    // nothing, not the next nearest node.
    if (!nearest)
        return std::nullopt;
    const Point node = nearest->node;
    for (const auto& station : stations) {
        if (station->position == node)
            return std::nullopt; // a corner that carries a station keeps its shape
    }
    const int ia = static_cast<int>(nearest->at[0]);
    const int ib = static_cast<int>(nearest->at[1]);
    const BaseSegment& a = *segments[static_cast<std::size_t>(ia)];
    const BaseSegment& b = *segments[static_cast<std::size_t>(ib)];
    if (!a.isStraight() || !b.isStraight() || a.lineId() != b.lineId())
        return std::nullopt;
    const Point farA = farEndOf(a, node);
    const Point farB = farEndOf(b, node);
    const Point uA = normalize(farA - node);
    const Point uB = normalize(farB - node);
    if (uA == Point() || uB == Point())
        return std::nullopt;
    // Rounding can push the dot product slightly past 1, where acos would return NaN.
    const double c = std::clamp(dot(uA, uB), -1.0, 1.0);
    const double theta = std::acos(c);
    if (!(theta >= kMinCornerAngle && theta <= std::numbers::pi - kMinCornerAngle))
        return std::nullopt;
    const double s = std::abs(cross(uA, uB));
    const double shorter = std::min(distanceBetween(farA, node), distanceBetween(farB, node));
    // An arc of radius r touches each leg at r / tan(half the angle) from the corner, so the
    // shorter leg sets the limit. Legs of 40 and 60 at a right angle allow a radius of 40.
    return BevelTarget{node, ia, ib, farA, farB, shorter * tanHalfTurn(c, s)};
}

// The radius grows by 8 per unit of drag, in steps of 5: a drag of 2 gives 3.2, rounded to 3
// steps, so 15. The cap is applied after the rounding, so a maximum of 12 returns 12. Negative
// drags give 0.
double bevelRadiusForDrag(double dragDistance, double maxRadius)
{
    const double steps = std::round(dragDistance * 8 / 5);
    return std::max(0.0, std::min(5 * steps, maxRadius));
}

// After an edit an index may point to another segment, so each one must still be straight and
// still join the same corner and far end.
bool bevelTargetStillValid(const BevelTarget& target, const std::vector<SegmentPtr>& segments)
{
    for (const auto& [index, farEnd] : {std::pair{target.indexA, target.farEndA}, {target.indexB, target.farEndB}}) {
        if (index < 0 || static_cast<std::size_t>(index) >= segments.size())
            return false;
        const BaseSegment& segment = *segments[static_cast<std::size_t>(index)];
        if (!segment.isStraight())
            return false;
        auto isEnd = [&](Point p) { return segment.start() == p || segment.end() == p; };
        if (!isEnd(target.corner) || !isEnd(farEnd))
            return false;
    }
    return true;
}

// Replaces the end at node with newEnd and keeps the segment's direction. Returns null when less
// than 0.01 would remain, which happens when the arc uses up the whole leg; users of the plan must
// expect that.
std::shared_ptr<const StraightSegment> trimToward(const StraightSegment& segment, Point node, Point newEnd)
{
    const bool startAtNode = segment.start() == node;
    const Point kept = startAtNode ? segment.end() : segment.start();
    if (distanceBetween(kept, newEnd) < 0.01)
        return nullptr;
    // Points from the kept end to the new one. If the new end is the start, travel runs the other
    // way and both tangents are negated.
    const Point d = normalize(newEnd - kept);
    SegmentChanges changes;
    if (startAtNode) {
        changes.start = newEnd;
        changes.end = kept;
        return segment.copyWith(changes, -d, -d);
    }
    changes.start = kept;
    changes.end = newEnd;
    return segment.copyWith(changes, d, d);
}

std::optional<BevelPlan> planBevel(const std::vector<SegmentPtr>& segments, const BevelTarget& target, double radius)
{
    if (radius < kMinBevelRadius || target.maxRadius < kMinBevelRadius)
        return std::nullopt;
    if (!bevelTargetStillValid(target, segments)) {
        debugLog("[bevel] stale target at " + offsetText(target.corner)
            + " - segments changed since the drag started, skipping");
        return std::nullopt;
    }
    const double r = std::min(radius, target.maxRadius);
    const Point node = target.corner;
    const Point uA = normalize(target.farEndA - node);
    const Point uB = normalize(target.farEndB - node);
    const double c = std::clamp(dot(uA, uB), -1.0, 1.0);
    const double s = std::abs(cross(uA, uB));
    const double t = tanHalfTurn(c, s);
    if (!std::isfinite(t) || std::abs(t) < 1e-12)
        return std::nullopt;
    // For a corner at (0, 0) with legs along (1, 0) and (0, 1) and radius 10, d is 10, the arc
    // runs from (10, 0) to (0, 10) and its centre is (10, 10).
    const double d = r / t;
    const Point pA = node + uA * d;
    const Point pB = node + uB * d;
    Point n = leftPerp(uA);
    if (dot(n, uB) < 0)
        n = -n; // into the corner
    // The casts depend on the isStraight test in bevelTargetStillValid above.
    const auto& a = static_cast<const StraightSegment&>(*segments[static_cast<std::size_t>(target.indexA)]);
    const auto& b = static_cast<const StraightSegment&>(*segments[static_cast<std::size_t>(target.indexB)]);

    SegmentFields fields;
    fields.id = generateId("seg");
    fields.start = pA;
    fields.end = pB;
    fields.zIndex = std::max(a.zIndex(), b.zIndex());
    fields.lineId = a.lineId();
    fields.zLevelPadding = a.zLevelPadding() || b.zLevelPadding();
    // The arc travels from leg A towards the corner and leaves it along leg B, hence the minus on
    // uA alone.
    fields.entryTangent = -uA;
    fields.exitTangent = uB;
    auto arc = std::make_shared<const ArcSegment>(std::move(fields), pA + n * r, r);
    return BevelPlan{target.indexA, target.indexB, trimToward(a, node, pA), trimToward(b, node, pB), std::move(arc)};
}

} // namespace vel
