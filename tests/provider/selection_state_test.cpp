/*
 * Exercises the selection state: which objects are selected, which single item (prefab, script or
 * collection) is open, a running object pick, and the switches for what can be selected. The tests
 * drive a SelectionProvider through its public calls and compare the resulting ids, the number of
 * notifications and sometimes the revision. Selected objects and open items push each other out,
 * whereas the pick and the switches live independently of both. Much of the checking is about when
 * a call must stay silent, so the counter is reset after the setup steps wherever these could
 * disturb the count.
 */
#include "provider/selection_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace vel {
namespace {

// Keeps the set's own order, so comparisons on the result also check the order in which ids were
// selected.
std::vector<std::string> ids(const IdSet& set) { return {set.begin(), set.end()}; }

// A selection with something of every kind and an open prefab, counting notifications.
struct Fixture {
    SelectionProvider selection;
    int notified = 0;
    // Declared last, so it is set up after the members its callback touches and destroyed before
    // them. The callback holds this, so a Fixture must stay where it was built.
    Subscription sub = selection.addListener([this] { ++notified; });

    void fillEverything()
    {
        selection.setMultiSelection({"n1"}, {"g1", "g2"}, {"s1", "s2"}, {"i1"});
        // The filling itself notifies; starting again from zero lets a test count just the call it
        // is about.
        notified = 0;
    }
};

// Selecting an id replaces the whole selection: "s9" leaves one station and empties the segments,
// nodes and images. The member pointer lets one loop run the same checks over the different kinds.
TEST(SelectionSelectOne, EffectsByKindAndId)
{
    using Op = void (SelectionProvider::*)(const std::optional<std::string>&);
    // The expected lists run stations, segments, nodes, images, while setMultiSelection takes
    // nodes, segments, stations, images. Mind the difference when adding a row.
    struct Case {
        const char* name;
        Op op;
        std::optional<std::string> id;
        std::vector<std::string> stations, segments, nodes, images;
    };
    const Case cases[] = {
        {"station id", &SelectionProvider::selectStation, "s9", {"s9"}, {}, {}, {}},
        {"segment id", &SelectionProvider::selectSegment, "g9", {}, {"g9"}, {}, {}},
        {"node id", &SelectionProvider::selectNode, "n9", {}, {}, {"n9"}, {}},
        {"image id", &SelectionProvider::selectImage, "i9", {}, {}, {}, {"i9"}},
        // Null only empties the own kind; everything else stays.
        {"station null", &SelectionProvider::selectStation, std::nullopt, {}, {"g1", "g2"}, {"n1"}, {"i1"}},
        {"image null", &SelectionProvider::selectImage, std::nullopt, {"s1", "s2"}, {"g1", "g2"}, {"n1"}, {}},
        {"node null", &SelectionProvider::selectNode, std::nullopt, {"s1", "s2"}, {"g1", "g2"}, {}, {"i1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.fillEverything();
        // Read after the filling, so the check below measures the one call: a single notification
        // and a single revision step, however many kinds were emptied.
        const std::int64_t revision = f.selection.revision();
        (f.selection.*c.op)(c.id);
        EXPECT_EQ(ids(f.selection.selectedStationIds()), c.stations);
        EXPECT_EQ(ids(f.selection.selectedSegmentIds()), c.segments);
        EXPECT_EQ(ids(f.selection.selectedNodeIds()), c.nodes);
        EXPECT_EQ(ids(f.selection.selectedImageIds()), c.images);
        EXPECT_EQ(f.notified, 1);
        EXPECT_EQ(f.selection.revision(), revision + 1);
    }
}

TEST(SelectionSelectOne, OpenItemsCloseOnlyWhenAnIdIsSelected)
{
    Fixture f;
    f.selection.selectPrefab("p1");
    // Selecting no station is not a reason to close the prefab; the real id two lines further down
    // is.
    f.selection.selectStation(std::nullopt);
    EXPECT_EQ(f.selection.selectedPrefabId(), "p1");
    f.selection.selectStation("s1");
    EXPECT_EQ(f.selection.selectedPrefabId(), std::nullopt);
    EXPECT_EQ(ids(f.selection.selectedStationIds()), std::vector<std::string>{"s1"});
}

// Selecting a different node would empty the other kinds, but "n1" is already the one selected
// node, so the call returns without effect and station "s1" stays selected beside it.
TEST(SelectionSelectOne, ReselectingTheOnlyNodeChangesNothing)
{
    Fixture f;
    f.selection.setMultiSelection({"n1"}, {}, {"s1"});
    f.selection.selectScript(std::nullopt);
    f.notified = 0;
    const std::int64_t revision = f.selection.revision();
    f.selection.selectNode("n1");
    EXPECT_EQ(f.notified, 0);
    EXPECT_EQ(f.selection.revision(), revision);
    EXPECT_EQ(ids(f.selection.selectedStationIds()), std::vector<std::string>{"s1"});
    // With no node selected, selecting none is no change either.
    f.selection.clearSelection();
    // Clearing notifies, so the count is reset before the call under test.
    f.notified = 0;
    f.selection.selectNode(std::nullopt);
    EXPECT_EQ(f.notified, 0);
}

// Toggling an absent id appends it and toggling a present one removes it, without remembering its
// old place. Here A, B becomes B, then B, C, and finally B, C, A.
TEST(SelectionToggle, AddsAtTheEndRemovesAndClosesItems)
{
    Fixture f;
    f.selection.selectScript("x1");
    f.selection.toggleSegmentSelection("A");
    f.selection.toggleSegmentSelection("B");
    f.notified = 0;
    f.selection.toggleSegmentSelection("A");
    EXPECT_EQ(f.notified, 1);
    EXPECT_EQ(ids(f.selection.selectedSegmentIds()), std::vector<std::string>{"B"});
    EXPECT_EQ(f.selection.selectedScriptId(), std::nullopt);
    f.selection.toggleSegmentSelection("C");
    f.selection.toggleSegmentSelection("A");
    EXPECT_EQ(ids(f.selection.selectedSegmentIds()), (std::vector<std::string>{"B", "C", "A"}));
}

// Unlike selecting one id, a toggle changes its own kind only: "s3" joins the two stations and the
// segments, node and image remain.
TEST(SelectionToggle, LeavesTheOtherKindsAlone)
{
    Fixture f;
    f.fillEverything();
    f.selection.toggleStationSelection("s3");
    EXPECT_EQ(ids(f.selection.selectedStationIds()), (std::vector<std::string>{"s1", "s2", "s3"}));
    EXPECT_EQ(ids(f.selection.selectedSegmentIds()), (std::vector<std::string>{"g1", "g2"}));
    EXPECT_EQ(ids(f.selection.selectedNodeIds()), std::vector<std::string>{"n1"});
    EXPECT_EQ(ids(f.selection.selectedImageIds()), std::vector<std::string>{"i1"});
}

// The single-id getter answers for a count of exactly one. Both zero and two stations give
// nullopt, so callers can't tell these apart from its result alone.
TEST(SelectionGetters, SingleIdOnlyForExactlyOne)
{
    Fixture f;
    EXPECT_EQ(f.selection.selectedStationId(), std::nullopt);
    f.selection.toggleStationSelection("s1");
    EXPECT_EQ(f.selection.selectedStationId(), "s1");
    f.selection.toggleStationSelection("s2");
    EXPECT_EQ(f.selection.selectedStationId(), std::nullopt);
}

TEST(SelectionGetters, SnapshotsNeverChangeUnderTheirReader)
{
    Fixture f;
    f.selection.setMultiSelection({}, {}, {"s1", "s2"});
    // Held across the changes below. Adding "s3" and deleting "s1" must show up in a fresh read,
    // not in this one.
    const IdSet before = f.selection.selectedStationIds();
    // Reading again without a change hands out the same snapshot, not a copy.
    EXPECT_TRUE(f.selection.selectedStationIds().sameAs(before));
    f.selection.toggleStationSelection("s3");
    f.selection.onStationDeleted("s1");
    EXPECT_EQ(ids(before), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(ids(f.selection.selectedStationIds()), (std::vector<std::string>{"s2", "s3"}));
}

// The loop walks the snapshot it fetched at the start, so deleting the current id neither skips a
// station nor invalidates the iteration. All three are seen although the live selection shrinks at
// each step.
TEST(SelectionGetters, ALoopMayChangeTheSelectionItWalks)
{
    Fixture f;
    f.selection.setMultiSelection({}, {}, {"s1", "s2", "s3"});
    std::vector<std::string> seen;
    for (const std::string& id : f.selection.selectedStationIds()) {
        seen.push_back(id);
        f.selection.onStationDeleted(id);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"s1", "s2", "s3"}));
    EXPECT_TRUE(f.selection.selectedStationIds().empty());
}

TEST(SelectionItems, OpeningComparesWithTheOpenItem)
{
    Fixture f;
    f.selection.selectCollection("c1");
    f.notified = 0;
    // This item is already open and no objects are selected, so there is nothing to change.
    f.selection.selectCollection("c1");
    EXPECT_EQ(f.notified, 0);
    f.selection.selectCollection("c2");
    EXPECT_EQ(f.notified, 1);
    EXPECT_EQ(f.selection.selectedCollectionId(), "c2");
    // Opening while objects are selected empties them.
    f.fillEverything();
    // The id is the one opened last, yet the call is not a silent repeat, because there are
    // selected objects to empty.
    f.selection.selectCollection("c2");
    EXPECT_EQ(f.notified, 1);
    EXPECT_TRUE(f.selection.selectedStationIds().empty());
    EXPECT_TRUE(f.selection.selectedNodeIds().empty());
}

// At most one item is open across the kinds: the collection pushes out the script, then the prefab
// pushes out the collection.
TEST(SelectionItems, OpeningClosesTheOtherKinds)
{
    Fixture f;
    f.selection.selectScript("x1");
    f.selection.selectCollection("c1");
    EXPECT_EQ(f.selection.selectedScriptId(), std::nullopt);
    f.selection.selectPrefab("p1");
    EXPECT_EQ(f.selection.selectedCollectionId(), std::nullopt);
    EXPECT_EQ(f.selection.selectedPrefabId(), "p1");
}

// No script is open here, and closing still notifies and raises the revision, unlike opening the
// same item twice. The selected station is not affected.
TEST(SelectionItems, ClosingAlwaysNotifies)
{
    Fixture f;
    f.selection.toggleStationSelection("s1");
    f.notified = 0;
    const std::int64_t revision = f.selection.revision();
    f.selection.closeScript();
    EXPECT_EQ(f.notified, 1);
    EXPECT_EQ(f.selection.revision(), revision + 1);
    EXPECT_EQ(ids(f.selection.selectedStationIds()), std::vector<std::string>{"s1"});
}

TEST(SelectionObjectPick, Flows)
{
    Fixture f;
    std::vector<std::string> first, second;
    // Cancel without a pick: nothing.
    f.selection.cancelObjectPick();
    EXPECT_EQ(f.notified, 0);
    // Complete without a pick: notifies, calls nothing.
    f.selection.completeObjectPick("x1");
    EXPECT_EQ(f.notified, 1);

    f.selection.beginObjectPick("script", [&](const std::string& id) { first.push_back(id); });
    // Beginning a second pick replaces the first; the first callback is dropped without being
    // called, as the empty list further down confirms.
    f.selection.beginObjectPick("prefab", [&](const std::string& id) { second.push_back(id); });
    EXPECT_EQ(f.selection.objectPickTarget(), "prefab");
    // Selection changes leave the pick running.
    f.selection.clearSelection();
    EXPECT_EQ(f.selection.objectPickTarget(), "prefab");

    bool endedBeforeCallback = false;
    // Replaces the running pick once more, this time with a callback that looks at the provider
    // while it runs.
    f.selection.beginObjectPick("prefab", [&](const std::string& id) {
        endedBeforeCallback = !f.selection.objectPickTarget().has_value();
        second.push_back(id);
    });
    f.notified = 0;
    f.selection.completeObjectPick("p7");
    EXPECT_EQ(f.notified, 1);
    // The pick is cleared before the callback runs, so a callback sees no pick in progress.
    EXPECT_TRUE(endedBeforeCallback);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, std::vector<std::string>{"p7"});

    f.selection.beginObjectPick("script", [&](const std::string& id) { first.push_back(id); });
    f.notified = 0;
    f.selection.cancelObjectPick();
    EXPECT_EQ(f.notified, 1);
    // After a cancel there is no callback left, so completing with an id reaches nobody.
    f.selection.completeObjectPick("x1");
    EXPECT_TRUE(first.empty());
}

// An exception from the callback passes through to the caller, but the state is already settled:
// the pick is over and listeners were told once. A failing callback therefore can't leave the
// provider stuck in picking.
TEST(SelectionObjectPick, AThrowingCallbackHasAlreadyEndedThePick)
{
    Fixture f;
    f.selection.beginObjectPick("script", [](const std::string&) { throw std::runtime_error("boom"); });
    f.notified = 0;
    EXPECT_THROW(f.selection.completeObjectPick("x1"), std::runtime_error);
    EXPECT_EQ(f.notified, 1);
    EXPECT_EQ(f.selection.objectPickTarget(), std::nullopt);
}

// A deletion is looked up in its own kind only. "s1" is a selected station, so reporting it as a
// deleted segment changes nothing and stays silent, just like an unknown id.
TEST(SelectionDeletion, NotifiesOnlyWhenTheIdWasSelected)
{
    using Op = void (SelectionProvider::*)(const std::string&);
    struct Case {
        Op op;
        const char* id;
        int notifications;
    };
    const Case cases[] = {
        {&SelectionProvider::onStationDeleted, "s1", 1},
        {&SelectionProvider::onSegmentDeleted, "g2", 1},
        {&SelectionProvider::onNodeDeleted, "n1", 1},
        {&SelectionProvider::onImageDeleted, "i1", 1},
        {&SelectionProvider::onSegmentDeleted, "s1", 0},
        {&SelectionProvider::onStationDeleted, "missing", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Fixture f;
        f.fillEverything();
        (f.selection.*c.op)(c.id);
        EXPECT_EQ(f.notified, c.notifications);
    }
    Fixture f;
    f.fillEverything();
    f.selection.onSegmentDeleted("g1");
    EXPECT_EQ(ids(f.selection.selectedSegmentIds()), std::vector<std::string>{"g2"});
}

TEST(SelectionPrune, KeepsOrderAndNotifiesOnceWhenSomethingWent)
{
    // Filled by position: collections, images, nodes, prefabs, scripts, segments, stations. The
    // sets are all alike in form, so a swapped pair would compile and merely test the wrong thing.
    const ExistingIds everything{{"c1"}, {"i1"}, {"n1", "n2"}, {"p1"}, {"x1"}, {"g1", "g2"}, {"s1", "s2", "s3"}};
    ExistingIds noStation2 = everything;
    noStation2.stationIds.erase("s2");
    ExistingIds noCollection = everything;
    noCollection.collectionIds.clear();
    // Objects and the open item have separate counts, since they are pruned in separate fixtures.
    // With only the collection missing, the objects fixture stays silent and the items fixture
    // notifies once.
    struct Case {
        const char* name;
        ExistingIds existing;
        std::vector<std::string> stations, segments;
        int objectNotifications;
        std::optional<std::string> collection;
        int itemNotifications;
    };
    // Dropping "s2" from s1, s2, s3 must leave s1, s3 in that order. With nothing existing, four
    // kinds are emptied under one notification.
    const Case cases[] = {
        {"everything still exists", everything, {"s1", "s2", "s3"}, {"g1", "g2"}, 0, "c1", 0},
        {"one station gone", noStation2, {"s1", "s3"}, {"g1", "g2"}, 1, "c1", 0},
        {"the open collection gone", noCollection, {"s1", "s2", "s3"}, {"g1", "g2"}, 0, std::nullopt, 1},
        {"the document emptied", ExistingIds{}, {}, {}, 1, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Open items and selected objects never coexist (opening one empties the other), so check apart.
        Fixture objects;
        objects.selection.setMultiSelection({"n1", "n2"}, {"g1", "g2"}, {"s1", "s2", "s3"}, {"i1"});
        objects.notified = 0;
        objects.selection.pruneToExisting(c.existing);
        EXPECT_EQ(ids(objects.selection.selectedStationIds()), c.stations);
        EXPECT_EQ(ids(objects.selection.selectedSegmentIds()), c.segments);
        EXPECT_EQ(objects.notified, c.objectNotifications);

        Fixture items;
        items.selection.selectCollection("c1");
        items.notified = 0;
        items.selection.pruneToExisting(c.existing);
        EXPECT_EQ(items.selection.selectedCollectionId(), c.collection);
        EXPECT_EQ(items.notified, c.itemNotifications);
    }
}

// Pruning against an empty document removes objects and open items, but neither ends a running
// pick nor resets a switch. Node selection starts switched on, so the one toggle leaves it off.
TEST(SelectionPrune, LeavesThePickAndSwitchesAlone)
{
    Fixture f;
    f.selection.toggleNodesSelectable();
    f.selection.beginObjectPick("script", [](const std::string&) {});
    f.selection.toggleStationSelection("gone");
    f.selection.pruneToExisting({});
    EXPECT_EQ(f.selection.objectPickTarget(), "script");
    EXPECT_FALSE(f.selection.nodesSelectable());
}

TEST(SelectionSwitches, FlipAndNotifyWithoutTouchingTheSelection)
{
    Fixture f;
    f.fillEverything();
    const std::int64_t revision = f.selection.revision();
    f.selection.toggleNodesSelectable();
    EXPECT_FALSE(f.selection.nodesSelectable());
    f.selection.toggleNodesSelectable();
    EXPECT_TRUE(f.selection.nodesSelectable());
    // Each flip raises the revision by one, even though the second restores the starting value.
    EXPECT_EQ(f.selection.revision(), revision + 2);
    f.selection.toggleSegmentsSelectable();
    f.selection.toggleStationsSelectable();
    EXPECT_FALSE(f.selection.segmentsSelectable());
    EXPECT_FALSE(f.selection.stationsSelectable());
    // Switching a kind off or on governs what can be selected, and doesn't deselect what already
    // is.
    EXPECT_EQ(ids(f.selection.selectedNodeIds()), std::vector<std::string>{"n1"});
}

// The cost in notifications doesn't grow with the size of the change: a thousand stations arrive
// under one, and clearing them takes one more, giving 2.
TEST(SelectionBatch, MultiSelectionAndClearNotifyOnce)
{
    Fixture f;
    std::vector<std::string> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back("s" + std::to_string(i));
    f.selection.setMultiSelection({}, {}, IdSet(many.begin(), many.end()));
    EXPECT_EQ(f.notified, 1);
    EXPECT_EQ(f.selection.selectedStationIds().size(), 1000u);
    f.selection.clearSelection();
    EXPECT_EQ(f.notified, 2);
    EXPECT_TRUE(f.selection.selectedStationIds().empty());
}

} // namespace
} // namespace vel
