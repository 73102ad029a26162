/*
 * Exercises the canvas settings through their setters, getters and change notifications. The label
 * settings live in two places, the provider and mutable process-wide variables that the setters
 * also write, so the tests check both. Those variables outlast a test, which is why the fixture
 * resets them before each one. A listener counts notifications, and tests zero the count after
 * their setup steps so that it covers just the call under test.
 */
#include "provider/canvas_state.h"

#include "models/station_label_constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vel {
namespace {

// Every test starts from the process-wide defaults.
class CanvasStateTest : public ::testing::Test {
protected:
    // The listener is already attached when this runs and reset() notifies, so the count is zeroed
    // after it, not before.
    void SetUp() override
    {
        canvas.reset();
        notified = 0;
    }

    // The callback tells the provider which families are embedded in the document; here just
    // "font_abc" is.
    CanvasStateProvider canvas{[](const std::string& family) { return family == "font_abc"; }};
    int notified = 0;
    Subscription sub = canvas.addListener([this] { ++notified; });
};

TEST_F(CanvasStateTest, StartsWithTheDefaults)
{
    CanvasStateProvider fresh;
    EXPECT_TRUE(fresh.showGrid());
    EXPECT_TRUE(fresh.showWatermark());
    EXPECT_EQ(fresh.gridZLevel(), -1);
    EXPECT_FALSE(fresh.canvasUnbounded());
    EXPECT_EQ(fresh.canvasWidth(), 300);
    EXPECT_EQ(fresh.canvasHeight(), 300);
    EXPECT_EQ(fresh.stationLabelFontSize(), 11.0);
    EXPECT_EQ(fresh.stationLabelSubtitleFontSize(), 9.0);
    // This is 9 / 11, the ratio of the two default sizes, compared as an exact double.
    EXPECT_EQ(fresh.stationLabelSubtitleFontScale(), 0.8181818181818182);
    EXPECT_TRUE(fresh.stationLabelSubtitleScalesWithLabel());
    EXPECT_EQ(fresh.stationLabelFontFamily(), "Inter");
}

TEST_F(CanvasStateTest, NormalizeSnapsToFivesWithinRange)
{
    struct Case {
        int width, height;
        int expectedWidth, expectedHeight;
        int notifications;
    };
    const Case cases[] = {
        {302, 303, 300, 305, 1},
        {2, 1003, 5, 1000, 1},
        {-40, 0, 5, 5, 1},
        {302, 300, 300, 300, 1},
        {300, 300, 300, 300, 0},
        {7, 8, 5, 10, 1}, // 7 / 5 = 1.4 and 8 / 5 = 1.6
        {1002, 1003, 1000, 1000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        canvas.setCanvasWidth(c.width);
        canvas.setCanvasHeight(c.height);
        // The setters above notify on their own, so the count restarts here.
        notified = 0;
        canvas.normalizeCanvasBounds();
        EXPECT_EQ(canvas.canvasWidth(), c.expectedWidth);
        EXPECT_EQ(canvas.canvasHeight(), c.expectedHeight);
        EXPECT_EQ(notified, c.notifications);
    }
}

// Setters do not snap or clamp, so out-of-range sizes persist until normalizeCanvasBounds() runs.
// Setting the same value again is silent.
TEST_F(CanvasStateTest, DimensionsAreStoredAsGiven)
{
    canvas.setCanvasWidth(3);
    canvas.setCanvasHeight(5000);
    EXPECT_EQ(canvas.canvasWidth(), 3);
    EXPECT_EQ(canvas.canvasHeight(), 5000);
    EXPECT_EQ(notified, 2);
    canvas.setCanvasWidth(3);
    EXPECT_EQ(notified, 2);
}

TEST_F(CanvasStateTest, LabelSettersClampAndMirror)
{
    // Each row pairs a setter with its getter and the process-wide variable it must mirror. The
    // rows show label sizes held to 4 to 24, the subtitle size capped at 24, and the scale held to
    // 0.1 to 2.0.
    struct Case {
        const char* name;
        void (CanvasStateProvider::*set)(double);
        double (CanvasStateProvider::*get)() const;
        double* processWide;
        double input;
        double stored;
    };
    const Case cases[] = {
        {"size above range", &CanvasStateProvider::setStationLabelFontSize,
         &CanvasStateProvider::stationLabelFontSize, &kStationLabelFontSize, 30, 24},
        {"size below range", &CanvasStateProvider::setStationLabelFontSize,
         &CanvasStateProvider::stationLabelFontSize, &kStationLabelFontSize, 1, 4},
        {"size in range", &CanvasStateProvider::setStationLabelFontSize,
         &CanvasStateProvider::stationLabelFontSize, &kStationLabelFontSize, 12.5, 12.5},
        {"subtitle size", &CanvasStateProvider::setStationLabelSubtitleFontSize,
         &CanvasStateProvider::stationLabelSubtitleFontSize, &kFixedStationLabelSubtitleFontSize, 25, 24},
        {"scale zero", &CanvasStateProvider::setStationLabelSubtitleFontScale,
         &CanvasStateProvider::stationLabelSubtitleFontScale, &kStationLabelSubtitleFontScale, 0, 0.1},
        {"scale above range", &CanvasStateProvider::setStationLabelSubtitleFontScale,
         &CanvasStateProvider::stationLabelSubtitleFontScale, &kStationLabelSubtitleFontScale, 3, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each row from the defaults makes its stored value a real change, so exactly one
        // notification is due.
        canvas.reset();
        notified = 0;
        (canvas.*c.set)(c.input);
        EXPECT_EQ((canvas.*c.get)(), c.stored);
        EXPECT_EQ(*c.processWide, c.stored);
        EXPECT_EQ(notified, 1);
    }
}

// Non-finite input is dropped, not clamped: infinity does not become 24, and NaN, which compares
// false with everything, does not slip past a range check.
TEST_F(CanvasStateTest, NonFiniteLabelValuesAreIgnored)
{
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double value : bad) {
        canvas.setStationLabelFontSize(value);
        canvas.setStationLabelSubtitleFontSize(value);
        canvas.setStationLabelSubtitleFontScale(value);
    }
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(canvas.stationLabelFontSize(), 11.0);
    EXPECT_EQ(canvas.stationLabelSubtitleFontScale(), 9.0 / 11.0);
    EXPECT_EQ(kStationLabelFontSize, 11.0);
    EXPECT_EQ(kFixedStationLabelSubtitleFontSize, 9.0);
}

TEST_F(CanvasStateTest, AnUnchangedValueStillRewritesTheProcessWideOne)
{
    // The provider still holds 11, so setting 11 is no change and does not notify, yet the shared
    // variable must be written back. Skipping the write on equality would leave it at 17.
    kStationLabelFontSize = 17.0; // as if another canvas state had written it
    canvas.setStationLabelFontSize(11.0);
    EXPECT_EQ(kStationLabelFontSize, 11.0);
    EXPECT_EQ(notified, 0);
    kStationLabelSubtitleScalesWithLabel = false;
    canvas.setStationLabelSubtitleScalesWithLabel(true);
    EXPECT_TRUE(kStationLabelSubtitleScalesWithLabel);
    EXPECT_EQ(notified, 0);
}

// Names match exactly, case included. A refused name falls back to "Inter" and does not keep the
// previous one: "Comic Sans" follows "font_abc" in the table without a reset between them.
TEST_F(CanvasStateTest, FontFamilyMustBeBuiltInOrEmbedded)
{
    struct Case {
        const char* family;
        const char* stored;
    };
    const Case cases[] = {
        {"Space Grotesk", "Space Grotesk"},
        {"Geist", "Geist"},
        {"font_abc", "font_abc"},
        {"Comic Sans", "Inter"},
        {"space grotesk", "Inter"},
        {"", "Inter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        canvas.setStationLabelFontFamily(c.family);
        EXPECT_EQ(canvas.stationLabelFontFamily(), c.stored);
        EXPECT_EQ(kStationLabelFontFamily, c.stored);
    }
}

TEST_F(CanvasStateTest, SubtitleSizeFollowsTheLabelWhileTheFlagIsSet)
{
    canvas.setStationLabelFontSize(12);
    canvas.setStationLabelSubtitleFontScale(0.5);
    canvas.setStationLabelSubtitleFontSize(7);
    // The size is worked out on each call. With the flag set it is 12 x 0.5 = 6 and the fixed 7 is
    // stored but has no effect; clearing the flag brings the 7 into use.
    EXPECT_EQ(kStationLabelSubtitleFontSize(), 6.0);
    canvas.setStationLabelSubtitleScalesWithLabel(false);
    EXPECT_EQ(kStationLabelSubtitleFontSize(), 7.0);
}

TEST_F(CanvasStateTest, ResetRestoresEverythingAndAlwaysNotifies)
{
    // Everything is at its default already, and reset() notifies all the same, unlike the setters.
    canvas.reset();
    EXPECT_EQ(notified, 1);
    canvas.setShowGrid(false);
    canvas.setShowWatermark(false);
    canvas.setGridZLevel(3);
    canvas.setCanvasUnbounded(true);
    canvas.setCanvasWidth(50);
    canvas.setStationLabelFontSize(20);
    canvas.setStationLabelSubtitleScalesWithLabel(false);
    canvas.setStationLabelFontFamily("Rubik");
    canvas.reset();
    EXPECT_TRUE(canvas.showGrid());
    EXPECT_TRUE(canvas.showWatermark());
    EXPECT_EQ(canvas.gridZLevel(), -1);
    EXPECT_FALSE(canvas.canvasUnbounded());
    EXPECT_EQ(canvas.canvasWidth(), 300);
    EXPECT_EQ(canvas.stationLabelFontFamily(), "Inter");
    EXPECT_EQ(kStationLabelFontSize, 11.0);
    EXPECT_TRUE(kStationLabelSubtitleScalesWithLabel);
    EXPECT_EQ(kStationLabelFontFamily, "Inter");
    // The flag is set again, so this is 11 x 9 / 11 = 9.
    EXPECT_EQ(kStationLabelSubtitleFontSize(), 9.0);
}

// Setters are not batched: of the six calls, the two that change a value notify once each.
TEST_F(CanvasStateTest, ALoadNotifiesOncePerChangedSetting)
{
    canvas.setShowGrid(false);
    canvas.setShowWatermark(true); // unchanged
    canvas.setGridZLevel(2);
    canvas.setCanvasUnbounded(false); // unchanged
    canvas.setStationLabelSubtitleScalesWithLabel(true); // unchanged
    canvas.setStationLabelFontFamily("Inter"); // unchanged
    EXPECT_EQ(notified, 2);
}

} // namespace
} // namespace vel
