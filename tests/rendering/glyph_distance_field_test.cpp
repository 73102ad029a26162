/*
 * Compares distance fields with distances worked out independently, by brute force or from a
 * shape's formula. A field made with fromAlpha measures to the nearest marked pixel, while
 * fromCoverage measures to the edge of an anti-aliased fill, placed within a pixel. buildBand()
 * then turns the distances into a white image that is opaque between an inner and an outer radius,
 * with soft edges.
 */
#include "rendering/glyph_distance_field.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>

#include <functional>

#include <cmath>
#include <limits>
#include <random>

using namespace vel;

namespace {

int alphaAt(const QImage& band, int x, int y)
{
    return qAlpha(band.pixel(x, y));
}

} // namespace

TEST(GlyphDistanceField, BandAroundASingleDotFollowsTheSmoothstepEdges)
{
    std::vector<std::uint8_t> mask(81, 0);
    // Rows follow one another in the mask, so index 4 · 9 + 4 = 40 is the centre of the 9 × 9
    // grid.
    mask[4 * 9 + 4] = 1;
    const GlyphDistanceField field = GlyphDistanceField::fromAlpha(9, 9, mask.data());
    const QImage band = field.buildBand(0, 4);
    ASSERT_EQ(band.size(), QSize(9, 9));

    struct Case {
        int dx, dy;
        int alpha;
    };
    // Each edge is a ramp one pixel wide, centred on its radius. The outer one runs from 3.5 to
    // 4.5, so at 4.24 t is 0.743 and t²(3 − 2t) gives the 0.836 below; exactly on a radius the
    // ramp is at one half, which rounds to 128.
    const Case cases[] = {
        {0, 0, 128},  // on the dot: half strength (inner edge at 0)
        {1, 0, 255},  {2, 0, 255}, {3, 0, 255}, {0, -3, 255}, {2, 2, 255}, // 0.5 … 3.5 away: opaque
        {4, 0, 128},  // the outer edge
        {3, 3, 42},   // 4.24 away: smoothstep 0.836 of the way out, round(0.164 · 255)
        {4, 3, 0},    // 5 away
        {-4, -4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.dx << "," << c.dy);
        const int a = alphaAt(band, 4 + c.dx, 4 + c.dy);
        EXPECT_EQ(a, c.alpha);
        // White: premultiplied channels equal the alpha.
        EXPECT_EQ(qRed(band.pixel(4 + c.dx, 4 + c.dy)), a);
    }
    EXPECT_FLOAT_EQ(field.at(4 + 3, 4 + 3), std::sqrt(18.0f));
}

TEST(GlyphDistanceField, MatchesTheExactEuclideanDistanceOnRandomMasks)
{
    // A fixed seed keeps the masks the same on repeated runs, so a failure can be reproduced.
    std::mt19937 random(7);
    struct Size {
        int w, h;
        double density;
    };
    // Thin strips and sparse masks are where approximate transforms (chamfer, one pass) go wrong.
    // The last is large enough for each pass to be split between two threads.
    const Size sizes[] = {{1, 17, 0.1}, {23, 1, 0.1}, {31, 19, 0.02}, {40, 40, 0.005}, {17, 33, 0.3}, {403, 390, 0.0001}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
        std::bernoulli_distribution inside(size.density);
        std::vector<std::uint8_t> mask(std::size_t(size.w) * size.h);
        for (auto& m : mask)
            m = inside(random) ? 1 : 0;
        // Guarantees some ink. The 1 × 17 strip at density 0.1 would come out empty about one time
        // in six, and its distances would then be infinite.
        mask[mask.size() / 2] = 1;
        const GlyphDistanceField field = GlyphDistanceField::fromAlpha(size.w, size.h, mask.data());
        // Gathering the marked pixels first keeps the brute force affordable: the largest mask has
        // 157,170 pixels but only about 16 marked ones on average.
        std::vector<std::pair<int, int>> ink;
        for (int my = 0; my < size.h; ++my)
            for (int mx = 0; mx < size.w; ++mx)
                if (mask[std::size_t(my) * size.w + mx])
                    ink.emplace_back(mx, my);
        for (int y = 0; y < size.h; ++y) {
            for (int x = 0; x < size.w; ++x) {
                double best = std::numeric_limits<double>::infinity();
                for (const auto& [mx, my] : ink)
                    best = std::min(best, std::hypot(double(mx - x), double(my - y)));
                ASSERT_NEAR(field.at(x, y), best, 1e-5) << "at " << x << "," << y;
            }
        }
    }
}

TEST(GlyphDistanceField, AnEmptyMaskIsInfinitelyFarAndGivesATransparentBand)
{
    const std::vector<std::uint8_t> mask(12 * 5, 0);
    const GlyphDistanceField field = GlyphDistanceField::fromAlpha(12, 5, mask.data());
    for (float d : field.distances())
        EXPECT_TRUE(std::isinf(d));
    // Infinite distances must come out as plain zero pixels, colour channels included, and not as
    // the result of arithmetic on infinity.
    const QImage band = field.buildBand(0, 3);
    for (int y = 0; y < band.height(); ++y)
        for (int x = 0; x < band.width(); ++x)
            ASSERT_EQ(band.pixel(x, y), 0u);
}

// Distances to the edge of an anti-aliased fill, against the exact distance to the shape it was filled
// from, for pixels from half a pixel to eight pixels outside: edges straight, slanted and round, placed
// within a pixel.
TEST(GlyphDistanceField, DistancesFromCoverageFollowTheFilledShapesEdge)
{
    // The distance function need only be right outside the shape, because the comparison leaves
    // out pixels whose centre is inside.
    struct Shape {
        const char* name;
        QPainterPath path;
        std::function<double(QPointF)> distance; // outside the shape
    };
    // The fractional coordinates make edges cross pixels part of the way, so the position has to
    // be recovered from partial coverage.
    QPainterPath box;
    box.addRect(QRectF(12.3, 14.6, 9.5, 6.2));
    QPainterPath disk;
    disk.addEllipse(QPointF(20.4, 19.7), 6.3, 6.3);
    QPainterPath slanted;
    slanted.addPolygon(QPolygonF({QPointF(10.2, 20), QPointF(30.7, 12.1), QPointF(30.7, 40), QPointF(10.2, 40)}));
    slanted.closeSubpath();
    const Shape shapes[] = {
        {"box", box,
         [](QPointF p) {
             // The far edges are 12.3 + 9.5 = 21.8 and 14.6 + 6.2 = 20.8. A pixel level with a
             // side gets 0 on that axis, so the same formula serves sides and corners.
             const double dx = std::max({12.3 - p.x(), 0.0, p.x() - 21.8});
             const double dy = std::max({14.6 - p.y(), 0.0, p.y() - 20.8});
             return std::hypot(dx, dy);
         }},
        {"disk", disk, [](QPointF p) { return std::hypot(p.x() - 20.4, p.y() - 19.7) - 6.3; }},
        {"slanted", slanted,
         [](QPointF p) {
             // Above the slanted top edge only (the pixels compared lie there).
             const QPointF a(10.2, 20), b(30.7, 12.1);
             // The normal is (7.9, 20.5); with y growing downwards it points into the shape, so
             // the sign is turned to make distances above the edge positive.
             const QPointF n(-(b.y() - a.y()), b.x() - a.x());
             return -((p.x() - a.x()) * n.x() + (p.y() - a.y()) * n.y()) / std::hypot(n.x(), n.y());
         }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        QImage image(44, 44, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it has to be cleared before painting.
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(shape.path, Qt::black);
        }
        std::vector<std::uint8_t> coverage(44 * 44);
        for (int y = 0; y < 44; ++y)
            for (int x = 0; x < 44; ++x)
                coverage[std::size_t(y) * 44 + x] = std::uint8_t(qAlpha(image.pixel(x, y)));
        const GlyphDistanceField field = GlyphDistanceField::fromCoverage(44, 44, coverage.data());
        double worst = 0;
        int compared = 0;
        for (int y = 0; y < 44; ++y) {
            for (int x = 0; x < 44; ++x) {
                // Pixel (x, y) covers a whole unit square, so its distance is taken from the
                // centre, half a unit in.
                const QPointF centre(x + 0.5, y + 0.5);
                // The slanted formula measures to an endless line. Pixels near its ends are left
                // out, here and below, since a side or a corner may be nearer there.
                if (shape.path.contains(centre) || (std::string(shape.name) == "slanted" && centre.x() > 30))
                    continue;
                const double exact = shape.distance(centre);
                // The lower limit also drops pixels beneath the slanted shape, where the formula
                // turns negative.
                if (exact < 0.5 || exact > 8 || (std::string(shape.name) == "slanted" && centre.x() < 11))
                    continue;
                worst = std::max(worst, std::abs(field.at(x, y) - exact));
                ++compared;
            }
        }
        // Without this, a mistake in the filters could leave nothing to compare, and a worst error
        // of 0 would pass.
        EXPECT_GT(compared, 100);
        EXPECT_LE(worst, 0.55) << "a few tenths of a pixel at the corners";
    }
}
