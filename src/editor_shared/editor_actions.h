#pragma once

// Everything the user triggers from the editor's menus or keyboard: the EditorActions record a menu build
// reads, the commands behind it, the process-wide key handler and the additions that need no pointer
// (label, box, render target, script, reference image). Every command runs inside a guard: a failure
// becomes an error toast and a log line, never an exception in the event loop.

#include "editor_shared/editor_clipboard.h"
#include "strale_ui/keymap.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/map_tool.h"
#include "strale_ui/app_menu.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;
class QWidget;

namespace vel {

class MapCanvasState;
class VelloriaApp;

// The editor page as the commands see it; the page implements it.
class EditorCommandsPage {
public:
    // The page itself: the parent of the commands' dialogs.
    virtual QWidget& pageWidget() = 0;
    // The canvas's state, and whether a canvas shows it (the view commands do nothing until then).
    virtual MapCanvasState& canvasState() = 0;
    virtual bool canvasMounted() const = 0;
    virtual void setStateSafely(std::function<void()> change) = 0;
    virtual bool professionalMode() const = 0;
    virtual bool blenderMode() const = 0;
    // Closes the welcome card when it shows; false when it did not.
    virtual bool dismissWelcome() = 0;

protected:
    ~EditorCommandsPage() = default;
};

struct ToolWindowEntry {
    std::string id;
    QString title;
    bool visible = false;
};

// One menu build's view of the editor: flags are read when the record is made; callbacks act on the
// state at the time they run. An absent callback shows its entry disabled.
struct EditorActions {
    const Keymap* keymap = nullptr;
    bool canUndo = false;
    bool canRedo = false;
    bool hasSelection = false;
    bool showGrid = false;
    bool sharingCanvas = false;
    bool professionalMode = false;
    bool blenderMode = false;
    MapTool activeTool = MapTool::none;
    bool nodesSelectable = true;
    bool segmentsSelectable = true;
    bool stationsSelectable = true;
    std::function<void()> toggleNodesSelectable;
    std::function<void()> toggleSegmentsSelectable;
    std::function<void()> toggleStationsSelectable;
    std::function<void(MapTool)> setActiveTool;

    std::vector<QString> recentFiles;

    std::function<void()> onNewMap;
    std::function<void()> onOpenMap;
    std::function<void()> onImportImage;
    std::function<void()> onAddTextLabel;
    std::function<void()> onAddDecoratedBox;
    std::function<void()> onAddRenderTarget;
    std::function<void()> onAddScript;
    std::function<void()> onSave;
    std::function<void()> onSaveAs;
    std::function<void()> onSaveCopy;
    std::function<void()> onRecoverLastSession;
    std::function<void()> onRevealAutosaveFolder;
    std::function<void()> onExportPng;
    std::function<void()> onExportSvg;
    std::function<void()> onExportPdf;
    std::function<void()> onUndo;
    std::function<void()> onRedo;
    std::function<void()> onSelectAll;
    std::function<void()> onCut;
    std::function<void()> onCopy;
    std::function<void()> onPaste;
    std::function<void()> onDuplicate;
    std::function<void()> onToggleGrid;
    std::function<void()> onToggleShareCanvas;
    std::function<void()> onOpenUiKit;
    std::function<void()> onOpenCanvasSettings;
    std::function<void()> onOpenSettings;
    std::function<void()> onShowSplash;
    std::function<void(const QString&)> onOpenRecent;
    std::function<QString(const QString&)> fileDisplayName;

    QString issuesLink;
    QString releasesLink;
    QString termsLink;
    QString privacyLink;
    std::function<void()> onDownloadAndInstall;
    std::vector<ToolWindowEntry> toolWindows;
    std::function<void(const std::string&)> onToggleToolWindow;
    std::function<void()> onToggleFullScreen;
    std::function<void()> onExit;
    QPointer<QWidget> uiContext;
};

// The document operations the page wires to its map files and live sharing; an empty one leaves its
// menu entry disabled and its key unhandled.
struct EditorDocumentActions {
    std::function<void()> newMap;
    std::function<void()> openMap;
    std::function<void()> saveMap;
    std::function<void()> saveMapAs;
    std::function<void()> saveMapCopy;
    std::function<void(const QString&)> openRecent;
    std::function<std::vector<QString>()> recentFiles;
    std::function<void()> recoverLastSession;
    std::function<void()> revealAutosaveFolder;
    std::function<void()> toggleShareCanvas;
    std::function<bool()> sharingCanvas;
    std::function<void()> showSplash;
    std::function<void()> downloadAndInstall;
    std::function<void()> exportPng;
    std::function<void()> exportSvg;
    std::function<void()> exportPdf;
    // Ends the program (no question, no draft flush).
    std::function<void()> exit;
};

// The links of the Info menu, on the release server that serves the program's repository.
QString editorLink(const char* path);

class EditorCommands : public QObject {
public:
    // Asks for one image file to import; none when cancelled.
    using ImageFileChooser = std::function<std::optional<QString>()>;

    EditorCommands(EditorCommandsPage& page, VelloriaApp& app, ToastSink& toasts,
                   ClipboardPort& clipboard = systemClipboard());
    ~EditorCommands() override;

    EditorDocumentActions documents;
    ImageFileChooser chooseImageFile;

    EditorActions buildEditorActions();
    bool hasSelection() const;

    // The process-wide key handler: true when the editor handled the event.
    bool onKey(QObject* receiver, QKeyEvent* event);
    // Runs a keymap action as its key would.
    void runKeymapAction(KeymapAction action);

    void undo();
    void redo();
    void selectAll();
    void deleteSelection();
    void toggleHideSelection();
    // Renumbers the levels of crossing segments of differently styled lines apart.
    void resolveZIndexConflicts();
    void toggleGrid();
    void fitCanvasToScreen();
    void frameSelectionInViewport();
    void toggleToolFromShortcut(MapTool tool);
    void cancel();
    // The settings overlays (every layout's compact menu dialog uses them).
    void showSettings();
    void showCanvasSettings();
    // Edit ▸ Settings and Canvas Settings: the overlays, or in the professional layout the floating window
    // shown centred in the window when hidden and hidden when shown.
    void openSettings();
    void openCanvasSettings();
    void toggleFullScreen();

    void addTextLabel();
    void addDecoratedBox();
    void addRenderTarget();
    void addScript();
    void importReferenceImage();
    // Reads the file and adds it as a reference image named after it.
    void importReferenceImageFile(const QString& path);
    Point viewportCenterWorld() const;

    EditorClipboard& clipboard() { return clipboard_; }
    // Whether the settings or canvas-settings overlay is asked for (the overlays clear these when closed).
    bool settingsShown() const { return showSettings_; }
    bool canvasSettingsShown() const { return showCanvasSettings_; }
    void closeSettings();
    void closeCanvasSettings();

    // Runs an action; a failure is logged and shown as an error toast instead of leaving.
    void guarded(const char* what, const std::function<void()>& action);
    std::function<void()> guardedCallback(const char* what, std::function<void()> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Viewport;
    bool keyAllowed(QObject* receiver) const;
    void addCanvasObject(const CanvasObjectPtr& object, const char* title, const char* message);
    void toast(ToastSeverity severity, const std::string& title, const std::string& message);
    void toggleFloatingWindow(const char* id);

    EditorCommandsPage& page_;
    VelloriaApp& app_;
    ToastSink& toasts_;
    std::unique_ptr<Viewport> viewport_;
    EditorClipboard clipboard_;
    bool showSettings_ = false;
    bool showCanvasSettings_ = false;
};

} // namespace vel
