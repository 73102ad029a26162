/*
 * Exercises the application's root widget as a whole: theme lookup from its descendants, the
 * framed editor layout, the frame capture and overlay entries. Each test builds an app with a
 * theme, gives it a page, shows the window and then swaps the theme on the running app. Results
 * are read back as theme pointers, widget sizes or pixels of the grabbed window. The theme has to
 * reach the page, the overlay and what the builder adds around the page, both at the start and
 * after a swap.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/app_frame_capture.h"
#include "strale_ui/editor_chrome.h"
#include "strale_ui/navigation.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/theme/strale_theme.h"

#include <QDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(StraleApp, PublishesItsThemeAboveTheBuilderThePagesAndTheOverlay)
{
    const auto theme = test::makeTheme();
    QWidget* added = nullptr;
    // The builder receives the widget that hosts the page and returns a frame around it, here with
    // an extra widget above. The test keeps that widget's address to look the theme up from
    // outside the page.
    StraleApp app(theme, QStringLiteral("Velloria"), [&added](QWidget* routed) {
        auto* frame = new QWidget;
        auto* column = new QVBoxLayout(frame);
        column->setContentsMargins(0, 0, 0, 0);
        added = new QWidget;
        column->addWidget(added);
        column->addWidget(routed, 1);
        return frame;
    });
    auto* page = new QWidget;
    app.setPage(page);
    auto* popup = app.overlay()->insert(new QWidget);
    test::showWindow(app, {300, 200});

    EXPECT_EQ(app.windowTitle(), QStringLiteral("Velloria"));
    EXPECT_EQ(app.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    for (const QWidget* w : {added, page, popup, static_cast<QWidget*>(app.overlay())})
        EXPECT_EQ(StraleTheme::maybeOf(w), theme.get());
    EXPECT_EQ(RootOverlay::of(page), app.overlay());
    EXPECT_TRUE(app.frameCapture()->isAncestorOf(app.overlay()));
    // The captured area holds the overlay but not what the builder puts beside the page, so that
    // widget is left out of a captured frame.
    EXPECT_FALSE(app.frameCapture()->isAncestorOf(added));

    const auto next = test::makeTheme(AppColorScheme::teal);
    // The widgets stay in place and are asked again, which proves that the lookup follows the swap
    // and doesn't keep the old theme.
    app.setTheme(next);
    EXPECT_EQ(app.theme(), next);
    for (const QWidget* w : {added, page, popup})
        EXPECT_EQ(StraleTheme::maybeOf(w), next.get());
}

// Three panels on the chrome colour, with 5-pixel gutters, as the editor's start layout frames them.
TEST(StraleApp, AShellAt1000By700ShowsChromeGuttersAndRoundedPanelsThatFollowTheTheme)
{
    const auto dark = test::makeTheme(AppColorScheme::crimson, false);
    const auto light = test::makeTheme(AppColorScheme::teal, true);
    StraleApp app(dark);
    app.setPage(new StraleShell(new QWidget, new QWidget, new QWidget));
    test::showWindow(app, {1000, 700});
    // The pointer rests on the bottom sidebar panel, which is marked active.
    test::moveTo(app, {800, 600});

    struct Probe {
        const char* name;
        QPoint at;
        ColourRole role;
    };
    // The main panel and the sidebar reach the top and bottom edges of the window, so their
    // outlines lie at y = 0 and y = 699, while the gutters run down the sides and between them.
    // Point (6, 1) is within the main panel's bounds but outside its rounded corner, so the chrome
    // shows there.
    const Probe probes[] = {
        {"left gutter", {2, 350}, ColourRole::chrome},
        {"main panel's rounded corner", {6, 1}, ColourRole::chrome},
        {"inside the main panel", {300, 300}, ColourRole::panel},
        {"middle gutter", {672, 100}, ColourRole::chrome},
        {"gap between the sidebar panels", {800, 349}, ColourRole::chrome},
        {"inside the sidebar's top panel", {800, 150}, ColourRole::panel},
        {"inside the sidebar's bottom panel", {800, 550}, ColourRole::panel},
        {"right gutter", {997, 350}, ColourRole::chrome},
        {"main panel's outline", {300, 0}, ColourRole::panelBorder},
        {"bottom panel's outline, active", {800, 699}, ColourRole::panelBorderActive},
    };
    // Both themes pass through one app, so the second round also tests the swap. The order
    // matters: light comes last and is the theme the capture below is compared with.
    for (const auto& theme : {dark, light}) {
        app.setTheme(theme);
        const QImage image = test::grabImage(app);
        // Saving is opt-in through the environment variable, which names the target directory.
        if (const QByteArray dir = qgetenv("VEL_GRAB_DIR"); !dir.isEmpty())
            image.save(QDir(QString::fromUtf8(dir)).filePath(theme == dark ? "strale_app_dark.png" : "strale_app_light.png"));
        for (const Probe& p : probes) {
            SCOPED_TRACE(p.name);
            EXPECT_TRUE(test::near(image.pixelColor(p.at), test::role(theme, p.role), 2))
                << image.pixelColor(p.at).name().toStdString() << " vs "
                << test::role(theme, p.role).name().toStdString();
        }
    }
    // The capture holds the same frame.
    const auto snapshot = AppFrameCapture::capture();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->width, 1000);
    // The snapshot is addressed in screen coordinates, hence the mapping from the window's own
    // point.
    EXPECT_EQ(snapshot->colorAt(app.mapToGlobal(QPoint(300, 300))), test::role(light, ColourRole::panel).rgb());
}

} // namespace
} // namespace vel

namespace vel {
namespace {

// Kit content whose size follows the density.
TEST(StraleApp, OverlayEntriesSizedToTheirContentFollowAThemeSwap)
{
    StraleApp app(test::makeTheme(AppColorScheme::zinc, false, DensityMode::compact));
    app.setPage(new QWidget);
    auto* tile = new IconContainer("info");
    // With this entry size the overlay gives the tile the size it asks for, which makes the
    // numbers below the tile's own.
    app.overlay()->insert(tile, RootOverlay::EntrySize::content);
    test::showWindow(app, {300, 200});
    // An icon of 20 in a padding of a quarter of the container padding (16 compact, 20 normal).
    EXPECT_EQ(tile->size(), QSize(28, 28));
    app.setTheme(test::makeTheme(AppColorScheme::zinc, false, DensityMode::normal));
    // Qt delivers layout requests as posted events, so the new size may not be there until the
    // event loop has run.
    QCoreApplication::processEvents();
    EXPECT_EQ(tile->size(), QSize(30, 30));
}

} // namespace
} // namespace vel
