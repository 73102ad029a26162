#pragma once

#include "platform/clock.h"
#include "strale_ui/alignment.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_widget.h"
#include "strale_ui/layer_link.h"
#include "strale_ui/logical_key.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace vel {

// Makes a floating element (the overlay owns it).
using FloatingBuilder = std::function<QWidget*()>;

// Wraps a control: after the pointer has rested on it for the wait (500 ms), shows the builder's element
// attached by its alignment point to the control's anchorAlignment point, flipped to the other side when
// that side has under 48 px and less room. Leaving hides it at once (or cancels the wait). The floating
// element lets the pointer through.
class Tooltip : public KitWidget {
    Q_OBJECT
public:
    static constexpr double kFlipRoom = 48.0;

    Tooltip(QWidget* child, FloatingBuilder builder, Alignment alignment = Alignment::topCenter(),
            Alignment anchorAlignment = Alignment::bottomCenter(), QWidget* parent = nullptr,
            Clock& clock = systemClock(), Scheduler& scheduler = qtScheduler());
    ~Tooltip() override;

    void setWaitDuration(std::chrono::milliseconds wait);
    QWidget* child() const { return child_; }
    // The floating element while shown.
    QWidget* shown() const { return entry_; }
    // The anchors used for the element shown (after any flip).
    Alignment shownAlignment() const { return shownAlignment_; }
    Alignment shownAnchorAlignment() const { return shownAnchor_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void show();
    void hide();

    QPointer<QWidget> child_;
    FloatingBuilder builder_;
    Alignment alignment_;
    Alignment anchor_;
    Alignment shownAlignment_;
    Alignment shownAnchor_;
    Clock& clock_;
    AnimationController hover_;
    Subscription statusListener_;
    std::optional<std::int64_t> enteredAt_;
    LayerLink link_;
    QPointer<QWidget> entry_;
};

// The usual floating element of a tooltip: a `tooltip` box with a `tooltipBorder` outline, radius 4,
// padded (0.75 × container padding across, 0.75 × spacing down), a 0.75 × spacing margin around it; text
// inside is the control text style in `primaryForeground`.
class TooltipContainer : public KitWidget {
    Q_OBJECT
public:
    explicit TooltipContainer(QWidget* child, std::optional<EdgeInsets> padding = std::nullopt, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    EdgeInsets padding() const;
    double margin() const;

    QPointer<QWidget> child_;
    std::optional<EdgeInsets> padding_;
};

// Keys as caps in a row: `muted` boxes with a `border` outline, radius 4, padded 5 × 2, 4 apart, the
// label in `mutedForeground`; a key without a label shows "?".
class KeyboardDisplay : public KitWidget {
    Q_OBJECT
public:
    using Key = std::variant<LogicalKey, QString>;
    explicit KeyboardDisplay(std::vector<Key> keys, double spacing = 4.0, QWidget* parent = nullptr);

    QStringList labels() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextStyle style() const;

    std::vector<Key> keys_;
    double spacing_;
};

// Shows a card above the child while the pointer is on it: the card's bottom-left on the child's
// top-left. Leaving the child hides it 60 ms later even with the pointer on the card; leaving the card
// hides it at once.
class HoverCard : public KitWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kHideDelayMillis = 60;

    HoverCard(QWidget* child, FloatingBuilder cardBuilder, QWidget* parent = nullptr, Scheduler& scheduler = qtScheduler());
    ~HoverCard() override;

    QWidget* shown() const { return entry_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    void hide();

    QPointer<QWidget> child_;
    FloatingBuilder builder_;
    Scheduler& scheduler_;
    std::unique_ptr<TimerHandle> hideTimer_;
    LayerLink link_;
    QPointer<QWidget> entry_;
};

} // namespace vel
