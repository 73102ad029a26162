/*
 * Pins down the behaviour of the snap settings object and the fixed text and radius of the snap
 * kinds. The settings tests count listener calls next to the stored values, because a setter has
 * two visible effects: what it stores and whether it notifies. Accepted values notify even if
 * nothing changed, while non-finite ones leave both the value and the count alone. The kind test
 * is a plain table lookup with no shared state.
 */
#include "models/functions/snap_engine_v2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vel;

namespace {

TEST(SnapV2Settings, StartsWithEverySwitchOnGapTenAndNoForcedDirection)
{
    const SnapV2Settings settings;
    const SnapV2Values& v = settings.values();
    for (const bool on : {v.enabled, v.gridSnap, v.angleConstraint, v.cellLengthSnap, v.geometrySnap, v.sideSnap,
             v.endSnap, v.intersectionSnap, v.sideSnapFromEdge, v.continuousArcs})
        EXPECT_TRUE(on);
    EXPECT_EQ(v.sideSnapGap, 10.0);
    EXPECT_FALSE(v.forcedArcExitDir.has_value());
}

TEST(SnapV2Settings, EverySetterStoresAndNotifiesEvenWhenUnchanged)
{
    SnapV2Settings settings;
    // Declared before the subscription because the listener holds a reference to it, and locals
    // are destroyed in reverse order.
    int notified = 0;
    auto subscription = settings.addListener([&] { ++notified; });

    // Writes the value the gap already has by default, so a setter that skipped equal values would
    // leave the count at 0.
    settings.setSideSnapGap(10.0);
    EXPECT_EQ(notified, 1);

    // Member function pointers pair each switch's setter with its getter, so one loop can drive
    // them all. A new switch needs its own row here.
    struct Case {
        void (SnapV2Settings::*set)(bool);
        bool (SnapV2Settings::*get)() const;
    };
    const Case cases[] = {{&SnapV2Settings::setEnabled, &SnapV2Settings::enabled},
        {&SnapV2Settings::setGridSnap, &SnapV2Settings::gridSnap},
        {&SnapV2Settings::setAngleConstraint, &SnapV2Settings::angleConstraint},
        {&SnapV2Settings::setCellLengthSnap, &SnapV2Settings::cellLengthSnap},
        {&SnapV2Settings::setGeometrySnap, &SnapV2Settings::geometrySnap},
        {&SnapV2Settings::setSideSnap, &SnapV2Settings::sideSnap},
        {&SnapV2Settings::setEndSnap, &SnapV2Settings::endSnap},
        {&SnapV2Settings::setIntersectionSnap, &SnapV2Settings::intersectionSnap},
        {&SnapV2Settings::setSideSnapFromEdge, &SnapV2Settings::sideSnapFromEdge},
        {&SnapV2Settings::setContinuousArcs, &SnapV2Settings::continuousArcs}};
    for (const Case& c : cases) {
        // The listener count carries over from case to case, so each one is measured from its own
        // starting value.
        const int before = notified;
        (settings.*c.set)(false);
        EXPECT_FALSE((settings.*c.get)());
        (settings.*c.set)(false);
        // The first call turns the switch from true to false and the second changes nothing, yet
        // both must count.
        EXPECT_EQ(notified, before + 2);
    }

    settings.setSideSnapGap(-4.5);
    EXPECT_EQ(settings.sideSnapGap(), -4.5) << "the gap is stored unclamped";
}

TEST(SnapV2Settings, ForcedExitDirectionIsSetAndClearedWithNotifications)
{
    SnapV2Settings settings;
    int notified = 0;
    auto subscription = settings.addListener([&] { ++notified; });
    settings.setForcedArcExitDir(Point(0, 1));
    EXPECT_EQ(settings.forcedArcExitDir(), Point(0, 1));
    // Clearing goes through the same setter and counts as a notification of its own, hence 2 at
    // the end.
    settings.setForcedArcExitDir(std::nullopt);
    EXPECT_FALSE(settings.forcedArcExitDir().has_value());
    EXPECT_EQ(notified, 2);
}

TEST(SnapV2Settings, RejectsNonFiniteValuesWithoutNotifying)
{
    SnapV2Settings settings;
    int notified = 0;
    auto subscription = settings.addListener([&] { ++notified; });
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const double v : bad) {
        settings.setSideSnapGap(v);
        // One bad coordinate is enough to reject the whole direction, even though y is a valid 1.
        settings.setForcedArcExitDir(Point(v, 1));
    }
    // Still the default gap, which shows that the bad values were dropped and not replaced by some
    // other number.
    EXPECT_EQ(settings.sideSnapGap(), 10.0);
    EXPECT_FALSE(settings.forcedArcExitDir().has_value());
    EXPECT_EQ(notified, 0);
}

TEST(SnapKindText, NamesAndCaptureRadii)
{
    struct Case {
        SnapKind kind;
        const char* text;
        // Empty means the kind has no capture radius at all, which the comparison below keeps
        // distinct from a radius of zero.
        std::optional<double> radius;
    };
    // Rows are listed by hand and nothing walks the enum, so a new kind stays untested until it is
    // added here.
    const Case cases[] = {{SnapKind::grid, "SnapKind.grid", std::nullopt},
        {SnapKind::incomingDirection, "SnapKind.incomingDirection", std::nullopt},
        {SnapKind::endSnap, "SnapKind.endSnap", 20.0}, {SnapKind::sideSnap, "SnapKind.sideSnap", 14.0},
        {SnapKind::quantizedSegment, "SnapKind.quantizedSegment", 14.0},
        {SnapKind::quantizedArc, "SnapKind.quantizedArc", 14.0},
        {SnapKind::intersection, "SnapKind.intersection", 16.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(snapKindText(c.kind), c.text);
        // The short name is the full text without its prefix, so the two functions have to change
        // together.
        EXPECT_EQ("SnapKind." + std::string(snapKindName(c.kind)), c.text);
        EXPECT_EQ(snapCaptureRadius(c.kind), c.radius) << c.text;
    }
}

} // namespace
