// The object inspector on a real document, command engine and shown window: its value fields, the canvas
// objects' rows and what each edit records, the frame's sections and row actions, rebuilds, and the
// fields that belong to the subject they were typed for.

#include "pages/professional/widgets/object_properties_panel.h"

#include "inspector_fixture.h"

#include "history/editor_document.h"
#include "json/format_double.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/functions/canvas_object_geometry.h"
#include "models/functions/render_target_aspect_presets.h"
#include "models/functions/geometry.h"
#include "platform/clock.h"
#include "widgets/label_preset_picker.h"
#include "provider/map_data_fixtures.h"
#include "strale_ui/button.h"
#include "strale_ui/color_input.h"
#include "strale_ui/context_menu.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/properties.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "strale_ui/theme/kit_fonts.h"

#include <gtest/gtest.h>

#include <QScrollArea>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>

namespace vel {
namespace {

using inspector::TextProp;
using inspector::TextValueField;
using inspector::ValueField;

// A canvas object of the kind with its id and size at the origin.
template <class T>
std::shared_ptr<T> make(std::string id, double width, double height)
{
    // Everything except the id and size keeps the type's own default. Tests build on those
    // defaults: a fresh box shows opacity "1.00" and undoing its one rotation edit gives 0.0
    // again.
    auto o = std::make_shared<T>();
    o->id = std::move(id);
    o->width = width;
    o->height = height;
    return o;
}

// The 200 x 100 size gives the 2:1 ratio that the aspect lock test works with. The name is empty
// unless passed, and an empty name makes the inspector fall back to a numbered title such as "Box
// 3".
CanvasObjectPtr box(std::string id, std::string name = {})
{
    auto b = make<DecoratedBoxObjectData>(std::move(id), 200, 100);
    b->name = std::move(name);
    return b;
}

// The text "Hello" is read back through the inspector's Text row, and the width of 120 differs
// from a box's 200, so a value written to the wrong object shows up.
CanvasObjectPtr label(std::string id)
{
    auto t = make<TextLabelObjectData>(std::move(id), 120, 40);
    t->text = "Hello";
    return t;
}

// The z-index of -1 equals what Reset gives for this kind of object, while a box resets to 0. The
// reset test moves both to 5 first, so that each Reset has something to change.
CanvasObjectPtr image(std::string id)
{
    auto i = make<ReferenceImageObjectData>(std::move(id), 50, 50);
    i->zIndex = -1;
    return i;
}

// Its 4:1 shape is far from a portrait sheet, so the preset test can tell whether choosing a
// preset alone resizes the object.
CanvasObjectPtr target(std::string id) { return make<RenderTargetObjectData>(std::move(id), 200, 50); }

// ---- Value fields ----

struct FieldPage {
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    FieldPage() { root.setPage(page); }
    // Called after the test has put its fields on the page. It waits for the window to become
    // active because the later key events go to the window and reach whichever widget has the
    // focus there.
    void show()
    {
        test::showWindow(root, {400, 200});
        root.activateWindow();
        (void)QTest::qWaitForWindowActive(&root);
        // Activation focuses the first field; the tests start with none focused.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        test::settle();
    }
    // Replaces the text of a single-line field by selecting it all before typing; a field without
    // a line edit gets no selection. It doesn't commit: the caller presses Enter or moves the
    // focus. An empty string sends no key at all, so the old text stays selected and the caller
    // has to delete it.
    void type(TextField* field, const QString& typed)
    {
        field->requestFocus();
        if (field->lineEdit())
            field->lineEdit()->selectAll();
        for (QChar c : typed)
            QTest::keyClick(root.windowHandle(), c.toLatin1());
    }
};

// Each row of the table types one text, then ends the edit with Enter or by moving the focus away,
// and compares both what onCommit received and what the field shows afterwards. The two are
// checked apart because a text can be rewritten without a report.
TEST(InspectorValueField, CommitsEvaluatedClampedNumbersAndRestoresTextItCannotRead)
{
    struct Case {
        const char* name;
        int decimals;
        std::optional<double> min, max;
        double value;
        QString typed;
        bool enter; // else the focus leaves
        // Empty means that onCommit must not be called at all, not that it may be called with the
        // old value.
        std::optional<double> reported;
        QString textAfter;
    };
    // "2*(3+4)" is evaluated to 14 and shown with three decimals. "7" is cut to the maximum of 1
    // and reported as 1. ".5" equals the current 0.5, so nothing is reported, yet the text is
    // still put in the two-decimal form "0.50". The empty and unreadable texts fall back to the
    // current value without a report.
    const Case cases[] = {
        {"expression", 3, {}, {}, 0.0, "2*(3+4)", true, 14.0, "14.000"},
        {"above max", 2, 0.0, 1.0, 0.5, "7", true, 1.0, "1.00"},
        {"same value", 2, 0.0, 1.0, 0.5, ".5", true, {}, "0.50"},
        {"empty, focus out", 2, 0.0, 1.0, 0.5, "", false, {}, "0.50"},
        {"not a number, focus out", 2, 0.0, 1.0, 0.5, "abc", false, {}, "0.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldPage p;
        std::vector<double> reports;
        ValueField::Config config;
        config.value = c.value;
        config.decimals = c.decimals;
        config.min = c.min;
        config.max = c.max;
        config.onCommit = [&reports](double v) { reports.push_back(v); };
        auto* field = new ValueField(config, p.page);
        field->setGeometry(10, 10, 200, 26);
        // A second widget that can take the focus, so the focus-out cases have somewhere to move
        // it.
        auto* other = new QLineEdit(p.page);
        other->setGeometry(10, 100, 100, 26);
        p.show();
        p.type(field->textField(), c.typed);
        // With an empty text, type() has left the old content selected; Backspace removes it,
        // which makes the field really empty before the focus leaves.
        if (c.typed.isEmpty())
            QTest::keyClick(p.root.windowHandle(), Qt::Key_Backspace);
        if (c.enter)
            QTest::keyClick(p.root.windowHandle(), Qt::Key_Return);
        else
            other->setFocus();
        test::settle();
        // Both endings must leave the editor unfocused, so Enter has to give up the focus by
        // itself.
        EXPECT_FALSE(field->textField()->hasFocusedEditor());
        EXPECT_EQ(reports, c.reported ? std::vector<double>{*c.reported} : std::vector<double>{});
        EXPECT_EQ(field->text(), c.textAfter);
    }
}

// Drives a drag through the fake pointer lock: a press and a six-pixel move begin it, then
// injected movements supply the distance. One field has bounds and its own sensitivity, the other
// uses the defaults for both.
TEST(InspectorValueField, ScrubbingReportsClampedStepsAndRewritesOnlyABoundedText)
{
    // Declared before the page, so it is destroyed after the fields and the fake is still in place
    // while they are torn down.
    test::FakeLock lock;
    FieldPage p;
    std::vector<double> bounded;
    std::vector<double> free;
    int starts = 0;
    int ends = 0;
    ValueField::Config config;
    config.value = 0.5;
    config.decimals = 2;
    config.min = 0.0;
    config.max = 1.0;
    // Value change per pixel of injected movement: 3 pixels add 0.3 and 10 pixels add 1.0.
    config.scrubSensitivity = 0.1;
    config.onDragStart = [&starts] { ++starts; };
    config.onDragEnd = [&ends] { ++ends; };
    config.onLive = [&bounded](double v) { bounded.push_back(v); };
    auto* field = new ValueField(config, p.page);
    field->setGeometry(10, 10, 200, 26);
    ValueField::Config open;
    open.value = 0.0;
    open.onLive = [&free](double v) { free.push_back(v); };
    auto* unbounded = new ValueField(open, p.page);
    unbounded->setGeometry(10, 50, 200, 26);
    p.show();

    FieldBox& box = *field->textField()->box();
    test::press(box, {30, 10});
    // This move from x 30 to 36 begins the scrub and adds nothing itself: the first reported value
    // is 0.8, which is 0.5 plus the injected 3 pixels alone.
    field->textField()->scrubPointerMove({36, 10});
    lock.fake->inject(3);
    lock.fake->inject(10);
    lock.fake->inject(10);
    // Read before the release, so the text has to follow the value during the drag and not just at
    // its end.
    EXPECT_EQ(field->text(), "1.00");
    test::release(box, {36, 10});
    // From 0.5, 3 pixels give 0.8, the next 10 would give 1.8 and are held at 1.0, and the last 10
    // stay at 1.0. The step that changes nothing is still reported, so onLive fires once per
    // movement. Start and end are each called once for the whole drag.
    EXPECT_EQ(bounded, (std::vector<double>{0.8, 1.0, 1.0}));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);

    FieldBox& openBox = *unbounded->textField()->box();
    test::press(openBox, {30, 10});
    unbounded->textField()->scrubPointerMove({36, 10});
    // No sensitivity is set here, so a pixel counts as 1: seven pixels from 0 give 7, shown with
    // the default three decimals. Without bounds nothing cuts the value.
    lock.fake->inject(7);
    EXPECT_EQ(unbounded->text(), "7.000");
    test::release(openBox, {36, 10});
    EXPECT_EQ(free, std::vector<double>{7.0});
}

// A new configuration can arrive while the user is typing, for instance when the document changes.
// The typed text has to survive it and be committed later; an unfocused field has to follow the
// new value instead.
TEST(InspectorValueField, AFocusedFieldKeepsItsTextAndCommitsItWhenTheFocusLeaves)
{
    FieldPage p;
    std::vector<double> reports;
    ValueField::Config config;
    config.value = 10.0;
    config.onCommit = [&reports](double v) { reports.push_back(v); };
    auto* field = new ValueField(config, p.page);
    field->setGeometry(10, 10, 200, 26);
    auto* other = new QLineEdit(p.page);
    other->setGeometry(10, 100, 100, 26);
    p.show();
    p.type(field->textField(), "12");
    // The same onCommit comes along with the new value 30, so the later report of 12 shows that
    // the typed text wins over the value delivered in between.
    config.value = 30.0;
    field->setConfig(config);
    EXPECT_EQ(field->text(), "12");
    other->setFocus();
    test::settle();
    EXPECT_EQ(reports, std::vector<double>{12.0});
    // After the commit the text is the typed number in three decimals, neither the raw "12" nor
    // the 30 that was handed in while the field had the focus.
    EXPECT_EQ(field->text(), "12.000");

    // Unfocused, it adopts a value that changed.
    config.value = 12.0;
    field->setConfig(config);
    EXPECT_EQ(field->text(), "12.000");
    config.value = 40.0;
    field->setConfig(config);
    EXPECT_EQ(field->text(), "40.000");
}

// The field is tried with a drag and then with typing and Enter. One counter serves both
// callbacks, so a final zero covers live reports and commits together.
TEST(InspectorValueField, AReadOnlyFieldTakesNeitherTypingNorScrub)
{
    test::FakeLock lock;
    FieldPage p;
    int reports = 0;
    ValueField::Config config;
    config.value = 4.0;
    config.readOnly = true;
    config.onCommit = [&reports](double) { ++reports; };
    config.onLive = [&reports](double) { ++reports; };
    auto* field = new ValueField(config, p.page);
    field->setGeometry(10, 10, 200, 26);
    p.show();
    FieldBox& box = *field->textField()->box();
    test::press(box, {30, 10});
    field->textField()->scrubPointerMove({60, 10});
    lock.fake->inject(5);
    test::release(box, {60, 10});
    // A read-only field must not even ask for the pointer lock. Checking the values alone would
    // miss a field that captures the pointer and then ignores the movement.
    EXPECT_EQ(lock.fake->locks, 0);
    p.type(field->textField(), "9");
    QTest::keyClick(p.root.windowHandle(), Qt::Key_Return);
    test::settle();
    EXPECT_EQ(field->text(), "4.000");
    EXPECT_EQ(reports, 0);
}

// In this multi-line field plain Enter ends the edit, so a line break needs Shift. The test types
// "A", a break and "B", then commits with Enter.
TEST(InspectorTextValueField, ShiftEnterBreaksTheLineEnterCommitsOnceAndLeaves)
{
    FieldPage p;
    std::vector<QString> commits;
    TextProp prop;
    prop.value = "Old";
    prop.onCommit = [&commits](const QString& t) { commits.push_back(t); };
    auto* field = new TextValueField(prop, p.page);
    field->setGeometry(10, 10, 200, 60);
    auto* other = new QLineEdit(p.page);
    other->setGeometry(10, 100, 100, 26);
    p.show();

    field->textField()->requestFocus();
    auto* plain = qobject_cast<QPlainTextEdit*>(field->textField()->editor());
    ASSERT_TRUE(plain);
    // The helper type() selects text in single-line fields alone, so the old text "Old" is
    // selected here by hand and the first key replaces it.
    plain->selectAll();
    QTest::keyClick(p.root.windowHandle(), 'A');
    QTest::keyClick(p.root.windowHandle(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(p.root.windowHandle(), 'B');
    EXPECT_TRUE(field->textField()->hasFocusedEditor());
    EXPECT_EQ(field->text(), "A\nB");
    // Escape goes on to the field and discards nothing.
    QTest::keyClick(p.root.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(field->text(), "A\nB");
    EXPECT_TRUE(commits.empty());
    QTest::keyClick(p.root.windowHandle(), Qt::Key_Return);
    test::settle();
    EXPECT_FALSE(field->textField()->hasFocusedEditor());
    // Enter also takes the focus away. A single entry shows that the loss of focus which follows
    // adds no second commit of the same text.
    EXPECT_EQ(commits, std::vector<QString>{"A\nB"});

    // Unchanged text commits nothing.
    field->textField()->requestFocus();
    // Here the focus goes in and out without typing, so the number of commits has to stay at one.
    other->setFocus();
    test::settle();
    EXPECT_EQ(commits.size(), 1u);
}

// ---- Canvas objects ----

TEST(InspectorCanvasObjects, TitlesTypedValuesAndWhatEachEditRecords)
{
    // box() returns a base pointer, so the object is cast to its concrete type and copied; the
    // copy's fields can then be set before the document gets it.
    auto half = std::make_shared<DecoratedBoxObjectData>(dynamic_cast<const DecoratedBoxObjectData&>(*box("b0", "Named")));
    half->opacity = 0.5;
    InspectorFixture f({label("t1"), half, box("b1")});
    f.select("b1");
    ASSERT_TRUE(f.panel->subject());
    // The number is the object's place in the whole list, not a count of boxes: "b1" is the second
    // box but the third object after the label and "b0".
    EXPECT_EQ(f.panel->subject()->title, "Box 3");
    f.select("b0");
    EXPECT_EQ(f.panel->subject()->title, "Named");
    EXPECT_EQ(f.panel->subject()->typeLabel, "Box");

    // Typed values are cut to the row's range before they are stored: an opacity of 1.5 becomes
    // 1.0 and a width of -3 becomes 1.0. Both results differ from the old 0.5 and 200, so each is
    // recorded as a command.
    f.typeInto(f.panel->valueField("Opacity"), "1.5");
    EXPECT_EQ(f.object(1).opacity, 1.0);
    f.typeInto(f.panel->valueField("Size", 0), "-3");
    EXPECT_EQ(f.object(1).width, 1.0);
    EXPECT_EQ(f.kinds(), (std::vector<std::string>{"updateCanvasObject", "updateCanvasObject"}));
}

// In the row menus used by these tests entry 0 is Reset, 1 is Copy and 2 is Paste. Rows made of
// two fields, such as width and height, keep Reset disabled, while a single-value row goes back to
// a default that can depend on the kind of object.
TEST(InspectorCanvasObjects, ResetsOfferTheRowsDefaultsAndPairedRowsNone)
{
    InspectorFixture f({label("t1"), image("i1"), box("b1")});
    f.select("t1");
    // This sets the label's width. The font size row has the same caption, so the test changes
    // both and shows that an occurrence index is needed to tell them apart.
    f.typeInto(f.panel->valueField("Size", 0), "30");
    // The Appearance Size row is the second "Size" row of a text label.
    auto* fontSize = qobject_cast<ValueField*>(f.panel->control("Size", 1));
    ASSERT_TRUE(fontSize);
    f.typeInto(fontSize, "30");
    EXPECT_EQ(f.as<TextLabelObjectData>(0).fontSize, 30.0);
    PropertyRow* sizeRow = qobject_cast<PropertyRow*>(f.panel->row("Size", 1));
    ASSERT_TRUE(sizeRow);
    {
        // The menu is opened with a real right-click on the caption because this row is the second
        // one called "Size"; the helper calls elsewhere name a row by its caption alone. Entry 0,
        // Reset, then takes the font size from 30 back to 16.
        const QPoint at(sizeRow->labelRect().center());
        QTest::mousePress(f.root.windowHandle(), Qt::RightButton, {}, test::inWindow(*sizeRow, at));
        QTest::mouseRelease(f.root.windowHandle(), Qt::RightButton, {}, test::inWindow(*sizeRow, at));
        auto* group = sizeRow->openMenu()->findChild<MenuGroup*>();
        ASSERT_TRUE(group);
        test::click(*group->entries()[0], {10, 5});
        flushDeletes();
    }
    EXPECT_EQ(f.as<TextLabelObjectData>(0).fontSize, 16.0);
    for (const char* paired : {"Size", "Anchor", "Padding"})
        EXPECT_FALSE(f.entryEnabled(paired, 0)) << paired;

    struct Case {
        std::string id;
        std::size_t index;
        std::int64_t reset;
    };
    // Z-index is first moved to 5 and checked, so the Reset that follows has a real change to
    // make: to -1 for the image and to 0 for the box.
    for (const Case& c : {Case{"i1", 1, -1}, Case{"b1", 2, 0}}) {
        f.select(c.id);
        f.typeInto(f.panel->valueField("Z-index"), "5");
        EXPECT_EQ(f.object(c.index).zIndex, 5);
        f.pick("Z-index", 0);
        EXPECT_EQ(f.object(c.index).zIndex, c.reset) << c.id;
    }
}

// First a plain lock on a box, where the ratio comes from its current size, then a preset on a
// render target, where the ratio comes from the preset. Both act when a size is next typed.
TEST(InspectorCanvasObjects, TheAspectLockAndPresetsKeepTheRatio)
{
    InspectorFixture f({box("b1"), target("r1")});
    f.select("b1");
    test::click(*f.panel->control("Lock aspect ratio"), {8, 8});
    test::settle();
    ASSERT_TRUE(f.object(0).lockAspectRatio);
    f.typeInto(f.panel->valueField("Size", 0), "300");
    // The box was 200 x 100, so a width of 300 asks for 150. A width of 1 would ask for a height
    // of 0.5, which is raised to the minimum of 1; at that limit the ratio no longer holds.
    EXPECT_EQ(f.object(0).height, 150.0);
    f.typeInto(f.panel->valueField("Size", 0), "1");
    EXPECT_EQ(f.object(0).height, 1.0);

    f.select("r1");
    auto* preset = qobject_cast<Select*>(f.panel->control("Aspect preset"));
    ASSERT_TRUE(preset);
    test::click(*preset->trigger(), preset->trigger()->rect().center());
    test::settle();
    ASSERT_TRUE(preset->isOpen());
    // "None" first, then the presets in their order.
    int a4 = -1;
    const auto presets = renderTargetAspectPresets();
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].label == "A4 (Portrait)")
            a4 = static_cast<int>(i) + 1;
    // The index starts at -1 and a found preset gives at least 1, so this stops the test when the
    // label is missing rather than clicking "None" or no row.
    ASSERT_GT(a4, 0);
    QWidget* row = preset->popup()->row(a4);
    ASSERT_TRUE(row);
    test::click(*row, row->rect().center());
    test::settle();
    const auto& rt = f.as<RenderTargetObjectData>(1);
    // Choosing a preset switches the lock on and stores the preset's id but leaves the size at 200
    // x 50. The new ratio takes effect with the next typed width or height.
    EXPECT_TRUE(rt.lockAspectRatio);
    EXPECT_TRUE(rt.aspectRatioPresetId.has_value());
    EXPECT_EQ(rt.width, 200.0);
    EXPECT_EQ(rt.height, 50.0);
    EXPECT_EQ(f.panel->row("Rotation"), nullptr);
    EXPECT_EQ(f.panel->section("appearance"), nullptr);
    f.typeInto(f.panel->valueField("Size", 1), "100");
    // Height × the preset's ratio 1/√2 (the last digit depends on how the ratio is rounded).
    EXPECT_DOUBLE_EQ(f.object(1).width, 70.71067811865475);

    // Called directly on the subject, without the popup. The preset id goes away but the lock
    // stays on, so the two are kept as separate settings.
    f.panel->subject()->onAspectPresetChanged(std::string());
    test::settle();
    EXPECT_FALSE(f.as<RenderTargetObjectData>(1).aspectRatioPresetId.has_value());
    EXPECT_TRUE(f.object(1).lockAspectRatio);
}

// Covers two edits with side effects: an anchor change that also has to move the position, and a
// rotation drag that writes many live values but must leave one entry to undo.
TEST(InspectorCanvasObjects, AnchorsMoveThePositionRotationScrubsAsOneUndoStep)
{
    test::FakeLock lock;
    auto b = std::make_shared<DecoratedBoxObjectData>(dynamic_cast<const DecoratedBoxObjectData&>(*box("b1")));
    b->width = 100;
    InspectorFixture f({b, image("i1")});
    f.select("b1");
    f.typeInto(f.panel->valueField("Anchor", 0), "0");
    EXPECT_EQ(f.object(0).anchorX, 0.0);
    // The anchor is a fraction of the size. Going from 0.5 to 0 on a width of 100 shifts the
    // position by -0.5 x 100 = -50, so the box stays where it is on the canvas. The vertical
    // position has no part in it.
    EXPECT_EQ(f.object(0).position.x, -50.0);
    EXPECT_EQ(f.object(0).position.y, 0.0);

    const int builds = f.panel->rowBuilds();
    ValueField* rotation = f.panel->valueField("Rotation");
    ASSERT_TRUE(rotation);
    FieldBox& fieldBox = *rotation->textField()->box();
    test::press(fieldBox, {30, 10});
    rotation->textField()->scrubPointerMove({36, 10});
    // One pixel is one degree in this row. Two movements of 45 make 90 degrees, stored as radians,
    // hence the expected half of pi. Settling between them lets the panel refresh in the middle of
    // the drag, which must not break it off.
    lock.fake->inject(45);
    test::settle();
    lock.fake->inject(45);
    test::settle();
    EXPECT_NEAR(f.object(0).rotation, M_PI / 2, 1e-12);
    test::release(fieldBox, {36, 10});
    test::settle();
    EXPECT_EQ(f.panel->rowBuilds(), builds) << "a scrub refreshes the rows in place";
    // One event for the typed anchor and one for the whole drag, despite its two live steps. A
    // single undo therefore brings the rotation back to 0.
    ASSERT_EQ(f.doc.engine.events().size(), 2u);
    const MapCommand& scrub = f.doc.engine.events().back();
    EXPECT_EQ(commandKindName(scrub.kind), "updateCanvasObject");
    EXPECT_EQ(scrub.payload["transactionLabel"].asString(), "Change rotation");
    f.doc.engine.undoOwnLatest();
    test::settle();
    EXPECT_EQ(f.object(0).rotation, 0.0);

    f.select("i1");
    EXPECT_EQ(f.panel->section("appearance"), nullptr);
    EXPECT_NE(f.panel->row("Rotation"), nullptr);
}

// The flags live in id sets on the document's geometry, not on the object itself. The command
// kinds are shared ones: hiding an object is recorded as "toggleSegmentVisibility" and locking its
// selection as "updateHierarchy".
TEST(InspectorCanvasObjects, TogglesAndColoursRecordTheirKinds)
{
    InspectorFixture f({box("b1")});
    f.select("b1");
    test::click(*f.panel->control("Hidden"), {8, 8});
    test::settle();
    EXPECT_TRUE(f.doc.geometry.hiddenImageIds.contains("b1"));
    test::click(*f.panel->control("Selection Lock"), {8, 8});
    test::settle();
    EXPECT_TRUE(f.doc.geometry.selectionLockedImageIds.contains("b1"));
    EXPECT_EQ(f.kinds(), (std::vector<std::string>{"toggleSegmentVisibility", "updateHierarchy"}));

    auto* fill = qobject_cast<ColorInput*>(f.panel->control("Fill"));
    ASSERT_TRUE(fill);
    fill->open();
    test::settle();
    // Two colours are set while the popover is open. Closing it records one command with the last
    // of them, so trying out colours doesn't fill the undo history.
    fill->setHexText("FF0000");
    fill->setHexText("00FF00");
    EXPECT_EQ(f.doc.engine.events().size(), 2u) << "nothing while the popover is open";
    fill->close();
    test::settle();
    EXPECT_EQ(f.doc.engine.events().size(), 3u);
    EXPECT_EQ(f.as<DecoratedBoxObjectData>(0).fillColor, Color(0xFF00FF00u));
}

// ---- Frame ----

TEST(InspectorFrame, SectionsInOrderAndACollapsedSectionStaysCollapsed)
{
    // The label is chosen because it has all six sections; the box then shows that the collapsed
    // state is kept per section key and not per object.
    InspectorFixture f({label("t1"), box("b1")});
    EXPECT_FALSE(f.panel->subject());
    f.select("t1");
    std::vector<std::string> shown;
    for (const char* key : {"transform", "text", "appearance", "identity", "relations", "visibility"})
        if (f.panel->section(key))
            shown.emplace_back(key);
    EXPECT_EQ(shown, (std::vector<std::string>{"transform", "text", "appearance", "identity", "relations", "visibility"}));
    // Sections lie top to bottom in that order.
    int y = -1;
    for (const std::string& key : shown) {
        EXPECT_GT(f.panel->section(key)->y(), y) << key;
        y = f.panel->section(key)->y();
    }

    PropertiesSection* transform = f.panel->section("transform");
    test::click(*transform, transform->headerRect().center());
    test::settle();
    EXPECT_TRUE(f.panel->collapsedSections().contains("transform"));
    // Another object with its own rows: its transform section has to come up collapsed, since the
    // panel's set still holds the key.
    f.select("b1");
    ASSERT_TRUE(f.panel->section("transform"));
    EXPECT_TRUE(f.panel->section("transform")->isCollapsed());
    // Back on the label, its rows made before serve it again, as collapsed as the set says.
    test::click(*f.panel->section("transform"), f.panel->section("transform")->headerRect().center());
    test::settle();
    // Taken after both objects have been shown once. An unchanged count after returning to the
    // label means that its rows were kept and reused, and their title, text and collapsed state
    // had to be brought up to date.
    const int builds = f.panel->rowBuilds();
    f.select("t1");
    EXPECT_EQ(f.panel->rowBuilds(), builds);
    EXPECT_FALSE(f.panel->section("transform")->isCollapsed());
    EXPECT_EQ(f.panel->subject()->title, "Text Label 1");
    EXPECT_EQ(f.panel->textValueField("Text")->text(), "Hello");
    f.doc.selection.selectImage(std::nullopt);
    test::settle();
    EXPECT_FALSE(f.panel->subject());
}

// A copied value carries a type key, and Paste is offered where the row's key matches. That allows
// a box's Fill to go to a label's Colour, and an Opacity to Rotation, but not a number to a flag
// or to a position.
TEST(InspectorFrame, CopyAndPasteFollowTheTypeKeys)
{
    InspectorFixture f({box("b1"), label("t1")});
    f.select("b1");
    f.pick("Fill", 1); // Copy
    f.select("t1");
    const std::size_t before = f.doc.engine.events().size();
    f.pick("Colour", 2); // Paste
    EXPECT_EQ(f.as<TextLabelObjectData>(1).color, Color(0xFFFFFFFFu));
    EXPECT_EQ(f.doc.engine.events().size(), before + 1);

    // A copied number pastes on number rows only.
    f.pick("Opacity", 1);
    EXPECT_TRUE(f.entryEnabled("Rotation", 2));
    EXPECT_FALSE(f.entryEnabled("Hidden", 2));
    EXPECT_FALSE(f.entryEnabled("Position", 2));

    // Position: X then Y, two events.
    f.select("b1");
    // The position is changed through the command engine, so this adds an event of its own. That
    // is why the count used for comparison is taken later, just before the paste.
    f.doc.engine.executeKind(CommandKind::updateCanvasObject, [&f] {
        f.doc.map.updateCanvasObjectAt(0, withCanvasObjectTransform(f.object(0), {.position = Point{30, 40}}));
    });
    test::settle();
    f.pick("Position", 1);
    f.select("t1");
    const std::size_t beforePosition = f.doc.engine.events().size();
    f.pick("Position", 2);
    // Both coordinates arrive, but as separate edits, so undoing such a paste takes two steps.
    EXPECT_EQ(f.object(1).position, (Point{30, 40}));
    EXPECT_EQ(f.doc.engine.events().size(), beforePosition + 2);
}

// A flag edit toggles a stored state, so resetting or pasting the value it already has must be
// skipped, or it would flip the flag and leave an empty step in the history.
TEST(InspectorFrame, FlagResetsAndPastesRecordOnlyAChange)
{
    InspectorFixture f({box("b1")});
    f.select("b1");
    f.pick("Hidden", 0);
    EXPECT_TRUE(f.doc.engine.events().empty()) << "reset to the current value";
    test::click(*f.panel->control("Hidden"), {8, 8});
    test::settle();
    ASSERT_TRUE(f.doc.geometry.hiddenImageIds.contains("b1"));
    f.pick("Hidden", 0);
    EXPECT_FALSE(f.doc.geometry.hiddenImageIds.contains("b1"));
    // The click that hid the box and the Reset that showed it again; the earlier Reset on a
    // visible box added nothing.
    EXPECT_EQ(f.doc.engine.events().size(), 2u);

    // A copied false pasted on a false flag records nothing.
    f.pick("Selection Lock", 1);
    f.pick("Lock aspect ratio", 2);
    EXPECT_EQ(f.doc.engine.events().size(), 2u);
}

TEST(InspectorFrame, ResetTakesTheFocusFirstSoTypingCommits)
{
    InspectorFixture f({box("b1")});
    f.select("b1");
    // The last argument leaves out Enter, so "33" stays in the focused editor and nothing is
    // recorded yet.
    f.typeInto(f.panel->valueField("Rotation"), "33", false);
    EXPECT_TRUE(f.doc.engine.events().empty());
    f.pick("Opacity", 0);
    // Using the other row's menu took the focus and so committed the pending text, converted from
    // degrees to radians. The one event is this rotation, as the Reset itself had nothing to
    // change.
    EXPECT_NEAR(f.object(0).rotation, 33.0 * M_PI / 180.0, 1e-12);
    EXPECT_EQ(f.doc.engine.events().size(), 1u) << "opacity is already at its default";
}

// Two changes are made in one turn of the event loop. The panel marks a rebuild as queued and does
// it later, so the rows don't change under the code that is still making the edit.
TEST(InspectorFrame, RebuildsOncePerTurnAndRefreshesTheSameSubjectInPlace)
{
    InspectorFixture f({box("b1")});
    f.select("b1");
    const int builds = f.panel->rowBuilds();
    f.doc.engine.executeKind(CommandKind::updateCanvasObject, [&f] {
        f.doc.map.updateCanvasObjectAt(0, withCanvasObjectTransform(f.object(0), {.opacity = 0.25}));
    });
    f.doc.geometry.toggleImageVisibility("b1");
    EXPECT_TRUE(f.panel->rebuildQueued());
    EXPECT_EQ(f.panel->valueField("Opacity")->text(), "1.00") << "not inside the edit";
    test::settle();
    EXPECT_FALSE(f.panel->rebuildQueued());
    EXPECT_EQ(f.panel->valueField("Opacity")->text(), "0.25");
    EXPECT_EQ(qobject_cast<Checkbox*>(f.panel->control("Hidden"))->state(), CheckboxState::checked);
    // The same object is still selected, so the new values are written into the existing widgets
    // and no row is built.
    EXPECT_EQ(f.panel->rowBuilds(), builds);

    // The fill bar at 0.25 covers a quarter of the field's box.
    FieldBox& fieldBox = *f.panel->valueField("Opacity")->textField()->box();
    const QImage image = test::grabImage(fieldBox);
    const QColor primary = test::role(f.root.theme(), ColourRole::primary);
    // Counts the pixels near the primary colour along one line close to the bottom of the box.
    // With the range from 0 to 1, an opacity of 0.25 should fill a quarter of the width; four
    // pixels of tolerance allow for the edges.
    int filled = 0;
    for (int x = 0; x < image.width(); ++x)
        filled += test::near(image.pixelColor(x, image.height() - 2), primary, 40) ? 1 : 0;
    EXPECT_NEAR(filled, image.width() / 4, 4);
}

// The grabs of the whole inspector: a text label with all its sections, a render target without
// Rotation and Appearance.
TEST(InspectorFrame, GrabsOfATextLabelAndARenderTarget)
{
    // Loaded before the fixture builds its widgets, so the captions are laid out and drawn with
    // the kit's fonts.
    loadKitFonts();
    InspectorFixture f({label("t1"), target("r1")});
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    struct Case {
        std::string id;
        QString file;
        int sections;
    };
    // The render target has four sections because it lacks both "text" and "appearance"; the other
    // four keys are common to the two objects.
    for (const Case& c : {Case{"t1", "/tmp/velloria-grabs/inspector_text_label.png", 6},
                          Case{"r1", "/tmp/velloria-grabs/inspector_render_target.png", 4}}) {
        f.select(c.id);
        int sections = 0;
        for (const char* key : {"transform", "text", "appearance", "identity", "relations", "visibility"})
            sections += f.panel->section(key) ? 1 : 0;
        EXPECT_EQ(sections, c.sections) << c.id;
        const QImage image = test::grabImage(*f.panel);
        image.save(c.file);
        std::cout << "grab: " << c.file.toStdString() << "\n";
        // The last section ends inside the panel, so the grab shows every row.
        PropertiesSection* visibility = f.panel->section("visibility");
        ASSERT_TRUE(visibility);
        EXPECT_LT(visibility->mapTo(f.panel, QPoint(0, visibility->height())).y(), f.panel->height());
        // The header's title is drawn in the foreground colour on the panel surface.
        const QColor panelColour = test::role(f.root.theme(), ColourRole::panel);
        // Takes the colour farthest from the surface within the title's area. If no title were
        // drawn, that colour would be the surface itself and the next check would fail.
        const QColor ink = test::farthestFrom(image.copy(24, 8, 120, 22), panelColour);
        EXPECT_FALSE(test::near(ink, panelColour, 60)) << c.id;
    }
}

// ---- Mended faults ----

TEST(InspectorFrame, AFieldTypedOnOneObjectCommitsToItWhenAnotherIsSelected)
{
    // Rows of the same shape serve the next object; rows of another shape are made anew.
    struct Case {
        const char* name;
        CanvasObjectPtr next;
        // Whether switching has to build rows. Another box can take over the widgets in use, which
        // is the riskier case: the pending text sits in a field that is about to show the other
        // object.
        bool rowsMade;
    };
    for (const Case& c : {Case{"another box", box("b"), false}, Case{"a text label", label("b"), true}}) {
        SCOPED_TRACE(c.name);
        InspectorFixture f({box("a"), c.next});
        f.select("a");
        const int builds = f.panel->rowBuilds();
        // Left uncommitted on purpose: 250 is still in the editor when the selection moves on.
        f.typeInto(f.panel->valueField("Size", 0), "250", false);
        f.select("b");
        EXPECT_EQ(f.panel->rowBuilds() > builds, c.rowsMade);
        // The pending width must go to "a", which was selected while it was typed, and "b" must
        // keep its own: 200 for the box, 120 for the label. The field then shows that width, such
        // as "120.000", without the focus.
        EXPECT_EQ(f.object(0).width, 250.0);
        EXPECT_EQ(f.object(1).width, c.next->width);
        EXPECT_EQ(f.panel->valueField("Size", 0)->text(), QString::fromStdString(json::formatFixed(c.next->width, 3)));
        EXPECT_FALSE(f.panel->valueField("Size", 0)->textField()->hasFocusedEditor());
        // The focus leaving later reports nothing more.
        f.root.setFocus();
        test::settle();
        EXPECT_EQ(f.object(1).width, c.next->width);
        // Counted after the focus has moved once more: the text was committed once, at the
        // selection change, and not again.
        EXPECT_EQ(f.doc.engine.events().size(), 1u);
    }
}

// The clipboard is filled directly, as if the copy came from elsewhere. The type key matches in
// both cases, so the difference lies in the value: a font name the document can't use disables
// Paste, while "Rubik" is accepted and recorded once.
TEST(InspectorFrame, AFontOfAnotherMapIsNotPasted)
{
    InspectorFixture f({label("t1")});
    f.select("t1");
    PropertyClipboard::store("fontFamily", std::string("font_from_elsewhere"));
    EXPECT_FALSE(f.entryEnabled("Font", 2));
    PropertyClipboard::store("fontFamily", std::string("Rubik"));
    f.pick("Font", 2);
    EXPECT_EQ(f.as<TextLabelObjectData>(0).fontFamily, "Rubik");
    EXPECT_EQ(f.doc.engine.events().size(), 1u);
}

// ---- Stations, segments and nodes ----

StationDataPtr withStation(const StationDataPtr& base, StationData::Changes changes) { return base->copyWith(changes); }

// Turns a preset's name into its row in the Label select, whose entries follow this list. A name
// that isn't in it gives the size of the list, one past the last row, so callers must pass an
// existing name.
int presetIndex(const QString& name)
{
    const std::vector<QString>& names = labelPresetNames();
    return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
}

// A mixed selection still has a subject if it holds one station, or failing that one segment. Two
// stations claim nothing themselves but don't stop a single segment from being shown.
TEST(InspectorResolvers, EachKindClaimsOnlyItsOwnSingleItem)
{
    struct Case {
        const char* name;
        IdSet nodes, segments, stations;
        std::optional<QString> title;
    };
    // Node ids are made from the coordinates. This point is a billionth of a unit away from the
    // segment's end at (100, 0), which is enough for an id that matches no end, so no node is
    // shown.
    const std::string offPoint = nodeIdForOffset(Point{100.000000001, 0});
    const Case cases[] = {
        {"a station and a segment", {}, IdSet{"s1"}, IdSet{"a"}, QString("Alpha")},
        {"two stations and a segment", {}, IdSet{"s1"}, IdSet{"a", "b"}, QString("Main")},
        {"two stations", {}, {}, IdSet{"a", "b"}, std::nullopt},
        {"a node off every end", IdSet{offPoint}, {}, {}, std::nullopt},
        {"a node on a free end", IdSet{nodeIdForOffset(Point{100, 0})}, {}, {}, QString("Node")},
    };
    InspectorFixture f({}, {testing::straight("s1", {0, 0}, {100, 0}, 1, 0, "Main")},
                       {testing::station("a", {0, 0}, "Alpha"), testing::station("b", {100, 0}, "Beta")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.doc.selection.setMultiSelection(c.nodes, c.segments, c.stations);
        test::settle();
        // Checked as an assertion before the title is read, because reading the subject's title
        // without a subject would be undefined.
        ASSERT_EQ(f.panel->subject().has_value(), c.title.has_value());
        if (c.title) {
            EXPECT_EQ(f.panel->subject()->title, *c.title);
        }
    }
}

// Walks one station through its rows in turn. The recorded events are cleared between the parts,
// so each list of command kinds covers the edits just made.
TEST(InspectorStations, TitleLabelPresetAndPositionEdits)
{
    auto unnamed = testing::station("b", {50, 50});
    InspectorFixture f({}, {}, {testing::station("a", {10, 20}, "Alpha"), unnamed});
    // Looks the station up on each call. An edit puts a new station object in the list, so a
    // reference held across an edit could point at a replaced one.
    const auto station = [&f](std::size_t i) -> const StationData& { return *f.doc.map.stations[i]; };
    f.doc.selection.selectStation("b");
    test::settle();
    ASSERT_TRUE(f.panel->subject());
    EXPECT_EQ(f.panel->subject()->title, "Unnamed station");

    f.doc.selection.selectStation("a");
    test::settle();
    ASSERT_TRUE(f.panel->subject());
    EXPECT_EQ(f.panel->subject()->typeLabel, "Station");
    EXPECT_EQ(f.panel->subject()->parentLabel, "Scene Collection");
    TextValueField* title = f.panel->textValueField("Title");
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->prop().enabled) << "the title follows the name";
    EXPECT_EQ(title->prop().placeholder.value_or(QString()), "Alpha");

    // Use name off, a typed title, Use name on again: the typed title stays stored.
    f.toggle("Use name");
    EXPECT_FALSE(station(0).titleFollowsName);
    // Fetched again after the toggle, since the row's field now has to be enabled and the rows may
    // have been made anew.
    title = f.panel->textValueField("Title");
    ASSERT_TRUE(title && title->prop().enabled);
    title->textField()->requestFocus();
    for (const char c : std::string("X"))
        QTest::keyClick(f.root.windowHandle(), c);
    QTest::keyClick(f.root.windowHandle(), Qt::Key_Return);
    test::settle();
    EXPECT_EQ(station(0).title, "X");
    EXPECT_FALSE(station(0).titleFollowsName);
    f.toggle("Use name");
    EXPECT_TRUE(station(0).titleFollowsName);
    // The typed title and the choice to follow the name are stored separately, so switching back
    // to the name doesn't lose the title.
    EXPECT_EQ(station(0).title, "X");
    EXPECT_EQ(f.kinds(), (std::vector<std::string>(3, "updateStation")));
    f.doc.engine.clear();

    // The preset: a matching label shows its name and no geometry rows; any rotation makes it custom.
    EXPECT_EQ(f.selectText("Label"), "East");
    EXPECT_EQ(f.panel->row("Label angle"), nullptr);
    // Written straight to the map, without the command engine, so it leaves no event. A rotation
    // of 5 matches no preset, so the select turns to "Custom" and the geometry rows appear.
    f.doc.map.updateStationAt(0, withStation(f.doc.map.stations[0], {.labelRotation = 5.0}));
    test::settle();
    EXPECT_EQ(f.selectText("Label"), "Custom");
    EXPECT_NE(f.panel->row("Label angle"), nullptr);
    EXPECT_NE(f.panel->row("Label anchor"), nullptr);
    EXPECT_TRUE(f.entryEnabled("Label angle", 0));
    EXPECT_FALSE(f.entryEnabled("Label anchor", 0)) << "the paired anchor row has no Reset";
    // A preset sets angle, rotation and anchor together in one command. All three have to change,
    // since a rotation left at 5 would make the select read "Custom" again.
    f.choose("Label", presetIndex("North"));
    EXPECT_EQ(station(0).labelAngle, 0.0);
    EXPECT_EQ(station(0).labelRotation, 0.0);
    EXPECT_EQ(station(0).labelAnchor, (Point{0.5, 1.0}));
    EXPECT_EQ(f.selectText("Label"), "North");
    EXPECT_EQ(f.panel->row("Label angle"), nullptr);
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"updateStation"});
    f.doc.engine.clear();

    // Typed X moves only the position.
    f.typeInto(f.panel->valueField("Position", 0), "25");
    EXPECT_EQ(station(0).position, (Point{25, 20}));
    // The node id still belongs to the old place (10, 20): typing a position moves the station
    // itself and doesn't attach it to another node.
    EXPECT_EQ(station(0).nodeId, nodeIdForOffset(Point{10, 20}));
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"updateStation"});
    f.doc.engine.clear();

    // State, Hidden and Selection Lock.
    f.choose("State", 1);
    EXPECT_EQ(station(0).stationState, StationState::interchange);
    f.toggle("Hidden");
    EXPECT_TRUE(f.doc.geometry.hiddenStationIds.contains("a"));
    f.toggle("Selection Lock");
    EXPECT_TRUE(f.doc.geometry.selectionLockedStationIds.contains("a"));
    EXPECT_EQ(f.kinds(), (std::vector<std::string>{"updateStation", "toggleSegmentVisibility", "updateHierarchy"}));
}

// Choosing "Custom" changes no station data; the panel keeps it for the selected station so that
// the geometry rows show even though the label still matches a preset.
TEST(InspectorStations, CustomIsRememberedForOneStationUntilAnyPresetIsChosen)
{
    InspectorFixture f({}, {}, {testing::station("a", {0, 0}, "Alpha"), testing::station("b", {50, 0}, "Beta")});
    f.doc.selection.selectStation("a");
    test::settle();
    EXPECT_EQ(f.selectText("Label"), "East");
    f.choose("Label", presetIndex("Custom"));
    EXPECT_EQ(f.selectText("Label"), "Custom");
    EXPECT_NE(f.panel->row("Label angle"), nullptr);
    EXPECT_TRUE(f.doc.engine.events().empty());

    // Resets of the geometry rows give their defaults.
    f.typeInto(f.panel->valueField("Label angle"), "30");
    f.typeInto(f.panel->valueField("Label rotation"), "7");
    EXPECT_EQ(f.doc.map.stations[0]->labelAngle, 30.0);
    EXPECT_EQ(f.doc.map.stations[0]->labelRotation, 7.0);
    f.pick("Label angle", 0);
    // The defaults 90 and 0 are the geometry of "East", the preset the station began with. That is
    // why it can read as "East" again once the remembered choice is gone.
    EXPECT_EQ(f.doc.map.stations[0]->labelAngle, 90.0);
    f.pick("Label rotation", 0);
    EXPECT_EQ(f.doc.map.stations[0]->labelRotation, 0.0);
    f.doc.engine.clear();

    f.doc.selection.selectStation("b");
    test::settle();
    f.choose("Label", presetIndex("West"));
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"updateStation"});
    f.doc.selection.selectStation("a");
    test::settle();
    // Choosing "West" for "b" also ended what was remembered for "a". Its geometry was reset
    // before, so it matches a preset again and its angle row is gone.
    EXPECT_EQ(f.selectText("Label"), "East");
    EXPECT_EQ(f.panel->row("Label angle"), nullptr);
}

// Each case drags one field in one or more movements, then checks the stored value, the single
// recorded event and the label that event carries.
TEST(InspectorStations, ScrubsStayInBoundsRoundAndRecordOneLabelledStep)
{
    struct Case {
        const char* name;
        QString row;
        int index;
        std::vector<int> steps;
        std::function<double(const StationData&)> read;
        double expected;
        std::string transaction;
    };
    // Z-index moves by 0.05 per pixel: 20 + 30 pixels make 2.5, and -50 make -2.5. Halves are
    // rounded away from zero, to 3 and -3. The anchor is held at its maximum of 1 however far the
    // drag goes.
    const Case cases[] = {
        {"anchor x past 1", "Label anchor", 0, {20, 40}, [](const StationData& s) { return s.labelAnchor.x; }, 1.0,
         "Change station label anchor x"},
        {"z-index by 2.5", "Z-index", 0, {20, 30}, [](const StationData& s) { return static_cast<double>(s.zIndex); }, 3.0,
         "Change station Z-index"},
        {"z-index by -2.5", "Z-index", 0, {-50}, [](const StationData& s) { return static_cast<double>(s.zIndex); }, -3.0,
         "Change station Z-index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeLock lock;
        auto rotated = testing::station("a", {0, 0}, "Alpha");
        // The rotation of 5 makes the label a custom one; with a preset the anchor row wouldn't
        // exist and there would be nothing to drag.
        InspectorFixture f({}, {}, {withStation(rotated, {.labelRotation = 5.0})});
        f.doc.selection.selectStation("a");
        test::settle();
        f.scrub(lock, f.panel->valueField(c.row, c.index), c.steps);
        EXPECT_EQ(c.read(*f.doc.map.stations[0]), c.expected);
        ASSERT_EQ(f.doc.engine.events().size(), 1u);
        EXPECT_EQ(commandKindName(f.doc.engine.events().front().kind), "updateStation");
        EXPECT_EQ(f.doc.engine.events().front().payload["transactionLabel"].asString(), c.transaction);
    }
}

// Runs the same checks on the three kinds of segment: an unnamed one is titled by its kind, and
// none of them has an appearance section or a position that can be edited.
TEST(InspectorSegments, KindsReadOnlyPositionZAndLine)
{
    struct Case {
        SegmentPtr segment;
        QString title, type;
    };
    const Case cases[] = {
        {testing::arc("s", {0, 0}, {100, 100}, {0, 100}), "Arc", "Arc"},
        {testing::straight("s", {0, 0}, {100, 0}, 1, 0, "Main"), "Main", "Segment"},
        {testing::biarc("s", {0, 0}, {100, 50}), "Biarc", "Biarc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        InspectorFixture f({}, {c.segment});
        // Opening names unnamed segments; one unnamed later (an older file) shows its kind.
        if (c.segment->name().empty())
            f.doc.map.updateSegmentAt(0, f.doc.map.segments[0]->copyWith(SegmentChanges{.name = std::string()}));
        f.doc.selection.selectSegment("s");
        test::settle();
        ASSERT_TRUE(f.panel->subject());
        EXPECT_EQ(f.panel->subject()->title, c.title);
        EXPECT_EQ(f.panel->subject()->typeLabel, c.type);
        EXPECT_EQ(f.panel->section("appearance"), nullptr);
        ASSERT_TRUE(f.panel->valueField("Position", 0));
        EXPECT_TRUE(f.panel->valueField("Position", 0)->config().readOnly);
        // Puts a matching value on the clipboard first, so the disabled Paste is due to the
        // read-only row and not to an empty or unsuitable clipboard.
        PropertyClipboard::store("offset", Point{5, 5});
        EXPECT_FALSE(f.entryEnabled("Position", 2)) << "no Paste on a read-only position";
    }
}

// Uses a straight segment for the recorded edits and a biarc for the one that isn't recorded. Each
// kind of edit is checked by the name of its command.
TEST(InspectorSegments, ZIndexLineAndHiddenRecordTheirKinds)
{
    test::FakeLock lock;
    InspectorFixture f({}, {testing::straight("s1", {0, 0}, {100, 0}, 1), testing::biarc("s2", {100, 0}, {200, 50}, 1)});
    f.doc.selection.selectSegment("s1");
    test::settle();
    // 20 + 40 pixels at 0.05 each make 3, in one labelled event. Typed values follow the same
    // rounding: 2.5 becomes 3 and -2.5 becomes -3.
    f.scrub(lock, f.panel->valueField("Z-index"), {20, 40});
    EXPECT_EQ(f.doc.map.segments[0]->zIndex(), 3);
    ASSERT_EQ(f.doc.engine.events().size(), 1u);
    EXPECT_EQ(commandKindName(f.doc.engine.events().front().kind), "setSegmentZ");
    EXPECT_EQ(f.doc.engine.events().front().payload["transactionLabel"].asString(), "Change segment Z-index");
    for (const auto& [typed, z] : {std::pair{"2.5", 3}, std::pair{"-2.5", -3}}) {
        f.typeInto(f.panel->valueField("Z-index"), typed);
        EXPECT_EQ(f.doc.map.segments[0]->zIndex(), z) << typed;
    }
    f.doc.engine.clear();

    // A pasted line the document lacks is refused; one it has is one command.
    PropertyClipboard::store("lineId", std::int64_t{99});
    EXPECT_FALSE(f.entryEnabled("Line", 2));
    PropertyClipboard::store("lineId", std::int64_t{2});
    f.pick("Line", 2);
    EXPECT_EQ(f.doc.map.segments[0]->lineId(), 2);
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"setSegmentLine"});
    f.doc.engine.clear();

    f.toggle("Hidden");
    EXPECT_TRUE(f.doc.geometry.hiddenSegmentIds.contains("s1"));
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"toggleSegmentVisibility"});
    f.doc.engine.undoOwnLatest();
    test::settle();
    EXPECT_FALSE(f.doc.geometry.hiddenSegmentIds.contains("s1"));
    f.doc.engine.clear();

    // A hidden biarc is a view setting: nothing is recorded.
    f.doc.selection.selectSegment("s2");
    test::settle();
    f.toggle("Hidden");
    // Hidden biarcs are kept in a set of their own, apart from the ids of other hidden segments.
    EXPECT_TRUE(f.doc.geometry.hiddenBiarcIds.contains("s2"));
    EXPECT_TRUE(f.doc.engine.events().empty());
}

// A point where one segment end lies is a Node and edits that end's cap. A point where two ends
// lie is a Junction and has no cap row.
TEST(InspectorNodes, AFreeEndIsANodeWithItsCapAndMeetingEndsAJunction)
{
    struct Case {
        const char* name;
        Point at;
        QString type;
        bool start; // which cap of s1 a Node edits
        bool s1InDepot; // s1 filed in the collection "Depot"
        QString collection;
    };
    // The segments run from (0, 0) to (100, 0) and on to (200, 0), so x = 100 holds two ends. The
    // closed segment starts and ends at (300, 300), which also counts as two. With "s1" in
    // "Depot", its free start belongs there, while the end of "s2" and the junction stay in the
    // scene collection.
    const Case cases[] = {
        {"start of s1", {0, 0}, "Node", true, false, "Scene Collection"},
        {"end of s2", {200, 0}, "Node", false, false, "Scene Collection"},
        {"start of s1, in a collection", {0, 0}, "Node", true, true, "Depot"},
        {"end of s2, s1 in a collection", {200, 0}, "Node", false, true, "Scene Collection"},
        {"s1 meets s2", {100, 0}, "Junction", false, true, "Scene Collection"},
        {"a closed segment", {300, 300}, "Junction", false, false, "Scene Collection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InspectorFixture f({}, {testing::straight("s1", {0, 0}, {100, 0}, 1), testing::straight("s2", {100, 0}, {200, 0}, 1),
                                testing::straight("loop", {300, 300}, {300, 300}, 1)});
        if (c.s1InDepot) {
            const std::string depot = f.doc.map.addCollection();
            f.doc.map.renameCollection(depot, "Depot");
            f.doc.map.reparentSegment("s1", depot);
            // Filing the segment is preparation; clearing the events keeps it out of the later
            // check on what the cap edit recorded.
            f.doc.engine.clear();
        }
        f.doc.selection.selectNode(nodeIdForOffset(c.at));
        test::settle();
        ASSERT_TRUE(f.panel->subject());
        EXPECT_EQ(f.panel->subject()->typeLabel, c.type);
        // A Node is its segment's: it lies in that segment's collection.
        EXPECT_EQ(f.panel->subject()->parentLabel, c.collection);
        EXPECT_TRUE(f.panel->valueField("Position", 0)->config().readOnly);
        if (c.type == "Junction") {
            EXPECT_EQ(f.panel->row("Cap Style"), nullptr);
            continue;
        }
        f.choose("Cap Style", 1);
        const BaseSegment& edited = *f.doc.map.segments[c.start ? 0 : 1];
        // Both caps begin round. The chosen flat cap must land on the end at the selected node,
        // and the other end of the same segment must stay round.
        EXPECT_EQ(edited.startCap(), c.start ? CapStyle::flat : CapStyle::round);
        EXPECT_EQ(edited.endCap(), c.start ? CapStyle::round : CapStyle::flat);
        EXPECT_EQ(f.kinds(), std::vector<std::string>{"setSegmentCapStyle"});
    }
}

// Saves one image for each of three subjects and checks that a row typical of it was really
// painted. The station's rotation of 5 makes its label custom, without which "Label angle"
// wouldn't be there.
TEST(InspectorFrame, GrabsOfACustomStationAndANode)
{
    loadKitFonts();
    InspectorFixture f({}, {testing::straight("s1", {0, 0}, {100, 0}, 1, 0, "Main")},
                       {withStation(testing::station("a", {40, 20}, "Alpha"), {.labelRotation = 5.0})});
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    struct Case {
        // The three subjects are selected by different calls, so each case brings its own as a
        // function. They refer to the fixture, which outlives the loop.
        std::function<void()> select;
        QString file;
        const char* shown;
    };
    for (const Case& c : {Case{[&f] { f.doc.selection.selectStation("a"); }, "/tmp/velloria-grabs/inspector_station_custom.png",
                               "Label angle"},
                          Case{[&f] { f.doc.selection.selectNode(nodeIdForOffset(Point{0, 0})); },
                               "/tmp/velloria-grabs/inspector_node.png", "Cap Style"},
                          Case{[&f] { f.doc.selection.selectSegment("s1"); }, "/tmp/velloria-grabs/inspector_segment.png",
                               "Line"}}) {
        c.select();
        test::settle();
        QWidget* row = f.panel->row(QString::fromUtf8(c.shown));
        ASSERT_TRUE(row) << c.shown;
        const QImage image = test::grabImage(*f.panel);
        image.save(c.file);
        std::cout << "grab: " << c.file.toStdString() << "\n";
        // The row is laid out inside the panel and painted: its label differs from the surface.
        const QRect inPanel(row->mapTo(f.panel, QPoint(0, 0)), row->size());
        // The row must lie wholly inside the panel before its area is copied, as a part outside
        // the image would not show the row's own pixels.
        ASSERT_TRUE(f.panel->rect().contains(inPanel)) << c.shown;
        const QColor panelColour = test::role(f.root.theme(), ColourRole::panel);
        const QColor ink = test::farthestFrom(image.copy(inPanel), panelColour);
        EXPECT_FALSE(test::near(ink, panelColour, 60)) << c.shown;
    }
}

// While the assistant's turn owns the map: a value being typed lands first as its own step; then the rows are
// disabled and faded (typing reaches nothing) while the scroll area still scrolls, until the turn is over.
TEST(InspectorCanvasObjects, AValuePendingAtTheEditLockLandsAndTheRowsRestUntilItEnds)
{
    // The lock must neither lose the number being typed nor let one in later. The test therefore
    // types once before it without Enter, once during it and once after it.
    InspectorFixture f({box("b1")});
    f.select("b1");
    f.typeInto(f.panel->valueField("Opacity"), "0.25", false);
    ASSERT_TRUE(f.doc.engine.events().empty());
    f.doc.engine.setEditsLocked(true);
    test::settle();
    // Taking the lock committed the pending text first, so 0.25 is stored as an ordinary edit with
    // its own event.
    EXPECT_EQ(f.object(0).opacity, 0.25);
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"updateCanvasObject"});
    auto* scroll = f.panel->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // In Qt a disabled widget also disables its children. Disabling the viewport thus stops the
    // rows, while the scroll area around it stays enabled and can still be scrolled.
    EXPECT_TRUE(scroll->isEnabled());
    EXPECT_FALSE(scroll->viewport()->isEnabled());
    EXPECT_TRUE(scroll->viewport()->graphicsEffect());
    f.typeInto(f.panel->valueField("Opacity"), "0.75");
    // The typing was sent and ended with Enter, but the disabled field took none of it: neither
    // the value nor the number of events has changed.
    EXPECT_EQ(f.object(0).opacity, 0.25);
    EXPECT_EQ(f.doc.engine.events().size(), 1u);

    f.doc.engine.setEditsLocked(false);
    test::settle();
    EXPECT_TRUE(scroll->viewport()->isEnabled());
    // Once the lock is released the same row takes the same input, so the lock left nothing behind
    // in the field.
    f.typeInto(f.panel->valueField("Opacity"), "0.75");
    EXPECT_EQ(f.object(0).opacity, 0.75);
}

} // namespace
} // namespace vel
