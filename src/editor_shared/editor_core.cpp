/*
 * Builds the editor page around one map canvas and keeps its surroundings in step with the
 * document. Small host classes choose the header and workspace, while the page owns the canvas,
 * files, live sharing, commands and overlays. Construction runs initState, didChangeDependencies
 * and buildPage in that order. Afterwards most changes come in through listeners and callbacks,
 * pass through setStateSafely and end in rebuild, which pushes the current state into the existing
 * widgets. assemblePage replaces the chrome when the layout changes but keeps the canvas, and
 * dispose takes everything down in dependency order.
 */
#include "editor_shared/editor_core.h"
#include "agent/widgets/agent_panel.h"
#include "agent/widgets/blender_agent_panel.h"

#include "backend/notice_service.h"
#include "constants.h"
#include "core/debug_log.h"
#include "core/display_name.h"
#include "editor_shared/chrome/blender_header.h"
#include "editor_shared/chrome/professional_header.h"
#include "editor_shared/editor_actions.h"
#include "editor_shared/editor_files.h"
#include "editor_shared/editor_menu.h"
#include "editor_shared/help_links.h"
#include "editor_shared/hud/scene_stats_footer.h"
#include "editor_shared/kit_editor_notices.h"
#include "editor_shared/live_share.h"
#include "editor_shared/overlays/mobile_overlay_stack.h"
#include "editor_shared/overlays/settings_overlay.h"
#include "editor_shared/update_dialog.h"
#include "editor_shared/velloria_app.h"
#include "models/functions/device_layout.h"
#include "models/functions/snap_engine_v2.h"
#include "pages/blender/blender_editor.h"
#include "pages/blender/blender_last_operator_panel.h"
#include "pages/blender/blender_settings_modal.h"
#include "pages/map/canvas/ui/canvas_menus.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "pages/map/widgets/render_probe_overlay.h"
#include "pages/mobile/mobile_menu_dialog.h"
#include "pages/professional/widgets/professional_mode_shell.h"
#include "platform/async_hook.h"
#include "platform/process_memory.h"
#include "rendering/canvas_painter.h"
#include "rendering/debug/frame_timings.h"
#include "rendering/text/web_font_loader.h"
#include "storage/recovery_store.h"
#include "storage/shutdown_guard_io.h"
#include "strale_ui/editor_chrome.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/toast.h"
#include "update/download_install_dialog.h"
#include "update/update_check_service.h"
#include "widgets/canvas_settings_content.h"
#include "widgets/draw_panel.h"
#include "widgets/export/pdf_export_dialog.h"
#include "widgets/export/png_export_dialog.h"
#include "widgets/export/svg_export_dialog.h"
#include "widgets/lines_panel_v2.h"
#include "widgets/properties/properties_panel.h"
#include "widgets/settings_content.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QCoreApplication>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QResizeEvent>

#include <cmath>
#include <exception>
#include <stdexcept>

namespace vel {
namespace {

// The braced list is positional, so its order has to match the members of Flags: three switches
// first, then the two live states of the page.
RenderProbeOverlay::Flags probeFlags(const RenderSwitches& switches, bool interacting, bool justCommitted)
{
    return {switches.debugShowRenderProbe, switches.debugProbeWhilePanning, switches.debugProbeOnCommit, interacting,
            justCommitted};
}

// The page stores no pointer to the read-out and finds it by type instead. The search covers
// direct children of the canvas stack, so an overlay moved deeper into the widget tree would no
// longer be found. A null stack gives null.
RenderProbeOverlay* probeOverlayOf(QWidget* canvasStack)
{
    return canvasStack ? canvasStack->findChild<RenderProbeOverlay*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// How long the just-committed state lasts, in milliseconds. onCommitted starts a new wait of this
// length on each commit.
constexpr std::int64_t kJustCommittedMs = 900;

// A stack of layers, bottom first: each fills the whole area, except those marked as bottom rows, which
// lie along the bottom edge at the height they ask for, and those that place themselves.
class LayerStack : public QWidget {
public:
    // These names are dynamic Qt properties set on the layers and read by place(). Setting one
    // does not lay the stack out by itself, because event() reacts to layout requests alone; set
    // the marks before the layer is shown or the stack is next resized.
    static constexpr const char* kBottomRow = "velBottomRow";
    static constexpr const char* kPlacesItself = "velPlacesItself";
    // A bottom row of this width at the bottom left, instead of across the whole width.
    static constexpr const char* kBottomLeftWidth = "velBottomLeftWidth";
    // A layer of its own size, this far from the right and bottom edges.
    static constexpr const char* kBottomRightInset = "velBottomRightInset";
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    // The stack has no QLayout, so Qt posts a LayoutRequest here when a visible child changes its
    // size hint or is shown or hidden. Without this a bottom row that grows would keep its old
    // height until the next resize.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            place();
        return QWidget::event(event);
    }

private:
    void place()
    {
        // Children can include objects that are not widgets, hence the cast. The marks are tested
        // in a fixed order and the first match wins: places itself, bottom-right inset, bottom
        // row, and otherwise the full area.
        for (QObject* child : children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w || w->property(kPlacesItself).toBool())
                continue;
            // Validity is tested rather than the number, so an inset of 0 still means bottom
            // right. In a 1000 by 700 stack, a layer that asks for 300 by 200 with an inset of 20
            // lands at x = 1000 - 20 - 300 = 680 and y = 700 - 20 - 200 = 480.
            if (const QVariant inset = w->property(kBottomRightInset); inset.isValid()) {
                const QSize size = w->sizeHint().boundedTo(QSize(width(), height()));
                w->setGeometry(width() - inset.toInt() - size.width(), height() - inset.toInt() - size.height(),
                               size.width(), size.height());
            } else if (w->property(kBottomRow).toBool()) {
                // The row is never taller than the stack. A missing width property reads as 0,
                // which means the whole width; a width of 400 gives 400 in a stack 1000 wide but
                // 320 in one 320 wide.
                const int h = std::min(height(), w->sizeHint().height());
                const int fixed = w->property(kBottomLeftWidth).toInt();
                w->setGeometry(0, height() - h, fixed > 0 ? std::min(fixed, width()) : width(), h);
            } else {
                w->setGeometry(rect());
            }
        }
    }
};

// Empty space of a fixed height in a column of rows.
class RowGap : public QWidget {
public:
    // Clicks pass through the gap to whatever lies beneath it, and the fixed vertical policy keeps
    // a layout from stretching it. The hinted width of 0 leaves the width to the column.
    explicit RowGap(int height) : height_(height)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {0, height_}; }

private:
    int height_;
};

// Measures of the overlay stack and tool bar. The stack width and the scale apply to the desktop
// placement, where the tool bar is drawn at 0.8 instead of 1.0; the side inset and row gap are
// used in both placements.
constexpr int kDesktopStackWidth = 400;
constexpr double kDesktopToolbarScale = 0.8;
constexpr int kToolbarSideInset = 10;
constexpr int kRowGap = 10;

// The system's file manager, started on the folder without waiting for it.
void revealInFileManager(const std::string& folder)
{
#if defined(Q_OS_WIN)
    const QString program = QStringLiteral("explorer");
#elif defined(Q_OS_MACOS)
    const QString program = QStringLiteral("open");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    // The folder is passed as one argument of its own and not through a shell, so spaces in it
    // need no quoting. Only a failed start throws; what the program does with the folder
    // afterwards is not seen here.
    if (!QProcess::startDetached(program, {QString::fromStdString(folder)}))
        throw std::runtime_error("could not start " + program.toStdString());
}

} // namespace

namespace {

// Shared by the standard and professional hosts, which differ in the tool bar flag alone. The menu
// is handed over as a callback so that the header can ask for it again when one of menuSources()
// changes. The callback refers to the page, so the header must not outlive it.
QWidget* professionalHeader(EditorCoreState& page, const std::optional<QString>& fileName, bool includeToolbar)
{
    VelloriaApp& app = page.app();
    return buildProfessionalHeader({app.windowHost(), app.toolState(), page.menuSources(), page.scheduler()},
                                   [&page] { return page.buildMenuDefinition(); }, fileName, includeToolbar);
}

} // namespace

QWidget* StandardEditorCore::buildHeader(EditorCoreState& page, const std::optional<QString>& fileName)
{
    return professionalHeader(page, fileName, false);
}

QWidget* ProfessionalEditorCore::buildHeader(EditorCoreState& page, const std::optional<QString>& fileName)
{
    return professionalHeader(page, fileName, true);
}

// The default for hosts without a workspace of their own: the canvas stack itself becomes the
// workspace, and assemblePage then wraps it in the EditorShell together with the header and hud if
// the host does not own its chrome.
QWidget* EditorCoreHost::buildWorkspace(EditorCoreState&, QWidget* canvasStack, const std::optional<QString>&,
                                        QWidget*, QWidget*)
{
    return canvasStack;
}

QWidget* BlenderEditorCore::buildHeader(EditorCoreState& page, const std::optional<QString>& fileName)
{
    VelloriaApp& app = page.app();
    // Besides the menu, this header gets a way to ask for the unsaved state and the two objects
    // that announce changes to it. They are the same two that make the page run
    // onHistoryDirtyChanged.
    return buildBlenderHeader({app.windowHost(), app.toolState(), page.menuSources(), page.scheduler()},
                              [&page] { return page.buildMenuDefinition(); }, fileName,
                              [&page] { return page.hasUnsavedChanges(); },
                              {&app.history(), &app.document().unsavedMark()});
}

// The hud and header go on to the workspace, which takes over placing them. They are non-null only
// when workspaceOwnsChrome() is true, since assemblePage passes null for both otherwise.
QWidget* BlenderEditorCore::buildWorkspace(EditorCoreState& page, QWidget* canvasStack,
                                           const std::optional<QString>& fileName, QWidget* hud, QWidget* header)
{
    VelloriaApp& app = page.app();
    return new BlenderWorkspace(InspectorServices{app.mapData(), app.geometry(), app.selection(), app.history(),
                                                  &app.canvasState(), &app.fileDialogs()},
                                app.toolState(), canvasStack, fileName, hud, header,
                                new BlenderAgentPanel(app.agent(), {app.clipboard(), app.fileDialogs(), systemClock(),
                                                                    page.scheduler()}));
}

void BlenderEditorCore::updateWorkspace(QWidget* workspace, const std::optional<QString>& fileName)
{
    // The cast checks that the widget is the kind buildWorkspace of this host returns; any other
    // workspace is left untouched.
    if (auto* blender = qobject_cast<BlenderWorkspace*>(workspace))
        blender->setFileName(fileName);
}

QWidget* ProfessionalEditorCore::buildWorkspace(EditorCoreState& page, QWidget* canvasStack,
                                                const std::optional<QString>& fileName, QWidget*, QWidget*)
{
    VelloriaApp& app = page.app();
    // Panels are built on demand through the callback, which captures the app and page by
    // reference. A registration without a builder yields null, so the shell has to cope with a
    // panel that has no content.
    return new ProfessionalModeShell(app.windowManager(), canvasStack, fileName,
                                     [&app, &page](const ProfessionalPanelRegistration& registration, QWidget* parent) {
                                         return registration.builder ? registration.builder(app.professionalWindowContext(
                                                                           parent, &page.propertiesEditing()))
                                                                     : nullptr;
                                     });
}

void ProfessionalEditorCore::updateWorkspace(QWidget* workspace, const std::optional<QString>& fileName)
{
    if (auto* shell = qobject_cast<ProfessionalModeShell*>(workspace))
        shell->setFileName(fileName);
}

// The order of the three calls matters. initState creates the toasts, files, live sharing and
// overlay panels; didChangeDependencies subscribes to the providers; buildPage needs the toasts
// for the commands and the panels for the overlay stack. Until buildPage creates canvasState_,
// rebuild returns early, so a change announced before then does no harm to the widgets.
EditorCoreState::EditorCoreState(std::unique_ptr<EditorCoreHost> host, VelloriaApp& app, Scheduler& scheduler,
                                 const Clock& clock)
    : host_(std::move(host)), app_(app), scheduler_(scheduler), clock_(clock)
{
    setFocusPolicy(Qt::StrongFocus);
    initState();
    didChangeDependencies();
    buildPage();
}

EditorCoreState::~EditorCoreState() { dispose(); }

BlenderLastOperatorPanel* EditorCoreState::lastOperatorCard() const { return lastOperatorCard_; }

// The objects whose changes can alter the menu: what is enabled or ticked depends on them. An
// action that comes to depend on another object needs that object added here, or the header will
// show a stale menu.
std::vector<ChangeNotifier*> EditorCoreState::menuSources()
{
    return {&app_.canvasState(), &app_.selection(), &app_.toolState(), &app_.history(), &app_.history().editLockChanges(),
            &app_.windowManager()};
}

std::vector<AppMenuGroup> EditorCoreState::buildMenuDefinition()
{
    // The commands exist from buildPage until dispose. A header that asks outside that span gets
    // an empty menu.
    if (!commands_)
        return {};
    return buildEditorMenu(commands_->buildEditorActions());
}

void EditorCoreState::initState()
{
    CanvasPainter::setV2KeyDiffLogsEnabled(switches_.debugPinpointKeyDiffLogs);
    probeLog("MapPage.initState");
    EditorDocument& document = app_.document();
    // Files, drafts and the close question: the window's close hooks are this page's from here on.
    toasts_ = std::make_unique<KitToastSink>(this, host_->mobileMode() ? std::optional<bool>(true) : std::nullopt);
    closeDialog_ = std::make_unique<KitCloseDialog>(this);
    openProgress_ = std::make_unique<KitOpenProgress>(this, const_cast<Clock*>(&clock_), &scheduler_);
    const AppPlatform& platform = app_.platform();
    // The snapshot callback uses live_, which is created further down, and live_ in turn asks
    // files_ for the map name. Both lambdas read the member when they are called, so the cycle
    // holds as long as neither service calls back while it is being constructed.
    files_ = std::make_unique<EditorFiles>(EditorFiles::Services{
        document, app_.fileDialogs(), *toasts_, scheduler_, uiTasks(), *closeDialog_, &app_.toolState(), {},
        platform.revealFolder ? platform.revealFolder : std::function<void(const std::string&)>(revealInFileManager),
        [this] { live_->scheduleLiveSnapshot(); }, openProgress_.get()});
    // An empty change means nothing but a rebuild: rebuild reads the file name and the recent
    // files from files_ again.
    files_->setOnChanged([this] { setStateSafely({}); });
    // The binding is keyed by this page and dispose removes it with the same key. The done
    // callback is passed on to the flush, so the shutdown waits for the files and not for this
    // lambda.
    shutdownGuardBind(this, [this](HookDone done) { files_->flushForShutdown(std::move(done)); });
    live_ = std::make_unique<LiveShare>(LiveShare::Services{document, app_.auth(), *toasts_, app_.clipboard(), scheduler_,
                                                            clock_, [this] { return files_->currentMapName(); }, {},
                                                            platform.endpoints.backend, nullptr});
    live_->setOnChanged([this] { setStateSafely({}); });
    // The engine is bound to the document by the document itself; the page adds its commit handler.
    commitSubscription_ = app_.commits().addListener([this] { onCommitted(); });
    // Opening a map moves this page's canvas to the map's view.
    app_.documentHooksOwner = this;
    // The view arrives as a position and the canvas takes an offset, so both signs flip: x = 120
    // and y = -40 become the offset (-120, 40). The document belongs to the app and can outlive
    // the page, hence the weak pointer and the check of canvasState_.
    document.hooks.jumpToViewport = [this, alive = std::weak_ptr<bool>(alive_)](double x, double y, double zoom) {
        if (alive.expired() || !canvasState_)
            return;
        canvasState_->jumpToViewport({-x, -y}, zoom);
        // The hover of a big map takes a while to index: a worker builds it once the first frame is up, so
        // that the first pointer move over the opened map finds it ready and nothing waits for it.
        hoverPrewarm_ = scheduler_.schedule(kHoverPrewarmDelayMillis, [this, alive] {
            // Both are checked again because the page may have been disposed during the delay.
            if (!alive.expired() && canvasState_)
                canvasState_->prepareHoverIndexInBackground();
        });
    };
    files_->loadRecentFiles();
    // The overlay stack's lines panel and, while the line tool is active, the drawing settings.
    overlayPanels_.lines = [this](std::function<void()> onCloseMore) -> QWidget* {
        return new LinesPanelV2(app_.mapData(), app_.history(), app_.toolState(), app_.settings(), std::move(onCloseMore), true);
    };
    overlayPanels_.draw = [this]() -> QWidget* {
        return new DrawPanel(app_.mapData(), app_.toolState(), app_.settings(), snapV2Settings());
    };
    // The selection's properties in the overlay: the compact panel (no name rows), its fields registered
    // with this page's editing controller.
    overlayPanels_.properties = [this] {
        PropertiesServices services{app_.mapData(), app_.geometry(), app_.selection(), app_.history(),
                                    &app_.canvasState(), &app_.settings()};
        return new PropertiesEditingScope(propertiesEditing_, new PropertiesPanel(services, false));
    };
    // After the first frame: the actor id from the preferences, the update check and the notices, none
    // of them awaited.
    QMetaObject::invokeMethod(this, [this] {
        // The call is queued on the page, so it runs once control is back in the event loop and is
        // dropped if the page is destroyed first. The exception must stop here: Qt does not
        // support exceptions that leave an event handler, and the update check and notices below
        // should run even without an actor id.
        try {
            app_.document().initActorId();
        } catch (const std::exception& error) {
            debugLogError("MapPage: actor id: ", error);
        }
        checkForUpdates();
        loadNotices();
    }, Qt::QueuedConnection);
}

// Subscribes the page to the app's providers. It runs at construction and again whenever the page
// gets a new parent; follow() skips an object that is already listened to, so repeated calls add
// no second listener.
void EditorCoreState::didChangeDependencies()
{
    const auto follow = [](Listened& listened, ChangeNotifier& object, std::function<void()> listener) {
        if (listened.object == &object)
            return false;
        // The old subscription ends before the new object is stored, so the page does not listen
        // to two objects through one entry.
        listened.subscription.reset();
        listened.object = &object;
        listened.subscription = object.addListener(std::move(listener));
        return true;
    };
    follow(listenedSelection_, app_.selection(), [this] { onSelectionChangedDesktop(); });
    GeometryProvider& geometry = app_.geometry();
    if (listenedGeometry_.object != &geometry)
        geometryVisibilitySum_ = 0;
    // A newly followed provider has counters of its own. Its current sum becomes the baseline, or
    // the first unrelated change would look like a change of visibility.
    if (follow(listenedGeometry_, geometry, [this] { onGeometryChangedProbe(); }))
        geometryVisibilitySum_ = geometryVisibilitySum();
    follow(listenedMapData_, app_.mapData(), [this] { onLiveSourceChanged(); });
    follow(listenedCanvasState_, app_.canvasState(), [this] { onLiveSourceChanged(); });
    follow(listenedKeymap_, app_.keymap(), [this] { setStateSafely({}); });
    // A history followed for the first time may already hold unsaved changes, so the shutdown
    // guard is told at once instead of at the next change.
    if (follow(listenedHistory_, app_.history(), [this] { onHistoryDirtyChanged(); }))
        onHistoryDirtyChanged();
    follow(listenedUnsavedMark_, app_.document().unsavedMark(), [this] { onHistoryDirtyChanged(); });
}

// Folds the visibility counters into one number that is cheap to compare. This relies on counters
// that only grow: if one goes from 3 to 4 while the others add up to 5, the sum moves from 8 to 9.
// A counter that fell while another rose by the same amount would go unnoticed. A new kind of
// hidden object needs its counter added here.
std::int64_t EditorCoreState::geometryVisibilitySum() const
{
    const GeometryProvider& g = app_.geometry();
    return g.hiddenSegmentIdsVersion() + g.hiddenStationIdsVersion() + g.hiddenStubsVersion() + g.hiddenArcsVersion() +
           g.hiddenBiarcIdsVersion() + g.hiddenCollectionIdsVersion() + g.hiddenImageIdsVersion();
}

void EditorCoreState::onHistoryDirtyChanged()
{
    // The system's shutdown request asks for a flush only while something is unsaved.
    shutdownGuardSetDirty(app_.document().hasUnsavedChanges());
}

void EditorCoreState::onLiveSourceChanged()
{
    if (live_)
        live_->scheduleLiveSnapshot();
}

void EditorCoreState::onGeometryChangedProbe()
{
    // Only a change of what is hidden reaches viewers; selection locks do not.
    const std::int64_t sum = geometryVisibilitySum();
    if (sum == geometryVisibilitySum_)
        return;
    geometryVisibilitySum_ = sum;
    onLiveSourceChanged();
}

// Selecting something closes the lines panel. Clearing the selection does not bring it back, and
// nothing is rebuilt when the panel is already closed.
void EditorCoreState::onSelectionChangedDesktop()
{
    if (mobileLinesOpen_ && selectionHasItems(app_.selection()))
        setStateSafely([this] { mobileLinesOpen_ = false; });
}

// Runs after each commit: plans the draft autosave and the live snapshot, then marks the page as
// just committed. Each commit replaces the timer, so commits at 0 and 500 ms should clear the mark
// at about 1400 ms. Within such a run only the first commit sets the flag and rebuilds for it.
void EditorCoreState::onCommitted()
{
    files_->scheduleAutosaveDraftFromCommit();
    live_->scheduleLiveSnapshot();
    justCommittedTimer_.reset();
    if (!justCommitted_)
        setStateSafely([this] { justCommitted_ = true; });
    std::weak_ptr<bool> alive = alive_;
    justCommittedTimer_ = scheduler_.schedule(kJustCommittedMs, [this, alive] {
        if (!alive.expired() && justCommitted_)
            setStateSafely([this] { justCommitted_ = false; });
    });
}

// True while either the page or its canvas is inside a paint event. The canvas is tested
// separately because paintingActive() speaks for one widget and not for its children.
bool EditorCoreState::inFrame() const
{
    return paintingActive() || (canvas_ && canvas_->paintingActive());
}

// The common way to change page state. After dispose the change is dropped; during painting it is
// queued for the event loop, because a rebuild reconfigures widgets that may be in the middle of
// drawing; otherwise it runs at once and the rebuild follows. A caller therefore cannot count on
// the change having been made when this returns.
void EditorCoreState::setStateSafely(std::function<void()> change)
{
    if (!*alive_)
        return;
    if (inFrame()) {
        // The page is the context: a page destroyed meanwhile never sees the call.
        QMetaObject::invokeMethod(this, [this, change = std::move(change)] {
            if (change)
                change();
            rebuild();
        }, Qt::QueuedConnection);
        return;
    }
    if (change)
        change();
    rebuild();
}

// Takes over the canvas view when it differs enough from the stored one, which saves a rebuild for
// tiny movements. The comparison is with the last accepted view and not the last reported one, so
// slow drift still gets through: steps of 0.004 are ignored twice, and the third, at 0.012 in
// total, passes the limit of 0.01.
void EditorCoreState::onCanvasViewChanged(double x, double y, double zoom)
{
    // A difference that is not a number counts as a change.
    const bool changed = !(std::abs(x - viewportX_) < 0.01) || !(std::abs(y - viewportY_) < 0.01) ||
                         !(std::abs(zoom - viewportScale_) < 0.001);
    if (!changed)
        return;
    setStateSafely([this, x, y, zoom] {
        viewportX_ = x;
        viewportY_ = y;
        viewportScale_ = zoom;
        // The document receives the same three values in the same step, so the page and the
        // document agree on the view.
        EditorDocument& document = app_.document();
        document.viewportX = x;
        document.viewportY = y;
        document.viewportScale = zoom;
    });
}

void EditorCoreState::onCanvasInteractionChanged(bool active)
{
    // Repeated reports of the same state are ignored, so a long pan costs one rebuild at its start
    // and one at its end.
    if (active != viewportInteracting_)
        setStateSafely([this, active] { viewportInteracting_ = active; });
}

std::optional<QString> EditorCoreState::currentPath() const
{
    const std::optional<std::string>& path = files_->currentPath();
    return path ? std::optional<QString>(QString::fromStdString(*path)) : std::nullopt;
}

QString EditorCoreState::currentMapName() const { return QString::fromStdString(files_->currentMapName()); }

std::vector<QString> EditorCoreState::recentFiles() const
{
    std::vector<QString> files;
    for (const std::string& path : files_->recentFiles())
        files.push_back(QString::fromStdString(path));
    return files;
}

void EditorCoreState::afterUnsavedChangesQuestion(std::function<void()> proceed)
{
    // Nothing unsaved: at once. Otherwise the unsaved-changes question first; Cancel, or a save that
    // failed or was cancelled, keeps the map as it is.
    files_->confirmCloseWithUnsavedChanges(
        [alive = QPointer<EditorCoreState>(this), proceed = std::move(proceed)](bool go, std::exception_ptr) {
            // The answer can come long after the question, and proceed usually captures the page,
            // so it must not run once the page is gone. The error argument is ignored because go
            // alone decides.
            if (go && alive)
                proceed();
        });
}

void EditorCoreState::newMap()
{
    afterUnsavedChangesQuestion([this] { files_->newMap(); });
}

bool EditorCoreState::openMap()
{
    // With nothing unsaved the result is the one from loadMap, so the caller learns how the choice
    // of a file went.
    if (!hasUnsavedChanges())
        return files_->loadMap();
    // The choice of a file comes once the question is answered: the caller's card steps aside meanwhile.
    afterUnsavedChangesQuestion([this] { files_->loadMap(); });
    // True here says that the question was put, not that a map was opened: the user may still
    // cancel it or the file dialog.
    return true;
}

void EditorCoreState::openRecent(const QString& path)
{
    afterUnsavedChangesQuestion([this, file = path.toStdString()] { files_->openRecentPath(file); });
}

UiFuture<bool> EditorCoreState::saveMap() { return files_->saveMap(); }

UiFuture<bool> EditorCoreState::saveMapAs() { return files_->saveMapAs(); }

UiFuture<bool> EditorCoreState::saveCopy() { return files_->saveMapCopy(); }

void EditorCoreState::recoverLastSession()
{
    afterUnsavedChangesQuestion([this] { files_->recoverLastSession(); });
}

void EditorCoreState::revealAutosaveFolder() { files_->revealAutosaveFolder(); }

void EditorCoreState::exitApp()
{
    // The platform may supply its own way to quit. Otherwise the event loop is told to end, which
    // lets the code that is running finish first.
    std::function<void()> quit = app_.platform().quit;
    if (!quit)
        quit = [] { QCoreApplication::exit(0); };
    // The same question as the window's close button.
    afterUnsavedChangesQuestion([this, quit = std::move(quit)] { files_->exitAfterDraftFlush(quit); });
}

void EditorCoreState::toggleShareCanvas() { live_->toggleShareCanvas(); }

bool EditorCoreState::sharingCanvas() const { return live_->isSharing(); }

bool EditorCoreState::hasUnsavedChanges() const { return app_.document().hasUnsavedChanges(); }

// Gathers what the export flows need from the page. They are started and not awaited, so the error
// callback holds a guarded pointer: an export that fails after the page is gone reports nothing
// instead of touching a destroyed page.
ExportFlowHost EditorCoreState::exportFlowHost()
{
    ExportFlowHost host;
    host.context = this;
    host.dialogs = &app_.fileDialogs();
    host.scheduler = &scheduler_;
    host.clock = const_cast<Clock*>(&clock_);
    host.fontServiceOrigin = app_.platform().endpoints.fonts;
    host.bundledFonts = &WebFontLoader::instance();
    QPointer<EditorCoreState> self(this);
    host.showError = [self](const QString& title, const QString& message) {
        if (self && self->toasts_)
            self->toasts_->showToast(ToastSeverity::error, message.toStdString(), title.toStdString());
    };
    return host;
}

void EditorCoreState::exportPng()
{
    EditorDocument& document = app_.document();
    // Started, not awaited: the flow reports through its panes, its log line and its toast.
    exportMapAsPng(snapshotForExport(document.canvas, document.geometry, document.map), exportFlowHost());
}

void EditorCoreState::exportSvg()
{
    EditorDocument& document = app_.document();
    exportMapAsSvg(snapshotForExport(document.canvas, document.geometry, document.map), exportFlowHost());
}

// The file name without its folder, or nothing while the map has no path yet. The header,
// workspace and PDF export all get this value and must accept its absence.
std::optional<QString> EditorCoreState::fileDisplayName() const
{
    const std::optional<QString> path = currentPath();
    return path ? std::optional<QString>(fileNameOfPath(*path)) : std::nullopt;
}

void EditorCoreState::exportPdf()
{
    EditorDocument& document = app_.document();
    exportMapAsPdf(snapshotForExport(document.canvas, document.geometry, document.map), exportFlowHost(), fileDisplayName());
}

void EditorCoreState::wireDocumentActions()
{
    // The menus and keys run the page's document commands; their futures are not awaited.
    EditorDocumentActions& d = commands_->documents;
    // Each entry captures the page, so the commands must not outlive it; dispose drops them before
    // the files and toasts they reach. commands_ has to exist before this method is called.
    d.newMap = [this] { newMap(); };
    d.openMap = [this] { openMap(); };
    d.saveMap = [this] { saveMap(); };
    d.saveMapAs = [this] { saveMapAs(); };
    d.saveMapCopy = [this] { saveCopy(); };
    d.openRecent = [this](const QString& path) { openRecent(path); };
    d.recentFiles = [this] { return recentFiles(); };
    d.recoverLastSession = [this] { recoverLastSession(); };
    d.revealAutosaveFolder = [this] { revealAutosaveFolder(); };
    d.toggleShareCanvas = [this] { toggleShareCanvas(); };
    d.sharingCanvas = [this] { return sharingCanvas(); };
    d.exit = [this] { exitApp(); };
    d.exportPng = [this] { exportPng(); };
    d.exportSvg = [this] { exportSvg(); };
    d.exportPdf = [this] { exportPdf(); };
    d.showSplash = [this] { showWelcome(); };
    d.downloadAndInstall = [this] {
        // The endpoints are read when the action is chosen, not when it is wired.
        const Endpoints& endpoints = app_.platform().endpoints;
        showDownloadInstallDialog(this, network(), endpoints.release, endpoints.manifest);
    };
}

// Creates the parts that survive a change of layout: the canvas state, commands, canvas stack and
// the layers on it. assemblePage then adds the replaceable chrome. The commands come first because
// assemblePage asks them whether the settings panes are open.
void EditorCoreState::buildPage()
{
    SettingsProvider& settings = app_.settings();
    settingsChanges_ = settings.addListener([this] { setStateSafely({}); });
    // A change of tool only repaints the canvas. No rebuild is needed, because the tool bar and
    // header are given the tool state or its notifier themselves.
    toolChanges_ = app_.toolState().addListener([this] { if (canvas_) canvas_->update(); });

    EditorDocument& document = app_.document();
    canvasState_ = std::make_unique<MapCanvasState>(document, app_.toolState(), scheduler_);
    canvasState_->settings = &settings;
    canvasState_->lastOperator = &app_.lastOperator();
    canvasState_->setAgentController(&app_.agent());
    commands_ = std::make_unique<EditorCommands>(*this, app_, *toasts_, app_.clipboard());
    wireDocumentActions();
    // The context menu enables cut, copy, paste and delete as the Edit menu does for the same selection.
    canvasState_->contextEditActions = [this](CanvasMenuHooks& hooks) {
        // The actions are built afresh on each call, so the context menu reflects the selection of
        // that moment.
        const EditorActions actions = commands_->buildEditorActions();
        hooks.cut = actions.onCut;
        hooks.copy = actions.onCopy;
        hooks.paste = actions.onPaste;
        hooks.hasSelection = actions.hasSelection;
    };
    canvasState_->onViewportChanged = [this](double x, double y, double zoom) { onCanvasViewChanged(x, y, zoom); };
    canvasState_->onViewportInteractionChanged = [this](bool active) { onCanvasInteractionChanged(active); };
    // Framing the selection on the touch layout keeps it above the overlay stack.
    canvasState_->mobileOverlayHeight = [this] {
        // The desktop stack reports 0 although it exists, since there the canvas does not have to
        // keep clear of it.
        return mobileOverlayMode_ && mobileStack_ ? static_cast<double>(mobileStack_->height()) : 0.0;
    };
    // A platform with an on-screen keyboard reports the part of the window it covers.
    connect(QGuiApplication::inputMethod(), &QInputMethod::keyboardRectangleChanged, this, [this] {
        setKeyboardInset(QGuiApplication::inputMethod()->keyboardRectangle().height());
    });

    canvasStack_ = new LayerStack;
    // Siblings are drawn in the order they are added, so the canvas comes first and lies beneath
    // all other layers. Layers created later land on top, which is why the toasts are raised again
    // after each addition.
    canvas_ = new MapCanvas(*canvasState_, document, canvasStack_);
    canvas_->installEventFilter(this);
    // The desktop toasts, in the top-right corner over everything else on the canvas.
    toastLayer_ = new CanvasToastLayer(canvasStack_, const_cast<Clock&>(clock_), scheduler_);
    // Without this mark the stack would stretch the layer over the whole canvas.
    toastLayer_->setProperty(LayerStack::kPlacesItself, true);
    // The renderer's read-out, at the top right under the toasts; only the page's debug switch shows it.
    auto* probe = new RenderProbeOverlay(probeFlags(switches_, viewportInteracting_, justCommitted_), clock_, scheduler_,
                                         ProcessMemory::current(), FrameTimings::instance(), canvasStack_);
    probe->setProperty(LayerStack::kPlacesItself, true);
    toastLayer_->raise();
    // The start layout's last-operator card, in the canvas's bottom-left corner under the toasts.
    if (host_->blenderMode()) {
        lastOperatorCard_ = new BlenderLastOperatorPanel(app_.lastOperator(), canvasStack_);
        lastOperatorCard_->setProperty(LayerStack::kPlacesItself, true);
        toastLayer_->raise();
    }
    installCanvasMenus(*canvasState_, canvas_);
    // The page has no final size while it is being constructed, so the root widget's width decides
    // the first layout. resizeEvent corrects the choice if the page turns out different.
    assemblePage(wantsMobileOverlay(static_cast<double>(app_.root().width())));
    // Brings the new widgets and the canvas configuration up to date, since the earlier rebuilds
    // returned before canvasState_ existed.
    rebuild();
}

// A full description of the splash card, made from the current state on each rebuild. The
// callbacks lead back to the page's own commands, so opening a map from the card asks about
// unsaved changes just as the menu does.
SplashSettings EditorCoreState::splashSettings()
{
    SplashSettings s;
    s.visible = showSplash_;
    s.showIntro = splashIntro_;
    s.onClose = [this] { closeSplash(); };
    s.onNewMap = [this] { newMap(); };
    s.onOpenMap = [this] { return openMap(); };
    s.onRecover = [this] { recoverLastSession(); };
    s.recentFiles = recentFiles();
    s.onOpenRecent = [this](const QString& path) { openRecent(path); };
    s.displayNameOf = [](const QString& path) { return fileNameOfPath(path); };
    // The same four links as the Info menu's.
    s.links = helpLinks(app_.platform().endpoints.release);
    s.notices = notices_;
    s.noticesLoaded = noticesLoaded_;
    s.onNoticeShown = [](const std::string& hash) {
        // A failure to store the mark is logged and goes no further; the notice may then be
        // fetched as unseen again later.
        try {
            RecoveryStore::markNoticeHashSeen(hash);
        } catch (const std::exception& error) {
            debugLogError("[notices] could not mark a notice seen: ", error);
        }
    };
    // Clearing the list makes the next settings carry no notices.
    s.onNoticesDone = [this] { setStateSafely([this] { notices_.clear(); }); };
    return s;
}

// Tells the caller whether there was a card to close, so that the same key or click can do
// something else when there was none.
bool EditorCoreState::dismissWelcome()
{
    if (!showSplash_)
        return false;
    closeSplash();
    return true;
}

void EditorCoreState::closeSplash()
{
    setStateSafely([this] { showSplash_ = false; });
}

void EditorCoreState::showWelcome()
{
    setStateSafely([this] {
        showSplash_ = true;
        splashIntro_ = false;
    });
}

QNetworkAccessManager& EditorCoreState::network()
{
    // Created on first use and without a parent, so dispose has to delete it. The update check,
    // the notices and the install dialog share this one manager.
    if (!network_)
        network_ = new QNetworkAccessManager;
    return *network_;
}

void EditorCoreState::loadNotices()
{
    std::weak_ptr<bool> alive = alive_;
    NoticeService service(network(), app_.platform().endpoints.backend);
    service.fetchUnseenNotices(RecoveryStore::getSeenNoticeHashes())
        .onSettled([this, alive](const UiFuture<std::vector<NoticeItem>>& done) {
            // Two separate cases: expired means that the page object is gone, and a false value
            // means that it was disposed but still exists. Either way the answer is dropped.
            if (alive.expired() || !*alive.lock())
                return;
            if (done.hasError()) {
                debugLog("[notices] failed to load: " + describeError(done.error()));
                // A failed fetch also counts as loaded, so the splash does not go on waiting for
                // notices that will not come.
                setStateSafely([this] { noticesLoaded_ = true; });
                return;
            }
            std::vector<NoticeItem> items = done.value();
            setStateSafely([this, items = std::move(items)] {
                // An empty answer leaves the list as it was instead of overwriting it.
                if (!items.empty())
                    notices_ = items;
                noticesLoaded_ = true;
            });
        });
}

// Asks once after start whether a newer release exists. Only an available or a required update
// opens the dialog; any other status passes silently.
void EditorCoreState::checkForUpdates()
{
    std::weak_ptr<bool> alive = alive_;
    UpdateCheckService service(network(), app_.platform().endpoints.manifest, clock_);
    service.check(QString::fromLatin1(kAppVersion)).onSettled([this, alive](const UiFuture<UpdateCheckResult>& done) {
        // Every failure of the check is dropped without a message.
        if (alive.expired() || !*alive.lock() || done.hasError())
            return;
        const UpdateCheckResult& result = done.value();
        if (result.status == UpdateStatus::updateAvailable || result.status == UpdateStatus::updateRequired)
            showUpdateDialog(this, result);
    });
}

bool EditorCoreState::wantsMobileOverlay(double width) const
{
    // Only the standard layout turns into the touch layout on a narrow window.
    return isCompactTouchLayout(width) && !host_->blenderMode() && !host_->professionalMode() && !host_->mobileMode();
}

// Tears down the chrome and builds it again for the touch or desktop layout, around the same
// canvas. It runs at construction, when the window crosses the touch width and when the overlay
// panels are replaced. Open panes survive because their state lives in the commands and in page
// members, not in the widgets deleted here.
void EditorCoreState::assemblePage(bool mobileOverlay)
{
    mobileOverlayMode_ = mobileOverlay;
    // The canvas and its stack outlive the chrome around them.
    canvasStack_->setParent(nullptr);
    // Deleting root_ below deletes its children too, so the splash is taken out first, like the
    // canvas stack, and put back at the end.
    if (splash_)
        splash_->setParent(nullptr);
    // The overlay stack and the assistant are children of the canvas stack, which outlives root_.
    // They need deleting by hand, or each change of layout would leave an old copy on the canvas.
    delete mobileStack_;
    delete agentPanel_;
    delete root_;

    const std::optional<QString> fileName = fileDisplayName();
    QWidget* header = host_->buildHeader(*this, fileName);
    QWidget* hud = nullptr;
    if (host_->hud() == HudKind::sceneStatsFooter) {
        auto* footer = new SceneStatsFooter(
            app_.mapData(), ownershipLine(),
            mobileOverlay ? SceneStatsFooter::Form::compact : SceneStatsFooter::Form::desktop, [this] {
                if (canvasState_)
                    canvasState_->fitToScreenToViewport();
            });
        // A new footer knows no view yet. The scale comes first in this call, then x and y.
        footer->setView(viewportScale_, viewportX_, viewportY_);
        hud = footer;
    }
    if (mobileOverlay) {
        // No header; the footer goes under the tool bar rows of the overlay stack.
        delete header;
        header = nullptr;
        mobileStack_ = buildOverlayStack(MobileOverlayStack::Placement::compact, hud);
        // hud_ remembers the footer so that rebuild can update it. The local pointer is cleared
        // next, because the overlay stack has taken the footer and the shell must not receive it
        // as well.
        hud_ = hud;
        hud = nullptr;
    } else {
        hud_ = hud;
        // The blender and mobile hosts have no stack over their canvas.
        if (!host_->blenderMode() && !host_->mobileMode()) {
            // The assistant floats at the bottom right, under the stack; the professional layout has its window.
            if (!host_->professionalMode()) {
                // Added before the overlay stack, which therefore lies above it where the two
                // overlap.
                agentPanel_ = new AgentPanel(app_.agent(), canvasStack_);
                agentPanel_->setProperty(LayerStack::kBottomRightInset, AgentPanel::kInset);
                agentPanel_->show();
            }
            mobileStack_ = buildOverlayStack(MobileOverlayStack::Placement::desktop, nullptr);
            mobileStack_->setProperty(LayerStack::kBottomLeftWidth, kDesktopStackWidth);
        }
    }
    if (mobileStack_) {
        mobileStack_->setProperty(LayerStack::kBottomRow, true);
        // Qt hides a widget when its parent changes, so it has to be shown again explicitly. The
        // marks are set beforehand, so the first layout already treats it as a bottom row.
        mobileStack_->setParent(canvasStack_);
        mobileStack_->show();
        // The tool bar's shadow is drawn in the stack, which has room around the bar.
        if (toolbar_ && toolbar_->shadowFollower())
            toolbar_->shadowFollower()->setHost(mobileStack_);
    }
    // Every layout but the compact touch one has the render-probe read-out.
    if (RenderProbeOverlay* probe = probeOverlayOf(canvasStack_))
        probe->setVisible(!mobileOverlay);
    if (toastLayer_)
        toastLayer_->raise();
    header_ = header;

    // A host that owns its chrome places the header and hud itself. For the others the workspace
    // gets null and the EditorShell below takes both, so each widget ends up with one owner.
    QWidget* workspace = host_->workspaceOwnsChrome()
                             ? host_->buildWorkspace(*this, canvasStack_, fileName, hud, header)
                             : host_->buildWorkspace(*this, canvasStack_, fileName, nullptr, nullptr);
    workspace_ = workspace;
    QWidget* body = workspace;
    if (!host_->workspaceOwnsChrome())
        body = new EditorShell(workspace, header, hud);
    // The page stack: the workspace, the settings panes over it, then the splash card on top.
    if (!splash_)
        splash_ = new SplashOverlay(splashSettings(), mobileOverlay, const_cast<Clock&>(clock_), scheduler_);
    // The splash is created once and reused, so a layout change while it is open does not start it
    // over; only its compact form is updated.
    splash_->setCompact(mobileOverlay);
    auto* pageStack = new LayerStack;
    // The order of the setParent calls sets the stacking: the body first, then the settings, the
    // canvas settings and finally the splash on top. Swapping them would put a pane behind the
    // page.
    body->setParent(pageStack);
    Clock& clock = const_cast<Clock&>(clock_);
    // The blender layout has a settings pane of its own that also takes the keymap. Both versions
    // start from settingsShown(), so settings that were open before a change of layout are open
    // after it.
    if (host_->blenderMode())
        settingsOverlay_ = new SettingsOverlay(
            body,
            [this](std::function<void()> onClose, QWidget* parent) -> BlenderPaneShell* {
                return new BlenderSettingsPane(app_.settings(), app_.auth(), app_.keymap(), std::move(onClose), parent);
            },
            commands_->settingsShown(), clock, scheduler_);
    else
        settingsOverlay_ = new SettingsOverlay(
            body, [this](QWidget* parent) { return new SettingsContent(app_.settings(), app_.auth(), parent); },
            commands_->settingsShown(), clock, scheduler_);
    settingsOverlay_->setOnClose([this] { commands_->closeSettings(); });
    settingsOverlay_->setParent(pageStack);
    canvasSettingsOverlay_ = new CanvasSettingsOverlay(
        body, [this](QWidget* parent) { return new CanvasSettingsContent(app_.canvasState(), app_.mapData(), parent, &app_.fileDialogs()); },
        commands_->canvasSettingsShown(), clock, scheduler_);
    canvasSettingsOverlay_->setOnClose([this] { commands_->closeCanvasSettings(); });
    canvasSettingsOverlay_->setParent(pageStack);
    splash_->setParent(pageStack);
    body->show();
    // The card is shown only if it has a screen to show; an empty one would cover the page for
    // nothing.
    splash_->setVisible(splash_->screen().size() > 0);
    root_ = new Scaffold(pageStack);
    root_->setParent(this);
    // The root lies in no layout, so its size is set here and again in each resizeEvent.
    root_->setGeometry(rect());
    root_->show();
    // On the desktop the page takes the keyboard focus as soon as it shows; the touch layout leaves it.
    // (Activating a window focuses the first widget in its tab chain: the canvas leaves it on a touch layout.)
    setFocusPolicy(mobileOverlay ? Qt::NoFocus : Qt::StrongFocus);
    canvas_->setFocusPolicy(mobileOverlay ? Qt::ClickFocus : Qt::StrongFocus);
}

// Describes the tool bar from the page's state. The bar reports clicks through callbacks, the page
// changes its flags, and the next rebuild sends the new configuration back, so the page remains
// the owner of what is open.
MobileToolbar::Config EditorCoreState::toolbarConfig(bool desktop)
{
    MobileToolbar::Config config;
    config.showMore = mobileMoreOpen_;
    config.linesOpen = mobileLinesOpen_;
    config.desktop = desktop;
    config.scale = desktop ? kDesktopToolbarScale : 1.0;
    config.onMoreChanged = [this](bool open) {
        setStateSafely([this, open] {
            // Closing the More section closes the lines panel with it, so the panel is not already
            // open when More is opened again.
            mobileMoreOpen_ = open;
            if (!open)
                mobileLinesOpen_ = false;
        });
    };
    config.onToggleLines = [this] { setStateSafely([this] { mobileLinesOpen_ = !mobileLinesOpen_; }); };
    // The touch layout has no menu bar: its menu is a dialog of the menu as it is when opened.
    if (!desktop)
        config.onMenu = [this] {
            showMobileMenuDialog(this, buildMenuDefinition(), [this] {
                if (commands_)
                    commands_->showSettings();
            });
        };
    return config;
}

AgentPanel* EditorCoreState::agentPanel() const
{
    return agentPanel_;
}

MobileOverlayStack::Settings EditorCoreState::overlayStackSettings()
{
    MobileOverlayStack::Settings settings;
    // On the desktop the tool bar is always fully shown: no keyboard reaches the stack there.
    if (mobileOverlayMode_) {
        settings.keyboardOpen = keyboard_.open();
        settings.keyboardInset = keyboard_.inset;
        settings.keyboardInsetPeak = keyboard_.peak;
    }
    settings.moreOpen = mobileMoreOpen_;
    settings.linesOpen = mobileLinesOpen_;
    settings.onCloseMore = [this] { setStateSafely([this] { mobileMoreOpen_ = false; }); };
    return settings;
}

MobileOverlayStack* EditorCoreState::buildOverlayStack(MobileOverlayStack::Placement placement, QWidget* hud)
{
    const bool desktop = placement == MobileOverlayStack::Placement::desktop;
    // toolbar_ is kept so that rebuild can configure it; the widget itself is passed to the
    // padding row and with that to the stack. It has to be made anew with each stack.
    toolbar_ = new MobileToolbar(app_.toolState(), toolbarConfig(desktop), const_cast<Clock&>(clock_), scheduler_);
    auto* toolbarRow =
        new DensityContainerPadding(EdgeInsets{kToolbarSideInset, 0, kToolbarSideInset, 0}, toolbar_);
    return new MobileOverlayStack(app_.selection(), app_.toolState(), placement, overlayStackSettings(),
                                  {toolbarRow, new RowGap(kRowGap)}, hud, overlayPanels_, const_cast<Clock&>(clock_),
                                  scheduler_);
}

void EditorCoreState::setOverlayPanels(MobileOverlayStack::Panels panels)
{
    overlayPanels_ = std::move(panels);
    // The stack receives its panels when it is constructed, so replacing them means assembling the
    // page again in its present layout. Before buildPage there is no canvas stack and storing them
    // is enough.
    if (canvasStack_)
        assemblePage(mobileOverlayMode_);
}

void EditorCoreState::setKeyboardInset(double inset)
{
    keyboard_.update(inset);
    setStateSafely({});
}

// Pushes the current state into the widgets that exist and creates none. Each part is tested
// because the layouts differ: the touch layout has no header, for example, and some hosts have no
// footer or overlay stack. It runs often, so the costly step, clearing the tile cache, depends on
// an actual difference.
void EditorCoreState::rebuild()
{
    ++rebuilds_;
    if (!canvasState_)
        return;
    SettingsProvider& settings = app_.settings();
    const MapCanvasConfig config =
        canvasConfigFor(switches_, settings.canvasDarkMode(), app_.canvasState().showWatermark());
    // The old and new configurations are compared before the new one is stored. Turning the
    // watermark on clears the tiles once; a change that touches neither the grid nor the watermark
    // stores the configuration without clearing them here.
    if (!(config == canvasState_->config)) {
        // The grid or the watermark pass turned on or off: every cached tile starts afresh.
        if (config.showGrid != canvasState_->config.showGrid)
            CanvasPainter::clearV2TileCache("debug-grid-pass");
        if (config.showWatermark != canvasState_->config.showWatermark)
            CanvasPainter::clearV2TileCache("debug-watermark-pass");
        canvasState_->config = config;
    }
    if (auto* header = qobject_cast<WindowHeader*>(header_.data()))
        header->setFileTitle(fileDisplayName());
    if (workspace_)
        host_->updateWorkspace(workspace_, fileDisplayName());
    if (auto* footer = qobject_cast<SceneStatsFooter*>(hud_.data()))
        footer->setView(viewportScale_, viewportX_, viewportY_);
    if (splash_)
        splash_->setSettings(splashSettings());
    if (settingsOverlay_ && commands_)
        settingsOverlay_->setOpen(commands_->settingsShown());
    if (canvasSettingsOverlay_ && commands_)
        canvasSettingsOverlay_->setOpen(commands_->canvasSettingsShown());
    if (toolbar_)
        toolbar_->setConfig(toolbarConfig(!mobileOverlayMode_));
    if (mobileStack_)
        mobileStack_->setSettings(overlayStackSettings());
    if (RenderProbeOverlay* probe = probeOverlayOf(canvasStack_))
        probe->setFlags(probeFlags(switches_, viewportInteracting_, justCommitted_));
    if (canvas_)
        canvas_->update();
}

bool EditorCoreState::eventFilter(QObject* watched, QEvent* event)
{
    // Logs the canvas's first paint and nothing after it. The event is passed on rather than
    // consumed, so the canvas still draws.
    if (watched == canvas_ && event->type() == QEvent::Paint && !firstBuildLogged_) {
        firstBuildLogged_ = true;
        probeLog("MapPage.build first frame");
    }
    return QWidget::eventFilter(watched, event);
}

bool EditorCoreState::event(QEvent* event)
{
    // canvasState_ exists only between buildPage and dispose, so a change of parent outside that
    // span does not subscribe the page to anything.
    if (event->type() == QEvent::ParentChange && canvasState_)
        didChangeDependencies();
    return QWidget::event(event);
}

void EditorCoreState::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Crossing the touch layout's width changes the chrome around the canvas.
    if (canvasStack_ && wantsMobileOverlay(event->size().width()) != mobileOverlayMode_)
        assemblePage(!mobileOverlayMode_);
    if (root_)
        root_->setGeometry(QRect(QPoint(), event->size()));
}

void EditorCoreState::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The page does not take the focus from a widget inside it that already has it. With no focus
    // widget at all, isAncestorOf(nullptr) is false and the page takes the focus.
    if (!mobileOverlayMode_ && !hasFocus() && !isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
}

void EditorCoreState::dispose()
{
    // The destructor calls this as well, so a second run has to do nothing. The flag is cleared
    // before anything is destroyed, which turns any setStateSafely call made during the teardown
    // into a no-op.
    if (!*alive_)
        return;
    *alive_ = false;
    EditorDocument& document = app_.document();
    shutdownGuardUnbind(this);
    // The listeners go first, so nothing the app's objects announce can reach the page while its
    // parts disappear.
    listenedSelection_.subscription.reset();
    listenedGeometry_.subscription.reset();
    listenedMapData_.subscription.reset();
    listenedCanvasState_.subscription.reset();
    listenedKeymap_.subscription.reset();
    listenedHistory_.subscription.reset();
    listenedUnsavedMark_.subscription.reset();
    settingsChanges_.reset();
    toolChanges_.reset();
    commitSubscription_.reset();
    // Another page may have taken over the document's hooks since. Clearing them then would
    // disconnect that page, so only the current owner removes them.
    if (app_.documentHooksOwner == this) {
        app_.documentHooksOwner = nullptr;
        document.hooks.jumpToViewport = nullptr;
    }
    // The commands hold the toasts and files below.
    commands_.reset();
    // A draft still owed to its timer is written now; the live channel closes.
    files_.reset();
    live_.reset();
    closeDialog_.reset();
    toasts_.reset();
    justCommittedTimer_.reset();
    stopConsoleProbe();
    // The canvas goes before its state.
    delete root_;
    delete canvasStack_;
    delete splash_;
    delete network_;
    canvasState_.reset();
}

} // namespace vel
