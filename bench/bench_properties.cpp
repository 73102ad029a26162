// The selection editor of "/standard" (the properties overlay over the canvas) on the huge generated map,
// with the program's store, command engine and widgets: selecting every station until the several-items
// editor shows, the Direction "North" over them until the panel has taken the change, and Visible over
// every station and segment. The counters say how often the map and the geometry state notified.

#include "backend/auth_provider.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "strale_ui/strale_app.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"
#include "widgets/properties/multi_properties.h"
#include "widgets/properties/properties_panel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace vel;

namespace {

struct Editor : bench::OfflineEditor {
    Editor() : OfflineEditor(1600, 1000, "/standard")
    {
        app->document().hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
        QCoreApplication::processEvents();
    }
    PropertiesPanel* panel() { return root.findChild<PropertiesPanel*>(); }
    IdSet stationIds() const
    {
        std::vector<std::string> ids;
        for (const StationDataPtr& s : app->document().map.stations)
            ids.push_back(s->id);
        return IdSet(ids.begin(), ids.end());
    }
    IdSet segmentIds() const
    {
        std::vector<std::string> ids;
        for (const SegmentPtr& s : app->document().map.segments)
            ids.push_back(s->id());
        return IdSet(ids.begin(), ids.end());
    }
};

Editor& editor()
{
    // Kept to the end of the process: the page must not outlive the application object's event loop.
    static Editor* e = new Editor;
    return *e;
}

void BM_PropertiesSelectAllStationsHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    PropertiesPanel* panel = e.panel();
    if (!panel) {
        s.SkipWithError("no properties panel");
        return;
    }
    const IdSet all = e.stationIds();
    for (auto _ : s) {
        s.PauseTiming();
        e.app->selection().clearSelection();
        panel->rebuildNow();
        QCoreApplication::processEvents();
        s.ResumeTiming();
        e.app->selection().setMultiSelection({}, {}, all);
        panel->rebuildNow();
        QCoreApplication::processEvents();
    }
    s.counters["stations"] = static_cast<double>(all.size());
}
BENCHMARK(BM_PropertiesSelectAllStationsHugeMap)->Unit(benchmark::kMillisecond);

void BM_PropertiesDirectionOverAllStationsHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    PropertiesPanel* panel = e.panel();
    if (!panel) {
        s.SkipWithError("no properties panel");
        return;
    }
    e.app->selection().setMultiSelection({}, {}, e.stationIds());
    panel->rebuildNow();
    QCoreApplication::processEvents();
    int notifications = 0;
    const Subscription counting = e.app->document().map.addListener([&notifications] { ++notifications; });
    const std::size_t events = e.app->history().events().size();
    int step = 0;
    for (auto _ : s) {
        auto* multi = qobject_cast<MultiProperties*>(panel->editor());
        if (!multi) {
            s.SkipWithError("no several-items editor");
            return;
        }
        multi->chooseDirection(step++ % 2 ? QStringLiteral("South") : QStringLiteral("North"));
        panel->rebuildNow();
        QCoreApplication::processEvents();
    }
    s.counters["notifications per edit"] = static_cast<double>(notifications) / static_cast<double>(s.iterations());
    s.counters["commands per edit"] =
        static_cast<double>(e.app->history().events().size() - events) / static_cast<double>(s.iterations());
}
BENCHMARK(BM_PropertiesDirectionOverAllStationsHugeMap)->Unit(benchmark::kMillisecond);

void BM_PropertiesVisibleOverAllItemsHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    PropertiesPanel* panel = e.panel();
    if (!panel) {
        s.SkipWithError("no properties panel");
        return;
    }
    const IdSet stations = e.stationIds();
    const IdSet segments = e.segmentIds();
    e.app->selection().setMultiSelection({}, segments, stations);
    panel->rebuildNow();
    QCoreApplication::processEvents();
    int notifications = 0;
    const Subscription counting = e.app->document().geometry.addListener([&notifications] { ++notifications; });
    const std::size_t events = e.app->history().events().size();
    for (auto _ : s) {
        auto* multi = qobject_cast<MultiProperties*>(panel->editor());
        if (!multi) {
            s.SkipWithError("no several-items editor");
            return;
        }
        multi->toggleVisibility();
        QCoreApplication::processEvents();
    }
    s.counters["items"] = static_cast<double>(stations.size() + segments.size());
    s.counters["geometry notifications per edit"] = static_cast<double>(notifications) / static_cast<double>(s.iterations());
    s.counters["commands per edit"] =
        static_cast<double>(e.app->history().events().size() - events) / static_cast<double>(s.iterations());
}
BENCHMARK(BM_PropertiesVisibleOverAllItemsHugeMap)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
