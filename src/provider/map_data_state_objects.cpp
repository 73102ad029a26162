// Canvas objects, collections and the scene tree, prefabs, scripts and prefab instances in the store.

#include "provider/map_data_state.h"

#include "core/debug_log.h"
#include "core/id.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/functions/canvas_object_geometry.h"
#include "models/functions/hierarchy.h"
#include "provider/geometry_state.h"
#include "provider/valid_text.h"
#include "scripting/lua_run_state.h"
#include "scripting/prefab_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace vel {

namespace {

CanvasObjectFrame frameOf(const CanvasObjectData& object)
{
    return {object.position, object.width, object.height, object.anchorX, object.anchorY, object.rotation};
}

// Linear search that returns a shared pointer by value, so the record stays alive for the caller
// even when the list's slot is replaced meanwhile. The return type is spelled out because return
// item and return nullptr would deduce two different types.
template <class List, class Id>
auto findById(const List& list, const Id& id) -> typename List::value_type
{
    for (const auto& item : list)
        if (item->id == id)
            return item;
    return nullptr;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Non-finite numbers would make the document unsavable: they never enter it.
void requireFinite(std::initializer_list<double> values, const char* operation)
{
    for (double v : values)
        if (!std::isfinite(v))
            throw std::invalid_argument(std::string(operation) + ": coordinates and sizes must be finite numbers");
}

// Throws std::invalid_argument when one of the numbers is NaN or infinite. Callers run it before
// they write to canvasObjects, so a rejected object leaves the store as it was.
void requireFiniteObject(const CanvasObjectData& o)
{
    requireFinite({o.position.x, o.position.y, o.width, o.height, o.anchorX, o.anchorY, o.rotation, o.opacity},
        "canvas object");
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Canvas objects

CanvasObjectPtr MapDataProvider::canvasObjectWithId(const CanvasObjectPtr& object, const std::string& id)
{
    CanvasObjectData::CommonChanges changes;
    changes.id = id;
    return object->copyWithCommon(changes);
}

CanvasObjectPtr MapDataProvider::canvasObjectWithName(const CanvasObjectPtr& object, const std::string& name)
{
    CanvasObjectData::CommonChanges changes;
    changes.name = name;
    return object->copyWithCommon(changes);
}

CanvasObjectPtr MapDataProvider::canvasObjectWithPosition(const CanvasObjectPtr& object, const Point& position)
{
    CanvasObjectData::CommonChanges changes;
    changes.position = position;
    return object->copyWithCommon(changes);
}

std::vector<CanvasObjectPtr> MapDataProvider::offsetCanvasObjectZ(const std::vector<CanvasObjectPtr>& objects,
    std::int64_t dz)
{
    if (dz == 0)
        return objects;
    std::vector<CanvasObjectPtr> out;
    out.reserve(objects.size());
    for (const auto& object : objects) {
        CanvasObjectData::CommonChanges changes;
        // Saturates: a script's z-index and the instance's may each be anywhere in the range.
        std::int64_t z = 0;
        // dz isn't zero here, and a sum can only leave the range in the direction of dz, so its
        // sign picks the limit: 9223372036854775800 plus 100 becomes 9223372036854775807.
        if (__builtin_add_overflow(object->zIndex, dz, &z))
            z = dz > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        changes.zIndex = z;
        out.push_back(object->copyWithCommon(changes));
    }
    return out;
}

std::vector<CanvasObjectPtr> MapDataProvider::translateCanvasObjects(const std::vector<CanvasObjectPtr>& objects,
    const Point& delta)
{
    if (delta.x == 0.0 && delta.y == 0.0)
        return objects;
    std::vector<CanvasObjectPtr> out;
    out.reserve(objects.size());
    for (const auto& object : objects)
        out.push_back(canvasObjectWithPosition(object, object->position + delta));
    return out;
}

std::optional<Rect> MapDataProvider::canvasObjectBounds(const std::vector<CanvasObjectPtr>& objects)
{
    if (objects.empty())
        return std::nullopt;
    // Starts from the first box, because a rectangle at zero could pull the union towards the
    // origin. Boxes from 10 to 20 and from 15 to 40 give 10 to 40.
    Rect bounds = canvasObjectBoundingBox(frameOf(*objects.front()));
    for (std::size_t i = 1; i < objects.size(); ++i) {
        const Rect r = canvasObjectBoundingBox(frameOf(*objects[i]));
        bounds.left = std::min(bounds.left, r.left);
        bounds.top = std::min(bounds.top, r.top);
        bounds.right = std::max(bounds.right, r.right);
        bounds.bottom = std::max(bounds.bottom, r.bottom);
    }
    return bounds;
}

void MapDataProvider::addCanvasObject(const CanvasObjectPtr& object)
{
    requireFiniteObject(*object);
    const CanvasObjectPtr valid = withValidText(object);
    // An object that brings an id keeps it, so references to it hold; only an empty id is replaced
    // by a generated one, prefixed by the object's kind.
    canvasObjects.push_back(valid->id.empty() ? canvasObjectWithId(valid, generateId(canvasObjectIdPrefix(valid->kind())))
                                              : valid);
    notifyListeners();
}

void MapDataProvider::updateCanvasObjectAt(std::int64_t index, const CanvasObjectPtr& object)
{
    // An index outside the list is ignored, and this comes before the number check, so such a call
    // doesn't throw even for a non-finite object.
    if (index < 0 || static_cast<std::uint64_t>(index) >= canvasObjects.size())
        return;
    requireFiniteObject(*object);
    canvasObjects[static_cast<std::size_t>(index)] = withValidText(object);
    notifyListeners();
}

void MapDataProvider::renameCanvasObjectAt(std::int64_t index, const std::string& name)
{
    if (index < 0 || static_cast<std::uint64_t>(index) >= canvasObjects.size())
        return;
    auto& slot = canvasObjects[static_cast<std::size_t>(index)];
    slot = canvasObjectWithName(slot, validUtf8(name));
    notifyListeners();
}

// Appends a copy of each object and returns the new ids in the same order. objects must not be
// canvasObjects itself, since push_back may move the list that the loop walks.
std::vector<std::string> MapDataProvider::duplicateCanvasObjectsInPlace(const std::vector<CanvasObjectPtr>& objects)
{
    std::vector<std::string> ids;
    ids.reserve(objects.size());
    for (const auto& object : objects) {
        const std::string id = generateId(canvasObjectIdPrefix(object->kind()));
        // The copy gets a fresh id and is shifted by 10 on both axes, so it doesn't hide the
        // original: 40, 60 becomes 50, 70.
        canvasObjects.push_back(canvasObjectWithPosition(canvasObjectWithId(object, id), object->position + Point{10, 10}));
        ids.push_back(id);
    }
    notifyListeners();
    return ids;
}

// ---------------------------------------------------------------------------------------------------------
// Collections and the scene tree

bool MapDataProvider::collectionExists(const std::string& id) const
{
    return findById(collections, id) != nullptr;
}

bool MapDataProvider::collectionIsPrefabMaster(const std::string& id) const
{
    return std::any_of(prefabs.begin(), prefabs.end(), [&](const PrefabPtr& p) { return p->masterCollectionId == id; });
}

std::string MapDataProvider::addCollection(const std::optional<std::string>& parentId)
{
    DefaultNameCounter names("Collection");
    for (const auto& c : collections)
        names.scan(c->name);
    auto collection = std::make_shared<CollectionData>();
    collection->id = generateId("col");
    collection->name = names.next();
    collections.push_back(collection);
    // Without a parent no entry is written, which parentIn reads as the top level.
    if (parentId)
        collectionParentOf.set(collection->id, *parentId);
    notifyListeners();
    return collection->id;
}

void MapDataProvider::renameCollection(const std::string& id, const std::string& name)
{
    for (auto& c : collections)
        if (c->id == id) {
            c = c->copyWith(validUtf8(name));
            notifyListeners();
            return;
        }
}

// Deletes the collection but keeps its contents, which move up one level: with B inside A and C
// inside B, deleting B leaves C inside A. If B lay at the top level, C moves there.
void MapDataProvider::deleteCollection(const std::string& id)
{
    std::optional<std::string> parent;
    if (const auto* entry = collectionParentOf.find(id))
        parent = *entry;
    for (ParentMap* map : {&stationParentOf, &segmentParentOf, &collectionParentOf, &imageParentOf, &scriptParentOf}) {
        // The keys are gathered first and written afterwards, so the map isn't changed while the
        // loop walks it.
        std::vector<std::string> children;
        for (const auto& [key, value] : *map)
            if (value && *value == id)
                children.push_back(key);
        for (const auto& key : children)
            map->set(key, parent);
    }
    collectionParentOf.erase(id);
    collections.erase(std::remove_if(collections.begin(), collections.end(), [&](const CollectionPtr& c) { return c->id == id; }),
        collections.end());
    notifyListeners();
}

// Shared by the four kinds of item that can't contain collections, which is why it has no cycle
// check; reparentCollection does its own. A parent id that names no collection leaves everything
// as it is, and no parent at all moves the item to the top level.
void MapDataProvider::reparentInto(ParentMap& map, const std::string& itemId, const std::optional<std::string>& parentId)
{
    if (parentId && !collectionExists(*parentId))
        return;
    map.set(itemId, parentId);
    notifyListeners();
}

void MapDataProvider::reparentStation(const std::string& id, const std::optional<std::string>& parentId)
{
    reparentInto(stationParentOf, id, parentId);
}

void MapDataProvider::reparentSegment(const std::string& id, const std::optional<std::string>& parentId)
{
    reparentInto(segmentParentOf, id, parentId);
}

void MapDataProvider::reparentImage(const std::string& id, const std::optional<std::string>& parentId)
{
    reparentInto(imageParentOf, id, parentId);
}

void MapDataProvider::reparentScript(const std::string& id, const std::optional<std::string>& parentId)
{
    reparentInto(scriptParentOf, id, parentId);
}

void MapDataProvider::reparentCollection(const std::string& id, const std::optional<std::string>& parentId)
{
    if (parentId && !collectionExists(*parentId))
        return;
    const std::optional<std::string> parentKey = parentId ? std::optional<std::string>("c:" + *parentId) : std::nullopt;
    // If B lies inside A, moving A into B would close a loop, cut both off from the top level and
    // leave a walk up the parents without an end.
    if (wouldCreateCycle(parentKey, "c:" + id, sceneParentMap()))
        return;
    collectionParentOf.set(id, parentId);
    notifyListeners();
}

namespace {
// A missing entry and an entry without a value both mean the top level, and both come back as
// nullopt.
std::optional<std::string> parentIn(const ParentMap& map, const std::string& id)
{
    const auto* entry = map.find(id);
    return entry ? *entry : std::nullopt;
}
} // namespace

std::optional<std::string> MapDataProvider::parentOfStation(const std::string& id) const { return parentIn(stationParentOf, id); }
std::optional<std::string> MapDataProvider::parentOfSegment(const std::string& id) const { return parentIn(segmentParentOf, id); }
std::optional<std::string> MapDataProvider::parentOfCollection(const std::string& id) const { return parentIn(collectionParentOf, id); }
std::optional<std::string> MapDataProvider::parentOfImage(const std::string& id) const { return parentIn(imageParentOf, id); }
std::optional<std::string> MapDataProvider::parentOfScript(const std::string& id) const { return parentIn(scriptParentOf, id); }

// Maps scene items to their parents under prefixed keys. The reference points into the cache: the
// next call may rebuild it and drop the old map, so don't keep it across edits. Though const, the
// method updates sceneObjects_, the cache and the stamps.
const SceneParentMap& MapDataProvider::sceneParentMap() const
{
    // Read per frame by the explorer and hit tests. It depends on the five parent maps and the exposed
    // prefab instances only, so it is kept across every edit that leaves those alone: the maps' stamps
    // say whether they changed, a pointer walk over the canvas objects whether an instance did.
    const std::array<std::uint64_t, 5> stamps{stationParentOf.stamp(), segmentParentOf.stamp(),
        collectionParentOf.stamp(), imageParentOf.stamp(), scriptParentOf.stamp()};
    const auto exposesChildren = [](const CanvasObjectPtr& object) {
        return object && object->kind() == CanvasObjectKind::prefabInstance
            && static_cast<const PrefabInstanceObjectData&>(*object).exposeChildren;
    };
    const RecordListChange change = sceneObjects_.changeTo(canvasObjects);
    bool instancesChanged = false;
    // Indices in removed refer to the list seen at the last call, so they are read before apply
    // replaces it; those in added refer to canvasObjects.
    for (const std::size_t i : change.removed)
        instancesChanged = instancesChanged || exposesChildren(sceneObjects_.records()[i]);
    for (const std::size_t i : change.added)
        instancesChanged = instancesChanged || exposesChildren(canvasObjects[i]);
    // Runs before the early return, so that the next comparison starts from this list even when
    // the cache is kept. The two callbacks have nothing to do here.
    sceneObjects_.apply(canvasObjects, change, [](std::uint32_t) {}, [](std::uint32_t) {});
    // All three must hold: a map was built, no exposed instance came or went, and the five stamps
    // equal those of the last build.
    if (sceneParentMapCache_ && !instancesChanged && stamps == sceneParentStamps_)
        return *sceneParentMapCache_;

    auto map = std::make_shared<SceneParentMap>();
    // The prefix keeps equal ids from different maps apart. A stored parent gets c: whatever the
    // map, since these maps hold collections as parents.
    const std::pair<const ParentMap*, const char*> sources[] = {{&stationParentOf, "s:"}, {&segmentParentOf, "g:"},
        {&collectionParentOf, "c:"}, {&imageParentOf, "i:"}, {&scriptParentOf, "x:"}};
    for (const auto& [source, prefix] : sources)
        for (const auto& [key, value] : *source)
            map->set(prefix + key, value ? std::optional<std::string>("c:" + *value) : std::nullopt);
    // Runs after the parent maps, so for a child of an exposed instance the instance takes the
    // place of a collection: child k of instance p ends up as i:k under i:p.
    for (const auto& object : canvasObjects) {
        if (!exposesChildren(object))
            continue;
        const auto& instance = static_cast<const PrefabInstanceObjectData&>(*object);
        for (const auto& child : instance.generatedChildIds)
            map->set("i:" + child, "i:" + instance.id);
    }
    sceneParentMapCache_ = std::move(map);
    sceneParentStamps_ = stamps;
    return *sceneParentMapCache_;
}

std::vector<CanvasObjectPtr> MapDataProvider::canvasObjectsUnderCollection(const std::string& id) const
{
    // Grows the set of nested collections until a pass adds none, since the map may list a child
    // before its parent. For A holding B holding C, with C visited first, the first pass adds B,
    // the second C and the third nothing. A further pass needs a new member, so even a loop in the
    // map can't keep it going.
    std::unordered_set<std::string> members{id};
    for (bool added = true; added;) {
        added = false;
        for (const auto& [key, value] : collectionParentOf)
            if (value && members.count(*value) && members.insert(key).second)
                added = true;
    }
    std::vector<CanvasObjectPtr> out;
    for (const auto& object : canvasObjects) {
        const auto* entry = imageParentOf.find(object->id);
        if (entry && *entry && members.count(**entry))
            out.push_back(object);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// Prefabs and scripts

void MapDataProvider::adoptScriptIntoMaster(const std::optional<std::string>& scriptId, const std::string& masterId)
{
    // Moves the script under the prefab's master collection. Nothing happens without a script id,
    // or when the script or the collection doesn't exist. No notification is sent here; addPrefab
    // and setPrefabScript send theirs afterwards.
    if (!scriptId || !findById(scripts, *scriptId) || !collectionExists(masterId))
        return;
    scriptParentOf.set(*scriptId, masterId);
}

std::string MapDataProvider::addPrefab(const std::string& masterCollectionId, const std::optional<std::string>& scriptId)
{
    DefaultNameCounter names("Prefab");
    for (const auto& p : prefabs)
        names.scan(p->name);
    auto prefab = std::make_shared<PrefabData>();
    prefab->id = generateId("prefab");
    prefab->name = names.next();
    prefab->masterCollectionId = masterCollectionId;
    prefab->scriptId = scriptId;
    prefabs.push_back(prefab);
    adoptScriptIntoMaster(scriptId, masterCollectionId);
    notifyListeners();
    return prefab->id;
}

void MapDataProvider::renamePrefab(const std::string& id, const std::string& name)
{
    for (auto& p : prefabs)
        if (p->id == id) {
            PrefabData::Changes changes;
            changes.name = validUtf8(name);
            p = p->copyWith(changes);
            notifyListeners();
            return;
        }
}

bool MapDataProvider::deletePrefab(const std::string& id)
{
    // An instance on the canvas blocks the deletion, since regenerating it would fail without its
    // prefab. The master collection and the script are left in place either way.
    for (const auto& object : canvasObjects)
        if (const auto instance = asPrefabInstance(object); instance && instance->prefabId == id)
            return false;
    prefabs.erase(std::remove_if(prefabs.begin(), prefabs.end(), [&](const PrefabPtr& p) { return p->id == id; }), prefabs.end());
    notifyListeners();
    return true;
}

void MapDataProvider::setPrefabScript(const std::string& prefabId, const std::optional<std::string>& scriptId)
{
    for (auto& p : prefabs) {
        if (p->id != prefabId)
            continue;
        PrefabData::Changes changes;
        if (scriptId)
            changes.scriptId = *scriptId;
        else
            changes.clearScriptId = true;
        p = p->copyWith(changes);
        adoptScriptIntoMaster(scriptId, p->masterCollectionId);
        notifyListeners();
        // Comes after the new record is stored, because regeneratePrefabInstance looks the prefab
        // up in the store. When the script was cleared, the instances are stamped from the master
        // collection instead.
        regenerateAllInstancesOfPrefab(prefabId);
        return;
    }
}

std::string MapDataProvider::addScript(const std::optional<std::string>& parentId, const std::string& source)
{
    DefaultNameCounter names("Script");
    for (const auto& s : scripts)
        names.scan(s->name);
    auto script = std::make_shared<ScriptData>();
    script->id = generateId("script");
    script->name = names.next();
    script->source = validUtf8(source);
    scripts.push_back(script);
    if (parentId)
        scriptParentOf.set(script->id, *parentId);
    notifyListeners();
    return script->id;
}

void MapDataProvider::renameScript(const std::string& id, const std::string& name)
{
    for (auto& s : scripts)
        if (s->id == id) {
            ScriptData::Changes changes;
            changes.name = validUtf8(name);
            s = s->copyWith(changes);
            notifyListeners();
            return;
        }
}

void MapDataProvider::updateScriptSource(const std::string& id, const std::string& source)
{
    for (auto& s : scripts)
        if (s->id == id) {
            ScriptData::Changes changes;
            changes.source = validUtf8(source);
            s = s->copyWith(changes);
            notifyListeners();
            regenerateAllInstancesUsingScript(id);
            return;
        }
}

bool MapDataProvider::scriptIsInUseByPrefabWithInstances(const std::string& id) const
{
    // Works in two steps, prefabs using the script and then instances of those prefabs, so that
    // the canvas is walked once. A prefab without instances doesn't count as use.
    std::unordered_set<std::string> users;
    for (const auto& p : prefabs)
        if (p->scriptId && *p->scriptId == id)
            users.insert(p->id);
    if (users.empty())
        return false;
    return std::any_of(canvasObjects.begin(), canvasObjects.end(), [&](const CanvasObjectPtr& object) {
        const auto instance = asPrefabInstance(object);
        return instance && users.count(instance->prefabId);
    });
}

bool MapDataProvider::deleteScript(const std::string& id)
{
    if (scriptIsInUseByPrefabWithInstances(id))
        return false;
    scripts.erase(std::remove_if(scripts.begin(), scripts.end(), [&](const ScriptPtr& s) { return s->id == id; }), scripts.end());
    scriptParentOf.erase(id);
    // The prefabs still using the script have no instances. Their reference is cleared so that a
    // later instance is stamped from the master instead of failing on a script that doesn't exist.
    for (auto& p : prefabs)
        if (p->scriptId && *p->scriptId == id) {
            PrefabData::Changes changes;
            changes.clearScriptId = true;
            p = p->copyWith(changes);
        }
    notifyListeners();
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Prefab instances

std::vector<std::shared_ptr<const PrefabInstanceObjectData>> MapDataProvider::prefabInstances() const
{
    std::vector<std::shared_ptr<const PrefabInstanceObjectData>> out;
    for (const auto& object : canvasObjects)
        if (auto instance = asPrefabInstance(object))
            out.push_back(std::move(instance));
    return out;
}

// Returns the record as it is now. Updates put a new record in its slot, so a caller holding this
// one keeps the values from before, which the generation methods rely on.
std::shared_ptr<const PrefabInstanceObjectData> MapDataProvider::instanceById(const std::string& id) const
{
    for (const auto& object : canvasObjects)
        if (object->id == id)
            if (auto instance = asPrefabInstance(object))
                return instance;
    return nullptr;
}

std::int64_t MapDataProvider::instanceIndex(const std::string& id) const
{
    for (std::size_t i = 0; i < canvasObjects.size(); ++i)
        if (canvasObjects[i]->id == id && canvasObjects[i]->kind() == CanvasObjectKind::prefabInstance)
            return static_cast<std::int64_t>(i);
    return -1;
}

// Replaces the instance's record with what change returns, and reports whether the instance was
// found. It doesn't notify, so that callers can combine several changes; change must return an
// instance with the same id, or later lookups miss it.
bool MapDataProvider::updateInstance(const std::string& id,
    const std::function<CanvasObjectPtr(const PrefabInstanceObjectData&)>& change)
{
    const std::int64_t index = instanceIndex(id);
    if (index < 0)
        return false;
    auto& slot = canvasObjects[static_cast<std::size_t>(index)];
    slot = change(static_cast<const PrefabInstanceObjectData&>(*slot));
    return true;
}

std::string MapDataProvider::nextPrefabInstanceName() const
{
    DefaultNameCounter names("Instance");
    for (const auto& object : canvasObjects)
        if (object->kind() == CanvasObjectKind::prefabInstance)
            names.scan(object->name);
    return names.next();
}

std::string MapDataProvider::addPrefabInstance(const std::string& prefabId, const Point& position,
    std::optional<SizeF> size, std::optional<double> anchorX, std::optional<double> anchorY)
{
    auto instance = std::make_shared<PrefabInstanceObjectData>();
    instance->id = generateId("prefabinst");
    instance->name = nextPrefabInstanceName();
    instance->prefabId = prefabId;
    instance->position = position;
    // Without a size the instance starts at 100 by 100, and without anchors its position is its
    // centre.
    instance->width = size ? size->width : 100.0;
    instance->height = size ? size->height : 100.0;
    instance->anchorX = anchorX.value_or(0.5);
    instance->anchorY = anchorY.value_or(0.5);
    requireFiniteObject(*instance);
    canvasObjects.push_back(instance);
    notifyListeners();
    // Has to follow push_back, because generation finds the instance by id. It may replace the
    // stored record; the local one still exists and supplies the id returned.
    regeneratePrefabInstance(instance->id);
    return instance->id;
}

void MapDataProvider::renamePrefabInstance(const std::string& id, const std::string& name)
{
    if (updateInstance(id, [&](const PrefabInstanceObjectData& i) { return i.copyWith({.common = {.name = validUtf8(name)}}); }))
        notifyListeners();
}

void MapDataProvider::resizePrefabInstance(const std::string& id, SizeF size)
{
    requireFinite({size.width, size.height}, "resizePrefabInstance");
    if (updateInstance(id, [&](const PrefabInstanceObjectData& i) { return i.copyWith({.common = {.width = size.width, .height = size.height}}); }))
        notifyListeners();
}

void MapDataProvider::setPrefabInstanceAnchor(const std::string& id, double anchorX, double anchorY,
    const std::optional<Point>& position)
{
    // A missing position is checked as 0.0, which passes, and stays missing in the change below.
    requireFinite({anchorX, anchorY, position ? position->x : 0.0, position ? position->y : 0.0}, "setPrefabInstanceAnchor");
    if (updateInstance(id, [&](const PrefabInstanceObjectData& i) {
            return i.copyWith({.common = {.position = position, .anchorX = anchorX, .anchorY = anchorY}});
        }))
        notifyListeners();
}

void MapDataProvider::setPrefabInstanceExposeChildren(const std::string& id, bool expose)
{
    // An equal flag returns early and sends no notification. A changed one makes the next
    // sceneParentMap call rebuild, as the children gain or lose the instance as their parent.
    const auto instance = instanceById(id);
    if (!instance || instance->exposeChildren == expose)
        return;
    updateInstance(id, [&](const PrefabInstanceObjectData& i) { return i.copyWith({.exposeChildren = expose}); });
    notifyListeners();
}

void MapDataProvider::setPrefabInstanceParamValues(const std::string& id, const json::Value& values)
{
    // The values are stored before regeneration, which reads them from the record rather than from
    // an argument.
    if (!updateInstance(id, [&](const PrefabInstanceObjectData& i) { return i.copyWith({.paramValuesJson = withValidText(values)}); }))
        return;
    notifyListeners();
    regeneratePrefabInstance(id);
}

void MapDataProvider::setPrefabInstancePrefabId(const std::string& id, const std::string& prefabId)
{
    if (!instanceById(id))
        return;
    // Removes the old prefab's children first. regeneratePrefabInstance returns at once when the
    // new prefab id is empty, and they would otherwise stay on the canvas.
    updatePrefabInstanceGeneration(id, {});
    updateInstance(id, [&](const PrefabInstanceObjectData& i) { return i.copyWith({.prefabId = prefabId}); });
    notifyListeners();
    regeneratePrefabInstance(id);
}

void MapDataProvider::setPrefabInstanceZIndex(const std::string& id, std::int64_t z)
{
    const auto instance = instanceById(id);
    if (!instance || instance->zIndex == z)
        return;
    // The children move by the same amount, which keeps their layers relative to the instance:
    // raising it from 3 to 10 takes a child from 5 to 12.
    const std::int64_t dz = z - instance->zIndex;
    const std::unordered_set<std::string> children(instance->generatedChildIds.begin(), instance->generatedChildIds.end());
    for (auto& object : canvasObjects) {
        if (!children.count(object->id))
            continue;
        CanvasObjectData::CommonChanges changes;
        // Saturates: a script's z-index and the instance's may each be anywhere in the range.
        std::int64_t z = 0;
        if (__builtin_add_overflow(object->zIndex, dz, &z))
            z = dz > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        changes.zIndex = z;
        object = object->copyWithCommon(changes);
    }
    updateInstance(id, [&](const PrefabInstanceObjectData& i) { return i.copyWith({.common = {.zIndex = z}}); });
    notifyListeners();
}

namespace {

// Where an instance's generated children lie, when they still lie together in their order (they were
// appended so): found by comparing ids up to them, not by hashing every object's id.
std::optional<std::size_t> childRunStart(const std::vector<CanvasObjectPtr>& objects,
                                         const std::vector<std::string>& childIds)
{
    if (childIds.empty())
        return std::nullopt;
    const auto first = std::find_if(objects.begin(), objects.end(),
                                    [&childIds](const CanvasObjectPtr& o) { return o->id == childIds.front(); });
    // The length test has to precede std::equal, which reads as many objects as there are ids:
    // with 10 objects and a run starting at index 7, three children just fit and four don't.
    if (first == objects.end() || static_cast<std::size_t>(objects.end() - first) < childIds.size()
        || !std::equal(childIds.begin(), childIds.end(), first,
                       [](const std::string& id, const CanvasObjectPtr& o) { return o->id == id; }))
        return std::nullopt;
    return static_cast<std::size_t>(first - objects.begin());
}

// Replaces each generated child by change(child).
void changeGeneratedChildren(std::vector<CanvasObjectPtr>& objects, const std::vector<std::string>& childIds,
                             const std::function<CanvasObjectPtr(const CanvasObjectPtr&)>& change)
{
    // While the children lie in one run, walking that run is enough. change may return a new
    // record but must keep its id, as the instance's list goes by ids.
    if (const auto start = childRunStart(objects, childIds)) {
        for (std::size_t i = *start; i < *start + childIds.size(); ++i)
            objects[i] = change(objects[i]);
        return;
    }
    // Reached when the children were reordered, mixed with other objects or partly deleted. Ids
    // that match nothing are simply passed over.
    const std::unordered_set<std::string> children(childIds.begin(), childIds.end());
    for (CanvasObjectPtr& object : objects)
        if (children.count(object->id))
            object = change(object);
}

void eraseGeneratedChildren(std::vector<CanvasObjectPtr>& objects, const std::vector<std::string>& childIds)
{
    if (childIds.empty())
        return;
    if (const auto start = childRunStart(objects, childIds)) {
        const auto first = objects.begin() + static_cast<std::ptrdiff_t>(*start);
        objects.erase(first, first + static_cast<std::ptrdiff_t>(childIds.size()));
        return;
    }
    const std::unordered_set<std::string> children(childIds.begin(), childIds.end());
    objects.erase(std::remove_if(objects.begin(), objects.end(),
                                 [&children](const CanvasObjectPtr& o) { return children.count(o->id) != 0; }),
                  objects.end());
}

} // namespace

void MapDataProvider::movePrefabInstance(const std::string& id, const Point& position)
{
    const auto instance = instanceById(id);
    if (!instance)
        return;
    requireFinite({position.x, position.y}, "movePrefabInstance");
    movePrefabInstanceInternal(*instance, position);
    notifyListeners();
}

// Moves the instance and carries its children along by the same delta, without regenerating or
// notifying. When it goes from 10, 10 to 30, 15, a child at 12, 20 goes to 32, 25.
void MapDataProvider::movePrefabInstanceInternal(const PrefabInstanceObjectData& instance, const Point& position)
{
    const Point delta = position - instance.position;
    // These copies and delta are taken first because updateInstance replaces the stored record,
    // and instance may be a reference to it.
    const std::vector<std::string> children = instance.generatedChildIds;
    const std::string id = instance.id;
    updateInstance(id, [&](const PrefabInstanceObjectData& i) { return i.copyWith({.common = {.position = position}}); });
    if (delta.x == 0.0 && delta.y == 0.0)
        return;
    changeGeneratedChildren(canvasObjects, children,
                            [&delta](const CanvasObjectPtr& o) { return canvasObjectWithPosition(o, o->position + delta); });
}

void MapDataProvider::deletePrefabInstance(const std::string& id, GeometryProvider& geometry)
{
    const auto instance = instanceById(id);
    if (!instance)
        return;
    // Children and instance are erased in one step, so no child is left without the instance that
    // lists it.
    std::unordered_set<std::string> doomed(instance->generatedChildIds.begin(), instance->generatedChildIds.end());
    doomed.insert(instance->id);
    if (eraseCanvasObjects(doomed, geometry))
        geometry.markChanged();
    notifyListeners();
}

// ---------------------------------------------------------------------------------------------------------
// Generation

PrefabGenerator& MapDataProvider::prefabGenerator() const
{
    return services().prefabs ? *services().prefabs : programPrefabGenerator();
}

// Builds the children anew from the prefab, either by its script or by stamping the master
// collection's objects. Apart from the early return for an unknown instance or an empty prefab id,
// each path ends in updatePrefabInstanceGeneration, directly or through failPrefabGeneration, so
// the old children are replaced or removed. instance is a snapshot and keeps its values while the
// store changes.
void MapDataProvider::regeneratePrefabInstance(const std::string& id)
{
    const auto instance = instanceById(id);
    if (!instance || instance->prefabId.empty())
        return;
    const PrefabPtr prefab = findById(prefabs, instance->prefabId);
    if (!prefab) {
        failPrefabGeneration(id, "points at prefab " + instance->prefabId + ", which doesn't exist");
        return;
    }
    if (!collectionExists(prefab->masterCollectionId)) {
        failPrefabGeneration(id, "prefab " + quoted(prefab->name) + " points at master collection " +
                prefab->masterCollectionId + ", which doesn't exist");
        return;
    }
    const SizeF size{instance->width, instance->height};
    if (!prefab->scriptId) {
        const auto objects = stampableObjectsUnder(prefab->masterCollectionId, id);
        const auto outcome = prefabGenerator().stampPrefabInstance(objects, size, instance->paramValuesJson,
            instance->anchorX, instance->anchorY);
        // A failed stamp drops its objects and takes the failure path, whereas a script's error is
        // passed on together with whatever objects came with it.
        if (outcome.errorMessage) {
            failPrefabGeneration(id, *outcome.errorMessage);
            return;
        }
        updatePrefabInstanceGeneration(id, outcome.objects, {.size = outcome.size, .anchorX = outcome.anchorX, .anchorY = outcome.anchorY});
        return;
    }
    const ScriptPtr script = findById(scripts, *prefab->scriptId);
    if (!script) {
        failPrefabGeneration(id, "prefab " + quoted(prefab->name) + " points at script " + *prefab->scriptId +
                ", which doesn't exist");
        return;
    }
    const auto outcome = prefabGenerator().generatePrefabInstance(instance->position, customFonts, metroLines,
        instance->paramValuesJson, script->source, size, instance->anchorX, instance->anchorY);
    // Sliding is off because the generator was given the instance's position, and its objects are
    // taken where it put them. The error may be empty, which clears an earlier one.
    updatePrefabInstanceGeneration(id, outcome.objects,
        {.size = outcome.size, .anchorX = outcome.anchorX, .anchorY = outcome.anchorY,
            .errorMessage = outcome.errorMessage, .slideChildrenIntoPlace = false});
}

// Swaps the instance's children for objects and then brings the record in line: size, position,
// anchors, child ids and error. It notifies once, at the end. An empty list is allowed, and this
// is how setPrefabInstancePrefabId and failPrefabGeneration clear an instance.
void MapDataProvider::updatePrefabInstanceGeneration(const std::string& id, std::vector<CanvasObjectPtr> objects,
    const PrefabGenerationOptions& options)
{
    const auto instance = instanceById(id);
    if (!instance)
        return;
    // A script's text may be any bytes.
    for (CanvasObjectPtr& object : objects)
        object = withValidText(object);
    // The old children go before the new ones arrive, so an id that occurs in both lists removes
    // only the old object.
    eraseGeneratedChildren(canvasObjects, instance->generatedChildIds);

    const double ax = options.anchorX.value_or(instance->anchorX);
    const double ay = options.anchorY.value_or(instance->anchorY);
    const Rect frame = canvasObjectBoundingBox({instance->position, options.size ? options.size->width : instance->width,
        options.size ? options.size->height : instance->height, ax, ay, instance->rotation});
    const bool slide = options.slideChildrenIntoPlace;
    if (slide && !objects.empty()) {
        // The box exists because objects isn't empty. Content starting at 5, 5 in a frame at 80,
        // 90 moves by 75, 85, so their top left corners meet.
        const Rect content = *canvasObjectBounds(objects);
        objects = translateCanvasObjects(objects, frame.topLeft() - content.topLeft());
    }
    // Measured after the slide, since the size and position set below must describe where the
    // children finally lie.
    const std::optional<Rect> bounds = canvasObjectBounds(objects);
    // The children's z-indices count relative to the instance: 2 in an instance at 10 is stored as
    // 12. objects still supplies the ids further down, which the shift doesn't change.
    const auto shifted = offsetCanvasObjectZ(objects, instance->zIndex);
    // Appended in order and in one run, which is what childRunStart looks for.
    canvasObjects.insert(canvasObjects.end(), shifted.begin(), shifted.end());

    PrefabInstanceObjectData::Changes changes;
    if (slide) {
        // After a slide the instance shrinks or grows to fit its content; with no children it
        // takes the given size, or keeps its own.
        if (bounds) {
            changes.common.width = bounds->width();
            changes.common.height = bounds->height();
            // The position names the anchor point, not the corner: a box at 80, 90 measuring 40 by
            // 20 gives 100, 100 with both anchors at 0.5, and 80, 90 with both at 0.
            changes.common.position = bounds->topLeft() + Point{bounds->width() * ax, bounds->height() * ay};
        } else if (options.size) {
            changes.common.width = options.size->width;
            changes.common.height = options.size->height;
        }
    } else if (options.size) {
        changes.common.width = options.size->width;
        changes.common.height = options.size->height;
    }
    changes.common.anchorX = options.anchorX;
    changes.common.anchorY = options.anchorY;
    std::vector<std::string> childIds;
    childIds.reserve(objects.size());
    for (const auto& o : objects)
        childIds.push_back(o->id);
    changes.generatedChildIds = std::move(childIds);
    // A generation that succeeds clears the error of an earlier one.
    if (options.errorMessage)
        changes.errorMessage = options.errorMessage;
    else
        changes.clearError = true;
    // Looks the index up afresh, since the erase and insert above may have moved the instance.
    updateInstance(id, [&](const PrefabInstanceObjectData& i) { return i.copyWith(changes); });
    notifyListeners();
}

// Leaves the instance without children but keeps it on the canvas with the message, its size and
// position unchanged.
void MapDataProvider::failPrefabGeneration(const std::string& id, const std::string& message)
{
    debugLog("prefab instance " + id + " failed to generate: " + message);
    updatePrefabInstanceGeneration(id, {}, {.errorMessage = message});
}

// Collects the master's objects in canvas order but leaves out nested instances along with the
// children they generated, which are recognised by the ids their instance lists.
std::vector<CanvasObjectPtr> MapDataProvider::stampableObjectsUnder(const std::string& masterId,
    const std::string& instanceId) const
{
    auto objects = canvasObjectsUnderCollection(masterId);
    std::unordered_set<std::string> nested;
    for (const auto& object : objects)
        if (const auto instance = asPrefabInstance(object)) {
            nested.insert(instance->id);
            nested.insert(instance->generatedChildIds.begin(), instance->generatedChildIds.end());
        }
    if (nested.empty())
        return objects;
    debugLog("prefab instance " + instanceId + " is stamping a master that contains " + std::to_string(nested.size()) +
        " object(s) belonging to a nested prefab instance - skipping those, nested instances aren't stampable");
    objects.erase(std::remove_if(objects.begin(), objects.end(), [&](const CanvasObjectPtr& o) { return nested.count(o->id) != 0; }),
        objects.end());
    return objects;
}

namespace {

// Regenerates the instances in order; once one fails on the time budget, the rest (which run the same
// source) take its failure without running: a runaway script would cost its whole budget per instance.
void regenerateSharingOneSource(MapDataProvider& store, const std::vector<std::string>& ids)
{
    // One notification for the batch, not one per instance.
    MapDataProvider::NotifyBatch batch(store);
    // Holds the message of the first timeout and so doubles as the flag that stops further runs.
    // Other errors leave it empty, and the next instance still runs.
    std::optional<std::string> timedOut;
    for (const auto& id : ids) {
        if (timedOut) {
            // failPrefabGeneration logs without checking for the instance, so one that is gone is
            // passed over here.
            if (store.instanceById(id))
                store.failPrefabGeneration(id, *timedOut);
            continue;
        }
        store.regeneratePrefabInstance(id);
        // The outcome is read from the stored record because regeneratePrefabInstance returns
        // nothing; a pointer taken before the run would show the old error.
        if (const auto instance = store.instanceById(id);
            instance && instance->errorMessage && isTimeBudgetMessage(*instance->errorMessage))
            timedOut = instance->errorMessage;
    }
}

} // namespace

void MapDataProvider::regenerateAllInstancesOfPrefab(const std::string& prefabId)
{
    // Ids are gathered before anything runs, since a regeneration erases from and appends to
    // canvasObjects and would upset a loop over it.
    std::vector<std::string> ids;
    for (const auto& object : canvasObjects)
        if (const auto instance = asPrefabInstance(object); instance && instance->prefabId == prefabId)
            ids.push_back(instance->id);
    regenerateSharingOneSource(*this, ids);
}

void MapDataProvider::regenerateAllInstancesUsingScript(const std::string& scriptId)
{
    // The instances of the first prefab using the script, then those of the next: one batch of one source.
    std::vector<std::string> ids;
    for (const auto& p : prefabs)
        if (p->scriptId && *p->scriptId == scriptId)
            for (const auto& object : canvasObjects)
                if (const auto instance = asPrefabInstance(object); instance && instance->prefabId == p->id)
                    ids.push_back(instance->id);
    regenerateSharingOneSource(*this, ids);
}

std::unordered_set<std::string> MapDataProvider::nonExposedPrefabInstanceGeneratedChildIds() const
{
    std::unordered_set<std::string> out;
    for (const auto& object : canvasObjects)
        if (const auto instance = asPrefabInstance(object); instance && !instance->exposeChildren)
            out.insert(instance->generatedChildIds.begin(), instance->generatedChildIds.end());
    return out;
}

std::unordered_set<std::string> MapDataProvider::generatedChildIdsOfHiddenInstances(
    const std::unordered_set<std::string>& hiddenIds) const
{
    std::unordered_set<std::string> out;
    if (hiddenIds.empty())
        return out;
    // hiddenIds is matched against instances only; the id of another hidden object adds nothing.
    for (const auto& object : canvasObjects)
        if (const auto instance = asPrefabInstance(object); instance && hiddenIds.count(instance->id))
            out.insert(instance->generatedChildIds.begin(), instance->generatedChildIds.end());
    return out;
}

} // namespace vel
