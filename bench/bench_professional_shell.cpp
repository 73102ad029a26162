// The docking workspace of the running program at "/professional", offscreen at 1600 × 1000 with the huge
// generated map open and every window shown once: one step of a floating window's move (the manager's
// notification, the shell following it, and the canvas repainting what the frame uncovered from its
// tiles), the shell following a notification alone, and one step of a left-strip drag (the canvas resized
// and repainted). Drag-to-dock: a window dragged by its title bar across the map (the move, the hover tests
// and the repaint), a hover update whose result does not change, and the hit tests alone over twelve
// groups; allocations are counted.

#include "backend/auth_provider.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/widgets/dock_drop_targets.h"
#include "pages/professional/widgets/dock_tabs.h"
#include "pages/professional/widgets/floating_panel_window.h"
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
#include <QMouseEvent>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace vel;

namespace {
std::atomic<long long> gAllocations{0};
}

// Counts every allocation of the program, so a benchmark can report the ones its step makes.
void* operator new(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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

// Presses the floating Settings window's title bar, as the pointer does, so the shell drags it.
QPointF pressTitleBar(Workspace& w)
{
    FloatingPanelWindow* frame = w.shell().floatingWindow("settings");
    const QPointF local = QRectF(frame->titleBarRect()).center();
    const QPointF global = frame->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &press);
    return global;
}

void releaseTitleBar(Workspace& w, QPointF global)
{
    FloatingPanelWindow* frame = w.shell().floatingWindow("settings");
    const QPointF local = frame->mapFromGlobal(global);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &release);
}

// One pointer move of a window dragged by its title bar over the huge map: the move, the hover tests (the
// canvas has no zone, so the result stays) and what the event loop paints.
void BM_FloatingWindowDragOverTheMap(benchmark::State& s)
{
    Workspace& w = workspace();
    // In the middle of the map, wherever earlier runs left it.
    w.app->windowManager().moveFloatingPanelTo("settings", {640, 370});
    w.settle();
    const QPointF start = pressTitleBar(w);
    QPointF at = start;
    FloatingPanelWindow* frame = w.shell().floatingWindow("settings");
    int step = 0;
    const auto move = [&] {
        const double dx = (step++ / 40) % 2 == 0 ? 4.0 : -4.0;
        at += QPointF(dx, dx > 0 ? 1.0 : -1.0);
        QMouseEvent event(QEvent::MouseMove, frame->mapFromGlobal(at), at, Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(frame, &event);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    };
    for (int i = 0; i < 80; ++i)
        move();
    w.settle();
    const int feedback = w.shell().dockFeedbackUpdates();
    for (auto _ : s)
        move();
    s.counters["hoverChanges"] = w.shell().dockFeedbackUpdates() - feedback;
    // Released where nothing docks, so the window floats on for the next run.
    w.shell().updateDockHover(start);
    releaseTitleBar(w, at);
    w.settle();
}
BENCHMARK(BM_FloatingWindowDragOverTheMap)->Unit(benchmark::kMillisecond);

// The shell's hover update over a group's body while a window is dragged, with no change of result: the
// hit tests over every group and the comparison, nothing laid out.
void BM_DockHoverUnchanged(benchmark::State& s)
{
    Workspace& w = workspace();
    ProfessionalModeShell& shell = w.shell();
    w.app->windowManager().moveFloatingPanelTo("settings", {640, 370});
    w.settle();
    const QPointF at = pressTitleBar(w);
    const QRectF explorer = *dockLeafRect(shell.geometry(), "leaf-right-0");
    const QPointF centre = shell.workspace()->mapToGlobal(explorer.center());
    shell.updateDockHover(centre);
    const int syncs = shell.syncCount();
    const int feedback = shell.dockFeedbackUpdates();
    const long long allocations = gAllocations.load();
    for (auto _ : s)
        shell.updateDockHover(centre + QPointF(s.iterations() % 2, 0));
    s.counters["allocations"] = static_cast<double>(gAllocations.load() - allocations);
    s.counters["layouts"] = shell.syncCount() - syncs;
    s.counters["hoverChanges"] = shell.dockFeedbackUpdates() - feedback;
    // Back over the canvas, so the release leaves the window floating for the next run.
    shell.updateDockHover(at);
    releaseTitleBar(w, at);
    w.settle();
}
BENCHMARK(BM_DockHoverUnchanged)->Unit(benchmark::kMicrosecond);

// The hit tests alone over twelve groups (four per slot), for a pointer over the last group's body.
void BM_DockHitTestsTwelveGroups(benchmark::State& s)
{
    DockGeometryInput in;
    in.workspace = {1600, 1000};
    for (std::size_t slot = 0; slot < in.docks.size(); ++slot) {
        in.docks[slot].shown = true;
        in.docks[slot].horizontal = slot == 2;
        for (int i = 0; i < 4; ++i)
            in.docks[slot].leaves.push_back({"leaf-" + std::to_string(slot) + "-" + std::to_string(i), 1.0});
    }
    const DockGeometry g = computeDockGeometry(in);
    const QPointF p = g.docks[2]->leaves.back().second.center();
    const long long allocations = gAllocations.load();
    for (auto _ : s) {
        benchmark::DoNotOptimize(dockStripAt(g, p));
        benchmark::DoNotOptimize(isNearDockEdge(p, in.workspace));
        benchmark::DoNotOptimize(dockSplitAt(g, p));
    }
    s.counters["allocations"] = static_cast<double>(gAllocations.load() - allocations);
}
BENCHMARK(BM_DockHitTestsTwelveGroups)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
