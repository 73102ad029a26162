/*
 * Lays an optional icon and a text label side by side and turns a left press and release on them
 * into one call of the action. Both children let mouse events through, so the link itself sees the
 * pointer over its whole area. Hovering changes the label's underline; a changed label size
 * travels up through event() to the link's own size hint.
 */
#include "widgets/vel_link.h"

#include "strale_ui/icon_label.h"
#include "strale_ui/text_label.h"

#include <QEvent>
#include <QMouseEvent>

#include <cmath>

namespace vel {

VelLink::VelLink(const QString& text, std::function<void()> onTap, QWidget* parent)
    : KitWidget(parent), label_(new TextLabel(text, this)), onTap_(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VelLink::setLeadingIcon(std::string_view name, double size, double lift, double gap)
{
    // A second call reuses the icon and swaps its glyph, so pointers handed out by icon() stay
    // valid.
    if (!icon_) {
        icon_ = new IconLabel(name, this);
        icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
        icon_->setExplicitSize(size);
        icon_->show();
    } else {
        icon_->setGlyph(name);
    }
    icon_->setExplicitSize(size);
    lift_ = lift;
    gap_ = gap;
    updateGeometry();
    rebuild();
}

void VelLink::setText(const QString& text)
{
    label_->setText(text);
}

QSize VelLink::sizeHint() const
{
    const QSize text = label_->sizeHint();
    if (!icon_)
        return text;
    const QSize icon = icon_->sizeHint();
    // An icon of 12, a gap of 5.6 and a text of 40 give 12 + 6 + 40 = 58; relayout rounds the gap
    // the same way, so the text fits exactly.
    return {icon.width() + static_cast<int>(std::lround(gap_)) + text.width(), std::max(icon.height(), text.height())};
}

void VelLink::relayout()
{
    int x = 0;
    if (icon_) {
        const QSize icon = icon_->sizeHint();
        // Centred, then raised: an icon of 12 in a height of 20 with a lift of 1 sits at y = 3.
        icon_->setGeometry(0, (height() - icon.height()) / 2 - static_cast<int>(std::lround(lift_)), icon.width(),
                           icon.height());
        x = icon.width() + static_cast<int>(std::lround(gap_));
    }
    label_->setGeometry(x, 0, std::max(0, width() - x), height());
}

bool VelLink::event(QEvent* event)
{
    // The text's new size is this link's new size.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return KitWidget::event(event);
}

void VelLink::setHovered(bool hovered)
{
    if (hovered == hovered_)
        return;
    hovered_ = hovered;
    TextStyle style = label_->style();
    style.decoration = TextDecoration{hovered, false};
    label_->setStyle(style);
}

void VelLink::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    KitWidget::enterEvent(event);
}

void VelLink::leaveEvent(QEvent* event)
{
    setHovered(false);
    pressed_ = false;
    KitWidget::leaveEvent(event);
}

void VelLink::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = true;
    event->accept();
}

void VelLink::mouseReleaseEvent(QMouseEvent* event)
{
    // Read before pressed_ is cleared. A release outside the link drops the tap, and the action
    // runs last, when the press state is already reset.
    const bool tapped = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (tapped && onTap_)
        onTap_();
}

} // namespace vel
