/*
 * Fills the same shapes with CoverageFill and with QPainter over one textured backdrop and
 * compares the results byte by byte. byQt and byUs each turn a Case into an image, and compare
 * measures how far the two lie apart and how much each changed the backdrop. Beyond those
 * tolerances, pixels well inside a shape must be equal and pixels outside the clip untouched.
 * Further tests cover tiles against a whole frame, masks made from clip paths, and input that is
 * huge or not finite. Each fill takes its clip first, then its paths or lines, and is painted
 * last.
 */
#include "rendering/canvas/coverage_fill.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using namespace vel;

namespace {

// Side of the square test images in pixels. The shapes below are placed for this size.
constexpr int kSize = 160;

// Joins every second of the evenly spaced points, so five are visited as 0, 2, 4, 1, 3 and the
// middle is wound twice: a winding fill paints it, an odd-even fill leaves it empty. The count
// must be odd, as six would only trace one triangle twice. The quarter turn taken off puts the
// first point at the top, since y grows downwards.
QPainterPath star(QPointF centre, double radius, int points)
{
    QPainterPath path;
    for (int i = 0; i < points; ++i) {
        const double a = 2 * M_PI * (i * 2 % points) / points - M_PI / 2;
        const QPointF p = centre + QPointF(std::cos(a), std::sin(a)) * radius;
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// Returns the stroke's outline as a path to be filled, so both sides of a comparison start from
// the same geometry and neither strokes anything itself.
QPainterPath strokeOf(const QPainterPath& path, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    QPen pen(Qt::black, width);
    pen.setCapStyle(cap);
    pen.setJoinStyle(join);
    QPainterPathStroker stroker(pen);
    stroker.setCurveThreshold(0.25);
    return stroker.createStroke(path);
}

// Needs at least one point, because the first is read unchecked. The path is left open: most
// callers stroke it, and the thin sliver relies on the fill to close it.
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    path.moveTo(*points.begin());
    for (const QPointF& p : points)
        path.lineTo(p);
    return path;
}

QPainterPath curvedLine()
{
    QPainterPath path;
    path.moveTo(12.3, 140.6);
    path.cubicTo(30, 10, 90, 170, 148.2, 20.7);
    path.quadTo(100, 60, 40, 30);
    return path;
}

struct Case {
    std::string name;
    QPainterPath path = {};
    Qt::FillRule rule = Qt::WindingFill;
    // Not premultiplied: the translucent case uses 0x80e04010, whose red of 0xe0 is above its
    // alpha of 0x80, and byQt reads it through QColor::fromRgba.
    QRgb colour = 0xff2060c0;
    double opacity = 1.0;
    // In image pixels; the transform below moves the path but not the clip.
    QRect clip = QRect(0, 0, kSize, kSize);
    QTransform transform = {};
    // Erases to transparent instead of blending, in which case the colour is ignored.
    bool clear = false;
};

std::vector<Case> cases()
{
    std::vector<Case> out;
    out.push_back({"thin sliver", polyline({{10.2, 10.7}, {150.6, 60.3}, {149.9, 61.1}}), Qt::WindingFill});
    out.push_back({"thick polyline, round joins",
                   strokeOf(polyline({{20, 20}, {140, 40}, {60, 140}, {130, 120}}), 17.3, Qt::FlatCap, Qt::RoundJoin)});
    out.push_back({"thick polyline, round caps",
                   strokeOf(polyline({{20.4, 140.1}, {80.7, 20.2}, {140.3, 140.8}}), 23.9, Qt::RoundCap, Qt::RoundJoin)});
    out.push_back({"thin stroke", strokeOf(polyline({{5, 80}, {155, 83.3}, {80, 150}}), 1.6, Qt::FlatCap, Qt::RoundJoin)});
    out.push_back({"curves", strokeOf(curvedLine(), 12.4, Qt::RoundCap, Qt::RoundJoin)});
    Case ellipse{"ellipse"};
    ellipse.path.addEllipse(QPointF(81.3, 77.9), 60.2, 41.7);
    out.push_back(ellipse);
    out.push_back({"self-overlap, winding", star({80, 80}, 70, 5), Qt::WindingFill});
    out.push_back({"self-overlap, odd-even", star({80.4, 79.6}, 70, 5), Qt::OddEvenFill});
    Case nested{"nested rings, odd-even"};
    nested.path.addEllipse(QPointF(80, 80), 70, 70);
    // Off centre by 3.5 and -1.75 but still inside the larger circle, so the odd-even rule leaves
    // a hole and a ring of uneven width.
    nested.path.addEllipse(QPointF(83.5, 78.25), 40, 40);
    nested.rule = Qt::OddEvenFill;
    out.push_back(nested);
    Case clipped{"clipped", strokeOf(curvedLine(), 20, Qt::RoundCap, Qt::RoundJoin)};
    clipped.clip = QRect(30, 25, 90, 70);
    out.push_back(clipped);
    out.push_back({"opacity", star({80, 80}, 70, 7), Qt::WindingFill, 0xff20c060, 0.55});
    out.push_back({"translucent colour", strokeOf(curvedLine(), 14, Qt::FlatCap, Qt::RoundJoin), Qt::WindingFill, 0x80e04010});
    Case offset{"sub-pixel offsets under a scale", strokeOf(curvedLine(), 6, Qt::RoundCap, Qt::RoundJoin)};
    // Qt applies the left factor first: the point x = 12.3 moves to 12.67 and is then scaled to
    // about 11.78.
    offset.transform = QTransform::fromTranslate(0.37, -0.61) * QTransform::fromScale(0.93, 0.93);
    out.push_back(offset);
    Case turned{"turned", star({80, 80}, 60, 5), Qt::WindingFill};
    // Chained calls act on a point in reverse order: the star's centre goes to the origin, the
    // star turns by 17 degrees, and the centre goes back to (80, 80).
    turned.transform = QTransform().translate(80, 80).rotate(17).translate(-80, -80);
    out.push_back(turned);
    Case clear{"clear", strokeOf(curvedLine(), 15, Qt::FlatCap, Qt::RoundJoin)};
    clear.clear = true;
    out.push_back(clear);
    return out;
}

// A backdrop with some texture, so that blending shows.
QImage backdrop()
{
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    // The alpha runs from 128 to 255, so a wrong blend of the destination's alpha shows as well as
    // a wrong colour. Each value is premultiplied first because setPixel stores it as given in
    // this format.
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x)
            image.setPixel(x, y, qPremultiply(qRgba(x * 255 / kSize, 200, y * 255 / kSize, 128 + (x + y) % 128)));
    }
    return image;
}

QImage byQt(const Case& c, const QImage& start)
{
    QImage image = start;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before the transform, while painter coordinates are still image pixels. After
    // setTransform the clip would be scaled or turned along with the path.
    p.setClipRect(c.clip);
    p.setOpacity(c.opacity);
    p.setPen(Qt::NoPen);
    p.setTransform(c.transform);
    QPainterPath path = c.path;
    path.setFillRule(c.rule);
    if (c.clear) {
        // Source mode puts the brush in place of what is there; under the default mode a
        // transparent brush would change nothing.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setBrush(Qt::transparent);
    } else {
        p.setBrush(QColor::fromRgba(c.colour));
    }
    p.drawPath(path);
    return image;
}

QImage byUs(const Case& c, const QImage& start)
{
    QImage image = start;
    CoverageFill fill(c.clip);
    // The transform goes in with the path, while the clip given to the constructor stays in image
    // pixels, as in byQt.
    fill.addPath(c.path, c.transform);
    fill.fill(image, c.rule, c.clear ? 0u : c.colour, c.clear ? CoverageBlend::source : CoverageBlend::sourceOver,
              c.opacity);
    return image;
}

struct Difference {
    int most = 0;
    double mean = 0; // over the pixels either changed
    // Summed absolute change of the channel bytes from the starting image, for the first and the
    // second image compared.
    double coverageA = 0, coverageB = 0;
};

// The three images must have the same size and 32-bit pixels, since the rows are read directly as
// QRgb and only the first image's size bounds the loops.
Difference compare(const QImage& a, const QImage& b, const QImage& start)
{
    Difference d;
    long changed = 0;
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        const auto* ps = reinterpret_cast<const QRgb*>(start.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            int most = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const int ca = (pa[x] >> shift) & 0xff, cb = (pb[x] >> shift) & 0xff, cs = (ps[x] >> shift) & 0xff;
                most = std::max(most, std::abs(ca - cb));
                d.coverageA += std::abs(ca - cs);
                d.coverageB += std::abs(cb - cs);
            }
            // Pixels that neither fill touched are left out of the mean; a thin shape's edge
            // errors would otherwise vanish among thousands of untouched zeros. If 100 pixels
            // changed and their largest differences sum to 30, the mean is 0.3.
            if (pa[x] != ps[x] || pb[x] != ps[x]) {
                ++changed;
                total += most;
            }
            d.most = std::max(d.most, most);
        }
    }
    d.mean = changed ? total / changed : 0;
    return d;
}

TEST(CoverageFill, FillsAsQtFillsWithinALevelOrTwoAtEdges)
{
    const QImage start = backdrop();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const QImage qt = byQt(c, start);
        const QImage ours = byUs(c, start);
        const Difference d = compare(qt, ours, start);
        EXPECT_LE(d.most, 2);
        EXPECT_LT(d.mean, 0.5);
        // Stops this case when Qt painted nothing, which would make the ratio below a division by
        // zero.
        ASSERT_GT(d.coverageA, 0);
        // Catches a fill that is slightly heavy or light everywhere: errors of one level pass the
        // limits above, but when they all lean one way the total change drifts from Qt's.
        EXPECT_NEAR(d.coverageB / d.coverageA, 1.0, 0.005);
        // Pixels the shape covers whole are the same; outside the clip nothing changes.
        Case opaque = c;
        // Opaque black on a transparent image turns Qt's coverage of each pixel into its alpha.
        // Clearing is switched off because it would leave this image empty; path, rule, clip and
        // transform stay as they are.
        opaque.colour = 0xff000000;
        opaque.opacity = 1;
        opaque.clear = false;
        QImage coverage(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
        coverage.fill(Qt::transparent);
        coverage = byQt(opaque, coverage);
        // Covered, and so are its neighbours (Qt shows a pixel covered all but a 256th as covered).
        const auto inside = [&coverage](int x, int y) {
            // The range is cut at the image's border, so an edge pixel is judged only by the
            // neighbours it has.
            for (int j = std::max(y - 1, 0); j <= std::min(y + 1, kSize - 1); ++j) {
                for (int i = std::max(x - 1, 0); i <= std::min(x + 1, kSize - 1); ++i) {
                    if (qAlpha(coverage.pixel(i, j)) != 255)
                        return false;
                }
            }
            return true;
        };
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                // The clip is tested first, so pixels outside it are compared with the backdrop.
                // Those inside it but near an edge of the shape meet neither check and are held
                // only to the tolerances above.
                if (!c.clip.contains(x, y)) {
                    ASSERT_EQ(ours.pixel(x, y), start.pixel(x, y)) << x << "," << y;
                } else if (inside(x, y)) {
                    ASSERT_EQ(ours.pixel(x, y), qt.pixel(x, y)) << x << "," << y;
                }
            }
        }
    }
}

// Tiles and the whole frame fill the same shape under different clips and origins: the pixels they share
// are the same to the bit, whichever clip cuts the shape and however far it is moved by whole pixels.
TEST(CoverageFill, ClipsAndWholePixelMovesLeaveSharedPixelsTheSame)
{
    const QPainterPath shape = strokeOf(curvedLine(), 13.7, Qt::RoundCap, Qt::RoundJoin);
    const QImage start = backdrop();
    QImage whole = start;
    {
        CoverageFill fill(whole.rect());
        fill.addPath(shape, QTransform::fromTranslate(0.3, 0.45));
        fill.fill(whole, Qt::WindingFill, 0xc0a03060, CoverageBlend::sourceOver);
    }
    const struct {
        QRect clip;
        QPoint moved; // the tile's image starts here in the frame
    } tiles[] = {
        {QRect(0, 0, 64, 64), QPoint(0, 0)},
        {QRect(0, 0, 64, 64), QPoint(64, 0)},
        {QRect(0, 0, 64, 64), QPoint(37, 91)},
        {QRect(5, 9, 40, 30), QPoint(100, 60)},
        {QRect(10, 0, 1, 64), QPoint(70, 30)},
    };
    for (const auto& t : tiles) {
        SCOPED_TRACE(std::to_string(t.moved.x()) + "," + std::to_string(t.moved.y()));
        // A tile may reach past the frame: the one at (100, 60) runs to x = 163 in an image 160
        // wide. QImage::copy fills that part with transparent pixels, and the loop below skips it.
        QImage tile = start.copy(QRect(t.moved, QSize(64, 64)));
        CoverageFill fill(t.clip);
        // Taking off the tile's origin moves the shape by whole pixels, so its edges cut each
        // pixel at the same fraction as in the frame: 0.3 becomes -99.7 for the tile at x = 100.
        fill.addPath(shape, QTransform::fromTranslate(0.3 - t.moved.x(), 0.45 - t.moved.y()));
        fill.fill(tile, Qt::WindingFill, 0xc0a03060, CoverageBlend::sourceOver);
        for (int y = 0; y < tile.height(); ++y) {
            for (int x = 0; x < tile.width(); ++x) {
                const QPoint at = QPoint(x, y) + t.moved;
                if (!whole.rect().contains(at))
                    continue;
                // Inside the tile's clip the frame's result is expected; elsewhere the tile must
                // still show the backdrop.
                const QRgb expected = t.clip.contains(x, y) ? whole.pixel(at) : start.pixel(at);
                ASSERT_EQ(tile.pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

QPainterPath roundedRect(const QRectF& r, double radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// Shapes filled under anti-aliased clip paths (one, or two intersected) blend as Qt's fill under the same
// clip does: a level or two apart at edges, the same where shape and clip both cover a pixel whole, and
// nothing outside the clip.
TEST(CoverageFill, FillsUnderClipPathsAsQtDoes)
{
    const struct {
        const char* name;
        // Intersected one after another. There must be at least one, since the mask starts from
        // the first.
        std::vector<QPainterPath> clips;
        QTransform transform = {}; // the clips' to the image
    } clips[] = {
        {"rounded rectangle", {roundedRect(QRectF(30.4, 41.7, 83.2, 52.9), 17.3)}},
        {"capsule", {roundedRect(QRectF(20.25, 60.6, 121.5, 31.2), 15.6)}},
        {"small rounded rectangle", {roundedRect(QRectF(70.3, 36.8, 9.4, 7.7), 3.1)}},
        // Curves drawn magnified are cut finer.
        {"circle drawn at four times", {roundedRect(QRectF(3.07, 4.21, 17.8, 17.8), 8.9)},
         QTransform::fromTranslate(0.3, 0.7).scale(4, 4)},
        {"capsule drawn at seven and a half times", {roundedRect(QRectF(1.13, 8.41, 18.2, 6.7), 3.35)},
         QTransform::fromTranslate(0.55, -0.2).scale(7.5, 7.5)},
        {"ellipse and a turned star, intersected",
         [] {
             QPainterPath ellipse;
             ellipse.addEllipse(QPointF(82.6, 79.1), 61.3, 44.8);
             return std::vector<QPainterPath>{ellipse, QTransform().translate(80, 80).rotate(11).translate(-80, -80).map(
                                                            star({80, 80}, 72, 7))};
         }()},
        {"odd-even rings", [] {
             QPainterPath rings;
             rings.addEllipse(QPointF(80.5, 80), 66.2, 66.2);
             rings.addEllipse(QPointF(84.3, 77.6), 31.7, 31.7);
             // CoverageMask::ofPath is given no fill rule, so the path itself has to carry it.
             rings.setFillRule(Qt::OddEvenFill);
             return std::vector<QPainterPath>{rings};
         }()},
    };
    const struct {
        const char* name;
        QPainterPath shape;
        QRgb colour;
        bool clear;
    } shapes[] = {
        {"thick polyline", strokeOf(polyline({{10, 30}, {150, 52.4}, {40.3, 140}}), 21.7, Qt::FlatCap, Qt::RoundJoin),
         0xff2060c0, false},
        {"curves, translucent", strokeOf(curvedLine(), 14.2, Qt::RoundCap, Qt::RoundJoin), 0x9040c020, false},
        {"thin stroke", strokeOf(polyline({{5, 80}, {155, 83.3}, {80, 150}}), 1.6, Qt::FlatCap, Qt::RoundJoin),
         0xff000000, false},
        {"everything, cleared", roundedRect(QRectF(-10, -10, 180, 180), 4), 0, true},
    };
    const QImage start = backdrop();
    for (const auto& clip : clips) {
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(clip.name) + " / " + shape.name);
            QImage qt = start;
            {
                QPainter p(&qt);
                p.setRenderHint(QPainter::Antialiasing);
                p.setTransform(clip.transform);
                for (const QPainterPath& c : clip.clips)
                    p.setClipPath(c, Qt::IntersectClip);
                // The clip stays where the transform put it, while the shape is then drawn in
                // plain image coordinates, matching the identity transform given to addPath below.
                p.resetTransform();
                p.setPen(Qt::NoPen);
                if (shape.clear)
                    p.setCompositionMode(QPainter::CompositionMode_Source);
                p.setBrush(QColor::fromRgba(shape.clear ? 0u : shape.colour));
                p.drawPath(shape.shape);
            }
            QImage ours = start;
            CoverageMask mask = CoverageMask::ofPath(clip.clips.front(), clip.transform, ours.rect());
            for (std::size_t i = 1; i < clip.clips.size(); ++i)
                mask = CoverageMask::intersected(mask, CoverageMask::ofPath(clip.clips[i], clip.transform, ours.rect()));
            // An empty mask would mean that the clip was lost, as every clip in the table covers
            // part of the image.
            ASSERT_FALSE(mask.isEmpty());
            CoverageFill fill(ours.rect());
            fill.addPath(shape.shape, QTransform());
            // The mask is handed over by address and must still be alive during this call.
            fill.fill(ours, Qt::WindingFill, shape.colour, shape.clear ? CoverageBlend::source : CoverageBlend::sourceOver,
                      1.0, &mask);
            const Difference d = compare(qt, ours, start);
            EXPECT_LE(d.most, 2);
            EXPECT_LT(d.mean, 0.5);
            // A shape can miss the clip altogether: the thin stroke stays at y of about 79 and
            // below it on the image, while the small rounded rectangle ends at 44.5. Qt then
            // changes nothing and there is no ratio to take.
            if (d.coverageA > 0) {
                EXPECT_NEAR(d.coverageB / d.coverageA, 1.0, 0.01);
            }
            // What clip and shape both cover whole, with their neighbours, is the same; outside the clip's
            // coverage nothing changes.
            QImage covered(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
            covered.fill(Qt::transparent);
            {
                QPainter p(&covered);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::black);
                // Here the shape and clips are intersected as geometry, in image coordinates, so
                // an alpha of 255 marks a pixel that lies within all of them.
                QPainterPath all = shape.shape;
                for (const QPainterPath& c : clip.clips)
                    all = all.intersected(clip.transform.map(c));
                p.drawPath(all);
            }
            QImage clipped(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
            clipped.fill(Qt::transparent);
            {
                QPainter p(&clipped);
                p.setRenderHint(QPainter::Antialiasing);
                p.setTransform(clip.transform);
                for (const QPainterPath& c : clip.clips)
                    p.setClipPath(c, Qt::IntersectClip);
                p.resetTransform();
                // Painting the whole image through the clip leaves the clip's own coverage as
                // alpha, whatever the shape is.
                p.fillRect(clipped.rect(), Qt::black);
            }
            // Whether the pixel and its neighbours all have the alpha.
            const auto around = [](const QImage& image, int x, int y, int alpha) {
                for (int j = std::max(y - 1, 0); j <= std::min(y + 1, kSize - 1); ++j) {
                    for (int i = std::max(x - 1, 0); i <= std::min(x + 1, kSize - 1); ++i) {
                        if (qAlpha(image.pixel(i, j)) != alpha)
                            return false;
                    }
                }
                return true;
            };
            for (int y = 0; y < kSize; ++y) {
                for (int x = 0; x < kSize; ++x) {
                    // Pixels on an edge of the shape or the clip fall under neither branch and are
                    // held only to the tolerances above.
                    if (around(covered, x, y, 255)) {
                        ASSERT_EQ(ours.pixel(x, y), qt.pixel(x, y)) << x << "," << y;
                    } else if (around(clipped, x, y, 0)) {
                        ASSERT_EQ(ours.pixel(x, y), start.pixel(x, y)) << x << "," << y;
                    }
                }
            }
        }
    }
}

// Points that are not numbers draw nothing; points far outside the clip neither hang nor write outside it,
// and a shape reaching far beyond the clip on every side covers it whole.
TEST(CoverageFill, DegenerateInputDrawsNothingOrStaysInsideTheClip)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const QRect clip(20, 30, 50, 40);
    // Builds a box whose right and bottom sides lean slightly, because one corner's x is scaled by
    // 0.999 and another's y by 1.001. Huge coordinates therefore also reach the fill on slanted
    // edges.
    const auto around = [](double x0, double y0, double x1, double y1) {
        QPainterPath p;
        p.moveTo(x0, y0);
        p.lineTo(x1, y0);
        p.lineTo(x1 * 0.999, y1);
        p.lineTo(x0, y1 * 1.001);
        p.closeSubpath();
        return p;
    };
    QPainterPath farCurve;
    farCurve.moveTo(-1e9, -1e9);
    // Bulges right to x = 5e8 halfway along. Closing it along x = -1e9 encloses the clip, which
    // lies close to the origin on this scale.
    farCurve.cubicTo(1e9, -1e9, 1e9, 1e9, -1e9, 1e9);
    const struct {
        const char* name;
        // Each entry holds x and y of the start, then of the end. Except in the first case the
        // lines form closed loops, so nothing is left open to one side.
        std::vector<std::array<double, 4>> lines;
        QPainterPath path;
        bool coversClip;
    } cases[] = {
        {"empty", {}, {}, false},
        {"a line there and back", {{10, 10, 90, 90}, {90, 90, 10, 10}}, {}, false},
        {"not a number", {{10, 10, nan, 50}, {nan, 50, 10, 10}}, {}, false},
        {"infinite", {{10, 10, inf, 50}, {inf, 50, 10, 90}, {10, 90, 10, 10}}, {}, false},
        {"far outside", {}, around(1e12, 1e12, 2e12, 3e12), false},
        {"far around the clip", {}, around(-1e12, -1e11, 1e12, 1e11), true},
        {"a huge curve around the clip", {}, farCurve, true},
        {"just outside", {}, around(70, 30, 90, 70), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(0xff102030);
        CoverageFill fill(clip);
        for (const auto& l : c.lines)
            fill.addLine(l[0], l[1], l[2], l[3]);
        fill.addPath(c.path, QTransform());
        const QRect drawn = fill.fill(image, Qt::WindingFill, 0xffffffff, CoverageBlend::sourceOver);
        // An empty rectangle is accepted separately, because QRect::contains returns false for a
        // null one even though drawing nothing is a valid result.
        EXPECT_TRUE(clip.contains(drawn) || drawn.isEmpty());
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                // Opaque white over an opaque background gives pure white only at full coverage,
                // so a single partly covered pixel in the clip fails the cases that should fill
                // it.
                const QRgb expected = c.coversClip && clip.contains(x, y) ? 0xffffffffu : 0xff102030u;
                ASSERT_EQ(image.pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

} // namespace
