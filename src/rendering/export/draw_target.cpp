/*
 * Builds paths twice over: as Qt geometry for drawing and, while recording, as a list of typed
 * operations that keeps arcs as arcs. The building methods first change path_ and then pass the
 * matching op to record, which also tracks the current and first points that decide whether an
 * added piece joins the running contour. A path wrapped by fromPath has only the geometry.
 * Measuring reads the Qt elements alone, so it works for both kinds: computeMetrics cuts the path
 * into contours of lines and cubics with running distances, and ContourMetric turns a distance
 * into a curve parameter to find tangents or cut out a stretch.
 */
#include "rendering/export/draw_target.h"

#include "core/hash_combine.h"
#include "core/overloaded.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vel {

namespace {

// Angles here are radians growing clockwise on screen, while Qt arcs take degrees growing
// counter-clockwise. That is why the Qt calls below use this factor together with a minus sign.
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

std::size_t hashPoint(std::size_t seed, Point p)
{
    return hashCombine(hashCombine(seed, hashDouble(p.x)), hashDouble(p.y));
}

// Bernstein form of the curve: at t = 0.5 the four points weigh 1/8, 3/8, 3/8 and 1/8.
Point cubicPoint(const Point& p0, const Point& p1, const Point& p2, const Point& p3, double t)
{
    const double u = 1 - t;
    return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
}

// The result is not a unit vector, and it is zero at t = 0 when p1 equals p0, so a caller that
// wants a direction has to normalise it and handle zero.
Point cubicDerivative(const Point& p0, const Point& p1, const Point& p2, const Point& p3, double t)
{
    const double u = 1 - t;
    return (p1 - p0) * (3 * u * u) + (p2 - p1) * (6 * u * t) + (p3 - p2) * (3 * t * t);
}

struct Cubic {
    Point p0, p1, p2, p3;
};

// De Casteljau split at t.
std::pair<Cubic, Cubic> split(const Cubic& c, double t)
{
    const Point a = c.p0 + (c.p1 - c.p0) * t;
    const Point b = c.p1 + (c.p2 - c.p1) * t;
    const Point d = c.p2 + (c.p3 - c.p2) * t;
    const Point ab = a + (b - a) * t;
    const Point bd = b + (d - b) * t;
    const Point m = ab + (bd - ab) * t;
    // Both halves share m, so they meet without a gap. With x values 0, 1, 2, 3 and t = 0.5, m is
    // 1.5 and the halves run 0, 0.5, 1, 1.5 and 1.5, 2, 2.5, 3.
    return {Cubic{c.p0, a, ab, m}, Cubic{m, bd, d, c.p3}};
}

// Cuts the end off first, then the beginning. After the first cut the remaining curve runs over 0
// to 1 again, so t0 has to be rescaled: for 0.25 to 0.5 the second cut is at 0.25 / 0.5 = 0.5. An
// empty or reversed range gives a cubic collapsed to the point at t0, and this early return also
// keeps t1 above zero for the division.
Cubic subCubic(const Cubic& c, double t0, double t1)
{
    if (t1 <= t0)
        return Cubic{cubicPoint(c.p0, c.p1, c.p2, c.p3, t0), cubicPoint(c.p0, c.p1, c.p2, c.p3, t0),
                     cubicPoint(c.p0, c.p1, c.p2, c.p3, t0), cubicPoint(c.p0, c.p1, c.p2, c.p3, t0)};
    Cubic left = t1 < 1 ? split(c, t1).first : c;
    if (t0 <= 0)
        return left;
    return split(left, t0 / t1).second;
}

// Arc length by subdivision until the control net hugs the chord; each flat piece counts
// (2 chord + net) / 3, which is exact to fifth order.
void measureCubic(const Cubic& c, double t0, double t1, int depth, double tolerance, double& total,
                  std::vector<std::pair<double, double>>& table)
{
    const double net = (c.p1 - c.p0).distance() + (c.p2 - c.p1).distance() + (c.p3 - c.p2).distance();
    const double chord = (c.p3 - c.p0).distance();
    // The depth limit caps one cubic at 4096 leaves. A net that is not finite may never pass the
    // tolerance test, so it stops here at once and adds no length, which keeps the total finite.
    if (depth >= 12 || net - chord <= tolerance || !std::isfinite(net)) {
        total += std::isfinite(net) ? (2 * chord + net) / 3 : 0.0;
        table.emplace_back(t1, total);
        return;
    }
    const auto [left, right] = split(c, 0.5);
    const double tm = (t0 + t1) / 2;
    // The left half must go first: total runs on from leaf to leaf, so the table comes out
    // ascending in both t and distance, and the binary search in tAt depends on that order.
    measureCubic(left, t0, tm, depth + 1, tolerance, total, table);
    measureCubic(right, tm, t1, depth + 1, tolerance, total, table);
}

} // namespace

// ---- Ops ----

DrawPathOp shifted(const DrawPathOp& op, Point offset)
{
    return std::visit(Overloaded{
                          [&](const MoveToOp& o) -> DrawPathOp { return MoveToOp{o.point + offset}; },
                          [&](const LineToOp& o) -> DrawPathOp { return LineToOp{o.point + offset}; },
                          [&](const CubicToOp& o) -> DrawPathOp {
                              return CubicToOp{o.control1 + offset, o.control2 + offset, o.end + offset};
                          },
                          [&](const ArcToPointOp& o) -> DrawPathOp {
                              return ArcToPointOp{o.end + offset, o.radius, o.largeArc, o.clockwise};
                          },
                          [&](const AddArcOp& o) -> DrawPathOp {
                              const Rect r(o.rect.left + offset.x, o.rect.top + offset.y, o.rect.right + offset.x,
                                           o.rect.bottom + offset.y);
                              // Moving the oval changes neither its angles nor whether the arc
                              // joins the contour before it, so these are copied as they are.
                              return AddArcOp{r, o.startAngle, o.sweepAngle, o.continues};
                          },
                          [&](const CloseOp& o) -> DrawPathOp { return o; },
                      },
                      op);
}

// Covers the same fields that the defaulted operator== compares, so a field added to an op belongs
// here too if it is to tell hashes apart.
std::size_t hashOf(const DrawPathOp& op)
{
    // The variant index goes in first, so that a move and a line to the same point start from
    // different seeds.
    std::size_t seed = hashCombine(0x51ED27u, op.index());
    std::visit(Overloaded{
                   [&](const MoveToOp& o) { seed = hashPoint(seed, o.point); },
                   [&](const LineToOp& o) { seed = hashPoint(seed, o.point); },
                   [&](const CubicToOp& o) {
                       seed = hashPoint(hashPoint(hashPoint(seed, o.control1), o.control2), o.end);
                   },
                   [&](const ArcToPointOp& o) {
                       seed = hashPoint(seed, o.end);
                       seed = hashCombine(hashCombine(seed, hashDouble(o.radius.x)), hashDouble(o.radius.y));
                       seed = hashCombine(hashCombine(seed, o.largeArc), o.clockwise);
                   },
                   [&](const AddArcOp& o) {
                       seed = hashPoint(hashPoint(seed, o.rect.topLeft()), o.rect.bottomRight());
                       seed = hashCombine(hashCombine(seed, hashDouble(o.startAngle)), hashDouble(o.sweepAngle));
                       seed = hashCombine(seed, o.continues);
                   },
                   [&](const CloseOp&) {},
               },
               op);
    return seed;
}

// A tolerance is needed because arc ends come from cos and sin and rarely equal the intended point
// exactly.
bool closeEnough(Point a, Point b)
{
    return (a - b).distance() < 0.01;
}

// The angle is the ellipse parameter, which equals the direction from the centre only on a circle
// or along the axes. For a 20 by 10 rect at the origin and an angle of pi / 4 the result is about
// (17.07, 8.54). With y pointing down, pi / 2 is the bottom point.
Point pointAtAngle(const Rect& rect, double angle)
{
    const Point c = rect.center();
    return {c.x + rect.width() / 2 * std::cos(angle), c.y + rect.height() / 2 * std::sin(angle)};
}

// ---- DrawPath ----

DrawPath::DrawPath() : ops_(std::vector<DrawPathOp>{})
{
    // Qt defaults to odd-even; paths here fill non-zero unless told otherwise.
    path_.setFillRule(Qt::WindingFill);
}

// Dropping ops_ makes every later record call on this path return early. The wrapped path keeps
// its own fill rule, since the assignment replaces the one set by the constructor.
DrawPath DrawPath::fromPath(QPainterPath path)
{
    DrawPath out;
    out.path_ = std::move(path);
    out.ops_.reset();
    return out;
}

const std::vector<DrawPathOp>& DrawPath::ops() const
{
    // Static, so that the returned reference stays valid for a path without a recording. An empty
    // result may also come from a fresh recording path; records() tells the two apart.
    static const std::vector<DrawPathOp> none;
    return ops_ ? *ops_ : none;
}

// Records the op and moves the current (and a missing first) point. A path that does not record only
// changes its geometry.
void DrawPath::record(DrawPathOp op, std::optional<Point> current, std::optional<Point> first)
{
    if (!ops_)
        return;
    ops_->push_back(std::move(op));
    if (current)
        current_ = current;
    // Set once and then kept, so that later contours do not replace the start of the first one.
    if (!first_ && first)
        first_ = first;
}

void DrawPath::moveTo(double x, double y)
{
    path_.moveTo(x, y);
    record(MoveToOp{{x, y}}, Point(x, y), Point(x, y));
}

void DrawPath::lineTo(double x, double y)
{
    path_.lineTo(x, y);
    record(LineToOp{{x, y}}, Point(x, y), Point(x, y));
}

void DrawPath::cubicTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    path_.cubicTo(x1, y1, x2, y2, x3, y3);
    record(CubicToOp{{x1, y1}, {x2, y2}, {x3, y3}}, Point(x3, y3), std::nullopt);
}

// Draws the arc by finding its centre and sweep, since Qt only takes arcs as an oval with angles.
// The op is recorded with the radii as passed in, not the grown ones, and it is recorded even when
// start and end coincide and no geometry is added.
void DrawPath::arcToPoint(Point end, Radius radius, bool clockwise, bool largeArc)
{
    const QPointF qs = path_.currentPosition();
    // A path that does not record has no current_, so the position is taken from Qt instead.
    const Point start = current_.value_or(Point(qs.x(), qs.y()));
    double rx = std::abs(radius.x);
    double ry = std::abs(radius.y);
    if (!(start == end)) {
        // Written as !(r > 0) so that NaN radii also end up here and become a straight line.
        if (!(rx > 0) || !(ry > 0) || !std::isfinite(rx) || !std::isfinite(ry) || !start.isFinite() || !end.isFinite()) {
            path_.lineTo(end.x, end.y);
        } else {
            // Centre from the end points (the SVG arc conversion, no rotation, small arc).
            const double x1 = (start.x - end.x) / 2;
            const double y1 = (start.y - end.y) / 2;
            // Half the chord measured in radii, squared. Above 1 the ellipse cannot span both
            // points, and growing by the root makes it just fit. From (0, 0) to (10, 0) with radii
            // of 4, lambda is 25 / 16, grow is 1.25 and the radii become 5.
            const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
            if (lambda > 1) {
                const double grow = std::sqrt(lambda);
                rx *= grow;
                ry *= grow;
            }
            const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
            const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
            // The centre's side: + exactly when the large-arc and clockwise flags differ.
            const double sign = clockwise != largeArc ? 1.0 : -1.0;
            // After growing, num should be zero but rounding can leave it slightly negative, and
            // the max keeps the root from giving NaN. From (0, 0) to (5, 5) with radii of 5,
            // clockwise and small, coef is 1 and the centre comes out at (0, 5).
            const double coef = den > 0 ? sign * std::sqrt(std::max(0.0, num / den)) : 0.0;
            const double cxp = coef * rx * y1 / ry;
            const double cyp = -coef * ry * x1 / rx;
            const double cx = cxp + (start.x + end.x) / 2;
            const double cy = cyp + (start.y + end.y) / 2;
            const double theta1 = std::atan2((y1 - cyp) / ry, (x1 - cxp) / rx);
            const double theta2 = std::atan2((-y1 - cyp) / ry, (-x1 - cxp) / rx);
            // Both angles come from atan2, so the difference is off by at most one turn, and a
            // single correction gives it the sign of the wanted direction. From 3 to -3 radians
            // the difference is -6; clockwise it becomes about 0.28.
            double sweep = theta2 - theta1;
            if (clockwise && sweep < 0)
                sweep += 2 * std::numbers::pi;
            else if (!clockwise && sweep > 0)
                sweep -= 2 * std::numbers::pi;
            const QRectF oval(cx - rx, cy - ry, 2 * rx, 2 * ry);
            path_.arcTo(oval, -theta1 * kDegreesPerRadian, -sweep * kDegreesPerRadian);
        }
    }
    record(ArcToPointOp{end, radius, largeArc, clockwise}, end, end);
}

void DrawPath::addArc(const Rect& rect, double startAngle, double sweepAngle)
{
    const QRectF oval = toQRectF(rect);
    // Starts a new contour at the arc's first point. Without it arcTo would draw a line there from
    // wherever the path stood.
    path_.arcMoveTo(oval, -startAngle * kDegreesPerRadian);
    path_.arcTo(oval, -startAngle * kDegreesPerRadian, -sweepAngle * kDegreesPerRadian);
    const Point start = pointAtAngle(rect, startAngle);
    // Has to be worked out before record, which moves current_ to the end of this arc.
    const bool continues = current_ && closeEnough(*current_, start);
    record(AddArcOp{rect, startAngle, sweepAngle, continues}, pointAtAngle(rect, startAngle + sweepAngle), start);
}

// The Qt geometry is taken over unchanged; the joining below affects only the recording.
void DrawPath::addPath(const DrawPath& other)
{
    path_.addPath(other.path_);
    if (!first_)
        first_ = other.first_;
    if (!ops_)
        return;
    // The operations behind other's geometry are unknown here, and a recording with a gap would no
    // longer describe the path. The recording is therefore given up for good, while the geometry
    // goes on.
    if (!other.ops_) {
        ops_.reset();
        current_.reset();
        return;
    }
    bool leading = true;
    for (const DrawPathOp& op : *other.ops_) {
        if (leading && current_) {
            leading = false;
            // The move is left out of the recording so that the contour continues. With the
            // current point at (10, 0), adding a move to (10, 0) and a line to (20, 0) records
            // just the line.
            if (const auto* move = std::get_if<MoveToOp>(&op); move && closeEnough(move->point, *current_))
                continue;
            if (const auto* arc = std::get_if<AddArcOp>(&op);
                arc && !arc->continues && closeEnough(pointAtAngle(arc->rect, arc->startAngle), *current_)) {
                // The op belongs to other, so a copy gets the flag.
                AddArcOp joined = *arc;
                joined.continues = true;
                ops_->push_back(joined);
                continue;
            }
        }
        // Only the first op can join; a later move back to the same point is a contour of its own
        // and stays recorded.
        leading = false;
        ops_->push_back(shifted(op, Point(0, 0)));
    }
    current_ = other.current_;
}

// Replays the ops through the public building methods, so that geometry, recording and current
// point advance together.
void DrawPath::appendOps(std::span<const DrawPathOp> ops)
{
    bool leading = true;
    for (const DrawPathOp& op : ops) {
        if (const auto* move = std::get_if<MoveToOp>(&op)) {
            if (leading && ops_ && current_ && closeEnough(move->point, *current_)) {
                // As addPath: a new contour for the canvas, but the recording goes on where it stands.
                path_.moveTo(move->point.x, move->point.y);
                current_ = move->point;
            } else {
                moveTo(move->point.x, move->point.y);
            }
        } else if (const auto* line = std::get_if<LineToOp>(&op)) {
            lineTo(line->point.x, line->point.y);
        } else if (const auto* cubic = std::get_if<CubicToOp>(&op)) {
            cubicTo(cubic->control1.x, cubic->control1.y, cubic->control2.x, cubic->control2.y, cubic->end.x,
                cubic->end.y);
        } else if (const auto* arc = std::get_if<ArcToPointOp>(&op)) {
            arcToPoint(arc->end, arc->radius, arc->clockwise);
        } else if (const auto* added = std::get_if<AddArcOp>(&op)) {
            // The stored continues flag is not read: addArc decides it afresh from where this path
            // stands now.
            addArc(added->rect, added->startAngle, added->sweepAngle);
        } else {
            // Reached for CloseOp, the one alternative left. A new op type added to the variant
            // needs its own branch above, or it would close the contour instead.
            close();
        }
        leading = false;
    }
}

void DrawPath::close()
{
    path_.closeSubpath();
    record(CloseOp{}, std::nullopt, std::nullopt);
}

PathFillType DrawPath::fillType() const
{
    return path_.fillRule() == Qt::WindingFill ? PathFillType::nonZero : PathFillType::evenOdd;
}

void DrawPath::setFillType(PathFillType type)
{
    path_.setFillRule(type == PathFillType::nonZero ? Qt::WindingFill : Qt::OddEvenFill);
}

Rect DrawPath::getBounds() const
{
    // boundingRect follows the curves themselves; controlPointRect would also take in control
    // points that lie off the curve.
    return fromQRectF(path_.boundingRect());
}

// Walks the Qt elements, in which arcs have already become cubics. Each piece stores the contour
// length before it: from (0, 0) to (10, 0) to (10, 5), the pieces start at 0 and 10 and the
// contour is 15 long.
std::vector<ContourMetric> DrawPath::computeMetrics() const
{
    std::vector<ContourMetric> out;
    ContourMetric contour;
    Point contourStart;
    Point last;
    auto finish = [&]() {
        // Contours without length, such as a lone move, are dropped and use up no index, so
        // indices match positions in the result.
        if (!contour.pieces_.empty() && contour.length_ > 0) {
            // Exact comparison: a contour that ends merely near its start counts as open.
            contour.closed_ = contour.pieces_.back().p3 == contourStart;
            contour.index_ = static_cast<int>(out.size());
            out.push_back(std::move(contour));
        }
        contour = ContourMetric();
    };
    const int count = path_.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path_.elementAt(i);
        const Point p(e.x, e.y);
        if (e.type == QPainterPath::MoveToElement) {
            finish();
            contourStart = p;
            last = p;
        } else if (e.type == QPainterPath::LineToElement) {
            ContourMetric::Piece piece;
            piece.p0 = last;
            piece.p3 = p;
            piece.start = contour.length_;
            piece.length = (p - last).distance();
            // Counted as zero so that the start distances of the following pieces stay finite.
            if (!std::isfinite(piece.length))
                piece.length = 0;
            contour.length_ += piece.length;
            contour.pieces_.push_back(std::move(piece));
            last = p;
        } else if (e.type == QPainterPath::CurveToElement && i + 2 < count) {
            // Qt stores a cubic as three elements: the first control point, then the second
            // control point and the end as data elements. The i += 2 below skips those two.
            const QPainterPath::Element c2 = path_.elementAt(i + 1);
            const QPainterPath::Element e3 = path_.elementAt(i + 2);
            ContourMetric::Piece piece;
            piece.cubic = true;
            piece.p0 = last;
            piece.p1 = p;
            piece.p2 = Point(c2.x, c2.y);
            piece.p3 = Point(e3.x, e3.y);
            piece.start = contour.length_;
            const Cubic c{piece.p0, piece.p1, piece.p2, piece.p3};
            const double net = (c.p1 - c.p0).distance() + (c.p2 - c.p1).distance() + (c.p3 - c.p2).distance();
            double total = 0;
            // The entry for the curve's start gives the interpolation in tAt a lower neighbour for
            // distances within the first leaf.
            piece.table.emplace_back(0.0, 0.0);
            // The tolerance grows with the curve but never falls below 1e-6: a net of 500 gives
            // 0.0005.
            measureCubic(c, 0.0, 1.0, 0, 1e-6 * std::max(1.0, net), total, piece.table);
            piece.length = total;
            contour.length_ += total;
            contour.pieces_.push_back(std::move(piece));
            last = Point(e3.x, e3.y);
            i += 2;
        }
    }
    // The last contour has no move after it to finish it.
    finish();
    return out;
}

// ---- ContourMetric ----

double ContourMetric::tAt(const Piece& piece, double local) const
{
    if (!piece.cubic)
        return piece.length > 0 ? std::clamp(local / piece.length, 0.0, 1.0) : 0.0;
    const auto& table = piece.table;
    auto it = std::lower_bound(table.begin(), table.end(), local,
                               [](const std::pair<double, double>& entry, double d) { return entry.second < d; });
    if (it == table.begin())
        return 0.0;
    // Rounding can put the distance slightly past the last entry, which then means the end of the
    // curve.
    if (it == table.end())
        return 1.0;
    const auto& [t1, d1] = *it;
    const auto& [t0, d0] = *(it - 1);
    return d1 > d0 ? t0 + (t1 - t0) * (local - d0) / (d1 - d0) : t0;
}

std::optional<PathTangent> ContourMetric::getTangentForOffset(double distance) const
{
    if (pieces_.empty() || !std::isfinite(distance))
        return std::nullopt;
    const double d = std::clamp(distance, 0.0, length_);
    // The first piece that reaches d wins, so exactly at a corner the direction is that of the
    // incoming piece. Pieces without length are passed over because they have no direction.
    auto it = std::find_if(pieces_.begin(), pieces_.end(),
                           [d](const Piece& p) { return d <= p.start + p.length && p.length > 0; });
    if (it == pieces_.end())
        it = pieces_.end() - 1;
    const Piece& piece = *it;
    const double t = tAt(piece, d - piece.start);
    Point position;
    Point direction;
    if (piece.cubic) {
        position = cubicPoint(piece.p0, piece.p1, piece.p2, piece.p3, t);
        direction = cubicDerivative(piece.p0, piece.p1, piece.p2, piece.p3, t);
    } else {
        position = piece.p0 + (piece.p3 - piece.p0) * t;
        direction = piece.p3 - piece.p0;
    }
    const double len = direction.distance();
    // A zero derivative, as where control points coincide, has no direction, so the x axis stands
    // in and no division by zero occurs.
    return PathTangent{position, len > 0 ? direction / len : Point(1, 0)};
}

DrawPath ContourMetric::extractPath(double start, double end) const
{
    DrawPath out;
    // Checked before clamping, because clamp lets NaN through. Infinite distances also give an
    // empty path and are not cut to the contour's ends.
    if (!std::isfinite(start) || !std::isfinite(end))
        return out;
    start = std::clamp(start, 0.0, length_);
    end = std::clamp(end, 0.0, length_);
    if (start >= end)
        return out;
    bool moved = false;
    for (const Piece& piece : pieces_) {
        const double a = piece.start;
        const double b = piece.start + piece.length;
        // Skipping pieces without length protects the divisions by piece.length below. A piece
        // that only touches the range stays in: for 10 to 12 on pieces of 10 and 5, the first
        // gives just the move and the second the line.
        if (b < start || a > end || piece.length <= 0)
            continue;
        const double s = std::max(start, a) - a;
        const double e = std::min(end, b) - a;
        if (piece.cubic) {
            // The cut points go through tAt, so the stretch is measured along the curve and not in
            // t.
            const Cubic sub = subCubic(Cubic{piece.p0, piece.p1, piece.p2, piece.p3}, tAt(piece, s), tAt(piece, e));
            if (!moved) {
                out.moveTo(sub.p0.x, sub.p0.y);
                moved = true;
            }
            if (e > s)
                out.cubicTo(sub.p1.x, sub.p1.y, sub.p2.x, sub.p2.y, sub.p3.x, sub.p3.y);
        } else {
            const Point from = piece.p0 + (piece.p3 - piece.p0) * (s / piece.length);
            const Point to = piece.p0 + (piece.p3 - piece.p0) * (e / piece.length);
            if (!moved) {
                out.moveTo(from.x, from.y);
                moved = true;
            }
            if (e > s)
                out.lineTo(to.x, to.y);
        }
    }
    return out;
}

} // namespace vel
