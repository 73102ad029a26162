#pragma once

// Bevelling: replacing the sharp corner between two straight segments of one line by a circular arc
// tangent to both, with the two legs trimmed back to the arc's ends.

#include "core/point.h"
#include "models/functions/segment_lookup.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"

#include <memory>
#include <optional>
#include <vector>

namespace vel {

struct BevelTarget {
    Point corner;
    int indexA = 0;
    int indexB = 0;
    Point farEndA;
    Point farEndB;
    double maxRadius = 0.0; // the largest radius whose arc still fits on both legs

    friend bool operator==(const BevelTarget&, const BevelTarget&) = default;
};

struct BevelPlan {
    int indexA = 0;
    int indexB = 0;
    std::shared_ptr<const StraightSegment> trimmedA; // null when nothing of segment A remains
    std::shared_ptr<const StraightSegment> trimmedB;
    std::shared_ptr<const ArcSegment> arc;
};

// Pointer reach of the bevel tool, in world units whatever the zoom.
inline constexpr double kBevelPickRadius = 7.5;
// Radii below this make no bevel.
inline constexpr double kMinBevelRadius = 10.0;

// The corner of two straight segments of one line nearest to the point, or nothing. Of equally near
// corners the one whose point comes first in the segment list (start before end) wins.
std::optional<BevelTarget> findBevelTarget(const std::vector<SegmentPtr>& segments,
    const std::vector<StationDataPtr>& stations, Point point);
// The same over lookups that follow the document (what the bevel tool uses on every pointer move).
std::optional<BevelTarget> findBevelTarget(const SegmentLookup& lookup, const std::vector<StationDataPtr>& stations,
    Point point);

// Grows eight times as fast as the drag, in steps of 5, capped at the maximum.
double bevelRadiusForDrag(double dragDistance, double maxRadius);

// The plan for bevelling the target at the radius (capped at its maximum); nothing for a radius below 10 or
// a target the segments no longer match (logged).
std::optional<BevelPlan> planBevel(const std::vector<SegmentPtr>& segments, const BevelTarget& target, double radius);

bool bevelTargetStillValid(const BevelTarget& target, const std::vector<SegmentPtr>& segments);

// The segment with its end at `node` moved to newEnd, keeping its orientation; null when less than 0.01 remains.
std::shared_ptr<const StraightSegment> trimToward(const StraightSegment& segment, Point node, Point newEnd);

// tan of half the angle between two legs from its cosine and (absolute) sine; infinity for legs that fold back.
double tanHalfTurn(double c, double s);

} // namespace vel
