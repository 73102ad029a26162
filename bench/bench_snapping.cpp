#include "models/functions/snap_engine_cache.h"
#include "models/functions/snap_engine_v2.h"
#include "models/metro_line.h"
#include "models/segments/base_segment.h"
#include "storage/map_serialisation.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <map>
#include <random>

using namespace vel;

namespace {

struct Document {
    std::vector<SegmentPtr> segments;
    std::vector<MetroLinePtr> lines;
    // The same segments as the engine sees them, for the plain path (converted once, outside the timing).
    std::vector<SnapSegment> snapSegments;
    LineWidths widths;
};

const Document& documentOf(bench::MapSize size)
{
    static std::map<bench::MapSize, Document> documents;
    auto [it, inserted] = documents.try_emplace(size);
    if (inserted) {
        MapSerialisationData file = MapSerialisation::fromJson(bench::generateMapEnvelope(size));
        Document& d = it->second;
        d.segments = std::move(file.segments);
        d.lines = std::move(file.metroLines);
        d.snapSegments = SnapSegment::fromAll(d.segments);
        d.widths = LineWidths::fromLines(d.lines);
    }
    return it->second;
}

struct Move {
    Point cursor;
    SnapOptions options;
};

// Pointer positions near track; while drawing, the line starts at the end of a nearby segment.
std::vector<Move> pointerMoves(const Document& d, bool drawing)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::size_t> anySegment(0, d.segments.size() - 1);
    std::uniform_real_distribution<double> offset(-20, 20);
    std::vector<Move> moves;
    for (int i = 0; i < 512; ++i) {
        const BaseSegment& s = *d.segments[anySegment(rng)];
        Move m;
        m.cursor = (s.start() + s.end()) / 2.0 + Point(offset(rng), offset(rng));
        if (drawing)
            m.options.lineStart = s.start();
        moves.push_back(std::move(m));
    }
    return moves;
}

std::int64_t activeLine(const Document& d) { return d.lines.empty() ? 1 : d.lines.front()->id; }

// One pointer move: a new cursor on an unchanged document (geometry prepared, nothing memoised).
void BM_SnapCursorCached(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    const auto moves = pointerMoves(d, state.range(1) != 0);
    SnapEngine engine;
    std::size_t i = 0;
    for (auto _ : state) {
        const Move& m = moves[i++ % moves.size()];
        benchmark::DoNotOptimize(engine.snap(1, d.segments, d.lines, activeLine(d), m.cursor, 1.0, m.options).snapped);
    }
    state.SetLabel(bench::nameOf(size));
    state.counters["segments"] = static_cast<double>(d.segments.size());
}
BENCHMARK(BM_SnapCursorCached)->ArgNames({"size", "drawing"})->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The plain path rebuilds every candidate per move; on the huge map one move takes minutes.
void BM_SnapCursorPlain(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    const auto moves = pointerMoves(d, false);
    std::size_t i = 0;
    for (auto _ : state) {
        const Move& m = moves[i++ % moves.size()];
        benchmark::DoNotOptimize(snapCursorV2(activeLine(d), d.snapSegments, d.widths, m.cursor, 1.0, m.options));
    }
    state.SetLabel(bench::nameOf(size));
    state.counters["segments"] = static_cast<double>(d.segments.size());
}
BENCHMARK(BM_SnapCursorPlain)->ArgName("size")->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapCursorPlain)->ArgName("size")->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first pointer move on a map just opened: every segment is converted, prepared and indexed.
void BM_SnapFirstMoveOnOpenedMap(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    const auto moves = pointerMoves(d, false);
    for (auto _ : state) {
        SnapEngine engine;
        benchmark::DoNotOptimize(engine.snap(1, d.segments, d.lines, activeLine(d), moves[0].cursor, 1.0).snapped);
    }
    state.SetLabel(bench::nameOf(size));
}
BENCHMARK(BM_SnapFirstMoveOnOpenedMap)->ArgName("size")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A new revision that left the segments alone (a station edit): the engine walks the list and finds
// nothing to prepare. Edits that change segments are measured through the store in bench_edit_then_move.
void BM_SnapAfterRevisionWithoutSegmentChange(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    const auto moves = pointerMoves(d, false);
    SnapEngine engine;
    std::uint64_t revision = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.snap(++revision, d.segments, d.lines, activeLine(d), moves[0].cursor, 1.0).snapped);
    state.SetLabel(bench::nameOf(size));
}
BENCHMARK(BM_SnapAfterRevisionWithoutSegmentChange)->ArgName("size")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
