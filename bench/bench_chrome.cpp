// The window header's work in the running program, offscreen at 1600 × 1000 on the huge generated map at
// "/standard". With Edit open, each step box-selects a larger part of the stations (100 more a step, up
// to all 10,000), and the time is what the menu bar then does: asking for the menu and updating the open
// menu's rows in place (its one queued call, timed alone). With every menu closed the same steps must
// build nothing: the counter builds_per_step is the bar's builds over the steps. Last, one sample of the
// header's performance read-out.

#include "backend/auth_provider.h"
#include "editor_shared/chrome/header_perf_metrics.h"
#include "editor_shared/chrome/professional_header.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "strale_ui/menu.h"
#include "strale_ui/strale_app.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>

using namespace vel;

namespace {

struct Page : bench::OfflineEditor {
    std::vector<std::string> stationIds;
    std::size_t selected = 0;

    Page() : OfflineEditor(1600, 1000, "/standard")
    {
        app->document().hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
        for (const auto& station : app->document().map.stations)
            stationIds.push_back(station->id);
        app->document().selection.clearSelection();
        QCoreApplication::processEvents();
    }
    ProfessionalHeader& header() { return *qobject_cast<ProfessionalHeader*>(editor().header()); }
    EditorCoreState& editor() { return page(); }
    InAppMenuBar& bar() { return *header().menuBar(); }

    // The box takes in 100 more stations (from none again after all of them).
    void boxSelectStep()
    {
        selected = selected >= stationIds.size() ? 100 : std::min(stationIds.size(), selected + 100);
        app->document().selection.setMultiSelection({}, {}, IdSet(stationIds.begin(), stationIds.begin() + selected));
    }
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

Page& page()
{
    static Page* shared = new Page;
    return *shared;
}

void BM_MenuBarFollowsSelectionEditOpen(benchmark::State& state)
{
    Page& p = page();
    Menubar& menus = *p.bar().bar();
    menus.openIndex().setValue(1); // Edit
    p.settle();
    const int before = p.bar().builds();
    for (auto _ : state) {
        p.boxSelectStep();
        const auto start = std::chrono::steady_clock::now();
        QCoreApplication::sendPostedEvents(&p.bar(), QEvent::MetaCall);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        p.settle();
    }
    state.counters["builds_per_step"] = double(p.bar().builds() - before) / double(state.iterations());
    state.counters["stations_selected"] = double(p.selected);
    menus.closeAll();
    p.settle();
}
BENCHMARK(BM_MenuBarFollowsSelectionEditOpen)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(100);

// Of that work, asking the editor for the menu (with all 10,000 stations selected).
void BM_MenuDefinitionAllSelected(benchmark::State& state)
{
    Page& p = page();
    p.selected = p.stationIds.size() - 100;
    p.boxSelectStep();
    p.settle();
    for (auto _ : state)
        benchmark::DoNotOptimize(p.editor().buildMenuDefinition());
}
BENCHMARK(BM_MenuDefinitionAllSelected)->Unit(benchmark::kMicrosecond);

void BM_MenuBarClosedBuildsNothing(benchmark::State& state)
{
    Page& p = page();
    p.bar().bar()->closeAll();
    p.settle();
    const int before = p.bar().builds();
    for (auto _ : state) {
        p.boxSelectStep();
        p.settle();
    }
    state.counters["builds_per_step"] = double(p.bar().builds() - before) / double(state.iterations());
}
BENCHMARK(BM_MenuBarClosedBuildsNothing)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PerfReadoutSample(benchmark::State& state)
{
    HeaderPerfMetrics& metrics = *page().header().perfMetrics();
    for (auto _ : state)
        metrics.sample();
}
BENCHMARK(BM_PerfReadoutSample)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
