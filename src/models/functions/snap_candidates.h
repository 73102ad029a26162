#pragma once

// The candidate families of the snapping engine and the projections they share. Each family has a
// per-segment step used by both the plain entry points and the cached engine, so both give equal values.

#include "models/functions/snap_engine_v2.h"

#include <cmath>
#include <optional>
#include <vector>

namespace vel::snap {

using SegmentList = std::vector<const SnapSegment*>;

constexpr double kGridStep = 10.0;
constexpr double kEndRadius = 20.0;
constexpr double kIntersectionRadius = 16.0;
constexpr double kSideRadius = 14.0;
constexpr double kQuantizedRadius = 14.0;
constexpr double kMaxCaptureRadius = 20.0;

extern const std::array<Point, 8> kDirections;

// Zoom not greater than 0, or not finite, counts as 1.
double effectiveZoom(double zoom);
double activeGridStep();
// L / 10 rounded, clamped to 1 ... 10000 (1 for a length that is not a number).
double stepCount(double length);

// Screen distance and capture radius as the winner's choice computes them.
double screenDistance(const SnapPoint& candidate, const Point& cursor, double zoom);
std::optional<double> captureRadiusOf(const SnapPoint& candidate, double zoom);
// A candidate with a capture radius whose (finite) distance lies within it.
bool inReach(const SnapPoint& candidate, const Point& cursor, double zoom);
bool isFallback(const SnapPoint& candidate);

// Grid, directions, drag anchors and ends.
void appendDirectionTargets(const Point& anchor, const Point& cursor, const SnapV2Values& s, std::vector<SnapPoint>& out);
std::vector<SnapPoint> nodeDragCandidates(const std::vector<Point>& anchors, const Point& origin, const Point& cursor,
    const SnapV2Values& s);
bool legalFromAnchor(const Point& anchor, const Point& p);
// The node-drag and grid candidates that open every snap. Returns whether the later families are
// restricted (drawing away from the track with the angle constraint on, or dragging a node).
// Whether the clearance floor applies to the winner, and the direction it must keep when the winner lies on
// an incoming direction from the line start or the single drag anchor.
struct ClearanceFloorPlan {
    bool applies = false;
    std::optional<Point> direction;
};
ClearanceFloorPlan clearanceFloorPlan(const SnapPoint& winner, const SnapOptions& options, const SnapV2Values& s);
bool appendModeCandidates(const SnapOptions& options, bool startOnGeometry, const Point& cursor, const SnapV2Values& s,
    std::vector<SnapPoint>& out);
void appendEndCandidates(const SnapSegment& segment, std::vector<SnapPoint>& out);
std::vector<SnapPoint> endSnapCandidates(const SegmentList& segments);

// Intersections.
struct IxPrimitive {
    bool isArc = false;
    const SnapSegment* segment = nullptr;
    Point a;
    Point b;
    Point center;
    double radius = 0.0;
    double startAngle = 0.0;
    double sweep = 0.0;
};

std::vector<IxPrimitive> segmentPrimitives(const SnapSegment& segment);
std::optional<Point> straightStraightIx(const Point& a1, const Point& b1, const Point& a2, const Point& b2);
std::vector<Point> straightCircleIx(const Point& a, const Point& b, const Point& center, double radius);
std::vector<Point> circleCircleIx(const Point& c1, const Point& c2, double r1, double r2);
bool angleInArcSpan(const Point& point, const Point& center, double startAngle, double sweep);
std::vector<Point> primitivePairIx(const IxPrimitive& p, const IxPrimitive& q);
Point primitiveTangentAt(const IxPrimitive& piece, const Point& point);
bool nearEndpoint(const Point& p, const SnapSegment& segment);
std::vector<SnapPoint> intersectionCandidates(const SegmentList& segments);
// The rays used for crossings from the line start: the eight directions, or the one towards the cursor.
std::vector<Point> intersectionRayDirections(const Point& lineStart, const Point& cursor, const SnapV2Values& s);
// The ray along `direction` from the line start, or nothing when the direction is skipped.
std::optional<IxPrimitive> directionRay(const Point& direction, const Point& lineStart, const Point& cursor, double zoom,
    Point* unitDirection);
std::vector<SnapPoint> directionIntersectionCandidates(const std::vector<Point>& directions, const Point& lineStart,
    const SegmentList& segments, const Point& cursor, double zoom);

// Side lanes.
struct SideCandidate {
    Point position;
    std::optional<double> reachWorld;
    Point source;
    std::int64_t sourceLineId = 0;
    Point tangent;
};

double sideSnapLaneBase(double h, const SnapV2Values& s);
double sideSnapLaneOne(double h, const SnapV2Values& s);
std::vector<double> sideSnapLaneOffsets(double distance, double h, const SnapV2Values& s);
std::optional<double> steppedSideSnapReach(double gap, double step, const SnapV2Values& s);
// The lanes of one segment. With `windowed`, a stepped straight run only visits the stations whose lanes
// can lie within `windowReach` of the cursor.
void appendSideCandidates(const SnapSegment& segment, double h, const Point& cursor, const SnapV2Values& s,
    std::vector<SideCandidate>& out, bool windowed = false, double windowReach = 0.0);
std::vector<SideCandidate> sideSnapCandidates(std::int64_t activeLineId, const SegmentList& segments,
    const LineWidths& lines, const Point& cursor, const SnapV2Values& s);
SnapPoint toSnapPoint(const SideCandidate& candidate);

// Quantized geometry and projections.
ArcSpan subArcRecord(const Point& center, double radius, double startAngle, double sweep);
Point projectOnSegment(const Point& p, const Point& a, const Point& b);
Point projectOntoArc(const Point& p, const ArcSpan& arc);
Point closestPointOnSegment(const Point& p, const SnapSegment& segment);
bool pointOnAnySegment(const Point& p, const SegmentList& segments);
std::vector<Point> allQuantizedPoints(const SnapSegment& segment);
Point quantizedPointOnSegment(const Point& p, const SnapSegment& segment);
// Same result, looking only at the points around the cursor's projection.
Point quantizedPointOnSegmentNear(const Point& p, const SnapSegment& segment);
std::vector<Point> allQuantizedArcPoints(const ArcSpan& arc);
double arcAlongStep(const ArcSpan& arc);
std::optional<double> quantizedReachWorld(double step, double zoom, const SnapV2Values& s);
void appendGeometryCandidates(const SnapSegment& segment, const Point& cursor, double zoom, const SnapV2Values& s,
    std::vector<SnapPoint>& out, bool windowed = false);
std::vector<SnapPoint> geometryCandidates(const Point& cursor, const SegmentList& segments, double zoom,
    const SnapV2Values& s);

// Clearance floor of one segment: its floor distance for a line of the given h.
double floorDistance(double h, const SnapV2Values& s);
// The violation of one floor segment at a point (0 when satisfied) and the push that clears it.
FloorViolation floorViolationOf(const Point& point, const SnapSegment& segment, double floor);

// The push-then-slide walk shared by the plain and the cached floor; `worst` measures one point.
template <typename Worst>
Point clearanceFloor(const std::optional<Point>& direction, const Point& position, Worst worst)
{
    if (!(worst(position).violation > 0.0))
        return position;
    if (!direction) {
        Point p = position + worst(position).push;
        for (int i = 0; i < 4; ++i) {
            const auto v = worst(p);
            if (!(v.violation > 0.0))
                break;
            p += v.push;
        }
        return p;
    }
    const double length = direction->distance();
    // A direction that is not finite gives no usable slide.
    if (!(length > 1e-6) || !std::isfinite(length))
        return position;
    const Point u = *direction / length;
    for (int i = 1; i <= 120; ++i) {
        for (const double sign : {1.0, -1.0}) {
            const Point probe = position + u * (0.5 * i * sign);
            if (!(worst(probe).violation > 0.0))
                return probe;
        }
    }
    return position;
}

// Brings a huge angle near zero so that the 2pi stepping loops stay short; false for a non-finite angle,
// which no loop may step.
bool tameAngle(double& theta);

} // namespace vel::snap
