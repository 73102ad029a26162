/*
 * Checks where a label lands around a station outline. An angle picks a boundary point, with 0 up
 * and 90 to the right, a gap of 3 is added outwards, and the label's fractional anchor is pinned
 * there; bounds follow from the label's size and rotation. Further tests cover the outline itself,
 * text alignment taken from the anchor, and the names of preset directions. Y grows downwards
 * throughout.
 */
#include "models/functions/labels.h"

#include "models/functions/geometry_printers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

TEST(LabelGeometryTest, TransformAndBoundsAroundTheDefaultSquare)
{
    struct Case {
        const char* name;
        double angle;
        Point anchor;
        double rotation;
        Point worldAnchor;
        Rect bounds;
    };
    // At 45 degrees the gap of 3 runs along the diagonal, so it adds 3 / sqrt(2) on each axis to
    // the square's corner at (5, -5).
    const double d = 3 / std::sqrt(2.0);
    const Case cases[] = {
        {"east", 90, {0, 0.5}, 0, {8, 0}, {8, -6, 48, 6}},
        {"north east corner", 45, {0, 1}, 0, {5 + d, -5 - d}, {5 + d, -17 - d, 45 + d, -5 - d}},
        {"south", 180, {0.5, 0}, 0, {0, 8}, {-20, 8, 20, 20}},
        {"west", -90, {1, 0.5}, 0, {-8, 0}, {-48, -6, -8, 6}},
        // Turned a quarter clockwise about its anchor (0, 6): 12 wide and 40 high.
        {"east rotated", 90, {0, 0.5}, 90, {8, 0}, {2, 0, 14, 40}},
    };
    for (const Case& c : cases) {
        // For "east", half the size of 10 plus the gap gives x = 8, and anchor (0, 0.5) of a 40 by
        // 12 label is its local point (0, 6).
        const LabelTransform t = getLabelTransform({0, 0}, c.anchor, std::nullopt, c.angle, 10, 40, 12);
        EXPECT_NEAR(t.worldAnchor.x, c.worldAnchor.x, 1e-9) << c.name;
        EXPECT_NEAR(t.worldAnchor.y, c.worldAnchor.y, 1e-9) << c.name;
        EXPECT_EQ(t.localAnchor, Point(c.anchor.x * 40, c.anchor.y * 12)) << c.name;
        const Rect b = getLabelBounds({0, 0}, c.anchor, c.angle, c.rotation, 10, 40, 12);
        EXPECT_NEAR(b.left, c.bounds.left, 1e-9) << c.name;
        EXPECT_NEAR(b.top, c.bounds.top, 1e-9) << c.name;
        EXPECT_NEAR(b.right, c.bounds.right, 1e-9) << c.name;
        EXPECT_NEAR(b.bottom, c.bounds.bottom, 1e-9) << c.name;
    }
    // The station position offsets everything.
    EXPECT_EQ(getLabelBounds({100, 50}, {0, 0.5}, 90, 0, 10, 40, 12), Rect(108, 44, 148, 56));
}

TEST(LabelGeometryTest, BoundaryPointOfTurnedAndOffsetOutlines)
{
    const StationBlobGeom square = StationBlobGeom::square(10);
    const Point corner = square.boundaryPoint({std::sqrt(0.5), -std::sqrt(0.5)});
    EXPECT_NEAR(corner.x, 5, 1e-9);
    EXPECT_NEAR(corner.y, -5, 1e-9);
    EXPECT_EQ(square.boundaryPoint({0, 1}), Point(0, 5));

    // A capsule along a vertical track, stretched 20 to the right of it: 30 wide across, 10 along.
    const StationBlobGeom stretched{{10, 0}, 5, 15, {0, 1}, {-1, 0}};
    EXPECT_EQ(stretched.boundaryPoint({1, 0}), Point(25, 0)); // measured from the outline's centre, not the station
    EXPECT_EQ(stretched.boundaryPoint({0, -1}), Point(10, -5));

    // A stretched station places its label against the capsule's long side.
    const StationBlobGeom wide{{0, 10}, 5, 15, {1, 0}, {0, 1}};
    // The capsule's centre is 10 below the station and it reaches 15 further, so with the gap the
    // label starts at 10 + 15 + 3 = 28.
    const LabelTransform below = getLabelTransform({0, 0}, {0.5, 0}, wide, 180, 10, 40, 12);
    EXPECT_NEAR(below.worldAnchor.x, 0, 1e-12);
    EXPECT_EQ(below.worldAnchor.y, 28);
}

TEST(LabelGeometryTest, TextAlignFromAnchor)
{
    struct Case {
        double dx;
        TextAlign align;
    };
    // Both limits belong to the centre: 0.33 and 0.66 are centred, while 0.329 and 0.661 fall to
    // the sides.
    for (const Case& c : {Case{0, TextAlign::left}, Case{0.329, TextAlign::left}, Case{0.33, TextAlign::center},
             Case{0.5, TextAlign::center}, Case{0.66, TextAlign::center}, Case{0.661, TextAlign::right},
             Case{1, TextAlign::right}})
        EXPECT_EQ(textAlignForAnchor({c.dx, 0.5}), c.align) << c.dx;
}

TEST(LabelGeometryTest, PresetNames)
{
    struct Case {
        Point anchor;
        double angle;
        double rotation;
        std::optional<std::string_view> name;
    };
    // Angle and rotation match within a small tolerance: 0.0005 and 0.0009 off still give a name,
    // 0.002 does not.
    const Case cases[] = {
        {{0, 0.5}, 90, 0, "East"},
        {{0, 0.5}, 90.0005, 0, "East"},
        {{0, 0.5}, 90, 0.002, std::nullopt},
        {{0, 0.5}, 90, -0.0009, "East"},
        {{1, 0.5}, 270, 0, std::nullopt}, // not reduced modulo 360
        {{1, 0.5}, -90, 0, "West"},
        {{1, 0}, -135, 0, "South West"},
        {{0.5, 1}, 0, 0, "North"},
        {{0.5, 0.9}, 0, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(labelDirectionPresetName(c.anchor, c.angle, c.rotation), c.name) << c.angle;
    // Every preset names itself.
    for (const auto& preset : labelDirectionPresets)
        EXPECT_EQ(labelDirectionPresetName(preset.labelAnchor, preset.labelAngle, 0), preset.name);
}

} // namespace
} // namespace vel
