// The segment and biarc editors: each edit typed, clicked or chosen is one undoable command of its kind
// (or none when it changes nothing), the z-index text that does not parse comes back, a focused field keeps
// the typed text over a document change, and the rows of each kind.

#include "widgets/properties/properties_fixture.h"

#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "widgets/panel_layout.h"
#include "widgets/properties/segment_properties.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include <functional>

namespace vel {
namespace {

using test::PanelFixture;

// Both the segment and the biarc editor come back through their common base, so one helper serves
// s1, a1 and b1. The result is null when the panel shows no editor or one of another kind, which
// is why callers assert on it before use.
SegmentPropertiesBase* open(PanelFixture& f, const std::string& id)
{
    // One segment and nothing else must be selected: a further node or station would bring up the
    // multi editor and make the cast give null.
    f.select({}, {id}, {});
    return qobject_cast<SegmentPropertiesBase*>(f.panel->editor());
}

// Replaces the field's text by typing and ends with Enter (or by moving the focus away).
void type(PanelFixture& f, TextField* field, const QString& text, bool enter)
{
    // The field takes the focus first because the branch without Enter depends on losing it again:
    // moving the focus to the page is what commits the text there.
    field->requestFocus();
    f.settle();
    // Selecting everything makes the first key replace the old text, so typing 4.5 over 1 gives
    // 4.5 and not 14.5.
    field->lineEdit()->selectAll();
    // An empty string sends no keys at all, so the selected text has to be deleted by a key of its
    // own.
    if (text.isEmpty())
        QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(field->lineEdit(), text);
    if (enter)
        QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    else
        f.page->setFocus();
    f.settle();
}

// Runs a table of edits, each on its own small map. A case passes when its condition holds, the
// history has exactly the expected command or none, and one undo brings the whole document back to
// what it was before the edit.
TEST(SegmentProperties, EachEditIsOneCommandOfItsKindOrNothing)
{
    struct Case {
        const char* what;
        std::string segment;
        std::function<void(PanelFixture&, SegmentPropertiesBase&)> act;
        // No value means that the edit must leave the history empty, whether or not it changed any
        // state.
        std::optional<CommandKind> recorded;
        // Gets the id instead of a record, so the segment is looked up again after the edit.
        std::function<bool(PanelFixture&, const std::string&)> holds;
    };
    // Builds the check for an expected z-index. The number is captured by value because the
    // returned function runs long after this call has ended.
    const auto z = [](std::int64_t expected) {
        return [expected](PanelFixture& f, const std::string& id) { return f.segment(id).zIndex() == expected; };
    };
    const Case cases[] = {
        {"z-index 4.5 on Enter rounds up", "s1", [&](PanelFixture& f, SegmentPropertiesBase& e) { type(f, e.zIndexField(), "4.5", true); },
         CommandKind::setSegmentZ, z(5)},
        {"z-index -4.5 on focus loss rounds away from zero", "s1",
         [&](PanelFixture& f, SegmentPropertiesBase& e) { type(f, e.zIndexField(), "-4.5", false); }, CommandKind::setSegmentZ, z(-5)},
        {"z-index that is the current one", "s1", [&](PanelFixture& f, SegmentPropertiesBase& e) { type(f, e.zIndexField(), "1", true); },
         std::nullopt, z(1)},
        {"z-index that is no number comes back", "s1",
         [&](PanelFixture& f, SegmentPropertiesBase& e) { type(f, e.zIndexField(), "abc", false); }, std::nullopt,
         [](PanelFixture& f, const std::string& id) {
             auto* e = qobject_cast<SegmentPropertiesBase*>(f.panel->editor());
             // The document alone would not show that the rejected text is gone; the field must
             // read 1 again as well.
             return f.segment(id).zIndex() == 1 && e->zIndexField()->text() == "1";
         }},
        {"an expression is not evaluated", "s1", [&](PanelFixture& f, SegmentPropertiesBase& e) { type(f, e.zIndexField(), "2*3", true); },
         std::nullopt, z(1)},
        {"a number beyond any z-index", "s1",
         [&](PanelFixture& f, SegmentPropertiesBase& e) { type(f, e.zIndexField(), "99999999999999999999", true); },
         std::nullopt, z(1)},
        {"a + click while the field has no focus", "s2",
         [](PanelFixture& f, SegmentPropertiesBase& e) {
             // The stepper after the field is the last button of its group.
             QList<QWidget*> buttons;
             // The buttons are found by their class name at run time, searching all levels below
             // the field.
             for (QWidget* w : e.zIndexField()->findChildren<QWidget*>())
                 if (w->inherits("vel::IconButton"))
                     buttons.push_back(w);
             // A failed assertion here leaves only this lambda; the test goes on and then fails on
             // the unchanged z-index too.
             ASSERT_EQ(buttons.size(), 2);
             // The order in which children are found need not be their order on screen, so the
             // button further to the right, in the field's coordinates, is taken as the plus.
             QWidget* plus = buttons.back()->mapTo(e.zIndexField(), QPoint()).x() > buttons.front()->mapTo(e.zIndexField(), QPoint()).x()
                                 ? buttons.back()
                                 : buttons.front();
             test::click(*plus, plus->rect().center());
             f.settle();
         },
         CommandKind::setSegmentZ, z(4)},
        {"a new name on focus loss", "s1", [&](PanelFixture& f, SegmentPropertiesBase& e) { type(f, e.nameField(), "Main street", false); },
         CommandKind::updateStation, [](PanelFixture& f, const std::string& id) { return f.segment(id).name() == "Main street"; }},
        {"the same name", "s1", [&](PanelFixture& f, SegmentPropertiesBase& e) { type(f, e.nameField(), "s1 name", true); },
         std::nullopt, [](PanelFixture& f, const std::string& id) { return f.segment(id).name() == "s1 name"; }},
        {"an emptied name", "b1", [&](PanelFixture& f, SegmentPropertiesBase& e) { type(f, e.nameField(), "", false); },
         CommandKind::updateStation, [](PanelFixture& f, const std::string& id) { return f.segment(id).name().empty(); }},
        {"another line", "s1", [](PanelFixture&, SegmentPropertiesBase& e) { e.chooseLine(1); }, CommandKind::setSegmentLine,
         [](PanelFixture& f, const std::string& id) { return f.segment(id).lineId() == 1 && f.segment(id).isStraight(); }},
        {"the line it is on", "s1", [](PanelFixture&, SegmentPropertiesBase& e) { e.chooseLine(0); }, std::nullopt,
         [](PanelFixture& f, const std::string& id) { return f.segment(id).lineId() == 0; }},
        {"z-level padding off", "a1",
         [](PanelFixture& f, SegmentPropertiesBase& e) {
             test::click(*e.zLevelPaddingBox(), e.zLevelPaddingBox()->rect().center());
             f.settle();
         },
         CommandKind::setSegmentZLevelPadding,
         [](PanelFixture& f, const std::string& id) { return !f.segment(id).zLevelPadding() && f.segment(id).isArc(); }},
        {"hiding a straight segment", "s1",
         [](PanelFixture& f, SegmentPropertiesBase& e) {
             test::click(*e.visibleBox(), e.visibleBox()->rect().center());
             f.settle();
         },
         CommandKind::toggleSegmentVisibility,
         [](PanelFixture& f, const std::string& id) { return f.doc.geometry.hiddenSegmentIds.contains(id); }},
        {"hiding a biarc is not in the history", "b1",
         [](PanelFixture& f, SegmentPropertiesBase& e) {
             test::click(*e.visibleBox(), e.visibleBox()->rect().center());
             f.settle();
         },
         std::nullopt,
         [](PanelFixture& f, const std::string& id) {
             auto* e = qobject_cast<SegmentPropertiesBase*>(f.panel->editor());
             // A biarc's hidden state has its own id set. The id must be in that one and not in
             // the set used for s1, and the box must show it.
             return f.doc.geometry.hiddenBiarcIds.contains(id) && !f.doc.geometry.hiddenSegmentIds.contains(id) &&
                    e->visibleBox()->state() == CheckboxState::unchecked;
         }},
        {"locking a biarc", "b1",
         [](PanelFixture& f, SegmentPropertiesBase& e) {
             test::click(*e.selectionLockBox(), e.selectionLockBox()->rect().center());
             f.settle();
         },
         CommandKind::updateHierarchy,
         [](PanelFixture& f, const std::string& id) {
             auto* e = qobject_cast<SegmentPropertiesBase*>(f.panel->editor());
             // Unlike hiding, locking puts a biarc's id into the set named for segments.
             return f.doc.geometry.selectionLockedSegmentIds.contains(id) &&
                    e->selectionLockBox()->state() == CheckboxState::checked;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case starts with an empty history, so the counts below belong to
        // this edit alone.
        PanelFixture f;
        SegmentPropertiesBase* editor = open(f, c.segment);
        ASSERT_TRUE(editor);
        // Captured after the selection and before the edit, as the state that undo has to restore.
        const json::Value before = f.doc.captureDocumentJson();
        c.act(f, *editor);
        EXPECT_TRUE(c.holds(f, c.segment));
        // Without a command there is nothing to undo, and the kind of the last event could not be
        // read from an empty list.
        if (!c.recorded) {
            EXPECT_EQ(f.commands(), 0u);
            continue;
        }
        // Must stop the test on failure, since reading the last kind needs at least one event.
        ASSERT_EQ(f.commands(), 1u);
        EXPECT_EQ(f.lastKind(), *c.recorded);
        f.doc.engine.undoOwnLatest();
        // Comparing the whole document also catches side effects of the edit that undo would leave
        // behind.
        EXPECT_EQ(f.doc.captureDocumentJson(), before);
    }
}

TEST(SegmentProperties, AFocusedFieldKeepsTheTypedTextOverADocumentChange)
{
    PanelFixture f;
    SegmentPropertiesBase* editor = open(f, "s1");
    ASSERT_TRUE(editor);
    editor->nameField()->requestFocus();
    f.settle();
    // Nothing is selected first, so the keys add to the present text: "s1 name" becomes "s1 name
    // typed".
    QTest::keyClicks(editor->nameField()->lineEdit(), " typed");
    const int i = f.indexOfSegment("s1");
    // These changes go straight to the map, past the editor, while the name field still has the
    // focus.
    f.doc.map.renameSegmentAt(i, "from elsewhere");
    f.doc.map.setZIndexAt(i, 9);
    f.settle();
    EXPECT_EQ(editor->nameField()->text(), "s1 name typed");
    // The field without the focus follows.
    EXPECT_EQ(editor->zIndexField()->text(), "9");

    // Once the field has lost the focus (committing the typed name), the next change replaces the text.
    f.page->setFocus();
    f.settle();
    // The commit on focus loss wins over the name set meanwhile: "from elsewhere" is replaced by
    // the typed text.
    EXPECT_EQ(f.segment("s1").name(), "s1 name typed");
    f.doc.map.renameSegmentAt(f.indexOfSegment("s1"), "again");
    f.settle();
    EXPECT_EQ(editor->nameField()->text(), "again");
}

TEST(SegmentProperties, RowsOfEachKind)
{
    struct Case {
        const char* what;
        std::string segment;
        // Passed to the fixture as its switch for name fields; false gives the compact panel.
        bool names;
        // The Type row sits under Appearance for straights and arcs but under Identity for biarcs.
        QString typeGroup;
        QString type;
        // Compared only when there is a name field, so the compact case leaves it empty.
        QString placeholder;
    };
    const Case cases[] = {
        {"straight", "s1", true, "Appearance", "Straight", "Segment name"},
        {"arc", "a1", true, "Appearance", "Arc", "Segment name"},
        {"biarc", "b1", true, "Identity", "Biarc", "Biarc name"},
        {"biarc in the compact panel", "b1", false, "Identity", "Biarc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelFixture f(c.names);
        SegmentPropertiesBase* editor = open(f, c.segment);
        ASSERT_TRUE(editor);
        PanelList* list = editor->scrollView()->list();
        PanelRow* type = list->row(c.typeGroup, "Type");
        ASSERT_TRUE(type);
        auto* text = qobject_cast<TextLabel*>(type->child());
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text(), c.type);
        EXPECT_TRUE(list->row("Identity", "Line"));
        EXPECT_TRUE(list->row("Appearance", "Z-index"));
        EXPECT_TRUE(list->row("Canvas", "Visible"));
        EXPECT_TRUE(list->row("Canvas", "Selection Lock"));
        // The row and the field are checked separately, as both must be present or both absent.
        // The row lookup gives null for a missing row.
        EXPECT_EQ(list->row("Canvas", "Name") != nullptr, c.names);
        EXPECT_EQ(editor->nameField() != nullptr, c.names);
        if (c.names) {
            EXPECT_EQ(editor->nameField()->lineEdit()->placeholderText(), c.placeholder);
        }
    }
}

} // namespace
} // namespace vel
