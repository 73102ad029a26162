#pragma once

// Small segment builders for the line topology and line drawing tests.

#include "core/point.h"
#include "models/functions/arc_geometry_resolver.h"
#include "models/segments/base_segment.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/draw_target.h"
#include "rendering/lines/lines.h"
#include "rendering/spy_draw_target.h"

#include <algorithm>
#include <numbers>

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

// An angle brought into [0, 2π), so that equal directions read alike.
inline double turn(double radians)
{
    const double r = std::fmod(radians, 2 * std::numbers::pi);
    const double t = r < 0 ? r + 2 * std::numbers::pi : r;
    return num(t) == num(2 * std::numbers::pi) ? 0.0 : t;
}

// The recorded operations of a path, one short text each: "M 0,5", "L 3,0", "A 5,0 r5 cw",
// "ARC c0,0 r10 from0 sweep1.571" (radians, the start in [0, 2π); "+" when it continues the contour), "Z".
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
                + num(turn(arc->startAngle)) + " sweep" + num(arc->sweepAngle) + (arc->continues ? " +" : ""));
        else if (std::holds_alternative<CloseOp>(op))
            out.push_back("Z");
        else
            out.push_back("C");
    }
    return out;
}

// ---- Drawing one line through the painter ----

inline constexpr Color kInk{0xFF2266AAu};

inline Paint strokePaint(double width = 10)
{
    Paint p = Paint::stroke(kInk, width);
    // Round, so that the pieces drawn apart (butt) are told from the stroke.
    p.strokeCap = StrokeCap::round;
    p.strokeJoin = StrokeJoin::round;
    return p;
}

// A small document and the painter inputs the path builder reads.
struct LineDoc {
    std::vector<SegmentPtr> segments;
    CornerRadiusMap radii;
    JunctionZIndexMap arcZ;
    StubZIndexMap stubZ;
    StringSet hiddenSegments;
    StubKeySet hiddenStubs;
    JunctionKeySet hiddenArcs;
    bool drawArcs = true;
    bool drawStraights = true;
    double scale = 1;
    InsertionOrderedSet<Point, PointHash> moving;
    Point dragOffset;

    CanvasPainterInputs inputs() const
    {
        CanvasPainterInputs in;
        in.segments = std::make_shared<const std::vector<SegmentPtr>>(segments);
        in.cornerRadii = std::make_shared<const CornerRadiusMap>(radii);
        in.arcZIndices = std::make_shared<const JunctionZIndexMap>(arcZ);
        in.stubZIndices = std::make_shared<const StubZIndexMap>(stubZ);
        in.hiddenSegmentIds = std::make_shared<const StringSet>(hiddenSegments);
        in.hiddenStubs = std::make_shared<const StubKeySet>(hiddenStubs);
        in.hiddenArcs = std::make_shared<const JunctionKeySet>(hiddenArcs);
        in.drawArcSegments = drawArcs;
        in.drawStraightSegments = drawStraights;
        in.scale = scale;
        in.movingNodePositions = std::make_shared<const PointSet>(moving);
        in.selectionDragPreviewOffset = dragOffset;
        return in;
    }
};

struct DrawCall {
    const InsertionOrderedSet<int>* filter = nullptr;
    const SegmentsByLineZ* groups = nullptr;
    LinePathOptions options{};
    Paint paint = strokePaint();
    std::int64_t line = 1;
    std::int64_t z = 0;
};

inline testing::SpyDrawTarget draw(const LineDoc& doc, const DrawCall& call = {})
{
    const CanvasPainter painter(doc.inputs());
    const auto cache = buildLineRenderCache(doc.arcZ, doc.radii, doc.segments, doc.stubZ);
    testing::SpyDrawTarget spy;
    _drawSegmentsForLine(painter, spy, call.line, call.z, *cache, call.paint, call.filter, call.groups, call.options);
    return spy;
}

// What each drawPath was: "stroke" (the call's paint), "butt" (a piece drawn apart), "cap" (a fill).
inline std::string roleOf(const testing::SpyOp& op)
{
    if (op.paint->style == PaintStyle::fill)
        return "cap";
    return op.paint->strokeCap == StrokeCap::butt ? "butt" : "stroke";
}

inline std::vector<std::string> roles(const testing::SpyDrawTarget& spy)
{
    std::vector<std::string> out;
    for (const testing::SpyOp& op : spy.ops)
        out.push_back(op.name == "drawPath" ? roleOf(op) : op.name);
    return out;
}

inline std::vector<testing::SpyOp> withRole(const testing::SpyDrawTarget& spy, const std::string& role)
{
    std::vector<testing::SpyOp> out;
    for (const testing::SpyOp& op : spy.ops) {
        if (op.name == "drawPath" && roleOf(op) == role)
            out.push_back(op);
    }
    return out;
}

// The caps in drawing order, each as its operations: every fill of caps holds one contour per cap (a half
// disc is one arc, a flat extension a closed polygon).
inline std::vector<std::vector<std::string>> capsOf(const testing::SpyDrawTarget& spy)
{
    std::vector<std::vector<std::string>> out;
    for (const testing::SpyOp& op : withRole(spy, "cap")) {
        for (const std::string& text : opsOf(*op.path)) {
            if (out.empty() || text.starts_with("ARC") || text.starts_with("M "))
                out.emplace_back();
            out.back().push_back(text);
        }
    }
    return out;
}

inline std::vector<std::string> strokeOps(const testing::SpyDrawTarget& spy)
{
    const auto strokes = withRole(spy, "stroke");
    return strokes.empty() ? std::vector<std::string>{} : opsOf(*strokes.front().path);
}

// The drawn pieces of a path, independent of how they were chained: "L a>b", "A a>b r5 cw", "ARC ...".
inline std::vector<std::string> piecesOf(const DrawPath& path)
{
    std::vector<std::string> out;
    Point at;
    for (const DrawPathOp& op : path.ops()) {
        if (const auto* m = std::get_if<MoveToOp>(&op)) {
            at = m->point;
        } else if (const auto* l = std::get_if<LineToOp>(&op)) {
            out.push_back("L " + pt(at) + ">" + pt(l->point));
            at = l->point;
        } else if (const auto* a = std::get_if<ArcToPointOp>(&op)) {
            out.push_back("A " + pt(at) + ">" + pt(a->end) + " r" + num(a->radius.x) + (a->clockwise ? " cw" : " ccw"));
            at = a->end;
        } else if (const auto* arc = std::get_if<AddArcOp>(&op)) {
            out.push_back("ARC c" + pt(arc->rect.center()) + " r" + num(arc->rect.width() / 2));
            at = pointAtAngle(arc->rect, arc->startAngle + arc->sweepAngle);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The half-disc cap at a point facing a direction, as the cap path records it.
inline std::string roundCapOp(Point at, Point direction, double radius = 5)
{
    return "ARC c" + pt(at) + " r" + num(radius) + " from" + num(turn(std::atan2(direction.y, direction.x) - std::numbers::pi / 2))
        + " sweep" + num(std::numbers::pi);
}

} // namespace vel::linetest
