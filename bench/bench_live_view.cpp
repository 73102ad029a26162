// The live view page in the application window at 1600 × 1000, fed the huge map by the loopback relay: the
// UI thread's hydrate of a snapshot (parsing and reading stay on the worker), a burst of snapshots coalesced,
// the resident memory after many snapshots, and the painter's first fitted frame of the huge map.

#include "backend/auth_provider.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "pages/live/live_view_page.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "provider/standard_map_data_services.h"
#include "storage/map_serialisation.h"
#include "strale_ui/strale_app.h"
#include "support/editor_bench.h"
#include "support/fake_backend.h"
#include "support/map_generator.h"
#include "support/memory_probe.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>

namespace vel {
namespace {

void waitFor(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The loopback relay on a thread of its own, as an outside relay would be: frames reach the page at the
// network's pace whatever its UI thread is doing.
class RelayThread : public QThread {
public:
    RelayThread()
    {
        start();
        while (!relay_)
            QThread::msleep(1);
    }
    ~RelayThread() override
    {
        quit();
        wait();
    }
    QString origin() const { return origin_; }
    void broadcast(const QString& frame)
    {
        test::FakeBackend* relay = relay_;
        QMetaObject::invokeMethod(relay, [relay, frame] { relay->broadcast(frame); }, Qt::QueuedConnection);
    }
    int openSockets()
    {
        int open = 0;
        test::FakeBackend* relay = relay_;
        QMetaObject::invokeMethod(relay, [relay, &open] { open = relay->openSockets(); }, Qt::BlockingQueuedConnection);
        return open;
    }

protected:
    void run() override
    {
        test::FakeBackend relay;
        origin_ = relay.origin();
        relay_ = &relay;
        exec();
        relay_ = nullptr;
    }

private:
    std::atomic<test::FakeBackend*> relay_{nullptr};
    QString origin_;
};

// The window with the live view page and the relay opposite; kept for the process (widgets cannot outlive
// the application).
struct LiveViewWindow {
    RelayThread relay;
    AuthProvider auth;
    StraleApp root{nullptr};
    std::unique_ptr<VelloriaApp> app;
    std::string envelope = json::write(MapSerialisation::withDerivedLists(bench::generateMapEnvelope(bench::MapSize::Huge)));

    LiveViewWindow()
    {
        setDefaultMapDataServices(standardMapDataServices());
        AppPlatform platform;
        platform.endpoints = Endpoints::allAt(relay.origin());
        app = std::make_unique<VelloriaApp>(root, auth, [] { return std::make_unique<SettingsProvider>(nullptr); },
                                            std::move(platform));
        root.resize(1600, 1000);
        app->router().go(QStringLiteral("/live/LT"));
        root.show();
        waitFor([&] { return relay.openSockets() == 1; });
    }

    LiveViewPage& page() { return *qobject_cast<LiveViewPage*>(root.page()); }

    QString frame(int n) const
    {
        return QStringLiteral("{\"map_name\":\"Map %1\",\"data\":").arg(n) + QString::fromStdString(envelope) +
               QStringLiteral(",\"sent_at\":\"2026-01-02T03:04:05.678Z\"}");
    }

    // Sends one snapshot and waits until it is shown and fitted.
    void show(int n)
    {
        const int before = page().hydrations();
        relay.broadcast(frame(n));
        waitFor([&] { return page().hydrations() > before; });
        waitFor([&] { return page().canvas() && !page().canvas()->state().wantsFrames(); });
    }

    static LiveViewWindow& kept()
    {
        static LiveViewWindow* window = new LiveViewWindow;
        return *window;
    }
};

// The UI thread's hydrate of one huge snapshot (manual time: the hydrate alone).
void BM_LiveViewHydrateHugeMap(benchmark::State& state)
{
    LiveViewWindow& w = LiveViewWindow::kept();
    int n = 0;
    for (auto _ : state) {
        w.show(++n);
        state.SetIterationTime(static_cast<double>(w.page().lastHydrateNanos()) / 1e9);
    }
    state.counters["frameMB"] = static_cast<double>(w.envelope.size()) / 1e6;
}
BENCHMARK(BM_LiveViewHydrateHugeMap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Twenty huge snapshots sent at once: how often they are decoded (one decoding, one waiting, the newest wins).
void BM_LiveViewBurstOfSnapshots(benchmark::State& state)
{
    LiveViewWindow& w = LiveViewWindow::kept();
    std::int64_t decoded = 0;
    for (auto _ : state) {
        const std::int64_t before = w.page().framesDecoded();
        for (int i = 0; i < 20; ++i)
            w.relay.broadcast(w.frame(1000 + i));
        waitFor([&] { return w.page().headerText() == QStringLiteral("Map 1019"); });
        decoded = w.page().framesDecoded() - before;
    }
    state.counters["decoded"] = static_cast<double>(decoded);
}
BENCHMARK(BM_LiveViewBurstOfSnapshots)->Unit(benchmark::kMillisecond)->Iterations(1);

// Resident memory after one huge snapshot and after twenty more, one after another.
void BM_LiveViewResidentAfterSnapshots(benchmark::State& state)
{
    LiveViewWindow& w = LiveViewWindow::kept();
    double ratio = 0.0;
    for (auto _ : state) {
        w.show(2000);
        const double one = static_cast<double>(bench::residentBytes());
        for (int i = 0; i < 20; ++i)
            w.show(2001 + i);
        const double twenty = static_cast<double>(bench::residentBytes());
        ratio = twenty / one;
        state.counters["afterOneMB"] = one / 1e6;
        state.counters["afterTwentyMB"] = twenty / 1e6;
    }
    state.counters["ratio"] = ratio;
}
BENCHMARK(BM_LiveViewResidentAfterSnapshots)->Unit(benchmark::kMillisecond)->Iterations(1);

// The painter's frame of the fitted huge map: the first after a snapshot, and warm ones after it.
void BM_LiveViewFittedFrame(benchmark::State& state)
{
    LiveViewWindow& w = LiveViewWindow::kept();
    w.show(3000);
    MapCanvas* canvas = w.page().canvas();
    QElapsedTimer first;
    first.start();
    canvas->repaint();
    const double firstMillis = static_cast<double>(first.nsecsElapsed()) / 1e6;
    for (auto _ : state)
        canvas->repaint();
    state.counters["first_ms"] = firstMillis;
    state.counters["canvasW"] = canvas->width();
    state.counters["canvasH"] = canvas->height();
}
BENCHMARK(BM_LiveViewFittedFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
} // namespace vel

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
