/*
 * Times two steps over generated maps of three sizes: resolving the geometry of arcs and biarcs,
 * and building segment objects from an already parsed JSON document. Both benchmarks get their
 * segments through the same reader, and the resolving one mixes in random biarcs. Maps are
 * generated outside the timed loops.
 */
#include "json/value.h"
#include "models/functions/arc_geometry_resolver.h"
#include "models/segments/base_segment.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace vel;

namespace {

std::vector<SegmentPtr> readSegments(const json::Value& document)
{
    std::vector<SegmentPtr> segments;
    // A key the document lacks is skipped, so the result may be empty; lines come before biarcs.
    for (const char* key : {"lines", "biarcs"})
        if (const json::Value* list = document.find(key))
            for (const json::Value& item : list->asArray())
                segments.push_back(BaseSegment::fromJson(item));
    return segments;
}

// Biarcs between random grid points with random 45-degree tangents, as a user draws them.
std::vector<SegmentPtr> randomBiarcs(std::size_t count)
{
    // The fixed seed repeats the same biarcs on each run of a build, which keeps timings
    // comparable.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> grid(-200, 200);
    std::uniform_int_distribution<int> octant(0, 7);
    auto tangent = [&] {
        // atan(1) is π/4, so a draw of 2 gives 90 degrees.
        const double a = octant(rng) * std::atan(1.0);
        return Point{std::cos(a), std::sin(a)};
    };
    std::vector<SegmentPtr> out;
    for (std::size_t i = 0; i < count; ++i) {
        SegmentFields f;
        // Coordinates run from -2000 to 2000 in steps of 10; nothing keeps start and end apart.
        f.start = {grid(rng) * 10.0, grid(rng) * 10.0};
        f.end = {grid(rng) * 10.0, grid(rng) * 10.0};
        f.entryTangent = tangent();
        f.exitTangent = tangent();
        out.push_back(std::make_shared<const BiarcSegment>(f));
    }
    return out;
}

// One paint's worth of resolution over every curved segment of the map.
void BM_ResolveCurves(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    std::vector<SegmentPtr> segments = readSegments(bench::generateMapDocument(size));
    // Whole-number division: 10 segments bring 2 biarcs, and fewer than 4 bring none.
    const std::vector<SegmentPtr> biarcs = randomBiarcs(segments.size() / 4);
    segments.insert(segments.end(), biarcs.begin(), biarcs.end());
    for (auto _ : state) {
        int resolved = 0;
        for (const SegmentPtr& s : segments) {
            if (const ArcSegment* arc = s->asArc())
                resolved += resolveArcGeometry(*arc).has_value();
            else if (const BiarcSegment* biarc = s->asBiarc())
                resolved += biarc->resolveGeometry().has_value();
        }
        benchmark::DoNotOptimize(resolved);
    }
    state.SetLabel(bench::nameOf(size));
    // Counts segments of other kinds too, though they only pass the two casts.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(segments.size()));
}
BENCHMARK(BM_ResolveCurves)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_SegmentsFromJson(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const json::Value document = bench::generateMapDocument(size);
    // Each iteration also times the release of the returned vector.
    for (auto _ : state)
        benchmark::DoNotOptimize(readSegments(document));
    state.SetLabel(bench::nameOf(size));
}
BENCHMARK(BM_SegmentsFromJson)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
