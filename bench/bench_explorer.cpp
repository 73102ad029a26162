// The explorer over the huge generated map with 1,000 collections in chains of eight that hold half its
// stations: a flatten of the whole scene; the panel following a drag of 1,000 stations (the store's
// notification and the panel's check that ids, names and parents stayed, on the next turn); a selection
// change; and painting the rows in view.

#include "history/editor_document.h"
#include "json/write.h"
#include "pages/professional/explorer_tree.h"
#include "pages/professional/widgets/explorer_panel.h"
#include "platform/clock.h"
#include "provider/app_color_scheme.h"
#include "strale_ui/strale_app.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QAbstractScrollArea>
#include <QCoreApplication>

using namespace vel;

namespace {

static_assert(sizeof(ExplorerRow) <= 120);

struct Scene {
    FakeClock clock;
    EditorDocument doc{clock};
    StraleApp root{std::make_shared<const ThemeData>(scheme(AppColorScheme::zinc, false), Density::compact())};
    QWidget* page = new QWidget;
    ExplorerPanel* panel = nullptr;
    std::vector<StationDataPtr> moved;

    Scene()
    {
        doc.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
        MapDataProvider& map = doc.map;
        // 125 chains of eight collections; every second station goes into one of them.
        std::vector<std::string> collections;
        for (int chain = 0; chain < 125; ++chain) {
            std::optional<std::string> parent;
            for (int depth = 0; depth < 8; ++depth) {
                parent = map.addCollection(parent);
                collections.push_back(*parent);
            }
        }
        for (std::size_t i = 0; i < map.stations.size(); i += 2)
            map.reparentStation(map.stations[i]->id, collections[(i / 2) % collections.size()]);
        // The same stations 1,000 of them moved, as a drag leaves them.
        moved = map.stations;
        for (std::size_t i = 0; i < 1000 && i < moved.size(); ++i) {
            auto copy = std::make_shared<StationData>(*moved[i]);
            copy->position = copy->position + Point{10, 0};
            moved[i] = copy;
        }
        root.setPage(page);
        panel = new ExplorerPanel({doc.map, doc.selection, doc.geometry, doc.engine, &clock}, {}, page);
        root.resize(400, 1000);
        root.show();
        panel->setGeometry(0, 0, 320, 1000);
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            clock.flush();
            QCoreApplication::processEvents();
        }
    }
};

Scene& scene()
{
    static Scene* s = new Scene;
    return *s;
}

void BM_ExplorerFlatten(benchmark::State& state)
{
    Scene& s = scene();
    std::size_t rows = 0;
    for (auto _ : state) {
        const ExplorerRows flat = flattenExplorerTree(s.doc.map, {});
        rows = flat.size();
        benchmark::DoNotOptimize(flat.rows.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["bytesPerRow"] = static_cast<double>(sizeof(ExplorerRow));
}
BENCHMARK(BM_ExplorerFlatten)->Unit(benchmark::kMillisecond);

void BM_ExplorerFollowsStationDrag(benchmark::State& state)
{
    Scene& s = scene();
    MapDataProvider& map = s.doc.map;
    const int builds = s.panel->builds();
    for (auto _ : state) {
        // The records swap in place, as a drag's step replaces them.
        std::swap(map.stations, s.moved);
        map.notifyListeners();
        s.clock.flush();
    }
    state.counters["flattens"] = s.panel->builds() - builds;
}
BENCHMARK(BM_ExplorerFollowsStationDrag)->Unit(benchmark::kMicrosecond);

// The same with the panel hidden: the store's own part of the notification, and a hidden panel's.
void BM_ExplorerHiddenFollowsStationDrag(benchmark::State& state)
{
    Scene& s = scene();
    MapDataProvider& map = s.doc.map;
    s.panel->hide();
    for (auto _ : state) {
        std::swap(map.stations, s.moved);
        map.notifyListeners();
        s.clock.flush();
    }
    s.panel->show();
    s.settle();
}
BENCHMARK(BM_ExplorerHiddenFollowsStationDrag)->Unit(benchmark::kMicrosecond);

void BM_ExplorerSelectionChange(benchmark::State& state)
{
    Scene& s = scene();
    const std::string a = s.doc.map.stations[1]->id;
    const std::string b = s.doc.map.stations[3]->id;
    const int builds = s.panel->builds();
    bool flip = false;
    for (auto _ : state) {
        s.doc.selection.selectStation((flip = !flip) ? a : b);
        s.clock.flush();
    }
    state.counters["flattens"] = s.panel->builds() - builds;
}
BENCHMARK(BM_ExplorerSelectionChange)->Unit(benchmark::kMicrosecond);

void BM_ExplorerPaintVisibleRows(benchmark::State& state)
{
    Scene& s = scene();
    QWidget* viewport = s.panel->list()->viewport();
    for (auto _ : state)
        viewport->repaint();
    state.counters["rowsInView"] = static_cast<double>(viewport->height() / s.panel->rowHeight());
}
BENCHMARK(BM_ExplorerPaintVisibleRows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
