/*
 * Lays out and paints the window chrome: a fixed-height bar around one child, and a shell with a
 * header, a main panel, two stacked sidebar panels and a footer. In the shell, the gutter handle
 * turns pointer movement into dragBy calls, which store the chosen sidebar width and run relayout.
 * Each layout clamps that width to the current shell width, so the stored choice and the shown
 * width can differ. Enter and Leave events from the panels reach the shell through its event
 * filter, which keeps one hovered index and marks that panel active.
 */
#include "strale_ui/editor_chrome.h"

#include "strale_ui/panel.h"
#include "strale_ui/surface.h"
#include "strale_ui/theme/typography.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {
constexpr double kPanelBorder = 1.15;
constexpr double kGutterLineWidth = 1.5;
} // namespace

// ---- ChromeBar

ChromeBar::ChromeBar(QWidget* child, QWidget* parent, int height, EdgeInsets padding)
    : KitWidget(parent), child_(child), height_(height), padding_(padding)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    adoptChild(this, child);
}

QSize ChromeBar::sizeHint() const
{
    // child_ is a QPointer, so it reads null once the child is destroyed, and the hint falls back
    // to the padding alone.
    const int childWidth = child_ ? child_->sizeHint().width() : 0;
    // Only the horizontal padding is added; the vertical padding comes out of the fixed height. A
    // child 80 wide with the default padding gives 80 + 24 = 104 by 30.
    return {childWidth + static_cast<int>(std::lround(padding_.left + padding_.right)), height_};
}

void ChromeBar::relayout()
{
    if (child_)
        child_->setGeometry(insetRect(rect(), padding_));
}

void ChromeBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(colour(ColourRole::chrome)));
}

// ---- StraleShell

// The drag handle in the middle of the gutter: shows the column-resize cursor; draws nothing itself.
class ShellGutterHandle : public QWidget {
public:
    explicit ShellGutterHandle(StraleShell* shell) : QWidget(shell), shell_(shell)
    {
        setCursor(Qt::SplitHCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // Global coordinates are needed because the handle itself moves with each relayout during
        // the drag; local ones would shift under a still pointer.
        lastX_ = event->globalPosition().x();
        shell_->dragStarted();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // A move can also arrive with another button held, for which mousePressEvent started no
        // drag.
        if (!shell_->isDragging())
            return;
        const double x = event->globalPosition().x();
        const double dx = x - lastX_;
        lastX_ = x;
        if (dx != 0.0)
            shell_->dragBy(dx);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            shell_->dragEnded();
    }
    bool event(QEvent* event) override
    {
        // Losing the pointer mid-drag (a popup, a window change) ends the drag as a cancel.
        if (event->type() == QEvent::UngrabMouse && shell_->isDragging())
            shell_->dragEnded();
        return QWidget::event(event);
    }

private:
    StraleShell* shell_;
    double lastX_ = 0.0;
};

StraleShell::StraleShell(QWidget* mainPanel, QWidget* sidebarTop, QWidget* sidebarBottom, QWidget* header,
                         QWidget* footer, QWidget* parent)
    : KitWidget(parent), header_(header), footer_(footer), handle_(new ShellGutterHandle(this))
{
    // This order fixes the panel indices that relayout, eventFilter and hoveredPanel rely on.
    const std::array<QWidget*, 3> contents{mainPanel, sidebarTop, sidebarBottom};
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        panels_[i] = new Panel(contents[i], this);
        panels_[i]->setBorderWidth(kPanelBorder);
        panels_[i]->setClipBehavior(ClipBehavior::hardEdge);
        panels_[i]->installEventFilter(this);
    }
    adoptChild(this, header);
    adoptChild(this, footer);
    // The handle was created in the initialiser list, before the panels, so without this it would
    // lie beneath them in the stacking order.
    handle_->raise();
}

void StraleShell::setInitialSidebarWidth(double width)
{
    // This shows only until the first drag, since sidebarWidth prefers the width stored by dragBy.
    initialSidebarWidth_ = width;
    rebuild();
}

void StraleShell::setMinSidebarWidth(double width)
{
    minSidebarWidth_ = width;
    rebuild();
}

void StraleShell::setGutterHandleHeight(int height)
{
    gutterHandleHeight_ = height;
    rebuild();
}

double StraleShell::sidebarWidth() const
{
    return sidebarWidth_.value_or(initialSidebarWidth_);
}

// The outer max keeps the upper limit from falling below the minimum, which std::clamp requires.
// With the defaults, a width of 1000 allows 1000 - 15 - 100 = 885, while a width of 200 would give
// 85 and so returns 100.
double StraleShell::upperSidebarWidth(int areaWidth) const
{
    // Three gutters and a main panel of at least 100.
    return std::max(minSidebarWidth_, double(areaWidth - 3 * kGutter - kMinMainPanel));
}

double StraleShell::shownSidebarWidth() const
{
    // Nothing is written back here: a choice of 320 in a shell 400 wide shows as 285, and is 320
    // again once there is room.
    return std::clamp(sidebarWidth(), minSidebarWidth_, upperSidebarWidth(width()));
}

QRect StraleShell::shellArea() const
{
    int top = 0;
    int bottom = height();
    // isHidden tells whether the widget itself was hidden, so the header still counts while the
    // shell is not yet on screen.
    if (header_ && !header_->isHidden())
        top = header_->sizeHint().height();
    if (footer_ && !footer_->isHidden())
        bottom -= footer_->sizeHint().height();
    return QRect(0, top, width(), std::max(0, bottom - top));
}

QSize StraleShell::sizeHint() const
{
    return {1000, 700};
}

void StraleShell::relayout()
{
    const QRect area = shellArea();
    if (header_)
        header_->setGeometry(0, 0, width(), area.top());
    // QRect::bottom is top + height - 1, hence the corrections by one.
    if (footer_)
        footer_->setGeometry(0, area.bottom() + 1, width(), height() - area.bottom() - 1);

    const int sidebar = static_cast<int>(std::lround(shownSidebarWidth()));
    // At a width of 1000 with a sidebar of 320 the main panel gets 665: it spans 5 to 670, the
    // handle starts at 670, the sidebar at 675, and 5 pixels stay free at the right.
    const int mainWidth = std::max(0, area.width() - 3 * kGutter - sidebar);
    panels_[0]->setGeometry(area.left() + kGutter, area.top(), mainWidth, area.height());
    const int gutterX = area.left() + kGutter + mainWidth;
    const int handleHeight = std::min(gutterHandleHeight_, area.height());
    handle_->setGeometry(gutterX, area.top() + (area.height() - handleHeight) / 2, kGutter, handleHeight);
    const int sidebarX = gutterX + kGutter;
    // Integer division leaves an odd pixel to the lower panel: a height of 700 gives 347 above and
    // 348 below.
    const int topHeight = std::max(0, area.height() - kGutter) / 2;
    panels_[1]->setGeometry(sidebarX, area.top(), sidebar, topHeight);
    panels_[2]->setGeometry(sidebarX, area.top() + topHeight + kGutter, sidebar,
                            std::max(0, area.height() - kGutter - topHeight));
    update();
}

void StraleShell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(shellArea(), toQColor(colour(ColourRole::chrome)));
    if (dragging_) {
        const QRectF handle(handle_->geometry());
        painter.fillRect(QRectF(handle.center().x() - kGutterLineWidth / 2.0, handle.top(), kGutterLineWidth,
                                handle.height()),
                         toQColor(colour(ColourRole::mutedForeground)));
    }
}

bool StraleShell::eventFilter(QObject* watched, QEvent* event)
{
    const auto it = std::find(panels_.begin(), panels_.end(), watched);
    if (it != panels_.end()) {
        const int index = static_cast<int>(it - panels_.begin());
        // Leaving a panel other than the hovered one changes nothing: enter and leave may come in either order.
        if (event->type() == QEvent::Enter)
            setHovered(index);
        else if (event->type() == QEvent::Leave && hovered_ == index)
            setHovered(std::nullopt);
    }
    return KitWidget::eventFilter(watched, event);
}

void StraleShell::setHovered(std::optional<int> panel)
{
    if (panel == hovered_)
        return;
    hovered_ = panel;
    // An empty hovered_ equals no index, so every panel becomes inactive.
    for (std::size_t i = 0; i < panels_.size(); ++i)
        panels_[i]->setActive(hovered_ == static_cast<int>(i));
}

void StraleShell::dragStarted()
{
    dragging_ = true;
    update();
}

// The sidebar lies on the right, so moving left widens it: from 320, a dx of -10 gives 330.
void StraleShell::dragBy(double dx)
{
    // From the width shown: a sidebar kept narrower than the user's choice moves at once.
    sidebarWidth_ = std::clamp(shownSidebarWidth() - dx, minSidebarWidth_, upperSidebarWidth(width()));
    relayout();
}

void StraleShell::dragEnded()
{
    dragging_ = false;
    update();
}

} // namespace vel
