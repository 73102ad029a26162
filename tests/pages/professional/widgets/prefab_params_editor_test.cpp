// The parameter form on a shown window: grouping by section and collapsing, what each control reports
// (always the whole value map), the number field's typing, clamping, formatting and scrubbing, and the
// text field's reports on Enter and focus loss.

#include "pages/professional/widgets/prefab_params_editor.h"

#include "json/write.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/properties.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/kit_fonts.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

namespace vel {
namespace {

using NumberField = PrefabParamsEditor::NumberField;

ParamField number(std::string name, NumberParamType type = {}, std::optional<std::string> section = std::nullopt)
{
    return ParamField{std::move(name), type, std::int64_t{0}, std::move(section)};
}

struct FormPage {
    // Before the window: a field losing the focus while the window goes still reports here.
    std::vector<json::Value> reports;
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    QLineEdit* elsewhere = new QLineEdit(page);
    PrefabParamsEditor* editor = nullptr;

    FormPage(std::vector<ParamField> params, json::Value values)
    {
        root.setPage(page);
        editor = new PrefabParamsEditor(std::move(params), std::move(values),
                                        [this](const json::Value& v) { reports.push_back(v); }, page);
        elsewhere->setGeometry(0, 360, 100, 24);
        test::showWindow(root, {300, 400});
        place();
    }
    void place()
    {
        editor->setGeometry(0, 0, 260, editor->heightForWidth(260));
        test::settle();
    }
    NumberField* numberField(const std::string& name) const { return dynamic_cast<NumberField*>(editor->control(name)); }
    std::string last() const { return reports.empty() ? std::string() : json::write(reports.back()); }
    void type(TextField* field, const QString& text)
    {
        QLineEdit* edit = field->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
};

TEST(PrefabParamsEditor, GroupsBySectionAndKeepsCollapsedSectionsAcrossSchemas)
{
    loadKitFonts();
    FormPage p({}, json::Value::object({}));
    ASSERT_TRUE(p.editor->emptyText());
    EXPECT_EQ(p.editor->emptyText()->text(), QStringLiteral("This script has no params."));
    EXPECT_TRUE(p.editor->emptyText()->isVisible());

    // Unsectioned rows go straight into the list; "S" holds its two rows.
    p.editor->setConfiguration({number("free"), number("a", {}, "S"), number("b", {}, "S")},
                               json::Value::object({{"a", 1}, {"b", 2}}));
    p.place();
    EXPECT_FALSE(p.editor->emptyText());
    PropertiesSection* s = p.editor->section("S");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->children().size(), 2u);
    EXPECT_TRUE(p.editor->row("free")->parentWidget() == p.editor);
    EXPECT_TRUE(s->isAncestorOf(p.editor->row("a")) && s->isAncestorOf(p.editor->row("b")));
    const int open = p.editor->heightForWidth(260);

    // A tap on the header collapses it: both rows hide, the form gets shorter.
    test::click(*s, s->headerRect().center());
    p.place();
    EXPECT_TRUE(s->isCollapsed());
    EXPECT_FALSE(p.editor->row("a")->isVisible());
    EXPECT_FALSE(p.editor->row("b")->isVisible());
    EXPECT_LT(p.editor->heightForWidth(260), open);

    // The next schema with "S" shows it collapsed; one without it leaves the set as it was.
    p.editor->setConfiguration({number("c", {}, "T")}, json::Value::object({}));
    p.editor->setConfiguration({number("d", {}, "S")}, json::Value::object({}));
    p.place();
    ASSERT_TRUE(p.editor->section("S"));
    EXPECT_TRUE(p.editor->section("S")->isCollapsed());
    EXPECT_EQ(p.editor->collapsedSections(), std::set<std::string>{"S"});
}

TEST(PrefabParamsEditor, EveryControlReportsTheWholeValueMap)
{
    FormPage p({ParamField{"on", BooleanParamType{}, false, std::nullopt},
                ParamField{"label", StringParamType{}, std::string(), std::nullopt}, number("n")},
               json::Value::object({{"on", false}, {"label", "x"}, {"n", 3}}));
    auto* box = qobject_cast<Checkbox*>(p.editor->control("on"));
    ASSERT_TRUE(box);
    test::click(*box, box->rect().center());
    test::settle();
    EXPECT_EQ(p.last(), R"({"on":true,"label":"x","n":3})");

    // Unchanged text still reports when the field loses the focus, and Enter reports.
    auto* label = dynamic_cast<PrefabParamsEditor::StringField*>(p.editor->control("label"));
    ASSERT_TRUE(label);
    label->field()->lineEdit()->setFocus();
    test::settle();
    p.reports.clear();
    p.elsewhere->setFocus();
    test::settle();
    ASSERT_EQ(p.reports.size(), 1u);
    EXPECT_EQ(p.last(), R"({"on":true,"label":"x","n":3})");
    p.type(label->field(), "Hi");
    QTest::keyClick(label->field()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(p.last(), R"({"on":true,"label":"Hi","n":3})");
}

TEST(PrefabParamsEditor, NumberFieldParsesClampsAndFormats)
{
    struct Case {
        ParamValue value;
        std::optional<std::int64_t> decimals;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{std::int64_t{5}, std::nullopt, "5"},
                                           {2.5, std::nullopt, "2.5"},
                                           {5.0, std::nullopt, "5.0"},
                                           {std::int64_t{10}, 1, "10.0"},
                                           {2.345, 2, "2.35"}})
        EXPECT_EQ(NumberField::format(c.value, c.decimals), QString::fromLatin1(c.text)) << c.text;

    EXPECT_EQ(NumberField::parse(QStringLiteral("4")), ParamValue(std::int64_t{4}));
    EXPECT_EQ(NumberField::parse(QStringLiteral(" -4.0 ")), ParamValue(-4.0));
    EXPECT_EQ(NumberField::parse(QStringLiteral("1e2")), ParamValue(100.0));
    EXPECT_FALSE(NumberField::parse(QStringLiteral("1+1")));
    EXPECT_FALSE(NumberField::parse(QString()));

    const NumberParamType bounded{10.0, 20.5, std::nullopt};
    EXPECT_EQ(NumberField::clamp(std::int64_t{4}, bounded), ParamValue(std::int64_t{10}));
    EXPECT_EQ(NumberField::clamp(std::int64_t{30}, bounded), ParamValue(20.5));
    EXPECT_EQ(NumberField::clamp(4.5, bounded), ParamValue(10.0));
    EXPECT_EQ(NumberField::clamp(std::int64_t{12}, bounded), ParamValue(std::int64_t{12}));
}

TEST(PrefabParamsEditor, NumberFieldCommitsOnEnterAndFocusLoss)
{
    struct Case {
        const char* what;
        NumberParamType type;
        const char* typed;
        bool tabAfter;
        std::vector<std::string> reports;
        const char* textAfter;
    };
    const std::vector<Case> cases{
        // A clamped commit shows the number it reported, not what was typed.
        {"min", {10.0, std::nullopt, 1}, "4", false, {R"({"n":10})"}, "10.0"},
        {"no arithmetic", {}, "1+1", false, {}, "7"},
        // Enter keeps the focus; leaving re-runs with the same number.
        {"enter then tab", {}, "7", true, {R"({"n":7})", R"({"n":7})"}, "7"},
        {"a point makes a double", {}, "7.50", false, {R"({"n":7.5})"}, "7.5"},
    };
    for (const Case& c : cases) {
        FormPage p({number("n", c.type)}, json::Value::object({{"n", 7}}));
        NumberField* field = p.numberField("n");
        ASSERT_TRUE(field) << c.what;
        p.type(field->field(), QString::fromLatin1(c.typed));
        QTest::keyClick(field->field()->lineEdit(), Qt::Key_Return);
        if (c.tabAfter)
            p.elsewhere->setFocus();
        test::settle();
        std::vector<std::string> got;
        for (const json::Value& v : p.reports)
            got.push_back(json::write(v));
        EXPECT_EQ(got, c.reports) << c.what;
        EXPECT_EQ(field->field()->text(), QString::fromLatin1(c.textAfter)) << c.what;
    }
}

TEST(PrefabParamsEditor, NumberFieldFollowsNewValuesOnlyWhenIdle)
{
    FormPage p({number("n")}, json::Value::object({{"n", 1}}));
    NumberField* field = p.numberField("n");
    ASSERT_TRUE(field);
    p.editor->setConfiguration({number("n")}, json::Value::object({{"n", 2}}));
    EXPECT_EQ(field->field()->text(), QStringLiteral("2"));
    // The same schema keeps the row: the field being typed in is never made anew.
    EXPECT_EQ(p.numberField("n"), field);
    EXPECT_EQ(p.editor->builds(), 1);

    p.type(field->field(), QStringLiteral("9"));
    p.editor->setConfiguration({number("n")}, json::Value::object({{"n", 3}}));
    EXPECT_EQ(field->field()->text(), QStringLiteral("9"));
}

TEST(PrefabParamsEditor, ScrubbingPastMaxReportsMaxAndRestoresTheValueText)
{
    test::FakeLock lock;
    FormPage p({number("n", {std::nullopt, 5.0, std::nullopt})}, json::Value::object({{"n", 4}}));
    NumberField* field = p.numberField("n");
    ASSERT_TRUE(field);
    TextField* text = field->field();
    text->scrubPointerDown({10, 10});
    text->scrubPointerMove({14, 10});
    ASSERT_TRUE(field->isScrubbing());
    // Three moves in one turn of the event loop re-run the edit once, with the latest number.
    text->applyScrubDelta(20);
    text->applyScrubDelta(20);
    text->applyScrubDelta(20);
    test::settle();
    ASSERT_EQ(p.reports.size(), 1u);
    EXPECT_EQ(p.last(), R"({"n":5.0})");
    EXPECT_EQ(text->text(), QStringLiteral("5.0"));
    text->applyScrubDelta(20);
    test::settle();
    ASSERT_EQ(p.reports.size(), 2u);
    EXPECT_EQ(p.last(), R"({"n":5.0})");
    text->scrubPointerUp();
    EXPECT_FALSE(field->isScrubbing());
    // The form never got the new value back: after the frame the text shows the value it was given.
    test::settle();
    EXPECT_EQ(text->text(), QStringLiteral("4"));
}

} // namespace
} // namespace vel
