#include "strale_ui/navigation.h"

#include "strale_ui/icon_label.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr int kEntryPaddingY = 2;
constexpr int kItemPadding = 8;
constexpr double kEntryRadius = 6.0;

int toInt(double v)
{
    return static_cast<int>(std::lround(v));
}

double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}

double spacingOf(const QWidget* w)
{
    const ThemeData* theme = StraleTheme::maybeOf(w);
    return theme ? theme->density().spacing : Density::compact().spacing;
}

double containerPaddingOf(const QWidget* w)
{
    const ThemeData* theme = StraleTheme::maybeOf(w);
    return theme ? theme->density().containerPadding : Density::compact().containerPadding;
}

bool tapped(bool& pressed, QMouseEvent* event, const QWidget* widget)
{
    const bool inside = widget->rect().contains(event->position().toPoint());
    const bool was = pressed;
    pressed = false;
    return was && inside && event->button() == Qt::LeftButton;
}

} // namespace

// ---- NavigationRail

NavigationRail::NavigationRail(QWidget* parent, Clock& clock, Scheduler& scheduler)
    : KitWidget(parent), transition_(kTransitionMillis, clock, scheduler)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    transition_.setValue(1.0);
    transitionListener_ = transition_.addListener([this] { rebuild(); });
}

bool NavigationRail::expandedAt(const QWidget* widget)
{
    for (auto* w = widget; w; w = w->parentWidget())
        if (const auto* rail = qobject_cast<const NavigationRail*>(w))
            return rail->expanded_;
    return false;
}

NavigationRail::Look NavigationRail::target() const
{
    return {expanded_ ? expandedWidth_ : collapsedWidth_, background_, padding_};
}

NavigationRail::Look NavigationRail::current() const
{
    const Look to = target();
    const double t = transition_.value();
    if (t >= 1.0)
        return to;
    return {lerp(from_.width, to.width, t), lerpArgb(from_.colour, to.colour, t),
            {lerp(from_.padding.left, to.padding.left, t), lerp(from_.padding.top, to.padding.top, t),
             lerp(from_.padding.right, to.padding.right, t), lerp(from_.padding.bottom, to.padding.bottom, t)}};
}

double NavigationRail::currentWidth() const
{
    return current().width;
}

void NavigationRail::transitionTo(const std::function<void()>& change)
{
    from_ = current();
    change();
    transition_.setValue(0.0);
    transition_.forward();
    rebuild();
}

void NavigationRail::adopt(std::vector<QPointer<QWidget>>& list, std::vector<QWidget*> widgets)
{
    for (const auto& w : list)
        delete w;
    list.clear();
    for (QWidget* w : widgets) {
        adoptChild(this, w);
        list.emplace_back(w);
    }
    rebuild();
}

void NavigationRail::setHeader(std::vector<QWidget*> header)
{
    adopt(header_, std::move(header));
}

void NavigationRail::setEntries(std::vector<QWidget*> entries)
{
    adopt(entries_, std::move(entries));
}

void NavigationRail::setFooter(std::vector<QWidget*> footer)
{
    adopt(footer_, std::move(footer));
}

void NavigationRail::setBackgroundColor(Argb colour)
{
    if (colour != background_)
        transitionTo([&] { background_ = colour; });
}

void NavigationRail::setExpanded(bool expanded)
{
    if (expanded == expanded_)
        return;
    transitionTo([&] { expanded_ = expanded; });
    // The entries switch between labelled and icon-only at once.
    restyleDescendants(this, StraleTheme::inheritedChangeEventType());
}

void NavigationRail::setExpandedWidth(double width)
{
    transitionTo([&] { expandedWidth_ = width; });
}

void NavigationRail::setCollapsedWidth(double width)
{
    transitionTo([&] { collapsedWidth_ = width; });
}

void NavigationRail::setPadding(EdgeInsets padding)
{
    if (!(padding == padding_))
        transitionTo([&] { padding_ = padding; });
}

void NavigationRail::setAlignment(NavigationRailAlignment alignment)
{
    alignment_ = alignment;
    rebuild();
}

void NavigationRail::setLabelPosition(NavigationLabelPosition position)
{
    labelPosition_ = position;
    restyleDescendants(this, StraleTheme::inheritedChangeEventType());
}

std::vector<QWidget*> NavigationRail::column() const
{
    std::vector<QWidget*> widgets;
    for (const auto* list : {&header_, &entries_, &footer_})
        for (const auto& w : *list)
            if (w && !w->isHidden())
                widgets.push_back(w);
    return widgets;
}

QSize NavigationRail::sizeHint() const
{
    const Look look = current();
    int height = toInt(look.padding.top + look.padding.bottom);
    for (const QWidget* w : column())
        height += w->sizeHint().height();
    return {toInt(look.width), height};
}

void NavigationRail::relayout()
{
    const Look look = current();
    const QRect area = insetRect(rect(), look.padding);
    const std::vector<QWidget*> widgets = column();
    int total = 0;
    for (const QWidget* w : widgets)
        total += w->sizeHint().height();
    int y = area.top();
    if (alignment_ == NavigationRailAlignment::center)
        y += std::max(0, area.height() - total) / 2;
    else if (alignment_ == NavigationRailAlignment::end)
        y += std::max(0, area.height() - total);
    for (QWidget* w : widgets) {
        const int h = w->sizeHint().height();
        w->setGeometry(area.left(), y, area.width(), h);
        y += h;
    }
}

void NavigationRail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(current().colour));
}

// ---- IconContainer

IconContainer::IconContainer(std::string_view icon, std::optional<Argb> colour, QWidget* parent)
    : KitWidget(parent), icon_(new IconLabel(icon, this)), colour_(colour)
{
    setInheritedIconStyle(this, IconStyleSource([this](const QWidget&) {
        const ThemeData* data = maybeTheme();
        return IconStyle{std::nullopt, data ? std::optional<Argb>(data->colourScheme()[ColourRole::primaryForeground])
                                            : std::nullopt};
    }));
}

void IconContainer::setColour(std::optional<Argb> colour)
{
    colour_ = colour;
    update();
}

int IconContainer::padding() const
{
    return toInt(0.25 * containerPaddingOf(this));
}

QSize IconContainer::sizeHint() const
{
    return icon_->sizeHint() + QSize(2 * padding(), 2 * padding());
}

void IconContainer::relayout()
{
    const QSize hint = icon_->sizeHint();
    icon_->setGeometry((width() - hint.width()) / 2, (height() - hint.height()) / 2, hint.width(), hint.height());
}

void IconContainer::paintEvent(QPaintEvent*)
{
    const ThemeData* data = maybeTheme();
    if (!data)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kEntryRadius, kEntryRadius);
    painter.fillPath(path, toQColor(colour_.value_or(data->colourScheme()[ColourRole::primary])));
}

// ---- NavigationGroup

NavigationGroup::NavigationGroup(const QString& label, std::vector<QWidget*> entries, QWidget* parent)
    : KitWidget(parent), label_(new TextLabel(label, this))
{
    label_->setElided(true);
    for (QWidget* w : entries) {
        adoptChild(this, w);
        entries_.emplace_back(w);
    }
}

QSize NavigationGroup::sizeHint() const
{
    const int inset = toInt(0.5 * containerPaddingOf(this));
    QSize size(label_->sizeHint().width() + 2 * inset, label_->sizeHint().height() + toInt(spacingOf(this)));
    for (const auto& w : entries_)
        if (w && !w->isHidden())
            size = QSize(std::max(size.width(), w->sizeHint().width()), size.height() + w->sizeHint().height());
    return size;
}

void NavigationGroup::relayout()
{
    const int inset = toInt(0.5 * containerPaddingOf(this));
    const int labelHeight = label_->sizeHint().height();
    label_->setGeometry(inset, 0, std::max(0, width() - 2 * inset), labelHeight);
    int y = labelHeight + toInt(spacingOf(this));
    for (const auto& w : entries_)
        if (w && !w->isHidden()) {
            const int h = w->sizeHint().height();
            w->setGeometry(0, y, width(), h);
            y += h;
        }
}

// ---- NavigationItem

NavigationItem::NavigationItem(std::string_view icon, const QString& label, bool selected,
                               std::function<void(bool)> onChanged, QWidget* parent)
    : KitWidget(parent), icon_(new IconLabel(icon, this)), label_(new TextLabel(label, this)), selected_(selected),
      onChanged_(std::move(onChanged))
{
    label_->setElided(true);
    setInheritedIconStyle(this, IconStyleSource([this](const QWidget&) {
        const ThemeData* data = maybeTheme();
        return IconStyle{data ? std::optional<double>(data->iconTheme().medium.size) : std::nullopt, contentColour()};
    }));
    setInheritedTextStyle(this, TextStyleSource([this](const QWidget&) {
        TextStyle style;
        style.colour = contentColour();
        return style;
    }));
}

Argb NavigationItem::contentColour() const
{
    const ThemeData* data = maybeTheme();
    if (!data)
        return 0xFF000000;
    return data->colourScheme()[selected_ ? ColourRole::primaryForeground : ColourRole::foreground];
}

void NavigationItem::setSelected(bool selected)
{
    if (selected == selected_)
        return;
    selected_ = selected;
    icon_->update();
    label_->update();
    update();
}

bool NavigationItem::showsLabel() const
{
    return NavigationRail::expandedAt(this);
}

QSize NavigationItem::sizeHint() const
{
    const QSize iconHint = icon_->sizeHint();
    const QSize labelHint = label_->sizeHint();
    int w = 2 * kItemPadding + iconHint.width();
    if (showsLabel())
        w += toInt(spacingOf(this)) + labelHint.width();
    return {w, 2 * kEntryPaddingY + 2 * kItemPadding + std::max(iconHint.height(), labelHint.height())};
}

void NavigationItem::relayout()
{
    const QRect inner = rect().adjusted(kItemPadding, kEntryPaddingY + kItemPadding, -kItemPadding,
                                        -kEntryPaddingY - kItemPadding);
    const QSize iconHint = icon_->sizeHint();
    const bool expanded = showsLabel();
    label_->setVisible(expanded);
    const int iconY = inner.top() + (inner.height() - iconHint.height()) / 2;
    if (!expanded) {
        icon_->setGeometry(inner.left() + (inner.width() - iconHint.width()) / 2, iconY, iconHint.width(),
                           iconHint.height());
        return;
    }
    icon_->setGeometry(inner.left(), iconY, iconHint.width(), iconHint.height());
    const int labelX = inner.left() + iconHint.width() + toInt(spacingOf(this));
    const int labelHeight = label_->sizeHint().height();
    label_->setGeometry(labelX, inner.top() + (inner.height() - labelHeight) / 2,
                        std::max(0, inner.right() + 1 - labelX), labelHeight);
}

void NavigationItem::paintEvent(QPaintEvent*)
{
    const ThemeData* data = maybeTheme();
    if (!selected_ || !data)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect().adjusted(0, kEntryPaddingY, 0, -kEntryPaddingY)), kEntryRadius, kEntryRadius);
    painter.fillPath(path, toQColor(data->colourScheme()[ColourRole::primary]));
}

void NavigationItem::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void NavigationItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (tapped(pressed_, event, this) && onChanged_)
        onChanged_(!selected_);
}

// ---- NavigationSlot

NavigationSlot::NavigationSlot(QWidget* leading, const QString& label, std::function<void()> onPressed,
                               Alignment alignment, QWidget* parent)
    : KitWidget(parent), leading_(leading), label_(new TextLabel(label, this)), onPressed_(std::move(onPressed)),
      alignment_(alignment)
{
    adoptChild(this, leading);
    label_->setElided(true);
}

bool NavigationSlot::showsLabel() const
{
    return NavigationRail::expandedAt(this);
}

QSize NavigationSlot::sizeHint() const
{
    const QSize leadingHint = leading_ ? leading_->sizeHint() : QSize(0, 0);
    const QSize labelHint = label_->sizeHint();
    int w = leadingHint.width();
    int h = leadingHint.height();
    if (showsLabel()) {
        w += toInt(spacingOf(this)) + labelHint.width();
        h = std::max(h, labelHint.height());
    }
    return {w, h + 2 * kEntryPaddingY};
}

void NavigationSlot::relayout()
{
    const QRect inner = rect().adjusted(0, kEntryPaddingY, 0, -kEntryPaddingY);
    const QSize leadingHint = leading_ ? leading_->sizeHint() : QSize(0, 0);
    const bool expanded = showsLabel();
    label_->setVisible(expanded);
    int x = inner.left();
    if (!expanded && alignment_.x == 0.0)
        x += (inner.width() - leadingHint.width()) / 2;
    if (leading_)
        leading_->setGeometry(x, inner.top() + (inner.height() - leadingHint.height()) / 2, leadingHint.width(),
                              leadingHint.height());
    if (expanded) {
        const int labelX = x + leadingHint.width() + toInt(spacingOf(this));
        const int labelHeight = label_->sizeHint().height();
        label_->setGeometry(labelX, inner.top() + (inner.height() - labelHeight) / 2,
                            std::max(0, inner.right() + 1 - labelX), labelHeight);
    }
}

void NavigationSlot::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void NavigationSlot::mouseReleaseEvent(QMouseEvent* event)
{
    if (tapped(pressed_, event, this) && onPressed_)
        onPressed_();
}

// ---- NavigationDivider

NavigationDivider::NavigationDivider(Argb colour, QWidget* parent) : KitWidget(parent), colour_(colour) {}

QSize NavigationDivider::sizeHint() const
{
    return {0, 1 + 2 * toInt(0.5 * spacingOf(this))};
}

void NavigationDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, toInt(0.5 * spacingOf(this)), width(), 1), toQColor(colour_));
}

} // namespace vel
