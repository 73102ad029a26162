// get_properties over every kind of object, and the lookup order by which an id is found.

#include "agent/tools/object_tools.h"
#include "tool_test_support.h"

#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/functions/geometry.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

// One document shared by the tests below: a station, a segment, two lines, two scripts, two
// collections, a prefab and three canvas objects. SetPropertiesTest derives from this fixture and
// edits the same objects, so changing an id, a default or the order of a list here also moves the
// indices and old values expected there.
struct GetPropertiesTest : ::testing::Test {
    test::ToolFixture f;
    GetPropertiesTool tool;

    void SetUp() override
    {
        MapDocumentExtras extras;
        // col_master is second on purpose: the lookup test expects index 1 for it, and pf_1 below
        // names it as its master collection.
        extras.collections = {test::collection("col_a", "Group"), test::collection("col_master", "Master")};
        // The two scripts give both ends of totalLines. "a\nb\n" counts as 3, because the text
        // after the last newline is an empty third line, while scr_2 is given no source and must
        // count 0 rather than 1.
        extras.scripts = {test::script("scr_1", "Gen", "a\nb\n"), test::script("scr_2", "Empty")};
        extras.prefabs = {test::prefab("pf_1", "Sign", "col_master")};
        auto box = std::make_shared<DecoratedBoxObjectData>();
        box->id = "box_1";
        box->name = "Box";
        // The half-transparent alpha 0x80 shows that the answer carries only red, green and blue:
        // this fill is expected back as "#ff0000".
        box->fillColor = Color(0x80FF0000u);
        auto instance = std::make_shared<PrefabInstanceObjectData>();
        instance->id = "inst_1";
        instance->name = "Sign 1";
        instance->prefabId = "pf_1";
        auto label = std::make_shared<TextLabelObjectData>();
        label->id = "txt_1";
        label->text = "Hello";
        // Four different sides, in the order left, top, right, bottom, so that two swapped sides
        // would show up in the answer.
        label->padding = {1, 2, 3, 4};
        // The order fixes the indices used later: box 0, instance 1, label 2. The lookup test
        // checks them, and a SetPropertiesTest case casts canvasObjects[2] to a text label, which
        // is only valid while the label stays third.
        extras.canvasObjects = {box, instance, label};
        extras.stationParentOf.set("st_1", "col_a");
        // An instance's parent is kept in the same table as that of other canvas objects. The
        // expected answer for inst_1 still has no parentId, so this entry proves that the key is
        // left out even when a parent is set.
        extras.imageParentOf.set("inst_1", "col_a");
        auto central = test::station("st_1", {120, 50}, {0, 2});
        // The ids 0 and 7 differ from the positions 0 and 1, so a lookup that mixed up a line's id
        // with its index would fail.
        f.hydrate({test::line(0, 0xFF3A78D4u), test::line(7)}, {test::straight("seg_1", {0, 0}, {40, 0})}, {central},
                  std::move(extras));
        // A prefab has no visibility of its own here. It is read through its master collection, so
        // hiding col_master makes pf_1 answer "visible":false while col_a stays visible.
        f.document.geometry.hiddenCollectionIds.insert("col_master");
    }

    // The id passes through the JSON writer, so it is escaped whatever it contains. The raw answer
    // text is returned, which lets a test compare key order and number format as well as values.
    std::string get(const std::string& id) { return f.run(tool, json::write(json::Value::object({{"id", id}}))).content; }
};

// Answers are compared as whole strings, so a renamed, added or reordered key fails. Number format
// counts too: coordinates are written as 120.0, but zIndex and line ids as plain integers.
TEST_F(GetPropertiesTest, EachKindAnswersWithItsFieldsInOrder)
{
    struct Case {
        const char* id;
        const char* content;
    } cases[] = {
        {"st_1", R"({"ok":true,"kind":"station","id":"st_1","x":120.0,"y":50.0,"name":"st_1","title":"","subtitle":"",)"
                 R"("titleFollowsName":true,"lineIds":[0,2],"state":"normal","labelAngle":90.0,"labelRotation":0.0,)"
                 R"("labelAnchorX":0.0,"labelAnchorY":0.5,"zIndex":0,"parentId":"col_a","visible":true})"},
        {"0", R"({"ok":true,"kind":"line","id":"0","name":"Line 1","color":"#3a78d4","style":"single","width":8.0,"padding":5.0})"},
        {"scr_1", R"({"ok":true,"kind":"script","id":"scr_1","name":"Gen","totalLines":3,"parentId":null,"note":"A script's )"
                  R"(source isn't returned here - call read_script (numbered lines, pages with offset/limit) instead."})"},
        {"col_a", R"({"ok":true,"kind":"collection","id":"col_a","name":"Group","parentId":null,"visible":true})"},
        {"pf_1", R"({"ok":true,"kind":"prefab","id":"pf_1","name":"Sign","masterCollectionId":"col_master","scriptId":null,"visible":false})"},
        {"inst_1", R"({"ok":true,"kind":"prefabInstance","id":"inst_1","name":"Sign 1","prefabId":"pf_1","x":0.0,"y":0.0,)"
                   R"("anchorX":0.5,"anchorY":0.5,"width":0.0,"height":0.0,"paramValues":{},"zIndex":0,"exposeChildren":true,)"
                   R"("generatedChildIds":[],"visible":true})"},
        {"box_1", R"({"ok":true,"kind":"decoratedBox","id":"box_1","name":"Box","x":0.0,"y":0.0,"width":0.0,"height":0.0,)"
                  R"("anchorX":0.5,"anchorY":0.5,"lockAspectRatio":false,"rotation":0.0,"opacity":1.0,"zIndex":0,)"
                  R"("fillColor":"#ff0000","borderColor":"#333333","borderWidth":2.0,"cornerRadius":8.0,"parentId":null,"visible":true})"},
        {"nope", R"({"ok":false,"error":"no object with id nope"})"},
        {"7x", R"({"ok":false,"error":"no object with id 7x"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get(c.id), c.content) << c.id;
    EXPECT_EQ(json::parse(get("scr_2"))["totalLines"], json::Value(0));
    // A missing id and a null id are the same case and get an answer with ok false. Neither is
    // treated as an id that was looked up and not found, which has its own message.
    EXPECT_EQ(f.run(tool, "{}").content, R"({"ok":false,"error":"id required"})");
    EXPECT_EQ(f.run(tool, R"({"id":null})").content, R"({"ok":false,"error":"id required"})");
}

// Only the position of certain keys is fixed here: kind directly after the first key, and parentId
// and visible as the closing pair, with the segment's stored fields in between.
TEST_F(GetPropertiesTest, ASegmentCarriesItsKindBeforeItsDocumentFields)
{
    const json::Value result = json::parse(get("seg_1"));
    std::vector<std::string> keys;
    for (const json::Member& member : result.members())
        keys.push_back(member.key.str());
    // This must stop the test rather than merely record a failure: on an empty list keys.size() -
    // 2 would wrap around to a huge index, and back() would have nothing to return.
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(keys[1], "kind");
    EXPECT_EQ(result["kind"], json::Value("straight"));
    // A segment's end points keep the document form with dx and dy, unlike a station's x and y,
    // and the answer has no top-level x at all.
    EXPECT_EQ(json::write(result["start"]), R"({"dx":0.0,"dy":0.0})");
    EXPECT_EQ(json::write(result["end"]), R"({"dx":40.0,"dy":0.0})");
    EXPECT_EQ(keys[keys.size() - 2], "parentId");
    EXPECT_EQ(keys.back(), "visible");
    EXPECT_FALSE(result.contains("x"));
}

TEST_F(GetPropertiesTest, ATextLabelListsItsOwnFieldsAfterTheCommonOnes)
{
    const json::Value result = json::parse(get("txt_1"));
    EXPECT_EQ(result["kind"], json::Value("textLabel"));
    std::string tail;
    // The values are fetched by name and joined in this loop's order, so one comparison covers the
    // text, the style defaults and the four padding sides from SetUp.
    for (const char* key : {"text", "fontFamily", "fontSize", "color", "textAlign", "verticalAlign", "labelPadding",
                            "paddingLeft", "paddingTop", "paddingRight", "paddingBottom"})
        tail += json::write(result[key]) + " ";
    EXPECT_EQ(tail, R"("Hello" "Inter" 11.0 "#444466" "center" "top" false 1.0 2.0 3.0 4.0 )");
}

TEST_F(GetPropertiesTest, TheLookupOrderDecidesBetweenKindsSharingAnId)
{
    // A station named "0" wins over line 0; an instance is never a plain canvas object.
    struct Case {
        const char* id;
        // No value means that the id must not be found; the index of such a case is then never
        // compared.
        std::optional<LocatedKind> kind;
        // The position in the list that holds the object. Instances and plain canvas objects share
        // one list, which is why inst_1 is expected at 1 and txt_1 at 2.
        std::size_t index;
    } cases[] = {
        {"st_1", LocatedKind::station, 0}, {"seg_1", LocatedKind::segment, 0}, {"scr_2", LocatedKind::script, 1},
        {"col_master", LocatedKind::collection, 1}, {"pf_1", LocatedKind::prefab, 0},
        {"inst_1", LocatedKind::prefabInstance, 1}, {"txt_1", LocatedKind::canvasObject, 2},
        {"7", LocatedKind::line, 1}, {"-0", LocatedKind::line, 0}, {" 7", std::nullopt, 0}, {"", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto located = locateObject(f.document.map, c.id);
        ASSERT_EQ(located.has_value(), c.kind.has_value()) << c.id;
        if (located) {
            EXPECT_EQ(located->kind, *c.kind) << c.id;
            EXPECT_EQ(located->index, c.index) << c.id;
        }
    }
    // The station is pushed straight into the list, bypassing the store's own methods, so the
    // listeners are notified by hand before the next lookup. Until now "0" was answered as a line.
    f.document.map.stations.push_back(test::station("0", {5, 5}));
    f.document.map.notifyListeners();
    EXPECT_EQ(json::parse(get("0"))["kind"], json::Value("station"));
    // A plain object and an instance under one id: the instance.
    auto twin = std::make_shared<DecoratedBoxObjectData>();
    twin->id = "inst_1";
    // The box goes in front of the instance, so a plain first-match search through canvasObjects
    // would return the box. The instance must win regardless of list order.
    f.document.map.canvasObjects.insert(f.document.map.canvasObjects.begin(), twin);
    f.document.map.notifyListeners();
    EXPECT_EQ(locateObject(f.document.map, "inst_1")->kind, LocatedKind::prefabInstance);
}

TEST_F(GetPropertiesTest, HiddenAndFollowingTitlesAreReported)
{
    // Visibility is not a field of the station but membership in a set of the geometry state, so
    // nothing in the station itself changes here.
    f.document.geometry.hiddenStationIds.insert("st_1");
    const json::Value result = json::parse(get("st_1"));
    EXPECT_EQ(result["visible"], json::Value(false));
    EXPECT_EQ(result["titleFollowsName"], json::Value(true));
    // The stored title is reported as it is, empty, even though titleFollowsName is true. The name
    // is not filled in for it.
    EXPECT_EQ(result["title"], json::Value(""));
}

// ---- create_object

struct CreateObjectTest : ::testing::Test {
    test::ToolFixture f;
    CreateObjectTool tool;
    // Bound to the map inside f, so it has to stay declared after f: members are initialised in
    // the order of their declaration.
    MapDataProvider& map = f.document.map;

    // Both arguments are pasted into the JSON unescaped, and properties must be complete JSON of
    // its own. The key is always written, so a call without properties has to go through f.run
    // directly.
    std::string create(const char* kind, const char* properties)
    {
        return f.run(tool, std::string(R"({"kind":")") + kind + R"(","properties":)" + properties + "}").content;
    }
    // The outcome is either a whole answer with ok false or the bare message of a run that failed;
    // the table in RefusedCallsChangeNothing uses both forms.
    void expectRefused(const char* arguments, const std::string& outcome) { f.expectRefused(tool, arguments, outcome); }
    // Needs at least one recorded command, since back() on an empty list is undefined. The tests
    // ask only after a create.
    CommandKind lastKind() const { return f.document.engine.events().back().kind; }
};

// Coordinates go to the nearest multiple of 10, with halves away from zero: 123 becomes 120, 125
// becomes 130 and -5 becomes -10. The lines passing through the snapped point are merged with the
// given lineIds, so (101, 2) lands on (100, 0) and [5] grows to [0,2,5].
TEST_F(CreateObjectTest, StationsSnapToTheGridAndTakeTheLinesThroughThem)
{
    // Line 2 ends at (100, 0); a straight of line 0 runs through it.
    f.hydrate({test::line(0), test::line(2), test::line(5)},
              {test::straight("a", {0, 0}, {100, 0}, 2), test::straight("b", {100, -50}, {100, 50}, 0)}, {});
    struct Case {
        const char* properties;
        Point at;
        const char* lines;
        // Without a usable state the lines decide: three lines give interchange, one or none gives
        // normal. An explicit "normal" overrides that, and the misspelt "Interchange" is ignored
        // rather than refused.
        const char* state;
    } cases[] = {
        {R"({"x":123,"y":47})", {120, 50}, "[]", "normal"},
        {R"({"x":125,"y":-5})", {130, -10}, "[]", "normal"},
        {R"({"x":101,"y":2,"lineIds":[5]})", {100, 0}, "[0,2,5]", "interchange"},
        {R"({"x":101,"y":2,"lineIds":[5],"state":"normal"})", {100, 0}, "[0,2,5]", "normal"},
        {R"({"x":300,"y":300,"lineIds":[3,3]})", {300, 300}, "[3]", "normal"},
        {R"({"x":300,"y":300,"state":"Interchange"})", {300, 300}, "[]", "normal"},
    };
    for (const Case& c : cases) {
        const json::Value result = json::parse(create("station", c.properties));
        EXPECT_EQ(json::write(result["lines"]), c.lines) << c.properties;
        EXPECT_EQ(result["state"], json::Value(c.state)) << c.properties;
        // New stations are appended, so the last one is the one just made. The map is not reset
        // between cases: several stations pile up at (100, 0) and at (300, 300), and an occupied
        // point is no reason to refuse.
        const StationData& made = *map.stations.back();
        EXPECT_EQ(result["id"], json::Value(made.id));
        EXPECT_EQ(made.position, c.at) << c.properties;
        // The node id has to come from the snapped position, not from the coordinates in the call,
        // or station and node would disagree.
        EXPECT_EQ(made.nodeId, nodeIdForOffset(c.at));
        EXPECT_TRUE(made.titleFollowsName);
        EXPECT_EQ(lastKind(), CommandKind::addStation);
    }
    create("station", R"({"x":0,"y":0,"name":"Central","title":"Main"})");
    EXPECT_EQ(map.stations.back()->name, "Central");
    // A title of its own in the call stops the title from following the name; the cases above give
    // no title and leave it following.
    EXPECT_FALSE(map.stations.back()->titleFollowsName);
}

TEST_F(CreateObjectTest, ASegmentGoesOnItsLineAndNamesItselfAmongBiarcs)
{
    SegmentFields bf = test::segmentFields("bi", {0, 100}, {100, 100});
    // Both tangents have length 1, as 0.6 * 0.6 + 0.8 * 0.8 = 1.
    bf.entryTangent = Point(0.6, 0.8);
    bf.exitTangent = Point(0.6, -0.8);
    f.hydrate({test::line(0), test::line(3)}, {std::make_shared<BiarcSegment>(bf)}, {});
    const json::Value result = json::parse(create("segment", R"({"fromX":0.4,"fromY":0,"toX":40,"toY":-0.5,"lineId":3})"));
    // Only the answer is rounded to whole numbers, again with halves away from zero: 0.4 is shown
    // as 0 and -0.5 as -1. The stored start checked below is still (0.4, 0), so segments do not
    // snap to the grid as stations do.
    EXPECT_EQ(json::write(result["from"]), "[0,0]");
    EXPECT_EQ(json::write(result["to"]), "[40,-1]");
    ASSERT_EQ(map.segments.size(), 2u);
    // The store keeps biarcs last: the new straight is first.
    EXPECT_EQ(result["id"], json::Value(map.segments[0]->id()));
    EXPECT_EQ(map.segments[0]->lineId(), 3);
    EXPECT_EQ(map.segments[0]->start(), Point(0.4, 0));
    // Naming a lineId puts the segment on that line without making the line active.
    EXPECT_EQ(map.activeLineId, 0);
    EXPECT_EQ(lastKind(), CommandKind::addSegmentPath);
    EXPECT_FALSE(result.contains("note"));

    const json::Value arc = json::parse(create("segment", R"({"fromX":0,"fromY":0,"toX":40,"toY":40,"arc":true})"));
    // The second straight goes behind the first and still ahead of the biarc, hence index 1.
    // Asking for an arc does not fail; it gives a straight and a note saying so.
    EXPECT_TRUE(map.segments[1]->isStraight());
    EXPECT_EQ(arc["note"], json::Value("arc=true is not supported: a straight segment was created; lay straights and "
                                       "the editor rounds corners where same-line straights meet"));
    // Only a true boolean brings the note. The text "yes" is neither refused nor taken as a
    // request for an arc.
    EXPECT_FALSE(json::parse(create("segment", R"({"fromX":0,"fromY":0,"toX":0,"toY":40,"arc":"yes"})")).contains("note"));
}

TEST_F(CreateObjectTest, LinesCountOnFromTheHighestId)
{
    f.hydrate({test::line(0), test::line(4)}, {}, {});
    EXPECT_EQ(create("line", "{}"), R"({"ok":true,"id":"5"})");
    EXPECT_EQ(map.metroLines.back()->name, "Line 6");
    EXPECT_EQ(map.metroLines.back()->color, Color(0xFF3A78D4u));
    EXPECT_EQ(map.metroLines.back()->width, 10.0);
    // There is no separate kind for a new line: its creation is recorded as updateMetroLine.
    EXPECT_EQ(lastKind(), CommandKind::updateMetroLine);
    create("line", R"({"color":"#d1495b","style":"dashed","name":"Red"})");
    EXPECT_EQ(map.metroLines.back()->color, Color(0xFFD1495Bu));
    EXPECT_EQ(map.metroLines.back()->style, LineStyle::dashed);
    EXPECT_EQ(map.metroLines.back()->id, 6);
}

TEST_F(CreateObjectTest, CanvasObjectsTakeTheirDefaultsAndAParentThatExists)
{
    MapDocumentExtras extras;
    extras.collections = {test::collection("col")};
    f.hydrate({test::line(0)}, {}, {}, std::move(extras));
    // Of these properties, "#abc" is the one that has no effect: the three-digit form is not read
    // as a colour, so the default colour stays and the call still succeeds.
    const std::string label = json::parse(create("textLabel", R"({"x":10,"y":20,"color":"#abc","parentId":"col","paddingTop":4})"))["id"].asString();
    // rfind with start position 0 can match only at the very beginning, so this tests for a
    // prefix.
    EXPECT_EQ(label.rfind("txt", 0), 0u);
    // The unchecked cast relies on the new object being last in the list and on its being a text
    // label.
    const auto& t = static_cast<const TextLabelObjectData&>(*map.canvasObjects.back());
    EXPECT_EQ(t.color, Color(0xFF444466u));
    EXPECT_EQ(t.text, "Label");
    EXPECT_EQ(t.width, 160.0);
    EXPECT_EQ(t.height, 40.0);
    EXPECT_EQ(t.position, Point(10, 20));
    // The sides that were not given start from 0, so only the top is 4.
    EXPECT_EQ(t.padding, (EdgeInsets{0, 4, 0, 0}));
    EXPECT_EQ(map.parentOfImage(label), "col");
    EXPECT_EQ(lastKind(), CommandKind::addCanvasObject);

    const std::string box = json::parse(create("decoratedBox", R"({"x":0,"y":0,"parentId":"nowhere","fillColor":"#FF0000"})"))["id"].asString();
    EXPECT_EQ(box.rfind("box", 0), 0u);
    EXPECT_EQ(static_cast<const DecoratedBoxObjectData&>(*map.canvasObjects.back()).fillColor, Color(0xFFFF0000u));
    EXPECT_EQ(map.canvasObjects.back()->height, 80.0);
    // An unknown parent does not stop the creation; the box is simply left without one.
    EXPECT_EQ(map.parentOfImage(box), std::nullopt);
}

TEST_F(CreateObjectTest, HierarchyObjectsAreMadeByTheStore)
{
    f.hydrate({test::line(0)}, {}, {});
    // Sent without a properties key, which create() cannot do. A collection needs none, whereas a
    // station without properties is refused for its missing x and y.
    const std::string collection = json::parse(f.run(tool, R"({"kind":"collection"})").content)["id"].asString();
    EXPECT_EQ(map.collections.back()->id, collection);
    EXPECT_EQ(map.collections.back()->name, "Collection.001");
    EXPECT_EQ(map.parentOfCollection(collection), std::nullopt);
    EXPECT_EQ(lastKind(), CommandKind::updateHierarchy);
    const std::string script = json::parse(create("script", R"({"name":"Gen","source":"return {}"})"))["id"].asString();
    EXPECT_EQ(map.scripts.back()->name, "Gen");
    EXPECT_EQ(map.scripts.back()->source, "return {}");
    // A prefab is made out of an existing collection, so the collection above has to come first.
    // The joined text is a temporary, and its c_str() stays valid because it lives until the whole
    // expression has ended.
    const std::string prefab = json::parse(create("prefab", (R"({"masterCollectionId":")" + collection + R"(","name":"Sign"})").c_str()))["id"].asString();
    EXPECT_EQ(map.prefabs.back()->name, "Sign");
    // The prefab does not exist, yet the instance is created and carries an errorMessage instead
    // of being refused. y and height are missing as well and fall back to 0 and 100.
    const std::string instance = json::parse(create("prefabInstance", R"({"prefabId":"ghost","x":5,"width":200})"))["id"].asString();
    const auto made = map.instanceById(instance);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->width, 200.0);
    EXPECT_EQ(made->height, 100.0);
    EXPECT_EQ(made->position, Point(5, 0));
    EXPECT_TRUE(made->errorMessage.has_value());
}

TEST_F(CreateObjectTest, RefusedCallsChangeNothing)
{
    f.hydrate({test::line(0)}, {}, {});
    struct Case {
        const char* arguments;
        // A full JSON text stands for a call that ran and answered with ok false, as for a missing
        // or unknown kind. A bare message stands for an argument of the wrong type or out of
        // range, which fails the run.
        std::string outcome;
    } cases[] = {
        {"{}", R"({"ok":false,"error":"kind required"})"},
        {R"({"kind":"textlabel","properties":{}})",
         R"({"ok":false,"error":"unknown kind 'textlabel' - want one of [station, segment, line, script, collection, prefab, prefabInstance, textLabel, decoratedBox]"})"},
        {R"({"kind":"station"})", R"({"ok":false,"error":"x and y required"})"},
        {R"({"kind":"textLabel","properties":{"x":1}})", R"({"ok":false,"error":"x and y required"})"},
        {R"({"kind":"segment","properties":{"fromX":0,"fromY":0,"toX":1}})", R"({"ok":false,"error":"fromX, fromY, toX, toY required"})"},
        {R"({"kind":"prefab","properties":{}})", R"({"ok":false,"error":"masterCollectionId required - an existing collection to promote into a prefab"})"},
        {R"({"kind":"prefab","properties":{"masterCollectionId":"X"}})", R"({"ok":false,"error":"no collection with id X"})"},
        {R"({"kind":"station","properties":{"x":"1","y":0}})", "x: expected a number"},
        {R"({"kind":"station","properties":{"x":1,"y":0,"name":5}})", "name: expected a text"},
        {R"({"kind":"station","properties":{"x":1,"y":0,"lineIds":[1,"2"]}})", "lineIds: expected a list of numbers"},
        {R"({"kind":"station","properties":{"x":1e10,"y":0}})", "x: number out of range"},
        {R"({"kind":"segment","properties":{"fromX":0,"fromY":0,"toX":1,"toY":1,"lineId":3e9}})", "lineId: integer out of range"},
        {R"({"kind":"textLabel","properties":{"x":1,"y":1,"lockAspectRatio":1}})", "lockAspectRatio: expected true or false"},
        {R"({"kind":"station","properties":[]})", "properties: expected an object"},
    };
    for (const Case& c : cases)
        expectRefused(c.arguments, c.outcome);
}

// ---- set_properties

struct SetPropertiesTest : GetPropertiesTest {
    // Kept beside the inherited tool, which is still the one that reads properties, so that both
    // can work on the same document.
    SetPropertiesTool setter;

    std::string set(const char* id, const char* properties)
    {
        return f.run(setter, std::string(R"({"id":")") + id + R"(","properties":)" + properties + "}").content;
    }
    // Looks the station up anew at each call, so an assertion sees the state after the latest
    // edit. Do not hold the reference across a set().
    const StationData& central() const { return *f.document.map.stations[0]; }
};

TEST_F(SetPropertiesTest, AStationChangesOnlyWhatIsGiven)
{
    // A copy, not a reference, so the later comparison is really against the old node id.
    const std::string node = central().nodeId;
    // A position needs both coordinates. With x alone the call still answers ok but moves nothing,
    // and the node id stays as it was.
    EXPECT_EQ(set("st_1", R"({"x":15})"), R"({"ok":true,"id":"st_1"})");
    EXPECT_EQ(central().position, Point(120, 50));
    EXPECT_EQ(central().nodeId, node);
    set("st_1", R"({"x":15,"y":7})");
    EXPECT_EQ(f.document.engine.events().back().kind, CommandKind::updateStation);
    // Setting a position takes it as given, without the snapping of create_object: 15 and 7 stay
    // 15 and 7, and the node id follows them.
    EXPECT_EQ(central().position, Point(15, 7));
    EXPECT_EQ(central().nodeId, nodeIdForOffset({15, 7}));

    set("st_1", R"({"title":"T"})");
    // Setting a title alone ends the following of the name. In the next call the explicit
    // titleFollowsName has the last word, while the new title is stored anyway.
    EXPECT_FALSE(central().titleFollowsName);
    set("st_1", R"({"title":"U","titleFollowsName":true})");
    EXPECT_TRUE(central().titleFollowsName);
    EXPECT_EQ(central().title, "U");
    set("st_1", R"({"lineIds":[2,2,1]})");
    // The list is stored exactly as sent, with its order and duplicates, where create_object would
    // reduce it. Null empties it.
    EXPECT_EQ(central().lineIds, (std::vector<std::int64_t>{2, 2, 1}));
    set("st_1", R"({"lineIds":null})");
    EXPECT_TRUE(central().lineIds.empty());
    set("st_1", R"({"labelAnchorX":0.25})");
    set("st_1", R"({"labelAnchorY":1})");
    // The two halves of the anchor can be set one at a time, unlike x and y: the second call keeps
    // the 0.25 of the first.
    EXPECT_EQ(central().labelAnchor, Point(0.25, 1));

    set("st_1", R"({"visible":false})");
    EXPECT_TRUE(f.document.geometry.hiddenStationIds.contains("st_1"));
    set("st_1", R"({"visible":false})");
    // Repeating the same value must leave the station hidden; visible sets a state and does not
    // toggle it.
    EXPECT_TRUE(f.document.geometry.hiddenStationIds.contains("st_1"));
    set("st_1", R"({"parentId":"nowhere"})");
    // An unknown parent is ignored and the old one stays, whereas null on the next line detaches
    // the station.
    EXPECT_EQ(f.document.map.parentOfStation("st_1"), "col_a");
    set("st_1", R"({"parentId":null})");
    EXPECT_EQ(f.document.map.parentOfStation("st_1"), std::nullopt);

    const StationDataPtr before = f.document.map.stations[0];
    EXPECT_EQ(set("st_1", "{}"), R"({"ok":true,"id":"st_1"})");
    EXPECT_EQ(*f.document.map.stations[0], *before);
}

// Most cases put a valid name next to one bad field. The document must be identical afterwards, so
// the types have to be checked before anything is written, not field by field while applying.
TEST_F(SetPropertiesTest, AWrongTypeAnywhereRefusesTheWholeCall)
{
    struct Case {
        const char* id;
        const char* properties;
        const char* error;
    } cases[] = {
        {"st_1", R"({"name":"N","parentId":5})", "parentId: expected a text"},
        {"pf_1", R"({"name":"N","scriptId":[]})", "scriptId: expected a text"},
        {"st_1", R"({"name":"N","visible":"no"})", "visible: expected true or false"},
        {"seg_1", R"({"name":"N","zIndex":"3"})", "zIndex: expected an integer"},
        {"inst_1", R"({"name":"N","paramValues":[]})", "paramValues: expected an object"},
        {"inst_1", R"({"paramValues":{"a":[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]}})", "paramValues: nested too deeply"},
    };
    for (const Case& c : cases) {
        // The whole document is captured rather than one object, so a stray change in hierarchy or
        // elsewhere would show as well.
        const json::Value before = f.document.captureDocumentJson();
        EXPECT_EQ(f.failure(setter, std::string(R"({"id":")") + c.id + R"(","properties":)" + c.properties + "}"), c.error);
        EXPECT_EQ(f.document.captureDocumentJson(), before) << c.properties;
    }
    // 70,000 characters in a single flat text: it is the size that refuses this value, not the
    // depth as in the last case above.
    const std::string big = R"({"id":"inst_1","properties":{"paramValues":{"t":")" + std::string(70'000, 'a') + R"("}}})";
    EXPECT_EQ(f.failure(setter, big), "paramValues: too large");
}

TEST_F(SetPropertiesTest, EachKindTakesItsOwnFields)
{
    EXPECT_EQ(set("scr_1", R"({"source":null,"name":"New"})"),
              R"({"ok":false,"error":"A script's source can't be set through this tool - use edit_script (exact string replacement), )"
              R"(or write_script if you genuinely are replacing the whole thing. Everything else about a script (name, parentId) still works here."})");
    // The mere presence of source refuses the call, even as null, so the name sent along with it
    // must not have been applied.
    EXPECT_EQ(f.document.map.scripts[0]->name, "Gen");
    set("scr_1", R"({"name":"New","parentId":"col_a"})");
    EXPECT_EQ(f.document.map.scripts[0]->name, "New");
    EXPECT_EQ(f.document.map.parentOfScript("scr_1"), "col_a");

    // The unknown style is skipped while colour and width take effect, and the answer is still ok.
    // A bad word is treated more leniently than a bad type.
    EXPECT_EQ(set("0", R"({"color":"#00ff00","width":4,"style":"nope"})"), R"({"ok":true,"id":"0"})");
    EXPECT_EQ(f.document.map.metroLines[0]->color, Color(0xFF00FF00u));
    EXPECT_EQ(f.document.map.metroLines[0]->width, 4.0);
    EXPECT_EQ(f.document.map.metroLines[0]->style, LineStyle::single);

    set("seg_1", R"({"lineId":7,"zIndex":3,"visible":false})");
    EXPECT_EQ(f.document.map.segments[0]->lineId(), 7);
    EXPECT_EQ(f.document.map.segments[0]->zIndex(), 3);
    EXPECT_TRUE(f.document.geometry.hiddenSegmentIds.contains("seg_1"));
    // One call changes line, z-index and visibility together; the newest command is the segment's
    // geometry update.
    EXPECT_EQ(f.document.engine.events().back().kind, CommandKind::updateSegmentGeometry);

    set("txt_1", R"({"paddingTop":9,"rotation":0.5,"color":"#fff","text":"Hi"})");
    const auto& label = static_cast<const TextLabelObjectData&>(*f.document.map.canvasObjects[2]);
    // Only the top changes, from {1, 2, 3, 4} to {1, 9, 3, 4}.
    EXPECT_EQ(label.padding, (EdgeInsets{1, 9, 3, 4}));
    EXPECT_EQ(label.rotation, 0.5);
    EXPECT_EQ(label.color, Color(0xFF444466u));
    EXPECT_EQ(label.text, "Hi");
    EXPECT_EQ(f.document.engine.events().back().kind, CommandKind::updateCanvasObject);

    auto target = std::make_shared<RenderTargetObjectData>();
    target->id = "rt_1";
    f.document.map.canvasObjects.push_back(target);
    f.document.map.notifyListeners();
    // A render target accepts the call but not the field: the answer is ok and the rotation stays
    // 0.
    EXPECT_EQ(set("rt_1", R"({"rotation":1})"), R"({"ok":true,"id":"rt_1"})");
    EXPECT_EQ(f.document.map.canvasObjects.back()->rotation, 0.0);

    set("col_a", R"({"name":"Grouped","visible":false})");
    EXPECT_EQ(f.document.map.collections[0]->name, "Grouped");
    EXPECT_TRUE(f.document.geometry.hiddenCollectionIds.contains("col_a"));
    set("pf_1", R"({"visible":true,"scriptId":"scr_1"})");
    // Showing the prefab removes its master collection from the hidden set, where SetUp had put
    // it. It is the reverse of how visible is read.
    EXPECT_FALSE(f.document.geometry.hiddenCollectionIds.contains("col_master"));
    EXPECT_EQ(f.document.map.prefabs[0]->scriptId, "scr_1");
    set("pf_1", R"({"scriptId":null})");
    EXPECT_EQ(f.document.map.prefabs[0]->scriptId, std::nullopt);
}

TEST_F(SetPropertiesTest, AnInstanceIsResizedOnlyWithBothSides)
{
    set("inst_1", R"({"width":200})");
    // Width without height is ignored with no error, so the instance keeps the 0 it started with.
    EXPECT_EQ(f.document.map.instanceById("inst_1")->width, 0.0);
    set("inst_1", R"({"width":200,"height":120,"parentId":"col_a"})");
    EXPECT_EQ(f.document.map.instanceById("inst_1")->width, 200.0);
    EXPECT_EQ(f.document.map.instanceById("inst_1")->height, 120.0);
    set("inst_1", R"({"anchorY":0,"zIndex":4,"exposeChildren":false,"paramValues":{"label":"A"}})");
    const auto instance = f.document.map.instanceById("inst_1");
    // As with a station's label, each anchor half stands alone: setting anchorY leaves anchorX at
    // 0.5.
    EXPECT_EQ(instance->anchorX, 0.5);
    EXPECT_EQ(instance->anchorY, 0.0);
    EXPECT_EQ(instance->zIndex, 4);
    EXPECT_FALSE(instance->exposeChildren);
    EXPECT_EQ(json::write(instance->paramValuesJson), R"({"label":"A"})");
    // Instances are recorded under updateHierarchy, while a text label's edit is recorded as
    // updateCanvasObject.
    EXPECT_EQ(f.document.engine.events().back().kind, CommandKind::updateHierarchy);
}

TEST_F(SetPropertiesTest, InsideATransactionTheCallsAreOneCommand)
{
    const std::size_t before = f.document.engine.events().size();
    const std::string segmentName = f.document.map.segments[0]->name();
    {
        // Edits made while the transaction is open are gathered until the commit, and the inner
        // scope ends the transaction before the events are counted.
        CommandEngine::Transaction turn = f.document.engine.beginTransaction("Agent: edit");
        set("st_1", R"({"name":"A"})");
        set("seg_1", R"({"name":"B"})");
        turn.commitAsSingleCommand(CommandKind::agentTurn, [] {});
    }
    // Two edits must add exactly one event. A single undo then has to restore both the station's
    // and the segment's name.
    ASSERT_EQ(f.document.engine.events().size(), before + 1);
    EXPECT_EQ(f.document.engine.events().back().kind, CommandKind::agentTurn);
    f.document.engine.undoOwnLatest();
    EXPECT_EQ(central().name, "st_1");
    EXPECT_EQ(f.document.map.segments[0]->name(), segmentName);
}

} // namespace
} // namespace vel
