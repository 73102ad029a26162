/*
 * Runs the benchmarks the command line selects inside one QApplication, choosing the platform
 * before it is constructed because Qt reads QT_QPA_PLATFORM only then.
 */
#include "support/gui_bench_main.h"

#include "strale_ui/theme/kit_fonts.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace vel::bench {

int runWidgetBenchmarks(int argc, char** argv, const std::function<void()>& prepare)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadKitFonts();
    if (prepare)
        prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace vel::bench
