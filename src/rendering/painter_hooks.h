#pragma once

// The routines of the station, label, canvas-object and overlay passes, which the frame calls but which
// live with those passes. The default draws nothing; the passes install their implementation.

#include "core/point.h"
#include "core/rect.h"
#include "json/slices.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/document_containers.h"
#include "models/functions/canvas_object_alignment.h"
#include "models/glyphs/glyph_data.h"
#include "models/metro_line.h"
#include "models/station_data.h"
#include "rendering/canvas/paint.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/glyph_effect_cache.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vel {

class CanvasPainter;
class DrawTarget;
struct LineRenderCache;
struct PaintFrame;

class PainterHooks {
public:
    virtual ~PainterHooks() = default;

    // ---- Canvas objects.
    // The objects in z order of one layer; with gridOver the grid is drawn again over reference images
    // that ask for it.
    virtual void drawCanvasObjectsAtLayer(const CanvasPainter&, DrawTarget&, const PaintFrame&, bool /*gridOver*/,
                                          const std::vector<CanvasObjectPtr>& /*objects*/)
    {
    }
    virtual void drawCanvasObjectHoverRing(const CanvasPainter&, DrawTarget&, const PaintFrame&, const std::string& /*id*/) {}
    virtual void drawCanvasObjectSelectionHandles(const CanvasPainter&, DrawTarget&, const PaintFrame&,
                                                  const StringSet& /*ids*/)
    {
    }
    virtual void drawAlignmentGuides(const CanvasPainter&, DrawTarget&, const PaintFrame&,
                                     const std::vector<AlignmentGuide>& /*guides*/)
    {
    }

    // ---- Stations.
    virtual void drawStationsUnderlay(const CanvasPainter&, DrawTarget&, const PaintFrame&) {}
    virtual void drawStationsTop(const CanvasPainter&, DrawTarget&, const PaintFrame&) {}
    // Underlay and top layer in one pass.
    virtual void drawStations(const CanvasPainter&, DrawTarget&, const PaintFrame&) {}
    // Makes ahead, on up to `threads` threads, what the underlay and top passes over the rectangles draw,
    // so that such passes may then run side by side on threads holding a PreparedStationPasses; false when
    // they may not (passes that do not say they may).
    virtual bool prepareStationPassesSideBySide(const CanvasPainter&, const PaintFrame&, const std::vector<Rect>& /*rects*/,
                                                bool /*underlay*/, bool /*top*/, int /*threads*/)
    {
        return false;
    }
    // Brings what the station passes keep up to the painter's lists and point index on another thread,
    // when they lag behind and may be followed there; the frame's thread finishes it before anything asks
    // the passes. Null when nothing was started.
    virtual std::unique_ptr<json::detail::PartsInFlight> followStationPassesAside(
        const CanvasPainter&, const std::shared_ptr<const LineRenderCache>& /*pointIndex*/)
    {
        return nullptr;
    }
    // The halo bands under the labels of the listed stations, in device pixels of pixelScale per unit;
    // positionOverride places the labels at that position instead of the stations' own (the drag ghost).
    virtual void drawStationGlyphEffects(const CanvasPainter&, DrawTarget&, const PaintFrame&, Color /*color*/,
                                         const std::vector<int>& /*stationIndices*/, double /*inner*/,
                                         double /*outer*/, double /*pixelScale*/,
                                         std::optional<Point> /*positionOverride*/ = std::nullopt)
    {
    }
    // The angle a station symbol turns to at the position, in radians, or none.
    virtual std::optional<double> stationInnerBlobRotationAngle(const CanvasPainter&, const StationData&, Point /*position*/)
    {
        return std::nullopt;
    }
    // The same for the station of that index at its stored position, where the pass may have it kept.
    virtual std::optional<double> storedStationRotationAngle(const CanvasPainter& painter, int stationIndex);
    // Whether the selection drag moves the station along with every segment about it: its shape is then
    // the one at its stored position moved by the drag offset. False while the pass is not installed.
    virtual bool stationDragKeepsShape(const CanvasPainter&, int /*stationIndex*/) { return false; }
    // The world rectangle that holds a station's ring and label (laid out with the glyphs); none while the
    // pass is not installed.
    virtual std::optional<Rect> stationLabelAndRingBoundsWorld(const StationData&, const std::vector<MetroLinePtr>&,
                                                               const std::vector<GlyphPtr>& /*glyphs*/)
    {
        return std::nullopt;
    }
    // Two rectangles the above lies between (inside, around), told without laying the label out; none
    // when they cannot be, or while the pass is not installed.
    virtual std::optional<std::pair<Rect, Rect>> stationLabelAndRingBoundsRange(const StationData&,
                                                                                const std::vector<MetroLinePtr>&)
    {
        return std::nullopt;
    }
    // Builds the ordinary halo bands (white, 0 to 1.25 units) of the station labels that meet the world
    // rectangle, at pixelScale device pixels per unit. The pins keep those bands until released: hold
    // them until the output is drawn.
    virtual UiFuture<GlyphBandPinsPtr> prepareStationGlyphEffects(const CanvasPainter&, const Rect& /*world*/,
                                                                   double /*pixelScale*/)
    {
        return UiFuture<GlyphBandPinsPtr>::ready(std::make_shared<GlyphBandPins>());
    }
    // The same for the listed stations only (a raster tile knows which labels reach it).
    virtual UiFuture<GlyphBandPinsPtr> prepareStationGlyphEffectsFor(const CanvasPainter& painter, const Rect& world,
                                                                     const std::vector<int>& /*stationIndices*/,
                                                                     double pixelScale)
    {
        return prepareStationGlyphEffects(painter, world, pixelScale);
    }

    // ---- Feedback the station pass draws in its top layer (each checks its own condition: a selected
    // station with a drag offset, the hovered station outside v2StrictOnly, the station tool with a pointer).
    // The grey copy at the stored position, before the station's own layers.
    virtual void drawStationDragGhost(const CanvasPainter&, DrawTarget&, const PaintFrame&, int /*stationIndex*/) {}
    // The outline around the hovered station's label text, after the label.
    virtual void drawStationLabelHighlight(const CanvasPainter&, DrawTarget&, const PaintFrame&, int /*stationIndex*/) {}
    // The outline of the station a click would place, after the last station.
    virtual void drawStationToolCursorPreview(const CanvasPainter&, DrawTarget&, const PaintFrame&) {}

    // ---- Dynamic overlays.
    virtual void drawHighlights(const CanvasPainter&, DrawTarget&, const PaintFrame&, const Paint& /*linePreviewPaint*/) {}
    virtual void drawV2SelectionDirect(const CanvasPainter&, DrawTarget&, const PaintFrame&) {}
    virtual void drawV2NodeDots(const CanvasPainter&, DrawTarget&, const PaintFrame&) {}
    virtual void drawV2LinePreviewOverlay(const CanvasPainter&, DrawTarget&, const PaintFrame&) {}
    virtual void drawBevelPreviewOverlay(const CanvasPainter&, DrawTarget&, const PaintFrame&) {}
    virtual void drawSegmentEndGuides(const CanvasPainter&, DrawTarget&, const PaintFrame&) {}
    virtual void drawSnapDebugDots(const CanvasPainter&, DrawTarget&, const PaintFrame&) {}
    virtual void drawSnapKindReadout(const CanvasPainter&, DrawTarget&, const PaintFrame&) {}

    // ---- Revisions of the decode caches, part of the tile keys.
    virtual std::int64_t glyphDecodeRevision() const { return 0; }
    virtual std::int64_t referenceImageDecodeRevision() const { return 0; }
    virtual std::int64_t capHeightRevision() const { return 0; }
};

// The hooks every painter calls.
PainterHooks& painterHooks();
// Installs hooks (nullptr: the default that draws nothing); returns the previous ones.
std::shared_ptr<PainterHooks> setPainterHooks(std::shared_ptr<PainterHooks> hooks);

// Installs hooks for a scope (tests).
class ScopedPainterHooks {
public:
    explicit ScopedPainterHooks(std::shared_ptr<PainterHooks> hooks) : previous_(setPainterHooks(std::move(hooks))) {}
    ~ScopedPainterHooks() { setPainterHooks(std::move(previous_)); }
    ScopedPainterHooks(const ScopedPainterHooks&) = delete;
    ScopedPainterHooks& operator=(const ScopedPainterHooks&) = delete;

private:
    std::shared_ptr<PainterHooks> previous_;
};

} // namespace vel
