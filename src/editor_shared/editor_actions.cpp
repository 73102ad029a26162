/*
 * Carries out the editor's commands, whether they come from a key press or from a menu entry. Keys
 * arrive through an application-wide event filter, pass a chain of refusals and end in a switch
 * over keymap actions; menus get a record of flags and callbacks that lead to the same methods.
 * Both routes run the work under one guard that turns an exception into a log line and a toast.
 * Edits that are to be undoable go through the history as commands. The document's edit lock is
 * tested on the keyboard route, in undo and redo themselves, and once more while the record is
 * filled.
 */
#include "editor_shared/editor_actions.h"

#include "core/debug_log.h"
#include "core/display_name.h"
#include "editor_shared/help_links.h"
#include "editor_shared/velloria_app.h"
#include "history/command_engine.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/functions/geometry.h"
#include "models/functions/hierarchy.h"
#include "models/functions/scene_key.h"
#include "pages/map/canvas/state/map_canvas_state.h"
#include "provider/canvas_state.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "provider/tool_state.h"
#include "rendering/canvas_painter.h"
#include "strale_ui/overlay.h"
#include "strale_ui/panel_key_handler.h"
#include "strale_ui/strale_app.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <unordered_set>

namespace vel {

namespace {

constexpr double kNudgeStep = 10.0;
// The release server's origin (the server that also answers the latest-release queries).

bool isEditableText(const QWidget* widget)
{
    // A read-only field does not count as editable, so shortcuts keep working while it has the
    // focus; the same holds for the three kinds below.
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget))
        return !spin->isReadOnly();
    return false;
}

bool focusInEditableText()
{
    // Climbs from the focused widget to its ancestors, because the focus may sit on an inner child
    // of an editable field.
    for (const QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (isEditableText(w))
            return true;
    return false;
}

// Gives the step for an arrow key and nothing for other keys. Y grows downwards, so Up is (0, -10)
// and Down is (0, 10).
std::optional<Point> arrowOffset(int key)
{
    switch (key) {
    case Qt::Key_Up:
        return Point{0, -kNudgeStep};
    case Qt::Key_Down:
        return Point{0, kNudgeStep};
    case Qt::Key_Left:
        return Point{-kNudgeStep, 0};
    case Qt::Key_Right:
        return Point{kNudgeStep, 0};
    default:
        return std::nullopt;
    }
}

} // namespace


// Asks the page for its canvas at each call instead of keeping a pointer, since the canvas can be
// absent. The two conversions do not test for that themselves: mounted() has to be asked first, as
// the clipboard's viewport function and viewportCenterWorld() do.
class EditorCommands::Viewport : public CanvasViewport {
public:
    explicit Viewport(EditorCommandsPage& page) : page_(page) {}
    Point worldFromViewportFraction(const Point& fraction) const override
    {
        return page_.canvasState().worldFromViewportFraction(fraction);
    }
    Point viewportFractionForWorld(const Point& world) const override
    {
        return page_.canvasState().viewportFractionForWorld(world);
    }
    bool mounted() const { return page_.canvasMounted(); }

private:
    EditorCommandsPage& page_;
};

EditorCommands::EditorCommands(EditorCommandsPage& page, VelloriaApp& app, ToastSink& toasts, ClipboardPort& clipboard)
    : page_(page), app_(app), toasts_(toasts), viewport_(std::make_unique<Viewport>(page)),
      clipboard_(EditorClipboard::Services{app.mapData(), app.geometry(), app.selection(), app.history(), clipboard,
                                           toasts,
                                           [this]() -> const CanvasViewport* {
                                               // The clipboard gets a function, not a pointer, so
                                               // the answer is that of the moment of use: null
                                               // while no canvas is mounted.
                                               return viewport_->mounted() ? viewport_.get() : nullptr;
                                           }})
{
    chooseImageFile = [this]() -> std::optional<QString> {
        const QString path = QFileDialog::getOpenFileName(&page_.pageWidget(), QString(), QString(),
                                                          QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif)"));
        // The dialog returns an empty path when it is cancelled; that becomes no value here.
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
    // Registered for the whole application: the handler sees every key press, also in text fields.
    qApp->installEventFilter(this);
}

EditorCommands::~EditorCommands()
{
    // qApp is null once the application object has gone, and then there is no filter left to
    // remove.
    if (qApp)
        qApp->removeEventFilter(this);
}

void EditorCommands::toast(ToastSeverity severity, const std::string& title, const std::string& message)
{
    toasts_.showToast(severity, message, title);
}

// Runs a command at the border to Qt, whose event handling does not support exceptions passing
// through it. A std::exception shows its own text in the toast; anything else can only show the
// command's name. Nothing is rolled back here: what the action changed before it threw is left to
// the action or its history command.
void EditorCommands::guarded(const char* what, const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        debugLogError(std::string("MapPage: ") + what + " failed: ", error);
        toast(ToastSeverity::error, "Action failed", error.what());
    } catch (...) {
        debugLog(std::string("MapPage: ") + what + " failed");
        toast(ToastSeverity::error, "Action failed", what);
    }
}

std::function<void()> EditorCommands::guardedCallback(const char* what, std::function<void()> action)
{
    // An empty function stays empty. Wrapped, it would look callable, and a menu entry made from
    // it would be enabled yet do nothing.
    if (!action)
        return {};
    // The name is kept as a bare pointer, so callers must pass a string literal or something that
    // lives as long. The callback also holds this object and must not be called after it is
    // destroyed.
    return [this, what, action = std::move(action)] { guarded(what, action); };
}

bool EditorCommands::hasSelection() const
{
    const SelectionProvider& s = app_.selection();
    return !s.selectedStationIds().empty() || !s.selectedSegmentIds().empty() || !s.selectedNodeIds().empty() ||
           !s.selectedImageIds().empty();
}

// ---- Keyboard

bool EditorCommands::eventFilter(QObject* watched, QEvent* event)
{
    // Qt also delivers a key press to the QWindow, which is not a widget; that delivery is left
    // alone. Returning false lets the press go on to its widget, and if it is ignored there it
    // climbs to the parent widgets and passes this filter again.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType())
        return onKey(watched, static_cast<QKeyEvent*>(event));
    return false;
}

bool EditorCommands::keyAllowed(QObject* receiver) const
{
    // Keys typed into another window (a file dialog) or under a modal dialog never reach the map.
    const auto* widget = qobject_cast<const QWidget*>(receiver);
    if (!widget || widget->window() != page_.pageWidget().window())
        return false;
    if (QApplication::activeModalWidget())
        return false;
    // A dialog route over the page is asked for separately, as neither test above looks at routes.
    return DialogRoute::topOf(&page_.pageWidget()) == nullptr;
}

// Returns true when the press is used up and the focused widget must not see it. The order of the
// tests matters: refusals first, then a focused panel, then the arrows, and the keymap last.
bool EditorCommands::onKey(QObject* receiver, QKeyEvent* event)
{
    // Auto-repeat is refused, so a held key acts once: holding an arrow nudges by a single step.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat() || shortcutCaptureActive())
        return false;
    if (!keyAllowed(receiver))
        return false;
    // Must come before the keymap is asked: typing 1 into a text field would otherwise switch to
    // the select tool, whose default shortcut is that digit.
    if (focusInEditableText())
        return false;
    // A focused panel that acts on the key itself keeps the editor's binding of it from running too.
    if (PanelKeyHandler::offerAlongFocusChain(QApplication::focusWidget(), *event))
        return true;
    // Arrows are taken ahead of the keymap, so a binding on one of them is not reached from here.
    // Modifiers are not looked at: Shift+Left nudges as Left does. Without a canvas the key is
    // still used up.
    if (const std::optional<Point> offset = arrowOffset(event->key())) {
        if (page_.canvasMounted())
            guarded("nudge", [&] { page_.canvasState().nudgeSelection(*offset); });
        return true;
    }
    const std::optional<KeymapAction> action = app_.keymap().resolve(*event);
    if (!action)
        return false;
    // The press counts as handled even if the action is then refused under the edit lock or has no
    // callback, so it does not fall through to the focused widget.
    runKeymapAction(*action);
    return true;
}

void EditorCommands::runKeymapAction(KeymapAction action)
{
    const auto run = [this](const char* what, const std::function<void()>& f) {
        // The document callbacks may be unset; their keys then do nothing, where calling an empty
        // function would throw and show an error toast.
        if (f)
            guarded(what, f);
    };
    switch (action) {
    // Undo and redo are missing from this list because they test the lock themselves. Saving,
    // copying, selecting, framing and changing tools stay available during the lock. A new action
    // that edits the map belongs in this list.
    case KeymapAction::newMap:
    case KeymapAction::openMap:
    case KeymapAction::cut:
    case KeymapAction::paste:
    case KeymapAction::duplicate:
    case KeymapAction::deleteSelection:
    case KeymapAction::toggleHideSelection:
    case KeymapAction::toggleGrid:
        // While the assistant's turn owns the map these would edit or replace it.
        if (app_.document().editsLocked())
            return;
        break;
    default:
        break;
    }
    switch (action) {
    case KeymapAction::newMap:
        return run("new map", documents.newMap);
    case KeymapAction::openMap:
        return run("open map", documents.openMap);
    case KeymapAction::save:
        return run("save", documents.saveMap);
    case KeymapAction::saveAs:
        return run("save as", documents.saveMapAs);
    case KeymapAction::undo:
        return run("undo", [this] { undo(); });
    case KeymapAction::redo:
        return run("redo", [this] { redo(); });
    case KeymapAction::selectAll:
        return run("select all", [this] { selectAll(); });
    case KeymapAction::cut:
        return run("cut", [this] { clipboard_.cutSelection(); });
    case KeymapAction::copy:
        return run("copy", [this] { clipboard_.copySelection(true); });
    case KeymapAction::paste:
        return run("paste", [this] { clipboard_.pasteSelection(); });
    case KeymapAction::duplicate:
        return run("duplicate", [this] { clipboard_.duplicateSelection(); });
    case KeymapAction::deleteSelection:
        return run("delete", [this] { deleteSelection(); });
    case KeymapAction::toggleHideSelection:
        return run("hide", [this] { toggleHideSelection(); });
    case KeymapAction::toolSelect:
        return run("tool", [this] { toggleToolFromShortcut(MapTool::select); });
    case KeymapAction::toolLine:
        return run("tool", [this] { toggleToolFromShortcut(MapTool::line); });
    case KeymapAction::toolStation:
        return run("tool", [this] { toggleToolFromShortcut(MapTool::station); });
    case KeymapAction::toolBevel:
        return run("tool", [this] { toggleToolFromShortcut(MapTool::bevel); });
    case KeymapAction::toolDelete:
        return run("tool", [this] { toggleToolFromShortcut(MapTool::delete_); });
    case KeymapAction::pickActiveLine:
        return run("pick active line", [this] {
            ToolStateProvider& tools = app_.toolState();
            tools.setPickingActiveLine(!tools.pickingActiveLine());
        });
    case KeymapAction::toggleGrid:
        return run("grid", [this] { toggleGrid(); });
    case KeymapAction::frameSelection:
        return run("frame", [this] { frameSelectionInViewport(); });
    case KeymapAction::cancel:
        return run("cancel", [this] { cancel(); });
    }
}

// ---- Commands

void EditorCommands::undo()
{
    // Tested here as well as in the record, because the keyboard calls this directly and a record
    // built before the lock began still carries its callback.
    if (app_.document().editsLocked())
        return;
    app_.lastOperator().dismiss();
    app_.history().undoOwnLatest();
}

void EditorCommands::redo()
{
    if (app_.document().editsLocked())
        return;
    app_.lastOperator().dismiss();
    app_.history().redoOwnLatest();
}

// Gathers stations, segments, nodes and canvas objects into four sets and hands them over in one
// call. Whatever is locked against selection or effectively hidden is left out. Nodes have no list
// of their own: they are derived from the segments taken, so the segments have to be collected
// before them.
void EditorCommands::selectAll()
{
    MapDataProvider& map = app_.mapData();
    const GeometryProvider& geometry = app_.geometry();
    const SceneParentMap& parents = map.sceneParentMap();
    std::unordered_set<std::string> hiddenCollectionKeys;
    for (const std::string& id : geometry.hiddenCollectionIds)
        hiddenCollectionKeys.insert(SceneKey::forCollection(id));
    std::unordered_set<std::string> hiddenImages(geometry.hiddenImageIds.begin(), geometry.hiddenImageIds.end());
    const std::unordered_set<std::string> childrenOfHidden = map.generatedChildIdsOfHiddenInstances(hiddenImages);
    const std::unordered_set<std::string> nonExposed = map.nonExposedPrefabInstanceGeneratedChildIds();
    // own is the object's own hidden state; the collections above it are found through the parent
    // map. An object can thus be left out because of a hidden collection although its own flag is
    // clear.
    const auto hidden = [&](const std::string& key, bool own) {
        return isEffectivelyHidden(hiddenCollectionKeys, key, own, parents);
    };

    IdSet::Set stations;
    std::unordered_set<Point, PointHash> stationPoints;
    for (const StationDataPtr& station : map.stations) {
        // Recorded before the lock and visibility tests, so that the point of a locked or hidden
        // station still counts as a station's and is not offered as a node further down.
        stationPoints.insert(station->position);
        if (geometry.selectionLockedStationIds.contains(station->id))
            continue;
        if (!hidden(SceneKey::forStation(station->id), geometry.hiddenStationIds.contains(station->id)))
            stations.insert(station->id);
    }
    const auto segmentTakeable = [&](const SegmentPtr& segment) {
        const std::string& id = segment->id();
        if (geometry.selectionLockedSegmentIds.contains(id))
            return false;
        // A segment's id may stand in either hidden set, so both are looked up.
        return !hidden(SceneKey::forSegment(id),
                       geometry.hiddenSegmentIds.contains(id) || geometry.hiddenBiarcIds.contains(id));
    };
    IdSet::Set segments;
    std::vector<SegmentPtr> nodeSegments;
    // Plain segments go first and are also kept for finding nodes. Biarcs follow in a second pass
    // and are selected without contributing nodes.
    for (const SegmentPtr& segment : map.segments) {
        if (!segment->isBiarc() && segmentTakeable(segment)) {
            segments.insert(segment->id());
            nodeSegments.push_back(segment);
        }
    }
    for (const SegmentPtr& segment : map.segments)
        if (segment->isBiarc() && segmentTakeable(segment))
            segments.insert(segment->id());
    IdSet::Set nodes;
    // Node ids are made from positions. If the index holds (0, 0), (10, 0) and (20, 0) and a
    // station stands at (20, 0), the nodes are the first two. Points of segments that were skipped
    // as locked or hidden do not enter the index through them.
    const PointIndex index = buildPointIndex(nodeSegments);
    for (const PointIndex::Entry& entry : index.entries())
        if (!stationPoints.contains(entry.point))
            nodes.insert(nodeIdForOffset(entry.point));
    IdSet::Set objects;
    for (const CanvasObjectPtr& object : map.canvasObjects) {
        const std::string& id = object->id;
        // Generated children of a prefab instance that are not exposed cannot be picked by
        // themselves, so they are passed over like locked objects.
        if (geometry.selectionLockedImageIds.contains(id) || nonExposed.contains(id))
            continue;
        // An object generated by a hidden instance counts as hidden itself, even when its own id
        // is not in the hidden list.
        const bool own = hiddenImages.contains(id) || childrenOfHidden.contains(id);
        if (!hidden(SceneKey::forImage(id), own))
            objects.insert(id);
    }
    app_.selection().setMultiSelection(IdSet(std::move(nodes)), IdSet(std::move(segments)),
                                       IdSet(std::move(stations)), IdSet(std::move(objects)));
}

void EditorCommands::deleteSelection()
{
    app_.history().executeKind(CommandKind::deleteObjects,
                               [this] { app_.mapData().deleteSelectedObjects(app_.geometry(), app_.selection()); });
}

void EditorCommands::toggleHideSelection()
{
    app_.history().executeKind(CommandKind::toggleSegmentVisibility, [this] {
        app_.mapData().toggleHideSelectedObjects(app_.geometry(), app_.selection());
    });
}

void EditorCommands::resolveZIndexConflicts()
{
    // Outside any command: the renumbering is not undone. The tiles drawn with the old levels go with it.
    if (app_.mapData().resolveZIndexConflicts() > 0)
        CanvasPainter::clearV2TileCache("z-index-conflict-resolve");
}

void EditorCommands::toggleGrid()
{
    CanvasStateProvider& canvas = app_.canvasState();
    // Switching the grid is a history command like an edit, which is why the edit lock covers it
    // too.
    app_.history().executeKind(CommandKind::toggleGrid, [&canvas] { canvas.setShowGrid(!canvas.showGrid()); });
}

void EditorCommands::fitCanvasToScreen()
{
    if (page_.canvasMounted())
        page_.canvasState().fitToScreenToViewport();
}

void EditorCommands::frameSelectionInViewport()
{
    // The same message covers both cases: no canvas is mounted, or the canvas reports that it
    // framed nothing.
    if (page_.canvasMounted() && page_.canvasState().frameSelectionToViewport())
        return;
    toast(ToastSeverity::error, "Nothing to frame", "Select something with a position on the canvas first.");
}

// Pressing the key of the active tool puts it away: with line active, the line key gives none and
// the select key gives select.
void EditorCommands::toggleToolFromShortcut(MapTool tool)
{
    ToolStateProvider& tools = app_.toolState();
    tools.setActiveTool(tools.activeTool() == tool ? MapTool::none : tool);
}

void EditorCommands::cancel()
{
    // One rule for Escape once no dialog has it: the welcome card, else the operation under way (a line
    // being drawn, the context menu), else the selection.
    app_.lastOperator().dismiss();
    // Runs on each Escape, before the choice below; of the three steps that follow, one press
    // takes one. With a line half drawn and objects selected, the first press drops the line and
    // the second clears the selection.
    app_.toolState().setPickingActiveLine(false);
    if (page_.dismissWelcome())
        return;
    if (page_.canvasMounted() && page_.canvasState().operationInProgress()) {
        page_.canvasState().cancelCurrentOperation();
        return;
    }
    app_.selection().clearSelection();
}

// The flag is changed inside setStateSafely() so that the page learns of it, and the test spares
// that call when nothing would change. The other three methods for showing and closing work the
// same way.
void EditorCommands::showSettings()
{
    if (!showSettings_)
        page_.setStateSafely([this] { showSettings_ = true; });
}

void EditorCommands::showCanvasSettings()
{
    if (!showCanvasSettings_)
        page_.setStateSafely([this] { showCanvasSettings_ = true; });
}

// In professional mode a second call hides the window again; in the other layouts the call only
// opens the settings, and closeSettings() is what takes them away.
void EditorCommands::openSettings()
{
    if (page_.professionalMode())
        toggleFloatingWindow("settings");
    else
        showSettings();
}

void EditorCommands::openCanvasSettings()
{
    if (page_.professionalMode())
        toggleFloatingWindow("canvas-settings");
    else
        showCanvasSettings();
}

// Hides a panel that is visible. One that is hidden, or that the manager does not know yet, is
// shown floating, centred by the current size of the page's window.
void EditorCommands::toggleFloatingWindow(const char* id)
{
    ProfessionalWindowManager& windows = app_.windowManager();
    const std::optional<ProfessionalPanel> panel = windows.panelById(id);
    if (panel && panel->visible) {
        windows.togglePanelVisibility(id);
        return;
    }
    const QSize size = page_.pageWidget().window()->size();
    windows.showPanelFloatingCentered(id, {static_cast<double>(size.width()), static_cast<double>(size.height())});
}

void EditorCommands::closeSettings()
{
    if (showSettings_)
        page_.setStateSafely([this] { showSettings_ = false; });
}

void EditorCommands::closeCanvasSettings()
{
    if (showCanvasSettings_)
        page_.setStateSafely([this] { showCanvasSettings_ = false; });
}

void EditorCommands::toggleFullScreen()
{
    // On the desktop the window itself enters and leaves full screen.
    QWidget* w = page_.pageWidget().window();
    w->isFullScreen() ? w->showNormal() : w->showFullScreen();
}

// ---- Adding objects

Point EditorCommands::viewportCenterWorld() const
{
    // The fraction (0.5, 0.5) is the middle of the view. Without a canvas, new objects go to the
    // world's origin, so adding still works.
    return viewport_->mounted() ? viewport_->worldFromViewportFraction({0.5, 0.5}) : Point{0, 0};
}

// Shared end of the three add methods below: command, selection, toast. If the command throws, the
// guard around the caller catches it, and neither the selection nor the success message follows.
void EditorCommands::addCanvasObject(const CanvasObjectPtr& object, const char* title, const char* message)
{
    MapDataProvider& map = app_.mapData();
    app_.history().executeKind(CommandKind::addCanvasObject, [&] { map.addCanvasObject(object); });
    // The id is read back from the list, as the callers here set none on the object. This relies
    // on addCanvasObject() appending, so that the last entry is the new one.
    if (!map.canvasObjects.empty())
        app_.selection().selectImage(map.canvasObjects.back()->id);
    toast(ToastSeverity::success, title, message);
}

void EditorCommands::addTextLabel()
{
    auto label = std::make_shared<TextLabelObjectData>();
    label->position = viewportCenterWorld();
    label->width = 160;
    label->height = 40;
    label->zIndex = 0;
    label->text = "Label";
    addCanvasObject(label, "Text label added", "Label added at the center of the canvas.");
}

void EditorCommands::addDecoratedBox()
{
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->position = viewportCenterWorld();
    box->width = 160;
    box->height = 80;
    box->zIndex = 0;
    box->fillColor = Color{0xFFFFFFFFu};
    box->borderColor = Color{0xFF333333u};
    box->borderWidth = 2;
    box->cornerRadius = 8;
    addCanvasObject(box, "Box added", "Box added at the center of the canvas.");
}

void EditorCommands::addRenderTarget()
{
    auto target = std::make_shared<RenderTargetObjectData>();
    target->position = viewportCenterWorld();
    target->width = 400;
    target->height = 300;
    target->zIndex = 0;
    target->aspectRatioPresetId.reset();
    addCanvasObject(target, "Render target added", "Pick it from the export dialog to render just this area.");
}

void EditorCommands::addScript()
{
    MapDataProvider& map = app_.mapData();
    std::string id;
    // The lambda fills a local variable, so this relies on the history running it before
    // executeKind() returns. An id that is still empty means no script was made, and the method
    // ends without a message.
    app_.history().executeKind(CommandKind::updateHierarchy, [&] { id = map.addScript(std::nullopt, std::string()); });
    if (id.empty())
        return;
    app_.selection().selectScript(id);
    toast(ToastSeverity::success, "Script added", "Open it in the explorer to start writing it.");
}

void EditorCommands::importReferenceImage()
{
    // The chooser is a replaceable function and may be empty. No chooser, no value and an empty
    // path all end the import quietly.
    const std::optional<QString> path = chooseImageFile ? chooseImageFile() : std::nullopt;
    if (!path || path->isEmpty())
        return;
    importReferenceImageFile(*path);
}

// Reads the whole file into memory and passes the bytes on with a format name taken from the file
// name; the content is not examined here. If the file cannot be opened, the log gets the full path
// and the reason, the toast just the file name.
void EditorCommands::importReferenceImageFile(const QString& path)
{
    const std::string fileName = fileNameOfPath(path).toStdString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        debugLog("Failed to read reference image '" + path.toStdString() + "': " + file.errorString().toStdString() +
                 "\n" + currentStackTrace());
        toast(ToastSeverity::error, "Failed to import image", fileName);
        return;
    }
    const QByteArray bytes = file.readAll();
    const std::size_t dot = fileName.find_last_of('.');
    // The format is what follows the last dot, in lower case: "Photo.PNG" gives "png" and
    // "a.b.webp" gives "webp". A name without a dot is used whole, so "scan" gives "scan".
    std::string format = dot == std::string::npos ? fileName : fileName.substr(dot + 1);
    for (char& c : format)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The length is given explicitly because image data contains zero bytes, at which a string
    // built from the pointer alone would end.
    clipboard_.addReferenceImageFromBytes(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                          format, fileName);
}

// ---- The record

EditorActions EditorCommands::buildEditorActions()
{
    // The record is a snapshot: flags such as canUndo and hasSelection hold the values of this
    // moment, while the callbacks act on the state at the time they are called. It has to be built
    // again for its flags to follow a change.
    EditorActions a;
    ToolStateProvider& tools = app_.toolState();
    SelectionProvider& selection = app_.selection();
    CommandEngine& engine = app_.history();
    a.keymap = &app_.keymap();
    a.canUndo = engine.canUndo();
    a.canRedo = engine.canRedo();
    a.hasSelection = hasSelection();
    a.showGrid = app_.canvasState().showGrid();
    // Without a sharing query the canvas counts as not shared.
    a.sharingCanvas = documents.sharingCanvas && documents.sharingCanvas();
    a.professionalMode = page_.professionalMode();
    a.blenderMode = page_.blenderMode();
    a.activeTool = tools.activeTool();
    a.nodesSelectable = selection.nodesSelectable();
    a.segmentsSelectable = selection.segmentsSelectable();
    a.stationsSelectable = selection.stationsSelectable();
    a.toggleNodesSelectable = guardedCallback("selectable", [&selection] { selection.toggleNodesSelectable(); });
    a.toggleSegmentsSelectable = guardedCallback("selectable", [&selection] { selection.toggleSegmentsSelectable(); });
    a.toggleStationsSelectable = guardedCallback("selectable", [&selection] { selection.toggleStationsSelectable(); });
    // The closure binds to the app's provider, not to the local reference, so it stays valid after
    // this method returns for as long as the provider lives.
    a.setActiveTool = [this, &tools](MapTool tool) { guarded("tool", [&] { tools.setActiveTool(tool); }); };

    if (documents.recentFiles)
        a.recentFiles = documents.recentFiles();

    a.onNewMap = guardedCallback("new map", documents.newMap);
    a.onOpenMap = guardedCallback("open map", documents.openMap);
    a.onImportImage = guardedCallback("import image", [this] { importReferenceImage(); });
    a.onAddTextLabel = guardedCallback("add text label", [this] { addTextLabel(); });
    a.onAddDecoratedBox = guardedCallback("add box", [this] { addDecoratedBox(); });
    a.onAddRenderTarget = guardedCallback("add render target", [this] { addRenderTarget(); });
    a.onAddScript = guardedCallback("add script", [this] { addScript(); });
    a.onSave = guardedCallback("save", documents.saveMap);
    a.onSaveAs = guardedCallback("save as", documents.saveMapAs);
    a.onSaveCopy = guardedCallback("save copy", documents.saveMapCopy);
    a.onRecoverLastSession = guardedCallback("recover", documents.recoverLastSession);
    a.onRevealAutosaveFolder = guardedCallback("reveal autosave folder", documents.revealAutosaveFolder);
    a.onExportPng = guardedCallback("export PNG", documents.exportPng);
    a.onExportSvg = guardedCallback("export SVG", documents.exportSvg);
    a.onExportPdf = guardedCallback("export PDF", documents.exportPdf);
    a.onUndo = guardedCallback("undo", [this] { undo(); });
    a.onRedo = guardedCallback("redo", [this] { redo(); });
    a.onSelectAll = guardedCallback("select all", [this] { selectAll(); });
    // Without a selection these three stay empty, so a menu can show them as disabled. Paste does
    // not depend on the selection and is set either way.
    if (a.hasSelection) {
        a.onCut = guardedCallback("cut", [this] { clipboard_.cutSelection(); });
        a.onCopy = guardedCallback("copy", [this] { clipboard_.copySelection(true); });
        a.onDuplicate = guardedCallback("duplicate", [this] { clipboard_.duplicateSelection(); });
    }
    a.onPaste = guardedCallback("paste", [this] { clipboard_.pasteSelection(); });
    a.onToggleGrid = guardedCallback("grid", [this] { toggleGrid(); });
    a.onToggleShareCanvas = guardedCallback("share canvas", documents.toggleShareCanvas);
    a.onOpenCanvasSettings = guardedCallback("canvas settings", [this] { openCanvasSettings(); });
    a.onOpenSettings = guardedCallback("settings", [this] { openSettings(); });
    // Over this page, which stays as it is until the kit's page is left.
    a.onOpenUiKit = guardedCallback("ui kit", [this] { app_.router().push(QStringLiteral("/ui-kit")); });
    a.onShowSplash = guardedCallback("splash", documents.showSplash);
    // Tested by hand because this lambda takes a path and so cannot go through guardedCallback();
    // without the test it would be set even with nothing to call. The function is copied, so a
    // later change of documents.openRecent does not reach this record.
    if (documents.openRecent)
        a.onOpenRecent = [this, open = documents.openRecent](const QString& path) {
            guarded("open recent", [&] { open(path); });
        };
    a.fileDisplayName = [](const QString& path) { return fileNameOfPath(path); };
    // While the assistant's turn owns the history, nothing may undo it or replace the map under it.
    // Adding, cutting, pasting and the grid would edit the map under it too.
    if (app_.document().editsLocked()) {
        // Has to come after the assignments above, since it empties what they set. The undo and
        // redo callbacks stay in place: their flags are cleared here, and the methods test the
        // lock again when called.
        a.canUndo = a.canRedo = false;
        a.onNewMap = a.onOpenMap = a.onRecoverLastSession = {};
        a.onOpenRecent = {};
        a.onImportImage = a.onAddTextLabel = a.onAddDecoratedBox = a.onAddRenderTarget = a.onAddScript = {};
        a.onCut = a.onDuplicate = a.onPaste = a.onToggleGrid = {};
    }

    const VelloriaApp* app = VelloriaApp::of(&page_.pageWidget());
    // If no app is found from the page widget, the links are built on the default release
    // endpoint.
    const HelpLinks links = helpLinks(app ? app->platform().endpoints.release : Endpoints::defaults().release);
    a.issuesLink = links.issues;
    a.releasesLink = links.releases;
    a.termsLink = links.terms;
    a.privacyLink = links.privacy;
    a.onDownloadAndInstall = guardedCallback("download and install", documents.downloadAndInstall);
    // The registered windows of the tool-window menu, with the manager's visibility of each.
    ProfessionalWindowManager& windows = app_.windowManager();
    for (const ProfessionalPanelRegistration& r : app_.windowRegistry().registrations()) {
        if (!r.showInToolWindowMenu)
            continue;
        const std::optional<ProfessionalPanel> panel = windows.panelById(r.id);
        // The manager's state wins when it knows the panel. A window it has no entry for yet is
        // listed with the visibility its registration starts with.
        a.toolWindows.push_back({r.id, r.title, panel ? panel->visible : r.defaultVisible});
    }
    a.onToggleToolWindow = [this](const std::string& id) {
        guarded("tool window", [&] { app_.windowManager().togglePanelVisibility(id); });
    };
    a.onToggleFullScreen = guardedCallback("full screen", [this] { toggleFullScreen(); });
    // Without an exit callback the event loop is ended with code 0. The lambda is wrapped in
    // std::function explicitly so that both branches of the conditional have one type.
    a.onExit = guardedCallback("exit", documents.exit ? documents.exit : std::function<void()>([] {
        QCoreApplication::exit(0);
    }));
    a.uiContext = &page_.pageWidget();
    return a;
}

} // namespace vel
