/*
 * Checks the bands built around a glyph: how a request becomes a key, what the pixels hold, which
 * finished band stands in for one still being built, and when bands are dropped. Each
 * GlyphEffectCache serves one glyph and shares a GlyphBandHost, which limits concurrent builds and
 * keeps a byte budget across glyphs. ensureBand() returns a future, while resolveBand() returns
 * what can be drawn now and starts the exact build; the tests finish builds by draining the
 * harness.
 */
#include "rendering/glyph_decode_cache.h"
#include "rendering/glyph_effect_cache.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vel;
using namespace vel::render_test;

namespace {

QImage square(int side, QColor colour = Qt::black)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

class GlyphEffectCacheTest : public ::testing::Test {
protected:
    GlyphEffectCacheTest() { host->setListener([this] { ++bandsReady; }); }

    // Uses the host as it is at the time of the call, so a test that wants another host has to
    // replace it first.
    std::shared_ptr<GlyphEffectCache> effectsFor(QImage image)
    {
        return std::make_shared<GlyphEffectCache>(host, GlyphBandSource{image, nullptr, QSizeF(image.size()), std::nullopt});
    }

    // Height comes before width here and in ensureBand() and resolveBand(), but bandKey() takes
    // the width first. Mixing them up goes unnoticed with square boxes.
    QImage build(GlyphEffectCache& effects, double height, double width, double inner, double outer)
    {
        auto future = effects.ensureBand(height, width, inner, outer);
        harness.drainUiTasks();
        return future.value();
    }

    // Declared before the host, which is built from its tasks.
    UiTaskHarness harness;
    std::shared_ptr<GlyphBandHost> host = std::make_shared<GlyphBandHost>(harness.tasks);
    int bandsReady = 0;
};

TEST(GlyphBandKey, QuantisesSizesToHalfPixelsAndRadiiToHundredths)
{
    struct Case {
        double width, height, inner, outer;
        const char* key;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first case in steps: 10.2 · 2 = 20.4 rounds up to 21, 8 · 2 = 16, and the padding is
    // ceil(2 · 3.5) + 3 = 10, followed by the radii with two decimals. An empty key stands for a
    // request that cannot be built.
    const Case cases[] = {
        {10.2, 8, 0, 3.5, "21:16:10:0.00:3.50"},
        {44, 44, 0, 5, "88:88:13:0.00:5.00"},
        {0.1, 0.25, 0.125, 1.004, "1:1:6:0.12:1.00"}, // two decimals as printf rounds them
        {3, 2, 1.5, 1.5, "6:4:6:1.50:1.50"},
        {0, 8, 0, 1, ""},         // no box: nothing to build
        {10, 10, 0, -1, ""},      // a negative radius
        {nan, 10, 0, 1, ""},      // sizes that are not numbers never reach an integer
        {1e9, 10, 0, 1, ""},      // larger than any band may be
        {10, 10, 0, 1e300, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(GlyphEffectCache::bandKey(c.width, c.height, c.inner, c.outer), c.key);
    }
}

TEST_F(GlyphEffectCacheTest, ARasterBandSurroundsTheGlyphBoxAtTwiceTheDeviceSize)
{
    auto effects = effectsFor(square(20));
    // Box 10 × 10 device px → 20 × 20 band px, padding ceil(2 · 2) + 3 = 7, field radii 0 and 4.
    const QImage band = build(*effects, 10, 10, 0, 2);
    ASSERT_EQ(band.size(), QSize(34, 34));
    struct Case {
        int x, y, alpha;
    };
    // With padding 7 on each side the glyph covers pixels 7 to 26. Column 30 is therefore 30 − 26
    // = 4 away, right on the outer radius, and column 31 is past the soft edge.
    const Case cases[] = {
        {17, 17, 128}, // inside the glyph: half strength
        {28, 17, 255}, // two band px outside the right edge
        {30, 17, 128}, // four out: the outer edge
        {31, 17, 0},
        {17, 3, 128},  // four above the top edge (row 7 is the first inside)
        {1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(qAlpha(band.pixel(c.x, c.y)), c.alpha);
    }
}

TEST_F(GlyphEffectCacheTest, AnSvgBandMapsTheInkedBoundsOntoTheBox)
{
    const SvgGlyph glyph = loadSvgGlyph("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 50'>"
                                        "<rect x='10' y='10' width='20' height='10'/></svg>");
    auto effects = std::make_shared<GlyphEffectCache>(
        host, GlyphBandSource{QImage(), glyph.picture, glyph.sourceSize, glyph.visibleBounds});
    // Box 20 × 10 device px → 40 × 20 band px at padding 7; the rectangle fills it.
    const QImage band = build(*effects, 10, 20, 0, 2);
    // The inked 20 × 10 units are stretched over the box. If the whole view box were mapped
    // instead, the rectangle would fill a fifth of each side and the samples below would miss its
    // edges.
    ASSERT_EQ(band.size(), QSize(54, 34));
    EXPECT_EQ(qAlpha(band.pixel(9, 17)), 128);  // just inside the left edge of the box
    EXPECT_EQ(qAlpha(band.pixel(4, 17)), 255);  // three outside
    EXPECT_EQ(qAlpha(band.pixel(0, 17)), 0);
    EXPECT_EQ(qAlpha(band.pixel(27, 4)), 255);  // three above
}

TEST_F(GlyphEffectCacheTest, FaintGlyphsGiveATransparentBand)
{
    // Alpha 16 is not above the mask threshold.
    auto effects = effectsFor(square(12, QColor(0, 0, 0, 16)));
    const QImage band = build(*effects, 6, 6, 0, 2);
    // A glyph with no pixel above the threshold still yields a band, just an empty one, which
    // differs from the null image of a refused request.
    ASSERT_FALSE(band.isNull());
    for (int y = 0; y < band.height(); ++y)
        for (int x = 0; x < band.width(); ++x)
            ASSERT_EQ(band.pixel(x, y), 0u);
}

TEST_F(GlyphEffectCacheTest, ResolveDrawsTheClosestReadyBandWhileTheExactOneBuilds)
{
    auto effects = effectsFor(square(20));
    // Nothing is ready to stand in yet, so the first request draws nothing but starts the build.
    EXPECT_TRUE(effects->resolveBand(10, 10, 0, 3.2).isNull());
    EXPECT_TRUE(effects->isBuilding(GlyphEffectCache::bandKey(10, 10, 0, 3.2)));
    harness.drainUiTasks();
    const QImage ten = effects->resolveBand(10, 10, 0, 3.2);
    ASSERT_FALSE(ten.isNull());
    build(*effects, 10, 14, 0, 3.2); // 28 band px wide
    ASSERT_EQ(effects->bandCount(), 2u);

    struct Case {
        const char* name;
        double height, width, inner, outer;
        qint64 expected; // cacheKey of the band drawn at once; 0 for none
    };
    const qint64 tenKey = ten.cacheKey();
    // The ready bands are 20 and 28 band pixels wide, so a width of 12 (24 pixels) is 4 from both.
    // Radii 3.22 and 3.2 share the padding of 10 and are told apart by the radius alone; 2.4 gives
    // padding 8.
    const Case cases[] = {
        {"smaller: the nearest size", 9, 9, 0, 3.2, tenKey},
        {"equal distance to both: the earlier one", 10, 12, 0, 3.2, tenKey},
        {"radius within 0.01", 10, 10.5, 0.005, 3.205, tenKey},
        {"outer off by 0.02", 10, 10.5, 0, 3.22, 0},
        {"inner off by 0.02", 10, 10.5, 0.02, 3.2, 0},
        {"another padding", 10, 10.5, 0, 2.4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage drawn = effects->resolveBand(c.height, c.width, c.inner, c.outer);
        EXPECT_EQ(drawn.isNull() ? 0 : drawn.cacheKey(), c.expected);
        EXPECT_TRUE(effects->isBuilding(GlyphEffectCache::bandKey(c.width, c.height, c.inner, c.outer)));
    }
    harness.drainUiTasks();
}

TEST_F(GlyphEffectCacheTest, TheTwentyFifthBandDropsTheFirst)
{
    auto effects = effectsFor(square(8));
    // Width 4 and height 1, matching the first round of the loop below, where the height grows and
    // the width stays.
    const std::string first = GlyphEffectCache::bandKey(4, 1, 0, 1);
    for (int i = 1; i <= 24; ++i)
        build(*effects, i, 4, 0, 1);
    EXPECT_TRUE(effects->hasBand(first));
    EXPECT_EQ(effects->bandCount(), 24u);
    build(*effects, 25, 4, 0, 1);
    EXPECT_EQ(effects->bandCount(), 24u);
    EXPECT_FALSE(effects->hasBand(first));
    EXPECT_TRUE(effects->hasBand(GlyphEffectCache::bandKey(4, 2, 0, 1)));
    // One notification for each finished build; dropping the oldest band adds none.
    EXPECT_EQ(bandsReady, 25);
}

TEST_F(GlyphEffectCacheTest, TheByteBudgetDropsTheOldestBandsOfAnyGlyph)
{
    // One 10 × 10 box at outer 2 is a 34 × 34 band of 4,624 bytes; room for two and a half.
    host = std::make_shared<GlyphBandHost>(harness.tasks, 4624 * 5 / 2);
    // Created after the host was replaced, so both glyphs count against the small budget.
    auto a = effectsFor(square(20));
    auto b = effectsFor(square(20));
    build(*a, 10, 10, 0, 2);
    build(*b, 10, 10, 0, 2);
    EXPECT_EQ(host->readyBytes(), 2u * 4624);
    // A different inner radius makes a new key at the same size. Three bands would take 13,872
    // bytes of the 11,560 allowed, so the oldest goes, which is this glyph's own first one.
    build(*a, 10, 10, 0.5, 2);
    EXPECT_EQ(host->readyBytes(), 2u * 4624);
    EXPECT_FALSE(a->hasBand(GlyphEffectCache::bandKey(10, 10, 0, 2)));
    EXPECT_TRUE(b->hasBand(GlyphEffectCache::bandKey(10, 10, 0, 2)));
    EXPECT_TRUE(a->hasBand(GlyphEffectCache::bandKey(10, 10, 0.5, 2)));

    // A band larger than the whole budget is still kept, alone.
    build(*b, 40, 40, 0, 2);
    // The last band is 80 + 14 = 94 pixels a side and takes 35,344 bytes, about three times the
    // budget, so the others are all dropped for it.
    EXPECT_EQ(a->bandCount() + b->bandCount(), 1u);

    b.reset(); // a glyph dropped with its bands gives their bytes back
    EXPECT_EQ(host->readyBytes(), 0u);
}

TEST_F(GlyphEffectCacheTest, AtMostTwoBandsBuildAtOnce)
{
    auto a = effectsFor(square(20));
    auto b = effectsFor(square(20));
    std::vector<UiFuture<QImage>> futures;
    for (int i = 1; i <= 3; ++i) {
        futures.push_back(a->ensureBand(10, 10 + i, 0, 2));
        futures.push_back(b->ensureBand(10, 10 + i, 0, 2));
    }
    // The limit belongs to the host, not to a glyph: of six requests from two glyphs, two run and
    // four wait.
    EXPECT_EQ(host->buildsRunning(), 2u);
    EXPECT_EQ(host->buildsWaiting(), 4u);
    // A finished build makes room for a waiting one, so a single drain works through the whole
    // queue.
    harness.drainUiTasks();
    EXPECT_EQ(host->buildsRunning(), 0u);
    for (const auto& future : futures)
        EXPECT_FALSE(future.value().isNull());
    EXPECT_EQ(a->bandCount() + b->bandCount(), 6u);
}

TEST_F(GlyphEffectCacheTest, OutOfRangeRequestsBuildNothing)
{
    auto effects = effectsFor(square(8));
    EXPECT_TRUE(effects->resolveBand(10, 0, 0, 1).isNull());
    EXPECT_TRUE(effects->resolveBand(std::numeric_limits<double>::infinity(), 10, 0, 1).isNull());
    // No task was queued, so the refusal happens before any work is handed out.
    EXPECT_TRUE(harness.idle());
    // A finite size can be refused too. Here the caller gets a failed future, where resolveBand()
    // gives a null image.
    auto future = effects->ensureBand(1e7, 10, 0, 1);
    EXPECT_EQ(failureOf(future), "glyph band size out of range");
}

} // namespace
