// The object inspector in the running program at route "/": the lower sidebar panel beside the canvas.
// A box inserted and clicked on the canvas shows there, and a typed opacity is one command; a prefab
// instance clicked there shows its script's parameters, and one whose script never ends shows without them;
// a scripted instance pasted, dragged and given a new parameter value there shows what its script draws.

#include "pages/professional/widgets/object_properties_panel.h"

#include "editor_shared/editor_page_fixture.h"
#include "core/debug_log.h"
#include "history/editor_document.h"
#include "json/format_double.h"
#include "json/write.h"
#include "provider/map_data_fixtures.h"
#include "provider/standard_map_data_services.h"
#include "scripting/memoizing_script_runner.h"
#include "strale_ui/properties.h"
#include "provider/tool_state.h"
#include "editor_shared/editor_actions.h"
#include "strale_ui/editor_chrome.h"
#include "strale_ui/panel.h"
#include "strale_ui/text_field.h"
#include "strale_ui/theme/kit_fonts.h"
#include "support/fake_prefab_services.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>

#include <cmath>
#include <iostream>

namespace vel {
namespace {

// The inspector of the page shown past its splash; null when it never showed.
ObjectPropertiesPanel* shownInspector(test::EditorPageFixture& f)
{
    if (!f.showPastSplash({600, 300}))
        return nullptr;
    auto* panel = f.page()->findChild<ObjectPropertiesPanel*>();
    return panel && panel->isVisible() ? panel : nullptr;
}

// The whole window once the canvas's tiles (drawn on workers) came in, saved under the name.
QImage grabPage(test::EditorPageFixture& f, const QString& name)
{
    QTest::qWait(800);
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    const QString file = QStringLiteral("/tmp/velloria-grabs/") + name;
    const QImage image = test::grabImage(f.root);
    image.save(file);
    std::cout << "grab: " << file.toStdString() << "\n";
    return image;
}

// A prefab of the script with one 200 x 200 instance in the middle of the canvas, and the select tool on.
// Gives the instance and a point inside its box, away from its generated children at its middle.
std::pair<std::string, QPoint> placeInstance(test::EditorPageFixture& f, const std::string& source)
{
    EditorDocument& doc = f.app->document();
    const MapCanvasState& view = f.page()->canvasState();
    const QPoint middle = f.page()->canvas()->rect().center();
    const Point at{(middle.x() - view.pan().x) / view.zoom(), (middle.y() - view.pan().y) / view.zoom()};
    const std::string master = doc.map.addCollection();
    const std::string prefab = doc.map.addPrefab(master, doc.map.addScript(std::nullopt, source));
    const std::string instance = doc.map.addPrefabInstance(prefab, at, SizeF{200, 200});
    doc.engine.clear();
    f.app->toolState().setActiveTool(MapTool::select);
    test::settle();
    return {instance, QPoint(static_cast<int>(std::lround((at.x + 60) * view.zoom() + view.pan().x)),
                             static_cast<int>(std::lround((at.y + 60) * view.zoom() + view.pan().y)))};
}

TEST(InspectorPage, ABoxClickedOnTheCanvasIsEditedInTheSidebar)
{
    loadKitFonts();
    test::EditorPageFixture f({1280, 800}, "/");
    ASSERT_TRUE(f.showPastSplash({600, 300}));
    EditorCoreState* page = f.page();
    auto* shell = page->findChild<StraleShell*>();
    ASSERT_TRUE(shell);
    auto* panel = page->findChild<ObjectPropertiesPanel*>();
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_FALSE(panel->subject());
    // The lower sidebar panel, at the sidebar's initial width.
    EXPECT_EQ(shell->sidebarWidth(), 320.0);
    EXPECT_TRUE(shell->panel(2)->isAncestorOf(panel));

    // Insert ▸ Box: a box at the middle of the view, as one command.
    EditorDocument& doc = f.app->document();
    page->commands().addDecoratedBox();
    ASSERT_EQ(doc.map.canvasObjects.size(), 1u);
    const Point world = doc.map.canvasObjects.front()->position;
    doc.engine.clear();
    test::settle();

    // Click the box where the canvas shows it, with the select tool.
    f.app->toolState().setActiveTool(MapTool::select);
    test::settle();
    MapCanvas* canvas = page->canvas();
    ASSERT_TRUE(canvas);
    const MapCanvasState& view = page->canvasState();
    const QPoint onScreen(static_cast<int>(world.x * view.zoom() + view.pan().x),
                          static_cast<int>(world.y * view.zoom() + view.pan().y));
    ASSERT_TRUE(canvas->rect().contains(onScreen));
    test::click(*canvas, onScreen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->subject().has_value(); }, 2000));
    EXPECT_EQ(panel->subject()->typeLabel, "Box");

    auto* opacity = panel->valueField("Opacity");
    ASSERT_TRUE(opacity);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opacity->isVisible(); }, 1000));
    // Typed as a user does: focus, select all, type, Enter.
    opacity->textField()->requestFocus();
    opacity->textField()->lineEdit()->selectAll();
    for (const char c : std::string("0.5"))
        QTest::keyClick(f.root.windowHandle(), c);
    QTest::keyClick(f.root.windowHandle(), Qt::Key_Return);
    test::settle();
    ASSERT_EQ(doc.engine.events().size(), 1u);
    EXPECT_EQ(commandKindName(doc.engine.events().front().kind), "updateCanvasObject");
    EXPECT_EQ(doc.map.canvasObjects.back()->opacity, 0.5);
    test::settle();
    EXPECT_EQ(opacity->text(), "0.50");

    const QImage image = grabPage(f, QStringLiteral("inspector_page_box.png"));
    // The sidebar panel is painted: the inspector's surface beside its header.
    const QPoint corner = panel->mapTo(&f.root, QPoint(panel->width() - 4, 4));
    EXPECT_TRUE(test::near(image.pixelColor(corner), test::role(f.root.theme(), ColourRole::panel), 6));
}

TEST(InspectorPage, AStationAndASegmentClickedOnTheCanvasShowInTheSidebar)
{
    loadKitFonts();
    test::EditorPageFixture f({1280, 800}, "/");
    ObjectPropertiesPanel* panel = shownInspector(f);
    ASSERT_TRUE(panel);
    EditorCoreState* page = f.page();

    // A station and a long segment away from it, around the middle of the view.
    EditorDocument& doc = f.app->document();
    const MapCanvasState& view = page->canvasState();
    const auto toWorld = [&view](QPoint p) {
        return Point{(p.x() - view.pan().x) / view.zoom(), (p.y() - view.pan().y) / view.zoom()};
    };
    MapCanvas* canvas = page->canvas();
    ASSERT_TRUE(canvas);
    const QPoint middle = canvas->rect().center();
    const Point stationAt = toWorld(middle - QPoint(150, 0));
    const Point from = toWorld(middle + QPoint(0, 120));
    const Point to = toWorld(middle + QPoint(300, 120));
    doc.map.hydrate(1, {testing::line(1, 0xFF3A78D4)}, {testing::straight("s1", from, to, 1, 0, "Main")},
                    {testing::station("a", stationAt, "Alpha", {1})});
    doc.engine.clear();
    f.app->toolState().setActiveTool(MapTool::select);
    test::settle();
    const auto onScreen = [&view](Point world) {
        return QPoint(static_cast<int>(std::lround(world.x * view.zoom() + view.pan().x)),
                      static_cast<int>(std::lround(world.y * view.zoom() + view.pan().y)));
    };

    test::click(*canvas, onScreen(stationAt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->subject() && panel->subject()->typeLabel == "Station"; }, 2000));
    EXPECT_EQ(panel->subject()->title, "Alpha");
    auto* x = panel->valueField("Position", 0);
    ASSERT_TRUE(x);
    ASSERT_TRUE(QTest::qWaitFor([&] { return x->isVisible(); }, 1000));
    x->textField()->requestFocus();
    x->textField()->lineEdit()->selectAll();
    const std::string typed = json::formatFixed(stationAt.x + 1.0, 3);
    for (const char c : typed)
        QTest::keyClick(f.root.windowHandle(), c);
    QTest::keyClick(f.root.windowHandle(), Qt::Key_Return);
    test::settle();
    ASSERT_EQ(doc.engine.events().size(), 1u);
    EXPECT_EQ(commandKindName(doc.engine.events().front().kind), "updateStation");
    EXPECT_NEAR(doc.map.stations.front()->position.x, stationAt.x + 1.0, 1e-3);
    EXPECT_EQ(doc.map.stations.front()->position.y, stationAt.y);

    const QImage stationImage = grabPage(f, QStringLiteral("inspector_page_station.png"));
    // The Label row of the sidebar panel is painted on the panel surface.
    QWidget* labelRow = panel->row(QStringLiteral("Label"));
    ASSERT_TRUE(labelRow && labelRow->isVisible());
    const QRect rowRect(labelRow->mapTo(&f.root, QPoint(0, 0)), labelRow->size());
    const QColor surface = test::role(f.root.theme(), ColourRole::panel);
    EXPECT_FALSE(test::near(test::farthestFrom(stationImage.copy(rowRect), surface), surface, 60));

    const Point along{(from.x + to.x) / 2, (from.y + to.y) / 2};
    test::click(*canvas, onScreen(along));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->subject() && panel->subject()->typeLabel == "Segment"; }, 2000));
    EXPECT_EQ(panel->subject()->title, "Main");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->row(QStringLiteral("Line")) && panel->row(QStringLiteral("Line"))->isVisible(); }, 1000));
    grabPage(f, QStringLiteral("inspector_page_segment.png"));
}

TEST(InspectorPage, APrefabInstanceClickedOnTheCanvasShowsItsParameters)
{
    loadKitFonts();
    // The map's prefab runs a script (a stand-in declares two parameters); the stand-ins outlive the page.
    test::FakePrefabScriptRunner runner;
    runner.params = {ParamField{"Count", NumberParamType{1.0, 9.0, 0}, std::int64_t{3}, std::nullopt},
                     ParamField{"Tint", ColorParamType{}, Color(0xFF3FA16Bu), std::string("Look")}};
    test::FakePrefabGenerator generator;
    test::EditorPageFixture f({1280, 800}, "/");
    ObjectPropertiesPanel* panel = shownInspector(f);
    ASSERT_TRUE(panel);
    EditorCoreState* page = f.page();

    EditorDocument& doc = f.app->document();
    MapDataServices services = doc.map.services();
    services.scripts = &runner;
    services.prefabs = &generator;
    doc.map.setServices(services);
    MapCanvas* canvas = page->canvas();
    ASSERT_TRUE(canvas);
    const auto [instance, onScreen] = placeInstance(f, "-- ring");
    test::click(*canvas, onScreen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->subject() && panel->subject()->typeLabel == "Prefab Instance"; }, 2000));
    EXPECT_EQ(doc.selection.selectedImageId(), std::optional<std::string>(instance));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->section("params:Look") && panel->section("params:Look")->isVisible(); }, 1000));
    EXPECT_NE(panel->section("parameters"), nullptr);
    EXPECT_GE(runner.runs, 1);

    // The parameters lie below the instance's own rows: the inspector's list scrolls to them.
    QWidget* tint = panel->control(QStringLiteral("Tint"));
    auto* list = panel->findChild<QScrollArea*>();
    ASSERT_TRUE(tint && list);
    list->ensureWidgetVisible(tint);
    const QImage image = grabPage(f, QStringLiteral("inspector_page_prefab_instance.png"));
    // The Tint row's swatch shows the declared colour.
    ASSERT_TRUE(tint->isVisible());
    EXPECT_TRUE(test::near(image.pixelColor(tint->mapTo(&f.root, tint->rect().center())), QColor(0x3F, 0xA1, 0x6B), 8));
}

// The program's own script runner: a script that loops inside protected calls is stopped at its deadline,
// and the inspector shows the instance without parameters instead of hanging the window.
TEST(InspectorPage, APrefabInstanceWhoseScriptNeverEndsShowsWithoutParameters)
{
    loadKitFonts();
    test::EditorPageFixture f({1280, 800}, "/");
    ObjectPropertiesPanel* panel = shownInspector(f);
    ASSERT_TRUE(panel);
    EditorCoreState* page = f.page();
    EditorDocument& doc = f.app->document();
    ASSERT_EQ(doc.map.services().scripts, standardMapDataServices().scripts);

    MapCanvas* canvas = page->canvas();
    ASSERT_TRUE(canvas);
    // The instance's generation runs the script first; the inspector's run of the same inputs reuses it.
    DebugLogCapture log;
    const auto [instance, onScreen] = placeInstance(f, "while true do pcall(function() while true do end end) end");
    // Opened as a map file is: the document goes through its own text.
    doc.hydrateFromJsonString(json::write(doc.buildMapJson()));
    test::settle();
    const QImage before = grabPage(f, QStringLiteral("inspector_page_endless_script_before.png"));

    test::click(*canvas, onScreen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->subject() && panel->subject()->typeLabel == "Prefab Instance"; }, 10000));
    EXPECT_EQ(doc.selection.selectedImageId(), std::optional<std::string>(instance));
    EXPECT_FALSE(panel->subject()->paramSchema);
    EXPECT_EQ(panel->section("parameters"), nullptr);
    ASSERT_NE(panel->row(QStringLiteral("Size")), nullptr);
    EXPECT_TRUE(panel->row(QStringLiteral("Size"))->isVisible());
    EXPECT_TRUE(log.contains("[prefab script] runtime error: script took longer than 2000ms to run - probably a runaway loop"));

    // The window painted again after the run: the inspector now shows the instance's rows.
    const QImage after = grabPage(f, QStringLiteral("inspector_page_endless_script.png"));
    const QRect inspector(panel->mapTo(&f.root, QPoint(0, 0)), panel->size());
    int changed = 0;
    for (int y = inspector.top(); y < inspector.bottom(); y += 2)
        for (int x = inspector.left(); x < inspector.right(); x += 2)
            if (!test::near(before.pixelColor(x, y), after.pixelColor(x, y), 8))
                ++changed;
    EXPECT_GT(changed, 200);
}

// A map file whose prefab script declares its parameters (and measures a label, as the program's measurer
// lets it): the program's runner reads them, and the inspector lays them out by section.
TEST(InspectorPage, AScriptedPrefabInstanceShowsItsDeclaredParametersBySection)
{
    loadKitFonts();
    test::EditorPageFixture f({1280, 800}, "/");
    ObjectPropertiesPanel* panel = shownInspector(f);
    ASSERT_TRUE(panel);
    EditorDocument& doc = f.app->document();
    ASSERT_EQ(doc.map.services().scripts, standardMapDataServices().scripts);

    MapCanvas* canvas = f.page()->canvas();
    ASSERT_TRUE(canvas);
    const auto [instance, onScreen] = placeInstance(f, R"(
        local params = declareParams{
            {name = "count", type = "number", section = "Layout", min = 1, max = 10, decimals = 0},
            {name = "fill", type = "color", default = "#FF0000"},
            {name = "shape", type = "select", options = {"box", "pill"}},
        }
        local label = measureText("Item " .. params.count.value, {fontSize = 14})
        assert(label.width > 0 and label.height > 15)
    )");
    doc.hydrateFromJsonString(json::write(doc.buildMapJson()));
    test::settle();

    test::click(*canvas, onScreen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->subject() && panel->subject()->typeLabel == "Prefab Instance"; }, 5000));
    EXPECT_EQ(doc.selection.selectedImageId(), std::optional<std::string>(instance));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->section("params:Layout") && panel->section("params:Layout")->isVisible(); }, 2000));
    ASSERT_TRUE(panel->subject()->paramSchema);
    EXPECT_EQ(panel->subject()->paramSchema->size(), 3u);

    PropertiesSection* parameters = panel->section("parameters");
    PropertiesSection* layout = panel->section("params:Layout");
    ASSERT_TRUE(parameters && layout);
    struct Case {
        const char* row;
        PropertiesSection* section;
    };
    for (const Case& c : {Case{"fill", parameters}, Case{"shape", parameters}, Case{"count", layout}}) {
        QWidget* row = panel->row(QString::fromLatin1(c.row));
        ASSERT_TRUE(row) << c.row;
        EXPECT_TRUE(c.section->isAncestorOf(row)) << c.row;
    }
    EXPECT_LT(parameters->mapTo(panel, QPoint(0, 0)).y(), layout->mapTo(panel, QPoint(0, 0)).y());
    EXPECT_LT(panel->row(QStringLiteral("fill"))->mapTo(panel, QPoint(0, 0)).y(),
              panel->row(QStringLiteral("shape"))->mapTo(panel, QPoint(0, 0)).y());

    auto* list = panel->findChild<QScrollArea*>();
    QWidget* fill = panel->control(QStringLiteral("fill"));
    ASSERT_TRUE(list && fill);
    list->ensureWidgetVisible(panel->control(QStringLiteral("count")));
    list->ensureWidgetVisible(fill);
    const QImage image = grabPage(f, QStringLiteral("inspector_page_declared_params.png"));
    QDir().mkpath(QStringLiteral("/work/notes/grabs"));
    image.save(QStringLiteral("/work/notes/grabs/inspector_page_declared_params.png"));
    // The fill row's swatch shows the declared default.
    ASSERT_TRUE(fill->isVisible());
    EXPECT_TRUE(test::near(image.pixelColor(fill->mapTo(&f.root, fill->rect().center())), QColor(0xFF, 0, 0), 8));
}

// A map file holding a scripted prefab (a row of count boxes, each with a label) and one instance saved
// without its children: a pasted copy generates its boxes, a drag carries them without running the script
// again, a Count typed in the inspector makes five, and one undo brings back three.
TEST(InspectorPage, AScriptedInstanceGeneratesFollowsDragsAndTakesItsParameters)
{
    loadKitFonts();
    test::EditorPageFixture f({1280, 800}, "/");
    ObjectPropertiesPanel* panel = shownInspector(f);
    ASSERT_TRUE(panel);
    EditorDocument& doc = f.app->document();
    auto* memo = dynamic_cast<MemoizingPrefabScriptRunner*>(doc.map.services().scripts);
    ASSERT_TRUE(memo);
    MapCanvas* canvas = f.page()->canvas();
    ASSERT_TRUE(canvas);

    // The instance is placed while its script draws nothing; the map file then gets the real script.
    const auto [original, onScreen] = placeInstance(f, "-- row of boxes");
    const std::string script =
        "local p = declareParams{{name='count', type='number', default=3, min=1, max=10, decimals=0}} "
        "for i = 1, p.count.value do "
        "CanvasObject.new('box', {x = (i - 3) * 30, y = -40, width = 24, height = 24, fillColor = '#3FA16B'}) "
        "CanvasObject.new('text', {x = (i - 3) * 30, y = -20, width = 24, height = 14, text = 'B' .. i}) end";
    std::string file = json::write(doc.buildMapJson());
    const std::size_t at = file.find("-- row of boxes");
    ASSERT_NE(at, std::string::npos);
    file.replace(at, std::string("-- row of boxes").size(), script);
    doc.hydrateFromJsonString(file);
    doc.engine.clear();
    test::settle();
    ASSERT_TRUE(doc.map.instanceById(original));
    ASSERT_TRUE(doc.map.instanceById(original)->generatedChildIds.empty());

    const auto childrenOf = [&doc](const std::string& id) {
        std::vector<CanvasObjectPtr> children;
        if (const auto instance = doc.map.instanceById(id))
            for (const std::string& child : instance->generatedChildIds)
                for (const CanvasObjectPtr& object : doc.map.canvasObjects)
                    if (object->id == child)
                        children.push_back(object);
        return children;
    };
    const auto boxCount = [&](const std::string& id) {
        int boxes = 0;
        for (const CanvasObjectPtr& child : childrenOf(id))
            boxes += child->kind() == CanvasObjectKind::box ? 1 : 0;
        return boxes;
    };

    // Select, copy, paste: the copy regenerates.
    test::click(*canvas, onScreen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc.selection.selectedImageId() == std::optional<std::string>(original); }, 2000));
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(canvas, Qt::Key_V, Qt::ControlModifier);
    test::settle();
    std::string pasted;
    for (const auto& instance : doc.map.prefabInstances())
        if (instance->id != original)
            pasted = instance->id;
    ASSERT_FALSE(pasted.empty());
    EXPECT_FALSE(doc.map.instanceById(pasted)->errorMessage) << *doc.map.instanceById(pasted)->errorMessage;
    EXPECT_EQ(boxCount(pasted), 3);
    EXPECT_EQ(childrenOf(pasted).size(), 6u);

    // Drag the pasted instance with the select tool: the children follow, and nothing runs.
    const MapCanvasState& view = f.page()->canvasState();
    const auto screenOf = [&view](Point p) {
        return QPoint(static_cast<int>(std::lround(p.x * view.zoom() + view.pan().x)),
                      static_cast<int>(std::lround(p.y * view.zoom() + view.pan().y)));
    };
    const Point from = doc.map.instanceById(pasted)->position;
    const Point firstChild = childrenOf(pasted).front()->position;
    const std::size_t memoBefore = memo->entries();
    const QPoint grip = screenOf(from + Point{60, 60});
    test::click(*canvas, grip);
    test::press(*canvas, grip);
    for (int step = 1; step <= 20; ++step)
        test::moveTo(*canvas, grip + QPoint(step * 4, step * 2));
    test::release(*canvas, grip + QPoint(80, 40));
    test::settle();
    const Point moved = doc.map.instanceById(pasted)->position - from;
    EXPECT_GT(moved.x, 40.0);
    EXPECT_GT(moved.y, 20.0);
    ASSERT_EQ(childrenOf(pasted).size(), 6u);
    EXPECT_NEAR(childrenOf(pasted).front()->position.x, firstChild.x + moved.x, 1e-6);
    EXPECT_NEAR(childrenOf(pasted).front()->position.y, firstChild.y + moved.y, 1e-6);
    EXPECT_EQ(memo->entries(), memoBefore);

    // Count 3 -> 5 in the inspector: five boxes; one undo: three.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->subject() && panel->subject()->typeLabel == "Prefab Instance"
                                             && panel->row(QStringLiteral("count")); }, 3000));
    auto* count = qobject_cast<inspector::TextValueField*>(panel->control(QStringLiteral("count")));
    ASSERT_TRUE(count);
    panel->findChild<QScrollArea*>()->ensureWidgetVisible(count);
    count->textField()->requestFocus();
    auto* editor = qobject_cast<QPlainTextEdit*>(count->textField()->editor());
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClick(f.root.windowHandle(), '5');
    QTest::keyClick(f.root.windowHandle(), Qt::Key_Return);
    test::settle();
    EXPECT_EQ(boxCount(pasted), 5);
    EXPECT_EQ(json::write(doc.map.instanceById(pasted)->paramValuesJson), R"({"count":5})");
    const QImage five = grabPage(f, QStringLiteral("prefab_instance_five_boxes.png"));
    QDir().mkpath(QStringLiteral("/work/notes/grabs"));
    five.save(QStringLiteral("/work/notes/grabs/prefab_instance_five_boxes.png"));
    // A generated box shows on the canvas in its fill.
    const CanvasObjectPtr box = childrenOf(pasted).front();
    EXPECT_TRUE(test::near(five.pixelColor(canvas->mapTo(&f.root, screenOf(box->position))), QColor(0x3F, 0xA1, 0x6B), 12));

    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    test::settle();
    EXPECT_EQ(boxCount(pasted), 3);
    EXPECT_EQ(childrenOf(pasted).size(), 6u);
}

} // namespace
} // namespace vel
