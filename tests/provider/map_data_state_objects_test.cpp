/*
 * Exercises the store's canvas objects, collections, prefabs, scripts and prefab instances through
 * its own operations. An instance points at a prefab, which points at a master collection and
 * perhaps a script; generating either stamps copies of the master's objects or runs the script,
 * then records the child ids or an error on the instance. The StoreObjects tests use a fake script
 * generator with real stamping, the others run real Lua scripts. Generators and runners are passed
 * to the store by address, so they are declared before it and outlive it. Revisions, notifications
 * and run counts show whether an operation did any work.
 */
#include "provider/map_data_state.h"

#include "core/debug_log.h"
#include "map_data_fixtures.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "provider/geometry_state.h"
#include "json/write.h"
#include "scripting/lua_engine.h"
#include "scripting/memoizing_script_runner.h"
#include "scripting/prefab_generator.h"
#include "scripting/prefab_instancing.h"
#include "scripting/prefab_stamping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

using namespace vel;

namespace {

// Returns a pointer that still allows changes, so a test can set more fields, such as the
// rotation, before handing the object on.
std::shared_ptr<DecoratedBoxObjectData> box(const std::string& id, Point position, double width, double height,
    std::int64_t z = 0)
{
    auto b = std::make_shared<DecoratedBoxObjectData>();
    b->id = id;
    b->position = position;
    b->width = width;
    b->height = height;
    b->zIndex = z;
    return b;
}

// Tests call this again after an edit, because an edit can put a changed copy in the store while a
// pointer fetched earlier goes on showing the old values.
std::shared_ptr<const PrefabInstanceObjectData> instanceIn(const MapDataProvider& store, const std::string& id)
{
    return store.instanceById(id);
}

// Scripts report a fixed size and place one label at the instance position.
class FakeScriptGenerator : public PrefabGenerator {
public:
    PrefabGenerationOutcome generatePrefabInstance(const Point& position, const std::vector<CustomFontPtr>&,
        const std::vector<MetroLinePtr>&, const json::Value&, const std::string& source, SizeF size, double ax,
        double ay) override
    {
        // Noted before the failure check, so a failed run counts as well.
        runs.push_back(source);
        PrefabGenerationOutcome outcome;
        outcome.size = reportedSize.value_or(size);
        outcome.anchorX = ax;
        outcome.anchorY = ay;
        // A failure still carries size and anchors but no objects, so the store is left with an
        // instance that has an error and no children.
        if (fail) {
            outcome.errorMessage = "script failed";
            return outcome;
        }
        auto label = std::make_shared<TextLabelObjectData>();
        // The number is the count of runs so far, so clearing runs starts the ids again at 1 and
        // the id then tells in which order instances were generated.
        label->id = "txt_generated_" + std::to_string(runs.size());
        label->position = position;
        label->width = 10;
        label->height = 10;
        label->zIndex = 1;
        outcome.objects.push_back(label);
        return outcome;
    }
    // Stamping goes to the real function, so prefabs without a script are tested with the
    // program's own placement.
    PrefabGenerationOutcome stampPrefabInstance(const std::vector<CanvasObjectPtr>& objects, SizeF size,
        const json::Value& values, double ax, double ay) override
    {
        return vel::stampPrefabInstance(objects, size, values, ax, ay);
    }

    std::vector<std::string> runs;
    // When empty, the size that was asked for is reported back unchanged.
    std::optional<SizeF> reportedSize;
    bool fail = false;
};

// The Lua runner, counting its runs.
class CountingLuaRunner final : public PrefabScriptRunner {
public:
    explicit CountingLuaRunner(const LuaRunLimits& limits = {}) : lua(limits) {}
    LuaRunResult runPrefabScript(const std::vector<CustomFontPtr>& fonts, const std::vector<MetroLinePtr>& lines,
                                 SizeF size, const std::string& source, double ax, double ay,
                                 const ParamValues& values) override
    {
        // Counted before the script starts, so a run that ends in an error or at its deadline is
        // included.
        ++runs;
        return lua.runPrefabScript(fonts, lines, size, source, ax, ay, values);
    }
    LuaPrefabScriptRunner lua;
    // Open to the tests, which set it back to 0 before the step they want to measure.
    int runs = 0;
};

// Gives the store these services (and no others).
void useScripts(MapDataProvider& store, PrefabScriptRunner& scripts, PrefabGenerator& prefabs)
{
    // Starts from an empty set of services. The addresses stored here must stay valid as long as
    // the store may generate anything.
    MapDataServices services;
    services.scripts = &scripts;
    services.prefabs = &prefabs;
    store.setServices(services);
}

class StoreObjects : public ::testing::Test {
protected:
    StoreObjects()
    {
        MapDataServices services;
        services.prefabs = &generator;
        store.setServices(services);
    }
    // Declared before the store and so destroyed after it, since the store's services hold its
    // address.
    FakeScriptGenerator generator;
    MapDataProvider store;
};

} // namespace

TEST_F(StoreObjects, AddUpdateAndRenameRespectIdsAndIndexBounds)
{
    // An empty id is replaced by a generated one that begins with "box_", while an id that is
    // given is kept, even if another object already has it.
    store.addCanvasObject(box("", {0, 0}, 10, 10));
    store.addCanvasObject(box("box_kept", {0, 0}, 10, 10));
    store.addCanvasObject(box("box_kept", {5, 5}, 10, 10));
    ASSERT_EQ(store.canvasObjects.size(), 3u);
    EXPECT_EQ(store.canvasObjects[0]->id.rfind("box_", 0), 0u);
    EXPECT_EQ(store.canvasObjects[2]->id, "box_kept");

    const auto before = store.revision();
    // With three objects, -1 and 3 are the nearest indices outside the list; both calls must leave
    // the revision alone instead of throwing.
    for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{3}}) {
        store.updateCanvasObjectAt(bad, box("x", {0, 0}, 1, 1));
        store.renameCanvasObjectAt(bad, "nope");
    }
    EXPECT_EQ(store.revision(), before);
    store.renameCanvasObjectAt(1, "");
    EXPECT_EQ(store.canvasObjects[1]->name, "");
    // An empty name is accepted as a real edit and costs one revision.
    EXPECT_EQ(store.revision(), before + 1);
    // The object is refused before the list changes, as the unchanged count of three shows.
    EXPECT_THROW(store.addCanvasObject(box("", {std::nan(""), 0}, 10, 10)), std::invalid_argument);
    EXPECT_EQ(store.canvasObjects.size(), 3u);
}

TEST_F(StoreObjects, ListHelpersShareUnchangedListsAndMeasureRotatedBounds)
{
    const std::vector<CanvasObjectPtr> list{box("a", {0, 0}, 10, 10, 0), box("b", {5, 5}, 10, 10, 3)};
    const auto same = MapDataProvider::translateCanvasObjects(list, {0, 0});
    // Comparing addresses shows that a zero move hands back the same objects rather than equal
    // copies.
    EXPECT_EQ(same[0].get(), list[0].get());
    const auto moved = MapDataProvider::translateCanvasObjects(list, {10, -5});
    EXPECT_EQ(moved[1]->position, (Point{15, 0}));
    // The input list keeps its values; the helper works on copies, so other holders of these
    // objects see no change.
    EXPECT_EQ(list[1]->position, (Point{5, 5}));
    const auto lowered = MapDataProvider::offsetCanvasObjectZ(list, -2);
    EXPECT_EQ(lowered[0]->zIndex, -2);
    EXPECT_EQ(lowered[1]->zIndex, 1);

    auto turned = box("c", {0, 0}, 100, 50);
    // A quarter turn about the centre swaps the extents: 100 by 50 becomes 50 wide and 100 high,
    // hence -25 to 25 across and -50 to 50 down.
    turned->rotation = std::numbers::pi / 2;
    const auto bounds = MapDataProvider::canvasObjectBounds({turned});
    ASSERT_TRUE(bounds.has_value());
    // The tolerance is needed because the cosine of pi / 2 does not come out as exactly zero in
    // floating point.
    EXPECT_NEAR(bounds->left, -25, 1e-9);
    EXPECT_NEAR(bounds->top, -50, 1e-9);
    EXPECT_NEAR(bounds->right, 25, 1e-9);
    EXPECT_NEAR(bounds->bottom, 50, 1e-9);
    // No objects means no bounds at all, which is different from an empty rectangle at the origin.
    EXPECT_FALSE(MapDataProvider::canvasObjectBounds({}).has_value());
}

TEST_F(StoreObjects, CollectionsGetDefaultNamesAndRefuseCycles)
{
    const auto a = store.addCollection();
    const auto b = store.addCollection(a);
    const auto c = store.addCollection(b);
    EXPECT_EQ(store.collections[0]->name, "Collection.001");
    EXPECT_EQ(store.collections[2]->name, "Collection.003");
    // The next number follows the highest name in use, not the count: with three collections
    // present, one of them named 009, the new one is 010.
    store.renameCollection(c, "Collection.009");
    store.addCollection();
    EXPECT_EQ(store.collections.back()->name, "Collection.010");

    const auto revision = store.revision();
    store.reparentCollection(a, a);
    // Accepting this would close a loop, a to b to c and back to a, and a walk up through the
    // parents would never end.
    store.reparentCollection(a, c); // under its own grandchild
    store.reparentStation("station_1", std::string("col_missing"));
    EXPECT_EQ(store.revision(), revision);
    EXPECT_EQ(store.parentOfCollection(a), std::nullopt);
    // The refused moves must not leave an entry behind; a was added without a parent and has none
    // yet.
    EXPECT_FALSE(store.collectionParentOf.contains(a));

    // Moving to the top level on purpose writes an entry without a parent. Asking for the parent
    // gives the same answer as for a missing entry, so the map itself has to be checked.
    store.reparentCollection(a, std::nullopt);
    ASSERT_TRUE(store.collectionParentOf.contains(a));
    EXPECT_FALSE(store.collectionParentOf.find(a)->has_value());
    store.reparentStation("station_1", std::nullopt);
    EXPECT_EQ(store.parentOfStation("station_1"), std::nullopt);
}

TEST_F(StoreObjects, DeletingACollectionHandsItsChildrenToItsParent)
{
    const auto a = store.addCollection();
    const auto b = store.addCollection(a);
    const auto c = store.addCollection(b);
    store.reparentStation("s1", b);
    store.reparentSegment("g1", b);
    store.reparentImage("i1", b);
    store.reparentScript("x1", b);
    // Here b sits between a and c, so what it held should move up one level instead of falling to
    // the top or being deleted.
    store.deleteCollection(b);
    for (const auto& parent : {store.parentOfStation("s1"), store.parentOfSegment("g1"), store.parentOfImage("i1"),
             store.parentOfScript("x1"), store.parentOfCollection(c)})
        EXPECT_EQ(parent, a);
    EXPECT_FALSE(store.collectionExists(b));
    // As a has no parent itself, its children end at the top level.
    store.deleteCollection(a);
    EXPECT_EQ(store.parentOfStation("s1"), std::nullopt);
}

TEST_F(StoreObjects, SceneParentMapPlacesExposedChildrenUnderTheirInstance)
{
    const auto col = store.addCollection();
    store.reparentStation("s1", col);
    auto instance = std::make_shared<PrefabInstanceObjectData>();
    instance->id = "inst_1";
    instance->width = instance->height = 10;
    instance->generatedChildIds = {"k1", "k2"};
    // This entry is made before the instance is added, to see which of the two claims on k2 wins.
    store.reparentImage("k2", col);
    store.addCanvasObject(instance);

    const auto& map = store.sceneParentMap();
    // Copied into a vector because the order of the entries is part of the check, not just their
    // content.
    const std::vector<std::pair<std::string, std::optional<std::string>>> entries(map.begin(), map.end());
    // k2 keeps its place from the parent map but takes the instance as its parent.
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                           {"s:s1", "c:" + col}, {"i:k2", "i:inst_1"}, {"i:k1", "i:inst_1"}}));

    // Hidden children leave the scene map but are still the instance's generated children, so the
    // two lists below continue to name them.
    store.setPrefabInstanceExposeChildren("inst_1", false);
    EXPECT_FALSE(store.sceneParentMap().contains("i:k1"));
    EXPECT_EQ(store.nonExposedPrefabInstanceGeneratedChildIds(), (std::unordered_set<std::string>{"k1", "k2"}));
    EXPECT_TRUE(store.generatedChildIdsOfHiddenInstances({}).empty());
    // The argument is the set of hidden instances: with none given there are no children to
    // report, with inst_1 there are its two.
    EXPECT_EQ(store.generatedChildIdsOfHiddenInstances({"inst_1"}).size(), 2u);
}

// The scene parent map is kept across edits that leave the parent maps and the exposed instances alone,
// and made anew (as the five maps and the instances now are) after any edit that touches them, whoever
// made it: the store's operations or an outside writer replacing a map.
TEST_F(StoreObjects, SceneParentMapFollowsEdits)
{
    const auto reference = [&] { return vel::testing::freshSceneParentMap(store); };
    const auto col = store.addCollection();
    const auto other = store.addCollection();
    store.reparentStation("s1", col);
    // A copy taken while s1 is the sole station entry; putting it back later loses s2, which is
    // why that step must rebuild the scene map.
    const ParentMap earlier = store.stationParentOf;
    auto instance = std::make_shared<PrefabInstanceObjectData>();
    instance->id = "inst_1";
    instance->width = instance->height = 10;
    instance->generatedChildIds = {"k1"};

    struct Step {
        const char* name;
        std::function<void()> edit;
        // True when the store should hand out the same map object again, false when it has to make
        // a new one.
        bool kept;
    };
    // The steps run in this order on one store, each from the state the last one left; the box
    // moved by index 0, for example, is the one added first. Putting back an equal copy counts as
    // no change, since the content decides and not which object holds it.
    const Step steps[] = {
        {"a box added", [&] { store.addCanvasObject(box("b1", {0, 0}, 5, 5)); }, true},
        {"a station reparented", [&] { store.reparentStation("s2", other); }, false},
        {"nothing", [] {}, true},
        {"an older map put back", [&] { store.stationParentOf = earlier; store.notifyListeners(); }, false},
        {"a copy of the same map put back", [&] { store.stationParentOf = ParentMap(store.stationParentOf); }, true},
        {"a collection moved", [&] { store.reparentCollection(other, col); }, false},
        {"an instance added", [&] { store.addCanvasObject(instance); }, false},
        {"the box moved", [&] { store.updateCanvasObjectAt(0, box("b1", {5, 5}, 5, 5)); }, true},
        {"the instance's children hidden", [&] { store.setPrefabInstanceExposeChildren("inst_1", false); }, false},
        {"a collection deleted", [&] { store.deleteCollection(col); }, false},
    };
    const SceneParentMap* before = &store.sceneParentMap();
    for (const Step& step : steps) {
        step.edit();
        const SceneParentMap& now = store.sceneParentMap();
        // Addresses are compared to see whether the map was kept, and the next check compares
        // content, so a map kept too long fails as well as one rebuilt for nothing.
        EXPECT_EQ(&now == before, step.kept) << step.name;
        EXPECT_EQ(now, reference()) << step.name;
        before = &now;
    }
}

TEST_F(StoreObjects, StampingSlidesCopiesIntoTheInstanceBox)
{
    const auto master = store.addCollection();
    // Positions are centres, so the two boxes together span (200, 200) to (260, 240), which is 60
    // by 40.
    store.addCanvasObject(box("box_a", {215, 210}, 30, 20)); // spans (200,200)-(230,220)
    store.addCanvasObject(box("box_b", {250, 230}, 20, 20)); // spans (240,220)-(260,240)
    store.reparentImage("box_a", master);
    store.reparentImage("box_b", master);
    const auto prefab = store.addPrefab(master);
    EXPECT_EQ(store.prefabs[0]->name, "Prefab.001");

    const auto id = store.addPrefabInstance(prefab);
    const auto instance = instanceIn(store, id);
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->name, "Instance.001");
    EXPECT_FALSE(instance->errorMessage.has_value());
    ASSERT_EQ(instance->generatedChildIds.size(), 2u);
    // The copies are appended at the end of the canvas list, so the last two objects are the
    // stamped ones.
    const auto bounds = MapDataProvider::canvasObjectBounds(
        {store.canvasObjects[store.canvasObjects.size() - 2], store.canvasObjects.back()});
    // The group keeps its layout and slides by {-250, -250}, so its top left corner goes from
    // (200, 200) to (-50, -50). The instance then shrinks to the 60 by 40 the copies fill, and its
    // position becomes their centre, {-20, -30}.
    EXPECT_EQ(*bounds, (Rect{-50, -50, 10, -10}));
    EXPECT_EQ(instance->width, 60);
    EXPECT_EQ(instance->height, 40);
    EXPECT_EQ(instance->position, (Point{-20, -30}));

    // Regenerating replaces the copies with new ones.
    const auto firstChildren = instance->generatedChildIds;
    store.regeneratePrefabInstance(id);
    EXPECT_NE(instanceIn(store, id)->generatedChildIds, firstChildren);
    // Two master boxes, the instance and two copies make five; more would mean that the earlier
    // copies were left behind.
    EXPECT_EQ(store.canvasObjects.size(), 5u);
}

TEST_F(StoreObjects, GenerationFailuresAreRecordedOnTheInstance)
{
    DebugLogCapture log;
    // The prepare function runs inside the loop, right before the instance is added, so each
    // prefab is made just when its case needs it.
    struct Case {
        const char* what;
        std::function<std::string()> prepare; // returns the prefab id the instance points at
        std::string expected;
    };
    const auto empty = store.addCollection();
    const auto nestedMaster = store.addCollection();
    // An instance placed in a master collection is skipped when stamping. A master that holds
    // nothing else therefore gives the same message as an empty one.
    auto nested = std::make_shared<PrefabInstanceObjectData>();
    nested->id = "inst_nested";
    nested->width = nested->height = 5;
    store.addCanvasObject(nested);
    store.reparentImage("inst_nested", nestedMaster);
    const Case cases[] = {
        {"missing prefab", [] { return std::string("p1"); }, "points at prefab p1, which doesn't exist"},
        {"missing master",
            [&] {
                // The prefab is accepted although its collection does not exist; the problem comes
                // to light when an instance is generated.
                const auto p = store.addPrefab("col_gone");
                store.renamePrefab(p, "Gate");
                return p;
            },
            "prefab \"Gate\" points at master collection col_gone, which doesn't exist"},
        {"missing script",
            [&] {
                const auto p = store.addPrefab(empty, std::string("script_gone"));
                store.renamePrefab(p, "Scripted");
                return p;
            },
            "prefab \"Scripted\" points at script script_gone, which doesn't exist"},
        {"empty master", [&] { return store.addPrefab(empty); }, std::string(kEmptyMasterMessage)},
        {"only nested instances", [&] { return store.addPrefab(nestedMaster); }, std::string(kEmptyMasterMessage)},
    };
    for (const auto& c : cases) {
        // The instance is added even though generating it fails, so the error has an object to be
        // recorded on.
        const auto id = store.addPrefabInstance(c.prepare());
        const auto instance = instanceIn(store, id);
        ASSERT_TRUE(instance->errorMessage.has_value()) << c.what;
        EXPECT_EQ(*instance->errorMessage, c.expected) << c.what;
        EXPECT_TRUE(instance->generatedChildIds.empty()) << c.what;
        // The log line includes the instance's id, which ties it to this case and not to an
        // earlier one in the same capture.
        EXPECT_TRUE(log.contains("prefab instance " + id + " failed to generate: " + c.expected)) << c.what;
    }
    EXPECT_TRUE(log.contains("object(s) belonging to a nested prefab instance - skipping those"));
}

TEST_F(StoreObjects, ScriptedInstancesKeepTheirPositionAndTakeTheReportedSize)
{
    const auto master = store.addCollection();
    const auto script = store.addScript(std::nullopt, "return 1");
    const auto prefab = store.addPrefab(master, script);
    // The script was added without a parent; giving it to a prefab puts it in that prefab's master
    // collection.
    EXPECT_EQ(store.parentOfScript(script), master);
    generator.reportedSize = SizeF{200, 50};
    const auto id = store.addPrefabInstance(prefab, {30, 40});
    const auto instance = instanceIn(store, id);
    EXPECT_EQ(instance->width, 200);
    EXPECT_EQ(instance->height, 50);
    // The reported size changes width and height about a fixed position, unlike stamping, which
    // also recentres the instance on its copies.
    EXPECT_EQ(instance->position, (Point{30, 40}));
    EXPECT_EQ(store.canvasObjects.back()->position, (Point{30, 40}));

    generator.fail = true;
    // Changing the source regenerates the instances that use the script at once. As this run
    // fails, the label from the earlier run must be gone too.
    store.updateScriptSource(script, "error()");
    EXPECT_EQ(instanceIn(store, id)->errorMessage, "script failed");
    EXPECT_TRUE(instanceIn(store, id)->generatedChildIds.empty());
    EXPECT_EQ(generator.runs.back(), "error()");

    // A run that succeeds again leaves no error behind.
    generator.fail = false;
    store.updateScriptSource(script, "return 2");
    EXPECT_FALSE(instanceIn(store, id)->errorMessage.has_value());
    EXPECT_EQ(instanceIn(store, id)->generatedChildIds.size(), 1u);
}

TEST_F(StoreObjects, InstanceEditsCarryTheirChildren)
{
    const auto master = store.addCollection();
    store.addCanvasObject(box("box_a", {0, 0}, 10, 10, 1));
    store.addCanvasObject(box("box_b", {20, 0}, 10, 10, 2));
    store.reparentImage("box_a", master);
    store.reparentImage("box_b", master);
    const auto id = store.addPrefabInstance(store.addPrefab(master));
    const auto children = instanceIn(store, id)->generatedChildIds;
    // Searches by id because places in the canvas list can shift, and gives a null pointer once
    // the child no longer exists.
    auto child = [&](std::size_t k) {
        for (const auto& o : store.canvasObjects)
            if (o->id == children[k])
                return o;
        return CanvasObjectPtr{};
    };
    // Taken before the edit, because the children are raised by the difference and keep their own
    // spacing: both go up by 5 when the instance does.
    const auto z1 = child(0)->zIndex, z2 = child(1)->zIndex;
    store.setPrefabInstanceZIndex(id, 5);
    EXPECT_EQ(child(0)->zIndex, z1 + 5);
    EXPECT_EQ(child(1)->zIndex, z2 + 5);
    const auto revision = store.revision();
    store.setPrefabInstanceZIndex(id, 5);
    // Setting the z-index it already has is not an edit; applied again, it would raise the
    // children a second time.
    EXPECT_EQ(store.revision(), revision);

    const Point before = child(0)->position;
    store.movePrefabInstance(id, instanceIn(store, id)->position + Point{10, 0});
    EXPECT_EQ(child(0)->position, (before + Point{10, 0}));
    // The same ids show that the move shifted the existing children and did not generate new ones.
    EXPECT_EQ(instanceIn(store, id)->generatedChildIds, children);
    store.movePrefabInstance(id, instanceIn(store, id)->position);
    // The two move calls together account for two revisions, counted from just after the first
    // z-index change.
    EXPECT_EQ(store.revision(), revision + 2);

    EXPECT_FALSE(store.deletePrefab(instanceIn(store, id)->prefabId));
    // Copied out now because the instance it is read from is deleted next. The prefab can be
    // deleted only when no instance uses it any more.
    const auto prefabId = instanceIn(store, id)->prefabId;
    GeometryProvider geometry;
    store.deletePrefabInstance(id, geometry);
    // The generated children go with their instance; the id list copied earlier now finds nothing.
    EXPECT_FALSE(child(0));
    EXPECT_TRUE(store.deletePrefab(prefabId));
}

TEST_F(StoreObjects, ScriptsInUseCannotBeDeleted)
{
    const auto master = store.addCollection();
    const auto used = store.addScript(master);
    const auto idle = store.addScript();
    EXPECT_EQ(store.scripts[1]->name, "Script.002");
    const auto withInstance = store.addPrefab(master, used);
    const auto withoutInstance = store.addPrefab(master, idle);
    store.addPrefabInstance(withInstance);
    EXPECT_TRUE(store.scriptIsInUseByPrefabWithInstances(used));
    EXPECT_FALSE(store.deleteScript(used));
    // A prefab without instances does not protect its script. The script goes, along with its
    // parent entry, and the prefab is left without one.
    EXPECT_TRUE(store.deleteScript(idle));
    EXPECT_FALSE(store.scriptParentOf.contains(idle));
    for (const auto& p : store.prefabs)
        if (p->id == withoutInstance) {
            EXPECT_FALSE(p->scriptId.has_value());
        }
}

TEST_F(StoreObjects, UpdatingAScriptRegeneratesInPrefabThenCanvasOrder)
{
    const auto master = store.addCollection();
    const auto script = store.addScript();
    const auto p1 = store.addPrefab(master, script);
    const auto p2 = store.addPrefab(master, script);
    // The instances are added out of prefab order on purpose, so canvas order alone would give a,
    // b, c.
    const auto a = store.addPrefabInstance(p2);
    const auto b = store.addPrefabInstance(p1);
    const auto c = store.addPrefabInstance(p2);
    // Adding the three instances has already run the script; clearing the list makes the fake's
    // ids start at 1 for the batch under test.
    generator.runs.clear();
    store.updateScriptSource(script, "v2");
    ASSERT_EQ(generator.runs.size(), 3u);
    // p1's instance first (prefab order), then p2's in canvas order: b, a, c.
    const auto childOf = [&](const std::string& id) { return instanceIn(store, id)->generatedChildIds.front(); };
    EXPECT_EQ(childOf(b), "txt_generated_1");
    EXPECT_EQ(childOf(a), "txt_generated_2");
    EXPECT_EQ(childOf(c), "txt_generated_3");
}

// The program's generator: a script's objects land at the instance's z-index plus their own, saturating at
// the ends of the integer range.
TEST(StoreScriptedInstances, GeneratedChildrenLandAtTheInstancesZIndexPlusTheirOwn)
{
    LuaPrefabScriptRunner runner;
    ScriptedPrefabGenerator generator(runner);
    MapDataProvider store;
    useScripts(store, runner, generator);
    // The text's z-index of -2.7 is cut towards zero to -2, so under an instance at 3 it lands at
    // 1. The box gives none and takes the instance's own.
    const auto script = store.addScript(std::nullopt, R"(CanvasObject.new("box") CanvasObject.new("text", {zIndex = -2.7}))");
    const auto prefab = store.addPrefab(store.addCollection(), script);
    const auto id = store.addPrefabInstance(prefab, {100, 50}, SizeF{100, 100});

    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t instanceZ;
        std::int64_t boxZ;
        std::int64_t textZ;
    };
    // At the top of the range, adding -2 still fits. One above the bottom it would pass the end,
    // so the text stops at the smallest value instead of wrapping round to a large one.
    for (const Case& c : {Case{3, 3, 1}, Case{0, 0, -2}, Case{kMax, kMax, kMax - 2}, Case{kMin + 1, kMin + 1, kMin}}) {
        // Changes the instance alone and leaves its children as they are; the regeneration that
        // follows has to place them from the new value.
        store.updateInstance(id, [&c](const PrefabInstanceObjectData& i) {
            CanvasObjectData::CommonChanges changes;
            changes.zIndex = c.instanceZ;
            return i.copyWithCommon(changes);
        });
        store.regeneratePrefabInstance(id);
        const auto instance = instanceIn(store, id);
        ASSERT_FALSE(instance->errorMessage) << *instance->errorMessage;
        ASSERT_EQ(instance->generatedChildIds.size(), 2u);
        std::vector<std::int64_t> zs;
        // Goes through the child ids in the outer loop, so the values come out in the order the
        // script made the objects: box, then text.
        for (const std::string& child : instance->generatedChildIds)
            for (const CanvasObjectPtr& object : store.canvasObjects)
                if (object->id == child)
                    zs.push_back(object->zIndex);
        EXPECT_EQ(zs, (std::vector<std::int64_t>{c.boxZ, c.textZ})) << c.instanceZ;
        // The instance and its two children, after every round: regenerating must remove the old
        // children before adding new ones.
        EXPECT_EQ(store.canvasObjects.size(), 3u);
    }
    const auto box = std::dynamic_pointer_cast<const DecoratedBoxObjectData>(store.canvasObjects[1]);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->position, (Point{100, 50}));
    // The box has a width of its own, 160, and is not cut down to the instance's 100.
    EXPECT_EQ(box->width, 160);

    // Children no longer side by side (another object between them) are all dropped as well.
    store.canvasObjects.insert(store.canvasObjects.begin() + 2, store.canvasObjects.front());
    // Starting from instance, box, text, the insertion gives instance, box, instance, text; this
    // swap gives text, box, instance, instance; and the erase below leaves text, box, instance.
    // The children now stand before their instance and in reverse order.
    std::swap(store.canvasObjects[0], store.canvasObjects[3]);
    store.canvasObjects.erase(store.canvasObjects.begin() + 3);
    ASSERT_EQ(store.canvasObjects.size(), 3u);
    store.movePrefabInstance(id, {110, 40});
    // The move from {100, 50} to {110, 40} has to reach both children wherever they stand in the
    // list.
    for (const auto& object : store.canvasObjects)
        EXPECT_EQ(object->position, (Point{110, 40})) << object->id;
    store.regeneratePrefabInstance(id);
    EXPECT_EQ(store.canvasObjects.size(), 3u);
    EXPECT_EQ(instanceIn(store, id)->generatedChildIds.size(), 2u);
}

// A script committed for many instances at once that runs to its deadline runs once: the other instances of
// the batch take its failure.
TEST(StoreScriptedInstances, ARunawayScriptCostsItsBudgetOncePerBatch)
{
    // A short limit keeps the test quick, and its value appears in the message expected further
    // down.
    CountingLuaRunner runner(LuaRunLimits{std::chrono::milliseconds(50)});
    ScriptedPrefabGenerator generator(runner);
    MapDataProvider store;
    useScripts(store, runner, generator);
    const auto script = store.addScript(std::nullopt, "CanvasObject.new('box')");
    std::vector<std::string> ids;
    // Two prefabs with three instances each share the script, so the batch spans prefabs and not
    // just the instances of one.
    for (int prefab = 0; prefab < 2; ++prefab) {
        const auto p = store.addPrefab(store.addCollection(), script);
        for (int i = 0; i < 3; ++i)
            ids.push_back(store.addPrefabInstance(p, {i * 10.0, 0}));
    }
    // Six runs for six valid instances set the baseline: without a timeout, each instance has its
    // script run.
    ASSERT_EQ(runner.runs, 6);

    DebugLogCapture log;
    runner.runs = 0;
    store.updateScriptSource(script, "while true do end");
    // At 50ms a run, six timeouts would hold the caller up for about 300ms; here the first one
    // answers for the rest.
    EXPECT_EQ(runner.runs, 1);
    const std::string timedOut = "script took longer than 50ms to run - probably a runaway loop";
    for (const auto& id : ids) {
        EXPECT_EQ(instanceIn(store, id)->errorMessage, timedOut) << id;
        EXPECT_TRUE(instanceIn(store, id)->generatedChildIds.empty()) << id;
    }
    EXPECT_TRUE(log.contains("prefab instance " + ids.back() + " failed to generate: " + timedOut));

    // Another failure does not stand in for the runs of the others.
    runner.runs = 0;
    store.updateScriptSource(script, "error('no', 0)");
    // An ordinary error returns quickly and could depend on the instance, so each one still gets
    // its own run.
    EXPECT_EQ(runner.runs, 6);
    // The source's change and the batch of six regenerations: two notifications.
    int notified = 0;
    // Added after the earlier updates, so the counter starts with the one commit measured below.
    const auto listening = store.addListener([&notified] { ++notified; });
    runner.runs = 0;
    store.updateScriptSource(script, "CanvasObject.new('box')");
    EXPECT_EQ(runner.runs, 6);
    EXPECT_EQ(notified, 2);
    for (const auto& id : ids)
        EXPECT_EQ(instanceIn(store, id)->generatedChildIds.size(), 1u) << id;
}

// The one memo behind the generator and the inspector: dragging an instance while the inspector reads
// another instance's parameters runs nothing, and what a drag leaves is what runs without the memo give.
TEST(StoreScriptedInstances, ADragRunsNothingWhileTheInspectorReadsAnotherInstance)
{
    // It sits underneath the memo, so it counts only the calls the memo could not answer.
    CountingLuaRunner counting;
    MemoizingPrefabScriptRunner memo(counting, [] { return 0; });
    // The script makes one box for each count and one text. Instance a is set to 4 and gets five
    // objects, while b keeps the default of 2 and gets three.
    const std::string source = R"(
        local p = declareParams{{name = "count", type = "number", default = 2}}
        for i = 1, p.count.value do CanvasObject.new("box", {x = i * 20, width = 10}) end
        CanvasObject.new("text", {text = "Row of " .. p.count.value})
    )";
    // Used for both stores, so the document with the memo and the one without go through the same
    // edits.
    const auto build = [&source](MapDataProvider& store) {
        const auto prefab = store.addPrefab(store.addCollection(), store.addScript(std::nullopt, source));
        const auto a = store.addPrefabInstance(prefab, {0, 0}, SizeF{100, 40});
        const auto b = store.addPrefabInstance(prefab, {0, 300}, SizeF{120, 60});
        store.setPrefabInstanceParamValues(a, json::Value::object({{"count", 4}}));
        return std::pair{a, b};
    };

    ScriptedPrefabGenerator generator(memo);
    MapDataProvider store;
    useScripts(store, memo, generator);
    const auto [a, b] = build(store);
    // As the inspector reads it: through the runner the services hold, without stored values.
    const auto inspectorReads = [&](const std::string& id) {
        const auto instance = instanceIn(store, id);
        PrefabScriptRunner& services = memo;
        return services.runPrefabScript(store.customFonts, store.metroLines, SizeF{instance->width, instance->height},
                                        source, instance->anchorX, instance->anchorY);
    };
    inspectorReads(b);
    // Read after the inspector's first call, so whatever that call had to run is already included.
    const int warm = counting.runs;
    // The runner is given size, anchors, source and values but no position, so a drag changes none
    // of its inputs and no step should need a new run. A memo that kept just the latest result
    // would run again each time the two readers alternate.
    for (int step = 1; step <= 20; ++step) {
        store.movePrefabInstance(a, {step * 5.0, step * 2.0});
        store.regeneratePrefabInstance(a);
        inspectorReads(b);
    }
    EXPECT_EQ(counting.runs, warm);

    // The same document generated without the memo.
    LuaPrefabScriptRunner plain;
    ScriptedPrefabGenerator plainGenerator(plain);
    MapDataProvider reference;
    useScripts(reference, plain, plainGenerator);
    const auto [refA, refB] = build(reference);
    // Goes in one move to where the drag ended: 20 steps of 5 and 2 make {100, 40}.
    reference.movePrefabInstance(refA, {100, 40});
    reference.regeneratePrefabInstance(refA);
    const auto childrenJson = [](const MapDataProvider& s, const std::string& id) {
        std::vector<std::string> out;
        for (const std::string& child : instanceIn(s, id)->generatedChildIds)
            for (const CanvasObjectPtr& object : s.canvasObjects)
                if (object->id == child)
                    out.push_back(json::write(object->toJson().without("id")));
        return out;
    };
    // Fixes the count first, since two empty lists would also compare as equal.
    EXPECT_EQ(childrenJson(store, a).size(), 5u);
    EXPECT_EQ(childrenJson(store, a), childrenJson(reference, refA));
    EXPECT_EQ(childrenJson(store, b), childrenJson(reference, refB));
}
