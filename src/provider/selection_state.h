#pragma once

#include "core/change_notifier.h"
#include "core/id_set.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

namespace vel {

// The ids that still exist after the document was replaced, by kind.
struct ExistingIds {
    std::unordered_set<std::string> collectionIds;
    std::unordered_set<std::string> canvasObjectIds;
    std::unordered_set<std::string> nodeIds;
    std::unordered_set<std::string> prefabIds;
    std::unordered_set<std::string> scriptIds;
    std::unordered_set<std::string> segmentIds;
    std::unordered_set<std::string> stationIds;
};

// What the user has selected: ids only, never checked against the document. "Image" stands for any
// canvas object. The set getters hand out shared snapshots that never change under their reader.
class SelectionProvider : public RevisionNotifier {
public:
    using ObjectPickCallback = std::function<void(const std::string&)>;

    // By value (a reference count, not a copy of the ids), so a loop over the result stays valid while
    // its body changes the selection.
    IdSet selectedStationIds() const { return stations_; }
    IdSet selectedSegmentIds() const { return segments_; }
    IdSet selectedNodeIds() const { return nodes_; }
    IdSet selectedImageIds() const { return images_; }

    // The only selected id of that kind; nothing when none or several are selected.
    std::optional<std::string> selectedStationId() const { return only(stations_); }
    std::optional<std::string> selectedSegmentId() const { return only(segments_); }
    std::optional<std::string> selectedNodeId() const { return only(nodes_); }
    std::optional<std::string> selectedImageId() const { return only(images_); }

    const std::optional<std::string>& selectedCollectionId() const { return collectionId_; }
    const std::optional<std::string>& selectedScriptId() const { return scriptId_; }
    const std::optional<std::string>& selectedPrefabId() const { return prefabId_; }
    // The kind of object a running pick wants ("script" or "prefab"); nothing while no pick runs.
    const std::optional<std::string>& objectPickTarget() const { return objectPickTarget_; }
    bool nodesSelectable() const { return nodesSelectable_; }
    bool segmentsSelectable() const { return segmentsSelectable_; }
    bool stationsSelectable() const { return stationsSelectable_; }

    // An id selects just that object and closes the open items; nothing empties only the own kind.
    void selectStation(const std::optional<std::string>& id);
    void selectSegment(const std::optional<std::string>& id);
    void selectNode(const std::optional<std::string>& id);
    void selectImage(const std::optional<std::string>& id);

    void toggleStationSelection(const std::string& id);
    void toggleSegmentSelection(const std::string& id);
    void toggleNodeSelection(const std::string& id);
    void toggleImageSelection(const std::string& id);

    void setMultiSelection(IdSet nodeIds, IdSet segmentIds, IdSet stationIds, IdSet imageIds = {});

    // Everything selected and open at one moment, to be put back whole later.
    struct Snapshot {
        IdSet stations, segments, nodes, images;
        std::optional<std::string> collectionId, scriptId, prefabId;
    };
    Snapshot snapshot() const;
    void restore(const Snapshot& snapshot);
    void clearSelection();

    void selectCollection(const std::optional<std::string>& id);
    void selectScript(const std::optional<std::string>& id);
    void selectPrefab(const std::optional<std::string>& id);
    void closeCollection();
    void closeScript();
    void closePrefab();

    // Starting a pick drops the callback of one already running, uncalled.
    void beginObjectPick(std::string target, ObjectPickCallback callback);
    // Ends the pick and notifies, then hands the id to the callback (when a pick ran).
    void completeObjectPick(const std::string& pickedId);
    void cancelObjectPick();

    void onStationDeleted(const std::string& id);
    void onSegmentDeleted(const std::string& id);
    void onNodeDeleted(const std::string& id);
    void onImageDeleted(const std::string& id);
    // Drops the deleted stations and segments; notifies once, when the selection changed.
    void onTrackDeleted(const std::unordered_set<std::string>& stationIds, const std::unordered_set<std::string>& segmentIds);

    // Drops ids and open items that no longer exist; notifies once, and only when something went.
    void pruneToExisting(const ExistingIds& existing);

    void toggleNodesSelectable();
    void toggleSegmentsSelectable();
    void toggleStationsSelectable();

private:
    enum class Kind { station, segment, node, image };
    enum class Item { collection, script, prefab };

    static std::optional<std::string> only(const IdSet& ids);
    IdSet& setOf(Kind kind);
    std::optional<std::string>& itemOf(Item item);
    void selectOne(Kind kind, const std::optional<std::string>& id);
    void toggle(Kind kind, const std::string& id);
    void openItem(Item item, const std::optional<std::string>& id);
    void closeItem(Item item);
    void removeDeleted(Kind kind, const std::string& id);
    void closeItems();
    void clearSets();

    IdSet stations_;
    IdSet segments_;
    IdSet nodes_;
    IdSet images_;
    std::optional<std::string> collectionId_;
    std::optional<std::string> scriptId_;
    std::optional<std::string> prefabId_;
    std::optional<std::string> objectPickTarget_;
    ObjectPickCallback objectPickCallback_;
    bool nodesSelectable_ = true;
    bool segmentsSelectable_ = true;
    bool stationsSelectable_ = true;
};

} // namespace vel
