/*
 * Applies a bevel to the right-angled corner of two straight segments and checks the map, the
 * selection and the notifications afterwards. The corner is looked up first, and the target found
 * is then applied with a radius that trims both legs, uses up the shorter one or is refused.
 */
#include "map_data_fixtures.h"

#include "models/functions/bevel.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

using namespace vel::testing;

TEST(MapDataBevel, PlanReplacesLegsAndAppendsTheArc)
{
    struct Case {
        const char* name;
        double radius;
        std::vector<std::string> legsLeft; // ids of the legs still present, in list order
    };
    // At a right angle a fillet of radius r takes r off each leg: 25 leaves 15 of the leg that is
    // 40 long, while 40 uses it up. The other leg, 100 long, survives both.
    const Case cases[] = {
        {"both legs trimmed", 25, {"a", "b"}},
        {"short leg consumed", 40, {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapFixture f;
        f.load({straight("a", {40, 0}, {0, 0}, 1, 2), straight("b", {0, 0}, {0, 100}, 1, 5)});
        f.selection.setMultiSelection({nodeIdForOffset({0, 0})}, {"a", "b"}, {});
        // The point (1, 1) lies beside the corner at (0, 0), so a near hit has to be enough.
        const std::optional<BevelTarget> target = findBevelTarget(f.map.segments, f.map.stations, {1, 1});
        ASSERT_TRUE(target);
        ASSERT_TRUE(f.map.applyBevel(*target, f.geometry, f.selection, c.radius));
        ASSERT_EQ(f.map.segments.size(), c.legsLeft.size() + 1);
        for (std::size_t i = 0; i < c.legsLeft.size(); ++i)
            EXPECT_EQ(f.map.segments[i]->id(), c.legsLeft[i]);
        const BaseSegment& fillet = *f.map.segments.back();
        EXPECT_TRUE(fillet.isArc());
        EXPECT_EQ(fillet.name(), "Arc.001");
        // The arc takes the higher of the legs' levels, 2 and 5.
        EXPECT_EQ(fillet.zIndex(), 5);
        EXPECT_TRUE(f.selection.selectedNodeIds().empty());
        // A trimmed leg stays selected; a consumed one must leave the selection along with the
        // map.
        EXPECT_EQ(f.selection.selectedSegmentIds().contains("a"), c.legsLeft.front() == "a");
        EXPECT_EQ(f.notified, 1);
    }
}

TEST(MapDataBevel, NoPlanChangesNothing)
{
    MapFixture f;
    f.load({straight("a", {40, 0}, {0, 0}, 1), straight("b", {0, 0}, {0, 100}, 1)});
    const std::optional<BevelTarget> target = findBevelTarget(f.map.segments, f.map.stations, {0, 0});
    // The corner is found, and both legs have room for a radius of 5, so the refusal below comes
    // from the minimum alone.
    ASSERT_TRUE(target);
    EXPECT_FALSE(f.map.applyBevel(*target, f.geometry, f.selection, 5)); // below the smallest radius
    EXPECT_EQ(segmentIds(f.map), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(f.notified, 0);
}

} // namespace
} // namespace vel
