/*
 * Ties the root widget to the router and owns the objects that the editor pages share. The
 * constructor registers the routes, applies the theme and shows the first page; after that, each
 * router change comes through showRoute, which pushes, pops or replaces pages on the root. Shared
 * objects are mostly made on first request and then kept, so pages reached one after another work
 * on the same state. Pages find the app through a property on the root, and the destructor removes
 * them before the shared objects go.
 */
#include "editor_shared/velloria_app.h"

#include "editor_shared/editor_core.h"
#include "models/functions/device_layout.h"
#include "pages/auth/auth_callback_page.h"
#include "pages/live/live_view_page.h"
#include "pages/shared/shared_view_page.h"
#include "pages/ui_kit/ui_kit_page.h"
#include "platform/clipboard_port.h"
#include "platform/clock.h"
#include "platform/ui/frameless_window_host.h"
#include "platform/ui/qt_file_dialogs.h"
#include "provider/map_data_services.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/surface.h"

#include <QTimer>
#include <QUrl>
#include <QVariant>

namespace vel {
namespace {

constexpr const char* kAppProperty = "velloriaApp";

// The pages whose layouts are not built yet: the kit's page background only.
QWidget* emptyPage() { return new Scaffold(new QWidget); }

} // namespace

// Members are initialised in the order of their declaration, so ownAppMenu_ has to be declared
// before appMenu_, which reads it when no notifier is passed in.
VelloriaApp::VelloriaApp(StraleApp& root, AuthProvider& auth, SettingsFactory makeSettings, AppPlatform platform,
                         AppMenuNotifier* appMenu)
    : root_(&root), auth_(auth), makeSettings_(std::move(makeSettings)), platform_(std::move(platform)),
      ownAppMenu_(appMenu ? nullptr : std::make_unique<AppMenuNotifier>()),
      appMenu_(appMenu ? appMenu : ownAppMenu_.get())
{
    // Set before the first page is built, so that widgets below the root can find the app. It is
    // stored as a QObject pointer, the type that of() reads back.
    root.setProperty(kAppProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    created("AuthProvider");

    router_.addRoute(QStringLiteral("/standard"), [this](const RouteMatch&) {
        return new EditorCoreState(std::make_unique<StandardEditorCore>(), *this);
    });
    router_.addRoute(QStringLiteral("/professional"), [this](const RouteMatch&) {
        return new EditorCoreState(std::make_unique<ProfessionalEditorCore>(), *this);
    });
    router_.addRoute(QStringLiteral("/"), [this](const RouteMatch&) {
        return new EditorCoreState(std::make_unique<BlenderEditorCore>(), *this);
    });
    router_.addRoute(QStringLiteral("/mobile"), [this](const RouteMatch&) {
        return new EditorCoreState(std::make_unique<MobileEditorCore>(), *this);
    });
    router_.addRoute(QStringLiteral("/ui-kit"), [this](const RouteMatch&) {
        // Back pops to the page beneath, else goes to "/"; after the press that asked, as the page goes.
        return new UiKitPage([this] {
            // The zero timer waits for the event loop, so the page is not removed while its own
            // handler is still running. With the app as context object, the call is dropped if the
            // app goes first.
            QTimer::singleShot(0, this, [this] {
                if (router_.canPop())
                    router_.pop();
                else
                    router_.go(QStringLiteral("/"));
            });
        });
    });
    router_.addRoute(QStringLiteral("/auth/callback"), [this](const RouteMatch&) {
        // The page's own address: on the desktop a bare path, which no sign-in can finish at.
        return new AuthCallbackPage(auth_, QUrl(router_.location()), [this] {
            QTimer::singleShot(0, this, [this] { router_.go(QStringLiteral("/")); });
        });
    });
    router_.addRoute(QStringLiteral("/live/:token"), [this](const RouteMatch& match) {
        // The viewer's private canvas state writes the process-wide label typography: the editor's comes back.
        // The link carries the token as one encoded path segment.
        const QString token = QUrl::fromPercentEncoding(match.parameters.at(QStringLiteral("token")).toUtf8());
        return new LiveViewPage(token, platform_.endpoints.backend,
                                [app = QPointer<VelloriaApp>(this)] {
                                    if (app)
                                        app->restoreLabelTypography();
                                });
    });
    router_.addRoute(QStringLiteral("/shared/:token"), [this](const RouteMatch& match) {
        // As the live link, the share link carries its token as one encoded path segment.
        const QString token = QUrl::fromPercentEncoding(match.parameters.at(QStringLiteral("token")).toUtf8());
        return new SharedViewPage(token, auth_, platform_.endpoints.backend);
    });
    routeChanges_ = router_.addListener([this] { showRoute(); });

    // Every settings change hands the root a new theme, which restyles every page below it at once.
    SettingsProvider& appearance = settings();
    root.setTheme(appearance.themeData());
    themeFollowsSettings_ = appearance.addListener([this] {
        if (root_)
            root_->setTheme(settings_->themeData());
    });
    // The starting route is shown by hand, after the theme is set, so that the first page is built
    // under the right one.
    showRoute();
}

VelloriaApp::~VelloriaApp()
{
    // Pages hold references into the shared objects: they go first.
    routeChanges_.reset();
    themeFollowsSettings_.reset();
    // The commit callback captures this app and notifies through commits_, so it is cleared while
    // both still exist.
    if (document_)
        document_->engine.setOnCommitted({});
    if (root_) {
        // Members are destroyed only after this body, so the pages are taken down while the
        // objects they refer to are alive. The invalid value then removes the property, and of()
        // can no longer return this app.
        root_->setPage(nullptr);
        root_->setProperty(kAppProperty, QVariant());
    }
}

// Climbs from the widget itself through its parents and stops at the first one with the property.
// A null widget, or one not yet placed below the root, gives null, so a page built without a
// parent cannot use this in its constructor.
VelloriaApp* VelloriaApp::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(kAppProperty);
        if (value.isValid())
            return qobject_cast<VelloriaApp*>(value.value<QObject*>());
    }
    return nullptr;
}

// Brings the root in line with the router's last change. Only push and go build a page; a pop
// reuses the one beneath, so its state survives.
void VelloriaApp::showRoute()
{
    if (!root_)
        return;
    switch (router_.lastChange()) {
    case AppRouter::Change::pop:
        // The page beneath comes back as it was left.
        root_->popPage();
        break;
    case AppRouter::Change::push:
        // An unknown path still gets a page of its own, so that popping it leaves the one beneath.
        if (QWidget* page = router_.buildPage())
            root_->pushPage(page);
        else
            root_->pushPage(emptyPage());
        break;
    case AppRouter::Change::go:
        root_->setPage(router_.buildPage());
        break;
    }
    // Read back from the root after each kind of change, since a pop brings up a page that was not
    // built here.
    page_ = root_->page();
}

// Without a document, a temporary provider writes its starting values, which avoids creating a
// document just for this.
void VelloriaApp::restoreLabelTypography()
{
    if (document_)
        document_->canvas.mirrorLabelTypography();
    else
        CanvasStateProvider().mirrorLabelTypography();
}

// A window host supplied by the platform wins; otherwise one is made for the root on first use and
// kept.
WindowHost& VelloriaApp::windowHost()
{
    if (platform_.window)
        return *platform_.window;
    if (!ownWindow_)
        ownWindow_ = std::make_unique<FramelessWindowHost>(root_.data(), qtScheduler(), false);
    return *ownWindow_;
}

FileDialogs& VelloriaApp::fileDialogs()
{
    if (platform_.fileDialogs)
        return *platform_.fileDialogs;
    if (!ownDialogs_)
        ownDialogs_ = std::make_unique<QtFileDialogs>(root_.data());
    return *ownDialogs_;
}

ClipboardPort& VelloriaApp::clipboard()
{
    return platform_.clipboard ? *platform_.clipboard : systemClipboard();
}

ToolStateProvider& VelloriaApp::toolState()
{
    if (!toolState_) {
        // A narrow window is a touch layout: nothing to draw with until a tool is chosen.
        const bool compact = root_ && isCompactTouchLayout(static_cast<double>(root_->width()));
        toolState_ = std::make_unique<ToolStateProvider>(compact ? MapTool::none : MapTool::line);
        created("ToolStateProvider");
    }
    return *toolState_;
}

EditorDocument& VelloriaApp::document()
{
    if (!document_) {
        // The services the program installed at start.
        document_ = std::make_unique<EditorDocument>(systemClock(), defaultMapDataServices());
        created("EditorDocument");
    }
    return *document_;
}

LastOperatorProvider& VelloriaApp::lastOperator()
{
    if (!lastOperator_) {
        // The engine is fetched before the provider is made, because the provider is built on it.
        CommandEngine& engine = history();
        lastOperator_ = std::make_unique<LastOperatorProvider>(engine);
        created("LastOperatorProvider");
    }
    return *lastOperator_;
}

// Creates the agent on the shared objects and joins it to the document in both directions: the
// agent can have the selection pruned, and the document can end the agent's edit lock. The hooks
// are set only on creation, and endEditLock is installed once agent_ is filled, since it
// dereferences it.
AgentController& VelloriaApp::agent()
{
    if (!agent_) {
        MapDataProvider& map = mapData();
        GeometryProvider& g = geometry();
        SelectionProvider& s = selection();
        CommandEngine& h = history();
        CanvasStateProvider& c = canvasState();
        agent_ = std::make_unique<AgentController>(map, g, s, h, c, auth_, platform().endpoints.backend);
        agent_->pruneSelection = [this] { document().pruneSelection(); };
        document().hooks.endEditLock = [this] { agent_->stopAndCommit(); };
        created("AgentController");
    }
    return *agent_;
}

ProfessionalWindowRegistry& VelloriaApp::windowRegistry()
{
    if (!windowRegistry_) {
        windowRegistry_ = std::make_unique<ProfessionalWindowRegistry>(buildDefaultProfessionalWindowRegistry());
        created("ProfessionalWindowRegistry");
    }
    return *windowRegistry_;
}

ProfessionalWindowManager& VelloriaApp::windowManager()
{
    if (!windowManager_) {
        // Asking for the registry first creates it if needed, so on a fresh app
        // "ProfessionalWindowRegistry" is reported before "ProfessionalWindowManager".
        ProfessionalWindowRegistry& registry = windowRegistry();
        windowManager_ = std::make_unique<ProfessionalWindowManager>(registry);
        created("ProfessionalWindowManager");
    }
    return *windowManager_;
}

// Filling the context calls the accessors, so the first call also creates whatever shared objects
// do not exist yet, the agent and the window manager among them.
ProfessionalWindowContext VelloriaApp::professionalWindowContext(QWidget* parent,
                                                                 PropertiesEditingController* propertiesEditing)
{
    return ProfessionalWindowContext{parent,          mapData(),    geometry(),     selection(),
                                     history(),       canvasState(), toolState(),   settings(),
                                     auth_,           &fileDialogs(), propertiesEditing, &windowManager(),
                                     &agent()};
}

SettingsProvider& VelloriaApp::settings()
{
    if (!settings_) {
        // Without a factory, the settings are built on the appearance preferences of the recovery
        // store.
        settings_ = makeSettings_ ? makeSettings_()
                                  : std::make_unique<SettingsProvider>(recoveryStoreAppearancePreferences());
        created("SettingsProvider");
    }
    return *settings_;
}

// Passes the engine's commits on to listeners. The engine's callback is installed on the first
// request, and the flag keeps later requests from installing it again.
ChangeNotifier& VelloriaApp::commits()
{
    if (!commitsBound_) {
        commitsBound_ = true;
        history().setOnCommitted([this] { commits_.notifyListeners(); });
    }
    return commits_;
}

Keymap& VelloriaApp::keymap()
{
    if (!keymap_) {
        keymap_ = std::make_unique<Keymap>();
        created("Keymap");
    }
    return *keymap_;
}

} // namespace vel
