/*
 * Draws and runs a check box and an on/off switch whose owner holds the value: a click, or a key
 * on the switch, only asks for a change through the callback, and the picture moves once the owner
 * sets the new value. The setters store that value and start animations, whose listeners request
 * repaints. Painting then works out colours and sizes from the animation values, the state and the
 * theme, and draws nothing without a theme. In the check box, the colours on screen must be
 * captured before anything that decides them changes.
 */
#include "strale_ui/selection_controls.h"

#include "strale_ui/button.h"
#include "strale_ui/theme/typography.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr double kBoxSize = 16.0;
constexpr double kBoxRadius = 4.0;
constexpr double kCheckWidth = 9.0;
constexpr double kCheckHeight = 6.5;
constexpr double kSquareSize = 8.0;
constexpr double kSquareRadius = 2.0;

constexpr double kTrackWidth = 36.0;
constexpr double kTrackHeight = 20.0;
constexpr double kTrackRadius = 10.0;
constexpr double kThumbRadius = 8.0;
// Equals track width minus track height (36 - 20), so the gap right of the thumb at the end
// matches the padding on the left, whatever the padding is.
constexpr double kThumbTravel = 16.0;

QPointF lerpPoint(QPointF a, QPointF b, double t)
{
    // Does not clamp t, so callers keep it within 0 to 1.
    return a + (b - a) * t;
}

} // namespace

// Weighs the two legs by squared length, not length. For the 9 by 6.5 mark that is 20.485 against
// 76.4725, so the short leg takes about 0.21 of the progress. Width and height must not both be
// zero, or the division is 0 / 0.
double AnimatedCheckPainter::firstLegShare(double w, double h)
{
    const QPointF start(0, h / 2), corner(0.35 * w, h), end(w, 0);
    const auto squared = [](QPointF d) { return d.x() * d.x() + d.y() * d.y(); };
    const double a = squared(corner - start);
    const double b = squared(end - corner);
    return a / (a + b);
}

// Gives no points at zero progress, two while the first leg grows and three once the second has
// begun. At progress 0.5 in a 9 by 6.5 area the first leg is complete and t2 is about 0.37, which
// puts the tip near (5.29, 4.12).
std::vector<QPointF> AnimatedCheckPainter::points(double w, double h) const
{
    const QPointF start(0, h / 2), corner(0.35 * w, h), end(w, 0);
    const double a = firstLegShare(w, h);
    const double b = 1.0 - a;
    const double t1 = std::min(std::max(progress, 0.0), a) / a;
    const double t2 = std::min(std::max(progress - a, 0.0), b) / b;
    if (t1 <= 0.0)
        return {};
    std::vector<QPointF> result{start, lerpPoint(start, corner, t1)};
    if (t2 > 0.0)
        result.push_back(lerpPoint(corner, end, t2));
    return result;
}

void AnimatedCheckPainter::paint(QPainter& painter, const QRectF& area) const
{
    const std::vector<QPointF> line = points(area.width(), area.height());
    if (line.empty())
        return;
    // The points are relative to the area, so its top left corner is added to each.
    QPainterPath path(area.topLeft() + line.front());
    for (std::size_t i = 1; i < line.size(); ++i)
        path.lineTo(area.topLeft() + line[i]);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(toQColor(colour), strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

Checkbox::Checkbox(CheckboxState state, std::function<void(CheckboxState)> onChanged, bool tristate, QWidget* parent,
                   Clock& clock, Scheduler& scheduler)
    : KitWidget(parent), state_(state), onChanged_(std::move(onChanged)), tristate_(tristate),
      look_(kFillMillis, clock, scheduler), check_(kCheckMillis, clock, scheduler),
      square_(kSquareMillis, clock, scheduler)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Shown checked from the start: the whole mark in the first frame.
    look_.setValue(1.0);
    check_.setValue(1.0);
    square_.setValue(1.0);
    // Equal ends make the square's size independent of the animation value until the first state
    // change.
    squareTo_ = squareFrom_ = state == CheckboxState::indeterminate ? kSquareSize : 0.0;
    const auto repaint = [this] { update(); };
    lookListener_ = look_.addListener(repaint);
    checkListener_ = check_.addListener(repaint);
    squareListener_ = square_.addListener(repaint);
    applyCursor();
}

bool Checkbox::isActive() const
{
    // An explicit flag wins; without one, having a callback is what makes the box active.
    return enabled_.value_or(static_cast<bool>(onChanged_));
}

void Checkbox::applyCursor()
{
    setCursor(isActive() ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
}

void Checkbox::setOnChanged(std::function<void(CheckboxState)> onChanged)
{
    // Must come before the new callback is stored: whether there is one can decide the border
    // colour, and the transition has to start from the old one.
    startLookTransition();
    onChanged_ = std::move(onChanged);
    applyCursor();
}

void Checkbox::setEnabledFlag(std::optional<bool> enabled)
{
    startLookTransition();
    enabled_ = enabled;
    applyCursor();
}

Checkbox::Look Checkbox::target() const
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return {};
    const ColourScheme& c = theme->colourScheme();
    const bool checked = state_ == CheckboxState::checked;
    Look look;
    look.fill = checked ? c[ColourRole::primary] : c[ColourRole::secondary];
    // Being inactive changes only the border; the fill still tells checked from the other two
    // states.
    look.border = !isActive() ? c[ColourRole::muted] : (checked ? c[ColourRole::primary] : c[ColourRole::controlBorder]);
    return look;
}

Argb Checkbox::currentFill() const
{
    // The target is worked out afresh on each call, so a finished transition follows later theme
    // changes.
    return lerpArgb(from_.fill, target().fill, look_.value());
}

Argb Checkbox::currentBorder() const
{
    return lerpArgb(from_.border, target().border, look_.value());
}

// Fill and border run from what shows now to the look the next change brings.
void Checkbox::startLookTransition()
{
    if (!maybeTheme())
        return;
    // Read before the animation goes back to 0, since both colours depend on its value; a change
    // in mid-transition therefore continues from the blended colours without a jump.
    from_ = {currentFill(), currentBorder()};
    look_.setValue(0.0);
    look_.forward();
}

void Checkbox::setState(CheckboxState state)
{
    if (state == state_)
        return;
    // Taken before the state changes, because the size reads as 0 once the box is checked. A
    // square caught at side 4 while growing shrinks from 4, not from 8.
    const double shownSquare = squareSize();
    const CheckboxState previous = state_;
    startLookTransition();
    state_ = state;
    stateChanged_ = true;
    if (state == CheckboxState::checked) {
        // Drawn in after the box has turned.
        check_.setValue(0.0);
        check_.forward();
    } else {
        // The square grows from and shrinks to nothing; coming from the mark, it starts where it ends.
        squareTo_ = state == CheckboxState::indeterminate ? kSquareSize : 0.0;
        squareFrom_ = previous == CheckboxState::checked ? squareTo_ : shownSquare;
        square_.setValue(0.0);
        square_.forward();
    }
    update();
}

double Checkbox::checkProgress() const
{
    if (state_ != CheckboxState::checked)
        return 0.0;
    const double t = check_.value();
    // Holds at 0 through the delay, then stretches the remaining time over the full 0 to 1, so an
    // animation value halfway between the delay and 1 gives 0.5.
    return t <= kCheckDelay ? 0.0 : std::min(1.0, (t - kCheckDelay) / (1.0 - kCheckDelay));
}

double Checkbox::squareSize() const
{
    if (state_ == CheckboxState::checked)
        return 0.0;
    return squareFrom_ + (squareTo_ - squareFrom_) * square_.value();
}

void Checkbox::paintEvent(QPaintEvent*)
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, kBoxSize, kBoxSize);
    BoxDecoration decoration;
    decoration.fill = currentFill();
    decoration.border = currentBorder();
    decoration.radius = BorderRadius::circular(kBoxRadius);
    paintBoxDecoration(painter, box, decoration);
    const ColourScheme& c = theme->colourScheme();
    if (state_ == CheckboxState::checked) {
        // Centres the mark in the box, with its top left at (3.5, 4.75).
        const QRectF area((kBoxSize - kCheckWidth) / 2, (kBoxSize - kCheckHeight) / 2, kCheckWidth, kCheckHeight);
        AnimatedCheckPainter{checkProgress(), c[ColourRole::primaryForeground], 1.0}.paint(painter, area);
    } else if (const double side = squareSize(); side > 0.0) {
        QPainterPath square;
        const QRectF r((kBoxSize - side) / 2, (kBoxSize - side) / 2, side, side);
        // Keeps the corners within half the side while the square is small: side 3 gets radius
        // 1.5, and from side 4 upwards it is 2.
        square.addRoundedRect(r, std::min(kSquareRadius, side / 2), std::min(kSquareRadius, side / 2));
        painter.fillPath(square, toQColor(c[ColourRole::primary]));
    }
}

void Checkbox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isActive()) {
        event->ignore();
        return;
    }
    pressed_ = true;
}

void Checkbox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressed_) {
        event->ignore();
        return;
    }
    // Cleared before the checks, so a release outside the box cancels the click. Activity is
    // tested again because it may have changed since the press.
    pressed_ = false;
    if (!rect().contains(event->position().toPoint()) || !isActive())
        return;
    // With two states, indeterminate goes to checked. With three, the step follows the enum's
    // numeric order and wraps from 2 to 0, so reordering the enum changes the click cycle.
    CheckboxState wanted;
    if (!tristate_)
        wanted = state_ == CheckboxState::checked ? CheckboxState::unchecked : CheckboxState::checked;
    else
        wanted = static_cast<CheckboxState>((static_cast<int>(state_) + 1) % 3);
    // Only a request: the box changes when the owner sets the state.
    if (onChanged_)
        onChanged_(wanted);
}

Switch::Switch(bool value, std::function<void(bool)> onChanged, QWidget* parent, Clock& clock, Scheduler& scheduler)
    : KitWidget(parent), value_(value), onChanged_(std::move(onChanged)), position_(kMillis, clock, scheduler)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Reached with the Tab key; a click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    position_.setValue(value ? 1.0 : 0.0);
    positionListener_ = position_.addListener([this] { update(); });
}

void Switch::setValue(bool value)
{
    if (value == value_)
        return;
    // The knob's colour follows this value at once, while its place and the track colour follow
    // the animation.
    value_ = value;
    if (value)
        position_.forward();
    else
        position_.reverse();
}

double Switch::padding() const
{
    const ThemeData* theme = maybeTheme();
    return theme ? theme->density().spacing * 0.25 : 0.0;
}

QRectF Switch::thumbRect() const
{
    const double p = padding();
    const double side = kTrackHeight - 2 * p;
    // With spacing 8 the padding is 2 and the side 16, so x runs from 2 to 18 and the thumb ends 2
    // short of the track's right edge. Only the movement is eased here; the track colour uses the
    // raw position.
    const double x = p + kThumbTravel * curves::easeInOut.transform(position_.value());
    return {x, p, side, side};
}

Argb Switch::currentTrack() const
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return 0;
    const ColourScheme& c = theme->colourScheme();
    return lerpArgb(c[ColourRole::switchTrack], c[ColourRole::primary], position_.value());
}

void Switch::paintEvent(QPaintEvent*)
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    const ColourScheme& c = theme->colourScheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, kTrackWidth, kTrackHeight), kTrackRadius, kTrackRadius);
    painter.fillPath(track, toQColor(currentTrack()));
    const QRectF thumb = thumbRect();
    // A thumb narrower than 16 becomes a full circle: padding 4 leaves a side of 12 and a radius
    // of 6.
    const double radius = std::min(kThumbRadius, thumb.width() / 2);
    QPainterPath knob;
    knob.addRoundedRect(thumb, radius, radius);
    painter.fillPath(knob, toQColor(value_ ? c[ColourRole::background] : c[ColourRole::foreground]));
}

// Reports the opposite value without storing it, so the thumb stays put until the owner calls
// setValue.
void Switch::toggle()
{
    if (onChanged_)
        onChanged_(!value_);
}

void Switch::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = true;
}

void Switch::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressed_) {
        event->ignore();
        return;
    }
    pressed_ = false;
    if (rect().contains(event->position().toPoint()))
        toggle();
}

void Switch::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Auto-repeat is left out so that holding a key down asks for one change, not a stream of
    // them; repeats go to the base class like other keys.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && !event->isAutoRepeat()) {
        event->accept();
        toggle();
        return;
    }
    KitWidget::keyPressEvent(event);
}

} // namespace vel
