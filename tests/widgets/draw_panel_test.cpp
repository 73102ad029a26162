// The draw panel against its own snap settings: the rule buttons writing their setting and showing it,
// the side gap row coming and going with side snap, the side gap field's steps and clamping, the sweep
// select forcing the arc exit direction, the active line chosen without an undo step, the copy taken
// again when the card shows anew, and the arc-direction previews' pixels.

#include "widgets/draw_panel.h"

#include "history/editor_document.h"
#include "models/functions/snap_engine_v2.h"
#include "platform/lucide_glyphs.h"
#include "provider/settings_state.h"
#include "provider/tool_state.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/select.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/tooltip.h"
#include "widgets/line_preview.h"
#include "widgets/panel_layout.h"

#include "provider/map_data_fixtures.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPainter>
#include <QTest>

namespace vel {
namespace {

using Rule = DrawPanel::Rule;

// Members are destroyed in reverse order, so root goes before the document, tools, settings and
// snap values that each panel is built on. Keep those declared above root, or a panel could
// outlive what it refers to.
struct DrawFixture {
    EditorDocument doc;
    ToolStateProvider tools{MapTool::line};
    SettingsProvider settings{nullptr};
    SnapV2Settings snap;
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    DrawPanel* panel = nullptr;

    DrawFixture()
    {
        doc.map.hydrate(3, {testing::line(3, "Harbour", 0xFFD1495B), testing::line(7, "Airport", 0xFF3FA16B)}, {}, {});
        root.setPage(page);
        test::showWindow(root, {700, 700});
        panel = make();
    }
    // Builds a further panel on the same shared state without touching the panel member. A test
    // can thus hold an older and a newer card at once, but press() only lays out the one in panel.
    DrawPanel* make()
    {
        auto* p = new DrawPanel(doc.map, tools, settings, snap, page);
        p->setGeometry(0, 0, 600, p->sizeHint().height());
        p->show();
        test::settle();
        return p;
    }
    // A press can add or take away a row, which changes the size hint, so the panel is measured
    // again afterwards. Without that, a later click could aim at a button laid out for the old
    // height. The ASSERT leaves only this helper; the calling test goes on.
    void press(Button* button)
    {
        ASSERT_TRUE(button);
        test::click(*button, button->rect().center());
        test::settle();
        panel->setGeometry(0, 0, 600, panel->sizeHint().height());
        test::settle();
    }
    // Picks by zero-based popup row, the way a user would: click the trigger, let the popup open,
    // click the row. The settle between them matters because the popup and its rows are read
    // straight after. A failed ASSERT ends only this helper, so the caller's own expectations then
    // report the missing choice.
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
};

// Tells the step buttons apart by the glyph their icon label draws. Gives the first match, or null
// when no button in the field shows that icon, so callers check before clicking.
Button* stepButton(TextField& field, const char* icon)
{
    for (Button* b : field.findChildren<Button*>())
        if (auto* label = b->findChild<IconLabel*>(); label && label->glyph() == lucideGlyph(icon))
            return b;
    return nullptr;
}

TEST(DrawPanel, ShowsItsThreeSections)
{
    DrawFixture f;
    std::vector<QString> sections;
    // Collected in list order, so the comparison below fails on a reordered section as well as on
    // a missing one.
    for (const PanelSection* s : f.panel->list()->sections())
        sections.push_back(s->title());
    EXPECT_EQ(sections, (std::vector<QString>{"Drawing", "Snapping", "Arc"}));
    EXPECT_TRUE(f.panel->list()->row("Snapping", "Snapping Rules"));
    EXPECT_TRUE(f.panel->list()->row("Snapping", "Side gap"));
    EXPECT_EQ(f.panel->sideGapField()->text(), "10.0");
    EXPECT_EQ(f.panel->activeSelect()->value()->toLongLong(), 3);
}

// Each case gets a fresh fixture with the rule on, presses its button twice, and compares the
// whole set of values each time. A button that also changed a neighbouring setting would therefore
// fail, not just one that missed its own.
TEST(DrawPanel, EachRuleButtonWritesItsSettingAndShowsIt)
{
    struct Case {
        Rule rule;
        // The setter is used only to build the expected values from default settings; the panel
        // has to reach the same state through its button.
        void (SnapV2Settings::*write)(bool);
        const char* tooltip;
    };
    const Case cases[] = {
        {Rule::gridSnap, &SnapV2Settings::setGridSnap, "Snap to grid"},
        {Rule::cellLengthSnap, &SnapV2Settings::setCellLengthSnap, "Snap to grid cell length"},
        {Rule::angleConstraint, &SnapV2Settings::setAngleConstraint, "Snap to angle constraints"},
        {Rule::geometrySnap, &SnapV2Settings::setGeometrySnap, "Snap to existing geometry"},
        {Rule::sideSnap, &SnapV2Settings::setSideSnap, "Snap to the sides of existing geometry"},
        {Rule::sideSnapFromEdge, &SnapV2Settings::setSideSnapFromEdge, "Side gap measures clear space between edges"},
        {Rule::intersectionSnap, &SnapV2Settings::setIntersectionSnap, "Snap to where two lines cross"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tooltip);
        DrawFixture f;
        // A copy, not a reference, so it still holds the starting values when the second press is
        // checked against it.
        const SnapV2Values before = f.snap.values();
        EXPECT_EQ(f.panel->ruleTooltipText(c.rule), c.tooltip);
        EXPECT_EQ(f.panel->ruleButton(c.rule)->style().variance, ButtonVariance::primary);
        f.press(f.panel->ruleButton(c.rule));
        // That setting and no other turned off.
        SnapV2Settings expected;
        (expected.*c.write)(false);
        EXPECT_EQ(f.snap.values(), expected.values());
        EXPECT_FALSE(f.panel->ruleOn(c.rule));
        EXPECT_EQ(f.panel->ruleButton(c.rule)->style().variance, ButtonVariance::ghost);
        f.press(f.panel->ruleButton(c.rule));
        EXPECT_EQ(f.snap.values(), before);
        EXPECT_EQ(f.panel->ruleButton(c.rule)->style().variance, ButtonVariance::primary);
    }
    // This rule's tooltip depends on its state: the table above covers the text while on, and this
    // part the text once the press has turned it off.
    DrawFixture f;
    f.press(f.panel->ruleButton(Rule::sideSnapFromEdge));
    EXPECT_EQ(f.panel->ruleTooltipText(Rule::sideSnapFromEdge), "Side gap measures centre to centre");
    EXPECT_FALSE(f.snap.sideSnapFromEdge());
}

TEST(DrawPanel, TheTooltipOpensBelowItsButton)
{
    DrawFixture f;
    Tooltip* tip = f.panel->ruleTooltip(Rule::geometrySnap);
    ASSERT_TRUE(tip);
    test::moveTo(*tip, tip->rect().center());
    // The tooltip need not be open right after the pointer moves, so this polls for up to 2000 ms
    // rather than checking once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip->shown() != nullptr; }, 2000));
    // Top centre of the tooltip on bottom centre of its anchor is what places it below the button.
    EXPECT_EQ(tip->shownAlignment(), Alignment::topCenter());
    EXPECT_EQ(tip->shownAnchorAlignment(), Alignment::bottomCenter());
    const auto labels = tip->shown()->findChildren<TextLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.front()->text(), "Snap to existing geometry");
}

TEST(DrawPanel, TheSideGapRowFollowsSideSnap)
{
    DrawFixture f;
    f.press(f.panel->ruleButton(Rule::sideSnap));
    EXPECT_FALSE(f.panel->list()->row("Snapping", "Side gap"));
    // The field goes away with its row and the accessor then gives null, so a pointer fetched
    // before a side snap press must not be used after it.
    EXPECT_FALSE(f.panel->sideGapField());
    // Written straight to the settings while the panel stays visible. Only showing the card anew
    // takes such a change over, as ShownAgainItTakesTheSettingsAgain checks.
    f.snap.setSideSnapGap(6.5);
    f.press(f.panel->ruleButton(Rule::sideSnap));
    // The field shows the card's own copy of the gap, not the setting changed meanwhile.
    ASSERT_TRUE(f.panel->list()->row("Snapping", "Side gap"));
    EXPECT_EQ(f.panel->sideGapField()->text(), "10.0");
}

// Text and gap are checked apart because they may differ: typing -5 leaves "-5" in the field while
// the gap is held at 0. A step is 1 and rewrites the text without a trailing zero, so 10.0 becomes
// "11" and 2.5 becomes "1.5".
TEST(DrawPanel, TheSideGapFieldStepsAndClamps)
{
    struct Case {
        const char* what;
        QString start;
        const char* press; // a step button, or null to type `typed`
        QString typed;
        QString text;
        double gap;
    };
    const Case cases[] = {
        {"plus from 10.0", "10.0", "plus", {}, "11", 11.0},
        {"minus from 2.5", "2.5", "minus", {}, "1.5", 1.5},
        {"typed negative", "10.0", nullptr, "-5", "-5", 0.0},
        {"typed plain number", "10.0", nullptr, "7.25", "7.25", 7.25},
        // Typed key by key: "4" sets the gap, "4+" and "4+4" are no number and keep it.
        {"typed expression", "10.0", nullptr, "4+4", "4+4", 4.0},
        // Letters are filtered out as they are typed.
        {"typed letters", "10.0", nullptr, "ab3", "3", 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawFixture f;
        TextField* field = f.panel->sideGapField();
        ASSERT_TRUE(field);
        // A new fixture already shows 10.0, so only other starting values are typed in.
        if (c.start != "10.0") {
            field->lineEdit()->setFocus();
            // Selecting everything makes the first key replace the old text; otherwise the digits
            // would be mixed into 10.0.
            field->lineEdit()->selectAll();
            QTest::keyClicks(field->lineEdit(), c.start);
        }
        if (c.press) {
            Button* b = stepButton(*field, c.press);
            ASSERT_TRUE(b);
            test::click(*b, b->rect().center());
        } else {
            field->lineEdit()->setFocus();
            field->lineEdit()->selectAll();
            QTest::keyClicks(field->lineEdit(), c.typed);
        }
        test::settle();
        EXPECT_EQ(field->text(), c.text);
        // Exact comparison of doubles holds here because each expected gap, such as 7.25 or 1.5,
        // has an exact binary form. A new case like 0.1 would need more care.
        EXPECT_EQ(f.snap.sideSnapGap(), c.gap);
        // The card keeps its own copy of the gap beside the setting, so both must have followed
        // the edit.
        EXPECT_EQ(f.panel->sideGap(), c.gap);
    }
    // At 0 the minus step cannot be pressed.
    DrawFixture f;
    TextField* field = f.panel->sideGapField();
    field->lineEdit()->setFocus();
    field->lineEdit()->selectAll();
    QTest::keyClicks(field->lineEdit(), "0");
    EXPECT_FALSE(stepButton(*field, "minus")->isActive());
}

// The forced direction lives in the snap settings as a vector, while the panel speaks of it as an
// enum value or nothing. Row 0 clears it; row 5 is the fifth direction, two across for one down,
// stored as {2, 1}.
TEST(DrawPanel, TheSweepSelectForcesTheArcExitDirection)
{
    DrawFixture f;
    EXPECT_FALSE(f.panel->sweep());
    // Rows: "Automatic", then the five directions in order.
    f.choose(f.panel->sweepSelect(), 5);
    EXPECT_EQ(f.snap.forcedArcExitDir(), std::optional<Point>(Point{2, 1}));
    EXPECT_EQ(f.panel->sweep(), ArcExitDir::twoToOne);
    // A card made afterwards shows the choice until "Automatic" is chosen.
    DrawPanel* again = f.make();
    EXPECT_EQ(again->sweep(), ArcExitDir::twoToOne);
    f.choose(again->sweepSelect(), 0);
    EXPECT_FALSE(f.snap.forcedArcExitDir());
    EXPECT_FALSE(again->sweep());
}

// Turning each direction into its vector and back must give the same direction. A vector that is
// none of the five, such as {3, 1}, gives no direction, just as an absent vector does.
TEST(DrawPanel, ArcExitDirectionsMatchTheirVectors)
{
    for (ArcExitDir dir : kArcExitDirs)
        EXPECT_EQ(arcExitDirFor(arcExitDirVector(dir)), dir) << toString(dir).toStdString();
    EXPECT_EQ(toString(ArcExitDir::oneToTwo), "ArcExitDir.oneToTwo");
    EXPECT_EQ(arcExitDirFor(Point{3, 1}), std::nullopt);
    EXPECT_EQ(arcExitDirFor(std::nullopt), std::nullopt);
}

TEST(DrawPanel, ChoosingALineSetsItWithoutAnUndoStep)
{
    DrawFixture f;
    f.choose(f.panel->activeSelect(), 1);
    EXPECT_EQ(f.doc.map.activeLineId, 7);
    // The active line changed in the document, yet the history engine recorded nothing, so undo
    // will not step back through line choices.
    EXPECT_TRUE(f.doc.engine.events().empty());
    EXPECT_EQ(f.panel->activeSelect()->value()->toLongLong(), 7);
    // Picking is a state of the tools, not of the panel, so the press is checked both in the tool
    // state and in the button's look.
    f.press(f.panel->pickButton());
    EXPECT_TRUE(f.tools.pickingActiveLine());
    EXPECT_EQ(f.panel->pickButton()->style().variance, ButtonVariance::primary);
}

TEST(DrawPanel, ShownAgainItTakesTheSettingsAgain)
{
    DrawFixture f;
    f.panel->hide();
    f.snap.setGridSnap(false);
    f.snap.setSideSnapGap(4.0);
    // While hidden, the card still answers from its old copy. This shows that the later change
    // comes from showing it, not from listening to the settings.
    EXPECT_TRUE(f.panel->ruleOn(Rule::gridSnap));
    f.panel->show();
    test::settle();
    EXPECT_FALSE(f.panel->ruleOn(Rule::gridSnap));
    EXPECT_EQ(f.panel->ruleButton(Rule::gridSnap)->style().variance, ButtonVariance::ghost);
    // A gap taken from the settings is shown with one decimal, unlike typed or stepped text, which
    // stays "4" or "11".
    EXPECT_EQ(f.panel->sideGapField()->text(), "4.0");
}

// Samples single pixels on and beside the line instead of comparing a whole picture. For oneToTwo,
// the probes (20, 16) and (28, 32) lie 4 across and 8 down either side of the centre (24, 24),
// which is the 1:2 slope.
TEST(DrawPanel, ThePreviewRunsOneCellEachWayAlongTheDirection)
{
    const Color hint(0xFF3A4A6Au);
    const QColor blue(0x3A, 0x78, 0xD4);
    // Taken from the same tint function with the same hint, so the expected background follows any
    // change to the tinting.
    const QColor background = tintedGridColours(hint).background;
    struct Case {
        ArcExitDir dir;
        std::vector<QPoint> onLine;
        std::vector<QPoint> off;
    };
    const Case cases[] = {
        // At zoom 1.6 the casing is 24 px across; off-line probes also avoid the grid lines at 8, 24 and 40.
        {ArcExitDir::horizontal, {{24, 24}, {10, 24}, {38, 24}}, {{30, 5}, {18, 43}}},
        {ArcExitDir::vertical, {{24, 24}, {24, 10}, {24, 38}}, {{5, 30}, {43, 18}}},
        {ArcExitDir::oneToTwo, {{24, 24}, {20, 16}, {28, 32}}, {{38, 10}, {10, 38}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.dir).toStdString());
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels. Starting from transparent ones makes an area the
        // preview failed to paint differ from the expected background.
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is saved and its pixels are read.
            QPainter p(&image);
            paintArcDirPreview(p, QSizeF(48, 48), arcExitDirVector(c.dir), arcExitDirPreviewOffset(c.dir), hint);
        }
        if (c.dir == ArcExitDir::oneToTwo)
            image.save(QStringLiteral("/tmp/h3_arc_preview.png"));
        for (QPoint p : c.onLine)
            EXPECT_TRUE(test::near(image.pixelColor(p), blue, 8)) << p.x() << "," << p.y();
        // These points lie well to the side of the line, so a preview drawn in the wrong direction
        // or too thick covers them and fails.
        for (QPoint p : c.off)
            EXPECT_TRUE(test::near(image.pixelColor(p), background, 8)) << p.x() << "," << p.y();
    }
}

} // namespace
} // namespace vel
