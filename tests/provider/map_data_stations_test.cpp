/*
 * Pins down how the map's station list is edited: adding, default naming, renaming, relabelling,
 * deleting and refusing bad input. The tests set up a MapFixture, call the map, then check the
 * stored records and, in most cases, the notification count. Adding also works on the selection,
 * and deleting on both the selection and the geometry state, because an edit of the list has to
 * keep them in step. An index is a position in the current list, so it shifts after a delete.
 */
#include "map_data_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace vel {
namespace {

using namespace vel::testing;

// Begin and end come from two separate calls, so they form one range only because an unchanged
// selection hands out the same snapshot each time.
std::vector<std::string> selectedStations(const SelectionProvider& selection)
{
    return {selection.selectedStationIds().begin(), selection.selectedStationIds().end()};
}

TEST(MapDataStations, AddFillsIdAndNodeIdAndSelectsOnlyIt)
{
    MapFixture f;
    // Three kinds are filled first, so the checks below show that the add replaces the old station
    // and empties the segments and nodes.
    f.selection.setMultiSelection({"node_1.0_1.0"}, {"g"}, {"old"});
    f.map.addStation(station("", {30, 40}, "Station.001"), f.selection);
    const StationData& added = *f.map.stations.back();
    // A search limited to position 0 is a prefix test; the generated rest of the id is left open.
    EXPECT_EQ(added.id.rfind("station_", 0), 0u);
    EXPECT_EQ(added.nodeId, "node_30.0_40.0");
    EXPECT_EQ(selectedStations(f.selection), std::vector<std::string>{added.id});
    EXPECT_TRUE(f.selection.selectedSegmentIds().empty());
    EXPECT_TRUE(f.selection.selectedNodeIds().empty());
    EXPECT_EQ(f.notified, 1);

    auto given = std::make_shared<StationData>(*station("st_given", {1, 2}));
    given->nodeId = "node_custom";
    f.map.addStation(given, f.selection);
    EXPECT_EQ(f.map.stations.back(), given); // complete records are stored as they are
}

// The next number is one above the highest in use, not the first gap: 1 and 7 give 8. It is padded
// to at least three digits, so 01 leads to 002, while 999 grows to 1000. Names that miss the
// pattern by case, a trailing letter or space, or absent digits are ignored.
TEST(MapDataStations, NextDefaultName)
{
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::string expected;
    };
    const Case cases[] = {
        {"none", {}, "Station.001"},
        {"gaps and others", {"Station.001", "Station.007", "Main Street"}, "Station.008"},
        {"past three digits", {"Station.999"}, "Station.1000"},
        {"leading zeros", {"Station.01"}, "Station.002"},
        {"near misses", {"station.005", "Station.5a", "Station.", "Station.4 "}, "Station.001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapFixture f;
        std::vector<StationDataPtr> stations;
        for (const std::string& name : c.names) {
            auto s = std::make_shared<StationData>(*station("s" + std::to_string(stations.size()), {0, 0}, name));
            // If titles counted, the cases expecting 001 would give 901 once a station is present.
            s->title = "Station.900"; // titles never count
            stations.push_back(s);
        }
        f.load({}, stations);
        EXPECT_EQ(f.map.nextDefaultStationName(), c.expected);
    }
}

TEST(MapDataStations, RenameAndRelabel)
{
    MapFixture f;
    auto s = std::make_shared<StationData>(*station("s", {0, 0}, "Old"));
    s->title = "Old";
    f.load({}, {s});
    f.map.renameStation(0, "New");
    EXPECT_EQ(f.map.stations[0]->name, "New");
    EXPECT_EQ(f.map.stations[0]->title, "Old");
    // A rename leaves both the title and this flag as they were; giving the station its own label
    // below is what clears the flag.
    EXPECT_TRUE(f.map.stations[0]->titleFollowsName);
    f.map.relabelStation(0, "Label");
    EXPECT_EQ(f.map.stations[0]->title, "Label");
    EXPECT_EQ(f.map.stations[0]->name, "New");
    EXPECT_FALSE(f.map.stations[0]->titleFollowsName);
    EXPECT_EQ(f.notified, 2);
}

TEST(MapDataStations, DeleteUpdatesSelectionOnlyForSelectedStations)
{
    MapFixture f;
    f.load({}, {station("a", {0, 0}), station("b", {1, 0}), station("c", {2, 0})});
    f.map.stationParentOf.set("b", "col");
    f.selection.setMultiSelection({}, {}, {"a", "b"});
    int selectionNotified = 0;
    Subscription sub = f.selection.addListener([&] { ++selectionNotified; });

    f.map.deleteStation(1, f.geometry, f.selection);
    EXPECT_EQ(selectedStations(f.selection), std::vector<std::string>{"a"});
    EXPECT_FALSE(f.map.stationParentOf.contains("b"));
    EXPECT_EQ(selectionNotified, 1);
    // With "b" gone, "c" has moved from index 2 to 1, so the same index now deletes another
    // station.
    f.map.deleteStation(1, f.geometry, f.selection); // "c" was not selected
    EXPECT_EQ(selectionNotified, 1);
    ASSERT_EQ(f.map.stations.size(), 1u);
    EXPECT_EQ(f.map.stations[0]->id, "a");
    // The map notifies for both deletes, although the selection changed in just one of them.
    EXPECT_EQ(f.notified, 2);
}

// A deleted station's hidden and selection-lock entries would otherwise be saved for a station that is
// gone, and would hide or lock a later station that takes the id.
TEST(MapDataStations, DeleteDropsTheStationsHiddenAndLockEntries)
{
    MapFixture f;
    f.load({}, {station("a", {0, 0}), station("b", {1, 0})});
    for (const char* id : {"a", "b"}) {
        f.geometry.hiddenStationIds.insert(id);
        f.geometry.selectionLockedStationIds.insert(id);
    }
    int geometryNotified = 0;
    Subscription sub = f.geometry.addListener([&] { ++geometryNotified; });

    f.map.deleteStation(1, f.geometry, f.selection);
    EXPECT_EQ(std::vector<std::string>(f.geometry.hiddenStationIds.begin(), f.geometry.hiddenStationIds.end()),
              std::vector<std::string>{"a"});
    EXPECT_EQ(std::vector<std::string>(f.geometry.selectionLockedStationIds.begin(),
                                       f.geometry.selectionLockedStationIds.end()),
              std::vector<std::string>{"a"});
    // Two sets lost an entry, but the listener hears of it once.
    EXPECT_EQ(geometryNotified, 1);

    // Emptying the sets directly leaves "a" without entries, so its delete has nothing to drop and
    // the count stays at 1.
    f.geometry.hiddenStationIds.clear();
    f.geometry.selectionLockedStationIds.clear();
    f.map.deleteStation(0, f.geometry, f.selection);
    EXPECT_EQ(geometryNotified, 1) << "nothing of the geometry state changed";
}

TEST(MapDataStations, BadIndexThrowsBeforeAnyChange)
{
    MapFixture f;
    f.load({}, {station("a", {0, 0})});
    // With one station loaded, 0 is the sole valid index. These are the values just below and just
    // above it, plus the largest one, which would overflow if the check added to it.
    for (std::int64_t index : {std::int64_t{-1}, std::int64_t{1}, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(index);
        EXPECT_THROW(f.map.updateStationAt(index, station("x", {0, 0})), std::out_of_range);
        EXPECT_THROW(f.map.renameStation(index, "x"), std::out_of_range);
        EXPECT_THROW(f.map.relabelStation(index, "x"), std::out_of_range);
        EXPECT_THROW(f.map.deleteStation(index, f.geometry, f.selection), std::out_of_range);
    }
    EXPECT_EQ(f.map.stations[0]->id, "a");
    EXPECT_EQ(f.notified, 0);
}

// Infinity goes in through the position on an add, NaN through a stretch value on an update, so
// both entry points and more than one field are covered. A refused record must leave the list and
// the count untouched.
TEST(MapDataStations, NonFiniteStationsAreRejected)
{
    MapFixture f;
    f.load({}, {station("a", {0, 0})});
    const double inf = std::numeric_limits<double>::infinity();
    auto far = std::make_shared<StationData>(*station("x", {inf, 0}));
    EXPECT_THROW(f.map.addStation(far, f.selection), std::invalid_argument);
    auto stretched = std::make_shared<StationData>(*station("y", {0, 0}));
    stretched->stretchForward = std::nan("");
    EXPECT_THROW(f.map.updateStationAt(0, stretched), std::invalid_argument);
    EXPECT_EQ(f.map.stations.size(), 1u);
    EXPECT_EQ(f.map.stations[0]->id, "a");
    EXPECT_EQ(f.notified, 0);
}

} // namespace
} // namespace vel
