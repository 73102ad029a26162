/*
 * Paints a pass of the metro map (static, dynamic or both) from one set of inputs. paint() draws
 * directly or replays a recorded frame; either way _paintCore() does the work: it maps world units
 * to the screen, fills a PaintFrame with the visible, canvas and occluder rectangles and the line
 * cache, and hands that frame to the drawing steps from back to front. Lines and stations come
 * from tiles or are drawn directly, with the canvas objects layered around them by zIndex. The
 * built line cache, the debug frames and the handle sprites outlive a painter and are emptied
 * through registered resets.
 */
#include "rendering/canvas_painter.h"

#include "core/hash_combine.h"
#include "json/format_double.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/functions/station_metrics.h"
#include "models/functions/station_stretch.h"
#include "rendering/background/background.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas/text.h"
#include "rendering/debug/perf_trace_io.h"
#include "rendering/debug/render_probe.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/lines/lines.h"
#include "rendering/lines/lines_v2.h"
#include "rendering/lines/segment_view_index.h"
#include "rendering/overlays/stretch_handles.h"
#include "rendering/painter_environment.h"
#include "rendering/painter_hooks.h"
#include "rendering/tiles/qt_tiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vel {

namespace {

// The line cache a painter without one builds, kept for the same lists: the drag layer's overlay stays the
// same list while the pointer moves within a grid cell. The lists are held, so their addresses name them.
std::shared_ptr<const LineRenderCache> builtLineCache(const CanvasPainterInputs& in)
{
    struct Last {
        std::mutex mutex;
        Shared<std::vector<SegmentPtr>> segments;
        Shared<JunctionZIndexMap> arcZIndices;
        Shared<CornerRadiusMap> cornerRadii;
        Shared<StubZIndexMap> stubZIndices;
        std::shared_ptr<const LineRenderCache> cache;
    };
    // Made once and never freed, so the pointer the reset callback captures stays good until the
    // process ends.
    static auto* last = [] {
        auto* created = new Last();
        registerPainterStateReset("builtLineCache", [created]() {
            const std::lock_guard<std::mutex> lock(created->mutex);
            created->segments.reset();
            created->arcZIndices.reset();
            created->cornerRadii.reset();
            created->stubZIndices.reset();
            created->cache.reset();
        });
        return created;
    }();
    {
        const std::lock_guard<std::mutex> lock(last->mutex);
        if (last->cache && last->segments == in.segments && last->arcZIndices == in.arcZIndices
            && last->cornerRadii == in.cornerRadii && last->stubZIndices == in.stubZIndices)
            return last->cache;
    }
    // Built without the lock, so other painters are not held up by a long build. Two threads that
    // miss together each build a cache and the later store stays; the shared pointer keeps the
    // other one alive for its caller.
    std::shared_ptr<const LineRenderCache> cache =
        buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    const std::lock_guard<std::mutex> lock(last->mutex);
    last->segments = in.segments;
    last->arcZIndices = in.arcZIndices;
    last->cornerRadii = in.cornerRadii;
    last->stubZIndices = in.stubZIndices;
    last->cache = cache;
    return cache;
}

// A recorded frame is replayed by later painters of its pass for up to this long.
constexpr std::int64_t kDebugFrameMicros = 33'333;

constexpr Color kHoverHandleColor{0xFFAADDFFu};
// Handles of selected stations use the selection accent moved 0.175 of the way towards this
// colour.
constexpr Color kHandleMixTarget{0xFF66A8FFu};
// Alpha 0xAA is 170 of 255, about 0.67: the opacity _paintCore also asks for when the preview is
// valid.
constexpr Color kInvalidPreviewColor{0xAAFF4444u};
constexpr Color kReadoutColor{0xFFFF3B30u};
constexpr double kReadoutFontSize = 13.0;

// The last recording of one pass and the time its drawing began; a null picture means nothing is
// recorded yet.
struct DebugFrameSlot {
    PicturePtr picture;
    std::int64_t micros = 0;
};

std::array<DebugFrameSlot, 3>& debugFrameSlots()
{
    static auto* frameSlots = [] {
        auto* created = new std::array<DebugFrameSlot, 3>();
        registerPainterStateReset("debugFrameSlots", [created]() { *created = {}; });
        return created;
    }();
    return *frameSlots;
}

// The pass's enum value picks one of three slots unchecked, so the values have to stay within 0 to
// 2. Separate slots keep a static painter from replaying a dynamic one's frame.
std::size_t slotIndex(CanvasRenderPass pass)
{
    return static_cast<std::size_t>(pass);
}

// Folds the id, alias and scale of each glyph into one number, in list order, so reordering counts
// as a change too. A null entry mixes in a zero and so still counts as a place in the list. A
// change to any other glyph field leaves the number as it was.
std::uint64_t glyphFingerprintOf(const std::vector<GlyphPtr>& glyphs)
{
    std::uint64_t seed = 0x6C8E9CF570932BD5ull;
    const std::hash<std::string> hashText;
    for (const GlyphPtr& glyph : glyphs) {
        std::uint64_t h = 0;
        if (glyph) {
            h = hashCombine(h, hashText(glyph->id));
            h = hashCombine(h, hashText(glyph->alias));
            h = hashCombine(h, hashDouble(glyph->scale));
        }
        seed = hashCombine(seed, h);
    }
    return seed;
}

template <typename T>
void ensureCollection(Shared<T>& collection)
{
    if (!collection)
        collection = emptyShared<T>();
}

const MetroLine* firstLine(const std::vector<MetroLinePtr>& lines)
{
    for (const MetroLinePtr& line : lines) {
        if (line)
            return line.get();
    }
    return nullptr;
}

// A linear search that skips null entries; where two lines share an id the first in the list wins.
const MetroLine* lineWithId(const std::vector<MetroLinePtr>& lines, std::int64_t id)
{
    for (const MetroLinePtr& line : lines) {
        if (line && line->id == id)
            return line.get();
    }
    return nullptr;
}

bool isZero(Point p)
{
    return p.x == 0 && p.y == 0;
}

} // namespace

// With the pictures gone, the next throttled paint of a pass records anew, whatever the age of its
// last frame.
void clearDebugFrameSlots()
{
    debugFrameSlots() = {};
}

CanvasPainter::CanvasPainter(CanvasPainterInputs inputs) : in_(std::move(inputs))
{
    // A missing collection reads as the empty one.
    ensureCollection(in_.segments);
    ensureCollection(in_.metroLines);
    ensureCollection(in_.stations);
    ensureCollection(in_.hiddenSegmentIds);
    ensureCollection(in_.hiddenStubs);
    ensureCollection(in_.hiddenArcs);
    ensureCollection(in_.cornerRadii);
    ensureCollection(in_.arcZIndices);
    ensureCollection(in_.stubZIndices);
    ensureCollection(in_.canvasObjects);
    ensureCollection(in_.glyphs);
    ensureCollection(in_.hiddenStationIds);
    ensureCollection(in_.selectedLines);
    ensureCollection(in_.selectedStations);
    ensureCollection(in_.selectedNodes);
    ensureCollection(in_.selectedImageIds);
    ensureCollection(in_.movingLineIndices);
    ensureCollection(in_.movingNodePositions);
    ensureCollection(in_.alignmentGuides);
    // Has to follow the ensureCollection calls: it dereferences the glyph list, which may have
    // come in null. The other methods rely on the same filling and dereference the lists without a
    // test.
    glyphLayoutFingerprint_ = glyphFingerprintOf(*in_.glyphs);
}

// _paintCore divides by the scale to find the visible world, so zero is as unusable as NaN or
// infinity.
bool CanvasPainter::viewIsDrawable() const
{
    return std::isfinite(in_.scale) && in_.scale > 0 && in_.offset.isFinite();
}

UiFuture<GlyphBandPinsPtr> CanvasPainter::prepareGlyphEffectsForOutput(const Rect& world, double pixelScale) const
{
    return painterHooks().prepareStationGlyphEffects(*this, world, pixelScale);
}

// ---- Lookups ----

Color CanvasPainter::_activeLineColor() const
{
    // An unknown active id takes the fallback colour at once; _getLineColor would try the first
    // line of the map before that.
    const MetroLine* line = lineWithId(*in_.metroLines, in_.activeLineId);
    return line ? line->color : kFallbackLineColor;
}

// An id without a line takes the width of the first non-null line, and only a map with no lines at
// all takes the default. The colour and padding lookups below fall back in the same two steps.
double CanvasPainter::_getLineWidth(std::int64_t lineId) const
{
    const MetroLine* line = lineWithId(*in_.metroLines, lineId);
    if (!line)
        line = firstLine(*in_.metroLines);
    return line ? line->width : kDefaultLineWidth;
}

Color CanvasPainter::_getLineColor(std::int64_t lineId) const
{
    const MetroLine* line = lineWithId(*in_.metroLines, lineId);
    if (!line)
        line = firstLine(*in_.metroLines);
    return line ? line->color : kFallbackLineColor;
}

double CanvasPainter::_getLinePadding(std::int64_t lineId) const
{
    const MetroLine* line = lineWithId(*in_.metroLines, lineId);
    if (!line)
        line = firstLine(*in_.metroLines);
    return line ? line->padding : kDefaultLinePadding;
}

// Needs both an offset and moved lines: a drag brought back to its start has a zero offset and
// shows no ghost.
bool CanvasPainter::shouldDrawSegmentGhost() const
{
    return !isZero(in_.selectionDragPreviewOffset) && !in_.movingLineIndices->empty();
}

// Nodes have no id here and are found by their position, so the set has to hold the very
// coordinates that callers pass, taken before the move. With an offset of (10, 0), a held node at
// (50, 20) is shown at (60, 20).
Point CanvasPainter::previewNode(Point point) const
{
    if (!isZero(in_.selectionDragPreviewOffset) && in_.movingNodePositions->contains(point))
        return point + in_.selectionDragPreviewOffset;
    return point;
}

// The caller says whether the station is selected; unlike a node, a station is not looked up by
// its position.
Point CanvasPainter::previewStation(Point position, bool selected) const
{
    if (selected && !isZero(in_.selectionDragPreviewOffset))
        return position + in_.selectionDragPreviewOffset;
    return position;
}

void CanvasPainter::_saveLayerWithProbe(DrawTarget& target, const Rect& bounds, const Paint& paint, const std::string& label)
{
    RenderDebugProbe::instance().recordSaveLayer(label);
    target.saveLayer(bounds, paint);
}

// ---- Painting ----

void CanvasPainter::_setDebugFramePictureForPass(std::int64_t micros, PicturePtr picture) const
{
    DebugFrameSlot& slot = debugFrameSlots()[slotIndex(in_.renderPass)];
    slot.picture = std::move(picture);
    slot.micros = micros;
}

void CanvasPainter::paint(Canvas& canvas, QSizeF size) const
{
    // Ticked for the static pass alone, so a frame painted by a static and a dynamic painter
    // counts once.
    if (!in_.isExport && in_.renderPass == CanvasRenderPass::staticLayer)
        RenderDebugProbe::instance().tickCanvasFps();
    if (!in_.debugLock30Fps || in_.isExport) {
        CanvasDrawTarget target(canvas);
        _paintCore(target, size);
        return;
    }
    const std::int64_t now = painterEnvironment().nowMicros();
    const DebugFrameSlot& slot = debugFrameSlots()[slotIndex(in_.renderPass)];
    // With a frame recorded at 1,000,000 microseconds, a paint at 1,020,000 replays it, and one at
    // 1,033,333 records a new one, as its age has then reached the limit.
    if (!slot.picture || now - slot.micros >= kDebugFrameMicros) {
        RecordingCanvas recording;
        {
            // The inner scope ends the target before endRecording(), so nothing can draw through
            // it into a recording that is closed.
            CanvasDrawTarget target(recording);
            _paintCore(target, size);
        }
        // slot refers to the very entry this call fills, so the picture read after it is the new
        // one.
        _setDebugFramePictureForPass(now, recording.endRecording());
    }
    const PicturePtr picture = slot.picture; // keeps it alive while it draws
    canvas.drawPicture(*picture);
}

void CanvasPainter::_paintCore(DrawTarget& target, QSizeF size) const
{
    PerfTrace::timeSync([&]() {
        const bool drawsStatic = includesStaticLayer(in_.renderPass);
        const bool drawsDynamic = includesDynamicLayer(in_.renderPass);
        // Vector targets have no raw canvas. They skip the tile boundaries and most of the editing
        // overlays, which are meant for pixels on a screen.
        const bool onScreen = target.rawCanvas() != nullptr;
        PainterHooks& hooks = painterHooks();
        const std::vector<CanvasObjectPtr>& objects = *in_.canvasObjects;
        const int gridZ = in_.gridZLevel;

        if (!in_.isExport)
            RenderDebugProbe::instance().recordPaint(drawsDynamic, drawsStatic,
                static_cast<std::int64_t>(in_.segments->size()), in_.renderPass,
                static_cast<std::int64_t>(in_.stations->size()));
        // Comes before the view is tested and before any transform, so even a view that cannot be
        // mapped gets its background.
        if (drawsStatic)
            PerfTrace::timeSync([&]() { _drawBaseBackground(*this, target, size); });

        // A view that cannot be mapped draws nothing further: no NaN or infinity may reach the tiles'
        // integer arithmetic.
        if (!viewIsDrawable())
            return;
        // A size that is negative or not finite counts as zero, which keeps the rectangles worked
        // out from it finite.
        const double width = std::isfinite(size.width()) && size.width() > 0 ? size.width() : 0.0;
        const double height = std::isfinite(size.height()) && size.height() > 0 ? size.height() : 0.0;

        // World units hold from here to restore(). Translating before scaling makes screen = world
        // * scale + offset: at scale 2 and offset (100, 50), world (10, 10) lands on (120, 70).
        // The early return above comes before this save(), so the pair stays balanced.
        target.save();
        target.translate(in_.offset.x, in_.offset.y);
        target.scale(in_.scale, in_.scale);

        PaintFrame frame;
        frame.size = QSizeF(width, height);
        // The inverse of that mapping, for the screen's edges: with offset 100, scale 2 and a
        // width of 800, the visible world runs from -50 to 350.
        const double left = -in_.offset.x / in_.scale;
        const double top = -in_.offset.y / in_.scale;
        frame.visible = Rect(left, top, left + width / in_.scale, top + height / in_.scale);
        frame.canvas = Rect(0, 0, in_.canvasWidth * 10.0, in_.canvasHeight * 10.0);
        // A canvas of 200 by 100 in the inputs is 2000 by 1000 in world units, and grown runs from
        // -4 to 2004 across. The same rectangle bounds the active area and the clip, so nothing is
        // prepared that the clip would then cut away.
        const Rect grown(frame.canvas.left - 4, frame.canvas.top - 4, frame.canvas.right + 4, frame.canvas.bottom + 4);
        if (in_.canvasUnbounded) {
            frame.active = frame.visible;
        } else {
            // The overlap of the view and the grown canvas. A view wholly beside the canvas leaves
            // left greater than right.
            frame.active = Rect(std::max(frame.visible.left, grown.left), std::max(frame.visible.top, grown.top),
                                std::min(frame.visible.right, grown.right), std::min(frame.visible.bottom, grown.bottom));
        }

        // Has to come before the clip below, which would cut off whatever the card paints more
        // than 4 units outside the canvas.
        if (drawsStatic && !in_.canvasUnbounded && !in_.isExport)
            PerfTrace::timeSync([&]() { _drawPaperCard(*this, target, frame.canvas, frame.visible); });
        if (!in_.canvasUnbounded)
            target.clipRect(grown);
        // While the occluder is paused the frozen rectangle stands in for the active one. The
        // direct line drawing and the stretch handles both cull by it, so they go on covering the
        // same area as the view moves.
        frame.occluder = in_.pauseTileOccluder && in_.frozenOccluderRect ? *in_.frozenOccluderRect : frame.active;

        // Keeps the order of the object list, so objects within one band are handed on in document
        // order; null entries are dropped.
        auto objectsWhere = [&](auto&& keep) {
            std::vector<CanvasObjectPtr> out;
            for (const CanvasObjectPtr& object : objects) {
                if (object && keep(*object))
                    out.push_back(object);
            }
            return out;
        };

        if (drawsStatic) {
            // In direct painting each object falls in one band. With gridZ at -2, an object at -3
            // is drawn here under the grid, -2 and -1 over the grid but under the lines, and 0 and
            // above after the lines. With gridZ at 2, objects at 0 and 1 are drawn here as well
            // and the band between is empty.
            auto below = objectsWhere([&](const CanvasObjectData& o) { return o.zIndex < gridZ; });
            if (!below.empty())
                hooks.drawCanvasObjectsAtLayer(*this, target, frame, false, below);
            PerfTrace::timeSync([&]() { _drawGridWorld(*this, target, frame.canvas, frame.active); });
            if (in_.skipTileCache && !objects.empty()) {
                auto between = objectsWhere([&](const CanvasObjectData& o) { return o.zIndex >= gridZ && o.zIndex < 0; });
                hooks.drawCanvasObjectsAtLayer(*this, target, frame, true, between);
            } else {
                auto gridOver = objectsWhere([&](const CanvasObjectData& o) {
                    // The kind is tested first because the cast below is valid only for an image
                    // object. The zIndex limits are those of the band between the grid and the
                    // lines.
                    if (o.kind() != CanvasObjectKind::image || o.zIndex < gridZ || o.zIndex >= 0)
                        return false;
                    return static_cast<const ReferenceImageObjectData&>(o).renderGridOver;
                });
                if (!gridOver.empty())
                    hooks.drawCanvasObjectsAtLayer(*this, target, frame, true, gridOver);
            }
            if (in_.showTileBoundaries && onScreen)
                _drawV2TileBoundaries(*this, target, frame);
        }
        if (drawsDynamic && in_.interactionActive && in_.showTileBoundaries && onScreen)
            _drawV2TileBoundaries(*this, target, frame);

        // Set before either line step: both dereference it, and the calls they build hold only a
        // raw pointer to it while the frame owns it.
        frame.lineCache = in_.lineRenderCache ? in_.lineRenderCache : PerfTrace::timeSync([&]() { return builtLineCache(in_); });

        // Comes before the static lines, so in a pass with both layers the dragged lines lie under
        // the still ones.
        if (drawsDynamic && in_.drawSelectionDragLinesInDynamic)
            PerfTrace::timeSync([&]() { drawDragLinesAndStations(target, frame); });
        if (drawsStatic)
            PerfTrace::timeSync([&]() { drawLinesAndStations(target, frame); });

        if (drawsStatic && in_.skipTileCache) {
            // Objects at zIndex 0 are handed over before the higher ones, so they stay below these
            // whatever their order in the list. The gridZ test leaves out those already drawn
            // under the grid.
            auto trackLevel = objectsWhere([&](const CanvasObjectData& o) { return o.zIndex == 0 && o.zIndex >= gridZ; });
            if (!trackLevel.empty())
                hooks.drawCanvasObjectsAtLayer(*this, target, frame, false, trackLevel);
            auto foreground = objectsWhere([&](const CanvasObjectData& o) { return o.zIndex >= 1 && o.zIndex >= gridZ; });
            if (!foreground.empty())
                hooks.drawCanvasObjectsAtLayer(*this, target, frame, false, foreground);
        }

        if (drawsDynamic) {
            if (in_.movingCanvasObjectId) {
                auto moving = objectsWhere([&](const CanvasObjectData& o) { return o.id == *in_.movingCanvasObjectId; });
                hooks.drawCanvasObjectsAtLayer(*this, target, frame, true, moving);
            }
            // A selected object gets its handles and no hover ring, even with the pointer over it.
            if (onScreen && in_.hoveredCanvasObjectId && !in_.selectedImageIds->contains(*in_.hoveredCanvasObjectId)
                && !objects.empty())
                hooks.drawCanvasObjectHoverRing(*this, target, frame, *in_.hoveredCanvasObjectId);
            if (onScreen && !in_.selectedImageIds->empty() && !objects.empty())
                hooks.drawCanvasObjectSelectionHandles(*this, target, frame, *in_.selectedImageIds);
            if (onScreen && !in_.alignmentGuides->empty())
                hooks.drawAlignmentGuides(*this, target, frame, *in_.alignmentGuides);
            // The point goes through the world transform like everything here, and the radius is
            // divided by the scale to undo the zoom: at scale 2 it is 2.5 world units, which is 5
            // on screen.
            if (!in_.v2StrictOnly && in_.lineStartScreen) {
                Paint dot = Paint::fill(_activeLineColor());
                dot.antiAlias = true;
                target.drawCircle(*in_.lineStartScreen, 5 / in_.scale, dot);
            }
        }

        // As wide as the active line in world units, so the preview grows with the zoom just as
        // the finished line does.
        Paint linePreviewPaint = Paint::stroke(
            in_.linePreviewInvalid ? kInvalidPreviewColor : withAlpha(_activeLineColor(), 0.67),
            _getLineWidth(in_.activeLineId));
        linePreviewPaint.strokeCap = StrokeCap::round;

        if (drawsDynamic) {
            if (onScreen && !in_.v2StrictOnly && !in_.suppressDynamicOverlays)
                PerfTrace::timeSync([&]() { hooks.drawHighlights(*this, target, frame, linePreviewPaint); });
            if (onScreen && in_.v2DrawSelectionPass && !in_.suppressDynamicOverlays) {
                PerfTrace::timeSync([&]() { hooks.drawV2SelectionDirect(*this, target, frame); });
                PerfTrace::timeSync([&]() { hooks.drawV2NodeDots(*this, target, frame); });
            }
            // Neither this step nor the two snap aids further down test suppressDynamicOverlays,
            // so they stay when the highlights, the selection, the previews and the end guides are
            // hidden. The handles are also drawn on vector targets.
            PerfTrace::timeSync([&]() { drawStationStretchHandles(target, frame.occluder); });
            if (onScreen && !in_.suppressDynamicOverlays) {
                hooks.drawV2LinePreviewOverlay(*this, target, frame);
                hooks.drawBevelPreviewOverlay(*this, target, frame);
            }
            if (onScreen && !in_.suppressDynamicOverlays && in_.showEndGuides)
                hooks.drawSegmentEndGuides(*this, target, frame);
            if (onScreen && in_.showSnapPoints)
                hooks.drawSnapDebugDots(*this, target, frame);
            if (onScreen && in_.showSnapKind)
                hooks.drawSnapKindReadout(*this, target, frame);
        }
        // Only where the document shows it: the previews and the assistant's capture leave it out, and do not
        // replace the one stamp image the map canvas draws from.
        if (drawsStatic && in_.showWatermark)
            PerfTrace::timeSync([&]() { _drawWatermarkWorld(*this, target, frame.canvas, frame.active); });

        target.restore();

        // Drawn after restore(), in the units of size, so the text keeps its place and size at any
        // zoom.
        if (in_.showQtTileBorders && onScreen)
            drawTileReadout(target, frame.size);
    });
}

namespace {

// The segments a direct frame draws on pixels: only those near the occluder rectangle (an export's area, a
// capture's box), so that a small part of a big map is not composed whole. Vector targets take them all.
LinesV2Call directLinesCall(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    const CanvasPainterInputs& in = painter.inputs();
    // The call only borrows what it points to: the cache belongs to the frame, so the frame has to
    // outlive the call.
    LinesV2Call call;
    call.cache = frame.lineCache.get();
    call.cullRect = frame.occluder;
    call.drawArcSegments = in.drawArcSegments;
    call.drawStraightSegments = in.drawStraightSegments;
    call.tileKey = kDirectPaintTileKey;
    if (target.rawCanvas())
        call.view = &segmentViewIndexFor(*in.segments);
    return call;
}

} // namespace

void CanvasPainter::drawLinesAndStations(DrawTarget& target, const PaintFrame& frame) const
{
    // Tiles serve only a pass that draws every segment, so leaving out the moving ones forces
    // direct drawing. On the tile route a vector target gets no lines or stations at all; an
    // export to one needs skipTileCache or suppressMovingSegments set.
    if (!in_.skipTileCache && !in_.suppressMovingSegments) {
        if (target.rawCanvas())
            _drawQtTiles(*this, target, frame);
        return;
    }
    PainterHooks& hooks = painterHooks();
    LinesV2Call call = directLinesCall(*this, target, frame);
    const SegmentsByLineZ groups = groupSegmentsInView(*this, call.view, frame.occluder,
        in_.suppressMovingSegments ? in_.movingLineIndices.get() : nullptr, *frame.lineCache);
    std::vector<int> stationIndices(in_.stations->size());
    for (std::size_t i = 0; i < stationIndices.size(); ++i)
        stationIndices[i] = static_cast<int>(i);
    // Groups, indices and memo are locals held by pointer, so they have to live until the last
    // drawing step that takes the call. The same call and memo serve the padding step and the line
    // step.
    call.segmentsByLineZ = &groups;
    call.stationIndices = &stationIndices;
    call.everyStation = true;
    LinesV2Memo memo;
    call.memo = &memo;
    // The padding of all lines goes down before any line, since otherwise the padding of one would
    // cover its neighbour. The station underlay sits between the two, above the padding and below
    // the lines; glyph effects and station tops follow over the lines.
    _drawLinesV2PaddingOnly(*this, target, call);
    if (in_.drawStations && in_.v2DrawStationUnderlayPass)
        hooks.drawStationsUnderlay(*this, target, frame);
    _drawLinesV2(*this, target, call);
    hooks.drawStationGlyphEffects(*this, target, frame, Color(0xFFFFFFFFu), stationIndices, 0.0, 1.25,
                                  in_.scale * in_.rasterPixelRatio);
    if (in_.drawStations && in_.v2DrawStationTopPass)
        hooks.drawStationsTop(*this, target, frame);
}

void CanvasPainter::drawDragLinesAndStations(DrawTarget& target, const PaintFrame& frame) const
{
    PainterHooks& hooks = painterHooks();
    LinesV2Call call = directLinesCall(*this, target, frame);
    std::vector<int> stationIndices(in_.stations->size());
    for (std::size_t i = 0; i < stationIndices.size(); ++i)
        stationIndices[i] = static_cast<int>(i);
    call.stationIndices = &stationIndices;
    // A selection moved as one comes from the images kept for the drag (and has no casings of still
    // segments): nothing to group.
    if (!_drawDragLinesFromKeptPixels(*this, target, call)) {
        // Grouped with no lines left out, unlike the static route, which can pass the moving lines
        // to be excluded.
        const SegmentsByLineZ groups = groupSegmentsInView(*this, call.view, frame.occluder, nullptr, *frame.lineCache);
        call.segmentsByLineZ = &groups;
        LinesV2Memo memo;
        call.memo = &memo;
        _drawLinesV2PaddingOnly(*this, target, call);
        _drawLinesV2(*this, target, call);
    }
    // Stations are drawn whole over the lines here, with no underlay step beneath them, and their
    // glyph effects depend on drawStations too, which the static route does not ask for.
    if (in_.drawStations) {
        hooks.drawStationGlyphEffects(*this, target, frame, Color(0xFFFFFFFFu), stationIndices, 0.0, 1.25,
                                      in_.scale * in_.rasterPixelRatio);
        hooks.drawStations(*this, target, frame);
    }
}

namespace {

// The handles of many selected stations or objects are the same small picture at a few places within a pixel:
// each is drawn once into an image at that place and copied from then on. Any thread.
class HandleSprites {
public:
    static HandleSprites& instance()
    {
        static auto* sprites = [] {
            auto* created = new HandleSprites();
            registerPainterStateReset("stretchHandleSprites", [created]() {
                const std::lock_guard<std::mutex> lock(created->mutex_);
                created->sprites_.clear();
                created->seen_.clear();
            });
            return created;
        }();
        return *sprites;
    }

    // The disc and its ring at the centre, as the two circles would draw them; false when the canvas does
    // not take copies (a turned transform), drawing nothing.
    bool draw(QPainterCanvas& canvas, Point centre, double radius, const Paint& disc, const Paint& ring)
    {
        const QTransform device = canvas.deviceMatrix();
        // Takes only a move and an unmirrored scale, as a copied image cannot follow a turn. The
        // tests are written as negations so that NaN, which fails every comparison, is refused as
        // well; the one on x and y below works the same way.
        if (device.type() > QTransform::TxScale || !(device.m11() > 0) || !(device.m22() > 0))
            return false;
        const double x = device.m11() * centre.x + device.dx();
        const double y = device.m22() * centre.y + device.dy();
        if (!(std::abs(x) < 1e9 && std::abs(y) < 1e9))
            return false;
        // The place of the centre within its pixel: x = 104.25 gives 0.25, and so does 300.25, so
        // both handles can use one image.
        const double phaseX = x - std::floor(x);
        const double phaseY = y - std::floor(y);
        const double reach = radius + ring.strokeWidth / 2;
        // Half the image's side, from the outer edge of the ring. At a device scale of 2, radius
        // 2.25 and ring width 0.75 reach 2.625 units or 5.25 pixels, rounded up to 6; the 2 more
        // leave room for the phase and the soft edge. That makes 8, and a side of 17.
        const int half = static_cast<int>(std::ceil(reach * std::max(device.m11(), device.m22()))) + 2;
        if (2 * half + 1 > kMaxSide)
            return false;
        // Holds what the sprite's pixels depend on, compared bit for bit. The two antiAlias flags
        // share one number from 0 to 3, and a 32-bit colour fits a double exactly. Of the paints
        // only colour, ring width and antiAlias are in it, so another property that is to show in
        // a sprite has to be added here.
        const double key[] = {phaseX, phaseY, device.m11(), device.m22(), radius, ring.strokeWidth,
                              static_cast<double>(ring.color.argb), static_cast<double>(disc.color.argb),
                              static_cast<double>(disc.antiAlias) + 2.0 * ring.antiAlias};
        const std::string bytes(reinterpret_cast<const char*>(key), sizeof key);
        QImage sprite = find(bytes, [&] {
            // Drawn in one scratch image and copied out: an image painted on keeps Qt's paint engine until
            // it goes, and making and freeing one per sprite cost more than the circles (a thousand
            // selected stations moved make as many sprites).
            const int side = 2 * half + 1;
            const QSize size(side, side);
            const bool made = QPainterCanvas::drawInScratch(scratch_, size, kMaxSide, [&](QPainterCanvas& inSprite) {
                // Puts the handle's centre as far into its pixel as it will be on the canvas, so
                // the soft edges come out as they would there.
                inSprite.translate(half + phaseX, half + phaseY);
                inSprite.scale(device.m11(), device.m22());
                inSprite.drawCircle(Point(), radius, disc);
                inSprite.drawCircle(Point(), radius, ring);
            });
            return made ? scratch_.copy(0, 0, side, side) : QImage();
        });
        if (sprite.isNull())
            return false;
        // The anchor is the centre's place inside the sprite. Its fraction equals that of the
        // centre on the canvas, so the image lands on whole pixels and needs no resampling: 104.25
        // - 8.25 = 96.
        return canvas.stampImage(sprite, QPointF(half + phaseX, half + phaseY), {centre});
    }

private:
    // The kept image under the key, drawn now if the key was seen before; a null image otherwise.
    template <class Draw>
    QImage find(const std::string& bytes, const Draw& draw)
    {
        // Held while a sprite is drawn as well, because the drawing goes through the shared
        // scratch_ image.
        const std::lock_guard<std::mutex> lock(mutex_);
        auto found = sprites_.find(bytes);
        if (found == sprites_.end()) {
            // A place seen once (a drag at a zoom that puts every step elsewhere in the pixel) is drawn
            // directly: an image would cost more than it saves.
            if (seen_.insert(bytes).second) {
                // Emptied whole once it passes 8192 keys, including the key just added. A
                // forgotten key only has to be seen once more before it gets an image.
                if (seen_.size() > 8192)
                    seen_.clear();
                return QImage();
            }
            // Emptied whole as well, which keeps the images bounded. Their keys may still be in
            // seen_, and such a sprite is made again at its next use.
            if (sprites_.size() >= 2048)
                sprites_.clear();
            // A drawing that failed is kept as a null image, so later calls with this key turn to
            // the plain circles without trying again.
            found = sprites_.emplace(bytes, draw()).first;
        }
        return found->second;
    }

    // An odd side gives a middle pixel with half pixels on either side: 129 allows a half of at
    // most 64.
    static constexpr int kMaxSide = 129;

    std::mutex mutex_;
    std::unordered_map<std::string, QImage> sprites_;
    std::unordered_set<std::string> seen_;
    QImage scratch_; // under the mutex
};

} // namespace

bool _drawHandleSprite(QPainterCanvas& canvas, Point centre, double radius, const Paint& disc, const Paint& ring)
{
    return HandleSprites::instance().draw(canvas, centre, radius, disc, ring);
}

void CanvasPainter::drawStationStretchHandles(DrawTarget& target, const Rect& cull) const
{
    // Null for a vector target and for a canvas of another kind; the handles are then drawn as
    // circles.
    auto* raster = dynamic_cast<QPainterCanvas*>(target.rawCanvas());
    const std::vector<StationDataPtr>& stations = *in_.stations;
    const int count = static_cast<int>(stations.size());
    // The hovered station first; only it can repeat a selected one (a search of the growing list per
    // selected station made selecting thousands quadratic).
    std::vector<int> order;
    order.reserve(in_.selectedStations->size() + 1);
    if (in_.hoveredStation)
        order.push_back(*in_.hoveredStation);
    for (int index : *in_.selectedStations) {
        if (!in_.hoveredStation || index != *in_.hoveredStation)
            order.push_back(index);
    }
    if (order.empty())
        return;

    const Color selectedColor = lerpColor(in_.canvasSelectionAccent, kHandleMixTarget, 0.175);
    // Divided by the scale so a handle stays the same size on screen: at scale 1.5 the radius is 3
    // world units, which is 4.5 again once magnified.
    const double radius = 4.5 / in_.scale;
    Paint disc = Paint::fill(Color(0xFFFFFFFFu));
    for (int index : order) {
        // The selection and the hover are plain indices, so one outside the list or at a null
        // entry is passed over.
        if (index < 0 || index >= count || !stations[static_cast<std::size_t>(index)])
            continue;
        const StationData& station = *stations[static_cast<std::size_t>(index)];
        if (in_.hiddenStationIds->contains(station.id))
            continue;
        const bool selected = in_.selectedStations->contains(index);
        // A selected station's handles follow the drag preview; those of a station that is only
        // hovered stay at its stored position.
        const Point p = previewStation(station.position, selected);
        // Every handle lies within ring size / 2 + its stretch + the gap of the position: a station whose
        // handles cannot reach the view costs no capsule.
        const double gap = getStationRingGeometry(station, *in_.metroLines).strokeWidth / 2 + radius;
        const double reach = stationStretchHandleReach(station, *in_.metroLines, gap) + radius + 1;
        if (p.x + reach < cull.left || p.x - reach > cull.right || p.y + reach < cull.top || p.y - reach > cull.bottom)
            continue;
        const Color handleColor = selected ? selectedColor : kHoverHandleColor;
        // The dragged handle swaps to the other colour of the pair, so it stands out from the rest
        // of its station's handles.
        const Color draggedColor = selected ? kHoverHandleColor : selectedColor;
        const StretchHandlePlaces places = _stationStretchHandlePlaces(*this, index, p);
        for (std::size_t i = 0; i < places.count; ++i) {
            const StretchHandlePlace& side = places.places[i];
            const Point centre = side.centre;
            // Station, direction and axis all have to match, which singles out one handle among
            // those of the station.
            const bool dragged = in_.stretchDragStation == index && in_.stretchDragForward == side.forward
                && in_.stretchDragAlongTangent == side.tangential;
            const Paint ring = Paint::stroke(dragged ? draggedColor : handleColor, 1.5 / in_.scale);
            // A refused sprite has drawn nothing, so the circles have to follow. The ring goes
            // last because its inner half lies on the disc: at scale 1 it covers the radii from
            // 3.75 to 5.25, and the disc ends at 4.5.
            if (raster && _drawHandleSprite(*raster, centre, radius, disc, ring))
                continue;
            target.drawCircle(centre, radius, disc);
            target.drawCircle(centre, radius, ring);
        }
    }
}

// At scale 1.5 on a display with a pixel ratio of 2 the ideal is 512 * 1.5 * 2 = 1536, and the
// zoom reads 1.50. The first word changes only above 3; a scale of exactly 3 still reads as
// rasterised.
std::string tileReadoutText(double scale, double devicePixelRatio)
{
    const double ideal = std::round(512 * scale * devicePixelRatio);
    std::string text = scale > 3 ? "Vectorised" : "Rasterised";
    text += "\n1024px raster  ";
    text += json::formatFixed(ideal, 0);
    text += "px ideal  zoom ";
    text += json::formatFixed(scale, 2);
    return text;
}

void CanvasPainter::drawTileReadout(DrawTarget& target, QSizeF size) const
{
    TextSpan span;
    span.text = tileReadoutText(in_.scale, painterEnvironment().firstViewDevicePixelRatio());
    span.style.size = kReadoutFontSize;
    span.style.colour = kReadoutColor.argb;
    LabelOptions options;
    options.textAlign = TextAlign::right;
    // The label starts at x = 0 and is 12 narrower than the view, which leaves that gap on the
    // right: 788 in a view of 800. Equal least and greatest widths make the paragraph fill it, so
    // right alignment works against that edge. A view narrower than 12 gives zero, not a negative
    // width.
    const double width = std::max(0.0, size.width() - 12);
    options.minWidth = width;
    options.maxWidth = width;
    // Measured with the span, alignment and widths it is drawn with; other widths could wrap the
    // text differently, and the gap of 8 below it would no longer hold.
    const double textHeight = layoutLabel(span, options.textAlign, width, width, {})->height();
    target.drawLabel(Point(0, size.height() - textHeight - 8), span, options);
}

} // namespace vel
