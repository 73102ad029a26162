/*
 * Draws and runs a family of buttons: a push button with preset looks, an on/off toggle and a
 * group that joins its children into one strip. Input handlers change a button's state flags
 * through updateState, and stylesChanged then restyles the labels and icons inside and repaints.
 * Box, text style, icon style and padding are worked out on demand from the theme, the style and
 * those flags. Changes that can affect size also call rebuild. A button finds its group by walking
 * up its parents, and its focus ring is a sibling widget that has to be moved, hidden and deleted
 * along with it.
 */
#include "strale_ui/button.h"

#include "strale_ui/icon_label.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr double kButtonRadius = 6.0;
// Width of the ring at full progress. It also sets the margin of the ring's widget, so the painted
// band fits inside it at every stage of the animation.
constexpr double kRingWidth = 3.0;

// Rounds to the nearest pixel with halves going away from zero, so 2.5 becomes 3. Sums of insets
// are rounded once as a whole, not term by term, to keep sizeHint and relayout in agreement.
int px(double v)
{
    return static_cast<int>(std::lround(v));
}

TextStyle controlLabelStyle(const ThemeData& theme, Argb colour)
{
    TextStyle style = theme.typography().controlText;
    style.weight = 500;
    style.colour = colour;
    return style;
}

} // namespace

// The parent takes ownership. Qt hides a widget when its parent changes, so under a parent that is
// already on screen the child has to be shown again here.
void attachChild(QWidget* parent, QWidget* child)
{
    if (!child)
        return;
    child->setParent(parent);
    // A child not hidden on purpose shows when its parent does.
    if (parent->isVisible())
        child->show();
}

// The slot owns its widget: the old one is deleted at once, so a pointer to it held elsewhere
// dangles. Passing the current child again changes nothing and must not reach the delete, which
// would destroy the widget being set. The result tells the caller whether a rebuild is due; a null
// child empties the slot.
bool replaceChild(QWidget* parent, QPointer<QWidget>& slot, QWidget* child)
{
    if (slot == child)
        return false;
    delete slot;
    slot = child;
    attachChild(parent, child);
    return true;
}

// Unlike replaceChild, this gives the child the parent's present rectangle and shows it straight
// away. The geometry is set once, so a later resize of the parent has to be passed on by the
// caller.
bool replaceFillingChild(QWidget* parent, QPointer<QWidget>& slot, QWidget* child)
{
    if (slot == child)
        return false;
    delete slot;
    slot = child;
    if (child) {
        child->setParent(parent);
        child->setGeometry(parent->rect());
        child->show();
    }
    return true;
}

bool WidgetStates::has(WidgetState state) const
{
    switch (state) {
    case WidgetState::hovered: return hovered;
    case WidgetState::pressed: return pressed;
    case WidgetState::focused: return focused;
    case WidgetState::disabled: return disabled;
    case WidgetState::selected: return selected;
    }
    return false;
}

void WidgetStates::set(WidgetState state, bool on)
{
    switch (state) {
    case WidgetState::hovered: hovered = on; break;
    case WidgetState::pressed: pressed = on; break;
    case WidgetState::focused: focused = on; break;
    case WidgetState::disabled: disabled = on; break;
    case WidgetState::selected: selected = on; break;
    }
}

// One width serves the sides that are switched on; the others give 0. Alpha is not looked at, so a
// fully transparent border still takes its room and the content does not shift when the colour
// changes.
EdgeInsets BoxDecoration::borderInsets() const
{
    if (!border || borderWidth <= 0.0)
        return {};
    return {sides.left ? borderWidth : 0.0, sides.top ? borderWidth : 0.0, sides.right ? borderWidth : 0.0,
            sides.bottom ? borderWidth : 0.0};
}

// The border lies inside `rect` and is filled as the area between two rounded boxes instead of
// being stroked, which lets single sides be left out. The fill goes first and covers the whole
// box, so a translucent border blends with it.
void paintBoxDecoration(QPainter& painter, const QRectF& rect, const BoxDecoration& decoration)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outer = roundedRectPath(rect, decoration.radius);
    if (qAlpha(decoration.fill) != 0)
        painter.fillPath(outer, toQColor(decoration.fill));
    const EdgeInsets in = decoration.borderInsets();
    if (decoration.border && qAlpha(*decoration.border) != 0 && (in.left + in.top + in.right + in.bottom) > 0.0) {
        const QRectF inner = rect.adjusted(in.left, in.top, -in.right, -in.bottom);
        const BorderRadius& r = decoration.radius;
        // Each inner corner shrinks by the thicker of its two adjoining sides, to keep the band
        // even around the curve. A radius of 6 with a border of 1 gives 5 inside; a border thicker
        // than the radius gives a square inner corner.
        const BorderRadius innerRadius{std::max(0.0, r.topLeft - std::max(in.left, in.top)),
                                       std::max(0.0, r.topRight - std::max(in.right, in.top)),
                                       std::max(0.0, r.bottomRight - std::max(in.right, in.bottom)),
                                       std::max(0.0, r.bottomLeft - std::max(in.left, in.bottom))};
        // When the borders meet, no inner box is left and the whole outer shape is painted. A box
        // 10 wide with sides of 6 would have an inner width of -2.
        QPainterPath ring = outer;
        if (inner.width() > 0.0 && inner.height() > 0.0)
            ring = outer.subtracted(roundedRectPath(inner, innerRadius));
        painter.fillPath(ring, toQColor(*decoration.border));
    }
    painter.restore();
}

// Has to name the same variants that get a border in buttonDecoration, because
// resolveControlPadding takes the border's pixel off the padding for them.
bool isBordered(ButtonVariance variance)
{
    return variance == ButtonVariance::primary || variance == ButtonVariance::secondary ||
           variance == ButtonVariance::outline;
}

// Only `disabled` and `hovered` change the box; the pressed, focused and selected flags have no
// effect here. Where a variant handles both, disabled wins. Ghost and destructive set no border,
// so their borderInsets are empty.
BoxDecoration buttonDecoration(ButtonVariance variance, const ThemeData& theme, const WidgetStates& s)
{
    const ColourScheme& c = theme.colourScheme();
    BoxDecoration d;
    d.radius = BorderRadius::circular(kButtonRadius);
    switch (variance) {
    case ButtonVariance::primary:
        d.fill = s.disabled ? c[ColourRole::mutedForeground]
                            : (s.hovered ? c[ColourRole::primaryHovered] : c[ColourRole::primary]);
        d.border = c[ColourRole::controlBorder];
        break;
    case ButtonVariance::secondary:
        // A disabled button gets no hover, so it shows `secondary`.
        d.fill = s.hovered ? c[ColourRole::secondaryHovered] : c[ColourRole::secondary];
        d.border = c[ColourRole::controlBorder];
        break;
    case ButtonVariance::outline:
        d.fill = s.disabled ? c[ColourRole::input] : (s.hovered ? c[ColourRole::inputHovered] : c[ColourRole::input]);
        d.border = c[ColourRole::controlBorder];
        break;
    case ButtonVariance::ghost:
        d.fill = !s.disabled && s.hovered ? scaleAlpha(c[ColourRole::muted], 0.8) : scaleAlpha(c[ColourRole::muted], 0.0);
        break;
    case ButtonVariance::destructive:
        d.fill = s.disabled ? c[ColourRole::primaryForeground]
                            : scaleAlpha(c[ColourRole::destructive], s.hovered ? 0.8 : 0.5);
        break;
    }
    return d;
}

namespace {

// The primary label keeps its colour when disabled because buttonDecoration changes the fill
// behind it instead. The other variants switch to the muted foreground.
Argb labelColour(ButtonVariance variance, const ColourScheme& c, const WidgetStates& s)
{
    switch (variance) {
    case ButtonVariance::primary: return c[ColourRole::primaryForeground];
    case ButtonVariance::secondary:
        return s.disabled ? c[ColourRole::mutedForeground] : c[ColourRole::secondaryForeground];
    case ButtonVariance::outline:
    case ButtonVariance::ghost: return s.disabled ? c[ColourRole::mutedForeground] : c[ColourRole::foreground];
    case ButtonVariance::destructive: return s.disabled ? c[ColourRole::mutedForeground] : 0xFFFFFFFF;
    }
    return c[ColourRole::foreground];
}

} // namespace

TextStyle buttonTextStyle(ButtonVariance variance, const ThemeData& theme, const WidgetStates& states)
{
    return controlLabelStyle(theme, labelColour(variance, theme.colourScheme(), states));
}

// Icons share the label's colour except in the outline variant, where they are muted in every
// state. The size comes from the theme's small icon and may be unset, which ButtonStyle::iconTheme
// allows for.
IconStyle buttonIconTheme(ButtonVariance variance, const ThemeData& theme, const WidgetStates& states)
{
    const ColourScheme& c = theme.colourScheme();
    const Argb colour =
        variance == ButtonVariance::outline ? c[ColourRole::mutedForeground] : labelColour(variance, c, states);
    return {theme.iconTheme().small.size, colour};
}

Qt::CursorShape buttonMouseCursor(const WidgetStates& states)
{
    return states.disabled ? Qt::ArrowCursor : Qt::PointingHandCursor;
}

// If the theme is already in the wanted mode, its own density is used, along with any values
// customised there. The built-in compact or normal density steps in only when the modes differ.
const Density& ButtonDensity::density(const ThemeData& theme) const
{
    const Density& own = theme.density();
    const bool ownIsCompact = own.mode == DensityMode::compact;
    if (ownIsCompact == compact)
        return own;
    return compact ? Density::compact() : Density::normal();
}

EdgeInsets ButtonDensity::resolve(const ThemeData& theme) const
{
    return density(theme).buttonPadding();
}

// Takes the smallest side for all four, so a square icon makes a square button: padding of 12
// across and 6 down becomes 6 all round.
EdgeInsets ButtonDensity::resolveIcon(const ThemeData& theme) const
{
    const EdgeInsets p = resolve(theme);
    const double side = std::min({p.left, p.top, p.right, p.bottom});
    return {side, side, side, side};
}

ButtonDensity defaultButtonDensity(const ThemeData& theme)
{
    return {theme.density().mode != DensityMode::normal};
}

// Without an explicit density the theme's mode decides. Scaling comes before the border's pixel is
// taken off, so that pixel is not scaled: a side of 8 at scale 1.5 is 12, then 11 when bordered.
// Sides stop at 0.
EdgeInsets resolveControlPadding(const ThemeData& theme, std::optional<ButtonDensity> density, bool bordered,
                                 bool squarePadding, double sizeScale)
{
    const ButtonDensity d = density.value_or(defaultButtonDensity(theme));
    EdgeInsets p = squarePadding ? d.resolveIcon(theme) : d.resolve(theme);
    p = {p.left * sizeScale, p.top * sizeScale, p.right * sizeScale, p.bottom * sizeScale};
    if (bordered) {
        const auto less = [](double v) { return std::max(0.0, v - 1.0); };
        p = {less(p.left), less(p.top), less(p.right), less(p.bottom)};
    }
    return p;
}

// New overrides are chained after those already present: the old one runs first and its result is
// handed to the new one. An empty argument leaves the existing override in place.
ButtonStyle ButtonStyle::copyWith(TextStyleOverride textStyle, IconStyleOverride iconTheme) const
{
    ButtonStyle copy = *this;
    // The lambdas capture this copy by value, since the returned style can outlive the object it
    // was made from.
    const ButtonStyle base = *this;
    if (textStyle)
        copy.textStyleOverride = [base, textStyle](const ThemeData& theme, const WidgetStates& s, const TextStyle& v) {
            return textStyle(theme, s, base.textStyleOverride ? base.textStyleOverride(theme, s, v) : v);
        };
    if (iconTheme)
        copy.iconStyleOverride = [base, iconTheme](const ThemeData& theme, const WidgetStates& s, const IconStyle& v) {
            return iconTheme(theme, s, base.iconStyleOverride ? base.iconStyleOverride(theme, s, v) : v);
        };
    return copy;
}

// Rectangular styles drop the radius after the variant has been resolved, so colours and border
// stay as they were.
BoxDecoration ButtonStyle::decoration(const ThemeData& theme, const WidgetStates& states) const
{
    BoxDecoration decoration = buttonDecoration(variance, theme, states);
    if (rectangular)
        decoration.radius = {};
    return decoration;
}

// The scale is applied before the override, which therefore sees the final size and may replace
// it.
TextStyle ButtonStyle::textStyle(const QWidget* context, const ThemeData& theme, const WidgetStates& states) const
{
    TextStyle style = buttonTextStyle(variance, theme, states);
    if (scale != 1.0) {
        // Scaling needs a real number, so an unset size is looked up from the context and then
        // from the default. At scale 1.0 it stays unset and is left to be inherited as usual.
        const double size = style.size ? *style.size
                                       : (context ? inheritedTextStyle(context).size.value_or(kDefaultTextSize)
                                                  : kDefaultTextSize);
        style.size = size * scale;
    }
    return textStyleOverride ? textStyleOverride(theme, states, style) : style;
}

// Works like textStyle, with 24 as the last resort for the size: at scale 1.5 that gives 36.
IconStyle ButtonStyle::iconTheme(const QWidget* context, const ThemeData& theme, const WidgetStates& states) const
{
    IconStyle style = buttonIconTheme(variance, theme, states);
    if (scale != 1.0) {
        double size = 24.0;
        if (style.size)
            size = *style.size;
        else if (context)
            if (auto inherited = inheritedIconStyle(context); inherited && inherited->size)
                size = *inherited->size;
        style.size = size * scale;
    }
    return iconStyleOverride ? iconStyleOverride(theme, states, style) : style;
}

// An explicit padding is taken as it is; neither the scale nor the border's pixel is applied to
// it.
EdgeInsets ButtonStyle::resolvePadding(const ThemeData& theme) const
{
    if (padding)
        return *padding;
    return resolveControlPadding(theme, density, isBordered(variance), squarePadding, scale);
}

// The ring around a focused button. It lives beside the button, in the button's parent, so that it can
// reach outside the button's box without making the button any bigger, and it takes no pointer input.
class FocusRing : public QWidget {
public:
    // The button must have a parent by now, or the ring would become a window of its own;
    // ensureRing checks this first.
    explicit FocusRing(Button* button) : QWidget(button->parentWidget()), button_(button)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

    // Brings geometry, visibility and stacking in line with the button. It runs on each animation
    // step and whenever the button moves, is laid out, shown or hidden. At progress 0 the ring is
    // hidden, which is how it disappears once the reverse animation ends.
    void place()
    {
        if (!button_)
            return;
        const int m = static_cast<int>(std::ceil(kRingWidth));
        setGeometry(button_->geometry().adjusted(-m, -m, m, m));
        setVisible(button_->isVisible() && button_->focusRingProgress() > 0.0);
        // Siblings added or raised later would otherwise cover the ring.
        raise();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!button_)
            return;
        const ThemeData* theme = StraleTheme::maybeOf(button_);
        const double t = button_->focusRingProgress();
        if (!theme || t <= 0.0)
            return;
        const int m = static_cast<int>(std::ceil(kRingWidth));
        // The button's box in the ring's own coordinates: place() grew the widget by the same
        // margin, so the button starts at (m, m).
        const QRectF box(m, m, button_->width(), button_->height());
        const double grow = kRingWidth * t;
        const BorderRadius r = button_->currentDecoration().radius;
        BoxDecoration ring;
        ring.border = scaleAlpha(theme->colourScheme()[ColourRole::ring], 0.5);
        ring.borderWidth = grow;
        // The outer radius is the button's plus the full ring width. At full progress a radius of
        // 6 becomes 9, and paintBoxDecoration takes off the band of 3, so the inner edge follows
        // the button's own corner of 6.
        ring.radius = {r.topLeft + kRingWidth, r.topRight + kRingWidth, r.bottomRight + kRingWidth,
                       r.bottomLeft + kRingWidth};
        QPainter painter(this);
        paintBoxDecoration(painter, box.adjusted(-grow, -grow, grow, grow), ring);
    }

private:
    QPointer<Button> button_;
};

// The style sources are installed before setChild, so the child is attached to a button that
// already supplies them. They read states_ on each call and thus need no reinstalling when a state
// changes. The closing applyEnabled derives the first disabled flag, focus policy and cursor from
// the callback.
Button::Button(QWidget* child, ButtonStyle style, std::function<void()> onPressed, QWidget* parent)
    : KitWidget(parent), onPressed_(std::move(onPressed)), style_(std::move(style)), clock_(&systemClock()),
      scheduler_(&qtScheduler())
{
    // Fixed in both directions, so a ButtonGroup gives a button its hinted length unless the
    // policy is changed to an expanding one.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Labels and icons below take the look's text style and icon theme for the states as they are now.
    setInheritedTextStyle(this, TextStyleSource([](const QWidget& scope) {
        const auto& button = static_cast<const Button&>(scope);
        const ThemeData* theme = StraleTheme::maybeOf(&button);
        if (!theme)
            return TextStyle{};
        // The parent is passed as context, not the button, so that a lookup of the inherited size
        // starts above the source being evaluated here.
        return button.effectiveStyle().textStyle(button.parentWidget(), *theme, button.states_);
    }));
    setInheritedIconStyle(this, IconStyleSource([](const QWidget& scope) {
        const auto& button = static_cast<const Button&>(scope);
        const ThemeData* theme = StraleTheme::maybeOf(&button);
        if (!theme)
            return IconStyle{};
        return button.effectiveStyle().iconTheme(button.parentWidget(), *theme, button.states_);
    }));
    setChild(child);
    applyEnabled();
}

Button::Button(const QString& label, ButtonStyle style, std::function<void()> onPressed, QWidget* parent)
    : Button(new TextLabel(label), std::move(style), std::move(onPressed), parent)
{
}

Button::~Button()
{
    // The ring is a child of the button's parent, so Qt would not delete it together with the
    // button.
    delete ringLayer_;
}

void Button::setChild(QWidget* child)
{
    if (replaceChild(this, child_, child))
        rebuild();
}

void Button::setLeading(QWidget* leading)
{
    if (replaceChild(this, leading_, leading))
        rebuild();
}

void Button::setTrailing(QWidget* trailing)
{
    if (replaceChild(this, trailing_, trailing))
        rebuild();
}

// Whether there is a callback decides if the button is active, unless setEnabledFlag has settled
// it, so the enabled state is derived again.
void Button::setOnPressed(std::function<void()> onPressed)
{
    onPressed_ = std::move(onPressed);
    applyEnabled();
}

void Button::setEnabledFlag(std::optional<bool> enabled)
{
    enabled_ = enabled;
    applyEnabled();
}

void Button::setAlignment(std::optional<Alignment> alignment)
{
    alignment_ = alignment;
    rebuild();
}

void Button::setVariance(ButtonVariance variance)
{
    if (style_.variance == variance)
        return;
    ButtonStyle style = style_;
    style.variance = variance;
    setStyle(std::move(style));
}

// A style can change padding, scale and border, so restyling is not enough and the layout is
// rebuilt too.
void Button::setStyle(ButtonStyle style)
{
    style_ = std::move(style);
    stylesChanged();
    rebuild();
}

// Both objects are kept as pointers and have to outlive their use by the button. The listener is
// dropped before the controller it was registered with; ensureRing builds a new controller on the
// new clock when one is next needed.
void Button::setAnimationClock(Clock& clock, Scheduler& scheduler)
{
    clock_ = &clock;
    scheduler_ = &scheduler;
    ringListener_ = {};
    ring_.reset();
}

// An explicit flag beats the callback. A button flagged as enabled without a callback looks active
// and takes focus, but activate has nothing to call.
bool Button::isActive() const
{
    return enabled_.value_or(static_cast<bool>(onPressed_));
}

void Button::setTabFocusable(bool focusable)
{
    if (focusable == tabFocusable_)
        return;
    tabFocusable_ = focusable;
    applyEnabled();
}

// Brings focus policy, focus, hover, the disabled flag and the cursor in line with isActive;
// whatever feeds isActive or tabFocusable_ has to call it afterwards.
void Button::applyEnabled()
{
    const bool active = isActive();
    // TabFocus leaves out click focus, so pressing the button with the mouse does not take focus
    // from elsewhere.
    setFocusPolicy(active && tabFocusable_ ? Qt::TabFocus : Qt::NoFocus);
    // Changing the policy does not take away focus the button already has.
    if (!active && hasFocus())
        clearFocus();
    // Written directly, so that the stylesChanged below announces both changes at once. The
    // secondary look depends on it, as it tests hover without testing disabled.
    if (!active && states_.hovered)
        states_.hovered = false;
    if (states_.disabled != !active) {
        states_.disabled = !active;
        stylesChanged();
    }
    // Needed even when the disabled flag has not changed, because stylesChanged is then skipped
    // and a newly built active button would keep the default cursor.
    setCursor(effectiveStyle().mouseCursor(states_));
}

// The way input events change a flag. A flag that already has the value stops here, which spares
// the descendants a restyle. While a paint or layout runs the change is queued, so the look cannot
// switch halfway through.
void Button::updateState(WidgetState state, bool on)
{
    if (busy_ > 0) {
        // Applied once the paint or layout is over; the queued call dies with the button.
        QMetaObject::invokeMethod(this, [this, state, on] { updateState(state, on); }, Qt::QueuedConnection);
        return;
    }
    if (states_.has(state) == on)
        return;
    states_.set(state, on);
    stylesChanged();
}

// Does not lay anything out again; a caller whose change can alter the size has to call rebuild as
// well. The signal comes last, when the cursor and the descendants are already up to date.
void Button::stylesChanged()
{
    setCursor(effectiveStyle().mouseCursor(states_));
    restyleDescendants(this, StraleTheme::inheritedChangeEventType());
    update();
    emit statesChanged();
}

// The group has the last word, since it squares corners and drops shared borders of whatever the
// style produced. Painting, layout and the focus ring all read the box from here and so agree on
// it.
BoxDecoration Button::currentDecoration() const
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return {};
    BoxDecoration d = effectiveStyle().decoration(*theme, states_);
    if (auto scope = ButtonGroupScope::maybeOf(this))
        d = scope->applyTo(d);
    return d;
}

EdgeInsets Button::currentPadding() const
{
    const ThemeData* theme = maybeTheme();
    return theme ? effectiveStyle().resolvePadding(*theme) : EdgeInsets{};
}

double Button::focusRingProgress() const
{
    return ring_ ? ring_->value() : 0.0;
}

// Asks isActive again because the button may have been disabled between press and release.
void Button::activate()
{
    if (!isActive())
        return;
    if (onPressed_)
        onPressed_();
}

// Each side element brings its own gap. With no child between them one gap is too many: two icons
// of 16 with a gap of 8 give 16 + 16 + 8 + 8 - 8 = 40, and a lone icon gives 16.
QSize Button::contentSize() const
{
    const ThemeData* theme = maybeTheme();
    const int gap = theme ? px(theme->density().gap) : 0;
    int width = 0;
    int height = 0;
    int items = 0;
    for (const QWidget* w : {leading_.data(), child_.data(), trailing_.data()}) {
        if (!w)
            continue;
        const QSize hint = w->sizeHint().expandedTo(QSize(0, 0));
        width += hint.width();
        height = std::max(height, hint.height());
        ++items;
    }
    if (leading_)
        width += gap;
    if (trailing_)
        width += gap;
    if (!child_ && items > 0)
        width -= gap; // a gap stands only between two present elements
    return {std::max(0, width), height};
}

QSize Button::sizeHint() const
{
    if (!maybeTheme())
        return {0, 0};
    const EdgeInsets b = currentDecoration().borderInsets();
    const EdgeInsets p = currentPadding();
    const QSize content = contentSize();
    // Uses the same rounded sums as relayout, so a button given exactly its hint has exactly
    // contentSize left for its content. With content 40 wide, padding 11 and a border of 1, the
    // width is 64.
    return {content.width() + px(b.left + p.left + p.right + b.right),
            content.height() + px(b.top + p.top + p.bottom + b.bottom)};
}

// Leading and trailing elements take their hinted sizes at the two ends, and the child gets what
// lies between. The busy_ counter is raised throughout, so state changes caused by moving children
// are queued by updateState.
void Button::relayout()
{
    if (!maybeTheme())
        return;
    ++busy_;
    const EdgeInsets b = currentDecoration().borderInsets();
    const EdgeInsets p = currentPadding();
    const QRect area(px(b.left + p.left), px(b.top + p.top), std::max(0, width() - px(b.left + p.left + p.right + b.right)),
                     std::max(0, height() - px(b.top + p.top + p.bottom + b.bottom)));
    const int gap = px(theme().density().gap);
    // Centres vertically and returns the width used. An element taller than the area sticks out on
    // both sides: a height of 20 in an area of 16 starts 2 above it.
    const auto centred = [&area](QWidget* w, int x) {
        const QSize hint = w->sizeHint().expandedTo(QSize(0, 0));
        w->setGeometry(x, area.y() + (area.height() - hint.height()) / 2, hint.width(), hint.height());
        return hint.width();
    };
    int left = area.left();
    int right = area.left() + area.width();
    if (leading_)
        left += centred(leading_, left) + gap;
    if (trailing_) {
        const int w = trailing_->sizeHint().width();
        right -= w;
        centred(trailing_, right);
        right -= gap;
    }
    if (child_) {
        const QRect slot(left, area.y(), std::max(0, right - left), area.height());
        // With an alignment the child keeps its hinted size, cut to the slot, and is placed within
        // the spare room: a 40 by 16 child in a 100 by 20 slot has 60 by 4 to move in. Without one
        // it fills the slot.
        if (alignment_) {
            const QSize hint = child_->sizeHint().expandedTo(QSize(0, 0)).boundedTo(slot.size());
            const QPointF at = alignment_->alongSize(QSizeF(slot.width() - hint.width(), slot.height() - hint.height()));
            child_->setGeometry(QRect(slot.topLeft() + QPoint(px(at.x()), px(at.y())), hint));
        } else {
            child_->setGeometry(slot);
        }
    }
    placeRing();
    --busy_;
}

bool Button::event(QEvent* event)
{
    // The ring still sits in the old parent, so it is dropped, and made again in the new parent
    // only if focus is showing. The animation controller is kept, and with it the progress.
    if (event->type() == QEvent::ParentChange) {
        delete ringLayer_;
        if (states_.focused)
            ensureRing();
    }
    return KitWidget::event(event);
}

void Button::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    ++busy_;
    QPainter painter(this);
    paintBoxDecoration(painter, QRectF(rect()), currentDecoration());
    --busy_;
}

void Button::enterEvent(QEnterEvent*)
{
    if (isActive())
        updateState(WidgetState::hovered, true);
}

void Button::leaveEvent(QEvent*)
{
    updateState(WidgetState::hovered, false);
}

void Button::mousePressEvent(QMouseEvent* event)
{
    // Only primary presses are the button's; others (and every press on a disabled button) reach what
    // lies below, such as a property row's menu.
    if (event->button() != Qt::LeftButton || !isActive()) {
        event->ignore();
        return;
    }
    event->accept();
    updateState(WidgetState::pressed, true);
}

// Mouse events start out accepted, so moves without a press are explicitly passed on to the
// parent.
void Button::mouseMoveEvent(QMouseEvent* event)
{
    if (!states_.pressed)
        event->ignore();
}

// Qt keeps sending the mouse to the pressed widget, so the release arrives even when the pointer
// has left. Letting go outside the button clears the pressed state without activating, which lets
// the user back out. The callback runs last, after the state is cleared.
void Button::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !states_.pressed) {
        event->ignore();
        return;
    }
    updateState(WidgetState::pressed, false);
    if (rect().contains(event->position().toPoint()))
        activate();
}

void Button::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Auto-repeat is left out, so holding the key down activates once and not repeatedly.
    if (isActive() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
        !event->isAutoRepeat()) {
        event->accept();
        activate();
        return;
    }
    KitWidget::keyPressEvent(event);
}

// Controller and layer are made separately and only when missing: a change of parent deletes the
// layer but keeps the controller. Without a parent there is nowhere to put a layer, so only the
// controller is made.
void Button::ensureRing()
{
    if (!ring_) {
        ring_ = std::make_unique<AnimationController>(kFocusRingMillis, *clock_, *scheduler_);
        ringListener_ = ring_->addListener([this] { placeRing(); });
    }
    if (!ringLayer_ && parentWidget())
        ringLayer_ = new FocusRing(this);
}

void Button::placeRing()
{
    if (ringLayer_)
        ringLayer_->place();
}

void Button::focusInEvent(QFocusEvent* event)
{
    KitWidget::focusInEvent(event);
    // Only keyboard focus shows.
    if (event->reason() != Qt::TabFocusReason && event->reason() != Qt::BacktabFocusReason)
        return;
    updateState(WidgetState::focused, true);
    // Has to come before the next line, as the controller does not exist until the first keyboard
    // focus.
    ensureRing();
    ring_->forward();
    placeRing();
}

void Button::focusOutEvent(QFocusEvent* event)
{
    KitWidget::focusOutEvent(event);
    updateState(WidgetState::focused, false);
    // The layer stays while the ring shrinks; place() hides it when the progress reaches 0. If
    // focus never came from the keyboard there may be no controller to reverse.
    if (ring_)
        ring_->reverse();
}

void Button::moveEvent(QMoveEvent*)
{
    placeRing();
}

// The button already counts as invisible when this event arrives, so place() hides the ring, which
// as a sibling would otherwise stay on screen.
void Button::hideEvent(QHideEvent*)
{
    placeRing();
}

void Button::showEvent(QShowEvent*)
{
    placeRing();
}

PrimaryButton::PrimaryButton(const QString& label, std::function<void()> onPressed, QWidget* parent)
    : PrimaryButton(new TextLabel(label), std::move(onPressed), parent)
{
}

PrimaryButton::PrimaryButton(QWidget* child, std::function<void()> onPressed, QWidget* parent)
    : Button(child, ButtonStyle{ButtonVariance::primary}, std::move(onPressed), parent)
{
}

SecondaryButton::SecondaryButton(const QString& label, std::function<void()> onPressed, QWidget* leading,
                                 QWidget* parent)
    : SecondaryButton(new TextLabel(label), std::move(onPressed), leading, parent)
{
}

SecondaryButton::SecondaryButton(QWidget* child, std::function<void()> onPressed, QWidget* leading, QWidget* parent)
    : Button(child, ButtonStyle{ButtonVariance::secondary}, std::move(onPressed), parent)
{
    setLeading(leading);
}

OutlineButton::OutlineButton(const QString& label, std::function<void()> onPressed, QWidget* leading,
                             std::optional<Alignment> alignment, std::optional<ButtonDensity> density, QWidget* parent)
    : OutlineButton(new TextLabel(label), std::move(onPressed), leading, alignment, density, parent)
{
}

// An empty alignment lets the child fill the space between the side elements; an empty density
// follows the theme.
OutlineButton::OutlineButton(QWidget* child, std::function<void()> onPressed, QWidget* leading,
                             std::optional<Alignment> alignment, std::optional<ButtonDensity> density, QWidget* parent)
    : Button(child, ButtonStyle{ButtonVariance::outline, 1.0, density}, std::move(onPressed), parent)
{
    setLeading(leading);
    setAlignment(alignment);
}

GhostButton::GhostButton(const QString& label, std::function<void()> onPressed, QWidget* leading,
                         std::optional<Alignment> alignment, std::optional<ButtonDensity> density, QWidget* parent)
    : GhostButton(new TextLabel(label), std::move(onPressed), leading, alignment, density, parent)
{
}

GhostButton::GhostButton(QWidget* child, std::function<void()> onPressed, QWidget* leading,
                         std::optional<Alignment> alignment, std::optional<ButtonDensity> density, QWidget* parent)
    : Button(child, ButtonStyle{ButtonVariance::ghost, 1.0, density}, std::move(onPressed), parent)
{
    setLeading(leading);
    setAlignment(alignment);
}

// `options.size` goes into the style's scale, so it is a factor and not a pixel size. The centre
// alignment keeps the icon at its hinted size instead of stretching it over the slot.
IconButton::IconButton(QWidget* icon, std::function<void()> onPressed, Options options, QWidget* parent)
    : Button(icon, ButtonStyle{options.variance, options.size, options.density, true}, std::move(onPressed), parent)
{
    setLeading(options.leading);
    setAlignment(Alignment::center());
}

IconButton::IconButton(std::string_view icon, std::function<void()> onPressed, Options options, QWidget* parent)
    : IconButton(new IconLabel(icon), std::move(onPressed), options, parent)
{
}

// A press only reports the opposite value to onChanged_; value_ stays as it is until the owner
// calls setValue. The style is set again in this body because during the base constructor Toggle's
// own effectiveStyle is not yet in use.
Toggle::Toggle(QWidget* child, bool value, std::function<void(bool)> onChanged, ButtonStyle style, QWidget* parent)
    : Button(child, {}, {}, parent), value_(value), onChanged_(std::move(onChanged)), toggleStyle_(std::move(style))
{
    setOnPressed([this] {
        if (onChanged_)
            onChanged_(!value_);
    });
    updateState(WidgetState::selected, value_);
    setStyle(toggleStyle_);
}

void Toggle::setValue(bool value)
{
    if (value == value_)
        return;
    // Stored before updateState, since restyling asks effectiveStyle, which picks the look by
    // value_.
    value_ = value;
    updateState(WidgetState::selected, value);
    // The on and off looks can differ in border and padding, so the size may change as well.
    rebuild();
}

void Toggle::setToggleStyle(ButtonStyle style)
{
    toggleStyle_ = std::move(style);
    setStyle(toggleStyle_);
}

// While on, the look is the secondary variant with just the scale, density and rectangular flag of
// toggleStyle_. While off, toggleStyle_ applies, and its text and icons turn muted on hover;
// copyWith runs that step after overrides the style already has.
ButtonStyle Toggle::effectiveStyle() const
{
    if (value_) {
        ButtonStyle on{ButtonVariance::secondary, toggleStyle_.scale, toggleStyle_.density};
        on.rectangular = toggleStyle_.rectangular;
        return on;
    }
    return toggleStyle_.copyWith(
        [](const ThemeData& theme, const WidgetStates& s, const TextStyle& base) {
            TextStyle style = base;
            if (s.hovered)
                style.colour = theme.colourScheme()[ColourRole::mutedForeground];
            return style;
        },
        [](const ThemeData& theme, const WidgetStates& s, const IconStyle& base) {
            IconStyle style = base;
            if (s.hovered)
                style.colour = theme.colourScheme()[ColourRole::mutedForeground];
            return style;
        });
}

// The corner values are factors: 1 keeps a radius and 0 squares it, so 6 stays 6 or becomes 0.
BorderRadius ButtonGroupCorners::applyTo(const BorderRadius& radius) const
{
    return {radius.topLeft * topLeft, radius.topRight * topRight, radius.bottomRight * bottomRight,
            radius.bottomLeft * bottomLeft};
}

// Looks at each ancestor pair, so a button nested deep inside a group's child takes on that
// child's place in the group. The nearest group that yields a scope wins; one that yields none is
// passed over and the search goes on outwards.
std::optional<ButtonGroupScope> ButtonGroupScope::maybeOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (const auto* group = qobject_cast<const ButtonGroup*>(w->parentWidget()))
            if (auto scope = group->scopeOf(w))
                return scope;
    return std::nullopt;
}

// Children after the first give up the side facing their predecessor, so a joint shows one border
// line and not two.
BorderSides ButtonGroupScope::mergedBorder(BorderSides sides) const
{
    if (index == 0)
        return sides;
    if (axis == Qt::Horizontal)
        sides.left = false;
    else
        sides.top = false;
    return sides;
}

BoxDecoration ButtonGroupScope::applyTo(BoxDecoration decoration) const
{
    decoration.radius = corners.applyTo(decoration.radius);
    // A decoration that already leaves out a side has made its own choice, which is kept.
    if (decoration.sides.all())
        decoration.sides = mergedBorder(decoration.sides);
    return decoration;
}

ButtonGroup::ButtonGroup(std::vector<QWidget*> children, Qt::Orientation axis, bool expanded, QWidget* parent)
    : KitWidget(parent), axis_(axis), expanded_(expanded)
{
    setSizePolicy(axis == Qt::Horizontal ? QSizePolicy::Preferred : QSizePolicy::Fixed,
                  axis == Qt::Horizontal ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    setChildren(std::move(children));
}

// Takes ownership. Previous children absent from the new list are deleted, while those in both
// lists survive with their state. Null entries are skipped.
void ButtonGroup::setChildren(std::vector<QWidget*> children)
{
    for (const auto& old : children_)
        if (old && std::find(children.begin(), children.end(), old.data()) == children.end())
            delete old;
    children_.clear();
    for (QWidget* child : children) {
        if (!child)
            continue;
        attachChild(this, child);
        children_.emplace_back(child);
    }
    // Corners and borders of everything inside the children depend on their places.
    restyleDescendants(this, StraleTheme::inheritedChangeEventType());
    rebuild();
}

// Places are counted among children that still exist, so one destroyed elsewhere leaves no hole in
// the numbering. Hidden children still count. A lone child gets no scope and keeps its full
// corners and border.
std::optional<ButtonGroupScope> ButtonGroup::scopeOf(const QWidget* child) const
{
    std::vector<const QWidget*> live;
    for (const auto& c : children_)
        if (c)
            live.push_back(c.data());
    if (live.size() < 2)
        return std::nullopt;
    const auto it = std::find(live.begin(), live.end(), child);
    if (it == live.end())
        return std::nullopt;
    const int index = static_cast<int>(it - live.begin());
    const bool first = index == 0;
    const bool last = index + 1 == static_cast<int>(live.size());
    ButtonGroupScope scope;
    scope.axis = axis_;
    scope.index = index;
    // The two ends keep part of their corners, while a child in between gets four zeros and is
    // square. Being first is tested before being last.
    if (axis_ == Qt::Horizontal)
        scope.corners = first ? ButtonGroupCorners{1, 0, 1, 0} : last ? ButtonGroupCorners{0, 1, 0, 1}
                                                                      : ButtonGroupCorners{0, 0, 0, 0};
    else
        scope.corners = first ? ButtonGroupCorners{1, 1, 0, 0} : last ? ButtonGroupCorners{0, 0, 1, 1}
                                                                      : ButtonGroupCorners{0, 0, 0, 0};
    return scope;
}

// Lengths add up along the axis and the largest one counts across it: 40 by 24 beside 30 by 28
// gives 70 by 28.
QSize ButtonGroup::sizeHint() const
{
    int along = 0;
    int across = 0;
    for (const auto& c : children_) {
        if (!c)
            continue;
        const QSize hint = c->sizeHint().expandedTo(QSize(0, 0));
        along += axis_ == Qt::Horizontal ? hint.width() : hint.height();
        across = std::max(across, axis_ == Qt::Horizontal ? hint.height() : hint.width());
    }
    return axis_ == Qt::Horizontal ? QSize(along, across) : QSize(across, along);
}

// Children whose policy has Qt's expand flag share what the others leave; the others get their
// hinted length. Across the axis they all get the same thickness, which is the group's own when
// expanded and otherwise the largest hint.
void ButtonGroup::relayout()
{
    const bool horizontal = axis_ == Qt::Horizontal;
    const int total = horizontal ? width() : height();
    const int thickness = expanded_ ? (horizontal ? height() : width())
                                    : (horizontal ? sizeHint().height() : sizeHint().width());
    std::vector<QWidget*> live;
    int fixed = 0;
    int flexible = 0;
    for (const auto& c : children_) {
        if (!c)
            continue;
        live.push_back(c);
        const QSizePolicy::Policy policy =
            horizontal ? c->sizePolicy().horizontalPolicy() : c->sizePolicy().verticalPolicy();
        if (policy & QSizePolicy::ExpandFlag)
            ++flexible;
        else
            fixed += horizontal ? c->sizeHint().width() : c->sizeHint().height();
    }
    // If the fixed children alone need more than there is, the room is 0: flexible children shrink
    // to nothing and the fixed ones run past the edge.
    const int room = std::max(0, total - fixed);
    const int share = flexible > 0 ? room / flexible : 0;
    // The pixels the even share leaves over go one each to the first flexible children, so the group
    // ends flush with its edge.
    int leftOver = flexible > 0 ? room - share * flexible : 0;
    int at = 0;
    for (QWidget* c : live) {
        const QSizePolicy::Policy policy =
            horizontal ? c->sizePolicy().horizontalPolicy() : c->sizePolicy().verticalPolicy();
        int length = horizontal ? c->sizeHint().width() : c->sizeHint().height();
        if (policy & QSizePolicy::ExpandFlag) {
            // With 200 in all, 59 fixed and two flexible children, the room is 141 and the share
            // 70 with 1 left over, so they get 71 and 70.
            length = share + (leftOver > 0 ? 1 : 0);
            leftOver = std::max(0, leftOver - 1);
        }
        c->setGeometry(horizontal ? QRect(at, 0, length, thickness) : QRect(0, at, thickness, length));
        at += length;
    }
}

} // namespace vel
