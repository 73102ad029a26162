// The caption buttons over a fake window: their size, the calls a press makes, the icon that follows
// only the window's answers and events, hover colours in pixels, and the drag area's move and
// double click.

#include "pages/map/widgets/window_controls.h"

#include "platform/fake_window_host.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/theme/kit_fonts.h"
#include "strale_ui/theme/typography.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

namespace vel {
namespace {

// Drives the caption buttons and the drag area with real mouse events, and lets a fake host record
// each request as a string in calls. Traffic runs two ways: a press ends up in the host's calls,
// while deliver() sends window events back to the controls. The controls hear those events only
// once they are listening, which begins some time after show(), so tests that deliver events wait
// for listening() first. Pixel checks read grabs of the whole root.
struct Fixture {
    std::shared_ptr<const ThemeData> theme = test::makeTheme(AppColorScheme::zinc, true);
    StraleApp root{theme};
    QWidget* page = new QWidget;
    FakeWindowHost host;
    WindowControls* controls = nullptr;

    explicit Fixture(std::optional<Argb> background = std::nullopt)
    {
        controls = new WindowControls(host, background, 1.0, page);
        root.setPage(page);
    }
    void show()
    {
        test::showWindow(root, {400, 200});
        // Nothing lays the controls out here, so they get their natural size by hand. At (100, 50)
        // they end at (258, 94), inside the 400 by 200 window, and leave its top left corner free
        // as a resting place for the pointer.
        controls->setGeometry(QRect(QPoint(100, 50), controls->sizeHint()));
        test::settle();
    }
    const ColourScheme& scheme() const { return theme->colourScheme(); }
    void tap(QWidget* button) { test::click(*button, button->rect().center()); }
};

TEST(WindowControls, ThreeButtonsInAMarginAtTheirNaturalSizeOrScaled)
{
    Fixture f;
    f.show();
    // Three buttons of 46 with gaps of 4 and a margin of 6 at each end give 6 + 46 + 4 + 46 + 4 +
    // 46 + 6 = 158; the height is 6 + 32 + 6 = 44.
    EXPECT_EQ(f.controls->sizeHint(), QSize(158, 44));
    const QRect buttons[] = {f.controls->minimizeButton()->geometry(), f.controls->maximizeButton()->geometry(),
                             f.controls->closeButton()->geometry()};
    EXPECT_EQ(buttons[0], QRect(6, 6, 46, 32));
    EXPECT_EQ(buttons[1], QRect(56, 6, 46, 32));
    EXPECT_EQ(buttons[2], QRect(106, 6, 46, 32));

    FakeWindowHost host;
    // The scale is chosen to bring the height from 44 to 30. The width becomes 158 * 30 / 44 =
    // 107.7, which the hint reports as 108.
    WindowControls small(host, std::nullopt, 30.0 / 44.0);
    EXPECT_EQ(small.sizeHint(), QSize(108, 30));
}

TEST(WindowControls, PressesAskTheWindowAndTheIconFollowsOnlyTheWindow)
{
    Fixture f;
    f.show();
    // An event delivered before the controls subscribe would reach nobody, and the icon checks
    // below would fail for the wrong reason.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.controls->listening(); }, 2000));
    EXPECT_FALSE(f.controls->showsMaximized());

    f.tap(f.controls->maximizeButton());
    EXPECT_EQ(f.host.calls.back(), "maximize");
    // No event yet: the icon stays.
    EXPECT_FALSE(f.controls->showsMaximized());
    f.host.deliver(WindowEvent::Maximized);
    EXPECT_TRUE(f.controls->showsMaximized());
    // The same button now asks for the opposite, because the delivered event changed what the
    // controls show.
    f.tap(f.controls->maximizeButton());
    EXPECT_EQ(f.host.calls.back(), "unmaximize");
    EXPECT_TRUE(f.controls->showsMaximized());
    // Other events change nothing.
    for (WindowEvent e : {WindowEvent::Focused, WindowEvent::Minimized, WindowEvent::Restored, WindowEvent::ResizeEnded,
                          WindowEvent::EnteredFullScreen})
        f.host.deliver(e);
    EXPECT_TRUE(f.controls->showsMaximized());
    f.host.deliver(WindowEvent::Unmaximized);
    EXPECT_FALSE(f.controls->showsMaximized());

    f.tap(f.controls->minimizeButton());
    EXPECT_EQ(f.host.calls.back(), "minimize");
    // With this set, the fake answers a close request with a CloseRequested event and is not
    // destroyed, so both can be checked below.
    f.host.closeIntercepted = true;
    std::vector<WindowEvent> heard;
    // Declared after heard, the subscription is destroyed before the vector that its listener
    // captures by reference.
    Subscription s = f.host.addListener([&](WindowEvent e) { heard.push_back(e); });
    f.tap(f.controls->closeButton());
    EXPECT_EQ(f.host.calls.back(), "requestClose");
    EXPECT_EQ(heard, std::vector<WindowEvent>{WindowEvent::CloseRequested});
    EXPECT_FALSE(f.host.destroyed);
}

TEST(WindowControls, AWindowAlreadyMaximisedShowsRestoreOnceAskedAfterTheFirstFrame)
{
    Fixture f;
    // Set after the controls were built and with no event sent, so only a question to the host can
    // reveal it.
    f.host.maximized = true;
    EXPECT_FALSE(f.controls->showsMaximized());
    EXPECT_EQ(f.host.listenerCount(), 0u);
    f.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.controls->showsMaximized(); }, 2000));
    EXPECT_EQ(f.host.listenerCount(), 1u);
    // Deleting a child widget also takes it out of its parent, so the page does not delete it a
    // second time.
    delete f.controls;
    EXPECT_EQ(f.host.listenerCount(), 0u);
}

TEST(WindowControls, GoneBeforeItsFirstFrameItNeverListens)
{
    Fixture f;
    f.show();
    auto* late = new WindowControls(f.host, std::nullopt, 1.0, f.page);
    late->setGeometry(0, 0, 158, 44);
    late->show();
    // No events are processed between show() and this delete, so the group dies before it can
    // paint. The settle() afterwards gives anything still queued the chance to run.
    delete late;
    test::settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.controls->listening(); }, 2000));
    EXPECT_EQ(f.host.listenerCount(), 1u); // the first group's only
}

TEST(WindowControls, HoverTurnsCloseRedWithAWhiteCrossAndTheOthersTheOutlineColour)
{
    // The icons are glyphs of the program's icon font.
    loadKitFonts();
    // Opaque and dark: each channel is at most 0x40, or 64, far below the 120 and 230 thresholds
    // used to find light pixels.
    const Argb header = 0xFF203040;
    Fixture f(header);
    f.show();
    test::moveTo(f.root, {5, 5});
    const auto pixelsOf = [&](QWidget* button) { return test::grabImage(f.root).copy(QRect(button->mapTo(&f.root, QPoint()), button->size())); };
    // Samples at mid height, 8 pixels from the left edge. The button's centre is at about 23, so
    // this reads the fill and not the icon.
    const auto corner = [](const QImage& image) { return image.pixelColor(8, image.height() / 2); };
    const auto whiteCount = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qRed(image.pixel(x, y)) > 230 && qGreen(image.pixel(x, y)) > 230 && qBlue(image.pixel(x, y)) > 230;
        return n;
    };

    // At rest every button is the given colour.
    for (QWidget* button : {f.controls->minimizeButton(), f.controls->maximizeButton(), f.controls->closeButton()})
        EXPECT_TRUE(test::near(corner(pixelsOf(button)), toQColor(header), 2));

    QWidget* close = f.controls->closeButton();
    test::moveTo(*close, close->rect().center());
    const QImage hot = pixelsOf(close);
    EXPECT_TRUE(test::near(corner(hot), QColor::fromRgba(WindowControls::kCloseHover), 2));
    // The cross: pixels far from the red toward white.
    int cross = 0;
    // The lower threshold of 120 also counts the blended edges of the thin strokes, which never
    // reach full white; whiteCount() then asks for at least one pixel that does.
    for (int y = 0; y < hot.height(); ++y)
        for (int x = 0; x < hot.width(); ++x)
            cross += qGreen(hot.pixel(x, y)) > 120 && qBlue(hot.pixel(x, y)) > 120;
    EXPECT_GT(cross, 12);
    EXPECT_GT(whiteCount(hot), 0);

    QWidget* minimise = f.controls->minimizeButton();
    test::moveTo(*minimise, minimise->rect().center());
    EXPECT_TRUE(test::near(corner(pixelsOf(minimise)), toQColor(f.scheme()[ColourRole::muted]), 2));
    EXPECT_TRUE(test::near(corner(pixelsOf(close)), toQColor(header), 2));
    EXPECT_EQ(whiteCount(pixelsOf(minimise)), 0);
}

TEST(WindowDragArea, ADragMovesTheWindowAndADoubleClickTogglesMaximised)
{
    std::shared_ptr<const ThemeData> theme = test::makeTheme(AppColorScheme::zinc, true);
    StraleApp root{theme};
    auto* page = new QWidget;
    FakeWindowHost host;
    auto* area = new WindowDragArea(host, page);
    root.setPage(page);
    test::showWindow(root, {400, 200});
    area->setGeometry(0, 0, 300, 40);

    // A press alone moves nothing; travelling as far as a drag does starts the move once.
    test::press(*area, {50, 20});
    EXPECT_TRUE(host.calls.empty());
    // With a drag distance of 10 this lands at x = 62, 12 pixels from the press. The next move
    // goes on to x = 90 and must not ask for a second move.
    QTest::mouseMove(root.windowHandle(), QPoint(50 + QApplication::startDragDistance() + 2, 20));
    QTest::mouseMove(root.windowHandle(), QPoint(90, 22));
    test::release(*area, {90, 22});
    EXPECT_EQ(host.calls, std::vector<std::string>{"startMove"});

    host.calls.clear();
    QTest::mouseDClick(root.windowHandle(), Qt::LeftButton, {}, QPoint(60, 20));
    // Comparing the whole list shows that the presses within the double click neither start a move
    // nor toggle twice.
    EXPECT_EQ(host.calls, std::vector<std::string>{"maximize"});
    QTest::mouseDClick(root.windowHandle(), Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_EQ(host.calls.back(), "unmaximize");
}

} // namespace
} // namespace vel
