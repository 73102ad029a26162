/*
 * Draws a spinner and a progress bar, each moved by an animation controller whose listener calls
 * update(), so that painting just reads the current position. Show and hide events start and stop
 * the loops, and the bar loops only while it has no value. Setting a value runs a second, one-shot
 * animation instead, and segments() decides which of the two the bar paints.
 */
#include "strale_ui/progress.h"

#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr double kPi = 3.14159265358979323846;

Argb primaryOf(const QWidget* widget)
{
    const ThemeData* theme = StraleTheme::maybeOf(widget);
    return theme ? theme->colourScheme()[ColourRole::primary] : 0xFF000000;
}

// An easing applied over a part of the loop: 0 before it, 1 after it.
double over(double t, double begin, double end, const CubicBezier& curve)
{
    // The two early returns leave the curve only inputs strictly between 0 and 1.
    if (t <= begin)
        return 0.0;
    if (t >= end)
        return 1.0;
    return curve.transform((t - begin) / (end - begin));
}

// Runs the controller from 0 to 1 again each time it completes.
Subscription repeat(AnimationController& controller)
{
    // The listener holds the controller by reference. Both widgets declare the Subscription after
    // its controller, so it is destroyed first.
    return controller.addStatusListener([&controller](AnimationStatus status) {
        if (status == AnimationStatus::completed) {
            controller.setValue(0.0);
            controller.forward();
        }
    });
}

} // namespace

// ---- spinner ----

CircularProgressIndicator::CircularProgressIndicator(std::optional<Argb> colour, double strokeWidth, double size,
                                                     QWidget* parent, Clock& clock, Scheduler& scheduler)
    : QWidget(parent), colour_(colour), strokeWidth_(strokeWidth), size_(size), loop_(kLoopMillis, clock, scheduler)
{
    valueListener_ = loop_.addListener([this] { update(); });
    statusListener_ = repeat(loop_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

double CircularProgressIndicator::startAngle(double progress)
{
    // Progress 0 gives -π/2, which is the top with y down; 0.25 gives 0, the right.
    return 2.0 * kPi * progress - kPi / 2.0;
}

QSize CircularProgressIndicator::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void CircularProgressIndicator::showEvent(QShowEvent*)
{
    if (!loop_.isAnimating())
        loop_.forward();
}

void CircularProgressIndicator::hideEvent(QHideEvent*)
{
    loop_.stop();
}

void CircularProgressIndicator::paintEvent(QPaintEvent*)
{
    const double s = strokeWidth_;
    // The stroke is centred on the arc, so the circle is inset by half a stroke on each side: an
    // 18-px widget with a stroke of 4 gets a 14-px circle at offset 2.
    const double side = std::min(width(), height()) - s;
    if (side <= 0.0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(toQColor(colour_.value_or(primaryOf(this))));
    pen.setWidthF(s);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt's angles run anticlockwise from 3 o'clock in sixteenths of a degree; ours clockwise (y down).
    const double startDegrees = startAngle(progress()) * 180.0 / kPi;
    const double sweepDegrees = kSweep * 180.0 / kPi;
    // Negating both turns them to Qt's direction. At progress 0 the start of -90 degrees becomes
    // 1440, and the sweep of 243 degrees becomes -3888.
    painter.drawArc(QRectF(s / 2.0, s / 2.0, side, side), static_cast<int>(std::lround(-startDegrees * 16.0)),
                    static_cast<int>(std::lround(-sweepDegrees * 16.0)));
}

// ---- bar ----

LinearProgressIndicator::LinearProgressIndicator(std::optional<double> value, double minHeight, double borderRadius,
                                                 QWidget* parent, Clock& clock, Scheduler& scheduler)
    : QWidget(parent), minHeight_(minHeight), borderRadius_(borderRadius), valueAnimation_(kValueMillis, clock, scheduler),
      loop_(kLoopMillis, clock, scheduler)
{
    valueListener_ = valueAnimation_.addListener([this] { update(); });
    loopListener_ = loop_.addListener([this] { update(); });
    loopStatusListener_ = repeat(loop_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Comes last because it uses both controllers. The widget is not visible yet, so an
    // indeterminate bar starts looping in showEvent().
    setValue(value);
}

double LinearProgressIndicator::displayedValue() const
{
    // Going from 0.2 to 0.6, an eased position of 0.5 draws 0.4.
    return from_ + (to_ - from_) * curves::easeInOut.transform(valueAnimation_.value());
}

void LinearProgressIndicator::setValue(std::optional<double> value)
{
    if (value) {
        // From what is drawn now (0 the first time) to the new value.
        from_ = value_ ? displayedValue() : 0.0;
        // Only the drawn target is clamped: for 1.4 the bar fills to 1 while value() returns 1.4.
        to_ = std::clamp(*value, 0.0, 1.0);
        // The restart must follow the reading of from_, since displayedValue() depends on this
        // animation's position.
        valueAnimation_.setValue(0.0);
        valueAnimation_.forward();
    }
    value_ = value;
    // Needs the new value_, which decides whether the loop runs.
    updateLoop();
    update();
}

void LinearProgressIndicator::updateLoop()
{
    if (value_ || !isVisible()) {
        loop_.stop();
        return;
    }
    if (!loop_.isAnimating())
        loop_.forward();
}

void LinearProgressIndicator::showEvent(QShowEvent*)
{
    updateLoop();
}

void LinearProgressIndicator::hideEvent(QHideEvent*)
{
    loop_.stop();
}

LinearProgressIndicator::Segments LinearProgressIndicator::indeterminateAt(double t)
{
    static constexpr CubicBezier a1Curve{0.4, 0.0, 1.0, 1.0};
    static constexpr CubicBezier b1Curve{0.2, 0.0, 0.8, 1.0};
    static constexpr CubicBezier a2Curve{0.1, 0.0, 0.45, 1.0};
    static constexpr CubicBezier b2Curve{0.0, 0.0, 0.65, 1.0};
    Segments s;
    // In milliseconds, the first segment's front b1 moves from 0 to 750 and its back a1 from 333
    // to 1083; the second's front b2 moves from 1000 to 1567 and its back a2 from 1267 to 1800. At
    // t = 0.5 (900 ms) b1 is 1 and a1 is still moving, while the second has not begun. All four
    // are 0 at t = 0 and 1 at t = 1, so both segments are empty when the loop restarts.
    s.a1 = over(t, 333.0 / 1800.0, 1083.0 / 1800.0, a1Curve);
    s.b1 = over(t, 0.0, 750.0 / 1800.0, b1Curve);
    s.a2 = over(t, 1267.0 / 1800.0, 1.0, a2Curve);
    s.b2 = over(t, 1000.0 / 1800.0, 1567.0 / 1800.0, b2Curve);
    return s;
}

LinearProgressIndicator::Segments LinearProgressIndicator::segments() const
{
    // With a value there is one segment from the left edge, and the empty second pair is skipped
    // when painting.
    if (value_)
        return {0.0, displayedValue(), std::nullopt, std::nullopt};
    return indeterminateAt(loop_.value());
}

QSize LinearProgressIndicator::sizeHint() const
{
    return {100, static_cast<int>(std::ceil(minHeight_))};
}

void LinearProgressIndicator::paintEvent(QPaintEvent*)
{
    const Argb bar = primaryOf(this);
    const double w = width();
    const double h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), borderRadius_, borderRadius_);
    // The fills below are plain rectangles; this clip rounds them at the bar's ends.
    painter.setClipPath(clip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(scaleAlpha(bar, 0.2)));
    painter.drawRoundedRect(QRectF(rect()), h / 2.0, h / 2.0);
    const Segments s = segments();
    const auto fill = [&](double a, double b) {
        // A NaN edge counts as 0, and an empty or reversed range paints nothing.
        a = std::isnan(a) ? 0.0 : a;
        b = std::isnan(b) ? 0.0 : b;
        if (b > a)
            painter.fillRect(QRectF(w * a, 0.0, w * (b - a), h), toQColor(bar));
    };
    fill(s.a1, s.b1);
    if (s.a2 && s.b2)
        fill(*s.a2, *s.b2);
}

} // namespace vel
