// The station pass as the frame runs it: every station of the large map (both layers, labels included)
// recorded into a display list from warm caches, again after one station moved, and from cold caches; a
// view of a hundredth of the huge map; and a view of about 150 stations painted onto a 1600 × 1000 image.

#include "models/functions/join_radii.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/lines/lines.h"
#include "rendering/painter_environment.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/stations/stations.h"
#include "rendering/text/web_font_loader.h"
#include "storage/map_serialisation.h"
#include "support/map_generator.h"
#include "support/painter_documents.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <cmath>

using namespace vel;

namespace {

// The station pass needs the bundled fonts and the program's painter hooks, set up once the GUI
// application exists.
void ensureApplication()
{
    bench::ensureGuiApplication();
    // The comma expression runs both set-up calls in order and yields true, so the static's one
    // initialisation runs them on the first call only. Later benchmarks in the same process still
    // call ensureGuiApplication, then skip the rest.
    static const bool ready = (WebFontLoader::instance().registerBundledFonts(), installProgramPainterHooks(), true);
    (void)ready;
}

// The document as the canvas hands it over: shared snapshots made once per revision, with the line
// topology built once for them.
struct Snapshot {
    Shared<std::vector<SegmentPtr>> segments;
    Shared<std::vector<MetroLinePtr>> lines;
    Shared<std::vector<StationDataPtr>> stations;
    Shared<std::vector<GlyphPtr>> glyphs;
    Shared<StringSet> hiddenStations;
    std::shared_ptr<const LineRenderCache> lineCache;
    Rect extent; // around every station
};

// Builds a size's snapshot on first request and returns the same object afterwards. Painters made
// from it in different iterations therefore share the same list pointers.
const Snapshot& snapshot(bench::MapSize size)
{
    static Snapshot maps[3];
    // The enum value is the array index, so it has to lie between 0 and 2.
    Snapshot& s = maps[static_cast<int>(size)];
    // A non-null segment list doubles as the mark that this size is already built.
    if (s.segments)
        return s;
    MapSerialisationData map = MapSerialisation::fromJson(bench::generateMapEnvelope(size));
    s.segments = std::make_shared<std::vector<SegmentPtr>>(std::move(map.segments));
    s.lines = std::make_shared<std::vector<MetroLinePtr>>(std::move(map.metroLines));
    s.stations = std::make_shared<std::vector<StationDataPtr>>(std::move(map.stations));
    s.glyphs = std::make_shared<std::vector<GlyphPtr>>(std::move(map.glyphs));
    s.hiddenStations = std::make_shared<StringSet>(map.hiddenStationIds);
    // Reads the segments through the snapshot because map.segments has been moved from by now; the
    // arc and stub z-indices are still in map.
    s.lineCache = buildLineRenderCache(map.arcZIndices, buildEffectiveCornerRadii(*s.segments), *s.segments,
                                       map.stubZIndices);
    // An inside-out rectangle, so the first station sets all four sides: one at (30, 40) gives
    // left = right = 30 and top = bottom = 40. With no stations it would stay inside out.
    s.extent = Rect(1e300, 1e300, -1e300, -1e300);
    for (const StationDataPtr& st : *s.stations) {
        s.extent.left = std::min(s.extent.left, st->position.x);
        s.extent.top = std::min(s.extent.top, st->position.y);
        s.extent.right = std::max(s.extent.right, st->position.x);
        s.extent.bottom = std::max(s.extent.bottom, st->position.y);
    }
    return s;
}

// The station list is a parameter of its own so that a caller can pass an edited list while the
// segments, lines, glyphs and line cache stay those of the snapshot.
CanvasPainter painterOver(const Snapshot& s, Shared<std::vector<StationDataPtr>> stations, double scale = 1.0,
                          Point offset = {})
{
    CanvasPainterInputs in;
    in.activeLineId = 1;
    in.segments = s.segments;
    in.metroLines = s.lines;
    in.stations = std::move(stations);
    in.glyphs = s.glyphs;
    in.hiddenStationIds = s.hiddenStations;
    in.lineRenderCache = s.lineCache;
    in.scale = scale;
    in.offset = offset;
    in.canvasUnbounded = true;
    in.skipTileCache = true;
    return CanvasPainter(std::move(in));
}

// The same rectangle serves as visible, active and occluder area, and the line cache is the one
// the painter gets from the snapshot.
PaintFrame frameOver(const Snapshot& s, const Rect& rect)
{
    PaintFrame frame;
    frame.visible = rect;
    frame.active = rect;
    frame.occluder = rect;
    frame.lineCache = s.lineCache;
    return frame;
}

// The extent covers station positions only, so callers widen it to take in what is drawn around
// the outermost ones. Growing 0..100 by 200 gives -200..300.
Rect grown(const Rect& r, double by)
{
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

// Both layers of every station into a display list.
std::size_t recordWholePass(const CanvasPainter& painter, const PaintFrame& frame)
{
    RecordingCanvas recording;
    CanvasDrawTarget target(recording);
    painterHooks().drawStations(painter, target, frame);
    const std::size_t ops = recording.opCount();
    benchmark::DoNotOptimize(recording.endRecording());
    return ops;
}

void BM_LargeMapWholePassWarm(benchmark::State& state)
{
    ensureApplication();
    const Snapshot& s = snapshot(bench::MapSize::Large);
    const PaintFrame frame = frameOver(s, grown(s.extent, 200));
    // An untimed pass fills the caches before the loop. This painter is a temporary, so what stays
    // warm is the state kept outside it, which resetPainterProcessState clears in the cold
    // benchmark.
    recordWholePass(painterOver(s, s.stations), frame);
    std::size_t ops = 0;
    for (auto _ : state) {
        // A new painter over the same lists, as every frame builds.
        ops = recordWholePass(painterOver(s, s.stations), frame);
        benchmark::DoNotOptimize(ops);
    }
    state.counters["ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_LargeMapWholePassWarm)->Unit(benchmark::kMillisecond);

void BM_LargeMapWholePassAfterMovingOneStation(benchmark::State& state)
{
    ensureApplication();
    const Snapshot& s = snapshot(bench::MapSize::Large);
    const PaintFrame frame = frameOver(s, grown(s.extent, 200));
    recordWholePass(painterOver(s, s.stations), frame);
    std::size_t which = 0;
    double step = 10;
    for (auto _ : state) {
        // The store's next station list: one record replaced by its moved copy.
        auto stations = std::make_shared<std::vector<StationDataPtr>>(*s.stations);
        // Each iteration copies the original list, so moves don't add up and one record differs
        // from the warmed list. The stride of 97 picks a different station from one iteration to
        // the next: with 1,000 stations it goes 97, 194 and so on to 970, then 67. The copy of the
        // list is part of the measured time.
        which = (which + 97) % stations->size();
        StationData::Changes moved;
        moved.position = (*stations)[which]->position + Point(step, 0);
        step = -step;
        (*stations)[which] = (*stations)[which]->copyWith(moved);
        benchmark::DoNotOptimize(recordWholePass(painterOver(s, stations), frame));
    }
}
BENCHMARK(BM_LargeMapWholePassAfterMovingOneStation)->Unit(benchmark::kMillisecond);

void BM_LargeMapWholePassCold(benchmark::State& state)
{
    ensureApplication();
    const Snapshot& s = snapshot(bench::MapSize::Large);
    const PaintFrame frame = frameOver(s, grown(s.extent, 200));
    for (auto _ : state) {
        // Clearing the caches is kept out of the timing. The line cache is built with the snapshot
        // before the loop, so building it isn't measured either.
        state.PauseTiming();
        // Every painter cache, the label layouts included.
        resetPainterProcessState();
        state.ResumeTiming();
        benchmark::DoNotOptimize(recordWholePass(painterOver(s, s.stations), frame));
    }
}
BENCHMARK(BM_LargeMapWholePassCold)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_HugeMapHundredthView(benchmark::State& state)
{
    ensureApplication();
    const Snapshot& s = snapshot(bench::MapSize::Huge);
    const Point c = s.extent.center();
    // A tenth of the width times a tenth of the height is a hundredth of the area, centred on the
    // map.
    const double w = s.extent.width() / 10;
    const double h = s.extent.height() / 10;
    const PaintFrame frame = frameOver(s, Rect(c.x - w / 2, c.y - h / 2, c.x + w / 2, c.y + h / 2));
    const PaintFrame whole = frameOver(s, grown(s.extent, 200));
    // Warms the caches with the whole map rather than the small view, so the loop runs with far
    // more cached than it shows.
    recordWholePass(painterOver(s, s.stations), whole);
    std::size_t ops = 0;
    for (auto _ : state) {
        ops = recordWholePass(painterOver(s, s.stations), frame);
        benchmark::DoNotOptimize(ops);
    }
    state.counters["ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_HugeMapHundredthView)->Unit(benchmark::kMicrosecond);

void BM_LargeMapViewPaintedOntoImage(benchmark::State& state)
{
    ensureApplication();
    const Snapshot& s = snapshot(bench::MapSize::Large);
    // A 16:10 view around the middle holding about 150 stations.
    const Point c = s.extent.center();
    // First guess, as if stations were spread evenly: the area holding 150 of them, times 1.6, is
    // the square of a 16:10 view's width. An extent of 8000 × 5000 with 1,000 stations gives an
    // area of 6,000,000 and a width of about 3098.
    double w = std::sqrt(s.extent.width() * s.extent.height() * 150.0 / s.stations->size() * 1.6);
    Rect view;
    for (int attempt = 0; attempt < 40; ++attempt) {
        // Half the height is w / 3.2, because the height is w / 1.6.
        view = Rect(c.x - w / 2, c.y - w / 3.2, c.x + w / 2, c.y + w / 3.2);
        int inside = 0;
        for (const StationDataPtr& st : *s.stations)
            inside += st->position.x >= view.left && st->position.x <= view.right && st->position.y >= view.top
                && st->position.y <= view.bottom;
        // Accepts 142 to 158 stations. If no attempt gets there, the last view tried is used.
        if (std::abs(inside - 150) <= 8)
            break;
        // The count grows roughly with the area, the square of the width, hence the root: 600
        // stations inside halve the width. Taking at least 1 avoids dividing by zero when the view
        // is empty.
        w *= std::sqrt(150.0 / std::max(inside, 1));
    }
    // One scale fits both directions since view and image are both 16:10: a 3200 × 2000 view gets
    // 0.5. The offset then puts the view's top left corner at pixel (0, 0).
    const double scale = 1600 / view.width();
    const Point offset(-view.left * scale, -view.top * scale);
    const PaintFrame frame = frameOver(s, view);
    QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    const auto paint = [&]() {
        image.fill(Qt::white);
        QPainterCanvas canvas(image);
        CanvasDrawTarget target(canvas);
        // Translating before scaling keeps the offset in pixels, so a point lands at position *
        // scale + offset. The painter is given the same two values.
        target.translate(offset.x, offset.y);
        target.scale(scale, scale);
        painterHooks().drawStations(painterOver(s, s.stations, scale, offset), target, frame);
    };
    // Fills the caches before the timed paints.
    paint();
    // Counted again for the report, because the search may settle on a number other than 150.
    int shown = 0;
    for (const StationDataPtr& st : *s.stations)
        shown += st->position.x >= view.left && st->position.x <= view.right && st->position.y >= view.top
            && st->position.y <= view.bottom;
    for (auto _ : state)
        paint();
    state.counters["stations"] = shown;
    state.counters["zoom"] = scale;
}
BENCHMARK(BM_LargeMapViewPaintedOntoImage)->Unit(benchmark::kMillisecond);

} // namespace
