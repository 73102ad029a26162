/*
 * Holds what is selected: id sets for stations, segments, nodes and images, and at most one opened
 * collection, script or prefab when set through the select methods. Selecting an object or
 * toggling one closes the opened item, and opening an item empties the sets. The private helpers
 * that clear state do not notify, so a public change reaches listeners once, after its fields are
 * consistent. A pending object pick and the selectable switches are kept beside the selection and
 * are not part of a snapshot.
 */
#include "provider/selection_state.h"

#include <algorithm>

#include <utility>

namespace vel {

std::optional<std::string> SelectionProvider::only(const IdSet& ids)
{
    // Copies the id out, so the result stays valid when the set is replaced later.
    if (const std::string* id = ids.single())
        return *id;
    return std::nullopt;
}

IdSet& SelectionProvider::setOf(Kind kind)
{
    switch (kind) {
    case Kind::station: return stations_;
    case Kind::segment: return segments_;
    case Kind::node: return nodes_;
    // Images leave the switch and share the final return, which gives the function a result on
    // every path.
    case Kind::image: break;
    }
    return images_;
}

std::optional<std::string>& SelectionProvider::itemOf(Item item)
{
    switch (item) {
    case Item::collection: return collectionId_;
    case Item::script: return scriptId_;
    case Item::prefab: break;
    }
    return prefabId_;
}

void SelectionProvider::closeItems()
{
    // Does not notify; the caller does so when its own changes are complete.
    collectionId_.reset();
    scriptId_.reset();
    prefabId_.reset();
}

void SelectionProvider::clearSets()
{
    stations_ = IdSet();
    segments_ = IdSet();
    nodes_ = IdSet();
    images_ = IdSet();
}

// With an id, this becomes the whole selection. Without one, only the given kind is emptied: with
// station a and image b selected, selectImage(nullopt) leaves a, while selectImage of c leaves
// only c.
void SelectionProvider::selectOne(Kind kind, const std::optional<std::string>& id)
{
    // Built before anything is cleared, so the id is copied even if the argument refers into the
    // state about to be reset.
    IdSet candidate = id ? IdSet{*id} : IdSet();
    // Clicking the one selected node again must not disturb a mixed selection around it.
    if (kind == Kind::node && candidate.sameMembers(nodes_))
        return;
    if (id) {
        clearSets();
        closeItems();
    }
    setOf(kind) = std::move(candidate);
    notifyListeners();
}

void SelectionProvider::selectStation(const std::optional<std::string>& id) { selectOne(Kind::station, id); }
void SelectionProvider::selectSegment(const std::optional<std::string>& id) { selectOne(Kind::segment, id); }
void SelectionProvider::selectNode(const std::optional<std::string>& id) { selectOne(Kind::node, id); }
void SelectionProvider::selectImage(const std::optional<std::string>& id) { selectOne(Kind::image, id); }

// Other kinds keep their members, so repeated toggles can build a mixed selection; an opened item
// is closed even when the toggle removes an id.
void SelectionProvider::toggle(Kind kind, const std::string& id)
{
    IdSet& ids = setOf(kind);
    IdSet::Set next = ids.set();
    next.toggle(id);
    ids = IdSet(std::move(next));
    closeItems();
    notifyListeners();
}

void SelectionProvider::toggleStationSelection(const std::string& id) { toggle(Kind::station, id); }
void SelectionProvider::toggleSegmentSelection(const std::string& id) { toggle(Kind::segment, id); }
void SelectionProvider::toggleNodeSelection(const std::string& id) { toggle(Kind::node, id); }
void SelectionProvider::toggleImageSelection(const std::string& id) { toggle(Kind::image, id); }

// All four parameters have the same type and their order differs from that in Snapshot, so swapped
// arguments would compile unnoticed.
void SelectionProvider::setMultiSelection(IdSet nodeIds, IdSet segmentIds, IdSet stationIds, IdSet imageIds)
{
    nodes_ = std::move(nodeIds);
    segments_ = std::move(segmentIds);
    stations_ = std::move(stationIds);
    images_ = std::move(imageIds);
    closeItems();
    notifyListeners();
}

SelectionProvider::Snapshot SelectionProvider::snapshot() const
{
    // The values are matched to the fields of Snapshot by position; reordering those fields means
    // reordering this list.
    return {stations_, segments_, nodes_, images_, collectionId_, scriptId_, prefabId_};
}

void SelectionProvider::restore(const Snapshot& snapshot)
{
    // All fields are set before the single notification. Ids are taken as they are, without a
    // check that the objects still exist; pruneToExisting does that check.
    stations_ = snapshot.stations;
    segments_ = snapshot.segments;
    nodes_ = snapshot.nodes;
    images_ = snapshot.images;
    collectionId_ = snapshot.collectionId;
    scriptId_ = snapshot.scriptId;
    prefabId_ = snapshot.prefabId;
    notifyListeners();
}

void SelectionProvider::clearSelection()
{
    clearSets();
    closeItems();
    notifyListeners();
}

void SelectionProvider::openItem(Item item, const std::optional<std::string>& id)
{
    std::optional<std::string>& open = itemOf(item);
    // Reopening the open item changes nothing and does not notify. Passing no id while one is open
    // goes on and empties the sets too, which closeItem does not.
    if (open == id)
        return;
    clearSets();
    closeItems();
    // open refers to one of the fields closeItems has just reset, so the assignment must come
    // last.
    open = id;
    notifyListeners();
}

void SelectionProvider::selectCollection(const std::optional<std::string>& id) { openItem(Item::collection, id); }
void SelectionProvider::selectScript(const std::optional<std::string>& id) { openItem(Item::script, id); }
void SelectionProvider::selectPrefab(const std::optional<std::string>& id) { openItem(Item::prefab, id); }

void SelectionProvider::closeItem(Item item)
{
    // Leaves the object sets alone and notifies even if the item was already closed.
    itemOf(item).reset();
    notifyListeners();
}

void SelectionProvider::closeCollection() { closeItem(Item::collection); }
void SelectionProvider::closeScript() { closeItem(Item::script); }
void SelectionProvider::closePrefab() { closeItem(Item::prefab); }

void SelectionProvider::beginObjectPick(std::string target, ObjectPickCallback callback)
{
    // Starting a pick replaces a pending one, whose callback is dropped without being called.
    objectPickTarget_ = std::move(target);
    objectPickCallback_ = std::move(callback);
    notifyListeners();
}

void SelectionProvider::completeObjectPick(const std::string& pickedId)
{
    // The callback is moved out and the state cleared before it runs, so it may begin another pick
    // without that being wiped afterwards. With no pick pending, only the notification happens.
    ObjectPickCallback callback = std::exchange(objectPickCallback_, nullptr);
    objectPickTarget_.reset();
    notifyListeners();
    if (callback)
        callback(pickedId);
}

void SelectionProvider::cancelObjectPick()
{
    // Nothing pending means no notification; otherwise the callback is discarded uncalled.
    if (!objectPickTarget_ && !objectPickCallback_)
        return;
    objectPickTarget_.reset();
    objectPickCallback_ = nullptr;
    notifyListeners();
}

void SelectionProvider::removeDeleted(Kind kind, const std::string& id)
{
    IdSet& ids = setOf(kind);
    // An id that is not selected leaves listeners undisturbed.
    if (!ids.contains(id))
        return;
    IdSet::Set next = ids.set();
    next.erase(id);
    ids = IdSet(std::move(next));
    notifyListeners();
}

void SelectionProvider::onStationDeleted(const std::string& id) { removeDeleted(Kind::station, id); }
void SelectionProvider::onSegmentDeleted(const std::string& id) { removeDeleted(Kind::segment, id); }
void SelectionProvider::onNodeDeleted(const std::string& id) { removeDeleted(Kind::node, id); }
void SelectionProvider::onImageDeleted(const std::string& id) { removeDeleted(Kind::image, id); }

void SelectionProvider::onTrackDeleted(const std::unordered_set<std::string>& stationIds,
                                       const std::unordered_set<std::string>& segmentIds)
{
    bool changed = false;
    // Drops doomed ids from one set and only records the change, so both sets are settled before
    // one shared notification. The check up front avoids rebuilding a set that loses nothing.
    const auto drop = [&changed](IdSet& ids, const std::unordered_set<std::string>& doomed) {
        if (doomed.empty() || std::none_of(ids.begin(), ids.end(), [&](const std::string& id) { return doomed.contains(id); }))
            return;
        IdSet::Set kept;
        for (const std::string& id : ids)
            if (!doomed.contains(id))
                kept.insert(id);
        ids = IdSet(std::move(kept));
        changed = true;
    };
    drop(stations_, stationIds);
    drop(segments_, segmentIds);
    if (changed)
        notifyListeners();
}

void SelectionProvider::pruneToExisting(const ExistingIds& existing)
{
    bool changed = false;
    auto prune = [&changed](IdSet& ids, const std::unordered_set<std::string>& keep) {
        IdSet::Set kept;
        for (const std::string& id : ids) {
            if (keep.count(id))
                kept.insert(id);
        }
        // kept is a subset of ids, so comparing sizes is enough: 2 kept of 3 means one is gone,
        // and equal sizes mean nothing changed.
        if (kept.size() < ids.size()) {
            ids = IdSet(std::move(kept));
            changed = true;
        }
    };
    prune(stations_, existing.stationIds);
    prune(segments_, existing.segmentIds);
    prune(nodes_, existing.nodeIds);
    prune(images_, existing.canvasObjectIds);

    // An opened item is handled like a set of one: it is closed when its id is no longer among
    // those to keep.
    auto close = [&changed](std::optional<std::string>& item, const std::unordered_set<std::string>& keep) {
        if (item && !keep.count(*item)) {
            item.reset();
            changed = true;
        }
    };
    close(collectionId_, existing.collectionIds);
    close(scriptId_, existing.scriptIds);
    close(prefabId_, existing.prefabIds);

    if (changed)
        notifyListeners();
}

void SelectionProvider::toggleNodesSelectable()
{
    // Only the switch changes here; nodes already selected stay selected.
    nodesSelectable_ = !nodesSelectable_;
    notifyListeners();
}

void SelectionProvider::toggleSegmentsSelectable()
{
    segmentsSelectable_ = !segmentsSelectable_;
    notifyListeners();
}

void SelectionProvider::toggleStationsSelectable()
{
    stationsSelectable_ = !stationsSelectable_;
    notifyListeners();
}

} // namespace vel
