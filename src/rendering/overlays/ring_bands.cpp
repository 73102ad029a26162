#include "rendering/overlays/ring_bands.h"

#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace vel {

namespace {

constexpr double kDegrees = 180.0 / std::numbers::pi;

// A straight piece from a to b, or the arc about c of radius r from angle a0 through sweep (radians,
// clockwise on screen).
struct Piece {
    bool arc = false;
    Point a, b;
    Point c;
    double r = 0.0;
    double a0 = 0.0;
    double sweep = 0.0;

    double turn() const { return sweep < 0 ? -1.0 : 1.0; }
    Point at(double angle) const { return c + Point(std::cos(angle), std::sin(angle)) * r; }
    Point first() const { return arc ? at(a0) : a; }
    Point last() const { return arc ? at(a0 + sweep) : b; }
    Point tangentAt(double angle) const { return Point(-std::sin(angle), std::cos(angle)) * turn(); }
    Point firstTangent() const { return arc ? tangentAt(a0) : unit(b - a); }
    Point lastTangent() const { return arc ? tangentAt(a0 + sweep) : unit(b - a); }

    static Point unit(Point d)
    {
        const double length = std::hypot(d.x, d.y);
        return d * (1 / length);
    }
};

// The side the outline runs along going forward: the tangent turned a quarter clockwise on screen.
Point normalOf(Point tangent)
{
    return {-tangent.y, tangent.x};
}

double angleOf(Point v)
{
    return std::atan2(v.y, v.x);
}

void arcAbout(QPainterPath& path, Point c, double r, double from, double sweep)
{
    path.arcTo(QRectF(c.x - r, c.y - r, 2 * r, 2 * r), -from * kDegrees, -sweep * kDegrees);
}

// Along the pieces on one side (+1: the normal's side), forwards or backwards.
void alongSide(QPainterPath& path, const std::vector<Piece>& pieces, double distance, double side, bool forwards)
{
    const auto one = [&](const Piece& p) {
        if (!p.arc) {
            const Point offset = normalOf(p.firstTangent()) * (side * distance);
            const Point to = forwards ? p.b : p.a;
            path.lineTo(to.x + offset.x, to.y + offset.y);
            return;
        }
        // Forwards the normal points to the centre when the arc turns clockwise.
        const double radius = p.r - side * p.turn() * distance;
        if (forwards)
            arcAbout(path, p.c, radius, p.a0, p.sweep);
        else
            arcAbout(path, p.c, radius, p.a0 + p.sweep, -p.sweep);
    };
    if (forwards) {
        for (const Piece& p : pieces)
            one(p);
    } else {
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
            one(*it);
    }
}

// The closed outline at the distance with round ends; reversed, it winds the other way round.
void appendOutline(QPainterPath& path, const std::vector<Piece>& pieces, double distance, bool reversed)
{
    const Point start = pieces.front().first();
    const Point end = pieces.back().last();
    const Point n0 = normalOf(pieces.front().firstTangent());
    const Point n1 = normalOf(pieces.back().lastTangent());
    path.moveTo(start.x + n0.x * distance, start.y + n0.y * distance);
    const double pi = std::numbers::pi;
    if (!reversed) {
        alongSide(path, pieces, distance, 1, true);
        arcAbout(path, end, distance, angleOf(n1), -pi);
        alongSide(path, pieces, distance, -1, false);
        arcAbout(path, start, distance, angleOf(-n0), -pi);
    } else {
        arcAbout(path, start, distance, angleOf(n0), pi);
        alongSide(path, pieces, distance, -1, true);
        arcAbout(path, end, distance, angleOf(-n1), pi);
        alongSide(path, pieces, distance, 1, false);
    }
    path.closeSubpath();
}

// The small arc from start to end as the painter draws it (the radius grown when it cannot reach).
std::optional<Piece> arcThrough(Point start, Point end, double radius, bool clockwise)
{
    const double x1 = (start.x - end.x) / 2;
    const double y1 = (start.y - end.y) / 2;
    const double half2 = x1 * x1 + y1 * y1;
    if (!(half2 > 0) || !(radius > 0))
        return std::nullopt;
    double r = radius;
    if (half2 > r * r)
        r = std::sqrt(half2);
    const double coef = (clockwise ? 1.0 : -1.0) * std::sqrt(std::max(0.0, (r * r - half2) / half2));
    const double cxp = coef * y1;
    const double cyp = -coef * x1;
    Piece p;
    p.arc = true;
    p.c = Point(cxp + (start.x + end.x) / 2, cyp + (start.y + end.y) / 2);
    p.r = r;
    p.a0 = std::atan2((y1 - cyp) / r, (x1 - cxp) / r);
    double sweep = std::atan2((-y1 - cyp) / r, (-x1 - cxp) / r) - p.a0;
    if (clockwise && sweep < 0)
        sweep += 2 * std::numbers::pi;
    else if (!clockwise && sweep > 0)
        sweep -= 2 * std::numbers::pi;
    p.sweep = sweep;
    return p;
}

Piece arcPiece(Point c, double r, double a0, double sweep)
{
    Piece p;
    p.arc = true;
    p.c = c;
    p.r = r;
    p.a0 = a0;
    p.sweep = sweep;
    return p;
}

// The pieces of the segment's drawn geometry; the chord where its curve does not resolve.
std::vector<Piece> piecesOf(const BaseSegment& segment)
{
    if (const ArcSegment* arc = segment.asArc()) {
        if (const std::optional<ArcGeometry> g = arc->resolveGeometry()) {
            if (std::optional<Piece> p = arcThrough(g->start, g->end, g->radius, g->clockwise))
                return {*p};
            return {};
        }
    } else if (const BiarcSegment* biarc = segment.asBiarc()) {
        if (const std::optional<BiarcGeometry> g = biarc->resolveGeometry()) {
            std::vector<Piece> pieces;
            for (const Piece& p : {arcPiece(g->center0, g->radius0, g->startAngle0, g->span0),
                                   arcPiece(g->center1, g->radius1, g->startAngle1, g->span1)}) {
                if (p.sweep != 0)
                    pieces.push_back(p);
            }
            return pieces;
        }
    }
    Piece line;
    line.a = segment.start();
    line.b = segment.end();
    return {line};
}

// Outlines that stay simple: finite pieces joined end to tangent, arcs wider than the outer distance, and
// at most half a circle of turning in all.
bool outlinesStaySimple(const std::vector<Piece>& pieces, double outer)
{
    if (pieces.empty())
        return false;
    double turning = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        if (p.arc) {
            if (!p.c.isFinite() || !std::isfinite(p.a0) || !std::isfinite(p.sweep) || !(p.r - outer > 1e-3)
                || !(p.r < 1e6))
                return false;
            turning += std::abs(p.sweep);
        } else if (!p.a.isFinite() || !p.b.isFinite() || !(distanceBetween(p.a, p.b) > 0)) {
            return false;
        }
        if (i > 0) {
            const Piece& before = pieces[i - 1];
            if (!(distanceBetween(before.last(), p.first()) < 1e-3)
                || !(dot(before.lastTangent(), p.firstTangent()) > 1 - 1e-6))
                return false;
        }
    }
    return turning <= std::numbers::pi + 1e-9;
}

} // namespace

bool appendSegmentRingBand(QPainterPath& path, const BaseSegment& segment, double outer, double inner)
{
    const std::vector<Piece> pieces = piecesOf(segment);
    if (!(inner > 0) || !(outer > inner) || !outlinesStaySimple(pieces, outer))
        return false;
    appendOutline(path, pieces, outer, false);
    appendOutline(path, pieces, inner, true);
    return true;
}

std::optional<CurvedBand> segmentCurvedBand(const BaseSegment& segment, double outer, double inner)
{
    const std::vector<Piece> pieces = piecesOf(segment);
    if (!(inner > 0) || !(outer > inner) || pieces.empty() || pieces.size() > 2)
        return std::nullopt;
    CurvedBand band;
    band.count = 0;
    band.inner = inner;
    band.outer = outer;
    for (const Piece& p : pieces) {
        if (!p.arc || !p.c.isFinite() || !std::isfinite(p.a0) || !std::isfinite(p.sweep) || !(p.r > 0))
            return std::nullopt;
        band.arcs[static_cast<std::size_t>(band.count++)] = BandArc{p.c, p.r, p.a0, p.sweep};
    }
    return band;
}

} // namespace vel
