// The scene statistics footer: its counts and texts, the cache that counts the document once per
// revision, the pan that changes only the view label, its links and cards, and the page's switch between
// the desktop shell and the touch layout at 900 logical pixels.

#include "editor_shared/hud/scene_stats_footer.h"

#include "editor_shared/editor_core.h"
#include "editor_shared/help_links.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/velloria_app.h"
#include "platform/url_launcher.h"
#include "provider/app_color_scheme.h"
#include "rendering/canvas/ui_tasks.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "strale_ui/tooltip.h"
#include "widgets/vel_link.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cmath>

namespace vel {
namespace {

// The part that the three segment helpers share: an id and two end points.
SegmentFields fields(const std::string& id, Point a, Point b)
{
    SegmentFields f;
    f.id = id;
    f.start = a;
    f.end = b;
    return f;
}

SegmentPtr straight(const std::string& id, Point a, Point b)
{
    return std::make_shared<const StraightSegment>(fields(id, a, b));
}

SegmentPtr arc(const std::string& id, Point a, Point b)
{
    // For (100, 0) to (200, 100) this passes the corner (100, 100) and the length 100, and both
    // ends lie exactly 100 from that corner. That works out only while the horizontal and vertical
    // spans are equal, so keep new arcs to such ends.
    return std::make_shared<const ArcSegment>(fields(id, a, b), Point{a.x, b.y}, std::abs(b.y - a.y));
}

SegmentPtr biarc(const std::string& id, Point a, Point b)
{
    return std::make_shared<const BiarcSegment>(fields(id, a, b));
}

StationDataPtr station(const std::string& id, StationState state)
{
    auto s = std::make_shared<StationData>();
    s->id = id;
    s->stationState = state;
    return s;
}

TEST(SceneStats, TextsArePaddedToTheirWidths)
{
    struct Case {
        QString got;
        QString want;
    };
    for (const Case& c : {
             // Counts are padded on the left to four characters and a longer one is kept whole, so
             // 12345 stays five digits. Zoom pads its percentage to three. View positions are
             // rounded and padded on the right to five: -12.4 becomes "-12" and two spaces, while
             // -123456 overflows the width uncut.
             Case{padCount(0), QStringLiteral("   0")},
             Case{padCount(42), QStringLiteral("  42")},
             Case{padCount(12345), QStringLiteral("12345")},
             Case{QStringLiteral("Segments: ") + padCount(0), QStringLiteral("Segments:    0")},
             Case{zoomText(1.0), QStringLiteral("Zoom: 100%")},
             Case{zoomText(0.1), QStringLiteral("Zoom:  10%")},
             Case{zoomText(9.99), QStringLiteral("Zoom: 999%")},
             Case{viewPositionText(-12.4, 300.6), QStringLiteral("X: -12   \u00B7 Y: 301  ")},
             Case{viewPositionText(0.0, -123456.0), QStringLiteral("X: 0     \u00B7 Y: -123456")},
             // A view that is no number reads 0 instead of a wrapped integer.
             Case{viewPositionText(std::nan(""), 1e300), QStringLiteral("X: 0     \u00B7 Y: 0    ")},
         }) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(SceneStats, CountsSegmentKindsNodesAndStationStates)
{
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        std::vector<StationDataPtr> stations;
        SceneStats want;
    };
    // Expected counts name only the fields that differ from their defaults. In the shared end case
    // the six ends are (0,0), (100,0), (100,0), (100,100), (100,0) and (200,100); three of them
    // coincide, which leaves 4 nodes. Biarcs add neither a kind nor a node, so (300,300) is
    // missing from the count in the case after it.
    const std::vector<Case> cases = {
        {"empty", {}, {}, {}},
        {"biarcs alone count nothing", {biarc("b1", {0, 0}, {50, 50}), biarc("b2", {50, 50}, {100, 0})}, {}, {}},
        {"two straights and an arc share one end",
         {straight("s1", {0, 0}, {100, 0}), straight("s2", {100, 0}, {100, 100}), arc("a1", {100, 0}, {200, 100})},
         {},
         {.straight = 2, .arcs = 1, .nodes = 4}},
        {"a biarc's own ends are not nodes",
         {straight("s1", {0, 0}, {100, 0}), biarc("b1", {100, 0}, {300, 300})},
         {},
         {.straight = 1, .nodes = 2}},
        {"points compare exactly", {straight("s1", {0, 0}, {10, 0}), straight("s2", {10.000001, 0}, {20, 0})}, {},
         {.straight = 2, .nodes = 4}},
        {"stations by state",
         {},
         {station("a", StationState::normal), station("b", StationState::interchange),
          station("c", StationState::interchange), station("d", StationState::stepFreeTrain),
          station("e", StationState::stepFreePlatform)},
         {.stations = 5, .normal = 1, .interchange = 2, .stepFreeTrain = 1, .stepFreePlatform = 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapDataProvider map;
        map.segments = c.segments;
        map.stations = c.stations;
        EXPECT_EQ(countSceneStats(map), c.want);
    }
}

TEST(SceneStats, TheCacheCountsAgainOnlyAfterTheRevisionMoves)
{
    MapDataProvider map;
    map.segments = {straight("s1", {0, 0}, {10, 0})};
    // Moves the revision, which is what the cache compares; changing the segments alone doesn't
    // tell it anything.
    map.notifyListeners();
    SceneStatsCache cache;
    EXPECT_EQ(cache.get(map).straight, 1);
    // The same map at the same revision: the stored result is returned and counts stays at 1.
    EXPECT_EQ(cache.get(map).straight, 1);
    EXPECT_EQ(cache.counts(), 1);
    map.segments.push_back(straight("s2", {10, 0}, {20, 0}));
    map.notifyListeners();
    // The two straights share (10, 0), so the nodes are 0, 10 and 20 along the x axis.
    EXPECT_EQ(cache.get(map).nodes, 3);
    EXPECT_EQ(cache.counts(), 2);
    // Another document at the same revision is counted for itself.
    MapDataProvider other;
    // The first map was notified twice, so two calls bring this one to an equal revision. The
    // assertion below guards that, since the check means nothing with different revisions.
    other.notifyListeners();
    other.notifyListeners();
    ASSERT_EQ(other.revision(), map.revision());
    // A cache that compared revisions alone would hand back the first map's 2 straights here.
    EXPECT_EQ(cache.get(other).straight, 0);
    EXPECT_EQ(cache.counts(), 3);
}

// Adds to the shared page fixture a typed way to reach the footer.
struct PageFixture : test::EditorPageFixture {
    using EditorPageFixture::EditorPageFixture;
    // Gives null when the page has no HUD widget or one of another type, which the layout test
    // uses for "/mobile". It looks the widget up on each call, so ask again after a layout change
    // instead of keeping the old pointer.
    SceneStatsFooter* footer() const { return qobject_cast<SceneStatsFooter*>(page()->hudWidget()); }
};

TEST(SceneStatsFooter, AnEmptyMapShowsZerosPaddedToFour)
{
    PageFixture f;
    SceneStatsFooter* footer = f.footer();
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->form(), SceneStatsFooter::Form::desktop);
    EXPECT_EQ(footer->segmentsText(), "Segments:    0");
    EXPECT_EQ(footer->nodesText(), "Nodes:    0");
    EXPECT_EQ(footer->stationsText(), "Stations:    0");
    // Biarcs have no line of their own in the tooltip, in keeping with the counter, which leaves
    // them out.
    EXPECT_EQ(footer->segmentsTooltipLines(), (QStringList{"Straight:    0", "Arcs:    0"}));
    EXPECT_EQ(footer->stationsTooltipLines(),
              (QStringList{"Normal:    0", "Interchange:    0", "Step Free (Train):    0", "Step Free (Platform):    0"}));
    EXPECT_EQ(footer->viewText(), QStringLiteral("X: 0     \u00B7 Y: 0    "));
    EXPECT_EQ(footer->zoomLinkText(), "Zoom: 100%");
    EXPECT_EQ(footer->versionLink()->label()->text(), "2608-3a");
}

TEST(SceneStatsFooter, APanChangesTheViewLabelOnlyAndAnEditIsCountedOncePerTurn)
{
    PageFixture f;
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    EditorCoreState* page = f.page();
    SceneStatsFooter* footer = f.footer();
    // Opening the page may already have counted the document, so the checks below compare with
    // this baseline and not with zero.
    const std::int64_t counted = footer->cache().counts();
    const QString segments = footer->segmentsText();

    // The canvas reports its view (the pan negated) to the page.
    page->canvasState().jumpToViewport({12.4, -300.6}, 0.1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.footer(), footer); // the same footer, not a new one
    // The pan of (12.4, -300.6) is negated to (-12.4, 300.6) and then rounded, giving -12 and 301.
    EXPECT_EQ(footer->viewText(), QStringLiteral("X: -12   \u00B7 Y: 301  "));
    EXPECT_EQ(footer->zoomLinkText(), "Zoom:  10%");
    EXPECT_EQ(footer->cache().counts(), counted);
    EXPECT_EQ(footer->segmentsText(), segments);

    // Three changes in one turn: one count, after the turn.
    EditorDocument& d = f.app->document();
    // Lines at y = 0, 10 and 20 with no end in common, hence 3 segments and 6 nodes at the end.
    for (int i = 0; i < 3; ++i)
        d.engine.executeKind(CommandKind::addSegmentPath,
                             [&] { d.map.addLineSegment({0.0, 10.0 * i}, {100.0, 10.0 * i}); });
    // The edits are committed but the event loop hasn't run, so the footer must not have counted
    // yet. Counting on each commit would already show three more here.
    EXPECT_EQ(footer->cache().counts(), counted);
    QCoreApplication::processEvents();
    EXPECT_EQ(footer->cache().counts(), counted + 1);
    EXPECT_EQ(footer->segmentsText(), "Segments:    3");
    EXPECT_EQ(footer->nodesText(), "Nodes:    6");
}

TEST(SceneStatsFooter, LinksOpenTheReleasesFitTheViewOrDoNothing)
{
    // Only the release address is set to something recognisable; the click must append the
    // repository path to it.
    Endpoints endpoints = test::offlineEndpoints();
    endpoints.release = QStringLiteral("https://releases.example");
    PageFixture f({1280, 800}, "/standard", endpoints);
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    SceneStatsFooter* footer = f.footer();
    std::vector<QString> opened;
    // Swaps in a launcher that records the URL and reports success, so no browser opens. It refers
    // to the local list, which is why the previous launcher is put back before the test ends.
    const UrlLauncher previous = setUrlLauncher([&](const QString& url) {
        opened.push_back(url);
        return true;
    });

    QTest::mouseClick(footer->versionLink(), Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<QString>{"https://releases.example/Quorlin/Velloria/releases"}));
    QTest::mouseClick(footer->ownershipLink(), Qt::LeftButton);
    // Still the one URL from the version link: clicking the ownership line opens nothing.
    EXPECT_EQ(opened.size(), 1u);

    // The zoom link fits the map to the screen: the canvas starts its tween.
    MapCanvasState& canvas = f.page()->canvasState();
    // A 5000 by 3000 map doesn't fit a 1280 by 800 window at 100%, so fitting it must change the
    // view and there is something to animate.
    f.app->document().engine.executeKind(CommandKind::addSegmentPath,
                                         [&] { f.app->document().map.addLineSegment({0, 0}, {5000, 3000}); });
    // The canvas has to be at rest first; otherwise the wish for frames after the click would
    // prove nothing.
    ASSERT_FALSE(canvas.wantsFrames());
    QTest::mouseClick(footer->zoomLink(), Qt::LeftButton);
    EXPECT_TRUE(canvas.wantsFrames());

    setUrlLauncher(previous);
}

TEST(SceneStatsFooter, TheOwnershipLineShowsWithoutItsSignAndItsCardTheOtherLines)
{
    const QStringList notice = copyrightNoticeLines();
    // The indexes 0 to 2 below depend on exactly three lines.
    ASSERT_EQ(notice.size(), 3);
    EXPECT_TRUE(notice[0].startsWith(QChar(0x00A9)));
    PageFixture f;
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    SceneStatsFooter* footer = f.footer();
    EXPECT_EQ(footer->ownershipText(), notice[0].mid(1).trimmed());
    EXPECT_EQ(footer->ownershipCardLines(), (QStringList{notice[1], notice[2]}));

    // Hovering shows the card above the block, its bottom-left on the block's top-left.
    QTest::mouseMove(footer->ownershipLink(), QPoint(4, 4));
    // The enter event is sent straight to the card's trigger, so opening doesn't depend on the
    // platform producing one from the mouse move.
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(footer->ownershipCard(), &enter);
    QWidget* card = footer->ownershipCard()->shown();
    ASSERT_TRUE(card);
    QCoreApplication::processEvents();
    // Both positions are mapped into the root window's coordinates, since the card and the block
    // need not have the same parent.
    const QPoint block = footer->ownershipCard()->mapTo(&f.root, QPoint());
    const QRect cardRect(card->mapTo(&f.root, QPoint()), card->size());
    EXPECT_EQ(cardRect.left(), block.x());
    // QRect::bottom() is the last row inside the rectangle, so one more is the first row below it.
    // Equality means that the card touches the block with neither a gap nor an overlap.
    EXPECT_EQ(cardRect.bottom() + 1, block.y());
}

// At 900 logical pixels the standard page has its header and footer; at 899 it has neither, the overlay
// stack carries the compact footer at the bottom, and the page does not take the focus on its own.
TEST(SceneStatsFooter, TheStandardPageTurnsIntoTheTouchLayoutBelow900)
{
    struct Case {
        int width;
        bool touch;
    };
    // The two widths are neighbours around the limit: 900 still belongs to the desktop, 899 is the
    // first touch width.
    for (const Case c : {Case{900, false}, Case{899, true}}) {
        SCOPED_TRACE(c.width);
        PageFixture f({c.width, 700});
        f.root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
        QCoreApplication::processEvents();
        EditorCoreState* page = f.page();
        EXPECT_EQ(page->mobileOverlayMode(), c.touch);
        EXPECT_EQ(page->header() != nullptr, !c.touch);
        // The overlay stack with the tool bar is there in both: across the bottom on touch, at the left on
        // the desktop.
        ASSERT_TRUE(page->mobileOverlayStack());
        EXPECT_EQ(page->mobileOverlayStack()->placement(),
                  c.touch ? MobileOverlayStack::Placement::compact : MobileOverlayStack::Placement::desktop);
        SceneStatsFooter* footer = f.footer();
        ASSERT_TRUE(footer);
        EXPECT_EQ(footer->form(), c.touch ? SceneStatsFooter::Form::compact : SceneStatsFooter::Form::desktop);
        const QRect canvas(page->canvas()->mapTo(&f.root, QPoint()), page->canvas()->size());
        const QRect hud(footer->mapTo(&f.root, QPoint()), footer->size());
        // The footer ends on the window's last row in both layouts.
        EXPECT_EQ(hud.bottom() + 1, f.root.height());
        if (c.touch) {
            // The canvas fills the page; the footer lies over its bottom edge, under the tool bar rows.
            EXPECT_EQ(canvas, f.root.rect());
            // On touch the footer belongs to the overlay stack, not to the column under the
            // canvas.
            EXPECT_TRUE(page->mobileOverlayStack()->isAncestorOf(footer));
            // The compact form leaves out the position text that the desktop form shows.
            EXPECT_TRUE(footer->viewText().isEmpty());
            // Covers focus on a child as well as on the page itself; the class name in the message
            // tells which widget took it.
            EXPECT_FALSE(page->isAncestorOf(QApplication::focusWidget()) || page->hasFocus())
                << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "");
        } else {
            EXPECT_EQ(canvas.top(), page->header()->height());
            // The desktop parts stack without a gap. With a window 700 high and a footer of 30,
            // the footer starts at row 670 and the canvas ends at 669.
            EXPECT_EQ(canvas.bottom() + 1, hud.top());
            EXPECT_EQ(hud.height(), 30);
            EXPECT_TRUE(page->hasFocus() || page->isAncestorOf(QApplication::focusWidget()));
        }
    }

    // Crossing the width on a running page swaps the chrome and keeps the canvas.
    PageFixture f({1000, 700});
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    EditorCoreState* page = f.page();
    // Kept to compare the object itself: a rebuilt canvas would have another address and would
    // have lost its view and any running interaction.
    MapCanvas* canvas = page->canvas();
    f.root.resize(899, 700);
    // Lets the resize and the layout work that follows it finish before the page is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->mobileOverlayMode());
    EXPECT_FALSE(page->header());
    EXPECT_EQ(page->canvas(), canvas);
    f.root.resize(900, 700);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->mobileOverlayMode());
    EXPECT_TRUE(page->header());
    EXPECT_EQ(f.footer()->form(), SceneStatsFooter::Form::desktop);
    EXPECT_EQ(page->canvas(), canvas);
}

TEST(SceneStatsFooter, OtherLayoutsKeepTheirChromeAtAnyWidth)
{
    // 600 is well under the 900 limit, so these routes would switch too if the rule weren't
    // confined to "/standard".
    for (const char* route : {"/", "/professional", "/mobile"}) {
        SCOPED_TRACE(route);
        PageFixture f({600, 700}, route);
        EXPECT_FALSE(f.page()->mobileOverlayMode());
        // "/mobile" is the one route of the three without this footer.
        EXPECT_EQ(f.footer() != nullptr, std::string(route) != "/mobile");
    }
}

// The counts' tooltips are read against their surface in every scheme, dark and light: the text's
// darkest or lightest pixel stands out from the fill as readable text does (contrast ratio of at least 3).
TEST(SceneStatsFooter, TooltipTextStandsOutFromItsSurface)
{
    // Relative luminance from 0 for black to 1 for white. The contrast of two colours is (lighter
    // + 0.05) / (darker + 0.05), so black on white gives 1.05 / 0.05 = 21.
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            // Undoes the sRGB curve. A channel value of 10 is 0.0392 and takes the linear branch,
            // 11 is 0.0431 and takes the power.
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    PageFixture f({1280, 800}, "/");
    ASSERT_TRUE(f.showPastSplash({600, 300}));
    SceneStatsFooter* footer = f.footer();
    ASSERT_TRUE(footer);
    for (bool dark : {true, false}) {
        for (AppColorScheme scheme : {AppColorScheme::zinc, AppColorScheme::crimson, AppColorScheme::teal}) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + std::to_string(static_cast<int>(scheme)));
            // Mode and scheme change on the running page, so all six combinations go through the
            // same live restyling that a user triggers.
            f.app->settings().setDarkMode(dark);
            f.app->settings().setScheme(scheme);
            QCoreApplication::processEvents();
            // Moves the pointer off the footer first, so that the move onto the tooltip's child
            // below is a fresh hover in each round.
            test::moveTo(f.root, {600, 300});
            Tooltip* tip = f.footer()->segmentsTooltip();
            ASSERT_TRUE(tip);
            test::moveTo(*tip->child(), tip->child()->rect().center());
            // The tooltip doesn't open at once, so the test waits up to 3 seconds for it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return tip->shown() != nullptr; }, 3000));
            auto* surface = tip->shown()->findChild<TooltipContainer*>();
            // findChild searches only descendants, and the shown widget may be the container
            // itself.
            if (!surface)
                surface = qobject_cast<TooltipContainer*>(tip->shown());
            ASSERT_TRUE(surface);
            QTest::qWait(50);
            const QImage grab = surface->grab().toImage();
            // Inside the 1 px border and the rounded corners, in the top padding.
            const QRgb fill = grab.pixel(6, 4);
            const double fillL = luminance(fill);
            // 1.0 is the contrast of a colour with itself, the lowest possible value.
            double best = 1.0;
            for (int y = 4; y < grab.height() - 4; ++y)
                for (int x = 4; x < grab.width() - 4; ++x) {
                    // The 4 px margin keeps the border out of the scan, which could otherwise
                    // supply the contrast that the text lacks.
                    const double l = luminance(grab.pixel(x, y));
                    // Ordering the two luminances makes one formula serve dark text on light and
                    // light text on dark. On a black fill, text of luminance 0.1 gives 0.15 / 0.05
                    // = 3, just on the limit.
                    best = std::max(best, (std::max(l, fillL) + 0.05) / (std::min(l, fillL) + 0.05));
                }
            EXPECT_GE(best, 3.0) << "fill " << std::hex << fill;
        }
    }
}

} // namespace
} // namespace vel
