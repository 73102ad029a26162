// Live sharing of the huge map with 100 edits of history to the loopback relay: the UI thread's share of a
// snapshot (the timer's capture and hand-off, and the frame handed to the socket), the time until the frame
// is handed to the socket, its bytes; and a relay that stops reading while 50 changes arrive.

#include "backend/auth_provider.h"
#include "editor_shared/live_share.h"
#include "history/editor_document.h"
#include "json/write.h"
#include "platform/clipboard_port.h"
#include "support/fake_backend.h"
#include "support/gui_bench_main.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>

namespace vel {
namespace {

class NoToasts : public ToastSink {
public:
    void showToast(ToastSeverity, const std::string&, const std::string&) override {}
};

// The huge map open with 100 edits in its history, shared with the relay.
struct SharedHugeMap {
    test::FakeBackend relay;
    EditorDocument doc;
    AuthProvider auth;
    NoToasts toasts;
    FakeClipboard clipboard;
    std::optional<LiveShare> share;
    std::size_t edits = 0;

    explicit SharedHugeMap(bool relayReads)
    {
        relay.answer("POST", "/api/v1/live/start", test::ScriptedReply::json(R"({"token":"LT"})"));
        relay.silentSockets = !relayReads;
        doc.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
        for (int i = 0; i < 100; ++i)
            edit();
        auth.setAccessToken("AT1");
        LiveChannelOptions channel;
        // A relay that stops reading also stops answering pings: the measurement is not about liveness.
        channel.pingIntervalMillis = 3'600'000;
        channel.pongTimeoutMillis = 3'600'000;
        share.emplace(LiveShare::Services{doc, auth, toasts, clipboard, qtScheduler(), systemClock(),
                                          [] { return std::string("Huge.vel"); }, {}, relay.origin(), nullptr, channel});
        share->startShareCanvas();
        while (!share->channel() && share->isStarting())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        waitUntilSent(1);
    }

    void edit()
    {
        const std::size_t i = (edits * 7919) % doc.map.stations.size();
        const std::string name = "Renamed " + std::to_string(edits++);
        doc.engine.executeKind(CommandKind::updateStation, [&] { doc.map.renameStation(static_cast<std::int64_t>(i), name); });
    }

    void waitUntilSent(std::int64_t frames)
    {
        while (share->channel() && share->channel()->framesSent() < frames)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

// Per snapshot: the UI thread's share when the timer fires (capture and hand-off to the worker), the UI
// thread's time in handing the written frame to the socket, the time from the timer until then, and the bytes.
void BM_LiveSnapshotOfTheHugeMap(benchmark::State& state)
{
    SharedHugeMap shared(true);
    LiveEditorChannel& channel = *shared.share->channel();
    std::int64_t bytes = 0;
    double handing = 0.0;
    double untilSocket = 0.0;
    QElapsedTimer sinceTimer;
    channel.setOnFrameSent([&](std::int64_t size, std::int64_t handNanos) {
        bytes = size;
        handing += static_cast<double>(handNanos) / 1e6;
        untilSocket += static_cast<double>(sinceTimer.nsecsElapsed()) / 1e6;
    });
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        shared.edit();
        state.ResumeTiming();
        sinceTimer.start();
        shared.share->pushLiveSnapshot();
        state.PauseTiming();
        shared.waitUntilSent(channel.framesSent() + 1);
        ++n;
        state.ResumeTiming();
    }
    state.counters["socketCall_ms"] = handing / n;
    state.counters["untilSocket_ms"] = untilSocket / n;
    state.counters["frameMB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_LiveSnapshotOfTheHugeMap)->Unit(benchmark::kMillisecond)->Iterations(20);

// A relay that has stopped reading while 50 changes arrive 120 ms apart: the snapshots held at most.
void BM_LiveRelayThatStopsReading(benchmark::State& state)
{
    SharedHugeMap shared(false);
    LiveEditorChannel& channel = *shared.share->channel();
    int held = 0;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            shared.edit();
            shared.share->pushLiveSnapshot();
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 120) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                held = std::max(held, channel.heldSnapshots());
            }
        }
    }
    state.counters["heldAtMost"] = held;
    state.counters["framesSent"] = static_cast<double>(channel.framesSent());
}
BENCHMARK(BM_LiveRelayThatStopsReading)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace vel

int main(int argc, char** argv) { return vel::bench::runWidgetBenchmarks(argc, argv); }
