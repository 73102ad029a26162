// The background of a 1600 x 1000 frame as the map canvas paints it: the static-layer painter over an empty
// document, so that only the base fill, the paper card, the grid and the watermark draw. The grid program
// and the watermark stamp are made before timing, as they are after the first frames on screen.

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/painter_environment.h"
#include "support/painter_documents.h"

#include <benchmark/benchmark.h>

#include <QImage>

using namespace vel;

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1000;

CanvasPainter painterFor(double scale, bool card, bool grid, bool watermark)
{
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::staticLayer;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector<MetroLinePtr>{std::make_shared<MetroLine>()});
    in.showGrid = grid;
    in.showWatermark = watermark;
    in.scale = scale;
    // A pan that is no whole pixel, as most are.
    in.offset = Point(60.37, 40.61);
    in.canvasUnbounded = !card;
    in.canvasWidth = 400;
    in.canvasHeight = 300;
    return CanvasPainter(std::move(in));
}

void paintOnce(const CanvasPainter& painter, QImage& image)
{
    QPainterCanvas canvas(image);
    painter.paint(canvas, QSizeF(kWidth, kHeight));
}

// Arguments: zoom in thousandths, whether the canvas is bounded (with its card), grid and watermark on.
void BM_FrameBackground(benchmark::State& state)
{
    bench::ensureGuiApplication();
    const double scale = state.range(0) / 1000.0;
    const CanvasPainter painter = painterFor(scale, state.range(1) != 0, state.range(2) != 0, state.range(3) != 0);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    paintOnce(painter, image); // starts the grid program's load and the stamp's rasterisation
    painterEnvironment().uiTasks().drain();
    paintOnce(painter, image); // makes the card's nine-patch for this zoom
    for (auto _ : state) {
        paintOnce(painter, image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FrameBackground)
    ->ArgNames({"milliScale", "card", "grid", "watermark"})
    ->Args({1000, 0, 1, 1})
    ->Args({310, 0, 1, 1})
    ->Args({1000, 1, 1, 1})
    ->Args({310, 1, 1, 1})
    ->Args({4000, 0, 1, 1})
    // The parts alone: base fill only, with the grid, with the watermark.
    ->Args({1000, 0, 0, 0})
    ->Args({1000, 0, 1, 0})
    ->Args({1000, 0, 0, 1})
    ->Args({310, 0, 1, 0})
    ->Args({310, 0, 0, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// The first frame at a new zoom on a bounded canvas: the card's nine-patch is drawn and blurred anew.
// Arguments: zoom in thousandths, device pixel ratio.
void BM_PaperCardAtANewZoom(benchmark::State& state)
{
    bench::ensureGuiApplication();
    const double ratio = static_cast<double>(state.range(1));
    painterEnvironment().setFirstViewDevicePixelRatio([ratio] { return ratio; });
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    double scale = state.range(0) / 1000.0;
    for (auto _ : state) {
        scale += 1e-9; // another zoom every frame, as while zooming
        CanvasPainterInputs in;
        in.renderPass = CanvasRenderPass::staticLayer;
        in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector<MetroLinePtr>{std::make_shared<MetroLine>()});
        in.scale = scale;
        in.offset = Point(60, 40);
        in.canvasWidth = 400;
        in.canvasHeight = 300;
        in.showWatermark = false;
        paintOnce(CanvasPainter(std::move(in)), image);
    }
    painterEnvironment().setFirstViewDevicePixelRatio(nullptr);
}
BENCHMARK(BM_PaperCardAtANewZoom)
    ->ArgNames({"milliScale", "ratio"})
    ->Args({1000, 1})
    ->Args({4000, 1})
    ->Args({9990, 2})
    ->Unit(benchmark::kMillisecond);

} // namespace
