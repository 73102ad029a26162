/*
 * Checks the guides, chips and debug marks drawn while snapping, mostly from the operations a spy
 * target records. Inputs use a scale of 2 by default, so sizes meant in screen pixels show up
 * halved in world units. Most tests call one drawing function with hand-picked points and compare
 * exact coordinates, paints or texts. The longest one builds a pseudo-random map and compares the
 * painter's reduced candidate search with the plain snapping engine run over all segments.
 * Side-snap behaviour also depends on a shared setting, which its test changes and then sets back.
 */
#include "rendering/overlays/alignment_guides.h"

#include "models/functions/snap_candidates.h"
#include "platform/lucide_glyphs.h"
#include "rendering/canvas_painter.h"
#include "rendering/lines/line_fixtures.h"
#include "rendering/painter_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace vel;
using namespace vel::testing;

namespace {

CanvasPainterInputs guideInputs(double scale = 2)
{
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::dynamicLayer;
    in.activeLineId = 1;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u, 10),
                                                                            makeLine(2, 0xFF0019A8u, 6)});
    in.scale = scale;
    in.canvasUnbounded = true;
    return in;
}

// Collects the arguments of the drawLine calls in drawing order, each as x and y of the start and
// then of the end. The order matters, as the dash tests pick pieces by index.
std::vector<std::vector<double>> lineArgs(const SpyDrawTarget& spy)
{
    std::vector<std::vector<double>> out;
    for (const SpyOp& op : spy.opsNamed("drawLine"))
        out.push_back(op.args);
    return out;
}

class Guides : public PainterTest {};

TEST_F(Guides, DistancesToOneDecimalHalvesAwayFromZero)
{
    // 12.96 rounds to 13.0 and loses its trailing zero. 7.05 is the delicate case: the nearest
    // double lies slightly below it, so formatting it straight to one decimal would give 7.0,
    // while 7.1 is expected.
    const struct {
        double d;
        const char* text;
    } cases[] = {{12.34, "12.3"}, {12.96, "13"}, {40, "40"}, {0.04, "0"}, {0.05, "0.1"}, {2.25, "2.3"}, {7.05, "7.1"}};
    for (const auto& c : cases)
        EXPECT_EQ(_fmtGuideDistance(c.d), c.text) << c.d;
    SpyDrawTarget spy;
    _drawGuideDistanceLabel(CanvasPainter(guideInputs()), spy, Point(0, 0), Point(0.005, 0), Color(0xFFFF3D7Fu));
    EXPECT_TRUE(spy.ops.empty()) << "no label under 0.01";
}

TEST_F(Guides, DashesCentredOnTheEndsAndEveryPeriod)
{
    // A period is about 7, with a dash of 4 and a gap of 3. A length of 14 holds two periods: half
    // a dash of 2 at each end and a whole one around 7, from 5 to 9. A length of 3 is drawn solid,
    // and a length of 0 draws nothing.
    const Paint paint = Paint::stroke(Color(0xFF000000u), 1);
    SpyDrawTarget fourteen;
    _drawDashedGuideLine(fourteen, Point(0, 0), Point(14, 0), paint);
    EXPECT_EQ(lineArgs(fourteen), (std::vector<std::vector<double>>{{0, 0, 2, 0}, {5, 0, 9, 0}, {12, 0, 14, 0}}));
    SpyDrawTarget three;
    _drawDashedGuideLine(three, Point(0, 0), Point(0, 3), paint);
    EXPECT_EQ(lineArgs(three), (std::vector<std::vector<double>>{{0, 0, 0, 3}}));
    SpyDrawTarget none;
    _drawDashedGuideLine(none, Point(1, 1), Point(1, 1), paint);
    EXPECT_TRUE(none.ops.empty());

    // An end guide: 400 long, 57 pieces of period 400 / 57.
    CanvasPainterInputs in = guideInputs();
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::vector{makeStraight("s", Point(0, 0), Point(100, 0))});
    SpyDrawTarget guide;
    _drawSegmentEndGuides(CanvasPainter(in), guide, Rect(-10, -10, 50, 50));
    const auto lines = lineArgs(guide);
    // Both ends lie within the view grown by 200; each gets two guides of 58 pieces.
    ASSERT_EQ(lines.size(), 4u * 58u) << "count 57: a half dash at each end and 56 whole ones";
    // 400 / 7 is about 57.14, so 57 periods are fitted and stretched to 7.0175 each, keeping the
    // dash at 4/7 of that, about 4.01. The guide starts 200 before the end point, so piece 1, the
    // first whole dash, is centred one period after -200.
    const double period = 400.0 / 57;
    const double dash = period * 4 / 7;
    EXPECT_NEAR(lines[1][0], -200 + period - dash / 2, 1e-9);
    EXPECT_NEAR(lines[1][2] - lines[1][0], dash, 1e-9);
    EXPECT_EQ(guide.ops.front().paint->color, Color(0x55FF3D7Fu));
    EXPECT_EQ(guide.ops.front().paint->strokeWidth, 1.5);
}

TEST_F(Guides, EndGuidesSkipRepeatedEndsAndPointsOutOfReach)
{
    // Each segment tests one rule. "b" starts almost on the end of "a", "h" lies inside the view
    // and drops out only because it is hidden, and "far" starts at 1000, beyond the view's right
    // edge of 100 grown by 200.
    CanvasPainterInputs in = guideInputs();
    auto hidden = std::make_shared<StringSet>();
    hidden->insert("h");
    in.hiddenSegmentIds = hidden;
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::vector{
        makeStraight("a", Point(0, 0), Point(10, 0)), makeStraight("b", Point(10.001, 0), Point(10, 20)),
        makeStraight("h", Point(30, 30), Point(40, 40)), makeStraight("far", Point(1000, 0), Point(2000, 0))});
    SpyDrawTarget spy;
    _drawSegmentEndGuides(CanvasPainter(in), spy, Rect(0, 0, 100, 100));
    // (0,0), (10,0) [10.001 rounds to the same key], (10,20): three points, two guides each.
    EXPECT_EQ(spy.opsNamed("drawLine").size(), 3u * 2u * 58u);
}

TEST_F(Guides, TheChipNamesTheKindsAtTheWinner)
{
    // At scale 2 a grid point 1.5 away is 3 pixels off and is named beside the winner, while one
    // 2.5 away is 5 pixels off and is not. The chip's colour follows the winner's kind, and the
    // intersection's yellow chip takes black ink in place of white.
    const SnapPoint end(Point(100, 100), SnapKind::endSnap);
    const struct Case {
        const char* name;
        std::vector<SnapPoint> candidates;
        std::optional<SnapPoint> winner;
        std::string text;
        Color chip;
        std::uint32_t ink;
    } cases[] = {
        {"grid 3 px away", {end, SnapPoint(Point(101.5, 100), SnapKind::grid)}, end, "endSnap  +  grid",
         Color(0xFFFF00FFu), 0xFFFFFFFFu},
        {"grid 5 px away", {end, SnapPoint(Point(102.5, 100), SnapKind::grid)}, end, "endSnap", Color(0xFFFF00FFu),
         0xFFFFFFFFu},
        {"intersection", {SnapPoint(Point(0, 0), SnapKind::intersection)}, SnapPoint(Point(0, 0), SnapKind::intersection),
         "intersection", Color(0xFFFFD400u), 0xFF000000u},
        {"free", {}, std::nullopt, "no snap \u2014 free", Color(0xFF8892A0u), 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SpyDrawTarget spy;
        _drawSnapKindIndicator(CanvasPainter(guideInputs()), spy, c.candidates, c.winner, Point(50, 60));
        // The arguments are in the chip's own space, where one unit is one screen pixel because
        // the transform cancels the zoom. The label's offset of (5, 3) and its size of 11
        // therefore hold at any scale.
        const auto chips = spy.opsNamed("drawRRect");
        ASSERT_EQ(chips.size(), 1u) << c.name;
        EXPECT_EQ(chips[0].paint->color, c.chip) << c.name;
        EXPECT_EQ(chips[0].args[0], 0);
        EXPECT_EQ(chips[0].args[4], 3) << "corner radius";
        // Translated to the cursor, scaled by 1/z, moved by (14, -26) pixels.
        EXPECT_EQ(chips[0].transform, QTransform(0.5, 0, 0, 0.5, 50 + 7, 60 - 13)) << c.name;
        const auto labels = spy.opsNamed("drawLabel");
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0].text, c.text) << c.name;
        EXPECT_EQ(labels[0].args, (std::vector<double>{5, 3}));
        const TextStyle& style = labels[0].span->style;
        EXPECT_EQ(style.colour, c.ink) << c.name;
        EXPECT_EQ(style.size, 11);
        EXPECT_EQ(style.weight, 600);
        EXPECT_EQ(style.height, 1.0);
        EXPECT_FALSE(style.family) << "the default family";
    }
}

TEST_F(Guides, DebugDotsTurnTheArrowGlyphAlongTheTangent)
{
    // At scale 1 and with no offset set here, the pointer's (98, 3) is meant as a world position
    // close to the segment's end at (100, 0), so there are candidates to mark.
    CanvasPainterInputs in = guideInputs(1);
    in.tool = MapTool::line;
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::vector{makeStraight("s", Point(0, 0), Point(100, 0))});
    in.mousePos = Point(98, 3);
    const Rect visible(-50, -50, 150, 50);
    SpyDrawTarget spy;
    _drawSnapDebugDots(CanvasPainter(in), spy, visible);
    const auto live = _liveSnapCandidates(CanvasPainter(in), visible);
    ASSERT_TRUE(live);
    ASSERT_FALSE(live->candidates.empty());
    int dots = 0;
    // Only filled circles of radius 1 count as dots. Other circles the function may draw are
    // ignored, so the total can be compared with the number of candidates.
    for (const SpyOp& circle : spy.opsNamed("drawCircle"))
        dots += circle.args.at(2) == 1 && circle.paint->style == PaintStyle::fill;
    EXPECT_EQ(dots, static_cast<int>(live->candidates.size()));
    int tangents = 0;
    // A glyph is expected just for candidates that carry a tangent, since without one there is no
    // direction to turn the arrow along.
    for (const SnapPoint& c : live->candidates)
        tangents += c.tangent.has_value();
    const auto glyphs = spy.opsNamed("drawLabel");
    ASSERT_EQ(glyphs.size(), static_cast<std::size_t>(tangents));
    for (const SpyOp& glyph : glyphs) {
        EXPECT_EQ(glyph.text, lucideGlyph("move-vertical").toStdString());
        EXPECT_EQ(QString::fromStdString(glyph.text).at(0).unicode(), 0xE1C6);
        EXPECT_EQ(glyph.span->style.family, std::string(kLucideFamily));
        EXPECT_EQ(glyph.span->style.size, 6);
    }

    // Without a pointer there is no position to search from. Both functions draw into the same
    // spy, so a single stray operation from either one fails the check.
    in.mousePos.reset();
    SpyDrawTarget off;
    _drawSnapDebugDots(CanvasPainter(in), off, visible);
    _drawSnapKindReadout(CanvasPainter(in), off, visible);
    EXPECT_TRUE(off.ops.empty()) << "nothing without a pointer";
}

// The read-outs take their candidates from the segments around the winner and the shown area only: on a
// map of crossing straights, arcs and biarcs they must read as the plain engine over the whole map does.
TEST_F(Guides, ReadOutsMatchThePlainEngineOverTheWholeMap)
{
    // The fixed seed makes the generator repeat its sequence from run to run. Adding or removing a
    // draw anywhere shifts all later ones, and with them the map and the probes.
    std::mt19937 rng(2608);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    // Coordinates are rounded to multiples of 10 between 0 and 500. On such a coarse grid, ends
    // and crossings often line up, which is where several snap kinds meet.
    auto onGrid = [&] { return Point(std::round(uniform(0, 500) / 10) * 10, std::round(uniform(0, 500) / 10) * 10); };
    auto segments = std::make_shared<std::vector<SegmentPtr>>();
    for (int i = 0; i < 100; ++i) {
        const Point a = onGrid();
        const linetest::Ends ends{1 + i % 2, 0, CapStyle::round, CapStyle::round, "s" + std::to_string(i)};
        // Splits the hundred segments into roughly 70% straights, 15% arcs and 15% biarcs.
        const double kind = uniform(0, 1);
        if (kind < 0.7) {
            // Mostly short runs in the allowed directions, some long ones that cross many others.
            const Point d = snap::kDirections[static_cast<std::size_t>(i % 8)];
            // When i is a multiple of 5 the factor on the direction may reach 400, otherwise at
            // most 80. The long runs pass through the surroundings of a winner with both ends far
            // away, which a search limited to nearby segments could miss.
            segments->push_back(linetest::straight(a, a + d * (std::round(uniform(1, i % 5 ? 8 : 40)) * 10), ends));
        } else if (kind < 0.85) {
            const Point b = a + Point(40, 40);
            segments->push_back(linetest::arc(a, b, a + Point(0, 40), i % 2 == 0, ends));
        } else {
            segments->push_back(linetest::biarc(a, a + Point(60, 20), Point(1, 0), Point(1, 0), ends));
        }
    }
    // Shared ends, so end snaps and the side-lane on-segment test meet repeated points.
    segments->push_back(linetest::straight((*segments)[0]->end(), (*segments)[0]->end() + Point(30, 0), {1, 0, {}, {}, "t0"}));

    CanvasPainterInputs in = guideInputs();
    in.segments = segments;
    const Rect shown(150, 150, 350, 300);
    // Written out, so that a difference reads as kinds and places.
    auto insideShown = [&](const std::vector<SnapPoint>& all) {
        const auto xy = [](Point p) { return QString("%1,%2").arg(p.x, 0, 'g', 17).arg(p.y, 0, 'g', 17).toStdString(); };
        std::vector<std::string> out;
        for (const SnapPoint& c : all)
            if (c.position.x >= shown.left && c.position.x <= shown.right && c.position.y >= shown.top
                && c.position.y <= shown.bottom)
                out.push_back(std::string(snapKindName(c.kind)) + " " + xy(c.position)
                              + (c.tangent ? " t" + xy(*c.tangent) : "") + (c.source ? " s" + xy(*c.source) : "")
                              + (c.secondTangent ? " u" + xy(*c.secondTangent) : "")
                              + (c.sourceLineId ? " l" + std::to_string(*c.sourceLineId) : "")
                              + (c.reachWorld ? " r" + xy(Point(*c.reachWorld, 0)) : ""));
        return out;
    };
    int named = 0;
    for (int probe = 0; probe < 160; ++probe) {
        const SegmentPtr& near = (*segments)[static_cast<std::size_t>(probe % segments->size())];
        // Picks a point on the straight line between the segment's ends and shifts it by up to 25
        // each way. With 101 segments and 160 probes, each segment is probed at least once.
        const Point cursor = near->start() + (near->end() - near->start()) * uniform(0, 1) + Point(uniform(-25, 25), uniform(-25, 25));
        // The scale and the tool case both follow probe % 4, so they go in pairs: nothing drawn at
        // 0.5, going on from an end at 1, starting on paper at 2 and dragging at 4.
        in.scale = std::vector<double>{0.5, 1, 2, 4}[static_cast<std::size_t>(probe % 4)];
        in.offset = Point(uniform(-300, 300), uniform(-300, 300));
        in.mousePos = cursor * in.scale + in.offset;
        // These options tell the plain engine what the painter works out for itself from the tool,
        // the preview and the moving nodes. Whatever a case sets on the inputs needs its
        // counterpart here, or the two searches answer different questions.
        SnapOptions options;
        switch (probe % 4) {
        case 0: // the line tool, nothing drawn yet
            in.tool = MapTool::line;
            in.linePreview.reset();
            break;
        case 1: // the line tool going on from a segment's end
            in.tool = MapTool::line;
            in.linePreview = LinePreview{near->end(), cursor};
            options.lineStart = near->end();
            break;
        case 2: // the line tool starting on paper
            in.tool = MapTool::line;
            in.linePreview = LinePreview{near->end() + Point(3, 7), cursor};
            options.lineStart = near->end() + Point(3, 7);
            break;
        default: { // the select tool dragging one node
            in.tool = MapTool::select;
            in.linePreview.reset();
            auto moving = std::make_shared<PointSet>();
            moving->insert(near->start());
            in.movingNodePositions = moving;
            for (const SegmentPtr& s : *segments)
                if (distanceBetween(s->start(), near->start()) < 0.01 || distanceBetween(s->end(), near->start()) < 0.01) {
                    options.excludeSegmentIds.insert(s->id());
                    if (s->isStraight())
                        options.dragAnchors.push_back(distanceBetween(s->start(), near->start()) < 0.01 ? s->end() : s->start());
                }
            options.dragNodeOrigin = near->start();
            // Anchors are kept only if all segments at the node are straight. With two straights
            // and an arc there are three exclusions but two anchors, so both the anchors and the
            // drag origin are dropped.
            if (options.dragAnchors.size() < options.excludeSegmentIds.size()) {
                options.dragAnchors.clear();
                options.dragNodeOrigin.reset();
            }
        }
        }
        const CanvasPainter painter(in);
        // Called without an area, the search serves the winner and its chip. Its candidates need
        // not equal the full list, so the winner and the chip's text are compared here, and the
        // lists themselves only for the shown area further down.
        const auto live = _liveSnapCandidates(painter);
        ASSERT_TRUE(live);
        // The painter's cursor, back from screen pixels, to the last bit.
        const std::vector<SnapPoint> full =
            snapPointsV2(in.activeLineId, *segments, *in.metroLines, live->cursor, in.scale, options);
        const std::optional<SnapPoint> winner = pickSnapWinnerV2(full, live->cursor, in.scale);
        ASSERT_EQ(live->winner, winner) << "probe " << probe;
        const std::string text = snapKindReadoutText(full, winner, in.scale);
        EXPECT_EQ(snapKindReadoutText(live->candidates, live->winner, in.scale), text) << "probe " << probe;
        named += text.find("  +  ") != std::string::npos;
        const auto dots = _liveSnapCandidates(painter, shown);
        ASSERT_TRUE(dots);
        EXPECT_EQ(insideShown(dots->candidates), insideShown(full)) << "probe " << probe;
        // The inputs are reused by the next probe, and the three line tool cases do not touch the
        // moving nodes. Without this reset the node of a drag would carry over into them.
        in.movingNodePositions = std::make_shared<PointSet>();
    }
    // Guards the comparison itself: if no chip ever named two kinds, the matching texts would say
    // nothing about how neighbouring candidates are gathered.
    EXPECT_GT(named, 0) << "some chips name more than one kind";
}

TEST_F(Guides, TheSideGuideRunsBetweenTheLineEdges)
{
    // The source lies at (0, 0) and the active line at the snapped point. From edge to edge the
    // guide runs from 0 + 3 to 20 - 5. Without a source line the active line's half width of 5
    // stands in for the 3. At a distance of 8 both edges meet at 3, which leaves no gap to show.
    const struct Case {
        const char* name;
        bool fromEdge;
        Point snapped;
        std::optional<std::int64_t> sourceLine;
        std::optional<std::pair<double, double>> span; // y of the guide's ends; none: nothing drawn
    } cases[] = {
        {"edges", true, Point(0, 20), 2, std::pair{3.0, 15.0}},
        {"edges, no source line", true, Point(0, 20), std::nullopt, std::pair{5.0, 15.0}},
        {"centres", false, Point(0, 20), 2, std::pair{0.0, 20.0}},
        {"closed gap", true, Point(0, 8), 2, std::nullopt},
    };
    for (const Case& c : cases) {
        // This setting is shared by the whole process and not part of the painter's inputs, so it
        // has to be in place before the guide is drawn.
        snapV2Settings().setSideSnapFromEdge(c.fromEdge);
        SnapPoint snapped(c.snapped, SnapKind::sideSnap, std::nullopt, Point(0, 0));
        snapped.sourceLineId = c.sourceLine;
        SpyDrawTarget spy;
        _drawSideSnapGuide(CanvasPainter(guideInputs()), spy, snapped);
        const auto lines = spy.opsNamed("drawLine");
        if (!c.span) {
            EXPECT_TRUE(spy.ops.empty()) << c.name;
            continue;
        }
        // At the least one dash and the two ticks. A tick is 10 screen pixels long in total, which
        // is 5 world units at scale 2.
        ASSERT_GE(lines.size(), 3u) << c.name;
        EXPECT_NEAR(lines.front().args[1], c.span->first, 1e-9) << c.name;
        // The two ticks come last: across the guide, 5 screen pixels either side.
        const auto& tickTo = lines.back().args;
        EXPECT_NEAR(tickTo[1], c.span->second, 1e-9) << c.name;
        EXPECT_NEAR(std::abs(tickTo[2] - tickTo[0]), 5.0, 1e-9) << c.name;
        EXPECT_EQ(spy.opsNamed("drawLabel").size(), 1u) << c.name;
    }
    // Puts the shared setting back to true, so that later tests do not inherit the last case's
    // value by chance. The same points with an end snap must then draw nothing.
    snapV2Settings().setSideSnapFromEdge(true);
    SpyDrawTarget other;
    _drawSideSnapGuide(CanvasPainter(guideInputs()), other, SnapPoint(Point(0, 20), SnapKind::endSnap, std::nullopt, Point(0, 0)));
    EXPECT_TRUE(other.ops.empty()) << "only side snaps";
}

TEST_F(Guides, AlignmentTargetsAreStrokedOnceWithTheFirstGuidesPaint)
{
    // Two guides of different kinds point at the same rectangle. It is stroked once, in the paint
    // of the spacing guide because that one comes first; swapping the two would change the
    // expected colour to the full one.
    const Rect shared(0, 0, 40, 20);
    std::vector<AlignmentGuide> guides{
        {AlignmentGuideOrientation::vertical, AlignmentGuideKind::spacing, 10, 0, 50, shared},
        {AlignmentGuideOrientation::horizontal, AlignmentGuideKind::edge, 5, 0, 3, shared},
        {AlignmentGuideOrientation::horizontal, AlignmentGuideKind::edge, 5, 0, 3, Rect(1, 1, 2, 2)},
    };
    SpyDrawTarget spy;
    _drawAlignmentGuides(CanvasPainter(guideInputs()), spy, guides);
    const auto rects = spy.opsNamed("drawRect");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].args, (std::vector<double>{0, 0, 40, 20}));
    EXPECT_EQ(rects[0].paint->color, withAlpha(Color(0xFFFF3D7Fu), 0.6)) << "the spacing guide's paint";
    EXPECT_EQ(rects[1].paint->color, Color(0xFFFF3D7Fu));
    EXPECT_EQ(spy.opsNamed("drawLabel").size(), 1u) << "only the spacing guide is labelled";
    // The label is the guide's length, from 0 to 50, formatted without a decimal.
    EXPECT_EQ(spy.opsNamed("drawLabel")[0].text, "50");
}

} // namespace
