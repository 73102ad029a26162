// The last-operator card of "/" on the huge generated map: one scrub step on its dx field, from the field
// through the re-run of the move (the undo of the previous run and the move again) until the card shows
// the new values. The moved set is one station or 1,000 stations; the plain move of 1,000 stations
// through the engine, measured in the same run, is the yardstick. The canvas drawing the change afterwards
// is untimed: the canvas benchmarks measure it.

#include "core/id_set.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "pages/blender/blender_last_operator_panel.h"
#include "pages/map/canvas/interaction/move_operator.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "pages/professional/widgets/prefab_params_editor.h"
#include "provider/last_operator_state.h"
#include "provider/map_data_state.h"
#include "rendering/painter_environment.h"
#include "strale_ui/text_field.h"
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
        settleCanvas();
    }
    // The canvas's reaction to a change, untimed.
    void settleCanvas()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            painterEnvironment().uiTasks().drain();
            page().canvas()->repaint();
        }
    }
    IdSet stations(std::size_t count) const
    {
        std::vector<std::string> ids;
        const auto& all = app->document().map.stations;
        const std::size_t stride = std::max<std::size_t>(1, all.size() / count);
        for (std::size_t i = 0; i < all.size() && ids.size() < count; i += stride)
            ids.push_back(all[i]->id);
        return IdSet(ids.begin(), ids.end());
    }
    // Moves the stations by 10 as the select tool's drag does, leaving its operator on the card.
    PrefabParamsEditor::NumberField* moveAndShowCard(const IdSet& chosen)
    {
        EditorDocument& doc = app->document();
        doc.engine.executeKind(CommandKind::moveNodes, [&] {
            doc.map.translateSelectedObjects({10, 0}, doc.geometry, {}, {}, {}, chosen);
        });
        app->lastOperator().setOperator(std::make_shared<GroupMoveLastOperator>(
            IdSet{}, chosen, IdSet{}, IdSet{}, doc, Point{10, 0}, doc.engine.latestOwnCommandId()));
        settleCanvas();
        BlenderLastOperatorPanel* card = page().lastOperatorCard();
        if (!card || !card->editor())
            return nullptr;
        return dynamic_cast<PrefabParamsEditor::NumberField*>(card->editor()->control("dx"));
    }
};

Editor& editor()
{
    static Editor* e = new Editor;
    return *e;
}

void scrubRerun(benchmark::State& s, std::size_t count)
{
    Editor& e = editor();
    const IdSet chosen = e.stations(count);
    PrefabParamsEditor::NumberField* dx = e.moveAndShowCard(chosen);
    if (!dx) {
        s.SkipWithError("no card");
        return;
    }
    TextField* field = dx->field();
    field->scrubPointerDown({10, 10});
    field->scrubPointerMove({14, 10});
    if (!dx->isScrubbing()) {
        s.SkipWithError("the field did not start scrubbing");
        return;
    }
    const std::size_t events = e.app->history().events().size();
    double step = 10;
    for (auto _ : s) {
        field->applyScrubDelta(step);
        step = -step;
        // The step's report goes out at the end of the turn.
        QCoreApplication::sendPostedEvents(dx, QEvent::MetaCall);
        s.PauseTiming();
        if (e.app->lastOperator().current()->values()["dx"].asDouble() != field->text().toDouble()) {
            s.SkipWithError("the step did not re-run the move");
            break;
        }
        e.settleCanvas();
        s.ResumeTiming();
    }
    field->scrubPointerUp();
    if (!e.app->lastOperator().current())
        s.SkipWithError("the re-run dropped the operator");
    s.counters["stations"] = static_cast<double>(chosen.size());
    s.counters["commands added"] = static_cast<double>(e.app->history().events().size() - events);
}

void BM_LastOperatorScrubStepOneStationHugeMap(benchmark::State& s) { scrubRerun(s, 1); }
BENCHMARK(BM_LastOperatorScrubStepOneStationHugeMap)->Unit(benchmark::kMillisecond);

void BM_LastOperatorScrubStepThousandStationsHugeMap(benchmark::State& s) { scrubRerun(s, 1000); }
// The canvas rebuilds its tiles after every move of 1,000 stations (seconds, untimed): few runs.
BENCHMARK(BM_LastOperatorScrubStepThousandStationsHugeMap)->Unit(benchmark::kMillisecond)->Iterations(10);

// The yardstick: the same 1,000 stations moved by one command of the engine.
void BM_MoveThousandStationsHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    EditorDocument& doc = e.app->document();
    const IdSet chosen = e.stations(1000);
    double dx = 10;
    for (auto _ : s) {
        doc.engine.executeKind(CommandKind::moveNodes, [&] {
            doc.map.translateSelectedObjects({dx, 0}, doc.geometry, {}, {}, {}, chosen);
        });
        dx = -dx;
        s.PauseTiming();
        e.settleCanvas();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_MoveThousandStationsHugeMap)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) { return bench::runEditorBenchmarks(argc, argv); }
