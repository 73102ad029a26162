/*
 * Checks node ids that carry a point's coordinates in their text. Writing must keep enough digits
 * to get the same doubles back, while reading accepts malformed ids and falls back to zeros. The
 * point type's equality and hash are checked as well.
 */
#include "models/functions/geometry.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace vel;

TEST(NodeId, WritesShortestRoundTripCoordinates)
{
    struct Case {
        Point p;
        const char* id;
    };
    // Whole numbers keep ".0", the sign of -0.0 survives, and 1e21 and 1e-7 switch to exponents.
    const Case cases[] = {
        {{100, 200}, "node_100.0_200.0"},
        {{0.1 + 0.2, 5}, "node_0.30000000000000004_5.0"},
        {{-0.0, 1}, "node_-0.0_1.0"},
        {{1e21, 1e-7}, "node_1e+21_1e-7"},
        {{-12.5, 0.000001}, "node_-12.5_0.000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nodeIdForOffset(c.p), c.id);
}

// Ids from elsewhere (the clipboard, the canvas's selection) are read leniently.
TEST(NodeId, CanvasReaderToleratesForeignShapes)
{
    struct Case {
        const char* id;
        Point point;
    };
    // With two non-empty parts, a part that does not parse becomes 0 by itself; a missing or empty
    // part zeroes the whole point, as in "node_5_".
    const Case cases[] = {
        {"node_12.5_-30.0", {12.5, -30}}, {"node_100.0_-20.5", {100, -20.5}}, {"node_1e+21_x", {1e21, 0}},
        {"node_abc_5", {0, 5}},           {"node_1_2_3", {1, 0}},             {"node_5", {0, 0}},
        {"node__5", {0, 0}},              {"node_5_", {0, 0}},                {"node_abc", {0, 0}},
        {"station_1", {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(offsetFromNodeIdCanvas(c.id), c.point) << c.id;
    EXPECT_EQ(offsetFromNodeIdCanvas(nodeIdForOffset({-3.25, 1e21})), (Point{-3.25, 1e21}));
}

TEST(PointType, ComparesExactlyAndHashesSignedZeroAlike)
{
    EXPECT_FALSE((Point{0.1 + 0.2, 0} == Point{0.3, 0}));
    EXPECT_TRUE((Point{-0.0, 0} == Point{0.0, 0}));
    std::unordered_set<Point, PointHash> set{{0.0, 0.0}};
    EXPECT_TRUE(set.count({-0.0, -0.0}));
}
