// The docking workspace of the running program at "/professional", offscreen at 1600 × 1000 with the huge
// generated map open and every window shown once: one step of a floating window's move (the manager's
// notification, the shell following it, and the canvas repainting what the frame uncovered from its
// tiles), the shell following a notification alone, and one step of a left-strip drag (the canvas resized
// and repainted).

#include "backend/auth_provider.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/widgets/professional_mode_shell.h"
#include "rendering/painter_environment.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/text/web_font_loader.h"
#include "strale_ui/strale_app.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

using namespace vel;

namespace {

struct Workspace {
    AuthProvider auth;
    StraleApp root{nullptr};
    std::unique_ptr<VelloriaApp> app;

    Workspace()
    {
        root.resize(1600, 1000);
        app = bench::makeOfflineApp(root, auth);
        app->router().go(QStringLiteral("/professional"));
        root.show();
        QCoreApplication::processEvents();
        bench::closeStartupSplash(root);
        app->document().hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
        // Every window once, so each has its content; Settings stays floating over the map.
        ProfessionalWindowManager& windows = app->windowManager();
        windows.setActivePanel(ProfessionalDockSlot::right, "properties");
        windows.setActivePanel(ProfessionalDockSlot::left, "tools");
        settle();
        windows.setActivePanel(ProfessionalDockSlot::left, "lines");
        windows.setActivePanel(ProfessionalDockSlot::right, "explorer");
        for (const char* id : {"settings", "canvas-settings", "script-editor", "agent"})
            windows.showPanelFloatingCentered(id, {1600, 1000});
        for (const char* id : {"canvas-settings", "script-editor", "agent"})
            windows.togglePanelVisibility(id);
        settle();
    }
    EditorCoreState& page() { return *qobject_cast<EditorCoreState*>(root.page()); }
    ProfessionalModeShell& shell() { return *root.findChild<ProfessionalModeShell*>(); }

    // Paints what is due and lets the tile builds run, as the event loop does while the user pauses.
    void settle()
    {
        for (int i = 0; i < 40; ++i) {
            root.repaint();
            painterEnvironment().uiTasks().drain();
            QCoreApplication::processEvents();
        }
    }
};

Workspace& workspace()
{
    static Workspace* w = new Workspace;
    return *w;
}

void BM_FloatingWindowMoveStep(benchmark::State& s)
{
    Workspace& w = workspace();
    ProfessionalWindowManager& windows = w.app->windowManager();
    int step = 0;
    const auto move = [&] {
        const double dx = (step++ / 40) % 2 == 0 ? 4.0 : -4.0;
        windows.moveFloatingPanelBy("settings", {dx, 1.0 * (dx > 0 ? 1 : -1)});
        // Only what the move made dirty is painted, as the event loop paints it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    };
    for (int i = 0; i < 80; ++i)
        move();
    w.settle();
    const int churn = w.shell().widgetChurn();
    for (auto _ : s)
        move();
    s.counters["widgetsMadeOrDropped"] = w.shell().widgetChurn() - churn;
}
BENCHMARK(BM_FloatingWindowMoveStep)->Unit(benchmark::kMillisecond);

void BM_ShellSyncAlone(benchmark::State& s)
{
    Workspace& w = workspace();
    const int churn = w.shell().widgetChurn();
    for (auto _ : s)
        w.shell().sync();
    s.counters["widgetsMadeOrDropped"] = w.shell().widgetChurn() - churn;
}
BENCHMARK(BM_ShellSyncAlone)->Unit(benchmark::kMicrosecond);

void BM_LeftStripDragStep(benchmark::State& s)
{
    Workspace& w = workspace();
    ProfessionalWindowManager& windows = w.app->windowManager();
    int step = 0;
    const auto drag = [&] {
        const int k = step++ % 40;
        windows.setLeftWidth(280 + 2.0 * (k < 20 ? k : 40 - k));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    };
    for (int i = 0; i < 80; ++i)
        drag();
    w.settle();
    for (auto _ : s)
        drag();
}
BENCHMARK(BM_LeftStripDragStep)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
