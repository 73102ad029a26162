/*
 * Checks property rows, their reset, copy and paste actions, the clipboard these share, and the
 * collapsible section that holds rows. Typed PropertyActions are erased before a row takes them; a
 * secondary press on the row then opens a menu whose entries run them. The clipboard is static and
 * outlives each test, so a test that depends on its content clears it first. Rows and sections are
 * placed by hand on the fixture's page and shown in a real window, so presses reach them by normal
 * hit testing.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/context_menu.h"
#include "strale_ui/properties.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"

#include <QLineEdit>
#include <QPointF>

#include <gtest/gtest.h>

namespace vel {
namespace {

// Runs pending deleteLater calls, so a closed menu is really gone before the next one is opened
// and looked up.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::settle();
}

// A plain coloured block used as a row's value or a section's child. Its default height of 23 is
// the control height the layout sums below are built on.
class Fill : public QWidget {
public:
    explicit Fill(QColor colour, int height = 23) : height_(height) { test::fillBackground(*this, colour); }
    QSize sizeHint() const override { return {60, height_}; }

private:
    int height_;
};

// The entries of the menu a row opened.
std::vector<MenuEntry*> menuEntries(PropertyRow* row)
{
    // With no menu open the list is empty, so a test's size check fails before any entry is
    // indexed.
    if (!row->openMenu())
        return {};
    auto* group = row->openMenu()->findChild<MenuGroup*>();
    return group ? group->entries() : std::vector<MenuEntry*>{};
}

// Sends the press to the native window at the widget's position instead of to the widget itself,
// so Qt picks the receiver as it would for a user's click.
void secondaryPress(QWidget& widget, QPoint at)
{
    QTest::mousePress(widget.window()->windowHandle(), Qt::RightButton, {}, test::inWindow(widget, at));
    QTest::mouseRelease(widget.window()->windowHandle(), Qt::RightButton, {}, test::inWindow(widget, at));
}

// Rows are children of the page and get their geometry directly, with no layout. They must be
// added before show(), because a child added to a visible parent stays hidden until it is shown
// itself.
struct Fixture {
    StraleApp app{test::makeTheme()};
    QWidget* page = new QWidget;
    Fixture() { app.setPage(page); }
    void show() { test::showWindow(app, {600, 400}); }
    PropertyRow* row(QString label, QWidget* value, std::optional<PropertyRowActions> actions, QRect at)
    {
        auto* r = new PropertyRow(std::move(label), value, std::move(actions), page);
        r->setGeometry(at);
        return r;
    }
};

TEST(PropertyRow, LabelTakesItsShareOfTheWidthThenAGap)
{
    struct Case {
        int width;
        int label;
    };
    // Inside the 10-px padding on each side: clamp(0.4 × W - 10, 0, W).
    for (const Case& c : {Case{220, 70}, Case{40, 0}, Case{120, 30}}) {
        Fixture f;
        auto* value = new Fill(Qt::red);
        PropertyRow* row = f.row("Line width", value, std::nullopt, {0, 0, c.width, 23});
        f.show();
        EXPECT_EQ(row->labelRect().width(), c.label) << c.width;
        // At a width of 220 the inner width is 200, so the label gets 80 - 10 = 70 and the value
        // starts at 90. At 40 the inner width is 20, the label would get -2 and is held at 0, and
        // the value starts at 20.
        EXPECT_EQ(value->x(), 10 + c.label + 10);
        // QRect::right() is the last pixel inside the rectangle, hence the extra 1.
        EXPECT_EQ(value->geometry().right(), c.width - 10 - 1);
        EXPECT_GE(row->sizeHint().height(), 23);
    }
}

TEST(PropertyRow, TheMenuOffersResetCopyAndPasteByKindAndType)
{
    PropertyClipboard::clear();
    Fixture f;
    double width = 3.0;
    bool flag = false;
    double padding = 5.0;
    // Reset writes to width and paste to padding, so the two variables show which callback ran.
    // The value is taken when the actions are built, so the Width row copies 3.0.
    const auto numberActions = [&](double value, std::optional<double> fallback, bool pasteable) {
        PropertyActions<double> a{value, "number", fallback, [&](const double& v) { width = v; }, {}};
        if (pasteable)
            a.onPaste = [&](const double& v) { padding = v; };
        // Erasing hides the value type, which lets rows of numbers and of booleans take the same
        // kind of actions.
        return a.erased();
    };
    PropertyRow* widthRow = f.row("Width", new Fill(Qt::gray), numberActions(width, 10.0, true), {0, 0, 300, 23});
    PropertyRow* noDefault = f.row("Plain", new Fill(Qt::gray), numberActions(1.0, std::nullopt, false), {0, 30, 300, 23});
    // This row has both a default and a paste callback, so only the type and key of the copied
    // value can turn its Paste off.
    PropertyActions<bool> boolActions{flag, "bool", false, [&](const bool& v) { flag = v; }, [&](const bool& v) { flag = v; }};
    PropertyRow* boolRow = f.row("Visible", new Fill(Qt::gray), boolActions.erased(), {0, 60, 300, 23});
    f.show();

    secondaryPress(*widthRow, {50, 10});
    auto entries = menuEntries(widthRow);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->item().button()->label, "Reset to Default");
    EXPECT_EQ(entries[0]->item().button()->leading, "rotate-ccw");
    EXPECT_TRUE(entries[0]->item().button()->enabled);
    EXPECT_EQ(entries[1]->item().button()->leading, "copy");
    EXPECT_EQ(entries[2]->item().button()->leading, "clipboard-paste");
    EXPECT_FALSE(entries[2]->item().button()->enabled); // nothing copied yet
    test::click(*entries[1], {10, 5});                  // Copy
    flushDeletes();

    // A number on a bool row: Paste is off.
    secondaryPress(*boolRow, {50, 10});
    entries = menuEntries(boolRow);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[2]->item().button()->enabled);
    // A click on the bare corner of the page closes the menu without choosing an entry, ready for
    // the next row's menu.
    test::click(*f.page, {590, 390});
    flushDeletes();

    // No onPaste and no default: both off even with a number copied.
    secondaryPress(*noDefault, {50, 10});
    entries = menuEntries(noDefault);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0]->item().button()->enabled);
    EXPECT_FALSE(entries[2]->item().button()->enabled);
    test::click(*f.page, {590, 390});
    flushDeletes();

    // A number row with onPaste takes it.
    secondaryPress(*widthRow, {50, 10});
    entries = menuEntries(widthRow);
    ASSERT_TRUE(entries[2]->item().button()->enabled);
    test::click(*entries[2], {10, 5});
    // Padding started at 5.0, so 3.0 can only have come from the copied width.
    EXPECT_DOUBLE_EQ(padding, 3.0);
    flushDeletes();
    secondaryPress(*widthRow, {50, 10});
    entries = menuEntries(widthRow);
    test::click(*entries[0], {10, 5});
    EXPECT_DOUBLE_EQ(width, 10.0);
}

// The overlay's stack is checked as well as the row, so an empty menu put up by mistake would also
// fail.
TEST(PropertyRow, WithoutActionsASecondaryPressDoesNothing)
{
    Fixture f;
    PropertyRow* row = f.row("Name", new Fill(Qt::gray), std::nullopt, {0, 0, 300, 23});
    f.show();
    secondaryPress(*row, {150, 10});
    EXPECT_EQ(row->openMenu(), nullptr);
    EXPECT_TRUE(f.app.overlay()->stack().empty());
}

// A QLineEdit has a context menu of its own, so the row has to act on a secondary press that lands
// on its child.
TEST(PropertyRow, ASecondaryPressOnTheValueControlOpensTheMenuToo)
{
    Fixture f;
    auto* edit = new QLineEdit;
    PropertyRow* row = f.row("Name", edit, PropertyActions<QString>{"a", "text"}.erased(), {0, 0, 300, 23});
    f.show();
    secondaryPress(*edit, {20, 10});
    EXPECT_NE(row->openMenu(), nullptr);
}

TEST(PropertyClipboard, PastesOnlyUnderTheSameKeyAndType)
{
    PropertyClipboard::clear();
    // The actions object is a temporary, so the clipboard must keep the value after the object
    // that copied it is gone.
    PropertyActions<QPointF>{QPointF(3, 4), "offset"}.copy();
    EXPECT_TRUE(PropertyClipboard::canPaste("offset"));
    EXPECT_FALSE(PropertyClipboard::canPaste("labelAnchor"));
    EXPECT_EQ(PropertyClipboard::valueFor<QPointF>("offset"), QPointF(3, 4));
    EXPECT_FALSE(PropertyClipboard::valueFor<QPointF>("labelAnchor"));
    EXPECT_FALSE(PropertyClipboard::valueFor<double>("offset")); // same key, another C++ type

    int pasted = 0;
    // The value type matches the copied one and only the key differs. Calling paste() directly
    // must still do nothing, since a caller may not have asked canPaste() first.
    PropertyActions<QPointF> anchor{QPointF(), "labelAnchor", std::nullopt, {}, [&](const QPointF&) { ++pasted; }};
    EXPECT_FALSE(anchor.canPaste());
    anchor.paste();
    EXPECT_EQ(pasted, 0);
    PropertyActions<QPointF> position{QPointF(), "offset", std::nullopt, {}, [&](const QPointF&) { ++pasted; }};
    EXPECT_TRUE(position.canPaste());
    position.paste();
    EXPECT_EQ(pasted, 1);
    // Reset without a default does nothing.
    int resets = 0;
    // A reset callback is set but there is no default to hand it, so it must not be called.
    PropertyActions<QPointF>{QPointF(), "offset", std::nullopt, [&](const QPointF&) { ++resets; }}.reset();
    EXPECT_EQ(resets, 0);
}

// A field being edited commits when it loses focus. Were the action to run first, that late commit
// could overwrite the value just pasted or reset.
TEST(PropertyActions, PasteAndResetTakeTheFocusFirstSoAFieldCommits)
{
    PropertyClipboard::clear();
    Fixture f;
    auto* edit = new QLineEdit(f.page);
    edit->setGeometry(10, 10, 100, 20);
    f.show();
    QString committed;
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [&] { committed = edit->text(); });
    edit->setFocus();
    // A widget gets keyboard focus only in the active window, so the window is activated before
    // hasFocus() is relied on.
    QApplication::setActiveWindow(&f.app);
    test::settle();
    ASSERT_TRUE(edit->hasFocus());
    QTest::keyClicks(edit, "12");
    // Starts as true and turns false only if the callback runs with the field unfocused, so a
    // callback that never runs fails the test too. It is set to true again before the reset for
    // the same reason.
    bool focusedAtCall = true;
    PropertyActions<double>{1.0, "number"}.copy();
    PropertyActions<double> actions{2.0, "number", 0.0, [&](const double&) { focusedAtCall = edit->hasFocus(); },
                                    [&](const double&) { focusedAtCall = edit->hasFocus(); }};
    actions.paste();
    EXPECT_FALSE(focusedAtCall);
    EXPECT_EQ(committed, "12");
    edit->setFocus();
    test::settle();
    focusedAtCall = true;
    actions.reset();
    EXPECT_FALSE(focusedAtCall);
}

TEST(PropertiesSection, CollapsesToItsHeaderAndTurnsItsChevron)
{
    FakeClock clock;
    Fixture f;
    int toggles = 0;
    auto* a = new Fill(Qt::red, 23);
    auto* b = new Fill(Qt::blue, 23);
    // The one fake clock serves as both time source and scheduler, so the chevron turns only when
    // the test advances it.
    auto* section = new PropertiesSection("Line", {a, b}, false, [&] { ++toggles; }, f.page, clock, clock);
    section->setGeometry(0, 0, 300, section->heightForWidth(300));
    f.show();
    // Margins 4, 0, 4, 4; a 1-px border; the header is a control high; children 4 apart and 8 after.
    EXPECT_EQ(section->frameRect(), QRect(4, 0, 292, section->height() - 4));
    // From the top: no margin, the header 23, a child 23, the gap 4, a child 23 and 8 below, plus
    // 2 for the borders and 4 for the bottom margin, which makes 87.
    EXPECT_EQ(section->heightForWidth(300), 0 + 4 + 2 + 23 + 23 + 4 + 23 + 8);
    EXPECT_EQ(b->mapTo(section, QPoint()).y() - a->mapTo(section, QPoint()).y(), 23 + 4);
    EXPECT_DOUBLE_EQ(section->chevronTurn(), 0.0);

    test::click(*section, section->headerRect().center());
    EXPECT_EQ(toggles, 1);
    section->setCollapsed(true);
    // Only the header, the borders and the bottom margin remain, 29 in all. The clock has not
    // moved yet, so the height changes at once while the chevron is still to turn.
    EXPECT_EQ(section->heightForWidth(300), 4 + 2 + 23);
    // At 60 ms the chevron is between its ends; by 140 ms it must rest at exactly -90 degrees.
    clock.advance(60);
    EXPECT_LT(section->chevronTurn(), -20.0);
    EXPECT_GT(section->chevronTurn(), -70.0);
    clock.advance(80);
    EXPECT_DOUBLE_EQ(section->chevronTurn(), -90.0);
    // No layout manages the section, so the test has to apply each new height itself.
    section->setGeometry(0, 0, 300, section->heightForWidth(300));
    test::settle();
    EXPECT_FALSE(a->isVisible());
    // A tap on the frame below the header is no header tap.
    section->setCollapsed(false);
    section->setGeometry(0, 0, 300, section->heightForWidth(300));
    test::settle();
    // With 4 px of margin and 1 px of border at the bottom, 6 px up is just inside the frame, in
    // the space under the last child.
    test::click(*section, {150, section->height() - 6});
    EXPECT_EQ(toggles, 1);
}

TEST(PropertiesGrab, ASectionWithRows)
{
    Fixture f;
    // The page gets a known colour, so a pixel in the section's margin can be told from its border
    // and fill.
    test::fillBackground(*f.page, test::role(f.app.theme(), ColourRole::sidePanel));
    auto* w = new PropertyRow("Line width", new TextLabel("10"), PropertyActions<double>{10, "number", 10.0}.erased());
    auto* n = new PropertyRow("A label far too long for its box", new TextLabel("Central"));
    auto* section = new PropertiesSection("Line", {w, n}, false, [] {}, f.page);
    section->setGeometry(0, 0, 300, section->heightForWidth(300));
    f.show();
    const QImage image = test::grabImage(f.app);
    // The picture is kept for viewing by eye; the checks below read the image in memory.
    image.save("/tmp/vel_properties_grab.png");
    const auto theme = f.app.theme();
    // The section's fill inside the frame, its border on the left edge, the page outside the margin.
    EXPECT_TRUE(test::near(image.pixelColor(150, section->height() - 6), test::role(theme, ColourRole::section), 3));
    // The left margin is 4 px wide, so x = 4 is the border column and x = 1 is still page. A y of
    // 40 is below the header, on the first row.
    EXPECT_TRUE(test::near(image.pixelColor(4, 40), test::role(theme, ColourRole::sectionBorder), 3));
    EXPECT_TRUE(test::near(image.pixelColor(1, 40), test::role(theme, ColourRole::sidePanel), 2));
    // The label is right-aligned in its box, ending at the 10-px gap before the value.
    const QRect label(w->mapTo(&f.app, w->labelRect().topLeft()), w->labelRect().size());
    const QImage labelPixels = image.copy(label);
    // Takes the pixel least like the fill. If the label drew no text, even that pixel would be
    // close to the fill and the check below would fail.
    const QColor ink = test::farthestFrom(labelPixels, test::role(theme, ColourRole::section));
    EXPECT_FALSE(test::near(ink, test::role(theme, ColourRole::section), 40));
}

} // namespace
} // namespace vel
