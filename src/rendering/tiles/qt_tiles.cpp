// The raster quadtree of the static layer: which level shows, how a visible square is drawn (its image, an
// ancestor's, or its pictures), and the background builds that make the images.

#include "rendering/tiles/qt_tiles.h"

#include "core/debug_log.h"
#include "platform/async_hook.h"
#include "platform/process_memory.h"
#include "rendering/canvas/picture_raster.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas/text.h"
#include "rendering/canvas_painter.h"
#include "rendering/debug/render_probe.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/lines/lines_v2.h"
#include "rendering/lines/segment_view_index.h"
#include "rendering/painter_environment.h"
#include "rendering/painter_hooks.h"
#include "rendering/qt_root_rect.h"
#include "rendering/tiles/qt_tiles_pictures.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_set>
#include <cmath>
#include <optional>

namespace vel {

namespace {

constexpr Color kBorderColor{0xFF00CC55u};
constexpr Color kGridFill{0x12DD5533u};
constexpr Color kGridStroke{0xCCDD5533u};
// Resampling an image to its on-screen size costs a few milliseconds: a frame makes at most this many.
constexpr int kDeviceCopiesPerFrame = 4;

bool emptyRect(const Rect& r)
{
    return !(r.left < r.right) || !(r.top < r.bottom);
}

Rect intersection(const Rect& a, const Rect& b)
{
    return Rect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
}

bool hasContent(const QtTileCache::State& s, const Rect& square)
{
    bool found = false;
    forEachTileKey(square, [&](V2TileKey k) {
        if (!found && s.occupied.count(k))
            found = true;
    });
    return found;
}

void trimImages(QtTileCache::State& s)
{
    std::int64_t total = s.imageBytes();
    if (total > s.imageBudget) {
        std::vector<std::pair<std::int64_t, QtTileKey>> candidates;
        for (const auto& [key, entry] : s.images) {
            if (key.level >= 2 && entry.lastDrawnFrame != s.frame)
                candidates.emplace_back(entry.lastDrawnFrame, key);
        }
        std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first
                                      : std::tie(a.second.level, a.second.y, a.second.x)
                                            < std::tie(b.second.level, b.second.y, b.second.x);
        });
        for (const auto& [frame, key] : candidates) {
            if (total <= s.imageBudget)
                break;
            total -= s.images.at(key).bytes();
            s.images.erase(key);
        }
    }
    s.counters.peakImageBytes = std::max(s.counters.peakImageBytes, total);
}

void logBuildFailure(const QtTileKey& key, const std::string& what)
{
    debugLog("Failed to build Qt tile " + key.text() + ": " + what + "\n" + currentStackTrace());
}

// One background build of a quadtree square.
struct Build {
    std::shared_ptr<const CanvasPainter> painter;
    std::shared_ptr<const LineRenderCache> cache;
    QtTileKey key;
    Rect square;
    std::uint64_t epoch = 0;
    std::uint64_t sceneKey = 0;
    std::uint64_t id = 0;
    // The square's grid tiles with content, recorded a few per UI turn; their pictures, held until replayed.
    std::vector<V2TileKey> tiles;
    std::size_t tilesRecorded = 0;
    std::vector<TilePictureSet> held;

    // Takes the square's place among the builds in flight, under the cache's present epoch and scene.
    void start(const QtTileKey& square)
    {
        QtTileCache::State& s = QtTileCache::instance().state();
        key = square;
        epoch = s.epoch;
        sceneKey = s.qtTilesKey;
        id = s.nextBuildId++;
        s.inFlight[key] = id;
        ++s.counters.buildsStarted;
    }
    bool stillWanted() const
    {
        const QtTileCache::State& s = QtTileCache::instance().state();
        return s.epoch == epoch && s.qtTilesKey == sceneKey;
    }
    void finish() const
    {
        QtTileCache::State& s = QtTileCache::instance().state();
        const auto it = s.inFlight.find(key);
        if (it != s.inFlight.end() && it->second == id)
            s.inFlight.erase(it);
    }
    void discard() const
    {
        ++QtTileCache::instance().state().counters.buildsDiscarded;
        finish();
    }
    void fail(const std::string& what) const
    {
        ++QtTileCache::instance().state().counters.buildsFailed;
        logBuildFailure(key, what);
        finish();
    }
};

// The image's border and name, in image pixels.
void drawBorderReadout(Canvas& canvas, const QtTileKey& key)
{
    const double px = kQtTilePixels;
    CanvasDrawTarget target(canvas);
    Paint border = Paint::stroke(kBorderColor, 2);
    target.drawRect(Rect(8, 8, px - 8, px - 8), border);
    TextSpan span;
    span.text = "qt-" + key.text() + " " + std::to_string(kQtTilePixels) + "px";
    span.style.size = 12 * painterEnvironment().firstViewDevicePixelRatio();
    span.style.colour = kBorderColor.argb;
    LabelOptions options;
    options.textAlign = TextAlign::left;
    options.maxWidth = px - 20;
    target.drawLabel(Point(12, 12), span, options);
}

// What a build draws besides its grid tiles' pictures, recorded on the UI thread, which alone reads the
// glyph halos' cache and lays out text: the halos, drawn between the lower and the upper slices, and the
// border read-out when asked for, drawn last. Recorded in image pixels.
struct SquareOverlays {
    PicturePtr halos;
    PicturePtr border;

    bool hasGlyphRuns() const { return halos->hasGlyphRuns() || (border && border->hasGlyphRuns()); }
};

// The world square's transform into its image.
void toSquare(Canvas& canvas, const Rect& square)
{
    const double scale = kQtTilePixels / square.width();
    canvas.scale(scale, scale);
    canvas.translate(-square.left, -square.top);
}

SquareOverlays recordOverlays(const Build& b, const std::vector<int>& stations)
{
    SquareOverlays out;
    {
        RecordingCanvas recording;
        recording.save();
        toSquare(recording, b.square);
        CanvasDrawTarget target(recording);
        PaintFrame frame;
        frame.visible = frame.active = frame.occluder = frame.canvas = b.square;
        frame.lineCache = b.cache;
        painterHooks().drawStationGlyphEffects(*b.painter, target, frame, Color(0xFFFFFFFFu), stations, 0.0, 1.25,
                                               kQtTilePixels / b.square.width());
        recording.restore();
        out.halos = recording.endRecording();
    }
    if (b.painter->inputs().showQtTileBorders) {
        RecordingCanvas recording;
        drawBorderReadout(recording, b.key);
        out.border = recording.endRecording();
    }
    return out;
}

// The square as a build draws it, in image pixels: the lower slices of its grid tiles, the glyph halos, the
// upper slices, and the border read-out. `lower` and `upper` replay the tiles' slices.
template <class Lower, class Upper>
void drawSquare(Canvas& canvas, const Rect& square, const SquareOverlays& overlays, const Lower& lower, const Upper& upper)
{
    canvas.save();
    toSquare(canvas, square);
    lower(canvas);
    canvas.restore();
    canvas.drawPicture(*overlays.halos);
    canvas.save();
    toSquare(canvas, square);
    upper(canvas);
    canvas.restore();
    if (overlays.border)
        canvas.drawPicture(*overlays.border);
}

PicturePtr recordSquare(const Rect& square, const std::vector<TilePictureSet>& held, const SquareOverlays& overlays)
{
    RecordingCanvas recording;
    drawSquare(
        recording, square, overlays, [&](Canvas& c) { replayLowerSlices(c, held, false); },
        [&](Canvas& c) { replayUpperSlices(c, held); });
    return recording.endRecording();
}

// Replays of tile pictures side by side, a frame's or a build's: each tile is replayed clipped to its own
// square, so the tiles, dealt to the threads one at a time (a thread takes the next when done with one, as
// tiles differ a lot in cost), draw what they would draw one after another, without the kept path rasters (whose pixels
// depend on which tile sees a path first). The busiest tiles go first, so none is left to start last. The
// threads share the pictures, which are only read once recorded. Serially on any other canvas.
class SideBySideReplay {
public:
    SideBySideReplay(Canvas& canvas, const std::vector<TilePictureSet>& tiles, int threads)
        : canvas_(canvas), device_(dynamic_cast<QPainterCanvas*>(&canvas)), tiles_(tiles)
    {
        parts_ = std::min(static_cast<std::size_t>(std::max(threads, 1)), tiles.size());
        if (parts_ < 2)
            return;
        std::vector<std::size_t> work(tiles.size(), 0);
        for (std::size_t t = 0; t < tiles.size(); ++t)
            work[t] = operationsOf(tiles[t]);
        order_.resize(tiles.size());
        for (std::size_t t = 0; t < tiles.size(); ++t)
            order_[t] = t;
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return work[a] > work[b]; });
    }

    // Whether the tiles went side by side.
    template <class Replay>
    bool run(const Replay& replay)
    {
        std::atomic<std::size_t> next{0};
        const auto part = [&](Canvas& canvas, int) {
            std::vector<TilePictureSet> one(1);
            for (std::size_t k = next++; k < order_.size(); k = next++) {
                one.front() = tiles_[order_[k]];
                replay(canvas, one, false);
            }
        };
        // Serially too: the kept path rasters give a level here and there that depends on the order.
        const bool keeps = device_ && device_->keepsPathRasters();
        if (device_)
            device_->setKeepsPathRasters(false);
        const bool sideBySide = device_ && parts_ >= 2 && device_->drawSideBySide(static_cast<int>(parts_), part);
        if (!sideBySide)
            replay(canvas_, tiles_, false);
        if (device_)
            device_->setKeepsPathRasters(keeps);
        return sideBySide;
    }

private:
    // The operations a tile replays, those of the pictures nested in its slices included (one level down,
    // where a station's or a label's drawing lies): what its replay costs, roughly.
    static std::size_t operationsOf(const TilePictureSet& tile)
    {
        std::size_t n = 0;
        for (const PicturePtr& slice : tile.slices) {
            if (!slice)
                continue;
            n += slice->ops().size();
            for (const PictureOp& op : slice->ops()) {
                if (const auto* nested = std::get_if<picture_ops::DrawPicture>(&op); nested && nested->picture)
                    n += nested->picture->ops().size();
            }
        }
        return n;
    }

    Canvas& canvas_;
    QPainterCanvas* device_;
    const std::vector<TilePictureSet>& tiles_;
    std::vector<std::size_t> order_; // the tiles, busiest first
    std::size_t parts_ = 1;
};

// Builds borrow much memory on worker threads, and an open or an edit lets go of more around them: once
// builds have been quiet for a moment, what all of it let go is handed back to the system, off the UI
// thread (the allocator keeps freed memory otherwise).
void releaseFreeHeapOnceQuiet()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    static QPointer<QTimer> quiet;
    if (!quiet) {
        auto* timer = new QTimer(app);
        timer->setSingleShot(true);
        timer->setInterval(400);
        QObject::connect(timer, &QTimer::timeout, [timer] {
            QtTileCache::State& s = QtTileCache::instance().state();
            if (!s.inFlight.empty()) {
                timer->start();
                return;
            }
            s.storedSinceHeapRelease = 0;
            painterEnvironment().uiTasks().runOnWorker<bool>([] {
                ProcessMemory::releaseFreeHeap();
                return true;
            });
        });
        quiet = timer;
    }
    quiet->start();
}

void replayUpper(Canvas& c, const std::vector<TilePictureSet>& t, bool) { replayUpperSlices(c, t); }

void countSideBySide(int replays) { QtTileCache::instance().state().counters.sideBySideReplays += replays; }

// A square's image drawn from its grid tiles' pictures, replayed side by side, and its overlays. Runs on a
// worker: pictures are only read once recorded, and glyph runs take turns per font engine wherever they are
// drawn. For squares with labels, which one thread would take most of a second to draw for a coarse square
// of a large map.
struct SquareRaster {
    Rect square;
    std::vector<TilePictureSet> held;
    SquareOverlays overlays;
    int threads = 1;
    // Filled by the worker.
    QImage image;
    int sideBySideReplays = 0;

    void draw()
    {
        image = QImage(kQtTilePixels, kQtTilePixels, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return;
        image.fill(Qt::transparent);
        QPainterCanvas canvas(image);
        SideBySideReplay sideBySide(canvas, held, threads);
        drawSquare(
            canvas, square, overlays, [&](Canvas&) { sideBySideReplays += sideBySide.run(replayLowerSlices); },
            [&](Canvas&) { sideBySideReplays += sideBySide.run(replayUpper); });
    }
};

// Stores a finished image under the build's key and asks for the frame that shows it.
void storeBuilt(const Build& b, QImage image)
{
    QtTileCache::State& s = QtTileCache::instance().state();
    QtTileImage entry;
    entry.image = std::move(image);
    entry.lastDrawnFrame = s.frame;
    s.images[b.key] = std::move(entry);
    ++s.counters.buildsStored;
    b.finish();
    trimImages(s);
    painterEnvironment().frameRequester().requestFrame();
    if (++s.storedSinceHeapRelease >= 4)
        releaseFreeHeapOnceQuiet();
}

// Draws the rectangles an edit changed anew into the image, each clipped to whole image pixels, as a build
// of the square would draw them: cleared, then the pictures of the grid tiles there, the glyph halos and
// the upper slices.
void patchImage(const CanvasPainter& painter, const PaintFrame& frame, const QtTileKey& key, QtTileImage& entry,
                const Rect& root)
{
    const std::vector<Rect> rects = std::move(entry.patches);
    entry.patches.clear();
    entry.dropCopies();
    if (entry.image.isNull())
        return;
    const Rect square = _qtTileWorldRect(key, root);
    const double w = entry.image.width(), h = entry.image.height();
    const double k = w / square.width();
    const CanvasPainterInputs& in = painter.inputs();
    // One pass for all the rectangles, within the one rectangle that holds them: a tile under several of
    // them replays once, and a clip path of many rectangles would be rasterised again at each restore under
    // it (a large selection moved). Drawing more than what changed draws the same pixels there.
    double l0 = w, t0 = h, r0 = 0, b0 = 0;
    for (const Rect& r : rects) {
        const double l = std::clamp(std::floor((r.left - square.left) * k), 0.0, w);
        const double t = std::clamp(std::floor((r.top - square.top) * k), 0.0, h);
        const double rr = std::clamp(std::ceil((r.right - square.left) * k), 0.0, w);
        const double b = std::clamp(std::ceil((r.bottom - square.top) * k), 0.0, h);
        if (!(l < rr) || !(t < b))
            continue;
        l0 = std::min(l0, l);
        t0 = std::min(t0, t);
        r0 = std::max(r0, rr);
        b0 = std::max(b0, b);
    }
    if (!(l0 < r0) || !(t0 < b0))
        return;
    const Rect pixels(l0, t0, r0, b0);
    const Rect world(square.left + l0 / k, square.top + t0 / k, square.left + r0 / k, square.top + b0 / k);
    QPainterCanvas canvas(entry.image);
    canvas.save();
    canvas.clipRect(pixels, false);
    Paint clear = Paint::fill(Color(0u));
    clear.blendMode = BlendMode::clear;
    clear.antiAlias = false;
    canvas.drawRect(pixels, clear);
    canvas.save();
    canvas.scale(k, k);
    canvas.translate(-square.left, -square.top);
    // A large selection moved reaches many tiles: they replay side by side, as a build's do.
    const std::vector<TilePictureSet> tiles = recordTilePictures(painter, world, *frame.lineCache);
    SideBySideReplay sideBySide(canvas, tiles, QtTileCache::instance().state().replayThreads);
    countSideBySide(sideBySide.run(replayLowerSlices));
    {
        CanvasDrawTarget target(canvas);
        PaintFrame halo = frame;
        halo.visible = halo.active = halo.occluder = halo.canvas = world;
        painterHooks().drawStationGlyphEffects(painter, target, halo, Color(0xFFFFFFFFu),
                                               _stationIndicesForWorldRect(world), 0.0, 1.25, k);
    }
    countSideBySide(sideBySide.run(replayUpper));
    canvas.restore();
    if (in.showQtTileBorders)
        drawBorderReadout(canvas, key);
    canvas.restore();
    ++QtTileCache::instance().state().counters.imagesPatched;
}

// The static layer of the rectangle as the direct path draws it, in the order the slices replay: objects
// under the lines, line casings, station underlays, lines, glyph halos, station tops, then the objects at
// the track's level and above.
void drawDirectly(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Rect& rect)
{
    const CanvasPainterInputs& in = painter.inputs();
    PainterHooks& hooks = painterHooks();
    PaintFrame f = frame;
    f.occluder = rect;
    const auto objects = [&](TilePictureSlice slice) {
        std::vector<CanvasObjectPtr> out;
        for (const CanvasObjectPtr& o : *in.canvasObjects) {
            if (o && objectInSlice(*o, slice, in.gridZLevel))
                out.push_back(o);
        }
        if (!out.empty())
            hooks.drawCanvasObjectsAtLayer(painter, target, f, false, out);
    };
    objects(TilePictureSlice::beforeLines);
    LinesV2Call call;
    call.cache = frame.lineCache.get();
    call.cullRect = rect;
    call.drawArcSegments = in.drawArcSegments;
    call.drawStraightSegments = in.drawStraightSegments;
    call.tileKey = kDirectPaintTileKey;
    call.view = &segmentViewIndexFor(*in.segments);
    const SegmentsByLineZ groups = groupSegmentsInView(painter, call.view, rect, nullptr, *frame.lineCache);
    std::vector<int> stations(in.stations->size());
    for (std::size_t i = 0; i < stations.size(); ++i)
        stations[i] = static_cast<int>(i);
    call.segmentsByLineZ = &groups;
    call.stationIndices = &stations;
    _drawLinesV2PaddingOnly(painter, target, call);
    if (in.drawStations && in.v2DrawStationUnderlayPass)
        hooks.drawStationsUnderlay(painter, target, f);
    _drawLinesV2(painter, target, call);
    hooks.drawStationGlyphEffects(painter, target, f, Color(0xFFFFFFFFu), stations, 0.0, 1.25,
                                  in.scale * in.rasterPixelRatio);
    if (in.drawStations && in.v2DrawStationTopPass)
        hooks.drawStationsTop(painter, target, f);
    objects(TilePictureSlice::mid);
    objects(TilePictureSlice::foreground);
}

// Grid tiles a build records in one UI turn: enough to keep the threads that record them side by side busy;
// fewer for a build started while the view eases, whose turns come between the frames of its animation.
constexpr std::size_t kTilesRecordedPerTurn = 24;
constexpr std::size_t kTilesRecordedPerTurnWhileMoving = 6;

void runBuild(const std::shared_ptr<Build>& b)
{
    if (!b->stillWanted()) {
        b->discard();
        return;
    }
    try {
        // The pictures of the square are recorded here, in the build's own tasks, and held until replayed: a
        // few grid tiles a turn, so that a coarse square of a large map (hundreds of tiles) holds no frame
        // or input back for long.
        _refreshV2TileStructures(*b->painter);
        const QtTileCache::State& s = QtTileCache::instance().state();
        if (b->tilesRecorded == 0 && b->tiles.empty()) {
            forEachTileKey(b->square, [&](V2TileKey k) {
                if (s.occupied.count(k))
                    b->tiles.push_back(k);
            });
        }
        if (b->tilesRecorded < b->tiles.size()) {
            const CanvasPainterInputs& in = b->painter->inputs();
            const std::size_t perTurn = in.viewportInteractionActive && !in.viewportAtRest ? kTilesRecordedPerTurnWhileMoving
                                                                                          : kTilesRecordedPerTurn;
            const std::size_t end = std::min(b->tiles.size(), b->tilesRecorded + perTurn);
            std::vector<Rect> within;
            for (std::size_t k = b->tilesRecorded; k < end; ++k) {
                // Well inside the tile, so that it names no neighbour.
                const Rect t = v2TileRect(b->tiles[k]);
                within.emplace_back(t.left + kV2TileSize / 4, t.top + kV2TileSize / 4, t.right - kV2TileSize / 4,
                                    t.bottom - kV2TileSize / 4);
            }
            std::vector<TilePictureSet> recorded = recordTilePictures(*b->painter, within, *b->cache);
            b->held.insert(b->held.end(), std::make_move_iterator(recorded.begin()), std::make_move_iterator(recorded.end()));
            b->tilesRecorded = end;
            if (end < b->tiles.size()) {
                painterEnvironment().uiTasks().post([b]() { runBuild(b); });
                return;
            }
        }
        auto held = std::make_shared<std::vector<TilePictureSet>>(std::move(b->held));
        b->held.clear();
        auto stations = std::make_shared<std::vector<int>>(_stationIndicesForWorldRect(b->square));
        const double scale = kQtTilePixels / b->square.width();
        UiFuture<GlyphBandPinsPtr> halos =
            painterHooks().prepareStationGlyphEffectsFor(*b->painter, b->square, *stations, scale);
        halos.onSettled([b, held, stations](const UiFuture<GlyphBandPinsPtr>& done) {
            if (done.hasError()) {
                b->fail(describeError(done.error()));
                return;
            }
            if (!b->stillWanted()) {
                b->discard();
                return;
            }
            auto raster = std::make_shared<SquareRaster>();
            PicturePtr picture;
            try {
                raster->overlays = recordOverlays(*b, *stations);
                picture = recordSquare(b->square, *held, raster->overlays);
            } catch (const std::exception& e) {
                b->fail(e.what());
                return;
            }
            if (picture->hasGlyphRuns()) {
                raster->square = b->square;
                raster->held = std::move(*held);
                raster->threads = QtTileCache::instance().state().replayThreads;
                picture.reset();
                // The raster comes back whole, so that its pictures (and the fonts of their glyph runs) are let
                // go on this thread.
                painterEnvironment()
                    .uiTasks()
                    .runOnWorker<std::shared_ptr<SquareRaster>>([raster]() mutable {
                        raster->draw();
                        return std::move(raster);
                    })
                    .onSettled([b](const UiFuture<std::shared_ptr<SquareRaster>>& drawn) {
                        if (drawn.hasError()) {
                            b->fail(describeError(drawn.error()));
                            return;
                        }
                        SquareRaster& r = *drawn.value();
                        countSideBySide(r.sideBySideReplays);
                        if (!b->stillWanted()) {
                            b->discard();
                            return;
                        }
                        if (r.image.isNull()) {
                            b->fail("the picture did not rasterise");
                            return;
                        }
                        storeBuilt(*b, std::move(r.image));
                    });
                return;
            }
            const GlyphBandPinsPtr pins = done.value();
            rasterizePicture(picture, QSize(kQtTilePixels, kQtTilePixels), painterEnvironment().uiTasks())
                .onSettled([b, pins](const UiFuture<QImage>& raster) {
                    if (raster.hasError()) {
                        b->fail(describeError(raster.error()));
                        return;
                    }
                    if (!b->stillWanted()) {
                        b->discard();
                        return;
                    }
                    if (raster.value().isNull()) {
                        b->fail("the picture did not rasterise");
                        return;
                    }
                    storeBuilt(*b, raster.value());
                });
        });
    } catch (const std::exception& e) {
        b->fail(e.what());
    }
}

std::array<QtTileKey, 4> childrenOf(const QtTileKey& key)
{
    const int l = key.level + 1, x = 2 * key.x, y = 2 * key.y;
    return {QtTileKey{l, x, y}, QtTileKey{l, x + 1, y}, QtTileKey{l, x, y + 1}, QtTileKey{l, x + 1, y + 1}};
}

enum class Children { ready, pending, missing };

// Whether every child of the square with content has an image showing the current state (then the square is
// its children halved: one resampling instead of recording and drawing the whole square again), is still
// being built, or is missing.
Children childrenState(const QtTileCache::State& s, const QtTileKey& key, const Rect& root,
                       std::vector<std::pair<QtTileKey, QImage>>* images = nullptr)
{
    if (key.level >= kQtMaxLevel)
        return Children::missing;
    bool pending = false, any = false;
    for (const QtTileKey& child : childrenOf(key)) {
        if (!hasContent(s, _qtTileWorldRect(child, root)))
            continue;
        any = true;
        const auto found = s.images.find(child);
        if (found != s.images.end() && found->second.patches.empty()
            && found->second.image.size() == QSize(kQtTilePixels, kQtTilePixels)) {
            if (images)
                images->emplace_back(child, found->second.image);
        } else if (s.inFlight.count(child)) {
            pending = true;
        } else {
            return Children::missing;
        }
    }
    return !any ? Children::missing : pending ? Children::pending : Children::ready;
}

// Makes the square's image from its children's, in a task of its own like a build.
void startHalving(const QtTileKey& key, std::vector<std::pair<QtTileKey, QImage>> children)
{
    auto b = std::make_shared<Build>();
    b->start(key);
    painterEnvironment().uiTasks().post([b, children = std::move(children)]() {
        if (!b->stillWanted()) {
            b->discard();
            return;
        }
        constexpr int half = kQtTilePixels / 2;
        QImage image(kQtTilePixels, kQtTilePixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            for (const auto& [child, pixels] : children) {
                const QRect target((child.x & 1) * half, (child.y & 1) * half, half, half);
                p.drawImage(target, pixels);
            }
        }
        ++QtTileCache::instance().state().counters.imagesFromChildren;
        storeBuilt(*b, std::move(image));
    });
}

void startBuild(const CanvasPainter& painter, const std::shared_ptr<const LineRenderCache>& cache, const QtTileKey& key,
                const Rect& square)
{
    QtTileCache::State& s = QtTileCache::instance().state();
    // The tile borders read-out names each image: a halved one would show its children's names.
    if (!painter.inputs().showQtTileBorders && s.qtRootRect) {
        std::vector<std::pair<QtTileKey, QImage>> children;
        if (childrenState(s, key, *s.qtRootRect, &children) == Children::ready) {
            startHalving(key, std::move(children));
            return;
        }
    }
    auto b = std::make_shared<Build>();
    b->painter = std::make_shared<const CanvasPainter>(painter);
    b->cache = cache;
    b->square = square;
    b->start(key);
    painterEnvironment().uiTasks().post([b]() { runBuild(b); });
}

// The copy of the image's part src resampled to w × h device pixels: one kept, or one made now when the
// view is still and the frame may make more. A new copy replaces the least recently used one, and every
// copy more than a pixel off the new size (another zoom).
// The part of the image, as copy(part) gives it but reading the image's own pixels where it can: a copy
// would cost a pass over them all before the scaling reads them again. Valid while the image lives.
QImage partOf(const QImage& image, const QRect& part)
{
    if (part == image.rect())
        return image;
    const int depth = image.depth();
    if (depth % 8 != 0 || image.colorCount() > 0 || image.colorSpace().isValid() || image.devicePixelRatio() != 1.0
        || !image.rect().contains(part) || part.isEmpty())
        return image.copy(part);
    const uchar* first = image.constBits() + static_cast<qsizetype>(part.top()) * image.bytesPerLine()
        + static_cast<qsizetype>(part.left()) * (depth / 8);
    return QImage(first, part.width(), part.height(), image.bytesPerLine(), image.format());
}

const QImage* deviceCopyFor(QtTileImage& entry, const Rect& src, int w, int h, bool moving, int& copiesLeft)
{
    const std::int64_t frame = QtTileCache::instance().state().frame;
    for (QtDeviceCopy& copy : entry.copies) {
        if (copy.image.width() == w && copy.image.height() == h && copy.source == src) {
            copy.lastUsedFrame = frame;
            return &copy.image;
        }
    }
    if (moving || copiesLeft <= 0)
        return nullptr;
    --copiesLeft;
    QtDeviceCopy* slot = &entry.copies.front();
    for (QtDeviceCopy& copy : entry.copies) {
        const bool near = std::abs(copy.image.width() - w) <= 1 && std::abs(copy.image.height() - h) <= 1
            && copy.source == src;
        if (!copy.image.isNull() && !near)
            copy = QtDeviceCopy();
        if (copy.image.isNull() || copy.lastUsedFrame < slot->lastUsedFrame)
            slot = &copy;
    }
    const QRect part(static_cast<int>(src.left), static_cast<int>(src.top), static_cast<int>(src.width()),
                     static_cast<int>(src.height()));
    slot->image = partOf(entry.image, part).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    slot->source = src;
    slot->lastUsedFrame = frame;
    ++QtTileCache::instance().state().counters.deviceCopiesMade;
    return &slot->image;
}

// Draws the part of the image that covers the square into the snapped rectangle: an exact blit of a copy
// resampled to the on-screen size where it can, else scaled by the painter.
void drawImageTile(Canvas& canvas, QtTileImage& entry, bool own, const Rect& src,
                   const Rect& dst, bool moving, int& copiesLeft)
{
    Paint paint;
    paint.filterQuality = moving ? FilterQuality::low : FilterQuality::high;
    const QImage& image = entry.image;
    const QTransform m = canvas.totalMatrix();
    if (own && m.type() <= QTransform::TxScale) {
        auto* device = dynamic_cast<QPainterCanvas*>(&canvas);
        const double ratio = device ? std::abs(device->deviceMatrix().m11() / m.m11()) : 1.0;
        const QRectF logical = m.mapRect(QRectF(dst.left, dst.top, dst.width(), dst.height()));
        const int x0 = static_cast<int>(std::lround(logical.left()));
        const int y0 = static_cast<int>(std::lround(logical.top()));
        const int w = static_cast<int>(std::lround(logical.width() * ratio));
        const int h = static_cast<int>(std::lround(logical.height() * ratio));
        const bool whole = src == Rect(0, 0, image.width(), image.height());
        const QImage* blit = nullptr;
        if (whole && w == image.width() && h == image.height()) {
            blit = &image;
        } else if (w > 0 && h > 0) {
            blit = deviceCopyFor(entry, src, w, h, moving, copiesLeft);
        }
        if (blit) {
            canvas.save();
            canvas.concat(m.inverted());
            canvas.drawImageRect(*blit, Rect(0, 0, blit->width(), blit->height()),
                                 Rect(x0, y0, x0 + w / ratio, y0 + h / ratio), Paint());
            canvas.restore();
            return;
        }
    }
    ++QtTileCache::instance().state().counters.squaresScaledByPainter;
    canvas.drawImageRect(image, src, dst, paint);
}

// How many levels below a square a frame looks for images to show it with until it has its own: a zoom-out
// from one level's native zoom to two levels further out (100 % to 24 %) finds the images it left.
constexpr int kFinerLevels = 2;

std::optional<QtTileKey> nearestAncestor(const QtTileCache::State& s, const QtTileKey& key)
{
    for (QtTileKey k = key; k.level > 0;) {
        k = QtTileKey{k.level - 1, k.x >> 1, k.y >> 1};
        if (s.images.count(k))
            return k;
    }
    return std::nullopt;
}

bool hasImageBelow(const QtTileCache::State& s, const QtTileKey& key, int levels)
{
    for (int l = 1; l <= levels && key.level + l <= kQtMaxLevel; ++l) {
        const int n = 1 << l;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                if (s.images.count(QtTileKey{key.level + l, key.x * n + x, key.y * n + y}))
                    return true;
            }
        }
    }
    return false;
}

// Draws a frame's squares from the images there are.
struct SquareDrawer {
    const CanvasPainter& painter;
    const PaintFrame& frame;
    Canvas& canvas;
    QtTileCache::State& s;
    Rect root;
    Rect active;
    bool moving = false;
    int copiesLeft = kDeviceCopiesPerFrame;

    // The part of the image that covers the square, into the square's snapped rectangle.
    void drawPart(const QtTileKey& imageKey, QtTileImage& entry, const Rect& square, bool own)
    {
        if (!entry.patches.empty())
            patchImage(painter, frame, imageKey, entry, root);
        const Rect wa = _qtTileWorldRect(imageKey, root);
        const double sa = wa.width();
        const double w = entry.image.width(), h = entry.image.height();
        const auto cx = [&](double v) { return std::clamp((v - wa.left) / sa * w, 0.0, w); };
        const auto cy = [&](double v) { return std::clamp((v - wa.top) / sa * h, 0.0, h); };
        const Rect src(cx(square.left), cy(square.top), cx(square.right), cy(square.bottom));
        const CanvasPainterInputs& in = painter.inputs();
        const Rect d = snapRectToDevicePx(square, in.offset, in.scale);
        entry.lastDrawnFrame = s.frame;
        canvas.save();
        canvas.clipRect(d, false);
        drawImageTile(canvas, entry, own, src, d, moving, copiesLeft);
        canvas.restore();
    }

    struct StandIns {
        bool finer = false;   // some part from a descendant's image
        bool coarser = false; // some part from the ancestor's
        std::vector<Rect> uncovered;
    };
    // A square without its own image: the images of its descendants within `levels` where there are any
    // (reduced, they stay sharp), the ancestor's elsewhere (magnified); what neither covers is left over.
    void drawStandIns(const QtTileKey& key, const Rect& square, const std::optional<QtTileKey>& ancestor, int levels,
                      StandIns& out)
    {
        if (const auto it = s.images.find(key); it != s.images.end()) {
            drawPart(key, it->second, square, false);
            out.finer = true;
            return;
        }
        if (levels > 0 && hasImageBelow(s, key, levels)) {
            for (const QtTileKey& child : childrenOf(key)) {
                const Rect part = _qtTileWorldRect(child, root);
                if (!emptyRect(intersection(part, active)) && hasContent(s, part))
                    drawStandIns(child, part, ancestor, levels - 1, out);
            }
            return;
        }
        if (ancestor) {
            drawPart(*ancestor, s.images.at(*ancestor), square, false);
            out.coarser = true;
            return;
        }
        out.uncovered.push_back(square);
    }
};

} // namespace

// ---- Geometry ----

std::vector<Rect> _qtRootContentBounds(const CanvasPainter& painter)
{
    QtTileCache::State& s = QtTileCache::instance().state();
    if (painter.inputs().canvasUnbounded)
        refineStationBoundsForRoot(painter, s);
    const TileMargins m = tileMarginsFor(*painter.inputs().metroLines);
    std::vector<Rect> out;
    out.reserve(s.segmentBounds.size() + s.stationBounds.size() + s.objectBounds.size());
    for (const Rect& r : s.segmentBounds)
        out.emplace_back(r.left - m.maxW, r.top - m.maxW, r.right + m.maxW, r.bottom + m.maxW);
    out.insert(out.end(), s.stationBounds.begin(), s.stationBounds.end());
    out.insert(out.end(), s.objectBounds.begin(), s.objectBounds.end());
    return out;
}

Rect _computeQtRootRect(const CanvasPainter& painter)
{
    _refreshV2TileStructures(painter);
    const CanvasPainterInputs& in = painter.inputs();
    return computeQtRootRect(in.canvasUnbounded, in.canvasWidth, in.canvasHeight, _qtRootContentBounds(painter));
}

int qtNativeLevel(const Rect& root, double scale, double devicePixelRatio)
{
    const double a = root.width() * scale * devicePixelRatio / kQtTilePixels;
    if (!(a > 1))
        return 0;
    const double level = std::ceil(std::log2(a));
    return static_cast<int>(std::clamp(level, 0.0, static_cast<double>(kQtMaxLevel)));
}

Rect _qtTileWorldRect(const QtTileKey& key, const Rect& root)
{
    const double side = root.width() / static_cast<double>(1 << key.level);
    const double left = root.left + key.x * side;
    const double top = root.top + key.y * side;
    return Rect(left, top, left + side, top + side);
}

Point snapWorldToDevicePx(Point world, Point offset, double scale)
{
    return Point((std::round(world.x * scale + offset.x) - offset.x) / scale,
                 (std::round(world.y * scale + offset.y) - offset.y) / scale);
}

Rect snapRectToDevicePx(const Rect& world, Point offset, double scale)
{
    const Point a = snapWorldToDevicePx(world.topLeft(), offset, scale);
    const Point b = snapWorldToDevicePx(world.bottomRight(), offset, scale);
    return Rect(a.x, a.y, b.x, b.y);
}

// ---- A frame ----

void _drawQtTiles(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    Canvas* canvas = target.rawCanvas();
    const Rect active = frame.occluder;
    if (!canvas || emptyRect(active) || !frame.lineCache)
        return;
    const CanvasPainterInputs& in = painter.inputs();
    QtTileCache::State& s = QtTileCache::instance().state();
    ++s.frame;
    PainterHooks& hooks = painterHooks();

    // The station passes follow the lists meanwhile: the grid below asks nothing of them.
    const std::unique_ptr<json::detail::PartsInFlight> stationPasses = hooks.followStationPassesAside(painter, frame.lineCache);
    _applyQtRasterInvalidation(painter);
    _refreshV2TileStructures(painter);
    if (!s.qtRootRect)
        s.qtRootRect = _computeQtRootRect(painter);
    if (stationPasses)
        stationPasses->finish();
    const Rect root = *s.qtRootRect;
    if (!(root.width() > 0))
        return;

    const int level = qtNativeLevel(root, in.scale, painterEnvironment().firstViewDevicePixelRatio());
    const int n = 1 << level;
    const double side = root.width() / n;
    const auto clampIndex = [n](double v) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(n))); };
    const int row0 = clampIndex(std::floor((active.top - root.top) / side));
    const int row1 = clampIndex(std::ceil((active.bottom - root.top) / side));
    const int col0 = clampIndex(std::floor((active.left - root.left) / side));
    const int col1 = clampIndex(std::ceil((active.right - root.left) / side));

    int budget = 2;
    std::int64_t visited = 0, fromImages = 0, fromPictures = 0;
    QtFrameSquares squares;
    squares.frame = s.frame;
    squares.level = level;
    std::vector<Rect> fromPictureSquares;
    // Builds wait while the view moves; once its animation has ended they need not wait for the flag. A
    // zoom easing towards a zoom of this level ends on squares of this level: theirs start meanwhile.
    const bool moving = in.viewportInteractionActive && !in.viewportAtRest;
    const bool buildsWait = moving
        && !(in.viewportZoomTarget > 0
             && qtNativeLevel(root, in.viewportZoomTarget, painterEnvironment().firstViewDevicePixelRatio()) == level);
    SquareDrawer drawer{painter, frame, *canvas, s, root, active, moving};
    struct Wanted {
        bool sharpMeanwhile; // shown whole from finer images
        double distance;
        QtTileKey key;
        Rect square;
    };
    std::vector<Wanted> wanted;
    const Rect& view = emptyRect(frame.visible) ? active : frame.visible;
    const Point centre((view.left + view.right) / 2, (view.top + view.bottom) / 2);

    for (int y = row0; y < row1; ++y) {
        for (int x = col0; x < col1; ++x) {
            ++s.counters.tilesWalked;
            const QtTileKey key{level, x, y};
            const Rect square = _qtTileWorldRect(key, root);
            if (!hasContent(s, square))
                continue;
            ++visited;
            if (const auto own = s.images.find(key); own != s.images.end()) {
                drawer.drawPart(key, own->second, square, true);
                ++fromImages;
                ++squares.own;
                continue;
            }
            SquareDrawer::StandIns standIns;
            drawer.drawStandIns(key, square, nearestAncestor(s, key), kFinerLevels, standIns);
            // What no image covers is drawn below, all such parts together, so a grid tile under several of
            // them replays once; only their visible part: the rest waits for the square's image.
            for (const Rect& part : standIns.uncovered) {
                const Rect shown = snapRectToDevicePx(intersection(part, active), in.offset, in.scale);
                if (!emptyRect(shown))
                    fromPictureSquares.push_back(shown);
            }
            squares.finer += standIns.finer ? 1 : 0;
            squares.coarser += standIns.coarser ? 1 : 0;
            squares.fromPictures += standIns.uncovered.empty() ? 0 : 1;
            ++(standIns.finer || standIns.coarser ? fromImages : fromPictures);
            // A square drawn from other levels or from its pictures asks for its own image.
            if (!s.inFlight.count(key) && !buildsWait) {
                const double dx = (square.left + square.right) / 2 - centre.x;
                const double dy = (square.top + square.bottom) / 2 - centre.y;
                const bool sharp = standIns.finer && !standIns.coarser && standIns.uncovered.empty();
                wanted.push_back({sharp, dx * dx + dy * dy, key, square});
            }
        }
    }
    const int copiesLeft = drawer.copiesLeft;

    // The squares that show blurred before those reduced from finer images, which already look sharp; in
    // each, the nearest the middle of the view first: where the eye is, and what a zoom keeps in view.
    std::stable_sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) {
        return a.sharpMeanwhile != b.sharpMeanwhile ? b.sharpMeanwhile : a.distance < b.distance;
    });
    for (const Wanted& w : wanted) {
        if (budget <= 0)
            break;
        startBuild(painter, frame.lineCache, w.key, w.square);
        --budget;
    }

    if (!fromPictureSquares.empty()) {
        QPainterPath area;
        Rect bounds = fromPictureSquares.front();
        for (const Rect& d : fromPictureSquares) {
            area.addRect(toQRectF(d));
            bounds = Rect(std::min(bounds.left, d.left), std::min(bounds.top, d.top), std::max(bounds.right, d.right),
                          std::max(bounds.bottom, d.bottom));
        }
        std::size_t gridTiles = 0;
        forEachTileKey(bounds, [&](V2TileKey k) { gridTiles += s.occupied.count(k); });
        const bool direct = gridTiles > s.directFallbackTiles;
        std::vector<TilePictureSet> tiles;
        std::vector<int> stations;
        std::unordered_set<int> stationTaken;
        if (!direct)
            tiles = recordTilePictures(painter, fromPictureSquares, *frame.lineCache);
        for (const Rect& d : direct ? std::vector<Rect>{} : fromPictureSquares) {
            for (int i : _stationIndicesForWorldRect(d)) {
                if (stationTaken.insert(i).second)
                    stations.push_back(i);
            }
        }
        canvas->save();
        double covered = 0;
        for (const Rect& d : fromPictureSquares)
            covered += d.width() * d.height();
        // The squares never overlap: when they fill their bounds a rectangle clips them (a path clip costs
        // every later draw call).
        if (std::abs(covered - bounds.width() * bounds.height()) <= 1e-6 * covered)
            canvas->clipRect(bounds, false);
        else
            canvas->clipPath(area.simplified(), false);
        if (direct) {
            ++s.counters.directFallbacks;
            drawDirectly(painter, target, frame, bounds);
        } else {
            SideBySideReplay sideBySide(*canvas, tiles, s.replayThreads);
            countSideBySide(sideBySide.run(replayLowerSlices));
            reportLowerSlices(tiles);
            PaintFrame halo = frame;
            halo.occluder = bounds;
            hooks.drawStationGlyphEffects(painter, target, halo, Color(0xFFFFFFFFu), stations, 0.0, 1.25,
                                          in.scale * in.rasterPixelRatio);
            countSideBySide(sideBySide.run(replayUpper));
        }
        canvas->restore();
    }

    squares.visible = visited;
    s.lastFrame = squares;
    RenderDebugProbe& probe = RenderDebugProbe::instance();
    probe.recordTileStats(in.pauseTileOccluder, visited, fromImages);
    if (fromImages + fromPictures > 0)
        probe.recordTileCacheBatch(fromImages, fromPictures);
    if (copiesLeft < kDeviceCopiesPerFrame)
        trimImages(s);
    if (moving)
        return;
    // Some images still show resampled by the painter: another frame makes their copies.
    if (copiesLeft == 0)
        painterEnvironment().frameRequester().requestFrame();

    for (int l = 0; l <= 1 && budget >= 1; ++l) {
        const int count = 1 << l;
        for (int y = 0; y < count && budget >= 1; ++y) {
            for (int x = 0; x < count && budget >= 1; ++x) {
                const QtTileKey key{l, x, y};
                if (s.images.count(key) || s.inFlight.count(key))
                    continue;
                const Rect square = _qtTileWorldRect(key, root);
                if (!hasContent(s, square))
                    continue;
                // Children on their way make the square cheaper than drawing it: it waits for them.
                if (childrenState(s, key, root) == Children::pending)
                    continue;
                startBuild(painter, frame.lineCache, key, square);
                --budget;
            }
        }
    }
}

void _drawV2TileBoundaries(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    const double scale = painter.inputs().scale;
    forEachTileKey(frame.occluder, [&](V2TileKey key) {
        const Rect r = v2TileRect(key);
        target.drawRect(r, Paint::fill(kGridFill));
        target.drawRect(r, Paint::stroke(kGridStroke, 1.5 / scale));
    });
}

} // namespace vel
