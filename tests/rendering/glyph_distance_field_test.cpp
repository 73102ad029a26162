#include "rendering/glyph_distance_field.h"

#include <gtest/gtest.h>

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
    mask[4 * 9 + 4] = 1;
    const GlyphDistanceField field = GlyphDistanceField::fromAlpha(9, 9, mask.data());
    const QImage band = field.buildBand(0, 4);
    ASSERT_EQ(band.size(), QSize(9, 9));

    struct Case {
        int dx, dy;
        int alpha;
    };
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
        mask[mask.size() / 2] = 1;
        const GlyphDistanceField field = GlyphDistanceField::fromAlpha(size.w, size.h, mask.data());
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
    const QImage band = field.buildBand(0, 3);
    for (int y = 0; y < band.height(); ++y)
        for (int x = 0; x < band.width(); ++x)
            ASSERT_EQ(band.pixel(x, y), 0u);
}
