/*
 * Adds, edits, finds and deletes single stations in the map's station list. Index-based edits
 * first pass through a shared range check, and whole records through a finiteness check, so a
 * rejected call throws before the list changes. Stored records are not altered in place: an edit
 * puts a new record into the slot. Where the selection or geometry is affected, it is brought into
 * line before the map's listeners are notified.
 */
#include "provider/map_data_state.h"

#include "core/id.h"
#include "models/functions/geometry.h"
#include "provider/geometry_state.h"
#include "provider/selection_state.h"
#include "provider/valid_text.h"

#include <stdexcept>

namespace vel {

namespace {

void requireFiniteStation(const StationData& station, const char* operation)
{
    // stretchAngle is optional and is tested only when present; an absent one passes.
    const bool finite = station.position.isFinite() && station.labelAnchor.isFinite()
                        && std::isfinite(station.labelAngle) && std::isfinite(station.labelRotation)
                        && std::isfinite(station.stretchForward) && std::isfinite(station.stretchBackward)
                        && std::isfinite(station.stretchTanForward) && std::isfinite(station.stretchTanBackward)
                        && (!station.stretchAngle || std::isfinite(*station.stretchAngle));
    if (!finite)
        throw std::invalid_argument(std::string(operation) + ": station coordinates and sizes must be finite numbers");
}

} // namespace

std::size_t MapDataProvider::stationIndexOrThrow(std::int64_t index, const char* operation) const
{
    // The sign is tested before the cast, since -1 as an unsigned number would be huge and the
    // message could not show the real index. With 3 stations, 0 to 2 pass and 3 throws.
    if (index < 0 || static_cast<std::uint64_t>(index) >= stations.size())
        throw std::out_of_range(std::string(operation) + ": station index " + std::to_string(index)
                                + " is out of range (" + std::to_string(stations.size()) + " stations)");
    return static_cast<std::size_t>(index);
}

std::optional<std::size_t> MapDataProvider::stationIndexById(std::string_view id, std::optional<int> hint) const
{
    // The hint is trusted only if the station there still has this id, so a stale one merely costs
    // the lookup. Among stations sharing an id, a matching hint picks that very one.
    if (hint && *hint >= 0 && static_cast<std::size_t>(*hint) < stations.size()
        && stations[static_cast<std::size_t>(*hint)]->id == id)
        return static_cast<std::size_t>(*hint);
    // The index costs a pointer walk where a search compares every id.
    const std::vector<std::size_t> positions = stationIdIndex().positionsOf(std::string(id));
    if (positions.empty())
        return std::nullopt;
    return positions.front();
}

void MapDataProvider::addStation(const StationDataPtr& station, SelectionProvider& selection)
{
    requireFiniteStation(*station, "addStation");
    StationDataPtr stored = withValidText(station);
    // Only blank ids are filled in; a given id or node id stays, and a given id is not checked
    // against the list for duplicates.
    if (station->id.empty() || station->nodeId.empty()) {
        StationData::Changes changes;
        if (station->id.empty())
            changes.id = generateId("station");
        if (station->nodeId.empty())
            changes.nodeId = nodeIdForOffset(station->position);
        stored = stored->copyWith(changes);
    }
    stations.push_back(stored);
    // The station is in the list before it is selected, because selecting notifies the selection's
    // listeners, who may look it up.
    selection.selectStation(stored->id);
    notifyListeners();
}

void MapDataProvider::updateStationAt(std::int64_t index, const StationDataPtr& station)
{
    const std::size_t at = stationIndexOrThrow(index, "updateStationAt");
    requireFiniteStation(*station, "updateStationAt");
    // Replaces the whole record as given. Blank ids are not filled in here, unlike in addStation,
    // and the node id is not derived from the position.
    stations[at] = withValidText(station);
    notifyListeners();
}

void MapDataProvider::renameStation(std::int64_t index, const std::string& name)
{
    const std::size_t at = stationIndexOrThrow(index, "renameStation");
    StationData::Changes changes;
    changes.name = validUtf8(name);
    stations[at] = stations[at]->copyWith(changes);
    notifyListeners();
}

void MapDataProvider::relabelStation(std::int64_t index, const std::string& title)
{
    const std::size_t at = stationIndexOrThrow(index, "relabelStation");
    StationData::Changes changes;
    changes.title = validUtf8(title);
    // Cleared together with the new title; otherwise the record would still say that its title
    // follows the name.
    changes.titleFollowsName = false;
    stations[at] = stations[at]->copyWith(changes);
    notifyListeners();
}

void MapDataProvider::deleteStation(std::int64_t index, GeometryProvider& geometry, SelectionProvider& selection)
{
    const std::size_t at = stationIndexOrThrow(index, "deleteStation");
    // A copy, because erasing the entry may free the record, and the id is needed for all the
    // steps below.
    const std::string id = stations[at]->id;
    stations.erase(stations.begin() + static_cast<std::ptrdiff_t>(at));
    // The entries would otherwise be saved for a station that is gone.
    stationParentOf.erase(id);
    // Two separate statements make sure both sets are tidied; joined by || the second erase would
    // be skipped after a hit.
    const bool hidden = geometry.hiddenStationIds.erase(id);
    const bool locked = geometry.selectionLockedStationIds.erase(id);
    if (hidden || locked)
        geometry.markChanged();
    selection.onStationDeleted(id);
    notifyListeners();
}

std::string MapDataProvider::nextDefaultStationName() const
{
    DefaultNameCounter counter("Station");
    // Names are scanned afresh on each call and nothing is reserved, so the result holds only
    // until the station list changes.
    for (const StationDataPtr& station : stations)
        counter.scan(station->name);
    return counter.next();
}

} // namespace vel
