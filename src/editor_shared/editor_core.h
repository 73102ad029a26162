#pragma once

// The editor page that every editing layout shares. A layout is a host (EditorCoreHost) that supplies
// the header, the workspace around the canvas and the heads-up element and answers four flags; the
// page (EditorCoreState) wires the shared state objects to the editor, keeps the page's own state
// (open file, render switches, the last reported view) and builds the map canvas with the chrome.

#include "core/change_notifier.h"
#include "editor_shared/editor_actions.h"
#include "editor_shared/overlays/mobile_overlay_stack.h"
#include "editor_shared/overlays/settings_overlay.h"
#include "editor_shared/overlays/splash_overlay.h"
#include "editor_shared/render_switches.h"
#include "pages/map/canvas/state/map_canvas_state.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "pages/map/widgets/mobile_toolbar.h"
#include "rendering/canvas/ui_tasks.h"
#include "strale_ui/app_menu.h"
#include "widgets/properties/properties_editing.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace vel {

class AgentPanel;
class EditorCommands;
struct ExportFlowHost;
class EditorCoreState;
class EditorFiles;
class BlenderLastOperatorPanel;
class CanvasToastLayer;
class KitToastSink;
class Keymap;
class KitCloseDialog;
class KitOpenProgress;
class LiveShare;
class VelloriaApp;

// The heads-up element under the canvas; none for the mobile layout.
enum class HudKind { sceneStatsFooter, none };

class EditorCoreHost {
public:
    virtual ~EditorCoreHost() = default;
    // The header, or null.
    virtual QWidget* buildHeader(EditorCoreState& page, const std::optional<QString>& fileName) = 0;
    // The workspace around the canvas stack; header and hud are given only when the workspace places
    // them itself (workspaceOwnsChrome).
    virtual QWidget* buildWorkspace(EditorCoreState& page, QWidget* canvasStack,
                                    const std::optional<QString>& fileName, QWidget* hud, QWidget* header);
    // Each page rebuild hands the workspace the open map's file name.
    virtual void updateWorkspace(QWidget* /*workspace*/, const std::optional<QString>& /*fileName*/) {}
    virtual HudKind hud() const { return HudKind::sceneStatsFooter; }
    virtual bool blenderMode() const { return false; }
    virtual bool professionalMode() const { return false; }
    virtual bool mobileMode() const { return false; }
    virtual bool workspaceOwnsChrome() const { return false; }
};

// "/standard": the professional header without its tool bar above the canvas, the footer below.
class StandardEditorCore : public EditorCoreHost {
public:
    QWidget* buildHeader(EditorCoreState& page, const std::optional<QString>& fileName) override;
};

// "/": the blender header, and the workspace with the explorer and the five tabs beside the canvas.
class BlenderEditorCore : public EditorCoreHost {
public:
    QWidget* buildHeader(EditorCoreState& page, const std::optional<QString>& fileName) override;
    QWidget* buildWorkspace(EditorCoreState& page, QWidget* canvasStack, const std::optional<QString>& fileName,
                            QWidget* hud, QWidget* header) override;
    void updateWorkspace(QWidget* workspace, const std::optional<QString>& fileName) override;
    bool blenderMode() const override { return true; }
    bool workspaceOwnsChrome() const override { return true; }
};

// "/professional": the docking workspace around the canvas stack, under the standard header.
class ProfessionalEditorCore : public EditorCoreHost {
public:
    // The professional header with its tool row.
    QWidget* buildHeader(EditorCoreState& page, const std::optional<QString>& fileName) override;
    QWidget* buildWorkspace(EditorCoreState& page, QWidget* canvasStack, const std::optional<QString>& fileName,
                            QWidget* hud, QWidget* header) override;
    void updateWorkspace(QWidget* workspace, const std::optional<QString>& fileName) override;
    bool professionalMode() const override { return true; }
};

// "/mobile": the canvas alone.
class MobileEditorCore : public EditorCoreHost {
public:
    QWidget* buildHeader(EditorCoreState&, const std::optional<QString>&) override { return nullptr; }
    HudKind hud() const override { return HudKind::none; }
    bool mobileMode() const override { return true; }
    bool workspaceOwnsChrome() const override { return true; }
};

class EditorCoreState : public QWidget, public EditorCommandsPage {
    Q_OBJECT
public:
    // After an opened map is in, the wait before its hover index is started on a worker (its first frame
    // goes first).
    static constexpr std::int64_t kHoverPrewarmDelayMillis = 60;

    // The scheduler and clock drive the page's timers (the commit mark, drafts, live snapshots).
    EditorCoreState(std::unique_ptr<EditorCoreHost> host, VelloriaApp& app, Scheduler& scheduler = qtScheduler(),
                    const Clock& clock = systemClock());
    ~EditorCoreState() override;

    const EditorCoreHost& host() const { return *host_; }
    MapCanvasState& canvasState() override { return *canvasState_; }
    MapCanvas* canvas() const { return canvas_; }
    bool canvasMounted() const override { return canvas_ != nullptr; }
    QWidget& pageWidget() override { return *this; }
    bool professionalMode() const override { return host_->professionalMode(); }
    bool blenderMode() const override { return host_->blenderMode(); }
    QWidget* header() const { return header_; }
    QWidget* hudWidget() const { return hud_; }
    // The overlay stack at the bottom of the canvas: full width on the touch layout, 400 wide at the bottom
    // left on the desktop layouts that have it (standard and professional).
    MobileOverlayStack* mobileOverlayStack() const { return mobileStack_; }
    // The assistant's floating panel of the standard layout; null in the others.
    AgentPanel* agentPanel() const;
    // The tool bar among the stack's bottom rows.
    MobileToolbar* toolbar() const { return toolbar_; }
    bool mobileMoreOpen() const { return mobileMoreOpen_; }
    bool mobileLinesOpen() const { return mobileLinesOpen_; }
    // The panels of the stack's panel area (properties, lines, drawing), used from the next page assembly.
    // The page starts with its own properties panel.
    void setOverlayPanels(MobileOverlayStack::Panels panels);
    // Which property fields of the page hold the keyboard focus.
    PropertiesEditingController& propertiesEditing() { return propertiesEditing_; }
    VelloriaApp& app() { return app_; }
    // The on-screen keyboard's bottom inset as the window reports it (always 0 on a desktop).
    void setKeyboardInset(double inset);
    const KeyboardInset& keyboardInset() const { return keyboard_; }
    // The splash card over the page (the topmost layer) and its flags.
    SplashOverlay* splashOverlay() const { return splash_; }
    // What the page's timers run on.
    Scheduler& scheduler() const { return scheduler_; }
    // The state the menus show: an open menu follows their changes.
    std::vector<ChangeNotifier*> menuSources();
    // The desktop toasts' column over the canvas.
    CanvasToastLayer* toastLayer() const { return toastLayer_; }
    // The start layout's last-operator card; null in the other layouts.
    BlenderLastOperatorPanel* lastOperatorCard() const;
    bool showSplash() const { return showSplash_; }
    // The settings and canvas-settings panes over the page (shown while their flags are set).
    SettingsOverlay* settingsOverlay() const { return settingsOverlay_; }
    CanvasSettingsOverlay* canvasSettingsOverlay() const { return canvasSettingsOverlay_; }
    const std::vector<NoticeItem>& notices() const { return notices_; }
    bool noticesLoaded() const { return noticesLoaded_; }
    // The editor's action that shows the welcome screen again, without the intro; and the card's closing.
    void showWelcome();
    // File ▸ Export ▸ PNG and SVG over the map as it is now.
    void exportPng();
    void exportSvg();
    void exportPdf();
    // The open file's name with its extension; none for a map without a file.
    std::optional<QString> fileDisplayName() const;
    void closeSplash();
    bool dismissWelcome() override;
    // Fetches the unseen notices for the card; a failure is logged and ends the intro like an answer.
    void loadNotices();
    // Checks the app-version manifest and shows the update dialog when a newer version is out; failures
    // show nothing.
    void checkForUpdates();
    const RenderSwitches& renderSwitches() const { return switches_; }

    // The path of the open map (none while untitled), and its file name or "Untitled map".
    std::optional<QString> currentPath() const;
    QString currentMapName() const;
    // Recent file paths, newest first.
    std::vector<QString> recentFiles() const;

    // ---- The document commands. Menus, keys, headers and the welcome screen call these; none throws:
    // failures are shown as toasts and logged.
    // New, Open, Open Recent, Recover and Exit over unsaved changes ask the unsaved-changes question first
    // (Cancel / Close without saving / Save), as closing the window does.
    // Replaces the open map by an empty untitled one (its pending draft is stored first).
    void newMap();
    // Open: asks for a map file and opens it; true when a file was chosen (opened or not), or while the
    // unsaved-changes question is still open.
    bool openMap();
    // Opens a map file at a path (Open Recent).
    void openRecent(const QString& path);
    // Save (Save As while untitled), Save As, Save a Copy; each future says whether the file was written.
    UiFuture<bool> saveMap();
    UiFuture<bool> saveMapAs();
    UiFuture<bool> saveCopy();
    void recoverLastSession();
    void revealAutosaveFolder();
    // Exit: the session draft is flushed (at most 2 s), then the program ends.
    void exitApp();
    // Starts sharing the open map live, or stops it.
    void toggleShareCanvas();
    // Shared, or a share being started.
    bool sharingCanvas() const;
    bool hasUnsavedChanges() const;
    EditorFiles& files() { return *files_; }
    LiveShare& liveShare() { return *live_; }
    // The editor's application menu, built afresh on every request.
    std::vector<AppMenuGroup> buildMenuDefinition();
    // The menus' and keyboard's commands (alive while the page is).
    EditorCommands& commands() { return *commands_; }

    // The last view the canvas reported.
    double viewportX() const { return viewportX_; }
    double viewportY() const { return viewportY_; }
    double viewportScale() const { return viewportScale_; }
    bool viewportInteracting() const { return viewportInteracting_; }
    bool justCommitted() const { return justCommitted_; }
    bool mobileOverlayMode() const { return mobileOverlayMode_; }
    // How many times the page was rebuilt (a change applied), for tests.
    int rebuilds() const { return rebuilds_; }

    // The canvas's view-changed and interaction actions.
    void onCanvasViewChanged(double x, double y, double zoom);
    void onCanvasInteractionChanged(bool active);

    // Applies a change and rebuilds; a change that arrives while the page paints waits for the end of
    // the frame, and nothing happens once the page is gone.
    void setStateSafely(std::function<void()> change) override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the export flows need of the editor.
    ExportFlowHost exportFlowHost();
    struct Listened {
        const void* object = nullptr;
        Subscription subscription;
    };

    void initState();
    void didChangeDependencies();
    void buildPage();
    bool wantsMobileOverlay(double width) const;
    // Builds the chrome around the canvas stack for the layout: the shell with header and footer, or the
    // touch layout's overlay stack with the compact footer.
    void assemblePage(bool mobileOverlay);
    // The stack with the tool bar rows for the placement; the footer goes under them on the touch layout.
    MobileOverlayStack* buildOverlayStack(MobileOverlayStack::Placement placement, QWidget* hud);
    MobileToolbar::Config toolbarConfig(bool desktop);
    MobileOverlayStack::Settings overlayStackSettings();
    void wireDocumentActions();
    SplashSettings splashSettings();
    // Runs proceed when the unsaved changes may go (at once when there are none).
    void afterUnsavedChangesQuestion(std::function<void()> proceed);
    QNetworkAccessManager& network();
    void rebuild();
    void onCommitted();
    void onLiveSourceChanged();
    void onHistoryDirtyChanged();
    void onGeometryChangedProbe();
    void onSelectionChangedDesktop();
    std::int64_t geometryVisibilitySum() const;
    bool inFrame() const;
    void dispose();

    std::unique_ptr<EditorCoreHost> host_;
    VelloriaApp& app_;
    Scheduler& scheduler_;
    const Clock& clock_;
    RenderSwitches switches_;
    std::unique_ptr<KitToastSink> toasts_;
    std::unique_ptr<KitCloseDialog> closeDialog_;
    std::unique_ptr<KitOpenProgress> openProgress_;
    std::unique_ptr<EditorFiles> files_;
    std::unique_ptr<LiveShare> live_;
    std::unique_ptr<MapCanvasState> canvasState_;
    std::unique_ptr<EditorCommands> commands_;
    QPointer<MapCanvas> canvas_;
    QPointer<QWidget> root_;
    QPointer<QWidget> canvasStack_;
    QPointer<MobileOverlayStack> mobileStack_;
    QPointer<AgentPanel> agentPanel_;
    QPointer<MobileToolbar> toolbar_;
    MobileOverlayStack::Panels overlayPanels_;
    PropertiesEditingController propertiesEditing_;
    QPointer<SplashOverlay> splash_;
    QPointer<CanvasToastLayer> toastLayer_;
    QPointer<BlenderLastOperatorPanel> lastOperatorCard_;
    QPointer<SettingsOverlay> settingsOverlay_;
    QPointer<CanvasSettingsOverlay> canvasSettingsOverlay_;
    bool showSplash_ = true;
    bool splashIntro_ = true;
    std::vector<NoticeItem> notices_;
    bool noticesLoaded_ = false;
    QNetworkAccessManager* network_ = nullptr;
    KeyboardInset keyboard_;
    QPointer<QWidget> header_;
    QPointer<QWidget> workspace_;
    QPointer<QWidget> hud_;

    double viewportX_ = 0.0;
    double viewportY_ = 0.0;
    double viewportScale_ = 1.0;
    bool viewportInteracting_ = false;
    bool justCommitted_ = false;
    std::unique_ptr<TimerHandle> justCommittedTimer_;
    std::unique_ptr<TimerHandle> hoverPrewarm_;
    bool firstBuildLogged_ = false;
    bool mobileOverlayMode_ = false;
    bool mobileLinesOpen_ = false;
    bool mobileMoreOpen_ = false;
    std::int64_t geometryVisibilitySum_ = 0;
    int rebuilds_ = 0;

    Listened listenedSelection_, listenedGeometry_, listenedMapData_, listenedCanvasState_, listenedKeymap_,
        listenedHistory_, listenedUnsavedMark_;
    Subscription commitSubscription_;
    Subscription settingsChanges_;
    Subscription toolChanges_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
