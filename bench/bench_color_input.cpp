// The colour field's hot paths: the eyedropper's capture of the whole window (1600 × 1000, the editor's
// usual size, with the colour popover open over a page of kit widgets), the colour read under the
// pointer from that capture, and one drag step over the wheel, which rewrites the channel and hex texts
// of the open popover.
//
// The reads walk along a pointer's path (steps of a pixel or two), as hovering over the pick surface does.

#include "provider/app_color_scheme.h"
#include "strale_ui/app_frame_capture.h"
#include "strale_ui/color_input.h"
#include "strale_ui/menu.h"
#include "strale_ui/strale_app.h"
#include "support/gui_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>

#include <cmath>
#include <memory>

using namespace vel;

namespace {

struct Window {
    std::unique_ptr<StraleApp> app;
    ColorInput* input = nullptr;
};

Window& window()
{
    static Window built = [] {
        Window w;
        w.app = std::make_unique<StraleApp>(
            std::make_shared<const ThemeData>(scheme(AppColorScheme::zinc, false), Density::compact()));
        auto* page = new QWidget;
        // Something to draw under the popover: a bar and a column of menus.
        std::vector<MenuItem> items;
        for (int i = 0; i < 12; ++i)
            items.push_back(MenuButton{.label = QString("Entry %1").arg(i)});
        for (int i = 0; i < 6; ++i)
            (new MenuGroup(items, {}, page))->setGeometry(40 + i * 250, 300, 240, 260);
        w.input = new ColorInput(ColorDerivative::fromColor(0xFF3A78D4), [](const ColorDerivative&) {}, {}, true, page);
        w.input->setGeometry(40, 40, 40, 23);
        w.app->setPage(page);
        w.app->resize(1600, 1000);
        w.app->show();
        QCoreApplication::processEvents();
        w.input->open();
        QCoreApplication::processEvents();
        return w;
    }();
    return built;
}

void BM_CaptureWindow(benchmark::State& state)
{
    window();
    for (auto _ : state) {
        auto frame = AppFrameCapture::capture();
        benchmark::DoNotOptimize(frame);
    }
    state.counters["pixels"] = 1600.0 * 1000.0;
}
BENCHMARK(BM_CaptureWindow)->Unit(benchmark::kMillisecond);

void BM_ColorAt(benchmark::State& state)
{
    window();
    const auto frame = AppFrameCapture::capture();
    if (!frame) {
        state.SkipWithError("no capture");
        return;
    }
    // Along a pointer's path: each hover reads a pixel a step or two from the last one.
    int i = 0;
    for (auto _ : state) {
        const QPointF at = frame->origin + QPointF((i * 2) % 1600 + 0.5, (i / 800 * 3 + i % 3) % 1000 + 0.5);
        benchmark::DoNotOptimize(frame->colorAt(at));
        ++i;
    }
}
BENCHMARK(BM_ColorAt);

void BM_WheelDragStep(benchmark::State& state)
{
    Window& w = window();
    const double r = 80.0;
    int i = 0;
    for (auto _ : state) {
        const double angle = (i % 360) * 3.14159265358979323846 / 180.0;
        const double d = r * (0.3 + 0.6 * ((i % 7) / 7.0));
        w.input->setHueSaturationAt(QPointF(r + std::cos(angle) * d, r + std::sin(angle) * d), r);
        ++i;
    }
}
BENCHMARK(BM_WheelDragStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return vel::bench::runWidgetBenchmarks(argc, argv);
}
