#pragma once

// Circle solvers that turn end points and directions of travel into circular arcs. All are pure and
// allocate nothing: they run for every curved segment on every paint. A positive sweep runs towards
// growing atan2 angles, which is clockwise on screen (y grows downwards).

#include "core/point.h"

#include <optional>

namespace vel {

class ArcSegment;

inline constexpr double kTwoPi = 6.283185307179586;

struct ArcFit {
    Point center;
    double radius = 0.0;
    double sweep = 0.0;      // signed, radians
    double startAngle = 0.0; // angle of start - center
};

// An arc, or one half of a biarc, in the form the snapping engine handles.
struct ArcSpan {
    Point start;
    Point end;
    Point center;
    double radius = 0.0;
    double sweep = 0.0;
    double startAngle = 0.0;
};

// An arc fitted into a corner. trimmedStart is set only when the start was moved towards the corner;
// arcEnd is the given end or the moved end.
struct ArcCornerFit {
    std::optional<Point> trimmedStart;
    Point arcEnd;
    Point center;
    double radius = 0.0;
    double sweep = 0.0;
    double startAngle = 0.0;
};

// (-v.y, v.x)
constexpr Point leftPerp(const Point& v) { return {-v.y, v.x}; }

// Unit direction of travel at a point of the circle.
Point arcTangentAt(const Point& center, bool clockwise, const Point& point, double radius);

// True when an arc about center that passes point heading along tangent turns clockwise.
bool arcClockwiseFrom(const Point& center, const Point& tangent, const Point& point);

// Brings an angle difference into [0, 2pi] when clockwise, else into [-2pi, 0]. Non-finite values are
// returned unchanged.
double normalizeSweep(double sweep, bool clockwise);

// The arc that leaves start along tangent and passes end.
std::optional<ArcFit> resolvePointTangentToPoint(const Point& start, const Point& tangent, const Point& end);

// The arc that leaves start along startTangent and arrives at end along endTangent.
std::optional<ArcFit> resolveTwoTangentArc(const Point& start, const Point& startTangent, const Point& end,
                                           const Point& endTangent);

// The single-candidate solver behind resolveTwoTangentArc; relies on unit tangents.
std::optional<ArcFit> _resolveTwoTangentArcSingle(const Point& start, const Point& startTangent,
                                                  const Point& end, const Point& endTangent);

// The arc that fits into the corner between the line through start along startTangent and the line
// through end along endTangent, trimming the longer leg. The corner must lie ahead of start and behind end.
std::optional<ArcCornerFit> _resolveArcCaseCsingle(const Point& start, const Point& startTangent,
                                                   const Point& end, const Point& endTangent);

// An arc segment as an ArcSpan; nothing when the segment does not resolve.
std::optional<ArcSpan> resolveArcGeometry(const ArcSegment& segment);

} // namespace vel
