// The line topology the painter draws with, over the generated maps.
#include "models/functions/join_radii.h"
#include "rendering/components/lines.h"
#include "support/map_generator.h"
#include "utils/map_serialisation.h"

#include <benchmark/benchmark.h>

#include <map>

using namespace vel;

namespace {

struct Document {
    MapDocumentParts parts;
    CornerRadiusMap cornerRadii;
};

const Document& documentOf(bench::MapSize size)
{
    static std::map<bench::MapSize, Document> documents;
    auto found = documents.find(size);
    if (found == documents.end()) {
        Document d{MapSerialisation::fromJson(bench::generateMapEnvelope(size)), {}};
        d.cornerRadii = buildEffectiveCornerRadii(d.parts.segments);
        found = documents.emplace(size, std::move(d)).first;
    }
    return found->second;
}

void describe(benchmark::State& state, const Document& d)
{
    std::size_t arcs = 0, biarcs = 0;
    for (const SegmentPtr& s : d.parts.segments) {
        arcs += s->isArc();
        biarcs += s->isBiarc();
    }
    state.counters["segments"] = static_cast<double>(d.parts.segments.size());
    state.counters["arcs"] = static_cast<double>(arcs);
    state.counters["biarcs"] = static_cast<double>(biarcs);
    state.counters["corners"] = static_cast<double>(d.cornerRadii.size());
}

// What the map canvas does when the document or the geometry state changed: the whole topology, with the
// index of all segment ends inside it.
void BM_BuildLineRenderCache(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    for (auto _ : state) {
        auto cache = buildLineRenderCache(d.parts.arcZIndices, d.cornerRadii, d.parts.segments, d.parts.stubZIndices);
        benchmark::DoNotOptimize(cache);
    }
    describe(state, d);
    state.SetLabel(bench::nameOf(size));
}
BENCHMARK(BM_BuildLineRenderCache)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The cap questions of one full paint: the degree at both ends of every segment, and for open ends whether
// the line goes on only below.
void BM_QuestionsAtEveryEnd(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    const auto cache =
        buildLineRenderCache(d.parts.arcZIndices, d.cornerRadii, d.parts.segments, d.parts.stubZIndices);
    for (auto _ : state) {
        int sum = 0;
        for (std::size_t i = 0; i < d.parts.segments.size(); ++i) {
            const BaseSegment& s = *d.parts.segments[i];
            for (const Point& end : {s.start(), s.end()}) {
                const int degree = _nodeDegreeAtNode(*cache, end);
                sum += degree;
                if (degree <= 1)
                    sum += _shouldUseButtAtHigherZConnection(*cache, i, s.lineId(), end, s.zIndex());
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(bench::nameOf(size));
}
BENCHMARK(BM_QuestionsAtEveryEnd)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
