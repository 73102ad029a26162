/*
 * Builds a pseudo-random map from a seed and converts it to document records, so the same geometry
 * can be had in both forms. Each line is a walk: a current point and a unit heading pass from one
 * segment to the next, which is why neighbours share an end and usually a tangent. One random
 * engine feeds widths, starts and shapes alike, so an added, removed or reordered draw changes
 * everything generated after it. The record builders only read the finished map.
 */
#pragma once

// Generated maps for the snapping engine's equivalence test and benchmark: lines walking along the
// allowed directions with straight runs, arcs and S-shaped biarcs, plus the awkward cases real maps
// hold (unresolved arcs, zero-length segments, duplicated segments, shared ends).

#include "models/functions/snap_candidates.h"
#include "models/functions/snap_engine_v2.h"
#include "models/metro_line.h"
#include "models/segments/base_segment.h"

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vel::snaptest {

struct GeneratedSnapMap {
    std::vector<SnapSegment> segments;
    LineWidths widths;
    // Ids run from 1 to the requested line count and include lines that received no segments.
    std::vector<std::int64_t> lineIds;
    // Side of the square the walks start in; it is not a bound, since a segment may end outside
    // it.
    double extent = 0.0;
};

// The segment count is an upper limit. It returns no segments when either count is zero, though
// requested lines still get ids and widths.
inline GeneratedSnapMap generateSnapMap(int segmentCount, int lineCount, double extent, unsigned seed)
{
    GeneratedSnapMap map;
    map.extent = extent;
    std::mt19937 rng(seed);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    for (int l = 0; l < lineCount; ++l) {
        map.lineIds.push_back(l + 1);
        // Gives widths of 6, 8, 10, 12 or 14.
        map.widths.set(l + 1, 6.0 + 2.0 * pick(5));
    }
    auto unit = [](Point v) { return v / v.distance(); };
    auto gridPoint = [&] { return Point(std::round(uniform(0, extent) / 10) * 10, std::round(uniform(0, extent) / 10) * 10); };
    // Puts the centre at a right angle to the tangent, on the side the sweep's sign selects, so
    // the arc leaves p along t. The start angle is then measured from that centre back to p.
    auto arcFrom = [&](Point p, Point t, double radius, double sweep) {
        const Point normal = leftPerp(t) * radius;
        const Point center = sweep >= 0 ? p + normal : p - normal;
        const Point r = p - center;
        return snap::subArcRecord(center, radius, std::atan2(r.y, r.x), sweep);
    };
    auto endHeading = [](const ArcSpan& a) { return arcTangentAt(a.center, a.sweep >= 0, a.end, a.radius); };

    // Integer division drops the remainder: 100 segments over 7 lines gives 14 each, 98 in all.
    // With 3 segments over 5 lines the minimum of 1 applies, and the size check leaves the last
    // two lines empty.
    const int perLine = std::max(1, segmentCount / std::max(1, lineCount));
    int serial = 0;
    for (int l = 0; l < lineCount && static_cast<int>(map.segments.size()) < segmentCount; ++l) {
        const std::int64_t lineId = map.lineIds[static_cast<std::size_t>(l)];
        Point p = gridPoint();
        Point heading = unit(snap::kDirections[static_cast<std::size_t>(pick(4))] * (pick(2) ? 1.0 : -1.0));
        for (int k = 0; k < perLine && static_cast<int>(map.segments.size()) < segmentCount; ++k) {
            const std::string id = "seg_" + std::to_string(serial++);
            // Keep the walk inside the map by turning back towards the middle.
            if (p.x < 0 || p.y < 0 || p.x > extent || p.y > extent) {
                const Point towards = Point(extent / 2, extent / 2) - p;
                heading = unit(snap::kDirections[static_cast<std::size_t>(pick(4))]);
                // A negative dot product means the heading points away from the middle, so its
                // opposite is taken. The check runs before a segment is added, so the previous one
                // may already have crossed the edge.
                if (dot(heading, towards) < 0)
                    heading = -heading;
            }
            // Out of 100 rolls, 68 give straights, 16 arcs, 10 biarcs, 2 unresolved arcs, 1 a
            // zero-length straight, 1 a biarc without arcs and 2 a copy.
            const int roll = pick(100);
            if (roll < 68) {
                const Point q = p + heading * (10.0 * (2 + pick(7)));
                map.segments.push_back(SnapSegment::straight(id, lineId, p, q));
                p = q;
                if (pick(4) == 0) {
                    const double turn = (pick(2) ? 1.0 : -1.0) * std::numbers::pi / 4;
                    // Rotates by 45 degrees either way; normalising again keeps rounding from
                    // building up in the heading over a long walk.
                    heading = unit(Point(heading.x * std::cos(turn) - heading.y * std::sin(turn),
                        heading.x * std::sin(turn) + heading.y * std::cos(turn)));
                }
            } else if (roll < 84) {
                const double sweep = (pick(2) ? 1.0 : -1.0) * (pick(2) ? std::numbers::pi / 2 : std::numbers::pi / 4);
                const ArcSpan arc = arcFrom(p, heading, 20.0 + 10.0 * pick(5), sweep);
                map.segments.push_back(SnapSegment::arcOf(id, lineId, arc));
                p = arc.end;
                heading = endHeading(arc);
            } else if (roll < 94) {
                const double sense = pick(2) ? 1.0 : -1.0;
                const double radius = 15.0 + 10.0 * pick(4);
                const ArcSpan first = arcFrom(p, heading, radius, sense * std::numbers::pi / 4);
                const Point junctionHeading = endHeading(first);
                // The opposite sweep of equal size cancels the first turn, so the exit heading
                // matches the entry heading up to rounding while the path has shifted sideways.
                const ArcSpan second = arcFrom(first.end, junctionHeading, radius, -sense * std::numbers::pi / 4);
                const Point exit = endHeading(second);
                map.segments.push_back(SnapSegment::biarcOf(id, lineId, p, second.end, heading, exit,
                    std::array<ArcSpan, 2>{first, second}));
                p = second.end;
                heading = exit;
            } else if (roll < 96) {
                const Point q = p + heading * 40.0;
                map.segments.push_back(SnapSegment::unresolvedArc(id, lineId, p, q));
                p = q;
            } else if (roll < 97) {
                // Neither the point nor the heading moves, so the next segment starts at this same
                // point.
                map.segments.push_back(SnapSegment::straight(id, lineId, p, p));
            } else if (roll < 98) {
                const Point q = p + heading * 30.0;
                map.segments.push_back(SnapSegment::biarcOf(id, lineId, p, q, heading, heading, std::nullopt));
                p = q;
            } else if (!map.segments.empty()) {
                // A copy of an earlier segment under another id, overlapping it exactly.
                SnapSegment copy = map.segments[static_cast<std::size_t>(pick(static_cast<int>(map.segments.size())))];
                // Only the id changes: the copy keeps its source's line id, which may be another
                // line's, and the walk stays where it was. The emptiness check above matters
                // because picking from zero items would give the distribution an invalid range.
                copy.id = id;
                map.segments.push_back(copy);
            }
        }
    }
    return map;
}

// The same map as document records: arcs and biarcs resolve their own geometry from their ends and
// tangents, so the records snap much like the segments they were made from.
inline SegmentPtr recordOf(const SnapSegment& s)
{
    SegmentFields f;
    f.id = s.id;
    f.lineId = s.lineId;
    f.start = s.start;
    f.end = s.end;
    f.entryTangent = s.entryTangent;
    f.exitTangent = s.exitTangent;
    switch (s.kind) {
    case SnapSegment::Kind::straight: return std::make_shared<const StraightSegment>(f);
    case SnapSegment::Kind::arc:
        // An unresolved arc gets a radius too small to resolve.
        return s.arc ? std::make_shared<const ArcSegment>(f, s.arc->center, s.arc->radius)
                     : std::make_shared<const ArcSegment>(f, s.start, 0.5);
    // The two arcs are not passed on; the record receives just the ends and tangents.
    case SnapSegment::Kind::biarc: return std::make_shared<const BiarcSegment>(f);
    }
    return nullptr;
}

inline std::vector<SegmentPtr> recordsOf(const GeneratedSnapMap& map)
{
    // Keeps one record per segment in the same order, so an index means the same item in both
    // lists.
    std::vector<SegmentPtr> out;
    for (const SnapSegment& s : map.segments)
        out.push_back(recordOf(s));
    return out;
}

inline std::vector<MetroLinePtr> linesOf(const GeneratedSnapMap& map)
{
    std::vector<MetroLinePtr> out;
    for (const std::int64_t id : map.lineIds) {
        auto line = std::make_shared<MetroLine>();
        line->id = id;
        // Takes the width from the map's own table, so records and segments agree on it.
        line->width = map.widths.widthOf(id);
        out.push_back(line);
    }
    return out;
}

} // namespace vel::snaptest
