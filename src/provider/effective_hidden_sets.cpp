/*
 * Works out which stations, segments and canvas objects show as hidden, and points each of the
 * three sets at the geometry state's own set or at an owned copy. refresh starts from the ids
 * hidden directly, adds hidden biarcs to the segments and generated children to the canvas
 * objects, then adds what lies under hidden collections. A set with nothing to add is borrowed,
 * not copied, so the geometry provider must outlive its use. The pointers start out null, so
 * refresh must run before a set is read.
 */
#include "provider/effective_hidden_sets.h"

#include "models/functions/hierarchy.h"
#include "models/functions/scene_key.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"

#include <string_view>
#include <unordered_set>
#include <vector>

namespace vel {

namespace {

// `base` plus the ids (in the order given) that lie under a hidden collection.
StringSet withCollectionCascade(const GeometryProvider& geometry, const MapDataProvider& map,
                                const std::vector<const std::string*>& idsInOrder, const StringSet& base,
                                std::string (*sceneKey)(std::string_view))
{
    const SceneParentMap& parentOf = map.sceneParentMap();
    StringSet hiddenKeys;
    for (const std::string& id : geometry.hiddenCollectionIds)
        hiddenKeys.insert(SceneKey::forCollection(id));
    StringSet result = base;
    for (const std::string* id : idsInOrder) {
        if (result.contains(*id))
            continue;
        // The whole chain is searched, so nesting counts: an item in collection B, itself inside
        // A, is hidden when only A is.
        for (const std::string& ancestor : ancestorChain(sceneKey(*id), parentOf)) {
            if (hiddenKeys.contains(ancestor)) {
                result.insert(*id);
                break;
            }
        }
    }
    return result;
}

} // namespace

void EffectiveHiddenSets::refresh(const GeometryProvider& g, const MapDataProvider& map)
{
    const bool cascade = !g.hiddenCollectionIds.empty();

    if (!cascade) {
        stations_ = &g.hiddenStationIds;
    } else {
        std::vector<const std::string*> ids;
        ids.reserve(map.stations.size());
        for (const StationDataPtr& s : map.stations)
            ids.push_back(&s->id);
        ownStations_ = withCollectionCascade(g, map, ids, g.hiddenStationIds, &SceneKey::forStation);
        stations_ = &ownStations_;
    }

    const StringSet* segmentBase = &g.hiddenSegmentIds;
    if (!g.hiddenBiarcIds.empty()) {
        ownSegments_ = g.hiddenSegmentIds;
        for (const std::string& id : g.hiddenBiarcIds)
            ownSegments_.insert(id);
        // With s1 hidden as a segment and b1 as a biarc, the base is now {s1, b1}; without hidden
        // biarcs no copy is made.
        segmentBase = &ownSegments_;
    }
    if (!cascade) {
        segments_ = segmentBase;
    } else {
        std::vector<const std::string*> ids;
        ids.reserve(map.segments.size());
        for (const SegmentPtr& s : map.segments)
            ids.push_back(&s->id());
        // segmentBase may point at ownSegments_ itself, so the result is built as a separate set
        // and replaces the member only once it is complete.
        StringSet cascaded = withCollectionCascade(g, map, ids, *segmentBase, &SceneKey::forSegment);
        ownSegments_ = std::move(cascaded);
        segments_ = &ownSegments_;
    }

    std::unordered_set<std::string> generated;
    if (!g.hiddenImageIds.empty()) {
        std::unordered_set<std::string> hidden(g.hiddenImageIds.begin(), g.hiddenImageIds.end());
        // Only instances hidden by their own id are looked up here; the cascade below deals with
        // hidden collections.
        generated = map.generatedChildIdsOfHiddenInstances(hidden);
    }
    const StringSet* objectBase = &g.hiddenImageIds;
    if (!generated.empty()) {
        ownCanvasObjects_ = g.hiddenImageIds;
        // Document order, so the set's order never follows a hash.
        for (const CanvasObjectPtr& object : map.canvasObjects) {
            if (generated.contains(object->id))
                ownCanvasObjects_.insert(object->id);
        }
        objectBase = &ownCanvasObjects_;
    }
    if (!cascade) {
        canvasObjects_ = objectBase;
    } else {
        std::vector<const std::string*> ids;
        ids.reserve(map.canvasObjects.size());
        for (const CanvasObjectPtr& object : map.canvasObjects)
            ids.push_back(&object->id);
        StringSet cascaded = withCollectionCascade(g, map, ids, *objectBase, &SceneKey::forImage);
        ownCanvasObjects_ = std::move(cascaded);
        canvasObjects_ = &ownCanvasObjects_;
    }
}

} // namespace vel
