// read_hierarchy: the explorer's tree as a pre-order list, prefabs standing for their master collections,
// exposed instance children, what is only counted, what is dropped, and the scripts' generation errors.

#include "agent/tools/read_hierarchy_tool.h"
#include "tool_test_support.h"

#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "provider/map_data_state.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

// Makes an instance with a fixed size of 100 by 50 whose children and error are set by hand, so no
// script has to run. The id also serves as the name.
std::shared_ptr<PrefabInstanceObjectData> instance(const char* id, const char* prefab, bool expose,
                                                   std::vector<std::string> children, std::optional<std::string> error)
{
    auto i = std::make_shared<PrefabInstanceObjectData>();
    i->id = id;
    i->name = id;
    i->prefabId = prefab;
    i->width = 100;
    i->height = 50;
    i->exposeChildren = expose;
    i->generatedChildIds = std::move(children);
    i->errorMessage = std::move(error);
    return i;
}

// A plain box with its id as name. It becomes a generated child only because an instance lists its
// id.
std::shared_ptr<DecoratedBoxObjectData> box(const char* id)
{
    auto b = std::make_shared<DecoratedBoxObjectData>();
    b->id = id;
    b->name = id;
    return b;
}

// A single document covers the nesting, and the result is compared as one string, so order and
// omitted keys count as much as values. Within col_c the prefab precedes the stations, and the
// script closes the list.
TEST(ReadHierarchy, ContainersComeFirstAndPrefabsStandForTheirMasters)
{
    test::ToolFixture f;
    MapDocumentExtras extras;
    extras.collections = {test::collection("col_c", "C"), test::collection("col_m", "M")};
    // col_m lies inside col_c and is the master of pf. The tree therefore shows pf with parent
    // col_c, and col_m gets no entry of its own.
    extras.collectionParentOf.set("col_m", "col_c");
    // The master of pf_plain does not exist, so that prefab is missing from the tree, although
    // inst_4 still names it as its prefabId.
    extras.prefabs = {test::prefab("pf", "P", "col_m", "scr"), test::prefab("pf_plain", "Plain", "col_gone")};
    extras.scripts = {test::script("scr", "S")};
    auto label = std::make_shared<TextLabelObjectData>();
    label->id = "txt_in";
    label->name = "Caption";
    // gen_1 is listed under inst_1, which exposes its children; gen_2 is dropped because inst_2
    // does not. Both instances report "boom" and their prefab uses scr, so the script lists that
    // error once. "other" reaches no script, as pf_plain has none.
    extras.canvasObjects = {label,
                            instance("inst_1", "pf", true, {"gen_1"}, "boom"),
                            box("gen_1"),
                            instance("inst_2", "pf", false, {"gen_2"}, "boom"),
                            box("gen_2"),
                            instance("inst_3", "", true, {}, std::nullopt),
                            instance("inst_4", "pf_plain", true, {}, "other")};
    // The label's stored parent is the master collection, but the answer gives pf as its parent.
    extras.imageParentOf.set("txt_in", "col_m");
    extras.stationParentOf.set("st_in", "col_c");
    extras.stationParentOf.set("st_vis", "col_c");
    // A station whose parent is gone is neither in the tree nor counted: ungroupedStations is 1,
    // for st_free alone.
    extras.stationParentOf.set("st_lost", "col_gone");
    auto font = std::make_shared<CustomFontData>();
    font->id = "font_1";
    font->name = "Mono";
    extras.customFonts = {font};
    f.hydrate({test::line(0)}, {test::straight("seg_free", {0, 0}, {10, 0})},
              {test::station("st_free", {0, 0}), test::station("st_in", {10, 0}), test::station("st_vis", {20, 0}),
               test::station("st_lost", {30, 0})},
              std::move(extras));
    // State flags are written only when they differ from the normal case. st_in gets visible
    // false, st_vis gets selectionLocked true, and neither carries the other's key.
    f.document.geometry.hiddenStationIds.insert("st_in");
    f.document.geometry.selectionLockedStationIds.insert("st_vis");
    f.document.geometry.hiddenImageIds.insert("inst_2");

    ReadHierarchyTool tool;
    const std::string instanceTransform = R"("x":0.0,"y":0.0,"width":100.0,"height":50.0,"anchorX":0.5,"anchorY":0.5,"zIndex":0)";
    // The argument is one the tool does not know, and it must have no effect on the result.
    EXPECT_EQ(f.run(tool, R"({"ignored":1})").content,
              R"({"tree":[)"
              R"({"id":"col_c","kind":"collection","name":"C"},)"
              R"({"id":"pf","kind":"prefab","name":"P","scriptId":"scr","parent":"col_c"},)"
              R"({"id":"txt_in","kind":"textLabel","name":"Caption","parent":"pf"},)"
              R"({"id":"st_in","kind":"station","name":"st_in","visible":false,"parent":"col_c"},)"
              R"({"id":"st_vis","kind":"station","name":"st_vis","selectionLocked":true,"parent":"col_c"},)"
              R"({"id":"inst_1","kind":"prefabInstance","name":"inst_1",)" + instanceTransform +
              R"(,"exposeChildren":true,"prefabId":"pf","errorMessage":"boom"},)"
              R"({"id":"gen_1","kind":"decoratedBox","name":"gen_1","parent":"inst_1"},)"
              R"({"id":"inst_2","kind":"prefabInstance","name":"inst_2",)" + instanceTransform +
              R"(,"visible":false,"exposeChildren":false,"prefabId":"pf","errorMessage":"boom"},)"
              R"({"id":"inst_3","kind":"prefabInstance","name":"inst_3",)" + instanceTransform + R"(,"exposeChildren":true},)"
              R"({"id":"inst_4","kind":"prefabInstance","name":"inst_4",)" + instanceTransform +
              R"(,"exposeChildren":true,"prefabId":"pf_plain","errorMessage":"other"},)"
              R"({"id":"scr","kind":"script","name":"S","generationErrors":["boom"]}],)"
              R"("ungroupedStations":1,"ungroupedSegments":1,"customFonts":[{"id":"font_1","name":"Mono","format":"ttf"}]})");
}

// Stations and segments outside a collection appear only as numbers, and a count of zero leaves
// its key out instead of writing 0.
TEST(ReadHierarchy, FreeTrackIsOnlyCounted)
{
    struct Case {
        int stations;
        int segments;
        const char* content;
    } cases[] = {
        {2, 1, R"({"tree":[],"ungroupedStations":2,"ungroupedSegments":1})"},
        {0, 1, R"({"tree":[],"ungroupedSegments":1})"},
        {0, 0, R"({"tree":[]})"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so that no track is left over from the case before.
        test::ToolFixture f;
        std::vector<StationDataPtr> stations;
        for (int i = 0; i < c.stations; ++i)
            stations.push_back(test::station("st_" + std::to_string(i), {double(i) * 10, 0}));
        std::vector<SegmentPtr> segments;
        for (int i = 0; i < c.segments; ++i)
            segments.push_back(test::straight("g_" + std::to_string(i), {0, double(i) * 10}, {10, double(i) * 10}));
        f.hydrate({test::line(0)}, std::move(segments), std::move(stations));
        ReadHierarchyTool tool;
        EXPECT_EQ(f.run(tool).content, c.content);
    }
}

} // namespace
} // namespace vel
