#pragma once

// The scene hierarchy: a header with the add button and the search field, a root row for the canvas and
// one painted row per visible item of the scene tree. Clicks select through the shared selection (a single
// click acts 300 ms later, a double click opens a script or renames, a triple click renames); F2 and Enter
// rename the selected item in place; a secondary click opens the row's menu (rename, convert to prefab,
// hide, delete); Delete and Backspace remove the open collection, script or prefab or the selected prefab
// instances; a row dragged onto a collection, prefab or the root row moves its item there; the add button
// adds a collection, script or prefab instance. Every change is one command. The rows are painted by one
// scroll area, the rename field is one overlay, and the tree is flattened at most once per event-loop turn
// and never while the panel is hidden.

#include "pages/professional/explorer_tree.h"
#include "core/change_notifier.h"
#include "strale_ui/kit_widget.h"
#include "strale_ui/panel_key_handler.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAbstractScrollArea;

namespace vel {

class CommandEngine;
class GeometryProvider;
class IconButton;
class Scheduler;
class SelectionProvider;
class TextField;

class ExplorerPanel : public KitWidget, public PanelKeyHandler {
    Q_OBJECT
public:
    static constexpr std::int64_t kAutoScrollMillis = 16;
    static constexpr double kAutoScrollZone = 56;
    static constexpr double kAutoScrollMaxStep = 14;
    static constexpr int kIndentPerDepth = 18;
    static constexpr int kCell = 18;
    static constexpr int kIconGap = 2;
    static constexpr int kKindTagWidth = 72;
    static constexpr int kEyeWidth = 22;
    static constexpr int kSearchWidth = 120;
    static constexpr std::int64_t kMultiClickMillis = 300;

    struct Services {
        MapDataProvider& map;
        SelectionProvider& selection;
        GeometryProvider& geometry;
        CommandEngine& history;
        // Coalesced rebuilds and click timers; null: the event loop's own.
        Scheduler* scheduler = nullptr;
    };

    // openScript: the host shows the script's editor (after the script is opened in the selection).
    ExplorerPanel(Services services, std::function<void(const std::string& scriptId)> openScript,
                  QWidget* parent = nullptr);
    ~ExplorerPanel() override;

    // The open map's file name; none: "Untitled". Inside a professional window the panel follows the
    // window's file name by itself.
    void setFileName(std::optional<QString> fileName);
    void setOnOpenScript(std::function<void(const std::string& scriptId)> openScript) { openScript_ = std::move(openScript); }
    QString rootTitle() const;

    // The rows of the latest flatten (brought up to date first).
    const ExplorerRows& visibleRows();
    std::string rowKey(int index);
    int rowHeight() const;
    // Flattens made so far.
    int builds() const { return builds_; }

    QAbstractScrollArea* list() const;
    TextField* searchField() const { return search_; }
    IconButton* addButton() const { return add_; }
    TextField* renameField() const { return rename_; }
    // The row of the visible-row index, in the list viewport's coordinates (it may lie outside the view).
    QRect rowRect(int index) const;
    // Cells of a row, in the same coordinates.
    QRect eyeCell(int index) const;
    QRect chevronCell(int index) const;
    QRect labelCell(int index) const;

    const std::optional<std::string>& renamingKey() const { return renamingKey_; }
    void startRename(const std::string& key, const std::string& name);
    void tryStartRenameFromF2();
    void commitRename();
    void cancelRename();
    // A single click's action on the visible row.
    void handleTap(int index, bool meta, bool shift);
    void toggleCollapsed(const std::string& collapseId);

    // The row's menu at a global position; the item is selected first unless the selection holds it.
    void showRowContextMenu(int index, QPoint globalPosition);
    // The open row menu (its barrier in the window's overlay), if any.
    QWidget* contextMenu() const;
    void convertCollectionToPrefab(const std::string& collectionId);
    void deleteSelectedCollection();
    void deleteSelectedScript();
    void deleteSelectedPrefab();
    bool selectionHasPrefabInstance() const;
    void deleteSelectedPrefabInstance();
    // Delete and Backspace while no rename runs, when the panel has something of its own to delete.
    bool offerPanelKey(QKeyEvent& event) override;

    // The add button's menu.
    void openAddMenu();
    void closeAddMenu();
    QWidget* addMenu() const;
    void addCollection();
    void addScript();
    void addPrefabInstance();

    // Drag and drop of rows. targetCollectionId: none for the top level.
    bool canAcceptDrop(const std::string& key, const std::string& targetCollectionId) const;
    void reparent(const std::string& key, const std::optional<std::string>& targetCollectionId);
    bool rowDragActive() const;
    // The visible row being dragged.
    std::optional<int> draggedRow() const;
    // The row an accepted drag hovers: -1 for the root row.
    std::optional<int> dropHighlightRow() const;
    // The chip that follows the pointer while a row is dragged.
    QWidget* dragChip() const;
    bool autoScrollRunning() const;
    void autoScrollTick();

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class RowList;
    friend class RowList;
    struct Clicks;
    struct Snapshot;

    Scheduler& scheduler() const;
    void scheduleRebuild();
    void rebuildNow();
    // Flattens again unless the document's change left every id, name and parent as it was.
    void bringRowsUpToDate();
    void setQuery(const QString& text);
    void countClick(int index, Qt::KeyboardModifiers modifiers);
    void fireClick(const std::string& key);
    std::optional<int> indexOfKey(const std::string& key);
    void openScript(const std::string& id);
    void toggleVisibility(int index);
    void placeRenameField();
    void paintRows(QWidget& viewport, const QRect& dirty);
    bool focusInOwnField() const;
    void selectForMenu(int index);
    // Runs an addition as one command, then selects the new item and renames its row.
    void addItem(const std::function<std::string()>& add, char prefix);
    // The drag's life: the list hands over its press once the pointer moved far enough.
    void beginRowDrag(int index, QPoint pressInViewport, QPoint global);
    void moveRowDrag(QPoint global);
    void endRowDrag(bool drop);
    void updateDropTarget();
    void scheduleAutoScroll();

    Services services_;
    std::function<void(const std::string&)> openScript_;
    std::optional<QString> fileName_;
    bool followsScope_ = false;

    IconButton* add_ = nullptr;
    TextField* search_ = nullptr;
    RowList* list_ = nullptr;
    TextField* rename_ = nullptr;

    ExplorerFilter filter_;
    ExplorerRows rows_;
    ExplorerLineIndex lines_;
    std::unique_ptr<Snapshot> snapshot_;
    bool rowsDirty_ = true;
    bool mapChanged_ = false;
    bool rebuildPosted_ = false;
    int builds_ = 0;
    std::optional<int> anchorIndex_;
    // The key press a field of the panel saw last, until the event loop turns.
    const QEvent* fieldKey_ = nullptr;
    std::optional<std::string> renamingKey_;
    std::unique_ptr<Clicks> clicks_;
    struct RowDrag;
    std::shared_ptr<RowDrag> drag_;
    QPointer<QWidget> contextMenu_;
    QPointer<QWidget> addMenu_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    Subscription mapSubscription_;
    Subscription selectionSubscription_;
    Subscription geometrySubscription_;
    Subscription editLockClosing_;
    Subscription editLockChanges_;
};

// The border of a selected row: the colour with its saturation lowered by 0.15 and its value raised by
// 0.13 (each kept within 0..1); hue and alpha stay.
Argb selectionBorderColor(Argb colour);

} // namespace vel
