#include "rendering/program_painter_hooks.h"

#include "rendering/canvas_painter.h"
#include "rendering/components/alignment_guides.h"
#include "rendering/components/canvas_objects.h"
#include "rendering/components/highlights.h"
#include "rendering/components/selection_v2.h"
#include "rendering/components/station_feedback.h"
#include "rendering/reference_image_decode_cache.h"

namespace vel {

void ProgramPainterHooks::drawCanvasObjectsAtLayer(const CanvasPainter& painter, DrawTarget& target,
                                                   const PaintFrame& frame, bool gridOver,
                                                   const std::vector<CanvasObjectPtr>& objects)
{
    _drawCanvasObjectsAtLayer(painter, target, frame.canvas, frame.active, gridOver, objects);
}

void ProgramPainterHooks::drawCanvasObjectHoverRing(const CanvasPainter& painter, DrawTarget& target, const PaintFrame&,
                                                    const std::string& id)
{
    _drawCanvasObjectHoverRing(painter, target, id);
}

void ProgramPainterHooks::drawCanvasObjectSelectionHandles(const CanvasPainter& painter, DrawTarget& target,
                                                           const PaintFrame&, const StringSet& ids)
{
    _drawCanvasObjectSelectionHandles(painter, target, ids);
}

void ProgramPainterHooks::drawV2SelectionDirect(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    _drawV2SelectionDirect(painter, target, frame, frame.occluder);
}

void ProgramPainterHooks::drawStationDragGhost(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                                               int stationIndex)
{
    _drawStationDragGhost(painter, target, frame, stationIndex);
}

void ProgramPainterHooks::drawStationLabelHighlight(const CanvasPainter& painter, DrawTarget& target, const PaintFrame&,
                                                    int stationIndex)
{
    _drawStationLabelHighlight(painter, target, stationIndex);
}

void ProgramPainterHooks::drawStationToolCursorPreview(const CanvasPainter& painter, DrawTarget& target, const PaintFrame&)
{
    _drawStationToolCursorPreview(painter, target);
}

void ProgramPainterHooks::drawAlignmentGuides(const CanvasPainter& painter, DrawTarget& target, const PaintFrame&,
                                              const std::vector<AlignmentGuide>& guides)
{
    _drawAlignmentGuides(painter, target, guides);
}

void ProgramPainterHooks::drawHighlights(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                                         const Paint& linePreviewPaint)
{
    _drawHighlights(painter, target, frame, linePreviewPaint);
}

void ProgramPainterHooks::drawV2NodeDots(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    _drawV2NodeDots(painter, target, frame);
}

void ProgramPainterHooks::drawV2LinePreviewOverlay(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    _drawV2LinePreviewOverlay(painter, target, frame);
}

void ProgramPainterHooks::drawBevelPreviewOverlay(const CanvasPainter& painter, DrawTarget& target, const PaintFrame&)
{
    _drawBevelPreviewOverlay(painter, target);
}

void ProgramPainterHooks::drawSegmentEndGuides(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    _drawSegmentEndGuides(painter, target, frame.visible);
}

void ProgramPainterHooks::drawSnapDebugDots(const CanvasPainter& painter, DrawTarget& target, const PaintFrame&)
{
    _drawSnapDebugDots(painter, target);
}

void ProgramPainterHooks::drawSnapKindReadout(const CanvasPainter& painter, DrawTarget& target, const PaintFrame&)
{
    _drawSnapKindReadout(painter, target);
}

std::int64_t ProgramPainterHooks::referenceImageDecodeRevision() const
{
    return ReferenceImageDecodeCache::instance().revision();
}

void installProgramPainterHooks()
{
    setPainterHooks(std::make_shared<ProgramPainterHooks>());
}

} // namespace vel
