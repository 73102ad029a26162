#pragma once

// Small segment builders for the line topology and line drawing tests.

#include "models/functions/arc_geometry_resolver.h"
#include "models/segments/base_segment.h"
#include "rendering/export/draw_target.h"
#include "utils/point.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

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

// A number rounded to thousandths, without trailing zeros and without a minus on zero.
inline std::string num(double v)
{
    double r = std::round(v * 1000) / 1000;
    if (r == 0)
        r = 0;
    std::ostringstream out;
    out << r;
    return out.str();
}

inline std::string pt(Point p) { return num(p.x) + "," + num(p.y); }

// The recorded operations of a path, one short text each: "M 0,5", "L 3,0", "A 5,0 r5 cw",
// "ARC c0,0 r10 from0 sweep1.571" (radians; "+" when it continues the contour), "Z".
inline std::vector<std::string> opsOf(const DrawPath& path)
{
    std::vector<std::string> out;
    for (const DrawPathOp& op : path.ops()) {
        if (const auto* m = std::get_if<MoveToOp>(&op))
            out.push_back("M " + pt(m->point));
        else if (const auto* l = std::get_if<LineToOp>(&op))
            out.push_back("L " + pt(l->point));
        else if (const auto* a = std::get_if<ArcToPointOp>(&op))
            out.push_back("A " + pt(a->end) + " r" + num(a->radius.x) + (a->clockwise ? " cw" : " ccw"));
        else if (const auto* arc = std::get_if<AddArcOp>(&op))
            out.push_back("ARC c" + pt(arc->rect.center()) + " r" + num(arc->rect.width() / 2) + " from"
                + num(arc->startAngle) + " sweep" + num(arc->sweepAngle) + (arc->continues ? " +" : ""));
        else if (std::holds_alternative<CloseOp>(op))
            out.push_back("Z");
        else
            out.push_back("C");
    }
    return out;
}

} // namespace vel::linetest
