#pragma once

// The choices of a station label's direction: the eight compass presets in the order of the geometry's
// preset table, then "Custom", and the row that shows one choice (its arrow icon and its name).

#include "strale_ui/kit_widget.h"

#include <QString>

#include <string_view>
#include <vector>

namespace vel {

class IconLabel;
class TextLabel;

inline const QString kCustomLabelPreset = QStringLiteral("Custom");

// The icon of the blender workspace's object properties tab; also the icon of a choice with no arrow.
inline constexpr std::string_view kObjectPropertiesTabIcon = "sliders-horizontal";

// The preset names, then "Custom"; made once.
const std::vector<QString>& labelPresetNames();

// The arrow of a preset name (compared exactly, case and spaces included); any other name gets the
// no-arrow icon.
std::string_view labelPresetIcon(const QString& name);

// The icon at the given size, a 6-px gap and the name; as wide as it needs.
class LabelPresetOption : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 6;

    explicit LabelPresetOption(const QString& name, double iconSize = 12.0, QWidget* parent = nullptr);

    IconLabel* icon() const { return icon_; }
    TextLabel* label() const { return label_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override;

private:
    IconLabel* icon_;
    TextLabel* label_;
};

inline QWidget* labelPresetOption(const QString& name, double iconSize = 12.0)
{
    return new LabelPresetOption(name, iconSize);
}

} // namespace vel
