// The lines panel against a real document and command engine: its sections, each field's edit landing in
// the line record as one undoable command (and nothing for an edit that changes nothing or a map without
// lines), quick edits of one line merging into one undo step, the colour popover's live changes recorded
// once, fields following the document unless being edited, and the preview drawn by the canvas painter.

#include "widgets/lines_panel_v2.h"

#include "history/command_engine.h"
#include "history/editor_document.h"
#include "platform/clock.h"
#include "provider/map_data_state.h"
#include "provider/settings_state.h"
#include "provider/tool_state.h"
#include "strale_ui/button.h"
#include "strale_ui/color_input.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/select.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "widgets/line_option.h"
#include "widgets/line_preview.h"
#include "widgets/panel_layout.h"

#include "provider/map_data_fixtures.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

namespace vel {
namespace {

// The ids 3 and 7 differ from the row positions 0 and 1, so taking one for the other shows up in
// the checks.
std::vector<MetroLinePtr> twoLines()
{
    return {testing::line(3, "Harbour", 0xFFD1495B), testing::line(7, "Airport", 0xFF3FA16B, LineStyle::dashed)};
}

// Puts a real panel on a real document, with only the clock faked. The declaration order matters:
// the document is built from the clock, and root comes after the document, tools and settings, so
// the panel under it goes before the objects it was given.
struct PanelFixture {
    FakeClock clock;
    EditorDocument doc{clock};
    ToolStateProvider tools{MapTool::select};
    SettingsProvider settings{nullptr};
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    LinesPanelV2* panel = nullptr;

    explicit PanelFixture(std::vector<MetroLinePtr> lines = twoLines(), std::int64_t active = 3)
    {
        // Fills the map before the panel is built, so the panel starts with the active line in its
        // fields and the command history is still empty.
        doc.map.hydrate(active, std::move(lines), {}, {});
        root.setPage(page);
        panel = new LinesPanelV2(doc.map, doc.engine, tools, settings, {}, true, page);
        test::showWindow(root, {500, 700});
        panel->setGeometry(0, 0, 360, 420);
        test::settle();
    }
    // Looks the line up afresh at each call, so the checks see the state after the latest edit. An
    // unknown id throws and fails the test instead of handing out a null record.
    const MetroLine& line(std::int64_t id) const
    {
        for (const MetroLinePtr& l : doc.map.metroLines)
            if (l->id == id)
                return *l;
        throw std::out_of_range("no line");
    }
    std::size_t commands() const { return doc.engine.events().size(); }
    // Opens the list as a user would and presses the row with the given index, counted from 0. A
    // fatal assertion in here leaves only this helper; the test that called it goes on.
    void choose(Select* select, int row)
    {
        test::click(*select->trigger(), {10, 5});
        test::settle();
        ASSERT_TRUE(select->popup());
        QWidget* item = select->popup()->row(row);
        ASSERT_TRUE(item);
        test::click(*item, item->rect().center());
        test::settle();
    }
    // Types into a field as the user does: focused, its text selected first.
    void type(TextField* field, const QString& text)
    {
        field->lineEdit()->setFocus();
        // Makes the typed text replace the old one. An empty text would type nothing and leave the
        // old one standing, so the rename to empty uses setText instead. The field keeps the focus
        // afterwards and counts as being edited until blur().
        field->lineEdit()->selectAll();
        QTest::keyClicks(field->lineEdit(), text);
        test::settle();
    }
    // Ends the editing of whichever field has the focus, after which the panel may write the
    // document's value into it again.
    void blur()
    {
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        test::settle();
    }
};

QStringList texts(QWidget* widget)
{
    QStringList out;
    for (const TextLabel* label : widget->findChildren<TextLabel*>())
        out << label->text();
    return out;
}

TEST(LinesPanelV2, ShowsTheActiveLineInThreeSections)
{
    PanelFixture f;
    std::vector<QString> sections;
    for (const PanelSection* s : f.panel->list()->sections())
        sections.push_back(s->title());
    EXPECT_EQ(sections, (std::vector<QString>{"Line", "Identity", "Appearance"}));
    for (const char* label : {"Width", "Color", "Style", "Preview"})
        EXPECT_TRUE(f.panel->list()->row("Appearance", label)) << label;
    EXPECT_EQ(f.panel->nameField()->text(), "Harbour");
    EXPECT_EQ(f.panel->widthField()->text(), "10.0");
    EXPECT_EQ(f.panel->activeSelect()->value()->toLongLong(), 3);
    EXPECT_TRUE(texts(f.panel->activeSelect()).contains("Harbour"));
    EXPECT_EQ(f.panel->styleSelect()->value()->toInt(), static_cast<int>(LineStyle::single));
    // The key ends in the active line's id, so edits of different lines get different keys and
    // don't merge.
    EXPECT_EQ(f.panel->coalesceKey(), "lines_panel_3");
}

// Each edit changes the record as told, as one command; undo brings the document back.
TEST(LinesPanelV2, EachEditIsOneUndoableCommand)
{
    struct Case {
        const char* what;
        std::function<void(PanelFixture&)> edit;
        std::function<void(const PanelFixture&)> check;
    };
    const std::vector<Case> cases{
        {"rename", [](PanelFixture& f) {
             // Setting the text alone doesn't commit a name; the Return key does.
             f.panel->nameField()->setText("Harbour Loop");
             f.panel->nameField()->lineEdit()->setFocus();
             QTest::keyClick(f.panel->nameField()->lineEdit(), Qt::Key_Return);
         },
         [](const PanelFixture& f) { EXPECT_EQ(f.line(3).name, "Harbour Loop"); }},
        {"rename to empty", [](PanelFixture& f) {
             // An empty name is accepted as a real rename, neither refused nor replaced.
             f.panel->nameField()->setText("");
             f.panel->nameField()->lineEdit()->setFocus();
             QTest::keyClick(f.panel->nameField()->lineEdit(), Qt::Key_Return);
         },
         [](const PanelFixture& f) { EXPECT_EQ(f.line(3).name, ""); }},
        {"width", [](PanelFixture& f) { f.type(f.panel->widthField(), "14.5"); },
         [](const PanelFixture& f) { EXPECT_EQ(f.line(3).width, 14.5); }},
        {"width above the range", [](PanelFixture& f) { f.type(f.panel->widthField(), "45"); },
         [](const PanelFixture& f) {
             // The record is held at the upper limit of 30 while the focused field keeps the typed
             // 45. The case below shows the lower limit: 0.25 becomes 1.
             EXPECT_EQ(f.line(3).width, 30.0);
             EXPECT_EQ(f.panel->widthField()->text(), "45");
         }},
        {"width below the range", [](PanelFixture& f) { f.type(f.panel->widthField(), "0.25"); },
         [](const PanelFixture& f) { EXPECT_EQ(f.line(3).width, 1.0); }},
        {"style", [](PanelFixture& f) { f.choose(f.panel->styleSelect(), 2); },
         [](const PanelFixture& f) { EXPECT_EQ(f.line(3).style, LineStyle::road); }},
        {"active line", [](PanelFixture& f) { f.choose(f.panel->activeSelect(), 1); },
         [](const PanelFixture& f) {
             EXPECT_EQ(f.doc.map.activeLineId, 7);
             EXPECT_EQ(f.panel->nameField()->text(), "Airport");
         }},
        {"add", [](PanelFixture& f) { test::click(*f.panel->addButton(), f.panel->addButton()->rect().center()); },
         [](const PanelFixture& f) {
             ASSERT_EQ(f.doc.map.metroLines.size(), 3u);
             EXPECT_EQ(f.doc.map.activeLineId, f.doc.map.metroLines.back()->id);
             EXPECT_EQ(f.panel->nameField()->text(), "Line 3");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelFixture f;
        const json::Value before = f.doc.captureDocumentJson();
        // The fake clock stands still during the edit, so several keystrokes fall within the merge
        // time however slowly the test runs.
        c.edit(f);
        test::settle();
        c.check(f);
        // Typing "14.5" is four edits of the text, merged into one step.
        EXPECT_EQ(f.commands(), 1u);
        EXPECT_EQ(f.doc.engine.events().back().kind, CommandKind::updateMetroLine);
        // A focused field keeps its typed text, so without leaving it first the undo would restore
        // the document but not the "10.0" expected in the field below.
        f.blur();
        f.doc.engine.undoOwnLatest();
        test::settle();
        // Compares the whole document, so an undo that leaves a trace outside the edited line
        // fails as well.
        EXPECT_EQ(f.doc.captureDocumentJson(), before);
        EXPECT_EQ(f.panel->nameField()->text(), "Harbour");
        EXPECT_EQ(f.panel->widthField()->text(), "10.0");
        EXPECT_EQ(f.panel->styleSelect()->value()->toInt(), static_cast<int>(LineStyle::single));
    }
}

// Committing a value equal to the present one, or a text that isn't a number, must leave no
// command. Otherwise the user would have to undo steps that changed nothing.
TEST(LinesPanelV2, EditsThatChangeNothingRecordNothing)
{
    struct Case {
        const char* what;
        std::function<void(PanelFixture&)> edit;
    };
    const std::vector<Case> cases{
        {"same name", [](PanelFixture& f) {
             f.panel->nameField()->lineEdit()->setFocus();
             QTest::keyClick(f.panel->nameField()->lineEdit(), Qt::Key_Return);
         }},
        {"letters as width", [](PanelFixture& f) { f.type(f.panel->widthField(), "wide"); }},
        {"the active line again", [](PanelFixture& f) { f.choose(f.panel->activeSelect(), 0); }},
        {"the current style", [](PanelFixture& f) { f.choose(f.panel->styleSelect(), 0); }},
        {"colour popover closed unchanged", [](PanelFixture& f) {
             // Opening and closing without picking a colour is the one path where the popover's
             // closing must not record a step.
             f.panel->colourInput()->open();
             test::settle();
             f.panel->colourInput()->close();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelFixture f;
        const json::Value before = f.doc.captureDocumentJson();
        c.edit(f);
        test::settle();
        EXPECT_EQ(f.commands(), 0u);
        EXPECT_EQ(f.doc.captureDocumentJson(), before);
    }
}

TEST(LinesPanelV2, QuickEditsOfOneLineMergeIntoOneStep)
{
    PanelFixture f;
    // "12" typed within 700 ms: the widths 1 and 12, one step.
    f.type(f.panel->widthField(), "1");
    EXPECT_EQ(f.line(3).width, 1.0);
    f.clock.advance(300);
    // Typed straight into the line edit, since type() would select the "1" and replace it, giving
    // 2 and not 12.
    QTest::keyClicks(f.panel->widthField()->lineEdit(), "2");
    test::settle();
    EXPECT_EQ(f.line(3).width, 12.0);
    EXPECT_EQ(f.commands(), 1u);
    // Still being edited: the field keeps what was typed; once it is left, the next change shows "12.0".
    EXPECT_EQ(f.panel->widthField()->text(), "12");
    f.blur();
    // A notification without any change to the map is enough to make the panel refresh the field,
    // now that it isn't being edited.
    f.doc.map.notifyListeners();
    test::settle();
    EXPECT_EQ(f.panel->widthField()->text(), "12.0");

    // A rename more than 700 ms later is a step of its own; two renames close together merge.
    f.clock.advance(800);
    f.panel->nameField()->setText("North");
    f.panel->nameField()->lineEdit()->setFocus();
    QTest::keyClick(f.panel->nameField()->lineEdit(), Qt::Key_Return);
    f.clock.advance(200);
    f.panel->nameField()->setText("North Loop");
    f.panel->nameField()->lineEdit()->setFocus();
    QTest::keyClick(f.panel->nameField()->lineEdit(), Qt::Key_Return);
    test::settle();
    EXPECT_EQ(f.commands(), 2u);
    EXPECT_EQ(f.doc.engine.events().back().payload["coalesceKey"].asString(), "lines_panel_3");
    // Takes back both renames at once, back to "Harbour", and leaves the earlier width step of 12
    // in place.
    f.doc.engine.undoOwnLatest();
    EXPECT_EQ(f.line(3).name, "Harbour");
    EXPECT_EQ(f.line(3).width, 12.0);
}

TEST(LinesPanelV2, TheColourPopoverRecoloursLiveAndRecordsOnce)
{
    // While the popover is open, each colour goes straight into the document without a command;
    // closing it records the whole change. That step has to remember the colour from before the
    // opening, so undo returns to the original and not to the red tried on the way.
    PanelFixture f;
    ColorInput* input = f.panel->colourInput();
    input->open();
    test::settle();
    input->setHexText("FF0000");
    test::settle();
    // Live: the document and the preview follow, no command yet.
    EXPECT_EQ(f.line(3).color.argb, 0xFFFF0000u);
    EXPECT_EQ(f.panel->preview()->line()->color.argb, 0xFFFF0000u);
    input->setHexText("00FF00");
    EXPECT_EQ(f.commands(), 0u);
    input->close();
    test::settle();
    EXPECT_EQ(f.line(3).color.argb, 0xFF00FF00u);
    ASSERT_EQ(f.commands(), 1u);
    f.doc.engine.undoOwnLatest();
    EXPECT_EQ(f.line(3).color.argb, 0xFFD1495Bu);
}

TEST(LinesPanelV2, WithoutLinesItShowsLineOneAndOnlyAddingChangesTheMap)
{
    PanelFixture f({}, 0);
    auto* shown = f.panel->activeSelect()->trigger()->findChild<LineOption*>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), "Line 1");
    EXPECT_EQ(shown->swatchColour(), 0xFF3A78D4u);
    // Width, name and style are edited in turn with no line to receive them. None may create a
    // line or a command.
    f.type(f.panel->widthField(), "20");
    f.panel->nameField()->setText("Renamed");
    f.panel->nameField()->lineEdit()->setFocus();
    QTest::keyClick(f.panel->nameField()->lineEdit(), Qt::Key_Return);
    f.choose(f.panel->styleSelect(), 3);
    EXPECT_EQ(f.commands(), 0u);
    EXPECT_TRUE(f.doc.map.metroLines.empty());
    // The search lists nothing.
    test::click(*f.panel->activeSelect()->trigger(), {10, 5});
    test::settle();
    ASSERT_TRUE(f.panel->activeSelect()->popup());
    // An absent row count is read as no rows.
    EXPECT_EQ(f.panel->activeSelect()->popup()->rowCount().value_or(0), 0);
    // Closes the popup first, so the press on Add meets the panel itself.
    f.panel->activeSelect()->close();
    test::click(*f.panel->addButton(), f.panel->addButton()->rect().center());
    test::settle();
    ASSERT_EQ(f.doc.map.metroLines.size(), 1u);
    EXPECT_EQ(f.commands(), 1u);
}

TEST(LinesPanelV2, ARenamePendingWhenTheActiveLineChangesStaysWithItsLine)
{
    PanelFixture f;
    // The focus and the changed text without Return leave a rename that isn't committed yet.
    f.panel->nameField()->lineEdit()->setFocus();
    f.panel->nameField()->setText("Harbour Express");
    f.doc.engine.executeKind(CommandKind::updateMetroLine, [&] { f.doc.map.setActiveLineId(7); });
    test::settle();
    EXPECT_EQ(f.line(3).name, "Harbour Express");
    EXPECT_EQ(f.line(7).name, "Airport");
    EXPECT_EQ(f.panel->nameField()->text(), "Airport");
}

TEST(LinesPanelV2, ThePickButtonTogglesThePickMode)
{
    PanelFixture f;
    Button* pick = f.panel->pickButton();
    EXPECT_EQ(pick->style().variance, ButtonVariance::outline);
    test::click(*pick, pick->rect().center());
    EXPECT_TRUE(f.tools.pickingActiveLine());
    EXPECT_EQ(pick->style().variance, ButtonVariance::primary);
    test::click(*pick, pick->rect().center());
    EXPECT_FALSE(f.tools.pickingActiveLine());
    // Pick mode belongs to the tool state and not to the document, so there is nothing to undo.
    EXPECT_EQ(f.commands(), 0u);
}

TEST(LinesPanelV2, ThePreviewDrawsTheLineAcrossTheTintedGrid)
{
    PanelFixture f({testing::line(3, "Red", 0xFFE02020)}, 3);
    // The panel's preview shows the active line in the canvas's hint colour.
    EXPECT_EQ(f.panel->preview()->line(), f.doc.map.metroLines.front());
    EXPECT_EQ(f.panel->preview()->hint(), Color(f.settings.canvasColorScheme()[ColourRole::border]));
    // In a 300-px row the piece runs from x 12 to 288 at mid-height.
    auto* preview = new LineStylePreview(f.page);
    preview->setLine(f.panel->preview()->line());
    preview->setHint(f.panel->preview()->hint());
    preview->setGeometry(20, 500, 300, LineStylePreview::kHeight);
    preview->show();
    test::settle();
    const QImage image = test::grabImage(*preview);
    image.save(QStringLiteral("/tmp/h3_line_preview.png"));
    const int mid = LineStylePreview::kHeight / 2;
    const QColor red(0xE0, 0x20, 0x20);
    // All three points lie within the piece from 12 to 288: near its left end, in its middle and
    // near its right end.
    for (int x : {20, 150, 280})
        EXPECT_TRUE(test::near(image.pixelColor(x, mid), red, 6)) << x;
    const QColor background = tintedGridColours(Color(f.settings.canvasColorScheme()[ColourRole::border])).background;
    // Beyond the round caps and above the line's casing: the grid's background.
    EXPECT_TRUE(test::near(image.pixelColor(2, mid + 3), background, 6));
    EXPECT_TRUE(test::near(image.pixelColor(155, 3), background, 6));
    // Rebuilt with the same record: not painted again.
    const int paints = preview->paints();
    preview->setLine(f.doc.map.metroLines.front());
    test::settle();
    EXPECT_EQ(preview->paints(), paints);
}

// While the assistant's turn owns the map: a name being typed lands first as its own step, then the panel is
// disabled and faded until the turn is over.
TEST(LinesPanelV2, ANamePendingAtTheEditLockLandsAndThePanelRestsUntilItEnds)
{
    PanelFixture f;
    f.root.activateWindow();
    (void)QTest::qWaitForWindowActive(&f.root);
    f.type(f.panel->nameField(), "Quay Loop");
    // Typing a name records nothing by itself, so the command counted after the lock can only come
    // from the lock.
    ASSERT_EQ(f.commands(), 0u);
    // The pending name has to go in before edits are refused. The checks follow without settling,
    // so it must have landed by the time this call returns.
    f.doc.engine.setEditsLocked(true);
    EXPECT_EQ(f.line(3).name, "Quay Loop");
    EXPECT_EQ(f.commands(), 1u);
    EXPECT_FALSE(f.panel->isEnabled());
    // The fading is done by a graphics effect, which has to be gone once the lock ends, not merely
    // made invisible.
    EXPECT_TRUE(f.panel->graphicsEffect());
    f.doc.engine.setEditsLocked(false);
    EXPECT_TRUE(f.panel->isEnabled());
    EXPECT_FALSE(f.panel->graphicsEffect());
}

} // namespace
} // namespace vel
