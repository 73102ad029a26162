/*
 * Evaluates easing curves and drives a value between 0 and 1 over time. A run records its start
 * value, start time and length, then each tick works out the value from the elapsed time rather
 * than adding steps, so late ticks do not stretch the run. The held tick_ handle is what marks a
 * run as active. Value and status have separate listeners, which hear only of real changes.
 */
#include "strale_ui/animation.h"

#include <algorithm>
#include <cmath>

namespace vel {

double CubicBezier::transform(double t) const
{
    if (t <= 0.0)
        return 0.0;
    if (t >= 1.0)
        return 1.0;
    const auto curve = [](double p1, double p2, double s) {
        return 3.0 * p1 * (1.0 - s) * (1.0 - s) * s + 3.0 * p2 * (1.0 - s) * s * s + s * s * s;
    };
    // x(s) rises monotonically from 0 to 1: bisect for the s where x(s) = t.
    double low = 0.0;
    double high = 1.0;
    // Sixty halvings narrow the interval to about the precision of a double, with no slope to
    // divide by where the curve is flat.
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2.0;
        if (curve(a_, c_, mid) < t)
            low = mid;
        else
            high = mid;
    }
    return curve(b_, d_, (low + high) / 2.0);
}

AnimationController::AnimationController(std::int64_t durationMillis, Clock& clock, Scheduler& scheduler)
    : clock_(clock), scheduler_(scheduler), durationMillis_(durationMillis)
{
}

AnimationController::~AnimationController() = default;

void AnimationController::setValue(double value)
{
    tick_.reset();
    setValueAndNotify(std::clamp(value, 0.0, 1.0));
    if (value_ == 0.0)
        setStatus(AnimationStatus::dismissed);
    else if (value_ == 1.0)
        setStatus(AnimationStatus::completed);
}

void AnimationController::forward()
{
    run(1.0, AnimationStatus::forward);
}

void AnimationController::reverse()
{
    run(0.0, AnimationStatus::reverse);
}

void AnimationController::animateTo(double target)
{
    target = std::clamp(target, 0.0, 1.0);
    run(target, target >= value_ ? AnimationStatus::forward : AnimationStatus::reverse);
}

void AnimationController::stop()
{
    tick_.reset();
}

void AnimationController::run(double target, AnimationStatus direction)
{
    tick_.reset();
    from_ = value_;
    target_ = target;
    // The length is fixed here, so a later setDuration affects only the next run. Going from 0.75
    // to 1 with a duration of 200 ms takes 0.25 * 200 * 1000 = 50000 microseconds.
    runMicros_ = static_cast<std::int64_t>(std::llround(std::abs(target - value_) * durationMillis_ * 1000.0));
    startMicros_ = clock_.nowMicrosSinceEpoch();
    forwards_ = direction == AnimationStatus::forward;
    // With no distance or no duration the run ends at once, which also keeps tick() from dividing
    // by zero.
    if (runMicros_ <= 0) {
        setValueAndNotify(target);
        setStatus(forwards_ ? AnimationStatus::completed : AnimationStatus::dismissed);
        return;
    }
    setStatus(direction);
    scheduleTick();
}

void AnimationController::scheduleTick()
{
    tick_ = scheduler_.schedule(kFrameMillis, [this] { tick(); });
}

void AnimationController::tick()
{
    const double progress = std::min(1.0, double(clock_.nowMicrosSinceEpoch() - startMicros_) / double(runMicros_));
    const bool done = progress >= 1.0;
    // The handle that fired is spent; drop it before listeners may start another run.
    auto spent = std::move(tick_);
    // The next tick is booked before listeners are told, so that they see isAnimating() as true
    // and a stop() from one of them drops the new handle.
    if (!done)
        scheduleTick();
    setValueAndNotify(done ? target_ : from_ + (target_ - from_) * progress);
    // A handle present here belongs to a run that a value listener has just started; its status
    // must not be overwritten by the end of this one.
    if (done && !tick_)
        setStatus(forwards_ ? AnimationStatus::completed : AnimationStatus::dismissed);
}

void AnimationController::setStatus(AnimationStatus status)
{
    if (status == status_)
        return;
    status_ = status;
    statusListeners_.notifyListeners();
}

void AnimationController::setValueAndNotify(double value)
{
    if (value == value_)
        return;
    value_ = value;
    valueListeners_.notifyListeners();
}

Subscription AnimationController::addListener(std::function<void()> listener)
{
    return valueListeners_.addListener(std::move(listener));
}

Subscription AnimationController::addStatusListener(std::function<void(AnimationStatus)> listener)
{
    return statusListeners_.addListener([this, listener = std::move(listener)] { listener(status_); });
}

} // namespace vel
