/*
 * Connects the painter's hook interface to the routines that do the drawing and measuring. A call
 * on the hooks passes the painter and target through and picks from the PaintFrame just what the
 * routine takes: the whole frame, single fields such as visible or occluder, or nothing. Results
 * come back unchanged, except for the label bounds range, which is repacked as a pair. The
 * revision getters ask shared cache instances instead of a painter. installProgramPainterHooks()
 * puts an instance in place through setPainterHooks().
 */
#include "rendering/program_painter_hooks.h"

#include "rendering/canvas_painter.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/objects/canvas_objects.h"
#include "rendering/overlays/alignment_guides.h"
#include "rendering/overlays/highlights.h"
#include "rendering/overlays/selection_v2.h"
#include "rendering/overlays/station_feedback.h"
#include "rendering/reference_image_decode_cache.h"
#include "rendering/stations/stations.h"
#include "rendering/text_cap_metrics.h"

namespace vel {

// Only the canvas and active fields of the frame are forwarded, so a routine that comes to need
// more of the frame needs a wider signature as well.
void ProgramPainterHooks::drawCanvasObjectsAtLayer(const CanvasPainter& painter, DrawTarget& target,
                                                   const PaintFrame& frame, bool gridOver,
                                                   const std::vector<CanvasObjectPtr>& objects)
{
    _drawCanvasObjectsAtLayer(painter, target, frame.canvas, frame.active, gridOver, objects);
}

// The frame is left unnamed because the ring is drawn from the painter and the object's id alone.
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

// The occluder goes along as an argument of its own although the frame also contains it; the
// station passes below are called in the same way.
void ProgramPainterHooks::drawV2SelectionDirect(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    _drawV2SelectionDirect(painter, target, frame, frame.occluder);
}

void ProgramPainterHooks::drawStationDragGhost(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                                               int stationIndex)
{
    _drawStationDragGhost(painter, target, frame, stationIndex);
}

// Unlike the drag ghost, this gets no frame: the station index and the painter have to suffice.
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

// Hands over just the visible field of the frame, as do the two snap overlays that follow.
void ProgramPainterHooks::drawSegmentEndGuides(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    _drawSegmentEndGuides(painter, target, frame.visible);
}

void ProgramPainterHooks::drawSnapDebugDots(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    _drawSnapDebugDots(painter, target, frame.visible);
}

void ProgramPainterHooks::drawSnapKindReadout(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    _drawSnapKindReadout(painter, target, frame.visible);
}

void ProgramPainterHooks::drawStationsUnderlay(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    _drawStationsUnderlay(painter, target, frame, frame.occluder);
}

void ProgramPainterHooks::drawStationsTop(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    _drawStationsTop(painter, target, frame, frame.occluder);
}

// Takes no DrawTarget, since it prepares rather than draws. The underlay and top flags are two
// neighbouring bools, so a swapped order would compile unnoticed; keep it the same in the hook and
// the routine.
bool ProgramPainterHooks::prepareStationPassesSideBySide(const CanvasPainter& painter, const PaintFrame& frame,
                                                         const std::vector<Rect>& rects, bool underlay, bool top,
                                                         int threads)
{
    return _prepareStationPassesSideBySide(painter, frame, rects, underlay, top, threads);
}

void ProgramPainterHooks::drawStations(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    _drawStations(painter, target, frame, frame.occluder);
}

// Of the frame only the occluder is used. The inner, outer and pixelScale arguments are all
// doubles and are matched by position alone, so their order must agree with the routine's.
void ProgramPainterHooks::drawStationGlyphEffects(const CanvasPainter& painter, DrawTarget& target,
                                                  const PaintFrame& frame, Color color,
                                                  const std::vector<int>& stationIndices, double inner, double outer,
                                                  double pixelScale, std::optional<Point> positionOverride)
{
    _drawStationGlyphEffects(painter, target, frame.occluder, color, stationIndices, inner, outer, pixelScale,
                             positionOverride);
}

std::optional<double> ProgramPainterHooks::stationInnerBlobRotationAngle(const CanvasPainter& painter,
                                                                         const StationData& station, Point position)
{
    return _stationInnerBlobRotationAngle(painter, station, position);
}

// Works from a station index, whereas stationInnerBlobRotationAngle() above takes the station data
// and a position from its caller.
std::optional<double> ProgramPainterHooks::storedStationRotationAngle(const CanvasPainter& painter, int stationIndex)
{
    return _stationStoredRotationAngle(painter, stationIndex);
}

bool ProgramPainterHooks::stationDragKeepsShape(const CanvasPainter& painter, int stationIndex)
{
    return _stationDragKeepsShape(painter, stationIndex);
}

// Ownership of the returned object passes to the caller.
std::unique_ptr<json::detail::PartsInFlight> ProgramPainterHooks::followStationPassesAside(
    const CanvasPainter& painter, const std::shared_ptr<const LineRenderCache>& pointIndex)
{
    return _followStationPassesAside(painter, pointIndex);
}

// Needs no painter: the bounds come from the station, lines and glyphs handed in.
std::optional<Rect> ProgramPainterHooks::stationLabelAndRingBoundsWorld(const StationData& station,
                                                                        const std::vector<MetroLinePtr>& lines,
                                                                        const std::vector<GlyphPtr>& glyphs)
{
    return _stationLabelAndRingBoundsWorld(station, lines, glyphs);
}

// Repacks the routine's range as a pair with lower first and upper second; callers rely on that
// order, as both halves are of type Rect. An empty result stays empty.
std::optional<std::pair<Rect, Rect>> ProgramPainterHooks::stationLabelAndRingBoundsRange(
    const StationData& station, const std::vector<MetroLinePtr>& lines)
{
    if (const auto range = _stationLabelAndRingBoundsRange(station, lines))
        return std::make_pair(range->lower, range->upper);
    return std::nullopt;
}

// Covers every station by building the full index list and calling the same routine as
// prepareStationGlyphEffectsFor(). Three stations give 0, 1, 2, and none give an empty list. The
// painter's inputs must have their stations set, because the pointer is dereferenced unchecked.
UiFuture<GlyphBandPinsPtr> ProgramPainterHooks::prepareStationGlyphEffects(const CanvasPainter& painter,
                                                                           const Rect& world, double pixelScale)
{
    std::vector<int> all(painter.inputs().stations->size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    return _prepareStationGlyphEffects(painter, world, all, pixelScale);
}

// The variant for a chosen subset: the caller's indices are passed on as they are, without a range
// check here.
UiFuture<GlyphBandPinsPtr> ProgramPainterHooks::prepareStationGlyphEffectsFor(const CanvasPainter& painter,
                                                                              const Rect& world,
                                                                              const std::vector<int>& stationIndices,
                                                                              double pixelScale)
{
    return _prepareStationGlyphEffects(painter, world, stationIndices, pixelScale);
}

// Read from the one shared cache instance, so the number is the same whichever painter is asking.
std::int64_t ProgramPainterHooks::glyphDecodeRevision() const
{
    return GlyphDecodeCache::instance().revision();
}

std::int64_t ProgramPainterHooks::referenceImageDecodeRevision() const
{
    return ReferenceImageDecodeCache::instance().revision();
}

std::int64_t ProgramPainterHooks::capHeightRevision() const
{
    return CapHeightCache::instance().revision();
}

// Each call creates a new object and hands it over as a shared pointer. Nothing is lost by
// replacing an earlier one, as the class adds no data of its own.
void installProgramPainterHooks()
{
    setPainterHooks(std::make_shared<ProgramPainterHooks>());
}

} // namespace vel
