#pragma once

// One frame of the map canvas: an immutable description built from its inputs, painted in a fixed pass
// order onto any drawing target, and compared with the painter it replaces to decide whether to repaint.

#include "rendering/canvas/canvas.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas_painter_inputs.h"
#include "rendering/export/draw_target.h"
#include "rendering/glyph_effect_cache.h"
#include "rendering/pipeline_version.h"

#include <QSizeF>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vel {

class QPainterCanvas;

// The world rectangles of one frame and the line topology it draws with.
struct PaintFrame {
    QSizeF size;  // painted area, screen pixels
    Rect visible; // V
    Rect canvas;  // C: the bounded canvas rectangle
    Rect active;  // A: V, or V within C grown by 4 on a bounded canvas
    Rect occluder; // O: what lines, stations and selection cull with
    std::shared_ptr<const LineRenderCache> lineCache; // L; its point index is P
};

// The active line's colour when no line has the active id, and every line lookup's colour without lines.
inline constexpr Color kFallbackLineColor{0xFF3A78D4u};

class CanvasPainter {
public:
    explicit CanvasPainter(CanvasPainterInputs inputs);

    const CanvasPainterInputs& inputs() const { return in_; }
    RenderPipelineVersion pipelineVersion() const { return RenderPipelineVersion::v2; }
    // A hash over each glyph's id, alias and scale, in list order.
    std::uint64_t glyphLayoutFingerprint() const { return glyphLayoutFingerprint_; }

    // One frame on the screen canvas; with debugLock30Fps (not for exports) a recorded frame of the same
    // pass is replayed for up to 33,332 µs.
    void paint(Canvas& canvas, QSizeF size) const;
    // Composes the frame on any target.
    void _paintCore(DrawTarget& target, QSizeF size) const;
    // Whether this painter must paint again where `old` painted.
    bool shouldRepaint(const CanvasPainter& old) const;

    // Stores the picture and its time in the process-wide slot of this painter's pass.
    void _setDebugFramePictureForPass(std::int64_t micros, PicturePtr picture) const;

    // The colour of the first line with the active id, else 0xFF3A78D4.
    Color _activeLineColor() const;
    // The first line with the id, else the first line; width 10, padding 5 and colour 0xFF3A78D4 without
    // lines.
    double _getLineWidth(std::int64_t lineId) const;
    Color _getLineColor(std::int64_t lineId) const;
    double _getLinePadding(std::int64_t lineId) const;

    // Whether a selection drag shows its segments twice: grey at the old place, translucent at the new.
    bool shouldDrawSegmentGhost() const;

    // The point shifted by the drag offset when it moves with the selection.
    Point previewNode(Point point) const;
    // The position shifted by the drag offset when the station is selected.
    Point previewStation(Point position, bool selected) const;

    // Counts the layer in the probe under its label, then opens it.
    static void _saveLayerWithProbe(DrawTarget& target, const Rect& bounds, const Paint& paint, const std::string& label);

    // Drops every tile cache of the static layer (grid pictures, indices, raster images); the reason names
    // the trigger for the reader of a trace and changes nothing.
    static void clearV2TileCache(const std::string& reason);
    // A diagnostics switch nothing in the tile caches reads; each new editor page sets it.
    static void setV2KeyDiffLogsEnabled(bool enabled);
    static bool v2KeyDiffLogsEnabled();

    // Whether the view can be drawn at all: scale finite and positive, offset finite.
    bool viewIsDrawable() const;

    // Builds the halo bands the station labels in the world rectangle need at the pixel scale, for outputs
    // that cannot wait for a repaint (exports, captures, raster tiles); keep the pins until drawn.
    UiFuture<GlyphBandPinsPtr> prepareGlyphEffectsForOutput(const Rect& world, double pixelScale) const;

private:
    void drawLinesAndStations(DrawTarget& target, const PaintFrame& frame) const;
    void drawDragLinesAndStations(DrawTarget& target, const PaintFrame& frame) const;
    void drawStationStretchHandles(DrawTarget& target, const Rect& cull) const;
    void drawTileReadout(DrawTarget& target, QSizeF size) const;

    CanvasPainterInputs in_;
    std::uint64_t glyphLayoutFingerprint_ = 0;
};

// One input of the repaint decision: how it is compared and in which answers.
struct RepaintRule {
    enum Answer : unsigned {
        staticAnswer = 1,
        dynamicAnswer = 2,
        allAnswer = 4,
        staticWhileDragging = 8, // in the static answer only while a selection drag is under way
    };
    enum class Comparison { value, identity };

    const char* input;
    Comparison comparison;
    unsigned answers;
    bool (*differs)(const CanvasPainter& a, const CanvasPainter& b);
};
const std::vector<RepaintRule>& repaintRules();

// The tile read-out text for a zoom and device pixel ratio (both finite, positive).
std::string tileReadoutText(double scale, double devicePixelRatio);

// A handle, a filled disc and its stroked ring about the centre, copied from an image kept for its place
// within a pixel (as the two circles would draw it); false, drawing nothing, when the canvas takes no copy
// (a turned transform, a place seen for the first time).
bool _drawHandleSprite(QPainterCanvas& canvas, Point centre, double radius, const Paint& disc, const Paint& ring);

// Drops the replayed debug frames of every pass.
void clearDebugFrameSlots();

} // namespace vel
