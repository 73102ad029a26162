#include "pages/professional/widgets/blender_slots_list.h"

#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace vel {
namespace {

constexpr int kRowPadding = 6;

// The rows one under the other at the list's row height.
class SlotsColumn : public KitWidget {
public:
    SlotsColumn(const std::vector<QPointer<QWidget>>& rows, std::function<int()> rowHeight)
        : rows_(rows), rowHeight_(std::move(rowHeight))
    {
        for (const auto& row : rows_)
            adoptChild(this, row);
    }
    QSize sizeHint() const override { return {80, rowHeight_() * static_cast<int>(rows_.size())}; }

protected:
    void relayout() override
    {
        const int h = rowHeight_();
        int top = 0;
        for (const auto& row : rows_) {
            if (row)
                row->setGeometry(0, top, width(), h);
            top += h;
        }
    }

private:
    std::vector<QPointer<QWidget>> rows_;
    std::function<int()> rowHeight_;
};

} // namespace

BlenderSelectableListRow::BlenderSelectableListRow(QWidget* leading, const QString& label, bool selected,
                                                   std::function<void()> onTap, int gap, QWidget* parent)
    : KitWidget(parent), leading_(leading), label_(new TextLabel(label, this)), selected_(selected),
      onTap_(std::move(onTap)), gap_(gap)
{
    adoptChild(this, leading_);
    if (leading_)
        leading_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->setElided(true);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::PointingHandCursor);
}

void BlenderSelectableListRow::applyLabelColour()
{
    if (!maybeTheme())
        return;
    TextStyle style;
    if (selected_)
        style.colour = colour(ColourRole::primaryForeground);
    label_->setStyle(style);
}

bool BlenderSelectableListRow::event(QEvent* event)
{
    if (event->type() == StraleTheme::changeEventType() || event->type() == StraleTheme::inheritedChangeEventType() ||
        event->type() == QEvent::Polish)
        applyLabelColour();
    return KitWidget::event(event);
}

QSize BlenderSelectableListRow::sizeHint() const
{
    const QSize a = leading_ ? leading_->sizeHint() : QSize(0, 0);
    const QSize b = label_->sizeHint();
    return {kRowPadding * 2 + a.width() + (leading_ ? gap_ : 0) + b.width(), std::max(a.height(), b.height())};
}

void BlenderSelectableListRow::relayout()
{
    int x = kRowPadding;
    if (leading_) {
        const QSize a = leading_->sizeHint().boundedTo(size());
        leading_->setGeometry(x, (height() - a.height()) / 2, a.width(), a.height());
        x += a.width() + gap_;
    }
    const int h = std::min(label_->sizeHint().height(), height());
    label_->setGeometry(x, (height() - h) / 2, std::max(0, width() - x - kRowPadding), h);
}

void BlenderSelectableListRow::paintEvent(QPaintEvent*)
{
    if (!selected_ && !hovered_)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colour(selected_ ? ColourRole::primary : ColourRole::secondaryHovered)));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

void BlenderSelectableListRow::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void BlenderSelectableListRow::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

void BlenderSelectableListRow::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void BlenderSelectableListRow::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const bool tap = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (tap && onTap_)
        onTap_();
}

BlenderSlotsList::BlenderSlotsList(std::vector<QWidget*> rows, const QString& emptyText,
                                   std::optional<int> selectedIndex, std::vector<QWidget*> side, bool surface,
                                   QWidget* parent)
    : KitWidget(parent), surface_(surface)
{
    for (QWidget* row : rows)
        rows_.emplace_back(row);
    for (QWidget* button : side) {
        side_.emplace_back(button);
        adoptChild(this, button);
    }
    if (selectedIndex && *selectedIndex >= 0 && *selectedIndex < static_cast<int>(rows_.size()))
        selected_ = selectedIndex;
    if (rows_.empty()) {
        empty_ = new TextLabel(emptyText, this);
        empty_->addExtension(TextExtension::muted);
        empty_->setAlignment(Qt::AlignCenter);
        empty_->show();
    } else {
        column_ = new SlotsColumn(rows_, [this] { return rowHeight(); });
        scroll_ = new QScrollArea(this);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidgetResizable(true);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->viewport()->setAutoFillBackground(false);
        scroll_->setWidget(column_);
        // setWidget gives the content a fill of its own; the box paints the background.
        column_->setAutoFillBackground(false);
        scroll_->show();
    }
}

int BlenderSlotsList::rowHeight() const
{
    const ThemeData* theme = maybeTheme();
    return theme && theme->density().mode != DensityMode::compact ? 27 : 23;
}

QRect BlenderSlotsList::boxRect() const
{
    int sideWidth = 0;
    for (const auto& button : side_)
        if (button)
            sideWidth = std::max(sideWidth, button->sizeHint().width());
    const int right = sideWidth > 0 ? sideWidth + kSideGap : 0;
    return {0, 0, std::max(0, width() - right), kHeight};
}

QSize BlenderSlotsList::sizeHint() const
{
    int sideWidth = 0;
    for (const auto& button : side_)
        if (button)
            sideWidth = std::max(sideWidth, button->sizeHint().width());
    return {120 + (sideWidth > 0 ? sideWidth + kSideGap : 0), kHeight};
}

void BlenderSlotsList::relayout()
{
    const QRect box = boxRect();
    const QRect inner = box.adjusted(1, 1, -1, -1);
    if (scroll_)
        scroll_->setGeometry(inner);
    if (empty_)
        empty_->setGeometry(inner);
    int top = 0;
    for (const auto& button : side_) {
        if (!button)
            continue;
        const QSize s = button->sizeHint();
        button->setGeometry(box.right() + 1 + kSideGap, top, s.width(), s.height());
        top += s.height() + kSideGap;
    }
    if (!revealed_ && width() > 0)
        revealSelected();
}

void BlenderSlotsList::revealSelected()
{
    if (!scroll_ || !selected_ || !column_)
        return;
    revealed_ = true;
    column_->resize(scroll_->viewport()->width(), column_->sizeHint().height());
    const int h = rowHeight();
    scroll_->ensureVisible(0, *selected_ * h + h / 2, 0, h / 2);
}

void BlenderSlotsList::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(colour(ColourRole::border)), 1.0));
    p.setBrush(QColor::fromRgba(colour(surface_ ? ColourRole::card : ColourRole::input)));
    p.drawRoundedRect(QRectF(boxRect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

} // namespace vel
