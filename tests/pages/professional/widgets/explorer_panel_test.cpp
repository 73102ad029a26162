// The explorer panel in a shown window on a fake clock: its root row, stripes and sizes, what a click,
// a double and a triple click do, Shift ranges and Ctrl toggles, object picks, in-place rename with the
// command each commit makes, the painted highlight, guides and eye, and the keys its fields keep.

#include "pages/professional/widgets/explorer_panel.h"

#include "history/command_engine.h"
#include "history/editor_document.h"
#include "json/write.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "pages/professional/explorer_fixture.h"
#include "platform/clock.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/menu.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <cmath>

namespace vel {
namespace {

// Holds a document, a filled scene and a shown panel for one test. Declaration order matters: the
// document takes the clock, the scene fills the document's map, and the window is declared after
// them so that it is destroyed before the data its panel refers to.
struct PanelFixture {
    FakeClock clock;
    EditorDocument doc{clock};
    test::ExplorerScene scene{doc.map};
    StraleApp root;
    QWidget* page = new QWidget;
    ExplorerPanel* panel = nullptr;
    std::vector<std::string> opened;

    explicit PanelFixture(DensityMode density = DensityMode::compact, QSize size = {320, 400})
        : root(test::makeTheme(AppColorScheme::zinc, false, density))
    {
        root.setPage(page);
        panel = new ExplorerPanel({doc.map, doc.selection, doc.geometry, doc.engine, &clock},
                                  [this](const std::string& id) { opened.push_back(id); }, page);
        // The window is larger than the panel's default 320 x 400, which leaves room beside and
        // below it for presses that must land outside the panel.
        test::showWindow(root, {500, 600});
        panel->setGeometry(0, 0, size.width(), size.height());
        turn();
        // Qt gives keyboard focus only within the active window, so the tests that check focus or
        // type into a field depend on this activation.
        root.activateWindow();
        (void)QTest::qWaitForWindowActive(&root);
    }
    QWidget* viewport() const { return panel->list()->viewport(); }
    // One event-loop turn of the panel: posted rebuilds and focus requests, and Qt's own events.
    void turn()
    {
        clock.flush();
        test::settle();
    }
    // Aims at the middle of the label cell, clear of the chevron and the eye. The clock does not
    // move, so the multi-click window is still open on return and another call counts as the next
    // click of the same series.
    void click(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(viewport(), Qt::LeftButton, modifiers, panel->labelCell(row).center());
    }
    // A click, then the multi-click window passing.
    void clickAndWait(int row, Qt::KeyboardModifiers modifiers = {})
    {
        click(row, modifiers);
        // Without this wait the selection has not happened yet, and a following click would be
        // taken as a second one.
        clock.advance(ExplorerPanel::kMultiClickMillis);
        turn();
    }
    // Searches the rows now shown and returns −1 for an item that is absent, filtered out or
    // inside a collapsed container. Keys are a kind prefix and an id: "s:" station, "g:" segment,
    // "x:" script, "c:" collection, "p:" prefab, "i:" canvas object. An index goes stale as soon
    // as the rows are rebuilt, so look it up again after a change.
    int rowOf(const std::string& key)
    {
        for (int i = 0; i < static_cast<int>(panel->visibleRows().size()); ++i)
            if (panel->rowKey(i) == key)
                return i;
        return -1;
    }
    std::vector<std::string> selectedStations() const
    {
        // The local set lets both iterators come from one object. The vector keeps the set's own
        // order, which the tests compare as well: Beta comes before Alpha after a click on Beta
        // and a range down to Alpha.
        const IdSet ids = doc.selection.selectedStationIds();
        return {ids.begin(), ids.end()};
    }
    std::vector<std::string> selectedSegments() const
    {
        const IdSet ids = doc.selection.selectedSegmentIds();
        return {ids.begin(), ids.end()};
    }
    // Grabs the viewport alone, so pixel coordinates in the image are the same as those of the row
    // and cell rectangles.
    QImage grab() { return test::grabImage(*viewport()); }

    // ---- Menus
    void rightClick(const std::string& key)
    {
        // The row is looked up at the moment of the press, so a key stays usable after earlier
        // steps moved the rows.
        QTest::mouseClick(viewport(), Qt::RightButton, {}, panel->labelCell(rowOf(key)).center());
        turn();
    }
    // The context menu is a barrier widget with the menu group somewhere inside it. Null means
    // that no menu is open, and labels() then returns an empty list.
    MenuGroup* menu() const { return panel->contextMenu() ? panel->contextMenu()->findChild<MenuGroup*>() : nullptr; }
    // Dividers appear as "-", so one comparison covers the entries, their order and the grouping.
    static std::vector<QString> labels(MenuGroup* group)
    {
        std::vector<QString> out;
        for (MenuEntry* entry : group ? group->entries() : std::vector<MenuEntry*>{})
            out.push_back(entry->item().isDivider() ? QStringLiteral("-") : entry->item().button()->label);
        return out;
    }
    void choose(MenuGroup* group, const QString& label)
    {
        // A fatal assertion in a helper returns from the helper only. The calling test runs on and
        // fails again at its own checks.
        ASSERT_TRUE(group);
        for (MenuEntry* entry : group->entries())
            if (!entry->item().isDivider() && entry->item().button()->label == label) {
                QTest::mouseClick(entry, Qt::LeftButton);
                turn();
                // Return at once: choosing an entry can close the menu whose entries this loop is
                // walking.
                return;
            }
        FAIL() << label.toStdString();
    }
    void closeMenu()
    {
        if (QWidget* barrier = panel->contextMenu())
            QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(1, 1));
        turn();
    }
    // One executed command raises this by one. Comparing with a value read beforehand shows that
    // an action was a single undo step, or that it recorded nothing.
    std::int64_t version() const { return doc.engine.currentVersion(); }

    // ---- Drags: press on the row's label, pass the drag distance, then go to the point.
    void pressAndPull(int row)
    {
        const QPoint from = panel->labelCell(row).center();
        QTest::mousePress(viewport(), Qt::LeftButton, {}, from);
        // The button stays down on return. Each call needs a release() after it, or the press
        // carries over into the next step.
        QTest::mouseMove(viewport(), from + QPoint(0, 12));
    }
    void hover(QPoint at) { QTest::mouseMove(viewport(), at); }
    // Takes the turn that hover() leaves out: a drop changes the map, and the rows follow only
    // when the posted rebuild has run.
    void release(QPoint at)
    {
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at);
        turn();
    }
    QPoint centreOf(const std::string& key) { return panel->labelCell(rowOf(key)).center(); }
    // The root row is not among the visible rows and so has no label cell. It is the first row of
    // the scrolled content: at the compact height of 22 its middle is y = 11, less the scroll
    // offset.
    QPoint rootCentre() const { return {60, panel->rowHeight() / 2 - panel->list()->verticalScrollBar()->value()}; }
};

TEST(ExplorerPanel, RootTitleStripesAndSizesFollowTheFileAndDensity)
{
    struct Case {
        std::optional<QString> file;
        QString title;
    };
    PanelFixture f;
    // The title drops the folder and extension, turns "_" and "-" into spaces and capitalises each
    // word.
    for (const Case& c : {Case{std::nullopt, "Untitled"}, Case{QStringLiteral("/maps/my_metro-map.vel"), "My Metro Map"}}) {
        f.panel->setFileName(c.file);
        EXPECT_EQ(f.panel->rootTitle(), c.title);
    }
    struct Sizes {
        DensityMode density;
        int row, leading, trailing;
    };
    for (const Sizes& s : {Sizes{DensityMode::compact, 22, 4, 10}, Sizes{DensityMode::normal, 30, 8, 14}}) {
        PanelFixture g(s.density, {320, 600});
        SCOPED_TRACE(s.row);
        EXPECT_EQ(g.panel->rowHeight(), s.row);
        // Row indices start below the root row, so row 0 has its top one row height down.
        EXPECT_EQ(g.panel->rowRect(0).top(), s.row);
        // Row 0 is "A" at depth 1: chevron after the leading inset and one indent; eye before the trailing inset.
        EXPECT_EQ(g.panel->chevronCell(0).left(), s.leading + 18);
        // QRect::right() is the last column inside the rectangle, one less than left + width,
        // hence the + 1.
        EXPECT_EQ(g.panel->eyeCell(0).right() + 1, g.viewport()->width() - s.trailing);
        // Stripes alternate from the root row (even) down to the bottom of the view, past the last row.
        const QImage image = g.grab();
        const auto theme = test::makeTheme(AppColorScheme::zinc, false, s.density);
        const QColor even = test::role(theme, ColourRole::sidePanel);
        const QColor odd = test::role(theme, ColourRole::sidePanelAlt);
        // If the two roles had the same colour, the alternation below would pass whatever was
        // painted.
        ASSERT_NE(even, odd);
        // Integer division leaves out a cut-off stripe at the bottom. Each stripe is sampled one
        // pixel in from its left and top edges, clear of chevrons and text; in compact, item 3 is
        // read at y = 3 x 22 + 1 = 67 and must be odd.
        const int items = image.height() / s.row;
        ASSERT_GT(items, 13); // 11 rows, the root and fillers
        for (int item = 0; item < items; ++item)
            EXPECT_TRUE(test::near(image.pixelColor(1, item * s.row + 1), item % 2 ? odd : even, 1)) << item;
    }
}

TEST(ExplorerPanel, ClicksSelectLaterAndCountDoubleAndTripleClicks)
{
    PanelFixture f;
    const int gamma = f.rowOf("s:st_gamma");
    const int seg = f.rowOf("g:seg_1");
    const int script = f.rowOf("x:" + f.scene.script);

    // A single click selects 300 ms later.
    f.click(gamma);
    // The limit is exact: nothing at 299 ms, the selection at 300. Advancing the fake clock runs
    // the timer by itself, without a turn of the event loop.
    f.clock.advance(299);
    EXPECT_TRUE(f.selectedStations().empty());
    f.clock.advance(1);
    EXPECT_EQ(f.selectedStations(), std::vector<std::string>{"st_gamma"});

    // Two clicks within 300 ms never run the single click: they rename with the item's own name.
    f.doc.selection.clearSelection();
    f.click(seg);
    // The second click comes at 200 ms and the clock then runs on to 500, past the 300 ms at which
    // the first click alone would have selected.
    f.clock.advance(200);
    f.click(seg);
    f.clock.advance(ExplorerPanel::kMultiClickMillis);
    f.turn();
    EXPECT_TRUE(f.selectedSegments().empty());
    EXPECT_EQ(f.panel->renamingKey(), "g:seg_1");
    EXPECT_EQ(f.panel->renameField()->text(), QString()); // the stored name, not "Line 1 — seg 1"
    f.panel->cancelRename();

    // A double click on a script opens it; the third click renames at once, a script too.
    f.click(script);
    f.click(script);
    // A double click also waits for the window to close, since a third click may still turn it
    // into a rename.
    f.clock.advance(ExplorerPanel::kMultiClickMillis);
    EXPECT_EQ(f.opened, std::vector<std::string>{f.scene.script});
    EXPECT_EQ(f.doc.selection.selectedScriptId(), f.scene.script);
    f.click(script);
    f.click(script);
    f.click(script);
    // Checked before the clock moves, because the third click does not wait.
    EXPECT_EQ(f.panel->renamingKey(), "x:" + f.scene.script);
    f.clock.advance(1000);
    // Still the one opening from before: the third click also dropped the pending double click,
    // even after a long wait.
    EXPECT_EQ(f.opened.size(), 1u);
}

TEST(ExplorerPanel, ShiftAddsARangeFromTheAnchorAndCtrlToggles)
{
    PanelFixture f;
    // Rows: 0 A, 1 B, 2 Beta, 3 Alpha, 4 Prefab.001, 5 Text Label 1, 6 Gamma, 7 seg 1, 8 Main, 9 biarc, 10 script.
    f.doc.selection.setMultiSelection(IdSet{"node_1"}, {}, {}, IdSet{"txt_label"});
    f.clickAndWait(2);
    EXPECT_EQ(f.selectedStations(), std::vector<std::string>{"st_beta"});
    // Puts the object back beside the station, so that the range has something to drop.
    f.doc.selection.toggleImageSelection("txt_label");
    // Rows 2 to 7 also span the prefab and the text label. A range takes only stations and
    // segments, so it yields Beta, Alpha, Gamma and seg 1.
    f.clickAndWait(7, Qt::ShiftModifier);
    EXPECT_EQ(f.selectedStations(), (std::vector<std::string>{"st_beta", "st_alpha", "st_gamma"}));
    EXPECT_EQ(f.selectedSegments(), std::vector<std::string>{"seg_1"});
    EXPECT_TRUE(f.doc.selection.selectedImageIds().empty());
    EXPECT_TRUE(f.doc.selection.selectedNodeIds().empty());
    // The next range starts at row 2 again and adds to what is selected.
    f.clickAndWait(9, Qt::ShiftModifier);
    EXPECT_EQ(f.selectedSegments(), (std::vector<std::string>{"seg_1", "seg_main", "biarc_1"}));
    // Ctrl toggles a station out and back; the modifiers are those held at the click.
    f.click(6, Qt::ControlModifier);
    f.clock.advance(ExplorerPanel::kMultiClickMillis);
    EXPECT_EQ(f.selectedStations(), (std::vector<std::string>{"st_beta", "st_alpha"}));
    // Modifiers on containers and objects play no part.
    f.clickAndWait(5, Qt::ShiftModifier);
    EXPECT_EQ(f.doc.selection.selectedImageId(), "txt_label");
    EXPECT_TRUE(f.selectedStations().empty());
    f.clickAndWait(0, Qt::ControlModifier);
    EXPECT_EQ(f.doc.selection.selectedCollectionId(), f.scene.a);
}

TEST(ExplorerPanel, AnObjectPickCompletesOnAScriptAndOtherwiseCancels)
{
    PanelFixture f;
    std::vector<std::string> picked;
    const int script = f.rowOf("x:" + f.scene.script);
    // The selected station is the control: neither a completed nor a cancelled pick may change the
    // selection.
    f.doc.selection.selectStation("st_alpha");
    f.doc.selection.beginObjectPick("script", [&](const std::string& id) { picked.push_back(id); });
    f.clickAndWait(script);
    EXPECT_EQ(picked, std::vector<std::string>{f.scene.script});
    EXPECT_EQ(f.selectedStations(), std::vector<std::string>{"st_alpha"});

    f.doc.selection.beginObjectPick("script", [&](const std::string& id) { picked.push_back(id); });
    // A station does not fit a script pick. The click ends the pick without calling back and is
    // used up by that, so Gamma is not selected either.
    f.clickAndWait(f.rowOf("s:st_gamma"));
    EXPECT_FALSE(f.doc.selection.objectPickTarget());
    EXPECT_EQ(f.selectedStations(), std::vector<std::string>{"st_alpha"});

    f.doc.selection.beginObjectPick("prefab", [&](const std::string& id) { picked.push_back(id); });
    // Escape has to reach the panel itself, so the panel takes the focus first.
    f.panel->setFocus();
    QTest::keyClick(f.panel, Qt::Key_Escape);
    EXPECT_FALSE(f.doc.selection.objectPickTarget());
    // The count runs over all three picks: only the first one called back.
    EXPECT_EQ(picked.size(), 1u);
}

// The click acts on the item clicked, wherever its row is when the multi-click window closes.
TEST(ExplorerPanel, AClickActsOnTheItemItWasMadeOnEvenAfterTheRowsChanged)
{
    PanelFixture f;
    const int gamma = f.rowOf("s:st_gamma");
    f.click(gamma);
    // Collapsing A before the timer fires moves Gamma up by three rows.
    f.panel->toggleCollapsed(f.scene.a);
    f.turn();
    // Gamma went from row 6 to row 3. Row 6 now holds the biarc, which a click remembered by its
    // index would have selected.
    ASSERT_NE(f.rowOf("s:st_gamma"), gamma);
    f.clock.advance(ExplorerPanel::kMultiClickMillis);
    EXPECT_EQ(f.selectedStations(), std::vector<std::string>{"st_gamma"});

    // A click on an item that an undo took away is dropped.
    std::string added;
    // Running the edit as a command makes it undoable, which is how the item is taken away again
    // below.
    f.doc.engine.executeKind(CommandKind::updateHierarchy, [&] { added = f.doc.map.addCollection(); });
    f.turn();
    const std::string key = "c:" + added;
    const int row = f.rowOf(key);
    ASSERT_GE(row, 0);
    f.doc.selection.clearSelection();
    f.click(row);
    // The undo comes while the click is still waiting, so the timer fires for a key that no longer
    // has a row.
    f.doc.engine.undoOwnLatest();
    f.turn();
    ASSERT_EQ(f.rowOf(key), -1);
    f.clock.advance(ExplorerPanel::kMultiClickMillis);
    EXPECT_FALSE(f.doc.selection.selectedCollectionId());
    EXPECT_TRUE(f.selectedStations().empty());
}

TEST(ExplorerPanel, F2RenamesTheFirstOfTheSelectionsItems)
{
    PanelFixture f;
    SelectionProvider& s = f.doc.selection;
    // A case without a key expects no rename at all. That covers an empty selection and also a
    // mixed one, where a station and a segment leave no single item to rename.
    struct Case {
        const char* what;
        std::function<void()> select;
        std::optional<std::string> key;
        QString text;
    };
    const std::vector<Case> cases{
        {"open prefab", [&] { s.selectPrefab(f.scene.prefab); }, "p:" + f.scene.prefab, "Prefab.001"},
        {"open collection", [&] { s.selectCollection(f.scene.b); }, "c:" + f.scene.b, "B"},
        {"one station", [&] { s.selectStation("st_gamma"); }, "s:st_gamma", "Gamma"},
        {"one segment", [&] { s.selectSegment("seg_main"); }, "g:seg_main", "Main"},
        {"station and segment", [&] { s.setMultiSelection({}, IdSet{"seg_main"}, IdSet{"st_gamma"}); }, std::nullopt, {}},
        {"one object", [&] { s.selectImage("txt_label"); }, "i:txt_label", ""},
        {"open script", [&] { s.selectScript(f.scene.script); }, "x:" + f.scene.script, "Script.001"},
        {"nothing", [&] { s.clearSelection(); }, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An open collection, prefab or script is closed separately from clearing the selection.
        // Without these calls the item opened by one case could answer F2 in the next.
        s.clearSelection();
        s.closeCollection();
        s.closePrefab();
        s.closeScript();
        c.select();
        f.turn();
        f.panel->setFocus();
        QTest::keyClick(f.panel, Qt::Key_F2);
        // The key only asks for the rename; the field's focus request is posted and runs in this
        // turn.
        f.turn();
        EXPECT_EQ(f.panel->renamingKey(), c.key);
        if (c.key) {
            QLineEdit* line = f.panel->renameField()->lineEdit();
            EXPECT_EQ(line->text(), c.text);
            // The whole name is selected when the field opens, so typing replaces it.
            EXPECT_EQ(line->selectedText(), c.text);
            EXPECT_TRUE(line->hasFocus());
            // Escape in the field cancels, and the panel keeps its keys.
            QTest::keyClick(line, Qt::Key_Escape);
            EXPECT_FALSE(f.panel->renamingKey());
        }
    }
}

TEST(ExplorerPanel, ACommitIsOneCommandOfTheItemsKindAndCancelRecordsNothing)
{
    PanelFixture f;
    struct Case {
        std::string key;
        std::string name;
        CommandKind kind;
        // Reads through the map's list each time it is called, so it sees the object that is in
        // the list after the command and not one held from before.
        std::function<std::string()> stored;
    };
    MapDataProvider& map = f.doc.map;
    const std::vector<Case> cases{
        {"s:st_alpha", "Alpha", CommandKind::updateStation, [&] { return map.stations[0]->name; }},
        {"g:seg_1", "", CommandKind::updateStation, [&] { return map.segments[0]->name(); }},
        {"i:txt_label", "", CommandKind::updateCanvasObject, [&] { return map.canvasObjects[0]->name; }},
        {"c:" + f.scene.a, "A", CommandKind::updateHierarchy, [&] { return map.collections[0]->name; }},
        {"x:" + f.scene.script, "Script.001", CommandKind::updateHierarchy, [&] { return map.scripts[0]->name; }},
        {"p:" + f.scene.prefab, "Prefab.001", CommandKind::updateHierarchy, [&] { return map.prefabs[0]->name; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::size_t before = f.doc.engine.events().size();
        // The unchanged name records nothing.
        f.panel->startRename(c.key, c.name);
        f.turn();
        QTest::keyClick(f.panel->renameField()->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(f.doc.engine.events().size(), before);
        // Typed text is applied as it is, spaces and all, in one command.
        f.panel->startRename(c.key, c.name);
        f.turn();
        // Typing replaces the selected name, so the result is " New " alone, with both spaces
        // kept.
        QTest::keyClicks(f.panel->renameField()->lineEdit(), " New ");
        QTest::keyClick(f.panel->renameField()->lineEdit(), Qt::Key_Return);
        f.turn();
        EXPECT_FALSE(f.panel->renamingKey());
        EXPECT_EQ(c.stored(), " New ");
        ASSERT_EQ(f.doc.engine.events().size(), before + 1);
        EXPECT_EQ(f.doc.engine.events().back().kind, c.kind);
    }
    // An empty text is a name too.
    f.panel->startRename("s:st_alpha", " New ");
    f.turn();
    f.panel->renameField()->lineEdit()->clear();
    QTest::keyClick(f.panel->renameField()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(map.stations[0]->name, "");

    // Focus leaving the field cancels.
    const std::size_t before = f.doc.engine.events().size();
    f.panel->startRename("s:st_gamma", "Gamma");
    f.turn();
    QTest::keyClicks(f.panel->renameField()->lineEdit(), "X");
    // Moving the focus to the search field abandons the typed "X": only Enter commits.
    f.panel->searchField()->requestFocus();
    f.turn();
    EXPECT_FALSE(f.panel->renamingKey());
    EXPECT_EQ(map.stations[2]->name, "Gamma");
    EXPECT_EQ(f.doc.engine.events().size(), before);
}

// Enter, Backspace and Delete typed in the search or rename field are the field's own.
TEST(ExplorerPanel, KeysTypedInItsFieldsNeverReachThePanel)
{
    PanelFixture f;
    // With a station selected, an Enter that got through to the panel would have an item to
    // rename.
    f.doc.selection.selectStation("st_gamma");
    f.turn();
    QLineEdit* search = f.panel->searchField()->lineEdit();
    f.panel->searchField()->requestFocus();
    QTest::keyClick(search, Qt::Key_Return);
    QTest::keyClick(search, Qt::Key_Backspace);
    QTest::keyClick(search, Qt::Key_Delete);
    f.turn();
    EXPECT_FALSE(f.panel->renamingKey());
    EXPECT_EQ(f.selectedStations(), std::vector<std::string>{"st_gamma"});

    f.panel->startRename("s:st_gamma", "Gamma");
    f.turn();
    QLineEdit* rename = f.panel->renameField()->lineEdit();
    // End drops the initial selection and puts the cursor last, so Backspace removes one letter:
    // "Gamma" becomes "Gamm". Without it the whole name would go.
    QTest::keyClick(rename, Qt::Key_End);
    QTest::keyClick(rename, Qt::Key_Backspace);
    QTest::keyClick(rename, Qt::Key_Return);
    f.turn();
    // The commit ran once, and the Enter that committed did not start a new rename.
    EXPECT_EQ(f.doc.map.stations[2]->name, "Gamm");
    EXPECT_FALSE(f.panel->renamingKey());
}

TEST(ExplorerPanel, SearchFiltersAtOnceAndRebuildsOncePerTurn)
{
    PanelFixture f;
    // The filter ignores case and keeps only matching rows, so no container is left around the
    // single result.
    QTest::keyClicks(f.panel->searchField()->lineEdit(), "BIARC");
    f.turn();
    ASSERT_EQ(f.panel->visibleRows().size(), 1u);
    EXPECT_EQ(f.panel->rowKey(0), "g:biarc_1");
    f.panel->searchField()->setText(QString());
    f.turn();

    // The chevron collapses a container and opens it again.
    QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.panel->chevronCell(0).center());
    f.turn();
    // Collapsing A hides B, Beta and Alpha: 11 − 3 = 8 rows.
    EXPECT_EQ(f.panel->visibleRows().size(), 8u);
    QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.panel->chevronCell(0).center());
    f.turn();
    EXPECT_EQ(f.panel->visibleRows().size(), 11u);
    // Collapsed state belongs to the panel: no selection and no command came of it.
    EXPECT_FALSE(f.doc.selection.selectedCollectionId());
    EXPECT_TRUE(f.doc.engine.events().empty());

    // builds() counts rebuilds of the rows. Two renames and a collapse within one turn must add
    // just one.
    const int builds = f.panel->builds();
    f.doc.map.renameCollection(f.scene.a, "A1");
    f.doc.map.renameCollection(f.scene.b, "B1");
    f.panel->toggleCollapsed(f.scene.b);
    f.turn();
    EXPECT_EQ(f.panel->builds(), builds + 1);
    // A change that touches no id, name or parent keeps the rows.
    f.doc.map.stations[0] = std::make_shared<StationData>(*f.doc.map.stations[0]);
    f.doc.map.notifyListeners();
    f.turn();
    EXPECT_EQ(f.panel->builds(), builds + 1);
    // Hidden, the panel does nothing until it shows again.
    f.panel->hide();
    f.doc.map.renameCollection(f.scene.a, "A2");
    f.turn();
    EXPECT_EQ(f.panel->builds(), builds + 1);
    // Showing the panel catches up with the rename made while it was hidden, in one build.
    f.panel->show();
    f.turn();
    EXPECT_EQ(f.panel->builds(), builds + 2);
}

TEST(ExplorerPanel, PaintsTheSelectionHiddenRowsEyeAndGuides)
{
    EXPECT_TRUE(test::near(QColor::fromRgba(selectionBorderColor(0xFFBF4B59)), QColor::fromRgba(0xFFE07A86), 1));

    PanelFixture f;
    const auto theme = test::makeTheme();
    const ColourScheme& scheme = theme->colourScheme();
    const int h = f.panel->rowHeight();
    const QColor even = test::role(theme, ColourRole::sidePanel);
    const QColor odd = test::role(theme, ColourRole::sidePanelAlt);
    // The root row takes stripe 0, so row r has stripe r + 1: Gamma in row 6 is on stripe 7, an
    // odd one.
    const auto stripeOf = [&](int row) { return (row + 1) % 2 ? odd : even; };
    // Plain linear mixing per channel: 100 under 200 at 0.14 gives 114. It is the colour expected
    // where the translucent highlight lies over a stripe.
    const auto blend = [](QColor under, QColor over, double alpha) {
        return QColor::fromRgbF(under.redF() + (over.redF() - under.redF()) * alpha,
                                under.greenF() + (over.greenF() - under.greenF()) * alpha,
                                under.blueF() + (over.blueF() - under.blueF()) * alpha);
    };

    // Selected: primary at .14 inside the 2 px inset; the stripe outside it.
    const int gamma = f.rowOf("s:st_gamma");
    f.doc.selection.selectStation("st_gamma");
    f.turn();
    QImage image = f.grab();
    const QRect row = f.panel->rowRect(gamma);
    const QColor primary = QColor::fromRgba(scheme[ColourRole::primary]);
    EXPECT_TRUE(test::near(image.pixelColor(row.left(), row.center().y()), stripeOf(gamma), 1));
    EXPECT_TRUE(test::near(image.pixelColor(row.center().x(), row.top()), stripeOf(gamma), 1));
    // Sampled near the right end of the label cell, past the text, and 4 px down, which is inside
    // the inset and clear of the border.
    EXPECT_TRUE(test::near(image.pixelColor(f.panel->labelCell(gamma).right() - 4, row.top() + 4),
                           blend(stripeOf(gamma), primary, 0.14), 3));
    // The border runs along the inset edge in the lighter, less saturated primary.
    const QColor border = image.pixelColor(row.center().x(), row.top() + 2);
    EXPECT_GT(border.lightness(), blend(stripeOf(gamma), primary, 0.14).lightness() + 8);

    // The eye shows only on hover or when hidden; its whole cell toggles the hidden set without a command.
    const int alpha = f.rowOf("s:st_alpha");
    const QRect eye = f.panel->eyeCell(alpha);
    // Returns the largest lightness difference from the ground colour inside the box. An empty
    // cell gives about 0, and a glyph or text gives the strength of its darkest or lightest pixel.
    const auto inkIn = [&](const QImage& img, QRect box, QColor ground) {
        int ink = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                ink = std::max(ink, std::abs(img.pixelColor(x, y).lightness() - ground.lightness()));
        return ink;
    };
    EXPECT_LE(inkIn(image, eye, stripeOf(alpha)), 2);
    const std::size_t commands = f.doc.engine.events().size();
    // Clicks one pixel inside the corner of the cell, beside the glyph, to show that the whole
    // cell responds even while no eye is drawn.
    QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, eye.topLeft() + QPoint(1, 1));
    EXPECT_TRUE(f.doc.geometry.hiddenStationIds.contains("st_alpha"));
    // Hiding by the eye is not an undo step, unlike the Hide entry of the row menu.
    EXPECT_EQ(f.doc.engine.events().size(), commands);
    f.turn();
    image = f.grab();
    EXPECT_GT(inkIn(image, eye, stripeOf(alpha)), 20);
    // Hidden rows are dimmed: their label carries less ink than a shown row's.
    const int beta = f.rowOf("s:st_beta");
    EXPECT_LT(inkIn(image, f.panel->labelCell(alpha), stripeOf(alpha)),
              inkIn(image, f.panel->labelCell(beta), stripeOf(beta)) - 20);

    // Guides: Beta (depth 3, last under B, B not last) draws column 1 and column 2 over the full height and
    // its connector in column 3 down to mid-height; a top-level row draws no hierarchy guides.
    const int leading = 4;
    // A guide runs down the middle of its 18 px column: column 1 is at x = 4 + 18 + 9 = 31, column
    // 3 at 67. Heights are taken from the row's top, so with h = 22 the second sample, at 20, is
    // well below the middle.
    const auto guideAt = [&](int r, int column, int y) {
        const QRect box = f.panel->rowRect(r);
        const QColor c = image.pixelColor(leading + 18 * column + 9, box.top() + y);
        return std::abs(c.lightness() - stripeOf(r).lightness()) > 6;
    };
    EXPECT_TRUE(guideAt(beta, 1, 1));
    EXPECT_TRUE(guideAt(beta, 1, h - 2));
    EXPECT_TRUE(guideAt(beta, 2, h - 2));
    EXPECT_TRUE(guideAt(beta, 3, 1));
    EXPECT_FALSE(guideAt(beta, 3, h - 2));
    EXPECT_FALSE(guideAt(gamma + 1, 0, 1));
    // Gamma's own connector (column 1) runs on since more rows follow it.
    EXPECT_TRUE(guideAt(f.rowOf("g:seg_1"), 1, h - 2));
}

TEST(ExplorerPanel, RowMenusFollowTheKindAndTheHiddenState)
{
    PanelFixture f;
    // Gamma is hidden beforehand so that its menu offers Show where Alpha's offers Hide.
    f.doc.geometry.toggleStationVisibility("st_gamma");
    struct Case {
        std::string key;
        std::vector<QString> labels;
    };
    // Only a collection can be converted, and a script has nothing to hide. A biarc is keyed as a
    // segment but its entries name it by its own kind.
    const std::vector<Case> cases{
        {"x:" + f.scene.script, {"Rename", "-", "Delete Script"}},
        {"c:" + f.scene.a, {"Rename", "Convert to Prefab", "Hide Collection", "-", "Delete Collection"}},
        {"s:st_gamma", {"Rename", "Show Station", "-", "Delete Station"}},
        {"s:st_alpha", {"Rename", "Hide Station", "-", "Delete Station"}},
        {"g:seg_main", {"Rename", "Hide Segment", "-", "Delete Segment"}},
        {"g:biarc_1", {"Rename", "Hide Biarc", "-", "Delete Biarc"}},
        {"p:" + f.scene.prefab, {"Rename", "Hide Prefab", "-", "Delete Prefab"}},
        {"i:txt_label", {"Rename", "Hide Text Label", "-", "Delete Text Label"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        f.rightClick(c.key);
        EXPECT_EQ(PanelFixture::labels(f.menu()), c.labels);
        // The right click leaves the focus on the panel, so its keys work while a menu is open.
        EXPECT_TRUE(f.panel->hasFocus());
        f.closeMenu();
        EXPECT_FALSE(f.panel->contextMenu());
    }
    // "Rename" renames the row's item with its stored name.
    f.rightClick("s:st_alpha");
    f.choose(f.menu(), "Rename");
    EXPECT_EQ(f.panel->renamingKey(), "s:st_alpha");
    EXPECT_EQ(f.panel->renameField()->text(), "Alpha");
}

TEST(ExplorerPanel, HideFromTheMenuIsOneCommandAndAPrefabHidesItsMaster)
{
    PanelFixture f;
    GeometryProvider& g = f.doc.geometry;
    struct Case {
        std::string key;
        std::function<bool()> hidden;
    };
    const std::vector<Case> cases{
        {"p:" + f.scene.prefab, [&] { return g.hiddenCollectionIds.contains(f.scene.master); }},
        {"c:" + f.scene.b, [&] { return g.hiddenCollectionIds.contains(f.scene.b); }},
        {"s:st_gamma", [&] { return g.hiddenStationIds.contains("st_gamma"); }},
        {"g:seg_main", [&] { return g.hiddenSegmentIds.contains("seg_main"); }},
        {"i:txt_label", [&] { return g.hiddenImageIds.contains("txt_label"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto before = f.version();
        f.rightClick(c.key);
        // In a collection's menu "Convert to Prefab" comes between Rename and Hide, which puts
        // Hide at index 2; in the other menus it is at index 1.
        const QString entry = PanelFixture::labels(f.menu()).at(c.key.front() == 'c' ? 2 : 1);
        EXPECT_TRUE(entry.startsWith("Hide ")) << entry.toStdString();
        f.choose(f.menu(), entry);
        EXPECT_TRUE(c.hidden());
        EXPECT_EQ(f.version(), before + 1);
        // The undo shows that the hidden state belongs to the command, and it gives the next case
        // a scene with nothing hidden.
        f.doc.engine.undoOwnLatest();
        EXPECT_FALSE(c.hidden());
    }
    EXPECT_TRUE(g.hiddenImageIds.empty());
}

TEST(ExplorerPanel, ARightClickKeepsAMultiSelectionOrSelectsTheRow)
{
    PanelFixture f;
    SelectionProvider& s = f.doc.selection;
    s.setMultiSelection({}, {}, IdSet{"st_alpha", "st_gamma"});
    f.turn();
    f.rightClick("s:st_gamma");
    // Gamma is already part of the selection, so the right click must not narrow it to one.
    EXPECT_EQ(f.selectedStations().size(), 2u);
    const auto before = f.version();
    f.choose(f.menu(), "Delete Station");
    // The entry acts on the whole selection: 3 stations − 2 = 1, in one undo step.
    EXPECT_EQ(f.doc.map.stations.size(), 1u);
    EXPECT_EQ(f.version(), before + 1);
    EXPECT_TRUE(s.selectedStationIds().empty());

    s.selectImage("txt_label");
    f.rightClick("s:st_beta");
    // Beta was not selected, so the right click selects it first and drops the object.
    EXPECT_EQ(f.selectedStations(), std::vector<std::string>{"st_beta"});
    EXPECT_TRUE(s.selectedImageIds().empty());
    f.closeMenu();
    f.rightClick("c:" + f.scene.b);
    EXPECT_EQ(s.selectedCollectionId(), f.scene.b);
}

TEST(ExplorerPanel, ConvertingACollectionMakesAHiddenMasterOfANewPrefabInOneStep)
{
    PanelFixture f;
    MapDataProvider& map = f.doc.map;
    // Frees the name "Prefab.001". The new prefab gets it although it is the second one, which
    // shows that the number comes from the names in use and not from the number of prefabs.
    map.renamePrefab(f.scene.prefab, "Tram stop");
    f.turn();
    const auto before = f.version();
    f.rightClick("c:" + f.scene.b);
    f.choose(f.menu(), "Convert to Prefab");
    ASSERT_EQ(map.prefabs.size(), 2u);
    const std::string id = map.prefabs[1]->id;
    EXPECT_EQ(map.prefabs[1]->name, "Prefab.001");
    EXPECT_EQ(map.prefabs[1]->masterCollectionId, f.scene.b);
    EXPECT_TRUE(f.doc.geometry.hiddenCollectionIds.contains(f.scene.b));
    EXPECT_EQ(f.doc.selection.selectedPrefabId(), id);
    // Creating the prefab, linking its master and hiding the collection count as one step, which a
    // single undo below takes back.
    EXPECT_EQ(f.version(), before + 1);
    f.turn();
    EXPECT_EQ(f.panel->renamingKey(), "p:" + id);
    QLineEdit* line = f.panel->renameField()->lineEdit();
    EXPECT_EQ(line->selectedText(), "Prefab.001");
    // Cancelling the rename records nothing, so the version checks that follow still count only
    // the conversion.
    QTest::keyClick(line, Qt::Key_Escape);

    // A master already is one: nothing.
    f.panel->convertCollectionToPrefab(f.scene.b);
    EXPECT_EQ(f.version(), before + 1);
    f.doc.engine.undoOwnLatest();
    EXPECT_EQ(map.prefabs.size(), 1u);
    EXPECT_FALSE(f.doc.geometry.hiddenCollectionIds.contains(f.scene.b));
}

TEST(ExplorerPanel, DeleteAndBackspaceRemoveWhatIsOpenUnlessItIsInUse)
{
    PanelFixture f;
    MapDataProvider& map = f.doc.map;
    SelectionProvider& s = f.doc.selection;
    // The first turn lets the panel catch up with the selection just made; focus is then set anew
    // because the keys only count when the panel has them.
    const auto press = [&](Qt::Key key) {
        f.turn();
        f.panel->setFocus();
        QTest::keyClick(f.panel, key);
        f.turn();
    };

    // The open collection goes; its children move to its parent (the top level).
    s.selectCollection(f.scene.a);
    auto before = f.version();
    press(Qt::Key_Delete);
    EXPECT_FALSE(map.collectionExists(f.scene.a));
    // B and Alpha were inside A. No parent means the top level, where A itself was.
    EXPECT_EQ(map.parentOfCollection(f.scene.b), std::nullopt);
    EXPECT_EQ(map.parentOfStation("st_alpha"), std::nullopt);
    EXPECT_FALSE(s.selectedCollectionId());
    EXPECT_EQ(f.version(), before + 1);

    // A prefab with an instance, and a script its prefab uses: refused, nothing recorded, still open.
    map.setPrefabScript(f.scene.prefab, f.scene.script);
    // These two calls set up the scene directly, before the version is read, so they play no part
    // in the comparison.
    map.addPrefabInstance(f.scene.prefab);
    before = f.version();
    s.selectPrefab(f.scene.prefab);
    press(Qt::Key_Backspace);
    EXPECT_EQ(map.prefabs.size(), 1u);
    EXPECT_EQ(s.selectedPrefabId(), f.scene.prefab);
    s.selectScript(f.scene.script);
    press(Qt::Key_Delete);
    EXPECT_EQ(map.scripts.size(), 1u);
    EXPECT_EQ(s.selectedScriptId(), f.scene.script);
    // One comparison covers both refused deletions.
    EXPECT_EQ(f.version(), before);

    // Only stations selected: the panel leaves the key alone.
    s.selectStation("st_gamma");
    EXPECT_FALSE(f.panel->selectionHasPrefabInstance());
    press(Qt::Key_Delete);
    EXPECT_EQ(map.stations.size(), 3u);
    EXPECT_EQ(f.version(), before);
}

TEST(ExplorerPanel, DeletingSelectedInstancesTakesTheirChildrenAndLeavesNothingBehindInTheFile)
{
    PanelFixture f;
    MapDataProvider& map = f.doc.map;
    GeometryProvider& g = f.doc.geometry;
    // Each instance brings one generated child, so there are two instances and two children: four
    // ids that have to go.
    const std::string one = map.addPrefabInstance(f.scene.prefab, {100, 0});
    const std::string two = map.addPrefabInstance(f.scene.prefab, {300, 0});
    std::vector<std::string> doomed{one, two};
    for (const std::string& id : {one, two})
        for (const std::string& child : map.instanceById(id)->generatedChildIds)
            doomed.push_back(child);
    ASSERT_EQ(doomed.size(), 4u);
    auto free = std::make_shared<TextLabelObjectData>();
    free->id = "txt_free";
    free->width = free->height = 10;
    map.addCanvasObject(free);
    // Leaves traces of the instances outside the object list: a parent link, a hidden id and a
    // lock entry. Each would keep an id in the saved file if deletion only removed the objects.
    map.reparentImage(one, f.scene.a);
    g.toggleImageVisibility(two);
    g.selectionLockedImageIds.insert(one);
    // The free label is selected along with the instances but is not one, so Delete in the
    // explorer must leave it.
    f.doc.selection.setMultiSelection({}, {}, {}, IdSet{one, two, "txt_free"});
    f.turn();
    const auto before = f.version();
    f.panel->setFocus();
    QTest::keyClick(f.panel, Qt::Key_Delete);
    f.turn();
    EXPECT_EQ(f.version(), before + 1);
    for (const CanvasObjectPtr& object : map.canvasObjects)
        EXPECT_EQ(std::count(doomed.begin(), doomed.end(), object->id), 0) << object->id;
    EXPECT_EQ(map.canvasObjects.size(), 2u); // the master's label and the free one
    EXPECT_TRUE(f.doc.selection.selectedImageIds().empty());
    // Searches the whole saved text, which catches a leftover id wherever it is stored.
    const std::string saved = json::write(f.doc.captureDocumentJson());
    for (const std::string& id : doomed)
        EXPECT_EQ(saved.find(id), std::string::npos) << id;
    f.doc.engine.undoOwnLatest();
    // The undo brings back the two instances and their two children beside the two labels: 2 + 4 =
    // 6.
    EXPECT_EQ(map.canvasObjects.size(), 6u);
}

TEST(ExplorerPanel, RowsDropOntoCollectionsPrefabsAndTheRootUnlessThatMakesACycle)
{
    PanelFixture f(DensityMode::compact, {320, 500});
    MapDataProvider& map = f.doc.map;
    // A collection inside the prefab's own master gives the cases a target that would put the
    // prefab inside itself.
    const std::string inner = map.addCollection(f.scene.master);
    map.renameCollection(inner, "Inner");
    f.turn();
    struct Case {
        std::string dragged;
        std::string onto; // a row key, or "root"
        bool accepted;
        std::function<bool()> moved;
    };
    const std::string a = "c:" + f.scene.a;
    const std::string b = "c:" + f.scene.b;
    const std::string prefab = "p:" + f.scene.prefab;
    // The refused drops come first and leave the scene as it was. The accepted ones build on each
    // other, as each moves an item for good, and the same rows serve as targets again.
    const std::vector<Case> cases{
        {a, a, false, {}},
        {a, b, false, {}},
        {prefab, prefab, false, {}},
        {prefab, "c:" + inner, false, {}},
        {"s:st_gamma", "s:st_alpha", false, {}},
        {"s:st_gamma", b, true, [&] { return map.parentOfStation("st_gamma") == f.scene.b; }},
        {"x:" + f.scene.script, prefab, true, [&] { return map.parentOfScript(f.scene.script) == f.scene.master; }},
        {"i:txt_label", a, true, [&] { return map.parentOfImage("txt_label") == f.scene.a; }},
        {prefab, a, true, [&] { return map.parentOfCollection(f.scene.master) == f.scene.a; }},
        {"s:st_beta", "root", true, [&] { return !map.parentOfStation("st_beta"); }},
        {b, "root", true, [&] { return !map.parentOfCollection(f.scene.b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dragged + " onto " + c.onto);
        const auto before = f.version();
        // Rows are looked up in each round because the drop before may have moved them.
        const int row = f.rowOf(c.dragged);
        ASSERT_GE(row, 0);
        f.pressAndPull(row);
        ASSERT_TRUE(f.panel->rowDragActive());
        EXPECT_EQ(f.panel->draggedRow(), row);
        const int target = c.onto == "root" ? -1 : f.rowOf(c.onto);
        const QPoint at = c.onto == "root" ? f.rootCentre() : f.centreOf(c.onto);
        f.hover(at);
        // The root row is highlighted as −1. That is a real target, unlike the empty optional of a
        // refused drop, so the two must not be confused.
        EXPECT_EQ(f.panel->dropHighlightRow(), c.accepted ? std::optional<int>(target) : std::nullopt);
        f.release(at);
        EXPECT_FALSE(f.panel->rowDragActive());
        EXPECT_FALSE(f.panel->dragChip());
        EXPECT_EQ(f.version(), before + (c.accepted ? 1 : 0));
        if (c.moved) {
            EXPECT_TRUE(c.moved());
        }
        // The press was a drag, not a click.
        f.clock.advance(ExplorerPanel::kMultiClickMillis);
        f.turn();
    }

    // A row being renamed does not drag: its label is the field, which takes the press for itself.
    f.panel->startRename("s:st_gamma", "Gamma");
    f.turn();
    QLineEdit* line = f.panel->renameField()->lineEdit();
    ASSERT_TRUE(line->isVisible());
    // The press goes to the line edit itself, since it covers the label and gets the mouse first.
    // The 40 px pull is well beyond the distance that starts a row drag.
    const QPoint from = line->rect().center();
    QTest::mousePress(line, Qt::LeftButton, {}, from);
    QTest::mouseMove(line, from + QPoint(0, 40));
    EXPECT_FALSE(f.panel->rowDragActive());
    QTest::mouseRelease(line, Qt::LeftButton, {}, from + QPoint(0, 40));
    EXPECT_EQ(f.panel->renamingKey(), "s:st_gamma");
}

TEST(ExplorerPanel, ADraggedRowFadesAChipFollowsAndTheTargetLightsUp)
{
    PanelFixture f;
    const auto theme = test::makeTheme(AppColorScheme::zinc, false, DensityMode::compact);
    const int gamma = f.rowOf("s:st_gamma");
    const QPoint from = f.panel->labelCell(gamma).center();
    QTest::mousePress(f.viewport(), Qt::LeftButton, {}, from);
    const QPoint at = f.centreOf("c:" + f.scene.b) + QPoint(0, 2);
    QTest::mouseMove(f.viewport(), at);
    f.turn();
    QWidget* chip = f.panel->dragChip();
    ASSERT_TRUE(chip);
    EXPECT_TRUE(chip->isVisible());
    // The chip keeps the offset at which the row was taken: its box's corner is where the row's would be.
    const QPoint rowCorner = f.viewport()->mapToGlobal(f.panel->rowRect(gamma).topLeft() + (at - from));
    // The widget reaches past its box by the shadow's extent, alike on both axes.
    const QPoint margin = rowCorner - chip->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(margin.x(), margin.y());
    EXPECT_GT(margin.x(), 0);
    EXPECT_LT(margin.x(), 30);
    const QImage image = f.grab();
    const QRect target = f.panel->rowRect(f.rowOf("c:" + f.scene.b));
    const QColor primary = test::role(theme, ColourRole::primary);
    // The border of the drop highlight, one pixel in from the row's top.
    EXPECT_TRUE(test::near(image.pixelColor(target.center().x(), target.top() + 1), primary, 40));
    // The dragged row is drawn faded over its stripe: its label stands out far less than another's.
    const auto contrast = [&](int row) {
        const QRect label = f.panel->labelCell(row);
        // The ground is read at x = 1 in the row's own stripe, so contrast is measured against the
        // colour that the row really has.
        const int stripe = qGray(image.pixel(1, label.center().y()));
        int most = 0;
        for (int x = label.left(); x < label.left() + 40; ++x)
            for (int y = label.top(); y <= label.bottom(); ++y)
                most = std::max(most, std::abs(qGray(image.pixel(x, y)) - stripe));
        return most;
    };
    EXPECT_LT(contrast(gamma) * 2, contrast(f.rowOf("s:st_alpha")));
    // The rows after it keep their own stripes.
    const QRect next = f.panel->rowRect(gamma + 1);
    // The row after Gamma is gamma + 1 and the root row adds one more: 6 + 2 = 8 is even, so it
    // has the plain side panel colour.
    EXPECT_TRUE(test::near(image.pixelColor(1, next.center().y()),
                           test::role(theme, (gamma + 2) % 2 ? ColourRole::sidePanelAlt : ColourRole::sidePanel), 1));
    f.release(at);
}

// A tick scrolls by up to 14 px, in proportion to how deep the pointer is in a 56 px zone at
// either end of the list. At y = 28 that is 14 x 28 / 56 = 7, so 40 becomes 33; outside the list
// the step stays at 14, so 40 becomes 26. The scroll bar's own range stops the movement at the
// ends.
TEST(ExplorerPanel, AutoScrollStepsEvery16MsNearTheEdges)
{
    struct Case {
        const char* what;
        int panelHeight;
        int start;
        std::function<int(int listHeight)> pointerY; // in the list's coordinates
        std::function<int(int listHeight)> expected;
    };
    const auto fixed = [](int v) { return [v](int) { return v; }; };
    const std::vector<Case> cases{
        {"28 below the top", 200, 40, fixed(28), fixed(33)},
        {"above the list", 200, 40, fixed(-30), fixed(26)},
        {"at the limit", 200, 0, fixed(-30), fixed(0)},
        {"in the middle", 200, 20, [](int h) { return h / 2; }, fixed(20)},
        {"below the list", 200, 0, [](int h) { return h + 10; }, fixed(14)},
        // In both zones of a low list the top one wins: up by 14 x (56 - y) / 56.
        {"both zones", 120, 40, [](int h) { return h / 2; },
         [](int h) { return 40 - static_cast<int>(std::lround(14.0 * (56 - h / 2) / 56)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelFixture f(DensityMode::compact, {320, c.panelHeight});
        QAbstractScrollArea& list = *f.panel->list();
        if (c.panelHeight == 120) {
            // Two zones of 56 px overlap only in a list lower than 112 px; in a taller one the
            // middle would lie in neither and the case would test nothing.
            ASSERT_LT(list.height(), 112);
        }
        list.verticalScrollBar()->setValue(c.start);
        ASSERT_EQ(list.verticalScrollBar()->value(), c.start);
        const int row = static_cast<int>(f.panel->visibleRows().size()) - 1;
        // Take a row in view, then hold the pointer at the place asked.
        int visible = 0;
        // Finds the first row wholly in view, as a scrolled list has its first rows above the
        // viewport, where a press could not take them.
        for (int i = 0; i <= row; ++i)
            if (f.panel->rowRect(i).top() >= 0 && f.panel->rowRect(i).bottom() < f.viewport()->height()) {
                visible = i;
                break;
            }
        f.pressAndPull(visible);
        ASSERT_TRUE(f.panel->autoScrollRunning());
        // The cases give the pointer in the list's coordinates, while mouse events go to its
        // viewport, whose origin may differ.
        const QPoint pointer = f.viewport()->mapFrom(&list, QPoint(60, c.pointerY(list.height())));
        f.hover(pointer);
        // Set again after the pull and the hover, so the one tick that follows is measured from
        // the start value.
        list.verticalScrollBar()->setValue(c.start);
        f.clock.advance(ExplorerPanel::kAutoScrollMillis);
        EXPECT_EQ(list.verticalScrollBar()->value(), c.expected(list.height()));
        // A release outside the list still ends the drag and stops the timer.
        f.release(pointer);
        EXPECT_FALSE(f.panel->rowDragActive());
        EXPECT_FALSE(f.panel->autoScrollRunning());
        const int after = list.verticalScrollBar()->value();
        // Ten more intervals would scroll visibly if the timer were still running.
        f.clock.advance(10 * ExplorerPanel::kAutoScrollMillis);
        EXPECT_EQ(list.verticalScrollBar()->value(), after);
    }
}

TEST(ExplorerPanel, TheAddMenuAddsOneItemASelectsItAndRenamesIt)
{
    PanelFixture f;
    MapDataProvider& map = f.doc.map;
    SelectionProvider& s = f.doc.selection;
    const auto theme = test::makeTheme(AppColorScheme::zinc, false, DensityMode::compact);
    IconButton* add = f.panel->addButton();
    EXPECT_EQ(add->style().variance, ButtonVariance::outline);
    QTest::mouseClick(add, Qt::LeftButton);
    f.turn();
    ASSERT_TRUE(f.panel->addMenu());
    // The button is filled while its menu is open and goes back to the outline when it closes.
    EXPECT_EQ(add->style().variance, ButtonVariance::primary);
    auto* group = qobject_cast<MenuGroup*>(f.panel->addMenu());
    EXPECT_EQ(PanelFixture::labels(group),
              (std::vector<QString>{"Add Collection", "Add Script", "Add Prefab Instance"}));
    std::vector<std::string> glyphs;
    for (MenuEntry* entry : group->entries())
        glyphs.push_back(entry->item().button()->leading);
    EXPECT_EQ(glyphs, (std::vector<std::string>{"folder", "file-code", "copy"}));
    // Below the button.
    EXPECT_GE(group->mapToGlobal(QPoint(0, 0)).y(), add->mapToGlobal(QPoint(0, add->height())).y());
    // A second press closes it; so does a press outside.
    QTest::mouseClick(add, Qt::LeftButton);
    f.turn();
    EXPECT_FALSE(f.panel->addMenu());
    EXPECT_EQ(add->style().variance, ButtonVariance::outline);
    f.panel->openAddMenu();
    f.turn();
    // Sent to the window and not to a widget, so Qt finds the receiver by position as for a real
    // press. The point is inside the 500 x 600 window but outside the 320 x 400 panel.
    QTest::mouseClick(f.root.windowHandle(), Qt::LeftButton, {}, QPoint(450, 550));
    f.turn();
    EXPECT_FALSE(f.panel->addMenu());

    // A collection inside the open one, named one above the highest default name.
    const std::string c7 = map.addCollection();
    // Leaves a gap in the default names. The next is 7 + 1 = 8, not the first free number.
    map.renameCollection(c7, "Collection.007");
    s.selectCollection(f.scene.a);
    f.turn();
    auto before = f.version();
    f.panel->openAddMenu();
    f.turn();
    f.choose(qobject_cast<MenuGroup*>(f.panel->addMenu()), "Add Collection");
    EXPECT_FALSE(f.panel->addMenu());
    ASSERT_EQ(map.collections.back()->name, "Collection.008");
    const std::string added = map.collections.back()->id;
    EXPECT_EQ(map.parentOfCollection(added), f.scene.a);
    EXPECT_EQ(s.selectedCollectionId(), added);
    EXPECT_EQ(f.version(), before + 1);
    // The command has already run; the rename starts only in this turn, when the new row exists.
    f.turn();
    EXPECT_EQ(f.panel->renamingKey(), "c:" + added);
    QLineEdit* line = f.panel->renameField()->lineEdit();
    EXPECT_TRUE(line->hasFocus());
    EXPECT_EQ(line->selectedText(), "Collection.008");
    QTest::keyClicks(line, "Depot");
    QTest::keyClick(line, Qt::Key_Return);
    f.turn();
    EXPECT_EQ(map.collections.back()->name, "Depot");
    // Adding and renaming are two commands, so the first undo gives back the default name and the
    // second removes the collection.
    f.doc.engine.undoOwnLatest();
    EXPECT_EQ(map.collections.back()->name, "Collection.008");
    f.doc.engine.undoOwnLatest();
    EXPECT_FALSE(map.collectionExists(added));

    // A script in the open collection, opened.
    s.selectCollection(f.scene.a);
    // Read again because the undos above changed the version.
    before = f.version();
    f.panel->addScript();
    f.turn();
    EXPECT_EQ(map.scripts.back()->name, "Script.002");
    EXPECT_EQ(map.parentOfScript(map.scripts.back()->id), f.scene.a);
    EXPECT_EQ(s.selectedScriptId(), map.scripts.back()->id);
    EXPECT_EQ(f.panel->renamingKey(), "x:" + map.scripts.back()->id);
    f.panel->cancelRename();

    // An instance at the top level at the origin, whatever is open.
    f.panel->addPrefabInstance();
    f.turn();
    // The list holds objects of several kinds by their base type; the cast gives null if the
    // newest one is not an instance.
    const auto instance = std::dynamic_pointer_cast<const PrefabInstanceObjectData>(map.canvasObjects.back());
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->name, "Instance.001");
    EXPECT_EQ(instance->position, Point(0, 0));
    EXPECT_EQ(instance->width, 100);
    EXPECT_EQ(instance->height, 100);
    EXPECT_EQ(instance->anchorX, 0.5);
    EXPECT_EQ(instance->anchorY, 0.5);
    EXPECT_FALSE(map.parentOfImage(instance->id));
    // single() has a value only when exactly one id is selected, so any other selection fails the
    // comparison instead of being read.
    EXPECT_EQ(s.selectedImageIds().single() ? *s.selectedImageIds().single() : std::string(), instance->id);
    EXPECT_EQ(f.panel->renamingKey(), "i:" + instance->id);
    // The script and the instance are one command each. The cancelled rename between them added
    // none.
    EXPECT_EQ(f.version(), before + 2);
}

// While the assistant's turn owns the map the explorer still selects but edits nothing: a rename being typed
// lands first, then renaming, the menus' entries, Delete, the eye, dragging and adding are off until it ends.
TEST(ExplorerPanel, ARenameLandsBeforeTheEditLockAndTheRowsOnlySelectWhileItHolds)
{
    PanelFixture f;
    MapDataProvider& map = f.doc.map;
    f.panel->startRename("s:st_gamma", "Gamma");
    f.turn();
    // Typed but not committed: the map still has "Gamma" when the version is read.
    QTest::keyClicks(f.panel->renameField()->lineEdit(), "G2");
    const std::int64_t before = f.version();
    // Locking commits the open rename first, as one command. The order matters, since a commit
    // after the lock would itself be an edit.
    f.doc.engine.setEditsLocked(true);
    f.turn();
    EXPECT_FALSE(f.panel->renamingKey());
    EXPECT_EQ(map.stations[2]->name, "G2");
    EXPECT_EQ(f.version(), before + 1);
    EXPECT_FALSE(f.panel->addButton()->isEnabled());

    f.clickAndWait(f.rowOf("s:st_alpha"));
    EXPECT_EQ(f.selectedStations(), std::vector<std::string>{"st_alpha"});
    f.panel->setFocus();
    QTest::keyClick(f.panel, Qt::Key_F2);
    f.turn();
    EXPECT_FALSE(f.panel->renamingKey());
    f.rightClick("s:st_alpha");
    ASSERT_TRUE(f.menu());
    // The menu still opens, with its entries disabled. Dividers are skipped because the enabled
    // flag belongs to an entry's button.
    for (MenuEntry* entry : f.menu()->entries()) {
        if (entry->item().isDivider())
            continue;
        EXPECT_FALSE(entry->item().button()->enabled) << entry->item().button()->label.toStdString();
    }
    f.closeMenu();
    QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.panel->eyeCell(f.rowOf("s:st_alpha")).center());
    f.turn();
    EXPECT_FALSE(f.doc.geometry.hiddenStationIds.contains("st_alpha"));
    f.doc.selection.selectCollection(f.scene.a);
    f.turn();
    f.panel->setFocus();
    QTest::keyClick(f.panel, Qt::Key_Delete);
    f.turn();
    EXPECT_TRUE(map.collectionExists(f.scene.a));
    // Without the lock this pull would start a drag, as in the drop cases, and the release over A
    // would move Gamma into it.
    f.pressAndPull(f.rowOf("s:st_gamma"));
    EXPECT_FALSE(f.panel->rowDragActive());
    f.release(f.centreOf("c:" + f.scene.a));
    EXPECT_EQ(map.parentOfStation("st_gamma"), std::nullopt);
    // Only the rename that landed before the lock counts; the attempts since then recorded
    // nothing.
    EXPECT_EQ(f.version(), before + 1);

    // The button is usable again at once, without a turn. F2 then shows that the panel's keys have
    // come back as well.
    f.doc.engine.setEditsLocked(false);
    EXPECT_TRUE(f.panel->addButton()->isEnabled());
    f.doc.selection.selectStation("st_alpha");
    f.turn();
    f.panel->setFocus();
    QTest::keyClick(f.panel, Qt::Key_F2);
    f.turn();
    EXPECT_EQ(f.panel->renamingKey(), "s:st_alpha");
}

} // namespace
} // namespace vel
