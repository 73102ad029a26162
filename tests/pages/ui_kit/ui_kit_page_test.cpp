// The UI kit page in the running program: reached from View ▸ UI Kit over the editor page, which comes back
// as it was left; opened on its own, it leaves for the start layout. Its sections and texts, the density
// that restyles the controls taking one, the demos' own state and the demo dialog.

#include "pages/ui_kit/ui_kit_page.h"

#include "editor_shared/editor_page_fixture.h"
#include "strale_ui/menu.h"
#include "strale_ui/overlay.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QTest>

namespace vel {
namespace {

// The cast gives null when the page on show is of another class, so a null result also means that
// the router has gone elsewhere.
UiKitPage* kitPage(const test::EditorPageFixture& f) { return qobject_cast<UiKitPage*>(f.root.page()); }

// The assertion returns only from this helper. A null widget is recorded as a failure, but the
// calling test runs on, so callers that go on to use the widget need their own check.
void click(QWidget* widget)
{
    ASSERT_TRUE(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// The menu entry of that label under the top-level group.
std::function<void()> menuAction(EditorCoreState& editor, const QString& group, const QString& label)
{
    // Only direct children of the group are searched, and entries that are not actions give null
    // from as<AppMenuAction>() and are passed over. The callback is returned by value, so it
    // outlives the menu definition built for this loop.
    for (const AppMenuGroup& top : editor.buildMenuDefinition()) {
        if (top.label != group)
            continue;
        for (const AppMenuItem& item : top.children)
            if (const auto* action = item.as<AppMenuAction>(); action && action->label == label)
                return action->onSelected;
    }
    // An unknown group or label ends in an empty function, which the caller has to test before
    // calling it.
    return {};
}

// Collects labels at any depth below the root, in the order of the child tree, whether they are
// visible or not.
QStringList labelTexts(const QWidget* root)
{
    QStringList texts;
    for (const TextLabel* label : root->findChildren<TextLabel*>())
        texts << label->text();
    return texts;
}

// A button matches only if its own child is the text label. One that wraps its text in a row, say
// beside an icon, is not found. The first match wins, and null means none.
Button* buttonLabelled(const QWidget* root, const QString& text)
{
    for (Button* button : root->findChildren<Button*>())
        if (const auto* label = qobject_cast<TextLabel*>(button->child()); label && label->text() == text)
            return button;
    return nullptr;
}

// Opens the select and taps the row of the value.
void choose(Select* select, const QString& value)
{
    ASSERT_TRUE(select);
    click(select->trigger());
    // The popup may appear only after events have run, so it is waited for instead of being read
    // straight after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return select->popup() != nullptr; }, 2000));
    SelectPopup* popup = select->popup();
    // A popup without a known row count is treated as having no rows, which leads to the failure
    // below the loop.
    for (int i = 0; i < popup->rowCount().value_or(0); ++i) {
        auto* row = qobject_cast<SelectItemButton*>(popup->row(i));
        if (row && row->value().toString() == value) {
            // A row can exist before it is on screen, so the click is held back until the row
            // shows.
            ASSERT_TRUE(QTest::qWaitFor([&] { return row->isVisible(); }, 2000));
            click(row);
            // Returning only once the select is closed keeps the popup from standing over whatever
            // the test clicks next.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !select->isOpen(); }, 2000));
            return;
        }
    }
    FAIL() << "no row " << value.toStdString();
}

// The first label inside the trigger is taken as the shown value. A trigger without labels gives
// an empty string.
QString triggerText(Select* select)
{
    const QStringList texts = labelTexts(select->trigger());
    return texts.isEmpty() ? QString() : texts.front();
}

TEST(UiKitPage, ViewMenuPushesItOverTheEditorThatComesBackAsItWas)
{
    test::EditorPageFixture f({1280, 800}, "/standard");
    ASSERT_TRUE(f.showPastSplash({640, 300}));
    // The guarded pointer turns null if the page is deleted, which is how the test tells a page
    // kept under the kit from one that was thrown away.
    QPointer<EditorCoreState> editor = f.page();
    EditorDocument& d = f.app->document();
    d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment({0, 0}, {100, 0}); });
    const std::string segment = d.map.segments.front()->id();
    d.selection.selectSegment(segment);
    // Three different values, one of them negative, so that a swapped or reset coordinate shows up
    // in the checks after the return.
    editor->onCanvasViewChanged(-40, 25, 2.0);

    const std::function<void()> openKit = menuAction(*editor, "View", "UI Kit");
    ASSERT_TRUE(openKit);
    openKit();
    UiKitPage* kit = kitPage(f);
    ASSERT_TRUE(kit);
    EXPECT_EQ(f.app->router().location(), QStringLiteral("/ui-kit"));
    // The editor must still exist here but be hidden: the kit is pushed over it and does not
    // replace it.
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->isVisible());

    const QString dir = QStringLiteral("/work/notes/grabs");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    // The picture is for looking at only. If the folder cannot be made it is skipped, and no check
    // depends on it.
    if (QDir().mkpath(dir))
        f.root.grab().save(dir + "/ui_kit_page.png");

    click(kit->backButton());
    // Compares with the pointer taken at the start, so a fresh editor on the same route would not
    // pass.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.root.page() == editor.data(); }, 2000));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(f.app->router().location(), QStringLiteral("/standard"));
    EXPECT_EQ(editor->viewportX(), -40);
    EXPECT_EQ(editor->viewportY(), 25);
    EXPECT_EQ(editor->viewportScale(), 2.0);
    EXPECT_EQ(d.selection.selectedSegmentIds(), IdSet{segment});
    // With the kit popped nothing may be left below the editor, or a later back step would lead
    // somewhere unexpected.
    EXPECT_FALSE(f.app->router().canPop());
}

// Here no page lies under the kit, so the back button cannot return to an earlier one and has to
// go to a route of its own, "/", where the editor opens in blender mode.
TEST(UiKitPage, OpenedOnItsOwnItLeavesForTheStartLayout)
{
    test::EditorPageFixture f({1280, 800}, "/ui-kit");
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    UiKitPage* kit = kitPage(f);
    ASSERT_TRUE(kit);
    EXPECT_TRUE(labelTexts(kit).contains(QStringLiteral("UI Kit")));
    EXPECT_TRUE(labelTexts(kit).contains(
        QStringLiteral("Every vel_ui component in one place - the standard look, not a per-widget one-off.")));
    EXPECT_EQ(kit->body()->sectionTitles(),
              (QStringList{"Buttons", "Icon buttons", "Toggle & button group", "Text fields", "Checkbox & switch",
                           "Select", "Menu", "Dialogs", "Surfaces", "Color input"}));
    // The sections stand in that order down the page.
    int last = -1;
    // Each label whose text equals a title must stand strictly lower than the one before it.
    // Starting from -1 allows the first to sit at 0.
    for (const QString& title : kit->body()->sectionTitles())
        for (const TextLabel* label : kit->body()->findChildren<TextLabel*>())
            if (label->text() == title) {
                // Mapping to the page puts labels from differently nested parents into one
                // coordinate system.
                const int y = label->mapTo(kit, QPoint()).y();
                EXPECT_GT(y, last) << title.toStdString();
                last = y;
            }

    click(kit->backButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.page() != nullptr; }, 2000));
    EXPECT_EQ(f.app->router().location(), QStringLiteral("/"));
    EXPECT_TRUE(f.page()->blenderMode());
}

TEST(UiKitPage, NormalDensityRestylesTheControlsThatTakeADensityAtOnce)
{
    test::EditorPageFixture f({1280, 900}, "/ui-kit");
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    UiKitBody* body = kitPage(f)->body();
    // These must change their size hint with the density. The select that sets the density is
    // among them, so it restyles itself as well.
    const QStringList restyled{"primary", "secondary", "outline", "ghost", "destructive", "outline, disabled",
                               "outline, with icon", "alert dialog", "select", "select secondary", "Button density"};
    // These take no density, and their size hints must stay exactly as they were.
    const QStringList kept{"default", "stepper", "drag-to-scrub", "checkbox (tristate)", "checkbox, unchecked", "switch",
                           "toggle"};
    std::map<QString, QSize> before;
    for (const QStringList& labels : {restyled, kept})
        for (const QString& label : labels) {
            // Stops the test at a misspelt or removed demo, because the loops further down use the
            // same labels without a null check.
            ASSERT_TRUE(body->demo(label)) << label.toStdString();
            // The size hint is what the control asks for, so comparing it does not depend on a
            // layout pass having run.
            before[label] = body->demo(label)->sizeHint();
        }
    const QSize menuBefore = body->menubar()->sizeHint();

    choose(qobject_cast<Select*>(body->demo("Button density")), "normal");
    EXPECT_EQ(body->buttonDensityKey(), QStringLiteral("normal"));
    EXPECT_EQ(triggerText(qobject_cast<Select*>(body->demo("Button density"))), QStringLiteral("normal"));
    for (const QString& label : restyled)
        EXPECT_NE(body->demo(label)->sizeHint(), before[label]) << label.toStdString();
    for (const QString& label : kept)
        EXPECT_EQ(body->demo(label)->sizeHint(), before[label]) << label.toStdString();
    auto* group = qobject_cast<ButtonGroup*>(body->demo("button group"));
    ASSERT_TRUE(group);
    // The group is checked through the style of each button in it, not through its overall size.
    for (const QPointer<QWidget>& child : group->children())
        EXPECT_EQ(qobject_cast<Button*>(child.data())->style().density, ButtonDensity::normalDensity());
    EXPECT_NE(body->menubar()->sizeHint(), menuBefore);

    // The dialog's buttons take the density it was opened in.
    body->showDemoDialog();
    DialogRoute* route = nullptr;
    // The predicate stores the route as it tests it, so after a successful wait it points at the
    // topmost dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (route = DialogRoute::topOf(body)) != nullptr; }, 2000));
    for (const char* label : {"Cancel", "Continue"}) {
        Button* button = buttonLabelled(route, label);
        ASSERT_TRUE(button) << label;
        EXPECT_EQ(button->style().density, ButtonDensity::normalDensity()) << label;
    }
}

TEST(UiKitPage, TheDemosKeepTheirOwnValues)
{
    test::EditorPageFixture f({1280, 900}, "/ui-kit");
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    UiKitBody* body = kitPage(f)->body();
    // Looks the demo up again on each call and gives null if it is not a checkbox.
    auto box = [&](const char* label) { return qobject_cast<Checkbox*>(body->demo(label)); };

    // The tristate box cycles; the fixed ones never change.
    std::vector<CheckboxState> seen;
    // Three clicks go once round the three states and end on checked.
    for (int i = 0; i < 3; ++i) {
        click(box("checkbox (tristate)"));
        seen.push_back(box("checkbox (tristate)")->state());
    }
    EXPECT_EQ(seen, (std::vector<CheckboxState>{CheckboxState::indeterminate, CheckboxState::unchecked,
                                                CheckboxState::checked}));
    for (const auto& [label, state] : {std::pair{"checkbox, unchecked", CheckboxState::unchecked},
                                       std::pair{"checkbox, indeterminate", CheckboxState::indeterminate}}) {
        click(box(label));
        click(box(label));
        EXPECT_EQ(box(label)->state(), state) << label;
    }

    // One click has to leave the toggle on and the switch off, so the two demos start from
    // opposite values.
    auto* toggle = qobject_cast<Toggle*>(body->demo("toggle"));
    click(toggle);
    EXPECT_TRUE(toggle->value());
    auto* onOff = qobject_cast<Switch*>(body->demo("switch"));
    click(onOff);
    EXPECT_FALSE(onOff->value());

    auto* disabled = qobject_cast<Button*>(body->demo("outline, disabled"));
    ASSERT_TRUE(disabled);
    // The click is sent although the button is inactive, and it must leave no pressed state
    // behind.
    EXPECT_FALSE(disabled->isActive());
    click(disabled);
    EXPECT_FALSE(disabled->states().has(WidgetState::pressed));

    auto* first = qobject_cast<Select*>(body->demo("select"));
    auto* second = qobject_cast<Select*>(body->demo("select secondary"));
    choose(first, "two");
    EXPECT_EQ(triggerText(first), QStringLiteral("two"));
    // Both selects offer similar values but share no state: choosing in the first leaves the
    // second at "one".
    EXPECT_EQ(triggerText(second), QStringLiteral("one"));

    // Cancel and Continue only close the dialog.
    for (const char* answer : {"Cancel", "Continue"}) {
        click(body->demo("alert dialog"));
        DialogRoute* route = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (route = DialogRoute::topOf(body)) != nullptr; }, 2000));
        // The route is deleted some time after the answer, so it is watched through a guarded
        // pointer and the raw one is not used after the click.
        QPointer<DialogRoute> open(route);
        const QStringList texts = labelTexts(route);
        EXPECT_TRUE(texts.contains(QStringLiteral("Dialog")));
        EXPECT_TRUE(texts.contains(
            QStringLiteral("A compact modal surface for confirmations, warnings, and short focused workflows.")));
        Button* button = buttonLabelled(route, answer);
        ASSERT_TRUE(button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible(); }, 2000));
        click(button);
        // Two stages: first the click has to start the closing, then the route has to be gone.
        // Without the second wait, the next round could pick up the old dialog as the topmost one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !open || open->isClosing(); }, 2000)) << answer;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !open; }, 2000)) << answer;
        // The same body must still be on show, so neither answer has navigated away from the page.
        EXPECT_EQ(kitPage(f)->body(), body);
    }
}

} // namespace
} // namespace vel
