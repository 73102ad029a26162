/*
 * Tells groups of widgets when a mouse press lands outside all of them. Each region adds itself to
 * the list of one application-wide event filter and removes itself when destroyed. On a press the
 * filter finds the widget under it, works out which groups were missed, and then runs their
 * callbacks in order of registration.
 */
#include "strale_ui/tap_region.h"

#include "core/debug_log.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <vector>

namespace vel {

// Sees each press once, where it reaches a window, before any widget does.
class TapRegionFilter : public QObject {
public:
    // Created with the first region, so the QApplication must already exist by then.
    static TapRegionFilter& instance()
    {
        static auto* filter = [] {
            auto* f = new TapRegionFilter;
            qApp->installEventFilter(f);
            return f;
        }();
        return *filter;
    }

    std::vector<TapRegion*> regions;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt delivers a press to the QWindow first and then to widgets; taking only the window's
        // event counts it once. Returning false lets the press carry on as usual.
        if (event->type() == QEvent::MouseButtonPress && watched->isWindowType() && !regions.empty())
            pressed(static_cast<QWindow*>(watched), static_cast<QMouseEvent*>(event)->position().toPoint());
        return false;
    }

private:
    static QWidget* widgetAt(QWindow* window, QPoint pos)
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() != window)
                continue;
            QWidget* child = top->childAt(pos);
            return child ? child : top;
        }
        // A window that belongs to no widget gives null, which counts as outside every group.
        return nullptr;
    }

    void pressed(QWindow* window, QPoint pos)
    {
        const QWidget* hit = widgetAt(window, pos);
        const auto inside = [hit](const TapRegion* region) {
            return hit && region->widget_ && (region->widget_ == hit || region->widget_->isAncestorOf(hit));
        };
        // Decide for every group first: a callback may add or remove regions.
        std::vector<TapRegionGroupId> outsideGroups;
        for (const TapRegion* region : regions) {
            const TapRegionGroupId group = region->group_;
            if (std::find(outsideGroups.begin(), outsideGroups.end(), group) != outsideGroups.end())
                continue;
            // One hit region spares its whole group: a press in an open menu does not notify the
            // menu bar sharing its id.
            const bool hitGroup = std::any_of(regions.begin(), regions.end(), [&](const TapRegion* r) {
                return r->group_ == group && inside(r);
            });
            if (!hitGroup)
                outsideGroups.push_back(group);
        }
        // Guarded pointers, because a callback may delete regions that are still waiting for their
        // turn.
        std::vector<QPointer<TapRegion>> toCall;
        for (TapRegion* region : regions)
            if (region->onTapOutside_ &&
                std::find(outsideGroups.begin(), outsideGroups.end(), region->group_) != outsideGroups.end())
                toCall.emplace_back(region);
        for (const auto& region : toCall) {
            if (!region)
                continue;
            try {
                // Copied so that the function outlives its region if the callback deletes it. A
                // standard exception is logged and the remaining callbacks still run.
                const auto callback = region->onTapOutside_;
                callback();
            } catch (const std::exception& error) {
                debugLogError("TapRegion onTapOutside failed: ", error);
            }
        }
    }
};

TapRegion::TapRegion(QWidget* widget, TapRegionGroupId group, std::function<void()> onTapOutside)
    : QObject(widget), widget_(widget), group_(group), onTapOutside_(std::move(onTapOutside))
{
    TapRegionFilter::instance().regions.push_back(this);
}

TapRegion::~TapRegion()
{
    // Without this the filter would keep a dangling pointer and use it at the next press.
    auto& regions = TapRegionFilter::instance().regions;
    regions.erase(std::remove(regions.begin(), regions.end(), this), regions.end());
}

} // namespace vel
