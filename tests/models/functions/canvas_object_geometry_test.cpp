/*
 * Pins down the geometry of a box placed by an anchor fraction and a rotation: its corners, edge
 * midpoints and bounds, hit tests, rotation from a pointer, resizing, stacking order and transform
 * copies. Expected values are worked by hand for small boxes in coordinates where y grows
 * downwards. Corner and edge indexes share one order throughout, clockwise from the top-left
 * corner and from the top edge, and the resize calls take those same indexes. Several tests feed a
 * result back into a frame and compare corners or midpoints, so that what must stay fixed is
 * checked rather than the formula.
 */
#include "models/functions/canvas_object_geometry.h"

#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"

#include "models/functions/geometry_printers.h"

#include <gtest/gtest.h>

#include <numbers>
#include <ostream>

namespace vel {
namespace {

constexpr double kPi = std::numbers::pi;

// The label is streamed into both checks, so a failure inside a loop still tells which corner or
// case it came from.
void expectNear(Point actual, Point expected, const std::string& what, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
}

// Position comes last here so that it can be left out, though it is the first member of
// CanvasObjectFrame.
CanvasObjectFrame frame(double w, double h, double ax, double ay, double rotation = 0, Point position = {})
{
    return {position, w, h, ax, ay, rotation};
}

TEST(CanvasObjectGeometryTest, CornersEdgesAndBoundingBox)
{
    // Anchor fractions of 0.5 put the position at the centre, so the corners lie 50 and 25 either
    // side of the origin.
    const auto straight = frame(100, 50, 0.5, 0.5);
    const auto c = canvasObjectCorners(straight);
    const std::array<Point, 4> expected = {Point(-50, -25), Point(50, -25), Point(50, 25), Point(-50, 25)};
    for (int k = 0; k < 4; ++k)
        expectNear(c[k], expected[k], "corner " + std::to_string(k));

    // A quarter turn maps (x, y) to (-y, x), so the first corner goes from (-50, -25) to (25,
    // -50). Corners keep their index when the box turns: corner 0 is the box's own top-left, not
    // the one that is uppermost on screen.
    const auto turned = frame(100, 50, 0.5, 0.5, kPi / 2);
    const auto r = canvasObjectCorners(turned);
    const std::array<Point, 4> rotated = {Point(25, -50), Point(25, 50), Point(-25, 50), Point(-25, -50)};
    for (int k = 0; k < 4; ++k)
        expectNear(r[k], rotated[k], "rotated corner " + std::to_string(k));
    const Rect box = canvasObjectBoundingBox(turned);
    EXPECT_NEAR(box.left, -25, 1e-9);
    EXPECT_NEAR(box.top, -50, 1e-9);
    EXPECT_NEAR(box.right, 25, 1e-9);
    EXPECT_NEAR(box.bottom, 50, 1e-9);

    // Anchored at its top-left, this box covers 10 to 110 by 20 to 70; the midpoints follow as
    // top, right, bottom, left.
    const auto m = canvasObjectEdgeMidpoints(frame(100, 50, 0, 0, 0, {10, 20}));
    const std::array<Point, 4> mids = {Point(60, 20), Point(110, 45), Point(60, 70), Point(10, 45)};
    for (int k = 0; k < 4; ++k)
        expectNear(m[k], mids[k], "edge " + std::to_string(k));
}

TEST(CanvasObjectGeometryTest, PointHitsInsideAndOnTheBorderBand)
{
    const auto box = frame(100, 50, 0.5, 0.5); // spans -50 ... 50 by -25 ... 25
    struct Case {
        Point point;
        bool inside;
        bool onBorder;
    };
    // The border band reaches 10 inwards and includes that limit: (40, 0) is 50 - 40 = 10 from the
    // right edge and counts, while (0, 14.5) is 25 - 14.5 = 10.5 from the bottom and does not.
    // Points outside the box are not on the border, however close they are.
    const Case cases[] = {
        {{50, 0}, true, true},        // exactly on the right edge
        {{-50, -25}, true, true},     // corner
        {{40, 0}, true, true},        // 10 inside the right edge
        {{0, 14.5}, true, false},     // 10.5 inside the bottom edge, far from the others
        {{39.5, 14.5}, true, false},  // 10.5 inside every nearby edge
        {{50.01, 0}, false, false},   // just outside
        {{0, -26}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pointInRotatedRect(c.point, box), c.inside) << c.point.x << "," << c.point.y;
        EXPECT_EQ(pointOnRotatedRectBorder(c.point, box), c.onBorder) << c.point.x << "," << c.point.y;
    }
    // The hit test runs in the object's own frame.
    const auto turned = frame(100, 50, 0.5, 0.5, kPi / 2);
    // Turned by a quarter, the box covers -25 to 25 by -50 to 50, so the two answers would swap if
    // the rotation were ignored.
    EXPECT_TRUE(pointInRotatedRect({0, 49}, turned));
    EXPECT_FALSE(pointInRotatedRect({49, 0}, turned));
}

TEST(CanvasObjectGeometryTest, RotationFromPointerIsMeasuredFromUp)
{
    struct Case {
        Point pointer;
        double angle;
    };
    // Angles grow clockwise on screen from straight up. Straight left is expected as -pi / 2
    // rather than 3 pi / 2, and straight down as +pi.
    for (const Case& c : {Case{{0, -10}, 0}, Case{{10, 0}, kPi / 2}, Case{{0, 10}, kPi}, Case{{-10, 0}, -kPi / 2}})
        EXPECT_NEAR(rotationFromPointer({0, 0}, c.pointer), c.angle, 1e-12);
    // The pointer counts relative to the centre: (15, 5) seen from (5, 5) is straight right.
    EXPECT_NEAR(rotationFromPointer({5, 5}, {15, 5}), kPi / 2, 1e-12);
}

TEST(CanvasObjectGeometryTest, ChangingAnchorFractionsKeepsTheBoxInPlace)
{
    for (double rotation : {0.0, 0.7, -2.1}) {
        const auto before = frame(80, 30, 0.25, 0.9, rotation, {12, -7});
        for (auto [ax, ay] : {std::pair{0.0, 0.0}, {1.0, 0.5}, {0.5, 1.0}}) {
            CanvasObjectFrame after = before;
            // The new position is the point where the new fraction falls on the unchanged box.
            // Without rotation the box starts at 12 - 0.25 * 80 = -8 and -7 - 0.9 * 30 = -34, so
            // fraction (0, 0) gives (-8, -34).
            after.position = canvasObjectAnchorPositionForFraction(before, ax, ay);
            after.anchorX = ax;
            after.anchorY = ay;
            const auto a = canvasObjectCorners(before);
            const auto b = canvasObjectCorners(after);
            for (int k = 0; k < 4; ++k)
                expectNear(b[k], a[k], "rotation " + std::to_string(rotation), 1e-9);
            expectNear(canvasObjectCenter(after), canvasObjectCenter(before), "centre", 1e-9);
        }
    }
}

// One row of the resize table; the corner flag decides whether index names a corner or an edge.
struct ResizeCase {
    const char* name;
    bool corner;
    int index;
    Point pointer;
    bool keepAspect;
    CanvasObjectResizeResult expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ResizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResizeTest : public testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeTest, MatchesWorkedNumbers)
{
    const ResizeCase& c = GetParam();
    const auto object = frame(100, 50, 0, 0);
    // The two sizes after the index are the ones a locked ratio is taken from, here 100 to 50, or
    // 2 to 1.
    const auto result = c.corner
        ? resizeCanvasObjectFromCorner(c.index, 100.0, 50.0, object, c.pointer, c.keepAspect)
        : resizeCanvasObjectFromEdge(c.index, 100.0, 50.0, object, c.pointer, c.keepAspect);
    expectNear(result.position, c.expected.position, c.name, 1e-9);
    // Sizes get a looser tolerance than positions because the table holds rounded values such as
    // 5.06 and 2.53.
    EXPECT_NEAR(result.width, c.expected.width, 0.005) << c.name;
    EXPECT_NEAR(result.height, c.expected.height, 0.005) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ResizeTest,
    testing::Values(ResizeCase{"right edge", false, 1, {130, 10}, false, {{0, 0}, 130, 50}},
        ResizeCase{"right edge locked", false, 1, {130, 10}, true, {{0, -7.5}, 130, 65}},
        ResizeCase{"right edge past left", false, 1, {-20, 0}, false, {{0, 0}, 4, 50}},
        ResizeCase{"bottom edge", false, 2, {0, 80}, false, {{0, 0}, 100, 80}},
        ResizeCase{"top edge", false, 0, {0, 20}, false, {{0, 20}, 100, 30}},
        ResizeCase{"left edge locked to minimum", false, 3, {99, 0}, true, {{92, 23}, 8, 4}},
        ResizeCase{"bottom-right corner", true, 2, {130, 70}, false, {{0, 0}, 130, 70}},
        ResizeCase{"bottom-right corner locked", true, 2, {130, 70}, true, {{0, 0}, 132, 66}},
        ResizeCase{"bottom-right corner locked to minimum", true, 2, {1, 1}, true, {{0, 0}, 5.06, 2.53}},
        ResizeCase{"top-left corner", true, 0, {20, 10}, false, {{20, 10}, 80, 40}},
        ResizeCase{"top-left corner past the fixed corner", true, 0, {120, 60}, false, {{96, 46}, 4, 4}}));

TEST(CanvasObjectGeometryTest, ResizeOfARotatedObjectKeepsTheOppositeEdge)
{
    const auto object = frame(100, 50, 0.5, 0.5, kPi / 2, {0, 0});
    // Edge 1 (right, local +x) points down the screen after a quarter turn; its opposite sits at y = -50.
    const auto result = resizeCanvasObjectFromEdge(1, 100.0, 50.0, object, {0, 90}, false);
    // From the fixed edge at y = -50 to the pointer at y = 90 is 140, measured along the box's own
    // x axis.
    EXPECT_NEAR(result.width, 140, 1e-9);
    EXPECT_NEAR(result.height, 50, 1e-9);
    CanvasObjectFrame after = object;
    // The position must be taken over with the width: the anchor is at the centre, so growing from
    // one side moves it. The height has not changed and needs no copy.
    after.position = result.position;
    after.width = result.width;
    expectNear(canvasObjectEdgeMidpoints(after)[3], canvasObjectEdgeMidpoints(object)[3], "fixed edge");
}

TEST(CanvasObjectGeometryTest, ResizeLeavesADegenerateObjectUnchanged)
{
    const auto tiny = frame(0.0005, 0.0002, 0.5, 0.5, 0, {3, 4});
    // Expected to come back exactly, without being raised to the minimum size of 4 that applies to
    // ordinary boxes.
    const CanvasObjectResizeResult same{{3, 4}, 0.0005, 0.0002};
    for (bool keep : {false, true}) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(resizeCanvasObjectFromEdge(i, std::nullopt, std::nullopt, tiny, {50, 50}, keep), same);
            EXPECT_EQ(resizeCanvasObjectFromCorner(i, std::nullopt, std::nullopt, tiny, {50, 50}, keep), same);
        }
    }
    // A zero lock size cannot keep a ratio either.
    const auto flat = frame(100, 0, 0, 0);
    // The pointer at 150 asks for more width, but a height of 0 gives no usable ratio, so the size
    // stays as it was.
    EXPECT_EQ(resizeCanvasObjectFromEdge(1, std::nullopt, std::nullopt, flat, {150, 0}, true),
        (CanvasObjectResizeResult{{0, 0}, 100, 0}));
}

TEST(CanvasObjectGeometryTest, ZOrderSortsStablyAndReversesExactly)
{
    // The result lists indexes from the lowest z upwards; items 0 and 2 share z 0 and keep their
    // list order.
    EXPECT_EQ(canvasObjectZOrder({0, -1, 0, 2}), (std::vector<int>{1, 0, 2, 3}));
    // An exact mirror of the list above, ties included. A stable descending sort would give 3, 0,
    // 2, 1 instead.
    EXPECT_EQ(canvasObjectZOrder({0, -1, 0, 2}, true), (std::vector<int>{3, 2, 0, 1}));
    // The element type is written out because the function also accepts a list of objects.
    EXPECT_TRUE(canvasObjectZOrder(std::vector<std::int64_t>{}).empty());
}

TEST(CanvasObjectGeometryTest, TransformCopyKeepsKindFieldsAndFixedRotation)
{
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->id = "box_1";
    box->cornerRadius = 3;
    auto target = std::make_shared<RenderTargetObjectData>();
    target->aspectRatioPresetId = "a4_landscape";
    auto instance = std::make_shared<PrefabInstanceObjectData>();
    instance->prefabId = "prefab_1";

    // One set of changes is applied to three kinds of object, to show which fields each kind takes
    // over.
    CanvasObjectTransformChanges changes;
    changes.position = Point(5, 6);
    changes.width = 70;
    changes.rotation = 1.0;
    changes.opacity = 0.5;
    changes.id = "intruder"; // a transform never renames
    changes.name = "intruder";

    const auto movedBox = withCanvasObjectTransform(*box, changes);
    // Fatal because the cast below is valid only for this kind.
    ASSERT_EQ(movedBox->kind(), CanvasObjectKind::box);
    EXPECT_EQ(movedBox->id, "box_1");
    EXPECT_EQ(movedBox->name, box->name);
    EXPECT_EQ(static_cast<const DecoratedBoxObjectData&>(*movedBox).cornerRadius, 3);
    EXPECT_EQ(movedBox->position, Point(5, 6));
    EXPECT_EQ(movedBox->width, 70);
    EXPECT_EQ(movedBox->rotation, 1.0);
    EXPECT_EQ(movedBox->opacity, 0.5);

    const auto movedTarget = withCanvasObjectTransform(*target, changes);
    ASSERT_EQ(movedTarget->kind(), CanvasObjectKind::renderTarget);
    // A render target takes the new opacity but keeps rotation 0, although the changes ask for
    // 1.0.
    EXPECT_EQ(movedTarget->rotation, 0.0);
    EXPECT_EQ(movedTarget->opacity, 0.5);
    EXPECT_EQ(static_cast<const RenderTargetObjectData&>(*movedTarget).aspectRatioPresetId, "a4_landscape");

    const auto movedInstance = withCanvasObjectTransform(*instance, changes);
    ASSERT_EQ(movedInstance->kind(), CanvasObjectKind::prefabInstance);
    // A prefab instance keeps both its rotation and its opacity, yet still takes the new position.
    EXPECT_EQ(movedInstance->rotation, 0.0);
    EXPECT_EQ(movedInstance->opacity, 1.0);
    EXPECT_EQ(movedInstance->position, Point(5, 6));
    EXPECT_EQ(static_cast<const PrefabInstanceObjectData&>(*movedInstance).prefabId, "prefab_1");

    std::vector<CanvasObjectPtr> objects = {movedBox, movedTarget, movedInstance};
    // Starts from an empty set of changes, so the copy differs in its z-index alone.
    CanvasObjectTransformChanges lower;
    lower.zIndex = -3;
    objects[2] = withCanvasObjectTransform(*objects[2], lower);
    // The instance at -3 comes first; the box and the render target tie and stay in list order.
    EXPECT_EQ(canvasObjectZOrder(objects), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(canvasObjectZOrder(objects, true), (std::vector<int>{1, 0, 2}));
}

TEST(CanvasObjectGeometryTest, LockedAspectRatio)
{
    auto target = std::make_shared<RenderTargetObjectData>();
    target->width = 100;
    target->height = 100;
    target->aspectRatioPresetId = "a4_landscape";
    // Copied from the target so that just the preset id differs, and that only in the case of one
    // letter.
    auto unknownPreset = std::make_shared<RenderTargetObjectData>(*target);
    unknownPreset->aspectRatioPresetId = "A4_landscape";
    auto wide = std::make_shared<DecoratedBoxObjectData>();
    wide->width = 200;
    wide->height = 50;
    auto flat = std::make_shared<DecoratedBoxObjectData>();
    flat->width = 200;
    flat->height = 0;

    // A known preset overrides the object's own 100 by 100. An unknown id falls back to width over
    // height, which gives 1 here and 200 / 50 = 4 for the wide box. A height of 0 gives 1 instead
    // of a division by zero.
    EXPECT_EQ(lockedAspectRatioFor(*target), std::sqrt(2.0));
    EXPECT_EQ(lockedAspectRatioFor(*unknownPreset), 1.0);
    EXPECT_EQ(lockedAspectRatioFor(*wide), 4.0);
    EXPECT_EQ(lockedAspectRatioFor(*flat), 1.0);
}

} // namespace
} // namespace vel
