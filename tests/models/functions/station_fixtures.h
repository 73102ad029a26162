/*
 * Fills records with just the fields a geometry test cares about and hands them back as shared
 * pointers. The segment builders all go through one field-filling helper, then pass its result to
 * the constructor of the wanted shape. Stations are described by a spec with defaults, so a test
 * names only what differs from a plain station.
 */
#pragma once

// Small builders for station, line and segment records in geometry tests.

#include "models/metro_line.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"

#include <memory>
#include <vector>

namespace vel::fixtures {

inline MetroLinePtr line(std::int64_t id, double width, double padding = 5.0)
{
    auto l = std::make_shared<MetroLine>();
    l->id = id;
    l->width = width;
    l->padding = padding;
    return l;
}

inline SegmentFields segmentFields(Point start, Point end, std::int64_t lineId, Point entry, Point exit)
{
    SegmentFields f;
    // All segments share this id, so tests that look segments up by id must set their own.
    f.id = "seg";
    f.start = start;
    f.end = end;
    f.lineId = lineId;
    f.entryTangent = entry;
    f.exitTangent = exit;
    return f;
}

inline SegmentPtr straight(Point start, Point end, std::int64_t lineId = 1)
{
    const Point t = unitChord(start, end);
    // A straight has one direction, so the same vector serves as entry and exit tangent.
    return std::make_shared<const StraightSegment>(segmentFields(start, end, lineId, t, t));
}

inline SegmentPtr arc(Point start, Point end, Point center, double radius, Point entry, Point exit,
    std::int64_t lineId = 1)
{
    // Centre, radius and tangents are passed on unchecked; the caller has to keep them consistent
    // with the two ends.
    return std::make_shared<const ArcSegment>(segmentFields(start, end, lineId, entry, exit), center, radius);
}

inline SegmentPtr biarc(Point start, Point end, Point entry, Point exit, std::int64_t lineId = 1)
{
    // Takes no centres or radii: ends and tangents are all the shape is given.
    return std::make_shared<const BiarcSegment>(segmentFields(start, end, lineId, entry, exit));
}

struct StationSpec {
    Point position{};
    std::vector<std::int64_t> lineIds{};
    StationState state = StationState::normal;
    double forward = 0, backward = 0, tanForward = 0, tanBackward = 0;
    // Empty means no angle was set, which is not the same as an angle of zero.
    std::optional<double> stretchAngle{};
    std::vector<std::int64_t> excluded{};
};

inline StationDataPtr station(const StationSpec& spec)
{
    // Fields the spec does not mention, such as zIndex, keep the defaults of StationData.
    auto s = std::make_shared<StationData>();
    s->position = spec.position;
    s->lineIds = spec.lineIds;
    s->stationState = spec.state;
    s->stretchForward = spec.forward;
    s->stretchBackward = spec.backward;
    s->stretchTanForward = spec.tanForward;
    s->stretchTanBackward = spec.tanBackward;
    s->stretchAngle = spec.stretchAngle;
    s->excludedLineIds = spec.excluded;
    return s;
}

} // namespace vel::fixtures
