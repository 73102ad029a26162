// The Lines tab of the start layout on the real window at "/": the slots, adding and choosing a line, the
// pick mode, the Delete line pane, the width and padding fields (typing, expressions, scrubs, reset), the
// colour popover, renaming, and what each of them records in the history.

#include "pages/blender/blender_lines_panel.h"

#include "blender_sidebar_fixture.h"
#include "history/rich_map.h"
#include "pages/professional/widgets/blender_slots_list.h"
#include "provider/map_data_state.h"
#include "strale_ui/button.h"
#include "strale_ui/color_input.h"
#include "strale_ui/properties.h"
#include "strale_ui/select.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/pane_dialog.h"

#include <QLineEdit>

#include <iostream>

namespace vel {
namespace {

using Tab = BlenderWorkspace::Tab;

struct LinesPage : test::BlenderSidebarPage {
    BlenderLinesPanel* panel() const { return qobject_cast<BlenderLinesPanel*>(workspace()->panel(Tab::lines)); }
    MapDataProvider& map() const { return doc().map; }
    std::size_t entries() const { return doc().engine.events().size(); }
    MetroLinePtr line(std::int64_t id) const
    {
        for (const MetroLinePtr& l : map().metroLines)
            if (l->id == id)
                return l;
        return nullptr;
    }
    QString slotText(int i) const
    {
        auto* row = qobject_cast<BlenderSelectableListRow*>(panel()->slotsList()->rows().at(std::size_t(i)).data());
        return row ? row->label()->text() : QString();
    }
    bool slotSelected(int i) const
    {
        auto* row = qobject_cast<BlenderSelectableListRow*>(panel()->slotsList()->rows().at(std::size_t(i)).data());
        return row && row->isSelected();
    }
    void clickSlot(int i)
    {
        QWidget* row = panel()->slotsList()->rows().at(std::size_t(i));
        test::click(*row, row->rect().center());
        test::settle();
    }
    void press(QWidget* button)
    {
        test::click(*button, button->rect().center());
        test::settle();
    }
    // Types into a field as the keyboard does (the field keeps the focus).
    void type(TextField* field, const QString& text)
    {
        QLineEdit* edit = field->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    void add() { press(panel()->addButton()); }
};

TEST(BlenderLinesPanel, StartsOnTheFirstLineAndAddsAndChoosesLines)
{
    loadKitFonts();
    LinesPage p;
    ASSERT_TRUE(p.ready);
    p.showTab(Tab::lines);
    BlenderLinesPanel* panel = p.panel();
    ASSERT_TRUE(panel);
    ASSERT_EQ(p.map().metroLines.size(), 1u);
    ASSERT_EQ(panel->slotsList()->rows().size(), 1u);
    EXPECT_EQ(p.slotText(0), "Line 1");
    EXPECT_TRUE(p.slotSelected(0));
    EXPECT_FALSE(panel->deleteButton()->isEnabled());
    EXPECT_EQ(panel->nameField()->text(), "Line 1");
    EXPECT_EQ(panel->widthField()->field()->text(), "10.000");
    EXPECT_EQ(panel->paddingField()->field()->text(), "5.000");
    ASSERT_TRUE(panel->styleSelect()->findChild<TextLabel*>());
    EXPECT_EQ(panel->styleSelect()->findChild<TextLabel*>()->text(), "Single");
    test::saveGrab(p.f.root, "blender_lines_tab.png");

    // "+": one command that appends "Line 2" in the next palette colour and makes it active.
    const std::size_t before = p.entries();
    p.add();
    EXPECT_EQ(p.entries(), before + 1);
    ASSERT_EQ(p.map().metroLines.size(), 2u);
    EXPECT_EQ(p.map().metroLines[1]->name, "Line 2");
    EXPECT_EQ(p.map().metroLines[1]->color.argb, 0xFFD1495Bu);
    EXPECT_EQ(p.map().activeLineId, p.map().metroLines[1]->id);
    EXPECT_TRUE(p.slotSelected(1));
    EXPECT_EQ(panel->nameField()->text(), "Line 2");
    EXPECT_TRUE(panel->deleteButton()->isEnabled());

    // Choosing another slot is one command; the active one records nothing.
    p.clickSlot(0);
    EXPECT_EQ(p.entries(), before + 2);
    EXPECT_EQ(p.map().activeLineId, p.map().metroLines[0]->id);
    p.clickSlot(0);
    EXPECT_EQ(p.entries(), before + 2);

    // The eyedropper turns the pick mode on and off, primary while on.
    ToolStateProvider& tools = p.f.app->toolState();
    p.press(panel->pickButton());
    EXPECT_TRUE(tools.pickingActiveLine());
    EXPECT_EQ(panel->pickButton()->style().variance, ButtonVariance::primary);
    p.press(panel->pickButton());
    EXPECT_FALSE(tools.pickingActiveLine());
    EXPECT_EQ(panel->pickButton()->style().variance, ButtonVariance::secondary);
}

TEST(BlenderLinesPanel, DeletePaneAsksAndOneUndoRestoresEverything)
{
    loadKitFonts();
    struct Case {
        int segments;
        const char* message;
    };
    const Case cases[] = {
        {0, "This line will be permanently removed."},
        {1, "1 segment will be reassigned to Line 1."},
        {3, "3 segments will be reassigned to Line 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segments);
        LinesPage p;
        ASSERT_TRUE(p.ready);
        p.showTab(Tab::lines);
        BlenderLinesPanel* panel = p.panel();
        p.add(); // Line 2, active
        const std::int64_t id = p.map().activeLineId;
        const std::vector<QPoint> path{{150, 150}, {350, 150}, {350, 350}, {550, 350}};
        if (c.segments > 0)
            p.drawPath(std::vector<QPoint>(path.begin(), path.begin() + c.segments + 1));
        if (c.segments > 0)
            p.placeStation({250, 150});
        // Drawing selected what it made, which brought the inspector forward.
        p.showTab(Tab::lines);
        ASSERT_EQ(static_cast<int>(p.map().segments.size()), c.segments);
        const json::Value document = p.doc().captureDocumentJson();

        const auto openPane = [&]() -> PaneRoute* {
            p.press(panel->deleteButton());
            QTest::qWait(250);
            test::settle();
            return panel->deletePane();
        };
        PaneRoute* pane = openPane();
        ASSERT_TRUE(pane);
        auto* dialog = qobject_cast<PaneDialog*>(pane->pane());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->titleLabel()->text(), "Delete line");
        QStringList texts;
        for (TextLabel* label : pane->findChildren<TextLabel*>())
            texts << label->text();
        EXPECT_TRUE(texts.contains("Delete Line 2?")) << texts.join('|').toStdString();
        EXPECT_TRUE(texts.contains(c.message)) << texts.join('|').toStdString();
        if (c.segments == 3)
            test::saveGrab(p.f.root, "blender_delete_line_pane.png");

        // Cancel, the cross and the backdrop delete nothing.
        const auto buttonLabelled = [&](PaneRoute* route, const char* text) -> Button* {
            for (Button* b : route->findChildren<Button*>())
                if (auto* label = b->findChild<TextLabel*>(); label && label->text() == text)
                    return b;
            return nullptr;
        };
        const std::size_t before = p.entries();
        for (int way = 0; way < 3; ++way) {
            PaneRoute* route = way == 0 ? pane : openPane();
            ASSERT_TRUE(route);
            if (way == 0)
                p.press(buttonLabelled(route, "Cancel"));
            else if (way == 1)
                p.press(qobject_cast<PaneDialog*>(route->pane())->closeButton());
            else
                test::click(*route, {5, 5});
            QTest::qWait(250);
            test::settle();
            EXPECT_EQ(p.map().metroLines.size(), 2u) << way;
            EXPECT_EQ(p.entries(), before) << way;
        }
        // Delete: one command; the segments and stations go to Line 1.
        pane = openPane();
        ASSERT_TRUE(pane);
        p.press(buttonLabelled(pane, "Delete"));
        QTest::qWait(250);
        test::settle();
        EXPECT_EQ(p.entries(), before + 1);
        ASSERT_EQ(p.map().metroLines.size(), 1u);
        const std::int64_t first = p.map().metroLines[0]->id;
        for (const SegmentPtr& s : p.map().segments)
            EXPECT_EQ(s->lineId(), first);
        for (const StationDataPtr& s : p.map().stations)
            EXPECT_EQ(std::count(s->lineIds.begin(), s->lineIds.end(), id), 0);
        p.undo();
        EXPECT_EQ(testing::firstDifference(p.doc().captureDocumentJson(), document), "");
    }
}

TEST(BlenderLinesPanel, WidthAndPaddingFieldsRecordOneStepPerEdit)
{
    LinesPage p;
    ASSERT_TRUE(p.ready);
    p.showTab(Tab::lines);
    BlenderLinesPanel* panel = p.panel();
    const std::int64_t id = p.map().activeLineId;
    struct Case {
        const char* name;
        bool padding;
        const char* typed;
        Qt::Key end;
        std::vector<double> live;
        double stored;
        const char* shown;
        int recorded;
    };
    const Case cases[] = {
        {"45 then Tab", false, "45", Qt::Key_Tab, {4, 30}, 30, "30.000", 1},
        {"letters", false, "ab", Qt::Key_Tab, {10, 10}, 10, "10.000", 0},
        {"4+4 then Enter", false, "4+4", Qt::Key_Return, {4, 4, 4}, 8, "8.000", 1},
        {"width stops at 1", false, "0", Qt::Key_Return, {1}, 1, "1.000", 1},
        {"padding accepts 0", true, "0", Qt::Key_Return, {0}, 0, "0.000", 1},
        {"nan", false, "nan", Qt::Key_Return, {10, 10, 10}, 10, "10.000", 0},
        {"inf", false, "inf", Qt::Key_Return, {10, 10, 10}, 10, "10.000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from width 10 and padding 5, recorded as one edit of its own.
        MetroLine::Changes reset;
        reset.width = 10.0;
        reset.padding = 5.0;
        p.doc().engine.executeKind(CommandKind::updateMetroLine, [&] { writeLine(p.map(), id, reset); });
        test::settle();
        BlenderLinesPanel::NumberField* field = c.padding ? panel->paddingField() : panel->widthField();
        const std::size_t before = p.entries();
        QLineEdit* edit = field->field()->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        std::vector<double> live;
        for (const QChar ch : QString::fromLatin1(c.typed)) {
            QTest::keyClicks(edit, QString(ch));
            live.push_back(c.padding ? p.line(id)->padding : p.line(id)->width);
        }
        EXPECT_EQ(live, c.live);
        QTest::keyClick(edit, c.end);
        p.page()->setFocus(); // a focus loss after Enter records nothing more
        test::settle();
        EXPECT_EQ(c.padding ? p.line(id)->padding : p.line(id)->width, c.stored);
        EXPECT_EQ(field->field()->text(), c.shown);
        ASSERT_EQ(p.entries(), before + std::size_t(c.recorded));
        if (c.recorded) {
            const MapCommand& entry = p.doc().engine.events().back();
            EXPECT_EQ(entry.payload["transactionLabel"].asString(),
                      c.padding ? "Change line padding" : "Change line width");
            p.undo();
            EXPECT_EQ(c.padding ? p.line(id)->padding : p.line(id)->width, c.padding ? 5.0 : 10.0);
        }
    }

    // A scrub from 10 to 12.4 is one step back to 10.
    TextField* width = panel->widthField()->field();
    const std::size_t before = p.entries();
    width->scrubPointerDown({10, 10});
    width->scrubPointerMove({14, 10});
    for (int i = 0; i < 3; ++i)
        width->applyScrubDelta(8);
    EXPECT_NEAR(p.line(id)->width, 12.4, 1e-9);
    width->scrubPointerUp();
    test::settle();
    ASSERT_EQ(p.entries(), before + 1);
    EXPECT_EQ(p.doc().engine.events().back().payload["transactionLabel"].asString(), "Change line width");
    p.undo();
    EXPECT_EQ(p.line(id)->width, 10.0);

    // Reset takes the focus first: what was typed is one step, the reset another.
    p.type(width, "20");
    const std::size_t typedBefore = p.entries();
    clearKeyboardFocus();
    panel->widthField()->set(10.0);
    test::settle();
    EXPECT_EQ(p.entries(), typedBefore + 2);
    EXPECT_EQ(p.line(id)->width, 10.0);
}

// Typed text belongs to the line it was typed for, even when another line becomes active before it is
// committed.
TEST(BlenderLinesPanel, AFieldCommitsToItsOwnLineWhenTheActiveLineChanges)
{
    LinesPage p;
    ASSERT_TRUE(p.ready);
    p.showTab(Tab::lines);
    const std::int64_t a = p.map().activeLineId;
    p.add();
    const std::int64_t b = p.map().activeLineId;
    p.clickSlot(0);
    ASSERT_EQ(p.map().activeLineId, a);
    // The width field keeps the focus while another slot is chosen.
    p.type(p.panel()->widthField()->field(), "7");
    p.clickSlot(1);
    EXPECT_EQ(p.map().activeLineId, b);
    EXPECT_EQ(p.line(a)->width, 7.0);
    EXPECT_EQ(p.line(b)->width, 10.0);
    EXPECT_EQ(p.panel()->widthField()->field()->text(), "10.000");
    p.clickSlot(0);
    p.type(p.panel()->nameField(), "Harbour ");
    p.clickSlot(1);
    EXPECT_EQ(p.line(a)->name, "Harbour "); // untrimmed
    EXPECT_EQ(p.line(b)->name, "Line 2");
    EXPECT_EQ(p.panel()->nameField()->text(), "Line 2");

    // An empty name shows "Line <id>" in the slot; the key of quick edits names the line.
    p.type(p.panel()->nameField(), "");
    QTest::keyClick(p.panel()->nameField()->lineEdit(), Qt::Key_Return);
    test::settle();
    EXPECT_EQ(p.slotText(1), QStringLiteral("Line %1").arg(b));
    EXPECT_EQ(p.doc().engine.events().back().payload["coalesceKey"].asString(), "blender_line_" + std::to_string(b));
}

// Typing holds no transaction: a command from the menu bar meanwhile is an entry of its own, and the
// width edit is another; each undoes alone.
TEST(BlenderLinesPanel, AMenuCommandWhileTypingIsNotTakenIntoTheWidthEdit)
{
    LinesPage p;
    ASSERT_TRUE(p.ready);
    p.showTab(Tab::lines);
    const std::int64_t id = p.map().activeLineId;
    const std::size_t before = p.entries();
    p.type(p.panel()->widthField()->field(), "12");
    EXPECT_FALSE(p.doc().engine.transactionOpen());
    p.runMenu("Insert", "Text Label");
    const std::size_t objects = p.map().canvasObjects.size();
    ASSERT_EQ(objects, 1u);
    QTest::keyClick(p.panel()->widthField()->field()->lineEdit(), Qt::Key_Return);
    test::settle();
    ASSERT_EQ(p.entries(), before + 2);
    EXPECT_EQ(p.doc().engine.events().back().payload["transactionLabel"].asString(), "Change line width");
    EXPECT_FALSE(p.doc().engine.events()[before].payload.find("transactionLabel"));
    p.undo();
    EXPECT_EQ(p.line(id)->width, 10.0);
    EXPECT_EQ(p.map().canvasObjects.size(), 1u);
    p.undo();
    EXPECT_EQ(p.map().canvasObjects.size(), 0u);
    EXPECT_EQ(p.line(id)->width, 10.0);
}

TEST(BlenderLinesPanel, TheColourPopoverRecordsOneCommandWhenItCloses)
{
    LinesPage p;
    ASSERT_TRUE(p.ready);
    p.showTab(Tab::lines);
    const std::int64_t id = p.map().activeLineId;
    const Argb original = p.line(id)->color.argb;
    ColorInput* colour = p.panel()->colourInput();
    ASSERT_TRUE(colour);
    const std::size_t before = p.entries();
    // Closed without a change: nothing.
    colour->open();
    test::settle();
    colour->close();
    test::settle();
    EXPECT_EQ(p.entries(), before);
    // A drag on the wheel recolours the line live; closing records it once.
    colour->open();
    test::settle();
    colour->setHueSaturationAt({10, 50}, 50);
    const Argb dragged = p.line(id)->color.argb;
    EXPECT_NE(dragged, original);
    colour->setHueSaturationAt({20, 40}, 50);
    EXPECT_EQ(p.entries(), before);
    colour->close();
    test::settle();
    ASSERT_EQ(p.entries(), before + 1);
    EXPECT_NE(p.line(id)->color.argb, original);
    p.undo();
    EXPECT_EQ(p.line(id)->color.argb, original);
}

// While the assistant's turn owns the map the lines tab rests: faded, its slots choose nothing and "+" adds
// nothing, until the turn is over.
TEST(BlenderLinesPanel, RestsWhileTheEditsAreLocked)
{
    LinesPage p;
    ASSERT_TRUE(p.ready);
    p.showTab(Tab::lines);
    p.add();
    const std::int64_t second = p.map().activeLineId;
    const std::size_t before = p.entries();
    p.doc().engine.setEditsLocked(true);
    test::settle();
    EXPECT_FALSE(p.panel()->isEnabled());
    EXPECT_TRUE(p.panel()->graphicsEffect());
    p.clickSlot(0);
    p.add();
    EXPECT_EQ(p.map().activeLineId, second);
    EXPECT_EQ(p.map().metroLines.size(), 2u);
    EXPECT_EQ(p.entries(), before);

    p.doc().engine.setEditsLocked(false);
    test::settle();
    p.clickSlot(0);
    EXPECT_NE(p.map().activeLineId, second);
}

} // namespace
} // namespace vel
