/*
 * Checks how a CanvasPainter reads its inputs before anything reaches the screen: defaults, null
 * collections, line lookups with their fallbacks, the glyph fingerprint, drag preview positions
 * and colour arithmetic. The painter tests fill a CanvasPainterInputs, construct a painter from it
 * and question that painter, so the inputs have to be complete before construction. The colour
 * test calls free functions and needs no painter. The one test that paints draws into a spy
 * target, and no pixels are compared.
 */
#include "rendering/canvas_painter.h"

#include "rendering/painter_test_support.h"

#include <gtest/gtest.h>

using namespace vel;
using namespace vel::testing;

namespace {

class PainterInputs : public PainterTest {};

// Makes a new object on each call, so equal arguments give equal content at different addresses.
// The fingerprint test depends on that.
GlyphPtr glyph(std::string id, std::string alias, double scale)
{
    auto g = std::make_shared<GlyphData>();
    g->id = std::move(id);
    g->alias = std::move(alias);
    g->scale = scale;
    return g;
}

TEST_F(PainterInputs, DefaultsOfAPainterBuiltFromTheRequiredInputsOnly)
{
    const CanvasPainter painter{CanvasPainterInputs{}};
    const CanvasPainterInputs& in = painter.inputs();
    EXPECT_EQ(in.renderPass, CanvasRenderPass::all);
    EXPECT_EQ(painter.pipelineVersion(), RenderPipelineVersion::v2);
    EXPECT_EQ(toString(painter.pipelineVersion()), "RenderPipelineVersion.v2");
    EXPECT_EQ(toString(CanvasRenderPass::staticLayer), "CanvasRenderPass.staticLayer");
    EXPECT_TRUE(in.showWatermark);
    EXPECT_EQ(in.gridZLevel, -1);
    EXPECT_EQ(in.stationLabelFontSize, 11.0);
    EXPECT_EQ(in.stationLabelSubtitleFontSize, 9.0);
    // Compared exactly: a rounded literal such as 0.818 would fail here.
    EXPECT_EQ(in.stationLabelSubtitleFontScale, 9.0 / 11.0);
    EXPECT_TRUE(in.stationLabelSubtitleScalesWithLabel);
    EXPECT_EQ(in.stationLabelFontFamily, "Inter");
    EXPECT_TRUE(in.v2DrawLinesPass && in.drawArcSegments && in.drawStraightSegments && in.drawStations);
    EXPECT_EQ(in.rasterPixelRatio, 1.0);
    EXPECT_EQ(in.canvasSelectionAccent, Color(0xFF4C9EFFu));
    // Two defaults are the very same empty collection, so they never count as changed.
    const CanvasPainter other{CanvasPainterInputs{}};
    // Shared pointers compare by address, so two separately allocated empty vectors would fail
    // this.
    EXPECT_EQ(in.segments, other.inputs().segments);
    EXPECT_EQ(in.selectedStations, other.inputs().selectedStations);
    EXPECT_FALSE(painter.shouldRepaint(other));
}

TEST_F(PainterInputs, MissingCollectionsReadAsEmpty)
{
    CanvasPainterInputs in;
    in.segments = nullptr;
    in.hiddenStationIds = nullptr;
    in.alignmentGuides = nullptr;
    const CanvasPainter painter(in);
    // The pointer is tested first, so a null left in place fails the expectation instead of being
    // dereferenced.
    EXPECT_TRUE(painter.inputs().segments && painter.inputs().segments->empty());
    EXPECT_TRUE(painter.inputs().hiddenStationIds && painter.inputs().hiddenStationIds->empty());
    SpyDrawTarget spy(true);
    painter._paintCore(spy, QSizeF(10, 10)); // nothing to trip over
}

TEST_F(PainterInputs, LineLookups)
{
    struct Case {
        const char* name;
        std::vector<MetroLinePtr> lines;
        std::int64_t id;
        double width;
        double padding;
        Color colour;
        Color active;
    };
    const Case cases[] = {
        {"the line with the id", {makeLine(1, 0xFF111111u, 8, 4), makeLine(2, 0xFF222222u, 12, 6)}, 2, 12, 6,
         Color(0xFF222222u), Color(0xFF222222u)},
        {"an unknown id takes the first line, the active colour the fallback",
         {makeLine(1, 0xFF111111u, 8, 4), makeLine(2, 0xFF222222u, 12, 6)}, 7, 8, 4, Color(0xFF111111u),
         Color(0xFF3A78D4u)},
        {"the first of two lines with one id", {makeLine(3, 0xFF333333u, 9, 3), makeLine(3, 0xFF444444u, 14, 7)}, 3, 9,
         3, Color(0xFF333333u), Color(0xFF333333u)},
        {"no lines at all", {}, 1, 10, 5, Color(0xFF3A78D4u), Color(0xFF3A78D4u)},
    };
    for (const Case& c : cases) {
        CanvasPainterInputs in;
        in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(c.lines);
        // The id looked up is also the active one, so one row serves both kinds of lookup.
        in.activeLineId = c.id;
        const CanvasPainter painter(in);
        EXPECT_EQ(painter._getLineWidth(c.id), c.width) << c.name;
        EXPECT_EQ(painter._getLinePadding(c.id), c.padding) << c.name;
        EXPECT_EQ(painter._getLineColor(c.id), c.colour) << c.name;
        EXPECT_EQ(painter._activeLineColor(), c.active) << c.name;
    }
}

TEST_F(PainterInputs, GlyphLayoutFingerprint)
{
    auto build = [](std::vector<GlyphPtr> glyphs) {
        CanvasPainterInputs in;
        in.glyphs = std::make_shared<std::vector<GlyphPtr>>(std::move(glyphs));
        return CanvasPainter(in).glyphLayoutFingerprint();
    };
    const auto base = build({glyph("g1", "tube", 1.0), glyph("g2", "lift", 2.0)});
    EXPECT_EQ(build({glyph("g1", "tube", 1.0), glyph("g2", "lift", 2.0)}), base) << "equal glyphs, other objects";
    EXPECT_NE(build({glyph("g1", "tube", 1.5), glyph("g2", "lift", 2.0)}), base) << "a scale";
    EXPECT_NE(build({glyph("g1", "bus", 1.0), glyph("g2", "lift", 2.0)}), base) << "an alias";
    // Rules out a fingerprint that merely sums its glyphs, since a sum would not notice the swap.
    EXPECT_NE(build({glyph("g2", "lift", 2.0), glyph("g1", "tube", 1.0)}), base) << "the order";
    EXPECT_NE(build({glyph("g1", "tube", 1.0)}), base) << "one fewer";
    EXPECT_NE(build({}), base);
}

TEST_F(PainterInputs, PreviewPositionsFollowTheDragOnlyWhenMoving)
{
    struct Case {
        const char* name;
        Point offset;
        Point point;
        bool selected;
        Point node;
        Point station;
    };
    const Point moving(10, 20);
    // A shifted point is the plain sum: (10, 20) + (5, -1) = (15, 19).
    const Case cases[] = {
        {"zero offset leaves a moving node", {0, 0}, moving, true, moving, moving},
        {"a moving node and a selected station shift", {5, -1}, moving, true, {15, 19}, {15, 19}},
        {"a still node and an unselected station stay", {5, -1}, {1, 1}, false, {1, 1}, {1, 1}},
        {"negative zero is zero", {-0.0, 0}, moving, true, moving, moving},
    };
    for (const Case& c : cases) {
        CanvasPainterInputs in;
        in.selectionDragPreviewOffset = c.offset;
        in.movingNodePositions = std::make_shared<PointSet>(PointSet{moving});
        const CanvasPainter painter(in);
        // previewNode gets no flag, so it has to learn from movingNodePositions whether the point
        // moves.
        EXPECT_EQ(painter.previewNode(c.point), c.node) << c.name;
        EXPECT_EQ(painter.previewStation(c.point, c.selected), c.station) << c.name;
    }
}

TEST_F(PainterInputs, ColourMixTruncatesChannels)
{
    // Red goes from 76 to 102: 76 + 26 * 0.175 = 80.55, cut to 80 (0x50). Green gives 159.75, cut
    // to 159 (0x9F). Rounding would yield 0x51 and 0xA0.
    EXPECT_EQ(lerpColor(Color(0xFF4C9EFFu), Color(0xFF66A8FFu), 0.175), Color(0xFF509FFFu));
    EXPECT_EQ(lerpColor(Color(0x00000000u), Color(0xFFFFFFFFu), 0.5), Color(0x7F7F7F7Fu));
    // Unclamped, red would come to 510, which does not fit a byte.
    EXPECT_EQ(lerpColor(Color(0xFF000000u), Color(0xFFFFFFFFu), 2.0), Color(0xFFFFFFFFu)) << "clamped";
    // Alpha rounds where the mix truncates: 0.67 * 255 = 170.85 becomes 171 (0xAB), not 170
    // (0xAA).
    EXPECT_EQ(withAlpha(Color(0xFF3A78D4u), 0.67), Color(0xAB3A78D4u));
    // Converting NaN to an integer is undefined in C++, so it must be caught before the cast.
    // Alpha becomes 0 and the colour channels stay.
    EXPECT_EQ(withAlpha(Color(0xFF3A78D4u), std::nan("")), Color(0x003A78D4u));
}

} // namespace
