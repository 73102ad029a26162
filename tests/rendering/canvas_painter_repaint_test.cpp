/*
 * Pins down which changed input makes CanvasPainter::shouldRepaint answer yes, separately for the
 * static, dynamic and all passes. A table pairs one mutation per row with its three expected
 * answers; a test applies each mutation to its own copy of a common base and compares a painter of
 * the changed inputs with one of the base. A second test walks repaintRules() and demands a row
 * for each rule. The remaining tests cover what a single change cannot show: drags in progress, a
 * NaN scale, unequal passes and several changes at once. Copies of the base share their
 * collections by pointer, so a collection counts as another object only after a change has
 * replaced it.
 */
#include "rendering/canvas_painter.h"

#include "rendering/lines/lines.h"
#include "rendering/painter_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

using namespace vel;
using namespace vel::testing;

namespace {

using Change = std::function<void(CanvasPainterInputs&)>;

// Replaces the caller's pointer with one to a copy and leaves the old collection alone, because
// the base inputs still hold it. The pointer must not be null, as it is dereferenced to make the
// copy. Rows built on this show whether a pass compares a collection by identity: with equal
// content, only the address can trigger a repaint.
template <typename T>
void renew(Shared<T>& collection)
{
    collection = std::make_shared<const T>(*collection); // equal content, another object
}

// One row of the repaint table. The change starts from the base inputs and should touch a single
// input, or the three answers could not be put down to it.
struct InputCase {
    // The coverage test looks this up letter for letter, so a renamed rule needs the same new name
    // here. A label without a rule does no harm, as only the rules are looked up among the rows
    // and not the other way round.
    const char* input; // the name the rule table uses
    Change change;
    // True means the pass must repaint. The three answers are independent, and the one for all
    // passes is not the other two joined: viewportAtRest gives true, false, false, while segments
    // gives false, false, true.
    bool staticAnswer;
    bool dynamicAnswer;
    bool allAnswer;
};

// The id is fixed, so scale is what tells two of these glyphs apart.
GlyphPtr someGlyph(double scale)
{
    auto g = std::make_shared<GlyphData>();
    g->id = "g";
    g->scale = scale;
    return g;
}

// Each input changed alone, with the answers of the static, dynamic and all passes.
const std::vector<InputCase>& inputCases()
{
    // Built on the first call and then shared by the tests through a reference. For collections
    // such as segments and metroLines, a new object repaints only the all pass. The fingerprints
    // lineDataFingerprint and metroLineFingerprint do the reverse: they repaint the static and
    // dynamic passes and leave the all pass still. So whoever replaces such a collection must also
    // change its fingerprint for the two layers to notice. Each change has to move its input away
    // from the base value. A row expecting three times false would pass even if its change did
    // nothing, so take special care there.
    static const std::vector<InputCase> cases = {
        {"activeLineId", [](auto& in) { in.activeLineId = 5; }, false, true, true},
        {"tool", [](auto& in) { in.tool = MapTool::station; }, false, true, true},
        {"segments", [](auto& in) { renew(in.segments); }, false, false, true},
        {"metroLines", [](auto& in) { renew(in.metroLines); }, false, false, true},
        {"stations", [](auto& in) { renew(in.stations); }, false, false, true},
        {"offset", [](auto& in) { in.offset = Point(1, 0); }, true, true, true},
        {"scale", [](auto& in) { in.scale = 2; }, true, true, true},
        {"canvasWidth", [](auto& in) { in.canvasWidth = 7; }, true, false, true},
        {"canvasHeight", [](auto& in) { in.canvasHeight = 7; }, true, false, true},
        {"canvasUnbounded", [](auto& in) { in.canvasUnbounded = true; }, true, false, true},
        {"showGrid", [](auto& in) { in.showGrid = true; }, true, false, true},
        {"hiddenSegmentIds", [](auto& in) { renew(in.hiddenSegmentIds); }, false, false, true},
        {"hiddenStubs", [](auto& in) { renew(in.hiddenStubs); }, false, false, true},
        {"hiddenArcs", [](auto& in) { renew(in.hiddenArcs); }, false, false, true},
        {"cornerRadii", [](auto& in) { renew(in.cornerRadii); }, false, false, true},
        {"arcZIndices", [](auto& in) { renew(in.arcZIndices); }, false, false, true},
        {"stubZIndices", [](auto& in) { renew(in.stubZIndices); }, false, false, true},
        {"isExport", [](auto& in) { in.isExport = true; }, true, false, true},
        {"showWatermark", [](auto& in) { in.showWatermark = false; }, true, false, true},
        {"gridZLevel", [](auto& in) { in.gridZLevel = 0; }, true, false, true},
        {"hiddenStationIds", [](auto& in) { renew(in.hiddenStationIds); }, true, true, true},
        {"stationLabelFontSize", [](auto& in) { in.stationLabelFontSize = 12; }, true, true, true},
        {"stationLabelSubtitleFontSize", [](auto& in) { in.stationLabelSubtitleFontSize = 8; }, true, true, true},
        {"stationLabelSubtitleFontScale", [](auto& in) { in.stationLabelSubtitleFontScale = 0.5; }, true, true, true},
        {"stationLabelSubtitleScalesWithLabel", [](auto& in) { in.stationLabelSubtitleScalesWithLabel = false; }, true,
         true, true},
        {"stationLabelFontFamily", [](auto& in) { in.stationLabelFontFamily = "Rubik"; }, true, true, true},
        {"glyphLayoutFingerprint", [](auto& in) {
             // The painter computes this fingerprint from the glyphs, so the row changes it
             // through them. The base holds one glyph of scale 1 and this is one glyph of scale 2,
             // so the count stays the same and the scale makes the difference. The later row with
             // renewed glyphs of equal content expects no repaint at all, which shows that the
             // content counts and not the object.
             in.glyphs = std::make_shared<std::vector<GlyphPtr>>(std::vector{someGlyph(2)});
         },
         true, true, false},
        {"lineDataFingerprint", [](auto& in) { in.lineDataFingerprint = 1; }, true, true, false},
        {"metroLineFingerprint", [](auto& in) { in.metroLineFingerprint = 1; }, true, true, false},
        {"stationDataFingerprint", [](auto& in) { in.stationDataFingerprint = 1; }, true, true, false},
        {"stationGeometryFingerprint", [](auto& in) { in.stationGeometryFingerprint = 1; }, true, true, false},
        {"geometryFingerprint", [](auto& in) { in.geometryFingerprint = 1; }, true, true, false},
        {"canvasObjectsFingerprint", [](auto& in) { in.canvasObjectsFingerprint = 1; }, true, true, true},
        {"drawArcSegments", [](auto& in) { in.drawArcSegments = false; }, true, true, true},
        {"drawStraightSegments", [](auto& in) { in.drawStraightSegments = false; }, true, true, true},
        {"drawStations", [](auto& in) { in.drawStations = false; }, true, true, true},
        {"interactionActive", [](auto& in) { in.interactionActive = true; }, true, true, true},
        {"viewportInteractionActive", [](auto& in) { in.viewportInteractionActive = true; }, true, true, true},
        {"viewportAtRest", [](auto& in) { in.viewportAtRest = true; }, true, false, false},
        {"viewportZoomTarget", [](auto& in) { in.viewportZoomTarget = 0.5; }, true, false, false},
        {"v2StrictOnly", [](auto& in) { in.v2StrictOnly = true; }, true, true, true},
        {"showTileBoundaries", [](auto& in) { in.showTileBoundaries = true; }, true, true, true},
        {"showQtTileBorders", [](auto& in) { in.showQtTileBorders = true; }, true, true, true},
        {"showSnapPoints", [](auto& in) { in.showSnapPoints = true; }, true, true, true},
        {"showSnapKind", [](auto& in) { in.showSnapKind = true; }, true, true, true},
        {"pauseTileOccluder", [](auto& in) { in.pauseTileOccluder = true; }, true, true, true},
        {"frozenOccluderRect", [](auto& in) { in.frozenOccluderRect = Rect(0, 0, 1, 1); }, true, true, true},
        {"disableAntiAliasing", [](auto& in) { in.disableAntiAliasing = true; }, true, true, true},
        {"rasterPixelRatio", [](auto& in) { in.rasterPixelRatio = 2; }, true, true, false},
        {"v2DrawLinesPass", [](auto& in) { in.v2DrawLinesPass = false; }, true, true, true},
        {"v2DrawStationUnderlayPass", [](auto& in) { in.v2DrawStationUnderlayPass = false; }, true, true, true},
        {"v2DrawStationTopPass", [](auto& in) { in.v2DrawStationTopPass = false; }, true, true, true},
        {"v2DrawSelectionPass", [](auto& in) { in.v2DrawSelectionPass = false; }, true, true, true},
        {"canvasDarkMode", [](auto& in) { in.canvasDarkMode = true; }, true, true, true},
        {"canvasBackdrop", [](auto& in) { in.canvasBackdrop = Color(1); }, true, false, false},
        {"canvasPaper", [](auto& in) { in.canvasPaper = Color(1); }, true, false, false},
        {"canvasGridMinor", [](auto& in) { in.canvasGridMinor = Color(1); }, true, false, false},
        {"canvasGridMajor", [](auto& in) { in.canvasGridMajor = Color(1); }, true, false, false},
        {"canvasGridMajorDot", [](auto& in) { in.canvasGridMajorDot = Color(1); }, true, false, false},
        {"canvasBoundary", [](auto& in) { in.canvasBoundary = Color(1); }, true, false, false},
        {"drawSelectionDragLinesInDynamic", [](auto& in) { in.drawSelectionDragLinesInDynamic = true; }, true, true,
         true},
        {"suppressMovingSegments", [](auto& in) { in.suppressMovingSegments = true; }, true, true, false},
        {"suppressDynamicOverlays", [](auto& in) { in.suppressDynamicOverlays = true; }, true, true, true},
        {"pickingActiveLine", [](auto& in) { in.pickingActiveLine = true; }, false, true, true},
        {"mousePos", [](auto& in) { in.mousePos = Point(3, 4); }, false, true, true},
        {"linePreview", [](auto& in) { in.linePreview = LinePreview{{0, 0}, {1, 0}}; }, false, true, true},
        {"linePreviewSingleArc", [](auto& in) { in.linePreviewSingleArc = ArcPreview{{0, 0}, 5, 0, 1}; }, false, true,
         true},
        {"linePreviewArcEntry", [](auto& in) { in.linePreviewArcEntry = Point(1, 1); }, false, true, true},
        {"linePreviewArcExit", [](auto& in) { in.linePreviewArcExit = Point(1, 1); }, false, true, true},
        {"lineStartScreen", [](auto& in) { in.lineStartScreen = Point(1, 1); }, false, true, true},
        {"linePreviewInvalid", [](auto& in) { in.linePreviewInvalid = true; }, false, true, true},
        {"linePreviewBiarc", [](auto& in) { in.linePreviewBiarc = std::make_shared<BiarcData>(); }, false, true, true},
        {"bevelPreview", [](auto& in) { in.bevelPreview = std::make_shared<BevelPlan>(); }, false, true, true},
        {"hoveredLine", [](auto& in) { in.hoveredLine = 0; }, false, true, true},
        {"hoveredStation", [](auto& in) { in.hoveredStation = 0; }, false, true, true},
        {"hoveredArc", [](auto& in) { in.hoveredArc = JunctionKey{}; }, false, true, true},
        {"hoveredStub", [](auto& in) { in.hoveredStub = StubKey{}; }, false, true, true},
        {"hoveredNode", [](auto& in) { in.hoveredNode = Point(1, 1); }, false, true, false},
        {"stretchDragStation", [](auto& in) { in.stretchDragStation = 0; }, false, true, true},
        {"stretchDragForward", [](auto& in) { in.stretchDragForward = false; }, false, true, true},
        {"stretchDragAlongTangent", [](auto& in) { in.stretchDragAlongTangent = true; }, false, true, true},
        {"selectedLines", [](auto& in) { renew(in.selectedLines); }, false, true, true},
        {"selectedStations", [](auto& in) { renew(in.selectedStations); }, false, true, true},
        {"selectedNodes", [](auto& in) { renew(in.selectedNodes); }, false, true, true},
        {"movingLineIndices", [](auto& in) { renew(in.movingLineIndices); }, false, true, true},
        {"movingNodePositions", [](auto& in) { renew(in.movingNodePositions); }, false, true, true},
        {"selectionDragPreviewOffset", [](auto& in) { in.selectionDragPreviewOffset = Point(5, 0); }, true, true, true},
        {"selectedImageIds", [](auto& in) { renew(in.selectedImageIds); }, false, true, false},
        {"hoveredCanvasObjectId", [](auto& in) { in.hoveredCanvasObjectId = "box_1"; }, false, true, false},
        {"movingCanvasObjectId", [](auto& in) { in.movingCanvasObjectId = "box_1"; }, false, true, false},
        {"movingCanvasObjectPreviewFingerprint", [](auto& in) { in.movingCanvasObjectPreviewFingerprint = 1; }, false,
         true, false},
        {"alignmentGuides", [](auto& in) { renew(in.alignmentGuides); }, false, true, false},
        {"canvasAlignmentGuide", [](auto& in) { in.canvasAlignmentGuide = Color(1); }, false, true, false},
        {"canvasSelectionAccent", [](auto& in) { in.canvasSelectionAccent = Color(1); }, false, true, false},
        {"nodeTargetDashPhase", [](auto& in) { in.nodeTargetDashPhase = 0.5; }, false, true, true},
        {"dashPhaseListenable", [](auto& in) { in.dashPhaseListenable = std::make_shared<DoubleNotifier>(); }, false,
         true, false},
        // Compared in no pass.
        {"canvasObjects", [](auto& in) { renew(in.canvasObjects); }, false, false, false},
        {"glyphs (equal content)", [](auto& in) { renew(in.glyphs); }, false, false, false},
        {"hiddenSegmentIdsFingerprint", [](auto& in) { in.hiddenSegmentIdsFingerprint = 1; }, false, false, false},
        {"hiddenStubsFingerprint", [](auto& in) { in.hiddenStubsFingerprint = 1; }, false, false, false},
        {"hiddenArcsFingerprint", [](auto& in) { in.hiddenArcsFingerprint = 1; }, false, false, false},
        {"hiddenStationIdsFingerprint", [](auto& in) { in.hiddenStationIdsFingerprint = 1; }, false, false, false},
        {"selectedStationsFingerprint", [](auto& in) { in.selectedStationsFingerprint = 1; }, false, false, false},
        {"movingNodePositionsFingerprint", [](auto& in) { in.movingNodePositionsFingerprint = 1; }, false, false, false},
        {"showEndGuides", [](auto& in) { in.showEndGuides = true; }, false, false, false},
        {"v2RenderScale", [](auto& in) { in.v2RenderScale = 2; }, false, false, false},
        {"skipTileCache", [](auto& in) { in.skipTileCache = true; }, false, false, false},
        {"debugLock30Fps", [](auto& in) { in.debugLock30Fps = true; }, false, false, false},
        {"lineRenderCache", [](auto& in) { in.lineRenderCache = std::make_shared<LineRenderCache>(); }, false, false,
         false},
        {"repaintListenable", [](auto& in) { in.repaintListenable = std::make_shared<DoubleNotifier>(); }, false, false,
         false},
    };
    return cases;
}

// The starting point for both sides of a comparison. It holds one line and one glyph, so renewing
// those two collections copies real content and not just an empty list. Tests copy the result
// instead of calling this twice, because a second call would allocate other collections, and the
// all pass would then see new metroLines.
CanvasPainterInputs baseInputs()
{
    CanvasPainterInputs in;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u)});
    in.glyphs = std::make_shared<std::vector<GlyphPtr>>(std::vector{someGlyph(1)});
    return in;
}

// Takes the old inputs first, but asks the painter of the new inputs and hands it the old painter,
// which is the direction shouldRepaint expects. Inputs are copied, so callers keep theirs
// unchanged.
bool repaints(CanvasRenderPass pass, const CanvasPainterInputs& oldInputs, const CanvasPainterInputs& newInputs)
{
    CanvasPainterInputs a = oldInputs;
    CanvasPainterInputs b = newInputs;
    // Both sides get the same pass. Unequal passes repaint whatever else is equal, which would
    // hide the answer being tested.
    a.renderPass = pass;
    b.renderPass = pass;
    return CanvasPainter(b).shouldRepaint(CanvasPainter(a));
}

class Repaint : public PainterTest {};

TEST_F(Repaint, EachInputAloneGivesItsThreeAnswers)
{
    const CanvasPainterInputs base = baseInputs();
    for (const InputCase& c : inputCases()) {
        // A fresh copy for each row keeps changes from adding up. Collections the row does not
        // renew still share their address with the base and so compare equal.
        CanvasPainterInputs changed = base;
        c.change(changed);
        EXPECT_EQ(repaints(CanvasRenderPass::staticLayer, base, changed), c.staticAnswer) << c.input << " (static)";
        EXPECT_EQ(repaints(CanvasRenderPass::dynamicLayer, base, changed), c.dynamicAnswer) << c.input << " (dynamic)";
        EXPECT_EQ(repaints(CanvasRenderPass::all, base, changed), c.allAnswer) << c.input << " (all)";
    }
}

TEST_F(Repaint, EveryRuleOfTheTableIsCoveredAbove)
{
    // Held as strings so that names are matched by content and not by the address of a literal.
    std::set<std::string> tested;
    for (const InputCase& c : inputCases())
        tested.insert(c.input);
    // A rule added without a row in the table fails here, and the message names the input that
    // lacks one.
    for (const RepaintRule& rule : repaintRules())
        EXPECT_TRUE(tested.count(rule.input)) << rule.input;
}

// The static layer looks at more inputs while a drag is under way. In the table above, a renewed
// movingLineIndices leaves this layer still, because the preview offset is zero there. With an
// offset of (5, 0) on both sides, the same renewal must repaint it.
TEST_F(Repaint, StaticLayerWhileDragging)
{
    struct Case {
        const char* name;
        // An empty function means that side keeps the base inputs as they are.
        Change oldChange;
        Change newChange;
        bool repaint;
    };
    // The inner lambda captures the offset by value, since the parameter is gone by the time the
    // change runs.
    const auto drag = [](Point offset) { return [offset](CanvasPainterInputs& in) { in.selectionDragPreviewOffset = offset; }; };
    // The rows at (5, 0) on both sides show that a drag held still asks for no repaint by itself.
    // Starting, moving or ending a drag does, because the two offsets then differ.
    const Case cases[] = {
        {"no drag, equal inputs", nullptr, nullptr, false},
        {"no drag, a new selection set", nullptr, [](auto& in) { renew(in.selectedStations); }, false},
        {"dragging (5,0) on both, same sets", drag({5, 0}), drag({5, 0}), false},
        {"dragging (5,0) then (6,0)", drag({5, 0}), drag({6, 0}), true},
        {"dragging, a new moving-segment set of equal content", drag({5, 0}),
         [](auto& in) {
             // Repeats the old side's offset, so the new set is the only difference. Without this
             // line the new side would have no offset, and the row would pass as the end of a drag
             // without testing the set.
             in.selectionDragPreviewOffset = Point(5, 0);
             renew(in.movingLineIndices);
         },
         true},
        {"the drag ends", drag({5, 0}), nullptr, true},
        {"a drag starts", nullptr, drag({5, 0}), true},
    };
    const CanvasPainterInputs base = baseInputs();
    for (const Case& c : cases) {
        // Both sides copy one base and so hold the very same sets, which is what the rows about
        // equal sets rely on.
        CanvasPainterInputs a = base;
        CanvasPainterInputs b = base;
        // Calling an empty std::function throws std::bad_function_call, hence the test before each
        // call.
        if (c.oldChange)
            c.oldChange(a);
        if (c.newChange)
            c.newChange(b);
        EXPECT_EQ(repaints(CanvasRenderPass::staticLayer, a, b), c.repaint) << c.name;
    }
}

TEST_F(Repaint, EdgeCases)
{
    const CanvasPainterInputs base = baseInputs();
    // A zoom that is not a number never equals itself.
    CanvasPainterInputs nan = base;
    nan.scale = std::nan("");
    // The same inputs go in on both sides, so nothing but the NaN can cause the repaint. A
    // comparison of raw bits would call the two scales equal and fail here.
    EXPECT_TRUE(repaints(CanvasRenderPass::staticLayer, nan, nan));
    // A different pass always repaints.
    CanvasPainterInputs a = base;
    CanvasPainterInputs b = base;
    // The passes are set by hand and shouldRepaint is called directly, because repaints() would
    // overwrite both with a single pass.
    a.renderPass = CanvasRenderPass::staticLayer;
    b.renderPass = CanvasRenderPass::dynamicLayer;
    EXPECT_TRUE(CanvasPainter(b).shouldRepaint(CanvasPainter(a)));
    // The static layer ignores the pointer, hover, previews, tool and active line.
    CanvasPainterInputs pointer = base;
    pointer.mousePos = Point(1, 2);
    // Index 0 is a real station and not the absence of a hover: in the table above, setting it is
    // enough to repaint the dynamic layer.
    pointer.hoveredStation = 0;
    pointer.linePreview = LinePreview{{0, 0}, {5, 5}};
    pointer.tool = MapTool::line;
    pointer.activeLineId = 3;
    // All five changes are made at once, so a single false clears each of them for the static
    // layer.
    EXPECT_FALSE(repaints(CanvasRenderPass::staticLayer, base, pointer));
    // The same pair of inputs must repaint the dynamic layer. This proves that the changes are
    // real and that the false above does not come from equal inputs.
    EXPECT_TRUE(repaints(CanvasRenderPass::dynamicLayer, base, pointer));
}

} // namespace
