// The byte budget of the decoded reference images: what size an image is decoded to, and which images
// make way when the ones held come to more than the budget.

#include "render_test_support.h"
#include "rendering/image_decoding.h"
#include "rendering/reference_image_decode_cache.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace vel;
using namespace vel::render_test;

namespace {

QByteArray solidPng(QSize size, QColor colour = QColor(200, 30, 40))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return encodeImage(image, "png");
}

ReferenceImageObjectData imageObject(const std::string& id, const QByteArray& bytes)
{
    ReferenceImageObjectData object;
    object.id = id;
    object.bytes = EmbeddedBytes(toStdString(bytes));
    return object;
}

struct SizeCase {
    const char* name;
    QSize source;
    int maxEdge;
    std::int64_t maxPixels;
    QSize expected;
};

TEST(ScaledDecodeSize, ShrinksToBothLimitsKeepingTheShape)
{
    const std::int64_t any = std::numeric_limits<std::int64_t>::max();
    const SizeCase cases[] = {
        {"within both limits", {5700, 5700}, 8192, any, {5700, 5700}},
        {"the longest edge", {5700, 5700}, 4096, any, {4096, 4096}},
        {"the longest edge of a wide image", {8000, 2000}, 4096, any, {4096, 1024}},
        {"the pixel count", {5700, 5700}, 4096, 2048 * 2048, {2048, 2048}},
        {"the pixel count of a tall image", {300, 1200}, 4096, 100 * 400, {100, 400}},
        {"the tighter of the two", {4000, 4000}, 1000, 2000 * 2000, {1000, 1000}},
        {"never grown", {8, 4}, 4096, 1 << 20, {8, 4}},
        {"never below a pixel", {1000, 1}, 4096, 0, {1, 1}},
    };
    for (const SizeCase& c : cases) {
        const QSize got = scaledDecodeSize(c.source, {c.maxEdge, c.maxPixels});
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_LE(std::int64_t(got.width()) * got.height(), std::max<std::int64_t>(1, c.maxPixels)) << c.name;
    }
}

// The reader shrinks while it reads; the picture is the same, only smaller.
TEST(ScaledDecodeSize, TheDecodeComesOutAtTheLimitedSize)
{
    QImage source(400, 200, QImage::Format_RGB32);
    source.fill(QColor(30, 60, 200));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            source.setPixel(x, y, qRgb(240, 200, 20));
    const QImage decoded = decodeRasterImage(encodeImage(source, "png"), {100, 1 << 20});
    ASSERT_EQ(decoded.size(), QSize(100, 50));
    EXPECT_EQ(decoded.pixel(20, 25), qRgb(240, 200, 20));
    EXPECT_EQ(decoded.pixel(80, 25), qRgb(30, 60, 200));
}

// An image is decoded to its share of the budget, the budget split among the images drawn together, and no
// longer than the longest edge; one that alone does not fit is decoded smaller.
TEST(ReferenceImageBudget, EachImageIsDecodedToItsShare)
{
    struct Case {
        const char* name;
        std::size_t budget;
        std::size_t sharing;
        QSize source;
        QSize expected;
    };
    const Case cases[] = {
        {"fits whole", 1 << 20, 1, {40, 40}, {40, 40}},
        {"alone larger than the budget", 1000, 1, {40, 40}, {15, 15}},
        {"four sharing a budget they fit", 4 * 40 * 40 * 4, 4, {40, 40}, {40, 40}},
        {"sixteen sharing it", 4 * 40 * 40 * 4, 16, {40, 40}, {20, 20}},
        {"longer than the longest edge", kReferenceImageByteBudget, 1, {5000, 100}, {kReferenceImageMaxEdge, 81}},
    };
    for (const Case& c : cases) {
        UiTaskHarness harness;
        ReferenceImageDecodeCache cache(harness.tasks, c.budget);
        const ReferenceImageObjectData object = imageObject("img", solidPng(c.source));
        EXPECT_TRUE(cache.resolve(object, c.sharing).isNull()) << c.name;
        harness.drainUiTasks();
        const QImage decoded = cache.resolve(object, c.sharing);
        EXPECT_EQ(decoded.size(), c.expected) << c.name;
        EXPECT_EQ(cache.heldBytes(), std::size_t(decoded.sizeInBytes())) << c.name;
        EXPECT_LE(cache.heldBytes(), c.budget) << c.name;
    }
}

// Over the budget, the images drawn least recently go first; the one just decoded stays.
TEST(ReferenceImageBudget, OverTheBudgetTheLeastRecentlyDrawnGo)
{
    constexpr std::size_t kImageBytes = 8 * 8 * 4;
    struct Case {
        const char* name;
        std::size_t budget;
        std::vector<std::string> draws; // each drawn, then its decode finished
        std::vector<std::string> held;
    };
    const Case cases[] = {
        {"within the budget all stay", 3 * kImageBytes, {"a", "b", "c"}, {"a", "b", "c"}},
        {"a fourth pushes out the first", 3 * kImageBytes, {"a", "b", "c", "d"}, {"b", "c", "d"}},
        {"a drawing again keeps it", 3 * kImageBytes, {"a", "b", "c", "a", "d"}, {"a", "c", "d"}},
        {"as many go as it takes", 3 * kImageBytes, {"a", "b", "c", "wide"}, {"c", "wide"}},
        {"a budget for one keeps the newest", kImageBytes, {"a", "b", "a"}, {"a"}},
    };
    const QByteArray png = solidPng({8, 8});
    const QByteArray widePng = solidPng({16, 8}); // twice the bytes
    for (const Case& c : cases) {
        UiTaskHarness harness;
        ReferenceImageDecodeCache cache(harness.tasks, c.budget);
        for (const std::string& id : c.draws) {
            cache.resolve(imageObject(id, id == "wide" ? widePng : png));
            harness.drainUiTasks();
        }
        std::vector<std::string> held;
        std::size_t bytes = 0;
        for (const std::string id : {"a", "b", "c", "d", "wide"}) {
            if (cache.contains(id)) {
                held.push_back(id);
                bytes += id == "wide" ? 2 * kImageBytes : kImageBytes;
            }
        }
        EXPECT_EQ(held, c.held) << c.name;
        EXPECT_EQ(cache.heldBytes(), bytes) << c.name;
    }
}

// Images drawn together, each to its share, never push one another out: one decode each, however often the
// frame is drawn; a few decodes run at a time, the others wait their turn.
TEST(ReferenceImageBudget, ImagesSharingTheBudgetAreDecodedOnceAFewAtATime)
{
    UiTaskHarness harness;
    ReferenceImageDecodeCache cache(harness.tasks, 16 * 20 * 20 * 4);
    const QByteArray png = solidPng({40, 40});
    for (int frame = 0; frame < 3; ++frame) {
        for (int i = 0; i < 16; ++i)
            cache.resolve(imageObject("img" + std::to_string(i), png), 16);
        if (frame == 0) {
            EXPECT_LE(harness.tasks.runningWorkers(), kReferenceImageDecodesAtOnce);
            EXPECT_TRUE(cache.isDecoding("img15"));
        }
        harness.drainUiTasks();
    }
    EXPECT_EQ(cache.size(), 16u);
    EXPECT_EQ(cache.revision(), 16);
    EXPECT_EQ(cache.heldBytes(), cache.byteBudget());
}

} // namespace
