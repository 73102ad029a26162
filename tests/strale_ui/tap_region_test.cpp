/*
 * Checks how presses inside and outside grouped widgets trigger their close callbacks. Regions are
 * attached to plain child widgets of one window under a shared group key, and the window is then
 * clicked at chosen points. A press on any widget of a group spares that group, and a press
 * elsewhere runs its callback. Further tests cover a callback that deletes the group's widgets
 * while it runs and one that throws.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/tap_region.h"

#include "core/debug_log.h"

#include <gtest/gtest.h>

#include <memory>

namespace vel {
namespace {

TEST(TapRegion, APressOutsideEveryWidgetOfAGroupClosesItOnce)
{
    QWidget window;
    auto* bar = new QWidget(&window);
    bar->setGeometry(0, 0, 100, 20);
    // A child inside the bar, to show that a press on a descendant counts as a press on the
    // region's widget.
    auto* barItem = new QWidget(bar);
    barItem->setGeometry(10, 0, 30, 20);
    auto* menu = new QWidget(&window);
    menu->setGeometry(10, 20, 80, 60);
    auto* other = new QWidget(&window);
    other->setGeometry(120, 0, 60, 60);
    test::showWindow(window, {200, 100});

    int menuCloses = 0;
    int otherCloses = 0;
    // The groups are told apart by a pointer passed to the region, so the bar and the menu share
    // one address and these variables have to outlive the clicks.
    const char groupA = 'a';
    const char groupB = 'b';
    new TapRegion(bar, &groupA, [&] { ++menuCloses; });
    new TapRegion(menu, &groupA); // part of the group, no callback of its own
    new TapRegion(other, &groupB, [&] { ++otherCloses; });

    struct Case {
        const char* name;
        QPoint at;
        int menuCloses;
        int otherCloses;
    };
    // The last two columns are the calls wanted for each group. The menu lies below the bar, so
    // sparing the bar's callback there is due to the shared group alone.
    const Case cases[] = {
        {"on the bar's child", {20, 10}, 0, 1},
        {"on the open menu", {50, 50}, 0, 1},
        {"on the other group", {150, 30}, 1, 0},
        {"on nothing of either", {110, 90}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case, so a count above 1 would mean a group was closed twice by one press.
        menuCloses = otherCloses = 0;
        test::click(window, c.at);
        EXPECT_EQ(menuCloses, c.menuCloses);
        EXPECT_EQ(otherCloses, c.otherCloses);
    }
}

TEST(TapRegion, ACloseThatRemovesRegionsIsSafeAndRegionsLeaveWithTheirWidget)
{
    QWidget window;
    auto* popup = new QWidget(&window);
    popup->setGeometry(0, 0, 50, 50);
    auto* second = new QWidget(&window);
    second->setGeometry(0, 60, 50, 30);
    test::showWindow(window, {200, 100});

    const char group = 'g';
    int closes = 0;
    // The close deletes both widgets of the group, and with them their regions.
    new TapRegion(popup, &group, [&] {
        // The count goes up before the deletions, as the callback destroys the widget its own
        // region belongs to.
        ++closes;
        delete popup;
        delete second;
    });
    // In the same group as the popup. Its callback would raise the count to 2 if it still ran
    // after its widget was deleted.
    new TapRegion(second, &group, [&] { ++closes; });
    test::click(window, {150, 50});
    EXPECT_EQ(closes, 1);
    // Both regions left with their widgets, so this press finds nothing to close.
    test::click(window, {150, 50});
    EXPECT_EQ(closes, 1);
}

TEST(TapRegion, AFailingCloseIsLogged)
{
    QWidget window;
    auto* popup = new QWidget(&window);
    popup->setGeometry(0, 0, 50, 50);
    test::showWindow(window, {200, 100});
    const char group = 'g';
    // The exception is thrown while Qt is delivering the press. It has to be caught there and
    // turned into a log line, or the click below would not return normally.
    new TapRegion(popup, &group, [] { throw std::runtime_error("boom"); });
    DebugLogCapture log;
    test::click(window, {150, 50});
    EXPECT_TRUE(log.contains("boom"));
}

} // namespace
} // namespace vel
