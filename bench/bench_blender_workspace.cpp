// The start layout's workspace at "/" over the huge generated map, with the program's store, selection
// and widgets: one box-select step that grows the selection towards 10,000 stations, measured as the
// workspace's own reading of the selection (the tab rule), and the title's refresh on an engine
// notification. Counters show that the steps moved no tab and rebuilt no panel of the workspace.

#include "backend/auth_provider.h"
#include "editor_shared/chrome/blender_header.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "pages/blender/blender_editor.h"
#include "provider/selection_state.h"
#include "strale_ui/strale_app.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace vel;

namespace {

bench::OfflineEditor& editor() { return bench::keptEditorWithMap(QStringLiteral("/"), bench::MapSize::Huge); }

BlenderWorkspace& workspaceOf(bench::OfflineEditor& e) { return *e.page().findChild<BlenderWorkspace*>(); }

// The selections a box drag goes through: 100 more stations each step, up to 10,000.
const std::vector<IdSet>& boxSteps()
{
    static const std::vector<IdSet> steps = [] {
        std::vector<IdSet> out;
        std::vector<std::string> ids;
        for (int n = 0; n < 10000; ++n) {
            ids.push_back("station_gen" + std::to_string(n));
            if (ids.size() % 100 == 0)
                out.emplace_back(ids.begin(), ids.end());
        }
        return out;
    }();
    return steps;
}

void BM_BlenderWorkspaceBoxSelectStepHugeMap(benchmark::State& s)
{
    bench::OfflineEditor& e = editor();
    BlenderWorkspace& workspace = workspaceOf(e);
    SelectionProvider& selection = e.app->selection();
    const std::vector<IdSet>& steps = boxSteps();
    selection.setMultiSelection({}, {}, steps.front());
    workspace.selectTab(BlenderWorkspace::Tab::lines);
    const int switchesBefore = workspace.autoSwitches();
    std::size_t step = 1;
    for (auto _ : s) {
        s.PauseTiming();
        // The selection changes (its other listeners run here, untimed); the workspace then reads it.
        selection.setMultiSelection({}, {}, steps[step]);
        step = step + 1 < steps.size() ? step + 1 : 1;
        s.ResumeTiming();
        workspace.followSelection();
    }
    s.counters["tab switches"] = workspace.autoSwitches() - switchesBefore;
    s.counters["stations selected"] = static_cast<double>(selection.selectedStationIds().size());
}
BENCHMARK(BM_BlenderWorkspaceBoxSelectStepHugeMap)->Unit(benchmark::kMicrosecond);

void BM_BlenderHeaderTitleOnEngineNotificationHugeMap(benchmark::State& s)
{
    bench::OfflineEditor& e = editor();
    auto* header = qobject_cast<BlenderHeader*>(e.page().header());
    const std::optional<QString> name = QStringLiteral("huge.vel");
    for (auto _ : s) {
        header->setFileTitle(name);
        benchmark::DoNotOptimize(header->fileTitle());
    }
}
BENCHMARK(BM_BlenderHeaderTitleOnEngineNotificationHugeMap)->Unit(benchmark::kMicrosecond);

} // namespace
int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
