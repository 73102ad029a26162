#include "models/functions/snap_engine_cache.h"
#include "models/functions/snap_engine_v2.h"

#include "../tests/models/functions/snap_map_generator.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace vel;

namespace {

// large: 5,000 segments on 20 lines; huge: 25,000 segments on 100 lines, at the same density.
const snaptest::GeneratedSnapMap& mapOfSize(int size)
{
    static const auto large = snaptest::generateSnapMap(5000, 20, 6000, 11);
    static const auto huge = snaptest::generateSnapMap(25000, 100, 13400, 12);
    return size == 0 ? large : huge;
}

struct Move {
    Point cursor;
    SnapOptions options;
};

// Pointer positions near track; every other one draws from a segment end nearby.
std::vector<Move> pointerMoves(const snaptest::GeneratedSnapMap& map, bool drawing)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::size_t> anySegment(0, map.segments.size() - 1);
    std::uniform_real_distribution<double> offset(-20, 20);
    std::vector<Move> moves;
    for (int i = 0; i < 512; ++i) {
        const SnapSegment& s = map.segments[anySegment(rng)];
        Move m;
        m.cursor = (s.start + s.end) / 2.0 + Point(offset(rng), offset(rng));
        if (drawing)
            m.options.lineStart = s.start;
        moves.push_back(std::move(m));
    }
    return moves;
}

void BM_SnapCursorCached(benchmark::State& state)
{
    const auto& map = mapOfSize(static_cast<int>(state.range(0)));
    const auto moves = pointerMoves(map, state.range(1) != 0);
    SnapEngine engine;
    std::size_t i = 0;
    for (auto _ : state) {
        const Move& m = moves[i++ % moves.size()];
        benchmark::DoNotOptimize(engine.snap(1, map.segments, map.widths, 1, m.cursor, 1.0, m.options).snapped);
    }
    state.counters["segments"] = static_cast<double>(map.segments.size());
}
BENCHMARK(BM_SnapCursorCached)->ArgNames({"huge", "drawing"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_SnapCursorPlain(benchmark::State& state)
{
    const auto& map = mapOfSize(static_cast<int>(state.range(0)));
    const auto moves = pointerMoves(map, state.range(1) != 0);
    std::size_t i = 0;
    for (auto _ : state) {
        const Move& m = moves[i++ % moves.size()];
        benchmark::DoNotOptimize(snapCursorV2(1, map.segments, map.widths, m.cursor, 1.0, m.options));
    }
    state.counters["segments"] = static_cast<double>(map.segments.size());
}
BENCHMARK(BM_SnapCursorPlain)->ArgNames({"huge", "drawing"})->Args({0, 0})->Args({0, 1})->Iterations(3)
    ->Unit(benchmark::kMillisecond);
// One pointer move on the huge map takes minutes this way: a single run.
BENCHMARK(BM_SnapCursorPlain)->ArgNames({"huge", "drawing"})->Args({1, 0})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The cost of a document change: geometry prepared and indexed again on the next pointer move.
void BM_SnapEnginePrepare(benchmark::State& state)
{
    const auto& map = mapOfSize(static_cast<int>(state.range(0)));
    const auto moves = pointerMoves(map, false);
    SnapEngine engine;
    std::uint64_t revision = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.snap(++revision, map.segments, map.widths, 1, moves[0].cursor, 1.0).snapped);
}
BENCHMARK(BM_SnapEnginePrepare)->ArgName("huge")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
