/*
 * Checks the geometry, dragging, hover state and painting of StraleShell, and the size and colour
 * of ChromeBar. The shell has a main panel, 0, on the left and a sidebar of two stacked panels, 1
 * and 2, with a draggable handle between them. Two widths matter throughout: sidebarWidth() is the
 * chosen one, and the width of panel 1 is the one shown after clamping to the window. Drags change
 * the chosen width, while resizing the window changes only the shown one.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/editor_chrome.h"
#include "strale_ui/panel.h"
#include "strale_ui/theme/strale_theme.h"

#include <QEnterEvent>

#include <gtest/gtest.h>

namespace vel {
namespace {

struct ShellFixture {
    // Declared before root, because members are initialised in order and root is built from it.
    std::shared_ptr<const ThemeData> theme = test::makeTheme(AppColorScheme::crimson);
    StraleTheme root{theme};
    StraleShell* shell = new StraleShell(new QWidget, new QWidget, new QWidget);

    explicit ShellFixture(QSize size)
    {
        root.setChild(shell);
        test::showWindow(root, size);
    }

    void drag(int dx)
    {
        // Window positions are fixed at the start: the handle moves under the pointer.
        QWidget* handle = shell->gutterHandle();
        QWidget& window = *handle->window();
        // Taken before the press, so later positions are offsets from a point that does not follow
        // the handle.
        const QPoint start = test::inWindow(*handle, handle->rect().center());
        test::press(window, start);
        // In steps, as a real pointer moves.
        const int steps = 10;
        for (int i = 1; i <= steps; ++i)
            test::moveTo(window, start + QPoint(dx * i / steps, 0));
        test::release(window, start + QPoint(dx, 0));
    }
    int mainWidth() const { return shell->panel(0)->width(); }
};

TEST(StraleShell, DraggingTheGutterResizesTheSidebarWithinItsBounds)
{
    struct Case {
        const char* name;
        int width;
        std::vector<int> drags;
        double sidebar;
    };
    // The gutters take 15 px and the main panel keeps at least 100, so at 1000 wide the sidebar
    // stops at 1000 - 15 - 100 = 885. Dragging left widens it: 320 + 80 - 30 = 370. At 150 wide
    // only 35 would remain, and the sidebar's own minimum of 100 wins, so both drags end at 100.
    const Case cases[] = {
        {"1000 wide, far left", 1000, {-1000}, 885},
        {"1000 wide, far right", 1000, {2000}, 100},
        {"1000 wide, left by 80 then right by 30", 1000, {-80, 30}, 370},
        {"150 wide, left", 150, {-10}, 100},
        {"150 wide, right", 150, {10}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellFixture f({c.width, 400});
        // The starting choice is 320 even at 150 wide, where less than that can be shown.
        EXPECT_EQ(f.shell->sidebarWidth(), 320.0);
        for (int dx : c.drags)
            f.drag(dx);
        EXPECT_EQ(f.shell->sidebarWidth(), c.sidebar);
        EXPECT_EQ(f.shell->panel(1)->width(), int(c.sidebar));
        EXPECT_FALSE(f.shell->isDragging());
    }
}

TEST(StraleShell, LaysOutPanelsWithFivePixelGutters)
{
    ShellFixture f({1000, 700});
    EXPECT_EQ(f.shell->panel(0)->geometry(), QRect(5, 0, 1000 - 15 - 320, 700));
    // The handle fills the 5 px gap after the main panel and is 200 high, centred: (700 - 200) / 2
    // = 250.
    EXPECT_EQ(f.shell->gutterHandle()->geometry(), QRect(5 + 665, 250, 5, 200));
    // After the 5 px gap 695 px remain for two panels; the odd pixel goes to the lower one, giving
    // 347 and 348.
    EXPECT_EQ(f.shell->panel(1)->geometry(), QRect(675, 0, 320, 347));
    EXPECT_EQ(f.shell->panel(2)->geometry(), QRect(675, 352, 320, 348));
}

TEST(StraleShell, TheMainPanelNeverGoesBelowItsLeastWidth)
{
    // Shown widths are clamped at every layout; the chosen width comes back when the shell widens.
    ShellFixture f({1000, 400});
    f.drag(-1000);
    ASSERT_EQ(f.shell->sidebarWidth(), 885.0);
    struct Step {
        int width;
        int sidebar;
        int main;
    };
    // The sidebar shows min(885, width - 115) but at least 100, and the main panel gets the rest.
    // At 200 wide that is 100 and 200 - 15 - 100 = 85; at 100 wide the rest would be -15 and is
    // held at 0.
    for (const Step& s : {Step{600, 485, 100}, Step{300, 185, 100}, Step{200, 100, 85}, Step{150, 100, 35},
                          Step{100, 100, 0}, Step{1000, 885, 100}, Step{1200, 885, 300}}) {
        SCOPED_TRACE(s.width);
        f.root.resize(s.width, 400);
        // Lets pending resize and layout events run before the geometry is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(f.shell->panel(1)->width(), s.sidebar);
        EXPECT_EQ(f.mainWidth(), s.main);
        EXPECT_GE(f.mainWidth(), 0);
        EXPECT_EQ(f.shell->sidebarWidth(), 885.0);
    }
    // A shell that starts narrow shows the least sidebar, not a negative main panel.
    ShellFixture narrow({300, 400});
    EXPECT_EQ(narrow.shell->sidebarWidth(), 320.0);
    EXPECT_EQ(narrow.shell->panel(1)->width(), 185);
    EXPECT_EQ(narrow.mainWidth(), 100);
    // A drag from a clamped width moves from what is shown.
    narrow.drag(10);
    // The shown 185 less 10 gives 175; starting from the chosen 320 would give 310 instead.
    EXPECT_EQ(narrow.shell->sidebarWidth(), 175.0);
}

TEST(StraleShell, OnlyThePanelUnderThePointerIsActiveWhicheverEventComesFirst)
{
    struct Case {
        const char* name;
        bool enterFirst;
    };
    // Events are sent straight to the panels so the order is certain. With enter first, the late
    // leave from panel 0 must not clear the hover that panel 1 has already taken.
    for (const Case& c : {Case{"leave then enter", false}, Case{"enter then leave", true}}) {
        SCOPED_TRACE(c.name);
        ShellFixture f({1000, 700});
        QEnterEvent enterMain(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(f.shell->panel(0), &enterMain);
        EXPECT_EQ(f.shell->hoveredPanel(), 0);
        QEnterEvent enterTop(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QEvent leaveMain(QEvent::Leave);
        if (c.enterFirst) {
            QCoreApplication::sendEvent(f.shell->panel(1), &enterTop);
            QCoreApplication::sendEvent(f.shell->panel(0), &leaveMain);
        } else {
            QCoreApplication::sendEvent(f.shell->panel(0), &leaveMain);
            QCoreApplication::sendEvent(f.shell->panel(1), &enterTop);
        }
        EXPECT_EQ(f.shell->hoveredPanel(), 1);
        EXPECT_FALSE(f.shell->panel(0)->isActive());
        EXPECT_TRUE(f.shell->panel(1)->isActive());
        EXPECT_FALSE(f.shell->panel(2)->isActive());
    }
    // A real pointer moving across the window.
    ShellFixture f({1000, 700});
    test::moveTo(*f.shell, {300, 300});
    EXPECT_EQ(f.shell->hoveredPanel(), 0);
    // The lower sidebar panel starts at x = 675, y = 352, so this point is inside it.
    test::moveTo(*f.shell, {800, 600});
    EXPECT_EQ(f.shell->hoveredPanel(), 2);
    EXPECT_TRUE(f.shell->panel(2)->isActive());
    EXPECT_FALSE(f.shell->panel(0)->isActive());
}

TEST(StraleShell, TheGutterLineShowsOnlyWhileDragging)
{
    ShellFixture f({1000, 700});
    const QColor line = test::role(f.theme, ColourRole::mutedForeground);
    QWidget* handle = f.shell->gutterHandle();
    const QPoint centre = handle->geometry().center();
    // Each call grabs the shell again, so the answer reflects its state at that moment.
    const auto lineShown = [&] { return test::near(test::grabImage(*f.shell).pixelColor(centre), line, 30); };
    EXPECT_FALSE(lineShown());
    test::moveTo(*handle, handle->rect().center());
    EXPECT_FALSE(lineShown()) << "not on hover";
    EXPECT_EQ(handle->cursor().shape(), Qt::SplitHCursor);
    // A press without any movement already counts as a drag, and the handle stays where centre was
    // measured.
    test::press(*handle, handle->rect().center());
    EXPECT_TRUE(f.shell->isDragging());
    EXPECT_TRUE(lineShown());
    test::release(*handle, handle->rect().center());
    EXPECT_FALSE(lineShown());
}

TEST(ChromeBar, IsThirtyHighOnChromeWithItsChildInsideThePadding)
{
    const auto theme = test::makeTheme(AppColorScheme::teal);
    StraleTheme root(theme);
    auto* child = new QWidget;
    auto* bar = new ChromeBar(child);
    root.setChild(bar);
    test::showWindow(root, {400, 30});
    EXPECT_EQ(bar->sizeHint().height(), 30);
    // The child loses 12 px on each side and nothing in height.
    EXPECT_EQ(child->geometry(), QRect(12, 0, 400 - 24, 30));
    // x = 5 lies in the 12 px left padding, where the child cannot cover the bar's colour.
    EXPECT_TRUE(test::near(test::grabImage(*bar).pixelColor(5, 15), test::role(theme, ColourRole::chrome), 1));
}

} // namespace
} // namespace vel
