/*
 * Checks the feedback drawn over stations by calling the overlay functions directly on a spy
 * target and comparing the draw calls it logged. The drawing tests build a small set of inputs at
 * scale 2, construct a painter from them, run one overlay function and then read the logged
 * shapes, layers and labels by name. Most sizes are computed with the station geometry helpers,
 * while colours, opacities and pulse widths are written out here, so a change to those values must
 * be made in both places.
 */
#include "rendering/overlays/station_feedback.h"

#include "models/functions/labels.h"
#include "models/functions/station_metrics.h"
#include "rendering/canvas_painter.h"
#include "rendering/painter_test_support.h"
#include "rendering/program_painter_hooks.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vel;
using namespace vel::testing;

namespace {

// The highlight colour of a selected station at pulse 0; at pulse 1 it is expected to be blended
// 35% towards a lighter blue.
constexpr Color kAccent{0xFF4C9EFFu};

// Name and subtitle together give the label two parts, which the tests rely on when they count the
// span's children and compare the text "Bank\nLine".
StationDataPtr labelledStation(Point position, std::string subtitle = "Line")
{
    StationData::Changes c;
    c.name = "Bank";
    c.subtitle = std::move(subtitle);
    return makeStation("st", position)->copyWith(c);
}

// At scale 2 a length fixed on screen halves in world units, so 3 screen pixels become the 1.5 in
// the pulse widths below. The lines differ in width, 10 and 16, so a test can tell which of them a
// size was taken from.
CanvasPainterInputs feedbackInputs(std::vector<StationDataPtr> stations, std::vector<SegmentPtr> segments = {})
{
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::staticLayer;
    in.activeLineId = 1;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(
        std::vector{makeLine(1, 0xFFE32017u, 10), makeLine(2, 0xFF0019A8u, 16)});
    in.stations = std::make_shared<std::vector<StationDataPtr>>(std::move(stations));
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::move(segments));
    in.scale = 2;
    return in;
}

// The numbers are positions in the station list, not ids: {0} selects the first station passed to
// feedbackInputs.
Shared<IndexSet> indices(std::initializer_list<int> list)
{
    auto set = std::make_shared<IndexSet>();
    for (int i : list)
        set->insert(i);
    return set;
}

class StationFeedback : public PainterTest {};

TEST_F(StationFeedback, TheGhostStaysAtTheStoredPositionOnlyWhileDragged)
{
    const StationDataPtr station = labelledStation(Point(100, 100));
    // The station is selected in both rounds, so the empty first round shows that the offset, not
    // the selection, brings up the ghost.
    for (Point offset : {Point(0, 0), Point(50, 0)}) {
        CanvasPainterInputs in = feedbackInputs({station});
        in.selectedStations = indices({0});
        in.selectionDragPreviewOffset = offset;
        SpyDrawTarget spy;
        _drawStationDragGhost(CanvasPainter(in), spy, PaintFrame{}, 0);
        if (offset.x == 0) {
            EXPECT_TRUE(spy.ops.empty()) << "no ghost without a drag offset";
            continue;
        }
        const StationRingGeometry ring = getStationRingGeometry(*station, *in.metroLines);
        // The shapes share one square reaching h to each side of the stored (100, 100). Had they
        // followed the drag of 50, they would be centred on x = 150.
        const double h = ring.ringSize / 2;
        const auto shapes = spy.opsNamed("drawRRect");
        ASSERT_EQ(shapes.size(), 3u);
        for (const SpyOp& shape : shapes)
            EXPECT_EQ(shape.args, (std::vector<double>{100 - h, 100 - h, 100 + h, 100 + h, 0.3 * ring.ringSize}));
        // The order of the shapes is their stacking: a translucent white halo stroke at the
        // bottom, a faint grey fill, then a stronger grey outline on top.
        EXPECT_EQ(shapes[0].paint->color, Color(0xB3FFFFFFu));
        EXPECT_EQ(shapes[0].paint->strokeWidth, getStationPaddingWidth(*station, *in.metroLines));
        EXPECT_EQ(shapes[1].paint->color, Color(0x559AA0ABu));
        EXPECT_EQ(shapes[1].paint->style, PaintStyle::fill);
        EXPECT_EQ(shapes[2].paint->color, Color(0xAA9AA0ABu));
        EXPECT_EQ(shapes[2].paint->strokeWidth, ring.strokeWidth);

        const auto labels = spy.opsNamed("drawLabel");
        ASSERT_EQ(labels.size(), 2u);
        // The label is drawn twice. The halo pass strokes through a foreground paint; the second
        // pass has none, so the colours of the child styles apply.
        ASSERT_TRUE(labels[0].span->foreground);
        EXPECT_EQ(labels[0].span->foreground->color, Color(0xB3FFFFFFu));
        EXPECT_EQ(labels[0].span->foreground->strokeWidth, 2.5);
        EXPECT_FALSE(labels[1].span->foreground);
        const TextSpan& ghost = *labels[1].span;
        ASSERT_EQ(ghost.children.size(), 2u);
        EXPECT_EQ(ghost.children[0].style.colour, 0xAA9AA0ABu) << "title";
        EXPECT_EQ(ghost.children[1].style.colour, 0x889AA0ABu) << "subtitle";
        // The label sits beside the stored position, right of the station.
        EXPECT_LT(labels[1].transform.dx(), 130);
        // A label that moved with the drag would start beyond 150, so the range from 100 to 130
        // tells the two positions apart.
        EXPECT_GT(labels[1].transform.dx(), 100);
    }
}

TEST_F(StationFeedback, AStretchedNormalStationsGhostIsOneSquare)
{
    StationData::Changes stretch;
    stretch.stretchForward = 30;
    const StationDataPtr station = labelledStation(Point(100, 100))->copyWith(stretch);
    CanvasPainterInputs in = feedbackInputs({station});
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(); // no lines at all: width 10
    in.selectedStations = indices({0});
    in.selectionDragPreviewOffset = Point(50, 0);
    SpyDrawTarget spy;
    _drawStationDragGhost(CanvasPainter(in), spy, PaintFrame{}, 0);
    const auto shapes = spy.opsNamed("drawRRect");
    ASSERT_EQ(shapes.size(), 3u);
    // The ring size is asked for with the same empty line list as the inputs, or the two sides
    // would be based on different line widths.
    const double side = getStationRingGeometry(*station, {}).ringSize;
    EXPECT_NEAR(shapes[0].args[2] - shapes[0].args[0], side, 1e-9) << "the ring-size square, not the capsule";
    // Both sides are measured because a capsule can match the ring size across its width and still
    // be too long.
    EXPECT_NEAR(shapes[0].args[3] - shapes[0].args[1], side, 1e-9);
}

TEST_F(StationFeedback, GhostGlyphsAreGreySilhouettes)
{
    // The glyph starts with script text and baseline alignment so that the copy has something to
    // change: the text is dropped and the alignment becomes middle, while opacity 0.5 and width 12
    // carry over.
    InlineImagePlaceholder glyph;
    glyph.image = QImage(4, 4, QImage::Format_ARGB32_Premultiplied);
    glyph.width = 12;
    glyph.height = 10;
    glyph.opacity = 0.5;
    glyph.scriptText = "2";
    glyph.alignment = PlaceholderAlignment::baseline;
    const auto copies = _ghostGlyphSlots({glyph});
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_FALSE(copies[0].image.isNull());
    EXPECT_EQ(copies[0].tint, Color(0xAA9AA0ABu));
    EXPECT_EQ(copies[0].alignment, PlaceholderAlignment::middle);
    EXPECT_FALSE(copies[0].scriptText);
    EXPECT_EQ(copies[0].opacity, 0.5);
    EXPECT_EQ(copies[0].width, 12);
}

TEST_F(StationFeedback, TheLabelHighlightOutlinesTheHoveredLabel)
{
    struct Case {
        const char* name;
        bool selected;
        MapTool tool;
        double phase;
        bool strict;
        std::vector<Paint> strokes; // the foregrounds in order; empty: nothing drawn
    };
    Paint hover = Paint::stroke(Color(0xFFAADDFFu), 2);
    hover.strokeJoin = StrokeJoin::round;
    Paint del = hover;
    del.color = Color(0xFFFF7777u);
    // An opaque source with dstOut erases what lies under it. The hover stroke of 2 straddles the
    // letter edge, so cutting the filled letters leaves an outline 1 wide outside them.
    Paint fillCut = Paint::fill(Color(0xFFFFFFFFu));
    fillCut.blendMode = BlendMode::dstOut;
    // At phase pi/2 the gap is 2, so the stroke is 2 * (2 + 1.5) = 7 and reaches 3.5 outside the
    // letters; gapCut then clears the nearest 2, leaving a band of 1.5. At -pi/2 the widths 5 and
    // 2 leave 2.5 - 1 = 1.5 again: the band moves but keeps its thickness.
    Paint pulse = Paint::stroke(lerpColor(kAccent, Color(0xFF66A8FFu), 0.35), 2 * (2 + 3 / 2.0));
    pulse.strokeJoin = StrokeJoin::round;
    Paint gapCut = Paint::stroke(Color(0xFFFFFFFFu), 4);
    gapCut.strokeJoin = StrokeJoin::round;
    gapCut.blendMode = BlendMode::dstOut;
    Paint calm = pulse; // phase -pi/2: pulse 0, gap 1
    calm.color = kAccent;
    calm.strokeWidth = 2 * (1 + 3 / 2.0);
    Paint calmGap = gapCut;
    calmGap.strokeWidth = 2;
    // The plain hover must stay first, because it sets boxLeft for the cases after it.
    const Case cases[] = {
        {"hovered", false, MapTool::select, 0, false, {hover, fillCut}},
        {"hovered, delete tool", false, MapTool::delete_, 0, false, {del, fillCut}},
        {"hovered and selected at pi/2", true, MapTool::select, M_PI / 2, false, {pulse, fillCut, gapCut}},
        {"hovered and selected at -pi/2", true, MapTool::select, -M_PI / 2, false, {calm, fillCut, calmGap}},
        {"strict", false, MapTool::select, 0, true, {}},
    };
    std::optional<double> boxLeft; // the label box's left, from the first case's layer
    for (const Case& c : cases) {
        CanvasPainterInputs in = feedbackInputs({labelledStation(Point(100, 100))});
        in.hoveredStation = 0;
        in.tool = c.tool;
        in.v2StrictOnly = c.strict;
        if (c.selected)
            in.selectedStations = indices({0});
        in.dashPhaseListenable = std::make_shared<DoubleNotifier>(c.phase);
        SpyDrawTarget spy;
        _drawStationLabelHighlight(CanvasPainter(in), spy, 0);
        const auto labels = spy.opsNamed("drawLabel");
        ASSERT_EQ(labels.size(), c.strokes.size()) << c.name;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            EXPECT_EQ(*labels[i].span->foreground, c.strokes[i]) << c.name << " " << i;
            EXPECT_EQ(labels[i].text, "Bank\nLine") << "the plain text";
        }
        if (c.strokes.empty())
            continue;
        // The cuts need a layer of their own; drawn straight onto the canvas they would also erase
        // the map beneath the label.
        const auto layers = spy.opsNamed("saveLayer");
        ASSERT_EQ(layers.size(), 1u);
        // Over the label box grown by width / 2 + 4 (5 for the plain hover).
        const double inflate = c.strokes[0].strokeWidth / 2 + 4;
        if (!boxLeft) {
            EXPECT_EQ(inflate, 5);
            boxLeft = layers[0].args[0] + inflate;
            const StationDataPtr s = labelledStation(Point(100, 100));
            EXPECT_NEAR(*boxLeft, 100 + getStationOuterRadius(*s, *in.metroLines) + 3, 1e-9) << "attached right of the ring";
        }
        // The box itself stays put and only the margin varies: strokes of 7 and 5 grow it by 7.5
        // and 6.5.
        EXPECT_NEAR(layers[0].args[0], *boxLeft - inflate, 1e-9) << c.name;
    }
}

TEST_F(StationFeedback, ThePhaseIsReadAtPaintTime)
{
    CanvasPainterInputs in = feedbackInputs({labelledStation(Point(100, 100))});
    in.hoveredStation = 0;
    in.selectedStations = indices({0});
    in.nodeTargetDashPhase = -M_PI / 2; // ignored while the listenable is there
    auto phase = std::make_shared<DoubleNotifier>(M_PI / 2);
    in.dashPhaseListenable = phase;
    // One painter serves both draws and the value changes in between, so widths of 7 and then 5
    // mean the phase is not fixed at construction. The 7 also shows the listenable winning, as
    // nodeTargetDashPhase would give 5.
    const CanvasPainter painter(in);
    SpyDrawTarget first;
    _drawStationLabelHighlight(painter, first, 0);
    phase->setValue(-M_PI / 2);
    SpyDrawTarget second;
    _drawStationLabelHighlight(painter, second, 0);
    EXPECT_EQ(first.opsNamed("drawLabel")[0].span->foreground->strokeWidth, 2 * (2 + 1.5));
    EXPECT_EQ(second.opsNamed("drawLabel")[0].span->foreground->strokeWidth, 2 * (1 + 1.5));
    EXPECT_EQ(effectiveNodeTargetDashPhase(painter), -M_PI / 2);
    // Without a listenable, nodeTargetDashPhase is the fallback.
    in.dashPhaseListenable = nullptr;
    EXPECT_EQ(effectiveNodeTargetDashPhase(CanvasPainter(in)), -M_PI / 2);
}

TEST_F(StationFeedback, TheStationToolPreviewFollowsTheWiderLineAtTheSnappedNode)
{
    // Lines 1 (width 10) and 2 (width 16) meet at (100, 100).
    const std::vector<SegmentPtr> segments{makeStraight("a", Point(0, 100), Point(100, 100), 1),
                                           makeStraight("b", Point(100, 0), Point(100, 100), 2)};
    struct Case {
        const char* name;
        // At scale 2, (201, 199) is (100.5, 99.5) in the world: near the node but not on it, so a
        // preview centred on exactly 100 shows the snap.
        std::optional<Point> mouse; // screen
        MapTool tool;
        // Empty where nothing may be drawn; otherwise the size is worked out from the line of
        // width 16 alone.
        std::optional<double> side;
    } cases[] = {
        {"on the shared node", Point(201, 199), MapTool::station, 1.5 * getStationSize(StationData{}, {makeLine(2, 0, 16)})},
        {"no pointer", std::nullopt, MapTool::station, std::nullopt},
        {"other tool", Point(201, 199), MapTool::line, std::nullopt},
    };
    for (const Case& c : cases) {
        CanvasPainterInputs in = feedbackInputs({}, segments);
        in.tool = c.tool;
        in.mousePos = c.mouse;
        SpyDrawTarget spy;
        _drawStationToolCursorPreview(CanvasPainter(in), spy);
        const auto shapes = spy.opsNamed("drawRRect");
        ASSERT_EQ(shapes.size(), c.side ? 1u : 0u) << c.name;
        if (!c.side)
            continue;
        const double side = *c.side;
        EXPECT_NEAR(shapes[0].args[0], 100 - side / 2, 1e-9) << c.name;
        EXPECT_NEAR(shapes[0].args[2], 100 + side / 2, 1e-9) << c.name;
        // The arguments are left, top, right, bottom and corner radius.
        EXPECT_NEAR(shapes[0].args[4], 0.35 * side, 1e-9) << c.name;
        EXPECT_EQ(shapes[0].paint->color, Color(0x80FFFFFFu));
        EXPECT_EQ(shapes[0].paint->strokeWidth, 2);
        EXPECT_TRUE(shapes[0].paint->antiAlias);
    }
}

} // namespace
