/*
 * Lists the direction choices from the geometry's preset table, maps a name to its icon and lays
 * out the row for one choice. The arrow table holds its own copy of the preset names, so a preset
 * renamed in the geometry's table has to be renamed here too, or its row shows the no-arrow icon.
 */
#include "widgets/label_preset_picker.h"

#include "models/functions/labels.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/text_label.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vel {

const std::vector<QString>& labelPresetNames()
{
    static const std::vector<QString> names = [] {
        std::vector<QString> list;
        // Data and size go together, so the conversion does not look for a terminating zero.
        for (const LabelDirectionPreset& preset : labelDirectionPresets)
            list.push_back(QString::fromUtf8(preset.name.data(), static_cast<qsizetype>(preset.name.size())));
        list.push_back(kCustomLabelPreset);
        return list;
    }();
    return names;
}

std::string_view labelPresetIcon(const QString& name)
{
    static constexpr std::array<std::pair<const char*, std::string_view>, 8> arrows{{
        {"North", "arrow-up"},
        {"North East", "arrow-up-right"},
        {"East", "arrow-right"},
        {"South East", "arrow-down-right"},
        {"South", "arrow-down"},
        {"South West", "arrow-down-left"},
        {"West", "arrow-left"},
        {"North West", "arrow-up-left"},
    }};
    for (const auto& [preset, icon] : arrows)
        if (name == QLatin1String(preset))
            return icon;
    // "Custom" ends here, as the table has no row for it.
    return kObjectPropertiesTabIcon;
}

LabelPresetOption::LabelPresetOption(const QString& name, double iconSize, QWidget* parent)
    : KitWidget(parent), icon_(new IconLabel(labelPresetIcon(name), this)), label_(new TextLabel(name, this))
{
    icon_->setExplicitSize(iconSize);
    // Pointer input belongs to the select row around the option.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize LabelPresetOption::sizeHint() const
{
    const QSize a = icon_->sizeHint();
    const QSize b = label_->sizeHint();
    return {a.width() + kGap + b.width(), std::max(a.height(), b.height())};
}

void LabelPresetOption::relayout()
{
    const QSize a = icon_->sizeHint();
    icon_->setGeometry(0, (height() - a.height()) / 2, a.width(), a.height());
    // In a 100-px wide row with a 12-px icon the name starts at 18 and gets 82 px; a row narrower
    // than 18 px gives it width 0.
    const int x = a.width() + kGap;
    const QSize b = label_->sizeHint();
    label_->setGeometry(x, (height() - b.height()) / 2, std::max(0, width() - x), b.height());
}

} // namespace vel
