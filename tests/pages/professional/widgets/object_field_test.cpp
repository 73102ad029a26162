// The object reference field over the selection's pick: which button shows the running pick, and what a
// press on it starts or ends.

#include "pages/professional/widgets/object_field.h"

#include "provider/selection_state.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"

#include <gtest/gtest.h>

#include <QTest>

namespace vel {
namespace {

struct FieldsPage {
    SelectionProvider selection;
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    std::vector<std::string> scriptChanges;
    std::vector<std::string> prefabChanges;
    ObjectField* script;
    ObjectField* otherScript;
    ObjectField* prefab;

    FieldsPage()
    {
        root.setPage(page);
        const auto config = [](std::string target, std::vector<std::string>& changes) {
            ObjectField::Config c;
            c.value = "";
            c.valueText = [](const std::string& id) { return id.empty() ? QStringLiteral("None") : QString::fromStdString(id); };
            c.onChanged = [&changes](const std::string& id) { changes.push_back(id); };
            c.pickTarget = std::move(target);
            return c;
        };
        script = new ObjectField(selection, config("script", scriptChanges), page);
        otherScript = new ObjectField(selection, config("script", scriptChanges), page);
        prefab = new ObjectField(selection, config("prefab", prefabChanges), page);
        script->setGeometry(10, 10, 240, 28);
        otherScript->setGeometry(10, 50, 240, 28);
        prefab->setGeometry(10, 90, 240, 28);
        test::showWindow(root, {300, 140});
        test::settle();
    }
    static bool primary(ObjectField* field) { return field->pickButton()->style().variance == ButtonVariance::primary; }
    void press(ObjectField* field)
    {
        test::click(*field->pickButton(), field->pickButton()->rect().center());
        test::settle();
    }
};

TEST(ObjectField, ThePickButtonShowsItsTargetsPickAndCancelsIt)
{
    FieldsPage p;
    EXPECT_FALSE(FieldsPage::primary(p.script) || FieldsPage::primary(p.prefab));
    EXPECT_EQ(p.script->select()->trigger()->findChild<TextLabel*>()->text(), "None");

    // A pick started in one script field shows in every script field, not in the prefab field.
    p.press(p.script);
    EXPECT_EQ(p.selection.objectPickTarget(), std::optional<std::string>("script"));
    EXPECT_TRUE(FieldsPage::primary(p.script));
    EXPECT_TRUE(FieldsPage::primary(p.otherScript));
    EXPECT_FALSE(FieldsPage::primary(p.prefab));

    // Pressed while its pick runs, it cancels without a change.
    p.press(p.otherScript);
    EXPECT_FALSE(p.selection.objectPickTarget());
    EXPECT_FALSE(FieldsPage::primary(p.script));
    EXPECT_TRUE(p.scriptChanges.empty());

    // A prefab pick replaces a script pick; completing it reaches the prefab field only.
    p.press(p.script);
    p.press(p.prefab);
    EXPECT_TRUE(FieldsPage::primary(p.prefab));
    EXPECT_FALSE(FieldsPage::primary(p.script));
    p.selection.completeObjectPick("prefab_2");
    test::settle();
    EXPECT_EQ(p.prefabChanges, std::vector<std::string>{"prefab_2"});
    EXPECT_TRUE(p.scriptChanges.empty());
    EXPECT_FALSE(FieldsPage::primary(p.prefab));
}

} // namespace
} // namespace vel
