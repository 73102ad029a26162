/*
 * Changes a map's hidden sets, selection locks and z-indices, and lets renderers see what changed
 * through counters for the sets and content stamps on the z-index maps. A toggle edits one set,
 * raises its counter and notifies. hydrate and remapOffsets compare old and new first, so that
 * what stayed equal keeps its counter or stamp. Counters are raised before listeners are called,
 * so a listener that compares them sees the change.
 */
#include "provider/geometry_state.h"

#include <utility>

namespace vel {

void GeometryProvider::hydrate(GeometryDocumentState state)
{
    // Renderers keep what an unchanged counter names: an undo or a reload that leaves a set as it was must
    // not cost them every cached tile.
    GeometryDocumentState& mine = *this;
    const auto bumpIf = [](bool changed, std::int64_t& version) {
        if (changed)
            ++version;
    };
    // These comparisons need the old sets, so they come before the move below. Order is ignored:
    // {a, b} replaced by {b, a} leaves the counter alone, though the new order is taken over.
    bumpIf(!mine.hiddenSegmentIds.sameMembers(state.hiddenSegmentIds), hiddenSegmentIdsVersion_);
    bumpIf(!mine.hiddenStationIds.sameMembers(state.hiddenStationIds), hiddenStationIdsVersion_);
    bumpIf(!mine.hiddenStubs.sameMembers(state.hiddenStubs), hiddenStubsVersion_);
    bumpIf(!mine.hiddenArcs.sameMembers(state.hiddenArcs), hiddenArcsVersion_);
    // Biarcs are not part of the incoming state and are emptied below, so their counter moves only
    // if some were hidden.
    bumpIf(!hiddenBiarcIds.empty(), hiddenBiarcIdsVersion_);
    bumpIf(!mine.hiddenCollectionIds.sameMembers(state.hiddenCollectionIds), hiddenCollectionIdsVersion_);
    bumpIf(!mine.hiddenImageIds.sameMembers(state.hiddenImageIds), hiddenImageIdsVersion_);
    bumpIf(!mine.selectionLockedSegmentIds.sameMembers(state.selectionLockedSegmentIds)
               || !mine.selectionLockedStationIds.sameMembers(state.selectionLockedStationIds)
               || !mine.selectionLockedImageIds.sameMembers(state.selectionLockedImageIds),
           selectionLockVersion_);
    // Equal level maps keep their content stamps, which the line caches compare.
    if (mine.arcZIndices == state.arcZIndices)
        state.arcZIndices = std::move(mine.arcZIndices);
    // The old map is moved into the incoming state, so the assignment below brings it back with
    // its old stamp.
    if (mine.stubZIndices == state.stubZIndices)
        state.stubZIndices = std::move(mine.stubZIndices);
    // Assigns only the document state part; the counters and the hidden biarcs are not touched by
    // it.
    mine = std::move(state);
    hiddenBiarcIds.clear();
    notifyListeners();
}

void GeometryProvider::reset()
{
    // Raises the counters only of sets that held something, and does not set them back to 0, so an
    // emptied set is not taken for an earlier one.
    hydrate({});
}

void GeometryProvider::toggleSegmentVisibility(const std::string& id)
{
    hiddenSegmentIds.toggle(id);
    // A toggle always changes the membership, so no comparison is needed. Hiding and showing again
    // takes the counter from 4 to 6, although the members are the same as before.
    ++hiddenSegmentIdsVersion_;
    notifyListeners();
}

void GeometryProvider::toggleStationVisibility(const std::string& id)
{
    hiddenStationIds.toggle(id);
    ++hiddenStationIdsVersion_;
    notifyListeners();
}

void GeometryProvider::toggleBiarcVisibility(const std::string& id)
{
    hiddenBiarcIds.toggle(id);
    ++hiddenBiarcIdsVersion_;
    notifyListeners();
}

void GeometryProvider::toggleCollectionVisibility(const std::string& id)
{
    hiddenCollectionIds.toggle(id);
    ++hiddenCollectionIdsVersion_;
    notifyListeners();
}

void GeometryProvider::toggleImageVisibility(const std::string& id)
{
    hiddenImageIds.toggle(id);
    ++hiddenImageIdsVersion_;
    notifyListeners();
}

void GeometryProvider::toggleStubVisibility(const Point& a, const Point& b)
{
    hiddenStubs.toggle(StubKey{a, b});
    ++hiddenStubsVersion_;
    notifyListeners();
}

void GeometryProvider::toggleArcVisibility(const JunctionKey& key)
{
    hiddenArcs.toggle(key);
    ++hiddenArcsVersion_;
    notifyListeners();
}

void GeometryProvider::setStubZIndex(const Point& a, const Point& b, std::int64_t z)
{
    // There is no counter to raise: set gives the map a new stamp, even when z is the value
    // already stored.
    stubZIndices.set(StubKey{a, b}, z);
    notifyListeners();
}

void GeometryProvider::setArcZIndex(const JunctionKey& key, std::int64_t z)
{
    arcZIndices.set(key, z);
    notifyListeners();
}

void GeometryProvider::toggleSegmentSelectionLock(const std::string& id)
{
    selectionLockedSegmentIds.toggle(id);
    // Segments, stations and images share this counter, so a reader cannot tell from it which kind
    // of lock changed.
    ++selectionLockVersion_;
    notifyListeners();
}

void GeometryProvider::toggleStationSelectionLock(const std::string& id)
{
    selectionLockedStationIds.toggle(id);
    ++selectionLockVersion_;
    notifyListeners();
}

void GeometryProvider::toggleImageSelectionLock(const std::string& id)
{
    selectionLockedImageIds.toggle(id);
    ++selectionLockVersion_;
    notifyListeners();
}

// Each point is looked up once, against its old position, so moves do not chain: with A to B and B
// to C, a stub end at A lands on B, not C.
void GeometryProvider::remapOffsets(const std::unordered_map<Point, Point, PointHash>& mapping)
{
    if (mapping.empty())
        return;
    auto map = [&mapping](const Point& p) {
        auto found = mapping.find(p);
        return found == mapping.end() ? p : found->second;
    };
    // The neighbours are ordered again: a moved neighbour may have passed the other one.
    auto mapJunction = [&map](const JunctionKey& key) { return JunctionKey::make(map(key.corner), map(key.a), map(key.b)); };
    auto mapStub = [&map](const StubKey& key) { return StubKey{map(key.a), map(key.b)}; };

    // Only what a move changed is replaced: an unchanged map keeps its content stamp and an unchanged set its
    // counter, so the caches keyed on them survive a move that touches no corner or stub.
    JunctionZIndexMap arcs;
    // If two corners land on the same key, the later entry's z wins at the earlier one's place: 2
    // and then 5 leaves 5.
    for (const auto& [key, z] : arcZIndices)
        arcs.set(mapJunction(key), z);
    bool changed = false;
    if (!(arcs == arcZIndices)) {
        arcZIndices = std::move(arcs);
        changed = true;
    }

    JunctionKeySet hidden;
    for (const JunctionKey& key : hiddenArcs)
        hidden.insert(mapJunction(key));
    if (!(hidden == hiddenArcs)) {
        hiddenArcs = std::move(hidden);
        ++hiddenArcsVersion_;
        changed = true;
    }

    StubZIndexMap stubs;
    for (const auto& [key, z] : stubZIndices)
        stubs.set(mapStub(key), z);
    if (!(stubs == stubZIndices)) {
        stubZIndices = std::move(stubs);
        changed = true;
    }

    StubKeySet hiddenStubKeys;
    for (const StubKey& key : hiddenStubs)
        hiddenStubKeys.insert(mapStub(key));
    // This comparison includes order, unlike the one in hydrate, so the same keys in another order
    // raise the counter too.
    if (!(hiddenStubKeys == hiddenStubs)) {
        hiddenStubs = std::move(hiddenStubKeys);
        ++hiddenStubsVersion_;
        changed = true;
    }
    // Notifies at most once, after all four containers are done, so no listener sees corners moved
    // but stubs not.
    if (changed)
        notifyListeners();
}

} // namespace vel
