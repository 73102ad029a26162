#pragma once

// What a window being dragged over the docking workspace shows: the split zones over a tab group's body and
// the dock edge targets that slide in near the workspace's edges. Neither takes the pointer.

#include "pages/professional/widgets/dock_drop_targets.h"
#include "strale_ui/kit_widget.h"

#include "core/change_notifier.h"

#include <array>
#include <memory>
#include <optional>

namespace vel {

class AnimationController;
class Clock;
class Scheduler;

// Laid over a body while a window moves: a faint frame, or, over the group under the pointer, five zones of
// which the one under the pointer lights up.
class DockSplitOverlay : public KitWidget {
    Q_OBJECT
public:
    DockSplitOverlay(Clock& clock, Scheduler& scheduler, QWidget* parent = nullptr);
    ~DockSplitOverlay() override;

    // Whether this body is the split target, and its lit zone.
    void setTarget(bool target, std::optional<DockSplitDir> dir);
    bool isTarget() const { return target_; }
    // How lit a zone is now, 0 … 1.
    double zoneLight(DockSplitDir dir) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<std::unique_ptr<AnimationController>, 5> zones_;
    std::array<Subscription, 5> ticks_;
    bool target_ = false;
    std::optional<DockSplitDir> dir_;
};

// One of the three edge targets: off screen until the pointer reaches the square it stands on.
class DockEdgeTarget : public KitWidget {
    Q_OBJECT
public:
    DockEdgeTarget(ProfessionalDockSlot slot, Clock& clock, Scheduler& scheduler, QWidget* parent = nullptr);
    ~DockEdgeTarget() override;

    ProfessionalDockSlot slot() const { return slot_; }
    void setActive(bool active);
    bool isActive() const { return active_; }
    // Places the target for the workspace size and how far it has slid in.
    void place(QSizeF workspace);
    // The top-left corner of the 52 px square where it stands now, in workspace coordinates.
    QPointF standing() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProfessionalDockSlot slot_;
    std::unique_ptr<AnimationController> slide_;
    std::unique_ptr<AnimationController> grow_;
    Subscription slideTicks_;
    Subscription slideEnds_;
    Subscription growTicks_;
    QSizeF workspace_;
    bool active_ = false;
};

} // namespace vel
