/*
 * Drives the export dialog's controls with real clicks, keys and focus changes, and checks both
 * what they show and what they report to their owner. Each test puts its controls on a fresh page
 * in a shown window, collects callback values in local variables, and settles the event loop
 * before reading results. The common rule under test is that values set by the owner change the
 * display without being reported back, while the user's actions are reported. The number field
 * commits on Enter or loss of focus, whereas the location field reports every change of its text.
 */
#include "widgets/export/export_controls.h"

#include "rendering/export/export_run.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/select.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace vel {
namespace {

// Gives each test a shown window, which the focus and click checks need in order to behave as they
// do for a user.
struct Page {
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    Page()
    {
        root.setPage(page);
        test::showWindow(root, {600, 400});
    }
    // Stacks widgets 50 px apart, the first at y 20 and the second at y 70, so that clicks do not
    // land on a neighbour. A size taller than 50 would overlap the next widget added. Hands back
    // the same pointer with its own type.
    template <class W>
    W* add(W* widget, QSize size = {240, 32})
    {
        widget->setParent(page);
        widget->setGeometry(QRect(QPoint(20, 20 + 50 * count++), size));
        // Setting a parent hides a Qt widget, so it has to be shown explicitly afterwards.
        widget->show();
        test::settle();
        return widget;
    }
    int count = 0;
};

// Replaces the text by clearing it first, so a control that reports each change sees an empty text
// before the typed characters. With an empty argument only the clearing remains, which is how the
// number field's blank case is made.
void typeInto(TextField* field, const QString& text)
{
    field->editor()->setFocus();
    field->lineEdit()->selectAll();
    QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(field->lineEdit(), text);
}

TEST(ExportNumberFieldTest, CommitsWholeNumbersWithinItsBounds)
{
    struct Case {
        const char* typed;
        std::optional<int> reported;
        const char* shown;
        bool byEnter;
    };
    // Numbers outside the bounds are moved to the nearest one (25000 to 10000, 0 to 1), and spaces
    // around a number are dropped. Text that is not a whole number, "12.5" included, brings back
    // 150 and reports nothing.
    const std::vector<Case> cases = {
        {"25000", 10000, "10000", false}, {"0", 1, "1", false},     {" 42 ", 42, "42", true},
        {"abc", std::nullopt, "150", false}, {"12.5", std::nullopt, "150", true}, {"", std::nullopt, "150", false},
    };
    for (const Case& c : cases) {
        Page p;
        std::vector<int> reported;
        auto* field = p.add(new ExportNumberField(150, 1, 10000, QStringLiteral("px"), [&](int v) { reported.push_back(v); }));
        // A second widget that can take the focus, so leaving the number field is a real focus
        // change.
        auto* other = p.add(new QLineEdit);
        typeInto(field->textField(), QString::fromLatin1(c.typed));
        if (c.byEnter)
            QTest::keyClick(field->textField()->lineEdit(), Qt::Key_Return);
        else
            other->setFocus();
        test::settle();
        EXPECT_EQ(field->textField()->text(), QString::fromLatin1(c.shown)) << c.typed;
        // Comparing the full list also catches double reports: Enter commits and then gives up the
        // focus, and still only one 42 may arrive.
        EXPECT_EQ(reported, c.reported ? std::vector<int>{*c.reported} : std::vector<int>{}) << c.typed;
        EXPECT_FALSE(field->textField()->hasFocusedEditor()) << c.typed;
    }
}

TEST(ExportNumberFieldTest, ScrubsReportWholeNumbersInRangeAndRebuildsKeepTypedText)
{
    test::FakeLock lock;
    Page p;
    std::vector<int> reported;
    // Declared before the control is built because the callback captures the variable by
    // reference; by the time a scrub calls it, the pointer is set.
    ExportNumberField* field = nullptr;
    field = p.add(new ExportNumberField(150, 1, 10000, QStringLiteral("px"), [&](int v) {
        reported.push_back(v);
        field->setValue(v); // the owner rebuilds with what it kept
    }));
    TextField* text = field->textField();
    text->scrubPointerDown({10, 10});
    // The first step gives 150 + 3 = 153, the next two push past the lower and upper bounds, and
    // the last is a fraction of a unit. Every report must still be a whole number from 1 to 10000.
    for (double dx : {3.0, -1000.0, 50000.0, 0.4})
        text->applyScrubDelta(dx);
    text->scrubPointerUp();
    test::settle();
    ASSERT_FALSE(reported.empty());
    for (int v : reported)
        EXPECT_TRUE(v >= 1 && v <= 10000) << v;
    EXPECT_EQ(reported.front(), 153);
    EXPECT_EQ(text->text(), QString::number(field->value()));

    // Focused, a rebuild leaves the typed text; unfocused, a new value shows.
    typeInto(text, QStringLiteral("77"));
    field->setValue(500);
    EXPECT_EQ(text->text(), QStringLiteral("77"));
    text->editor()->clearFocus();
    test::settle();
    // Losing the focus commits the typed 77, although the owner set 500 in the meantime.
    EXPECT_EQ(reported.back(), 77);
    field->setValue(640);
    EXPECT_EQ(text->text(), QStringLiteral("640"));
}

TEST(ExportLocationFieldTest, ARebuildShowsTheNewValueWithoutReportingIt)
{
    Page p;
    std::vector<QString> changes;
    int browses = 0;
    auto* field = p.add(new ExportLocationField(std::nullopt, [&](const QString& t) { changes.push_back(t); },
                                                [&] { ++browses; }), {320, 32});
    // A location that is not set yet shows as empty text.
    EXPECT_EQ(field->textField()->text(), QString());
    field->setValue(QStringLiteral("/tmp/a.png"));
    EXPECT_EQ(field->textField()->text(), QStringLiteral("/tmp/a.png"));
    EXPECT_TRUE(changes.empty());
    typeInto(field->textField(), QStringLiteral("b"));
    // The clearing keystroke and the typed one.
    EXPECT_EQ(changes, (std::vector<QString>{QString(), QStringLiteral("b")}));
    test::click(*field->browseButton(), field->browseButton()->rect().center());
    EXPECT_EQ(browses, 1);
}

TEST(ExportSelectTest, ShowsTheLabelOfItsValueElseTheFirst)
{
    Page p;
    std::vector<QString> chosen;
    auto* select = p.add(new ExportSelect(QStringLiteral("grid"),
                                          {{QStringLiteral("white"), QStringLiteral("White")},
                                           {QStringLiteral("grid"), QStringLiteral("Grid")}},
                                          [&](const QString& v) { chosen.push_back(v); }));
    EXPECT_EQ(select->shownLabel(), QStringLiteral("Grid"));
    // A value outside the options falls back to the first label for display only. Nothing is
    // reported until the user picks a row.
    select->setValue(QStringLiteral("sepia"));
    EXPECT_EQ(select->shownLabel(), QStringLiteral("White"));
    select->select()->open();
    test::settle();
    ASSERT_TRUE(select->select()->popup());
    auto* second = select->select()->popup()->row(1);
    ASSERT_TRUE(second);
    test::click(*second, second->rect().center());
    test::settle();
    EXPECT_EQ(chosen, std::vector<QString>{QStringLiteral("grid")});
    // The label follows the pick by itself; the callback here only records the value and never
    // sets it back.
    EXPECT_EQ(select->shownLabel(), QStringLiteral("Grid"));
}

TEST(ExportProgressBodyTest, ShowsPercentAndCloseOnlyWhenDone)
{
    Page p;
    auto progress = std::make_shared<ExportProgress>();
    int closes = 0;
    // Set before the body exists, so the body must read the current progress when it is built, not
    // just follow later changes.
    progress->set(0.05, QStringLiteral("Preparing export"));
    auto* body = p.add(new ExportProgressBody(progress, [&] { ++closes; }), {320, 90});
    EXPECT_EQ(body->messageText(), QStringLiteral("Preparing export"));
    EXPECT_EQ(body->percentText(), QStringLiteral("5%"));
    EXPECT_TRUE(body->closeButton()->isHidden());
    progress->set(1.0, QStringLiteral("Done"));
    // The close button appears only at the end and was not part of the first layout, so the body
    // takes its new size hint before the button is clicked.
    body->resize(body->sizeHint());
    test::settle();
    EXPECT_EQ(body->percentText(), QStringLiteral("100%"));
    ASSERT_FALSE(body->closeButton()->isHidden());
    test::click(*body->closeButton(), body->closeButton()->rect().center());
    EXPECT_EQ(closes, 1);
}

TEST(ExportDialogFooterTest, ConfirmActsOnlyWhenEnabled)
{
    Page p;
    int cancels = 0, confirms = 0;
    auto* footer = p.add(new ExportDialogFooter([&] { ++cancels; }, [&] { ++confirms; }, QStringLiteral("Export"), false),
                         {300, 36});
    // The footer starts disabled, so this click must do nothing; the count of one below then
    // belongs to the click after enabling.
    test::click(*footer->confirmButton(), footer->confirmButton()->rect().center());
    EXPECT_EQ(confirms, 0);
    footer->setConfirmEnabled(true);
    test::click(*footer->confirmButton(), footer->confirmButton()->rect().center());
    test::click(*footer->cancelButton(), footer->cancelButton()->rect().center());
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(cancels, 1);
}

} // namespace
} // namespace vel
