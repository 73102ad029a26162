// Recorded pictures of the static layer per 512-unit tile, in six slices, and their replay.

#include "models/canvas_objects/reference_image_object_data.h"
#include "rendering/canvas_painter.h"
#include "rendering/components/lines_v2.h"
#include "rendering/components/qt_tiles_pictures.h"
#include "rendering/components/segment_view_index.h"
#include "rendering/debug/render_probe.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/painter_hooks.h"

#include <cmath>

namespace vel {

namespace {

enum class ObjectLayer { beforeLines, mid, foreground };

// Objects below the grid level g fall in no layer. With g = -2, z = -3 is left out, -1 goes before
// the lines, 0 to mid and 5 to the foreground; with g = 3, only a z of 3 or more gets a layer.
bool inLayer(const CanvasObjectData& o, ObjectLayer layer, int g)
{
    const std::int64_t z = o.zIndex;
    switch (layer) {
    case ObjectLayer::beforeLines:
        // The kind is tested first because the cast is valid only for images. An image with
        // negative z that is excluded here fits no other layer either, as those need a z of 0 or
        // more.
        if (o.kind() == CanvasObjectKind::image && static_cast<const ReferenceImageObjectData&>(o).renderGridOver)
            return false;
        return g <= z && z < 0;
    case ObjectLayer::mid: return z == 0 && g <= 0;
    case ObjectLayer::foreground: return z >= 1 && z >= g;
    }
    return false;
}

Rect grownBy(const Rect& r, double d)
{
    return Rect(r.left - d, r.top - d, r.right + d, r.bottom + d);
}

PaintFrame tileFrame(const Rect& r, const LineRenderCache& cache)
{
    PaintFrame frame;
    frame.size = QSizeF(r.width(), r.height());
    frame.visible = r;
    frame.canvas = r;
    frame.active = r;
    frame.occluder = r;
    // The frame does not own the topology; the caller keeps it alive while recording.
    frame.lineCache = std::shared_ptr<const LineRenderCache>(std::shared_ptr<const LineRenderCache>(), &cache);
    return frame;
}

template <typename Draw>
PicturePtr record(const Rect& r, Draw&& draw)
{
    RecordingCanvas recording;
    {
        // The target lives in its own block so that it is destroyed before the recording is ended.
        CanvasDrawTarget target(recording);
        target.save();
        target.clipRect(r);
        draw(target);
        target.restore();
    }
    ++QtTileCache::instance().state().counters.picturesRecorded;
    return recording.endRecording();
}

// The tile's square on the canvas, its corners rounded to whole device units, so neighbours share edges.
Rect snappedTileSquare(const Canvas& canvas, V2TileKey key)
{
    const Rect t = v2TileRect(key);
    const QTransform m = canvas.totalMatrix();
    // Under rotation or shear two mapped corners no longer describe the square, and without an
    // inverse there is no way back, so the plain tile is used.
    if (m.type() > QTransform::TxScale || !m.isInvertible())
        return t;
    const QPointF a = m.map(QPointF(t.left, t.top));
    const QPointF b = m.map(QPointF(t.right, t.bottom));
    const QTransform inv = m.inverted();
    // At scale 1.1 the edge at 512 maps to 563.2, rounds to 563 and goes back to about 511.82. The
    // neighbouring tile computes the same value for the shared edge, so there is neither gap nor
    // overlap.
    const QPointF ra = inv.map(QPointF(std::round(a.x()), std::round(a.y())));
    const QPointF rb = inv.map(QPointF(std::round(b.x()), std::round(b.y())));
    return Rect(std::min(ra.x(), rb.x()), std::min(ra.y(), rb.y()), std::max(ra.x(), rb.x()), std::max(ra.y(), rb.y()));
}

} // namespace

bool objectInSlice(const CanvasObjectData& object, TilePictureSlice slice, int gridZLevel)
{
    switch (slice) {
    case TilePictureSlice::beforeLines: return inLayer(object, ObjectLayer::beforeLines, gridZLevel);
    case TilePictureSlice::mid: return inLayer(object, ObjectLayer::mid, gridZLevel);
    case TilePictureSlice::foreground: return inLayer(object, ObjectLayer::foreground, gridZLevel);
    default: return false;
    }
}

void _ensureQtFlatPictures(const CanvasPainter& painter, const Rect& rect, const LineRenderCache& cache)
{
    // Recording reads the occupied set and the index maps of the tile cache, so the refresh has to
    // run before it. The returned list is dropped, which leaves the cache's maps as the only
    // holders of the pictures.
    _refreshV2TileStructures(painter);
    recordTilePictures(painter, rect, cache);
}

// Goes through the occupied tiles under the rectangle, records the slices that the maps lack and
// returns the slices found for each tile. A picture already under the key is kept without
// comparing it with the current inputs, so outdated entries must be gone, and the tile structures
// current, before the call.
std::vector<TilePictureSet> recordTilePictures(const CanvasPainter& painter, const Rect& rect, const LineRenderCache& cache)
{
    std::vector<TilePictureSet> held;
    QtTileCache::State& s = QtTileCache::instance().state();
    const CanvasPainterInputs& in = painter.inputs();
    PainterHooks& hooks = painterHooks();
    const TileMargins m = tileMarginsFor(*in.metroLines);
    // Static because the call keeps only a pointer to it; a tile without stations still hands over
    // a valid, empty list.
    static const std::vector<int> noStations;

    forEachTileKey(rect, [&](V2TileKey key) {
        if (!s.occupied.count(key))
            return;
        const auto lineIt = s.lineIndices.find(key);
        const auto stationIt = s.stationIndices.find(key);
        const auto objectIt = s.objectIndices.find(key);
        const SegmentsByLineZ* lines = lineIt == s.lineIndices.end() ? nullptr : &lineIt->second;
        const std::vector<int>* stations = stationIt == s.stationIndices.end() ? nullptr : &stationIt->second;
        const std::vector<int>* objects = objectIt == s.objectIndices.end() ? nullptr : &objectIt->second;
        const bool hasLines = lines && !lines->empty();
        const bool drawLines = in.v2DrawLinesPass && hasLines;
        const bool hasStations = in.drawStations && (in.v2DrawStationUnderlayPass || in.v2DrawStationTopPass)
            && stations && !stations->empty();
        const bool hasObjects = objects && !objects->empty();
        // A tile with lines keeps their underlay even while the lines pass is off.
        if (!drawLines && !hasLines && !hasStations && !hasObjects)
            return;
        // Taken as soon as the tile is done: recording later tiles may push its pictures out of the maps.
        struct Hold {
            QtTileCache::State& s;
            V2TileKey key;
            std::vector<TilePictureSet>& held;
            // Runs when the lambda returns, after the inserts below. It looks through all slices
            // and not only those recorded now, so a tile cached by an earlier call comes back
            // complete.
            ~Hold()
            {
                TilePictureSet set;
                set.key = key;
                bool any = false;
                for (std::size_t i = 0; i < kTilePictureSlices; ++i) {
                    if (const PicturePtr* p = s.pictures[i].find(key)) {
                        set.slices[i] = *p;
                        any = true;
                    }
                }
                if (any)
                    held.push_back(std::move(set));
            }
        } hold{s, key, held};
        // Recording covers more than the tile so that content reaching across its edge is
        // captured, and replay cuts back to the square. The cut waits until then because the
        // snapping depends on the matrix of the canvas being drawn to.
        const Rect r = grownBy(v2TileRect(key), m.tile);
        const PaintFrame frame = tileFrame(r, cache);

        LinesV2Call call;
        call.cache = &cache;
        call.cullRect = r;
        call.drawArcSegments = in.drawArcSegments;
        call.drawStraightSegments = in.drawStraightSegments;
        call.tileKey = key;
        // Lines are composed as for the whole map, as the direct path composes them: dashes laid out along
        // whole paths run on across tile edges, and joins are built only at the ends of the tile's segments.
        call.view = &segmentViewIndexFor(*in.segments);
        call.segmentsByLineZ = lines;
        call.stationIndices = stations ? stations : &noStations;

        TilePictureMap& underlay = s.map(TilePictureSlice::underlay);
        if (((hasStations && in.v2DrawStationUnderlayPass) || hasLines) && !underlay.find(key)) {
            underlay.insert(key, record(r, [&](DrawTarget& target) {
                // Casings go first so that the station underlays recorded after them lie on top.
                if (hasLines)
                    _drawLinesV2PaddingOnly(painter, target, call);
                if (hasStations && in.v2DrawStationUnderlayPass)
                    hooks.drawStationsUnderlay(painter, target, frame);
            }));
        }
        TilePictureMap& lineMap = s.map(TilePictureSlice::lines);
        // The lambda runs inside record, before it returns, so capturing the tile's locals by
        // reference works.
        if (drawLines && !lineMap.find(key))
            lineMap.insert(key, record(r, [&](DrawTarget& target) { _drawLinesV2(painter, target, call); }));
        TilePictureMap& top = s.map(TilePictureSlice::top);
        if (hasStations && in.v2DrawStationTopPass && !top.find(key))
            top.insert(key, record(r, [&](DrawTarget& target) { hooks.drawStationsTop(painter, target, frame); }));

        if (hasObjects) {
            const std::pair<TilePictureSlice, ObjectLayer> layers[] = {
                {TilePictureSlice::beforeLines, ObjectLayer::beforeLines},
                {TilePictureSlice::mid, ObjectLayer::mid},
                {TilePictureSlice::foreground, ObjectLayer::foreground},
            };
            for (const auto& [slice, layer] : layers) {
                TilePictureMap& map = s.map(slice);
                if (map.find(key))
                    continue;
                std::vector<CanvasObjectPtr> chosen;
                for (int i : *objects) {
                    // The indices are positions in the current canvas object list, and chosen
                    // keeps their order for the hook.
                    const CanvasObjectPtr& o = (*in.canvasObjects)[static_cast<std::size_t>(i)];
                    if (o && inLayer(*o, layer, in.gridZLevel))
                        chosen.push_back(o);
                }
                // An empty picture is stored too when no object fits, so the next call finds the
                // key and skips the filtering. One object at z 0 with grid level -1 fills mid and
                // leaves the other two slices empty.
                map.insert(key, record(r, [&](DrawTarget& target) {
                    if (!chosen.empty())
                        hooks.drawCanvasObjectsAtLayer(painter, target, frame, false, chosen);
                }));
            }
        }
    });
    return held;
}

// Only reads: tiles without a stored picture are left out, and nothing missing is recorded. The
// picture pointers are copied into the result, so it does not refer back into the maps.
std::vector<TilePictureSet> collectTilePictures(const Rect& rect)
{
    const QtTileCache::State& s = QtTileCache::instance().state();
    std::vector<TilePictureSet> out;
    forEachTileKey(rect, [&](V2TileKey key) {
        if (!s.occupied.count(key))
            return;
        TilePictureSet set;
        set.key = key;
        bool any = false;
        for (int i = 0; i < kTilePictureSlices; ++i) {
            if (const PicturePtr* p = s.pictures[static_cast<std::size_t>(i)].find(key)) {
                set.slices[static_cast<std::size_t>(i)] = *p;
                any = true;
            }
        }
        if (any)
            out.push_back(std::move(set));
    });
    return out;
}

void reportLowerSlices(const std::vector<TilePictureSet>& tiles)
{
    std::int64_t lines = 0, underlays = 0;
    for (const TilePictureSet& tile : tiles) {
        // Each comparison adds 0 or 1. Three tiles that all have an underlay, two of them with
        // lines, report 5, 2, 0, 3; the slices before the lines are not counted.
        lines += tile.slices[static_cast<std::size_t>(TilePictureSlice::lines)] != nullptr;
        underlays += tile.slices[static_cast<std::size_t>(TilePictureSlice::underlay)] != nullptr;
    }
    if (lines + underlays > 0)
        RenderDebugProbe::instance().recordV2TileCompositeBatch(lines + underlays, lines, 0, underlays);
}

void replayLowerSlices(Canvas& canvas, const std::vector<TilePictureSet>& tiles, bool report)
{
    for (const TilePictureSet& tile : tiles) {
        const PicturePtr& before = tile.slices[static_cast<std::size_t>(TilePictureSlice::beforeLines)];
        const PicturePtr& underlay = tile.slices[static_cast<std::size_t>(TilePictureSlice::underlay)];
        const PicturePtr& line = tile.slices[static_cast<std::size_t>(TilePictureSlice::lines)];
        if (!before && !underlay && !line)
            continue;
        canvas.save();
        // Pictures extend beyond their tile by the margin. Without this clip, neighbours would
        // paint over each other along the edges.
        canvas.clipRect(snappedTileSquare(canvas, tile.key), false);
        // The order matters: objects below the lines, then casings and station underlays, then the
        // strokes on top.
        if (before)
            canvas.drawPicture(*before);
        if (underlay)
            canvas.drawPicture(*underlay);
        if (line)
            canvas.drawPicture(*line);
        canvas.restore();
    }
    if (report)
        reportLowerSlices(tiles);
}

// Kept apart from the lower slices so that a caller can finish those for all tiles first. Station
// tops then cover the strokes, and mid and foreground objects cover the tops.
void replayUpperSlices(Canvas& canvas, const std::vector<TilePictureSet>& tiles)
{
    for (const TilePictureSet& tile : tiles) {
        const PicturePtr& top = tile.slices[static_cast<std::size_t>(TilePictureSlice::top)];
        const PicturePtr& mid = tile.slices[static_cast<std::size_t>(TilePictureSlice::mid)];
        const PicturePtr& fg = tile.slices[static_cast<std::size_t>(TilePictureSlice::foreground)];
        if (!top && !mid && !fg)
            continue;
        canvas.save();
        canvas.clipRect(snappedTileSquare(canvas, tile.key), false);
        if (top)
            canvas.drawPicture(*top);
        if (mid)
            canvas.drawPicture(*mid);
        if (fg)
            canvas.drawPicture(*fg);
        canvas.restore();
    }
}

void _drawFlatPicturesForRect(Canvas& canvas, const Rect& rect, bool report)
{
    // Tiles whose pictures are not in the maps at this moment are simply not drawn, so recording
    // has to come first.
    replayLowerSlices(canvas, collectTilePictures(rect), report);
}

void _drawFlatStationTopPicturesForRect(Canvas& canvas, const Rect& rect)
{
    replayUpperSlices(canvas, collectTilePictures(rect));
}

} // namespace vel
