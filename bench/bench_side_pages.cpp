// The side pages over the generator's huge map: the shared snapshot as the worker reads it (reply →
// record → document → what the card shows), what the UI thread does once that result is in, the station
// scatter's paint at a new size and its paints after, and the render-probe read-out per frame and per
// sample.

#include "backend/backend_api_client.h"
#include "backend/http_call.h"
#include "json/write.h"
#include "pages/map/widgets/render_probe_overlay.h"
#include "pages/shared/shared_view_page.h"
#include "platform/process_memory.h"
#include "storage/map_serialisation.h"
#include "support/gui_bench_main.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

using namespace vel;

namespace {

const HttpReply& hugeReply()
{
    static const HttpReply reply = [] {
        HttpReply r;
        r.status = 200;
        r.contentType = "application/json";
        r.body = QByteArray::fromStdString(R"({"name":"Huge","data":)" +
                                           json::write(bench::generateMapEnvelope(bench::MapSize::Huge)) +
                                           R"(,"updated_at":"2025-03-07T18:04:09.512345Z"})");
        return r;
    }();
    return reply;
}

const SceneFigures& hugeFigures()
{
    static const SceneFigures figures = SceneFigures::of(MapSerialisation::fromJson(
        parseSharedReply(decodeBackendReply(hugeReply())).data));
    return figures;
}

void BM_SharedSnapshotReadOnWorkerHugeMap(benchmark::State& s)
{
    const HttpReply& reply = hugeReply();
    for (auto _ : s) {
        const MapRecord record = parseSharedReply(decodeBackendReply(reply));
        const MapSerialisationData data = MapSerialisation::fromJson(record.data);
        benchmark::DoNotOptimize(SceneFigures::of(data).stations.size());
    }
    s.counters["MB"] = static_cast<double>(reply.body.size()) / (1 << 20);
}
BENCHMARK(BM_SharedSnapshotReadOnWorkerHugeMap)->Unit(benchmark::kMillisecond);

// The UI thread's part once the worker's result is in: the summary with its card, laid out.
void BM_SharedSnapshotTakenOnUiHugeMap(benchmark::State& s)
{
    const SceneFigures& figures = hugeFigures();
    const MapRecord record = parseSharedReply(decodeBackendReply(hugeReply()));
    for (auto _ : s) {
        auto* summary = new SceneSummary(QString::fromStdString(record.name),
                                         sharedSubtitle(record.updatedAt, record.updatedAtMicros), figures);
        summary->adjustSize();
        s.PauseTiming();
        delete summary;
        s.ResumeTiming();
    }
    s.counters["stations"] = static_cast<double>(figures.stations.size());
}
BENCHMARK(BM_SharedSnapshotTakenOnUiHugeMap)->Unit(benchmark::kMillisecond);

// A paint after the card got its points or a new size: the points are mapped and drawn once.
void BM_ScatterPaintNewPointsHugeMap(benchmark::State& s)
{
    std::vector<QPointF> points = hugeFigures().stations;
    std::vector<QPointF> shifted = points;
    for (QPointF& p : shifted)
        p += QPointF(1, 1);
    StationScatter scatter(points);
    QImage target(scatter.size(), QImage::Format_ARGB32_Premultiplied);
    bool flip = false;
    for (auto _ : s) {
        s.PauseTiming();
        scatter.setPoints((flip = !flip) ? shifted : points);
        s.ResumeTiming();
        scatter.render(&target);
    }
}
BENCHMARK(BM_ScatterPaintNewPointsHugeMap)->Unit(benchmark::kMillisecond);

// Every other paint of the card.
void BM_ScatterPaintHugeMap(benchmark::State& s)
{
    StationScatter scatter(hugeFigures().stations);
    QImage target(scatter.size(), QImage::Format_ARGB32_Premultiplied);
    scatter.render(&target);
    for (auto _ : s)
        scatter.render(&target);
    s.counters["stations"] = static_cast<double>(hugeFigures().stations.size());
}
BENCHMARK(BM_ScatterPaintHugeMap)->Unit(benchmark::kMicrosecond);

struct Probe {
    FakeClock clock;
    FrameTimings timings;
    QWidget parent;
    RenderProbeOverlay overlay{{true}, clock, clock, ProcessMemory::current(), timings, &parent};
    Probe() { parent.resize(1600, 1000); }
    ~Probe() { overlay.setFlags({}); }
};

void BM_ProbeOverlayPerFrame(benchmark::State& s)
{
    Probe probe;
    const std::vector<FrameTiming> frame{{0, 0, 4000, 4000, 12'000}};
    for (auto _ : s)
        probe.timings.report(frame);
}
BENCHMARK(BM_ProbeOverlayPerFrame)->Unit(benchmark::kNanosecond);

void BM_ProbeOverlayPerSample(benchmark::State& s)
{
    Probe probe;
    const std::vector<FrameTiming> frame{{0, 0, 4000, 4000, 12'000}};
    for (auto _ : s) {
        probe.timings.report(frame);
        probe.clock.advance(RenderProbeOverlay::kSampleMillis);
    }
}
BENCHMARK(BM_ProbeOverlayPerSample)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return vel::bench::runWidgetBenchmarks(argc, argv); }
