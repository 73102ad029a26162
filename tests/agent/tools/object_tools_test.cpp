// get_properties over every kind of object, and the lookup order by which an id is found.

#include "agent/tools/object_tools.h"
#include "tool_test_support.h"

#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "provider/map_data_state.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

struct GetPropertiesTest : ::testing::Test {
    test::ToolFixture f;
    GetPropertiesTool tool;

    void SetUp() override
    {
        MapDocumentExtras extras;
        auto group = std::make_shared<CollectionData>();
        group->id = "col_a";
        group->name = "Group";
        auto master = std::make_shared<CollectionData>();
        master->id = "col_master";
        master->name = "Master";
        extras.collections = {group, master};
        auto script = std::make_shared<ScriptData>();
        script->id = "scr_1";
        script->name = "Gen";
        script->source = "a\nb\n";
        auto empty = std::make_shared<ScriptData>();
        empty->id = "scr_2";
        empty->name = "Empty";
        extras.scripts = {script, empty};
        auto prefab = std::make_shared<PrefabData>();
        prefab->id = "pf_1";
        prefab->name = "Sign";
        prefab->masterCollectionId = "col_master";
        extras.prefabs = {prefab};
        auto box = std::make_shared<DecoratedBoxObjectData>();
        box->id = "box_1";
        box->name = "Box";
        box->fillColor = Color(0x80FF0000u);
        auto instance = std::make_shared<PrefabInstanceObjectData>();
        instance->id = "inst_1";
        instance->name = "Sign 1";
        instance->prefabId = "pf_1";
        auto label = std::make_shared<TextLabelObjectData>();
        label->id = "txt_1";
        label->text = "Hello";
        label->padding = {1, 2, 3, 4};
        extras.canvasObjects = {box, instance, label};
        extras.stationParentOf.set("st_1", "col_a");
        extras.imageParentOf.set("inst_1", "col_a");
        auto central = test::station("st_1", {120, 50}, {0, 2});
        f.hydrate({test::line(0, 0xFF3A78D4u), test::line(7)}, {test::straight("seg_1", {0, 0}, {40, 0})}, {central},
                  std::move(extras));
        f.document.geometry.hiddenCollectionIds.insert("col_master");
    }

    std::string get(const std::string& id) { return f.run(tool, json::write(json::Value::object({{"id", id}}))).content; }
};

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
    EXPECT_EQ(f.run(tool, "{}").content, R"({"ok":false,"error":"id required"})");
    EXPECT_EQ(f.run(tool, R"({"id":null})").content, R"({"ok":false,"error":"id required"})");
}

TEST_F(GetPropertiesTest, ASegmentCarriesItsKindBeforeItsDocumentFields)
{
    const json::Value result = json::parse(get("seg_1"));
    std::vector<std::string> keys;
    for (const json::Member& member : result.members())
        keys.push_back(member.key.str());
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(keys[1], "kind");
    EXPECT_EQ(result["kind"], json::Value("straight"));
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
        std::optional<LocatedKind> kind;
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
    f.document.map.stations.push_back(test::station("0", {5, 5}));
    f.document.map.notifyListeners();
    EXPECT_EQ(json::parse(get("0"))["kind"], json::Value("station"));
    // A plain object and an instance under one id: the instance.
    auto twin = std::make_shared<DecoratedBoxObjectData>();
    twin->id = "inst_1";
    f.document.map.canvasObjects.insert(f.document.map.canvasObjects.begin(), twin);
    f.document.map.notifyListeners();
    EXPECT_EQ(locateObject(f.document.map, "inst_1")->kind, LocatedKind::prefabInstance);
}

TEST_F(GetPropertiesTest, HiddenAndFollowingTitlesAreReported)
{
    f.document.geometry.hiddenStationIds.insert("st_1");
    const json::Value result = json::parse(get("st_1"));
    EXPECT_EQ(result["visible"], json::Value(false));
    EXPECT_EQ(result["titleFollowsName"], json::Value(true));
    EXPECT_EQ(result["title"], json::Value(""));
}

} // namespace
} // namespace vel
