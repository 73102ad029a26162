/*
 * Checks strokeOutline against Qt's own stroker by the pixels their outlines fill, not by the
 * outlines' elements, which may differ. A path goes through byQtStroker and byUs, which magnify
 * curved paths by the view's scale and hand the outline to a CoverageFill with the same transform
 * and colour; firstDifference then demands equal pixels. When strokeOutline returns false, byUs
 * gives a null image, and the tests check that this happens for just the expected paths. Further
 * tests compare outlines made on several threads with serial ones, and feed in values that are not
 * finite or are very large.
 */
#include "rendering/canvas/stroke_outline.h"

#include "rendering/canvas/coverage_fill.h"

#include <gtest/gtest.h>

#include <QPainterPathStroker>
#include <QPen>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>

using namespace vel;

namespace {

// Side of the square images; firstDifference walks this size and asks neither image for its own,
// so both have to be made with it.
constexpr int kSize = 160;

bool hasCurves(const QPainterPath& path)
{
    for (int i = 0; i < path.elementCount(); ++i) {
        if (path.elementAt(i).isCurveTo())
            return true;
    }
    return false;
}

// The longer of the images of the two unit axes, leaving out translation. A rotation by 23 degrees
// with a scale of 1.5 gives 1.5, since the squared sine and cosine add up to one.
double scaleOf(const QTransform& m)
{
    return std::sqrt(std::max(m.m11() * m.m11() + m.m12() * m.m12(), m.m21() * m.m21() + m.m22() * m.m22()));
}

// Qt's stroker's outline filled as the canvas fills it: a path with curves stroked magnified by the scale.
QImage byQtStroker(const QPainterPath& path, double width, Qt::PenCapStyle cap, const QTransform& device)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The fill is bounded by the image, so parts of an outline beyond it are cut off.
    CoverageFill fill(image.rect());
    QPen pen(Qt::black, width);
    pen.setCapStyle(cap);
    pen.setJoinStyle(Qt::RoundJoin);
    const double scale = scaleOf(device);
    // Straight lines need no magnifying, as there is no curve to approximate, so they are stroked
    // at their own size under every view.
    if (scale == 1 || !hasCurves(path)) {
        fill.addPath(QPainterPathStroker(pen).createStroke(path), device);
    } else {
        // Path and pen grow together and the fill's transform shrinks the outline again before the
        // view is applied (the left factor acts first). Under the view of scale 4, a width of 10
        // is stroked as 40, taken back by 1/4 and then enlarged by 4, so the curve is approximated
        // at the size it is drawn.
        pen.setWidthF(width * scale);
        fill.addPath(QPainterPathStroker(pen).createStroke(QTransform::fromScale(scale, scale).map(path)),
                     QTransform::fromScale(1 / scale, 1 / scale) * device, scale);
    }
    // Opaque black over a transparent image leaves the coverage in each pixel's alpha. The winding
    // rule keeps places where an outline overlaps itself filled.
    fill.fill(image, Qt::WindingFill, 0xff000000, CoverageBlend::sourceOver);
    return image;
}

// Our outline filled the same way; null when it is left to Qt.
QImage byUs(const QPainterPath& path, double width, Qt::PenCapStyle cap, const QTransform& device)
{
    // Has to choose the scale as byQtStroker does, or the two outlines would be made at different
    // sizes. The path is passed unmagnified with the scale beside it, while the width is already
    // multiplied.
    const double scale = hasCurves(path) ? scaleOf(device) : 1.0;
    std::vector<QPainterPath::Element> outline;
    if (!strokeOutline(path, scale, width * scale, cap, outline))
        return {};
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    CoverageFill fill(image.rect());
    fill.addPath(outline, QTransform::fromScale(1 / scale, 1 / scale) * device, scale);
    fill.fill(image, Qt::WindingFill, 0xff000000, CoverageBlend::sourceOver);
    return image;
}

// Where the two differ, as text (empty when they do not).
std::string firstDifference(const QImage& a, const QImage& b)
{
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Whole pixels are compared, though only the alphas are reported; these hold the
            // coverage, as the fill is black. The first argument's value comes first in the text.
            if (a.pixel(x, y) != b.pixel(x, y)) {
                return std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(qAlpha(a.pixel(x, y))) + " vs "
                    + std::to_string(qAlpha(b.pixel(x, y)));
            }
        }
    }
    return {};
}

QPainterPath lines(std::initializer_list<std::pair<QPointF, QPointF>> pairs)
{
    QPainterPath path;
    for (const auto& [a, b] : pairs) {
        // Each pair starts a subpath of its own, so lines that share an end point still have two
        // ends there and no join.
        path.moveTo(a);
        path.lineTo(b);
    }
    return path;
}

QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    // Needs at least one point, as the first is read unchecked. The points form one subpath, so
    // inner ones are corners that need a join.
    path.moveTo(*points.begin());
    for (auto it = points.begin() + 1; it != points.end(); ++it)
        path.lineTo(*it);
    return path;
}

// A circular arc from `start` degrees sweeping `sweep`, each subpath on its own as the lines' corners are.
QPainterPath arcs(std::initializer_list<std::array<double, 5>> arcs) // centre x, y, radius, start, sweep
{
    QPainterPath path;
    for (const auto& a : arcs) {
        // For centre (80, 80) and radius 50 the box is 30, 30, 100, 100.
        const QRectF box(a[0] - a[2], a[1] - a[2], 2 * a[2], 2 * a[2]);
        // Moving to the arc's start first opens a new subpath; arcTo alone would draw a line to it
        // from the current point.
        path.arcMoveTo(box, a[3]);
        path.arcTo(box, a[3], a[4]);
    }
    return path;
}

QPainterPath cubic(QPointF a, QPointF b, QPointF c, QPointF d)
{
    QPainterPath path;
    path.moveTo(a);
    path.cubicTo(b, c, d);
    return path;
}

// One path and pen, with the answer expected of strokeOutline under every view.
struct Case {
    const char* name;
    QPainterPath path;
    double width;
    Qt::PenCapStyle cap;
    bool made; // whether we make it rather than Qt
};

// Each case under these views: the canvas magnifies a path with curves by the scale before stroking it.
const QTransform kViews[] = {
    QTransform(),
    QTransform::fromTranslate(0.37, -0.61),
    QTransform::fromScale(0.5, 0.5) * QTransform::fromTranslate(20.3, 10.1),
    QTransform::fromScale(2, 2) * QTransform::fromTranslate(-60.25, -40.5),
    QTransform::fromScale(4, 4) * QTransform::fromTranslate(-200.4, -170.7),
    QTransform().translate(80, 80).rotate(23).scale(1.5, 1.5).translate(-80, -80),
};

TEST(StrokeOutline, FillsAsQtsStrokerOutlineFills)
{
    // The sizes reach limits on purpose: a line about 0.02 long under a pen of 12, and an arc of
    // radius 3 under a pen of 60, whose half width of 30 goes far past the centre on the inner
    // side.
    const Case cases[] = {
        {"a line, flat ends", lines({{{12.5, 20.25}, {140.7, 131.1}}}), 9.3, Qt::FlatCap, true},
        {"a line, round ends", lines({{{12.5, 20.25}, {140.7, 131.1}}}), 17, Qt::RoundCap, true},
        {"a thin line", lines({{{10, 80.3}, {150, 82.9}}}), 1.2, Qt::FlatCap, true},
        {"a wide line", lines({{{30, 40}, {120, 100}}}), 60, Qt::RoundCap, true},
        {"a very short line", lines({{{80, 80}, {80.02, 80.01}}}), 12, Qt::RoundCap, true},
        {"separate lines crossing", lines({{{10, 10}, {150, 150}}, {{150, 10}, {10, 150}}, {{80, 5}, {80, 155}}}), 11,
         Qt::FlatCap, true},
        {"lines meeting end to end", lines({{{10, 100}, {80, 40}}, {{80, 40}, {150, 100}}}), 14, Qt::FlatCap, true},
        {"subpaths of one point", [] {
             QPainterPath p = lines({{{20, 30}, {130, 40}}});
             p.moveTo(50, 50);
             p.moveTo(60, 90);
             p.lineTo(100, 120);
             return p;
         }(), 8, Qt::RoundCap, true},
        {"quarter circles", arcs({{80, 80, 50, 0, 90}, {80, 80, 50, 180, 90}}), 10, Qt::FlatCap, true},
        {"small arcs, wide pen", arcs({{50, 60, 12, 30, 70}, {110, 100, 5, 200, -80}}), 37, Qt::FlatCap, true},
        {"an arc narrower than the pen", arcs({{80, 80, 3, 10, 90}}), 60, Qt::RoundCap, true},
        {"a large shallow arc", arcs({{80, 900, 850, 80, 14}}), 6, Qt::RoundCap, true},
        {"a gentle curve", cubic({10, 140}, {50, 60}, {100, 30}, {150, 20}), 21, Qt::FlatCap, true},
        {"a curve going on as a line", [] {
             // A quarter circle of radius 40 about (80, 80). Its last control point and its end
             // both have y = 120, so it arrives level and the line goes on in the same direction
             // without a corner.
             QPainterPath p = cubic({40, 80}, {40, 102.09}, {57.91, 120}, {80, 120});
             p.lineTo(140, 120);
             return p;
         }(), 12, Qt::FlatCap, true},
        // Left to Qt: joins, closed subpaths, curves turning both ways or sharply, other ends.
        {"a sharp turn", polyline({{20, 20}, {140, 40}, {60, 140}}), 17, Qt::FlatCap, false},
        {"doubling back", polyline({{20, 80}, {140, 80}, {40, 80}}), 15, Qt::RoundCap, false},
        {"a closed triangle", [] {
             QPainterPath p = polyline({{20, 20}, {140, 40}, {60, 140}});
             p.closeSubpath();
             return p;
         }(), 9, Qt::FlatCap, false},
        {"an S curve", cubic({12, 140}, {30, 10}, {90, 170}, {148, 20}), 12, Qt::RoundCap, false},
        {"a curve turning back", cubic({20, 20}, {150, 40}, {150, 120}, {30, 140}), 12, Qt::FlatCap, false},
        {"square ends", lines({{{12.5, 20.25}, {140.7, 131.1}}}), 9, Qt::SquareCap, false},
    };
    for (const Case& c : cases) {
        for (std::size_t v = 0; v < std::size(kViews); ++v) {
            SCOPED_TRACE(std::string(c.name) + ", view " + std::to_string(v));
            const QImage ours = byUs(c.path, c.width, c.cap, kViews[v]);
            // Checked both ways: a path that should be left to Qt fails the test if an outline is
            // made, just as a missing outline does.
            ASSERT_EQ(!ours.isNull(), c.made);
            if (!ours.isNull()) {
                EXPECT_EQ(firstDifference(byQtStroker(c.path, c.width, c.cap, kViews[v]), ours), "");
            }
        }
    }
}

// Corners of every size and turn, as the lines round them, under pens from a pixel to 60 wide.
TEST(StrokeOutline, ArcsOfAnySizeFillAsQtsStrokerOutlineFills)
{
    // A fixed seed gives the same arcs on each run with the same standard library.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    int made = 0;
    for (int i = 0; i < 300; ++i) {
        // The product of two draws favours small radii within 1 to 121: two draws of 0.5 give 31,
        // not 61.
        const double radius = 1 + 120 * unit(random) * unit(random);
        // From 1 to 90 degrees either way round, so no arc turns by more than a quarter circle.
        const double sweep = (1 + 89 * unit(random)) * (unit(random) < 0.5 ? -1 : 1);
        const QPointF centre(40 + 80 * unit(random), 40 + 80 * unit(random));
        const QPainterPath path = arcs({{centre.x(), centre.y(), radius, 360 * unit(random), sweep}});
        const double width = 1 + 59 * unit(random);
        const Qt::PenCapStyle cap = i % 2 ? Qt::RoundCap : Qt::FlatCap;
        // The six views take turns, 50 arcs each. Even i pairs flat ends with views 0, 2 and 4,
        // odd i round ends with 1, 3 and 5.
        const QTransform& view = kViews[static_cast<std::size_t>(i) % std::size(kViews)];
        SCOPED_TRACE("radius " + std::to_string(radius) + ", sweep " + std::to_string(sweep) + ", width "
                     + std::to_string(width) + ", view " + std::to_string(i % std::size(kViews)));
        const QImage ours = byUs(path, width, cap, view);
        // A declined arc has nothing to compare, but it is not forgiven: the count after the loop
        // must reach 300.
        if (ours.isNull())
            continue;
        ++made;
        ASSERT_EQ(firstDifference(byQtStroker(path, width, cap, view), ours), "");
    }
    EXPECT_EQ(made, 300);
}

// The scratch the outlines are made in is each thread's own: outlines made side by side are the serial ones.
TEST(StrokeOutline, SideBySideOutlinesAreTheSerialOnes)
{
    std::vector<QPainterPath> paths;
    for (int i = 0; i < 40; ++i) {
        // Radii run from 3 to 100.5 and the first sweep from 90 down to 51 degrees, so each path
        // has its own outline and a mix-up between threads would show.
        const double r = 3 + i * 2.5;
        paths.push_back(arcs({{80, 80, r, i * 17.0, 90.0 - i}, {40, 120, r / 2, 300 - i * 7.0, -40}}));
        paths.back().moveTo(10, i);
        paths.back().lineTo(150, 150 - i);
    }
    const auto outlinesOf = [&paths] {
        std::vector<std::vector<QPainterPath::Element>> all;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // Each outline gets a fresh vector, so nothing carries over from the one before.
            all.emplace_back();
            EXPECT_TRUE(strokeOutline(paths[i], 2.5, 4 + static_cast<double>(i), i % 2 ? Qt::RoundCap : Qt::FlatCap,
                                      all.back()));
        }
        return all;
    };
    const auto serial = outlinesOf();
    // Sized before any thread starts and not resized after, because each thread keeps a reference
    // to its own element.
    std::vector<std::vector<std::vector<QPainterPath::Element>>> made(4);
    std::vector<std::thread> running;
    for (auto& m : made)
        running.emplace_back([&m, &outlinesOf] {
            // Repeating the work makes it likelier that the threads really overlap; the last
            // round's outlines are the ones compared.
            for (int round = 0; round < 20; ++round)
                m = outlinesOf();
        });
    // All threads must have ended before their results are read.
    for (std::thread& t : running)
        t.join();
    for (const auto& m : made) {
        ASSERT_EQ(m.size(), serial.size());
        for (std::size_t i = 0; i < m.size(); ++i) {
            // The sizes are asserted first, since the loop below indexes both. Coordinates are
            // compared exactly: the same input should take the same arithmetic on any thread.
            ASSERT_EQ(m[i].size(), serial[i].size());
            for (std::size_t k = 0; k < m[i].size(); ++k) {
                ASSERT_EQ(m[i][k].type, serial[i][k].type);
                ASSERT_EQ(m[i][k].x, serial[i][k].x);
                ASSERT_EQ(m[i][k].y, serial[i][k].y);
            }
        }
    }
}

// Points that are not numbers are left to Qt; huge coordinates neither hang nor reach outside the image.
TEST(StrokeOutline, DegenerateInputIsLeftToQtOrStaysInTheImage)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // A path takes no such point from lineTo; one is put in place.
    const auto withPoint = [](QPainterPath path, int i, double x, double y) {
        // The path is taken by value, so the change stays in this copy. Index 0 is the starting
        // point; index 2 of the arc below is a control point of its curve.
        path.setElementPositionAt(i, x, y);
        return path;
    };
    std::vector<QPainterPath::Element> outline;
    EXPECT_FALSE(strokeOutline(withPoint(lines({{{10, 10}, {30, 50}}}), 1, nan, 50), 1, 10, Qt::FlatCap, outline));
    EXPECT_FALSE(strokeOutline(withPoint(lines({{{10, 10}, {30, 50}}}), 0, 10, -inf), 1, 10, Qt::FlatCap, outline));
    EXPECT_FALSE(strokeOutline(withPoint(arcs({{80, 80, 50, 0, 90}}), 2, inf, 50), 1, 10, Qt::RoundCap, outline));
    // With a sound path, the scale and the width are each put out of range in turn: not a number,
    // infinite, zero.
    EXPECT_FALSE(strokeOutline(arcs({{80, 80, 50, 0, 90}}), nan, 10, Qt::FlatCap, outline));
    EXPECT_FALSE(strokeOutline(arcs({{80, 80, 50, 0, 90}}), 1, inf, Qt::FlatCap, outline));
    EXPECT_FALSE(strokeOutline(arcs({{80, 80, 50, 0, 90}}), 1, 0, Qt::FlatCap, outline));

    const QPainterPath huge = [] {
        QPainterPath p = arcs({{1e9, -3e8, 2e9, 100, 80}});
        p.moveTo(-1e12, 80);
        p.lineTo(1e12, 81);
        return p;
    }();
    ASSERT_TRUE(strokeOutline(huge, 2, 20, Qt::RoundCap, outline));
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Smaller than the image, so that keeping to this rectangle is told apart from merely keeping
    // to the image.
    CoverageFill fill(QRect(10, 20, 100, 100));
    // The outline was made at scale 2 with width 20, so halving it gives a band 10 wide around y =
    // 80.5, within rows 20 to 119.
    fill.addPath(outline, QTransform::fromScale(0.5, 0.5), 2);
    const QRect drawn = fill.fill(image, Qt::WindingFill, 0xff000000, CoverageBlend::sourceOver);
    EXPECT_TRUE(QRect(10, 20, 100, 100).contains(drawn));
    // The line crosses the rectangle, so drawing nothing would also be wrong.
    EXPECT_FALSE(drawn.isEmpty());
}

} // namespace
