#include "pages/professional/widgets/professional_mode_shell.h"

#include "core/debug_log.h"
#include "pages/professional/professional_window_scope.h"
#include "pages/professional/widgets/dock_tabs.h"
#include "pages/professional/widgets/floating_panel_window.h"
#include "strale_ui/theme/typography.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <set>
#include <type_traits>

namespace vel {
namespace {

ProfessionalDockSlot slotAt(int index) { return kProfessionalDockSlots[static_cast<std::size_t>(index)]; }

QRect pixelRect(const QRectF& r)
{
    const int left = static_cast<int>(std::lround(r.left()));
    const int top = static_cast<int>(std::lround(r.top()));
    return {left, top, static_cast<int>(std::lround(r.right())) - left, static_cast<int>(std::lround(r.bottom())) - top};
}

QString fallbackTitleFor(ProfessionalDockSlot slot)
{
    switch (slot) {
    case ProfessionalDockSlot::left: return QStringLiteral("Left Dock");
    case ProfessionalDockSlot::right: return QStringLiteral("Right Dock");
    case ProfessionalDockSlot::bottom: return QStringLiteral("Bottom Dock");
    }
    return {};
}

// A widget that is going away now may be inside its own event handler: hide it and let the loop delete it.
void retire(QWidget* widget)
{
    widget->hide();
    widget->deleteLater();
}

// The 1 px line between a dock and the canvas.
class DockDivider : public KitWidget {
public:
    using KitWidget::KitWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), toQColor(colour(ColourRole::divider)));
    }
};

// The 4 px bar between two tab groups of a slot; a drag along the slot's axis moves their shares.
class LeafSplitter : public KitWidget {
public:
    LeafSplitter(bool horizontal, std::function<void(double)> onDrag, QWidget* parent)
        : KitWidget(parent), horizontal_(horizontal), onDrag_(std::move(onDrag))
    {
        setCursor(horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), toQColor(colour(ColourRole::border)));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        dragging_ = true;
        last_ = event->globalPosition();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!dragging_)
            return;
        const QPointF delta = event->globalPosition() - last_;
        last_ = event->globalPosition();
        const double along = horizontal_ ? delta.x() : delta.y();
        if (along != 0 && onDrag_)
            onDrag_(along);
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

private:
    bool horizontal_;
    std::function<void(double)> onDrag_;
    bool dragging_ = false;
    QPointF last_;
};

} // namespace

ProfessionalModeShell::ProfessionalModeShell(ProfessionalWindowManager& manager, QWidget* canvas,
                                             std::optional<QString> fileName, ContentBuilder build,
                                             QWidget* parent)
    : KitWidget(parent), manager_(manager), registry_(manager.registry()), build_(std::move(build)),
      scope_(new ProfessionalWindowScope(std::move(fileName), nullptr, this)), workspace_(new QWidget),
      canvas_(canvas)
{
    scope_->setChild(workspace_);
    workspace_->installEventFilter(this);
    if (canvas) {
        canvas->setParent(workspace_);
        canvas->show();
    }
    qApp->installEventFilter(this);
    managerChanges_ = manager_.addListener([this] { sync(); });
}

ProfessionalModeShell::~ProfessionalModeShell()
{
    qApp->removeEventFilter(this);
    setStripCursor(std::nullopt);
    // The canvas stack belongs to the page, which keeps it across rebuilds of its chrome.
    if (canvas_ && canvas_->parentWidget() == workspace_)
        canvas_->setParent(nullptr);
}

void ProfessionalModeShell::setFileName(std::optional<QString> fileName) { scope_->setFileName(std::move(fileName)); }

DockLeafPane* ProfessionalModeShell::leafPane(const std::string& leafId) const
{
    const auto it = panes_.find(leafId);
    return it == panes_.end() ? nullptr : it->second;
}

FloatingPanelWindow* ProfessionalModeShell::floatingWindow(const std::string& panelId) const
{
    const auto it = frames_.find(panelId);
    return it == frames_.end() ? nullptr : it->second;
}

QWidget* ProfessionalModeShell::contentOf(const std::string& panelId) const
{
    const auto it = contents_.find(panelId);
    return it == contents_.end() || !it->second ? nullptr : it->second->content();
}

void ProfessionalModeShell::relayout() { scope_->setGeometry(rect()); }

DockContentHost* ProfessionalModeShell::contentHost(const std::string& panelId)
{
    if (const auto it = contents_.find(panelId); it != contents_.end())
        return it->second;
    // Made once, at the window's first showing; a builder that gives nothing leaves the placeholder.
    const ProfessionalPanelRegistration* registration = registry_[panelId];
    QWidget* content = nullptr;
    if (registration && build_) {
        try {
            content = build_(*registration, workspace_);
        } catch (const std::exception& error) {
            debugLogError("professional window '" + panelId + "' could not be built: ", error);
        }
    }
    DockContentHost* host = nullptr;
    if (content) {
        host = new DockContentHost(content, registration->padded, workspace_);
        host->hide();
        ++churn_;
    }
    contents_.emplace(panelId, host);
    return host;
}

template <typename Map, typename Live>
void ProfessionalModeShell::dropStale(Map& widgets, const Live& live)
{
    for (auto it = widgets.begin(); it != widgets.end();) {
        if (live.count(it->first)) {
            ++it;
            continue;
        }
        // A window's content outlives its pane or frame, parked hidden in the workspace until it shows again.
        if constexpr (!std::is_same_v<typename Map::mapped_type, QWidget*>) {
            if (DockContentHost* host = it->second->content(); host && host->parentWidget() == it->second) {
                host->hide();
                host->setParent(workspace_);
            }
        }
        retire(it->second);
        ++churn_;
        it = widgets.erase(it);
    }
}

void ProfessionalModeShell::sync()
{
    if (syncing_)
        return;
    syncing_ = true;
    ++syncs_;
    const QSizeF size(workspace_->size());

    DockGeometryInput input;
    input.workspace = size;
    input.leftWidth = manager_.leftWidth();
    input.rightWidth = manager_.rightWidth();
    input.bottomHeight = manager_.bottomHeight();
    std::array<std::optional<DockSplitState>, kDockSlotCount> splits;
    for (int i = 0; i < kDockSlotCount; ++i) {
        const ProfessionalDockSlot slot = slotAt(i);
        splits[static_cast<std::size_t>(i)] = manager_.splitStateFor(slot);
        DockGeometrySlot& s = input.docks[static_cast<std::size_t>(i)];
        s.shown = manager_.hasVisiblePanelsIn(slot);
        if (const auto& split = splits[static_cast<std::size_t>(i)]; s.shown && split) {
            s.horizontal = split->axis == DockAxis::horizontal;
            for (const DockLeafState& leaf : split->children)
                s.leaves.push_back({leaf.id, leaf.flex});
        }
    }
    geometry_ = computeDockGeometry(input);

    if (canvas_ && canvas_->parentWidget() == workspace_)
        canvas_->setGeometry(pixelRect(geometry_.canvas));

    std::set<std::string> livePanes;
    std::set<std::pair<std::string, std::string>> liveSplitters;
    for (int i = 0; i < kDockSlotCount; ++i) {
        const ProfessionalDockSlot slot = slotAt(i);
        const auto& rects = geometry_.docks[static_cast<std::size_t>(i)];
        QWidget*& divider = dividers_[static_cast<std::size_t>(i)];
        if (rects && rects->divider) {
            if (!divider) {
                divider = new DockDivider(workspace_);
                ++churn_;
            }
            divider->setGeometry(pixelRect(*rects->divider));
            divider->show();
        } else if (divider) {
            divider->hide();
        }
        if (!rects)
            continue;
        const DockSplitState& split = *splits[static_cast<std::size_t>(i)];
        for (const auto& [leafId, leafRect] : rects->leaves) {
            const auto leaf = std::find_if(split.children.begin(), split.children.end(),
                                           [&id = leafId](const DockLeafState& l) { return l.id == id; });
            if (leaf == split.children.end())
                continue;
            livePanes.insert(leafId);
            DockLeafPane*& pane = panes_[leafId];
            if (!pane) {
                DockLeafPane::Actions actions;
                actions.activate = [this, slot](const std::string& id) { manager_.setActivePanel(slot, id); };
                actions.reorder = [this](const std::string& id, int index) { manager_.reorderPanel(id, index); };
                actions.close = [this](const std::string& id) { manager_.togglePanelVisibility(id); };
                pane = new DockLeafPane(leafId, fallbackTitleFor(slot), std::move(actions), workspace_);
                pane->show();
                ++churn_;
            }
            std::vector<DockLeafPane::TabModel> tabs;
            for (const std::string& id : leaf->panelIds)
                if (const auto panel = manager_.panelById(id))
                    tabs.push_back({id, panel->title});
            pane->setGeometry(pixelRect(leafRect));
            pane->setTabs(std::move(tabs), leaf->activePanelId);
            pane->setContent(pane->activeId().empty() ? nullptr : contentHost(pane->activeId()));
        }
        for (const DockLeafSplitterRect& s : rects->splitters) {
            const auto key = std::make_pair(s.beforeId, s.afterId);
            liveSplitters.insert(key);
            QWidget*& splitter = splitters_[key];
            if (!splitter) {
                const std::string before = s.beforeId;
                const std::string after = s.afterId;
                splitter = new LeafSplitter(s.horizontal, [this, slot, before, after](double along) {
                    const auto current = manager_.splitStateFor(slot);
                    if (!current)
                        return;
                    double a = 0, b = 0;
                    double extent = 0;
                    for (const DockLeafState& leaf : current->children) {
                        if (leaf.id == before)
                            a = leaf.flex;
                        if (leaf.id == after)
                            b = leaf.flex;
                    }
                    for (const auto& r : geometry_.docks[static_cast<std::size_t>(slot)]->splitters)
                        if (r.beforeId == before && r.afterId == after)
                            extent = r.extent;
                    if (const auto flex = draggedLeafFlex(a, b, along, extent))
                        manager_.setPairLeafFlex(slot, before, after, flex->first, flex->second);
                }, workspace_);
                splitter->show();
                ++churn_;
            }
            splitter->setGeometry(pixelRect(s.rect));
            splitter->raise();
        }
    }
    dropStale(panes_, livePanes);
    dropStale(splitters_, liveSplitters);

    std::set<std::string> liveFrames;
    for (const ProfessionalPanel& panel : manager_.floatingPanels()) {
        liveFrames.insert(panel.id);
        FloatingPanelWindow*& frame = frames_[panel.id];
        if (!frame) {
            const std::string id = panel.id;
            FloatingPanelWindow::Actions a;
            a.dragStart = [this, id] { draggingPanelId_ = id; };
            a.dragUpdate = [this, id](QPointF delta, QPointF) { manager_.moveFloatingPanelBy(id, {delta.x(), delta.y()}); };
            a.dragEnd = [this, id] {
                draggingPanelId_.reset();
                manager_.clampFloatingPanelToBounds(id, {static_cast<double>(workspace_->width()),
                                                         static_cast<double>(workspace_->height())});
            };
            a.resizeStart = [this, id] {
                resizingPanelId_ = id;
                draggingPanelId_.reset();
                if (FloatingPanelWindow* f = floatingWindow(id))
                    f->setDragEnabled(false);
            };
            a.resizeUpdate = [this, id](FloatingResizeEdge edge, QPointF delta) { applyResize(id, edge, delta); };
            a.resizeEnd = [this, id] {
                if (resizingPanelId_ == id)
                    resizingPanelId_.reset();
                if (FloatingPanelWindow* f = floatingWindow(id))
                    f->setDragEnabled(true);
                hysteresis_.clear(id);
                manager_.clampFloatingPanelToBounds(id, {static_cast<double>(workspace_->width()),
                                                         static_cast<double>(workspace_->height())});
            };
            a.close = [this, id] { manager_.togglePanelVisibility(id); };
            frame = new FloatingPanelWindow(id, panel.title, std::move(a), workspace_);
            frame->show();
            ++churn_;
        }
        frame->setTitle(panel.title);
        frame->setDragEnabled(resizingPanelId_ != panel.id);
        frame->setGeometry(pixelRect(QRectF(panel.floatingOffset.x - kFloatingFrameMargin,
                                            panel.floatingOffset.y - kFloatingFrameMargin,
                                            panel.floatingSize.width + 2 * kFloatingFrameMargin,
                                            panel.floatingSize.height + 2 * kFloatingFrameMargin)));
        frame->setContent(contentHost(panel.id));
        // Later windows on top.
        frame->raise();
    }
    dropStale(frames_, liveFrames);
    // A window that is neither a shown tab nor floating keeps its content, hidden.
    for (auto& [id, host] : contents_) {
        if (!host)
            continue;
        const auto panel = manager_.panelById(id);
        if (!panel || !panel->visible)
            host->hide();
    }
    syncing_ = false;
}

void ProfessionalModeShell::applyResize(const std::string& panelId, FloatingResizeEdge edge, QPointF delta)
{
    const auto panel = manager_.panelById(panelId);
    if (!panel)
        return;
    const QPointF step = hysteresis_.filter(panelId, QSizeF(panel->floatingSize.width, panel->floatingSize.height),
                                            delta, edge);
    if (step.isNull())
        return;
    manager_.resizeFloatingPanelBy({static_cast<double>(workspace_->width()), static_cast<double>(workspace_->height())},
                                   {step.x(), step.y()}, edge, panelId);
}

std::optional<int> ProfessionalModeShell::stripAt(QPointF pos) const
{
    for (const DockResizeStrip& strip : geometry_.strips)
        if (strip.rect.contains(pos))
            return strip.slot;
    return std::nullopt;
}

bool ProfessionalModeShell::insideFloatingWindow(const QWidget* widget) const
{
    for (const auto& [id, frame] : frames_)
        if (frame == widget || frame->isAncestorOf(widget))
            return true;
    return false;
}

void ProfessionalModeShell::setStripCursor(std::optional<int> slot)
{
    if (!slot) {
        if (stripCursor_) {
            QGuiApplication::restoreOverrideCursor();
            stripCursor_ = false;
        }
        return;
    }
    const QCursor cursor(*slot == 2 ? Qt::SplitVCursor : Qt::SplitHCursor);
    if (stripCursor_) {
        QGuiApplication::changeOverrideCursor(cursor);
    } else {
        QGuiApplication::setOverrideCursor(cursor);
        stripCursor_ = true;
    }
}

bool ProfessionalModeShell::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == workspace_ && event->type() == QEvent::Resize) {
        sync();
        return false;
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The strips lie over the docks and the canvas, under the floating windows; they take drags that start
    // on them and let hovering and the wheel reach what lies below.
    if (stripDrag_) {
        if (type == QEvent::MouseMove) {
            const QPointF delta = mouse->globalPosition() - stripLast_;
            stripLast_ = mouse->globalPosition();
            switch (*stripDrag_) {
            case 0: manager_.setLeftWidth(manager_.leftWidth() + delta.x()); break;
            case 1: manager_.setRightWidth(manager_.rightWidth() - delta.x()); break;
            default: manager_.setBottomHeight(manager_.bottomHeight() - delta.y()); break;
            }
        } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
            stripDrag_.reset();
            setStripCursor(stripAt(workspace_->mapFromGlobal(mouse->globalPosition())));
        }
        return true;
    }
    if (widget != workspace_ && !workspace_->isAncestorOf(widget))
        return false;
    const QPointF pos = workspace_->mapFromGlobal(mouse->globalPosition());
    const std::optional<int> strip =
        !resizingPanelId_ && !draggingPanelId_ && !insideFloatingWindow(widget) ? stripAt(pos) : std::nullopt;
    if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton)
        setStripCursor(strip);
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && strip) {
        stripDrag_ = strip;
        stripLast_ = mouse->globalPosition();
        setStripCursor(strip);
        return true;
    }
    return false;
}

} // namespace vel
