// The start layout on the real window at "/": header with the snapping controls and the title, the
// sidebar with the explorer and the five tabs, the tab that follows the selection, the gutter.

#include "pages/blender/blender_editor.h"

#include "editor_shared/chrome/blender_header.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/chrome/header_title_box.h"
#include "editor_shared/menu_lookup.h"
#include "rendering/canvas/ui_tasks.h"
#include "editor_shared/hud/scene_stats_footer.h"
#include "models/functions/canvas_object_alignment.h"
#include "models/functions/snap_engine_v2.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "pages/professional/widgets/explorer_panel.h"
#include "pages/professional/widgets/object_properties_panel.h"
#include "strale_ui/button.h"
#include "editor_shared/chrome/header_perf_metrics.h"
#include "strale_ui/editor_chrome.h"
#include "strale_ui/panel.h"
#include "strale_ui/theme/kit_fonts.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"
#include "strale_ui/tooltip.h"
#include "strale_ui/kit_test_support.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>

namespace vel {
namespace {

using Tab = BlenderWorkspace::Tab;

// Opens the editor at "/" in a 1600 by 1000 window and gives the tests shortcuts to its parts.
// Members are initialised in order, so the fixture exists before ready uses it. Tests must assert
// ready first, because the accessors go through the page without checking for null.
struct BlenderPage {
    test::EditorPageFixture f{{1600, 1000}, "/"};
    bool ready = f.showPastSplash({800, 500});

    EditorCoreState* page() const { return f.page(); }
    BlenderHeader* header() const { return qobject_cast<BlenderHeader*>(page()->header()); }
    BlenderWorkspace* workspace() const { return page()->findChild<BlenderWorkspace*>(); }
    MapCanvas* canvas() const { return page()->canvas(); }
    EditorDocument& doc() const { return f.app->document(); }

    // The move comes before the click so the canvas has seen the pointer at that place when the
    // button goes down. Settling afterwards lets the resulting updates finish before the caller
    // looks at the document.
    void clickCanvas(QPoint at, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseMove(canvas(), at);
        QTest::mouseClick(canvas(), Qt::LeftButton, modifiers, at);
        test::settle();
    }
    // Two straight pieces (150,150)→(350,150)→(350,350) with a station on each, then the select tool.
    void drawTwoPiecesWithStations()
    {
        // Snapping is off while drawing so the clicks land at the given pixels and are not pulled
        // to a grid or a neighbour. The settings are shared with the rest of the program, so they
        // are switched back on below.
        snapV2Settings().setEnabled(false);
        f.app->toolState().setActiveTool(MapTool::line);
        const QPoint points[] = {{150, 150}, {350, 150}, {350, 350}};
        // Each piece takes two clicks with a move to its midpoint between them, for example (250,
        // 150) for the first. The shared corner (350, 150) is therefore clicked twice: as the end
        // of one piece and as the start of the next.
        for (int i = 0; i < 2; ++i) {
            clickCanvas(points[i]);
            QTest::mouseMove(canvas(), (points[i] + points[i + 1]) / 2);
            clickCanvas(points[i + 1]);
        }
        f.app->toolState().setActiveTool(MapTool::station);
        // The stations go on the midpoints of the pieces, far from the ends. The first placed is
        // the horizontal one, and tests rely on that order when they take stations by index.
        clickCanvas({250, 150});
        clickCanvas({350, 250});
        f.app->toolState().setActiveTool(MapTool::select);
        snapV2Settings().setEnabled(true);
        f.app->selection().clearSelection();
        test::settle();
    }
    // One straight segment (200,200)→(400,200), drawn with the line tool.
    void drawOneSegment()
    {
        f.app->toolState().setActiveTool(MapTool::line);
        snapV2Settings().setEnabled(false);
        clickCanvas({200, 200});
        QTest::mouseMove(canvas(), {300, 200});
        clickCanvas({400, 200});
        f.app->toolState().setActiveTool(MapTool::select);
        snapV2Settings().setEnabled(true);
        test::settle();
    }
    // Looks the entry up in a freshly built menu and runs its callback directly, without opening
    // the menu. A failed assertion leaves only this helper, not the calling test.
    void runMenu(const char* group, const char* label)
    {
        const std::vector<AppMenuGroup> menu = page()->buildMenuDefinition();
        const AppMenuAction* action = test::menuAction(menu, group, label);
        ASSERT_TRUE(action && action->onSelected) << label;
        action->onSelected();
    }
    // Parks the pointer over the canvas after reading, so the next target gets a fresh hover and
    // not a tooltip still open from this one.
    QString tooltipText(QWidget* target)
    {
        const QString text = test::restingTooltipText(*target);
        test::moveTo(*canvas(), {600, 600});
        test::settle();
        return text;
    }
};

// Joins the labels of the HUD with a bar, so a search for one entry cannot match text that runs
// across two labels.
QString footerText(EditorCoreState* page)
{
    QStringList texts;
    for (auto* label : page->hudWidget()->findChildren<TextLabel*>())
        texts << label->text();
    return texts.join('|');
}

} // namespace

TEST(BlenderEditor, StartPageShowsHeaderSidebarAndFooter)
{
    loadKitFonts();
    BlenderPage p;
    ASSERT_TRUE(p.ready);
    BlenderHeader* header = p.header();
    ASSERT_TRUE(header);
    BlenderWorkspace* workspace = p.workspace();
    ASSERT_TRUE(workspace);
    test::settle();
    // The colour check below reads from this one image, so it must be taken after the page has
    // settled.
    const QImage grab = test::saveGrab(p.f.root, "blender_start_page.png");

    // A 30-px bar in the scheme's chrome colour, the snap group in its exact centre.
    EXPECT_EQ(header->height(), BlenderHeader::kHeight);
    EXPECT_EQ(header->mapTo(&p.f.root, QPoint()), QPoint(0, 0));
    const QColor chrome = toQColor(StraleTheme::of(header).colourScheme()[ColourRole::chrome]);
    const QWidget* drag = header->dragArea();
    EXPECT_TRUE(test::near(grab.pixelColor(drag->mapTo(&p.f.root, QPoint(20, 3))), chrome, 2));
    const QRect centre(header->centreControls()->mapTo(&p.f.root, QPoint()), header->centreControls()->size());
    // QRect::center works in whole pixels and can round by one, hence the tolerance. In the
    // 1600-pixel window the middle is 800.
    EXPECT_LE(std::abs(centre.center().x() - p.f.root.width() / 2), 1);
    EXPECT_EQ(header->fileTitle(), "Untitled");
    EXPECT_EQ(header->titleBox()->width(), BlenderHeader::kTitleWidth);
    // The centre rectangle is in window coordinates, so the drag area's x is taken off before
    // comparing. The metrics must begin to the right of the snap group and not overlap it.
    EXPECT_GT(header->perfMetrics()->geometry().left(), centre.right() - drag->x());
    ASSERT_TRUE(header->menuBar()->bar());

    // The sidebar: 320 wide, the explorer above, the strip and the inspector below.
    StraleShell* shell = workspace->shell();
    EXPECT_EQ(shell->panel(1)->width(), 320);
    EXPECT_TRUE(shell->panel(1)->isAncestorOf(workspace->explorer()));
    EXPECT_TRUE(shell->panel(2)->isAncestorOf(workspace->tabStrip()));
    EXPECT_EQ(workspace->tabStrip()->width(), BlenderWorkspace::kStripWidth);
    EXPECT_EQ(workspace->tab(), Tab::object);
    auto* inspector = qobject_cast<ObjectPropertiesPanel*>(workspace->panel(Tab::object));
    ASSERT_TRUE(inspector);
    EXPECT_TRUE(inspector->isVisible());
    // Groups of 2, 2 and 1: 4 px inside a group, 20 between groups.
    const auto top = [&](Tab t) { return workspace->tabButton(t)->mapTo(workspace->tabStrip(), QPoint()).y(); };
    // The distance between two tabs is the top of the lower one minus the bottom of the upper one.
    // The 3-pixel tolerance still tells the 4-pixel gap inside a group from the 20-pixel gap
    // between groups.
    const auto bottom = [&](Tab t) { return top(t) + workspace->tabButton(t)->height(); };
    EXPECT_NEAR(top(Tab::lines) - bottom(Tab::canvas), 4, 3);
    EXPECT_NEAR(top(Tab::object) - bottom(Tab::lines), 20, 3);
    EXPECT_NEAR(top(Tab::script) - bottom(Tab::object), 4, 3);
    EXPECT_NEAR(top(Tab::agent) - bottom(Tab::script), 20, 3);
    // The footer at the bottom.
    EXPECT_TRUE(qobject_cast<SceneStatsFooter*>(p.page()->hudWidget()));

    // Tooltips after the hover wait.
    const std::pair<QWidget*, const char*> tips[] = {
        {header->snapButton(), "Snapping"},
        {header->snapTargetsButton(), "Snap targets"},
        {header->arcsButton(), "Continuous arcs"},
        {workspace->tabButton(Tab::canvas), "Canvas"},
        {workspace->tabButton(Tab::lines), "Lines"},
        {workspace->tabButton(Tab::object), "Object Properties"},
        {workspace->tabButton(Tab::script), "Script"},
        {workspace->tabButton(Tab::agent), "Agent"},
    };
    for (const auto& [target, text] : tips) {
        SCOPED_TRACE(text);
        // The tab's tooltip wraps its whole tab, the button sits inside.
        QWidget* hovered = target;
        // Climbs until the parent is a Tooltip, which leaves the widget the tooltip wraps. Without
        // such a parent the climb ends at the top-level window, where the parent is null.
        while (hovered->parentWidget() && !qobject_cast<Tooltip*>(hovered->parentWidget()))
            hovered = hovered->parentWidget();
        EXPECT_EQ(p.tooltipText(hovered), text);
    }
}

TEST(BlenderEditor, TitleCarriesTheUnsavedMark)
{
    BlenderPage p;
    ASSERT_TRUE(p.ready);
    p.drawOneSegment();
    ASSERT_EQ(p.doc().map.segments.size(), 1u);
    EXPECT_EQ(p.header()->fileTitle(), "Untitled*");
    EXPECT_TRUE(footerText(p.page()).contains("Segments:    1"));
    EXPECT_TRUE(footerText(p.page()).contains("Nodes:    2"));
    // A single undo must remove the whole segment, though drawing it took two clicks. Being back
    // at the state the map started in also takes the star off the title.
    QTest::keyClick(p.page(), Qt::Key_Z, Qt::ControlModifier);
    test::settle();
    EXPECT_EQ(p.doc().map.segments.size(), 0u);
    EXPECT_EQ(p.header()->fileTitle(), "Untitled");
}

// Save As puts the chosen file's name in the title and drops the mark; the title's text is the muted sans
// line at weight 450 with 0.3 px between letters.
TEST(BlenderEditor, SaveAsPutsTheFileNameInTheTitle)
{
    // Declared before the page, so it is destroyed after it: the folder still exists while the
    // page shuts down.
    QTemporaryDir dir;
    BlenderPage p;
    ASSERT_TRUE(p.ready);
    p.drawOneSegment();
    ASSERT_EQ(p.header()->fileTitle(), "Untitled*");
    // The fake dialog takes its answer from this list, so it has to be filled before the menu
    // entry runs.
    p.f.dialogs.saveAnswers.push_back(dir.filePath("m.vel").toStdString());
    p.runMenu("File", "Save As...");
    // The save finishes through queued tasks, so the condition drains them on each poll. The new
    // title is the sign that it is done, with five seconds as the limit.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        drainUiTasks();
        return p.header()->fileTitle() == "m.vel";
    }, 5000));
    EXPECT_FALSE(p.page()->hasUnsavedChanges());
    EXPECT_EQ(p.f.dialogs.saveCount, 1);

    const TextStyle style = p.header()->titleBox()->label()->resolvedStyle();
    EXPECT_EQ(style.weight, 450);
    EXPECT_EQ(style.letterSpacing, 0.3);
    EXPECT_EQ(style.family, std::string(kSansFamily));
    EXPECT_EQ(style.colour, StraleTheme::of(p.header()).colourScheme()[ColourRole::mutedForeground]);
    // The spacing widens the line: 0.3 px per character.
    TextStyle plain = style;
    // Leaves the spacing unset, so both measurements use the same font apart from that one
    // property.
    plain.letterSpacing.reset();
    const QString title = p.header()->fileTitle();
    const double spaced = QFontMetricsF(fontForStyle(style)).horizontalAdvance(title);
    const double unspaced = QFontMetricsF(fontForStyle(plain)).horizontalAdvance(title);
    // "m.vel" has 5 characters, so the spaced line should be 5 * 0.3 = 1.5 px wider. The
    // half-pixel tolerance would still expose spacing that was not applied at all.
    EXPECT_NEAR(spaced - unspaced, 0.3 * title.size(), 0.5);

    // A canvas setting changed outside the history marks the title too.
    p.doc().canvas.setCanvasWidth(500);
    test::settle();
    EXPECT_EQ(p.header()->fileTitle(), "m.vel*");
}

TEST(BlenderEditor, SnapSwitchesFollowTheSettingsBothWays)
{
    BlenderPage p;
    ASSERT_TRUE(p.ready);
    BlenderHeader* header = p.header();
    SnapV2Settings& snap = snapV2Settings();
    // The settings are shared between tests, so the starting state is asserted and not assumed.
    ASSERT_TRUE(snap.enabled());
    EXPECT_EQ(header->snapButton()->style().variance, ButtonVariance::primary);
    EXPECT_EQ(header->arcsButton()->style().variance, ButtonVariance::primary);
    EXPECT_EQ(header->snapTargetsButton()->style().variance, ButtonVariance::outline);

    test::click(*header->snapButton(), header->snapButton()->rect().center());
    EXPECT_FALSE(snap.enabled());
    // The main switch only masks the single kinds of snapping. Their own flags must stay on, or
    // switching snapping back on would not restore the earlier choice.
    EXPECT_TRUE(snap.gridSnap() && snap.sideSnap() && snap.continuousArcs());
    EXPECT_EQ(header->snapButton()->style().variance, ButtonVariance::secondary);
    // Arcs can be toggled while snapping as a whole is off. When off, this button falls back to
    // the outline look, whereas the main one becomes secondary.
    test::click(*header->arcsButton(), header->arcsButton()->rect().center());
    EXPECT_FALSE(snap.continuousArcs());
    EXPECT_EQ(header->arcsButton()->style().variance, ButtonVariance::outline);
    // Changes made elsewhere show at once.
    snap.setEnabled(true);
    snap.setContinuousArcs(true);
    EXPECT_EQ(header->snapButton()->style().variance, ButtonVariance::primary);
    EXPECT_EQ(header->arcsButton()->style().variance, ButtonVariance::primary);
    // Snap settings belong to the editor and not to the map, so none of these changes may become
    // an undo step.
    EXPECT_FALSE(p.f.app->history().canUndo());
}

TEST(BlenderEditor, SnapPopoverSwitchesGapFieldAndClosing)
{
    loadKitFonts();
    BlenderPage p;
    ASSERT_TRUE(p.ready);
    BlenderHeader* header = p.header();
    Button* targets = header->snapTargetsButton();
    test::click(*targets, targets->rect().center());
    test::settle();
    ASSERT_TRUE(header->popoverOpen());
    EXPECT_EQ(targets->style().variance, ButtonVariance::primary);
    QWidget* popover = header->popover();
    ASSERT_TRUE(popover);
    test::saveGrab(p.f.root, "blender_snap_popover.png");
    EXPECT_EQ(popover->width(), BlenderHeader::kPopoverWidth);
    const QRect button(targets->mapTo(&p.f.root, QPoint()), targets->size());
    const QRect box(popover->mapTo(&p.f.root, QPoint()), popover->size());
    // QRect::bottom is the last row inside the rectangle, so one more is taken off to count the
    // free rows. A bottom of 25 and a popover starting at 30 leave rows 26 to 29, a gap of 4.
    EXPECT_EQ(box.top() - button.bottom() - 1, BlenderHeader::kPopoverGap);

    QStringList labels;
    for (auto* label : popover->findChildren<TextLabel*>())
        labels << label->text();
    for (const char* text : {"Snap Base", "Edges", "Centres", "Snap Target", "Increment", "Grid", "Angle", "Geometry",
                             "Side", "Endpoint", "Intersection", "Object Alignment", "Spacing", "Stations",
                             "On Screen Only"})
        EXPECT_TRUE(labels.contains(text)) << text;
    TextField* gap = header->gapField();
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->text(), "10.0");
    EXPECT_FALSE(objectAlignmentSettings().gridSnap());

    // The gap follows what is typed; what is no number leaves it.
    struct Case {
        const char* typed;
        bool submit;
        // The gap after each typed character, with one more entry after Return when submit is set.
        std::vector<double> gaps;
        const char* shown;
    };
    // Typing applies plain numbers at once, and Return evaluates an expression: "2*4" stays at 2
    // until it is submitted and then gives 8. A negative value is held at 0 while the field still
    // shows what was typed. "nan" and "inf" are refused although many number parsers accept them.
    const Case cases[] = {
        {"12", false, {1, 12}, "12"},
        {"-5", false, {5, 0}, "-5"}, // a lone sign is no number yet
        {"2*4", true, {2, 2, 2, 8}, "8"},
        {"abc", false, {5, 5, 5}, "abc"},
        {"nan", false, {5, 5, 5}, "nan"},
        {"inf", false, {5, 5, 5}, "inf"},
    };
    QLineEdit* edit = gap->lineEdit();
    ASSERT_TRUE(edit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A known value of 5 before each case makes a refused character visible as an unchanged 5
        // in the list.
        snapV2Settings().setSideSnapGap(5);
        edit->setFocus();
        edit->selectAll();
        // Empties the field first. The "abc" row expects 5 after its first letter, so neither the
        // empty text nor the letter may change the gap.
        QTest::keyClick(edit, Qt::Key_Backspace);
        std::vector<double> seen;
        for (const QChar ch : QString::fromLatin1(c.typed)) {
            QTest::keyClicks(edit, QString(ch));
            seen.push_back(snapV2Settings().sideSnapGap());
        }
        if (c.submit) {
            QTest::keyClick(edit, Qt::Key_Return);
            seen.push_back(snapV2Settings().sideSnapGap());
        }
        EXPECT_EQ(seen, c.gaps);
        EXPECT_EQ(gap->text(), c.shown);
    }
    // Scrubbing writes one decimal.
    gap->clearFocus();
    // Takes the focus out of the field, so the scrub below starts from a field that is no longer
    // being edited.
    p.canvas()->setFocus();
    test::settle();
    snapV2Settings().setSideSnapGap(10);
    gap->setText("10.0");
    gap->scrubPointerDown({10, 10});
    // Eight pixels raise the gap from 10.0 to 10.4, which is 0.05 per pixel.
    gap->applyScrubDelta(8);
    gap->scrubPointerUp();
    EXPECT_EQ(gap->text(), "10.4");
    EXPECT_NEAR(snapV2Settings().sideSnapGap(), 10.4, 1e-9);

    // Side off: no field; on again: there at once.
    snapV2Settings().setSideSnap(false);
    test::settle();
    // The header is asked again and the earlier pointer is not reused, because the field goes away
    // with the Side switch and may be a different object when it returns.
    EXPECT_FALSE(header->gapField());
    snapV2Settings().setSideSnap(true);
    test::settle();
    EXPECT_TRUE(header->gapField());

    // A click outside closes it and reaches nothing beneath.
    p.f.app->toolState().setActiveTool(MapTool::line);
    // With the line tool active, a click that got through to the canvas would go to drawing. The
    // checks below want the popover closed, no segment and no undo step.
    test::click(*p.canvas(), {300, 300});
    test::settle();
    EXPECT_FALSE(header->popoverOpen());
    EXPECT_TRUE(p.doc().map.segments.empty());
    EXPECT_FALSE(p.f.app->history().canUndo());
    p.f.app->toolState().setActiveTool(MapTool::select);
    // The button again closes it.
    test::click(*targets, targets->rect().center());
    test::settle();
    ASSERT_TRUE(header->popoverOpen());
    // This click lands outside the popover but on the button that opened it. The result must be a
    // closed popover, not one that closes and opens again.
    test::click(*targets, targets->rect().center());
    test::settle();
    EXPECT_FALSE(header->popoverOpen());
    EXPECT_EQ(targets->style().variance, ButtonVariance::outline);
    // Puts the shared gap back to 10, the value this test found at its start, so that later tests
    // see it too.
    snapV2Settings().setSideSnapGap(10);
}

TEST(BlenderEditor, TabsFollowTheSelectionAndKeepTheirPanels)
{
    loadKitFonts();
    BlenderPage p;
    ASSERT_TRUE(p.ready);
    p.drawTwoPiecesWithStations();
    ASSERT_EQ(p.doc().map.stations.size(), 2u);
    ASSERT_EQ(p.doc().map.segments.size(), 2u);
    BlenderWorkspace* w = p.workspace();
    SelectionProvider& selection = p.f.app->selection();
    // The ids follow the order of placing: s1 is the station at (250, 150) and s2 the one at (350,
    // 250). The click positions in the table depend on this.
    const std::string s1 = p.doc().map.stations[0]->id;
    const std::string s2 = p.doc().map.stations[1]->id;


    // Changes the tab as a user would, through its button, so a press on the tab already shown is
    // exercised as well.
    const auto press = [&](Tab tab) {
        test::click(*w->tabButton(tab), w->tabButton(tab)->rect().center());
        test::settle();
    };
    struct Case {
        const char* name;
        Tab before;
        std::function<void()> setUp;
        std::function<void()> action;
        Tab after;
    };
    // The Object tab comes forward when a click leaves a different single object selected.
    // Clicking the same station again, adding a second one, narrowing three nodes to one, or
    // clearing the selection leaves the user's tab alone.
    const Case cases[] = {
        {"lines, nothing selected, click a station", Tab::lines, [&] { selection.clearSelection(); },
         [&] { p.clickCanvas({250, 150}); }, Tab::object},
        {"one station, click another station", Tab::canvas, [&] { selection.selectStation(s1); },
         [&] { p.clickCanvas({350, 250}); }, Tab::object},
        {"one station, click it again", Tab::canvas, [&] { selection.selectStation(s1); },
         [&] { p.clickCanvas({250, 150}); }, Tab::canvas},
        {"one station, click a segment", Tab::canvas, [&] { selection.selectStation(s1); },
         [&] {
             // The point is one pixel below the first piece and 50 pixels left of its station, so
             // the segment is what gets hit. The pause lets the canvas register the hover before
             // the click.
             QTest::mouseMove(p.canvas(), {200, 151});
             QTest::qWait(200);
             p.clickCanvas({200, 151});
         },
         Tab::object},
        // The canvas adds to the selection with Ctrl.
        {"one station, Ctrl-click a second", Tab::canvas, [&] { selection.selectStation(s1); },
         [&] { p.clickCanvas({350, 250}, Qt::ControlModifier); }, Tab::canvas},
        {"three nodes to one", Tab::lines,
         [&] { selection.setMultiSelection(IdSet({"a", "b", "c"}), {}, {}); },
         [&] { selection.setMultiSelection(IdSet({"a"}), {}, {}); }, Tab::lines},
        {"clear the selection", Tab::lines, [&] { selection.selectStation(s1); },
         [&] { selection.clearSelection(); }, Tab::lines},
        {"click on empty canvas", Tab::canvas, [&] { selection.selectStation(s1); },
         [&] { p.clickCanvas({700, 600}); }, Tab::canvas},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The selection is prepared before the tab is pressed, because selecting can itself bring
        // another tab forward. Pressing afterwards fixes the starting tab, and the assertion
        // confirms it before the action runs.
        c.setUp();
        test::settle();
        press(c.before);
        ASSERT_EQ(w->tab(), c.before);
        c.action();
        test::settle();
        EXPECT_EQ(w->tab(), c.after);
        if (std::string(c.name) == "one station, Ctrl-click a second") {
            // An unchanged tab alone would also pass if the Ctrl-click had missed, so the count
            // proves that the second station was added.
            EXPECT_EQ(selection.selectedStationIds().size(), 2u);
        }
        if (std::string(c.name) == "one station, click a segment") {
            EXPECT_EQ(selection.selectedSegmentIds().size(), 1u);
        }
        // Matches names that begin with "lines", which picks out the first row, so one image of
        // the switched tab is saved.
        if (c.after == Tab::object && std::string(c.name).rfind("lines", 0) == 0)
            test::saveGrab(p.f.root, "blender_after_auto_switch.png");
    }

    // The panels are made once; a hidden one keeps its state; the selected tab ignores presses.
    const QPointer<QWidget> canvasPanel = w->panel(Tab::canvas);
    press(Tab::canvas);
    EXPECT_TRUE(canvasPanel->isVisible());
    press(Tab::script);
    EXPECT_FALSE(canvasPanel->isVisible());
    press(Tab::script);
    EXPECT_EQ(w->tab(), Tab::script);
    press(Tab::canvas);
    // The QPointer turns null if its widget is destroyed, so this fails both for a panel that was
    // rebuilt and for one that was deleted while hidden.
    EXPECT_EQ(w->panel(Tab::canvas), canvasPanel.data());
}

TEST(BlenderEditor, GutterStopsAtBothEnds)
{
    BlenderPage p;
    ASSERT_TRUE(p.ready);
    StraleShell* shell = p.workspace()->shell();
    QWidget* handle = shell->gutterHandle();
    const QPoint mid = handle->rect().center();
    const auto drag = [&](int dx) {
        test::press(*handle, mid);
        // Moves go to the window, not to the handle, since the pointer leaves the narrow handle at
        // once. The halfway step makes this a drag with more than one movement, as with a real
        // mouse.
        QTest::mouseMove(handle->window()->windowHandle(), test::inWindow(*handle, mid + QPoint(dx / 2, 0)));
        QTest::mouseMove(handle->window()->windowHandle(), test::inWindow(*handle, mid + QPoint(dx, 0)));
        test::release(*handle, mid + QPoint(dx, 0));
        test::settle();
    };
    drag(-5000);
    // The distance is far beyond the window, so the limit decides the result. The canvas side
    // keeps its minimum of 100 and 15 pixels are left between the panels: a shell 1600 wide would
    // give the sidebar 1485.
    EXPECT_EQ(shell->panel(1)->width(), shell->width() - 115);
    EXPECT_EQ(shell->panel(0)->width(), 100);
    // The press point is relative to the handle, so it still hits after the first drag has moved
    // it. This time the sidebar is the one that stops at 100.
    drag(5000);
    EXPECT_EQ(shell->panel(1)->width(), 100);
    // Shrinking the window must not push the sidebar below the minimum it has just reached.
    p.f.root.resize(200, 600);
    test::settle();
    EXPECT_EQ(shell->panel(1)->width(), 100);
}

} // namespace vel
