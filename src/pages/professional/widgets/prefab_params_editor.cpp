/*
 * Shows a parameter schema as an editable form, with a number and a text field of its own beside
 * the shared choice controls. build() turns params_ into rows and collapsible sections; each
 * control's callback ends in report(), which writes the change into values_ and hands the whole
 * map to onChanged_. Values come back through setConfiguration(), which uses the rows' show
 * functions if the schema is the same and calls build() if not. rows_ and sections_ serve lookup
 * by name, items_ the layout. The number field keeps typing and scrubbing from being overwritten
 * by values arriving meanwhile.
 */
#include "pages/professional/widgets/prefab_params_editor.h"

#include "core/debug_log.h"
#include "json/format_double.h"
#include "pages/professional/widgets/param_controls.h"
#include "strale_ui/once_per_turn.h"
#include "strale_ui/properties.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"

#include <QEvent>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vel {
namespace {

constexpr int kListPadding = 4;
constexpr double kScrubStep = 0.1;
constexpr double kFieldRadius = 2.0;
// A script may declare any count of digits; the text stays bounded.
constexpr std::int64_t kMaxDecimals = 20;

// A 64-bit integer beyond 2^53 may be rounded here, so the result serves for comparing and
// formatting, not for storing an integer.
double asDouble(const ParamValue& number)
{
    if (const auto* i = std::get_if<std::int64_t>(&number))
        return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&number))
        return *d;
    return 0.0;
}

// A bound taken by an integer keeps it an integer when the bound is whole and fits.
ParamValue boundValue(double bound, bool integer)
{
    // Below 9.2e18 the cast stays within int64, whose limit is about 9.22e18. For an integer a
    // bound of 10.0 gives the integer 10, while 2.5 stays the double 2.5.
    if (integer && std::trunc(bound) == bound && std::abs(bound) < 9.2e18)
        return static_cast<std::int64_t>(bound);
    return bound;
}

// Enter and a loss of focus of a field's editor.
bool isFocusOut(QObject* watched, QEvent* event, const TextField* field)
{
    // Only the focus loss is seen here; Enter comes through the field's setOnSubmitted callback.
    return event->type() == QEvent::FocusOut && field && watched == field->editor();
}

void styleParamField(TextField* field, Qt::Alignment align)
{
    field->setVariant(TextFieldVariant::secondary);
    field->setCornerRadius(kFieldRadius);
    field->setMaxLines(1);
    field->setTextAlign(align);
}

} // namespace

// ---- Number field ----

PrefabParamsEditor::NumberField::NumberField(ParamValue value, NumberParamType type,
                                             std::function<void(const ParamValue&)> onChanged, QWidget* parent)
    : KitWidget(parent), value_(std::move(value)), type_(std::move(type)), onChanged_(std::move(onChanged)),
      field_(new TextField(QString(), this)),
      scrubReport_(std::make_unique<OncePerTurn>(this, [this] { flushScrub(); }))
{
    styleParamField(field_, Qt::AlignCenter);
    field_->setText(formatted(value_));
    if (QLineEdit* line = field_->lineEdit())
        line->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Clamped as 64-bit before the cast, so a huge count cannot wrap: 50 gives 20 and -3 gives 0.
    // Without declared decimals scrubbing works with 2 digits.
    const int digits = type_.decimals ? static_cast<int>(std::clamp<std::int64_t>(*type_.decimals, 0, kMaxDecimals)) : 2;
    // field_ is a child and is deleted after this object's members, so its callbacks could still
    // fire then. They hold only a weak reference to alive_ and do nothing once it has gone.
    const std::weak_ptr<bool> alive = alive_;
    field_->setFeatures({std::make_shared<ScrubFeature>(
        kScrubStep, digits,
        [this, alive](const QString& text) {
            if (!alive.expired())
                scrubStep(text);
        },
        [this, alive] {
            if (!alive.expired())
                scrubbing_ = true;
        },
        [this, alive] {
            if (!alive.expired())
                scrubEnd();
        },
        Qt::AlignCenter)});
    field_->setOnSubmitted([this, alive](const QString&) {
        if (!alive.expired())
            commit();
    });
    if (QWidget* editor = field_->editor())
        editor->installEventFilter(this);
}

PrefabParamsEditor::NumberField::~NumberField() { *alive_ = false; }

QString PrefabParamsEditor::NumberField::format(const ParamValue& number, std::optional<std::int64_t> decimals)
{
    // With 2 decimals the integer 5 reads 5.00; without, it reads 5.
    if (decimals)
        return QString::fromStdString(
            json::formatFixed(asDouble(number), static_cast<int>(std::clamp<std::int64_t>(*decimals, 0, kMaxDecimals))));
    if (const auto* i = std::get_if<std::int64_t>(&number))
        return QString::number(*i);
    // A double keeps its point: 5.0 is not the integer 5.
    return QString::fromStdString(json::formatDouble(asDouble(number)));
}

ParamValue PrefabParamsEditor::NumberField::clamp(const ParamValue& number, const NumberParamType& type)
{
    const bool integer = std::holds_alternative<std::int64_t>(number);
    // The number's own kind decides the kind of the result, unless an integer takes a bound that
    // boundValue() keeps as a double. Max is tested after min and so wins when the two cross: min
    // 10 and max 5 turn 7 into 10, then into 5.
    ParamValue out = integer ? number : ParamValue(asDouble(number));
    if (type.min && asDouble(out) < *type.min)
        out = boundValue(*type.min, integer);
    if (type.max && asDouble(out) > *type.max)
        out = boundValue(*type.max, integer);
    return out;
}

std::optional<ParamValue> PrefabParamsEditor::NumberField::parse(const QString& text)
{
    const std::optional<double> number = parseNumberLiteral(text);
    if (!number)
        return std::nullopt;
    const QString trimmed = text.trimmed();
    // The spelling decides the kind: 5 becomes an integer, 5.0 and 1e3 become doubles.
    const bool fractional = trimmed.contains(QLatin1Char('.')) || trimmed.contains(QLatin1Char('e')) ||
                            trimmed.contains(QLatin1Char('E'));
    if (!fractional) {
        bool ok = false;
        // Digits too many for 64 bits fail here and fall through to the double.
        const qlonglong whole = trimmed.toLongLong(&ok);
        if (ok)
            return static_cast<std::int64_t>(whole);
    }
    return *number;
}

void PrefabParamsEditor::NumberField::setValue(const ParamValue& value)
{
    const bool changed = value != value_;
    // value_ is taken even while the user types or scrubs, since scrubEnd() and a rejected
    // commit() restore the text from it. Only the text waits.
    value_ = value;
    if (scrubbing_ || field_->hasFocusedEditor() || !changed)
        return;
    field_->setText(formatted(value_));
}

void PrefabParamsEditor::NumberField::commit()
{
    const std::optional<ParamValue> typed = parse(field_->text());
    // Text that is not a number is not reported; the text of value_ comes back.
    if (!typed) {
        field_->setText(formatted(value_));
        return;
    }
    const ParamValue clamped = clamp(*typed, type_);
    // The text shows what was reported, so a clamped number does not leave the typed one standing.
    if (field_->text() != formatted(clamped))
        field_->setText(formatted(clamped));
    // value_ is not written here: it follows when the owner answers with setValue(). With max 10,
    // a typed 25 turns into the text for 10 and 10 is reported.
    if (onChanged_)
        onChanged_(clamped);
}

void PrefabParamsEditor::NumberField::scrubStep(const QString& text)
{
    const std::optional<ParamValue> read = parse(text);
    if (!read)
        return;
    const ParamValue clamped = clamp(*read, type_);
    if (field_->text() != formatted(clamped))
        field_->setText(formatted(clamped));
    // Each report re-runs an edit over the document: the steps of one turn go out as one, the latest.
    pendingScrub_ = clamped;
    scrubReport_->schedule();
}

void PrefabParamsEditor::NumberField::flushScrub()
{
    if (!pendingScrub_)
        return;
    // Taken out before the call, so that a callback that comes back here does not report it twice.
    const ParamValue value = *pendingScrub_;
    pendingScrub_.reset();
    if (onChanged_)
        onChanged_(value);
}

void PrefabParamsEditor::NumberField::scrubEnd()
{
    // The last step goes out while scrubbing_ still holds, so a setValue() from the callback
    // leaves the text alone. A turn already scheduled then finds nothing pending.
    flushScrub();
    scrubbing_ = false;
    // After the frame the release drew, the text shows the current value again.
    const std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, this, [this, alive] {
        if (alive.expired() || !isVisible())
            return;
        // If the owner did not take the scrubbed number, value_ is still the old one and the text
        // returns to it.
        if (field_->text() != formatted(value_))
            field_->setText(formatted(value_));
    });
}

bool PrefabParamsEditor::NumberField::eventFilter(QObject* watched, QEvent* event)
{
    // The commit runs before the base filter; a form rebuilt by it only queues this field's
    // deletion, so the object is still there afterwards.
    if (isFocusOut(watched, event, field_))
        commit();
    return KitWidget::eventFilter(watched, event);
}

QSize PrefabParamsEditor::NumberField::sizeHint() const { return field_->sizeHint(); }
QSize PrefabParamsEditor::NumberField::minimumSizeHint() const { return field_->minimumSizeHint(); }
void PrefabParamsEditor::NumberField::relayout() { field_->setGeometry(rect()); }

// ---- String field ----

PrefabParamsEditor::StringField::StringField(QString value, std::function<void(const QString&)> onChanged, QWidget* parent)
    : KitWidget(parent), onChanged_(std::move(onChanged)), field_(new TextField(value, this))
{
    styleParamField(field_, Qt::AlignLeft | Qt::AlignVCenter);
    field_->setOnSubmitted([this](const QString& text) {
        if (onChanged_)
            onChanged_(text);
    });
    if (QWidget* editor = field_->editor())
        editor->installEventFilter(this);
}

void PrefabParamsEditor::StringField::setValue(const QString& value)
{
    // A text that arrives during typing is dropped, and the focus loss then reports what was
    // typed.
    if (!field_->hasFocusedEditor() && field_->text() != value)
        field_->setText(value);
}

bool PrefabParamsEditor::StringField::eventFilter(QObject* watched, QEvent* event)
{
    if (isFocusOut(watched, event, field_) && onChanged_)
        onChanged_(field_->text());
    return KitWidget::eventFilter(watched, event);
}

QSize PrefabParamsEditor::StringField::sizeHint() const { return field_->sizeHint(); }
QSize PrefabParamsEditor::StringField::minimumSizeHint() const { return field_->minimumSizeHint(); }
void PrefabParamsEditor::StringField::relayout() { field_->setGeometry(rect()); }

// ---- The form ----

struct PrefabParamsEditor::Row {
    std::string name;
    QPointer<PropertyRow> row;
    QPointer<QWidget> control;
    // Puts a value into the control. It holds the bare widget pointer, so it must not be called
    // after build() retired the row.
    std::function<void(const std::optional<ParamValue>&)> show;
};

PrefabParamsEditor::PrefabParamsEditor(std::vector<ParamField> params, json::Value values, OnChanged onChanged,
                                       QWidget* parent)
    : KitWidget(parent), params_(std::move(params)), values_(std::move(values)), onChanged_(std::move(onChanged))
{
    build();
}

// Defined here, where Row is complete, as the unique_ptr elements of rows_ need for deletion.
PrefabParamsEditor::~PrefabParamsEditor() = default;

// Missing, null and misfitting values all read as none, and the control shows its default. A
// misfit stays in values_ and goes along in later reports until its field is changed.
std::optional<ParamValue> PrefabParamsEditor::valueOf(const ParamField& field) const
{
    const json::Value* stored = values_.isObject() ? values_.find(field.name) : nullptr;
    if (!stored || stored->isNull())
        return std::nullopt;
    try {
        return paramValueFromJson(field.type, *stored);
    } catch (const std::exception& error) {
        debugLogError("[params] value of \"" + field.name + "\" does not fit its kind: ", error);
        return std::nullopt;
    }
}

void PrefabParamsEditor::setConfiguration(std::vector<ParamField> params, json::Value values)
{
    values_ = std::move(values);
    // An empty schema has no rows to update, so its short cut asks for the standing empty_ text
    // instead.
    if (params == params_ && (!params_.empty() || empty_)) {
        for (const std::unique_ptr<Row>& row : rows_)
            if (row->show) {
                const auto field = std::find_if(params_.begin(), params_.end(),
                                                 [&row](const ParamField& f) { return f.name == row->name; });
                row->show(valueOf(*field));
            }
        return;
    }
    params_ = std::move(params);
    build();
}

void PrefabParamsEditor::report(const std::string& name, const ParamValue& value)
{
    // Builds on the last reported map, so two changes before an answer add up: {a: 1} with b = 2
    // gives {a: 1, b: 2}, then a = 3 gives {a: 3, b: 2}. Anything but an object starts from an
    // empty one.
    const json::Value next = (values_.isObject() ? values_ : json::Value::object({})).with(name, paramValueToJson(value));
    // `next` stays a local, since onChanged_ may call setConfiguration() and replace values_ while
    // the reference is in use.
    values_ = next;
    if (onChanged_)
        onChanged_(next);
}

void PrefabParamsEditor::build()
{
    ++builds_;
    // The old rows may be running the callback that led here: they go once it returned.
    for (const QPointer<QWidget>& item : items_)
        if (item) {
            item->hide();
            item->deleteLater();
        }
    items_.clear();
    rows_.clear();
    // collapsed_ is left as it is, which is how a section stays closed across schemas.
    sections_.clear();
    if (empty_) {
        empty_->hide();
        empty_->deleteLater();
        empty_ = nullptr;
    }
    if (params_.empty()) {
        empty_ = new TextLabel(QStringLiteral("This script has no params."), this);
        empty_->addExtension(TextExtension::muted);
        empty_->setAlignment(Qt::AlignCenter);
        empty_->show();
        requestLayout();
        return;
    }
    const auto makeRow = [this](const ParamField& field) -> PropertyRow* {
        auto row = std::make_unique<Row>();
        row->name = field.name;
        const std::optional<ParamValue> value = valueOf(field);
        // A copy for the callbacks, since `field` belongs to groups that go when build() returns.
        const std::string name = field.name;
        QWidget* control = nullptr;
        if (std::optional<ParamControl> choice =
                buildChoiceParamControl(field.type, value, [this, name](const ParamValue& v) { report(name, v); })) {
            control = choice->widget;
            row->show = std::move(choice->show);
        } else if (const auto* number = std::get_if<NumberParamType>(&field.type)) {
            // A missing number shows as 0 but is not written into values_ until the field reports.
            const ParamValue start = value ? *value : ParamValue(std::int64_t{0});
            auto* numberField = new NumberField(start, *number, [this, name](const ParamValue& v) { report(name, v); });
            control = numberField;
            row->show = [numberField](const std::optional<ParamValue>& v) {
                numberField->setValue(v ? *v : ParamValue(std::int64_t{0}));
            };
        } else {
            const auto textOf = [](const std::optional<ParamValue>& v) {
                const auto* text = v ? std::get_if<std::string>(&*v) : nullptr;
                return text ? QString::fromStdString(*text) : QString();
            };
            auto* stringField = new StringField(textOf(value), [this, name](const QString& text) {
                report(name, text.toStdString());
            });
            control = stringField;
            row->show = [stringField, textOf](const std::optional<ParamValue>& v) { stringField->setValue(textOf(v)); };
        }
        row->control = control;
        auto* propertyRow = new PropertyRow(QString::fromStdString(field.name), control);
        row->row = propertyRow;
        rows_.push_back(std::move(row));
        return propertyRow;
    };
    for (const auto& [section, fields] : groupParamFieldsBySection(params_)) {
        if (!section) {
            for (const ParamField& field : fields) {
                PropertyRow* row = makeRow(field);
                row->setParent(this);
                items_.emplace_back(row);
            }
            continue;
        }
        std::vector<QWidget*> children;
        for (const ParamField& field : fields)
            children.push_back(makeRow(field));
        const std::string name = *section;
        auto* group = new PropertiesSection(QString::fromStdString(name), std::move(children), collapsed_.contains(name),
                                            [this, name] { toggleSection(name); }, this);
        sections_[name] = group;
        items_.emplace_back(group);
    }
    for (const QPointer<QWidget>& item : items_)
        item->show();
    requestLayout();
}

void PrefabParamsEditor::toggleSection(const std::string& name)
{
    // erase() returns 0 when the name was not there: then the section was open and is now
    // collapsed.
    if (!collapsed_.erase(name))
        collapsed_.insert(name);
    if (const auto it = sections_.find(name); it != sections_.end() && it->second)
        it->second->setCollapsed(collapsed_.contains(name));
    requestLayout();
}

void PrefabParamsEditor::requestLayout()
{
    // Both steps go together: the form places its items, then its owner learns that
    // heightForWidth() may differ.
    rebuild();
    emit contentHeightChanged();
}

PropertyRow* PrefabParamsEditor::row(const std::string& name) const
{
    for (const std::unique_ptr<Row>& row : rows_)
        if (row->name == name)
            return row->row;
    return nullptr;
}

QWidget* PrefabParamsEditor::control(const std::string& name) const
{
    for (const std::unique_ptr<Row>& row : rows_)
        if (row->name == name)
            return row->control;
    return nullptr;
}

PropertiesSection* PrefabParamsEditor::section(const std::string& name) const
{
    const auto it = sections_.find(name);
    return it == sections_.end() ? nullptr : it->second.data();
}

namespace {

int itemHeight(const QWidget* item, int width)
{
    // Shared by heightForWidth() and relayout(), so the height asked for and the space used agree.
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

} // namespace

int PrefabParamsEditor::heightForWidth(int width) const
{
    // At width 260 the items get 252; two of heights 24 and 30 make 8 + 54 = 62.
    const int inner = std::max(0, width - 2 * kListPadding);
    int height = 2 * kListPadding;
    if (empty_)
        return height + empty_->sizeHint().height();
    for (const QPointer<QWidget>& item : items_)
        if (item)
            height += itemHeight(item, inner);
    return height;
}

QSize PrefabParamsEditor::sizeHint() const
{
    constexpr int kWidth = 260;
    return {kWidth, heightForWidth(kWidth)};
}

QSize PrefabParamsEditor::minimumSizeHint() const { return {2 * kListPadding, 2 * kListPadding}; }

void PrefabParamsEditor::relayout()
{
    const int inner = std::max(0, width() - 2 * kListPadding);
    if (empty_) {
        empty_->setGeometry(kListPadding, kListPadding, inner, std::max(0, height() - 2 * kListPadding));
        return;
    }
    // Two items of heights 24 and 30 stand at y 4 and 28 and end at 58, which leaves the 4 of
    // bottom padding.
    int y = kListPadding;
    for (const QPointer<QWidget>& item : items_) {
        if (!item)
            continue;
        const int h = itemHeight(item, inner);
        item->setGeometry(kListPadding, y, inner, h);
        y += h;
    }
}

} // namespace vel
