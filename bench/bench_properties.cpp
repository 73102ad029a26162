// The selection editor of "/standard" (the properties overlay over the canvas) on the huge generated map,
// with the program's store, command engine and widgets: selecting every station until the several-items
// editor is made, laid out and painted, the Direction "North" over them until the panel has taken the
// change, and Visible over every station and segment. The counters say how often the map and the geometry
// state notified, and how long the rest of the window (the canvas drawing the change) took after that,
// untimed: that is the canvas's work, measured by the canvas benchmarks.

#include "backend/auth_provider.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "rendering/painter_environment.h"
#include "strale_ui/strale_app.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"
#include "widgets/properties/multi_properties.h"
#include "widgets/properties/properties_panel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

using namespace vel;

namespace {

struct Editor : bench::OfflineEditor {
    Editor() : OfflineEditor(1600, 1000, "/standard")
    {
        app->document().hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
        // The canvas builds the opened map's tiles over many turns.
        canvasTurn();
    }
    PropertiesPanel* panel() { return root.findChild<PropertiesPanel*>(); }
    bool canvasBusy()
    {
        UiTasks& tasks = painterEnvironment().uiTasks();
        return tasks.queuedCount() > 0 || tasks.runningWorkers() > 0;
    }
    // The rest of the window's reaction, in milliseconds: the canvas draws and builds what the change asks,
    // until its workers are done (they would otherwise run on into the next timed step).
    double canvasTurn()
    {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            painterEnvironment().uiTasks().drain();
            page().canvas()->repaint();
            if (!canvasBusy())
                break;
        }
        return static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
    // The panel as the next frame shows it: its editor's refresh for this turn run, laid out and painted
    // (on its own: a repaint of the see-through overlay would draw the canvas under it too).
    void showPanel(PropertiesPanel& panel)
    {
        if (panel.editor())
            QCoreApplication::sendPostedEvents(panel.editor(), QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (panelImage.size() != panel.size())
            panelImage = QImage(panel.size(), QImage::Format_ARGB32_Premultiplied);
        panel.render(&panelImage);
    }
    QImage panelImage;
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
    double canvasMs = 0;
    double firstCanvasMs = -1;
    for (auto _ : s) {
        s.PauseTiming();
        e.app->selection().clearSelection();
        panel->rebuildNow();
        e.canvasTurn();
        s.ResumeTiming();
        e.app->selection().setMultiSelection({}, {}, all);
        panel->rebuildNow();
        e.showPanel(*panel);
        s.PauseTiming();
        const double ms = e.canvasTurn();
        canvasMs += ms;
        if (firstCanvasMs < 0)
            firstCanvasMs = ms;
        s.ResumeTiming();
    }
    if (!qobject_cast<MultiProperties*>(panel->editor()))
        s.SkipWithError("no several-items editor");
    s.counters["stations"] = static_cast<double>(all.size());
    s.counters["canvas ms after"] = canvasMs / static_cast<double>(s.iterations());
    s.counters["first canvas ms after"] = firstCanvasMs;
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
    e.canvasTurn();
    int notifications = 0;
    double canvasMs = 0;
    const Subscription counting = e.app->document().map.addListener([&notifications] { ++notifications; });
    const std::size_t events = e.app->history().events().size();
    // Kept across the runs of the benchmark: each edit changes every station.
    static int step = 0;
    for (auto _ : s) {
        auto* multi = qobject_cast<MultiProperties*>(panel->editor());
        if (!multi) {
            s.SkipWithError("no several-items editor");
            return;
        }
        bench::perfControl("enable");
        multi->chooseDirection(step++ % 2 ? QStringLiteral("South") : QStringLiteral("North"));
        panel->rebuildNow();
        e.showPanel(*panel);
        bench::perfControl("disable");
        s.PauseTiming();
        canvasMs += e.canvasTurn();
        s.ResumeTiming();
    }
    s.counters["canvas ms after"] = canvasMs / static_cast<double>(s.iterations());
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
    e.canvasTurn();
    int notifications = 0;
    double canvasMs = 0;
    const Subscription counting = e.app->document().geometry.addListener([&notifications] { ++notifications; });
    const std::size_t events = e.app->history().events().size();
    for (auto _ : s) {
        auto* multi = qobject_cast<MultiProperties*>(panel->editor());
        if (!multi) {
            s.SkipWithError("no several-items editor");
            return;
        }
        multi->toggleVisibility();
        e.showPanel(*panel);
        s.PauseTiming();
        canvasMs += e.canvasTurn();
        s.ResumeTiming();
    }
    s.counters["canvas ms after"] = canvasMs / static_cast<double>(s.iterations());
    s.counters["items"] = static_cast<double>(stations.size() + segments.size());
    s.counters["geometry notifications per edit"] = static_cast<double>(notifications) / static_cast<double>(s.iterations());
    s.counters["commands per edit"] =
        static_cast<double>(e.app->history().events().size() - events) / static_cast<double>(s.iterations());
}
BENCHMARK(BM_PropertiesVisibleOverAllItemsHugeMap)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
