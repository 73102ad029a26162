#pragma once

// The controls of a script's parameters that the inspector and the parameter editor share: a select of
// the options, a colour input and a checkbox; and the grouping of a schema by section. Each form builds
// its own number and text fields, which commit differently.

#include "models/prefab/param_schema.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace vel {

class Select;

// A control with the way to show it another value.
struct ParamControl {
    QWidget* widget = nullptr;
    std::function<void(const std::optional<ParamValue>&)> show;
};

// A select over fixed (value, label) options, outline; the closed select shows the label of its value.
Select* optionSelect(std::vector<std::pair<QVariant, QString>> options, std::function<void(const QVariant&)> onChosen);

// The control of a select, colour or boolean parameter showing `value`; onChange gets each new value (a
// colour once per close of its popover, also unchanged). Nothing for the number and string kinds.
std::optional<ParamControl> buildChoiceParamControl(const ParamType& type, const std::optional<ParamValue>& value,
                                                    std::function<void(const ParamValue&)> onChange);

// One group per distinct section (none included), in order of first appearance, fields in schema order.
std::vector<std::pair<std::optional<std::string>, std::vector<ParamField>>>
groupParamFieldsBySection(const std::vector<ParamField>& schema);

} // namespace vel
