/*
 * Shows and runs one tab group: a strip of sliding tabs over a body that holds a content host, a
 * placeholder and the split overlay. A DockTab turns pointer events into callbacks; DockLeafPane
 * passes activate, close and detach on with the tab's id, but follows a reorder itself and merely
 * asks for the new order. New state comes in through setTabs, setContent and setDragFeedback. Tab
 * order lives in tabs_ alone, and placeTabs derives the positions of tabs, separators and preview
 * from it, so it must run after any change to that state.
 */
#include "pages/professional/widgets/dock_tabs.h"

#include "pages/professional/widgets/dock_drag_feedback.h"
#include "strale_ui/animation.h"
#include "strale_ui/glyph_paint.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace vel {
namespace {

constexpr double kTabLeftInset = 16;
constexpr double kTabRightInset = 12;
constexpr double kCloseGap = 6;
constexpr double kCloseSize = 18;
constexpr double kDraggedTabOpacity = 0.86;
constexpr std::int64_t kStripTintMillis = 150;
// The preview tab stands about 10 px left of centred under the pointer.
constexpr double kPreviewPointerOffset = 86;

TextStyle dockTitleStyle(const ThemeData& theme, int weight, Argb colour)
{
    TextStyle style = themeDefaultTextStyle(theme);
    style.size = 12;
    style.weight = weight;
    style.colour = colour;
    return style;
}

} // namespace

// The path is left open from foot to foot, so stroking it draws no line between tab and body. Each
// arc starts where the last segment ended: the feet flare out to x 0 and w, while the sides stand
// at 7 and w - 7.
QPainterPath dockTabOutline(double w, double h)
{
    // Arcs of radius 7: out at the feet, round at the shoulders.
    constexpr double r = 7;
    QPainterPath path(QPointF(0, h));
    path.arcTo(QRectF(-r, h - 2 * r, 2 * r, 2 * r), 270, 90);
    path.lineTo(r, r);
    path.arcTo(QRectF(r, 0, 2 * r, 2 * r), 180, -90);
    path.lineTo(w - 2 * r, 0);
    path.arcTo(QRectF(w - 3 * r, 0, 2 * r, 2 * r), 90, -90);
    path.lineTo(w - r, h - r);
    path.arcTo(QRectF(w - r, h - 2 * r, 2 * r, 2 * r), 180, 90);
    return path;
}

// The animation is a child of the widget, not of this object, and its step handler captures this.
// The destructor therefore has to cut the connection itself.
DockSlide::DockSlide(QWidget* widget) : widget_(widget), animation_(new QVariantAnimation(widget))
{
    animation_->setDuration(kDockSlideMillis);
    animation_->setEasingCurve(QEasingCurve::InOutCubic);
    step_ = QObject::connect(animation_, &QVariantAnimation::valueChanged, widget, [this](const QVariant& value) {
        widget_->move(static_cast<int>(std::lround(value.toDouble())), widget_->y());
    });
}

DockSlide::~DockSlide()
{
    // The animation can outlive this object: a removed separator loses its slide at once, while
    // its bar waits for deleteLater.
    QObject::disconnect(step_);
    if (animation_)
        animation_->stop();
}

void DockSlide::moveTo(double x, bool animate)
{
    // A repeated target lets a running slide carry on. The exception is a call without animation
    // during a slide, which goes on to stop it and jump to the end.
    if (x == target_ && (animate || animation_->state() != QAbstractAnimation::Running))
        return;
    // A negative target counts as not placed yet, so the move after it jumps instead of sliding.
    const bool first = target_ < 0;
    target_ = x;
    // Stopped before the direct move, or the next tick would pull the widget back onto the old
    // slide.
    animation_->stop();
    if (!animate || first || !widget_->isVisible()) {
        widget_->move(static_cast<int>(std::lround(x)), widget_->y());
        return;
    }
    // Starts from where the widget stands now, so a new target in mid-slide causes no jump.
    animation_->setStartValue(static_cast<double>(widget_->x()));
    animation_->setEndValue(x);
    animation_->start();
}

// ---- Close cell

DockCloseButton::DockCloseButton(std::function<void()> onClose, QWidget* parent)
    : KitWidget(parent), onClose_(std::move(onClose))
{
    // Must match kCloseSize, from which DockTab places this cell and ends its title.
    setFixedSize(18, 18);
    setCursor(Qt::ArrowCursor);
}

void DockCloseButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Argb destructive = colour(ColourRole::destructive);
    if (hovered_) {
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(scaleAlpha(destructive, 0.12)));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    const Argb icon = hovered_ ? destructive : colour(ColourRole::mutedForeground);
    paintIconGlyph(p, QRectF(rect()), "x", 13, toQColor(icon));
}

void DockCloseButton::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void DockCloseButton::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

void DockCloseButton::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
    // Accepted for any button, or the press would travel up to the tab and begin a click or drag
    // there.
    event->accept();
}

void DockCloseButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the cell cancels the close.
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // Comes last because the callback may lead to the removal of the tab that owns this button.
    if (tap && onClose_)
        onClose_();
}

// ---- Placeholder and content host

DockPlaceholderPanel::DockPlaceholderPanel(QString title, QWidget* parent) : KitWidget(parent), title_(std::move(title))
{
}

void DockPlaceholderPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const TextStyle style = dockTitleStyle(theme(), 400, colour(ColourRole::mutedForeground));
    const double line = lineHeightOf(style);
    const QString hint = tr("Drag floating window headers near screen edges to reveal dock targets.");
    paintTextLine(p, QRectF(0, 0, width(), line), title_ + QStringLiteral(" placeholder"), style);
    // The hint starts 6 px below the title line and gets whatever height remains, down to none.
    paintWrappedText(p, QRectF(0, line + 6, width(), std::max(0.0, height() - line - 6)), hint, style);
}

DockContentHost::DockContentHost(QWidget* content, bool padded, QWidget* parent)
    : KitWidget(parent), content_(content), padded_(padded)
{
    if (content) {
        content->setParent(this);
        // Qt hides a widget when it gets a new parent, so it has to be shown again.
        content->show();
    }
}

void DockContentHost::relayout()
{
    if (!content_)
        return;
    const int inset = padded_ ? kDockContentInset : 0;
    content_->setGeometry(rect().adjusted(inset, inset, -inset, -inset));
}

// ---- Tab

DockTab::DockTab(std::string panelId, QString title, Actions actions, QWidget* parent)
    : KitWidget(parent), panelId_(std::move(panelId)), title_(std::move(title)), actions_(std::move(actions)),
      close_(new DockCloseButton([this] {
          // Looks the action up at the time of the click, and a tab built without a close action
          // ignores it.
          if (actions_.close)
              actions_.close();
      }, this)),
      slide_(this)
{
    resize(static_cast<int>(kDockTabWidth), static_cast<int>(kDockTabRowHeight));
}

void DockTab::setTitle(const QString& title)
{
    if (title == title_)
        return;
    title_ = title;
    update();
}

void DockTab::setActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    update();
}

void DockTab::moveToX(double x, bool animate) { slide_.moveTo(x, animate); }

void DockTab::makePreview()
{
    preview_ = true;
    dragging_ = true;
    active_ = true;
    close_->hide();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    update();
}

void DockTab::relayout()
{
    close_->move(static_cast<int>(width() - kTabRightInset - kCloseSize),
                 static_cast<int>((height() - kCloseSize) / 2));
}

void DockTab::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (dragging_)
        p.setOpacity(kDraggedTabOpacity);
    if (active_) {
        const double w = width();
        // The outline ends one pixel row above the bottom edge.
        const double h = height() - 1;
        const QPainterPath outline = dockTabOutline(w, h);
        QPainterPath fill = outline;
        // The fill goes on down to the widget's last row and is closed there, covering the strip
        // beneath the feet. The outline itself stays open for the stroke.
        fill.lineTo(w, height());
        fill.lineTo(0, height());
        fill.closeSubpath();
        p.fillPath(fill, toQColor(colour(ColourRole::background)));
        QPen pen(toQColor(colour(ColourRole::border)), 1);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.strokePath(outline, pen);
    }
    const TextStyle style = active_ ? dockTitleStyle(theme(), 600, colour(ColourRole::foreground))
                                    : dockTitleStyle(theme(), 500, colour(ColourRole::mutedForeground));
    // Without a close cell the title may use its room. A 200 px wide tab would end its title at
    // 164, as a preview at 188.
    const double right = preview_ ? width() - kTabRightInset : width() - kTabRightInset - kCloseSize - kCloseGap;
    paintTextLine(p, QRectF(kTabLeftInset, 0, std::max(0.0, right - kTabLeftInset), height()), title_, style,
                  Qt::AlignLeft, true);
}

void DockTab::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A press alone decides nothing: the tab then becomes a click, a reorder or a detach,
    // depending on how the pointer moves before release.
    pressed_ = true;
    dragging_ = false;
    pressGlobal_ = event->globalPosition();
    event->accept();
}

void DockTab::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_)
        return;
    // Only the vertical distance takes a tab out of its strip; sideways movement reorders.
    if (std::abs(event->globalPosition().y() - pressGlobal_.y()) > kTabDetachDistance && actions_.detach) {
        // The flags are cleared before the callback, which may remove this tab, and later moves of
        // the same press then do nothing. reorderEnd is not called on this path; the pane drops
        // its reorder in setTabs once the tab is gone from the list.
        pressed_ = false;
        dragging_ = false;
        update();
        actions_.detach(event->globalPosition());
        return;
    }
    if (!dragging_) {
        // Until the pointer has gone the platform's drag distance, the press still counts as a
        // click.
        if ((event->globalPosition() - pressGlobal_).manhattanLength() < QApplication::startDragDistance())
            return;
        dragging_ = true;
        // Lifts the tab over its neighbours as soon as the drag starts.
        raise();
        update();
    }
    if (actions_.reorderMove)
        actions_.reorderMove(event->globalPosition());
}

void DockTab::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed_ || event->button() != Qt::LeftButton)
        return;
    // Read before endDrag clears the flag; afterwards a drag would look like a click.
    const bool tap = !dragging_;
    endDrag();
    if (tap && actions_.activate)
        actions_.activate();
}

void DockTab::endDrag()
{
    const bool wasDragging = dragging_;
    pressed_ = false;
    dragging_ = false;
    update();
    // Reported only after a real drag, so a plain click causes no new layout of the strip.
    if (wasDragging && actions_.reorderEnd)
        actions_.reorderEnd();
}

// ---- Leaf pane

DockLeafPane::DockLeafPane(std::string leafId, QString fallbackTitle, Actions actions, Clock& clock,
                           Scheduler& scheduler, QWidget* parent)
    : KitWidget(parent), leafId_(std::move(leafId)), fallbackTitle_(std::move(fallbackTitle)),
      actions_(std::move(actions)), placeholder_(new DockPlaceholderPanel(fallbackTitle_, this)), clock_(clock),
      scheduler_(scheduler), tint_(std::make_unique<AnimationController>(kStripTintMillis, clock, scheduler))
{
    // Repaints just the strip on each tick, as the tint colours nothing else in paintEvent.
    tintTicks_ = tint_->addListener([this] { update(QRect(0, 0, width(), static_cast<int>(kDockStripHeight))); });
}

DockLeafPane::~DockLeafPane() = default;

// Gives null for an unknown id, and for the preview, which is not in the map.
DockTab* DockLeafPane::tab(const std::string& id) const
{
    const auto it = tabWidgets_.find(id);
    return it == tabWidgets_.end() ? nullptr : it->second;
}

std::vector<std::string> DockLeafPane::tabOrder() const
{
    std::vector<std::string> ids;
    ids.reserve(tabs_.size());
    for (const TabModel& t : tabs_)
        ids.push_back(t.id);
    return ids;
}

// Takes over a new list of tabs and brings the widgets into line with it. Ids must be unique
// within the list, since tabs and separators are both kept in maps by id. An active id that is
// missing or not in the list falls back to the first tab; an empty list leaves it empty.
void DockLeafPane::setTabs(std::vector<TabModel> tabs, const std::optional<std::string>& activeId)
{
    tabs_ = std::move(tabs);
    activeId_.clear();
    for (const TabModel& t : tabs_)
        if (activeId && t.id == *activeId)
            activeId_ = t.id;
    if (activeId_.empty() && !tabs_.empty())
        activeId_ = tabs_.front().id;
    // A tab that left the group (dragged out mid-reorder) ends the reorder.
    if (reorderingId_ && std::none_of(tabs_.begin(), tabs_.end(), [&](const TabModel& t) { return t.id == *reorderingId_; }))
        reorderingId_.reset();

    // Tabs and separators follow the model by id; the ones that stay keep their widget.
    std::map<std::string, DockTab*> kept;
    std::map<std::string, Separator> keptSeparators;
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        const TabModel& model = tabs_[i];
        DockTab* t = nullptr;
        if (const auto it = tabWidgets_.find(model.id); it != tabWidgets_.end()) {
            t = it->second;
            // Tabs still wanted are taken out of the old map, so what remains there after the loop
            // has left the group.
            tabWidgets_.erase(it);
        } else {
            // The callbacks hold their own copy of the id, because model refers into tabs_, which
            // the next call replaces.
            const std::string id = model.id;
            DockTab::Actions a;
            a.activate = [this, id] {
                if (actions_.activate)
                    actions_.activate(id);
            };
            a.detach = [this, id](QPointF global) {
                if (actions_.detach)
                    actions_.detach(id, global);
            };
            a.reorderMove = [this, id](QPointF global) { handleReorderUpdate(id, global); };
            a.reorderEnd = [this] { handleReorderEnd(); };
            a.close = [this, id] {
                if (actions_.close)
                    actions_.close(id);
            };
            t = new DockTab(id, model.title, std::move(a), this);
            // Placed before it is shown, so a new tab appears at its own slot instead of at the
            // left edge.
            t->move(static_cast<int>(kDockTabPitch * static_cast<double>(i)), static_cast<int>(kDockTabRowTop));
            t->show();
        }
        t->setTitle(model.title);
        kept.emplace(model.id, t);
        // A separator belongs to the tab on its right, so the first tab has none. When A B C
        // becomes B A C, B loses its bar, A gets a new one and C keeps its own.
        if (i > 0) {
            if (auto it = separators_.find(model.id); it != separators_.end()) {
                keptSeparators.emplace(model.id, std::move(it->second));
                separators_.erase(it);
            } else {
                auto* bar = new QWidget(this);
                bar->setAttribute(Qt::WA_TransparentForMouseEvents);
                bar->setAutoFillBackground(false);
                bar->resize(1, 14);
                bar->show();
                keptSeparators.emplace(model.id, Separator{bar, std::make_unique<DockSlide>(bar)});
            }
        }
    }
    // A tab may be closing from inside its own click: let the event loop delete it.
    for (auto& [id, t] : tabWidgets_) {
        t->hide();
        t->deleteLater();
    }
    for (auto& [id, s] : separators_) {
        s.widget->hide();
        s.widget->deleteLater();
    }
    // The maps must be in place before the calls below: placeTabs looks up each id in tabs_ with
    // at(), which throws for a missing one.
    tabWidgets_ = std::move(kept);
    separators_ = std::move(keptSeparators);
    refreshActive();
    placeTabs(true);
    // The pane's own paint does not depend on its tabs, which repaint themselves: a sync that changes
    // nothing here (a floating window moved) repaints nothing here.
    setContent(content_);
}

void DockLeafPane::placeTabs(bool animate)
{
    // The theme's colour is asked for only when maybeTheme() yields a theme; before that a fixed
    // colour serves.
    const Argb separatorColour = maybeTheme() ? colour(ColourRole::divider) : 0xFF332629u;
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        const std::string& id = tabs_[i].id;
        // The tabs from the preview's place on make room for it.
        const std::size_t slot = previewIndex_ && static_cast<int>(i) >= *previewIndex_ ? i + 1 : i;
        // With three tabs and the preview at index 1, the tabs take slots 0, 2 and 3, leaving slot
        // 1 open.
        const double left = kDockTabPitch * static_cast<double>(slot);
        DockTab* t = tabWidgets_.at(id);
        t->resize(static_cast<int>(kDockTabWidth), static_cast<int>(kDockTabRowHeight));
        // The tab being reordered sticks to the pointer without sliding, while its separator below
        // still goes to the slot.
        if (reorderingId_ && *reorderingId_ == id)
            t->moveToX(reorderLeft_, false);
        else
            t->moveToX(left, animate);
        // The slide moves a widget along x only, so the row is set here.
        if (t->y() != static_cast<int>(kDockTabRowTop))
            t->move(t->x(), static_cast<int>(kDockTabRowTop));
        if (const auto it = separators_.find(id); it != separators_.end()) {
            QWidget* bar = it->second.widget;
            QPalette palette = bar->palette();
            palette.setColor(QPalette::Window, toQColor(separatorColour));
            bar->setPalette(palette);
            bar->setAutoFillBackground(true);
            if (bar->y() != static_cast<int>(kDockTabRowTop + 5))
                bar->move(bar->x(), static_cast<int>(kDockTabRowTop + 5));
            it->second.slide->moveTo(left - 1, animate);
        }
    }
    // The tab being dragged is painted over its neighbours.
    if (reorderingId_)
        if (DockTab* t = tab(*reorderingId_))
            t->raise();
    // The place comes from the stored feedback, so calls from setTabs and relayout also put the
    // preview where the pointer was last reported.
    if (preview_ && preview_->isVisible()) {
        // Follows the pointer without sliding.
        const double x = mapFromGlobal(feedback_.previewAt).x();
        preview_->resize(static_cast<int>(kDockTabWidth), static_cast<int>(kDockTabRowHeight));
        preview_->moveToX(x - kPreviewPointerOffset, false);
        if (preview_->y() != static_cast<int>(kDockTabRowTop))
            preview_->move(preview_->x(), static_cast<int>(kDockTabRowTop));
        preview_->raise();
    }
}

void DockLeafPane::refreshActive()
{
    // While a window is previewed in the strip, it is the selected tab.
    const bool previewing = feedback_.previewTitle.has_value();
    for (const auto& [id, t] : tabWidgets_)
        t->setActive(!previewing && id == activeId_);
}

void DockLeafPane::showBody()
{
    // The previewed window has no content here: the body shows the slot's placeholder.
    const bool previewing = feedback_.previewTitle.has_value();
    // A host that has since moved to another pane is left alone, as its visibility is no longer
    // this pane's concern.
    if (content_ && content_->parentWidget() == this)
        content_->setVisible(!previewing);
    placeholder_->setVisible(!content_ || previewing);
    if (overlay_) {
        overlay_->setGeometry(bodyRect());
        overlay_->setVisible(feedback_.dragging);
        if (feedback_.dragging)
            overlay_->raise();
    }
}

void DockLeafPane::setDragFeedback(const DragFeedback& feedback)
{
    if (feedback == feedback_)
        return;
    // Stored first, because refreshActive, showBody and placeTabs below read feedback_ rather than
    // the argument.
    const DragFeedback before = std::exchange(feedback_, feedback);
    if (feedback.stripHovered != before.stripHovered)
        tint_->animateTo(feedback.stripHovered ? 1.0 : 0.0);
    // The overlay is made on the first drag and then kept; showBody hides it between drags.
    if (feedback.dragging && !overlay_)
        overlay_ = new DockSplitOverlay(clock_, scheduler_, this);
    if (overlay_)
        overlay_->setTarget(feedback.splitTarget, feedback.split);

    std::optional<int> index;
    if (feedback.previewTitle) {
        if (!preview_) {
            preview_ = new DockTab("__virtual_dock__", *feedback.previewTitle, {}, this);
            preview_->makePreview();
        }
        preview_->setTitle(*feedback.previewTitle);
        preview_->show();
        // The last place is the tab count, not one less, since the window may also land behind the
        // final tab: three tabs give 0 to 3.
        index = dockTabIndexAt(mapFromGlobal(feedback.previewAt).x(), static_cast<int>(tabs_.size()));
    } else if (preview_) {
        preview_->hide();
    }
    const bool previewChanged = before.previewTitle.has_value() != feedback.previewTitle.has_value();
    if (index != previewIndex_ || previewChanged) {
        previewIndex_ = index;
        refreshActive();
        showBody();
        placeTabs(true);
    } else if (feedback.previewTitle) {
        // Only the preview moves.
        placeTabs(true);
    }
    // When the drag neither starts nor ends, the overlay just has to be back on top of the body.
    if (feedback.dragging != before.dragging)
        showBody();
    else if (overlay_ && feedback.dragging)
        overlay_->raise();
}

void DockLeafPane::setContent(DockContentHost* host)
{
    // The old host is hidden but not deleted, and only if it is still a child here.
    if (content_ && content_ != host && content_->parentWidget() == this)
        content_->hide();
    content_ = host;
    if (host) {
        // Reparenting hides the host, so it is done just when needed; showBody at the end makes it
        // visible again.
        if (host->parentWidget() != this)
            host->setParent(this);
        host->setGeometry(bodyRect());
        // Keeps the content beneath the placeholder, the overlay and the tabs, which are children
        // of the same pane.
        host->lower();
    }
    placeholder_->setGeometry(bodyRect().adjusted(kDockContentInset, kDockContentInset, -kDockContentInset,
                                                  -kDockContentInset));
    showBody();
}

QRect DockLeafPane::bodyRect() const
{
    // A pane shorter than the strip has a body of zero height.
    return {0, static_cast<int>(kDockStripHeight), width(), std::max(0, height() - static_cast<int>(kDockStripHeight))};
}

void DockLeafPane::relayout()
{
    if (content_ && content_->parentWidget() == this)
        content_->setGeometry(bodyRect());
    placeholder_->setGeometry(bodyRect().adjusted(kDockContentInset, kDockContentInset, -kDockContentInset,
                                                  -kDockContentInset));
    if (overlay_)
        overlay_->setGeometry(bodyRect());
    // A resize places the tabs at once, and any slide still running is ended at its target.
    placeTabs(false);
}

void DockLeafPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRectF all(rect());
    p.fillRect(all, toQColor(scaleAlpha(colour(ColourRole::secondary), 0.35)));
    // The fills build on each other: a translucent base, an opaque body, the strip band, then the
    // border line on the body's first row.
    p.fillRect(QRectF(0, kDockStripHeight, width(), std::max(0.0, height() - kDockStripHeight)),
               toQColor(colour(ColourRole::background)));
    // The band takes the primary tint while a window hovers this strip.
    const Argb band = lerpArgb(colour(ColourRole::secondary), scaleAlpha(colour(ColourRole::primary), 0.08),
                               tint_->value());
    p.fillRect(QRectF(0, 0, width(), kDockStripHeight), toQColor(band));
    p.fillRect(QRectF(0, kDockStripHeight, width(), 1), toQColor(colour(ColourRole::border)));
}

// Called for each pointer move of a tab being reordered. It changes no order itself: tabs_ stays
// as it is until setTabs brings the new list.
void DockLeafPane::handleReorderUpdate(const std::string& id, QPointF global)
{
    const auto it = std::find_if(tabs_.begin(), tabs_.end(), [&](const TabModel& t) { return t.id == id; });
    if (it == tabs_.end())
        return;
    const int a = static_cast<int>(it - tabs_.begin());
    // Takes off the same 10 px as dockTabIndexAt, so reordering and dropping agree on places: a
    // pointer 2.5 pitches past that inset gives place 2.
    const double x = mapFromGlobal(global).x() - 10;
    reorderingId_ = id;
    // Puts the tab's left edge 86 px left of the pointer, the same distance as for the preview
    // tab.
    reorderLeft_ = x - 76;
    // Done before the reorder callback, which may call back into setTabs; by then the dragged tab
    // is already tied to the pointer.
    placeTabs(true);
    const int last = static_cast<int>(tabs_.size()) - 1;
    const int b = std::clamp(static_cast<int>(std::floor(x / kDockTabPitch)), 0, last);
    // Asks only when the pointer is over another place than the tab holds now, so moves within one
    // place send nothing.
    if (b != a && actions_.reorder)
        actions_.reorder(id, b);
}

void DockLeafPane::handleReorderEnd()
{
    // Cleared first, so that placeTabs slides the tab into its slot instead of holding it at
    // reorderLeft_.
    reorderingId_.reset();
    placeTabs(true);
}

} // namespace vel
