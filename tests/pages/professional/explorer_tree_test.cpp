// The explorer's flattened scene tree: nesting, order, guides, collapse, what never shows, and search.

#include "pages/professional/explorer_tree.h"

#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "pages/professional/explorer_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vel {
namespace {

// One flattened row cut down to the facts the tests compare. The guide columns are copied into a
// vector of their own, so the defaulted equality compares their contents, and a whole tree can be
// checked against a literal list in one EXPECT_EQ.
struct Shown {
    std::string label;
    int depth;
    bool isLast;
    std::vector<int> guides;
    friend bool operator==(const Shown&, const Shown&) = default;
    // Used by the test library to print a row when a comparison fails. {"Beta", 3, true, {1}}
    // prints as "Beta" 3 T [1 ], where T marks the last child of its parent and F a row with a
    // sibling still to come.
    friend std::ostream& operator<<(std::ostream& os, const Shown& s)
    {
        os << '"' << s.label << "\" " << s.depth << (s.isLast ? " T [" : " F [");
        for (int g : s.guides)
            os << g << ' ';
        return os << ']';
    }
};

// Flattens the map and resolves each row to text. Labels are looked up afterwards from the map and
// the line index, so both must describe the same state of the map as the rows do.
std::vector<Shown> shown(const MapDataProvider& map, const ExplorerFilter& filter = {})
{
    const ExplorerRows rows = flattenExplorerTree(map, filter);
    const ExplorerLineIndex lines = explorerLineIndex(map);
    std::vector<Shown> out;
    for (const ExplorerRow& row : rows.rows) {
        // The guides are asked of the whole result, not of the row, so the rows container has to
        // outlive this loop body.
        const auto guides = rows.guideColumns(row);
        out.push_back({explorerRowLabel(map, lines, row), row.depth, row.isLast, {guides.begin(), guides.end()}});
    }
    return out;
}

// The labels of shown() alone, for tests where order and presence matter but nesting does not.
std::vector<std::string> labels(const MapDataProvider& map, const ExplorerFilter& filter = {})
{
    std::vector<std::string> out;
    for (const Shown& s : shown(map, filter))
        out.push_back(s.label);
    return out;
}

TEST(ExplorerTree, NestsContainersFirstWithGuidesAndHidesCollapsedSubtrees)
{
    MapDataProvider map;
    test::ExplorerScene scene(map);
    // Beta alone has a guide: its parent B sits at depth 2 and Alpha still follows it, which gives
    // column 1. Alpha and Text Label 1 have none, although A and Prefab.001 are also followed by
    // siblings, because top-level rows start no guide. Containers come before stations under one
    // parent, hence B before Alpha and Prefab.001 before Gamma.
    EXPECT_EQ(shown(map), (std::vector<Shown>{{"A", 1, false, {}},
                                              {"B", 2, false, {}},
                                              {"Beta", 3, true, {1}},
                                              {"Alpha", 2, true, {}},
                                              {"Prefab.001", 1, false, {}},
                                              {"Text Label 1", 2, true, {}},
                                              {"Gamma", 1, false, {}},
                                              {"Line 1 \u2014 seg 1", 1, false, {}},
                                              {"Main", 1, false, {}},
                                              {"Line 1 \u2014 biarc 1", 1, false, {}},
                                              {"Script.001", 1, true, {}}}));
    // The master collection has no row of its own; the prefab stands in its place.
    for (const std::string& label : labels(map))
        EXPECT_NE(label, "M");

    ExplorerFilter collapsed;
    collapsed.collapsedIds = {scene.a};
    // A keeps its own row while B, Beta and Alpha go, so 11 rows become 8. B needs no entry in the
    // collapsed set, since a hidden container hides what it holds.
    EXPECT_EQ(labels(map, collapsed),
              (std::vector<std::string>{"A", "Prefab.001", "Text Label 1", "Gamma", "Line 1 \u2014 seg 1", "Main",
                                        "Line 1 \u2014 biarc 1", "Script.001"}));
    // Collapsing the prefab collapses by its master collection's id.
    collapsed.collapsedIds = {scene.master};
    // The prefab row stays and its one child, Text Label 1, goes: 11 rows less 1.
    EXPECT_EQ(labels(map, collapsed).size(), 10u);
}

TEST(ExplorerTree, KeysAndTextsOfEachKind)
{
    MapDataProvider map;
    test::ExplorerScene scene(map);
    const ExplorerRows rows = flattenExplorerTree(map, {});
    std::vector<std::string> keys;
    std::vector<std::string> tags;
    for (const ExplorerRow& row : rows.rows) {
        keys.push_back(explorerRowKey(map, row));
        tags.emplace_back(explorerRowKindTag(map, row));
    }
    // A key is a prefix for the kind, then the item's id. Segments and biarcs share the prefix
    // "g:", so their ids alone keep those keys apart.
    EXPECT_EQ(keys, (std::vector<std::string>{"c:" + scene.a, "c:" + scene.b, "s:st_beta", "s:st_alpha",
                                              "p:" + scene.prefab, "i:txt_label", "s:st_gamma", "g:seg_1",
                                              "g:seg_main", "g:biarc_1", "x:" + scene.script}));
    // The tag does separate what the key prefix does not: biarc_1 has a "g:" key but reads as
    // Biarc.
    EXPECT_EQ(tags, (std::vector<std::string>{"Collection", "Collection", "Station", "Station", "Prefab", "Text Label",
                                              "Station", "Segment", "Segment", "Biarc", "Script"}));
    // Unnamed items read as their stored, empty name.
    EXPECT_EQ(explorerRowName(map, rows.rows[7]), "");
    // Row 4 is the prefab. Its key uses the prefab's id, but collapsing goes by the master
    // collection's id, so the two must not be swapped.
    EXPECT_EQ(explorerCollapseId(map, rows.rows[4]), scene.master);
}

// Items whose parent is not shown vanish from the tree but are found by the search; children of an
// instance that does not expose them and a prefab without its master never show.
TEST(ExplorerTree, UnreachableAndNeverShownItems)
{
    MapDataProvider map;
    test::ExplorerScene scene(map);
    const std::string c1 = map.addCollection();
    map.renameCollection(c1, "Loop one");
    const std::string c2 = map.addCollection();
    map.renameCollection(c2, "Loop two");
    // Each the other's parent: the store refuses the move, a file may still hold it.
    map.collectionParentOf.set(c1, c2);
    // With this second link neither collection leads up to a top-level row. A walk down from the
    // top never meets them, and one that climbs parents would circle without a stop.
    map.collectionParentOf.set(c2, c1);
    // The station names a parent that does not exist. It is not moved to the top level as a
    // substitute; its row is left out.
    map.stationParentOf.set("st_gamma", std::string("col_missing"));
    auto instance = std::make_shared<PrefabInstanceObjectData>();
    instance->id = "inst_closed";
    instance->name = "Closed";
    instance->width = instance->height = 10;
    instance->exposeChildren = false;
    // This list ties the label to the instance. With exposeChildren false, that tie is what keeps
    // "Inner" out of both the tree and the search, though it is an ordinary entry of
    // canvasObjects.
    instance->generatedChildIds = {"txt_inner"};
    auto inner = std::make_shared<TextLabelObjectData>();
    inner->id = "txt_inner";
    inner->name = "Inner";
    inner->width = inner->height = 10;
    map.canvasObjects.push_back(inner);
    map.canvasObjects.push_back(instance);
    auto orphan = std::make_shared<PrefabData>();
    orphan->id = "prefab_orphan";
    orphan->name = "Orphan prefab";
    orphan->masterCollectionId = "col_gone";
    map.prefabs.push_back(orphan);
    // The lists and parent links above were written directly, so the listeners are told by hand
    // before anything is read.
    map.notifyListeners();

    const std::vector<std::string> tree = labels(map);
    for (const char* gone : {"Loop one", "Loop two", "Gamma", "Inner", "Orphan prefab"})
        EXPECT_EQ(std::count(tree.begin(), tree.end(), gone), 0) << gone;
    // Hiding the children does not hide the instance itself.
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "Closed"), 1);

    const auto found = [&](const char* query) {
        ExplorerFilter filter;
        filter.query = query;
        return labels(map, filter);
    };
    // Search goes over the items rather than down the tree, so the cycle and the missing parent do
    // not matter here.
    EXPECT_EQ(found("loop"), (std::vector<std::string>{"Loop one", "Loop two"}));
    EXPECT_EQ(found("gamma"), (std::vector<std::string>{"Gamma"}));
    EXPECT_TRUE(found("inner").empty());
    EXPECT_TRUE(found("orphan").empty());
}

TEST(ExplorerTree, SearchListsMatchesFlat)
{
    MapDataProvider map;
    test::ExplorerScene scene(map);
    // Two blanks in the name give the query of two blanks below something to match, which shows
    // that a query is neither trimmed nor taken as empty.
    map.renameScript(scene.script, "two  spaces");
    struct Case {
        const char* query;
        std::vector<std::string> labels;
    };
    // "seg" finds Main, whose label does not contain it, so matching looks at more than the label.
    // "segment 1" finds nothing, as words from separate texts are not joined. Stations come out as
    // Alpha, Beta, Gamma, not in tree order, where Beta precedes Alpha.
    const std::vector<Case> cases{
        {"biarc", {"Line 1 \u2014 biarc 1"}},
        {"seg", {"Line 1 \u2014 seg 1", "Main"}},
        {"segment 1", {}},
        {"arc", {"Line 1 \u2014 biarc 1"}},
        // Every station lies on Line 1, so the line's name finds them all.
        {"line 1", {"Alpha", "Beta", "Gamma", "Line 1 \u2014 seg 1", "Main", "Line 1 \u2014 biarc 1"}},
        {"text label", {"Text Label 1"}},
        {"  ", {"two  spaces"}},
        {"B", {}}, // the panel lower-cases; an upper-case query matches nothing
    };
    for (const Case& c : cases) {
        ExplorerFilter filter;
        filter.query = c.query;
        EXPECT_EQ(labels(map, filter), c.labels) << '"' << c.query << '"';
    }
    // Matches: depth 1, no guides, only the final row last — also under a collapsed container.
    ExplorerFilter filter;
    filter.query = "a";
    filter.collapsedIds = {scene.a, scene.b};
    const std::vector<Shown> rows = shown(map, filter);
    // Stops the test before front() could be called on an empty list, and makes sure there are
    // enough rows for the check of the last flag to mean something.
    ASSERT_GT(rows.size(), 3u);
    EXPECT_EQ(rows.front().label, "A");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].depth, 1);
        EXPECT_TRUE(rows[i].guides.empty());
        EXPECT_EQ(rows[i].isLast, i + 1 == rows.size());
    }
}

TEST(ExplorerTree, AnArcReadsAsArcAndDeepNestingFlattensWithoutRecursion)
{
    MapDataProvider map;
    map.hydrate(1, {testing::line(1, 0xFF3A78D4u)},
                {testing::arc("arc_1", {0, 0}, {10, 10}, {0, 10}, 1)}, {});
    // An empty name makes the label fall back to the line's name and a number. An arc is numbered
    // as "seg", although its kind tag is Arc.
    map.renameSegmentAt(0, "");
    ExplorerFilter filter;
    filter.query = "arc";
    const ExplorerRows found = flattenExplorerTree(map, filter);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(explorerRowKindTag(map, found.rows[0]), "Arc");
    EXPECT_EQ(explorerRowLabel(map, explorerLineIndex(map), found.rows[0]), "Line 1 \u2014 seg 1");

    // A chain of collections as deep as a file may make it.
    std::optional<std::string> parent;
    // The first collection has no parent and each later one hangs under the one before, so
    // col_19999 ends up at depth 20000. A function calling itself per level would need that many
    // stack frames.
    for (int i = 0; i < 20000; ++i) {
        auto collection = std::make_shared<CollectionData>();
        collection->id = "col_" + std::to_string(i);
        map.collections.push_back(collection);
        map.collectionParentOf.set(collection->id, parent);
        parent = collection->id;
    }
    map.notifyListeners();
    const ExplorerRows deep = flattenExplorerTree(map, {});
    // 20000 collections and the arc from the start of the test.
    ASSERT_EQ(deep.size(), 20001u);
    // The chain comes before the arc, so index 19999 is the deepest collection and the arc is the
    // final row.
    EXPECT_EQ(deep.rows[20000 - 1].depth, 20000);
}

} // namespace
} // namespace vel
