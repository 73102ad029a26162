/*
 * Declares the hook set that links painters to the station, canvas object and overlay routines.
 * The drawing hooks write to the DrawTarget they are given, the prepare hooks start work ahead of
 * drawing, and the query hooks return angles, bounds or flags. The class adds no data members, so
 * what a call needs arrives through its arguments or sits in the shared decode caches.
 */
#pragma once

// The painter hooks of the program: each routine forwards to the pass that draws it. Installed once at
// start-up (and by tests that paint whole frames); a pass not built yet keeps the default, drawing nothing.

#include "rendering/painter_hooks.h"

#include <memory>

namespace vel {

// Each method is marked override, so a signature changed in PainterHooks stops the build here
// instead of silently leaving the default in use. A new hook needs its declaration here and its
// forwarding body in the source file.
class ProgramPainterHooks : public PainterHooks {
public:
    // ---- Canvas objects and their selection.
    void drawCanvasObjectsAtLayer(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, bool gridOver,
                                  const std::vector<CanvasObjectPtr>& objects) override;
    void drawCanvasObjectHoverRing(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                                   const std::string& id) override;
    void drawCanvasObjectSelectionHandles(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                                          const StringSet& ids) override;

    // ---- Stations.
    void drawStationsUnderlay(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame) override;
    void drawStationsTop(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame) override;
    void drawStations(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame) override;
    // The result is the routine's own bool, passed back unchanged. The rects are taken by const
    // reference and forwarded without a copy.
    bool prepareStationPassesSideBySide(const CanvasPainter& painter, const PaintFrame& frame, const std::vector<Rect>& rects,
                                        bool underlay, bool top, int threads) override;
    // The caller owns the returned object. The point index comes as a shared pointer to const
    // data, so it can be shared but not altered through this pointer.
    std::unique_ptr<json::detail::PartsInFlight> followStationPassesAside(
        const CanvasPainter& painter, const std::shared_ptr<const LineRenderCache>& pointIndex) override;
    // Default arguments follow the static type of the call, not the override that runs. The
    // nullopt given here therefore applies only to calls made through ProgramPainterHooks; a call
    // through PainterHooks uses what that class declares.
    void drawStationGlyphEffects(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, Color color,
                                 const std::vector<int>& stationIndices, double inner, double outer, double pixelScale,
                                 std::optional<Point> positionOverride = std::nullopt) override;
    // An empty optional has to be handled by callers of both angle queries; it is not the same as
    // an angle of zero.
    std::optional<double> stationInnerBlobRotationAngle(const CanvasPainter& painter, const StationData& station,
                                                        Point position) override;
    std::optional<double> storedStationRotationAngle(const CanvasPainter& painter, int stationIndex) override;
    bool stationDragKeepsShape(const CanvasPainter& painter, int stationIndex) override;
    std::optional<Rect> stationLabelAndRingBoundsWorld(const StationData& station, const std::vector<MetroLinePtr>& lines,
                                                       const std::vector<GlyphPtr>& glyphs) override;
    // The pair holds the lower rect first and the upper one second, or the optional is empty.
    std::optional<std::pair<Rect, Rect>> stationLabelAndRingBoundsRange(const StationData& station,
                                                                        const std::vector<MetroLinePtr>& lines) override;
    // Prepares glyph effects for every station of the painter's inputs; the next hook does so for
    // chosen indices only. Both return a future, so the pins are obtained from it rather than from
    // the call itself.
    UiFuture<GlyphBandPinsPtr> prepareStationGlyphEffects(const CanvasPainter& painter, const Rect& world,
                                                          double pixelScale) override;
    UiFuture<GlyphBandPinsPtr> prepareStationGlyphEffectsFor(const CanvasPainter& painter, const Rect& world,
                                                             const std::vector<int>& stationIndices,
                                                             double pixelScale) override;

    // ---- Station feedback.
    void drawStationDragGhost(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                              int stationIndex) override;
    void drawStationLabelHighlight(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                                   int stationIndex) override;
    // Takes neither an index nor an id, unlike the other two feedback hooks, so what to show has
    // to come from the painter.
    void drawStationToolCursorPreview(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame) override;

    // ---- Dynamic overlays.
    void drawAlignmentGuides(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                             const std::vector<AlignmentGuide>& guides) override;
    void drawHighlights(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                        const Paint& linePreviewPaint) override;
    void drawV2SelectionDirect(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame) override;
    void drawV2NodeDots(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame) override;
    void drawV2LinePreviewOverlay(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame) override;
    void drawBevelPreviewOverlay(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame) override;
    void drawSegmentEndGuides(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame) override;
    void drawSnapDebugDots(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame) override;
    void drawSnapKindReadout(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame) override;

    // ---- Decode caches: part of the tile keys.
    std::int64_t glyphDecodeRevision() const override;
    // The three revisions are separate counters from separate caches, so a key that depends on
    // several kinds of content has to include each of them.
    std::int64_t referenceImageDecodeRevision() const override;
    std::int64_t capHeightRevision() const override;
};

// Installs ProgramPainterHooks for every painter.
void installProgramPainterHooks();

} // namespace vel
