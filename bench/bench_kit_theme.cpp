// A settings change hands the application root a new theme, which restyles every widget of the kit below
// it. Here 2,000 kit widgets (250 rows of an outlined container holding icons, gaps, texts and a divider,
// in a scrolling column inside the application root) take a new theme, and the layouts that the swap
// invalidates are redone; the second benchmark also repaints the window.

#include "provider/app_color_scheme.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/misc.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "support/gui_bench_main.h"

#include <benchmark/benchmark.h>

#include <QBoxLayout>
#include <QCoreApplication>
#include <QScrollArea>

#include <memory>

using namespace vel;

namespace {

constexpr int kRows = 250;

struct KitPage {
    std::unique_ptr<StraleApp> app;
    int kitWidgets = 0;
};

KitPage& page()
{
    static KitPage built = [] {
        KitPage p;
        p.app = std::make_unique<StraleApp>(std::make_shared<const ThemeData>(scheme(AppColorScheme::zinc, false),
                                                                              Density::compact()));
        // Placed in the application first, so that every widget has the theme above it from the start.
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        p.app->setPage(scroll);
        auto* column = new QWidget;
        auto* rows = new QVBoxLayout(column);
        for (int i = 0; i < kRows; ++i) {
            auto* content = new QWidget;
            auto* row = new QHBoxLayout(content);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            row->addWidget(new IconLabel("layers"));
            row->addWidget(new Gap(8));
            row->addWidget(new TextLabel(QStringLiteral("Station %1").arg(i)));
            row->addWidget(new Gap(4));
            auto* detail = new TextLabel(QStringLiteral("Zone %1").arg(i % 9));
            detail->addExtension(TextExtension::muted);
            row->addWidget(detail, 1);
            row->addWidget(new VerticalDivider);
            auto* trailing = new IconLabel("chevron-right");
            trailing->setExtension(IconExtension::small);
            row->addWidget(trailing);
            auto* box = new OutlinedContainer(content);
            box->setPadding({8, 4, 8, 4});
            rows->addWidget(box);
            p.kitWidgets += 8;
        }
        scroll->setWidget(column);
        p.app->resize(1000, 700);
        p.app->show();
        QCoreApplication::processEvents();
        return p;
    }();
    return built;
}

std::shared_ptr<const ThemeData> nextTheme(int i)
{
    // Alternate between two schemes and both densities, as the settings would.
    return std::make_shared<const ThemeData>(scheme(i % 2 ? AppColorScheme::teal : AppColorScheme::zinc, i % 3 == 0),
                                             Density::of(i % 2 ? DensityMode::normal : DensityMode::compact));
}

void relayout()
{
    // Each redone layout may ask its parent for another; run them until none is left.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void BM_ThemeSwapAndRelayout(benchmark::State& state)
{
    KitPage& p = page();
    int i = 0;
    for (auto _ : state) {
        p.app->setTheme(nextTheme(++i));
        relayout();
    }
    state.counters["kit_widgets"] = p.kitWidgets;
}
BENCHMARK(BM_ThemeSwapAndRelayout)->Unit(benchmark::kMillisecond);

void BM_ThemeSwapRelayoutAndRepaint(benchmark::State& state)
{
    KitPage& p = page();
    int i = 0;
    for (auto _ : state) {
        p.app->setTheme(nextTheme(++i));
        relayout();
        p.app->repaint();
    }
    state.counters["kit_widgets"] = p.kitWidgets;
}
BENCHMARK(BM_ThemeSwapRelayoutAndRepaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return vel::bench::runWidgetBenchmarks(argc, argv);
}
