#pragma once

#include "platform/clock.h"
#include "provider/theme_data.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_widget.h"

#include <QPointF>

#include <functional>
#include <optional>

class QPainter;

namespace vel {

// Declared in the order of the tristate cycle: a tristate tap asks for the next one, wrapping around
// (unchecked → checked → indeterminate → unchecked).
enum class CheckboxState { unchecked, checked, indeterminate };

// The check mark drawn in over progress 0..1 on an area of width × height: from (0, h/2) to (0.35 w, h),
// then to (w, 0), the two legs sharing the progress by their squared lengths.
struct AnimatedCheckPainter {
    double progress = 1.0;
    Argb colour = 0;
    double strokeWidth = 1.0;

    // The first leg's share of the progress.
    static double firstLegShare(double width, double height);
    // The polyline drawn at this progress (empty when nothing shows).
    std::vector<QPointF> points(double width, double height) const;
    void paint(QPainter& painter, const QRectF& area) const;
};

// A 16-px box with an animated check mark and an optional indeterminate state. Controlled: a tap only
// asks the owner through onChanged; the look follows setState.
class Checkbox : public KitWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kFillMillis = 150;
    static constexpr std::int64_t kCheckMillis = 300;
    static constexpr double kCheckDelay = 7.0 / 12.0;
    static constexpr std::int64_t kSquareMillis = 100;

    explicit Checkbox(CheckboxState state, std::function<void(CheckboxState)> onChanged = {}, bool tristate = false,
                      QWidget* parent = nullptr, Clock& clock = systemClock(), Scheduler& scheduler = qtScheduler());

    CheckboxState state() const { return state_; }
    void setState(CheckboxState state);
    void setOnChanged(std::function<void(CheckboxState)> onChanged);
    void setTristate(bool tristate) { tristate_ = tristate; }
    // Overrides whether taps are taken; when absent, exactly when there is an onChanged.
    void setEnabledFlag(std::optional<bool> enabled);
    bool isActive() const;

    // What is drawn now.
    double checkProgress() const;
    double squareSize() const;
    Argb currentFill() const;
    Argb currentBorder() const;

    QSize sizeHint() const override { return {16, 16}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Look {
        Argb fill = 0;
        Argb border = 0;
    };
    Look target() const;
    void startLookTransition();
    void applyCursor();

    CheckboxState state_;
    std::function<void(CheckboxState)> onChanged_;
    bool tristate_;
    std::optional<bool> enabled_;
    bool stateChanged_ = false;
    bool pressed_ = false;
    Look from_;
    AnimationController look_;
    AnimationController check_;
    AnimationController square_;
    double squareFrom_ = 0.0;
    double squareTo_ = 0.0;
    Subscription lookListener_;
    Subscription checkListener_;
    Subscription squareListener_;
};

// A sliding 36 × 20 toggle. Controlled: a tap, Space or Enter calls onChanged with the opposite of the
// value; the look follows setValue.
class Switch : public KitWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kMillis = 100;

    Switch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr, Clock& clock = systemClock(),
           Scheduler& scheduler = qtScheduler());

    bool value() const { return value_; }
    void setValue(bool value);
    void setOnChanged(std::function<void(bool)> onChanged) { onChanged_ = std::move(onChanged); }

    // The inner padding of the track and the thumb's box, as drawn now.
    double padding() const;
    QRectF thumbRect() const;
    Argb currentTrack() const;

    QSize sizeHint() const override { return {36, 20}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void toggle();

    bool value_;
    std::function<void(bool)> onChanged_;
    bool pressed_ = false;
    // 0 off, 1 on; the thumb eases, the track colour follows linearly.
    AnimationController position_;
    Subscription positionListener_;
};

} // namespace vel
