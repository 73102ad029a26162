/*
 * Checks the path type that keeps two views of the same shape: a native toolkit path for geometry
 * and a list of recorded operations for comparing and shifting. Tests build a path through the
 * drawing calls, then look at the operations, the first and current points, and the native path's
 * elements or bounds. Appending a path that does not record ends the recording but not the
 * geometry. Lengths, tangents and partial paths come from the metrics, one per contour.
 */
#include "rendering/export/draw_target.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace vel;

namespace {

constexpr double kPi = std::numbers::pi;

void expectNear(Point got, Point want, double tolerance, const std::string& what)
{
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
}

// The point halfway along the path's only contour.
Point midpoint(const DrawPath& path)
{
    const auto metrics = path.computeMetrics();
    // EXPECT_EQ does not stop a function that returns a value, so the at(0) below throws if there
    // is no contour instead of reading past the end.
    EXPECT_EQ(metrics.size(), 1u);
    return metrics.at(0).getTangentForOffset(metrics.at(0).length() / 2)->position;
}

TEST(DrawPath, ArcToPointFindsTheCentreItself)
{
    struct Case {
        const char* name;
        Point start;
        Point end;
        double radius;
        bool clockwise;
        // Where the middle of the arc must lie, which tells the two directions apart. For the
        // clockwise quarter about (5, 5) that is 5 - 5 · 0.7071 = 1.46 on both axes; for the other
        // one, about (0, 0), it is 5 · 0.7071 = 3.54.
        Point passes;
        Rect bounds;
    };
    const Case cases[] = {
        {"quarter clockwise about (5,5)", {0, 5}, {5, 0}, 5, true, {1.46, 1.46}, {0, 0, 5, 5}},
        {"quarter anticlockwise about (0,0)", {0, 5}, {5, 0}, 5, false, {3.54, 3.54}, {0, 0, 5, 5}},
        {"a radius short of half the chord grows to a half circle", {0, 0}, {10, 0}, 1, true, {5, -5}, {0, -5, 10, 0}},
        {"the same anticlockwise bulges the other way", {0, 0}, {10, 0}, 1, false, {5, 5}, {0, 0, 10, 5}},
        {"zero radius is a straight line", {0, 0}, {10, 0}, 0, true, {5, 0}, {0, 0, 10, 0}},
    };
    for (const Case& c : cases) {
        DrawPath path;
        path.moveTo(c.start.x, c.start.y);
        path.arcToPoint(c.end, Radius::circular(c.radius), c.clockwise);
        // For the chord of 10 with radius 1, the radius grows to 5 and the centre falls at (5, 0).
        // With y pointing down, clockwise from left to right passes over the top, at (5, -5).
        expectNear(midpoint(path), c.passes, 0.01, c.name);
        const Rect b = path.getBounds();
        EXPECT_NEAR(b.left, c.bounds.left, 0.01) << c.name;
        EXPECT_NEAR(b.top, c.bounds.top, 0.01) << c.name;
        EXPECT_NEAR(b.right, c.bounds.right, 0.01) << c.name;
        EXPECT_NEAR(b.bottom, c.bounds.bottom, 0.01) << c.name;
        EXPECT_EQ(path.currentPoint(), c.end) << c.name;
        ASSERT_EQ(path.ops().size(), 2u);
        const auto& op = std::get<ArcToPointOp>(path.ops()[1]);
        EXPECT_FALSE(op.largeArc) << c.name;
        EXPECT_EQ(op.clockwise, c.clockwise) << c.name;
        const QPointF last = path.path().currentPosition();
        // The zero-radius row is the one at risk here, as a division by the radius would leave
        // infinity or NaN in the path.
        EXPECT_TRUE(std::isfinite(last.x()) && std::isfinite(last.y())) << c.name;
    }
}

TEST(DrawPath, AddArcStartsAContourInRadiansClockwise)
{
    DrawPath path;
    path.moveTo(50, 50);
    path.lineTo(60, 50);
    path.addArc(Rect(-10, -10, 10, 10), 0, kPi / 2);
    // Elements 0 and 1 are the move and the line. The arc starts at (10, 0), far from (60, 50), so
    // element 2 has to be a new move and not a connecting line.
    EXPECT_EQ(path.path().elementAt(2).type, QPainterPath::MoveToElement);
    expectNear(Point(path.path().elementAt(2).x, path.path().elementAt(2).y), {10, 0}, 1e-9, "arc start");
    const QPointF end = path.path().currentPosition();
    // A quarter turn from angle 0 ends at (0, 10), below the centre, as y points down. The toolkit
    // approximates arcs with curves and gets 1e-6; the recorded end is held to 1e-12.
    expectNear(Point(end.x(), end.y()), {0, 10}, 1e-6, "toolkit end");
    expectNear(*path.currentPoint(), {0, 10}, 1e-12, "recorded end");
    EXPECT_EQ(path.firstPoint(), Point(50, 50));
}

TEST(DrawPath, RecordingEdgeCases)
{
    // Each row builds a path and lists the exact operations, first point and current point
    // expected from it. No value for a point means that the path must not report one.
    struct Case {
        const char* name;
        std::function<DrawPath()> build;
        std::vector<DrawPathOp> ops;
        std::optional<Point> first;
        std::optional<Point> current;
    };
    const Rect unit(-1, -1, 1, 1); // arcs of the unit circle
    const Case cases[] = {
        {"addArc on a new path does not continue",
         [&] {
             DrawPath p;
             p.addArc(unit, 0, kPi);
             return p;
         },
         {AddArcOp{unit, 0, kPi, false}},
         Point(1, 0),
         pointAtAngle(unit, kPi)},
        {"addArc starting 0.005 from the current point continues",
         [&] {
             // The arc starts at (1, 0). A gap of 0.005 still counts as the same point and one of
             // 0.02 in the next row does not, so the joining distance lies between them.
             DrawPath p;
             p.moveTo(1.005, 0);
             p.addArc(unit, 0, kPi);
             return p;
         },
         {MoveToOp{{1.005, 0}}, AddArcOp{unit, 0, kPi, true}},
         Point(1.005, 0),
         pointAtAngle(unit, kPi)},
        {"addArc starting 0.02 away does not",
         [&] {
             DrawPath p;
             p.moveTo(1.02, 0);
             p.addArc(unit, 0, kPi);
             return p;
         },
         {MoveToOp{{1.02, 0}}, AddArcOp{unit, 0, kPi, false}},
         Point(1.02, 0),
         pointAtAngle(unit, kPi)},
        {"addPath drops a leading move to the current point",
         [] {
             DrawPath a;
             a.moveTo(0, 0);
             a.lineTo(5, 0);
             DrawPath b;
             // Only 0.001 from where the first path ends, so the move is dropped and the line to
             // (9, 0) carries on the same contour.
             b.moveTo(5.001, 0);
             b.lineTo(9, 0);
             a.addPath(b);
             return a;
         },
         {MoveToOp{{0, 0}}, LineToOp{{5, 0}}, LineToOp{{9, 0}}},
         Point(0, 0),
         Point(9, 0)},
        {"addPath marks a leading arc from the current point as continuing",
         [&] {
             DrawPath a;
             a.moveTo(3, 0);
             a.lineTo(1, 0);
             DrawPath b;
             // On its own this arc is recorded as not continuing, since its path has no current
             // point. Appending it where a ends, at (1, 0), has to turn that flag on.
             b.addArc(unit, 0, kPi / 2);
             a.addPath(b);
             return a;
         },
         {MoveToOp{{3, 0}}, LineToOp{{1, 0}}, AddArcOp{unit, 0, kPi / 2, true}},
         Point(3, 0),
         pointAtAngle(unit, kPi / 2)},
        {"addPath keeps a leading move elsewhere",
         [] {
             DrawPath a;
             a.moveTo(0, 0);
             a.lineTo(5, 0);
             DrawPath b;
             b.moveTo(6, 0);
             b.lineTo(9, 0);
             a.addPath(b);
             return a;
         },
         {MoveToOp{{0, 0}}, LineToOp{{5, 0}}, MoveToOp{{6, 0}}, LineToOp{{9, 0}}},
         Point(0, 0),
         Point(9, 0)},
        {"addPath onto an empty path takes everything unchanged",
         [] {
             // There is no current point to compare with, so the leading move must be kept;
             // without it the contour would have no start.
             DrawPath a;
             DrawPath b;
             b.moveTo(2, 2);
             b.lineTo(4, 2);
             a.addPath(b);
             return a;
         },
         {MoveToOp{{2, 2}}, LineToOp{{4, 2}}},
         Point(2, 2),
         Point(4, 2)},
        {"addPath of a non-recording path stops recording for good",
         [] {
             DrawPath a;
             a.moveTo(0, 0);
             QPainterPath native;
             native.moveTo(1, 1);
             native.lineTo(2, 2);
             // The wrapped native path has no operations to copy. The list is emptied, including
             // the move already recorded, since a partial list would describe a different shape.
             a.addPath(DrawPath::fromPath(native));
             // Recording does not resume: the operations stay empty and the current point stays
             // unknown, though the first point is still (0, 0).
             a.lineTo(7, 7);
             return a;
         },
         {},
         Point(0, 0),
         std::nullopt},
        {"close is recorded and keeps the current point",
         [] {
             DrawPath p;
             p.moveTo(0, 0);
             p.lineTo(4, 0);
             p.lineTo(4, 4);
             // The current point stays at (4, 4), the end of the last line, and does not return to
             // the contour's start.
             p.close();
             return p;
         },
         {MoveToOp{{0, 0}}, LineToOp{{4, 0}}, LineToOp{{4, 4}}, CloseOp{}},
         Point(0, 0),
         Point(4, 4)},
    };
    for (const Case& c : cases) {
        const DrawPath path = c.build();
        EXPECT_EQ(path.ops(), c.ops) << c.name;
        EXPECT_EQ(path.firstPoint(), c.first) << c.name;
        // Arc ends come from sine and cosine, so two known points are compared with a tolerance;
        // otherwise both must be missing.
        if (c.current && path.currentPoint()) {
            expectNear(*path.currentPoint(), *c.current, 1e-12, c.name);
        } else {
            EXPECT_EQ(path.currentPoint().has_value(), c.current.has_value()) << c.name;
        }
    }
}

TEST(DrawPath, NonRecordingPathStillChangesItsGeometry)
{
    DrawPath a;
    a.moveTo(0, 0);
    QPainterPath native;
    native.moveTo(1, 1);
    native.lineTo(2, 2);
    a.addPath(DrawPath::fromPath(native));
    EXPECT_FALSE(a.records());
    a.lineTo(7, 7);
    EXPECT_TRUE(a.ops().empty());
    // The native path still receives the line, so drawing stays right even when there are no
    // operations to compare.
    EXPECT_EQ(a.path().currentPosition(), QPointF(7, 7));
}

TEST(DrawPath, FillRuleDefaultsToNonZeroAndIsNotRecorded)
{
    DrawPath path;
    EXPECT_EQ(path.fillType(), PathFillType::nonZero);
    EXPECT_EQ(path.path().fillRule(), Qt::WindingFill);
    path.setFillType(PathFillType::evenOdd);
    EXPECT_EQ(path.path().fillRule(), Qt::OddEvenFill);
    // As the rule is no operation, two paths that differ only in fill rule have equal lists; a
    // comparison that cares must look at fillType() too.
    EXPECT_TRUE(path.ops().empty());
    QPainterPath native; // Qt's own default is odd-even; a wrapped path keeps it
    EXPECT_EQ(DrawPath::fromPath(native).fillType(), PathFillType::evenOdd);
}

TEST(DrawPathOp, EqualityHashAndShift)
{
    EXPECT_EQ(DrawPathOp(MoveToOp{{1, 2}}), DrawPathOp(MoveToOp{{1, 2}}));
    EXPECT_EQ(hashOf(MoveToOp{{1, 2}}), hashOf(MoveToOp{{1, 2}}));
    // A move and a line to the same point hold the same numbers, so both equality and hash must
    // include the kind of operation.
    EXPECT_NE(DrawPathOp(MoveToOp{{1, 2}}), DrawPathOp(LineToOp{{1, 2}}));
    EXPECT_NE(hashOf(MoveToOp{{1, 2}}), hashOf(LineToOp{{1, 2}}));
    EXPECT_EQ(hashOf(CloseOp{}), hashOf(CloseOp{}));
    EXPECT_EQ(shifted(CloseOp{}, {3, 4}), DrawPathOp(CloseOp{}));
    // A shift moves positions only: the rectangle goes from (0, 0, 2, 2) to (3, 4, 5, 6), while
    // the angles and the continuing flag stay. In the same way the next check moves an arc's end
    // but not its radius.
    EXPECT_EQ(shifted(AddArcOp{Rect(0, 0, 2, 2), 1, 2, true}, {3, 4}), DrawPathOp(AddArcOp{Rect(3, 4, 5, 6), 1, 2, true}));
    EXPECT_EQ(shifted(ArcToPointOp{{1, 1}, {2, 3}, false, true}, {1, 0}),
              DrawPathOp(ArcToPointOp{{2, 1}, {2, 3}, false, true}));
    EXPECT_EQ(shifted(CubicToOp{{0, 0}, {1, 1}, {2, 2}}, {1, 1}), DrawPathOp(CubicToOp{{1, 1}, {2, 2}, {3, 3}}));
}

TEST(DrawPathMetrics, MeasuresEachContourOnItsOwn)
{
    DrawPath twelve;
    twelve.moveTo(0, 0);
    twelve.lineTo(12, 0);
    const auto line = twelve.computeMetrics();
    ASSERT_EQ(line.size(), 1u);
    EXPECT_DOUBLE_EQ(line[0].length(), 12);
    // The offsets are distances along the contour, and the piece is itself a recording path that
    // starts with its own move.
    const DrawPath piece = line[0].extractPath(1.5, 4.5);
    EXPECT_EQ(piece.ops(), (std::vector<DrawPathOp>{MoveToOp{{1.5, 0}}, LineToOp{{4.5, 0}}}));

    DrawPath quarter;
    quarter.addArc(Rect(-10, -10, 10, 10), 0, kPi / 2);
    const auto arc = quarter.computeMetrics();
    ASSERT_EQ(arc.size(), 1u);
    // A quarter of a circle of radius 10 is 10 · π / 2 = 15.708 long. Halfway is at 45 degrees, so
    // both coordinates are 10 · 0.7071, and the direction is a unit vector pointing left and down.
    EXPECT_NEAR(arc[0].length(), 15.708, 0.01);
    const auto half = arc[0].getTangentForOffset(arc[0].length() / 2);
    expectNear(half->position, {7.0711, 7.0711}, 0.01, "half way");
    expectNear(half->vector, {-0.7071, 0.7071}, 0.01, "direction");
    const DrawPath firstHalf = arc[0].extractPath(0, arc[0].length() / 2);
    expectNear(*firstHalf.currentPoint(), {7.0711, 7.0711}, 0.01, "extracted end");
    expectNear(*firstHalf.firstPoint(), {10, 0}, 1e-9, "extracted start");

    DrawPath two;
    two.moveTo(0, 0);
    two.lineTo(3, 0);
    two.moveTo(10, 0);
    two.lineTo(10, 4);
    two.moveTo(20, 20); // a lone move is no contour
    const auto both = two.computeMetrics();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_DOUBLE_EQ(both[0].length(), 3);
    EXPECT_DOUBLE_EQ(both[1].length(), 4);
    // A piece never runs on into the next contour.
    EXPECT_EQ(both[0].extractPath(2, 100).ops(), (std::vector<DrawPathOp>{MoveToOp{{2, 0}}, LineToOp{{3, 0}}}));
    // A piece of zero length has no operations at all, not even a move.
    EXPECT_TRUE(both[1].extractPath(3, 3).ops().empty());

    DrawPath square;
    square.moveTo(0, 0);
    square.lineTo(5, 0);
    square.lineTo(5, 5);
    square.close();
    const auto closed = square.computeMetrics();
    ASSERT_EQ(closed.size(), 1u);
    // Only three corners are drawn, so the closing edge is the diagonal from (5, 5) back to (0,
    // 0). It counts towards the length: 5 + 5 + 7.071 = 17.071.
    EXPECT_NEAR(closed[0].length(), 5 + 5 + std::sqrt(50.0), 1e-9);
    EXPECT_TRUE(closed[0].isClosed());
}

} // namespace
