// The application object and the editor page offscreen: shared objects made at first lookup and kept
// across routes, the first tool, restyling, the page's view and commit state, its tear-down with work
// still pending, and a grab of the editor showing a generated map.

#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/menu_lookup.h"

#include "core/debug_log.h"
#include "editor_shared/chrome/blender_header.h"
#include "editor_shared/chrome/in_app_menu_bar.h"
#include "editor_shared/editor_actions.h"
#include "editor_shared/help_links.h"
#include "editor_shared/hud/scene_stats_footer.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "platform/url_launcher.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "pages/professional/widgets/object_properties_panel.h"
#include "rendering/background/background.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/canvas_painter.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/tiles/qt_tiles.h"
#include "strale_ui/editor_chrome.h"
#include "strale_ui/panel.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"
#include "support/map_generator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QTest>

#include <iostream>

namespace vel {
namespace {

std::unique_ptr<SettingsProvider> plainSettings() { return std::make_unique<SettingsProvider>(nullptr); }

struct AppFixture {
    AuthProvider auth;
    StraleApp root{nullptr};
    std::unique_ptr<VelloriaApp> app;

    explicit AppFixture(QSize size = {1280, 800}, AppPlatform platform = test::offlinePlatform())
    {
        root.resize(size);
        app = std::make_unique<VelloriaApp>(root, auth, plainSettings, std::move(platform));
    }
    ~AppFixture()
    {
        app.reset();
        // Workers still drawing (a watermark stamp) use the application's paint engine: they end here.
        drainUiTasks();
    }

    EditorCoreState* page() const { return qobject_cast<EditorCoreState*>(root.page()); }
};

void addSegment(EditorDocument& d, Point a, Point b)
{
    d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment(a, b); });
}

TEST(VelloriaApp, SharedObjectsAreMadeAtTheirFirstLookupOnly)
{
    AppFixture f;
    // The start page needs the settings, the document, the tool state, the keymap, the canvas's last
    // operator, the assistant's controller (where the canvas puts its view capture) and, for the menu's
    // tool-window list, the window manager over its registry (which restores the stored layout then).
    EXPECT_EQ(f.app->creationOrder(),
              (std::vector<std::string>{"AuthProvider", "SettingsProvider", "EditorDocument", "ToolStateProvider",
                                        "Keymap", "LastOperatorProvider", "AgentController",
                                        "ProfessionalWindowRegistry", "ProfessionalWindowManager"}));
    // A second lookup makes nothing.
    f.app->windowManager();
    f.app->agent();
    f.app->lastOperator();
    f.app->agent();
    EXPECT_EQ(f.app->creationOrder(),
              (std::vector<std::string>{"AuthProvider", "SettingsProvider", "EditorDocument", "ToolStateProvider",
                                        "Keymap", "LastOperatorProvider", "AgentController",
                                        "ProfessionalWindowRegistry", "ProfessionalWindowManager"}));
    EXPECT_TRUE(f.app->agent().viewCapturer) << "the mounted canvas's view capture";
    EXPECT_EQ(&f.app->agent().auth(), &f.auth);
    EXPECT_EQ(&f.app->agent().map(), &f.app->mapData());
    EXPECT_EQ(VelloriaApp::of(f.page()->canvas()), f.app.get());
}

TEST(VelloriaApp, TheFirstToolDependsOnTheWindowWidth)
{
    for (const auto& [width, tool] : {std::pair{899, MapTool::none}, std::pair{900, MapTool::line}}) {
        SCOPED_TRACE(width);
        AppFixture f({width, 700});
        EXPECT_EQ(f.app->toolState().activeTool(), tool);
    }
}

TEST(VelloriaApp, RoutesShareTheDocumentHistorySelectionAndSettings)
{
    AppFixture f;
    const QPointer<EditorCoreState> start = f.page();
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->host().blenderMode());
    EditorDocument& document = f.app->document();
    SettingsProvider& settings = f.app->settings();
    addSegment(document, {0, 0}, {100, 0});
    document.selection.selectSegment(document.map.segments[0]->id());

    f.app->router().go("/standard");
    EditorCoreState* standard = f.page();
    ASSERT_TRUE(standard);
    EXPECT_TRUE(start.isNull());
    EXPECT_FALSE(standard->host().blenderMode());
    EXPECT_FALSE(standard->mobileOverlayMode());
    EXPECT_EQ(&f.app->document(), &document);
    EXPECT_EQ(&f.app->settings(), &settings);
    EXPECT_EQ(document.map.segments.size(), 1u);
    EXPECT_TRUE(document.engine.canUndo());
    // The new page asks for the actor id after its first frame; with no preferences open (as here, or
    // when another instance holds them) the earlier commands stay this user's own.
    QCoreApplication::processEvents();
    EXPECT_TRUE(document.engine.canUndo());
    EXPECT_EQ(document.selection.selectedSegmentIds().size(), 1u);
    ASSERT_TRUE(standard->header());
    ASSERT_TRUE(standard->hudWidget());

    // The new page's commit handler is the one that runs.
    addSegment(document, {0, 50}, {100, 50});
    EXPECT_TRUE(standard->justCommitted());

    struct RouteCase {
        const char* path;
        bool editor;
    };
    for (const RouteCase c : {RouteCase{"/mobile", true}, RouteCase{"/professional", true},
                              RouteCase{"/live/abc", false}, RouteCase{"/nowhere", false}}) {
        SCOPED_TRACE(c.path);
        f.app->router().go(c.path);
        EXPECT_EQ(f.page() != nullptr, c.editor);
    }
    EXPECT_EQ(f.root.page(), nullptr); // no route matches: no page, no redirect
    EXPECT_EQ(f.app->router().match("/live/abc")->parameters.at("token"), "abc");
    EXPECT_FALSE(f.app->router().match("/live/"));
    EXPECT_EQ(document.map.segments.size(), 2u);
}

TEST(VelloriaApp, ASettingsChangeRestylesTheOpenPage)
{
    AppFixture f;
    EditorCoreState* page = f.page();
    const ThemeData& before = StraleTheme::of(page->header());
    const Argb chromeBefore = before.colourScheme()[ColourRole::chrome];
    const double controlBefore = before.density().controlHeight;
    f.app->settings().setDarkMode(!f.app->settings().darkMode());
    f.app->settings().setDensity(f.app->settings().density() == DensityMode::compact ? DensityMode::normal
                                                                                       : DensityMode::compact);
    EXPECT_EQ(f.page(), page);
    const ThemeData& after = StraleTheme::of(page->header());
    EXPECT_NE(after.colourScheme()[ColourRole::chrome], chromeBefore);
    EXPECT_NE(after.density().controlHeight, controlBefore);
    // The canvas follows the canvas dark mode on the next build.
    f.app->settings().setCanvasDarkMode(true);
    EXPECT_TRUE(page->canvasState().config.canvasDarkMode);

    // What the page paints follows each change at once: the header's fill in an empty stretch of it.
    const auto headerFill = [&] {
        const QImage image = page->header()->grab().toImage();
        // Left of the centred snap controls, in the drag area.
        return image.pixelColor(image.width() / 4, BlenderHeader::kHeight / 3);
    };
    const std::function<void()> changes[] = {
        [&] { f.app->settings().setDarkMode(!f.app->settings().darkMode()); },
        [&] { f.app->settings().setScheme(f.app->settings().scheme() == AppColorScheme::zinc ? AppColorScheme::slate
                                                                                             : AppColorScheme::zinc); },
    };
    for (const auto& change : changes) {
        const QColor painted = headerFill();
        change();
        QCoreApplication::processEvents();
        const QColor expected = toQColor(StraleTheme::of(page->header()).colourScheme()[ColourRole::chrome]);
        EXPECT_EQ(headerFill(), expected);
        EXPECT_NE(headerFill(), painted);
    }
}

TEST(EditorCoreState, ThePageHandsTheCanvasItsSwitchesAndLogsItsStart)
{
    DebugLogCapture log;
    // A switch an earlier page left on is set again from the new page's switches.
    CanvasPainter::setV2KeyDiffLogsEnabled(true);
    AppFixture f;
    EditorCoreState* page = f.page();
    EXPECT_FALSE(CanvasPainter::v2KeyDiffLogsEnabled());
    EXPECT_EQ(page->canvasState().config,
              canvasConfigFor(RenderSwitches{}, f.app->settings().canvasDarkMode(), true));
    EXPECT_TRUE(log.contains("MapPage.initState"));
    EXPECT_FALSE(log.contains("MapPage.build first frame"));
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("MapPage.build first frame"); }, 2000));
}

// The page hands the canvas the watermark of the canvas settings: turning that pass off or on drops every
// tile the canvas cached, and a build that changes no pass keeps them.
TEST(EditorCoreState, TheWatermarkPassTurnedOffOrOnDropsTheCachedTiles)
{
    AppFixture f;
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    EditorCoreState* page = f.page();
    page->closeSplash();
    addSegment(f.app->document(), {0, 50}, {300, 50});
    QtTileCache& tiles = QtTileCache::instance();
    const struct Case {
        const char* name;
        bool watermark;
        bool tilesKept;
    } cases[] = {
        {"a build that changes nothing", true, true},
        {"watermark off", false, false},
        {"watermark still off", false, true},
        {"watermark on", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->canvas()->repaint();
        ASSERT_GT(tiles.pictureCount(TilePictureSlice::lines), 0u);
        f.app->canvasState().setShowWatermark(c.watermark);
        page->setStateSafely({});
        EXPECT_EQ(page->canvasState().config.showWatermark, c.watermark);
        EXPECT_EQ(tiles.pictureCount(TilePictureSlice::lines) > 0, c.tilesKept);
    }
}

TEST(EditorCoreState, SmallViewChangesDoNotRebuild)
{
    AppFixture f;
    EditorCoreState* page = f.page();
    const int rebuilds = page->rebuilds();
    page->onCanvasViewChanged(0.005, 0.005, 1.0005);
    EXPECT_EQ(page->rebuilds(), rebuilds);
    page->onCanvasViewChanged(0.01, 0.0, 1.0);
    EXPECT_EQ(page->rebuilds(), rebuilds + 1);
    EXPECT_EQ(page->viewportX(), 0.01);
    EXPECT_EQ(f.app->document().viewportX, 0.01);
    page->onCanvasViewChanged(0.01, 0.0, std::nan(""));
    EXPECT_EQ(page->rebuilds(), rebuilds + 2);
}

TEST(EditorCoreState, TheCommitMarkLastsUntil900MsAfterTheLastCommit)
{
    AppFixture f;
    FakeClock clock;
    auto* page = new EditorCoreState(std::make_unique<StandardEditorCore>(), *f.app, clock);
    f.root.setPage(page);
    EditorDocument& d = f.app->document();
    addSegment(d, {0, 0}, {10, 0});
    EXPECT_TRUE(page->justCommitted());
    clock.advance(500);
    addSegment(d, {0, 10}, {10, 10});
    clock.advance(899);
    EXPECT_TRUE(page->justCommitted());
    clock.advance(1);
    EXPECT_FALSE(page->justCommitted());
}

TEST(EditorCoreState, APageDestroyedWithWorkPendingIsNeverCalledLate)
{
    AppFixture f;
    FakeClock clock;
    auto* page = new EditorCoreState(std::make_unique<StandardEditorCore>(), *f.app, clock);
    f.root.setPage(page);
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    EditorDocument& d = f.app->document();
    // A commit leaves the 900 ms timer pending; a moved view leaves its report queued after the frame.
    addSegment(d, {0, 0}, {10, 0});
    page->canvasState().jumpToViewport({-40, -30}, 2.0);
    page->canvas()->repaint();
    f.root.setPage(nullptr);
    clock.advance(2000);
    QCoreApplication::processEvents();
    EXPECT_EQ(d.viewportX, 0.0);
    EXPECT_EQ(d.viewportScale, 1.0);
    // The engine's commits reach no page now, and a later page works as before.
    addSegment(d, {0, 10}, {10, 10});
    f.app->router().go("/standard");
    ASSERT_TRUE(f.page());
    f.page()->canvasState().jumpToViewport({-40, -30}, 2.0);
    f.page()->canvas()->repaint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.viewportScale == 2.0; }, 2000));
    EXPECT_EQ(d.viewportX, 40.0);
}

using test::menuAction;

// Escape, once no dialog has it: the welcome card first, then the operation under way (a line start),
// then the selection.
TEST(EditorCoreState, EscapeClosesTheWelcomeThenTheOperationThenTheSelection)
{
    AppFixture f;
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    EditorDocument& d = f.app->document();
    addSegment(d, {0, 0}, {100, 0});
    d.selection.selectSegment(d.map.segments[0]->id());
    const auto escape = [&] {
        QTest::keyClick(f.page()->canvas(), Qt::Key_Escape);
        QCoreApplication::processEvents();
    };
    ASSERT_TRUE(f.page()->showSplash());
    escape();
    EXPECT_FALSE(f.page()->showSplash());
    EXPECT_FALSE(d.selection.selectedSegmentIds().empty());

    MapCanvasState& canvas = f.page()->canvasState();
    f.app->toolState().setActiveTool(MapTool::line);
    CanvasPointerEvent press;
    press.local = {300, 300};
    press.buttons = CanvasPointerEvent::kPrimary;
    canvas.handlePointerDown(press);
    canvas.handlePointerUp(press);
    ASSERT_TRUE(canvas.operationInProgress());
    escape();
    EXPECT_FALSE(canvas.operationInProgress());
    EXPECT_FALSE(d.selection.selectedSegmentIds().empty());

    // An open menu of the in-window menu bar has Escape before all of these, whatever has the focus.
    auto* menus = f.root.findChild<InAppMenuBar*>();
    ASSERT_TRUE(menus);
    menus->bar()->openIndex().setValue(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menus->bar()->entries()[0]->subMenu() != nullptr; }, 2000));
    escape();
    EXPECT_FALSE(menus->bar()->openIndex().value());
    EXPECT_FALSE(d.selection.selectedSegmentIds().empty());

    escape();
    EXPECT_TRUE(d.selection.selectedSegmentIds().empty());
}


// The Info menu, the welcome screen and the footer's version link name one server: the one the download
// service asks for the latest release.
TEST(EditorCoreState, EveryHelpLinkLivesOnTheReleaseServer)
{
    std::vector<QString> opened;
    const UrlLauncher previous = setUrlLauncher([&](const QString& url) {
        opened.push_back(url);
        return true;
    });
    {
        AppPlatform platform = test::offlinePlatform();
        platform.endpoints.release = QStringLiteral("https://code.example");
        AppFixture f({1280, 800}, platform);
        f.root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
        const EditorActions menu = f.page()->commands().buildEditorActions();
        const std::vector<QString> menuLinks{menu.issuesLink, menu.releasesLink, menu.termsLink, menu.privacyLink};
        EXPECT_EQ(menuLinks, (std::vector<QString>{"https://code.example/Quorlin/Velloria/issues",
                                                   "https://code.example/Quorlin/Velloria/releases",
                                                   "https://code.example/Quorlin/Velloria/wiki/Terms-of-Service",
                                                   "https://code.example/Quorlin/Velloria/wiki/Privacy-Policy"}));
        EXPECT_EQ(releasesPageUrl(f.page()), menu.releasesLink);

        SplashOverlay* splash = f.page()->splashOverlay();
        ASSERT_TRUE(splash);
        for (const char* label : {"Issues & Suggestions", "Releases", "Terms of Service", "Privacy Policy"}) {
            ASSERT_TRUE(QTest::qWaitFor([&] {
                QWidget* button = splash->findButton(label);
                return button && button->isVisible();
            }, 5000)) << label;
            QWidget* button = splash->findButton(label);
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        }
        EXPECT_EQ(opened, menuLinks);
    }
    setUrlLauncher(previous);
}

TEST(EditorCoreState, TheMenuUndoesRedoesAndSetsTools)
{
    AppFixture f;
    EditorCoreState* page = f.page();
    EditorDocument& d = f.app->document();
    const auto menu = [&] { return page->buildMenuDefinition(); };
    ASSERT_TRUE(menuAction(menu(), "Edit", "Undo"));
    EXPECT_FALSE(menuAction(menu(), "Edit", "Undo")->onSelected);
    EXPECT_FALSE(menuAction(menu(), "Edit", "Redo")->onSelected);

    addSegment(d, {0, 0}, {100, 0});
    menuAction(menu(), "Edit", "Undo")->onSelected();
    EXPECT_TRUE(d.map.segments.empty());
    EXPECT_FALSE(menuAction(menu(), "Edit", "Undo")->onSelected);
    menuAction(menu(), "Edit", "Redo")->onSelected();
    EXPECT_EQ(d.map.segments.size(), 1u);

    // The active tool carries the mark in place of its shortcut; choosing it again keeps it.
    menuAction(menu(), "Tools", "Station")->onSelected();
    EXPECT_EQ(f.app->toolState().activeTool(), MapTool::station);
    EXPECT_EQ(menuAction(menu(), "Tools", "Station")->trailingIcon, std::optional<std::string>("check"));
    EXPECT_FALSE(menuAction(menu(), "Tools", "Line")->trailingIcon);
    menuAction(menu(), "Insert", "Station")->onSelected();
    EXPECT_EQ(f.app->toolState().activeTool(), MapTool::station);

    // "Tools" is shown by the start layout only.
    f.app->router().go("/standard");
    for (const AppMenuGroup& g : f.page()->buildMenuDefinition())
        EXPECT_EQ(g.visible, g.label != "Tools") << g.label.toStdString();
}

QImage grabTo(QWidget& widget, const char* name)
{
    const QImage grab = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QString dir = QDir::tempPath() + "/velloria-grabs";
    QDir().mkpath(dir);
    const QString file = dir + "/" + name;
    EXPECT_TRUE(grab.save(file));
    std::cout << "grab: " << file.toStdString() << "\n";
    return grab;
}

// The start page of the running program, offscreen: header with the menu bar, the new map's paper and
// grid on the canvas, the footer; then the large generated map at the fitted view. Grabs are saved.
TEST(EditorCoreState, TheEditorShowsTheCanvasBetweenHeaderAndFooter)
{
    // As the program does at start: stations and overlays are drawn through the painter hooks.
    installProgramPainterHooks();
    AppFixture f;
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    EditorCoreState* page = f.page();
    // The grid's program loads on a worker; the canvas repaints when it arrives.
    ASSERT_TRUE(QTest::qWaitFor([] { return gridShaderStatus() == GridShaderStatus::loaded; }, 10000));
    QCoreApplication::processEvents();
    const QImage grab = grabTo(f.root, "editor_start_page.png");

    auto* header = qobject_cast<BlenderHeader*>(page->header());
    ASSERT_TRUE(header);
    ASSERT_TRUE(header->menuBar()->bar());
    EXPECT_EQ(header->menuBar()->bar()->entries().size(), 6u); // "Tools" shows on the start layout
    EXPECT_EQ(header->mapTo(&f.root, QPoint()).y(), 0);
    EXPECT_EQ(header->height(), BlenderHeader::kHeight);
    // The canvas fills the shell's main panel, left of the 320-wide sidebar with the object inspector.
    const QRect canvas(page->canvas()->mapTo(&f.root, QPoint()), page->canvas()->size());
    auto* shell = page->findChild<StraleShell*>();
    ASSERT_TRUE(shell);
    const QRect main(shell->panel(0)->mapTo(&f.root, QPoint()), shell->panel(0)->size());
    EXPECT_TRUE(main.contains(canvas));
    EXPECT_EQ(main.top(), BlenderHeader::kHeight);
    const QWidget* hud = page->hudWidget();
    EXPECT_EQ(hud->mapTo(&f.root, QPoint()).y() + hud->height(), f.root.height());
    EXPECT_EQ(main.bottom() + 1, hud->mapTo(&f.root, QPoint()).y());
    EXPECT_EQ(main.width(), f.root.width() - 3 * StraleShell::kGutter - 320);
    EXPECT_GE(canvas.width(), main.width() - 2);
    EXPECT_TRUE(shell->panel(2)->isAncestorOf(page->findChild<ObjectPropertiesPanel*>()));

    // The new map is a bounded sheet from the origin: the canvas shows its paper, with grid lines on it.
    const ColourScheme& colours = f.app->settings().canvasColorScheme();
    const QRgb paper = colours[ColourRole::canvasPaper];
    int paperPixels = 0, gridPixels = 0, samples = 0;
    for (int y = canvas.top() + 30; y < canvas.bottom() - 30; y += 3) {
        for (int x = canvas.left() + 30; x < canvas.right() - 30; x += 3) {
            const QRgb c = grab.pixel(x, y);
            ++samples;
            if (c == paper)
                ++paperPixels;
            else if (std::abs(qGray(c) - qGray(paper)) >= 4)
                ++gridPixels;
        }
    }
    EXPECT_GT(paperPixels, samples / 2);
    EXPECT_GT(gridPixels, samples / 100);

    f.app->document().hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Large)));
    page->canvasState().fitToScreenToViewport();
    // The fit's tween, run to its end on frames of its own clock.
    for (int i = 0; i < 2000 && page->canvasState().wantsFrames(); ++i)
        page->canvasState().onFrame(static_cast<std::int64_t>(i) * 16'000 + 10'000'000'000);
    ASSERT_FALSE(page->canvasState().wantsFrames());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->canvasState().viewportInteractionActive(); }, 10000));
    QCoreApplication::processEvents();
    const QImage large = grabTo(f.root, "editor_start_page_large.png");
    // Line and station ink: pixels far lighter than the dark paper (grid, watermark and chrome never are).
    const QRect view(page->canvas()->mapTo(&f.root, QPoint()), page->canvas()->size());
    int ink = 0, seen = 0;
    for (int y = view.top(); y <= view.bottom(); y += 2) {
        for (int x = view.left(); x <= view.right(); x += 2) {
            ++seen;
            if (qGray(large.pixel(x, y)) - qGray(paper) > 60)
                ++ink;
        }
    }
    EXPECT_GT(ink, seen / 100);
    // The view the canvas reported reached the page, its footer and the document.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->viewportScale() == page->canvasState().zoom(); }, 10000));
    EXPECT_EQ(f.app->document().viewportScale, page->canvasState().zoom());
    EXPECT_EQ(f.app->document().viewportX, -page->canvasState().pan().x);
}

} // namespace
} // namespace vel
