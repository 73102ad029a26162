// The touch layout's menu dialog: tiles for the visible top-level groups, walking into a group and one
// level of sub-group and back with the slide's direction, the rows made from the entries, commands run
// after the dialog closes, a long list that scrolls, and the dialog over a window closed by a tap beside it.

#include "pages/mobile/mobile_menu_dialog.h"

#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/overlay.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QScrollArea>
#include <QTest>

#include <iostream>

namespace vel {
namespace {

struct Log {
    std::vector<std::string> events;
    std::function<void()> record(std::string what)
    {
        return [this, what] { events.push_back(what); };
    }
};

std::vector<AppMenuGroup> sampleMenu(Log& log)
{
    AppMenuGroup file{QStringLiteral("File"), std::string("file"),
                      {AppMenuAction{QStringLiteral("Save"), std::string("save"), {}, log.record("save")},
                       AppMenuAction{QStringLiteral("Export"), std::nullopt, {}, {}},
                       AppMenuSeparator{},
                       AppMenuGroup{QStringLiteral("Recent"), std::nullopt,
                                    {AppMenuAction{QStringLiteral("a.vel"), {}, {}, log.record("open a")},
                                     AppMenuGroup{QStringLiteral("Older"), std::nullopt,
                                                  {AppMenuAction{QStringLiteral("b.vel"), {}, {}, log.record("open b")}}}}}}};
    AppMenuGroup debug{QStringLiteral("Debug"), std::nullopt, {AppMenuAction{QStringLiteral("Probe"), {}, {}, log.record("probe")}}};
    debug.visible = false;
    AppMenuGroup view{QStringLiteral("View"), std::string("eye"),
                      {AppMenuCheck{QStringLiteral("Show Grid"), QStringLiteral("Hide Grid"), true, log.record("grid")}}};
    return {file, debug, view};
}

struct DialogFixture {
    FakeClock clock;
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    Log log;
    MobileMenuDialog* menu = nullptr;

    explicit DialogFixture(std::vector<AppMenuGroup> groups = {})
    {
        if (groups.empty())
            groups = sampleMenu(log);
        root.setPage(page);
        test::showWindow(root, {400, 600});
        menu = new MobileMenuDialog(groups, log.record("settings"), log.record("close"), clock, clock, page);
        menu->show();
        place();
    }
    void place()
    {
        menu->setGeometry(0, 0, MobileMenuDialog::kWidth, menu->sizeHint().height());
        test::settle();
    }
    void run(std::int64_t ms)
    {
        clock.advance(ms);
        place();
    }
    std::vector<QString> labels() const
    {
        std::vector<QString> out;
        for (Button* b : menu->entries()) {
            QString text;
            for (auto* l : b->findChildren<TextLabel*>())
                text += l->text();
            out.push_back(text);
        }
        return out;
    }
    void tap(Button* b) { test::click(*b, b->rect().center()); }
};

TEST(MobileMenuDialog, TilesForVisibleGroupsInLinesOfThree)
{
    DialogFixture f;
    // File and View; Debug is hidden. Then Settings.
    EXPECT_EQ(f.labels(), (std::vector<QString>{"File", "View", "Settings"}));
    const std::vector<Button*> e = f.menu->entries();
    EXPECT_EQ(e[0]->width(), (MobileMenuDialog::kWidth - 20 - 12) / 3);
    EXPECT_EQ(e[0]->height(), 72);
    EXPECT_EQ(e[1]->x() - e[0]->x(), e[0]->width() + 6);
    EXPECT_EQ(e[0]->y(), e[1]->y());
    // The second visible tile opens View (index 1 among the visible ones).
    f.tap(e[1]);
    EXPECT_EQ(f.menu->sectionIndex(), 1);
    EXPECT_EQ(f.menu->viewKey(), "1");
    f.run(300);
    EXPECT_EQ(f.labels(), (std::vector<QString>{"Hide Grid", "View"}));

    // Many groups: the tile list stops at 280 and scrolls.
    std::vector<AppMenuGroup> many;
    for (int i = 0; i < 16; ++i)
        many.push_back({QString::number(i), std::nullopt, {}});
    DialogFixture g(many);
    auto* scroll = g.menu->currentView()->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->height(), MobileMenuDialog::kMaxListHeight);
    // The last line holds one tile, as wide as the others, at the left.
    const std::vector<Button*> tiles = g.menu->entries();
    EXPECT_EQ(tiles[15]->x(), tiles[0]->x());
    EXPECT_EQ(tiles[15]->width(), tiles[0]->width());
}

TEST(MobileMenuDialog, WalksIntoGroupsAndBackWithTheSlidesDirection)
{
    DialogFixture f;
    f.tap(f.menu->entries()[0]);
    EXPECT_TRUE(f.menu->forward());
    f.run(110);
    // Forward: the new view comes in from the right while the old one leaves to the left.
    ASSERT_TRUE(f.menu->leavingView());
    EXPECT_GT(f.menu->currentView()->x(), 0);
    EXPECT_LT(f.menu->leavingView()->x(), 0);
    f.run(200);
    EXPECT_FALSE(f.menu->leavingView());
    EXPECT_EQ(f.menu->currentView()->x(), 0);
    // Save, Export (no command: disabled), Recent, Back ("File").
    EXPECT_EQ(f.labels(), (std::vector<QString>{"Save", "Export", "Recent", "File"}));
    EXPECT_FALSE(f.menu->entries()[1]->isActive());

    f.tap(f.menu->entries()[2]);
    EXPECT_EQ(f.menu->viewKey(), "subsection_Recent");
    f.run(300);
    // A group inside the subsection replaces it; back returns to the section, not to Recent.
    f.tap(f.menu->entries()[1]);
    EXPECT_EQ(f.menu->viewKey(), "subsection_Older");
    f.run(300);
    f.tap(f.menu->entries().back());
    EXPECT_FALSE(f.menu->forward());
    f.run(110);
    EXPECT_LT(f.menu->currentView()->x(), 0);
    EXPECT_GT(f.menu->leavingView()->x(), 0);
    f.run(200);
    EXPECT_EQ(f.menu->viewKey(), "0");
    f.tap(f.menu->entries().back());
    f.run(300);
    EXPECT_EQ(f.menu->viewKey(), "");
    EXPECT_TRUE(f.log.events.empty());
}

TEST(MobileMenuDialog, ACommandRunsAfterTheDialogCloses)
{
    struct Case {
        const char* name;
        std::vector<int> path; // entries tapped, views settled between
        std::vector<std::string> events;
    };
    for (const Case& c : {Case{"action", {0, 0}, {"close", "save"}}, Case{"check", {1, 0}, {"close", "grid"}},
                          Case{"settings", {2}, {"close", "settings"}}, Case{"disabled", {0, 1}, {}}}) {
        SCOPED_TRACE(c.name);
        DialogFixture f;
        for (int index : c.path) {
            f.tap(f.menu->entries()[static_cast<std::size_t>(index)]);
            f.run(300);
        }
        EXPECT_EQ(f.log.events, c.events);
    }
}

TEST(MobileMenuDialog, OpensOverTheWindowAndATapBesideItClosesIt)
{
    StraleApp root{test::makeTheme()};
    auto* page = new QWidget;
    root.setPage(page);
    test::showWindow(root, {600, 700});
    Log log;
    DialogRoute* route = showMobileMenuDialog(page, sampleMenu(log), log.record("settings"));
    ASSERT_TRUE(route);
    QTest::qWait(250);
    auto* menu = route->findChild<MobileMenuDialog*>();
    ASSERT_TRUE(menu);
    const QRect box(menu->mapTo(&root, QPoint()), menu->size());
    EXPECT_EQ(box.width(), MobileMenuDialog::kWidth);
    const QImage grab = test::grabImage(root);
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    grab.save(QStringLiteral("/tmp/velloria-grabs/mobile_menu_dialog.png"));
    std::cout << "grab: /tmp/velloria-grabs/mobile_menu_dialog.png\n";
    QPointer<DialogRoute> open(route);
    QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::qWait(250);
    EXPECT_TRUE(!open || open->isClosing());
    EXPECT_TRUE(log.events.empty());
}

} // namespace
} // namespace vel
