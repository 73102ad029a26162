#pragma once

// The application object: the shared state objects of the whole run, the theme that follows the
// appearance settings, and the router between the pages. Pages reach it from any of their widgets
// with VelloriaApp::of.

#include "agent/agent_controller.h"
#include "backend/auth_provider.h"
#include "backend/endpoints.h"
#include "core/change_notifier.h"
#include "editor_shared/app_router.h"
#include "strale_ui/keymap.h"
#include "history/editor_document.h"
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/professional_window_registry.h"
#include "provider/last_operator_state.h"
#include "provider/settings_state.h"
#include "provider/tool_state.h"
#include "strale_ui/app_menu_notifier.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vel {

class ClipboardPort;
class FramelessWindowHost;
class PropertiesEditingController;
class WindowHost;
class FileDialogs;
class StraleApp;

// What the pages ask of the platform beyond the window; tests hand in fakes.
struct AppPlatform {
    // The program's window as the headers' caption buttons and drag areas move, size and close it; null:
    // the root window as it is, keeping any frame the system gives it.
    WindowHost* window = nullptr;
    // The open and save dialogs for map files; null: the platform's own.
    FileDialogs* fileDialogs = nullptr;
    // null: the system clipboard.
    ClipboardPort* clipboard = nullptr;
    // Ends the program (Exit); empty: the event loop ends with status 0.
    std::function<void()> quit;
    // Shows a folder in the system's file manager without waiting; throws when it cannot. Empty: the
    // platform's file manager.
    std::function<void(const std::string& folder)> revealFolder;
    // The servers the program talks to.
    Endpoints endpoints = Endpoints::defaults();
};

class VelloriaApp : public QObject {
    Q_OBJECT
public:
    using SettingsFactory = std::function<std::unique_ptr<SettingsProvider>()>;

    // The root widget shows the router's page and gets the settings' theme; the sign-in state is made
    // by start-up and outlives this object. Settings are read from the preferences unless a factory is
    // given (tests).
    // The application-menu notifier is made by start-up too and outlives this object; without one the
    // application keeps its own.
    VelloriaApp(StraleApp& root, AuthProvider& auth, SettingsFactory makeSettings = {}, AppPlatform platform = {},
                AppMenuNotifier* appMenu = nullptr);
    ~VelloriaApp() override;

    // The object that serves the widget's window, or null outside one.
    static VelloriaApp* of(const QWidget* widget);

    // ---- The shared objects, in the order the application provides them. Each one this object makes is
    // made at its first lookup and then kept. The document's five (canvas state, map data, geometry,
    // selection, history) live in one EditorDocument, made at the first lookup of any of them.
    AuthProvider& auth() { return auth_; }
    ToolStateProvider& toolState();
    CanvasStateProvider& canvasState() { return document().canvas; }
    MapDataProvider& mapData() { return document().map; }
    GeometryProvider& geometry() { return document().geometry; }
    SelectionProvider& selection() { return document().selection; }
    CommandEngine& history() { return document().engine; }
    EditorDocument& document();
    LastOperatorProvider& lastOperator();
    // The native menus the in-window menu bar hands on; this platform installs none.
    AppMenuNotifier& appMenu() { return *appMenu_; }
    AgentController& agent();
    ProfessionalWindowRegistry& windowRegistry();
    ProfessionalWindowManager& windowManager();
    // What the professional windows' contents are built from, for content that goes into the parent.
    ProfessionalWindowContext professionalWindowContext(QWidget* parent,
                                                        PropertiesEditingController* propertiesEditing = nullptr);
    SettingsProvider& settings();
    Keymap& keymap();
    // The type names of the objects made so far, in the order they were made.
    const std::vector<std::string>& creationOrder() const { return created_; }

    // Told after every committed command; the engine has one hook, and pages come and go.
    ChangeNotifier& commits();
    // The page whose canvas the document's open hooks move (the page that initialised last).
    const void* documentHooksOwner = nullptr;

    const AppPlatform& platform() const { return platform_; }
    WindowHost& windowHost();
    FileDialogs& fileDialogs();
    ClipboardPort& clipboard();

    AppRouter& router() { return router_; }
    // Writes the application's label typography into the process-wide values again (its defaults while
    // no document was made).
    void restoreLabelTypography();
    StraleApp& root() const { return *root_; }

private:
    void created(const char* type) { created_.emplace_back(type); }
    void showRoute();

    QPointer<StraleApp> root_;
    AuthProvider& auth_;
    SettingsFactory makeSettings_;
    AppPlatform platform_;
    std::unique_ptr<AppMenuNotifier> ownAppMenu_;
    AppMenuNotifier* appMenu_;
    std::unique_ptr<FileDialogs> ownDialogs_;
    std::unique_ptr<FramelessWindowHost> ownWindow_;
    std::vector<std::string> created_;
    // Declared in the order they are provided, so they go in the reverse order.
    std::unique_ptr<ToolStateProvider> toolState_;
    std::unique_ptr<EditorDocument> document_;
    std::unique_ptr<LastOperatorProvider> lastOperator_;
    std::unique_ptr<AgentController> agent_;
    std::unique_ptr<ProfessionalWindowRegistry> windowRegistry_;
    std::unique_ptr<ProfessionalWindowManager> windowManager_;
    std::unique_ptr<SettingsProvider> settings_;
    std::unique_ptr<Keymap> keymap_;
    struct Commits : ChangeNotifier {
        using ChangeNotifier::notifyListeners;
    };
    Commits commits_;
    bool commitsBound_ = false;
    Subscription themeFollowsSettings_;
    AppRouter router_;
    Subscription routeChanges_;
    QPointer<QWidget> page_;
};

} // namespace vel
