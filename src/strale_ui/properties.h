#pragma once

#include "platform/clock.h"
#include "provider/colour_scheme.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vel {

// One process-wide slot for a copied property value and the key of its kind ("number", "offset",
// "color"): a value pastes only under the same key and as the same C++ type. Not the system clipboard.
class PropertyClipboard {
public:
    static void store(std::string typeKey, std::any value);
    static bool canPaste(const std::string& typeKey);
    template <typename T>
    static std::optional<T> valueFor(const std::string& typeKey)
    {
        if (!canPaste(typeKey))
            return std::nullopt;
        if (const T* value = std::any_cast<T>(&slot().value))
            return *value;
        return std::nullopt;
    }
    // Empties both slots (a fresh process).
    static void clear();

private:
    struct Slot {
        std::optional<std::string> typeKey;
        std::any value;
    };
    static Slot& slot();
};

// Takes the keyboard focus from whatever holds it, so a focused field commits its text first.
void clearKeyboardFocus();

// What a row's menu does, without the value's type.
struct PropertyRowActions {
    bool canReset = false;
    std::function<bool()> canPaste{};
    std::function<void()> reset{};
    std::function<void()> copy{};
    std::function<void()> paste{};
};

// A property's value with its reset, copy and paste, typed.
template <typename T>
struct PropertyActions {
    T value{};
    std::string typeKey{};
    std::optional<T> defaultValue{};
    std::function<void(const T&)> onReset{};
    std::function<void(const T&)> onPaste{};

    void copy() const { PropertyClipboard::store(typeKey, value); }
    bool canPaste() const { return onPaste && PropertyClipboard::canPaste(typeKey); }
    void paste() const
    {
        const std::optional<T> pasted = PropertyClipboard::valueFor<T>(typeKey);
        if (!pasted)
            return;
        clearKeyboardFocus();
        if (onPaste)
            onPaste(*pasted);
    }
    void reset() const
    {
        if (!defaultValue)
            return;
        clearKeyboardFocus();
        if (onReset)
            onReset(*defaultValue);
    }

    PropertyRowActions erased() const
    {
        const PropertyActions self = *this;
        PropertyRowActions a;
        a.canReset = defaultValue.has_value() && static_cast<bool>(onReset);
        a.canPaste = [self] { return self.canPaste(); };
        a.reset = [self] { self.reset(); };
        a.copy = [self] { self.copy(); };
        a.paste = [self] { self.paste(); };
        return a;
    }
};

// A label at a fixed share of the width (right-aligned, elided, in `sectionForeground`), a 10-px gap and
// the value control. With actions, a secondary press anywhere on the row opens "Reset to Default", "Copy"
// and "Paste" at the pointer.
class PropertyRow : public KitWidget {
    Q_OBJECT
public:
    PropertyRow(QString label, QWidget* value, std::optional<PropertyRowActions> actions = std::nullopt,
                QWidget* parent = nullptr);

    void setColourScheme(std::optional<ColourScheme> scheme);
    void setLabelFraction(double fraction);
    void setValueOnly(bool valueOnly);
    void setActions(std::optional<PropertyRowActions> actions);

    QWidget* value() const { return value_; }
    // The label's box in the row.
    QRect labelRect() const;
    // The menu shown by the last secondary press (its barrier in the overlay), if still open.
    QWidget* openMenu() const { return menu_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EdgeInsets padding() const;
    void watch(QWidget* widget);
    void openActionsMenu(QPoint globalPosition);

    QString label_;
    QPointer<QWidget> value_;
    std::optional<PropertyRowActions> actions_;
    std::optional<ColourScheme> scheme_;
    double labelFraction_ = 0.4;
    bool valueOnly_ = false;
    QPointer<QWidget> menu_;
};

// A framed, collapsible group of rows. The panel owns the collapsed flag and flips it in onToggle; the
// chevron turns a quarter anticlockwise when collapsed, over 120 ms.
class PropertiesSection : public KitWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kTurnMillis = 120;

    PropertiesSection(QString title, std::vector<QWidget*> children, bool collapsed, std::function<void()> onToggle,
                      QWidget* parent = nullptr, Clock& clock = systemClock(), Scheduler& scheduler = qtScheduler());

    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return collapsed_; }
    void setColourScheme(std::optional<ColourScheme> scheme);
    // The chevron's turn in degrees: -90 collapsed, 0 expanded (between while it turns).
    double chevronTurn() const;
    QRect headerRect() const;
    QRect frameRect() const;
    const std::vector<QPointer<QWidget>>& children() const { return children_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int headerHeight() const;
    int contentHeight(int innerWidth) const;
    const ColourScheme& scheme() const;

    QString title_;
    QWidget* frame_;
    std::vector<QPointer<QWidget>> children_;
    bool collapsed_;
    std::function<void()> onToggle_{};
    std::optional<ColourScheme> scheme_;
    AnimationController turn_;
    Subscription turnListener_;
    bool headerPressed_ = false;
};

} // namespace vel
