// The stock input features (clear, spinner, steppers, fill indicator, scrub glyph): widgets that sit around
// a field's text and change it only through the field's own calls.

#include "strale_ui/text_field.h"

#include "strale_ui/icon_label.h"
#include "strale_ui/surface.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vel {

namespace {

// Goes through the strict literal parser, so a number with white space around it still reads as
// one, while an empty text, "12px" or "1+2" gives no value. Callers choose what a missing value
// means: the steppers write 0, the fill bar uses its fallback.
std::optional<double> numberOf(const TextField& field)
{
    return parseNumberLiteral(field.text());
}

// Shows or hides a feature's widget in the box. The box places it, so showing it must not size it first
// (which would measure it before a theme is above the field).
void setFeatureVisible(QWidget* widget, bool visible)
{
    // Qt's setVisible(true) calls adjustSize() on a widget that lacks this attribute, so the
    // attribute has to be set before the call below.
    widget->setAttribute(Qt::WA_Resized);
    widget->setVisible(visible);
}

// Serves both ends of the field despite its name: trailing_ picks the one builder that returns the
// child, the other returns nothing. The child function runs again at each build, and an empty
// function adds no widget.
class LeadingFeature : public InputFeature {
public:
    explicit LeadingFeature(std::function<QWidget*()> child, bool trailing) : child_(std::move(child)), trailing_(trailing) {}
    std::vector<QWidget*> buildLeading(TextField&) const override
    {
        return trailing_ || !child_ ? std::vector<QWidget*>{} : std::vector<QWidget*>{child_()};
    }
    std::vector<QWidget*> buildTrailing(TextField&) const override
    {
        return !trailing_ || !child_ ? std::vector<QWidget*>{} : std::vector<QWidget*>{child_()};
    }

private:
    std::function<QWidget*()> child_;
    bool trailing_;
};

class ClearFeature : public InputFeature {
public:
    std::vector<QWidget*> buildTrailing(TextField& field) const override
    {
        // Made in the box at once: showing or hiding it before would make it a window of its own.
        auto* button =
            new IconButton("x", {}, {ButtonVariance::ghost, 1.0, ButtonDensity::compactDensity()}, field.box());
        // The handler holds a guarded pointer, which turns null when the field is destroyed, so a
        // late press does nothing.
        QPointer<TextField> f(&field);
        button->setOnPressed([f] {
            if (f)
                f->changeTextByFeature(QString());
        });
        // Shown only while there is text.
        const auto follow = [button](const QString& text) { setFeatureVisible(button, !text.isEmpty()); };
        // The button is the connection's context object, so the connection ends with the button
        // and the lambda can't run on a deleted one.
        QObject::connect(&field, &TextField::textChanged, button, follow);
        // The signal reports later changes only, so the state for the text already in the field is
        // set here once.
        follow(field.text());
        return {button};
    }
};

// Steps the field's number: +step, or 0 for a text that is no number.
void stepNumber(TextField& field, double step)
{
    // With a step of -1 the text "12" becomes "11". A text such as "abc" becomes "0" and the step
    // is not added to it.
    const auto value = numberOf(field);
    field.changeTextByFeature(formatStepNumber(value ? *value + step : 0.0));
}

// Two buttons stacked in one column. Taps arrive through the buttons' own handlers and drags
// through the event filter, and both end in step(), so they change the text in the same way.
class Spinner : public KitWidget {
public:
    explicit Spinner(TextField* field) : field_(field)
    {
        const IconButton::Options options{ButtonVariance::ghost, 0.5, ButtonDensity::compactDensity()};
        up_ = new IconButton("chevron-up", [this] { step(1.0); }, options, this);
        down_ = new IconButton("chevron-down", [this] { step(-1.0); }, options, this);
        for (IconButton* b : {up_, down_}) {
            // Drawn at 1.5 times the icon size.
            if (auto* icon = qobject_cast<IconLabel*>(b->child()))
                icon->setExplicitSize(11.0 * 0.5 * 1.5);
            // The filter lets the spinner see each mouse event before the button does, which is
            // how it can turn a press into a drag.
            b->installEventFilter(this);
        }
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }

    QSize sizeHint() const override
    {
        const QSize up = up_->sizeHint();
        return {up.width(), up.height() * 2};
    }

protected:
    void relayout() override
    {
        // Integer halves leave the odd pixel in the middle. At a height of 21 each button is 10
        // tall, the upper one starting at -1 and the lower one at 12, so each reaches one pixel
        // past its edge.
        const int half = height() / 2;
        // Moved 1 px up and down away from each other.
        up_->setGeometry(0, -1, width(), half);
        down_->setGeometry(0, height() - half + 1, width(), half);
    }

    // A vertical drag over the spinner steps once per move: up +1, down −1, and is no tap.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* button = qobject_cast<Button*>(watched);
        if (!button)
            return false;
        // A press only records the starting point and is passed on. The button has to handle it
        // itself, as the move branch below asks for its pressed state.
        if (event->type() == QEvent::MouseButtonPress) {
            dragging_ = false;
            last_ = static_cast<QMouseEvent*>(event)->globalPosition();
        } else if (event->type() == QEvent::MouseMove && button->states().pressed) {
            const QPointF at = static_cast<QMouseEvent*>(event)->globalPosition();
            // Screen y grows downwards, so a negative difference is a move up. The distance is not
            // used: going from y 40 to y 31 in one event turns 5 into 6, not into 14.
            const double dy = at.y() - last_.y();
            // Stored on each move, so the next difference is taken from the previous event and not
            // from the press. Turning back mid-drag therefore reverses the step at once.
            last_ = at;
            if (dy != 0.0) {
                dragging_ = true;
                step(dy < 0.0 ? 1.0 : -1.0);
            }
            // Swallowed even when the move was purely sideways. Such a move does not set
            // dragging_, so the release after it still counts as a tap.
            return true;
        } else if (event->type() == QEvent::MouseButtonRelease && dragging_) {
            // The release of a drag is kept from the button, which would otherwise take it as a
            // tap and step once more. Since the button never sees it, its pressed state has to be
            // cleared here.
            dragging_ = false;
            button->updateState(WidgetState::pressed, false);
            return true;
        }
        return false;
    }

private:
    void step(double by)
    {
        if (field_)
            stepNumber(*field_, by);
    }

    QPointer<TextField> field_;
    IconButton* up_;
    IconButton* down_;
    bool dragging_ = false;
    QPointF last_;
};

class SpinnerFeature : public InputFeature {
public:
    std::vector<QWidget*> buildTrailing(TextField& field) const override { return {new Spinner(&field)}; }
};

// A leading stepper goes in the prefix and a trailing one in the suffix; for other positions both
// builders return nothing. The button's press handler changes the number, and a second handler on
// textChanged keeps its enabled state in line with the minimum.
class StepperFeature : public InputFeature {
public:
    StepperFeature(double step, std::optional<double> min, InputFeaturePosition position, std::string icon)
        : step_(step), min_(min), position_(position), icon_(std::move(icon))
    {
    }
    std::vector<QWidget*> buildPrefix(TextField& field) const override
    {
        return position_ == InputFeaturePosition::leading ? std::vector<QWidget*>{button(field)} : std::vector<QWidget*>{};
    }
    std::vector<QWidget*> buildSuffix(TextField& field) const override
    {
        return position_ == InputFeaturePosition::trailing ? std::vector<QWidget*>{button(field)} : std::vector<QWidget*>{};
    }

private:
    QWidget* button(TextField& field) const
    {
        auto* b = new IconButton(icon_, {}, {ButtonVariance::outline, 0.75, ButtonDensity::compactDensity()});
        QPointer<TextField> f(&field);
        // Copied into locals so that the handlers below capture plain values and not this. They
        // then work without the feature object being alive.
        const double step = step_;
        const std::optional<double> min = min_;
        b->setOnPressed([f, step, min] {
            if (!f)
                return;
            const auto value = numberOf(*f);
            // A text that is no number becomes 0, the minimum not applied.
            double next = 0.0;
            // With step -1 and minimum 0, "0.5" goes to -0.5 and is raised to "0". The minimum
            // holds for upward steps too: with step 1 and minimum 5, "1" becomes "5" and not "2".
            if (value) {
                next = *value + step;
                if (min && next < *min)
                    next = *min;
            }
            f->changeTextByFeature(formatStepNumber(next));
        });
        const auto follow = [b, f, step, min](const QString&) {
            if (!f)
                return;
            // A text that is no number counts as 0 here and is then raised to the minimum. With
            // minimum 0 an empty field thus disables a decreasing stepper, while with minimum -5
            // it leaves it enabled.
            double value = numberOf(*f).value_or(0.0);
            if (min && value < *min)
                value = *min;
            // A decreasing stepper stops at the minimum.
            b->setEnabledFlag(step >= 0.0 || !min || value > *min);
        };
        QObject::connect(&field, &TextField::textChanged, b, follow);
        follow(field.text());
        return b;
    }

    double step_;
    std::optional<double> min_;
    InputFeaturePosition position_;
    std::string icon_;
};

// Paints the field's number as a filled share of the box behind the text. It keeps no value of its
// own: each paint reads the field again, and a text change only asks for a repaint.
class FillIndicatorBar : public QWidget {
public:
    FillIndicatorBar(TextField* field, double min, double max, double fallback)
        : field_(field), min_(min), max_(max), fallback_(fallback)
    {
        // The bar lies over the box's area, so without this it would take the clicks meant for the
        // field.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(field, &TextField::textChanged, this, [this] { update(); });
    }

    double fraction() const
    {
        const double range = max_ - min_;
        // Written as a negated comparison so that a NaN range is caught as well as an empty or
        // reversed one, before the division below.
        if (!field_ || !(range > 0.0))
            return 0.0;
        const double value = numberOf(*field_).value_or(fallback_);
        // In a range of 0 to 200 the text "50" fills 0.25 and "250" is held at 1. The fallback is
        // a value in the same range, not a fraction, and passes through the same formula.
        return std::clamp((value - min_) / range, 0.0, 1.0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ThemeData* theme = StraleTheme::maybeOf(this);
        if (!theme || !field_)
            return;
        const double f = fraction();
        if (f <= 0.0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Clipped to the box's rounded corners.
        BoxDecoration clip = field_->currentDecoration();
        clip.fill = 0xFF000000;
        clip.border.reset();
        // Each corner on its own: inside a group some corners are square.
        const QPainterPath shape = roundedRectPath(QRectF(rect()), clip.radius);
        // The clip is the shape of the whole box, not of the filled part. In a box 200 wide a
        // fraction of 0.25 paints 50 pixels with a straight right edge, and the right corners
        // round off only as the fill reaches them.
        painter.setClipPath(shape);
        painter.fillRect(QRectF(0, 0, f * width(), height()), toQColor(theme->colourScheme()[ColourRole::primary]));
    }

private:
    QPointer<TextField> field_;
    double min_;
    double max_;
    double fallback_;
};

class FillIndicatorFeature : public InputFeature {
public:
    FillIndicatorFeature(double min, double max, double fallback) : min_(min), max_(max), fallback_(fallback) {}
    std::vector<QWidget*> buildBackground(TextField& field) const override
    {
        return {new FillIndicatorBar(&field, min_, max_, fallback_)};
    }

private:
    double min_;
    double max_;
    double fallback_;
};

} // namespace

// The base builders all return nothing, so a feature overrides just the places it fills.
std::vector<QWidget*> InputFeature::buildLeading(TextField&) const
{
    return {};
}
std::vector<QWidget*> InputFeature::buildTrailing(TextField&) const
{
    return {};
}
std::vector<QWidget*> InputFeature::buildPrefix(TextField&) const
{
    return {};
}
std::vector<QWidget*> InputFeature::buildSuffix(TextField&) const
{
    return {};
}
std::vector<QWidget*> InputFeature::buildBackground(TextField&) const
{
    return {};
}

std::shared_ptr<const InputFeature> InputFeature::leading(std::function<QWidget*()> child)
{
    return std::make_shared<LeadingFeature>(std::move(child), false);
}

std::shared_ptr<const InputFeature> InputFeature::trailing(std::function<QWidget*()> child)
{
    return std::make_shared<LeadingFeature>(std::move(child), true);
}

std::shared_ptr<const InputFeature> InputFeature::clear(InputFeaturePosition)
{
    // Only ever trailing.
    return std::make_shared<ClearFeature>();
}

std::shared_ptr<const InputFeature> InputFeature::spinner()
{
    return std::make_shared<SpinnerFeature>();
}

std::shared_ptr<const InputFeature> InputFeature::stepper(double step, std::optional<double> min,
                                                          InputFeaturePosition position, std::string icon)
{
    return std::make_shared<StepperFeature>(step, min, position, std::move(icon));
}

const std::vector<std::shared_ptr<const InputFeature>>& InputFeature::steppers()
{
    // Built on the first call and shared by all later callers. Sharing is possible because the
    // features hold only constant settings and make a new button for each field. Neither has a
    // minimum, so the pair can step below zero.
    static const std::vector<std::shared_ptr<const InputFeature>> pair{
        stepper(-1.0, std::nullopt, InputFeaturePosition::leading, "minus"),
        stepper(1.0, std::nullopt, InputFeaturePosition::trailing, "plus"),
    };
    return pair;
}

std::shared_ptr<const InputFeature> InputFeature::fillIndicator(double min, double max, double fallbackValue)
{
    return std::make_shared<FillIndicatorFeature>(min, max, fallbackValue);
}

// The parameters have the same names as the members. Inside the initialisers the names mean the
// parameters, so each callback is moved from its parameter into its member.
ScrubFeature::ScrubFeature(double step, int decimals, std::function<void(const QString&)> onChanged,
                           std::function<void()> onScrubStart, std::function<void()> onScrubEnd,
                           std::optional<Qt::Alignment> textAlign)
    : step(step), decimals(decimals), onChanged(std::move(onChanged)), onScrubStart(std::move(onScrubStart)),
      onScrubEnd(std::move(onScrubEnd)), textAlign(textAlign)
{
}

// Adds only the glyph, which lets the mouse through to what lies under it. Its visibility is
// worked out again on each stateChanged, and once at the start for the state the field already
// has.
std::vector<QWidget*> ScrubFeature::buildTrailing(TextField& field) const
{
    auto* glyph = new IconLabel("chevrons-up-down", field.box());
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only on an enabled field that can be edited.
    const auto follow = [glyph, f = QPointer<TextField>(&field)] {
        if (f)
            setFeatureVisible(glyph, f->isFieldEnabled() && !f->isReadOnly());
    };
    QObject::connect(&field, &TextField::stateChanged, glyph, follow);
    follow();
    return {glyph};
}

} // namespace vel
