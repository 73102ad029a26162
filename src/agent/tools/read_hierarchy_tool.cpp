/*
 * Builds the map's grouping tree as one flat JSON list and hands it to the model as text. Parents
 * are resolved first, into a map from scene key to parent key; then nodes are gathered kind by
 * kind under the same keys, sorted into child lists per parent, and walked from the root. A node's
 * own fields are fixed when it is gathered, while its "parent" is added only during the walk.
 * Since output comes from that walk, only nodes linked to the root through gathered parents appear
 * in it.
 */
#include "agent/tools/read_hierarchy_tool.h"

#include "agent/tools/agent_tool.h"
#include "json/write.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/functions/scene_key.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"

#include <unordered_map>
#include <unordered_set>

namespace vel {

namespace {

using Fields = std::vector<json::Member>;

// A gathered object before its place in the tree is known. The map holding it is keyed by scene
// key, while the id here is the plain object id that goes into the output, both as the node's "id"
// and as its children's "parent".
struct Node {
    std::string id;
    Fields fields; // without "parent"
    // Decides which of the two child lists the node joins, and so whether it is listed before or
    // after its siblings; set for collections, prefabs and prefab instances.
    bool container = false;
};

// Starts the field list with the three keys shared by every node; callers append their own after
// these.
Fields head(const std::string& id, std::string_view kind, const std::string& name)
{
    return {{"id", id}, {"kind", kind}, {"name", name}};
}

// Writes only departures from the default, so a missing "visible" means shown and a missing
// "selectionLocked" means selectable. Collections and prefabs pass false for the lock and
// therefore never carry that key.
void flags(Fields& fields, bool hidden, bool locked)
{
    if (hidden)
        fields.push_back({"visible", false});
    if (locked)
        fields.push_back({"selectionLocked", true});
}

} // namespace

json::Value buildSceneHierarchy(const MapDataProvider& map, const GeometryProvider& geometry)
{
    const SceneParentMap& sceneParents = map.sceneParentMap();

    // A prefab's master collection is shown as the prefab itself.
    std::unordered_map<std::string, std::string> masterOf;
    for (const PrefabPtr& prefab : map.prefabs)
        if (prefab)
            masterOf[SceneKey::forCollection(prefab->masterCollectionId)] = SceneKey::forPrefab(prefab->id);
    // Swaps a parent that is a master collection for its prefab and leaves other parents as they
    // are. If prefab P has master collection M, a station whose parent is M's key comes out under
    // P's key. One lookup is enough, because the result is a prefab key and the map is keyed by
    // collection keys.
    const auto throughMasters = [&](const std::optional<std::string>& parent) -> std::optional<std::string> {
        if (!parent)
            return std::nullopt;
        const auto it = masterOf.find(*parent);
        return it != masterOf.end() ? it->second : *parent;
    };
    std::unordered_map<std::string, std::optional<std::string>> parentOf;
    // Upper bound of the entries: one per stored parent plus one per prefab.
    parentOf.reserve(sceneParents.size() + map.prefabs.size());
    for (const auto& [key, parent] : sceneParents)
        parentOf[key] = throughMasters(parent);
    // A prefab takes the place of its master collection, so its parent is the master's parent.
    // This runs after the loop above so that it replaces whatever entry that loop may have made
    // under the prefab's own key. The parent goes through the same swap, which puts a master
    // nested in another prefab's master under that other prefab.
    for (const PrefabPtr& prefab : map.prefabs) {
        if (!prefab)
            continue;
        const std::optional<std::string>* masterParent = sceneParents.find(SceneKey::forCollection(prefab->masterCollectionId));
        parentOf[SceneKey::forPrefab(prefab->id)] = masterParent ? throughMasters(*masterParent) : std::nullopt;
    }
    // A key with no entry and a key stored without a parent give the same answer: the object is at
    // the root.
    const auto parentKey = [&](const std::string& key) -> std::optional<std::string> {
        const auto it = parentOf.find(key);
        return it != parentOf.end() ? it->second : std::nullopt;
    };

    std::vector<std::string> order;
    std::unordered_map<std::string, Node> nodes;
    // The first node under a key wins and a later duplicate is dropped. The key joins the order
    // list only when the node was inserted, so the list and the map hold the same keys. The key is
    // copied into the map because it is still needed for the list.
    const auto collect = [&](std::string key, Node node) {
        if (nodes.emplace(key, std::move(node)).second)
            order.push_back(std::move(key));
    };

    long long ungroupedStations = 0;
    for (const StationDataPtr& s : map.stations) {
        if (!s)
            continue;
        std::string key = SceneKey::forStation(s->id);
        // Tested before any fields are built, so a map full of free stations costs only a lookup
        // for each of them.
        if (!parentKey(key)) {
            ++ungroupedStations;
            continue;
        }
        Fields fields = head(s->id, "station", s->name);
        flags(fields, geometry.hiddenStationIds.contains(s->id), geometry.selectionLockedStationIds.contains(s->id));
        collect(std::move(key), {s->id, std::move(fields)});
    }
    long long ungroupedSegments = 0;
    for (const SegmentPtr& g : map.segments) {
        if (!g)
            continue;
        std::string key = SceneKey::forSegment(g->id());
        if (!parentKey(key)) {
            ++ungroupedSegments;
            continue;
        }
        Fields fields = head(g->id(), segmentKindName(*g), g->name());
        flags(fields, geometry.hiddenSegmentIds.contains(g->id()), geometry.selectionLockedSegmentIds.contains(g->id()));
        collect(std::move(key), {g->id(), std::move(fields)});
    }
    for (const CollectionPtr& c : map.collections) {
        // The prefab gathered below stands for its master collection, and the master's children
        // already point to the prefab. Listing the master too would show the same group twice.
        if (!c || map.collectionIsPrefabMaster(c->id))
            continue;
        Fields fields = head(c->id, "collection", c->name);
        flags(fields, geometry.hiddenCollectionIds.contains(c->id), false);
        collect(SceneKey::forCollection(c->id), {c->id, std::move(fields), true});
    }
    for (const PrefabPtr& p : map.prefabs) {
        if (!p || !map.collectionExists(p->masterCollectionId))
            continue;
        Fields fields = head(p->id, "prefab", p->name);
        // A prefab has no hidden state of its own here; it is read from its master collection.
        flags(fields, geometry.hiddenCollectionIds.contains(p->masterCollectionId), false);
        if (p->scriptId)
            fields.push_back({"scriptId", *p->scriptId});
        collect(SceneKey::forPrefab(p->id), {p->id, std::move(fields), true});
    }
    // Kept beyond this loop, because the scripts further down gather their errors from the same
    // list.
    const std::vector<std::shared_ptr<const PrefabInstanceObjectData>> instances = map.prefabInstances();
    for (const auto& i : instances) {
        Fields fields = head(i->id, "prefabInstance", i->name);
        fields.insert(fields.end(), {{"x", i->position.x},
                                     {"y", i->position.y},
                                     {"width", i->width},
                                     {"height", i->height},
                                     {"anchorX", i->anchorX},
                                     {"anchorY", i->anchorY},
                                     {"zIndex", static_cast<long long>(i->zIndex)}});
        flags(fields, geometry.hiddenImageIds.contains(i->id), geometry.selectionLockedImageIds.contains(i->id));
        // Written for both values, unlike the flags, so a missing key never has to be interpreted.
        fields.push_back({"exposeChildren", i->exposeChildren});
        if (!i->prefabId.empty())
            fields.push_back({"prefabId", i->prefabId});
        if (i->errorMessage)
            fields.push_back({"errorMessage", *i->errorMessage});
        collect(SceneKey::forImage(i->id), {i->id, std::move(fields), true});
    }
    const std::unordered_set<std::string> unexposed = map.nonExposedPrefabInstanceGeneratedChildIds();
    for (const CanvasObjectPtr& o : map.canvasObjects) {
        // Prefab instances were gathered above with their extra fields. They share the image key
        // with the other canvas objects, so the kind has to be tested here rather than left to the
        // key.
        if (!o || o->kind() == CanvasObjectKind::prefabInstance || unexposed.contains(o->id))
            continue;
        Fields fields = head(o->id, canvasObjectKindForModel(o->kind()), o->name);
        flags(fields, geometry.hiddenImageIds.contains(o->id), geometry.selectionLockedImageIds.contains(o->id));
        collect(SceneKey::forImage(o->id), {o->id, std::move(fields)});
    }
    for (const ScriptPtr& x : map.scripts) {
        if (!x)
            continue;
        // A script is linked to its errors in two steps: the prefabs that name it, then the
        // instances of those prefabs. A prefab without a script matches none.
        std::unordered_set<std::string> prefabsUsing;
        for (const PrefabPtr& p : map.prefabs)
            if (p && p->scriptId == x->id)
                prefabsUsing.insert(p->id);
        json::Array errors;
        // Repeats are dropped and the order of first appearance is kept: instances failing with
        // "a", "b" and "a" give ["a", "b"].
        std::unordered_set<std::string> seen;
        for (const auto& i : instances)
            if (i->errorMessage && prefabsUsing.contains(i->prefabId) && seen.insert(*i->errorMessage).second)
                errors.emplace_back(*i->errorMessage);
        Fields fields = head(x->id, "script", x->name);
        if (!errors.empty())
            fields.push_back({"generationErrors", json::Value::array(std::move(errors))});
        collect(SceneKey::forScript(x->id), {x->id, std::move(fields)});
    }

    // Child lists in collection order, containers first; the root's key is the empty text (no scene key is).
    std::unordered_map<std::string, std::vector<const std::string*>> containers, others;
    // The child lists point at the strings inside the order list, so nothing may be added to that
    // list from here on: growing it could move the strings and leave the pointers dangling.
    for (const std::string& key : order) {
        const std::string parent = parentKey(key).value_or(std::string());
        (nodes.at(key).container ? containers : others)[parent].push_back(&key);
    }
    // Returns a list of its own for the frame to keep. Within each half the gathering order holds:
    // collections, prefabs, instances, then stations, segments, canvas objects, scripts.
    const auto childrenOf = [&](const std::string& parent) {
        std::vector<const std::string*> children;
        if (const auto it = containers.find(parent); it != containers.end())
            children = it->second;
        if (const auto it = others.find(parent); it != others.end())
            children.insert(children.end(), it->second.begin(), it->second.end());
        return children;
    };

    // Depth first, on a stack of its own: a deep chain of collections must not exhaust the call stack.
    json::Array tree;
    // One open level of the walk: the node whose children are being listed, those children, and
    // how far the listing has got.
    struct Frame {
        const std::string* parent; // null at the root
        std::vector<const std::string*> children;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({nullptr, childrenOf(std::string())});
    // Each key sits in exactly one child list, so no node is visited twice, and a ring of parents
    // is never entered from the root. With collection A holding station s, and label t at the
    // root, the output is A, s with parent A, then t.
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.children.size()) {
            stack.pop_back();
            continue;
        }
        // Copied out of the frame and advanced before the push below, which may move the stack's
        // storage and invalidate the frame reference. The key itself lives in the order list and
        // stays valid.
        const std::string* key = frame.children[frame.next++];
        const Node& node = nodes.at(*key);
        Fields fields = node.fields;
        if (frame.parent)
            fields.push_back({"parent", nodes.at(*frame.parent).id});
        tree.push_back(json::Value::objectWithUniqueKeys(std::move(fields)));
        // Pushed at once, so a node's descendants come out before its next sibling. A leaf gets an
        // empty frame that is popped on the next turn.
        stack.push_back({key, childrenOf(*key)});
    }

    Fields result{{"tree", json::Value::array(std::move(tree))}};
    // Zero counts are left out, so a missing key means none.
    if (ungroupedStations > 0)
        result.push_back({"ungroupedStations", ungroupedStations});
    if (ungroupedSegments > 0)
        result.push_back({"ungroupedSegments", ungroupedSegments});
    if (!map.customFonts.empty()) {
        json::Array fonts;
        for (const CustomFontPtr& font : map.customFonts)
            if (font)
                fonts.push_back(json::Value::objectWithUniqueKeys({{"id", font->id}, {"name", font->name}, {"format", font->format}}));
        result.push_back({"customFonts", json::Value::array(std::move(fonts))});
    }
    return json::Value::objectWithUniqueKeys(std::move(result));
}

// The model chooses between this tool and read_scene by this text, and it names result keys such
// as errorMessage, generationErrors and customFonts; renaming one in the builder means changing it
// here too.
json::Value ReadHierarchyTool::schema() const
{
    return toolSchema(
        "read_hierarchy",
        "Return the scene tree of the map - the same grouping the user's Explorer panel shows, containers first: "
          "collections, prefabs, prefab instances, images, text labels, decorated boxes, render targets and "
          "scripts, with each node's kind, name, parent, visibility and selection lock. Prefab script generation "
          "errors are included on failing prefab instances (errorMessage) and on scripts with failing live "
          "instances (generationErrors). Free-floating stations/segments (the common case) are NOT repeated here, "
          "only counted (ungroupedStations/ungroupedSegments) - call read_scene for their ids and geometry. The "
          "map's custom fonts are listed under customFonts: a text label's fontFamily takes either a built-in name "
          "(Inter, Roboto, Montserrat, Work Sans, Rubik, Space Grotesk, Geist) or one of these fonts' id (not its "
          "name). Use this tool for grouping/nesting and for object kinds read_scene doesn't cover at all "
          "(collections, prefabs, prefab instances, images, scripts).");
}

// Takes no arguments and keeps nothing between calls: the whole tree is rebuilt each time.
UiFuture<AgentToolResult> ReadHierarchyTool::run(AgentToolContext& context, const json::Value&)
{
    return readyResult(json::write(buildSceneHierarchy(context.mapData, context.geometry)));
}

} // namespace vel
