/*
 * Builds the cards that modal panes sit in, in a titled and an untitled form. The titled pane
 * stacks a title bar over the content in one column and gives that column to the rounded box as
 * its child; the untitled one gives the box its content directly and floats a button above it.
 * Size hints travel up from content to card, and rectangles come back down through relayout. The
 * close control keeps one hover value between 0 and 1, from which both its cross and its fill are
 * mixed.
 */
#include "widgets/pane_dialog.h"

#include "models/color.h"
#include "rendering/canvas/paint.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/text_label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vel {
namespace {

constexpr double kRadius = 8.0;
constexpr std::int64_t kHoverMillis = 20;

Argb mix(Argb from, Argb to, double t) { return lerpColor(Color(from), Color(to), t).argb; }

// The bar above the content: the title at the start, the close control (if any) at the end, on the
// secondary surface with a bottom border.
class PaneTitleBar : public KitWidget {
public:
    // The close control may be null, so both size methods test it before use; the title is
    // required.
    PaneTitleBar(TextLabel* title, PaneCloseButton* close) : title_(title), close_(close)
    {
        adoptChild(this, title_);
        adoptChild(this, close_);
    }
    QSize sizeHint() const override
    {
        // The 8 is the gap between title and control, and the 20 below is the two 10-px margins.
        // An 18-px control thus adds 26 to the title's width.
        const int closeWidth = close_ ? close_->sizeHint().width() + 8 : 0;
        return {20 + title_->sizeHint().width() + closeWidth, PaneDialog::kTitleBarHeight};
    }

protected:
    void relayout() override
    {
        const int closeWidth = close_ ? close_->sizeHint().width() : 0;
        // At a width of 300 with an 18-px control the title runs from 10 to 264 and the control
        // starts at 272. Without a control the title runs to 290.
        const int titleRight = close_ ? width() - 10 - closeWidth - 8 : width() - 10;
        const int titleHeight = title_->sizeHint().height();
        title_->setGeometry(10, (height() - titleHeight) / 2, std::max(0, titleRight - 10), titleHeight);
        if (close_)
            close_->setGeometry(width() - 10 - closeWidth, (height() - 18) / 2, closeWidth, 18);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const ColourScheme& scheme = theme().colourScheme();
        p.fillRect(rect(), QColor::fromRgba(scheme[ColourRole::secondary]));
        p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(paneBorderColour(scheme)));
    }

private:
    TextLabel* title_;
    PaneCloseButton* close_;
};

// The title bar over the content, both as wide as the pane.
class PaneColumn : public KitWidget {
public:
    PaneColumn(PaneTitleBar* bar, QWidget* content) : bar_(bar), content_(content)
    {
        adoptChild(this, bar_);
        adoptChild(this, content_);
    }
    void setContent(QWidget* content)
    {
        // Setting the same widget again must stop here, since the delete below would destroy the
        // very widget being installed.
        if (content == content_)
            return;
        delete content_;
        content_ = content;
        adoptChild(this, content_);
        updateGeometry();
        // The new content has no place yet, and the column's own size may stay as it was, so the
        // layout is run by hand.
        relayout();
    }
    QSize sizeHint() const override
    {
        const QSize c = content_ ? content_->sizeHint() : QSize();
        return {std::max(bar_->sizeHint().width(), c.width()), PaneDialog::kTitleBarHeight + std::max(0, c.height())};
    }

protected:
    void relayout() override
    {
        bar_->setGeometry(0, 0, width(), PaneDialog::kTitleBarHeight);
        if (content_)
            content_->setGeometry(0, PaneDialog::kTitleBarHeight, width(),
                                  std::max(0, height() - PaneDialog::kTitleBarHeight));
    }
    bool event(QEvent* event) override
    {
        // Only the hint is passed upwards: the content's rectangle depends on the column's size
        // alone, so nothing needs moving here.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return KitWidget::event(event);
    }

private:
    PaneTitleBar* bar_;
    QPointer<QWidget> content_;
};

} // namespace

Argb paneBorderColour(const ColourScheme& scheme)
{
    return mix(scheme[ColourRole::border], scheme[ColourRole::foreground], 0.1);
}

RoundedBox::Look PaneCard::look() const
{
    Look l;
    const ColourScheme& scheme = theme().colourScheme();
    l.fill = scheme[ColourRole::background];
    l.border = paneBorderColour(scheme);
    l.borderWidth = 1.0;
    l.radius = BorderRadius::circular(kRadius);
    l.clip = ClipBehavior::antiAlias;
    // The clip radius is smaller by the 1-px border, so the content's corners follow the inner
    // edge of the border.
    l.clipRadius = BorderRadius::circular(kRadius - 1.0);
    return l;
}

void paintPaneGlow(QPainter& painter, const QRectF& pane)
{
    // Grey at 15 %, spread 2 and blurred over 4: rings fading outwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    constexpr int kRings = 6;
    // The rings are filled and overlap, largest first, so the tint builds up towards the pane.
    // Ring 6 reaches 6 px out with alpha 0.0125 (3 of 255), ring 1 reaches 1 px out with 0.075 (19
    // of 255).
    for (int i = kRings; i >= 1; --i) {
        const double grow = i;
        const double alpha = 0.15 * (1.0 - (i - 1.0) / kRings) / 2.0;
        painter.setBrush(QColor(128, 128, 128, static_cast<int>(alpha * 255.0)));
        painter.drawRoundedRect(pane.adjusted(-grow, -grow, grow, grow), kRadius + grow, kRadius + grow);
    }
    painter.restore();
}

PaneCloseButton::PaneCloseButton(std::function<void()> onTap, QWidget* parent, Clock& clock, Scheduler& scheduler)
    : KitWidget(parent), onTap_(std::move(onTap)), hover_(kHoverMillis, clock, scheduler)
{
    setCursor(Qt::PointingHandCursor);
    // The listener uses icon_, so the icon has to exist before the hover value first changes.
    hoverListener_ = hover_.addListener([this] {
        icon_->setExplicitColour(iconColour());
        update();
    });
    icon_ = new IconLabel("x", this);
    icon_->setExplicitSize(13.0);
    // The label covers the whole button; without this it would be the target of the presses meant
    // for the button.
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon_->setGeometry(0, 0, 18, 18);
}

void PaneCloseButton::showEvent(QShowEvent* event)
{
    // The theme is known once the button is in the window.
    icon_->setExplicitColour(iconColour());
    KitWidget::showEvent(event);
}

Argb PaneCloseButton::iconColour() const
{
    return mix(colour(ColourRole::mutedForeground), colour(ColourRole::destructive), hover());
}

Argb PaneCloseButton::fillColour() const
{
    // At hover 0 the fill is fully transparent, and at 1 it is the destructive colour at 12 % of
    // its alpha.
    return mix(0x00000000u, scaleAlpha(colour(ColourRole::destructive), 0.12), hover());
}

void PaneCloseButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(fillColour()));
    p.drawRoundedRect(QRectF(rect()), 4.0, 4.0);
}

void PaneCloseButton::enterEvent(QEnterEvent* event)
{
    hover_.forward();
    KitWidget::enterEvent(event);
}

void PaneCloseButton::leaveEvent(QEvent* event)
{
    hover_.reverse();
    KitWidget::leaveEvent(event);
}

void PaneCloseButton::mousePressEvent(QMouseEvent* event)
{
    // A press of another button clears the flag, so its release does not count as a tap.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void PaneCloseButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const bool tap = pressed_ && rect().contains(event->position().toPoint());
    // The flag is cleared before the callback runs, and no member is touched after it. Releasing
    // outside the box drops the tap.
    pressed_ = false;
    if (tap && onTap_)
        onTap_();
}

PaneDialog::PaneDialog(const QString& title, QWidget* content, std::function<void()> onClose, QWidget* parent)
    : PaneCard(parent), content_(content)
{
    title_ = new TextLabel(title);
    title_->setElided(true);
    TextStyle style;
    style.size = 12.0;
    style.weight = 600;
    title_->setStyle(style);
    if (onClose)
        close_ = new PaneCloseButton(std::move(onClose));
    column_ = new PaneColumn(new PaneTitleBar(title_, close_), content);
    setChild(column_);
}

void PaneDialog::setContent(QWidget* content)
{
    content_ = content;
    // The cast relies on the constructor, which puts nothing but a PaneColumn in column_.
    static_cast<PaneColumn*>(column_)->setContent(content);
}

BlenderPaneShell::BlenderPaneShell(QWidget* content, std::function<void()> onClose, QWidget* parent)
    : PaneCard(parent), content_(content)
{
    setChild(content);
    // The button is a child of the shell beside the content, so it must be raised to stay visible
    // and clickable.
    close_ = new IconButton("x", std::move(onClose), IconButton::Options(ButtonVariance::ghost), this);
    close_->raise();
}

void BlenderPaneShell::relayout()
{
    RoundedBox::relayout();
    // close_ is still null while the constructor runs setChild, so a layout at that moment ends
    // here.
    if (!close_)
        return;
    const QSize button = close_->sizeHint();
    close_->setGeometry(width() - 8 - button.width(), 8, button.width(), button.height());
    close_->raise();
}

} // namespace vel
