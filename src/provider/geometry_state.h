#pragma once

#include "core/change_notifier.h"
#include "core/insertion_ordered.h"
#include "core/point.h"
#include "models/document_containers.h"
#include "models/junction_key.h"
#include "models/map_document_state.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vel {

// Per-map state beside the segments, stations and objects: corner and stub z-indices, what is hidden, and
// what cannot be selected on the canvas. The sets and maps are open for direct edits by the document
// store; whoever edits them directly calls markChanged(). Renderers compare the counters, not the sets.
// Toggles of many items hold a NotifyBatch so that they notify once.
class GeometryProvider : public RevisionNotifier, public GeometryDocumentState {
public:
    // Kept in memory only: every hydrate shows all biarcs again.
    StringSet hiddenBiarcIds;

    std::int64_t hiddenSegmentIdsVersion() const { return hiddenSegmentIdsVersion_; }
    std::int64_t hiddenStationIdsVersion() const { return hiddenStationIdsVersion_; }
    std::int64_t hiddenStubsVersion() const { return hiddenStubsVersion_; }
    std::int64_t hiddenArcsVersion() const { return hiddenArcsVersion_; }
    std::int64_t hiddenBiarcIdsVersion() const { return hiddenBiarcIdsVersion_; }
    std::int64_t hiddenCollectionIdsVersion() const { return hiddenCollectionIdsVersion_; }
    std::int64_t hiddenImageIdsVersion() const { return hiddenImageIdsVersion_; }
    std::int64_t selectionLockVersion() const { return selectionLockVersion_; }

    // For callers that edited the sets or maps directly.
    void markChanged() { notifyListeners(); }

    // Replaces (never merges) the document state; shows every biarc again.
    void hydrate(GeometryDocumentState state);
    // Empties everything (a new map).
    void reset();

    void toggleSegmentVisibility(const std::string& id);
    void toggleStationVisibility(const std::string& id);
    void toggleBiarcVisibility(const std::string& id);
    void toggleCollectionVisibility(const std::string& id);
    void toggleImageVisibility(const std::string& id);
    void toggleStubVisibility(const Point& a, const Point& b);
    void toggleArcVisibility(const JunctionKey& key);

    void setStubZIndex(const Point& a, const Point& b, std::int64_t z);
    void setArcZIndex(const JunctionKey& key, std::int64_t z);

    void toggleSegmentSelectionLock(const std::string& id);
    void toggleStationSelectionLock(const std::string& id);
    void toggleImageSelectionLock(const std::string& id);

    // Moves the keys of corners and stubs after points moved (old position -> new position).
    void remapOffsets(const std::unordered_map<Point, Point, PointHash>& mapping);

private:
    std::int64_t hiddenSegmentIdsVersion_ = 0;
    std::int64_t hiddenStationIdsVersion_ = 0;
    std::int64_t hiddenStubsVersion_ = 0;
    std::int64_t hiddenArcsVersion_ = 0;
    std::int64_t hiddenBiarcIdsVersion_ = 0;
    std::int64_t hiddenCollectionIdsVersion_ = 0;
    std::int64_t hiddenImageIdsVersion_ = 0;
    std::int64_t selectionLockVersion_ = 0;
};

} // namespace vel
