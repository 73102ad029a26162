// The Canvas tab of the start layout on the real window at "/": what it shows at start, the commit rules
// of its fields (typed values, expressions, clamping, rounding), scrubbing the canvas width, the unbounded
// canvas, the subtitle switch, the font entries, collapsed sections across tab changes, and that no edit
// enters the history while the title shows the map unsaved.

#include "pages/blender/blender_canvas_panel.h"

#include "blender_sidebar_fixture.h"
#include "editor_shared/chrome/blender_header.h"
#include "pages/professional/widgets/object_properties_panel.h"
#include "provider/canvas_state.h"
#include "provider/map_data_state.h"
#include "strale_ui/properties.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "widgets/canvas_settings_content.h"
#include "widgets/custom_glyphs_dialog.h"

#include <QLineEdit>

namespace vel {
namespace {

using Tab = BlenderWorkspace::Tab;
using inspector::ValueField;

struct CanvasPage : test::BlenderSidebarPage {
    BlenderCanvasPanel* panel() const { return qobject_cast<BlenderCanvasPanel*>(workspace()->panel(Tab::canvas)); }
    CanvasStateProvider& canvasState() const { return doc().canvas; }
    ValueField* field(const QString& label) const { return panel()->valueField(label); }
    void commitTyped(ValueField* field, const QString& text)
    {
        QLineEdit* edit = field->textField()->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        test::settle();
    }
};

TEST(BlenderCanvasPanel, StartsWithTheCanvasDefaults)
{
    loadKitFonts();
    CanvasPage p;
    ASSERT_TRUE(p.ready);
    p.showTab(Tab::canvas);
    BlenderCanvasPanel* panel = p.panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(p.field("Grid Z-level")->text(), "-1");
    EXPECT_EQ(panel->widthField()->text(), "300");
    EXPECT_EQ(panel->heightField()->text(), "300");
    ASSERT_TRUE(panel->fontSelect()->findChild<TextLabel*>());
    EXPECT_EQ(panel->fontSelect()->findChild<TextLabel*>()->text(), "Inter");
    EXPECT_EQ(p.field("Label size")->text(), "11.000");
    ValueField* scale = p.field("Subtext scale");
    ASSERT_TRUE(scale);
    EXPECT_EQ(scale->text(), "82");
    QStringList scaleTexts;
    for (TextLabel* label : scale->findChildren<TextLabel*>())
        scaleTexts << label->text();
    EXPECT_TRUE(scaleTexts.contains("%"));
    ASSERT_TRUE(panel->glyphsPanel());
    QStringList glyphTexts;
    for (TextLabel* label : panel->glyphsPanel()->findChildren<TextLabel*>())
        glyphTexts << label->text();
    EXPECT_TRUE(glyphTexts.contains("No glyph slots"));
    EXPECT_FALSE(panel->checkbox("Watermark")->isActive());
    const QImage grab = test::saveGrab(p.f.root, "blender_canvas_tab.png");
    // The fill bar under "82" covers 82 % of the field: its primary colour is there left of 80 % and not
    // right of 84 %.
    const QRect box(scale->mapTo(&p.f.root, QPoint()), scale->size());
    const QColor primary = toQColor(StraleTheme::of(scale).colourScheme()[ColourRole::primary]);
    const auto primaryAt = [&](double share) {
        const int x = box.left() + int(box.width() * share);
        for (int y = box.top() + 1; y < box.bottom(); ++y)
            if (test::near(grab.pixelColor(x, y), primary, 40))
                return true;
        return false;
    };
    EXPECT_TRUE(primaryAt(0.78));
    EXPECT_FALSE(primaryAt(0.86));
}

TEST(BlenderCanvasPanel, FieldsCommitWhatTheirRulesAllow)
{
    CanvasPage p;
    ASSERT_TRUE(p.ready);
    p.showTab(Tab::canvas);
    CanvasStateProvider& c = p.canvasState();
    struct Case {
        const char* row;
        const char* typed;
        std::function<double()> stored;
        double expected;
        const char* shown;
    };
    const auto width = [&c] { return double(c.canvasWidth()); };
    const Case cases[] = {
        {"W", "1234", width, 1000, "1000"},
        {"W", "298", width, 300, "300"},
        {"W", "2", width, 5, "5"},
        {"W", "1e300", width, 1000, "1000"},
        {"W", "abc", width, 1000, "1000"},
        {"W", "nan", width, 1000, "1000"},
        {"Label size", "10+2", [&c] { return c.stationLabelFontSize(); }, 12, "12.000"},
        {"Label size", "30", [&c] { return c.stationLabelFontSize(); }, 24, "24.000"},
        {"Subtext scale", "50", [&c] { return c.stationLabelSubtitleFontScale(); }, 0.5, "50"},
        {"Subtext scale", "500", [&c] { return c.stationLabelSubtitleFontScale(); }, 2, "200"},
        {"Grid Z-level", "2.6", [&c] { return double(c.gridZLevel()); }, 3, "3"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.row) + " " + k.typed);
        ValueField* field = std::string(k.row) == "W" ? p.panel()->widthField() : p.field(QString::fromLatin1(k.row));
        ASSERT_TRUE(field);
        p.commitTyped(field, QString::fromLatin1(k.typed));
        EXPECT_EQ(k.stored(), k.expected);
        ValueField* shown = std::string(k.row) == "W" ? p.panel()->widthField() : p.field(QString::fromLatin1(k.row));
        EXPECT_EQ(shown->text(), k.shown);
    }
    // None of it is a command, but the map is unsaved.
    EXPECT_FALSE(p.doc().engine.canUndo());
    EXPECT_TRUE(p.page()->hasUnsavedChanges());
    EXPECT_EQ(qobject_cast<BlenderHeader*>(p.page()->header())->fileTitle(), "Untitled*");
}

TEST(BlenderCanvasPanel, ScrubbingWidthIsLiveAndTheReleaseNormalises)
{
    CanvasPage p;
    ASSERT_TRUE(p.ready);
    p.showTab(Tab::canvas);
    CanvasStateProvider& c = p.canvasState();
    TextField* width = p.panel()->widthField()->textField();
    width->scrubPointerDown({10, 10});
    width->scrubPointerMove({14, 10});
    std::vector<int> steps;
    for (int i = 0; i < 3; ++i) {
        width->applyScrubDelta(1.3);
        steps.push_back(c.canvasWidth());
    }
    // 2 cells per pixel: whole numbers, not multiples of 5.
    EXPECT_EQ(steps, (std::vector<int>{303, 305, 308}));
    width->scrubPointerUp();
    test::settle();
    EXPECT_EQ(c.canvasWidth(), 310);
    EXPECT_EQ(p.panel()->widthField()->text(), "310");

    // Unbounded: W and H are read-only, cannot be scrubbed, and a size is not pasted.
    test::click(*p.panel()->checkbox("Unbounded"), {8, 8});
    test::settle();
    ASSERT_TRUE(c.canvasUnbounded());
    ValueField* w = p.panel()->widthField();
    EXPECT_TRUE(w->textField()->isReadOnly());
    EXPECT_FALSE(w->textField()->scrubFeature());
    w->textField()->scrubPointerDown({10, 10});
    w->textField()->applyScrubDelta(10);
    w->textField()->scrubPointerUp();
    EXPECT_EQ(c.canvasWidth(), 310);
}

TEST(BlenderCanvasPanel, SwitchesFontsAndCollapsedSections)
{
    CanvasPage p;
    ASSERT_TRUE(p.ready);
    p.showTab(Tab::canvas);
    CanvasStateProvider& c = p.canvasState();
    // Subtitle by scale off: "Subtitle size" in place of "Subtext scale".
    test::click(*p.panel()->checkbox("Size subtitle by scale"), {8, 8});
    test::settle();
    EXPECT_FALSE(c.stationLabelSubtitleScalesWithLabel());
    EXPECT_FALSE(p.field("Subtext scale"));
    ASSERT_TRUE(p.field("Subtitle size"));
    EXPECT_EQ(p.field("Subtitle size")->text(), "9.000");

    // The font entries: the seven built-in families, then the custom fonts by name; a chosen custom font
    // shows its name.
    const std::string id = p.doc().map.addCustomFont("font bytes", "ttf", "Display Face");
    test::settle();
    c.setStationLabelFontFamily(id);
    test::settle();
    ASSERT_TRUE(p.panel()->fontSelect()->findChild<TextLabel*>());
    EXPECT_EQ(p.panel()->fontSelect()->findChild<TextLabel*>()->text(), "Display Face");
    EXPECT_EQ(stationFontLabel(p.doc().map, QStringLiteral("Roboto")), "Roboto");

    // A collapsed section stays so across tab changes.
    PropertiesSection* grid = p.panel()->section("grid");
    ASSERT_TRUE(grid);
    test::click(*grid, grid->headerRect().center());
    test::settle();
    EXPECT_TRUE(p.panel()->isCollapsed("grid"));
    p.showTab(Tab::lines);
    p.showTab(Tab::canvas);
    EXPECT_TRUE(p.panel()->section("grid")->isCollapsed());

    // Undo takes back the previous document edit, not a canvas setting.
    p.drawPath({{150, 150}, {350, 150}});
    ASSERT_EQ(p.doc().map.segments.size(), 1u);
    p.commitTyped(p.field("Label size"), "14");
    p.undo();
    EXPECT_EQ(p.doc().map.segments.size(), 0u);
    EXPECT_EQ(c.stationLabelFontSize(), 14);
}

} // namespace
} // namespace vel
