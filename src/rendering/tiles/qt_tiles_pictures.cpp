// Recorded pictures of the static layer per 512-unit tile, in six slices, and their replay.

#include "models/canvas_objects/reference_image_object_data.h"
#include "rendering/canvas_painter.h"
#include "rendering/debug/render_probe.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/lines/lines_v2.h"
#include "rendering/lines/segment_view_index.h"
#include "rendering/painter_hooks.h"
#include "rendering/side_by_side.h"
#include "rendering/stations/stations.h"
#include "rendering/tiles/qt_tiles_internal.h"
#include "rendering/tiles/qt_tiles_pictures.h"

#include <cmath>
#include <unordered_set>

namespace vel {

namespace {

enum class ObjectLayer { beforeLines, mid, foreground };

bool inLayer(const CanvasObjectData& o, ObjectLayer layer, int g)
{
    const std::int64_t z = o.zIndex;
    switch (layer) {
    case ObjectLayer::beforeLines:
        if (o.kind() == CanvasObjectKind::image && static_cast<const ReferenceImageObjectData&>(o).renderGridOver)
            return false;
        return g <= z && z < 0;
    case ObjectLayer::mid: return z == 0 && g <= 0;
    case ObjectLayer::foreground: return z >= 1 && z >= g;
    }
    return false;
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
        CanvasDrawTarget target(recording);
        target.save();
        target.clipRect(r);
        draw(target);
        target.restore();
    }
    return recording.endRecording();
}

// Appends the tile's pictures present in the maps, if it has any.
void takePresentPictures(const QtTileCache::State& s, V2TileKey key, std::vector<TilePictureSet>& out)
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
        out.push_back(std::move(set));
}

// Fewer tiles to record (an edit's patch, a frame that lacks a tile or two) are recorded on the calling
// thread: handing out their few slices saves little, and the recording would wait on the slowest.
constexpr std::size_t kFewestTilesSideBySide = 4;

// The track and station slices a tile records, whose pictures depend only on the tile: recorded on any
// thread, once the station passes were prepared for side-by-side drawing.
enum TrackSlice { trackUnderlay, trackLines, trackTop, kTrackSlices };

// One occupied tile of a recording and what it draws.
struct TileJob {
    V2TileKey key;
    Rect r;
    const SegmentsByLineZ* lines = nullptr;
    const std::vector<int>* stations = nullptr;
    const std::vector<int>* objects = nullptr;
    bool hasLines = false;
    bool drawLines = false;
    bool hasStations = false;
    bool hasObjects = false;
    // The track slices it lacked when the recording began, and those recorded ahead side by side.
    std::array<bool, kTrackSlices> lacks{};
    std::array<PicturePtr, kTrackSlices> ahead;

    bool draws(TrackSlice slice, const CanvasPainterInputs& in) const
    {
        switch (slice) {
        case trackUnderlay: return (hasStations && in.v2DrawStationUnderlayPass) || hasLines;
        case trackLines: return drawLines;
        case trackTop: return hasStations && in.v2DrawStationTopPass;
        default: return false;
        }
    }
};

TilePictureSlice mapSliceOf(TrackSlice slice)
{
    switch (slice) {
    case trackUnderlay: return TilePictureSlice::underlay;
    case trackLines: return TilePictureSlice::lines;
    default: return TilePictureSlice::top;
    }
}

PicturePtr recordTrackSlice(const CanvasPainter& painter, const LineRenderCache& cache, const SegmentViewIndex& view,
                            const TileJob& job, TrackSlice slice)
{
    static const std::vector<int> noStations;
    const CanvasPainterInputs& in = painter.inputs();
    PainterHooks& hooks = painterHooks();
    const PaintFrame frame = tileFrame(job.r, cache);
    LinesV2Call call;
    call.cache = &cache;
    call.cullRect = job.r;
    call.drawArcSegments = in.drawArcSegments;
    call.drawStraightSegments = in.drawStraightSegments;
    call.tileKey = job.key;
    // Lines are composed as for the whole map, as the direct path composes them: dashes laid out along
    // whole paths run on across tile edges, and joins are built only at the ends of the tile's segments.
    call.view = &view;
    call.segmentsByLineZ = job.lines;
    call.stationIndices = job.stations ? job.stations : &noStations;
    switch (slice) {
    case trackUnderlay:
        return record(job.r, [&](DrawTarget& target) {
            if (job.hasLines)
                _drawLinesV2PaddingOnly(painter, target, call);
            if (job.hasStations && in.v2DrawStationUnderlayPass)
                hooks.drawStationsUnderlay(painter, target, frame);
        });
    case trackLines: return record(job.r, [&](DrawTarget& target) { _drawLinesV2(painter, target, call); });
    default: return record(job.r, [&](DrawTarget& target) { hooks.drawStationsTop(painter, target, frame); });
    }
}

// Records ahead, side by side, the track slices the jobs lack, when the station passes can be prepared for
// it; else leaves it to the tile-by-tile recording. Returns
// the view index of the painter's segments, followed to them once here: the tiles only ask it.
const SegmentViewIndex& recordTrackSlicesSideBySide(const CanvasPainter& painter, const LineRenderCache& cache,
                                                    std::vector<TileJob>& jobs)
{
    const CanvasPainterInputs& in = painter.inputs();
    const int threads = QtTileCache::instance().state().replayThreads;
    std::vector<std::pair<std::size_t, TrackSlice>> work;
    std::vector<Rect> stationRects;
    bool underlay = false, top = false;
    std::size_t tiles = 0;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        const TileJob& job = jobs[k];
        tiles += job.lacks[trackUnderlay] || job.lacks[trackLines] || job.lacks[trackTop];
        for (const TrackSlice slice : {trackUnderlay, trackLines, trackTop}) {
            if (!job.lacks[slice])
                continue;
            work.emplace_back(k, slice);
            const bool stations = job.hasStations && (slice == trackTop || in.v2DrawStationUnderlayPass);
            if (stations && slice != trackLines) {
                if (stationRects.empty() || !(stationRects.back() == job.r))
                    stationRects.push_back(job.r);
                (slice == trackTop ? top : underlay) = true;
            }
        }
    }
    const auto followView = [&]() { return &segmentViewIndexFor(*in.segments); };
    if (threads < 2 || tiles < kFewestTilesSideBySide)
        return *followView();
    const SegmentViewIndex* view = nullptr;
    bool prepared = true;
    if (stationRects.empty()) {
        view = followView();
    } else {
        // The index follows the list on another thread meanwhile: the preparation touches nothing of it.
        json::detail::runParts(2, [&](std::size_t part) {
            if (part == 1)
                view = followView();
            else
                prepared = painterHooks().prepareStationPassesSideBySide(painter, tileFrame(stationRects.front(), cache),
                                                                         stationRects, underlay, top, threads);
        });
    }
    if (!prepared)
        return *view;
    ++QtTileCache::instance().state().counters.sideBySideRecordings;
    forEachSideBySide(work.size(), threads, [&](std::size_t k) {
        const PreparedStationPasses passes;
        const auto& [index, slice] = work[k];
        jobs[index].ahead[slice] = recordTrackSlice(painter, cache, *view, jobs[index], slice);
    });
    return *view;
}

// The tile's square on the canvas, its corners rounded to whole device units, so neighbours share edges.
Rect snappedTileSquare(const Canvas& canvas, V2TileKey key)
{
    const Rect t = v2TileRect(key);
    const QTransform m = canvas.totalMatrix();
    if (m.type() > QTransform::TxScale || !m.isInvertible())
        return t;
    const QPointF a = m.map(QPointF(t.left, t.top));
    const QPointF b = m.map(QPointF(t.right, t.bottom));
    const QTransform inv = m.inverted();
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
    _refreshV2TileStructures(painter);
    recordTilePictures(painter, rect, cache);
}

std::vector<TilePictureSet> recordTilePictures(const CanvasPainter& painter, const Rect& rect, const LineRenderCache& cache)
{
    return recordTilePictures(painter, std::vector<Rect>{rect}, cache);
}

std::vector<TilePictureSet> recordTilePictures(const CanvasPainter& painter, const std::vector<Rect>& rects,
                                               const LineRenderCache& cache)
{
    QtTileCache::State& s = QtTileCache::instance().state();
    const CanvasPainterInputs& in = painter.inputs();
    PainterHooks& hooks = painterHooks();
    const TileMargins m = tileMarginsFor(*in.metroLines);

    std::vector<TileJob> jobs;
    std::unordered_set<V2TileKey, V2TileKey::Hash> seen;
    for (const Rect& rect : rects) {
        forEachTileKey(rect, [&](V2TileKey key) {
            if (!seen.insert(key).second || !s.occupied.count(key))
                return;
            TileJob job;
            job.key = key;
            const auto lineIt = s.lineIndices.find(key);
            const auto stationIt = s.stationIndices.find(key);
            const auto objectIt = s.objectIndices.find(key);
            job.lines = lineIt == s.lineIndices.end() ? nullptr : &lineIt->second;
            job.stations = stationIt == s.stationIndices.end() ? nullptr : &stationIt->second;
            job.objects = objectIt == s.objectIndices.end() ? nullptr : &objectIt->second;
            job.hasLines = job.lines && !job.lines->empty();
            job.drawLines = in.v2DrawLinesPass && job.hasLines;
            job.hasStations = in.drawStations && (in.v2DrawStationUnderlayPass || in.v2DrawStationTopPass)
                && job.stations && !job.stations->empty();
            job.hasObjects = job.objects && !job.objects->empty();
            // A tile with lines keeps their underlay even while the lines pass is off.
            if (!job.drawLines && !job.hasLines && !job.hasStations && !job.hasObjects)
                return;
            job.r = qt_tiles_detail::grownBy(v2TileRect(key), m.tile);
            for (const TrackSlice slice : {trackUnderlay, trackLines, trackTop})
                job.lacks[slice] = job.draws(slice, in) && !s.map(mapSliceOf(slice)).find(key);
            jobs.push_back(std::move(job));
        });
    }
    if (jobs.empty())
        return {};
    const SegmentViewIndex& view = recordTrackSlicesSideBySide(painter, cache, jobs);

    // Tile by tile, as if recorded one after another: what was not recorded ahead (or was pushed out of a map
    // since) is recorded now, and each tile's pictures are taken as soon as it is done, as recording later
    // tiles may push them out of the maps.
    std::vector<TilePictureSet> held;
    for (TileJob& job : jobs) {
        const V2TileKey key = job.key;
        for (const TrackSlice slice : {trackUnderlay, trackLines, trackTop}) {
            TilePictureMap& map = s.map(mapSliceOf(slice));
            if (!job.draws(slice, in) || map.find(key))
                continue;
            map.insert(key, job.ahead[slice] ? std::move(job.ahead[slice]) : recordTrackSlice(painter, cache, view, job, slice));
            ++s.counters.picturesRecorded;
        }
        if (job.hasObjects) {
            const PaintFrame frame = tileFrame(job.r, cache);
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
                for (int i : *job.objects) {
                    const CanvasObjectPtr& o = (*in.canvasObjects)[static_cast<std::size_t>(i)];
                    if (o && inLayer(*o, layer, in.gridZLevel))
                        chosen.push_back(o);
                }
                map.insert(key, record(job.r, [&](DrawTarget& target) {
                    if (!chosen.empty())
                        hooks.drawCanvasObjectsAtLayer(painter, target, frame, false, chosen);
                }));
                ++s.counters.picturesRecorded;
            }
        }
        takePresentPictures(s, key, held);
    }
    return held;
}

std::vector<TilePictureSet> collectTilePictures(const Rect& rect)
{
    const QtTileCache::State& s = QtTileCache::instance().state();
    std::vector<TilePictureSet> out;
    forEachTileKey(rect, [&](V2TileKey key) {
        if (s.occupied.count(key))
            takePresentPictures(s, key, out);
    });
    return out;
}

void reportLowerSlices(const std::vector<TilePictureSet>& tiles)
{
    std::int64_t lines = 0, underlays = 0;
    for (const TilePictureSet& tile : tiles) {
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
        canvas.clipRect(snappedTileSquare(canvas, tile.key), false);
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
    replayLowerSlices(canvas, collectTilePictures(rect), report);
}

void _drawFlatStationTopPicturesForRect(Canvas& canvas, const Rect& rect)
{
    replayUpperSlices(canvas, collectTilePictures(rect));
}

} // namespace vel
