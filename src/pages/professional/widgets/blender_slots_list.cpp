#include "pages/professional/widgets/blender_slots_list.h"

#include "platform/clock.h"
#include "strale_ui/animation.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace vel {
namespace {

bool compactDensity(const ThemeData* theme) { return !theme || theme->density().mode == DensityMode::compact; }

// The rows one under the other at the list's row height.
class SlotsColumn : public KitWidget {
public:
    explicit SlotsColumn(std::function<int()> rowHeight) : rowHeight_(std::move(rowHeight)) {}
    void setRows(const std::vector<QPointer<QWidget>>& rows)
    {
        rows_ = rows;
        for (const auto& row : rows_)
            adoptChild(this, row);
        resize(width(), sizeHint().height());
        relayout();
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

void BlenderSelectableListRow::setSelected(bool selected)
{
    if (selected == selected_)
        return;
    selected_ = selected;
    hovered_ = false;
    applyLabelColour();
    update();
}

void BlenderSelectableListRow::setFlat(bool flat)
{
    flat_ = flat;
    update();
}

void BlenderSelectableListRow::applyLabelColour()
{
    if (!maybeTheme())
        return;
    TextStyle style;
    style.weight = 500;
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
    const bool compact = compactDensity(maybeTheme());
    const QSize a = leading_ ? leading_->sizeHint() : QSize(0, 0);
    const QSize b = label_->sizeHint();
    return {(compact ? 6 + 10 : 12 + 14) + kLeadingCell + gap_ + b.width(), std::max(a.height(), b.height())};
}

void BlenderSelectableListRow::relayout()
{
    const bool compact = compactDensity(maybeTheme());
    const int left = compact ? 6 : 12;
    const int right = compact ? 10 : 14;
    if (leading_) {
        QSize a = leading_->sizeHint();
        if (!a.isValid())
            a = {kLeadingCell, kLeadingCell};
        a = a.boundedTo(QSize(kLeadingCell, height()));
        leading_->setGeometry(left + (kLeadingCell - a.width()) / 2, (height() - a.height()) / 2, a.width(),
                              a.height());
    }
    const int x = left + kLeadingCell + gap_;
    const int h = std::min(label_->sizeHint().height(), height());
    label_->setGeometry(x, (height() - h) / 2, std::max(0, width() - x - right), h);
}

void BlenderSelectableListRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (selected_) {
        // The primary button's look, rectangular.
        p.fillRect(rect(), QColor::fromRgba(colour(hovered_ ? ColourRole::primaryHovered : ColourRole::primary)));
        return;
    }
    if (!flat_)
        p.fillRect(rect(), QColor::fromRgba(colour(ColourRole::panel)));
    if (hovered_) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(colour(ColourRole::secondaryHovered)));
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 3, 3);
    }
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
    : KitWidget(parent), surface_(surface), clock_(&systemClock()), scheduler_(&qtScheduler())
{
    for (QWidget* button : side) {
        side_.emplace_back(button);
        adoptChild(this, button);
    }
    empty_ = new TextLabel(emptyText, this);
    empty_->addExtension(TextExtension::muted);
    empty_->setAlignment(Qt::AlignCenter);
    column_ = new SlotsColumn([this] { return rowHeight(); });
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The column is sized here: a resizable one would be squeezed to the view's height.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(column_);
    // setWidget gives the content a fill of its own; the box paints the background.
    column_->setAutoFillBackground(false);
    for (QWidget* row : rows)
        rows_.emplace_back(row);
    static_cast<SlotsColumn*>(column_)->setRows(rows_);
    showRowsOrEmpty();
    if (selectedIndex && *selectedIndex >= 0)
        selected_ = selectedIndex;
    // The first reveal waits for the first layout.
    revealPending_ = selected_.has_value();
}

BlenderSlotsList::~BlenderSlotsList() { *alive_ = false; }

void BlenderSlotsList::setTiming(Clock& clock, Scheduler& scheduler)
{
    clock_ = &clock;
    scheduler_ = &scheduler;
    scrollerTicks_.reset();
    scroller_.reset();
}

void BlenderSlotsList::showRowsOrEmpty()
{
    const bool none = rows_.empty();
    empty_->setVisible(none);
    scroll_->setVisible(!none);
}

void BlenderSlotsList::setItems(std::vector<QWidget*> rows, std::optional<int> selectedIndex)
{
    const int offset = scroll_->verticalScrollBar()->value();
    for (const auto& row : rows_)
        if (row)
            row->deleteLater();
    rows_.clear();
    for (QWidget* row : rows)
        rows_.emplace_back(row);
    static_cast<SlotsColumn*>(column_)->setRows(rows_);
    showRowsOrEmpty();
    fitColumn();
    scroll_->verticalScrollBar()->setValue(offset);
    const std::optional<int> selected =
        selectedIndex && *selectedIndex >= 0 ? selectedIndex : std::optional<int>(std::nullopt);
    const bool changed = selected != selected_;
    selected_ = selected;
    if (changed && selected_)
        scheduleReveal();
}

void BlenderSlotsList::fitColumn()
{
    // Twice: the first size may show or hide the scroll bar, which changes the view's width. The width is
    // the scroll area's own: its viewport follows it only once shown (a list in a hidden tab is laid out too).
    for (int i = 0; i < 2; ++i) {
        QScrollBar* bar = scroll_->verticalScrollBar();
        const int width = scroll_->width() - (bar->isVisibleTo(scroll_) ? bar->sizeHint().width() : 0);
        column_->resize(std::max(0, width), column_->sizeHint().height());
    }
}

void BlenderSlotsList::scheduleReveal()
{
    revealPending_ = false;
    scheduler_->post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired())
            revealSelected();
    });
}

int BlenderSlotsList::rowHeight() const { return compactDensity(maybeTheme()) ? 23 : 27; }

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
    const int inset = (kHeight - kInnerHeight) / 2;
    const QRect inner = box.adjusted(inset, inset, -inset, -inset);
    scroll_->setGeometry(inner);
    empty_->setGeometry(inner);
    fitColumn();
    int top = 0;
    for (const auto& button : side_) {
        if (!button)
            continue;
        const QSize s = button->sizeHint();
        button->setGeometry(box.right() + 1 + kSideGap, top, s.width(), s.height());
        top += s.height() + kSideGap;
    }
    if (revealPending_ && width() > 0)
        scheduleReveal();
}

void BlenderSlotsList::revealSelected()
{
    // Only while the list is on screen and has rows.
    if (!selected_ || rows_.empty() || !isVisible())
        return;
    fitColumn();
    QScrollBar* bar = scroll_->verticalScrollBar();
    const double h = rowHeight();
    const double top = *selected_ * h;
    const double offset = bar->value();
    const double viewport = scroll_->viewport()->height();
    double target = top < offset ? top : offset;
    if (top + h > offset + viewport)
        target = top + h - viewport;
    const double maxOffset = std::max(0.0, column_->height() - viewport);
    target = std::clamp(target, 0.0, maxOffset);
    if (std::abs(target - offset) < 0.5)
        return;
    if (!scroller_) {
        scroller_ = std::make_unique<AnimationController>(kRevealMillis, *clock_, *scheduler_);
        scrollerTicks_ = std::make_unique<Subscription>(scroller_->addListener([this] {
            const double t = curves::easeOut.transform(scroller_->value());
            scroll_->verticalScrollBar()->setValue(static_cast<int>(std::lround(from_ + (to_ - from_) * t)));
        }));
    }
    from_ = offset;
    to_ = target;
    scroller_->setValue(0.0);
    scroller_->forward();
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
