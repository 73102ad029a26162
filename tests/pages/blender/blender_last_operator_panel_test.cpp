// The last-operator card: on its own over a fake operator (placement, an empty corner without an operator,
// collapsing kept across operators, updates in place), and in the running program at "/", where a
// station dragged on the canvas is moved again from the card's fields and one undo takes the move back.

#include "pages/blender/blender_last_operator_panel.h"

#include "editor_shared/editor_page_fixture.h"
#include "history/command_engine.h"
#include "history/editor_document.h"
#include "pages/professional/widgets/prefab_params_editor.h"
#include "provider/last_operator_state.h"
#include "provider/map_data_fixtures.h"
#include "provider/tool_state.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/properties.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/kit_fonts.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include <cmath>

namespace vel {
namespace {

class FakeOperator : public LastOperator {
public:
    FakeOperator(std::string title, std::vector<ParamField> schema, json::Value values)
        : title_(std::move(title)), schema_(std::move(schema)), values_(std::move(values))
    {
    }
    std::string title() const override { return title_; }
    std::vector<ParamField> schema() const override { return schema_; }
    json::Value values() const override { return values_; }
    bool reapply(const json::Value& values) override
    {
        // Counts calls rather than changed values, so a test can tell one commit from one rerun
        // per keystroke.
        ++reruns;
        values_ = values;
        return true;
    }
    int reruns = 0;

private:
    std::string title_;
    std::vector<ParamField> schema_;
    json::Value values_;
};

std::vector<ParamField> offset()
{
    return {ParamField{"dx", NumberParamType{std::nullopt, std::nullopt, 1}, 0.0, std::string("Offset")},
            ParamField{"dy", NumberParamType{std::nullopt, std::nullopt, 1}, 0.0, std::string("Offset")}};
}

// Declaration order matters: the provider is built from the engine, and the card from the provider
// and the canvas, so each must come after what it uses.
struct CardPage {
    CommandEngine engine;
    LastOperatorProvider operators{engine};
    StraleApp root{test::makeTheme()};
    QWidget* canvas = new QWidget;
    BlenderLastOperatorPanel* card = new BlenderLastOperatorPanel(operators, canvas);
    int canvasPresses = 0;

    CardPage()
    {
        root.setPage(canvas);
        // The fixed 600 by 400 window is where the tests' coordinates come from: a card 8 pixels
        // off the bottom ends at y 392, so the point (20, 380) falls inside it.
        test::showWindow(root, {600, 400});
    }
    std::shared_ptr<FakeOperator> set(std::string title, std::vector<ParamField> schema, json::Value values)
    {
        auto op = std::make_shared<FakeOperator>(std::move(title), std::move(schema), std::move(values));
        operators.setOperator(op);
        test::settle();
        // The provider is given the same object, so a test can read reruns and values from the
        // returned pointer after the card has acted on it.
        return op;
    }
};

TEST(BlenderLastOperatorPanel, SitsInTheBottomLeftCornerOnlyWhileThereIsAnOperator)
{
    loadKitFonts();
    CardPage p;
    EXPECT_TRUE(p.card->isHidden());
    EXPECT_EQ(p.card->size(), QSize(0, 0));
    EXPECT_EQ(p.canvas->childAt(20, 380), nullptr);

    p.set("Move", offset(), json::Value::object({{"dx", 10.0}, {"dy", 0.0}}));
    ASSERT_TRUE(p.card->section());
    const QRect placed = p.card->geometry();
    EXPECT_EQ(placed.left(), 8);
    EXPECT_EQ(placed.width(), 260);
    // QRect::bottom() is top + height - 1, so one is added to get the real edge, 392 here.
    EXPECT_EQ(placed.bottom() + 1, 400 - 8);
    EXPECT_EQ(placed.height(), p.card->section()->heightForWidth(260));
    // childAt returns the deepest widget at the point, which is some part of the card's content,
    // hence the ancestor check instead of comparing with the card.
    EXPECT_TRUE(p.card->isAncestorOf(p.canvas->childAt(20, 380)));
    // A grab of the card: the section's title over its fields.
    const QImage grab = test::saveGrab(p.root, "last_operator_card.png");
    // The pixel at (300, 100) lies right of the card, which spans x 8 to 267, so it supplies the
    // bare canvas colour to compare with.
    EXPECT_FALSE(test::near(test::farthestFrom(grab.copy(placed), grab.pixelColor(300, 100)), grab.pixelColor(300, 100), 40));

    // No operator: the corner is the canvas's again.
    p.operators.dismiss();
    test::settle();
    EXPECT_TRUE(p.card->isHidden());
    EXPECT_EQ(p.canvas->childAt(20, 380), nullptr);
}

TEST(BlenderLastOperatorPanel, KeepsCollapsedAndUpdatesItsFormInPlace)
{
    CardPage p;
    auto move = p.set("Move", offset(), json::Value::object({{"dx", 10.0}, {"dy", 0.0}}));
    PrefabParamsEditor* form = p.card->editor();
    ASSERT_TRUE(form);
    auto* dx = dynamic_cast<PrefabParamsEditor::NumberField*>(form->control("dx"));
    ASSERT_TRUE(dx);
    EXPECT_EQ(dx->field()->text(), QStringLiteral("10.0"));

    // A change re-runs the operator; its notification shows the values in the same fields.
    dx->field()->lineEdit()->setFocus();
    // Selecting the text first makes the typed digits replace "10.0" instead of being added to it.
    dx->field()->lineEdit()->selectAll();
    QTest::keyClicks(dx->field()->lineEdit(), QStringLiteral("30"));
    QTest::keyClick(dx->field()->lineEdit(), Qt::Key_Return);
    test::settle();
    // Two digits and Return give a single rerun: the operator runs on the commit, not on each key.
    EXPECT_EQ(move->reruns, 1);
    EXPECT_EQ(move->values()["dx"].asInt(), 30);
    // Comparing pointers shows that the widgets themselves survived the update; a rebuilt form
    // could show the same text yet lose the focus and the cursor.
    EXPECT_EQ(p.card->editor(), form);
    EXPECT_EQ(form->control("dx"), dx);
    EXPECT_EQ(form->builds(), 1);

    // Collapsed stays collapsed for the next operator, which shows its own title.
    const int open = p.card->height();
    PropertiesSection* section = p.card->section();
    test::click(*section, section->headerRect().center());
    test::settle();
    EXPECT_TRUE(p.card->isCollapsed());
    EXPECT_LT(p.card->height(), open);
    p.set("Bevel", {ParamField{"radius", NumberParamType{10.0, 40.0, 1}, 0.0, std::nullopt}},
          json::Value::object({{"radius", 12.0}}));
    ASSERT_TRUE(p.card->section());
    EXPECT_TRUE(p.card->section()->isCollapsed());
    // The shorter, collapsed card still ends 8 pixels above the bottom, so collapsing moves its
    // top edge and not its bottom one.
    EXPECT_EQ(p.card->geometry().bottom() + 1, 400 - 8);

    // An operator without parameters says so.
    test::click(*p.card->section(), p.card->section()->headerRect().center());
    p.set("Nudge", {}, json::Value::object({}));
    ASSERT_TRUE(p.card->editor() && p.card->editor()->emptyText());
    // isVisible() is true only if every ancestor is shown too, which is why the section is
    // expanded again before this operator is set.
    EXPECT_TRUE(p.card->editor()->emptyText()->isVisible());
}

// The card at "/" after a drag with the select tool.
struct MovedStation {
    test::EditorPageFixture f{{1280, 800}, "/"};
    EditorDocument* doc = nullptr;
    BlenderLastOperatorPanel* card = nullptr;
    Point start;

    // Returns a bool because the ASSERT macros work only in functions returning void; callers must
    // assert the result, since doc and card may still be null after a failure.
    bool setUp()
    {
        loadKitFonts();
        if (!f.showPastSplash({600, 300}))
            return false;
        EditorCoreState* page = f.page();
        card = page->lastOperatorCard();
        MapCanvas* canvas = page->canvas();
        if (!card || !canvas)
            return false;
        doc = &f.app->document();
        const MapCanvasState& view = page->canvasState();
        const QPoint middle = canvas->rect().center();
        // Inverts the view transform, screen = map * zoom + pan. With a middle x of 640, a pan of
        // 100 and a zoom of 2, the station goes to map x 270, which is drawn at 640 again.
        start = Point{(middle.x() - view.pan().x) / view.zoom(), (middle.y() - view.pan().y) / view.zoom()};
        // A line below the station, for the grab: the drag starts on the station alone.
        doc->map.hydrate(1, {testing::line(1, 0xFF3A78D4)},
                         {testing::straight("s1", start + Point{-200, 80}, start + Point{200, 80}, 1, 0, "Main")},
                         {testing::station("a", start, "Alpha", {1})});
        // Empties the history once the map is seeded, so the drag can be counted as the only
        // event.
        doc->engine.clear();
        f.app->toolState().setActiveTool(MapTool::select);
        test::settle();
        const QPoint at(static_cast<int>(std::lround(start.x * view.zoom() + view.pan().x)),
                        static_cast<int>(std::lround(start.y * view.zoom() + view.pan().y)));
        test::press(*canvas, at);
        // Moves 50 pixels in ten steps of 5, as a hand would, and the release then lands on the
        // last point reached.
        for (int step = 1; step <= 10; ++step) {
            test::moveTo(*canvas, at + QPoint(5 * step, 0));
            test::settle(2);
        }
        test::release(*canvas, at + QPoint(50, 0));
        test::settle();
        return true;
    }
    double x() const { return doc->map.stations.front()->position.x; }
    PrefabParamsEditor::NumberField* field(const std::string& name) const
    {
        // Gives null both when the card has no form and when the named control is missing or isn't
        // a number field.
        return card->editor() ? dynamic_cast<PrefabParamsEditor::NumberField*>(card->editor()->control(name)) : nullptr;
    }
    // A failed ASSERT here leaves only this helper, and the calling test carries on.
    void type(const std::string& name, const QString& text)
    {
        PrefabParamsEditor::NumberField* number = field(name);
        ASSERT_TRUE(number);
        // The keys below are sent to the window, not to the field, so they reach it only if it
        // holds the focus.
        number->field()->requestFocus();
        number->field()->lineEdit()->selectAll();
        for (const QChar c : text)
            QTest::keyClick(f.root.windowHandle(), c.toLatin1());
        QTest::keyClick(f.root.windowHandle(), Qt::Key_Return);
        test::settle();
    }
};

TEST(BlenderLastOperatorPanelPage, RerunsADragFromItsFieldsAsOneUndoStep)
{
    MovedStation m;
    ASSERT_TRUE(m.setUp());
    // Checks the direction alone, as the distance in map units depends on the zoom.
    ASSERT_GT(m.x(), m.start.x);
    ASSERT_EQ(m.doc->engine.events().size(), 1u);
    ASSERT_TRUE(m.card->isVisible());
    ASSERT_TRUE(m.card->section());
    ASSERT_TRUE(m.field("dx") && m.field("dy"));
    EXPECT_TRUE(m.card->editor()->section("Offset"));
    EXPECT_EQ(m.card->geometry().left(), 8);

    m.type("dx", QStringLiteral("30"));
    EXPECT_DOUBLE_EQ(m.x(), m.start.x + 30);
    EXPECT_EQ(m.field("dx")->field()->text(), QStringLiteral("30.0"));
    m.type("dx", QStringLiteral("12.5"));
    // The field holds the whole offset from where the drag began: 12.5 after 30 gives start +
    // 12.5, not start + 42.5.
    EXPECT_DOUBLE_EQ(m.x(), m.start.x + 12.5);
    // However often it was re-run, the move is one step.
    EXPECT_EQ(m.doc->engine.events().size(), 1u);
    // The canvas's tiles come from workers: the grab waits for them.
    QTest::qWait(800);
    const QImage grab = test::saveGrab(m.f.root, "last_operator_card_page.png");
    const QRect card(m.card->mapTo(&m.f.root, QPoint(0, 0)), m.card->size());
    // Samples one card height above the card's centre, which is half a card height clear of its
    // top edge.
    const QColor canvasAbove = grab.pixelColor(card.center() + QPoint(0, -card.height()));
    // The card's title and fields are painted over the canvas.
    EXPECT_FALSE(test::near(test::farthestFrom(grab.copy(card), canvasAbove), canvasAbove, 60));
    m.doc->engine.undoOwnLatest();
    test::settle();
    // The single undo goes back to the position before the drag, not to the earlier offset of 30.
    EXPECT_DOUBLE_EQ(m.x(), m.start.x);
}

TEST(BlenderLastOperatorPanelPage, AnotherEditInBetweenDropsTheCardAndStays)
{
    MovedStation m;
    ASSERT_TRUE(m.setUp());
    ASSERT_TRUE(m.field("dx"));
    const double moved = m.x();
    // Another command of ours, as the inspector records one.
    m.doc->engine.executeKind(CommandKind::updateStation, [&] {
        m.doc->map.renameStation(0, "Beta");
    });
    // type() asserts that the field exists, so the form has to outlast the rename; the card must
    // be gone by the time type() has settled.
    m.type("dx", QStringLiteral("30"));
    EXPECT_FALSE(m.card->isVisible());
    // Exact equality is intended: the refused rerun must not write the position at all.
    EXPECT_EQ(m.x(), moved);
    EXPECT_EQ(m.doc->map.stations.front()->name, "Beta");
}

} // namespace
} // namespace vel
