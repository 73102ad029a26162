#pragma once

#include "platform/clock.h"
#include "provider/theme_data.h"
#include "strale_ui/alignment.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_widget.h"
#include "strale_ui/theme/support.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QPainter;

namespace vel {

// Makes the widget (if any) a child of parent that shows with it. Unlike show() on a child of a hidden
// parent, it does not size the child before it has the theme above it.
void attachChild(QWidget* parent, QWidget* child);

// Puts child in the slot, deleting the widget it held, and attaches it to parent. False when the slot
// already held it, so the caller has nothing to rebuild.
bool replaceChild(QWidget* parent, QPointer<QWidget>& slot, QWidget* child);
// The same for a host whose one child covers it all: the child takes the parent's whole rectangle and shows.
bool replaceFillingChild(QWidget* parent, QPointer<QWidget>& slot, QWidget* child);

// The interaction states a look is a function of.
enum class WidgetState { hovered, pressed, focused, disabled, selected };

struct WidgetStates {
    bool hovered = false;
    bool pressed = false;
    bool focused = false;
    bool disabled = false;
    bool selected = false;

    bool has(WidgetState state) const;
    void set(WidgetState state, bool on);
    friend bool operator==(const WidgetStates&, const WidgetStates&) = default;
};

// Which sides of a box carry its outline.
struct BorderSides {
    bool left = true;
    bool top = true;
    bool right = true;
    bool bottom = true;

    bool all() const { return left && top && right && bottom; }
    friend bool operator==(const BorderSides&, const BorderSides&) = default;
};

// A filled box with rounded corners and an optional outline inside its edge.
struct BoxDecoration {
    Argb fill = 0;
    std::optional<Argb> border;
    double borderWidth = 1.0;
    BorderSides sides;
    BorderRadius radius;

    // How far the outline reaches into the box on each side.
    EdgeInsets borderInsets() const;
    friend bool operator==(const BoxDecoration&, const BoxDecoration&) = default;
};

// Fills the box's path, then its outline (the outer rounded rectangle less the inner one, so that a missing
// side leaves no line and corners stay round).
void paintBoxDecoration(QPainter& painter, const QRectF& rect, const BoxDecoration& decoration);

// The five looks of a button.
enum class ButtonVariance { primary, secondary, outline, ghost, destructive };

// Whether the look draws a 1-pixel outline inside the button's box (its padding is 1 less on each side).
bool isBordered(ButtonVariance variance);
BoxDecoration buttonDecoration(ButtonVariance variance, const ThemeData& theme, const WidgetStates& states);
TextStyle buttonTextStyle(ButtonVariance variance, const ThemeData& theme, const WidgetStates& states);
IconStyle buttonIconTheme(ButtonVariance variance, const ThemeData& theme, const WidgetStates& states);
// Every look: the arrow when disabled, the pointing hand otherwise.
Qt::CursorShape buttonMouseCursor(const WidgetStates& states);

// A button's density, chosen by the button itself whatever the theme's.
struct ButtonDensity {
    bool compact = true;

    static constexpr ButtonDensity compactDensity() { return {true}; }
    static constexpr ButtonDensity normalDensity() { return {false}; }
    // The density constant of that mode and its button padding; resolveIcon makes all four sides the
    // smallest of them.
    const Density& density(const ThemeData& theme) const;
    EdgeInsets resolve(const ThemeData& theme) const;
    EdgeInsets resolveIcon(const ThemeData& theme) const;
    friend bool operator==(const ButtonDensity&, const ButtonDensity&) = default;
};

// The density a control takes when given none: compact unless the theme's mode is normal.
ButtonDensity defaultButtonDensity(const ThemeData& theme);

// The padding of a control: the button padding of the density (the theme's when absent), square when
// asked (the smallest side), times the size scale, less 1 on each side (not below 0) when bordered.
EdgeInsets resolveControlPadding(const ThemeData& theme, std::optional<ButtonDensity> density, bool bordered,
                                 bool squarePadding = false, double sizeScale = 1.0);

using TextStyleOverride = std::function<TextStyle(const ThemeData&, const WidgetStates&, const TextStyle& base)>;
using IconStyleOverride = std::function<IconStyle(const ThemeData&, const WidgetStates&, const IconStyle& base)>;

struct ButtonStyle {
    ButtonStyle(ButtonVariance variance = ButtonVariance::primary, double scale = 1.0,
                std::optional<ButtonDensity> density = std::nullopt, bool squarePadding = false,
                std::optional<EdgeInsets> padding = std::nullopt)
        : variance(variance), scale(scale), density(density), squarePadding(squarePadding), padding(padding)
    {
    }

    ButtonVariance variance = ButtonVariance::primary;
    // Multiplies padding, label size and icon size.
    double scale = 1.0;
    std::optional<ButtonDensity> density;
    bool squarePadding = false;
    // Replaces the computed padding entirely.
    std::optional<EdgeInsets> padding;
    // Square corners (cells of a tool bar) instead of the look's rounded ones.
    bool rectangular = false;
    // Set by copyWith: applied to what the look gives.
    TextStyleOverride textStyleOverride;
    IconStyleOverride iconStyleOverride;

    ButtonStyle copyWith(TextStyleOverride textStyle, IconStyleOverride iconTheme) const;

    BoxDecoration decoration(const ThemeData& theme, const WidgetStates& states) const;
    // context: where the inherited text size and icon size are read when the scale is not 1.
    TextStyle textStyle(const QWidget* context, const ThemeData& theme, const WidgetStates& states) const;
    IconStyle iconTheme(const QWidget* context, const ThemeData& theme, const WidgetStates& states) const;
    EdgeInsets resolvePadding(const ThemeData& theme) const;
    Qt::CursorShape mouseCursor(const WidgetStates& states) const { return buttonMouseCursor(states); }
};

class FocusRing;

// The kit's one pressable control. Its look follows its interaction states; it takes primary presses only
// (others reach its parent), activates on a tap inside it, on Enter and on Space, is focusable by Tab
// while enabled (a click does not focus it) and shows a ring for keyboard focus only.
class Button : public KitWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kFocusRingMillis = 150;

    explicit Button(QWidget* child = nullptr, ButtonStyle style = {}, std::function<void()> onPressed = {},
                    QWidget* parent = nullptr);
    // A text label as the child.
    Button(const QString& label, ButtonStyle style, std::function<void()> onPressed = {}, QWidget* parent = nullptr);
    ~Button() override;

    void setChild(QWidget* child);
    QWidget* child() const { return child_; }
    void setLeading(QWidget* leading);
    void setTrailing(QWidget* trailing);
    void setOnPressed(std::function<void()> onPressed);
    // Enabled when given; otherwise exactly when there is an onPressed.
    void setEnabledFlag(std::optional<bool> enabled);
    // Aligns the child within the content area at its own size; without one the child fills it.
    void setAlignment(std::optional<Alignment> alignment);
    void setStyle(ButtonStyle style);
    // The same style in another variance (nothing happens when it has that one already).
    void setVariance(ButtonVariance variance);
    const ButtonStyle& style() const { return style_; }
    // The focus ring runs on this clock (tests).
    void setAnimationClock(Clock& clock, Scheduler& scheduler);
    // Whether Tab reaches the button while it is enabled (default true). A bar that must not take the
    // focus when its window activates turns it off.
    void setTabFocusable(bool focusable);

    bool isActive() const;
    const WidgetStates& states() const { return states_; }
    // Sets or clears a state; while the button paints or lays out, the change is applied after that (and
    // dropped when the button is gone by then).
    void updateState(WidgetState state, bool on);

    // The decoration as drawn now: the look's, with a button group's corners and merged border applied.
    BoxDecoration currentDecoration() const;
    EdgeInsets currentPadding() const;
    double focusRingProgress() const;
    // Calls onPressed when enabled.
    void activate();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void statesChanged();

protected:
    virtual ButtonStyle effectiveStyle() const { return style_; }

    void relayout() override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class FocusRing;
    void applyEnabled();
    void stylesChanged();
    QSize contentSize() const;
    void placeRing();
    void ensureRing();

    QPointer<QWidget> child_;
    QPointer<QWidget> leading_;
    QPointer<QWidget> trailing_;
    std::function<void()> onPressed_;
    std::optional<bool> enabled_;
    std::optional<Alignment> alignment_;
    bool tabFocusable_ = true;
    ButtonStyle style_;
    WidgetStates states_;
    int busy_ = 0; // painting or laying out
    Clock* clock_;
    Scheduler* scheduler_;
    std::unique_ptr<AnimationController> ring_;
    Subscription ringListener_;
    QPointer<FocusRing> ringLayer_;
};

// Shorthands: the first four at scale 1 without square padding.
class PrimaryButton : public Button {
    Q_OBJECT
public:
    PrimaryButton(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr);
    PrimaryButton(QWidget* child, std::function<void()> onPressed, QWidget* parent = nullptr);
};

class SecondaryButton : public Button {
    Q_OBJECT
public:
    SecondaryButton(const QString& label, std::function<void()> onPressed, QWidget* leading = nullptr,
                    QWidget* parent = nullptr);
    SecondaryButton(QWidget* child, std::function<void()> onPressed, QWidget* leading = nullptr,
                    QWidget* parent = nullptr);
};

class OutlineButton : public Button {
    Q_OBJECT
public:
    OutlineButton(const QString& label, std::function<void()> onPressed, QWidget* leading = nullptr,
                  std::optional<Alignment> alignment = std::nullopt, std::optional<ButtonDensity> density = std::nullopt,
                  QWidget* parent = nullptr);
    OutlineButton(QWidget* child, std::function<void()> onPressed, QWidget* leading = nullptr,
                  std::optional<Alignment> alignment = std::nullopt, std::optional<ButtonDensity> density = std::nullopt,
                  QWidget* parent = nullptr);
};

class GhostButton : public Button {
    Q_OBJECT
public:
    GhostButton(const QString& label, std::function<void()> onPressed, QWidget* leading = nullptr,
                std::optional<Alignment> alignment = std::nullopt, std::optional<ButtonDensity> density = std::nullopt,
                QWidget* parent = nullptr);
    GhostButton(QWidget* child, std::function<void()> onPressed, QWidget* leading = nullptr,
                std::optional<Alignment> alignment = std::nullopt, std::optional<ButtonDensity> density = std::nullopt,
                QWidget* parent = nullptr);
};

// A square-padded button around an icon, centred.
class IconButton : public Button {
    Q_OBJECT
public:
    struct Options {
        Options(ButtonVariance variance = ButtonVariance::ghost, double size = 1.0,
                std::optional<ButtonDensity> density = std::nullopt, QWidget* leading = nullptr)
            : variance(variance), size(size), density(density), leading(leading)
        {
        }
        ButtonVariance variance = ButtonVariance::ghost;
        double size = 1.0;
        std::optional<ButtonDensity> density;
        QWidget* leading = nullptr;
    };
    IconButton(QWidget* icon, std::function<void()> onPressed, Options options, QWidget* parent = nullptr);
    // An icon of the icon font by name.
    IconButton(std::string_view icon, std::function<void()> onPressed, Options options, QWidget* parent = nullptr);
};

// A two-state button: on, the secondary look at the style's size and density; off, the given style with
// `mutedForeground` text and icons while hovered. A press asks for the opposite of the value.
class Toggle : public Button {
    Q_OBJECT
public:
    Toggle(QWidget* child, bool value, std::function<void(bool)> onChanged, ButtonStyle style = {ButtonVariance::ghost},
           QWidget* parent = nullptr);

    bool value() const { return value_; }
    void setValue(bool value);
    void setToggleStyle(ButtonStyle style);

protected:
    ButtonStyle effectiveStyle() const override;

private:
    bool value_;
    std::function<void(bool)> onChanged_;
    ButtonStyle toggleStyle_;
};

// Corner factors of a child of a button group (1 keeps the corner's radius, 0 squares it).
struct ButtonGroupCorners {
    double topLeft = 1.0;
    double topRight = 1.0;
    double bottomLeft = 1.0;
    double bottomRight = 1.0;

    BorderRadius applyTo(const BorderRadius& radius) const;
    friend bool operator==(const ButtonGroupCorners&, const ButtonGroupCorners&) = default;
};

// What a child of a group (and everything inside it) learns of its place.
struct ButtonGroupScope {
    ButtonGroupCorners corners;
    Qt::Orientation axis = Qt::Horizontal;
    int index = 0;

    // The scope of the nearest group child at or above the widget; nothing outside a group of two or more.
    static std::optional<ButtonGroupScope> maybeOf(const QWidget* widget);
    // The first child keeps its outline; later ones drop the side facing their predecessor.
    BorderSides mergedBorder(BorderSides sides) const;
    // Applies corners and merged border to a decoration drawn inside a group.
    BoxDecoration applyTo(BoxDecoration decoration) const;
};

// Adjacent buttons joined into one outlined block: outer corners only, and single seams. Children are
// laid out along the axis at their own length (those with an expanding size policy along it share what
// is left) and stretched across it; the group is as thick as its thickest child unless expanded.
class ButtonGroup : public KitWidget {
    Q_OBJECT
public:
    explicit ButtonGroup(std::vector<QWidget*> children, Qt::Orientation axis = Qt::Horizontal, bool expanded = false,
                         QWidget* parent = nullptr);

    void setChildren(std::vector<QWidget*> children);
    const std::vector<QPointer<QWidget>>& children() const { return children_; }
    Qt::Orientation axis() const { return axis_; }
    std::optional<ButtonGroupScope> scopeOf(const QWidget* child) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override;

private:
    std::vector<QPointer<QWidget>> children_;
    Qt::Orientation axis_;
    bool expanded_;
};

} // namespace vel
