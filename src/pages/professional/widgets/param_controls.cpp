/*
 * Builds the choice widgets of a parameter form and sorts a schema into its sections.
 * buildChoiceParamControl() picks the widget by the parameter's kind and returns it with a show
 * function that later puts another value in. User input leaves through onChange, while values from
 * outside come in through show, which reads a missing value or one of the wrong kind as that
 * control's default.
 */
#include "pages/professional/widgets/param_controls.h"

#include "strale_ui/color_input.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_label.h"

#include <algorithm>
#include <memory>

namespace vel {

Select* optionSelect(std::vector<std::pair<QVariant, QString>> options, std::function<void(const QVariant&)> onChosen)
{
    // Both callbacks below outlive this call and read the same list, so it is shared rather than
    // copied into each.
    auto labels = std::make_shared<std::vector<std::pair<QVariant, QString>>>(std::move(options));
    auto* select = new Select(
        [labels](const QVariant& v) {
            // The first match wins, so of two options with equal values the closed select shows
            // the first label. A value not in the list falls back to its own text.
            for (const auto& [value, label] : *labels)
                if (value == v)
                    return new TextLabel(label);
            return new TextLabel(v.toString());
        },
        [labels] { return new SelectPopup(SelectItemList::of(*labels)); });
    select->setVariant(SelectVariant::outline);
    select->setOnChanged([onChosen = std::move(onChosen)](std::optional<QVariant> v) {
        // A cleared or invalid choice is not passed on.
        if (v && v->isValid() && onChosen)
            onChosen(*v);
    });
    return select;
}

std::optional<ParamControl> buildChoiceParamControl(const ParamType& type, const std::optional<ParamValue>& value,
                                                    std::function<void(const ParamValue&)> onChange)
{
    ParamControl control;
    if (const auto* select = std::get_if<SelectParamType>(&type)) {
        std::vector<std::pair<QVariant, QString>> options;
        for (const std::string& option : select->options)
            options.emplace_back(QVariant(QString::fromStdString(option)), QString::fromStdString(option));
        Select* widget = optionSelect(std::move(options), [onChange](const QVariant& v) { onChange(v.toString().toStdString()); });
        widget->setPlaceholder(QStringLiteral("Select..."));
        // Only one of the options is shown; anything else leaves the placeholder.
        control.show = [widget, choices = select->options](const std::optional<ParamValue>& v) {
            std::optional<QVariant> shown;
            if (const auto* text = v ? std::get_if<std::string>(&*v) : nullptr;
                text && std::find(choices.begin(), choices.end(), *text) != choices.end())
                shown = QVariant(QString::fromStdString(*text));
            if (shown != widget->value())
                widget->setValue(shown);
        };
        control.show(value);
        control.widget = widget;
        return control;
    }
    if (std::holds_alternative<ColorParamType>(type)) {
        // A missing or non-colour value counts as opaque black.
        const auto argbOf = [](const std::optional<ParamValue>& v) {
            const auto* c = v ? std::get_if<Color>(&*v) : nullptr;
            return c ? c->argb : 0xFF000000u;
        };
        auto* input = new ColorInput(ColorDerivative::fromColor(argbOf(value)),
                                     [onChange](const ColorDerivative& d) { onChange(Color(d.toColor())); });
        control.show = [input, argbOf](const std::optional<ParamValue>& v) {
            // While the popover is open a value from outside is skipped, not kept for later, so
            // the colour being picked is not overwritten.
            if (!input->isOpen())
                input->setValue(ColorDerivative::fromColor(argbOf(v)));
        };
        control.widget = input;
        return control;
    }
    if (std::holds_alternative<BooleanParamType>(type)) {
        const auto on = [](const std::optional<ParamValue>& v) {
            const auto* b = v ? std::get_if<bool>(&*v) : nullptr;
            return b && *b;
        };
        // A click reports the opposite of *shown, not the box's own state, and only show() moves
        // *shown. With false shown, each click reports true until the owner shows true.
        auto shown = std::make_shared<bool>(on(value));
        auto* box = new Checkbox(*shown ? CheckboxState::checked : CheckboxState::unchecked,
                                 [onChange, shown](CheckboxState) { onChange(!*shown); });
        control.show = [box, shown, on](const std::optional<ParamValue>& v) {
            *shown = on(v);
            box->setState(*shown ? CheckboxState::checked : CheckboxState::unchecked);
        };
        control.widget = box;
        return control;
    }
    return std::nullopt;
}

std::vector<std::pair<std::optional<std::string>, std::vector<ParamField>>>
groupParamFieldsBySection(const std::vector<ParamField>& schema)
{
    std::vector<std::pair<std::optional<std::string>, std::vector<ParamField>>> groups;
    for (const ParamField& field : schema) {
        // Two absent sections compare equal, so fields without one share a group even when apart:
        // a (none), b (X), c (none) gives {a, c}, then {b}.
        auto group = std::find_if(groups.begin(), groups.end(), [&field](const auto& g) { return g.first == field.section; });
        // insert() may move the groups, so the iterator it returns replaces the old one.
        if (group == groups.end())
            group = groups.insert(groups.end(), {field.section, {}});
        group->second.push_back(field);
    }
    return groups;
}

} // namespace vel
