/*
 * Checks the cache that tells how high a font's capitals are in relation to its size. A lookup
 * answers at once with the default 0.72 and queues a measurement as a UI task; draining the tasks
 * renders a sample, scans it for ink, stores the ratio, raises the revision and notifies the
 * listeners. The fixture drives both clocks by hand, the registry's font loads and the UI tasks,
 * so each state in between can be looked at. The last test feeds the ink scan hand-made rasters.
 */
#include "rendering/text_cap_metrics.h"

#include "core/debug_log.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "render_test_support.h"
#include "rendering/text/web_font_loader.h"

#include <gtest/gtest.h>

#include <QFile>

#include <stdexcept>

namespace vel {
namespace {

// Counts renders; can hand back a blank raster or fail instead.
class CountingCapHeightCache : public CapHeightCache {
public:
    using CapHeightCache::CapHeightCache;
    enum class Mode { real, blank, failing };
    Mode mode = Mode::real;
    int renders = 0;

protected:
    // The count goes up before the throw, so a failed attempt counts as a render too.
    CapSample renderCapSample(const std::string& family, int weight) override
    {
        ++renders;
        if (mode == Mode::failing)
            throw std::runtime_error("no raster today");
        // The blank mode still renders for real and then wipes the ink, so that the sample's other
        // values stay genuine.
        CapSample sample = CapHeightCache::renderCapSample(family, weight);
        if (mode == Mode::blank)
            sample.raster.fill(Qt::transparent);
        return sample;
    }
};

// Keeps the cache's own lines, because looking up a font can make WebFontLoader log as well.
std::vector<std::string> capLines(const DebugLogCapture& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
        if (line.rfind("CapHeightCache", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

// The order of the members matters: the registry needs the clock, and the cache needs the harness
// and the registry. The subscription comes last and so is destroyed first, while the cache and the
// counter its listener touches still exist.
class CapHeightCacheTest : public ::testing::Test {
protected:
    void SetUp() override { subscription = cache.addListener([this] { ++notifications; }); }

    // The registry's loads run on the fake clock, the measurements as drained UI tasks.
    FakeClock clock;
    CustomFontRegistry registry{clock};
    render_test::UiTaskHarness harness;
    CountingCapHeightCache cache{harness.tasks, registry};
    int notifications = 0;
    Subscription subscription;
};

TEST_F(CapHeightCacheTest, FirstLookupStartsOneMeasurementThatSettlesTheFamily)
{
    // 0.72 is the provisional answer. The second lookup finds the measurement already queued and
    // adds no other, and nothing is rendered until the tasks are drained.
    EXPECT_EQ(cache.ratioFor("Inter", 400), 0.72);
    EXPECT_EQ(cache.measuringCount(), 1u);
    EXPECT_EQ(cache.ratioFor("Inter", 400), 0.72);
    EXPECT_EQ(cache.measuringCount(), 1u);
    EXPECT_EQ(cache.renders, 0);

    harness.drainUiTasks();
    const double ratio = cache.ratioFor("Inter", 400);
    EXPECT_GE(ratio, 0.70);
    EXPECT_LE(ratio, 0.75);
    // The measured ratio has to differ from the default, or the test could not tell a measurement
    // from a fallback.
    EXPECT_NE(ratio, 0.72);
    EXPECT_EQ(cache.revision(), 1);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(cache.renders, 1);
    EXPECT_EQ(cache.measuringCount(), 0u);

    // Settled: never measured again.
    EXPECT_TRUE(cache.warmUp({{"Inter", 400}}).isReady());
    harness.drainUiTasks();
    EXPECT_EQ(cache.renders, 1);
}

TEST_F(CapHeightCacheTest, FamiliesAndWeightsAreMeasuredApart)
{
    if (WebFontLoader::instance().sourceOf("Montserrat") != "bundled")
        GTEST_SKIP() << "the bundled label fonts are missing; run scripts/setup";
    cache.ratioFor("Inter", 400);
    cache.ratioFor("Inter", 700);
    cache.ratioFor("Montserrat", 400);
    EXPECT_EQ(cache.measuringCount(), 3u);
    harness.drainUiTasks();
    // Each family and weight that settles on a measured ratio raises the revision by one.
    EXPECT_EQ(cache.revision(), 3);
    // The fonts' own cap heights: Inter 1490 / 2048 units, Montserrat 700 / 1000.
    EXPECT_NEAR(cache.ratioFor("Inter", 400), 0.7275, 0.006);
    EXPECT_NEAR(cache.ratioFor("Montserrat", 400), 0.70, 0.006);
}

TEST_F(CapHeightCacheTest, NoInkPinsTheDefaultWithoutARevision)
{
    cache.mode = CountingCapHeightCache::Mode::blank;
    DebugLogCapture log;
    cache.ratioFor("Rubik", 400);
    harness.drainUiTasks();
    // A raster without ink settles on the default. The answer callers already had does not change,
    // so there is no revision and no notification.
    EXPECT_EQ(cache.ratioFor("Rubik", 400), 0.72);
    EXPECT_EQ(cache.revision(), 0);
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(capLines(log), std::vector<std::string>{"CapHeightCache: found no cap ink measuring 'Rubik' @400, pinning 0.72"});
    // Pinned, not retried.
    cache.ratioFor("Rubik", 400);
    EXPECT_EQ(cache.measuringCount(), 0u);
}

TEST_F(CapHeightCacheTest, AFailedMeasurementFallsBackToTheDefault)
{
    cache.mode = CountingCapHeightCache::Mode::failing;
    DebugLogCapture log;
    auto done = cache.warmUp({{"Geist", 600}});
    EXPECT_FALSE(done.isReady());
    harness.drainUiTasks();
    // The wait ends although the measurement failed; otherwise whoever waits for the warm-up would
    // hang.
    EXPECT_TRUE(done.isReady());
    EXPECT_EQ(cache.ratioFor("Geist", 600), 0.72);
    EXPECT_EQ(cache.revision(), 0);
    EXPECT_EQ(capLines(log),
              std::vector<std::string>{"CapHeightCache: failed measuring 'Geist' @600, falling back to 0.72: no raster today"});
}

TEST_F(CapHeightCacheTest, ADocumentFontStillLoadingIsAnsweredWithoutAMeasurement)
{
    QFile file(QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Bold.otf"));
    if (!file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "fonts-inter is not installed";
    auto font = std::make_shared<CustomFontData>();
    font->id = "font_cap_doc";
    font->bytes = EmbeddedBytes(file.readAll().toStdString());
    registry.registerAll({font});

    // The font is known to the registry but not loaded. Queuing a measurement now could settle
    // another font's height under this id, so the default is given and nothing is remembered.
    EXPECT_EQ(cache.ratioFor("font_cap_doc", 400), 0.72);
    EXPECT_EQ(cache.measuringCount(), 0u);
    // Nothing was queued, so there is nothing to wait for, even though the font is still loading.
    EXPECT_TRUE(cache.warmUp({{"font_cap_doc", 400}}).isReady());

    clock.flush(); // the registry loads it
    ASSERT_TRUE(registry.isRegistered("font_cap_doc"));
    EXPECT_EQ(cache.renders, 0);
    // Loading alone measures nothing; the first lookup afterwards queues the measurement.
    EXPECT_EQ(cache.ratioFor("font_cap_doc", 400), 0.72);
    EXPECT_EQ(cache.measuringCount(), 1u);
    harness.drainUiTasks();
    EXPECT_EQ(cache.renders, 1);
    EXPECT_NE(cache.ratioFor("font_cap_doc", 400), 0.72);
}

TEST_F(CapHeightCacheTest, WarmingObjectsMeasuresEachTextFamilyOnce)
{
    EXPECT_TRUE(cache.warmCapHeightsForObjects({}).isReady());
    EXPECT_TRUE(cache.warmCapHeightsForObjects({std::make_shared<DecoratedBoxObjectData>()}).isReady());

    auto a = std::make_shared<TextLabelObjectData>();
    a->fontFamily = "Work Sans";
    auto b = std::make_shared<TextLabelObjectData>();
    b->fontFamily = "Work Sans";
    // Two labels of the same family and weight share one measurement, and the box has no text to
    // measure.
    auto done = cache.warmCapHeightsForObjects({a, std::make_shared<DecoratedBoxObjectData>(), b});
    EXPECT_FALSE(done.isReady());
    EXPECT_EQ(cache.measuringCount(), 1u);
    harness.drainUiTasks();
    EXPECT_TRUE(done.isReady());
    EXPECT_EQ(cache.renders, 1);
    // The labels kept their default weight, so a measured value at 400 shows that this was the
    // weight warmed.
    EXPECT_NE(cache.ratioFor("Work Sans", 400), 0.72);
}

TEST(CapInkScanTest, TheFirstOpaqueRowAboveTheBaselineGivesTheRatio)
{
    struct Case {
        const char* name;
        int inkRow; // -1: none
        int alpha;
        std::optional<double> expected;
    };
    // A 10 × 500 raster, baseline 400, font size 256.
    const Case cases[] = {
        {"no ink", -1, 0, std::nullopt},
        {"faint ink", 100, 127, std::nullopt},
        {"half-opaque ink", 100, 128, 300.0 / 256},
        {"ink on the baseline", 400, 255, std::nullopt},
        {"ink below the baseline", 450, 255, std::nullopt},
        {"ink 1.5 sizes up", 16, 255, 384.0 / 256},
        {"ink higher still", 15, 255, std::nullopt},
    };
    // Ink counts from alpha 128 on and has to lie above the baseline, at most 1.5 font sizes up.
    // Row 100 gives (400 - 100) / 256; row 16 is 384 up, exactly 1.5 × 256, and row 15 is one row
    // too high.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage raster(10, 500, QImage::Format_ARGB32);
        raster.fill(Qt::transparent);
        if (c.inkRow >= 0)
            raster.setPixel(7, c.inkRow, qRgba(255, 255, 255, c.alpha));
        const auto ratio = capHeightRatioFromInk(raster, 400, 256);
        // An assertion, because the comparison below reads the expected value, which must be there
        // whenever the ratio is.
        ASSERT_EQ(ratio.has_value(), c.expected.has_value());
        if (ratio) {
            EXPECT_DOUBLE_EQ(*ratio, *c.expected);
        }
    }
}

} // namespace
} // namespace vel
