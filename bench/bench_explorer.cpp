// The explorer over the huge generated map with 1,000 collections in chains of eight that hold half its
// stations: a flatten of the whole scene; the panel following a drag of 1,000 stations (the store's
// notification and the panel's check that ids, names and parents stayed, on the next turn); a selection
// change; painting the rows in view; a dragged collection hovering rows of its own subtree (the acceptance
// test with its cycle walk); and an auto-scroll tick with the paint that follows it.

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
#include <QMouseEvent>
#include <QScrollBar>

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

// Pointer events as the window would deliver them to the row list.
void send(QWidget* viewport, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, viewport->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, {});
    QCoreApplication::sendEvent(viewport, &event);
}

// Takes the first row (the top of a chain of eight collections) and pulls it past the drag distance.
QPoint startDrag(Scene& s)
{
    QWidget* viewport = s.panel->list()->viewport();
    s.panel->list()->verticalScrollBar()->setValue(0);
    const QPoint from = s.panel->labelCell(0).center();
    send(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(viewport, QEvent::MouseMove, from + QPoint(0, 12), Qt::LeftButton);
    return from;
}

void endDrag(Scene& s, QPoint at)
{
    send(s.panel->list()->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    s.settle();
}

void BM_ExplorerDragHoverOverCollection(benchmark::State& state)
{
    Scene& s = scene();
    QWidget* viewport = s.panel->list()->viewport();
    const QPoint from = startDrag(s);
    // Its children at depths 4 and 8: each hover asks for acceptance and walks up to the dragged one.
    const QPoint near = s.panel->labelCell(3).center();
    const QPoint deep = s.panel->labelCell(7).center();
    bool flip = false;
    for (auto _ : state)
        send(viewport, QEvent::MouseMove, (flip = !flip) ? near : deep, Qt::LeftButton);
    state.counters["accepted"] = s.panel->dropHighlightRow() ? 1 : 0;
    endDrag(s, from);
}
BENCHMARK(BM_ExplorerDragHoverOverCollection)->Unit(benchmark::kMicrosecond);

// Up at full speed, then down: every tick moves the list; with paint, the window then draws what came
// into view.
void autoScroll(benchmark::State& state, bool paint)
{
    Scene& s = scene();
    QAbstractScrollArea* list = s.panel->list();
    QWidget* viewport = list->viewport();
    const QPoint from = startDrag(s);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    const QPoint above = viewport->mapFrom(list, QPoint(60, -10));
    const QPoint below = viewport->mapFrom(list, QPoint(60, list->height() + 10));
    bool flip = false;
    for (auto _ : state) {
        send(viewport, QEvent::MouseMove, (flip = !flip) ? above : below, Qt::LeftButton);
        s.panel->autoScrollTick();
        if (paint)
            QCoreApplication::processEvents();
    }
    endDrag(s, from);
}

void BM_ExplorerAutoScrollTickWithPaint(benchmark::State& state) { autoScroll(state, true); }
BENCHMARK(BM_ExplorerAutoScrollTickWithPaint)->Unit(benchmark::kMicrosecond);

// The tick alone: the step, the scroll and the drop target found again under the pointer.
void BM_ExplorerAutoScrollTick(benchmark::State& state) { autoScroll(state, false); }
BENCHMARK(BM_ExplorerAutoScrollTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
