/*
 * Checks the text field from the arithmetic behind it up to painted pixels. The first tests call
 * the expression evaluator, the number formatting and parsing, and the input formatters as plain
 * functions. Later ones put fields into a Page, which shows them in a themed window, sends them
 * mouse and key events and collects what they report through onChanged. Programmatic setText stays
 * out of that list, so tests use it to set a starting value. The scrubbing tests swap the cursor
 * lock for a fake whose injected deltas drive the value, and the last test runs the Qt backend
 * itself.
 */
#include "strale_ui/kit_test_support.h"

#include "core/debug_log.h"
#include "platform/lucide_glyphs.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/platform/cursor_lock.h"
#include "strale_ui/text_field.h"
#include "strale_ui/theme/strale_theme.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

using test::role;

// An empty optional means the text is refused, which covers syntax errors as well as results that
// are not finite, such as 1/0, 0/0 and 1e999.
TEST(MathExpression, EvaluatesTheGrammar)
{
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Exponents are accepted in a bare number but not inside an expression: "1e3" gives 1000 while
    // "1e3+1" is refused. Spaces are skipped and a tab is not, and "2 3" does not join into 23.
    // Division and subtraction group from the left, so 8/2/2 is 2 and not 8.
    const Case cases[] = {
        {"2+3*4", 14},      {"(2+3)*4", 20},   {"-(2+3)", -5},    {"2*-3", -6},     {"--5", 5},
        {" 1 + 2 ", 3},     {"8/2/2", 2},      {"10-2-3", 5},     {"1e3", 1000},    {"+4", 4},
        {"1/0", {}},        {"0/0", {}},       {"2+", {}},        {"(1+2", {}},     {"1.2.3+1", {}},
        {"5%", {}},         {"1e3+1", {}},     {"1\t+2", {}},     {"", {}},         {"   ", {}},
        {".5*2", 1},        {"1e999", {}},     {"2 3", {}},       {"()", {}},       {"0x10", {}},
    };
    for (const Case& k : cases) {
        const auto value = evaluateMathExpression(QString::fromLatin1(k.text));
        // Asserting on presence first ends the test on a mismatch, so the dereference below
        // happens only when both sides hold a value.
        ASSERT_EQ(value.has_value(), k.value.has_value()) << k.text;
        if (value) {
            EXPECT_EQ(*value, *k.value) << k.text;
        }
    }
}

// Brackets and unary signs both nest without needing an operand in between, so each gets its own
// input of 50000 levels. The evaluator has to give up at a depth limit instead of recursing until
// the stack runs out.
TEST(MathExpression, DeepNestingIsAParseErrorNotACrash)
{
    const QString deep = QString(50000, u'(') + u'1';
    EXPECT_FALSE(evaluateMathExpression(deep).has_value());
    EXPECT_FALSE(evaluateMathExpression(QString(50000, u'-') + u'1').has_value());
    // Within the limit it evaluates.
    const QString fine = QString(100, u'(') + u'7' + QString(100, u')');
    EXPECT_EQ(evaluateMathExpression(fine), 7.0);
}

// Two formatters with different aims are pinned here: formatResolvedNumber rounds for display,
// while formatStepNumber keeps the digits that stepping needs.
TEST(MathExpression, DisplayAndNumberTexts)
{
    // At most four decimals remain and trailing zeros go, so 123456.78901 becomes 123456.7890 and
    // then "123456.789". A negative value that rounds to nothing must lose its sign too: -1e-5
    // gives "0", not "-0". Large values are written out in full, without an exponent.
    const std::pair<double, const char*> display[] = {
        {6, "6"},          {2.5, "2.5"},          {1.0 / 3, "0.3333"},   {2.0 / 3, "0.6667"}, {1e15, "1000000000000000"},
        {1e-5, "0"},       {-3, "-3"},            {0.0625, "0.0625"},    {-1e-5, "0"},        {0.00005, "0.0001"},
        {-0.0, "0"},       {123456.78901, "123456.789"},
    };
    for (const auto& [value, text] : display)
        EXPECT_EQ(formatResolvedNumber(value).toStdString(), text) << value;

    // Small and large magnitudes keep their exponent here: 1.5e-10 stays readable as itself, where
    // four decimals would turn it into 0.
    const std::pair<double, const char*> steps[] = {
        {3.0, "3"}, {2.5, "2.5"}, {0.0, "0"}, {-0.5, "-0.5"}, {1.5e-10, "1.5e-10"}, {1e21, "1e+21"}, {100.0, "100"},
    };
    for (const auto& [value, text] : steps)
        EXPECT_EQ(formatStepNumber(value).toStdString(), text) << value;

    struct Literal {
        const char* text;
        std::optional<double> value;
    };
    // Spaces around the number are tolerated but not between sign and digits. Hexadecimal,
    // infinity, NaN, a decimal comma, digits outside ASCII and a value too large for a double are
    // all refused.
    const Literal literals[] = {
        {"12", 12},    {" 12 ", 12},  {"-1.5e2", -150}, {"+.5", 0.5}, {"5.", 5},   {"1e3", 1000},
        {"0x10", {}},  {"inf", {}},   {"NaN", {}},      {"1,5", {}},  {"", {}},    {".", {}},
        {"1e", {}},    {"1e999", {}}, {"- 1", {}},      {"١٢", {}},
    };
    // The texts are read as UTF-8 because one row holds non-Latin digits, which fromLatin1 would
    // turn into other characters.
    for (const Literal& k : literals)
        EXPECT_EQ(parseNumberLiteral(QString::fromUtf8(k.text)), k.value) << k.text;
}

TEST(TextInputFormatters, EvaluatorAndFilter)
{
    const auto evaluate = TextInputFormatters::mathExpressionEvaluator();
    struct Case {
        TextEditingValue in;
        TextEditingValue out;
    };
    // Text that is already a number, or that does not evaluate, comes back untouched with its
    // caret or selection, even with spaces around it. Only a real evaluation rewrites the text,
    // and then the caret goes to the end: "10/4" with the caret at 0 becomes "2.5" with the caret
    // at 3.
    const Case cases[] = {
        {{"12", 1, 1}, {"12", 1, 1}},
        {{" 12 ", 2, 2}, {" 12 ", 2, 2}},
        {{"1+1", 1, 1}, {"2", 1, 1}},
        {{"abc", 0, 3}, {"abc", 0, 3}},
        {{"10/4", 0, 0}, {"2.5", 3, 3}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(evaluate(k.in, k.in), k.out) << k.in.text.toStdString();

    const auto filter = TextInputFormatters::mathExpression();
    const TextEditingValue typed{"a1b+2", 5, 5};
    EXPECT_EQ(filter(typed, typed), (TextEditingValue{"1+2", 3, 3}));
    // The caret moves back by the number of characters dropped before it, not by all that were
    // dropped. In "x1y2" with the caret at 2, only the x lies before it, so it lands at 1, between
    // the two digits that remain.
    const TextEditingValue mid{"x1y2", 2, 2};
    EXPECT_EQ(filter(mid, mid), (TextEditingValue{"12", 1, 1}));
}

// A window with a column of fields under one theme. Its fields share one list of changes, so a
// test that looks at a single action clears the list first.
struct Page {
    std::shared_ptr<const ThemeData> theme;
    StraleTheme root;
    // Declared before the column because the layout's initialiser takes this pointer, and members
    // are initialised in declaration order.
    QWidget* body = new QWidget;
    QVBoxLayout* column = new QVBoxLayout(body);
    std::vector<QString> changes;

    explicit Page(std::shared_ptr<const ThemeData> t = test::makeTheme()) : theme(t), root(t)
    {
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(10);
        root.setChild(body);
    }
    TextField* add(TextField* field)
    {
        // The callback captures this, so the Page has to stay where it is and outlive the edits
        // made in its fields.
        field->setOnChanged([this](const QString& text) { changes.push_back(text); });
        column->addWidget(field);
        return field;
    }
    // Call this after the fields are added: the stretch takes up the spare height below them, and
    // a field added later would end up underneath it.
    void show(QSize size = {300, 300})
    {
        column->addStretch();
        test::showWindow(root, size);
        root.activateWindow();
        // Activating the window focuses its first field; the tests start unfocused.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
    }
    void type(const QString& keys)
    {
        // Keys go to the window, not to a widget, so they reach whichever editor has the focus; a
        // test must focus a field before typing. The conversion limits the text to Latin-1
        // characters.
        for (QChar c : keys)
            QTest::keyClick(root.windowHandle(), c.toLatin1());
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(root.windowHandle(), key, modifiers); }
};

// Runs the same checks in both densities, where the height is 23 or 27. The order matters: the
// resting fill is read before the pointer moves in, the hovered one before the click, and the
// focused one after it.
TEST(TextField, HeightFillsAndCursorsFollowTheState)
{
    for (DensityMode mode : {DensityMode::compact, DensityMode::normal}) {
        Page page(test::makeTheme(AppColorScheme::zinc, true, mode));
        auto* outline = page.add(new TextField(QStringLiteral("text")));
        auto* secondary = page.add(new TextField);
        secondary->setVariant(TextFieldVariant::secondary);
        auto* readOnly = page.add(new TextField(QStringLiteral("fixed")));
        readOnly->setReadOnly(true);
        auto* disabled = page.add(new TextField(QStringLiteral("off")));
        disabled->setFieldEnabled(false);
        page.show();
        const ColourScheme& c = page.theme->colourScheme();
        EXPECT_EQ(outline->height(), mode == DensityMode::compact ? 23 : 27);
        EXPECT_EQ(outline->currentDecoration().fill, c[ColourRole::input]);
        EXPECT_EQ(outline->currentCursor(), Qt::IBeamCursor);
        test::moveTo(*outline, {20, 5});
        EXPECT_EQ(outline->currentDecoration().fill, c[ColourRole::inputHovered]);
        test::click(*outline, {20, 5});
        ASSERT_TRUE(outline->hasFocusedEditor());
        EXPECT_EQ(outline->currentDecoration().fill, c[ColourRole::inputFocused]);
        // Reads a painted pixel just inside the left edge, away from the text, so the test covers
        // the drawing and not only the computed decoration.
        EXPECT_TRUE(test::near(test::grabImage(*outline).pixelColor(3, outline->height() / 2),
                               role(page.theme, ColourRole::inputFocused)));

        EXPECT_EQ(secondary->currentDecoration().fill, c[ColourRole::secondary]);
        EXPECT_EQ(secondary->textStyle().colour, c[ColourRole::secondaryForeground]);
        test::moveTo(*readOnly, {20, 5});
        // A read-only field still tracks the pointer but keeps its resting fill, so hovering does
        // not suggest that it can be edited.
        EXPECT_TRUE(readOnly->isHovered());
        EXPECT_EQ(readOnly->currentDecoration().fill, c[ColourRole::input]);
        EXPECT_EQ(readOnly->currentCursor(), Qt::ArrowCursor);
        EXPECT_EQ(readOnly->textStyle().colour, c[ColourRole::mutedForeground]);

        EXPECT_EQ(disabled->currentCursor(), Qt::ForbiddenCursor);
        EXPECT_EQ(disabled->cursor().shape(), Qt::ForbiddenCursor);
        test::click(*disabled, {20, 5});
        EXPECT_FALSE(disabled->hasFocusedEditor());
        // A click is only one way in. Asking the editor for focus directly, as tabbing would, must
        // be refused as well.
        disabled->editor()->setFocus(Qt::TabFocusReason);
        EXPECT_FALSE(disabled->hasFocusedEditor());
        EXPECT_TRUE(disabled->lineEdit()->isReadOnly());
    }
}

// The three fields are stretched to 60 so that the two placements can be told apart: top-aligned
// text starts within the first 10 pixels, and centred text has its middle at 30, give or take one.
TEST(TextField, TextSitsAtTheTopUnlessAPlaceholderOrFeatureCentresIt)
{
    Page page;
    auto* plain = page.add(new TextField(QStringLiteral("top")));
    auto* withClear = page.add(new TextField);
    withClear->setFeatures({InputFeature::clear()});
    auto* withPlaceholder = page.add(new TextField);
    withPlaceholder->setPlaceholder(QStringLiteral("Name"));
    for (TextField* f : {plain, withClear, withPlaceholder})
        f->setFixedHeight(60);
    page.show();
    const int top = plain->editor()->y();
    EXPECT_LT(top, 10);
    // The clear button is hidden (no text) and still centres the text.
    for (TextField* f : {withClear, withPlaceholder}) {
        const QRect e = f->editor()->geometry();
        EXPECT_NEAR(e.center().y(), 30, 1);
    }
}

// After setText the list must still be empty. End puts the caret behind the text, so the typed
// character gives "program!" and exactly one report.
TEST(TextField, OnChangedReportsUserEditsOnly)
{
    Page page;
    auto* field = page.add(new TextField);
    page.show();
    field->setText(QStringLiteral("program"));
    EXPECT_TRUE(page.changes.empty());
    field->requestFocus();
    page.key(Qt::Key_End);
    page.type(QStringLiteral("!"));
    EXPECT_EQ(page.changes, std::vector<QString>{QStringLiteral("program!")});
}

// Both no line limit and a limit above one select the other editor. Then lineEdit() returns null,
// so code that needs the text should go through text(). The 23 is the height of a compact
// single-line field.
TEST(TextField, AFieldOfManyLinesEditsInAPlainTextEdit)
{
    Page page;
    auto* notes = page.add(new TextField(QStringLiteral("first")));
    notes->setMaxLines(std::nullopt);
    auto* three = page.add(new TextField);
    three->setMaxLines(3);
    page.show();
    ASSERT_TRUE(notes->isMultiLine());
    EXPECT_EQ(notes->lineEdit(), nullptr);
    EXPECT_EQ(notes->text(), QStringLiteral("first"));
    EXPECT_GT(three->height(), 23);
    notes->setText(QStringLiteral("set by the program"));
    EXPECT_TRUE(page.changes.empty());
    notes->requestFocus();
    page.type(QStringLiteral("!"));
    ASSERT_EQ(page.changes.size(), 1u);
    // Checks just the last character, which holds whether the typed one is appended or replaces a
    // selection.
    EXPECT_TRUE(page.changes[0].endsWith(u'!'));
}

// Submitting and losing focus both run the submit formatters, so Return followed by Tab could
// report twice. It must not: the second pass sees "6", which is already a number, and changes
// nothing.
TEST(TextField, EnterEvaluatesOnceAndLeavingAddsNothing)
{
    Page page;
    auto* field = page.add(new TextField);
    auto* other = page.add(new TextField);
    field->setSubmitFormatters({TextInputFormatters::mathExpressionEvaluator()});
    int submitted = 0;
    field->setOnSubmitted([&submitted](const QString&) { ++submitted; });
    page.show();
    field->requestFocus();
    page.type(QStringLiteral("2*3"));
    // Typing "2*3" has itself reported once per key; clearing the list leaves just the report
    // caused by Return.
    page.changes.clear();
    page.key(Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("6"));
    EXPECT_EQ(field->value(), TextEditingValue::caretAtEnd(QStringLiteral("6")));
    EXPECT_EQ(page.changes, std::vector<QString>{QStringLiteral("6")});
    EXPECT_EQ(submitted, 1);
    page.key(Qt::Key_Tab);
    EXPECT_TRUE(other->hasFocusedEditor());
    EXPECT_EQ(page.changes.size(), 1u);

    // Leaving the field formats too: a press outside the box takes the focus.
    field->requestFocus();
    field->setText(QStringLiteral("1+1"));
    // In the 300 by 300 window this point lies in the stretch below both fields, so the press hits
    // no other field and still has to take the focus away.
    test::click(page.root, {150, 280});
    EXPECT_FALSE(field->hasFocusedEditor());
    EXPECT_EQ(field->text(), QStringLiteral("2"));
}

// A formatter is caller code and may throw. The exception must not escape formatSubmit, the text
// stays as it was, and no change is reported.
TEST(TextField, AThrowingSubmitFormatterIsLoggedAndChangesNothing)
{
    Page page;
    auto* field = page.add(new TextField(QStringLiteral("keep")));
    field->setSubmitFormatters({[](const TextEditingValue&, const TextEditingValue&) -> TextEditingValue {
        throw std::runtime_error("broken formatter");
    }});
    page.show();
    DebugLogCapture log;
    field->formatSubmit();
    EXPECT_EQ(field->text(), QStringLiteral("keep"));
    EXPECT_TRUE(page.changes.empty());
    ASSERT_FALSE(log.lines().empty());
    // rfind with position 0 can match only at the start, so this is a prefix test and leaves room
    // for more text after the message.
    EXPECT_EQ(log.lines()[0].rfind("TextField submitFormatters failed: broken formatter", 0), 0u);
}

// Keys arrive one at a time, so the filter runs on each edit and the refused letters never stay in
// the text.
TEST(TextField, TheExpressionFilterStripsRefusedCharacters)
{
    Page page;
    auto* field = page.add(new TextField);
    field->setInputFormatters({TextInputFormatters::mathExpression()});
    page.show();
    field->requestFocus();
    page.type(QStringLiteral("a1b+2"));
    EXPECT_EQ(field->text(), QStringLiteral("1+2"));
    EXPECT_EQ(field->lineEdit()->cursorPosition(), 3);
    page.key(Qt::Key_Left);
    // Left has moved the caret from 3 to 2. The x is dropped without moving it, and the 3 goes in
    // between "+" and "2", giving "1+32" with the caret at 3 again.
    page.type(QStringLiteral("x3"));
    EXPECT_EQ(field->text(), QStringLiteral("1+32"));
    EXPECT_EQ(field->lineEdit()->cursorPosition(), 3);
}

// Presses a field's feature button of the given icon.
Button* featureButton(TextField& field, const char* icon, int index = 0)
{
    // The lookup compares the glyph in each button's label with that of the named icon. It walks
    // the object tree, so hidden buttons are found too; the result is null when fewer than index +
    // 1 buttons match. Clicking is left to the caller.
    std::vector<Button*> found;
    for (Button* b : field.findChildren<Button*>())
        if (auto* label = b->findChild<IconLabel*>(); label && label->glyph() == lucideGlyph(icon))
            found.push_back(b);
    return index < static_cast<int>(found.size()) ? found[static_cast<std::size_t>(index)] : nullptr;
}

// Covers the buttons that edit the value. Unlike setText, a click on one counts as a user edit and
// goes through onChanged.
TEST(TextField, SpinnerStepsperAndClear)
{
    Page page;
    auto* spin = page.add(new TextField);
    spin->setFeatures({InputFeature::spinner()});
    auto* down = page.add(new TextField);
    down->setFeatures({InputFeature::stepper(-1, 0.0, InputFeaturePosition::leading, "minus")});
    auto* upFive = page.add(new TextField);
    upFive->setFeatures({InputFeature::stepper(1, 5.0, InputFeaturePosition::trailing, "plus")});
    auto* downFive = page.add(new TextField);
    downFive->setFeatures({InputFeature::stepper(-1, 5.0, InputFeaturePosition::trailing, "minus")});
    auto* clearable = page.add(new TextField);
    clearable->setFeatures({InputFeature::clear()});
    page.show();

    Button* up = featureButton(*spin, "chevron-up");
    ASSERT_NE(up, nullptr);
    // Text that is not a number becomes "0" without a step being added. The last row shows that
    // full precision survives: 1e-10 plus 1 must not be cut to the four decimals used for display.
    const std::pair<const char*, const char*> spins[] = {{"abc", "0"}, {"2.5", "3.5"}, {"-1", "0"}, {"1e-10", "1.0000000001"}};
    for (const auto& [from, to] : spins) {
        spin->setText(QString::fromLatin1(from));
        page.changes.clear();
        test::click(*up, up->rect().center());
        EXPECT_EQ(spin->text().toStdString(), to) << from;
        EXPECT_EQ(page.changes, std::vector<QString>{QString::fromLatin1(to)});
    }
    Button* spinDown = featureButton(*spin, "chevron-down");
    spin->setText(QStringLiteral("0"));
    test::click(*spinDown, spinDown->rect().center());
    EXPECT_EQ(spin->text(), QStringLiteral("-1"));

    Button* minus = featureButton(*down, "minus");
    ASSERT_NE(minus, nullptr);
    down->setText(QStringLiteral("0"));
    EXPECT_FALSE(minus->isActive());
    // One step down from 0.5 would be -0.5; the lower bound of 0 holds it at "0". At the bound the
    // button turns inactive.
    down->setText(QStringLiteral("0.5"));
    ASSERT_TRUE(minus->isActive());
    test::click(*minus, minus->rect().center());
    EXPECT_EQ(down->text(), QStringLiteral("0"));
    EXPECT_FALSE(minus->isActive());

    // The bound is 5 here, yet unreadable text first becomes "0", outside the range. The next step
    // gives 0 + 1 = 1, which is raised to 5.
    upFive->setText(QStringLiteral("abc"));
    Button* plus = featureButton(*upFive, "plus");
    test::click(*plus, plus->rect().center());
    EXPECT_EQ(upFive->text(), QStringLiteral("0"));
    test::click(*plus, plus->rect().center());
    EXPECT_EQ(upFive->text(), QStringLiteral("5"));
    downFive->setText(QStringLiteral("abc"));
    // Unreadable text counts as 0, already below the bound of 5, so there is nothing to step down
    // to.
    EXPECT_FALSE(featureButton(*downFive, "minus")->isActive());

    Button* clear = featureButton(*clearable, "x");
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isVisible());
    clearable->setText(QStringLiteral("some"));
    test::settle();
    ASSERT_TRUE(clear->isVisible());
    page.changes.clear();
    test::click(*clear, clear->rect().center());
    EXPECT_EQ(clearable->text(), QString());
    EXPECT_EQ(page.changes, std::vector<QString>{QString()});
    EXPECT_FALSE(clear->isVisible());
}

// Steppers sit on either side of the field and the three are drawn as one control, with rounding
// left only at the outer ends.
TEST(TextField, PrefixAndSuffixJoinTheFieldInAGroup)
{
    Page page(test::makeTheme(AppColorScheme::zinc, true));
    auto* field = page.add(new TextField(QStringLiteral("4")));
    field->setFeatures(InputFeature::steppers());
    page.show();
    EXPECT_EQ(field->height(), 23);
    const BoxDecoration d = field->currentDecoration();
    EXPECT_EQ(d.radius, (BorderRadius{0, 0, 0, 0}));
    // Where two parts touch, the one on the right gives up its left border: the field towards the
    // minus button, and the plus button towards the field. Otherwise the join would show a double
    // line.
    EXPECT_FALSE(d.sides.left);
    EXPECT_TRUE(d.sides.right);
    Button* minus = featureButton(*field, "minus");
    Button* plus = featureButton(*field, "plus");
    ASSERT_NE(minus, nullptr);
    // The radii run clockwise from the top left, so {6, 0, 0, 6} rounds the two left corners and
    // {0, 6, 6, 0} the two right ones.
    EXPECT_EQ(minus->currentDecoration().radius, (BorderRadius{6, 0, 0, 6}));
    EXPECT_EQ(plus->currentDecoration().radius, (BorderRadius{0, 6, 6, 0}));
    EXPECT_FALSE(plus->currentDecoration().sides.left);
    // Outline steppers of scale 0.75, kept square.
    EXPECT_EQ(minus->currentPadding(), (EdgeInsets{3.5, 3.5, 3.5, 3.5}));
    test::click(*plus, plus->rect().center());
    EXPECT_EQ(field->text(), QStringLiteral("5"));
}

// The bar's length is the value's position within the range: 0.25 in 0 to 1 fills a quarter. A
// value of 7 is held at the full width, and text that is no number draws no bar.
TEST(TextField, TheFillBarCoversTheValuesShareOfTheWidth)
{
    Page page(test::makeTheme(AppColorScheme::zinc, true));
    auto* field = page.add(new TextField(QStringLiteral("0.25")));
    field->setFeatures({InputFeature::fillIndicator(0, 1, 0)});
    auto* flat = page.add(new TextField(QStringLiteral("0.5")));
    // The range runs from 1 to 1, so it has no length to divide by; the expected result is no bar
    // at all.
    flat->setFeatures({InputFeature::fillIndicator(1, 1, 0)});
    page.show();
    const QColor primary = role(page.theme, ColourRole::primary);
    const auto filledColumns = [&primary](QWidget& w) {
        // A row below the text.
        const QImage image = test::grabImage(w);
        int n = 0;
        for (int x = 0; x < image.width(); ++x)
            if (test::near(image.pixelColor(x, image.height() - 4), primary, 8))
                ++n;
        return n;
    };
    const int width = field->width();
    EXPECT_NEAR(filledColumns(*field), width / 4, 2);
    field->setText(QStringLiteral("7"));
    EXPECT_NEAR(filledColumns(*field), width, 3);
    field->setText(QStringLiteral("abc"));
    EXPECT_EQ(filledColumns(*field), 0);
    EXPECT_EQ(filledColumns(*flat), 0);
}

// With the value at the top of the range the bar covers the whole field, so its shape at the
// corners depends only on where the row stands in the group.
TEST(TextField, AFullFillBarReachesTheSquareCornersOfAGroupedField)
{
    Page page(test::makeTheme(AppColorScheme::zinc, true));
    std::vector<QWidget*> rows;
    for (int i = 0; i < 3; ++i) {
        auto* field = new TextField(QStringLiteral("1"));
        field->setVariant(TextFieldVariant::secondary);
        field->setFeatures({InputFeature::fillIndicator(0, 1, 0)});
        rows.push_back(field);
    }
    auto* group = new ButtonGroup(rows, Qt::Vertical, true);
    page.column->addWidget(group);
    page.show();
    const QColor primary = role(page.theme, ColourRole::primary);
    struct Case {
        const char* name;
        int row;
        bool top;   // the corner looked at: top-left or bottom-left
        bool filled;
    };
    // The group rounds only its outer corners; the inner ones are square and the bar fills them.
    const Case cases[] = {
        {"first row, rounded top-left", 0, true, false},
        {"first row, square bottom-left", 0, false, true},
        {"middle row, square top-left", 1, true, true},
        {"last row, square top-left", 2, true, true},
        {"last row, rounded bottom-left", 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget& row = *rows[static_cast<std::size_t>(c.row)];
        const QImage image = test::grabImage(row);
        // The sample lies one pixel in from both edges. A rounded corner cuts that pixel off,
        // while a square one leaves it inside the bar.
        const QPoint corner(1, c.top ? 1 : image.height() - 2);
        EXPECT_EQ(test::near(image.pixelColor(corner), primary, 8), c.filled);
    }
}

// Follows one scrub from press to release. Before the threshold nothing happens; once locked, the
// value follows the lock's deltas and ignores pointer positions. The results go to the feature's
// own callback and not to onChanged.
TEST(TextField, ScrubbingMovesTheValueByTheLocksReports)
{
    // Declared before the Page so that it is destroyed after it, and a field that unlocks while
    // being destroyed still finds the fake in place.
    test::FakeLock lock;
    Page page;
    int starts = 0;
    int ends = 0;
    std::vector<QString> scrubbed;
    auto* field = page.add(new TextField(QStringLiteral("12.0")));
    field->setFeatures({std::make_shared<ScrubFeature>(
        0.1, 1, [&scrubbed](const QString& t) { scrubbed.push_back(t); }, [&starts] { ++starts; }, [&ends] { ++ends; })});
    page.show();
    ASSERT_TRUE(field->isScrubMode());
    EXPECT_EQ(field->currentCursor(), Qt::SizeHorCursor);
    // Qt passes mouse events through the editor, so the press reaches the box behind it, which
    // handles the scrub.
    EXPECT_TRUE(field->editor()->testAttribute(Qt::WA_TransparentForMouseEvents));

    FieldBox& box = *field->box();
    const QPoint at(30, 10);
    test::press(box, at);
    QTest::mouseMove(page.root.windowHandle(), test::inWindow(box, at + QPoint(2, 0)));
    EXPECT_EQ(starts, 0);
    // 2 + 1.5 ≥ 3: the scrub starts, the value does not move.
    field->scrubPointerMove(QPointF(at) + QPointF(2, 1.5));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(lock.fake->locks, 1);
    EXPECT_EQ(field->text(), QStringLiteral("12.0"));
    // A large move while locked leaves the value alone, as motion now counts only when the lock
    // reports it.
    QTest::mouseMove(page.root.windowHandle(), test::inWindow(box, at + QPoint(40, 0)));
    EXPECT_EQ(field->text(), QStringLiteral("12.0"));

    // Five units at 0.1 each take 12.0 to 12.5.
    lock.fake->inject(5);
    EXPECT_EQ(field->text(), QStringLiteral("12.5"));
    // Shift makes the scrub finer. Three units at the normal rate would show 12.8; with Shift the
    // text, kept to one decimal, still reads 12.5, though the callback runs again.
    QTest::keyPress(page.root.windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
    lock.fake->inject(3);
    QTest::keyRelease(page.root.windowHandle(), Qt::Key_Shift);
    EXPECT_EQ(field->text(), QStringLiteral("12.5"));
    lock.fake->inject(1);
    EXPECT_EQ(field->text(), QStringLiteral("12.6"));
    // A thousand units back are worth -100, which takes 12.6 to -87.4; this feature was given no
    // bounds to stop at.
    lock.fake->inject(-1000);
    EXPECT_EQ(field->text(), QStringLiteral("-87.4"));
    EXPECT_EQ(scrubbed, (std::vector<QString>{"12.5", "12.5", "12.6", "-87.4"}));
    EXPECT_TRUE(page.changes.empty());

    // Released far outside: unlocked, then ended.
    QTest::mouseRelease(page.root.windowHandle(), Qt::LeftButton, {}, test::inWindow(box, QPoint(280, 250)));
    EXPECT_EQ(lock.fake->unlocks, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(field->isScrubbing());
    // A report that arrives after the unlock must no longer reach the field.
    lock.fake->inject(5);
    EXPECT_EQ(field->text(), QStringLiteral("-87.4"));
}

// A press that never passes the threshold counts as a click: it focuses the editor, selects the
// text and leaves scrub mode until the editing ends.
TEST(TextField, AShortClickSelectsAllAndEditsAndReadOnlyIgnoresPresses)
{
    test::FakeLock lock;
    Page page;
    auto* field = page.add(new TextField(QStringLiteral("3.5")));
    field->setFeatures({std::make_shared<ScrubFeature>(1.0, 0)});
    auto* fixed = page.add(new TextField(QStringLiteral("9")));
    fixed->setReadOnly(true);
    fixed->setFeatures({std::make_shared<ScrubFeature>(1.0, 0)});
    page.show();
    test::press(*field->box(), {30, 10});
    // One pixel each way adds up to 2, which is under the threshold of 3.
    field->scrubPointerMove({31, 11});
    test::release(*field->box(), {31, 11});
    EXPECT_EQ(lock.fake->locks, 0);
    EXPECT_TRUE(field->hasFocusedEditor());
    EXPECT_EQ(field->lineEdit()->selectedText(), QStringLiteral("3.5"));
    EXPECT_FALSE(field->isScrubMode());
    EXPECT_EQ(field->currentCursor(), Qt::IBeamCursor);

    test::press(*fixed->box(), {30, 10});
    // Thirty pixels would start a scrub in an editable field, so the absence of a lock here comes
    // from the read-only state.
    fixed->scrubPointerMove({60, 10});
    test::release(*fixed->box(), {60, 10});
    EXPECT_EQ(lock.fake->locks, 0);
    EXPECT_FALSE(fixed->hasFocusedEditor());
    EXPECT_FALSE(fixed->lineEdit()->hasSelectedText());
}

TEST(TextField, DeletedMidScrubUnlocksAndLaterReportsAreDropped)
{
    test::FakeLock lock;
    Page page;
    std::vector<QString> scrubbed;
    auto* field = page.add(new TextField(QStringLiteral("abc")));
    field->setFeatures({std::make_shared<ScrubFeature>(2.0, 0, [&scrubbed](const QString& t) { scrubbed.push_back(t); })});
    page.show();
    field->scrubPointerDown({10, 10});
    field->scrubPointerMove({20, 10});
    ASSERT_TRUE(field->isScrubbing());
    lock.fake->inject(1);
    // 'abc' scrubs from 0.
    EXPECT_EQ(scrubbed, std::vector<QString>{QStringLiteral("2")});
    // The lock outlives the field, so the destructor has to unlock. If it did not, the next
    // injected report would call into a deleted object.
    delete field;
    EXPECT_EQ(lock.fake->unlocks, 1);
    lock.fake->inject(1);
    EXPECT_EQ(scrubbed.size(), 1u);
}

// A failing backend is logged and otherwise tolerated. The callback is registered even though
// locking failed, and it is dropped even though unlocking failed, so the count stays at 1 after
// the second report.
TEST(CursorLock, FailuresAreLoggedAndTheScrubGoesOn)
{
    test::FakeLock lock;
    lock.fake->failLock = true;
    lock.fake->failUnlock = true;
    DebugLogCapture log;
    int deltas = 0;
    CursorLock::lock(nullptr, [&deltas](double, double) { ++deltas; });
    EXPECT_TRUE(log.contains("CursorLock.lock failed: no runner"));
    lock.fake->inject(1);
    EXPECT_EQ(deltas, 1);
    CursorLock::unlock();
    EXPECT_TRUE(log.contains("CursorLock.unlock failed: no runner"));
    lock.fake->inject(1);
    EXPECT_EQ(deltas, 1);
}

TEST(CursorLock, TheQtBackendReportsMovesAsQueuedDeltasAndPutsThePointerBack)
{
    StraleTheme root(test::makeTheme());
    test::showWindow(root, {200, 200});
    auto backend = std::make_shared<QtCursorLockBackend>();
    // The backend is shared by the whole process, so the previous one is kept here and put back at
    // the end for the tests that follow.
    auto previous = CursorLock::setBackend(backend);
    // Placed before locking so that the later move to x = 112 has a known distance of 12.
    QCursor::setPos(root.mapToGlobal(QPoint(100, 100)));
    std::vector<double> dxs;
    CursorLock::lock(&root, [&dxs](double dx, double) { dxs.push_back(dx); });
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    QTest::mouseMove(root.windowHandle(), QPoint(112, 100));
    // The delta is queued and not delivered inside the mouse event, so the list stays empty until
    // the event loop has run.
    QCoreApplication::processEvents();
    ASSERT_EQ(dxs.size(), 1u);
    EXPECT_EQ(dxs[0], 12.0);
    // The pointer returns to where it was locked, so a long scrub cannot run into the edge of the
    // screen.
    EXPECT_EQ(QCursor::pos(), root.mapToGlobal(QPoint(100, 100)));
    CursorLock::unlock();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    CursorLock::setBackend(previous);
}

} // namespace
} // namespace vel
