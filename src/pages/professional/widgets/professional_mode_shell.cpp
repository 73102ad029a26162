/*
 * Lays out docked tab panes, floating windows and a canvas from the state of a window manager, and
 * turns pointer input back into calls on that manager. sync() brings the widgets in line with the
 * manager, after its notifications and after a resize of the workspace, and stores geometry_,
 * which the hit tests and drags read. Drags record themselves in draggingPanelId_,
 * tabDragPanelId_, resizingPanelId_ and hover_, and applyDragFeedback() shows them. A drop goes
 * through finishFloatingDrag(), which acts on hover_ and then clears the drag through
 * resetDragState().
 */
#include "pages/professional/widgets/professional_mode_shell.h"

#include "core/debug_log.h"
#include "pages/professional/professional_window_scope.h"
#include "pages/professional/widgets/dock_drag_feedback.h"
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
    // Edges are rounded, not sizes, so two areas that share an edge meet on the same pixel. From
    // 10.4 to 20.6 gives left 10 and width 21 - 10 = 11, where rounding the width 10.2 would give
    // 10.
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
        // Global positions, because the splitter itself moves under the pointer during the drag.
        last_ = event->globalPosition();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!dragging_)
            return;
        const QPointF delta = event->globalPosition() - last_;
        // Each step is counted from the one before: a press at 300, then 305 and 303, reports +5
        // and -2.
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
                                             QWidget* parent, Clock& clock, Scheduler& scheduler)
    : KitWidget(parent), manager_(manager), clock_(clock), scheduler_(scheduler), registry_(manager.registry()),
      build_(std::move(build)),
      scope_(new ProfessionalWindowScope(std::move(fileName), nullptr, this)), workspace_(new QWidget),
      canvas_(canvas)
{
    scope_->setChild(workspace_);
    workspace_->installEventFilter(this);
    if (canvas) {
        canvas->setParent(workspace_);
        canvas->show();
    }
    for (std::size_t i = 0; i < targets_.size(); ++i)
        targets_[i] = new DockEdgeTarget(kProfessionalDockSlots[i], clock_, scheduler_, workspace_);
    // Seen application-wide: strip drags and pulled-out tabs must follow the pointer whichever
    // widget is under it.
    qApp->installEventFilter(this);
    // Comes last, when the workspace and the targets that sync() touches exist. The constructor
    // does not call sync() itself.
    managerChanges_ = manager_.addListener([this] { sync(); });
}

ProfessionalModeShell::~ProfessionalModeShell()
{
    qApp->removeEventFilter(this);
    // The override cursor belongs to the application and would outlast the shell.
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

DockEdgeTarget* ProfessionalModeShell::edgeTarget(ProfessionalDockSlot slot) const
{
    // targets_ is filled in the order of kProfessionalDockSlots, so this index needs the enum's
    // values to follow that order.
    return targets_[static_cast<std::size_t>(slot)];
}

void ProfessionalModeShell::relayout() { scope_->setGeometry(rect()); }

QSizeF ProfessionalModeShell::workspaceSize() const { return QSizeF(workspace_->size()); }

// Runs the builder at most once per window id: the result is kept even when it is null, so a
// failed build is not tried again at each sync().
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

// Retires the widgets whose key sync() did not mark as live in this pass. It serves panes_,
// frames_ and splitters_ alike.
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
            // Splitters are plain QWidget pointers without content() and skip this. A host whose
            // parent is another widget by now, as when a pane took it from a frame, stays there;
            // otherwise it has to leave before its owner is deleted, since a parent deletes its
            // children.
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
    // Placing widgets or building content can lead back here. The nested call is dropped, not
    // queued.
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
    // One copy of each split for the whole pass, so the geometry and the panes below come from the
    // same state.
    std::array<std::optional<DockSplitState>, kDockSlotCount> splits;
    for (int i = 0; i < kDockSlotCount; ++i) {
        const ProfessionalDockSlot slot = slotAt(i);
        splits[static_cast<std::size_t>(i)] = manager_.splitStateFor(slot);
        DockGeometrySlot& s = input.docks[static_cast<std::size_t>(i)];
        s.shown = manager_.hasVisiblePanelsIn(slot);
        // The slot a tab is being pulled out of stays in the row at zero size while the drag lasts.
        if (!s.shown && tabDragPanelId_)
            if (const auto dragged = manager_.panelById(*tabDragPanelId_); dragged && dragged->slot == slot)
                s.shown = s.collapsed = true;
        // The flex shares go in with the leaf ids, and the ids come back in the result, which is
        // how rectangle and leaf are matched below.
        if (const auto& split = splits[static_cast<std::size_t>(i)]; s.shown && split) {
            s.horizontal = split->axis == DockAxis::horizontal;
            for (const DockLeafState& leaf : split->children)
                s.leaves.push_back({leaf.id, leaf.flex});
        }
    }
    // Kept as a member: hit tests, strip drags and splitter drags read this layout until the next
    // sync().
    geometry_ = computeDockGeometry(input);

    if (canvas_ && canvas_->parentWidget() == workspace_)
        canvas_->setGeometry(pixelRect(geometry_.canvas));

    std::set<std::string> livePanes;
    std::set<std::pair<std::string, std::string>> liveSplitters;
    for (int i = 0; i < kDockSlotCount; ++i) {
        const ProfessionalDockSlot slot = slotAt(i);
        const auto& rects = geometry_.docks[static_cast<std::size_t>(i)];
        // A reference into dividers_, so a divider made below is kept and later only shown or
        // hidden.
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
        if (!rects || !splits[static_cast<std::size_t>(i)])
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
                // Activate, reorder and close only change the manager; the pane follows when the
                // manager's listener runs sync().
                DockLeafPane::Actions actions;
                actions.activate = [this, slot](const std::string& id) { manager_.setActivePanel(slot, id); };
                actions.reorder = [this](const std::string& id, int index) { manager_.reorderPanel(id, index); };
                actions.close = [this](const std::string& id) { manager_.togglePanelVisibility(id); };
                actions.detach = [this](const std::string& id, QPointF global) { startTabDrag(id, global); };
                pane = new DockLeafPane(leafId, fallbackTitleFor(slot), std::move(actions), clock_, scheduler_,
                                        workspace_);
                pane->show();
                ++churn_;
            }
            std::vector<DockLeafPane::TabModel> tabs;
            for (const std::string& id : leaf->panelIds)
                if (const auto panel = manager_.panelById(id))
                    tabs.push_back({id, panel->title});
            pane->setGeometry(pixelRect(leafRect));
            pane->setTabs(std::move(tabs), leaf->activePanelId);
            // Read after setTabs(). Content is made for the active tab alone, so a window behind
            // others is built when first activated.
            pane->setContent(pane->activeId().empty() ? nullptr : contentHost(pane->activeId()));
            feedPane(leafId, *pane);
        }
        for (const DockLeafSplitterRect& s : rects->splitters) {
            // A splitter belongs to the pair of leaves it parts. When the layout no longer lists
            // the pair, its key is not marked and the splitter is retired below.
            const auto key = std::make_pair(s.beforeId, s.afterId);
            liveSplitters.insert(key);
            QWidget*& splitter = splitters_[key];
            if (!splitter) {
                // Copies, since `s` lies in geometry_, which each sync() replaces while this
                // callback lives on.
                const std::string before = s.beforeId;
                const std::string after = s.afterId;
                splitter = new LeafSplitter(s.horizontal, [this, slot, before, after](double along) {
                    // State and geometry are read anew at each step, since the step before may
                    // have changed them.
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
            // A pane made later is stacked on top, so the bar is raised again each time.
            splitter->raise();
        }
    }
    // Before the frames: a window just undocked has its content parked here when its pane goes,
    // and then its new frame takes it.
    dropStale(panes_, livePanes);
    dropStale(splitters_, liveSplitters);

    std::set<std::string> liveFrames;
    for (const ProfessionalPanel& panel : manager_.floatingPanels()) {
        liveFrames.insert(panel.id);
        FloatingPanelWindow*& frame = frames_[panel.id];
        if (!frame) {
            const std::string id = panel.id;
            FloatingPanelWindow::Actions a;
            a.dragStart = [this, id] {
                draggingPanelId_ = id;
                hover_.target.reset();
                hover_.nearEdge = false;
                applyDragFeedback();
            };
            a.dragUpdate = [this, id](QPointF delta, QPointF global) {
                manager_.moveFloatingPanelBy(id, {delta.x(), delta.y()});
                updateDockHover(global);
            };
            a.dragEnd = [this, id] { finishFloatingDrag(id); };
            a.resizeStart = [this, id] {
                resizingPanelId_ = id;
                // A resize cancels a drag: finishFloatingDrag() compares ids and then docks
                // nothing.
                draggingPanelId_.reset();
                hover_.target.reset();
                hover_.nearEdge = false;
                applyDragFeedback();
                // Looked up by id, since the frame may have been retired after this callback was
                // made.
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
        // The frame is larger than the panel by the margin on each side, so the panel itself
        // stands at floatingOffset. For an offset of (100, 50), a size of 300 x 200 and a margin m
        // it starts at (100 - m, 50 - m) and measures 300 + 2m by 200 + 2m.
        frame->setGeometry(pixelRect(QRectF(panel.floatingOffset.x - kFloatingFrameMargin,
                                            panel.floatingOffset.y - kFloatingFrameMargin,
                                            panel.floatingSize.width + 2 * kFloatingFrameMargin,
                                            panel.floatingSize.height + 2 * kFloatingFrameMargin)));
        frame->setContent(contentHost(panel.id));
        // A window previewed as a tab is shown as a ghost meanwhile.
        frame->setGhost(hover_.previewPanel == panel.id);
        // Later windows on top.
        frame->raise();
    }
    dropStale(frames_, liveFrames);
    // The edge targets over everything.
    for (DockEdgeTarget* target : targets_) {
        target->place(size);
        target->raise();
    }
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

// Derives one pane's feedback from the drag state. sync() calls it too, so a pane made during a
// drag shows the right state at once.
void ProfessionalModeShell::feedPane(const std::string& leafId, DockLeafPane& pane)
{
    DockLeafPane::DragFeedback feedback;
    feedback.dragging = draggingPanelId_.has_value();
    feedback.stripHovered = hover_.stripLeaf && *hover_.stripLeaf == leafId;
    feedback.splitTarget = hover_.split && hover_.splitLeaf == leafId;
    if (feedback.splitTarget)
        feedback.split = hover_.split;
    if (hover_.previewPanel && hover_.previewLeaf == leafId && hover_.previewAt) {
        const auto panel = manager_.panelById(*hover_.previewPanel);
        feedback.previewTitle = panel ? panel->title : QString();
        feedback.previewAt = *hover_.previewAt;
    }
    pane.setDragFeedback(feedback);
}

// Passes the present drag state on to panes, frames and edge targets without the cost of a sync():
// no dock geometry is computed and no widget is made or retired.
void ProfessionalModeShell::applyDragFeedback()
{
    ++feedbackUpdates_;
    for (auto& [leafId, pane] : panes_)
        feedPane(leafId, *pane);
    for (auto& [id, frame] : frames_)
        frame->setGhost(hover_.previewPanel == id);
    const QSizeF size = workspaceSize();
    for (DockEdgeTarget* target : targets_) {
        target->place(size);
        // An empty target equals no slot, so no edge is active then.
        target->setActive(hover_.nearEdge && hover_.target == target->slot());
    }
}

// Works out what lies under the pointer in a fixed order: tab strip, then workspace edge, then the
// split zones of a leaf. The later ones are asked only when the earlier ones miss, so at most one
// is set in hover_.
void ProfessionalModeShell::updateDockHover(QPointF global)
{
    const QPointF p = workspace_->mapFromGlobal(global);
    const QSizeF size = workspaceSize();
    const std::optional<DockLeafHit> strip = dockStripAt(geometry_, p);
    bool cleared = false;
    if (draggingPanelId_) {
        // First contact with a strip during a drag starts the preview and clears edge and split,
        // so a drop now can only mean this strip.
        if (strip && !hover_.previewPanel) {
            hover_.previewPanel = draggingPanelId_;
            hover_.previewSlot = strip->slot;
            hover_.previewLeaf = *strip->leafId;
            hover_.previewAt = global;
            hover_.stripLeaf = *strip->leafId;
            hover_.stripSlot = strip->slot;
            hover_.nearEdge = false;
            hover_.target.reset();
            hover_.split.reset();
            applyDragFeedback();
            return;
        }
        if (hover_.previewPanel) {
            if (strip && *strip->leafId == hover_.previewLeaf) {
                // Only the preview follows the pointer.
                hover_.previewAt = global;
                // Only this pane is fed, instead of all widgets through applyDragFeedback(), as
                // this runs at each mouse move.
                if (DockLeafPane* pane = leafPane(hover_.previewLeaf))
                    feedPane(hover_.previewLeaf, *pane);
                return;
            }
            // Straight onto another strip: the preview shows there at the next move.
            hover_.previewPanel.reset();
            hover_.previewLeaf.clear();
            hover_.previewAt.reset();
            hover_.stripLeaf.reset();
            // Forces the update below: the rest of the hover may compare equal although the
            // preview has gone.
            cleared = true;
        }
    }
    const bool near = !strip && isNearDockEdge(p, size);
    const std::optional<ProfessionalDockSlot> target = near ? dockTargetAt(p, size) : std::nullopt;
    std::optional<DockSplitHit> split;
    if (draggingPanelId_ && !near && !strip)
        split = dockSplitAt(geometry_, p);

    const bool sameStrip = strip ? hover_.stripLeaf && *hover_.stripLeaf == *strip->leafId && hover_.stripSlot == strip->slot
                                 : !hover_.stripLeaf;
    const bool sameSplit = split ? hover_.split == split->dir && hover_.splitLeaf == *split->leaf.leafId &&
                                       hover_.splitSlot == split->leaf.slot
                                 : !hover_.split;
    // A move that changes nothing stops here and causes no feedback update.
    if (!cleared && sameStrip && near == hover_.nearEdge && target == hover_.target && sameSplit)
        return;
    if (strip) {
        hover_.stripLeaf = *strip->leafId;
        hover_.stripSlot = strip->slot;
    } else {
        hover_.stripLeaf.reset();
    }
    hover_.nearEdge = near;
    hover_.target = target;
    if (split) {
        hover_.split = split->dir;
        hover_.splitLeaf = *split->leaf.leafId;
        hover_.splitSlot = split->leaf.slot;
    } else {
        hover_.split.reset();
        hover_.splitLeaf.clear();
    }
    applyDragFeedback();
}

void ProfessionalModeShell::startTabDrag(const std::string& panelId, QPointF global)
{
    draggingPanelId_ = panelId;
    // Set before undocking: undockPanel() can notify the manager's listener, and sync() then needs
    // this id to keep the emptied slot open.
    tabDragPanelId_ = panelId;
    hover_.target.reset();
    hover_.nearEdge = false;
    undockFromTabDrag(global, panelId);
    applyDragFeedback();
}

void ProfessionalModeShell::undockFromTabDrag(QPointF global, const std::string& panelId)
{
    // The pointer stays at kDetachGrabOffset from the window's corner.
    const QPointF p = workspace_->mapFromGlobal(global) - kDetachGrabOffset;
    if (!manager_.panelById(panelId))
        return;
    // Runs at each mouse move: the first call undocks, the later ones find the window floating and
    // only move it.
    if (!manager_.isPanelFloating(panelId))
        manager_.undockPanel(panelId, {p.x(), p.y()});
    manager_.moveFloatingPanelTo(panelId, {p.x(), p.y()});
}

// Tries the drop places in order: tab strip preview, split zone, workspace edge; with none of them
// the window stays floating and is clamped to the workspace. The drag state is cleared in every
// case, also for an unknown panel or another window's id.
void ProfessionalModeShell::finishFloatingDrag(const std::string& panelId)
{
    const auto panel = manager_.panelById(panelId);
    if (panel && draggingPanelId_ == panelId) {
        // The manager's notifications below re-place the workspace; act on the hover as it was.
        const DockHover h = hover_;
        if (h.previewPanel == panelId) {
            manager_.redockPanelToLeaf(panelId, h.previewSlot, h.previewLeaf);
            const auto leafRect = dockLeafRect(geometry_, h.previewLeaf);
            const auto leaf = manager_.leafContaining(h.previewSlot, panelId);
            if (h.previewAt && leafRect && leaf) {
                const double x = workspace_->mapFromGlobal(*h.previewAt).x() - leafRect->left();
                // The leaf already counts the dropped tab, so 1 is taken off: a leaf of two tabs
                // now has three, and the index is sought among the other two.
                manager_.reorderPanel(panelId, dockTabIndexAt(x, static_cast<int>(leaf->panelIds.size()) - 1));
            }
        } else if (h.split) {
            // The window first joins the leaf. A drop at the center ends there; a drop at a side
            // goes on to splitLeaf().
            manager_.redockPanelToLeaf(panelId, h.splitSlot, h.splitLeaf);
            if (*h.split != DockSplitDir::center) {
                // Top and bottom divide along the vertical axis, and top and left count as before.
                // So left gives horizontal with before = true, bottom gives vertical with before =
                // false.
                const bool vertical = *h.split == DockSplitDir::top || *h.split == DockSplitDir::bottom;
                const bool before = *h.split == DockSplitDir::top || *h.split == DockSplitDir::left;
                manager_.splitLeaf(vertical ? DockAxis::vertical : DockAxis::horizontal, before, h.splitLeaf, panelId,
                                   h.splitSlot);
            }
        } else if (h.target) {
            // The dock takes the window's size, kept within the slot's range by the manager.
            switch (*h.target) {
            case ProfessionalDockSlot::left: manager_.setLeftWidth(panel->floatingSize.width); break;
            case ProfessionalDockSlot::right: manager_.setRightWidth(panel->floatingSize.width); break;
            case ProfessionalDockSlot::bottom: manager_.setBottomHeight(panel->floatingSize.height); break;
            }
            manager_.redockPanelToSlot(panelId, *h.target);
        } else {
            const QSizeF size = workspaceSize();
            manager_.clampFloatingPanelToBounds(panelId, {size.width(), size.height()});
        }
    }
    resetDragState();
}

void ProfessionalModeShell::resetDragState()
{
    // Read before the resets below. sync() must run after them, since it would otherwise still
    // find the tab's id and hold its slot.
    const bool tabDrag = tabDragPanelId_.has_value();
    draggingPanelId_.reset();
    tabDragPanelId_.reset();
    resizingPanelId_.reset();
    hover_ = DockHover{};
    // The slot the tab came from is no longer kept open.
    if (tabDrag)
        sync();
    applyDragFeedback();
}

void ProfessionalModeShell::applyResize(const std::string& panelId, FloatingResizeEdge edge, QPointF delta)
{
    const auto panel = manager_.panelById(panelId);
    if (!panel)
        return;
    // The filter may hold back a movement; an empty step then changes nothing in the manager and
    // causes no sync().
    const QPointF step = hysteresis_.filter(panelId, QSizeF(panel->floatingSize.width, panel->floatingSize.height),
                                            delta, edge);
    if (step.isNull())
        return;
    manager_.resizeFloatingPanelBy({static_cast<double>(workspace_->width()), static_cast<double>(workspace_->height())},
                                   {step.x(), step.y()}, edge, panelId);
}

// The slot is an index: 0 left, 1 right, 2 bottom, as the drag code in eventFilter() uses it.
std::optional<int> ProfessionalModeShell::stripAt(QPointF pos) const
{
    for (const DockResizeStrip& strip : geometry_.strips)
        if (strip.rect.contains(pos))
            return strip.slot;
    return std::nullopt;
}

bool ProfessionalModeShell::insideFloatingWindow(const QWidget* widget) const
{
    // isAncestorOf() does not count the widget itself, hence the extra comparison.
    for (const auto& [id, frame] : frames_)
        if (frame == widget || frame->isAncestorOf(widget))
            return true;
    return false;
}

// Qt keeps override cursors on a stack, so stripCursor_ makes sure that this shell has at most one
// on it: the first is set, later ones change it, and leaving the strips takes it off once.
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
    // A tab drag whose release will never come (the program lost the pointer) drops as if released.
    if (tabDragPanelId_ && type == QEvent::ApplicationDeactivate) {
        // A copy, since finishFloatingDrag() resets tabDragPanelId_ before it returns.
        const std::string id = *tabDragPanelId_;
        finishFloatingDrag(id);
        return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    // A tab pulled out of its strip: its tab has gone, the press goes on here until the release. Taken at
    // the window, before any widget: the widget that had the press may be gone.
    if (tabDragPanelId_ && (watched->isWindowType() || watched->isWidgetType())) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const std::string id = *tabDragPanelId_;
        if (type == QEvent::MouseMove) {
            // The window moves first, then the hover is worked out: undocking or moving may run
            // sync(), and the hit test then reads the fresh geometry_.
            undockFromTabDrag(mouse->globalPosition(), id);
            updateDockHover(mouse->globalPosition());
        } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
            finishFloatingDrag(id);
        }
        // All mouse events are consumed during such a drag, so no widget sees a press or release
        // of it.
        event->accept();
        return true;
    }
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    auto* mouse = static_cast<QMouseEvent*>(event);

    // The strips lie over the docks and the canvas, under the floating windows; they take drags that start
    // on them and let hovering and the wheel reach what lies below.
    if (stripDrag_) {
        // Handled before the test of the workspace below, so the drag goes on when the pointer
        // leaves it.
        if (type == QEvent::MouseMove) {
            const QPointF delta = mouse->globalPosition() - stripLast_;
            stripLast_ = mouse->globalPosition();
            // The left dock grows with the pointer, the right and bottom ones against it: a right
            // width of 300 and a move of 10 to the left, delta -10, gives 310.
            switch (*stripDrag_) {
            case 0: manager_.setLeftWidth(manager_.leftWidth() + delta.x()); break;
            case 1: manager_.setRightWidth(manager_.rightWidth() - delta.x()); break;
            default: manager_.setBottomHeight(manager_.bottomHeight() - delta.y()); break;
            }
        } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
            stripDrag_.reset();
            // The pointer may have been released off the strip, so the cursor is worked out again.
            setStripCursor(stripAt(workspace_->mapFromGlobal(mouse->globalPosition())));
        }
        return true;
    }
    // Other windows of the application pass through this filter too and are left alone.
    if (widget != workspace_ && !workspace_->isAncestorOf(widget))
        return false;
    const QPointF pos = workspace_->mapFromGlobal(mouse->globalPosition());
    // No strip counts while a window is dragged or resized, or when the pointer is over a floating
    // window that covers the strip.
    const std::optional<int> strip =
        !resizingPanelId_ && !draggingPanelId_ && !insideFloatingWindow(widget) ? stripAt(pos) : std::nullopt;
    // Hovering only changes the cursor; the event still goes on to the widget below.
    if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton)
        setStripCursor(strip);
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && strip) {
        stripDrag_ = strip;
        stripLast_ = mouse->globalPosition();
        setStripCursor(strip);
        // Consumed, so the widget under the strip does not get the press.
        return true;
    }
    return false;
}

} // namespace vel
