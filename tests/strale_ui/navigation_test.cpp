/*
 * Drives a navigation rail with a fake clock and checks its width animation, the labels of its
 * entries, their taps and their colours. The fixture puts two items, a slot and a divider into one
 * rail, and the callbacks write to its counters. Tests that change the width advance the clock
 * first and process events after, since the new width reaches the widget's geometry only through
 * the layout. Entries take their expanded state from the rail around them, and without one they
 * are collapsed.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/icon_label.h"
#include "strale_ui/navigation.h"
#include "strale_ui/theme/strale_theme.h"

#include <QHBoxLayout>

#include <gtest/gtest.h>

namespace vel {
namespace {

// The order of the members matters. The theme must exist before the root that is built from it,
// and the clock is declared before the root so that the root, and the rail its layout gives it,
// are destroyed while the clock is still there.
struct RailFixture {
    FakeClock clock;
    std::shared_ptr<const ThemeData> theme = test::makeTheme();
    StraleTheme root{theme};
    NavigationRail* rail = new NavigationRail(nullptr, clock, clock);
    // Shared by both items, so it records the order of the requests but not which item made them.
    std::vector<bool> changes;
    NavigationItem* selected = new NavigationItem("settings", QStringLiteral("Settings"), true,
                                                  [this](bool v) { changes.push_back(v); });
    NavigationItem* plain = new NavigationItem("layers", QStringLiteral("Layers"), false,
                                               [this](bool v) { changes.push_back(v); });
    int slotPresses = 0;
    NavigationSlot* slot = new NavigationSlot(new IconContainer("panel-left", 0), QStringLiteral("Collapse"),
                                              [this] { ++slotPresses; });

    RailFixture()
    {
        auto* row = new QHBoxLayout(&root);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(rail);
        row->addStretch();
        rail->setBackgroundColor(0xFF202020);
        rail->setEntries({new NavigationGroup(QStringLiteral("General"), {selected, plain}), slot,
                          new NavigationDivider(0xFF444444)});
        // Longer than the 150 ms a width change takes, so the tests start with a rail at rest.
        clock.advance(200);
        test::showWindow(root, {300, 300});
    }
};

TEST(NavigationRail, AnimatesItsWidthWhileEntriesSwitchAtOnce)
{
    RailFixture f;
    EXPECT_EQ(f.rail->width(), 50);
    EXPECT_FALSE(f.selected->showsLabel());
    EXPECT_EQ(f.clock.pendingTimers(), 0u);

    f.rail->setExpanded(true);
    // Labels show at once; the width follows over 150 ms.
    EXPECT_TRUE(f.selected->showsLabel());
    EXPECT_TRUE(f.slot->showsLabel());
    EXPECT_EQ(f.rail->currentWidth(), 50.0);
    f.clock.advance(80);
    QCoreApplication::processEvents();
    // 80 of 150 ms gives 50 + 53.3 = 103.3. The tolerance is the 10.7 px covered in 16 ms, because
    // the width moves in ticks and may lag the clock by one.
    EXPECT_NEAR(f.rail->currentWidth(), 50.0 + 100.0 * 80.0 / 150.0, 100.0 * 16.0 / 150.0);
    EXPECT_EQ(f.rail->width(), int(std::lround(f.rail->currentWidth())));
    // This makes 160 ms in all, past the end of the animation. No timer may be left then, or an
    // idle rail would keep waking up.
    f.clock.advance(80);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.rail->width(), 150);
    EXPECT_EQ(f.clock.pendingTimers(), 0u);
    // Entries are stretched across the rail, inside its padding of 6.
    EXPECT_EQ(f.slot->width(), 150 - 12);

    f.rail->setExpanded(false);
    EXPECT_FALSE(f.selected->showsLabel());
    // The last frame falls on the first tick at or after 150 ms.
    f.clock.advance(150 + AnimationController::kFrameMillis);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.rail->width(), 50);
}

TEST(NavigationRail, EntriesOutsideARailAreCollapsed)
{
    StraleTheme root(test::makeTheme());
    auto* item = new NavigationItem("layers", QStringLiteral("A long label"), false, {}, &root);
    EXPECT_FALSE(item->showsLabel());
    // The icon of 20 with 8 on either side; the long label adds nothing.
    EXPECT_EQ(item->sizeHint().width(), 8 + 20 + 8);
}

TEST(NavigationItem, ATapAsksForTheOppositeOfItsSelection)
{
    RailFixture f;
    test::click(*f.selected, f.selected->rect().center());
    test::click(*f.plain, f.plain->rect().center());
    // The first item was selected, so its tap asks for false; the second was not, so it asks for
    // true.
    EXPECT_EQ(f.changes, (std::vector<bool>{false, true}));
    // A press that leaves the entry before its release is no tap.
    test::press(*f.plain, f.plain->rect().center());
    test::release(*f.plain, QPoint(f.plain->width() + 40, 5));
    EXPECT_EQ(f.changes.size(), 2u);
    test::click(*f.slot, f.slot->rect().center());
    EXPECT_EQ(f.slotPresses, 1);
}

TEST(NavigationItem, TheSelectedOneIsFilledWithPrimaryAndItsIconTakesPrimaryForeground)
{
    RailFixture f;
    const QImage image = test::grabImage(*f.selected);
    EXPECT_TRUE(test::near(image.pixelColor(f.selected->width() / 2, 4), test::role(f.theme, ColourRole::primary), 2));
    auto* icon = f.selected->findChild<IconLabel*>();
    // An assertion that ends the test, because the next lines go through the pointer.
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->resolvedColour(), f.theme->colourScheme()[ColourRole::primaryForeground]);
    EXPECT_EQ(icon->resolvedSize(), 20.0);
    auto* plainIcon = f.plain->findChild<IconLabel*>();
    EXPECT_EQ(plainIcon->resolvedColour(), f.theme->colourScheme()[ColourRole::foreground]);
    // The icon must take its new colour at once, with no event processing in between.
    f.plain->setSelected(true);
    EXPECT_EQ(plainIcon->resolvedColour(), f.theme->colourScheme()[ColourRole::primaryForeground]);
}

} // namespace
} // namespace vel
