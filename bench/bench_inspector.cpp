// The object inspector of the editor page at "/" over the huge generated map, with the program's store,
// command engine and widgets: selecting a text label until the inspector shows its rows (after another
// label, and after a box, whose rows differ; the first label ever shown costs the making of its rows on
// top), one step of a
// Rotation scrub (the live change of the document and the inspector's coalesced refresh; the canvas's
// repaint is not part of it), the same step of a station's Label angle, and a typed Opacity committed
// with Enter. With 200 prefab instances stamped from a master of three boxes added to the map: selecting an
// instance until its rows show, and one step of a scrub of its width.

#include "backend/auth_provider.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "pages/professional/widgets/object_properties_panel.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

using namespace vel;

namespace {

struct Editor : bench::OfflineEditor {
    Editor() : OfflineEditor(1600, 1000, "/")
    {
        app->document().hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
        QCoreApplication::processEvents();
    }
    ObjectPropertiesPanel& inspector() { return *page().findChild<ObjectPropertiesPanel*>(); }
    void select(const std::string& id)
    {
        app->selection().selectImage(id);
        inspector().rebuildNow();
        QCoreApplication::processEvents();
    }
};

Editor& editor()
{
    // Kept to the end of the process: the page must not outlive the application object's event loop.
    static Editor* e = new Editor;
    return *e;
}

// The editor's map with a prefab of three boxes and 200 instances stamped from it; their ids.
const std::vector<std::string>& stampedInstances()
{
    static const std::vector<std::string> ids = [] {
        MapDataProvider& map = editor().app->document().map;
        const std::string master = map.addCollection();
        for (int i = 0; i < 3; ++i) {
            auto box = std::make_shared<DecoratedBoxObjectData>();
            box->id = "box_master_" + std::to_string(i);
            box->position = Point{-5000.0 + 30.0 * i, -5000.0};
            box->width = 20;
            box->height = 20;
            map.addCanvasObject(box);
            map.reparentImage(box->id, master);
        }
        const std::string prefab = map.addPrefab(master);
        std::vector<std::string> out;
        for (int i = 0; i < 200; ++i)
            out.push_back(map.addPrefabInstance(prefab, Point{200.0 * (i % 20), 200.0 * (i / 20)}, SizeF{80, 20}));
        editor().app->document().engine.clear();
        QCoreApplication::processEvents();
        return out;
    }();
    return ids;
}

void BM_InspectorSelectTextLabelHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    ObjectPropertiesPanel& inspector = e.inspector();
    SelectionProvider& selection = e.app->selection();
    int step = 0;
    for (auto _ : s) {
        // Another label each time: the rows serve it after the previous one's typing is settled.
        const std::string id = "txt_gen" + std::to_string(step++ % 2);
        selection.selectImage(id);
        inspector.rebuildNow();
        s.PauseTiming();
        QCoreApplication::processEvents();
        s.ResumeTiming();
    }
    s.counters["rows made"] = static_cast<double>(inspector.rowBuilds());
}
BENCHMARK(BM_InspectorSelectTextLabelHugeMap)->Unit(benchmark::kMillisecond);

void BM_InspectorTextLabelAfterABoxHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    ObjectPropertiesPanel& inspector = e.inspector();
    SelectionProvider& selection = e.app->selection();
    const int builds = inspector.rowBuilds();
    for (auto _ : s) {
        s.PauseTiming();
        e.select("box_gen0");
        s.ResumeTiming();
        // Rows of another shape: the label's, made at the first time and put aside while the box is shown.
        selection.selectImage(std::string("txt_gen0"));
        inspector.rebuildNow();
        s.PauseTiming();
        QCoreApplication::processEvents();
        s.ResumeTiming();
    }
    s.counters["rows made"] = static_cast<double>(inspector.rowBuilds() - builds);
}
BENCHMARK(BM_InspectorTextLabelAfterABoxHugeMap)->Unit(benchmark::kMillisecond);

void BM_InspectorRotationScrubStepHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    e.select("txt_gen0");
    ObjectPropertiesPanel& inspector = e.inspector();
    inspector::ValueField* rotation = inspector.valueField(QStringLiteral("Rotation"));
    if (!rotation) {
        s.SkipWithError("no Rotation field");
        return;
    }
    const int builds = inspector.rowBuilds();
    rotation->config().onDragStart();
    for (auto _ : s) {
        // The field's own scrub step: its text, the clamp, the live change of the label.
        rotation->textField()->applyScrubDelta(1.0);
        // The refresh the change queued.
        inspector.rebuildNow();
    }
    rotation->config().onDragEnd();
    QCoreApplication::processEvents();
    s.counters["rows made"] = static_cast<double>(inspector.rowBuilds() - builds);
}
BENCHMARK(BM_InspectorRotationScrubStepHugeMap)->Unit(benchmark::kMicrosecond);

void BM_InspectorStationLabelAngleScrubStepHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    ObjectPropertiesPanel& inspector = e.inspector();
    const std::string id = e.app->document().map.stations.front()->id;
    e.app->selection().selectStation(id);
    inspector.rebuildNow();
    // "Custom" shows the label geometry rows.
    if (!inspector.subject() || !inspector.subject()->onLabelPresetChanged) {
        s.SkipWithError("no station subject");
        return;
    }
    inspector.subject()->onLabelPresetChanged(QStringLiteral("Custom"));
    inspector.rebuildNow();
    QCoreApplication::processEvents();
    inspector::ValueField* angle = inspector.valueField(QStringLiteral("Label angle"));
    if (!angle) {
        s.SkipWithError("no Label angle field");
        return;
    }
    const int builds = inspector.rowBuilds();
    angle->config().onDragStart();
    for (auto _ : s) {
        // The field's scrub step (the live change of the station) and the refresh it queued.
        angle->textField()->applyScrubDelta(1.0);
        inspector.rebuildNow();
    }
    angle->config().onDragEnd();
    QCoreApplication::processEvents();
    s.counters["rows made"] = static_cast<double>(inspector.rowBuilds() - builds);
}
BENCHMARK(BM_InspectorStationLabelAngleScrubStepHugeMap)->Unit(benchmark::kMicrosecond);

void BM_InspectorTypedOpacityCommitHugeMap(benchmark::State& s)
{
    Editor& e = editor();
    e.select("txt_gen1");
    ObjectPropertiesPanel& inspector = e.inspector();
    int step = 0;
    for (auto _ : s) {
        s.PauseTiming();
        inspector::ValueField* opacity = inspector.valueField(QStringLiteral("Opacity"));
        QLineEdit* edit = opacity->textField()->lineEdit();
        opacity->textField()->requestFocus();
        edit->setText(step++ % 2 ? QStringLiteral("0.4") : QStringLiteral("0.6"));
        s.ResumeTiming();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(edit, &enter);
        inspector.rebuildNow();
        s.PauseTiming();
        QCoreApplication::processEvents();
        s.ResumeTiming();
    }
    s.counters["events"] = static_cast<double>(e.app->history().events().size());
}
BENCHMARK(BM_InspectorTypedOpacityCommitHugeMap)->Unit(benchmark::kMillisecond);

void BM_InspectorSelectPrefabInstanceHugeMap(benchmark::State& s)
{
    const std::vector<std::string>& instances = stampedInstances();
    Editor& e = editor();
    ObjectPropertiesPanel& inspector = e.inspector();
    SelectionProvider& selection = e.app->selection();
    e.select(instances[1]);
    int step = 0;
    for (auto _ : s) {
        // Another instance each time: the rows of the last one serve it.
        selection.selectImage(instances[static_cast<std::size_t>(step++ % 2)]);
        inspector.rebuildNow();
        s.PauseTiming();
        QCoreApplication::processEvents();
        s.ResumeTiming();
    }
    s.counters["canvas objects"] = static_cast<double>(e.app->document().map.canvasObjects.size());
}
BENCHMARK(BM_InspectorSelectPrefabInstanceHugeMap)->Unit(benchmark::kMillisecond);

void BM_InspectorPrefabInstanceWidthScrubStepHugeMap(benchmark::State& s)
{
    const std::vector<std::string>& instances = stampedInstances();
    Editor& e = editor();
    e.select(instances[7]);
    ObjectPropertiesPanel& inspector = e.inspector();
    inspector::ValueField* width = inspector.valueField(QStringLiteral("Size"), 0);
    if (!width) {
        s.SkipWithError("no Size field");
        return;
    }
    const int builds = inspector.rowBuilds();
    width->config().onDragStart();
    for (auto _ : s) {
        // The field's scrub step (the live resize of the instance) and the refresh it queued.
        width->textField()->applyScrubDelta(1.0);
        inspector.rebuildNow();
    }
    width->config().onDragEnd();
    QCoreApplication::processEvents();
    s.counters["rows made"] = static_cast<double>(inspector.rowBuilds() - builds);
}
BENCHMARK(BM_InspectorPrefabInstanceWidthScrubStepHugeMap)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
