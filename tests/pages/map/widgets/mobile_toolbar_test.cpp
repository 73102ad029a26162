// The tool bar over the bottom of the canvas: its rows and cells in both forms, tool cells that set and
// clear the active tool, the slide between the touch rows on an injected clock, the looks that follow the
// active tool and the lines flag, and a grab of the desktop bar with its shadow.

#include "pages/map/widgets/mobile_toolbar.h"

#include "provider/tool_state.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <iostream>

namespace vel {
namespace {

struct BarFixture {
    FakeClock clock;
    std::shared_ptr<const ThemeData> theme = test::makeTheme(AppColorScheme::zinc, true);
    StraleApp root{theme};
    QWidget* page = new QWidget;
    ToolStateProvider tools{MapTool::select};
    MobileToolbar* bar = nullptr;
    std::vector<bool> moreCalls;
    int menuCalls = 0;
    int linesCalls = 0;

    explicit BarFixture(MobileToolbar::Config config, QSize window = {520, 120})
    {
        if (!config.onMoreChanged)
            config.onMoreChanged = [this](bool open) { moreCalls.push_back(open); };
        if (!config.onToggleLines)
            config.onToggleLines = [this] { ++linesCalls; };
        bar = new MobileToolbar(tools, std::move(config), clock, clock, page);
        root.setPage(page);
        test::showWindow(root, window);
        bar->setGeometry(10, 20, window.width() - 20, bar->sizeHint().height());
        test::settle();
    }

    void tap(Button* cell) { test::click(*cell, cell->rect().center()); }
};

MobileToolbar::Config touch(bool withMenu = false, bool showMore = false)
{
    MobileToolbar::Config config;
    if (withMenu)
        config.onMenu = [] {};
    config.showMore = showMore;
    return config;
}

TEST(MobileToolbar, RowsHoldTheirCellsInBothForms)
{
    struct Case {
        const char* name;
        bool desktop;
        bool menu;
        std::size_t first, second, desktopRow;
    };
    for (const Case c : {Case{"touch", false, false, 5, 6, 0}, Case{"touch with menu", false, true, 6, 6, 0},
                         Case{"desktop", true, false, 0, 0, 6}, Case{"desktop with menu", true, true, 0, 0, 7}}) {
        SCOPED_TRACE(c.name);
        MobileToolbar::Config config = touch(c.menu);
        config.desktop = c.desktop;
        BarFixture f(config);
        EXPECT_EQ(f.bar->firstRowCells().size(), c.first);
        EXPECT_EQ(f.bar->secondRowCells().size(), c.second);
        EXPECT_EQ(f.bar->desktopRowCells().size(), c.desktopRow);
        EXPECT_EQ(f.bar->height(), MobileToolbar::kCellHeight + 2);
        // Cells of one row share its width evenly and end flush with the bar's inside.
        const std::vector<Button*> cells = c.desktop ? f.bar->desktopRowCells() : f.bar->firstRowCells();
        int widest = 0, narrowest = 1 << 20;
        for (Button* cell : cells) {
            widest = std::max(widest, cell->width());
            narrowest = std::min(narrowest, cell->width());
            EXPECT_EQ(cell->height(), MobileToolbar::kCellHeight);
        }
        EXPECT_LE(widest - narrowest, 1);
        EXPECT_EQ(cells.back()->geometry().right() + 1, cells.back()->parentWidget()->width());
    }
}

TEST(MobileToolbar, ToolCellsSetAndClearTheActiveTool)
{
    BarFixture f(touch());
    const std::vector<Button*> first = f.bar->firstRowCells();
    // Select, Line, Station, Delete, More.
    f.tap(first[2]);
    EXPECT_EQ(f.tools.activeTool(), MapTool::station);
    EXPECT_EQ(first[2]->style().variance, ButtonVariance::primary);
    EXPECT_EQ(first[0]->style().variance, ButtonVariance::ghost);
    // The active tool's cell again leaves no tool active.
    f.tap(first[2]);
    EXPECT_EQ(f.tools.activeTool(), MapTool::none);
    f.tap(first[3]);
    EXPECT_EQ(f.tools.activeTool(), MapTool::delete_);
    // The tool state changed elsewhere: the looks follow.
    f.tools.setActiveTool(MapTool::line);
    EXPECT_EQ(first[1]->style().variance, ButtonVariance::primary);
    EXPECT_EQ(first[3]->style().variance, ButtonVariance::ghost);

    // Bevel is in the desktop row directly.
    MobileToolbar::Config desktop;
    desktop.desktop = true;
    BarFixture d(desktop);
    d.tap(d.bar->desktopRowCells()[3]);
    EXPECT_EQ(d.tools.activeTool(), MapTool::bevel);
}

TEST(MobileToolbar, MoreAndBackSlideBetweenTheRows)
{
    BarFixture f(touch());
    EXPECT_EQ(f.bar->slideValue(), 0.0);
    Button* more = f.bar->firstRowCells().back();
    f.tap(more);
    ASSERT_EQ(f.moreCalls, std::vector<bool>{true});
    // The slide starts on the press, before the host hands the flag back; the flag does not restart it.
    f.clock.advance(130);
    const double halfway = f.bar->slideValue();
    EXPECT_GT(halfway, 0.3);
    EXPECT_LT(halfway, 0.7);
    MobileToolbar::Config back = touch(false, true);
    back.onMoreChanged = [&f](bool open) { f.moreCalls.push_back(open); };
    back.onToggleLines = [&f] { ++f.linesCalls; };
    f.bar->setConfig(back);
    EXPECT_DOUBLE_EQ(f.bar->slideValue(), halfway);
    // Mid-slide both rows move together, a bar width apart.
    EXPECT_NEAR(f.bar->moreSlide() - f.bar->mainSlide(), 1.0, 1e-9);
    f.clock.advance(200);
    EXPECT_EQ(f.bar->slideValue(), 1.0);
    const std::vector<Button*> second = f.bar->secondRowCells();
    EXPECT_EQ(second[0]->mapTo(f.bar, QPoint()).x(), 1);
    EXPECT_GE(f.bar->firstRowCells()[0]->mapTo(f.bar, QPoint()).x(), -f.bar->width());

    // Blank cells do nothing; Bevel is here on the touch form.
    for (int i : {2, 3, 4}) {
        EXPECT_FALSE(second[i]->isActive());
        f.tap(second[i]);
    }
    EXPECT_EQ(f.moreCalls.size(), 1u);
    f.tap(second[1]);
    EXPECT_EQ(f.tools.activeTool(), MapTool::bevel);
    f.tap(second[5]);
    EXPECT_EQ(f.linesCalls, 1);

    f.tap(second[0]);
    EXPECT_EQ(f.moreCalls, (std::vector<bool>{true, false}));
    f.clock.advance(300);
    EXPECT_EQ(f.bar->slideValue(), 0.0);
}

TEST(MobileToolbar, StartsOnTheSecondRowWhenBuiltWithMoreAndFollowsTheHostsFlags)
{
    BarFixture f(touch(false, true));
    EXPECT_EQ(f.bar->slideValue(), 1.0);
    f.clock.advance(16);
    EXPECT_EQ(f.bar->slideValue(), 1.0);
    Button* lines = f.bar->secondRowCells().back();
    EXPECT_EQ(lines->style().variance, ButtonVariance::ghost);
    MobileToolbar::Config open = touch(false, true);
    open.linesOpen = true;
    f.bar->setConfig(open);
    EXPECT_EQ(lines->style().variance, ButtonVariance::primary);
    // The host closing the More row runs the slide back.
    f.bar->setConfig(touch(false, false));
    f.clock.advance(300);
    EXPECT_EQ(f.bar->slideValue(), 0.0);
    // Adding a menu action rebuilds the rows with the Menu cell first.
    int menus = 0;
    MobileToolbar::Config withMenu = touch();
    withMenu.onMenu = [&menus] { ++menus; };
    f.bar->setConfig(withMenu);
    test::settle();
    ASSERT_EQ(f.bar->firstRowCells().size(), 6u);
    f.tap(f.bar->firstRowCells()[0]);
    EXPECT_EQ(menus, 1);
}

TEST(MobileToolbar, TheDesktopBarDrawsItsCellsAndAShadowBelowIt)
{
    MobileToolbar::Config desktop;
    desktop.desktop = true;
    BarFixture f(desktop, {560, 130});
    f.tools.setActiveTool(MapTool::station);
    test::fillBackground(*f.page, Qt::white);
    test::settle();
    const QImage grab = test::grabImage(f.root);
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    grab.save(QStringLiteral("/tmp/velloria-grabs/mobile_toolbar_desktop.png"));
    std::cout << "grab: /tmp/velloria-grabs/mobile_toolbar_desktop.png\n";
    const QRect barRect(f.bar->mapTo(&f.root, QPoint()), f.bar->size());
    Button* station = f.bar->desktopRowCells()[2];
    const QPoint stationCentre = station->mapTo(&f.root, QPoint(station->width() / 2, 6));
    EXPECT_TRUE(test::near(grab.pixelColor(stationCentre), test::role(f.theme, ColourRole::primary), 3));
    // Just below the bar the shadow darkens the white page a little; far below it does not.
    const QColor under = grab.pixelColor(barRect.center().x(), barRect.bottom() + 3);
    EXPECT_LT(under.red(), 250);
    EXPECT_GT(under.red(), 200);
    EXPECT_EQ(grab.pixelColor(barRect.center().x(), barRect.bottom() + 25), QColor(Qt::white));
}

} // namespace
} // namespace vel
