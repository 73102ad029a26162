// The start layout's Canvas and Lines panels at "/" over the huge generated map: every change of the map
// reaches both, hidden or not, one per pointer move while a station is dragged. A drag step is the
// program's direct write of the station's move (which notifies every listener of the map) plus the panels'
// own work of that turn, measured with the page as it is and with one more pair of the two panels on the
// same document: the difference is what a pair costs a step. The rest of the turn (the canvas's frame) is
// left out of the time. Counters show that no step made their rows anew.

#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "pages/blender/blender_canvas_panel.h"
#include "pages/blender/blender_editor.h"
#include "pages/blender/blender_lines_panel.h"
#include "provider/map_data_state.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>

#include <vector>

using namespace vel;

namespace {

bench::OfflineEditor& editor() { return bench::keptEditorWithMap(QStringLiteral("/"), bench::MapSize::Huge); }

BlenderWorkspace& workspaceOf(bench::OfflineEditor& e) { return *e.page().findChild<BlenderWorkspace*>(); }

void BM_BlenderSidebarStationDragStepHugeMap(benchmark::State& s)
{
    bench::OfflineEditor& e = editor();
    EditorDocument& doc = e.app->document();
    BlenderWorkspace& workspace = workspaceOf(e);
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
    std::vector<QObject*> panels{canvasPanel, linesPanel};
    if (extraCanvas) {
        panels.push_back(extraCanvas);
        panels.push_back(extraLines);
    }
    double dx = 1.0;
    for (auto _ : s) {
        // The direct write notifies every listener of the map; the panels' own turn follows.
        doc.map.translateSelectedObjects({dx, 0}, doc.geometry, {}, {}, {}, station);
        for (QObject* panel : panels)
            QCoreApplication::sendPostedEvents(panel, QEvent::MetaCall);
        dx = -dx;
        // The rest of the page's turn (the canvas's frame) is not the sidebar's.
        s.PauseTiming();
        QCoreApplication::processEvents();
        s.ResumeTiming();
    }
    s.counters["panel pairs"] = s.range(0) == 1 ? 2 : 1;
    s.counters["rows made during steps"] = canvasPanel->builds() + linesPanel->builds() - buildsBefore +
                                           (extraCanvas ? extraCanvas->builds() - 1 : 0) +
                                           (extraLines ? extraLines->builds() - 1 : 0);
}
// Each step is followed by the canvas's frame of the huge map (untimed), so the count of steps is fixed.
BENCHMARK(BM_BlenderSidebarStationDragStepHugeMap)->Arg(0)->Arg(1)->Iterations(60)->Unit(benchmark::kMicrosecond);

} // namespace
int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
