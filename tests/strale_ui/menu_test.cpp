/*
 * Tests the menus, from key ids and shortcut texts up to whole menu trees in a shown window. The
 * early tests call plain functions and compare results. The later ones build a BarFixture, a lone
 * MenuGroup or a lone MenuEntry, send mouse input through the window, and then read the open and
 * hover indices, the sub-menu pointers and the geometry. Rows and bar entries are addressed by
 * index, so the order of the item lists is part of the tests. Tests that look at the overlay's
 * stack after a menu closes call flushDeletes first.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/menu.h"
#include "strale_ui/popover_placement.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/strale_app.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace vel {
namespace {

// Delivers the pending deleteLater calls of all objects. Running processEvents from a test,
// outside an event loop, does not do this, so closed menus could still exist. The settle
// afterwards handles whatever the deletions post.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::settle();
}

TEST(LogicalKey, QtKeysMapToTheKeymapsIds)
{
    struct Case {
        Qt::Key key;
        std::uint64_t id;
        const char* label;
    };
    // Printable keys have the code of the lower-case character as id, but an upper-case label: N
    // is 0x6e, the code of n. Return and the keypad's Enter share one id and one label, so a
    // shortcut cannot tell them apart.
    const Case cases[] = {
        {Qt::Key_N, 0x6e, "N"},
        {Qt::Key_S, 0x73, "S"},
        {Qt::Key_5, 0x35, "5"},
        {Qt::Key_Control, 0x2000001F0, "Control"},
        {Qt::Key_Shift, 0x2000001F2, "Shift"},
        {Qt::Key_Return, 0x10000000D, "Enter"},
        {Qt::Key_Enter, 0x10000000D, "Enter"},
        {Qt::Key_Down, 0x100000301, "Arrow Down"},
        {Qt::Key_Delete, 0x10000007F, "Delete"},
        {Qt::Key_F2, 0x100000802, "F2"},
    };
    for (const Case& c : cases) {
        const LogicalKey key = LogicalKey::fromQt(c.key);
        EXPECT_EQ(key.id, c.id) << c.label;
        EXPECT_EQ(key.label, QString::fromUtf8(c.label));
    }
    EXPECT_EQ(LogicalKey::character('n'), LogicalKey::fromQt(Qt::Key_N));
}

TEST(MenuShortcut, OrdersModifiersCtrlAltMetaShiftThenTheKey)
{
    struct Case {
        SingleActivator activator;
        QStringList texts;
    };
    const LogicalKey s = LogicalKey::fromQt(Qt::Key_S);
    const LogicalKey a = LogicalKey::fromQt(Qt::Key_A);
    // The flags after the key are Ctrl, Shift, Alt, Meta, while the text order is Ctrl, Alt, Meta,
    // Shift. So {a, false, true, false, true} sets Shift and Meta and reads ⌘ + Shift + A. Each
    // separator is a list element of its own, which the expected lists must include.
    const Case cases[] = {
        {{s, true, true, false, false}, {"Ctrl", " + ", "Shift", " + ", "S"}},
        {{a, false, true, false, true}, {"⌘", " + ", "Shift", " + ", "A"}},
        {{a, true, true, true, true}, {"Ctrl", " + ", "Alt", " + ", "⌘", " + ", "Shift", " + ", "A"}},
        {{LogicalKey::fromQt(Qt::Key_Return)}, {"↵"}},
        {{LogicalKey::fromQt(Qt::Key_Delete)}, {"Delete"}},
        {{LogicalKey::fromQt(Qt::Key_Left), false, false, true}, {"Alt", " + ", "←"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(menuShortcutTexts(c.activator), c.texts) << c.texts.join("").toStdString();
}

TEST(PopoverPlacement, ChoosesTheSideWithRoom)
{
    const QRectF overlay(0, 0, 1000, 800);
    // The anchor ends at y = 20 + 24 = 44. The room below is 800 - 44 = 756, less the gap of 8 and
    // another 8 kept free at the overlay's edge, which gives 740. The left edges line up because
    // 240 fits to the right of x = 100.
    const PopoverPlacement down = resolvePopoverPlacement(overlay, {240, 0}, {100, 20, 60, 24}, 8);
    EXPECT_TRUE(down.opensDown);
    EXPECT_TRUE(down.opensRight);
    EXPECT_EQ(down.targetAnchor, Alignment::bottomLeft());
    EXPECT_EQ(down.followerAnchor, Alignment::topLeft());
    EXPECT_EQ(down.offset, QPointF(0, 8));
    EXPECT_DOUBLE_EQ(down.maxExtent, 740);

    // The anchor reaches x = 1100, past the overlay's right edge, so the popover goes to the left
    // of it. On the horizontal axis the tops line up and the gap lies sideways, so the height runs
    // from the anchor's top: 800 - 700 - 8 = 92.
    const PopoverPlacement left =
        resolvePopoverPlacement(overlay, {240, 0}, {900, 700, 200, 24}, 8, PopoverAxis::horizontal);
    EXPECT_FALSE(left.opensRight);
    EXPECT_TRUE(left.opensDown);
    EXPECT_EQ(left.targetAnchor, Alignment::topLeft());
    EXPECT_EQ(left.followerAnchor, Alignment::topRight());
    EXPECT_EQ(left.offset, QPointF(-8, 0));
    EXPECT_DOUBLE_EQ(left.maxExtent, 92);

    // Too little room on either side: the extent is zero, never negative.
    const PopoverPlacement cramped = resolvePopoverPlacement(QRectF(0, 0, 300, 30), {240, 100}, {10, 5, 50, 20}, 8);
    // The anchor covers y = 5 to 25 of 30, which leaves 5 on either side, less than the gap of 8
    // alone.
    EXPECT_DOUBLE_EQ(cramped.maxExtent, 0);
    // A zero-height popover beside an anchor near the bottom still opens downward.
    const PopoverPlacement low =
        resolvePopoverPlacement(overlay, {240, 0}, {100, 790, 60, 8}, 8, PopoverAxis::horizontal);
    EXPECT_TRUE(low.opensDown);
    // Opening up from the bottom of the overlay.
    const PopoverPlacement up = resolvePopoverPlacement(overlay, {240, 300}, {100, 760, 60, 24}, 8);
    // Below the anchor only 800 - 784 = 16 is left for a popover 300 high, while 760 is free
    // above. The offset turns negative so that the gap still separates the two.
    EXPECT_FALSE(up.opensDown);
    EXPECT_EQ(up.targetAnchor, Alignment::topLeft());
    EXPECT_EQ(up.followerAnchor, Alignment::bottomLeft());
    EXPECT_EQ(up.offset, QPointF(0, -8));
}

TEST(PopoverController, NotifiesOnlyOnChange)
{
    PopoverController controller;
    int notified = 0;
    const Subscription s = controller.addListener([&] { ++notified; });
    // The controller starts closed, so this call changes nothing. Of the four calls only the
    // second and the fourth change the state, hence two notifications.
    controller.setOpen(false);
    controller.setOpen(true);
    controller.setOpen(true);
    controller.setOpen(false);
    EXPECT_EQ(notified, 2);
}

// A window with a bar at the given place and a File menu with a nested Export menu.
struct BarFixture {
    StraleApp app;
    QWidget* page = new QWidget;
    Menubar* bar = nullptr;
    int newPressed = 0;
    int pdfPressed = 0;
    // Shared with the File entry, so a test can see from outside whether the File menu is open.
    std::shared_ptr<PopoverController> fileController = std::make_shared<PopoverController>();

    explicit BarFixture(DensityMode density = DensityMode::compact, QPoint at = {20, 20}, QSize window = {800, 600})
        : app(test::makeTheme(AppColorScheme::zinc, false, density))
    {
        // The handlers capture this fixture's address to count presses, so a BarFixture must stay
        // where it was built and not be copied.
        std::vector<MenuItem> exportItems{MenuButton{.label = "PDF", .onPressed = [this](QWidget*) { ++pdfPressed; }},
                                          MenuButton{.label = "SVG"}};
        // Row indices used throughout the tests: 0 New, 1 the divider, 2 Export, 3 Disabled. A row
        // added in between shifts them all.
        std::vector<MenuItem> fileItems{
            MenuButton{.label = "New",
                       .onPressed = [this](QWidget*) { ++newPressed; },
                       .trailing = MenuShortcut{{LogicalKey::fromQt(Qt::Key_N), true}}},
            MenuDivider{},
            MenuButton{.label = "Export", .subMenu = exportItems},
            MenuButton{.label = "Disabled", .enabled = false},
        };
        // Bar indices: 0 File, 1 Edit, 2 Help. Help has no sub-menu, which the hover test needs to
        // see an open menu close.
        std::vector<MenuItem> top{
            MenuButton{.label = "File", .subMenu = fileItems, .popoverController = fileController},
            MenuButton{.label = "Edit", .subMenu = {MenuButton{.label = "Undo"}}},
            MenuButton{.label = "Help"},
        };
        bar = new Menubar(top, false, true, page);
        app.setPage(page);
        test::showWindow(app, window);
        // The page has no layout, so the bar has to be given its size and place by hand.
        bar->adjustSize();
        bar->move(at);
        test::settle();
    }

    // Reads the bar's current list on each call, so it stays right after setEntries has changed
    // the entries.
    MenuEntry* entry(int i) const { return bar->entries()[static_cast<std::size_t>(i)]; }
    QPoint centre(QWidget* w) const { return w->rect().center(); }
    void hover(QWidget* w) { test::moveTo(*w, centre(w)); }
    void tap(QWidget* w) { test::click(*w, centre(w)); }
    // Gives the widget's rectangle in overlay coordinates, the ones that an open menu's pos() is
    // in. It goes through global coordinates because the bar sits in the page and the menus in the
    // overlay.
    QRect inOverlay(QWidget* w) const
    {
        return QRect(app.overlay()->mapFromGlobal(w->mapToGlobal(QPoint())), w->size());
    }
};

TEST(Menubar, HoverOnlyHighlightsUntilATapThenSwitchesMenus)
{
    BarFixture f;
    f.hover(f.entry(0));
    EXPECT_EQ(f.bar->hoverIndex().value(), 0);
    // The index is empty when no menu is open, which is different from 0, the File entry.
    EXPECT_FALSE(f.bar->openIndex().value());
    EXPECT_TRUE(f.entry(0)->isHighlighted());
    EXPECT_EQ(f.entry(0)->subMenu(), nullptr);

    f.tap(f.entry(0));
    EXPECT_EQ(f.bar->openIndex().value(), 0);
    ASSERT_NE(f.entry(0)->subMenu(), nullptr);
    EXPECT_TRUE(f.fileController->isOpen());

    // Once a menu is open, hovering alone moves the open menu along the bar. The File controller
    // must follow, although File was closed by the bar and not through the controller.
    f.hover(f.entry(1));
    EXPECT_EQ(f.bar->openIndex().value(), 1);
    EXPECT_NE(f.entry(1)->subMenu(), nullptr);
    EXPECT_EQ(f.entry(0)->subMenu(), nullptr);
    EXPECT_FALSE(f.fileController->isOpen());

    // An entry without a sub-menu closes the open one.
    f.hover(f.entry(2));
    EXPECT_FALSE(f.bar->openIndex().value());
    EXPECT_EQ(f.entry(1)->subMenu(), nullptr);
}

TEST(Menubar, ASecondTapClosesOnlyItsSubMenuAndAPressOutsideClosesEverything)
{
    BarFixture f;
    f.tap(f.entry(0));
    MenuGroup* file = f.entry(0)->subMenu();
    ASSERT_NE(file, nullptr);
    MenuEntry* exportEntry = file->entries()[2];
    // Inside an open menu a hover is enough to open a sub-menu; only the bar needs the first tap.
    f.hover(exportEntry);
    ASSERT_NE(exportEntry->subMenu(), nullptr);

    // A press inside a nested sub-menu is inside the tree.
    MenuGroup* exportMenu = exportEntry->subMenu();
    // One pixel below the panel's top edge is above the first row. The press hits the menu without
    // tapping an entry, which would close the tree by itself.
    test::press(*exportMenu, {exportMenu->width() / 2, 1});
    test::release(*exportMenu, {exportMenu->width() / 2, 1});
    EXPECT_EQ(f.bar->openIndex().value(), 0);
    EXPECT_NE(exportEntry->subMenu(), nullptr);

    // Tapping the open nested entry closes just that level.
    f.tap(exportEntry);
    EXPECT_EQ(exportEntry->subMenu(), nullptr);
    EXPECT_EQ(f.bar->openIndex().value(), 0);
    // The pointer still rests on Export after the tap, so it has to leave the row and come back
    // for the hover to open the sub-menu again.
    f.hover(file->entries()[0]);
    f.hover(exportEntry);
    ASSERT_NE(exportEntry->subMenu(), nullptr);

    f.tap(f.entry(0));
    EXPECT_FALSE(f.bar->openIndex().value());
    // The File menu is gone after this, so the old file pointer must not be used any more.
    flushDeletes();
    f.tap(f.entry(0));
    ASSERT_NE(f.entry(0)->subMenu(), nullptr);

    // Outside: everything closes and the hover clears.
    test::click(*f.page, {700, 500});
    EXPECT_FALSE(f.bar->openIndex().value());
    EXPECT_FALSE(f.bar->hoverIndex().value());
    flushDeletes();
    EXPECT_TRUE(f.app.overlay()->stack().empty());
}

TEST(Menubar, AnEntryTapRunsItsActionAndClosesTheTree)
{
    BarFixture f;
    f.tap(f.entry(0));
    MenuGroup* file = f.entry(0)->subMenu();
    ASSERT_NE(file, nullptr);
    f.hover(file->entries()[2]);
    MenuGroup* exportMenu = file->entries()[2]->subMenu();
    ASSERT_NE(exportMenu, nullptr);
    // The tap lands two levels below the bar, and both levels have to close, not just the nested
    // menu.
    f.tap(exportMenu->entries()[0]);
    EXPECT_EQ(f.pdfPressed, 1);
    EXPECT_FALSE(f.bar->openIndex().value());
    flushDeletes();
    EXPECT_TRUE(f.app.overlay()->stack().empty());
}

// New entries while File ▸ Export is open: rows whose kind stays keep their widgets and the open path
// stays open with its rows updated; a row that changes kind is made anew, and one that goes away takes
// its open sub-menu with it.
TEST(Menubar, NewEntriesUpdateOpenMenusInPlace)
{
    BarFixture f;
    f.tap(f.entry(0));
    MenuGroup* file = f.entry(0)->subMenu();
    ASSERT_NE(file, nullptr);
    f.hover(file->entries()[2]);
    // A QPointer turns null when its widget is destroyed, so the checks below can tell a kept menu
    // from one that was closed and built again.
    QPointer<MenuGroup> exportMenu = file->entries()[2]->subMenu();
    ASSERT_TRUE(exportMenu);
    // A copy of the row pointers as they are now, to compare with the rows after the update.
    const std::vector<MenuEntry*> fileRows = file->entries();
    QPointer<MenuEntry> pdf = exportMenu->entries()[0];
    QPointer<MenuEntry> divider = file->entries()[1];

    int pngPressed = 0;
    // Rows are matched by position and kind, not by label. PNG takes over the widget that showed
    // PDF, and the new PDF entry at the end gets another row.
    std::vector<MenuItem> exportItems{MenuButton{.label = "PNG", .onPressed = [&](QWidget*) { ++pngPressed; }},
                                      MenuButton{.label = "SVG"}, MenuButton{.label = "PDF", .enabled = false}};
    std::vector<MenuItem> fileItems{MenuButton{.label = "New"}, MenuCheckbox{.value = true, .label = "Grid"},
                                    MenuButton{.label = "Export", .subMenu = exportItems},
                                    MenuButton{.label = "Enabled now"}};
    // The same controller is passed again, and the path File, Export still exists in the new
    // entries. Both are needed for the menu and its controller to stay open.
    f.bar->setEntries({MenuButton{.label = "File", .subMenu = fileItems, .popoverController = f.fileController},
                       MenuButton{.label = "Edit", .subMenu = {MenuButton{.label = "Undo"}}}, MenuButton{.label = "Help"}});
    test::settle();

    EXPECT_EQ(f.bar->openIndex().value(), 0);
    EXPECT_EQ(f.entry(0)->subMenu(), file);
    EXPECT_EQ(file->openIndex().value(), 2);
    EXPECT_EQ(file->entries()[2]->subMenu(), exportMenu.data());
    ASSERT_TRUE(exportMenu);
    EXPECT_EQ(exportMenu->entries().size(), 3u);
    EXPECT_EQ(exportMenu->entries()[0], pdf.data()); // the same row, now PNG
    EXPECT_EQ(exportMenu->entries()[0]->item().button()->label, "PNG");
    EXPECT_FALSE(exportMenu->entries()[2]->item().button()->enabled);
    EXPECT_TRUE(f.fileController->isOpen());
    // The divider became a checkbox: a new row; the others are the same widgets.
    EXPECT_NE(file->entries()[1], fileRows[1]);
    ASSERT_TRUE(file->entries()[1]->item().checkbox());
    EXPECT_EQ(file->entries()[0], fileRows[0]);
    EXPECT_EQ(file->entries()[3], fileRows[3]);
    EXPECT_TRUE(file->entries()[3]->item().button()->enabled);
    flushDeletes();
    EXPECT_FALSE(divider);
    // The updated row works and the group grew to hold the new rows.
    EXPECT_GE(exportMenu->height(), exportMenu->contentHeight());
    // The kept row must run the new entry's handler and not the PDF one it was made with. The tap
    // also closes the tree, so the menu is opened again below.
    f.tap(exportMenu->entries()[0]);
    EXPECT_EQ(pngPressed, 1);
    EXPECT_FALSE(f.bar->openIndex().value());

    // An open sub-menu whose entry loses it closes.
    f.tap(f.entry(0));
    // Fetched again, because the tap on PNG closed the menu that the old pointer referred to.
    file = f.entry(0)->subMenu();
    ASSERT_NE(file, nullptr);
    f.hover(file->entries()[2]);
    ASSERT_NE(file->entries()[2]->subMenu(), nullptr);
    // File stays at index 0 and keeps a sub-menu, so its menu stays open and shrinks to one row.
    // Export is gone, and its open sub-menu has to go too.
    f.bar->setEntries({MenuButton{.label = "File", .subMenu = {MenuButton{.label = "New"}}}, MenuButton{.label = "Help"}});
    test::settle();
    EXPECT_EQ(f.bar->entries().size(), 2u);
    EXPECT_EQ(file->entries().size(), 1u);
    EXPECT_FALSE(file->openIndex().value());
    flushDeletes();
    // Only the File menu is left in the overlay. Without the flush before it, the Export menu
    // might still be counted.
    EXPECT_EQ(f.app.overlay()->stack().size(), 1u);
    f.bar->closeAll();
}

TEST(MenuGroup, ADisabledEntryIsNeverHighlightedIgnoresTapsButMovesTheHover)
{
    BarFixture f;
    f.tap(f.entry(0));
    MenuGroup* file = f.entry(0)->subMenu();
    ASSERT_NE(file, nullptr);
    MenuEntry* disabled = file->entries()[3];
    f.hover(disabled);
    // Hover and highlight are separate: the index moves to the disabled row, but the row does not
    // show it.
    EXPECT_EQ(file->hoverIndex().value(), 3);
    EXPECT_FALSE(disabled->isHighlighted());
    EXPECT_EQ(disabled->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(file->entries()[0]->cursor().shape(), Qt::PointingHandCursor);
    f.tap(disabled);
    EXPECT_EQ(f.bar->openIndex().value(), 0); // not closed
}

TEST(MenuGroup, HoverRepaintsOnlyTheRowsWhoseHighlightChanged)
{
    BarFixture f;
    f.tap(f.entry(0));
    MenuGroup* file = f.entry(0)->subMenu();
    ASSERT_NE(file, nullptr);
    f.hover(file->entries()[0]);
    test::settle();
    // The counts are taken after settling, so paints still due from opening the menu and from the
    // first hover are not blamed on the next one.
    std::vector<int> before;
    for (MenuEntry* e : file->entries())
        before.push_back(e->paintCount());
    f.hover(file->entries()[3]); // the disabled row: nothing highlights there
    test::settle();
    // Row 0 loses its highlight and must repaint. The other three look the same as before, so
    // their counts must not change at all.
    EXPECT_GT(file->entries()[0]->paintCount(), before[0]);
    EXPECT_EQ(file->entries()[1]->paintCount(), before[1]);
    EXPECT_EQ(file->entries()[2]->paintCount(), before[2]);
    EXPECT_EQ(file->entries()[3]->paintCount(), before[3]);
}

TEST(Menubar, SubMenusSitBesideTheirEntries)
{
    {
        SCOPED_TRACE("down from the bar, then right");
        BarFixture f;
        f.tap(f.entry(0));
        MenuGroup* file = f.entry(0)->subMenu();
        ASSERT_NE(file, nullptr);
        test::settle();
        const QRect entry = f.inOverlay(f.entry(0));
        // QRect::bottomLeft() is the last row of pixels inside the entry, so 1 is added to reach
        // the edge below it. The menu starts 12 below that edge and 4 to the left of the entry.
        EXPECT_EQ(file->pos(), entry.bottomLeft() + QPoint(-4, 12 + 1));
        EXPECT_GE(file->width(), 240);
        MenuEntry* exportEntry = file->entries()[2];
        f.hover(exportEntry);
        MenuGroup* nested = exportEntry->subMenu();
        ASSERT_NE(nested, nullptr);
        test::settle();
        const QRect e = f.inOverlay(exportEntry);
        // QRect::right() is also the last pixel inside, so e.right() + 1 is the row's outer edge,
        // and the nested menu starts 8 beyond it. It sits 5 above the Export row.
        EXPECT_EQ(nested->pos(), QPoint(e.right() + 1 + 8, e.top() - 5));
    }
    {
        SCOPED_TRACE("up from a bar at the bottom");
        // The window is 600 high and the bar starts at y = 570, so at most 30 pixels lie below its
        // top and the menu has to open upward.
        BarFixture f(DensityMode::compact, {20, 570});
        f.tap(f.entry(0));
        MenuGroup* file = f.entry(0)->subMenu();
        ASSERT_NE(file, nullptr);
        test::settle();
        const QRect entry = f.inOverlay(f.entry(0));
        // The menu's height depends on its rows, so its lower edge is checked instead of its top:
        // 4 above the entry.
        EXPECT_EQ(QPoint(file->x(), file->y() + file->height()), entry.topLeft() + QPoint(-4, -4));
    }
}

TEST(MenuGroup, RowsFollowTheThemesDensityNotTheBars)
{
    struct Case {
        DensityMode density;
        int row;
    };
    // The density is given to the theme, and the rows follow it: 20 or 26 high. The bar's entry
    // and the divider keep their heights in both cases.
    for (const Case& c : {Case{DensityMode::compact, 20}, Case{DensityMode::normal, 26}}) {
        BarFixture f(c.density);
        EXPECT_EQ(f.entry(0)->height(), 20); // the bar is compact in both
        f.tap(f.entry(0));
        MenuGroup* file = f.entry(0)->subMenu();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->entries()[0]->height(), c.row);
        EXPECT_EQ(file->entries()[1]->height(), 9); // the divider
    }
}

TEST(MenuGroup, OneLeadingElementReservesTheSlotForEveryButton)
{
    StraleApp app(test::makeTheme());
    auto* page = new QWidget;
    auto* plain = new MenuGroup({MenuButton{.label = "Cut"}, MenuButton{.label = "Copy"}}, {}, page);
    auto* mixed = new MenuGroup({MenuButton{.label = "Cut", .leading = "scissors"}, MenuButton{.label = "Copy"}}, {}, page);
    app.setPage(page);
    test::showWindow(app, {400, 300});
    // Neither Copy row has a leading element, yet the one in the mixed group is 18 + 4 = 22 wider,
    // because Cut above it has an icon. This keeps the labels of a group in one column.
    EXPECT_EQ(mixed->entries()[1]->sizeHint().width() - plain->entries()[1]->sizeHint().width(), 18 + 4);
    EXPECT_EQ(mixed->entries()[0]->sizeHint().width(), mixed->entries()[1]->sizeHint().width() +
                                                           (mixed->entries()[0]->sizeHint().width() -
                                                            mixed->entries()[1]->sizeHint().width()));
}

TEST(MenuGroup, AnEmptySubMenuIsNoneAndATapCloses)
{
    StraleApp app(test::makeTheme());
    auto* page = new QWidget;
    int dismissed = 0;
    int pressed = 0;
    MenuGroup::Options options;
    options.onDismiss = [&] { ++dismissed; };
    // An empty sub-menu list counts as no sub-menu, so the tap runs the handler and dismisses the
    // group instead of opening an empty panel.
    auto* group = new MenuGroup({MenuButton{.label = "Empty", .subMenu = {}, .onPressed = [&](QWidget*) { ++pressed; }},
                                 MenuButton{.label = "Stay", .autoClose = false}},
                                options, page);
    app.setPage(page);
    test::showWindow(app, {400, 300});
    group->adjustSize();
    test::settle();
    MenuEntry* empty = group->entries()[0];
    EXPECT_FALSE(empty->item().hasSubMenu());
    test::click(*empty, empty->rect().center());
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(empty->subMenu(), nullptr);
    MenuEntry* stay = group->entries()[1];
    test::click(*stay, stay->rect().center());
    // Still 1 from the first tap: with autoClose off, tapping the second row does not dismiss the
    // group.
    EXPECT_EQ(dismissed, 1);
}

TEST(MenuEntry, OutsideABarOrGroupTracksItsOwnHover)
{
    StraleApp app(test::makeTheme());
    auto* page = new QWidget;
    int pressed = 0;
    // With no bar or group as owner, nothing else keeps a hover index for the entry, so it must
    // notice by itself that the pointer comes and goes.
    auto* entry = new MenuEntry(MenuButton{.label = "Alone", .onPressed = [&](QWidget*) { ++pressed; }}, 0, nullptr, page);
    entry->setGeometry(10, 10, 120, 20);
    app.setPage(page);
    test::showWindow(app, {400, 300});
    test::moveTo(*entry, {5, 5});
    EXPECT_TRUE(entry->isHighlighted());
    test::moveTo(*page, {300, 200});
    EXPECT_FALSE(entry->isHighlighted());
    test::click(*entry, {5, 5});
    EXPECT_EQ(pressed, 1);
}

TEST(MenuGroup, APopupTallerThanItsRoomScrolls)
{
    StraleApp app(test::makeTheme());
    auto* page = new QWidget;
    std::vector<MenuItem> items;
    for (int i = 0; i < 40; ++i)
        items.push_back(MenuButton{.label = QString("Row %1").arg(i)});
    MenuGroup::Options options;
    options.maxHeight = 200;
    auto* group = new MenuGroup(items, options, page);
    app.setPage(page);
    test::showWindow(app, {400, 300});
    group->adjustSize();
    test::settle();
    EXPECT_EQ(group->height(), 200);
    EXPECT_EQ(group->contentHeight(), 40 * 20);
    // One wheel notch is 120 in Qt, negative when scrolling down. It moves the content by 40, two
    // rows of 20. The event is sent straight to the group, so the pointer need not be over it.
    QWheelEvent wheel(QPointF(20, 20), group->mapToGlobal(QPointF(20, 20)), {}, {0, -120}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(group, &wheel);
    EXPECT_EQ(group->scrollOffset(), 40);
    group->scrollTo(10000);
    // Scrolling stops at the end of the content. Of the 200 pixels of height 6 are not used for
    // rows, so 194 are visible and the largest offset is 800 - 194 = 606.
    EXPECT_EQ(group->scrollOffset(), 40 * 20 - (200 - 6));
}

TEST(MenuGrab, ABarMenuWithANestedSubMenu)
{
    BarFixture f;
    test::fillBackground(*f.page, test::role(f.app.theme(), ColourRole::background));
    f.tap(f.entry(0));
    MenuGroup* file = f.entry(0)->subMenu();
    ASSERT_NE(file, nullptr);
    f.hover(file->entries()[2]);
    MenuGroup* nested = file->entries()[2]->subMenu();
    ASSERT_NE(nested, nullptr);
    // Moves the pointer on from Export into the nested menu. Export then keeps its highlight only
    // because its sub-menu is open, which the pixel check below relies on.
    f.hover(nested->entries()[0]);
    test::settle();
    const QImage image = test::grabImage(f.app);
    image.save("/tmp/vel_menu_grab.png");
    const auto theme = f.app.theme();
    const QPoint origin = f.app.mapFromGlobal(QPoint());
    (void)origin;
    // The hovered nested row and the open Export row carry the highlight; the panel is `popover`.
    const QRect nestedRow = f.inOverlay(nested->entries()[0]);
    // These rectangles are in overlay coordinates but are used on a grab of the whole app, so the
    // overlay has to begin at the app's top left corner.
    const QRect exportRow = f.inOverlay(file->entries()[2]);
    const QRect fileRow = f.inOverlay(file->entries()[0]);
    EXPECT_TRUE(test::near(image.pixelColor(nestedRow.right() - 4, nestedRow.center().y()),
                           test::role(theme, ColourRole::menuHighlight), 3));
    EXPECT_TRUE(test::near(image.pixelColor(exportRow.right() - 40, exportRow.center().y()),
                           test::role(theme, ColourRole::menuHighlight), 3));
    // The New row is neither hovered nor open, so it shows the panel's colour. The sample is one
    // pixel below the row's top, above its text.
    EXPECT_TRUE(test::near(image.pixelColor(fileRow.right() - 40, fileRow.top() + 1),
                           test::role(theme, ColourRole::popover), 3));
    // The label draws something other than the fill.
    EXPECT_FALSE(test::near(test::farthestFrom(image.copy(fileRow), test::role(theme, ColourRole::popover)),
                            test::role(theme, ColourRole::popover), 40));
}

} // namespace
} // namespace vel
