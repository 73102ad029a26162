/*
 * Checks which rectangle of the map an export covers. A case's segments, canvas objects and canvas
 * size go into an ExportBoundsSource, renderTargetExportBounds looks up a chosen render target,
 * and computeExportBounds turns both into the final Rect. Two tests take pieces alone, arcs and
 * station labels. The last starts a step earlier, from an ExportDocument whose objects pass
 * through objectsToExport before exportAreaOf measures them.
 */
#include "rendering/export/export_bounds.h"
#include "rendering/export/export_run.h"

#include "models/functions/geometry.h"
#include "rendering/export/export_test_objects.h"
#include "rendering/painter_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vel {
namespace {

using export_test::box;
using export_test::renderTarget;
using testing::makeStraight;

// Ordered comparisons with NaN are false, so a running minimum or maximum can lose it or keep it
// depending on where it comes. The table therefore has it in the first segment, in the last one
// and in an object.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tangent settles the way round: the two half circles below share start, end, centre and
// radius and differ in it alone.
SegmentPtr makeArc(Point start, Point end, Point center, double radius, Point entryTangent)
{
    SegmentFields f;
    f.id = "arc";
    f.start = start;
    f.end = end;
    f.lineId = 1;
    f.entryTangent = entryTangent;
    f.exitTangent = entryTangent;
    return std::make_shared<ArcSegment>(f, center, radius);
}

struct BoundsCase {
    const char* name;
    bool unbounded;
    std::vector<SegmentPtr> segments;
    std::vector<CanvasObjectPtr> objects;
    std::optional<std::string> renderTargetId;
    Rect expected;
};

TEST(ExportBoundsTest, TableOfAreas)
{
    const CanvasObjectPtr target = renderTarget("rt", {100, 50, 400, 250});
    // Content gets a margin of 20 on each side, a chosen render target none. A target that is not
    // chosen adds nothing, so the box ending at x = 50 gives 70 and not something beyond 400. An
    // id that matches no target falls back to the content, and a NaN in a segment or an object
    // falls back to the canvas.
    const std::vector<BoundsCase> cases = {
        {"bounded canvas", false, {}, {}, std::nullopt, {0, 0, 3000, 3000}},
        {"bounded canvas, content outside", false, {makeStraight("s", {5000, 5000}, {6000, 5000})}, {}, std::nullopt,
         {0, 0, 3000, 3000}},
        {"unbounded, nothing but a render target", true, {}, {target}, std::nullopt, {0, 0, 3000, 3000}},
        {"unbounded, one straight", true, {makeStraight("s", {0, 0}, {100, 0})}, {}, std::nullopt, {-20, -20, 120, 20}},
        {"unbounded, a box", true, {}, {box("b", {10, 10, 50, 30}), target}, std::nullopt, {-10, -10, 70, 50}},
        {"render target on a bounded canvas", false, {}, {target}, "rt", {100, 50, 400, 250}},
        {"render target on an unbounded canvas, no margin", true, {makeStraight("s", {0, 0}, {100, 0})}, {target}, "rt",
         {100, 50, 400, 250}},
        {"unknown render target id", true, {makeStraight("s", {0, 0}, {100, 0})}, {target}, "nope",
         {-20, -20, 120, 20}},
        {"NaN first sticks", true, {makeStraight("n", {kNaN, 0}, {5, 0}), makeStraight("s", {0, 0}, {100, 0})}, {},
         std::nullopt, {0, 0, 3000, 3000}},
        {"NaN last sticks", true, {makeStraight("s", {0, 0}, {100, 0}), makeStraight("n", {0, 0}, {5, kNaN})}, {},
         std::nullopt, {0, 0, 3000, 3000}},
        {"NaN object", true, {makeStraight("s", {0, 0}, {100, 0})}, {box("b", {kNaN, 0, 10, 10})}, std::nullopt,
         {0, 0, 3000, 3000}},
    };
    for (const BoundsCase& c : cases) {
        ExportBoundsSource source;
        // A canvas of 300 by 300 is expected as an area of 3000 by 3000, ten units to one.
        source.canvasWidth = 300;
        source.canvasHeight = 300;
        source.canvasUnbounded = c.unbounded;
        // The source holds plain pointers into the case, so the table has to outlive it.
        source.segments = &c.segments;
        source.canvasObjects = &c.objects;
        const Rect got = computeExportBounds(source, renderTargetExportBounds(c.objects, c.renderTargetId));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ExportBoundsTest, ArcsCoverTheirSweepInTheirSense)
{
    struct ArcCase {
        const char* name;
        SegmentPtr segment;
        Rect expected;
    };
    // With radius 0.5 the clockwise sweep would reach y = 0.5, yet the expected bottom is 0: so
    // small an arc is measured by its two ends.
    const std::vector<ArcCase> cases = {
        // y grows downwards: clockwise from (10, 0) passes (0, 10).
        {"clockwise half circle", makeArc({10, 0}, {-10, 0}, {0, 0}, 10, {0, 1}), {-10, 0, 10, 10}},
        {"counter-clockwise half circle", makeArc({10, 0}, {-10, 0}, {0, 0}, 10, {0, -1}), {-10, -10, 10, 0}},
        {"radius below 1: the end points", makeArc({0.5, 0}, {-0.5, 0}, {0, 0}, 0.5, {0, 1}), {-0.5, 0, 0.5, 0}},
    };
    for (const ArcCase& c : cases) {
        const Rect got = segmentWorldBounds(*c.segment);
        EXPECT_NEAR(got.left, c.expected.left, 1e-9) << c.name;
        EXPECT_NEAR(got.top, c.expected.top, 1e-9) << c.name;
        EXPECT_NEAR(got.right, c.expected.right, 1e-9) << c.name;
        EXPECT_NEAR(got.bottom, c.expected.bottom, 1e-9) << c.name;
    }
}

TEST(ExportBoundsTest, StationLabelsMeasureAsThePainterLaysThemOut)
{
    const std::vector<MetroLinePtr> lines = {testing::makeLine(1, 0xFF0000FFu)};
    auto labelled = [](std::string name) {
        auto station = std::make_shared<StationData>(*testing::makeStation("a", {0, 0}));
        station->name = std::move(name);
        return station;
    };
    const auto one = labelled("Bank");
    const Rect a = stationVisualBounds(*one, lines);
    const Rect joined = stationVisualBounds(*labelled("BankMonument"), lines);
    // The doubled backslash puts two characters into the name, a backslash and an n, not a line
    // feed.
    const Rect broken = stationVisualBounds(*labelled("Bank\\nMonument"), lines);
    const Rect eight = stationVisualBounds(*labelled("A\\nB\\nC\\nD\\nE\\nF\\nG\\nH"), lines);
    // The label sits to the right of the symbol.
    EXPECT_GT(a.right, 20.0);
    // Backslash-n breaks the line: narrower than the joined name, and eight lines outgrow the symbol.
    EXPECT_LT(broken.right, joined.right - 10.0);
    // Monument, the longer line, sets the width, so the label still reaches further than Bank
    // alone.
    EXPECT_GT(broken.right, a.right);
    EXPECT_GT(eight.height(), a.height() + 20.0);

    // Stretch grows the square and the label on every side.
    auto stretched = std::make_shared<StationData>(*one);
    stretched->stretchForward = 5;
    const Rect s = stationVisualBounds(*stretched, lines);
    EXPECT_NEAR(s.left, a.left - 5, 1e-9);
    EXPECT_NEAR(s.right, a.right + 5, 1e-9);
}

TEST(ExportBoundsTest, HiddenRecordsStillWidenTheArea)
{
    ExportDocument d;
    d.canvasUnbounded = true;
    d.canvasWidth = 300;
    d.canvasHeight = 300;
    d.segments = std::make_shared<const std::vector<SegmentPtr>>(
        std::vector<SegmentPtr>{makeStraight("s", {0, 0}, {100, 0}), makeStraight("h", {0, 0}, {0, 500})});
    d.hiddenSegmentIds = std::make_shared<const StringSet>(StringSet{"h"});
    d.canvasObjects = std::make_shared<const std::vector<CanvasObjectPtr>>(
        std::vector<CanvasObjectPtr>{box("hidden box", {-300, 0, -200, 10})});
    d.hiddenCanvasObjectIds = std::make_shared<const StringSet>(StringSet{"hidden box"});
    const std::vector<CanvasObjectPtr> objects = objectsToExport(d, false);
    // Left comes from the hidden box (-300 less 20) and bottom from the hidden segment (500 plus
    // 20); without them the area would be (-20, -20, 120, 20).
    EXPECT_EQ(exportAreaOf(d, objects, std::nullopt), Rect(-320, -20, 120, 520));
}

} // namespace
} // namespace vel
