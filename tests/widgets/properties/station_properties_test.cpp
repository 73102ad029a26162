// The station editor on a real document and command engine, in a shown window: each field writes the
// record as one undoable command, label presets and the custom placement, live scrubbing as one undo
// step, the focus group of the label texts, covered lines, and the rows that depend on the layout.

#include "widgets/properties/station_properties.h"

#include "history/editor_document.h"
#include "platform/clock.h"
#include "provider/map_data_fixtures.h"
#include "rendering/program_painter_hooks.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "widgets/label_preset_picker.h"
#include "widgets/panel_layout.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include <functional>

namespace vel {
namespace {

// Section title handed to control(). That lookup gives nullptr for a row that is not there, which
// is how the tests tell hidden rows from shown ones.
const QString kLabel = QStringLiteral("Label");

// A station with a free placement (the rotation matches no preset), its title its own.
StationDataPtr customStation()
{
    // The fixture's station is copied into a fresh object so that its fields can be set before it
    // is handed out as a StationDataPtr.
    auto s = std::make_shared<StationData>(*testing::station("st", {0, 0}, "Alpha", {1}));
    s->title = "Old";
    // The plain fixture station follows its name, which disables the title field. The tests that
    // type a title need this off.
    s->titleFollowsName = false;
    // The other placement numbers stay at the default angle 90 and anchor (0, 0.5). With rotation
    // 0 that is the East preset, so the 5 alone makes the placement custom and shows the number
    // rows.
    s->labelRotation = 5.0;
    return s;
}

// Holds a document, a window and one station editor wired to them. Members are destroyed in
// reverse order, so root goes before doc and clock; keep that order, because an editor can still
// commit typed text while it is being deleted.
struct EditorFixture {
    FakeClock clock;
    EditorDocument doc{clock};
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    StationProperties* editor = nullptr;
    // The record as it was before any edit, compared by value with the stored one after an undo.
    StationDataPtr original;

    // The document is filled before the editor is built, since the editor takes its station from
    // it. The window is shown and activated last, because the typed keys go through it.
    explicit EditorFixture(StationDataPtr station, bool showNameFields = true, std::vector<SegmentPtr> segments = {},
                           std::vector<MetroLinePtr> lines = {testing::line(1, 0xFF3A78D4)})
    {
        // The type previews draw with the program's painter.
        installProgramPainterHooks();
        doc.map.hydrate(1, std::move(lines), std::move(segments), {std::move(station)});
        // Read back from the document, because the parameter has been moved from by now.
        original = doc.map.stations[0];
        root.setPage(page);
        // The 0 is the station's index in doc.map.stations. Passing the fake clock puts the
        // focus-commit delay under the test's control.
        editor = new StationProperties({doc.map, doc.geometry, doc.selection, doc.engine}, original, 0,
                                       showNameFields, page, clock);
        test::showWindow(root, {520, 900});
        // The page has no layout, so the editor gets its size by hand.
        editor->setGeometry(0, 0, 400, 860);
        test::settle();
        root.activateWindow();
        (void)QTest::qWaitForWindowActive(&root);
    }
    const StationData& stored() const { return *doc.map.stations[0]; }
    // Lets queued rebuilds and the focus-commit delay run.
    void settle()
    {
        // The first pass delivers focus changes, which start the delay. Only then can moving the
        // clock one millisecond past it make it end, and the second pass runs what that queued.
        test::settle();
        clock.advance(StationProperties::kFocusCommitDelayMs + 1);
        test::settle();
    }
    void typeInto(TextField* field, const QString& typed, bool enter = true)
    {
        // A failed ASSERT returns from this helper only and the test goes on. It also needs the
        // function to return void.
        ASSERT_TRUE(field);
        // Keys are sent to the window, not to the field, so the field must hold the focus first.
        field->requestFocus();
        // With the old text selected, the first typed character replaces it instead of adding to
        // it.
        field->lineEdit()->selectAll();
        for (QChar c : typed)
            QTest::keyClick(root.windowHandle(), c.toLatin1());
        // Without Enter the text stays uncommitted, which lets a test look at what a focus change
        // alone does.
        if (enter)
            QTest::keyClick(root.windowHandle(), Qt::Key_Return);
        settle();
    }
    void clickBox(Checkbox* box)
    {
        ASSERT_TRUE(box);
        test::click(*box, box->rect().center());
        settle();
    }
    void choose(Select* select, int row)
    {
        ASSERT_TRUE(select);
        test::click(*select->trigger(), select->trigger()->rect().center());
        // The popup must be up before its rows can be looked up and clicked.
        test::settle();
        ASSERT_TRUE(select->isOpen());
        QWidget* item = select->popup()->row(row);
        ASSERT_TRUE(item);
        test::click(*item, item->rect().center());
        settle();
    }
    // Custom is the last preset name, so its row is the count minus one and moves along when the
    // list of presets grows.
    int customRow() const { return static_cast<int>(labelPresetNames().size()) - 1; }
};

TEST(StationProperties, EachFieldStoresItsValueAsOneUndoableCommand)
{
    struct Case {
        const char* field;
        std::function<void(EditorFixture&)> edit;
        // Takes the geometry as well as the record, because visibility and the selection lock are
        // kept as id sets there and not in the station.
        std::function<bool(const StationData&, const GeometryProvider&)> stored;
    };
    const Case cases[] = {
        {"Title", [](EditorFixture& f) { f.typeInto(f.editor->titleField(), "Bravo"); },
         [](const StationData& s, const GeometryProvider&) { return s.title == "Bravo" && !s.titleFollowsName; }},
        {"Subtitle", [](EditorFixture& f) { f.typeInto(f.editor->subtitleField(), "Sub"); },
         [](const StationData& s, const GeometryProvider&) { return s.subtitle == "Sub" && s.title == "Old"; }},
        {"Name", [](EditorFixture& f) { f.typeInto(f.editor->nameField(), "Gamma"); },
         [](const StationData& s, const GeometryProvider&) { return s.name == "Gamma"; }},
        // The title is kept when it starts following the name.
        {"Follows name", [](EditorFixture& f) { f.clickBox(f.editor->followsNameBox()); },
         [](const StationData& s, const GeometryProvider&) { return s.titleFollowsName && s.title == "Old"; }},
        {"Direction North", [](EditorFixture& f) { f.choose(f.editor->directionSelect(), 0); },
         [](const StationData& s, const GeometryProvider&) {
             // A preset writes all the placement numbers in one command: angle 90 becomes 0,
             // rotation 5 becomes 0 and the anchor goes from (0, 0.5) to (0.5, 1).
             return s.labelAngle == 0.0 && s.labelRotation == 0.0 && s.labelAnchor == Point(0.5, 1.0);
         }},
        {"Angle", [](EditorFixture& f) { f.typeInto(f.editor->angleField(), "33.5"); },
         [](const StationData& s, const GeometryProvider&) { return s.labelAngle == 33.5 && s.labelRotation == 5.0; }},
        {"Rotation", [](EditorFixture& f) { f.typeInto(f.editor->rotationField(), "-12"); },
         [](const StationData& s, const GeometryProvider&) { return s.labelRotation == -12.0; }},
        // Anchors are clamped to the box; the other coordinate is kept.
        {"Anchor X", [](EditorFixture& f) { f.typeInto(f.editor->anchorXField(), "1.7"); },
         [](const StationData& s, const GeometryProvider&) { return s.labelAnchor == Point(1.0, 0.5); }},
        {"Anchor Y", [](EditorFixture& f) { f.typeInto(f.editor->anchorYField(), "-3"); },
         [](const StationData& s, const GeometryProvider&) { return s.labelAnchor == Point(0.0, 0.0); }},
        {"Type", [](EditorFixture& f) { f.choose(f.editor->typeSelect(), 1); },
         [](const StationData& s, const GeometryProvider&) { return s.stationState == StationState::interchange; }},
        {"Visible", [](EditorFixture& f) { f.clickBox(f.editor->visibleBox()); },
         [](const StationData&, const GeometryProvider& g) { return g.hiddenStationIds.contains("st"); }},
        {"Selection Lock", [](EditorFixture& f) { f.clickBox(f.editor->lockBox()); },
         [](const StationData&, const GeometryProvider& g) { return g.selectionLockedStationIds.contains("st"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // A new fixture for each case, so the one expected command can only come from this edit.
        EditorFixture f(customStation());
        c.edit(f);
        EXPECT_TRUE(c.stored(f.stored(), f.doc.geometry));
        EXPECT_EQ(f.doc.engine.events().size(), 1u);
        f.doc.engine.undoOwnLatest();
        f.settle();
        // Compares the whole record, so a field changed as a side effect and not undone would show
        // up too.
        EXPECT_EQ(f.stored(), *f.original);
        // The record comparison does not cover these two sets, so the undo of Visible and
        // Selection Lock is checked here.
        EXPECT_FALSE(f.doc.geometry.hiddenStationIds.contains("st"));
        EXPECT_FALSE(f.doc.geometry.selectionLockedStationIds.contains("st"));
    }
}

TEST(StationProperties, TextThatIsNoNumberStoresNothing)
{
    // An expression counts as no number: 2*3 is not worked out to 6, and the angle stays 90.
    for (const char* typed : {"abc", "2*3", ""}) {
        SCOPED_TRACE(typed);
        EditorFixture f(customStation());
        f.typeInto(f.editor->angleField(), typed);
        EXPECT_EQ(f.stored(), *f.original);
        EXPECT_TRUE(f.doc.engine.events().empty());
    }
}

TEST(StationProperties, APresetHidesTheNumbersAndCustomShowsThemWithoutAnEdit)
{
    // The default record is the "East" preset.
    EditorFixture f(testing::station("st", {0, 0}, "Alpha", {1}));
    ASSERT_TRUE(f.editor->directionSelect()->value());
    EXPECT_EQ(f.editor->directionSelect()->value()->toString(), QStringLiteral("East"));
    EXPECT_EQ(f.editor->control(kLabel, QStringLiteral("Angle")), nullptr);

    // Choosing Custom switches what the editor shows and leaves the record alone, so the history
    // is still empty below.
    f.choose(f.editor->directionSelect(), f.customRow());
    EXPECT_TRUE(f.editor->customDirectionMode());
    EXPECT_EQ(f.editor->directionSelect()->value()->toString(), QStringLiteral("Custom"));
    for (const char* row : {"Angle", "Rotation", "Anchor X", "Anchor Y"})
        EXPECT_NE(f.editor->control(kLabel, QString::fromLatin1(row)), nullptr) << row;
    // The fields start from the preset's own numbers, angles with one decimal and anchors with
    // two.
    EXPECT_EQ(f.editor->angleField()->text(), QStringLiteral("90.0"));
    EXPECT_EQ(f.editor->rotationField()->text(), QStringLiteral("0.0"));
    EXPECT_EQ(f.editor->anchorXField()->text(), QStringLiteral("0.00"));
    EXPECT_EQ(f.editor->anchorYField()->text(), QStringLiteral("0.50"));
    EXPECT_TRUE(f.doc.engine.events().empty());

    // A preset ends the custom mode and hides the numbers again.
    f.choose(f.editor->directionSelect(), 0);
    EXPECT_FALSE(f.editor->customDirectionMode());
    EXPECT_EQ(f.editor->control(kLabel, QStringLiteral("Angle")), nullptr);
    // This one command is the North preset; the earlier change to Custom added none.
    EXPECT_EQ(f.doc.engine.events().size(), 1u);
}

TEST(StationProperties, ARotatedLabelShowsCustomAndItsNumbers)
{
    EditorFixture f(customStation());
    // The mode is off although the select reads Custom: here that comes from the record, whose
    // rotation of 5 matches no preset, and not from a choice made by the user.
    EXPECT_FALSE(f.editor->customDirectionMode());
    EXPECT_EQ(f.editor->directionSelect()->value()->toString(), QStringLiteral("Custom"));
    EXPECT_NE(f.editor->control(kLabel, QStringLiteral("Rotation")), nullptr);
    EXPECT_EQ(f.editor->rotationField()->text(), QStringLiteral("5.0"));
}

TEST(StationProperties, ScrubbingTheAngleIsLiveAndOneUndoStep)
{
    // Declared before the fixture so that it outlives the editor that scrubs through it.
    test::FakeLock lock;
    EditorFixture f(customStation());
    TextField* angle = f.editor->angleField();
    FieldBox& box = *angle->box();
    const QPoint at(30, box.height() / 2);
    test::press(box, at);
    // This 4 pixel move gets the scrub going and does not count towards the value: the first
    // injected 5 gives 90 + 5 = 95, not 99.
    angle->scrubPointerMove(QPointF(at) + QPointF(4, 0));
    lock.fake->inject(5);
    EXPECT_EQ(f.stored().labelAngle, 95.0);
    lock.fake->inject(10);
    // Movements add up, 95 + 10 = 105. The record follows at once, while the history gets its
    // command after the release.
    EXPECT_EQ(f.stored().labelAngle, 105.0);
    EXPECT_TRUE(f.doc.engine.events().empty());
    test::release(box, at);
    f.settle();
    EXPECT_EQ(f.doc.engine.events().size(), 1u);
    EXPECT_EQ(angle->text(), QStringLiteral("105.0"));

    // Enter with the same value adds nothing.
    f.typeInto(angle, "105");
    // The typed 105 differs as text from the shown 105.0, but the value is the same, so no command
    // is made.
    EXPECT_EQ(f.doc.engine.events().size(), 1u);

    f.doc.engine.undoOwnLatest();
    f.settle();
    // The undo goes back to the angle before the press, not to the 95 in between.
    EXPECT_EQ(f.stored().labelAngle, 90.0);
}

TEST(StationProperties, LeavingTheTextGroupCommitsEachChangedTextMovingInsideItNothing)
{
    EditorFixture f(customStation());
    // Each of these calls also runs the clock past the commit delay. Nothing is stored even so,
    // because by then the focus is still on one of the group's fields.
    f.typeInto(f.editor->nameField(), "Delta", false);
    f.typeInto(f.editor->subtitleField(), "Upper", false);
    f.typeInto(f.editor->titleField(), "Mid", false);
    // Still inside the group: nothing stored.
    EXPECT_TRUE(f.doc.engine.events().empty());
    EXPECT_EQ(f.stored().name, "Alpha");

    f.editor->titleField()->editor()->clearFocus();
    f.settle();
    EXPECT_EQ(f.stored().name, "Delta");
    EXPECT_EQ(f.stored().subtitle, "Upper");
    EXPECT_EQ(f.stored().title, "Mid");
    // One command per changed text, so name, subtitle and title can be undone separately.
    EXPECT_EQ(f.doc.engine.events().size(), 3u);
}

TEST(StationProperties, AFocusedFieldKeepsWhatIsTypedWhenTheStationChanges)
{
    EditorFixture f(customStation());
    f.typeInto(f.editor->subtitleField(), "typing", false);
    // Writes to the map directly, as a change from outside this editor would, so no command is
    // involved. setStation() then hands the new record to the editor.
    f.doc.map.updateStationAt(0, f.stored().copyWith({.name = std::string("Zed"), .subtitle = std::string("from elsewhere")}));
    f.editor->setStation(f.doc.map.stations[0], 0);
    test::settle();
    EXPECT_EQ(f.editor->subtitleField()->text(), QStringLiteral("typing"));
    // The name field has no focus, so it takes the new value while the subtitle keeps the typing.
    EXPECT_EQ(f.editor->nameField()->text(), QStringLiteral("Zed"));
}

TEST(StationProperties, FollowingTheNameDisablesTheTitleAndShowsTheNameAsPlaceholder)
{
    // This station follows its name from the start, so the click below turns following off.
    EditorFixture f(testing::station("st", {0, 0}, "Alpha", {1}));
    EXPECT_FALSE(f.editor->titleField()->isFieldEnabled());
    EXPECT_EQ(f.editor->titleField()->lineEdit()->placeholderText(), QStringLiteral("Alpha"));
    f.clickBox(f.editor->followsNameBox());
    EXPECT_TRUE(f.editor->titleField()->isFieldEnabled());
}

TEST(StationProperties, WithoutNameFieldsTheRenamingRowsAreAbsent)
{
    EditorFixture f(customStation(), false);
    EXPECT_EQ(f.editor->control(kLabel, QStringLiteral("Follows name")), nullptr);
    EXPECT_EQ(f.editor->control(QStringLiteral("Canvas"), QStringLiteral("Name")), nullptr);
    // The Canvas section itself stays; it just loses its Name row.
    EXPECT_NE(f.editor->control(QStringLiteral("Canvas"), QStringLiteral("Visible")), nullptr);
}

// Two lines along the x axis through a station stretched along them, and a line far away.
struct CoveredFixture {
    static StationDataPtr station(StationState state)
    {
        // The line ids are deliberately out of order, and the excluded id 5 belongs to no line
        // here. The test can then see that edits sort the ids and keep the unrelated one.
        auto s = std::make_shared<StationData>(*testing::station("st", {0, 0}, "Hub", {2, 1}));
        s->stretchForward = 20.0;
        s->stretchBackward = 20.0;
        s->excludedLineIds = {5};
        s->stationState = state;
        return s;
    }
    static std::vector<SegmentPtr> segments()
    {
        return {testing::straight("a", {-100, 0}, {100, 0}, 1), testing::straight("b", {-100, 0}, {100, 0}, 2),
                testing::straight("c", {-100, 300}, {100, 300}, 3)};
    }
    static std::vector<MetroLinePtr> lines()
    {
        return {testing::line(1, 0xFF3A78D4), testing::line(2, 0xFFD1495B), testing::line(3, 0xFF3FA16B)};
    }
};

TEST(StationProperties, CoveredLinesOfAStretchedNormalStationToggleItsLineSets)
{
    EditorFixture f(CoveredFixture::station(StationState::normal), true, CoveredFixture::segments(),
                    CoveredFixture::lines());
    const auto& boxes = f.editor->coveredLineBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    // The boxes come in the order 1, 2 although the station holds {2, 1}.
    EXPECT_EQ(boxes[0].first, 1);
    EXPECT_EQ(boxes[1].first, 2);
    EXPECT_EQ(boxes[1].second->state(), CheckboxState::checked);
    // Each row's label starts with a swatch in its line's colour.
    PanelRow* row = f.editor->list()->row(QStringLiteral("Covered lines"), QStringLiteral("Line 2"));
    ASSERT_TRUE(row);
    // Once the check marks have drawn in.
    QTest::qWait(500);
    const QImage shot = test::grabImage(*f.editor);
    shot.save(QStringLiteral("/tmp/h2_station_editor.png"));
    // A point 17 pixels in from the row's left edge, at half its height, lies inside the swatch.
    const QPoint swatch = row->mapTo(f.editor, QPoint(17, row->height() / 2));
    EXPECT_TRUE(test::near(shot.pixelColor(swatch), QColor(0xD1, 0x49, 0x5B), 4)) << shot.pixelColor(swatch).name().toStdString();

    f.clickBox(boxes[1].second);
    // Unticking moves id 2 from one set to the other: {2, 1} becomes {1} and the excluded {5}
    // becomes {2, 5}.
    EXPECT_EQ(f.stored().lineIds, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(f.stored().excludedLineIds, (std::vector<std::int64_t>{2, 5}));
    EXPECT_EQ(f.doc.engine.events().size(), 1u);
    // The boxes are fetched again after the edit, since a rebuild can replace the rows and their
    // widgets.
    ASSERT_EQ(f.editor->coveredLineBoxes().size(), 2u);
    EXPECT_EQ(f.editor->coveredLineBoxes()[1].second->state(), CheckboxState::unchecked);

    f.clickBox(f.editor->coveredLineBoxes()[1].second);
    // Ticking again moves the id back, and the result is sorted, {1, 2}, not the original {2, 1}.
    EXPECT_EQ(f.stored().lineIds, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(f.stored().excludedLineIds, (std::vector<std::int64_t>{5}));
}

TEST(StationProperties, OnlyANormalStationListsCoveredLines)
{
    // Same geometry as in the test above, so the station type alone accounts for the missing
    // section.
    EditorFixture f(CoveredFixture::station(StationState::interchange), true, CoveredFixture::segments(),
                    CoveredFixture::lines());
    EXPECT_TRUE(f.editor->coveredLineBoxes().empty());
    for (PanelSection* section : f.editor->list()->sections())
        EXPECT_NE(section->title(), QStringLiteral("Covered lines"));
    // Made normal, the section comes.
    f.choose(f.editor->typeSelect(), 0);
    EXPECT_EQ(f.editor->coveredLineBoxes().size(), 2u);
}

TEST(StationProperties, ThePreviewDrawsEachTypeDifferently)
{
    // No EditorFixture is used here, so the hooks that draw the previews are installed by hand.
    installProgramPainterHooks();
    std::vector<QImage> pictures;
    for (StationState state : {StationState::normal, StationState::interchange, StationState::stepFreeTrain,
                               StationState::stepFreePlatform}) {
        const QImage& picture = StationPreview::picture(state, 1.0);
        ASSERT_EQ(picture.size(), QSize(StationPreview::kSize, StationPreview::kSize));
        // Something is drawn at the centre.
        EXPECT_GT(qAlpha(picture.pixel(12, 12)), 0) << stationStateLabel(state).toStdString();
        // Each picture is compared with those before it, which covers all six pairs of the four
        // types. It is added to the list afterwards, or it would be compared with itself.
        for (const QImage& other : pictures)
            EXPECT_NE(picture, other) << stationStateLabel(state).toStdString();
        pictures.push_back(picture);
    }
}

TEST(StationProperties, TypingIsStoredWhenTheEditorGoesBeforeTheFocusCommitRuns)
{
    // A click on another station: the focus leaves (the commit delay starts), then the panel's rebuild
    // deletes this editor before the delay ends.
    struct Case {
        const char* name;
        // A function rather than a pointer, because the editor does not exist until the case
        // builds its fixture.
        std::function<TextField*(StationProperties&)> field;
        QString typed;
        // True lets the focus leave first, so a commit is pending when the editor goes; false
        // deletes the editor with the field still focused.
        bool focusOut;
        std::function<bool(const StationData&)> stored;
    };
    const Case cases[] = {
        {"title, focus out", [](StationProperties& e) { return e.titleField(); }, "Typed", true,
         [](const StationData& s) { return s.title == "Typed" && !s.titleFollowsName; }},
        {"title, still focused", [](StationProperties& e) { return e.titleField(); }, "Typed", false,
         [](const StationData& s) { return s.title == "Typed"; }},
        {"label angle, still focused", [](StationProperties& e) { return e.angleField(); }, "45", false,
         [](const StationData& s) { return s.labelAngle == 45.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorFixture f(customStation());
        TextField* field = c.field(*f.editor);
        field->requestFocus();
        field->lineEdit()->selectAll();
        for (QChar ch : c.typed)
            QTest::keyClick(f.root.windowHandle(), ch.toLatin1());
        if (c.focusOut)
            field->editor()->clearFocus();
        // Runs queued work without moving the fake clock. The fixture's own settle() would end the
        // delay and commit before the delete.
        test::settle();
        EXPECT_TRUE(f.doc.engine.events().empty());
        // From here on f.editor dangles, so the rest of the case uses just the document, the clock
        // and the stored record.
        delete f.editor;
        test::settle();
        EXPECT_TRUE(c.stored(f.stored()));
        // Exactly one command, whether or not a commit was already pending when the editor was
        // deleted.
        ASSERT_EQ(f.doc.engine.events().size(), 1u);
        EXPECT_EQ(commandKindName(f.doc.engine.events().front().kind), "updateStation");
        // The delay ending later finds nothing to do.
        f.clock.advance(StationProperties::kFocusCommitDelayMs + 1);
        test::settle();
        EXPECT_EQ(f.doc.engine.events().size(), 1u);
    }
}

} // namespace
} // namespace vel
