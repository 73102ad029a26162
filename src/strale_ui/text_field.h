#pragma once

#include "provider/theme_data.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QValidator;

namespace vel {

class TapRegion;
class TextField;

// The text of a field with its selection (start == end: a caret).
struct TextEditingValue {
    QString text;
    int selectionStart = 0;
    int selectionEnd = 0;

    static TextEditingValue caretAtEnd(const QString& text) { return {text, int(text.size()), int(text.size())}; }
    friend bool operator==(const TextEditingValue&, const TextEditingValue&) = default;
};

// Turns an edit (the value before, the value after) into the value the field takes. As an input formatter
// it runs on every edit; as a submit formatter on Enter and on focus loss (both values then the current
// one). May throw: a submit run then changes nothing.
using TextInputFormatter = std::function<TextEditingValue(const TextEditingValue& oldValue, const TextEditingValue& newValue)>;

// A strict decimal literal: optional sign, digits with an optional point, an optional exponent, white
// space around it. No hex, infinities, NaN or locale forms; a value beyond a double's range is none.
std::optional<double> parseNumberLiteral(QStringView text);

// The shortest text that reads back to the value, without trailing zeros of a fraction and without a
// trailing point (3 → "3", 2.5 → "2.5"); a text with an exponent is kept whole ("1.5e-10").
QString formatStepNumber(double value);

// The value of a small arithmetic expression: + - * / with the usual precedence, unary signs and
// parentheses; only spaces (U+0020) are skipped inside. A plain number literal is taken as it is. Nothing
// for a parse error, text left over, or a result that is not finite. Nesting deeper than
// kMaxExpressionDepth is a parse error rather than a stack overflow.
inline constexpr int kMaxExpressionDepth = 256;
std::optional<double> evaluateMathExpression(QStringView text);

// The display text of an evaluated number: whole numbers below 1e15 without a point; otherwise four
// fraction digits rounded as ECMAScript's toFixed, less trailing zeros and point ("0.3333").
QString formatResolvedNumber(double value);

namespace TextInputFormatters {
// Keeps only the characters the test allows; the caret keeps its place among what is kept.
TextInputFormatter allowOnly(std::function<bool(QChar)> allowed);
// Keeps only digits, + - * / ( ) . % and white space; the caret keeps its place among what is kept.
TextInputFormatter mathExpression();
// Replaces an expression by its value (caret at the end); leaves plain numbers and texts that do not
// evaluate as they are.
TextInputFormatter mathExpressionEvaluator();
} // namespace TextInputFormatters

enum class TextFieldVariant { outline, secondary };
enum class InputFeaturePosition { leading, trailing };

// An add-on of a text field: widgets before and after the text inside the box (leading, trailing),
// outside it joined in a button group (prefix, suffix), or under the content filling the box
// (background). Features are immutable values that make new widgets for each field they serve.
class InputFeature {
public:
    virtual ~InputFeature() = default;
    virtual std::vector<QWidget*> buildLeading(TextField& field) const;
    virtual std::vector<QWidget*> buildTrailing(TextField& field) const;
    virtual std::vector<QWidget*> buildPrefix(TextField& field) const;
    virtual std::vector<QWidget*> buildSuffix(TextField& field) const;
    virtual std::vector<QWidget*> buildBackground(TextField& field) const;

    static std::shared_ptr<const InputFeature> leading(std::function<QWidget*()> child);
    static std::shared_ptr<const InputFeature> trailing(std::function<QWidget*()> child);
    // A ghost "x" button shown only while there is text; it empties the field and reports "".
    static std::shared_ptr<const InputFeature> clear(InputFeaturePosition position = InputFeaturePosition::trailing);
    // Up and down buttons stepping the number by ±1 (and a vertical drag over them, once per move).
    static std::shared_ptr<const InputFeature> spinner();
    // A square outline button outside the box adding step (not going below min).
    static std::shared_ptr<const InputFeature> stepper(double step, std::optional<double> min, InputFeaturePosition position,
                                                       std::string icon);
    // The common pair: −1 before the field and +1 after it, without a minimum.
    static const std::vector<std::shared_ptr<const InputFeature>>& steppers();
    // A `primary` bar under the text, as wide as (value − min) / (max − min) of the box.
    static std::shared_ptr<const InputFeature> fillIndicator(double min, double max, double fallbackValue);
};

using InputFeatures = std::vector<std::shared_ptr<const InputFeature>>;

// Dragging the unfocused field changes its number: the pointer is locked and each reported horizontal
// motion adds dx × step (a tenth of that with Shift) to the value, written with `decimals` fraction digits.
class ScrubFeature : public InputFeature {
public:
    ScrubFeature(double step, int decimals, std::function<void(const QString&)> onChanged = {},
                 std::function<void()> onScrubStart = {}, std::function<void()> onScrubEnd = {},
                 std::optional<Qt::Alignment> textAlign = std::nullopt);

    std::vector<QWidget*> buildTrailing(TextField& field) const override;

    double step;
    int decimals;
    std::function<void(const QString&)> onChanged;
    std::function<void()> onScrubStart;
    std::function<void()> onScrubEnd;
    std::optional<Qt::Alignment> textAlign;
};

class FieldBox;

// The kit's text input: a box (fill, 1-px outline, radius 6) drawn around a frameless, transparent line
// edit (a plain-text edit when maxLines is none or above 1), with features around the text. onChanged
// reports the user's edits and the changes made by features and submit formatting, never text the program
// sets or scrub steps.
class TextField : public KitWidget {
    Q_OBJECT
public:
    explicit TextField(const QString& initialValue = {}, QWidget* parent = nullptr);
    ~TextField() override;

    QString text() const;
    // Sets the text as the program (no onChanged); the caret goes to the end.
    void setText(const QString& text);
    TextEditingValue value() const;
    void setValue(const TextEditingValue& value);

    void setPlaceholder(const QString& placeholder);
    void setFieldEnabled(bool enabled);
    bool isFieldEnabled() const { return enabled_; }
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return readOnly_; }
    // Nothing: unbounded. A value other than 1 makes the field multi-line.
    void setMaxLines(std::optional<int> maxLines);
    void setTextAlign(Qt::Alignment align);
    void setTextAlignVertical(std::optional<Qt::Alignment> align);
    void setStyle(std::optional<TextStyle> style);
    void setInputFormatters(std::vector<TextInputFormatter> formatters);
    void setSubmitFormatters(std::vector<TextInputFormatter> formatters);
    void setOnChanged(std::function<void(const QString&)> onChanged) { onChanged_ = std::move(onChanged); }
    void setOnSubmitted(std::function<void(const QString&)> onSubmitted) { onSubmitted_ = std::move(onSubmitted); }
    void setOnEditingComplete(std::function<void()> onEditingComplete) { onEditingComplete_ = std::move(onEditingComplete); }
    void setFeatures(InputFeatures features);
    void setVariant(TextFieldVariant variant);
    void setPadding(std::optional<EdgeInsets> padding);
    void setDecoration(std::optional<BoxDecoration> decoration);
    // The corner radius of the variant's own decoration (6 when none).
    void setCornerRadius(std::optional<double> radius);

    bool isMultiLine() const;
    // The scrub feature is there, the field is enabled and it has no focus.
    bool isScrubMode() const;
    bool isScrubbing() const { return scrubbing_; }
    bool hasFocusedEditor() const;
    bool isHovered() const { return hovered_; }
    const ScrubFeature* scrubFeature() const;

    // The editor inside (a QLineEdit or a QPlainTextEdit) and the box around it.
    QWidget* editor() const;
    QLineEdit* lineEdit() const;
    FieldBox* box() const { return box_; }
    // The decoration drawn now and the text style of the text.
    BoxDecoration currentDecoration() const;
    TextStyle textStyle() const;
    Qt::CursorShape currentCursor() const;

    // For features: changes the text as a feature does (onChanged when it differs) and runs submit
    // formatting now.
    void changeTextByFeature(const QString& text);
    void formatSubmit();
    void requestFocus();

    // Scrub handling of the box (positions in the box's coordinates).
    void scrubPointerDown(QPointF position);
    void scrubPointerMove(QPointF position);
    void scrubPointerUp();
    void applyScrubDelta(double dx);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Any change of the text, by the user, a feature or the program (features follow it).
    void textChanged(const QString& text);
    void stateChanged();

protected:
    void relayout() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class FieldBox;
    void buildEditor();
    void buildFeatures();
    void restyle();
    void applyEditorStyle();
    void userEdited(const QString& text);
    void setHovered(bool hovered);
    void focusChanged(bool focused);

    FieldBox* box_;
    QPointer<ButtonGroup> group_;
    QPointer<QLineEdit> line_;
    QPointer<QPlainTextEdit> plain_;
    QValidator* validator_ = nullptr;
    std::vector<QPointer<QWidget>> prefix_;
    std::vector<QPointer<QWidget>> suffix_;
    TapRegion* tapRegion_ = nullptr;

    QString placeholder_;
    bool enabled_ = true;
    bool readOnly_ = false;
    std::optional<int> maxLines_ = 1;
    Qt::Alignment textAlign_ = Qt::AlignLeft;
    std::optional<Qt::Alignment> textAlignVertical_;
    std::optional<TextStyle> style_;
    std::vector<TextInputFormatter> inputFormatters_;
    std::vector<TextInputFormatter> submitFormatters_;
    std::function<void(const QString&)> onChanged_;
    std::function<void(const QString&)> onSubmitted_;
    std::function<void()> onEditingComplete_;
    InputFeatures features_;
    TextFieldVariant variant_ = TextFieldVariant::outline;
    std::optional<EdgeInsets> padding_;
    std::optional<BoxDecoration> decoration_;
    std::optional<double> cornerRadius_;

    bool hovered_ = false;
    bool settingText_ = false;
    bool focused_ = false;
    double scrubValue_ = 0.0;
    double scrubTravel_ = 0.0;
    bool scrubbing_ = false;
    bool scrubPressed_ = false;
    QPointF scrubLast_;
};

// The box of a text field: draws the decoration and places the features and the editor.
class FieldBox : public KitWidget {
    Q_OBJECT
public:
    explicit FieldBox(TextField* field);

    std::vector<QPointer<QWidget>> leading;
    std::vector<QPointer<QWidget>> trailing;
    std::vector<QPointer<QWidget>> backgrounds;

    // Where the text sits: the top of the content area, or centred in it.
    bool centresText() const;

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TextField* field_;
};

// An icon beside a text: the leading widget, 8 px, then the child.
class Label : public KitWidget {
    Q_OBJECT
public:
    Label(QWidget* leading, QWidget* child, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    QPointer<QWidget> leading_;
    QPointer<QWidget> child_;
};

} // namespace vel
