// The scene statistics footer over the huge generated map in the editor page at 1600 × 1000: what a
// pointer move over the canvas costs the footer (the page's refresh of its view and counts, answered from
// the cache), a pan's page rebuild with the view label, and the count after an edit of the document.

#include "backend/auth_provider.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/hud/scene_stats_footer.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/text/web_font_loader.h"
#include "strale_ui/strale_app.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMouseEvent>

using namespace vel;

namespace {

struct Editor : bench::OfflineEditor {
    Editor() : OfflineEditor(1600, 1000, "/standard")
    {
        app->document().hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
        page().canvasState().fitToScreenToViewport();
        QCoreApplication::processEvents();
    }
    SceneStatsFooter& footer() { return *qobject_cast<SceneStatsFooter*>(page().hudWidget()); }
};

// Never destroyed: its widgets cannot outlive the application, which is gone by the time statics go.
Editor& editor()
{
    static Editor* e = new Editor;
    return *e;
}

void BM_FooterOnPointerMoveHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    SceneStatsFooter& footer = e.footer();
    QWidget& canvas = *e.page().canvas();
    footer.refreshCounts();
    int step = 0;
    for (auto _ : s) {
        s.PauseTiming();
        // The move itself goes to the canvas (its hover and snapping are not the footer's).
        ++step;
        const QPointF at(400 + step % 200, 300 + step % 150);
        QMouseEvent move(QEvent::MouseMove, at, canvas.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &move);
        s.ResumeTiming();
        // The page's refresh of the footer for this event: its view and its counts (from the cache).
        footer.setView(e.page().viewportScale(), e.page().viewportX(), e.page().viewportY());
        footer.refreshCounts();
    }
    s.counters["counts"] = static_cast<double>(footer.cache().counts());
}
BENCHMARK(BM_FooterOnPointerMoveHugeMap)->Unit(benchmark::kMicrosecond);

void BM_FooterPanHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    EditorCoreState& page = e.page();
    SceneStatsFooter& footer = e.footer();
    const double x = page.viewportX(), y = page.viewportY(), zoom = page.viewportScale();
    int step = 0;
    for (auto _ : s) {
        // The canvas reports a new view: the page takes it and the footer's view label changes.
        const double dx = 1.0 + (step++ % 100);
        page.onCanvasViewChanged(x + dx, y - dx, zoom);
    }
    s.counters["counts"] = static_cast<double>(footer.cache().counts());
}
BENCHMARK(BM_FooterPanHugeMap)->Unit(benchmark::kMicrosecond);

void BM_FooterCountAfterEditHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    SceneStatsFooter& footer = e.footer();
    MapDataProvider& map = e.app->mapData();
    for (auto _ : s) {
        s.PauseTiming();
        map.notifyListeners(); // a new revision, as after any edit
        s.ResumeTiming();
        footer.refreshCounts();
    }
}
BENCHMARK(BM_FooterCountAfterEditHugeMap)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
