/*
 * Turns one EditorActions record into the list of top-level menu groups. Small helpers wrap a
 * label, an icon, a callback and a chord into one menu item, and buildEditorMenu puts these items
 * together in display order. Nothing is kept between calls: labels, tick marks and chords are read
 * from the record during the call, so the menu has to be built again after the record changes.
 * Callbacks are copied into the entries, and an action the record leaves empty reaches its entry
 * as an empty callback.
 */
#include "editor_shared/editor_menu.h"

#include "widgets/external_url_dialogue.h"

namespace vel {

namespace {

// The chord is looked up while the menu is built, from the record's keymap or, without one, from
// the default bindings. It is returned by value, so a later rebinding shows only in a menu built
// afterwards.
std::optional<SingleActivator> chordOf(const EditorActions& a, KeymapAction action)
{
    if (!a.keymap)
        return defaultBinding(action).activator();
    return a.keymap->bindingFor(action).activator();
}

// An empty run is allowed and leaves onSelected empty; callers use this for entries that have
// nothing to run at the moment. An entry with visible set to false still goes into the list and
// only carries the flag.
AppMenuItem action(const char* label, const char* icon, std::function<void()> run,
                   std::optional<SingleActivator> shortcut = std::nullopt, bool visible = true)
{
    AppMenuAction item;
    item.label = QString::fromUtf8(label);
    // A std::string must not be made from a null pointer, so an entry without an icon leaves the
    // field unset.
    if (icon)
        item.icon = std::string(icon);
    item.onSelected = std::move(run);
    item.shortcut = shortcut;
    item.visible = visible;
    return item;
}

// The label is a QString here because tool window titles arrive as one. The checked value is a
// copy of the state at build time.
AppMenuItem check(const QString& label, bool checked, std::function<void()> run)
{
    AppMenuCheck item;
    item.label = label;
    item.checked = checked;
    item.onSelected = std::move(run);
    return item;
}

// Unlike action(), this converts the icon without a test, so it must not be null. The children are
// taken by value, so a caller can move a finished list in.
AppMenuItem group(const char* label, const char* icon, std::vector<AppMenuItem> children)
{
    AppMenuGroup g;
    g.label = QString::fromUtf8(label);
    g.icon = std::string(icon);
    g.children = std::move(children);
    return g;
}

// Builds the entry of one drawing tool; as in group(), the icon must not be null.
AppMenuItem toolMenuAction(const EditorActions& a, const char* icon, const char* label, KeymapAction binding,
                           MapTool tool)
{
    AppMenuAction item;
    item.label = QString::fromUtf8(label);
    item.icon = std::string(icon);
    // The station tool has an entry in both Tools and Insert, so while it is active both of them
    // carry the mark.
    if (a.activeTool == tool)
        item.trailingIcon = std::string("check");
    // The setter and the tool are copied into the lambda, so the entry does not refer back to the
    // record, which may be gone by the time of the click. Without a setter onSelected stays empty;
    // wrapping an empty std::function would throw when called.
    if (a.setActiveTool)
        item.onSelected = [set = a.setActiveTool, tool] { set(tool); };
    item.shortcut = chordOf(a, binding);
    return item;
}

// The returned callback is never empty, even when there is no context. The context is tested at
// the click, not at build time, and without one the click does nothing.
std::function<void()> linkOpener(const EditorActions& a, const QString& link)
{
    return [context = a.uiContext, link] {
        if (context)
            openExternalLink(context, link);
    };
}

} // namespace

std::vector<AppMenuGroup> buildEditorMenu(const EditorActions& a)
{
    std::vector<AppMenuGroup> groups;

    std::vector<AppMenuItem> recents;
    // Recent files keep the record's order. The display name only changes the label: the callback
    // is always given the full path.
    for (const QString& path : a.recentFiles) {
        AppMenuAction entry;
        entry.label = a.fileDisplayName ? a.fileDisplayName(path) : path;
        if (a.onOpenRecent)
            entry.onSelected = [open = a.onOpenRecent, path] { open(path); };
        recents.emplace_back(entry);
    }
    // A placeholder with an empty callback keeps the submenu from being empty.
    if (recents.empty())
        recents.push_back(action("No recent files", nullptr, {}));
    // This chord belongs to the hidden Download entry and does not come from the keymap, so
    // rebinding Save leaves it at Ctrl+S.
    SingleActivator ctrlS;
    ctrlS.trigger = LogicalKey::character('s');
    ctrlS.control = true;
    // Download runs the same callback as Save As and is added with visible set to false. The
    // recents list is moved into its submenu here and must not be read afterwards.
    groups.push_back({QStringLiteral("File"), std::string("file"),
                      {action("New", "file-plus", a.onNewMap, chordOf(a, KeymapAction::newMap)),
                       action("Open", "folder-open", a.onOpenMap, chordOf(a, KeymapAction::openMap)),
                       group("Open Recents", "history", std::move(recents)),
                       AppMenuSeparator{},
                       action("Save", "save", a.onSave, chordOf(a, KeymapAction::save)),
                       action("Save As...", "save-all", a.onSaveAs, chordOf(a, KeymapAction::saveAs)),
                       action("Save Copy...", "copy", a.onSaveCopy),
                       action("Download", "download", a.onSaveAs, ctrlS, false),
                       AppMenuSeparator{},
                       group("Import", "download", {action("Image", "image", a.onImportImage)}),
                       group("Export", "share",
                             {action("PNG", "image", a.onExportPng), action("SVG", "code", a.onExportSvg),
                              action("PDF", "file-text", a.onExportPdf)}),
                       AppMenuSeparator{},
                       group("Recover", "rotate-ccw",
                             {action("Last Session", nullptr, a.onRecoverLastSession),
                              action("Reveal Autosave Folder", "folder-open", a.onRevealAutosaveFolder)}),
                       AppMenuSeparator{},
                       action("Exit", nullptr, a.onExit)}});

    // Undo and Redo get an empty callback while the record says that there is nothing to undo or
    // redo: with canUndo false, Undo keeps its label and chord even if onUndo is set. The empty
    // std::function is spelled out so that both branches of the conditional have the same type.
    // Canvas Settings is hidden in blender mode.
    groups.push_back(
        {QStringLiteral("Edit"), std::string("pencil"),
         {action("Undo", "undo-2", a.canUndo ? a.onUndo : std::function<void()>{}, chordOf(a, KeymapAction::undo)),
          action("Redo", "redo-2", a.canRedo ? a.onRedo : std::function<void()>{}, chordOf(a, KeymapAction::redo)),
          AppMenuSeparator{},
          action("Select All", "mouse-pointer", a.onSelectAll, chordOf(a, KeymapAction::selectAll)),
          action("Cut", "scissors", a.onCut, chordOf(a, KeymapAction::cut)),
          action("Copy", "copy", a.onCopy, chordOf(a, KeymapAction::copy)),
          action("Paste", "clipboard-paste", a.onPaste, chordOf(a, KeymapAction::paste)),
          action("Duplicate", "copy-plus", a.onDuplicate, chordOf(a, KeymapAction::duplicate)),
          AppMenuSeparator{},
          group("Selectable", "mouse-pointer-click",
                {check(QStringLiteral("Nodes"), a.nodesSelectable, a.toggleNodesSelectable),
                 check(QStringLiteral("Segments"), a.segmentsSelectable, a.toggleSegmentsSelectable),
                 check(QStringLiteral("Stations"), a.stationsSelectable, a.toggleStationsSelectable)}),
          AppMenuSeparator{},
          action("Settings", "settings", a.onOpenSettings),
          action("Canvas Settings", "settings", a.onOpenCanvasSettings, std::nullopt, !a.blenderMode)}});

    // The group is pushed in either mode, with blenderMode handed over as its last value, so the
    // result has the same six groups in the same order.
    groups.push_back({QStringLiteral("Tools"), std::string("settings"),
                      {toolMenuAction(a, "mouse-pointer", "Select", KeymapAction::toolSelect, MapTool::select),
                       toolMenuAction(a, "spline", "Line", KeymapAction::toolLine, MapTool::line),
                       toolMenuAction(a, "circle-dot", "Station", KeymapAction::toolStation, MapTool::station),
                       toolMenuAction(a, "corner-down-right", "Bevel", KeymapAction::toolBevel, MapTool::bevel),
                       toolMenuAction(a, "eraser", "Delete", KeymapAction::toolDelete, MapTool::delete_)},
                      a.blenderMode});

    groups.push_back({QStringLiteral("Insert"), std::string("square-plus"),
                      {toolMenuAction(a, "circle-dot", "Station", KeymapAction::toolStation, MapTool::station),
                       AppMenuSeparator{},
                       action("Text Label", "type", a.onAddTextLabel),
                       action("Decorated Box", "square-plus", a.onAddDecoratedBox),
                       action("Render Target", "frame", a.onAddRenderTarget),
                       AppMenuSeparator{},
                       action("Script", "code", a.onAddScript)}});

    std::vector<AppMenuItem> view;
    {
        // Filled in by hand because check() takes neither a chord nor a second label for the
        // checked state.
        AppMenuCheck grid;
        grid.label = QStringLiteral("Show Grid");
        grid.checkedLabel = QStringLiteral("Hide Grid");
        grid.checked = a.showGrid;
        grid.onSelected = a.onToggleGrid;
        grid.shortcut = chordOf(a, KeymapAction::toggleGrid);
        view.emplace_back(grid);
    }
    // Both variants run the same toggle, so the callback itself has to tell starting from
    // stopping.
    view.push_back(a.sharingCanvas ? action("Stop Sharing Canvas", "circle-x", a.onToggleShareCanvas)
                                   : action("Share Canvas", "share-2", a.onToggleShareCanvas));
    view.push_back(action("UI Kit", "layout-grid", a.onOpenUiKit));
    // The separator is added together with the submenu, so outside professional mode neither
    // appears and Splash Screen follows UI Kit directly.
    if (a.professionalMode) {
        view.emplace_back(AppMenuSeparator{});
        std::vector<AppMenuItem> windows;
        for (const ToolWindowEntry& w : a.toolWindows) {
            std::function<void()> toggle;
            // The id is copied because w refers to an element of the record. The title is only
            // shown; the id tells the callback which window to toggle.
            if (a.onToggleToolWindow)
                toggle = [run = a.onToggleToolWindow, id = w.id] { run(id); };
            windows.push_back(check(w.title, w.visible, std::move(toggle)));
        }
        view.push_back(group("Tool Windows", "panels-top-left", std::move(windows)));
    }
    view.push_back(action("Splash Screen", "sparkles", a.onShowSplash));
    // Another fixed chord, independent of the keymap.
    SingleActivator ctrlF;
    ctrlF.trigger = LogicalKey::character('f');
    ctrlF.control = true;
    view.push_back(action("Toggle Full Screen", nullptr, a.onToggleFullScreen, ctrlF));
    view.emplace_back(AppMenuPlatformProvided{PlatformProvidedMenu::toggleFullScreen});
    SingleActivator ctrlShiftR;
    ctrlShiftR.trigger = LogicalKey::character('r');
    ctrlShiftR.control = true;
    ctrlShiftR.shift = true;
    // A browser's hard reload: nothing to do on the desktop.
    view.push_back(action("Hard Reload", nullptr, [] {}, ctrlShiftR, false));
    groups.push_back({QStringLiteral("View"), std::string("eye"), std::move(view)});

    groups.push_back({QStringLiteral("Info"), std::string("info"),
                      {action("Download and Install", "download", a.onDownloadAndInstall, std::nullopt, false),
                       AppMenuSeparator{false},
                       action("Issues & Suggestions", "message-circle", linkOpener(a, a.issuesLink)),
                       action("Releases", "tag", linkOpener(a, a.releasesLink)),
                       AppMenuSeparator{},
                       action("Terms of Service", "file-text", linkOpener(a, a.termsLink)),
                       action("Privacy Policy", "shield", linkOpener(a, a.privacyLink))}});
    return groups;
}

} // namespace vel
