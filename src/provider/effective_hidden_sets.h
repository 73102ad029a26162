#pragma once

// What the map shows as hidden: the geometry state's hidden sets, plus what lies under a hidden collection
// and the generated children of hidden prefab instances. The canvas and the offscreen view capture read
// the same sets.

#include "models/document_containers.h"

namespace vel {

class GeometryProvider;
class MapDataProvider;

class EffectiveHiddenSets {
public:
    EffectiveHiddenSets() = default;
    // The sets may point at the object's own members.
    EffectiveHiddenSets(const EffectiveHiddenSets&) = delete;
    EffectiveHiddenSets& operator=(const EffectiveHiddenSets&) = delete;

    // Works the sets out again from the current state.
    void refresh(const GeometryProvider& geometry, const MapDataProvider& map);
    bool ready() const { return stations_ != nullptr; }

    // Each is the geometry state's own set when nothing is added to it, else a set of this object, in
    // document order after the geometry state's own members. Valid until the next refresh or until the
    // geometry state changes.
    const StringSet& stations() const { return *stations_; }
    const StringSet& segments() const { return *segments_; }
    const StringSet& canvasObjects() const { return *canvasObjects_; }

private:
    const StringSet* stations_ = nullptr;
    const StringSet* segments_ = nullptr;
    const StringSet* canvasObjects_ = nullptr;
    StringSet ownStations_, ownSegments_, ownCanvasObjects_;
};

} // namespace vel
