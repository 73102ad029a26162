// Which inputs each render pass compares when a new painter replaces an old one. The static layer ignores
// pointer, hover and preview inputs; the dynamic layer ignores the background colours and canvas size.

#include "rendering/canvas_painter.h"

namespace vel {

namespace {

using Rule = RepaintRule;
// The answers are bits joined with |, so S | D | A is 1 + 2 + 4 = 7. A row counts for a pass when
// its mask shares a bit with the one asked for.
constexpr unsigned S = Rule::staticAnswer;
constexpr unsigned D = Rule::dynamicAnswer;
constexpr unsigned A = Rule::allAnswer;
// A bit of its own (8), so asking for S leaves these rows out: Sdrag | D | A is 14, and 14 & 1 is
// 0. shouldRepaint asks for them separately.
constexpr unsigned Sdrag = Rule::staticWhileDragging;

// Equal contents; a NaN never equals anything.
template <auto Member>
bool valueDiffers(const CanvasPainter& a, const CanvasPainter& b)
{
    // With a scale of NaN in both painters this still yields true, so each pass that compares
    // scale then repaints every time.
    return !(a.inputs().*Member == b.inputs().*Member);
}

// Not the same object.
template <auto Member>
bool identityDiffers(const CanvasPainter& a, const CanvasPainter& b)
{
    // The members are shared pointers, so this compares addresses and never reads contents. A
    // collection changed in place goes unnoticed, an equal copy at another address counts as a
    // change, and two null pointers count as the same.
    return a.inputs().*Member != b.inputs().*Member;
}

// Member is a template argument, so each instantiation of the comparison is an ordinary function
// that fits the plain pointer in differs. The name is typed by hand and takes no part in the
// comparison; keep it in step with Member.
template <auto Member>
Rule value(const char* name, unsigned answers)
{
    return Rule{name, Rule::Comparison::value, answers, &valueDiffers<Member>};
}

// Meant for shared pointer members. The Comparison tag only describes the row: anyDiffers goes by
// answers and differs alone.
template <auto Member>
Rule identity(const char* name, unsigned answers)
{
    return Rule{name, Rule::Comparison::identity, answers, &identityDiffers<Member>};
}

using I = CanvasPainterInputs;

// An input influences the repaint decision only through a row here, apart from renderPass, which
// shouldRepaint checks first. Give a new input the bit of every pass whose picture depends on it,
// or that pass keeps showing the old frame.
std::vector<Rule> buildRules()
{
    // Row order affects only how early the scan stops, not its result. For segments, metroLines
    // and stations, a new list object alone repaints the combined pass, while the two layers react
    // to the fingerprint rows instead.
    return {
        value<&I::activeLineId>("activeLineId", D | A),
        value<&I::tool>("tool", D | A),
        identity<&I::segments>("segments", A),
        identity<&I::metroLines>("metroLines", A),
        identity<&I::stations>("stations", A),
        value<&I::offset>("offset", S | D | A),
        value<&I::scale>("scale", S | D | A),
        value<&I::canvasWidth>("canvasWidth", S | A),
        value<&I::canvasHeight>("canvasHeight", S | A),
        value<&I::canvasUnbounded>("canvasUnbounded", S | A),
        value<&I::showGrid>("showGrid", S | A),
        identity<&I::hiddenSegmentIds>("hiddenSegmentIds", A),
        identity<&I::hiddenStubs>("hiddenStubs", A),
        identity<&I::hiddenArcs>("hiddenArcs", A),
        identity<&I::cornerRadii>("cornerRadii", A),
        identity<&I::arcZIndices>("arcZIndices", A),
        identity<&I::stubZIndices>("stubZIndices", A),
        value<&I::isExport>("isExport", S | A),
        value<&I::showWatermark>("showWatermark", S | A),
        value<&I::gridZLevel>("gridZLevel", S | A),
        identity<&I::hiddenStationIds>("hiddenStationIds", S | D | A),
        value<&I::stationLabelFontSize>("stationLabelFontSize", S | D | A),
        value<&I::stationLabelSubtitleFontSize>("stationLabelSubtitleFontSize", S | D | A),
        value<&I::stationLabelSubtitleFontScale>("stationLabelSubtitleFontScale", S | D | A),
        value<&I::stationLabelSubtitleScalesWithLabel>("stationLabelSubtitleScalesWithLabel", S | D | A),
        value<&I::stationLabelFontFamily>("stationLabelFontFamily", S | D | A),
        Rule{"glyphLayoutFingerprint", Rule::Comparison::value, S | D,
             [](const CanvasPainter& a, const CanvasPainter& b) {
                 // This hash belongs to the painter rather than its inputs, so the member
                 // templates cannot reach it. The lambda must capture nothing, or it would not
                 // convert to the function pointer.
                 return a.glyphLayoutFingerprint() != b.glyphLayoutFingerprint();
             }},
        value<&I::lineDataFingerprint>("lineDataFingerprint", S | D),
        value<&I::metroLineFingerprint>("metroLineFingerprint", S | D),
        value<&I::stationDataFingerprint>("stationDataFingerprint", S | D),
        value<&I::stationGeometryFingerprint>("stationGeometryFingerprint", S | D),
        value<&I::geometryFingerprint>("geometryFingerprint", S | D),
        value<&I::canvasObjectsFingerprint>("canvasObjectsFingerprint", S | D | A),
        value<&I::drawArcSegments>("drawArcSegments", S | D | A),
        value<&I::drawStraightSegments>("drawStraightSegments", S | D | A),
        value<&I::drawStations>("drawStations", S | D | A),
        value<&I::interactionActive>("interactionActive", S | D | A),
        value<&I::viewportInteractionActive>("viewportInteractionActive", S | D | A),
        value<&I::viewportAtRest>("viewportAtRest", S),
        value<&I::viewportZoomTarget>("viewportZoomTarget", S),
        value<&I::v2StrictOnly>("v2StrictOnly", S | D | A),
        value<&I::showTileBoundaries>("showTileBoundaries", S | D | A),
        value<&I::showQtTileBorders>("showQtTileBorders", S | D | A),
        value<&I::showSnapPoints>("showSnapPoints", S | D | A),
        value<&I::showSnapKind>("showSnapKind", S | D | A),
        value<&I::pauseTileOccluder>("pauseTileOccluder", S | D | A),
        value<&I::frozenOccluderRect>("frozenOccluderRect", S | D | A),
        value<&I::disableAntiAliasing>("disableAntiAliasing", S | D | A),
        value<&I::rasterPixelRatio>("rasterPixelRatio", S | D),
        value<&I::v2DrawLinesPass>("v2DrawLinesPass", S | D | A),
        value<&I::v2DrawStationUnderlayPass>("v2DrawStationUnderlayPass", S | D | A),
        value<&I::v2DrawStationTopPass>("v2DrawStationTopPass", S | D | A),
        value<&I::v2DrawSelectionPass>("v2DrawSelectionPass", S | D | A),
        value<&I::canvasDarkMode>("canvasDarkMode", S | D | A),
        value<&I::canvasBackdrop>("canvasBackdrop", S),
        value<&I::canvasPaper>("canvasPaper", S),
        value<&I::canvasGridMinor>("canvasGridMinor", S),
        value<&I::canvasGridMajor>("canvasGridMajor", S),
        value<&I::canvasGridMajorDot>("canvasGridMajorDot", S),
        value<&I::canvasBoundary>("canvasBoundary", S),
        value<&I::drawSelectionDragLinesInDynamic>("drawSelectionDragLinesInDynamic", S | D | A),
        value<&I::suppressMovingSegments>("suppressMovingSegments", S | D),
        value<&I::suppressDynamicOverlays>("suppressDynamicOverlays", S | D | A),
        value<&I::pickingActiveLine>("pickingActiveLine", D | A),
        value<&I::mousePos>("mousePos", D | A),
        value<&I::linePreview>("linePreview", D | A),
        value<&I::linePreviewSingleArc>("linePreviewSingleArc", D | A),
        value<&I::linePreviewArcEntry>("linePreviewArcEntry", D | A),
        value<&I::linePreviewArcExit>("linePreviewArcExit", D | A),
        value<&I::lineStartScreen>("lineStartScreen", D | A),
        value<&I::linePreviewInvalid>("linePreviewInvalid", D | A),
        identity<&I::linePreviewBiarc>("linePreviewBiarc", D | A),
        identity<&I::bevelPreview>("bevelPreview", D | A),
        value<&I::hoveredLine>("hoveredLine", D | A),
        value<&I::hoveredStation>("hoveredStation", D | A),
        value<&I::hoveredArc>("hoveredArc", D | A),
        value<&I::hoveredStub>("hoveredStub", D | A),
        value<&I::hoveredNode>("hoveredNode", D),
        value<&I::stretchDragStation>("stretchDragStation", D | A),
        value<&I::stretchDragForward>("stretchDragForward", D | A),
        value<&I::stretchDragAlongTangent>("stretchDragAlongTangent", D | A),
        identity<&I::selectedLines>("selectedLines", Sdrag | D | A),
        identity<&I::selectedStations>("selectedStations", Sdrag | D | A),
        identity<&I::selectedNodes>("selectedNodes", Sdrag | D | A),
        identity<&I::movingLineIndices>("movingLineIndices", Sdrag | D | A),
        identity<&I::movingNodePositions>("movingNodePositions", Sdrag | D | A),
        value<&I::selectionDragPreviewOffset>("selectionDragPreviewOffset", Sdrag | D | A),
        identity<&I::selectedImageIds>("selectedImageIds", D),
        value<&I::hoveredCanvasObjectId>("hoveredCanvasObjectId", D),
        value<&I::movingCanvasObjectId>("movingCanvasObjectId", D),
        value<&I::movingCanvasObjectPreviewFingerprint>("movingCanvasObjectPreviewFingerprint", D),
        identity<&I::alignmentGuides>("alignmentGuides", D),
        value<&I::canvasAlignmentGuide>("canvasAlignmentGuide", D),
        value<&I::canvasSelectionAccent>("canvasSelectionAccent", D),
        value<&I::nodeTargetDashPhase>("nodeTargetDashPhase", D | A),
        identity<&I::dashPhaseListenable>("dashPhaseListenable", D),
    };
}

// Scans the table and stops at the first selected row that differs, so a full scan happens only
// when nothing relevant changed.
bool anyDiffers(const CanvasPainter& a, const CanvasPainter& b, unsigned answer)
{
    for (const Rule& rule : repaintRules()) {
        // The mask is tested first, so unselected rows are never compared. For mousePos, D | A is
        // 6: 6 & 1 is 0 and the static layer skips it, while 6 & 2 is 2 and the dynamic layer
        // compares it.
        if ((rule.answers & answer) && rule.differs(a, b))
            return true;
    }
    return false;
}

// Exact test without tolerance: an offset of 0.001 already counts as a drag, and so does NaN,
// since it is not equal to 0.
bool offsetIsZero(Point p)
{
    return p.x == 0 && p.y == 0;
}

} // namespace

const std::vector<RepaintRule>& repaintRules()
{
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the reference. Initialisation of a local static is thread-safe.
    static const std::vector<RepaintRule> rules = buildRules();
    return rules;
}

bool CanvasPainter::shouldRepaint(const CanvasPainter& old) const
{
    // Past this check both painters share one pass, so switching on this painter's pass speaks for
    // both.
    if (in_.renderPass != old.in_.renderPass)
        return true;
    switch (in_.renderPass) {
    case CanvasRenderPass::staticLayer: {
        if (anyDiffers(*this, old, S))
            return true;
        // Both painters are checked so that the end of a drag is noticed. Going from offset (12,
        // 0) to (0, 0), dragging is still true, the offset row differs, and the static layer
        // repaints once more without the shift.
        const bool dragging =
            !offsetIsZero(in_.selectionDragPreviewOffset) || !offsetIsZero(old.in_.selectionDragPreviewOffset);
        // With both offsets zero, a mere change of selection does not repaint the static layer.
        return dragging && anyDiffers(*this, old, Sdrag);
    }
    // Needs no drag test: the rows marked Sdrag carry D as well, so selection and drag offset
    // always count here.
    case CanvasRenderPass::dynamicLayer:
        return anyDiffers(*this, old, D);
    case CanvasRenderPass::all:
        return anyDiffers(*this, old, A);
    }
    // Reached only when renderPass matches none of the cases; repainting then costs a frame but
    // cannot leave a stale one.
    return true;
}

} // namespace vel
