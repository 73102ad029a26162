// The start layout's Canvas and Lines panels at "/" over the huge generated map: every change of the map
// reaches both, hidden or not, one per pointer move while a station is dragged. A drag step is the
// program's direct write of the station's move plus the event-loop turn that follows it, measured with
// the page as it is and with one more pair of the two panels on the same document; the difference is what
// a pair costs a step. Counters show that no step made their rows anew.

#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "pages/blender/blender_canvas_panel.h"
#include "pages/blender/blender_editor.h"
#include "pages/blender/blender_lines_panel.h"
#include "provider/map_data_state.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace vel;

namespace {

struct Editor : bench::OfflineEditor {
    Editor() : OfflineEditor(1600, 1000, "/")
    {
        app->document().hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
        QCoreApplication::processEvents();
    }
    BlenderWorkspace& workspace() { return *page().findChild<BlenderWorkspace*>(); }
};

Editor& editor()
{
    // Kept to the end of the process: the page must not outlive the application object's event loop.
    static Editor* e = new Editor;
    return *e;
}

void BM_BlenderSidebarStationDragStepHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    EditorDocument& doc = e.app->document();
    BlenderWorkspace& workspace = e.workspace();
    auto* canvasPanel = qobject_cast<BlenderCanvasPanel*>(workspace.panel(BlenderWorkspace::Tab::canvas));
    auto* linesPanel = qobject_cast<BlenderLinesPanel*>(workspace.panel(BlenderWorkspace::Tab::lines));
    // The extra pair lives in the page (for its theme), hidden like the tabs not shown.
    std::unique_ptr<QWidget> extra;
    BlenderCanvasPanel* extraCanvas = nullptr;
    BlenderLinesPanel* extraLines = nullptr;
    if (s.range(0) == 1) {
        extra = std::make_unique<QWidget>(&workspace);
        extra->hide();
        extraCanvas = new BlenderCanvasPanel(doc.canvas, doc.map, nullptr, extra.get());
        extraLines = new BlenderLinesPanel(doc.map, doc.engine, e.app->toolState(), extra.get());
        QCoreApplication::processEvents();
    }
    const IdSet station{doc.map.stations.at(doc.map.stations.size() / 2)->id};
    const int buildsBefore = canvasPanel->builds() + linesPanel->builds();
    double dx = 1.0;
    for (auto _ : s) {
        doc.map.translateSelectedObjects({dx, 0}, doc.geometry, {}, {}, {}, station);
        QCoreApplication::processEvents();
        dx = -dx;
    }
    s.counters["panel pairs"] = s.range(0) == 1 ? 2 : 1;
    s.counters["rows made during steps"] = canvasPanel->builds() + linesPanel->builds() - buildsBefore +
                                           (extraCanvas ? extraCanvas->builds() - 1 : 0) +
                                           (extraLines ? extraLines->builds() - 1 : 0);
}
BENCHMARK(BM_BlenderSidebarStationDragStepHugeMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
