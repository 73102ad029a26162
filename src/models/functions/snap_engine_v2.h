#pragma once

// The line-snapping engine: settings, snap targets and the plain (uncached) entry points.
// The plain functions rebuild every candidate on each call and serve as the reference for the
// cached `SnapEngine` (snap_engine_cache.h), which the canvas uses.

#include "core/change_notifier.h"
#include "core/point.h"
#include "models/functions/arc_geometry_resolver.h"
#include "models/metro_line.h"
#include "models/segments/base_segment.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vel {

enum class SnapKind { grid, incomingDirection, endSnap, sideSnap, quantizedSegment, quantizedArc, intersection };

// "grid", "endSnap", ... as the snap read-out shows them.
std::string_view snapKindName(SnapKind kind);
// "SnapKind.grid", ...
std::string snapKindText(SnapKind kind);
// Capture radius in screen pixels; nothing for the fallback kinds (grid, incomingDirection).
std::optional<double> snapCaptureRadius(SnapKind kind);

struct SnapPoint {
    SnapPoint() = default;
    SnapPoint(Point at, SnapKind k, std::optional<Point> t = std::nullopt, std::optional<Point> from = std::nullopt)
        : position(at), kind(k), tangent(t), source(from)
    {
    }

    Point position;
    SnapKind kind = SnapKind::grid;
    std::optional<Point> tangent;
    std::optional<Point> source;
    std::optional<Point> secondTangent;
    std::optional<std::int64_t> sourceLineId;
    std::optional<double> reachWorld;

    friend bool operator==(const SnapPoint&, const SnapPoint&) = default;
};

// The values of the process-wide switches, read once per engine call.
struct SnapV2Values {
    bool enabled = true;
    bool gridSnap = true;
    bool angleConstraint = true;
    bool cellLengthSnap = true;
    bool geometrySnap = true;
    bool sideSnap = true;
    bool endSnap = true;
    bool intersectionSnap = true;
    double sideSnapGap = 10.0;
    bool sideSnapFromEdge = true;
    bool continuousArcs = true;
    std::optional<Point> forcedArcExitDir;

    friend bool operator==(const SnapV2Values&, const SnapV2Values&) = default;
};

class SnapV2Settings : public ChangeNotifier {
public:
    const SnapV2Values& values() const { return values_; }

    bool enabled() const { return values_.enabled; }
    bool gridSnap() const { return values_.gridSnap; }
    bool angleConstraint() const { return values_.angleConstraint; }
    bool cellLengthSnap() const { return values_.cellLengthSnap; }
    bool geometrySnap() const { return values_.geometrySnap; }
    bool sideSnap() const { return values_.sideSnap; }
    bool endSnap() const { return values_.endSnap; }
    bool intersectionSnap() const { return values_.intersectionSnap; }
    double sideSnapGap() const { return values_.sideSnapGap; }
    bool sideSnapFromEdge() const { return values_.sideSnapFromEdge; }
    bool continuousArcs() const { return values_.continuousArcs; }
    std::optional<Point> forcedArcExitDir() const { return values_.forcedArcExitDir; }

    // Every setter notifies, even when the value is unchanged.
    void setEnabled(bool v);
    void setGridSnap(bool v);
    void setAngleConstraint(bool v);
    void setCellLengthSnap(bool v);
    void setGeometrySnap(bool v);
    void setSideSnap(bool v);
    void setEndSnap(bool v);
    void setIntersectionSnap(bool v);
    // A non-finite gap would poison every lane and floor distance: it is ignored (no change, no notification).
    void setSideSnapGap(double v);
    void setSideSnapFromEdge(bool v);
    void setContinuousArcs(bool v);
    // Nothing clears the direction; a non-finite direction is ignored.
    void setForcedArcExitDir(std::optional<Point> v);

private:
    template <typename T>
    void set(T SnapV2Values::*field, T v);
    SnapV2Values values_;
};

// The single process-wide instance; switches are not saved between runs.
SnapV2Settings& snapV2Settings();

// A segment as the engine sees it, with its curves already resolved.
struct SnapSegment {
    enum class Kind { straight, arc, biarc };

    std::string id;
    std::int64_t lineId = 0;
    Kind kind = Kind::straight;
    Point start;
    Point end;
    Point entryTangent{1.0, 0.0};
    Point exitTangent{1.0, 0.0};
    // Arc segments: the resolved arc, nothing when the arc does not resolve.
    std::optional<ArcSpan> arc;
    // Biarc segments: the two halves when the biarc resolves.
    std::optional<std::array<ArcSpan, 2>> biarc;

    // A document segment with its arc or biarc resolved.
    static SnapSegment from(const BaseSegment& segment);
    static std::vector<SnapSegment> fromAll(const std::vector<SegmentPtr>& segments);

    static SnapSegment straight(std::string id, std::int64_t lineId, Point start, Point end);
    // An arc resolved to `span`; its ends are the span's ends.
    static SnapSegment arcOf(std::string id, std::int64_t lineId, const ArcSpan& span);
    // An arc segment that does not resolve.
    static SnapSegment unresolvedArc(std::string id, std::int64_t lineId, Point start, Point end);
    // A biarc resolved into two halves (nothing: it does not resolve).
    static SnapSegment biarcOf(std::string id, std::int64_t lineId, Point start, Point end, Point entryTangent,
        Point exitTangent, std::optional<std::array<ArcSpan, 2>> halves);
};

// Line widths by line id; a line that is not listed has width 8.
class LineWidths {
public:
    LineWidths() = default;
    LineWidths(std::initializer_list<std::pair<const std::int64_t, double>> widths) : widths_(widths) {}
    static LineWidths fromLines(const std::vector<MetroLinePtr>& lines);
    void set(std::int64_t lineId, double width) { widths_[lineId] = width; }
    double widthOf(std::int64_t lineId) const;
    // The widest listed line, and at least the default width.
    double maxWidth() const;

private:
    std::unordered_map<std::int64_t, double> widths_;
};

struct SnapOptions {
    std::optional<Point> lineStart;
    std::unordered_set<std::string> excludeSegmentIds;
    std::vector<Point> dragAnchors;
    std::optional<Point> dragNodeOrigin;
};

// Rounds each coordinate to the nearest multiple of 10 (halves away from zero); never yields -0.0.
Point snapWorldToGrid(const Point& point);

std::vector<SnapPoint> snapPointsV2(std::int64_t activeLineId, const std::vector<SnapSegment>& segments,
    const LineWidths& lines, const Point& cursor, double zoom, const SnapOptions& options = {},
    const SnapV2Values& settings = snapV2Settings().values());

std::optional<SnapPoint> pickSnapWinnerV2(const std::vector<SnapPoint>& candidates, const Point& cursor, double zoom);

SnapPoint snapCursorV2(std::int64_t activeLineId, const std::vector<SnapSegment>& segments, const LineWidths& lines,
    const Point& cursor, double zoom, const SnapOptions& options = {},
    const SnapV2Values& settings = snapV2Settings().values());

// The same on the document's records.
std::vector<SnapPoint> snapPointsV2(std::int64_t activeLineId, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines, const Point& cursor, double zoom, const SnapOptions& options = {},
    const SnapV2Values& settings = snapV2Settings().values());
SnapPoint snapCursorV2(std::int64_t activeLineId, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines, const Point& cursor, double zoom, const SnapOptions& options = {},
    const SnapV2Values& settings = snapV2Settings().values());

Point applyClearanceFloorV2(std::int64_t activeLineId, const std::optional<Point>& direction,
    const std::vector<const SnapSegment*>& segments, const LineWidths& lines, const Point& position,
    const SnapV2Values& settings = snapV2Settings().values());

struct FloorViolation {
    double violation = 0.0;
    Point push;
};

FloorViolation worstFloorViolation(const Point& point, const std::vector<const SnapSegment*>& segments,
    const LineWidths& widths, double activeWidth, const SnapV2Values& settings);

} // namespace vel
