#pragma once

#include "core/change_notifier.h"
#include "platform/clock.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vel {

// An easing curve through (0, 0) and (1, 1) with the control points (a, b) and (c, d).
class CubicBezier {
public:
    constexpr CubicBezier(double a, double b, double c, double d) : a_(a), b_(b), c_(c), d_(d) {}
    // The eased value at t (0..1); exact at both ends.
    double transform(double t) const;

private:
    double a_, b_, c_, d_;
};

namespace curves {
inline constexpr CubicBezier easeIn{0.42, 0.0, 1.0, 1.0};
inline constexpr CubicBezier easeOut{0.0, 0.0, 0.58, 1.0};
inline constexpr CubicBezier easeInOut{0.42, 0.0, 0.58, 1.0};
inline constexpr CubicBezier easeOutCubic{0.215, 0.61, 0.355, 1.0};
} // namespace curves

enum class AnimationStatus {
    dismissed, // stopped at 0
    forward,   // running towards 1
    reverse,   // running towards 0
    completed, // stopped at 1
};

// A value from 0 to 1 that runs forward or back over a duration, on the injected clock and scheduler. It
// ticks once per frame only while it runs: idle, it holds no timer.
class AnimationController {
public:
    static constexpr std::int64_t kFrameMillis = 16;

    explicit AnimationController(std::int64_t durationMillis, Clock& clock = systemClock(),
                                 Scheduler& scheduler = qtScheduler());
    ~AnimationController();
    AnimationController(const AnimationController&) = delete;
    AnimationController& operator=(const AnimationController&) = delete;

    double value() const { return value_; }
    AnimationStatus status() const { return status_; }
    bool isAnimating() const { return static_cast<bool>(tick_); }
    std::int64_t duration() const { return durationMillis_; }
    void setDuration(std::int64_t durationMillis) { durationMillis_ = durationMillis; }

    // Jumps to the value (clamped) and stops; the status becomes dismissed at 0, completed at 1, else
    // what the last run was.
    void setValue(double value);
    // Runs to 1 (forward) or 0 (reverse) from where it is, over the part of the duration that distance is.
    // A run ends completed when it went forward and dismissed when it went back.
    void forward();
    void reverse();
    void animateTo(double target);
    // Stops where it is; the status stays.
    void stop();

    // Called after each change of the value.
    [[nodiscard]] Subscription addListener(std::function<void()> listener);
    // Called after each change of the status.
    [[nodiscard]] Subscription addStatusListener(std::function<void(AnimationStatus)> listener);

private:
    struct Notifier : ChangeNotifier {
        using ChangeNotifier::notifyListeners;
    };
    void run(double target, AnimationStatus direction);
    void tick();
    void scheduleTick();
    void setStatus(AnimationStatus status);
    void setValueAndNotify(double value);

    Clock& clock_;
    Scheduler& scheduler_;
    std::int64_t durationMillis_;
    double value_ = 0.0;
    AnimationStatus status_ = AnimationStatus::dismissed;
    double from_ = 0.0;
    double target_ = 0.0;
    bool forwards_ = true;
    std::int64_t startMicros_ = 0;
    std::int64_t runMicros_ = 0;
    std::unique_ptr<TimerHandle> tick_;
    Notifier valueListeners_;
    Notifier statusListeners_;
};

} // namespace vel
