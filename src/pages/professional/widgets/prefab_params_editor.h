#pragma once

// A compact form over a parameter schema: the fields grouped by section (the unsectioned ones without a
// header, each named section collapsible), one row per field with the control of its kind. Every change
// reports the whole value map anew, as a JSON object in the stored form of the values. The last-operator
// card uses it to re-run an edit with new parameters.

#include "json/value.h"
#include "models/prefab/param_schema.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vel {

class OncePerTurn;
class PropertiesSection;
class PropertyRow;
class TextField;
class TextLabel;

class PrefabParamsEditor : public KitWidget {
    Q_OBJECT
public:
    class NumberField;
    class StringField;
    using OnChanged = std::function<void(const json::Value& values)>;

    PrefabParamsEditor(std::vector<ParamField> params, json::Value values, OnChanged onChanged,
                       QWidget* parent = nullptr);
    ~PrefabParamsEditor() override;

    // A new schema and values. Rows of an unchanged schema take the values in place, so that the field
    // being typed in or scrubbed stays; another schema makes the rows anew. Collapsed sections stay.
    void setConfiguration(std::vector<ParamField> params, json::Value values);
    void setOnChanged(OnChanged onChanged) { onChanged_ = std::move(onChanged); }

    const std::set<std::string>& collapsedSections() const { return collapsed_; }
    // "This script has no params." while the schema is empty.
    TextLabel* emptyText() const { return empty_; }
    // The row of a field and its control; null when the schema has no such field.
    PropertyRow* row(const std::string& name) const;
    QWidget* control(const std::string& name) const;
    PropertiesSection* section(const std::string& name) const;
    // How often the rows were made anew.
    int builds() const { return builds_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The form's height for a width may have changed (rows made, a section collapsed).
    void contentHeightChanged();

protected:
    void relayout() override;

private:
    struct Row;
    void build();
    void report(const std::string& name, const ParamValue& value);
    std::optional<ParamValue> valueOf(const ParamField& field) const;
    void toggleSection(const std::string& name);
    void requestLayout();

    std::vector<ParamField> params_;
    json::Value values_;
    OnChanged onChanged_;
    std::set<std::string> collapsed_;
    // Top level items in order: rows of unsectioned fields and sections.
    std::vector<QPointer<QWidget>> items_;
    std::vector<std::unique_ptr<Row>> rows_;
    std::map<std::string, QPointer<PropertiesSection>> sections_;
    TextLabel* empty_ = nullptr;
    int builds_ = 0;
};

// A number parameter: plain numbers only (no arithmetic), clamped, reported on Enter and on every loss of
// focus, also unchanged; scrubbed at 0.1 per unit of movement. A typed text without point or exponent
// reports an integer, else a double. Scrub steps report at most once per turn of the event loop, with the
// latest number.
class PrefabParamsEditor::NumberField : public KitWidget {
public:
    NumberField(ParamValue value, NumberParamType type, std::function<void(const ParamValue&)> onChanged,
                QWidget* parent = nullptr);
    ~NumberField() override;

    // Without decimals a plain decimal text (5, 2.5, 5.0), else fixed with that many digits.
    static QString format(const ParamValue& number, std::optional<std::int64_t> decimals);
    // Below min becomes min, then above max becomes max; an integer stays one when the bound it takes is whole.
    static ParamValue clamp(const ParamValue& number, const NumberParamType& type);
    // The number a plain literal stands for: an integer without point or exponent, else a double.
    static std::optional<ParamValue> parse(const QString& text);

    // A new value from the form; the text follows only while the field is neither focused nor scrubbed.
    void setValue(const ParamValue& value);
    const ParamValue& value() const { return value_; }
    TextField* field() const { return field_; }
    bool isScrubbing() const { return scrubbing_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commit();
    void scrubStep(const QString& text);
    void scrubEnd();
    void flushScrub();
    QString formatted(const ParamValue& number) const { return format(number, type_.decimals); }

    ParamValue value_;
    NumberParamType type_;
    std::function<void(const ParamValue&)> onChanged_;
    TextField* field_;
    bool scrubbing_ = false;
    std::optional<ParamValue> pendingScrub_;
    std::unique_ptr<OncePerTurn> scrubReport_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A text parameter: reported on Enter and on every loss of focus, whether or not it changed.
class PrefabParamsEditor::StringField : public KitWidget {
public:
    StringField(QString value, std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);

    void setValue(const QString& value);
    TextField* field() const { return field_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QString&)> onChanged_;
    TextField* field_;
};

} // namespace vel
