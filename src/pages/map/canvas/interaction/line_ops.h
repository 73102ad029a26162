#pragma once

// The line tool's pieces: resolving the pending piece between the start and the snapped pointer into a
// straight segment, a single arc (with a straight lead-in or tail) or a biarc, and committing it to the
// document, splitting existing track at the new ends.

#include "core/point.h"
#include "models/biarc_data.h"
#include "models/segments/base_segment.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vel {

class GeometryProvider;
class MapDataProvider;

struct DrawResolution {
    Point start;
    Point end;
    bool isArc = false;
    std::optional<Point> arcTangentDir;
    std::optional<Point> arcCenter;
    std::optional<double> arcRadius;
    bool isBiarc = false;
    std::optional<Point> biarcStartTangent;
    std::optional<Point> biarcEndTangent;
    std::optional<BiarcData> biarc;
    std::optional<Point> leadInEnd;
    std::optional<Point> tailStart;
    std::optional<Point> arcEnd;
    std::optional<Point> arcEntryTangent;
    std::optional<Point> arcExitTangent;
    bool invalid = false;
};

// Drops both tangents when continuous arcs are off, then resolves.
DrawResolution resolveDrawSegment(std::int64_t activeLineId, Point end, std::optional<Point> forcedExitDir,
                                  bool pointTangent, Point start, std::optional<Point> startTangent,
                                  std::optional<Point> endTangent);
DrawResolution _resolveDrawSegment(std::int64_t activeLineId, Point end, std::optional<Point> forcedExitDir,
                                   bool pointTangent, Point start, std::optional<Point> startTangent,
                                   std::optional<Point> endTangent);

// The legal unit direction (axes, diagonals and 1:2 slopes, both senses) nearest to v; (1, 0) for a
// vector shorter than 0.001.
Point _snapToLegalDir(Point v);

// The way out of the point along the first segment that ends or starts there (its direction of travel at
// its end, reversed at its start); nothing when none.
std::optional<Point> _tangentAtNode(Point point, const std::vector<SegmentPtr>& segments);

// The direction or its negation, whichever does not point away from `to`.
std::optional<Point> _resolveTwoWayTangent(std::optional<Point> direction, Point from, Point to);

// Splits existing track at both ends, then adds the segment on the active line.
void commitLine(Point start, Point end, MapDataProvider& map, GeometryProvider& geometry, bool isArc = false,
                std::optional<Point> arcTangentDir = std::nullopt, std::optional<Point> arcCenter = std::nullopt,
                std::optional<double> arcRadius = std::nullopt, std::optional<Point> arcEntryTangent = std::nullopt,
                std::optional<Point> arcExitTangent = std::nullopt);
// Splits the first straight or arc segment whose chord passes within 0.1 of the point, away from its ends.
void maybeSplitAt(MapDataProvider& map, GeometryProvider& geometry, Point point);
// Adds a biarc on the active line; nothing when it does not solve.
void commitBiarc(MapDataProvider& map, Point start, Point end, Point startTangent, Point endTangent);

// Every call a second click of the line tool makes for a resolution (nothing for an invalid one).
void commitDrawResolution(const DrawResolution& r, MapDataProvider& map, GeometryProvider& geometry);

} // namespace vel
