// The settings panes over the editor on an injected clock: the pane's width per window, the fade in and
// out (turning back from where it is), the backdrop pictured once per opening and blurred, the content
// made afresh after each closing, and closing by the backdrop and by the close control. Then on the
// running editor page: Edit > Settings and Edit > Canvas Settings open their panes and a tap beside
// closes them (grabs saved).

#include "editor_shared/overlays/settings_overlay.h"

#include "editor_shared/editor_actions.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/menu_lookup.h"
#include "editor_shared/velloria_app.h"
#include "rendering/canvas/ui_tasks.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "widgets/canvas_settings_content.h"
#include "strale_ui/pane_dialog.h"
#include "widgets/settings_content.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include <iostream>

namespace vel {
namespace {

QImage saveGrab(const QImage& image, const char* name)
{
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    const QString file = QStringLiteral("/tmp/velloria-grabs/") + QLatin1String(name);
    image.save(file);
    std::cout << "grab: " << file.toStdString() << "\n";
    return image;
}

// Black and white halves: the edge between them shows whether the backdrop is blurred.
class Halves : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width() / 2, height()), Qt::black);
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), Qt::white);
    }
};

// A content that counts how often it was made.
class Probe : public QWidget {
public:
    Probe(int* made, QWidget* parent) : QWidget(parent) { ++*made; }
    QSize sizeHint() const override { return {200, 120}; }
};

struct OverlayFixture {
    FakeClock clock;
    std::shared_ptr<const ThemeData> theme = test::makeTheme();
    StraleApp root{theme};
    QWidget* page = new QWidget;
    Halves* below = new Halves(page);
    PaneOverlay* overlay;
    int made = 0;
    int closes = 0;

    OverlayFixture()
    {
        overlay = new SettingsOverlay(below, [this](QWidget* parent) { return new Probe(&made, parent); }, false, clock, clock);
        overlay->setParent(page);
        overlay->setOnClose([this] { ++closes; });
        root.setPage(page);
        test::showWindow(root, {1000, 700});
        place();
    }
    void place()
    {
        below->setGeometry(page->rect());
        overlay->setGeometry(page->rect());
        test::settle();
    }
};

TEST(SettingsOverlay, ThePaneIsTheWindowLess24UpTo450)
{
    OverlayFixture f;
    f.overlay->setOpen(true);
    f.clock.advance(200);
    struct Case {
        int window;
        int pane;
    };
    for (const Case c : {Case{2000, 450}, Case{474, 450}, Case{473, 449}, Case{300, 276}, Case{24, 0}, Case{20, 0}}) {
        SCOPED_TRACE(c.window);
        f.root.resize(c.window, 700);
        f.place();
        EXPECT_EQ(f.overlay->paneWidth(), c.pane);
        EXPECT_EQ(f.overlay->pane()->width(), c.pane);
        EXPECT_EQ(f.overlay->pane()->geometry().center().x(), f.overlay->rect().center().x());
    }
}

TEST(SettingsOverlay, FadesInAndOutPicturingTheEditorOncePerOpening)
{
    OverlayFixture f;
    EXPECT_FALSE(f.overlay->isVisible());
    EXPECT_EQ(f.overlay->pane(), nullptr);
    EXPECT_EQ(f.made, 0);

    f.overlay->setOpen(true);
    EXPECT_TRUE(f.overlay->isVisible());
    ASSERT_NE(f.overlay->pane(), nullptr);
    EXPECT_EQ(f.made, 1);
    EXPECT_EQ(f.overlay->backdropGrabs(), 1);
    EXPECT_DOUBLE_EQ(f.overlay->fade(), 0.0);
    EXPECT_DOUBLE_EQ(f.overlay->scale(), 0.93);
    // Midway the pane is drawn at its scale about its centre: on the row through its middle, over the
    // plain white half, its right edge is that share of its half-width from the centre.
    f.clock.advance(48);
    const QImage midway = saveGrab(test::grabImage(*f.overlay), "settings_overlay_midway.png");
    const QRect box = f.overlay->paneRect();
    const auto rightEdge = [&](const QImage& shot) {
        const int y = box.center().y();
        const QColor plain = shot.pixelColor(shot.width() - 5, y);
        for (int x = shot.width() - 5; x > box.center().x(); --x)
            if (!test::near(shot.pixelColor(x, y), plain, 12))
                return x;
        return box.center().x();
    };
    const double midScale = f.overlay->scale();
    ASSERT_LT(midScale, 0.99);
    for (int ms = 0; ms < 200; ms += 16) {
        f.clock.advance(16);
        QCoreApplication::processEvents();
    }
    EXPECT_DOUBLE_EQ(f.overlay->fade(), 1.0);
    EXPECT_DOUBLE_EQ(f.overlay->scale(), 1.0);
    // No frame of the fade pictured the editor again.
    EXPECT_EQ(f.overlay->backdropGrabs(), 1);
    const int full = rightEdge(test::grabImage(*f.overlay)) - box.center().x();
    EXPECT_NEAR(full, box.width() / 2, 3);
    EXPECT_NEAR(rightEdge(midway) - box.center().x(), full * midScale, 3);

    // Closing halfway and opening again turns back from where it is, with the same pane and picture.
    QWidget* pane = f.overlay->pane();
    f.overlay->setOpen(false);
    f.clock.advance(90);
    const double halfway = f.overlay->fade();
    EXPECT_GT(halfway, 0.0);
    EXPECT_LT(halfway, 1.0);
    f.overlay->setOpen(true);
    f.clock.advance(16);
    EXPECT_GT(f.overlay->fade(), halfway);
    EXPECT_EQ(f.overlay->pane(), pane);
    EXPECT_EQ(f.overlay->backdropGrabs(), 1);
    EXPECT_EQ(f.made, 1);

    // Closed to rest nothing is kept; the next opening makes the content and the picture again.
    f.overlay->setOpen(false);
    f.clock.advance(200);
    EXPECT_FALSE(f.overlay->isVisible());
    EXPECT_EQ(f.overlay->pane(), nullptr);
    f.overlay->setOpen(true);
    EXPECT_EQ(f.made, 2);
    EXPECT_EQ(f.overlay->backdropGrabs(), 2);

    // A new window size pictures the editor at its new size.
    f.root.resize(800, 600);
    f.place();
    EXPECT_EQ(f.overlay->backdropGrabs(), 3);
}

TEST(SettingsOverlay, TheBackdropIsTheEditorBlurredAndTinted)
{
    OverlayFixture f;
    f.overlay->setOpen(true);
    f.clock.advance(200);
    const QImage shot = saveGrab(test::grabImage(*f.overlay), "settings_overlay_fixture.png");
    const int edge = f.below->width() / 2;
    const int y = 40;
    const QColor tint = test::role(f.theme, ColourRole::background);
    // Far from the edge: black or white under 35 % of the background colour.
    const auto tinted = [&](int base) {
        return QColor(qRound(base * 0.65 + tint.red() * 0.35), qRound(base * 0.65 + tint.green() * 0.35),
                      qRound(base * 0.65 + tint.blue() * 0.35));
    };
    EXPECT_TRUE(test::near(shot.pixelColor(20, y), tinted(0), 3)) << shot.pixelColor(20, y).name().toStdString();
    EXPECT_TRUE(test::near(shot.pixelColor(f.below->width() - 20, y), tinted(255), 3));
    // At the edge the blur (sigma 3) mixes the halves: one pixel either side is neither.
    for (int x : {edge - 1, edge}) {
        const int v = shot.pixelColor(x, y).red();
        EXPECT_GT(v, tinted(0).red() + 40) << x;
        EXPECT_LT(v, tinted(255).red() - 40) << x;
    }
    // The pane is drawn in the theme's background over the backdrop.
    const QRect pane = f.overlay->paneRect();
    EXPECT_TRUE(test::near(shot.pixelColor(pane.center()), tint, 3));
}

TEST(SettingsOverlay, ABackdropTapOrTheCloseControlAsksToClose)
{
    OverlayFixture f;
    f.overlay->setOpen(true);
    f.clock.advance(200);
    test::settle();
    const QRect pane = f.overlay->paneRect();
    // On the pane's content: nothing.
    test::click(*f.overlay, pane.center());
    EXPECT_EQ(f.closes, 0);
    // Beside the pane.
    test::click(*f.overlay, {10, 10});
    EXPECT_EQ(f.closes, 1);
    // The close control of the title bar.
    auto* dialog = qobject_cast<PaneDialog*>(f.overlay->pane());
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->closeButton());
    EXPECT_EQ(dialog->titleLabel()->text(), "Settings");
    test::click(*dialog->closeButton(), {9, 9});
    EXPECT_EQ(f.closes, 2);
}

TEST(PaneCloseButton, TurnsToTheDestructiveColourWhileHovered)
{
    OverlayFixture f;
    f.overlay->setOpen(true);
    f.clock.advance(200);
    test::settle();
    PaneCloseButton* close = qobject_cast<PaneDialog*>(f.overlay->pane())->closeButton();
    const Argb muted = f.theme->colourScheme()[ColourRole::mutedForeground];
    const Argb destructive = f.theme->colourScheme()[ColourRole::destructive];
    EXPECT_EQ(close->iconColour(), muted);
    EXPECT_EQ(close->fillColour(), 0u);
    // The hover runs 20 ms on the real clock. (The pointer starts beside it: it may still rest where an
    // earlier window had it.)
    test::moveTo(*f.overlay, {5, 5});
    test::moveTo(*close, {9, 9});
    EXPECT_TRUE(QTest::qWaitFor([&] { return close->iconColour() == destructive; }, 1000));
    EXPECT_NE(close->fillColour(), 0u);
    test::moveTo(*f.overlay, {5, 5});
    EXPECT_TRUE(QTest::qWaitFor([&] { return close->iconColour() == muted; }, 1000));
}

// ---- On the running editor page.

struct Editor {
    AuthProvider auth;
    StraleApp root{nullptr};
    std::unique_ptr<VelloriaApp> app;

    explicit Editor(const QString& route)
    {
        root.resize(1280, 800);
        app = std::make_unique<VelloriaApp>(root, auth, [] { return std::make_unique<SettingsProvider>(nullptr); },
                                            test::offlinePlatform());
        app->router().go(route);
        root.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
        page()->closeSplash();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page()->splashOverlay()->isVisible(); }, 2000));
    }
    ~Editor()
    {
        app.reset();
        drainUiTasks();
    }
    EditorCoreState* page() const { return qobject_cast<EditorCoreState*>(root.page()); }
    void choose(const char* label)
    {
        const std::vector<AppMenuGroup> menu = page()->buildMenuDefinition();
        const AppMenuAction* action = test::menuAction(menu, "Edit", label);
        ASSERT_TRUE(action);
        ASSERT_TRUE(action->onSelected);
        action->onSelected();
    }
};

TEST(SettingsPage, EditMenuOpensEachPaneAndATapBesideClosesIt)
{
    struct Case {
        const char* entry;
        const char* title;
        const char* grab;
        std::function<PaneOverlay*(EditorCoreState&)> overlay;
        std::function<bool(EditorCoreState&)> flag;
        std::function<bool(QWidget*)> contentIsRight;
    };
    const Case cases[] = {
        {"Settings", "Settings", "settings_page_settings.png",
         [](EditorCoreState& p) -> PaneOverlay* { return p.settingsOverlay(); },
         [](EditorCoreState& p) { return p.commands().settingsShown(); },
         [](QWidget* c) { return qobject_cast<SettingsContent*>(c) != nullptr; }},
        {"Canvas Settings", "Canvas Settings", "settings_page_canvas.png",
         [](EditorCoreState& p) -> PaneOverlay* { return p.canvasSettingsOverlay(); },
         [](EditorCoreState& p) { return p.commands().canvasSettingsShown(); },
         [](QWidget* c) { return qobject_cast<CanvasSettingsContent*>(c) != nullptr; }},
    };
    Editor e(QStringLiteral("/standard"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EditorCoreState& page = *e.page();
        PaneOverlay* overlay = c.overlay(page);
        ASSERT_TRUE(overlay);
        EXPECT_FALSE(overlay->isVisible());
        e.choose(c.entry);
        EXPECT_TRUE(c.flag(page));
        ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->fade() >= 1.0; }, 2000));
        test::settle();
        EXPECT_TRUE(overlay->isVisible());
        EXPECT_EQ(overlay->backdropGrabs(), 1);
        auto* dialog = qobject_cast<PaneDialog*>(overlay->pane());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->titleLabel()->text(), c.title);
        EXPECT_TRUE(c.contentIsRight(overlay->content()));
        EXPECT_EQ(overlay->pane()->width(), 450);
        saveGrab(test::grabImage(e.root), c.grab);
        // Centred over the whole window.
        const QRect pane(overlay->pane()->mapTo(&e.root, QPoint()), overlay->pane()->size());
        EXPECT_NEAR(pane.center().x(), e.root.width() / 2, 1);
        EXPECT_NEAR(pane.center().y(), e.root.height() / 2, 1);

        test::click(*overlay, {20, 20});
        EXPECT_FALSE(c.flag(page));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay->isVisible(); }, 2000));
        EXPECT_EQ(overlay->pane(), nullptr);
    }
}

TEST(SettingsPage, AnOpenPaneStaysOpenAcrossTheTouchLayoutsWidth)
{
    Editor e(QStringLiteral("/standard"));
    e.choose("Settings");
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.page()->settingsOverlay()->fade() >= 1.0; }, 2000));
    // Below 900 px the page is made again around the canvas; the pane is made open, without a fade, and
    // pictures the new editor once it has its size.
    e.root.resize(800, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.page()->mobileOverlayMode(); }, 2000));
    PaneOverlay* overlay = e.page()->settingsOverlay();
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->pane() && overlay->backdropGrabs() == 1; }, 2000));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_DOUBLE_EQ(overlay->fade(), 1.0);
    EXPECT_EQ(overlay->pane()->width(), 450);
    test::click(*overlay, {10, 10});
    EXPECT_FALSE(e.page()->commands().settingsShown());
}

} // namespace
} // namespace vel
