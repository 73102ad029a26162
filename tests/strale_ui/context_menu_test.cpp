/*
 * Checks how a context menu is placed, closed, limited in height and painted. The placement test
 * passes plain sizes and points to contextMenuRect; the other tests build a Fixture, whose open()
 * shows a menu over a page and returns the barrier widget the menu is found in. Closing is counted
 * through a callback, while removal from the overlay is read only after flushDeletes(), because a
 * closed barrier can stay alive until deferred deletes run.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/context_menu.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/strale_app.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

void flushDeletes()
{
    // Plain event processing can leave deleteLater() requests pending outside a running event
    // loop, so they are sent by hand; the null receiver means every object with such an event.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::settle();
}

TEST(ContextMenuLayout, StaysInsideTheOverlayBesideThePointer)
{
    struct Case {
        const char* name;
        QSize overlay;
        QSize menu;
        QPoint at;
        QRect expected;
    };
    // The menu goes 8 px right of the pointer with its top level with it, else it flips: for (990,
    // 790) the left is 990 - 8 - 192 = 790 and the top is 790 - 100 = 690. Where neither side
    // fits, it is held 8 px inside the far edge, as in 300 - 8 - 250 = 42. The size is capped
    // first at the overlay less 16, and a cap below zero becomes 0.
    const Case cases[] = {
        {"room right and below", {1000, 800}, {192, 100}, {100, 100}, {108, 100, 192, 100}},
        {"near the bottom-right corner", {1000, 800}, {192, 100}, {990, 790}, {790, 690, 192, 100}},
        {"narrow menus widen to 192", {1000, 800}, {120, 40}, {10, 10}, {18, 10, 192, 40}},
        {"neither side fits: clamped 8 inside the right edge", {300, 800}, {250, 40}, {150, 10}, {42, 10, 250, 40}},
        {"fits neither below nor above: pushed up", {1000, 300}, {192, 250}, {100, 200}, {108, 42, 192, 250}},
        {"taller than the room: limited to H - 16", {1000, 300}, {192, 500}, {100, 100}, {108, 8, 192, 284}},
        {"a 150-px overlay makes the menu 134 wide", {150, 400}, {192, 60}, {20, 20}, {8, 20, 134, 60}},
        {"an overlay under 16 px gives width 0", {12, 400}, {192, 60}, {2, 20}, {8, 20, 0, 60}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(contextMenuRect(c.overlay, c.menu, c.at), c.expected) << c.name;
}

struct Fixture {
    StraleApp app{test::makeTheme()};
    QWidget* page = new QWidget;
    int closed = 0;
    int cutPressed = 0;

    explicit Fixture(QSize window = {1000, 800})
    {
        test::fillBackground(*page, test::role(app.theme(), ColourRole::background));
        app.setPage(page);
        test::showWindow(app, window);
    }

    QWidget* open(QPoint local, int rows = 3)
    {
        // The callbacks capture this Fixture, so it has to outlive any press or close of the menu.
        std::vector<MenuItem> items{MenuButton{.label = "Cut", .onPressed = [this](QWidget*) { ++cutPressed; }},
                                    MenuDivider{},
                                    MenuButton{.label = "Delete",
                                               .trailing = MenuShortcut{{LogicalKey::fromQt(Qt::Key_Delete)}}}};
        // Three items, divider included, are already in the list, so 40 rows adds 37 and a smaller
        // count than 3 still gives three.
        for (int i = 3; i < rows; ++i)
            items.push_back(MenuButton{.label = QString("Row %1").arg(i)});
        QWidget* barrier = showContextMenu(page, page->mapToGlobal(local), items, [this] { ++closed; });
        test::settle();
        return barrier;
    }
    // The search is recursive and gives null when there is no menu, which is why callers assert on
    // the result.
    MenuGroup* menu(QWidget* barrier) const { return barrier->findChild<MenuGroup*>(); }
};

TEST(ContextMenu, OpensAtThePointerAndClosesOnceOnAClickOutside)
{
    Fixture f;
    QWidget* barrier = f.open({990, 790});
    ASSERT_NE(barrier, nullptr);
    MenuGroup* menu = f.menu(barrier);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->width(), 192);
    // There is no room below y = 790, so the menu's bottom edge sits on the pointer instead of its
    // top.
    EXPECT_EQ(menu->pos(), QPoint(790, 790 - menu->height()));
    EXPECT_TRUE(f.app.overlay()->contains(barrier));

    // The barrier takes the click: the page below never sees it.
    test::click(*f.page, {100, 100});
    // The callback has run by the time the click returns; only the removal from the overlay waits
    // for the deletes.
    EXPECT_EQ(f.closed, 1);
    flushDeletes();
    EXPECT_FALSE(f.app.overlay()->contains(barrier));
}

TEST(ContextMenu, AnEntryClosesItOnceThroughTheCloseCallback)
{
    {
        Fixture f;
        MenuGroup* menu = f.menu(f.open({100, 100}));
        ASSERT_NE(menu, nullptr);
        MenuEntry* cut = menu->entries()[0];
        test::click(*cut, cut->rect().center());
        EXPECT_EQ(f.cutPressed, 1);
        EXPECT_EQ(f.closed, 1);
        flushDeletes();
        EXPECT_TRUE(f.app.overlay()->stack().empty());
    }
    {
        SCOPED_TRACE("asked to close again before it is gone");
        Fixture f;
        QWidget* barrier = f.open({100, 100});
        MenuGroup* menu = f.menu(barrier);
        ASSERT_NE(menu, nullptr);
        menu->scope().closeAll();
        // The second request comes before any deferred delete is flushed and must not run the
        // callback again.
        menu->scope().closeAll();
        EXPECT_EQ(f.closed, 1);
        // Reading the barrier here relies on its still being alive, hidden but not yet deleted.
        EXPECT_FALSE(barrier->isVisible());
        flushDeletes();
        EXPECT_TRUE(f.app.overlay()->stack().empty());
    }
}

TEST(ContextMenu, ATallMenuIsLimitedToTheOverlayAndScrolls)
{
    Fixture f({400, 300});
    QWidget* barrier = f.open({100, 100}, 40);
    MenuGroup* menu = f.menu(barrier);
    ASSERT_NE(menu, nullptr);
    // Forty rows need more than the room, so the height stops at 284 and the top is pushed from
    // 100 up to 300 - 8 - 284 = 8.
    EXPECT_EQ(menu->height(), 300 - 16);
    EXPECT_EQ(menu->y(), 8);
    menu->scrollTo(100);
    EXPECT_EQ(menu->scrollOffset(), 100);
}

TEST(ContextMenuGrab, AClampedMenu)
{
    Fixture f({600, 400});
    QWidget* barrier = f.open({590, 390});
    MenuGroup* menu = f.menu(barrier);
    ASSERT_NE(menu, nullptr);
    // Hovering the first entry gives the grab a highlighted row to sample.
    test::moveTo(*menu->entries()[0], {10, 5});
    test::settle();
    const QImage image = test::grabImage(f.app);
    image.save("/tmp/vel_context_menu_grab.png");
    const auto theme = f.app.theme();
    // The box is relative to the menu's parent but is used as pixels of the app's image, so the
    // two origins have to coincide.
    const QRect box = menu->geometry();
    EXPECT_LE(box.right(), 600 - 8);
    EXPECT_LE(box.bottom(), 400 - 8);
    // The hovered row is highlighted; the panel's outline is `popoverBorder` over the page's background.
    const QRect row(menu->entries()[0]->mapTo(&f.app, QPoint()), menu->entries()[0]->size());
    EXPECT_TRUE(test::near(image.pixelColor(row.center().x() + 60, row.center().y()),
                           test::role(theme, ColourRole::menuHighlight), 3));
    EXPECT_TRUE(test::near(image.pixelColor(box.center().x(), box.top()), test::role(theme, ColourRole::popoverBorder), 3));
    EXPECT_TRUE(test::near(image.pixelColor(box.left() - 3, box.center().y()), test::role(theme, ColourRole::background), 2));
}

} // namespace
} // namespace vel
