/*
 * Sets up the program's editor around unreachable endpoints and runs its event loop for the
 * benchmarks. OfflineEditor builds the application over its root, shows it and closes the splash;
 * a benchmark then loads a document through app and reaches the widgets through page(). Waiting
 * goes through runEventsUntil, with conditions such as allSquaresSharp, which reads the
 * process-wide tile cache.
 */
#include "support/editor_bench.h"

#include "backend/endpoints.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/overlays/splash_overlay.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "provider/settings_state.h"
#include "provider/standard_map_data_services.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/text/web_font_loader.h"
#include "rendering/tiles/qt_tiles.h"
#include "strale_ui/strale_app.h"
#include "support/gui_bench_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace vel::bench {

std::unique_ptr<VelloriaApp> makeOfflineApp(StraleApp& root, AuthProvider& auth)
{
    // The services main() installs, so that the editor's document reaches them as in the program.
    setDefaultMapDataServices(standardMapDataServices());
    AppPlatform platform;
    platform.endpoints = Endpoints::allAt(QStringLiteral("http://127.0.0.1:1"));
    return std::make_unique<VelloriaApp>(root, auth, [] { return std::make_unique<SettingsProvider>(nullptr); },
                                         std::move(platform));
}

void closeStartupSplash(StraleApp& root)
{
    auto* page = qobject_cast<EditorCoreState*>(root.page());
    if (!page)
        return;
    page->closeSplash();
    QElapsedTimer waited;
    waited.start();
    while (page->splashOverlay()->isVisible() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

OfflineEditor::OfflineEditor(int width, int height, const QString& route)
{
    root.resize(width, height);
    app = makeOfflineApp(root, auth);
    if (!route.isEmpty())
        app->router().go(route);
    root.show();
    QCoreApplication::processEvents();
    closeStartupSplash(root);
}

// Defined here because unique_ptr must see the whole VelloriaApp to delete it. Members go in
// reverse order, so app is destroyed before the root and auth it was given by reference.
OfflineEditor::~OfflineEditor() = default;

EditorCoreState& OfflineEditor::page()
{
    return *qobject_cast<EditorCoreState*>(root.page());
}

// Only the first call's route and size count: the static is set once, and later calls return that
// editor whatever they pass.
OfflineEditor& keptEditorWithMap(const QString& route, MapSize size)
{
    // Kept to the end of the process: the page must not outlive the application object's event loop.
    static OfflineEditor* editor = [&] {
        auto* made = new OfflineEditor(1600, 1000, route);
        made->app->document().hydrateFromJsonString(json::write(generateMapEnvelope(size)));
        QCoreApplication::processEvents();
        return made;
    }();
    return *editor;
}

int runEditorBenchmarks(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv, [] {
        installProgramPainterHooks();
        WebFontLoader::instance().registerBundledFonts();
    });
}

bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // Wakes the loop when nothing else would.
    QTimer tick;
    tick.start(4);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Checked after done(), so a condition that already holds succeeds even with a zero limit.
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool allSquaresSharp()
{
    const QtFrameSquares& f = QtTileCache::instance().lastFrameSquares();
    // Without the first test a frame with no visible squares would pass as sharp, 0 being equal to
    // 0.
    return f.visible > 0 && f.own == f.visible;
}

void perfControl(const char* command)
{
    // The temporary stream closes at the end of the statement, which flushes the command before
    // the caller goes on.
    if (const char* fifo = std::getenv("VEL_PERF_CONTROL"))
        std::ofstream(fifo) << command << '\n';
}

} // namespace vel::bench
