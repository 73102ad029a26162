#include "agent/agent_thread_store.h"
#include "backend/auth_provider.h"
#include "core/allocator_tuning.h"
#include "core/debug_log.h"
#include "editor_shared/app_startup.h"
#include "editor_shared/velloria_app.h"
#include "platform/clock.h"
#include "platform/shutdown_channel.h"
#include "platform/ui/frameless_window_host.h"
#include "provider/settings_state.h"
#include "provider/standard_map_data_services.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/text/label_fonts.h"
#include "rendering/text/paragraph_text_measurer.h"
#include "rendering/text/web_font_loader.h"
#include "storage/box_store.h"
#include "storage/recovery_store.h"
#include "storage/session_recovery_store.h"
#include "storage/shutdown_guard_io.h"
#include "storage/window_persistence.h"
#include "strale_ui/app_menu_notifier.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/theme/kit_fonts.h"

#include <QApplication>
#include <QPointer>
#include <QPromise>
#include <QStyleFactory>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

using namespace vel;

namespace {

// The built-in families asked for at start, so their files are loading before the first frame.
constexpr std::pair<const char*, int> kPreloadedFonts[] = {
    {"Geist", 300}, {"Geist", 400}, {"Geist", 500}, {"Geist", 600}, {"Geist", 900}, {"Geist Mono", 300},
    {"Geist Mono", 700}, {"Inter", 700}, {"Inter", 400}, {"Roboto", 700}, {"Roboto", 400},
    {"Montserrat", 700}, {"Montserrat", 400}, {"Work Sans", 700}, {"Work Sans", 400}, {"Rubik", 700},
    {"Rubik", 400}, {"Space Grotesk", 700}, {"Space Grotesk", 400}, {"Geist", 700}, {"Geist", 400},
};

// A future start-up can wait on, finished when the step has settled.
QFuture<void> finishedWith(const UiDone& done)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    done.onSettled([promise](const UiDone&) { promise->finish(); });
    return future;
}

} // namespace

int main(int argc, char** argv)
{
    // Binding the toolkit.
    tuneAllocatorForDocuments();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velloria"));
    // Every document store made from here on reaches the font registry and the decode caches.
    setDefaultMapDataServices(standardMapDataServices());
    // Prefab scripts measure text as labels lay it out.
    installParagraphTextMeasurer();
    // The kit paints its own widgets; the style only serves Qt's stock ones.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    loadKitFonts();
    // Every painter draws its stations, canvas objects and overlays through the passes from here on.
    installProgramPainterHooks();

    QPointer<StraleApp> window;
    std::unique_ptr<FramelessWindowHost> host;
    std::unique_ptr<WindowPersistenceListener> persistence;
    LocalShutdownChannel shutdownChannel;
    // Made at its start-up step, once the window it brings to the front after a sign-in exists.
    std::optional<AuthProvider> auth;
    std::optional<AppMenuNotifier> appMenu;
    std::unique_ptr<VelloriaApp> velloria;

    StartupSteps steps;
    steps.openPreferences = [] {
        try {
            RecoveryStore::init();
        } catch (const std::exception& error) {
            debugLogError("recovery: preferences unavailable: ", error);
            throw;
        }
    };
    // In the store the preferences opened.
    steps.openAssistantThreads = [] {
        BoxStore* store = sharedBoxStore();
        if (!store)
            throw BoxError("no box store for the assistant's threads");
        AgentThreadStore::init(*store);
    };
    steps.initAutosave = [] { SessionRecoveryStore::init(); };
    steps.initWindowManager = [&] {
        // Hidden until its restore runs; the theme follows the settings once the application object runs.
        // The menu host carries the native menus around the application (this platform installs none).
        window = new StraleApp(SettingsProvider(recoveryStoreAppearancePreferences()).themeData(),
                               QStringLiteral("Velloria"),
                               [](QWidget* routed) { return new PlatformMenuHost(nullptr, routed); });
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->resize(1280, 800);
        host = std::make_unique<FramelessWindowHost>(window.data());
    };
    steps.restoreWindow = [&] { restoreWindowState(*host); };
    steps.registerWindowListener = [&] {
        persistence = std::make_unique<WindowPersistenceListener>(*host);
        shutdownGuardInstallChannel(&shutdownChannel);
    };
    steps.promoteLastSession = [] {
        return QtConcurrent::run([] {
            try {
                SessionRecoveryStore::promoteCurrentSessionDraftToLastSession();
            } catch (const std::exception& error) {
                debugLogError("recovery: could not promote the last session: ", error);
            }
        });
    };
    steps.initAuth = [&] {
        AuthServices services;
        services.window = host.get();
        auth.emplace(std::move(services));
        return finishedWith(auth->init());
    };
    steps.createMenuNotifier = [&] {
        appMenu.emplace();
        if (PlatformMenuHost* menuHost = window ? window->findChild<PlatformMenuHost*>() : nullptr)
            menuHost->setNotifier(&*appMenu);
    };
    steps.preloadFonts = [] {
        for (const auto& [family, weight] : kPreloadedFonts)
            googleFontStyleForFamily(family, weight);
        WebFontLoader::instance().registerBundledFonts();
        return WebFontLoader::instance().pendingFontLoads();
    };
    // --route=<path> opens that page once the first one is up (the professional layout is "/professional").
    QString startRoute;
    for (const QString& argument : QApplication::arguments())
        if (argument.startsWith(QStringLiteral("--route=")))
            startRoute = argument.mid(8);
    steps.runApp = [&] {
        if (!auth)
            auth.emplace();
        AppPlatform platform;
        platform.window = host.get();
        velloria = std::make_unique<VelloriaApp>(*window, *auth, VelloriaApp::SettingsFactory{}, std::move(platform),
                                                 appMenu ? &*appMenu : nullptr);
        if (startRoute.startsWith(QLatin1Char('/')))
            QTimer::singleShot(0, qApp, [&velloria, startRoute] {
                if (velloria)
                    velloria->router().go(startRoute);
            });
    };
    steps.afterFirstFrame = [](std::function<void()> fn) { QTimer::singleShot(0, qApp, std::move(fn)); };
    steps.scheduleMaintenance = [] { RecoveryStore::scheduleDeferredMaintenance(); };
    steps.pruneStaleDrafts = [] {
        try {
            SessionRecoveryStore::pruneStaleDocuments();
        } catch (const std::exception& error) {
            debugLogError("recovery: pruning old drafts failed: ", error);
        }
    };
    steps.windowAlive = [&] { return !window.isNull(); };

    AppStartup startup(std::move(steps), qtScheduler());
    startup.start();
    const int code = QApplication::exec();
    // Workers still drawing use the application's paint engine: they end before it does.
    drainUiTasks();
    QThreadPool::globalInstance()->waitForDone();
    // The pages go before the shared objects they use, and both before the window host.
    velloria.reset();
    AgentThreadStore::waitForWrites();
    persistence.reset();
    host.reset();
    delete window.data();
    return code;
}
