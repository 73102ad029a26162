#pragma once

#include "provider/theme_data.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_widget.h"

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QLineEdit;

namespace vel {

class LayerLink;
class Select;

// The source of a select popup's rows, built one by one as they come into view.
class SelectItemDelegate {
public:
    virtual ~SelectItemDelegate() = default;
    virtual std::optional<int> estimatedChildCount() const = 0;
    virtual QWidget* build(int index) const = 0;
};

// A fixed list of rows, each made when first needed.
class SelectItemList : public SelectItemDelegate {
public:
    explicit SelectItemList(std::vector<std::function<QWidget*()>> children);
    // A row (a SelectItemButton) per value and label.
    static std::shared_ptr<const SelectItemList> of(std::vector<std::pair<QVariant, QString>> items);

    std::optional<int> estimatedChildCount() const override { return static_cast<int>(children_.size()); }
    QWidget* build(int index) const override;

private:
    std::vector<std::function<QWidget*()>> children_;
};

using SelectDelegatePtr = std::shared_ptr<const SelectItemDelegate>;
// What a builder gives for a query: the rows at once, or later.
using SelectBuilderResult = std::variant<SelectDelegatePtr, QFuture<SelectDelegatePtr>>;
using SelectBuilder = std::function<SelectBuilderResult(QWidget* context, std::optional<QString> query)>;

// A pressable box of the select (the trigger and the rows): decoration by hover, a child and an optional
// trailing element after a gap, padded. Not focusable.
class SelectButton : public KitWidget {
    Q_OBJECT
public:
    using DecorationBuilder = std::function<BoxDecoration(const ThemeData&, bool hovered, bool disabled)>;
    using StyleBuilder = std::function<TextStyle(const ThemeData&)>;
    using PaddingBuilder = std::function<EdgeInsets(const ThemeData&)>;

    SelectButton(QWidget* child, DecorationBuilder decoration, StyleBuilder textStyle, PaddingBuilder padding,
                 QWidget* parent = nullptr);

    void setChild(QWidget* child);
    QWidget* child() const { return child_; }
    void setTrailing(QWidget* trailing);
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
    void setTapEnabled(bool enabled);
    bool isHovered() const { return hovered_; }
    BoxDecoration currentDecoration() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> child_;
    QPointer<QWidget> trailing_;
    DecorationBuilder decoration_;
    PaddingBuilder padding_;
    std::function<void()> onTap_;
    bool enabled_ = true;
    bool hovered_ = false;
    bool pressed_ = false;
};

// What the rows of an open popup know of their select, fixed when it opened.
struct SelectHandle {
    std::function<bool(const QVariant&)> isSelected;
    std::function<void(const QVariant&, bool changed)> select;
    bool hasValue = false;
    ButtonDensity density;

    // The handle of the popup at or above the widget; nothing outside one.
    static const SelectHandle* maybeOf(const QWidget* widget);
};

// A row of a select popup: the label, and a check mark on the selected row (or the mark's room when the
// select had a value at opening). A tap reports a new value and closes, or only closes.
class SelectItemButton : public SelectButton {
    Q_OBJECT
public:
    SelectItemButton(QVariant value, QWidget* child, QWidget* parent = nullptr);
    SelectItemButton(QVariant value, const QString& label, QWidget* parent = nullptr);

    const QVariant& value() const { return value_; }
    bool isSelected() const;

protected:
    bool event(QEvent* event) override;

private:
    void applyHandle();

    QVariant value_;
    bool applied_ = false;
};

// The popup's content: an optional search field over a divider, then the rows, listed lazily.
class SelectPopup : public KitWidget {
    Q_OBJECT
public:
    // Fixed rows.
    explicit SelectPopup(SelectDelegatePtr items, QWidget* parent = nullptr);
    // Rows built for the query (none while the search text is empty), at once or later; the latest query
    // wins over results that arrive late.
    SelectPopup(SelectBuilder builder, bool searchable, const QString& searchPlaceholder = {}, bool shrinkWrap = false,
                QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    // The rows built so far (those that came into view).
    int builtRows() const { return static_cast<int>(rows_.size()); }
    std::optional<int> rowCount() const;
    QWidget* row(int index) const;
    int scrollOffset() const { return offset_; }
    void scrollTo(int offset);
    // The height the popup asks for within a limit.
    int heightFor(int maxHeight) const;

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void buildList(std::optional<QString> query);
    void show(SelectDelegatePtr delegate);
    int rowHeight() const;
    int listPadding() const;
    int listContentHeight() const;
    void placeRows();

    SelectDelegatePtr items_;
    SelectBuilder builder_;
    bool searchable_ = false;
    bool shrinkWrap_ = true;
    QLineEdit* search_ = nullptr;
    QWidget* searchRow_ = nullptr;
    SelectDelegatePtr shown_;
    std::map<int, QPointer<QWidget>> rows_;
    int offset_ = 0;
    std::uint64_t generation_ = 0;
};

enum class SelectVariant { outline, secondary };

// A drop-down chooser. Controlled: the owner passes the value and rebuilds from onChanged. A tap on the
// trigger opens the popup in the overlay, as wide as the trigger and at most twelve rows (or the room
// there) high, below the trigger or above it when there is more room there.
class Select : public KitWidget {
    Q_OBJECT
public:
    using ItemBuilder = std::function<QWidget*(const QVariant& value)>;
    using PopupBuilder = std::function<SelectPopup*()>;

    Select(ItemBuilder itemBuilder, PopupBuilder popup, QWidget* parent = nullptr);
    ~Select() override;

    void setValue(std::optional<QVariant> value);
    const std::optional<QVariant>& value() const { return value_; }
    void setOnChanged(std::function<void(std::optional<QVariant>)> onChanged) { onChanged_ = std::move(onChanged); }
    void setPlaceholder(const QString& placeholder);
    void setDensity(std::optional<ButtonDensity> density);
    void setVariant(SelectVariant variant);

    bool isOpen() const { return entry_ != nullptr; }
    void toggle();
    void open();
    void close();
    // The open popup's box in the overlay and its content.
    QWidget* popupBox() const;
    SelectPopup* popup() const;
    SelectButton* trigger() const { return trigger_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;

private:
    void rebuildContent();
    ButtonDensity density() const;

    ItemBuilder itemBuilder_;
    PopupBuilder popupBuilder_;
    std::optional<QVariant> value_;
    std::function<void(std::optional<QVariant>)> onChanged_;
    QString placeholder_;
    std::optional<ButtonDensity> density_;
    SelectVariant variant_ = SelectVariant::outline;
    SelectButton* trigger_;
    LayerLink* link_;
    QPointer<QWidget> entry_;
    QPointer<QWidget> box_;
    QPointer<SelectPopup> popup_;
    std::shared_ptr<SelectHandle> handle_;
};

// A typed face over Select for values that QVariant carries.
template <class T>
class SelectOf {
public:
    SelectOf(std::function<QWidget*(const T&)> itemBuilder, Select::PopupBuilder popup, QWidget* parent = nullptr)
        : select_(new Select([itemBuilder](const QVariant& v) { return itemBuilder(v.value<T>()); }, std::move(popup), parent))
    {
    }
    Select* widget() const { return select_; }
    void setValue(std::optional<T> value)
    {
        select_->setValue(value ? std::optional<QVariant>(QVariant::fromValue(*value)) : std::nullopt);
    }
    void setOnChanged(std::function<void(std::optional<T>)> onChanged)
    {
        select_->setOnChanged([onChanged = std::move(onChanged)](std::optional<QVariant> v) {
            onChanged(v ? std::optional<T>(v->value<T>()) : std::nullopt);
        });
    }

private:
    Select* select_;
};

} // namespace vel
