#pragma once

// Stretched stations: the capsule a station's four stretches make, what it covers and touches, the label
// outline it gives, its stretch stops, tiles and handles.
//
// Every function comes in two forms: one over the document's segment and line lists, scanning them, and
// one over a StationGeometryContext, which prepares those lists once per document revision (a grid of
// segment bounds, resolved arcs, line widths) so that painters can place every station every frame.
// Both forms give identical results.

#include "core/point.h"
#include "core/rect.h"
#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/labels.h"
#include "models/functions/snap_spatial_index.h"
#include "models/metro_line.h"
#include "models/record_slots.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"

#include <QPainterPath>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace vel {

// The rounded rectangle of a (possibly stretched) station. Local x runs along tangentAxis (the track),
// local y along forwardAxis (across it), origin at center.
struct StationCapsule {
    Point position;
    Point center;
    double width = 0.0;  // along tangentAxis
    double length = 0.0; // along forwardAxis
    double angle = 0.0;  // radians
    Point forwardAxis;   // (-sin a, cos a)
    Point tangentAxis;   // (cos a, sin a)
    double ringSize = 0.0;
    double cornerRadius = 0.0;
};

// The segments and lines of a document, prepared for station geometry. In `plain` mode nothing is prepared
// and every query scans the lists (the reference the indexed mode is tested against). Indexed mode keeps
// its own copy of the lists and follows them from revision to revision (see follow); plain mode refers to
// the caller's, which must outlive it.
class StationGeometryContext {
public:
    enum class Mode { indexed, plain };

    StationGeometryContext(const std::vector<SegmentPtr>& segments, const std::vector<MetroLinePtr>& lines,
        Mode mode = Mode::indexed);
    StationGeometryContext(const StationGeometryContext&) = delete;
    StationGeometryContext& operator=(const StationGeometryContext&) = delete;

    // Brings an indexed context to the document's current lists: a pointer walk over them plus the
    // segments that changed (every segment when a line changed). A plain context reads the caller's lists
    // and has nothing to follow. Gives the reach of every segment that left or joined (where a station's
    // geometry may differ now), or nothing when everything was prepared again (or nothing is followed).
    std::optional<std::vector<Rect>> follow(const std::vector<SegmentPtr>& segments,
        const std::vector<MetroLinePtr>& lines);

    const std::vector<SegmentPtr>& segments() const { return external_ ? *externalSegments_ : slots_.records(); }
    const std::vector<MetroLinePtr>& lines() const { return external_ ? *externalLines_ : lines_; }

    // The width of the segment's line (the first line's when none matches; 10 without lines).
    double segmentLineWidth(std::size_t index) const;
    // The padding of the segment's line (the first line's when none matches; 5 without lines).
    double segmentLinePadding(std::size_t index) const;
    // The resolved arc of an arc segment; nothing for other kinds and arcs that do not resolve.
    std::optional<ArcSpan> arcSpan(std::size_t index) const;

    // Appends, in ascending order, the index of every segment whose geometry may reach into the area
    // (a superset; plain mode lists every segment).
    void candidatesIn(const Rect& area, std::vector<int>& out) const;
    // The segment whose chord (start to end) is strictly nearest to the point, ties to the lower index;
    // chords shorter than 1e-4 are skipped. Nothing without such a segment.
    std::optional<int> nearestChord(Point point) const;
    // The distance from the point to the segment as it is drawn: a resolved arc's lead-in, arc and
    // lead-out; any other segment (and an arc that does not resolve) its chord.
    double segmentDistance(Point point, std::size_t index) const;
    // The segment nearest to the point by segmentDistance, ties to the lower index; nothing without
    // segments.
    std::optional<int> nearestSegment(Point point) const;
    // A distance beyond which no segment can own a station's angle.
    double maxOwningReach() const { return maxOwningReach_; }

private:
    // What a segment of the list needs, kept at its slot while it stays in the list.
    struct Entry {
        double width = 0;
        double padding = 0;
        std::optional<ArcSpan> span;
    };

    double lineWidthById(std::int64_t lineId) const;
    double linePaddingById(std::int64_t lineId) const;
    std::optional<int> nearestChordScan(Point point) const;
    snap::Box fill(std::uint32_t slot);
    void takeLines(const std::vector<MetroLinePtr>& lines);

    bool external_;
    const std::vector<SegmentPtr>* externalSegments_ = nullptr;
    const std::vector<MetroLinePtr>* externalLines_ = nullptr;
    bool followed_ = false;
    RecordSlots<const BaseSegment> slots_;
    std::vector<MetroLinePtr> lines_;
    std::vector<Entry> entries_; // by slot
    double maxOwningReach_ = 0.0;
    snap::GridIndex grid_;
    mutable std::vector<std::uint32_t> found_;
};

// The eleven points of an arc sampled at tenths of its sweep; just its ends when it does not resolve.
struct ArcSamples {
    std::array<Point, 11> points;
    int count = 0;
};
ArcSamples sampleArc(const std::optional<ArcSpan>& span, Point start, Point end);
std::vector<Point> sampleSegment(const ArcSegment& arc);

// The direction of the nearest segment of the station's own lines, or nothing.
std::optional<double> stationOwningLineAngle(const StationData& station, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines);
std::optional<double> stationOwningLineAngle(const StationData& station, const StationGeometryContext& context);

// The direction of the nearest segment chord of any line; 0 without segments.
double nearestSegmentAngle(Point point, const std::vector<SegmentPtr>& segments);
double nearestSegmentAngle(Point point, const StationGeometryContext& context);

StationCapsule stationCapsule(const StationData& station, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines, std::optional<double> angleOverride = std::nullopt);
StationCapsule stationCapsule(const StationData& station, const StationGeometryContext& context,
    std::optional<double> angleOverride = std::nullopt);
// The capsule for a known angle and ring size.
StationCapsule stationCapsuleAt(const StationData& station, double angle, double ringSize);

// The capsule grown by margin on every side.
QPainterPath stationCapsulePath(const StationCapsule& capsule, double margin);
// A rounded square of side size + 2 margin turned by angle about centre.
QPainterPath stationTileBlobPath(Point center, double size, double angle, double margin);

// Edges count as inside.
bool stationCapsuleContains(const StationCapsule& capsule, Point point, double inflate = 0.0);

Rect stationBoundingBox(const StationData& station, const std::vector<MetroLinePtr>& lines,
    const std::vector<SegmentPtr>& segments);
Rect stationBoundingBox(const StationData& station, const StationGeometryContext& context);

// Distance from a local point to the rectangle |x| <= halfWidth, |y| <= halfLength (0 inside).
double pointToLocalRect(Point local, double halfWidth, double halfLength);
// Whether segments p1-p2 and p3-p4 cross, ends included; parallel segments never do.
bool segsCross(Point p1, Point p2, Point p3, Point p4);

double segmentToCapsuleDistance(const BaseSegment& segment, const StationCapsule& capsule);

// Ids of the lines that have a segment within a quarter of the line's half width of the capsule.
std::set<std::int64_t> stationCoveredLineIds(const StationCapsule& capsule, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines);
std::set<std::int64_t> stationCoveredLineIds(const StationCapsule& capsule, const StationGeometryContext& context);

// The label outline of a stretched station; nothing for an unstretched one.
std::optional<StationBlobGeom> stationStretchGeom(const StationData& station, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines, double stationSize);
std::optional<StationBlobGeom> stationStretchGeom(const StationData& station, const StationGeometryContext& context,
    double stationSize);
// The same from the station's capsule (built without an angle override).
std::optional<StationBlobGeom> stationStretchGeomFromCapsule(const StationData& station,
    const StationCapsule& capsule, double stationSize);

// ---- Stretch stops, tiles and handles ----

// A side of the capsule: forward/backward (normal +-forwardAxis) or, when tangential, tangential
// forward/backward (normal +-tangentAxis).
struct StretchSide {
    bool tangential = false;
    bool forward = true;
};

struct StretchUsableSides {
    bool forward = false;
    bool backward = false;
    bool tanForward = false;
    bool tanBackward = false;

    friend bool operator==(const StretchUsableSides&, const StretchUsableSides&) = default;
};

struct StretchTile {
    std::int64_t lineId = 0;
    Point pos;

    friend bool operator==(const StretchTile&, const StretchTile&) = default;
};

// How far out along the side's normal a segment runs beside it, or nothing when it does not.
std::optional<double> segmentBesideBlob(const BaseSegment& segment, const StationCapsule& capsule, Point runningAxis,
    Point normal, double extent);

// Stretch amounts at which the side just covers the next line beside it.
std::vector<double> stationStretchStops(const StationData& station, const StationCapsule& capsule,
    const std::vector<SegmentPtr>& segments, const std::vector<MetroLinePtr>& lines, bool tangential, bool forward);
std::vector<double> stationStretchStops(const StationData& station, const StationCapsule& capsule,
    const StationGeometryContext& context, bool tangential, bool forward);

// Sides that are stretched already or have a stop.
StretchUsableSides stationStretchUsableSides(const StationData& station, const StationCapsule& capsule,
    const std::vector<SegmentPtr>& segments, const std::vector<MetroLinePtr>& lines);
StretchUsableSides stationStretchUsableSides(const StationData& station, const StationCapsule& capsule,
    const StationGeometryContext& context);

// Where each stretched side meets the lines beside it, sides in the order forward, backward, tangential
// forward, tangential backward.
std::vector<StretchTile> stationStretchTilePositions(const StationData& station, const StationCapsule& capsule,
    const std::vector<SegmentPtr>& segments, const std::vector<MetroLinePtr>& lines);
std::vector<StretchTile> stationStretchTilePositions(const StationData& station, const StationCapsule& capsule,
    const StationGeometryContext& context);

Point stationStretchHandlePos(const StationCapsule& capsule, bool tangential, double amount, bool forward, double gap);
// The farthest a handle placed with this gap can lie from the station's position: a bound to cull by.
double stationStretchHandleReach(const StationData& station, const std::vector<MetroLinePtr>& lines, double gap);

} // namespace vel
