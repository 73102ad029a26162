// Hover and selection rings of the dynamic layer and the canvas-object layers, on the generated maps.

#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/objects/canvas_objects.h"
#include "rendering/painter_environment.h"
#include "rendering/program_painter_hooks.h"
#include "support/painter_documents.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cmath>

using namespace vel;
using namespace vel::bench;

namespace {

constexpr QSizeF kView(1600, 1000);

QImage viewImage()
{
    QImage image(kView.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The dynamic layer with the pointer over one station: its ring and its label's ring. The pointer's tool
// is the line tool without a pending segment, so no node targets draw.
void BM_DynamicFrameHoveredStation(benchmark::State& state)
{
    ensureGuiApplication();
    installProgramPainterHooks();
    const PainterDocument& d = painterDocumentOf(MapSize::Large);
    const StationData& station = *d.inputs.stations->at(d.inputs.stations->size() / 2);
    const Point c = station.position;
    CanvasPainterInputs in = viewOf(d, Rect(c.x - 400, c.y - 250, c.x + 400, c.y + 250), kView);
    in.renderPass = CanvasRenderPass::dynamicLayer;
    in.tool = MapTool::line;
    in.hoveredStation = static_cast<int>(d.inputs.stations->size() / 2);
    const CanvasPainter painter(in);
    QImage image = viewImage();
    for (auto _ : state) {
        QPainterCanvas canvas(image);
        painter.paint(canvas, kView);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_DynamicFrameHoveredStation)->Unit(benchmark::kMicrosecond);

// Every segment and station selected, the view showing a sixteenth of the large map's area in the shape of
// the 16:10 window.
struct EverythingSelected {
    CanvasPainterInputs selected;
    CanvasPainterInputs unselected; // the same view before the selection: its frame warms what a map shown has
    std::size_t segments = 0;
    std::size_t stations = 0;
};

EverythingSelected everythingSelectedSixteenthView()
{
    ensureGuiApplication();
    installProgramPainterHooks();
    const PainterDocument& d = painterDocumentOf(MapSize::Large);
    const Rect& b = d.bounds;
    const double w = std::sqrt(b.width() * b.height() / 16 * kView.width() / kView.height());
    const double h = w * kView.height() / kView.width();
    const Point c = b.center();
    EverythingSelected out;
    out.unselected = viewOf(d, Rect(c.x - w / 2, c.y - h / 2, c.x + w / 2, c.y + h / 2), kView);
    out.unselected.tool = MapTool::line;
    out.selected = out.unselected;
    out.selected.renderPass = CanvasRenderPass::dynamicLayer;
    auto lines = std::make_shared<IndexSet>();
    for (int i = 0; i < static_cast<int>(out.selected.segments->size()); ++i)
        lines->insert(i);
    auto stations = std::make_shared<IndexSet>();
    for (int i = 0; i < static_cast<int>(out.selected.stations->size()); ++i)
        stations->insert(i);
    out.segments = lines->size();
    out.stations = stations->size();
    out.selected.selectedLines = lines;
    out.selected.selectedStations = stations;
    return out;
}

// The frames a pointer move repaints once everything is selected: the canvas keeps its ring layers from the
// frame before, so one frame outside the timing draws them first.
void BM_EverythingSelectedSixteenthView(benchmark::State& state)
{
    const EverythingSelected view = everythingSelectedSixteenthView();
    const CanvasPainter painter(view.selected);
    QImage image = viewImage();
    {
        QPainterCanvas canvas(image);
        painter.paint(canvas, kView);
    }
    const std::uint64_t keptBefore = keptLayerDrawCount();
    for (auto _ : state) {
        QPainterCanvas canvas(image);
        painter.paint(canvas, kView);
        benchmark::DoNotOptimize(image.constBits());
    }
    // Kept ring layers drawn afresh per frame (the rest are composited from their images).
    state.counters["keptDrawn"] = static_cast<double>(keptLayerDrawCount() - keptBefore) / state.iterations();
    state.counters["segments"] = static_cast<double>(view.segments);
    state.counters["stations"] = static_cast<double>(view.stations);
}
BENCHMARK(BM_EverythingSelectedSixteenthView)->Unit(benchmark::kMillisecond);

// The first frame after selecting everything: each iteration starts from reset painter state and the whole
// view painted once without a selection, outside the timing.
void BM_EverythingSelectedSixteenthViewFirstFrame(benchmark::State& state)
{
    const EverythingSelected view = everythingSelectedSixteenthView();
    const CanvasPainter before(view.unselected);
    const CanvasPainter painter(view.selected);
    QImage image = viewImage();
    std::uint64_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPainterProcessState();
        installProgramPainterHooks();
        {
            QPainterCanvas canvas(image);
            before.paint(canvas, kView);
        }
        image.fill(Qt::transparent);
        const std::uint64_t keptBefore = keptLayerDrawCount();
        state.ResumeTiming();
        {
            QPainterCanvas canvas(image);
            painter.paint(canvas, kView);
        }
        benchmark::DoNotOptimize(image.constBits());
        state.PauseTiming();
        kept += keptLayerDrawCount() - keptBefore;
        state.ResumeTiming();
    }
    state.counters["keptDrawn"] = static_cast<double>(kept) / state.iterations();
}
BENCHMARK(BM_EverythingSelectedSixteenthViewFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

// 500 text and box objects recorded into a display list as a tile records its layer, caches warm.
void BM_RecordObjectLayers(benchmark::State& state)
{
    ensureGuiApplication();
    std::vector<CanvasObjectPtr> objects;
    for (int i = 0; i < 500; ++i) {
        const Point at((i % 25) * 120.0, (i / 25) * 80.0);
        if (i % 2) {
            auto text = std::make_shared<TextLabelObjectData>();
            text->id = "txt" + std::to_string(i);
            text->text = i % 3 ? "Harbour Line" : "Central\nInterchange";
            text->position = at;
            text->width = 110;
            text->height = 60;
            text->labelPadding = i % 4 == 1;
            text->padding = TextPadding{6, 4, 6, 4};
            text->zIndex = i % 3;
            objects.push_back(text);
        } else {
            auto box = std::make_shared<DecoratedBoxObjectData>();
            box->id = "box" + std::to_string(i);
            box->position = at;
            box->width = 100;
            box->height = 60;
            box->rotation = (i % 7) * 0.1;
            box->zIndex = i % 3;
            objects.push_back(box);
        }
    }
    CanvasPainterInputs in;
    in.canvasObjects = std::make_shared<const std::vector<CanvasObjectPtr>>(objects);
    in.canvasUnbounded = true;
    const CanvasPainter painter(in);
    const Rect everywhere(-1e6, -1e6, 1e6, 1e6);
    auto record = [&] {
        RecordingCanvas recording;
        CanvasDrawTarget target(recording);
        _drawCanvasObjectsAtLayer(painter, target, everywhere, everywhere, false, objects);
        return recording.endRecording();
    };
    record(); // warms the layouts
    for (auto _ : state)
        benchmark::DoNotOptimize(record());
}
BENCHMARK(BM_RecordObjectLayers)->Unit(benchmark::kMicrosecond);

} // namespace
