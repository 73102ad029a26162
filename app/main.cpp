#include "platform/clock.h"
#include "platform/shutdown_channel.h"
#include "platform/ui/frameless_window_host.h"
#include "provider/settings_state.h"
#include "provider/standard_map_data_services.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/text/web_font_loader.h"
#include "strale_ui/editor_chrome.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/theme/kit_fonts.h"
#include "utils/allocator_tuning.h"
#include "utils/debug_log.h"
#include "utils/recovery_store.h"
#include "utils/session_recovery_store.h"
#include "utils/shutdown_guard_io.h"
#include "utils/window_persistence.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>

#include <exception>

using namespace vel;

int main(int argc, char** argv)
{
    tuneAllocatorForDocuments();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velloria"));
    // Every document store made from here on reaches the font registry and the decode caches.
    setDefaultMapDataServices(standardMapDataServices());
    // The kit paints its own widgets; the style only serves Qt's stock ones.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // Local stores first; the program starts whatever fails here.
    try {
        RecoveryStore::init();
    } catch (const std::exception& error) {
        debugLogError("recovery: preferences unavailable: ", error);
    }
    try {
        SessionRecoveryStore::init();
    } catch (const std::exception& error) {
        debugLogError("recovery: autosave folder unavailable: ", error);
    }

    loadKitFonts();
    // The map label families; registration is synchronous, so the wait for pending loads is over at once.
    WebFontLoader::instance().registerBundledFonts();
    WebFontLoader::instance().pendingFontLoads().waitForFinished();
    // Every painter draws its stations, canvas objects and overlays through the passes from here on.
    installProgramPainterHooks();
    SettingsProvider settings(recoveryStoreAppearancePreferences());

    // The editor's own window: frameless, restored to where the user left it before it is first shown.
    // Every settings change hands the application root a new theme, which restyles the whole window.
    StraleApp window(settings.themeData(), QStringLiteral("Velloria"));
    const Subscription themeFollowsSettings = settings.addListener([&] { window.setTheme(settings.themeData()); });
    // The start layout's frame, until the router and its pages are built.
    window.setPage(new StraleShell(new QWidget, new QWidget, new QWidget));
    window.resize(1280, 800);
    FramelessWindowHost host(&window);
    restoreWindowState(host);
    host.show();
    host.focus();
    WindowPersistenceListener persistence(host);

    LocalShutdownChannel shutdownChannel;
    shutdownGuardInstallChannel(&shutdownChannel);

    try {
        SessionRecoveryStore::promoteCurrentSessionDraftToLastSession();
    } catch (const std::exception& error) {
        debugLogError("recovery: could not promote the last session: ", error);
    }

    // Housekeeping waits until the first frame is on screen.
    QTimer::singleShot(0, &app, [] {
        RecoveryStore::scheduleDeferredMaintenance();
        try {
            SessionRecoveryStore::pruneStaleDocuments();
        } catch (const std::exception& error) {
            debugLogError("recovery: pruning old drafts failed: ", error);
        }
    });

    return QApplication::exec();
}
