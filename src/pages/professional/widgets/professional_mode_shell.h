#pragma once

// The professional layout's workspace: the three dock slots around the canvas stack, floating windows over
// them, resize strips on the dock edges. The window manager holds the layout; the shell follows it by
// diffing leaf and window ids (the widgets of what stays are kept), places its children by hand from
// computeDockGeometry, and turns pointer gestures into the manager's operations.

#include "core/change_notifier.h"
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/widgets/dock_drop_targets.h"
#include "pages/professional/widgets/dock_geometry.h"
#include "platform/clock.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vel {

class DockContentHost;
class DockEdgeTarget;
class DockLeafPane;
class FloatingPanelWindow;
class ProfessionalWindowScope;

class ProfessionalModeShell : public KitWidget {
    Q_OBJECT
public:
    // Runs a registration's builder for content that goes into the parent; null: no content.
    using ContentBuilder = std::function<QWidget*(const ProfessionalPanelRegistration& registration, QWidget* parent)>;

    // What a window dragged over the workspace hovers, and the window previewed as a tab.
    struct DockHover {
        std::optional<std::string> stripLeaf;
        ProfessionalDockSlot stripSlot = ProfessionalDockSlot::left;
        bool nearEdge = false;
        std::optional<ProfessionalDockSlot> target;
        std::optional<DockSplitDir> split;
        std::string splitLeaf;
        ProfessionalDockSlot splitSlot = ProfessionalDockSlot::left;
        std::optional<std::string> previewPanel;
        ProfessionalDockSlot previewSlot = ProfessionalDockSlot::left;
        std::string previewLeaf;
        std::optional<QPointF> previewAt;
    };

    // The clock and scheduler run the drag feedback's animations.
    ProfessionalModeShell(ProfessionalWindowManager& manager, QWidget* canvas, std::optional<QString> fileName,
                          ContentBuilder build, QWidget* parent = nullptr, Clock& clock = systemClock(),
                          Scheduler& scheduler = qtScheduler());
    ~ProfessionalModeShell() override;

    // Handed over at each page rebuild; the windows hear of it only when it changes.
    void setFileName(std::optional<QString> fileName);
    ProfessionalWindowScope* scope() const { return scope_; }
    QWidget* workspace() const { return workspace_; }

    // The geometry the children were last placed from.
    const DockGeometry& geometry() const { return geometry_; }
    DockLeafPane* leafPane(const std::string& leafId) const;
    FloatingPanelWindow* floatingWindow(const std::string& panelId) const;
    // The window's content as its builder made it at its first showing; null before that.
    QWidget* contentOf(const std::string& panelId) const;
    // How many times the shell followed the manager, and how many widgets it made or dropped doing so.
    int syncCount() const { return syncs_; }
    int widgetChurn() const { return churn_; }

    // Places everything again from the manager's state (done on every notification and resize).
    void sync();

    // ---- Drag-to-dock. Called on every move of a dragged window with the pointer's global position.
    void updateDockHover(QPointF global);
    // The release of a dragged window: docks it where it hovers, or keeps it inside the workspace.
    void finishFloatingDrag(const std::string& panelId);
    const DockHover& dockHover() const { return hover_; }
    const std::optional<std::string>& draggingPanelId() const { return draggingPanelId_; }
    const std::optional<std::string>& tabDragPanelId() const { return tabDragPanelId_; }
    DockEdgeTarget* edgeTarget(ProfessionalDockSlot slot) const;
    // How many times a hover change reached the panes, frames and targets.
    int dockFeedbackUpdates() const { return feedbackUpdates_; }

protected:
    void relayout() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DockContentHost* contentHost(const std::string& panelId);
    std::optional<int> stripAt(QPointF workspacePos) const;
    bool insideFloatingWindow(const QWidget* widget) const;
    void setStripCursor(std::optional<int> slot);
    void applyResize(const std::string& panelId, FloatingResizeEdge edge, QPointF delta);
    QSizeF workspaceSize() const;
    void startTabDrag(const std::string& panelId, QPointF global);
    void undockFromTabDrag(QPointF global, const std::string& panelId);
    void resetDragState();
    void applyDragFeedback();
    void feedPane(const std::string& leafId, DockLeafPane& pane);
    // Drops the panes, splitters or frames whose key is no longer live.
    template <typename Map, typename Live>
    void dropStale(Map& widgets, const Live& live);

    ProfessionalWindowManager& manager_;
    Clock& clock_;
    Scheduler& scheduler_;
    const ProfessionalWindowRegistry& registry_;
    ContentBuilder build_;
    ProfessionalWindowScope* scope_;
    QWidget* workspace_;
    QPointer<QWidget> canvas_;
    Subscription managerChanges_;
    DockGeometry geometry_;
    std::map<std::string, DockLeafPane*> panes_;
    std::map<std::pair<std::string, std::string>, QWidget*> splitters_;
    std::array<QWidget*, kDockSlotCount> dividers_{};
    std::map<std::string, FloatingPanelWindow*> frames_;
    std::map<std::string, QPointer<DockContentHost>> contents_;
    FloatingResizeHysteresis hysteresis_;
    std::optional<std::string> resizingPanelId_;
    std::optional<std::string> draggingPanelId_;
    // A tab pulled out of its strip: the shell carries the rest of its press.
    std::optional<std::string> tabDragPanelId_;
    DockHover hover_;
    std::array<DockEdgeTarget*, kDockSlotCount> targets_{};
    int feedbackUpdates_ = 0;
    // A dock-edge strip under a drag, and where the drag stands.
    std::optional<int> stripDrag_;
    QPointF stripLast_;
    bool stripCursor_ = false;
    bool syncing_ = false;
    int syncs_ = 0;
    int churn_ = 0;
};

} // namespace vel
