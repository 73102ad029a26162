#include "provider/geometry_state.h"

#include <utility>

namespace vel {

void GeometryProvider::bumpAllKinds()
{
    ++hiddenSegmentIdsVersion_;
    ++hiddenStationIdsVersion_;
    ++hiddenStubsVersion_;
    ++hiddenArcsVersion_;
    ++hiddenBiarcIdsVersion_;
    ++hiddenCollectionIdsVersion_;
    ++hiddenImageIdsVersion_;
    ++selectionLockVersion_;
}

void GeometryProvider::hydrate(GeometryDocumentState state)
{
    static_cast<GeometryDocumentState&>(*this) = std::move(state);
    hiddenBiarcIds.clear();
    bumpAllKinds();
    notifyListeners();
}

void GeometryProvider::reset()
{
    hydrate({});
}

void GeometryProvider::toggleSegmentVisibility(const std::string& id)
{
    hiddenSegmentIds.toggle(id);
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

    JunctionZIndexMap arcs;
    for (const auto& [key, z] : arcZIndices)
        arcs.set(mapJunction(key), z);
    arcZIndices = std::move(arcs);

    JunctionKeySet hidden;
    for (const JunctionKey& key : hiddenArcs)
        hidden.insert(mapJunction(key));
    hiddenArcs = std::move(hidden);

    StubZIndexMap stubs;
    for (const auto& [key, z] : stubZIndices)
        stubs.set(mapStub(key), z);
    stubZIndices = std::move(stubs);

    StubKeySet hiddenStubKeys;
    for (const StubKey& key : hiddenStubs)
        hiddenStubKeys.insert(mapStub(key));
    hiddenStubs = std::move(hiddenStubKeys);

    ++hiddenArcsVersion_;
    ++hiddenStubsVersion_;
    notifyListeners();
}

} // namespace vel
