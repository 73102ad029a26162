#pragma once

// Small segment builders for the line topology and line drawing tests.

#include "models/functions/arc_geometry_resolver.h"
#include "models/segments/base_segment.h"
#include "utils/point.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vel::linetest {

struct Ends {
    std::int64_t line = 1;
    std::int64_t z = 0;
    CapStyle startCap = CapStyle::round;
    CapStyle endCap = CapStyle::round;
    std::string id{};
};

inline SegmentFields fieldsOf(Point a, Point b, const Ends& e, Point entry, Point exit)
{
    SegmentFields f;
    f.id = e.id;
    f.start = a;
    f.end = b;
    f.lineId = e.line;
    f.zIndex = e.z;
    f.startCap = e.startCap;
    f.endCap = e.endCap;
    f.entryTangent = entry;
    f.exitTangent = exit;
    return f;
}

inline SegmentPtr straight(Point a, Point b, Ends e = {})
{
    const Point d = unitChord(a, b);
    return std::make_shared<const StraightSegment>(fieldsOf(a, b, e, d, d));
}

// A circular arc from a to b about the centre, turning clockwise on screen when `clockwise`.
inline SegmentPtr arc(Point a, Point b, Point center, bool clockwise, Ends e = {})
{
    const double r = distanceBetween(a, center);
    const Point entry = arcTangentAt(center, clockwise, a, r);
    const Point exit = arcTangentAt(center, clockwise, b, r);
    return std::make_shared<const ArcSegment>(fieldsOf(a, b, e, entry, exit), center, r);
}

inline SegmentPtr biarc(Point a, Point b, Point entry, Point exit, Ends e = {})
{
    return std::make_shared<const BiarcSegment>(fieldsOf(a, b, e, entry, exit));
}

} // namespace vel::linetest
