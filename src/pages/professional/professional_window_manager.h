#pragma once

// The professional layout's observable model and its only place of change: the runtime state of every
// registered window, the tab groups of the three dock slots, the dock sizes and the floating windows'
// rectangles. Every operation that changes something notifies once at its end, and every notification
// schedules the layout's save; the stored layout is restored once, at construction. No widgets here: the
// docking shell reads the manager and calls its operations.

#include "core/change_notifier.h"
#include "core/point.h"
#include "json/value.h"
#include "pages/professional/dock_split_state.h"
#include "pages/professional/professional_window_registry.h"
#include "platform/clock.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The runtime state of one registered window.
struct ProfessionalPanel {
    std::string id;
    QString title;
    // Where the window docks when shown again; the slot of its latest re-dock.
    ProfessionalDockSlot slot = ProfessionalDockSlot::left;
    // Shown, docked as a tab or floating.
    bool visible = false;
    bool isFloating = false;
    // The floating rectangle in workspace coordinates; kept while docked or hidden.
    Point floatingOffset;
    PanelSize floatingSize;

    friend bool operator==(const ProfessionalPanel&, const ProfessionalPanel&) = default;
};

// The side or corner a floating window's resize drags.
enum class FloatingResizeEdge { left, right, top, bottom, topLeft, topRight, bottomLeft, bottomRight };

// Where the layout record is kept between runs.
struct ProfessionalLayoutStore {
    // The stored record (an object), or none.
    std::function<std::optional<json::Value>()> load;
    // May throw (the box could not append the change): the manager logs it.
    std::function<void(const json::Value&)> save;
};

// The preferences box's "professional_layout".
ProfessionalLayoutStore recoveryStoreProfessionalLayout();

class ProfessionalWindowManager : public ChangeNotifier {
public:
    static constexpr std::int64_t kSaveDelayMillis = 600;
    static constexpr double kMinFloatingWidth = 220.0;
    static constexpr double kMinFloatingHeight = 140.0;
    static constexpr double kDefaultLeftWidth = 280.0;
    static constexpr double kDefaultRightWidth = 320.0;
    static constexpr double kDefaultBottomHeight = 220.0;

    // The registry outlives the manager. The scheduler runs the save; the clock stamps new tab groups.
    explicit ProfessionalWindowManager(const ProfessionalWindowRegistry& registry,
                                       ProfessionalLayoutStore store = recoveryStoreProfessionalLayout(),
                                       Scheduler& scheduler = qtScheduler(), const Clock& clock = systemClock());
    // A save still waiting for its timer is written now.
    ~ProfessionalWindowManager() override;

    const ProfessionalWindowRegistry& registry() const { return registry_; }

    // ---- Queries (copies: what they hand out never changes afterwards)
    std::vector<ProfessionalPanel> panels() const { return panels_; }
    std::optional<ProfessionalPanel> panelById(std::string_view id) const;
    // Visible and floating, in panel order.
    std::vector<ProfessionalPanel> floatingPanels() const;
    bool isPanelFloating(std::string_view id) const;
    bool hasVisiblePanelsIn(ProfessionalDockSlot slot) const;
    std::optional<DockSplitState> splitStateFor(ProfessionalDockSlot slot) const;
    // The panels the slot's groups list, group by group and tab by tab.
    std::vector<ProfessionalPanel> panelsFor(ProfessionalDockSlot slot) const;
    // The slot's first group that lists the panel.
    std::optional<DockLeafState> leafContaining(ProfessionalDockSlot slot, std::string_view panelId) const;
    DockSlotLayouts slotLayouts() const { return slotLayouts_; }
    double leftWidth() const { return leftWidth_; }
    double rightWidth() const { return rightWidth_; }
    double bottomHeight() const { return bottomHeight_; }

    // ---- Docking. A call naming nothing, or a panel in the wrong state, is ignored without a notification.
    void togglePanelVisibility(std::string_view id);
    void setActivePanel(ProfessionalDockSlot slot, std::string_view id);
    // The index is clamped into the group.
    void reorderPanel(std::string_view id, int targetIndex);
    // Moves the panel out of its group into a new group just before or after it; the slot takes the axis.
    void splitLeaf(DockAxis axis, bool before, std::string_view leafId, std::string_view panelId,
                   ProfessionalDockSlot slot);
    // After a splitter drag: each share is at least 0.05.
    void setPairLeafFlex(ProfessionalDockSlot slot, std::string_view firstLeafId, std::string_view secondLeafId,
                         double firstFlex, double secondFlex);
    // A floating panel docks into the slot's first group.
    void redockPanelToSlot(std::string_view id, ProfessionalDockSlot slot);
    // A floating panel docks into the group, or the slot's first group when the slot has no such group.
    void redockPanelToLeaf(std::string_view id, ProfessionalDockSlot slot, std::string_view leafId);
    // A docked panel floats with its top-left corner at the offset.
    void undockPanel(std::string_view id, Point offset);
    // 220 … 420, 220 … 480 and 140 … 360.
    void setLeftWidth(double width);
    void setRightWidth(double width);
    void setBottomHeight(double height);
    // Shows the panel floating, centred in a window of the given size (not clamped into it).
    void showPanelFloatingCentered(std::string_view id, PanelSize windowSize);

    // ---- Floating windows (each needs a visible floating panel)
    // Kept inside the bounds when they are given.
    void moveFloatingPanelTo(std::string_view id, Point offset, std::optional<PanelSize> bounds = std::nullopt);
    void moveFloatingPanelBy(std::string_view id, Point movement);
    // Drags one side or corner; the window stays at least 220 × 140 and its far sides stop at the workspace.
    void resizeFloatingPanelBy(PanelSize workspace, Point movement, FloatingResizeEdge edge, std::string_view id);
    // Brings the window back inside the workspace, shrinking it when it does not fit.
    void clampFloatingPanelToBounds(std::string_view id, PanelSize workspace);

    // ---- The layout record ("professional_layout")
    json::Value serializeLayout() const;

private:
    ProfessionalPanel* findPanel(std::string_view id);
    const ProfessionalPanel* findPanel(std::string_view id) const;
    DockSplitState* splitFor(ProfessionalDockSlot slot);
    const DockSplitState* splitFor(ProfessionalDockSlot slot) const;
    void setSplit(ProfessionalDockSlot slot, DockSplitState split);
    void eraseSplit(ProfessionalDockSlot slot);
    std::string newLeafId(ProfessionalDockSlot slot);
    bool leafIdInUse(std::string_view id) const;
    void addToLayout(ProfessionalDockSlot slot, const std::string& id);
    void removeFromLayout(std::string_view id);
    bool setDockSize(double& size, double value, double min, double max);

    // Notifies, then (re)starts the save timer.
    void changed();
    void save();

    // Persistence (professional_layout_record.cpp).
    void restoreFromStore();
    void restorePanels(const json::Value& entries);
    // False when no slot got a split state.
    bool restoreSlotLayouts(const json::Value& stored);
    void rebuildLayoutsFromPanelState(const json::Value* activePanelBySlot);
    void dropInvalidListings();

    const ProfessionalWindowRegistry& registry_;
    ProfessionalLayoutStore store_;
    Scheduler& scheduler_;
    const Clock& clock_;
    std::vector<ProfessionalPanel> panels_;
    DockSlotLayouts slotLayouts_;
    double leftWidth_ = kDefaultLeftWidth;
    double rightWidth_ = kDefaultRightWidth;
    double bottomHeight_ = kDefaultBottomHeight;
    std::int64_t lastLeafStamp_ = 0;
    std::unique_ptr<TimerHandle> saveTimer_;
};

} // namespace vel
