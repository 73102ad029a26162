/*
 * Lays out and paints a label-and-value row and a collapsible section that stacks widgets, and
 * keeps one in-process clipboard slot for property values. A row filters the events of its value
 * control, so a right press there opens the same menu as one on the row itself. A section paints
 * its frame, chevron and title, while its children live in an inner frame widget. A click on the
 * header only calls onToggle_; the collapsed state changes through setCollapsed(). Layout,
 * painting and hit-testing share the same rectangle helpers, so a change to those moves all three.
 */
#include "strale_ui/properties.h"

#include "strale_ui/context_menu.h"
#include "strale_ui/glyph_paint.h"
#include "strale_ui/surface.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {
constexpr int kLabelGap = 10;
constexpr int kChildGap = 4;
constexpr int kAfterLastChild = 8;
constexpr double kSectionRadius = 4.0;
// Left, top, right and bottom room outside the border. With none on top, sections stacked without
// spacing sit 4 px apart.
const EdgeInsets kSectionMargin{4, 0, 4, 4};
} // namespace

// ---- clipboard ----

PropertyClipboard::Slot& PropertyClipboard::slot()
{
    static Slot s;
    return s;
}

void PropertyClipboard::store(std::string typeKey, std::any value)
{
    slot().typeKey = std::move(typeKey);
    slot().value = std::move(value);
}

bool PropertyClipboard::canPaste(const std::string& typeKey)
{
    // An empty slot has no key and so matches nothing, not even an empty typeKey.
    return slot().typeKey && *slot().typeKey == typeKey;
}

void PropertyClipboard::clear()
{
    slot() = {};
}

void clearKeyboardFocus()
{
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
}

// ---- row ----

PropertyRow::PropertyRow(QString label, QWidget* value, std::optional<PropertyRowActions> actions, QWidget* parent)
    : KitWidget(parent), label_(std::move(label)), value_(value), actions_(std::move(actions))
{
    adoptChild(this, value);
    watch(value);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PropertyRow::watch(QWidget* widget)
{
    // A secondary press anywhere on the row opens its menu, also over the value control.
    if (!widget)
        return;
    // A press goes to the innermost widget under the pointer, so every descendant needs the
    // filter. Qt keeps one entry per filter object, so watching a widget again does not double the
    // menu.
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->installEventFilter(this);
}

void PropertyRow::setColourScheme(std::optional<ColourScheme> scheme)
{
    scheme_ = std::move(scheme);
    update();
}

void PropertyRow::setLabelFraction(double fraction)
{
    labelFraction_ = fraction;
    // This moves the value control, so a repaint alone, as for the colours, would not do.
    rebuild();
}

void PropertyRow::setValueOnly(bool valueOnly)
{
    valueOnly_ = valueOnly;
    rebuild();
}

void PropertyRow::setActions(std::optional<PropertyRowActions> actions)
{
    // Nothing to repaint: the actions show only in the menu, which reads them when it opens.
    actions_ = std::move(actions);
}

EdgeInsets PropertyRow::padding() const
{
    const ThemeData* theme = maybeTheme();
    const double x = theme ? theme->density().controlPaddingX : 10.0;
    return {x, 0, x, 0};
}

QRect PropertyRow::labelRect() const
{
    if (valueOnly_)
        return {};
    const EdgeInsets pad = padding();
    const double available = std::max(0.0, width() - pad.left - pad.right);
    // The 10 taken off matches kLabelGap, so the value starts exactly at the fraction. At width
    // 320 with padding 10 and a fraction of 0.4, available is 300 and the label 110 wide, and the
    // value starts at 10 + 110 + 10 = 130, which is 10 + 0.4 * 300.
    const double w = std::clamp(labelFraction_ * available - 10.0, 0.0, available);
    return QRect(static_cast<int>(pad.left), 0, static_cast<int>(std::round(w)), height());
}

QSize PropertyRow::sizeHint() const
{
    const ThemeData* theme = maybeTheme();
    const int control = theme ? static_cast<int>(theme->density().controlHeight) : 23;
    const QSize value = value_ ? value_->sizeHint() : QSize();
    const EdgeInsets pad = padding();
    // The label counts as 100 px whatever its text, as labelRect() sizes it by fraction and not by
    // content.
    return {static_cast<int>(pad.left + pad.right) + value.width() + (valueOnly_ ? 0 : 100 + kLabelGap),
            std::max(control, value.height())};
}

QSize PropertyRow::minimumSizeHint() const
{
    // A minimum width of 0 lets a narrow panel squeeze the row, while the height stays fixed.
    return {0, sizeHint().height()};
}

void PropertyRow::relayout()
{
    if (!value_)
        return;
    const EdgeInsets pad = padding();
    const int left = static_cast<int>(pad.left);
    const int right = width() - static_cast<int>(pad.right);
    if (valueOnly_) {
        value_->setGeometry(left, 0, std::max(0, right - left), height());
        return;
    }
    const QRect label = labelRect();
    // QRect::right() is left + width - 1, hence the + 1.
    const int x = label.right() + 1 + kLabelGap;
    value_->setGeometry(x, 0, std::max(0, right - x), height());
}

void PropertyRow::paintEvent(QPaintEvent*)
{
    if (valueOnly_ || label_.isEmpty())
        return;
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    const QRect box = labelRect();
    if (box.width() <= 0)
        return;
    TextStyle style = inheritedTextStyle(this);
    style.colour = (scheme_ ? *scheme_ : theme->colourScheme())[ColourRole::sectionForeground];
    QPainter painter(this);
    paintTextLine(painter, QRectF(box), label_, style, Qt::AlignRight, true);
}

void PropertyRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && actions_) {
        event->accept();
        openActionsMenu(event->globalPosition().toPoint());
        return;
    }
    KitWidget::mousePressEvent(event);
}

bool PropertyRow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && actions_) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            openActionsMenu(mouse->globalPosition().toPoint());
            // Consumes the press, so the value control does not act on it as well.
            return true;
        }
    }
    // Widgets that join the value control later are watched too, and the filter put on each then
    // reports its own new children.
    if (event->type() == QEvent::ChildAdded)
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            watch(child);
    return KitWidget::eventFilter(watched, event);
}

void PropertyRow::openActionsMenu(QPoint globalPosition)
{
    // Both callers check actions_ before this dereference. The menu's handlers hold their own
    // copies of the functions, so a setActions() while the menu is open does not affect them.
    // Whether Reset and Paste are enabled is settled once, at opening.
    const PropertyRowActions actions = *actions_;
    std::vector<MenuItem> items{
        MenuButton{.label = QStringLiteral("Reset to Default"),
                   .onPressed = [reset = actions.reset](QWidget*) { reset(); },
                   .leading = "rotate-ccw",
                   .enabled = actions.canReset},
        MenuButton{.label = QStringLiteral("Copy"), .onPressed = [copy = actions.copy](QWidget*) { copy(); }, .leading = "copy"},
        MenuButton{.label = QStringLiteral("Paste"),
                   .onPressed = [paste = actions.paste](QWidget*) { paste(); },
                   .leading = "clipboard-paste",
                   .enabled = actions.canPaste && actions.canPaste()},
    };
    menu_ = showContextMenu(this, globalPosition, std::move(items), [] {});
}

// ---- section ----

PropertiesSection::PropertiesSection(QString title, std::vector<QWidget*> children, bool collapsed,
                                     std::function<void()> onToggle, QWidget* parent, Clock& clock, Scheduler& scheduler)
    : KitWidget(parent), title_(std::move(title)), frame_(new QWidget(this)), collapsed_(collapsed),
      onToggle_(std::move(onToggle)), turn_(kTurnMillis, clock, scheduler)
{
    for (QWidget* child : children) {
        adoptChild(frame_, child);
        children_.emplace_back(child);
    }
    // Set directly and before the listener is attached, so a section that starts collapsed shows
    // its chevron already turned.
    turn_.setValue(collapsed ? 1.0 : 0.0);
    turnListener_ = turn_.addListener([this] { update(); });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Clicks on the frame's empty parts reach the header.
    frame_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void PropertiesSection::setCollapsed(bool collapsed)
{
    if (collapsed == collapsed_)
        return;
    collapsed_ = collapsed;
    // Only the chevron is animated. The content appears or goes at once, because contentHeight()
    // and relayout() go by collapsed_.
    if (collapsed)
        turn_.forward();
    else
        turn_.reverse();
    rebuild();
}

void PropertiesSection::setColourScheme(std::optional<ColourScheme> scheme)
{
    scheme_ = std::move(scheme);
    update();
}

const ColourScheme& PropertiesSection::scheme() const
{
    // paintEvent() makes sure there is a theme before it calls this.
    return scheme_ ? *scheme_ : theme().colourScheme();
}

double PropertiesSection::chevronTurn() const
{
    // 0 leaves the chevron pointing down (open); -90 turns it anticlockwise to point right
    // (collapsed).
    return -90.0 * turn_.value();
}

int PropertiesSection::headerHeight() const
{
    const ThemeData* t = maybeTheme();
    return t ? static_cast<int>(std::round(t->density().controlHeight)) : 23;
}

int PropertiesSection::contentHeight(int innerWidth) const
{
    if (collapsed_)
        return 0;
    int height = 0;
    int shown = 0;
    for (const auto& child : children_) {
        if (!child)
            continue;
        // The gap goes before each child but the first. Two children 23 high give 23 + 4 + 23 =
        // 50, and 58 with the space after the last.
        height += (shown++ > 0 ? kChildGap : 0) +
                  (child->hasHeightForWidth() ? child->heightForWidth(innerWidth) : child->sizeHint().height());
    }
    return shown > 0 ? height + kAfterLastChild : 0;
}

QRect PropertiesSection::frameRect() const
{
    return QRect(static_cast<int>(kSectionMargin.left), static_cast<int>(kSectionMargin.top),
                 std::max(0, width() - static_cast<int>(kSectionMargin.left + kSectionMargin.right)),
                 std::max(0, height() - static_cast<int>(kSectionMargin.top + kSectionMargin.bottom)));
}

QRect PropertiesSection::headerRect() const
{
    // Inside the 1-px border.
    const QRect frame = frameRect();
    return {frame.left() + 1, frame.top() + 1, std::max(0, frame.width() - 2), headerHeight()};
}

int PropertiesSection::heightForWidth(int width) const
{
    const int inner = std::max(0, width - static_cast<int>(kSectionMargin.left + kSectionMargin.right));
    // The 2 is the border above and below, and inner - 2 the width between the side borders, which
    // relayout() gives the children. Without a theme, two children 23 high make 4 + 2 + 23 + 58 =
    // 87.
    return static_cast<int>(kSectionMargin.top + kSectionMargin.bottom) + 2 + headerHeight() + contentHeight(inner - 2);
}

QSize PropertiesSection::sizeHint() const
{
    int width = 200;
    // Children count while collapsed too, so that toggling does not change the hinted width.
    for (const auto& child : children_)
        if (child)
            width = std::max(width, child->sizeHint().width() + 8);
    return {width, heightForWidth(width)};
}

QSize PropertiesSection::minimumSizeHint() const
{
    return {0, heightForWidth(width())};
}

void PropertiesSection::relayout()
{
    // The children sit inside the border, clipped to its inner rounded rectangle.
    const QRect frame = frameRect().adjusted(1, 1, -1, -1);
    frame_->setGeometry(frame);
    // The mask is in the frame's own coordinates, so only its size matters. The radius is 3: the
    // outer 4 less the 1-px border.
    frame_->setMask(roundedRectRegion(frame.size(), BorderRadius::circular(kSectionRadius - 1.0)));
    // The inner frame also covers the header, so the children start below it.
    int y = headerHeight();
    bool first = true;
    for (const auto& child : children_) {
        if (!child)
            continue;
        child->setVisible(!collapsed_);
        if (collapsed_)
            continue;
        if (!first)
            y += kChildGap;
        first = false;
        // Must stay the same rule as in contentHeight(), or the children would no longer fit the
        // height the section asks for.
        const int h = child->hasHeightForWidth() ? child->heightForWidth(frame.width()) : child->sizeHint().height();
        child->setGeometry(0, y, frame.width(), h);
        y += h;
    }
    // The frame lies over the section; its own paint is the section's.
    frame_->lower();
}

void PropertiesSection::paintEvent(QPaintEvent*)
{
    const ThemeData* t = maybeTheme();
    if (!t)
        return;
    const ColourScheme& s = scheme();
    const QRectF frame(frameRect());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(s[ColourRole::section]));
    painter.drawRoundedRect(frame, kSectionRadius, kSectionRadius);

    const Density& d = t->density();
    const QRectF header(headerRect());
    const double icon = t->iconTheme().small.size;
    const QRectF chevron(header.left() + d.controlPaddingX, header.top() + d.controlPaddingY(), icon,
                         header.height() - 2.0 * d.controlPaddingY());
    painter.save();
    // With the origin at the chevron's centre, and the glyph's box centred on it, the rotation
    // turns the glyph in place. The restore below keeps the title upright.
    painter.translate(chevron.center());
    painter.rotate(chevronTurn());
    paintIconGlyph(painter, QRectF(-icon / 2.0, -chevron.height() / 2.0, icon, chevron.height()), "chevron-down", icon,
                   toQColor(s[ColourRole::mutedForeground]));
    painter.restore();
    TextStyle title = inheritedTextStyle(this);
    title.weight = 600;
    title.colour = s[ColourRole::sectionForeground];
    const double x = chevron.right() + 6.0;
    // The title runs from 6 px after the chevron to the right padding; in a very narrow section
    // its width stops at 0.
    paintTextLine(painter, QRectF(x, chevron.top(), std::max(0.0, header.right() - d.controlPaddingX - x), chevron.height()),
                  title_, title, Qt::AlignLeft, true);

    QPen border(toQColor(s[ColourRole::sectionBorder]));
    border.setWidthF(1.0);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // A 1-px pen straddles its path, so moving the path in by half a pixel puts the line on whole
    // pixels along the frame's edge. Drawn last, it lies over the fill.
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), kSectionRadius - 0.5, kSectionRadius - 0.5);
}

void PropertiesSection::mousePressEvent(QMouseEvent* event)
{
    // A press with another button or below the header clears the flag, so its release cannot
    // toggle.
    headerPressed_ = event->button() == Qt::LeftButton && headerRect().contains(event->position().toPoint());
    // Accepting keeps the press from travelling on to the parent widget.
    event->accept();
}

void PropertiesSection::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Press and release must both fall on the header; dragging off it before letting go cancels
    // the click.
    const bool tap = headerPressed_ && headerRect().contains(event->position().toPoint());
    // Reset before the callback, so that one press toggles at most once.
    headerPressed_ = false;
    if (tap && onToggle_)
        onToggle_();
}

} // namespace vel
