#pragma once

// The running program's editor page offscreen: the application object over a root window of the given
// size, sent to a route (none: it stays where the program starts).

#include "backend/auth_provider.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "editor_shared/overlays/splash_overlay.h"
#include "platform/file_dialogs.h"
#include "provider/map_data_fixtures.h"
#include "provider/settings_state.h"
#include "provider/standard_map_data_services.h"
#include "rendering/painter_hooks.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/text/paragraph_text_measurer.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"

#include <QTest>

#include <memory>

namespace vel::test {

// Servers for a page that must reach none: nobody listens on port 1 of the loopback host, so every request
// fails at once and no name is looked up.
inline Endpoints offlineEndpoints() { return Endpoints::allAt(QStringLiteral("http://127.0.0.1:1")); }
inline AppPlatform offlinePlatform()
{
    AppPlatform platform;
    platform.endpoints = offlineEndpoints();
    return platform;
}

// The program's services, installed as main() installs them, for as long as it lives.
struct ProgramServices {
    MapDataServices previous = defaultMapDataServices();
    ProgramServices()
    {
        setDefaultMapDataServices(standardMapDataServices());
        installParagraphTextMeasurer();
    }
    ~ProgramServices() { setDefaultMapDataServices(previous); }
    ProgramServices(const ProgramServices&) = delete;
    ProgramServices& operator=(const ProgramServices&) = delete;
};

struct EditorPageFixture {
    ProgramServices services;
    // The painters draw stations, canvas objects and overlays as the program's do.
    ScopedPainterHooks painterHooks{std::make_shared<ProgramPainterHooks>()};
    AuthProvider auth;
    // The platform's dialogs answer from these queues.
    FakeFileDialogs dialogs;
    StraleApp root{nullptr};
    std::unique_ptr<VelloriaApp> app;

    // With keptSettings the appearance settings are read from and written to the preferences box. Without a
    // clipboard the page uses the system's.
    explicit EditorPageFixture(QSize size = {1280, 800}, const char* route = "/standard",
                               Endpoints endpoints = offlineEndpoints(), bool keptSettings = false,
                               ClipboardPort* clipboard = nullptr)
    {
        root.resize(size);
        AppPlatform platform;
        platform.endpoints = std::move(endpoints);
        platform.fileDialogs = &dialogs;
        platform.clipboard = clipboard;
        app = std::make_unique<VelloriaApp>(
            root, auth,
            [keptSettings] {
                return std::make_unique<SettingsProvider>(keptSettings ? recoveryStoreAppearancePreferences() : nullptr);
            },
            platform);
        if (route)
            app->router().go(route);
    }
    ~EditorPageFixture()
    {
        app.reset();
        drainUiTasks();
    }
    EditorCoreState* page() const { return qobject_cast<EditorCoreState*>(root.page()); }

    // Two stations with titles of their own, Alder and Birch, under the select tool; the view shows Alder
    // at the canvas's local (300, 250) and Birch at (500, 250). The history starts empty.
    void showAlderAndBirch()
    {
        const auto own = [](std::string id, Point at, std::string name) {
            auto s = std::make_shared<StationData>(*testing::station(std::move(id), at, std::move(name), {1}));
            s->titleFollowsName = false;
            return s;
        };
        app->mapData().hydrate(1, {testing::line(1, 0xFF3A78D4)}, {},
                               {own("a", {200, 150}, "Alder"), own("b", {400, 150}, "Birch")});
        app->toolState().setActiveTool(MapTool::select);
        page()->canvasState().jumpToViewport({100, 100}, 1.0);
        app->history().clear();
        settle();
    }

    // Shows the window and closes the splash (its fade takes the clicks while it lasts), then rests the
    // pointer at `rest`, away from the footer's hover card. False when the page or its window never came.
    bool showPastSplash(QPoint rest)
    {
        root.show();
        if (!QTest::qWaitForWindowExposed(&root) || !page())
            return false;
        page()->closeSplash();
        if (!QTest::qWaitFor([&] { return !page()->splashOverlay()->isVisible(); }, 2000))
            return false;
        moveTo(root, rest);
        return true;
    }
};

} // namespace vel::test
