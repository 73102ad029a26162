// The label direction choices: the names in the geometry's preset order, the arrow each name gets (exact
// names only), and the option row's icon size and text.

#include "widgets/label_preset_picker.h"

#include "models/functions/labels.h"
#include "platform/lucide_glyphs.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"

#include <gtest/gtest.h>

#include <memory>

namespace vel {
namespace {

TEST(LabelPresetPicker, NamesFollowThePresetTableThenCustom)
{
    const std::vector<QString>& names = labelPresetNames();
    // Fatal on purpose of the loop below: with a shorter list the index i would run past the end
    // of names.
    ASSERT_EQ(names.size(), labelDirectionPresets.size() + 1);
    for (std::size_t i = 0; i < labelDirectionPresets.size(); ++i)
        EXPECT_EQ(names[i].toStdString(), labelDirectionPresets[i].name) << i;
    EXPECT_EQ(names.back(), QStringLiteral("Custom"));
    // Every choice is offered once.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), static_cast<qsizetype>(names.size()));
}

// The lookup is exact in case, spacing and length. "north", "NorthEast", " East" with its leading
// space and the empty text all miss the arrows and get the same general icon as "Custom", so an
// unknown name still yields an icon.
TEST(LabelPresetPicker, EachExactPresetNameHasItsArrowAndAnythingElseNone)
{
    struct Case {
        const char* name;
        std::string_view icon;
    };
    const Case cases[] = {
        {"North", "arrow-up"},
        {"North East", "arrow-up-right"},
        {"East", "arrow-right"},
        {"South East", "arrow-down-right"},
        {"South", "arrow-down"},
        {"South West", "arrow-down-left"},
        {"West", "arrow-left"},
        {"North West", "arrow-up-left"},
        {"Custom", kObjectPropertiesTabIcon},
        {"north", kObjectPropertiesTabIcon},
        {"NorthEast", kObjectPropertiesTabIcon},
        {" East", kObjectPropertiesTabIcon},
        {"", kObjectPropertiesTabIcon},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(labelPresetIcon(QString::fromUtf8(c.name)), c.icon) << '"' << c.name << '"';
        // The icon is one the icon font has, or the row would show no icon at all.
        EXPECT_TRUE(lucideCodePoint(c.icon).has_value()) << c.icon;
    }
}

TEST(LabelPresetPicker, OptionShowsTheIconAtItsSizeBeforeTheName)
{
    StraleApp root{test::makeTheme()};
    auto* page = new QWidget;
    root.setPage(page);
    struct Case {
        QString name;
        // Empty means that the call leaves the size out, which tests the default of 12.
        std::optional<double> iconSize;
        double expectedSize;
        std::string_view icon;
    };
    const Case cases[] = {
        {QStringLiteral("Custom"), std::nullopt, 12.0, kObjectPropertiesTabIcon},
        {QStringLiteral("South West"), 16.0, 16.0, "arrow-down-left"},
    };
    for (const Case& c : cases) {
        // Calls the factory with or without a size. The cast relies on the factory building a
        // LabelPresetOption, since static_cast doesn't check it.
        auto* option = static_cast<LabelPresetOption*>(c.iconSize ? labelPresetOption(c.name, *c.iconSize)
                                                                   : labelPresetOption(c.name));
        // The page takes ownership here. Changing the parent hides a Qt widget, so show() has to
        // follow.
        option->setParent(page);
        option->show();
        test::settle();
        EXPECT_EQ(option->icon()->glyph(), lucideGlyph(c.icon)) << c.name.toStdString();
        EXPECT_DOUBLE_EQ(option->icon()->resolvedSize(), c.expectedSize) << c.name.toStdString();
        EXPECT_EQ(option->label()->text(), c.name);
        // Only the width it needs: icon, 6-px gap, text.
        option->resize(option->sizeHint());
        test::settle();
        EXPECT_EQ(option->label()->x(), option->icon()->width() + LabelPresetOption::kGap);
        EXPECT_EQ(option->sizeHint().width(),
                  option->icon()->sizeHint().width() + LabelPresetOption::kGap + option->label()->sizeHint().width());
    }
}

} // namespace
} // namespace vel
