/*
 * Draws and drives the frame around one floating window. Title bar drags arrive in the window's
 * own mouse handlers and edge drags in eight child handles; both turn global pointer movement into
 * steps and hand them to the callbacks in the shared actions, so the window never moves or resizes
 * itself here. relayout derives the children's places from cardRect, and the order in which it
 * raises them decides who gets the pointer. Ghost mode hides the children and skips painting, yet
 * leaves a running title drag alone.
 */
#include "pages/professional/widgets/floating_panel_window.h"

#include "pages/professional/widgets/dock_tabs.h"
#include "strale_ui/box_shadow.h"
#include "strale_ui/glyph_paint.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vel {
namespace {

constexpr double kCardRadius = 8;
constexpr int kTitleInset = 10;
// 20 px: 10 px of margin outside the card and 10 px inside it, so an edge can be caught on both
// sides of the visible border.
constexpr int kHandleThickness = 2 * kFloatingFrameMargin;

// Edges in stacking order, bottom to top: sides first, so the corners take the pointer where they overlap.
constexpr std::array<FloatingResizeEdge, 8> kHandleOrder{
    FloatingResizeEdge::left,    FloatingResizeEdge::right,    FloatingResizeEdge::top,
    FloatingResizeEdge::bottom,  FloatingResizeEdge::topLeft,  FloatingResizeEdge::topRight,
    FloatingResizeEdge::bottomLeft, FloatingResizeEdge::bottomRight};

Qt::CursorShape cursorFor(FloatingResizeEdge edge)
{
    switch (edge) {
    case FloatingResizeEdge::left:
    case FloatingResizeEdge::right:
        return Qt::SizeHorCursor;
    case FloatingResizeEdge::top:
    case FloatingResizeEdge::bottom:
        return Qt::SizeVerCursor;
    case FloatingResizeEdge::topLeft:
    case FloatingResizeEdge::bottomRight:
        return Qt::SizeFDiagCursor;
    case FloatingResizeEdge::topRight:
    case FloatingResizeEdge::bottomLeft:
        return Qt::SizeBDiagCursor;
    }
    return Qt::ArrowCursor;
}

// A transparent strip or corner that turns pointer drags into resize steps of its edge.
class ResizeHandle : public QWidget {
public:
    // The handle keeps a pointer to the window's callbacks and reads them at each event, so the
    // struct must stay at its address for as long as events can arrive.
    ResizeHandle(FloatingResizeEdge edge, FloatingPanelWindow::Actions* actions, QWidget* parent)
        : QWidget(parent), edge_(edge), actions_(actions)
    {
        setCursor(cursorFor(edge));
        setAttribute(Qt::WA_NoSystemBackground);
    }
    FloatingResizeEdge edge() const { return edge_; }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        dragging_ = true;
        // Positions are global because the handle itself moves when the window is resized; a local
        // position would shift under a resting pointer.
        last_ = event->globalPosition();
        if (actions_->resizeStart)
            actions_->resizeStart();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!dragging_)
            return;
        const QPointF delta = event->globalPosition() - last_;
        last_ = event->globalPosition();
        // An event without displacement is not reported. last_ is already current by then, so no
        // movement is lost or counted twice.
        if (!delta.isNull() && actions_->resizeUpdate)
            actions_->resizeUpdate(edge_, delta);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release of another button leaves the drag running, and resizeEnd is called only
        // after a press that set dragging_.
        if (!dragging_ || event->button() != Qt::LeftButton)
            return;
        dragging_ = false;
        if (actions_->resizeEnd)
            actions_->resizeEnd();
    }

private:
    FloatingResizeEdge edge_;
    FloatingPanelWindow::Actions* actions_;
    bool dragging_ = false;
    QPointF last_;
};

// The 1 px border over the content; the pointer goes through it.
class FrameBorder : public QWidget {
public:
    FrameBorder(std::function<Argb()> colour, QWidget* parent) : QWidget(parent), colour_(std::move(colour))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(toQColor(colour_()), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel in on each side puts the middle of the 1 px pen on pixel centres, so the
        // line stays inside the widget and is not smeared over two rows.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    }

private:
    std::function<Argb()> colour_;
};

} // namespace

FloatingPanelWindow::FloatingPanelWindow(std::string panelId, QString title, Actions actions, QWidget* parent)
    : KitWidget(parent), panelId_(std::move(panelId)), title_(std::move(title)), actions_(std::move(actions)),
      placeholder_(new DockPlaceholderPanel(QStringLiteral("Floating Window"), this)),
      close_(new DockCloseButton([this] {
          if (actions_.close)
              actions_.close();
      }, this)),
      border_(new FrameBorder([this] { return edgeColour(); }, this))
{
    for (std::size_t i = 0; i < kHandleOrder.size(); ++i)
        handles_[i] = new ResizeHandle(kHandleOrder[i], &actions_, this);
}

void FloatingPanelWindow::setTitle(const QString& title)
{
    if (title == title_)
        return;
    title_ = title;
    update();
}

// The casts hold because the constructor fills the array with ResizeHandle objects and nothing
// else writes to it.
QWidget* FloatingPanelWindow::handle(FloatingResizeEdge edge) const
{
    for (QWidget* h : handles_)
        if (static_cast<ResizeHandle*>(h)->edge() == edge)
            return h;
    return nullptr;
}

QRect FloatingPanelWindow::cardRect() const
{
    return rect().adjusted(kFloatingFrameMargin, kFloatingFrameMargin, -kFloatingFrameMargin, -kFloatingFrameMargin);
}

QRect FloatingPanelWindow::titleBarRect() const
{
    const QRect card = cardRect();
    return {card.left(), card.top(), card.width(), kFloatingTitleBarHeight};
}

// In a card lower than the title bar the height is 0, not negative. A 300 x 200 window has a 280 x
// 180 card at (10, 10) and a body of 280 x 146 at (10, 44).
QRect FloatingPanelWindow::bodyRect() const
{
    const QRect card = cardRect();
    return {card.left(), card.top() + kFloatingTitleBarHeight, card.width(),
            std::max(0, card.height() - kFloatingTitleBarHeight)};
}

Argb FloatingPanelWindow::edgeColour() const
{
    // The colour roles need a theme, so a fixed colour stands in until there is one.
    if (!maybeTheme())
        return 0xFF161113u;
    return lerpArgb(colour(ColourRole::border), colour(ColourRole::foreground), 0.1);
}

void FloatingPanelWindow::setContent(DockContentHost* host)
{
    // The old host is hidden only while it is still a child of this frame; one that has moved to
    // another parent is no longer ours to hide.
    if (content_ && content_ != host && content_->parentWidget() == this)
        content_->hide();
    content_ = host;
    if (host && host->parentWidget() != this)
        host->setParent(this);
    placeholder_->setVisible(!host && !ghost_);
    relayout();
    // Changing a widget's parent hides it, so the host is shown explicitly, and last, when
    // relayout has already given it its place. In ghost mode it stays hidden until
    // setGhost(false).
    if (host)
        host->setVisible(!ghost_);
}

void FloatingPanelWindow::setGhost(bool ghost)
{
    if (ghost == ghost_)
        return;
    ghost_ = ghost;
    // Only the delivery of pointer events changes here. titleDragging_ is not touched, so a drag
    // in progress goes on reporting its steps and its end.
    setAttribute(Qt::WA_TransparentForMouseEvents, ghost);
    if (content_ && content_->parentWidget() == this)
        content_->setVisible(!ghost);
    placeholder_->setVisible(!content_ && !ghost);
    close_->setVisible(!ghost);
    border_->setVisible(!ghost);
    for (QWidget* h : handles_)
        h->setVisible(!ghost);
    update();
}

void FloatingPanelWindow::relayout()
{
    const QRect body = bodyRect();
    if (content_ && content_->parentWidget() == this) {
        content_->setGeometry(body);
        // The content keeps inside the card's rounded bottom corners.
        QPainterPath shape;
        // The card's outline is moved into the content's coordinates. Its top corners then lie 34
        // px above the content, so only the bottom ones cut into it.
        shape.addRoundedRect(QRectF(cardRect()).translated(-body.topLeft()), kCardRadius, kCardRadius);
        content_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
    placeholder_->setGeometry(body.adjusted(kDockContentInset, kDockContentInset, -kDockContentInset, -kDockContentInset));
    const QRect bar = titleBarRect();
    // QRect::right() is the last pixel inside, hence the + 1. In a 300 px wide window the bar ends
    // before x = 290, so the 18 px cell starts at 290 - 10 - 18 = 262.
    close_->move(bar.right() + 1 - kTitleInset - 18, bar.top() + (bar.height() - 18) / 2);
    border_->setGeometry(cardRect());
    const int w = width();
    const int h = height();
    const int t = kHandleThickness;
    for (QWidget* handle : handles_) {
        QRect r;
        switch (static_cast<ResizeHandle*>(handle)->edge()) {
        case FloatingResizeEdge::left: r = {0, 0, t, h}; break;
        case FloatingResizeEdge::right: r = {w - t, 0, t, h}; break;
        case FloatingResizeEdge::top: r = {0, 0, w, t}; break;
        case FloatingResizeEdge::bottom: r = {0, h - t, w, t}; break;
        case FloatingResizeEdge::topLeft: r = {0, 0, t, t}; break;
        case FloatingResizeEdge::topRight: r = {w - t, 0, t, t}; break;
        case FloatingResizeEdge::bottomLeft: r = {0, h - t, t, t}; break;
        case FloatingResizeEdge::bottomRight: r = {w - t, h - t, t, t}; break;
        }
        handle->setGeometry(r);
    }
    // Newly parented content starts on top of its siblings, so the stack is put in order at each
    // layout: the border over the content, then the handles over the border.
    border_->raise();
    for (QWidget* handle : handles_)
        handle->raise();
}

void FloatingPanelWindow::paintEvent(QPaintEvent*)
{
    if (ghost_)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(cardRect());
    BoxShadow shadow;
    shadow.colour = 0x26888888u;
    shadow.blurRadius = 4;
    shadow.spread = 2;
    // The blur is made once per size: a window being moved repaints with the same shadow.
    const double ratio = devicePixelRatioF();
    // The pixel ratio counts as well as the size: a window taken to a screen of another scale
    // needs a new image.
    if (shadowSize_ != card.size() || shadowRatio_ != ratio) {
        shadowImage_ = renderBoxShadow(card.size(), BorderRadius::circular(kCardRadius), shadow, ratio);
        shadowSize_ = card.size();
        shadowRatio_ = ratio;
    }
    const double extent = boxShadowExtent(shadow);
    p.drawImage(card.topLeft() - QPointF(extent, extent), shadowImage_);
    QPainterPath shape;
    shape.addRoundedRect(card, kCardRadius, kCardRadius);
    p.fillPath(shape, toQColor(colour(ColourRole::background)));
    // Title bar with rounded top corners and a line under it.
    p.save();
    p.setClipPath(shape);
    const QRectF bar(titleBarRect());
    p.fillRect(bar, toQColor(colour(ColourRole::secondary)));
    p.fillRect(QRectF(bar.left(), bar.bottom() - 0.0, bar.width(), 1), toQColor(edgeColour()));
    p.restore();
    TextStyle style = themeDefaultTextStyle(theme());
    style.size = 12;
    style.weight = 600;
    style.colour = colour(ColourRole::secondaryForeground);
    const double textLeft = bar.left() + kTitleInset;
    // Stops 6 px before the close cell: at a width of 300 the title runs from x = 20 to x = 256.
    // The width below is kept from going negative in a very narrow frame.
    const double textRight = bar.right() - kTitleInset - 18 - 6;
    paintTextLine(p, QRectF(textLeft, bar.top(), std::max(0.0, textRight - textLeft), bar.height()), title_, style,
                  Qt::AlignLeft, true);
}

void FloatingPanelWindow::mousePressEvent(QMouseEvent* event)
{
    // dragEnabled_ is asked only at the press, so switching it off does not stop a drag that has
    // begun.
    if (event->button() != Qt::LeftButton || !dragEnabled_ || !titleBarRect().contains(event->position().toPoint()))
        return;
    titleDragging_ = true;
    lastGlobal_ = event->globalPosition();
    event->accept();
    if (actions_.dragStart)
        actions_.dragStart();
}

void FloatingPanelWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!titleDragging_)
        return;
    const QPointF delta = event->globalPosition() - lastGlobal_;
    lastGlobal_ = event->globalPosition();
    if (!delta.isNull() && actions_.dragUpdate)
        actions_.dragUpdate(delta, event->globalPosition());
}

void FloatingPanelWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (!titleDragging_ || event->button() != Qt::LeftButton)
        return;
    titleDragging_ = false;
    if (actions_.dragEnd)
        actions_.dragEnd();
}

} // namespace vel
