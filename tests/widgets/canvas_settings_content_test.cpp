// The canvas settings view against a real canvas state: numbers typed and applied on Enter (clamped,
// normalised, refused when not a number), rows that come and go with their switches, the locked watermark
// switch, and the custom font's name in the font select.

#include "widgets/canvas_settings_content.h"

#include "models/fonts/custom_font_data.h"
#include "provider/canvas_state.h"
#include "provider/map_data_state.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "widgets/panel_layout.h"
#include "widgets/settings_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace vel {
namespace {

// The view under test on a real canvas state and document, inside a shown window. The two
// providers are declared before root, so they are destroyed after the window whose widgets were
// built on them. Keep that order when adding members.
struct ContentFixture {
    CanvasStateProvider canvas;
    MapDataProvider mapData;
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    CanvasSettingsContent* content = nullptr;

    // The page goes into the window before the view is made on it, and the window is shown before
    // sizes are set. Activation comes last because enter() sends its keys to the window, and Qt
    // hands those to the focused widget.
    ContentFixture()
    {
        root.setPage(page);
        content = new CanvasSettingsContent(canvas, mapData, page);
        test::showWindow(root, {1000, 700});
        // Nothing lays out the page's children here, so the view gets its size by hand. At 300
        // pixels high it is much shorter than the window, which is why reveal() exists for rows
        // further down.
        content->setGeometry(0, 0, 450, 300);
        test::settle();
        root.activateWindow();
        (void)QTest::qWaitForWindowActive(&root);
    }
    // Scrolls the page so that the widget shows.
    void reveal(QWidget* widget)
    {
        // This local hides the fixture's own page: it is the widget the frame scrolls, not the one
        // set on the root. Mapping into it gives a position that does not depend on how far the
        // view is scrolled already.
        QWidget* page = content->frame()->page();
        // Stops 20 pixels short, so the widget does not sit right at the top edge.
        content->frame()->scrollTo(widget->mapTo(page, QPoint()).y() - 20);
        test::settle();
    }
    // Types into the field (replacing its text) and presses Enter.
    void enter(NumberField* field, const QString& typed)
    {
        // ASSERT_TRUE needs a function that returns void, so this helper has to stay without a
        // result.
        ASSERT_TRUE(field);
        field->field()->requestFocus();
        // With the old text selected, the first key replaces it. Without this "30" would be
        // inserted into "11.0".
        field->field()->lineEdit()->selectAll();
        // The keys go to the window rather than to the line edit, so they take the way of real
        // input through the focus. toLatin1() limits what can be typed to Latin-1, which the cases
        // here keep to.
        for (QChar c : typed)
            QTest::keyClick(root.windowHandle(), c.toLatin1());
        QTest::keyClick(root.windowHandle(), Qt::Key_Return);
        test::settle();
    }
};

// Each case gets a fresh fixture and so starts from the defaults. A refused entry is therefore
// recognised by the default still being there: 11.0 for the label size, -1 for the z-level.
TEST(CanvasSettingsContent, NumbersAreAppliedOnEnterClampedOrRefused)
{
    const QString stations = QStringLiteral("Stations");
    const QString grid = QStringLiteral("Grid");
    struct Case {
        const char* what;
        QString group;
        QString label;
        QString typed;
        // Reads the value back from the state as a double, so that one table can hold sizes, a
        // scale and an integer level.
        std::function<double(const CanvasStateProvider&)> stored;
        double expected;
        // The field's text after Enter. It can differ from the stored number: a scale of 0.5 reads
        // "50".
        QString shown;
    };
    const auto labelSize = [](const CanvasStateProvider& c) { return c.stationLabelFontSize(); };
    // The state keeps the scale as a factor while the field works in per cent. Typing 5 means
    // 0.05, which is raised to 0.1 and shown as "10"; 300 means 3.0, which is lowered to 2.0 and
    // shown as "200".
    const auto scale = [](const CanvasStateProvider& c) { return c.stationLabelSubtitleFontScale(); };
    const auto z = [](const CanvasStateProvider& c) { return double(c.gridZLevel()); };
    // Out of range and not usable are different outcomes. 30 is clamped to 24, but "inf" is
    // refused like "abc" instead of becoming the maximum, and 2.5 is refused as a z-level instead
    // of being rounded.
    const Case cases[] = {
        {"label size above the range", stations, "Label size", "30", labelSize, 24.0, "24.0"},
        {"label size not a number", stations, "Label size", "abc", labelSize, 11.0, "11.0"},
        {"label size infinite", stations, "Label size", "inf", labelSize, 11.0, "11.0"},
        // Enter commits twice (editing complete, then submit): the second reads the text the first showed.
        {"label size in range", stations, "Label size", " 12.25 ", labelSize, 12.3, "12.3"},
        {"subtext scale in per cent", stations, "Subtext scale", "50", scale, 0.5, "50"},
        {"subtext scale below the minimum", stations, "Subtext scale", "5", scale, 0.1, "10"},
        {"subtext scale above the maximum", stations, "Subtext scale", "300", scale, 2.0, "200"},
        {"grid z-level negative", grid, "Grid Z-level", "-3", z, -3.0, "-3"},
        {"grid z-level not an integer", grid, "Grid Z-level", "2.5", z, -1.0, "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContentFixture f;
        NumberField* field = f.content->numberField(c.group, c.label);
        f.enter(field, c.typed);
        EXPECT_DOUBLE_EQ(c.stored(f.canvas), c.expected);
        EXPECT_EQ(field->text(), c.shown);
        // Enter must also end the editing, since a field that is being edited does not follow the
        // state.
        EXPECT_FALSE(field->isEditing());
    }
}

TEST(CanvasSettingsContent, TheDefaultsReadAsStoredAndTypingWaitsForEnter)
{
    ContentFixture f;
    NumberField* scale = f.content->numberField("Stations", "Subtext scale");
    ASSERT_TRUE(scale);
    // 9/11 shown in per cent without decimals.
    EXPECT_EQ(scale->text(), "82");
    // The number of decimals belongs to the field: one for the label size, none for the z-level.
    EXPECT_EQ(f.content->numberField("Stations", "Label size")->text(), "11.0");
    EXPECT_EQ(f.content->numberField("Grid", "Grid Z-level")->text(), "-1");

    // Typed text is not applied, and a change from outside leaves it alone while typing.
    NumberField* size = f.content->numberField("Stations", "Label size");
    size->field()->requestFocus();
    size->field()->lineEdit()->selectAll();
    // No Enter follows yet, so the state must still hold 11.0 while the field is being edited.
    QTest::keyClicks(size->field()->lineEdit(), "15");
    EXPECT_TRUE(size->isEditing());
    EXPECT_DOUBLE_EQ(f.canvas.stationLabelFontSize(), 11.0);
    // The state moves to 13.0 under the typed "15". The field keeps its text, and the Enter below
    // then writes 15.0 over the 13.0.
    f.canvas.setStationLabelFontSize(13.0);
    EXPECT_EQ(size->text(), "15");
    QTest::keyClick(size->field()->lineEdit(), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(f.canvas.stationLabelFontSize(), 15.0);
    // Not typing, the text follows the state.
    f.canvas.setStationLabelFontSize(7.0);
    // There is no settle() between the setter and this check, so the field has to follow the
    // change at once.
    EXPECT_EQ(size->text(), "7.0");
}

// The cases take a width between two accepted values (123 becomes 125), one that is too small (2
// becomes 5) and one that is too large (5000 becomes 1000). The field must show the corrected
// number, not the typed one.
TEST(CanvasSettingsContent, TheSizeIsNormalisedAfterEachDimension)
{
    struct Case {
        const char* typed;
        int stored;
    };
    for (const Case c : {Case{"123", 125}, Case{"2", 5}, Case{"5000", 1000}}) {
        SCOPED_TRACE(c.typed);
        ContentFixture f;
        f.enter(f.content->widthField(), QString::fromLatin1(c.typed));
        EXPECT_EQ(f.canvas.canvasWidth(), c.stored);
        EXPECT_EQ(f.content->widthField()->text(), QString::number(c.stored));
        // Applying the width must leave the height at its default of 300.
        EXPECT_EQ(f.canvas.canvasHeight(), 300);
    }
}

TEST(CanvasSettingsContent, RowsComeAndGoWithTheirSwitches)
{
    ContentFixture f;
    ASSERT_TRUE(f.content->control("Bounds", "Size"));
    EXPECT_EQ(f.content->widthField()->field()->lineEdit()->placeholderText(), "W");

    // Unbounded removes the size row; bounded again it comes back with the stored size.
    Switch* unbounded = f.content->switchOf("Bounds", "Unbounded");
    ASSERT_TRUE(unbounded);
    test::click(*unbounded, unbounded->rect().center());
    EXPECT_TRUE(f.canvas.canvasUnbounded());
    // The rows are looked up after the view has had time to rebuild itself from the changed state.
    test::settle();
    EXPECT_EQ(f.content->control("Bounds", "Size"), nullptr);
    // The width changes while no field exists for it, so the row that comes back must read the
    // state and cannot show a remembered text.
    f.canvas.setCanvasWidth(400);
    // Looked up again because the rows have changed since; the test does not count on the earlier
    // switch still being there.
    unbounded = f.content->switchOf("Bounds", "Unbounded");
    test::click(*unbounded, unbounded->rect().center());
    test::settle();
    ASSERT_TRUE(f.content->widthField());
    EXPECT_EQ(f.content->widthField()->text(), "400");

    // Subtitle sized by scale off: the subtitle size row (9.0) replaces the scale row.
    Switch* scales = f.content->switchOf("Stations", "Size subtitle by scale");
    // The view is only 300 pixels high, so this row is scrolled into sight before it is clicked.
    f.reveal(scales);
    test::click(*scales, scales->rect().center());
    EXPECT_FALSE(f.canvas.stationLabelSubtitleScalesWithLabel());
    test::settle();
    EXPECT_EQ(f.content->control("Stations", "Subtext scale"), nullptr);
    ASSERT_TRUE(f.content->numberField("Stations", "Subtitle size"));
    // 9.0 is also what the default scale makes of the default label size: 9/11 of 11.0.
    EXPECT_EQ(f.content->numberField("Stations", "Subtitle size")->text(), "9.0");
}

TEST(CanvasSettingsContent, TheWatermarkSwitchCannotBeOperated)
{
    ContentFixture f;
    Switch* watermark = f.content->switchOf("Grid", "Show watermark");
    ASSERT_TRUE(watermark);
    test::click(*watermark, watermark->rect().center());
    EXPECT_TRUE(f.canvas.showWatermark());
    // The counterpart: the same kind of click does turn the grid off, so it is the watermark
    // switch that is locked and not the whole section.
    Switch* grid = f.content->switchOf("Grid", "Show grid");
    test::click(*grid, grid->rect().center());
    EXPECT_FALSE(f.canvas.showGrid());
}

TEST(CanvasSettingsContent, ACustomFontShowsItsNameWhileItsIdIsStored)
{
    // Outlives the fixture's window and the view made on it.
    CanvasStateProvider canvas([](const std::string& id) { return id == "font-1"; });
    // Of the fixture this test uses the window, the page and the document. The canvas is the local
    // one above, whose check accepts "font-1" as a known family.
    ContentFixture f;
    auto font = std::make_shared<CustomFontData>();
    font->id = "font-1";
    font->name = "Our Sans";
    // The font is put straight into the list, before the view is made, so the view finds it there
    // when it is built.
    f.mapData.customFonts.push_back(font);
    auto* content = new CanvasSettingsContent(canvas, f.mapData, f.page);
    content->setGeometry(0, 0, 450, 300);
    // A child added to a parent that is already visible stays hidden until it is shown. As the
    // newer sibling it lies above the fixture's own view, which has the same geometry.
    content->show();
    test::settle();
    Select* select = content->fontSelect();
    ASSERT_TRUE(select);
    test::click(*select->trigger(), {10, 5});
    test::settle();
    ASSERT_TRUE(select->popup());
    // Seven other entries come first, so the one custom font is the last row, at index 7.
    ASSERT_EQ(select->popup()->rowCount(), 8);
    auto* row = qobject_cast<SelectItemButton*>(select->popup()->row(7));
    ASSERT_TRUE(row);
    // The row carries the id as its value. The name is for display and must not end up in the
    // state.
    EXPECT_EQ(row->value().toString(), "font-1");
    test::click(*row, row->rect().center());
    test::settle();
    EXPECT_EQ(canvas.stationLabelFontFamily(), "font-1");
    QStringList shown;
    // The trigger's text is gathered from the labels inside it, so the test does not depend on how
    // they are nested.
    for (const TextLabel* label : select->trigger()->findChildren<TextLabel*>())
        shown << label->text();
    EXPECT_TRUE(shown.contains("Our Sans")) << shown.join(",").toStdString();
}

} // namespace
} // namespace vel
