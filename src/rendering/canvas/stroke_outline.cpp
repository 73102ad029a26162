#include "rendering/canvas/stroke_outline.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace vel {
namespace {

// How far the control points of a quarter circle lie from its ends, in radii.
constexpr double kKappa = 0.5522847498;
// Qt's stroker offsets a curve in at most this many pieces.
constexpr int kMostOffsetPieces = 16;

using Element = QPainterPath::Element;

struct Point {
    double x, y;
};

// One coordinate of a cubic halved at its middle: the first half into f1..f4, the second over p1..p4.
void halve(double& p1, double& p2, double& p3, double& p4, double& f1, double& f2, double& f3, double& f4)
{
    const double o1 = p1, o2 = p2, o3 = p3, o4 = p4;
    const double c = (o2 + o3) * .5;
    f1 = o1;
    f2 = (o1 + o2) * .5;
    p3 = (o3 + o4) * .5;
    f3 = (f2 + c) * .5;
    p2 = (p3 + c) * .5;
    f4 = p1 = (f3 + p2) * .5;
}

struct Cubic {
    double x1, y1, x2, y2, x3, y3, x4, y4;

    Point pointAt(double t) const
    {
        const double m = 1 - t;
        double a = x1 * m + x2 * t, b = x2 * m + x3 * t;
        const double c = x3 * m + x4 * t;
        a = a * m + b * t;
        b = b * m + c * t;
        const double x = a * m + b * t;
        a = y1 * m + y2 * t, b = y2 * m + y3 * t;
        const double d = y3 * m + y4 * t;
        a = a * m + b * t;
        b = b * m + d * t;
        return {x, a * m + b * t};
    }

    // Not of unit length.
    Point normalAt(double t) const
    {
        const double m = 1 - t;
        const double a = m * m, b = t * m, c = t * t;
        return {(y2 - y1) * a + (y3 - y2) * b + (y4 - y3) * c, -(x2 - x1) * a - (x3 - x2) * b - (x4 - x3) * c};
    }

    // Halves at the middle, the second half written over this one.
    void split(Cubic& first)
    {
        halve(x1, x2, x3, x4, first.x1, first.x2, first.x3, first.x4);
        halve(y1, y2, y3, y4, first.y1, first.y2, first.y3, first.y4);
    }

    Cubic reversed() const { return {x4, y4, x3, y3, x2, y2, x1, y1}; }
};

bool samePoint(double ax, double ay, double bx, double by)
{
    return qFuzzyCompare(ax, bx) && qFuzzyCompare(ay, by);
}

enum class Shift { ok, discard, split };

// Whether the offset curve keeps its distance from the curve at the quarters, within the threshold.
Shift keepsDistance(const Cubic& curve, const Cubic& shifted, double offset, double threshold)
{
    const double squared = offset * offset;
    const double alongLimit = threshold * offset * offset;
    const double acrossLimit = threshold * offset;
    double t = 0.25;
    for (int i = 1; i < 4; ++i, t += 0.25) {
        const Point p = curve.pointAt(t);
        const Point q = shifted.pointAt(t);
        double d = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
        if (std::abs(d - squared) > alongLimit)
            return Shift::split;
        const Point n = curve.normalAt(t);
        const double l = std::abs(n.x) + std::abs(n.y);
        if (l != 0) {
            d = std::abs(n.x * (p.y - q.y) - n.y * (p.x - q.x)) / l;
            if (d > acrossLimit)
                return Shift::split;
        }
    }
    return Shift::ok;
}

// The curve offset to its left: the legs of its control polygon moved out and met where they cross.
Shift shift(const Cubic& curve, Cubic& shifted, double offset, double threshold)
{
    const bool same12 = samePoint(curve.x1, curve.y1, curve.x2, curve.y2);
    const bool same23 = samePoint(curve.x2, curve.y2, curve.x3, curve.y3);
    const bool same34 = samePoint(curve.x3, curve.y3, curve.x4, curve.y4);
    Point points[4];
    int map[4];
    int np = 0;
    points[np++] = {curve.x1, curve.y1};
    map[0] = 0;
    if (!same12)
        points[np++] = {curve.x2, curve.y2};
    map[1] = np - 1;
    if (!same23)
        points[np++] = {curve.x3, curve.y3};
    map[2] = np - 1;
    if (!same34 || np == 1)
        points[np++] = {curve.x4, curve.y4};
    map[3] = np - 1;
    if (np == 1)
        return Shift::discard;

    const auto unitNormal = [](Point from, Point to, Point& normal) {
        const double dx = to.x - from.x, dy = to.y - from.y;
        if (dx == 0 && dy == 0)
            return false;
        const double l = std::sqrt(dy * dy + dx * dx);
        normal = {dy / l, -dx / l};
        return true;
    };
    Point moved[4];
    Point previous;
    if (!unitNormal(points[0], points[1], previous))
        return Shift::discard;
    moved[0] = {points[0].x + offset * previous.x, points[0].y + offset * previous.y};
    for (int i = 1; i < np - 1; ++i) {
        Point next{0, 0};
        unitNormal(points[i], points[i + 1], next);
        const double r = 1.0 + previous.x * next.x + previous.y * next.y;
        if (qFuzzyIsNull(r)) {
            moved[i] = {points[i].x + offset * previous.x, points[i].y + offset * previous.y};
        } else {
            const double k = offset / r;
            moved[i] = {points[i].x + k * (previous.x + next.x), points[i].y + k * (previous.y + next.y)};
        }
        previous = next;
    }
    moved[np - 1] = {points[np - 1].x + offset * previous.x, points[np - 1].y + offset * previous.y};
    shifted = {moved[map[0]].x, moved[map[0]].y, moved[map[1]].x, moved[map[1]].y,
               moved[map[2]].x, moved[map[2]].y, moved[map[3]].x, moved[map[3]].y};
    return np > 2 ? keepsDistance(curve, shifted, offset, threshold) : Shift::ok;
}

// The curve offset to its left in pieces, halved until each keeps its distance; with too many pieces the
// threshold is loosened and all begun again. The number of pieces.
int offsetPieces(const Cubic& curve, Cubic* out, double offset, float threshold)
{
    if (samePoint(curve.x1, curve.y1, curve.x2, curve.y2) && samePoint(curve.x1, curve.y1, curve.x3, curve.y3)
        && samePoint(curve.x1, curve.y1, curve.x4, curve.y4))
        return 0;
    const int most = kMostOffsetPieces - 1;
    Cubic stack[10];
    Cubic* b = nullptr;
    Cubic* o = nullptr;
    while (true) {
        stack[0] = curve;
        b = stack;
        o = out;
        bool again = false;
        while (b >= stack) {
            const int depth = static_cast<int>(b - stack) + 1;
            if (depth == 10 || o - out == most - depth) {
                threshold *= 1.5f;
                again = threshold <= 2.0f;
                break;
            }
            const Shift s = shift(*b, *o, offset, threshold);
            if (s == Shift::discard) {
                --b;
            } else if (s == Shift::ok) {
                ++o;
                --b;
            } else {
                b->split(b[1]);
                ++b;
            }
        }
        if (!again)
            break;
    }
    // Given up: what is left is offset as it is.
    while (b >= stack) {
        if (shift(*b, *o, offset, threshold) != Shift::discard)
            ++o;
        --b;
    }
    return static_cast<int>(o - out);
}

// Curves turning one way by at most a quarter turn, with distinct control points: the ones whose offset is
// made here as Qt makes it.
bool gentle(const Cubic& c)
{
    if (samePoint(c.x1, c.y1, c.x2, c.y2) || samePoint(c.x2, c.y2, c.x3, c.y3) || samePoint(c.x3, c.y3, c.x4, c.y4))
        return false;
    const double ax = c.x2 - c.x1, ay = c.y2 - c.y1;
    const double bx = c.x3 - c.x2, by = c.y3 - c.y2;
    const double cx = c.x4 - c.x3, cy = c.y4 - c.y3;
    const double turn1 = ax * by - ay * bx, turn2 = bx * cy - by * cx;
    return ax * bx + ay * by > 0 && bx * cx + by * cy > 0 && turn1 * turn2 >= 0
        && ax * cx + ay * cy >= -0.01 * std::sqrt((ax * ax + ay * ay) * (cx * cx + cy * cy));
}

struct Piece {
    bool curve;
    Cubic c; // a line: its ends in the first and last points
};

void addLine(std::vector<Element>& out, double x, double y)
{
    out.push_back({x, y, QPainterPath::LineToElement});
}

void addCubic(std::vector<Element>& out, double x1, double y1, double x2, double y2, double x3, double y3)
{
    out.push_back({x1, y1, QPainterPath::CurveToElement});
    out.push_back({x2, y2, QPainterPath::CurveToDataElement});
    out.push_back({x3, y3, QPainterPath::CurveToDataElement});
}

// One side of the subpath, from its first piece to its last or back: its start and its elements after the
// start. False where the offset pieces do not meet.
bool addSide(const std::vector<Piece>& pieces, bool backwards, double offset, float threshold, Point& start,
             std::vector<Element>& out)
{
    Cubic shifted[kMostOffsetPieces];
    const std::size_t n = pieces.size();
    for (std::size_t k = 0; k < n; ++k) {
        const Piece& piece = pieces[backwards ? n - 1 - k : k];
        const Cubic c = backwards ? piece.c.reversed() : piece.c;
        Point from{}, to{};
        int count = 0;
        if (piece.curve) {
            count = offsetPieces(c, shifted, offset, threshold);
            if (count == 0)
                return false;
            from = {shifted[0].x1, shifted[0].y1};
        } else {
            const double dx = c.x4 - c.x1, dy = c.y4 - c.y1;
            const double length = std::sqrt(dx * dx + dy * dy);
            const double nx = offset * (dy / length), ny = offset * (-dx / length);
            from = {c.x1 + nx, c.y1 + ny};
            to = {c.x4 + nx, c.y4 + ny};
        }
        if (k == 0)
            start = from;
        else if (from.x != out.back().x || from.y != out.back().y)
            return false; // Qt's stroker would join them
        if (piece.curve) {
            for (int i = 0; i < count; ++i)
                addCubic(out, shifted[i].x2, shifted[i].y2, shifted[i].x3, shifted[i].y3, shifted[i].x4, shifted[i].y4);
        } else {
            addLine(out, to.x, to.y);
        }
    }
    return true;
}

// The end of a side at `centre` to the start of the other side, whose first element follows `to`. False
// where Qt's stroker would go round otherwise (the sides' last and first legs crossing).
bool addCap(std::vector<Element>& out, Qt::PenCapStyle cap, Point centre, Point to, const Element& onwards)
{
    const Element& from = out.back();
    const Element& before = out[out.size() - 2];
    const QLineF last(before.x, before.y, from.x, from.y);
    const QLineF next(to.x, to.y, onwards.x, onwards.y);
    const bool crossing = last.intersects(next, nullptr) == QLineF::BoundedIntersection;
    if (cap == Qt::RoundCap) {
        if (crossing)
            return false;
        const double nx = from.x - centre.x, ny = from.y - centre.y; // out to the left
        const double dx = -ny, dy = nx;                              // onwards
        const double tipX = centre.x + dx, tipY = centre.y + dy;
        addCubic(out, from.x + kKappa * dx, from.y + kKappa * dy, tipX + kKappa * nx, tipY + kKappa * ny, tipX, tipY);
        addCubic(out, tipX - kKappa * nx, tipY - kKappa * ny, to.x + kKappa * dx, to.y + kKappa * dy, to.x, to.y);
        return true;
    }
    // Qt's stroker goes by the centre where the end's line turns back on the side's last leg; the centre lies
    // on that line, but the edges it makes are not quite the same. Square across the leg, as nearly every end
    // is, it finds a quarter turn and goes straight: that is seen without its angles.
    bool byCentre = crossing;
    const double sx = to.x - from.x, sy = to.y - from.y, px = last.dx(), py = last.dy();
    const double lengths = std::sqrt((sx * sx + sy * sy) * (px * px + py * py));
    if (!byCentre && !(std::abs(sx * px + sy * py) <= 1e-13 * lengths && sx * py - sy * px < 0)) {
        const double angle = QLineF(from.x, from.y, to.x, to.y).angleTo(last);
        byCentre = angle > 90 && !qFuzzyCompare(angle, 90.0);
    }
    if (byCentre)
        addLine(out, centre.x, centre.y);
    addLine(out, to.x, to.y);
    return true;
}

bool addSubpath(const std::vector<Piece>& pieces, double offset, float threshold, Qt::PenCapStyle cap,
                std::vector<Element>& out)
{
    if (pieces.empty())
        return true;
    const Cubic& first = pieces.front().c;
    const Cubic& last = pieces.back().c;
    if (samePoint(first.x1, first.y1, last.x4, last.y4))
        return false; // closed, or a line of no length: stroked otherwise
    const std::size_t moveAt = out.size();
    out.push_back({0, 0, QPainterPath::MoveToElement});
    Point start{}, back{};
    if (!addSide(pieces, false, offset, threshold, start, out))
        return false;
    out[moveAt].x = start.x;
    out[moveAt].y = start.y;
    thread_local std::vector<Element> other;
    other.clear();
    if (!addSide(pieces, true, offset, threshold, back, other))
        return false;
    if (!addCap(out, cap, {last.x4, last.y4}, back, other.front()))
        return false;
    out.insert(out.end(), other.begin(), other.end());
    return addCap(out, cap, {first.x1, first.y1}, start, out[moveAt + 1]);
}

} // namespace

bool strokeOutline(const QPainterPath& path, double scale, double width, Qt::PenCapStyle cap,
                   std::vector<QPainterPath::Element>& out)
{
    out.clear();
    if (!(width > 0) || !std::isfinite(width) || !std::isfinite(scale) || (cap != Qt::FlatCap && cap != Qt::RoundCap))
        return false;
    const double offset = width / 2;
    // As Qt's stroker follows curves for a pen of this width.
    const auto threshold = static_cast<float>(std::clamp(1 / width, 0.00025, 0.25));
    thread_local std::vector<Piece> pieces;
    pieces.clear();
    const int n = path.elementCount();
    double x = 0, y = 0;
    for (int i = 0; i < n; ++i) {
        const Element& e = path.elementAt(i);
        const double ex = e.x * scale, ey = e.y * scale;
        if (!std::isfinite(ex) || !std::isfinite(ey))
            return false;
        if (e.isMoveTo()) {
            if (!addSubpath(pieces, offset, threshold, cap, out))
                return false;
            pieces.clear();
        } else if (e.isLineTo()) {
            if (samePoint(x, y, ex, ey))
                return false;
            pieces.push_back({false, {x, y, x, y, ex, ey, ex, ey}});
        } else if (e.isCurveTo() && i + 2 < n) {
            const Element& c2 = path.elementAt(i + 1);
            const Element& to = path.elementAt(i + 2);
            const Cubic c{x, y, ex, ey, c2.x * scale, c2.y * scale, to.x * scale, to.y * scale};
            if (!std::isfinite(c.x3) || !std::isfinite(c.y3) || !std::isfinite(c.x4) || !std::isfinite(c.y4) || !gentle(c))
                return false;
            pieces.push_back({true, c});
            x = c.x4, y = c.y4;
            i += 2;
            continue;
        } else {
            return false;
        }
        x = ex, y = ey;
    }
    return addSubpath(pieces, offset, threshold, cap, out);
}

} // namespace vel
