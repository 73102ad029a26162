#pragma once

#include "platform/clock.h"
#include "provider/colour_scheme.h"
#include "strale_ui/animation.h"

#include <QWidget>

#include <optional>

namespace vel {

// A spinner: an arc of 1.35π with round caps that turns once every 900 ms, starting at the top. It
// ticks only while shown.
class CircularProgressIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kLoopMillis = 900;
    static constexpr double kSweep = 1.35 * 3.14159265358979323846;

    explicit CircularProgressIndicator(std::optional<Argb> colour = std::nullopt, double strokeWidth = 4.0,
                                       double size = 18.0, QWidget* parent = nullptr, Clock& clock = systemClock(),
                                       Scheduler& scheduler = qtScheduler());

    // The loop's position, 0..1.
    double progress() const { return loop_.value(); }
    bool isTicking() const { return loop_.isAnimating(); }
    // Where the arc starts (radians, y down, 0 pointing right) for a loop position.
    static double startAngle(double progress);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<Argb> colour_;
    double strokeWidth_;
    double size_;
    AnimationController loop_;
    Subscription valueListener_;
    Subscription statusListener_;
};

// A bar 6 high on a `primary` track at 0.2 opacity, rounded. With a value it fills to it (animated over
// 150 ms); without one two segments sweep across every 1800 ms. It ticks only while shown.
class LinearProgressIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kValueMillis = 150;
    static constexpr std::int64_t kLoopMillis = 1800;

    explicit LinearProgressIndicator(std::optional<double> value = std::nullopt, double minHeight = 6.0,
                                     double borderRadius = 4.0, QWidget* parent = nullptr,
                                     Clock& clock = systemClock(), Scheduler& scheduler = qtScheduler());

    void setValue(std::optional<double> value);
    std::optional<double> value() const { return value_; }
    // The value drawn now (animated towards the value).
    double displayedValue() const;
    bool isLooping() const { return loop_.isAnimating(); }

    // The filled parts as fractions of the width: [a1, b1] and, while indeterminate, [a2, b2].
    struct Segments {
        double a1 = 0.0;
        double b1 = 0.0;
        std::optional<double> a2;
        std::optional<double> b2;
    };
    Segments segments() const;
    // The indeterminate segments at loop position t.
    static Segments indeterminateAt(double t);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateLoop();

    std::optional<double> value_;
    double minHeight_;
    double borderRadius_;
    double from_ = 0.0;
    double to_ = 0.0;
    AnimationController valueAnimation_;
    AnimationController loop_;
    Subscription valueListener_;
    Subscription loopListener_;
    Subscription loopStatusListener_;
};

} // namespace vel
