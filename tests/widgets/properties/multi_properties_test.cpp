// The editor of several selected items: rows by the mix, shared values or "Mixed", and every edit over all
// items as one command (a scrub as one transaction).

#include "widgets/properties/properties_fixture.h"

#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "widgets/panel_layout.h"
#include "widgets/properties/multi_properties.h"

#include <gtest/gtest.h>

#include <QLineEdit>

namespace vel {
namespace {

using test::PanelFixture;

std::string node(Point p) { return nodeIdForOffset(p); }

// Label placements of the presets used here: East (angle 90, anchor (0, 0.5)) and West (-90, (1, 0.5)).
constexpr double kEast = 90.0;
constexpr double kWest = -90.0;

struct MultiFixture : PanelFixture {
    MultiFixture()
    {
        // Stations placed East, West and East again; two biarcs.
        doc.map.hydrate(0, {test::line(0, "Red"), test::line(1, "")},
                        {test::straight("s1", {0, 0}, {100, 0}, 0, 1), test::straight("s2", {100, 0}, {100, 100}, 1, 3),
                         test::biarc("b1", {400, 0}, {500, 100}, 0, 1), test::biarc("b2", {600, 0}, {700, 100})},
                        {test::station("east", {0, 0}, kEast, {0.0, 0.5}), test::station("west", {50, 0}, kWest, {1.0, 0.5}),
                         test::station("east2", {90, 0}, kEast, {0.0, 0.5})});
        // Starts the history empty, so that commands() counts just what the test itself does.
        doc.engine.clear();
        settle();
    }
    // Selects the items, lets the panel react and then takes its editor. The cast gives null when
    // the panel shows some other editor, which is why callers assert the result before using it.
    MultiProperties* open(IdSet nodes, IdSet segments, IdSet stations)
    {
        select(std::move(nodes), std::move(segments), std::move(stations));
        settle();
        return qobject_cast<MultiProperties*>(panel->editor());
    }
    // The index follows the order of the hydrate call: 0 is east, 1 is west, 2 is east2. Callers
    // look the station up again after an edit and do not keep the reference.
    const StationData& stationAt(int i) const { return *doc.map.stations[static_cast<std::size_t>(i)]; }
};

// Joins section title and row label, as in "Label/Angle", in display order. One comparison then
// covers which rows exist, their order and the section they sit in.
std::vector<QString> rowLabels(MultiProperties* editor)
{
    std::vector<QString> out;
    for (PanelSection* section : editor->scrollView()->list()->sections())
        for (PanelRow* row : section->rows())
            out.push_back(section->title() + "/" + row->label()->text());
    return out;
}

TEST(MultiProperties, RowsFollowTheMix)
{
    struct Case {
        const char* what;
        IdSet nodes, segments, stations;
        std::vector<QString> rows;
        bool headers;
    };
    // The angle, rotation and anchor rows appear only for stations whose presets differ. Straight
    // segments and biarcs share one set of rows, but a station with a segment keeps only the
    // Canvas rows. That leaves a single group, so no header is expected there.
    const Case cases[] = {
        {"stations sharing a preset", {}, {}, {"east", "east2"},
         {"Label/Direction", "Label/Follows name", "Appearance/Type", "Canvas/Visible", "Canvas/Selection Lock"}, true},
        {"stations with different presets", {}, {}, {"east", "west"},
         {"Label/Direction", "Label/Angle", "Label/Rotation", "Label/Anchor X", "Label/Anchor Y", "Label/Follows name",
          "Appearance/Type", "Canvas/Visible", "Canvas/Selection Lock"},
         true},
        {"segments", {}, {"s1", "b1"}, {},
         {"Identity/Line", "Appearance/Z-index", "Appearance/Z-level padding", "Canvas/Visible", "Canvas/Selection Lock"}, true},
        {"a station and a segment", {}, {"s1"}, {"east"}, {"Canvas/Visible", "Canvas/Selection Lock"}, false},
        {"two nodes", {node({0, 0}), node({1, 1})}, {}, {}, {"Canvas/Visible", "Canvas/Selection Lock"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultiFixture f;
        MultiProperties* editor = f.open(c.nodes, c.segments, c.stations);
        ASSERT_TRUE(editor);
        EXPECT_EQ(rowLabels(editor), c.rows);
        // A header that is missing and one that is merely hidden both count as no header.
        for (PanelSection* section : editor->scrollView()->list()->sections())
            EXPECT_EQ(section->header() != nullptr && section->header()->isVisible(), c.headers);
    }
}

TEST(MultiProperties, MixedDirectionShowsTheNumbersAndAPresetSetsThemAllAtOnce)
{
    MultiFixture f;
    MultiProperties* editor = f.open({}, {}, {"east", "west"});
    ASSERT_TRUE(editor);
    // East and West have no preset in common, so the select holds no value and the number rows
    // come up by themselves.
    EXPECT_FALSE(editor->directionSelect()->value().has_value());
    EXPECT_TRUE(editor->labelNumbersShown());
    // A field shows text only where both stations agree. Angles 90 and -90 leave it empty, as do
    // anchor x 0 and 1; rotation 0 and anchor y 0.5 are shared and shown, with one and two
    // decimals.
    EXPECT_EQ(editor->labelField(MultiProperties::angle)->text(), "");
    EXPECT_EQ(editor->labelField(MultiProperties::rotation)->text(), "0.0");
    EXPECT_EQ(editor->labelField(MultiProperties::anchorX)->text(), "");
    EXPECT_EQ(editor->labelField(MultiProperties::anchorY)->text(), "0.50");

    editor->chooseDirection("North");
    f.settle();
    // Two stations change but one command is recorded. The assertion stops the test here if there
    // is none, since the next line reads the last one.
    ASSERT_EQ(f.commands(), 1u);
    EXPECT_EQ(f.lastKind(), CommandKind::updateStation);
    // North stands for angle 0, rotation 0 and anchor (0.5, 1), and it overwrites the shared
    // values as well as the mixed ones.
    for (int i : {0, 1}) {
        EXPECT_EQ(f.stationAt(i).labelAngle, 0.0);
        EXPECT_EQ(f.stationAt(i).labelRotation, 0.0);
        EXPECT_EQ(f.stationAt(i).labelAnchor, (Point{0.5, 1.0}));
    }
    EXPECT_EQ(f.stationAt(2).labelAngle, kEast) << "an unselected station stays";
    // Both stations now match one preset, so the rows hide and the select has a value again.
    EXPECT_FALSE(editor->labelNumbersShown());
    EXPECT_EQ(editor->directionSelect()->value()->toString(), "North");

    // "Custom" shows the rows with the shared values and records nothing; a preset hides them again.
    editor->chooseDirection("Custom");
    f.settle();
    EXPECT_TRUE(editor->labelNumbersShown());
    EXPECT_EQ(editor->labelField(MultiProperties::angle)->text(), "0.0");
    EXPECT_EQ(f.commands(), 1u);
    // Choosing the preset the stations already have leaves the Custom view without changing a
    // value, so the count stays at the one command from before.
    editor->chooseDirection("North");
    f.settle();
    EXPECT_FALSE(editor->labelNumbersShown());
    EXPECT_EQ(f.commands(), 1u) << "the stations had that preset already";
}

// Types as a user would: focus first, then select everything so that the keys replace the old
// text, then Return to commit. The keys go to the inner line edit. A null field ends only this
// helper, not the calling test.
void type(PanelFixture& f, TextField* field, const QString& text)
{
    ASSERT_TRUE(field);
    field->requestFocus();
    f.settle();
    field->lineEdit()->selectAll();
    QTest::keyClicks(field->lineEdit(), text);
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    f.settle();
}

TEST(MultiProperties, TypedNumbersApplyToEveryItemAsOneCommand)
{
    // The field is given as a function of the editor because the table is built before a fixture
    // or an editor exists.
    struct Case {
        const char* what;
        IdSet segments, stations;
        std::function<TextField*(MultiProperties&)> field;
        QString typed;
        bool recorded;
        std::function<bool(MultiFixture&)> holds;
    };
    const auto angle = [](MultiProperties& e) { return e.labelField(MultiProperties::angle); };
    const auto anchorX = [](MultiProperties& e) { return e.labelField(MultiProperties::anchorX); };
    const auto zField = [](MultiProperties& e) { return e.zIndexField(); };
    const auto zOf = [](MultiFixture& f, const std::string& id) { return f.segment(id).zIndex(); };
    // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. An anchor of 1.7 is cut to 1
    // and leaves y at 0.5. Two cases record nothing: "2*3" is not taken as a number, and typing 1
    // over a shared z-index of 1 changes no segment.
    const Case cases[] = {
        {"angle 30", {}, {"east", "west"}, angle, "30", true,
         [](MultiFixture& f) { return f.stationAt(0).labelAngle == 30.0 && f.stationAt(1).labelAngle == 30.0; }},
        {"an expression commits nothing", {}, {"east", "west"}, angle, "2*3", false,
         [](MultiFixture& f) { return f.stationAt(0).labelAngle == kEast && f.stationAt(1).labelAngle == kWest; }},
        {"anchor x beyond 1 is clamped, y kept", {}, {"east", "west"}, anchorX, "1.7", true,
         [](MultiFixture& f) { return f.stationAt(0).labelAnchor == Point{1.0, 0.5} && f.stationAt(1).labelAnchor == Point{1.0, 0.5}; }},
        {"z-index 2.5 between 1 and 3", {"s1", "s2"}, {}, zField, "2.5", true,
         [zOf](MultiFixture& f) { return zOf(f, "s1") == 3 && zOf(f, "s2") == 3; }},
        {"z-index -2.5", {"s1", "s2"}, {}, zField, "-2.5", true,
         [zOf](MultiFixture& f) { return zOf(f, "s1") == -3 && zOf(f, "s2") == -3; }},
        {"the z-index they share", {"s1", "b1"}, {}, zField, "1", false,
         [zOf](MultiFixture& f) { return zOf(f, "s1") == 1 && zOf(f, "b1") == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultiFixture f;
        MultiProperties* editor = f.open({}, c.segments, c.stations);
        ASSERT_TRUE(editor);
        type(f, c.field(*editor), c.typed);
        EXPECT_TRUE(c.holds(f));
        // Two items are selected in these cases, so a command per item would show up here as 2.
        EXPECT_EQ(f.commands(), c.recorded ? 1u : 0u);
    }
}

TEST(MultiProperties, ZIndexFieldIsEmptyWhenMixedAndAStepperWritesZero)
{
    MultiFixture f;
    MultiProperties* editor = f.open({}, {"s1", "s2"}, {});
    ASSERT_TRUE(editor);
    // The segments have z-index 1 and 3, so there is no shared number to show.
    EXPECT_EQ(editor->zIndexField()->text(), "");
    QList<QWidget*> buttons;
    // The stepper buttons are found by their class name among the field's descendants. The count
    // of two is asserted before front() is used.
    for (QWidget* w : editor->zIndexField()->findChildren<QWidget*>())
        if (w->inherits("vel::IconButton"))
            buttons.push_back(w);
    ASSERT_EQ(buttons.size(), 2);
    test::click(*buttons.front(), buttons.front()->rect().center());
    f.settle();
    // Stepping from an empty field gives both segments 0; it does not move 1 and 3 by one step
    // each.
    EXPECT_EQ(f.segment("s1").zIndex(), 0);
    EXPECT_EQ(f.segment("s2").zIndex(), 0);
    EXPECT_EQ(f.commands(), 1u);
    EXPECT_EQ(f.lastKind(), CommandKind::setSegmentZ);
}

TEST(MultiProperties, ChecksAndChoicesApplyToAllAsOneCommand)
{
    // The act function does its own setup and checks the state before the edit; holds checks the
    // state after it. An empty recorded means that the history must stay empty.
    struct Case {
        const char* what;
        IdSet nodes, segments, stations;
        std::function<void(MultiFixture&, MultiProperties&)> act;
        std::optional<CommandKind> recorded;
        std::function<bool(MultiFixture&, MultiProperties&)> holds;
    };
    const auto clickBox = [](MultiFixture& f, Checkbox* box) {
        test::click(*box, box->rect().center());
        f.settle();
    };
    const Case cases[] = {
        {"a line moves only the segments not on it", {}, {"s1", "s2"}, {},
         [](MultiFixture&, MultiProperties& e) { e.chooseLine(1); }, CommandKind::setSegmentLine,
         [](MultiFixture& f, MultiProperties&) { return f.segment("s1").lineId() == 1 && f.segment("s2").lineId() == 1; }},
        {"follows name: indeterminate, a click makes all follow", {}, {}, {"east", "west"},
         [clickBox](MultiFixture& f, MultiProperties& e) {
             // One station does not follow its name.
             StationData::Changes c;
             c.titleFollowsName = false;
             // Written straight to the map to get a mixed state. The history is cleared afterwards
             // so that this setup is not counted along with the click.
             f.doc.map.updateStationAt(1, f.doc.map.stations[1]->copyWith(c));
             f.doc.engine.clear();
             f.settle();
             // The click below is only meaningful from the mixed state, so that state is checked
             // first.
             EXPECT_EQ(e.followsNameBox()->state(), CheckboxState::indeterminate);
             clickBox(f, e.followsNameBox());
         },
         CommandKind::updateStation,
         [](MultiFixture& f, MultiProperties& e) {
             return f.stationAt(0).titleFollowsName && f.stationAt(1).titleFollowsName &&
                    e.followsNameBox()->state() == CheckboxState::checked;
         }},
        {"type", {}, {}, {"east", "west"},
         [](MultiFixture& f, MultiProperties& e) {
             // Passes when the select is empty or when its value is 0; only another value fails.
             EXPECT_FALSE(e.typeSelect()->value().has_value() && e.typeSelect()->value()->toInt() != 0);
             // The popup has to be open and settled before its rows can be clicked. Row 1 is the
             // entry that turns both stations into interchanges.
             e.typeSelect()->open();
             f.settle();
             QWidget* row = e.typeSelect()->popup()->row(1);
             test::click(*row, row->rect().center());
             f.settle();
         },
         CommandKind::updateStation,
         [](MultiFixture& f, MultiProperties&) {
             return f.stationAt(0).stationState == StationState::interchange &&
                    f.stationAt(1).stationState == StationState::interchange;
         }},
        {"visible over a station and a segment hides both", {}, {"s1"}, {"east"},
         [clickBox](MultiFixture& f, MultiProperties& e) { clickBox(f, e.visibleBox()); }, CommandKind::toggleSegmentVisibility,
         [](MultiFixture& f, MultiProperties& e) {
             // Stations and segments are hidden through separate sets, yet the click on a mixed
             // selection gives one command, with the segment kind.
             return f.doc.geometry.hiddenStationIds.contains("east") && f.doc.geometry.hiddenSegmentIds.contains("s1") &&
                    e.visibleBox()->state() == CheckboxState::unchecked;
         }},
        {"visible when some are hidden shows all", {}, {"s1", "s2"}, {},
         [clickBox](MultiFixture& f, MultiProperties& e) {
             // Toggled directly on the geometry, not through the editor; the single command
             // expected at the end is the click's.
             f.doc.geometry.toggleSegmentVisibility("s2");
             // The checkboxes read the sets once per event-loop turn.
             test::settle();
             EXPECT_EQ(e.visibleBox()->state(), CheckboxState::indeterminate);
             clickBox(f, e.visibleBox());
         },
         CommandKind::toggleSegmentVisibility,
         [](MultiFixture& f, MultiProperties&) { return f.doc.geometry.hiddenSegmentIds.empty(); }},
        {"hiding biarcs alone is not in the history", {}, {"b1", "b2"}, {},
         [clickBox](MultiFixture& f, MultiProperties& e) { clickBox(f, e.visibleBox()); }, std::nullopt,
         [](MultiFixture& f, MultiProperties& e) {
             // Biarcs have a hidden set of their own. The segment set must stay empty, and with no
             // straight segment or station selected nothing is recorded.
             return f.doc.geometry.hiddenBiarcIds.contains("b1") && f.doc.geometry.hiddenBiarcIds.contains("b2") &&
                    f.doc.geometry.hiddenSegmentIds.empty() && e.visibleBox()->state() == CheckboxState::unchecked;
         }},
        {"two nodes: visible unchecked, lock checked, clicks change nothing", {node({0, 0}), node({1, 1})}, {}, {},
         [clickBox](MultiFixture& f, MultiProperties& e) {
             // Nodes have fixed box states, visible off and lock on. Neither click may put
             // anything in the sets or in the history.
             EXPECT_EQ(e.visibleBox()->state(), CheckboxState::unchecked);
             EXPECT_EQ(e.selectionLockBox()->state(), CheckboxState::checked);
             clickBox(f, e.visibleBox());
             clickBox(f, e.selectionLockBox());
         },
         std::nullopt,
         [](MultiFixture& f, MultiProperties&) {
             return f.doc.geometry.hiddenStationIds.empty() && f.doc.geometry.selectionLockedSegmentIds.empty();
         }},
        {"lock when some are locked locks all", {}, {"s1"}, {"east"},
         [clickBox](MultiFixture& f, MultiProperties& e) {
             f.doc.geometry.toggleSegmentSelectionLock("s1");
             // The checkboxes read the sets once per event-loop turn.
             test::settle();
             // From the mixed state a click leads to checked, as with visibility: there it shows
             // all, here it locks all.
             EXPECT_EQ(e.selectionLockBox()->state(), CheckboxState::indeterminate);
             clickBox(f, e.selectionLockBox());
         },
         CommandKind::updateHierarchy,
         [](MultiFixture& f, MultiProperties& e) {
             return f.doc.geometry.selectionLockedSegmentIds.contains("s1") &&
                    f.doc.geometry.selectionLockedStationIds.contains("east") &&
                    e.selectionLockBox()->state() == CheckboxState::checked;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultiFixture f;
        MultiProperties* editor = f.open(c.nodes, c.segments, c.stations);
        ASSERT_TRUE(editor);
        c.act(f, *editor);
        EXPECT_TRUE(c.holds(f, *editor));
        // Cases without a command stop here, because the lines below dereference the expected kind
        // and read the last command.
        if (!c.recorded) {
            EXPECT_EQ(f.commands(), 0u);
            continue;
        }
        ASSERT_EQ(f.commands(), 1u);
        EXPECT_EQ(f.lastKind(), *c.recorded);
    }
}

// The notification counts tell whether an edit is batched: three stations changed one by one would
// give 3 where 1 is expected. Station and segment data notify through the map, visibility and
// locks through the geometry, and an edit of one must leave the other silent.
TEST(MultiProperties, AnEditOfManyItemsNotifiesOnceAndOneUndoPutsThemAllBack)
{
    struct Case {
        const char* what;
        IdSet segments, stations;
        std::function<void(MultiProperties&)> edit;
        int mapNotifications;
        int geometryNotifications;
    };
    const Case cases[] = {
        {"direction over three stations", {}, {"east", "west", "east2"},
         [](MultiProperties& e) { e.chooseDirection("North"); }, 1, 0},
        {"a line over segments (one is on it already)", {"s1", "s2", "b1"}, {},
         [](MultiProperties& e) { e.chooseLine(1); }, 1, 0},
        {"a z-index over straight segments and a biarc", {"s1", "s2", "b1"}, {},
         [](MultiProperties& e) {
             // Text and commit are called directly, without keyboard events, so the notifications
             // counted come from this one commit.
             e.zIndexField()->setText("7");
             e.commitZIndex();
         },
         1, 0},
        {"visible over stations and segments", {"s1", "s2"}, {"east", "west"},
         [](MultiProperties& e) { e.toggleVisibility(); }, 0, 1},
        {"selection lock over stations and segments", {"s1", "s2"}, {"east", "west"},
         [](MultiProperties& e) { e.toggleSelectionLock(); }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultiFixture f;
        MultiProperties* editor = f.open({}, c.segments, c.stations);
        ASSERT_TRUE(editor);
        // Taken before the edit and compared as a whole after the undo, so a station or segment
        // left unrestored fails the test.
        const json::Value before = f.doc.captureDocumentJson();
        int map = 0;
        int geometry = 0;
        // The listeners are added after the editor is open, so notifications from hydrating and
        // selecting are not counted.
        const Subscription countMap = f.doc.map.addListener([&map] { ++map; });
        const Subscription countGeometry = f.doc.geometry.addListener([&geometry] { ++geometry; });
        c.edit(*editor);
        // Read before settling: the notification has to arrive during the edit call itself, not in
        // a later turn of the event loop.
        EXPECT_EQ(map, c.mapNotifications);
        EXPECT_EQ(geometry, c.geometryNotifications);
        ASSERT_EQ(f.commands(), 1u) << "the batch ends inside the command, which so sees the change";
        // Shows that the edit reached the document; without this the comparison after the undo
        // would also pass for an edit that did nothing.
        EXPECT_NE(f.doc.captureDocumentJson(), before);
        f.settle();
        // A single undo must bring back the stations and the segments together, including their
        // visibility and locks.
        f.doc.engine.undoOwnLatest();
        EXPECT_EQ(f.doc.captureDocumentJson(), before);
    }
}

// Follows a scrub from press to release: the values change live at each step, while the history
// gets its one entry only at the release.
TEST(MultiProperties, AScrubIsOneCommandWithItsLabelAndOneUndo)
{
    MultiFixture f;
    MultiProperties* editor = f.open({}, {}, {"east", "west"});
    ASSERT_TRUE(editor);
    TextField* anchorX = editor->labelField(MultiProperties::anchorX);
    ASSERT_TRUE(anchorX);
    const json::Value before = f.doc.captureDocumentJson();
    // Drag the unfocused field to the right far past 1 (0.02 per pixel).
    FieldBox* box = anchorX->box();
    const QPoint start = box->rect().center();
    // The press alone does not start a scrub; the 10-px move below does, and the steps after it
    // are fed in directly as deltas.
    anchorX->scrubPointerDown(start);
    // Past the threshold the scrub starts; then the pointer lock reports motion.
    anchorX->scrubPointerMove(start + QPoint(10, 0));
    ASSERT_TRUE(anchorX->isScrubbing());
    int notifications = 0;
    {
        // The subscription lives only in this block, so neither the start of the scrub nor its
        // release is counted.
        const Subscription counting = f.doc.map.addListener([&notifications] { ++notifications; });
        // Six steps of 10 px at 0.02 per pixel make 1.2, more than the whole range from 0 to 1, so
        // the anchor ends at the clamp.
        for (int i = 0; i < 6; ++i)
            anchorX->applyScrubDelta(10);
    }
    EXPECT_EQ(notifications, 6) << "one per step, not one per station";
    EXPECT_EQ(f.stationAt(0).labelAnchor.x, 1.0) << "applied at once, while the scrub runs";
    // The map already holds the new values here, but the transaction is still open and no command
    // exists until the pointer goes up.
    EXPECT_EQ(f.commands(), 0u);
    anchorX->scrubPointerUp();
    f.settle();
    EXPECT_EQ(f.stationAt(0).labelAnchor.x, 1.0);
    EXPECT_EQ(f.stationAt(1).labelAnchor.x, 1.0);
    ASSERT_EQ(f.commands(), 1u);
    EXPECT_EQ(f.lastKind(), CommandKind::updateStation);
    // The label is read from the payload of the newest event, which must exist because one command
    // was asserted above.
    EXPECT_EQ(f.doc.engine.events().back().payload["transactionLabel"].asString(), "Change station label");
    // All six steps go back together, for both stations, to the state before the press.
    f.doc.engine.undoOwnLatest();
    EXPECT_EQ(f.doc.captureDocumentJson(), before);
}

} // namespace
} // namespace vel
