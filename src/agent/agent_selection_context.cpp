/*
 * Builds the bracketed one-line note on the current selection. describeSelection asks the
 * selection for one kind of id after another in a fixed order, looks names up in the map's lists
 * and collects one phrase per group or object, then joins the phrases with "; ". Real ids are
 * written beside the names, because the reader of the note needs them to act on the objects.
 * Nothing is kept between calls, and both the selection and the map are only read.
 */
#include "agent/agent_selection_context.h"

#include "models/canvas_objects/prefab_instance_object_data.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace vel {

namespace {

using NameOf = std::function<std::optional<std::string>(const std::string& id)>;

std::string quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

// Gives the count first, then the ids, each followed by its quoted name if one is found. Ids a and
// b, where only b is named Mid, come out as: 2 stations (a, b "Mid"). The plural is formed by
// adding an s, so kind must be a noun that allows it.
std::string describeMany(const std::string& kind, const std::vector<std::string>& ids, const NameOf& nameOf)
{
    std::string items;
    for (const std::string& id : ids) {
        if (!items.empty())
            items += ", ";
        // An empty nameOf marks a kind without names; calling it untested would throw
        // std::bad_function_call.
        const std::optional<std::string> name = nameOf ? nameOf(id) : std::nullopt;
        items += name ? id + " " + quoted(*name) : id;
    }
    return std::to_string(ids.size()) + " " + kind + (ids.size() == 1 ? "" : "s") + " (" + items + ")";
}

// With a name the id moves into brackets, as in: prefab "Sign" (p1). Without one it follows the
// kind directly: prefab p1.
std::string describeOne(const std::string& kind, const std::string& id, const std::optional<std::string>& name,
                        const std::optional<std::string>& suffix = std::nullopt)
{
    std::string part = name ? kind + " " + quoted(*name) + " (" + id + ")" : kind + " " + id;
    if (suffix)
        part += " - " + *suffix;
    return part;
}

// Linear search, first match wins. An id that is not in the list gives none, so the callers still
// describe it by its id alone.
template <typename List>
std::optional<std::string> nameIn(const List& list, const std::string& id)
{
    for (const auto& item : list)
        if (item->id == id)
            return item->name;
    return std::nullopt;
}

// Goes from the script to its prefabs and from those to their instances, since the error sits on
// the instance, which is matched by its prefabId. Each distinct message is kept once, in the order
// met: three instances failing alike add one entry.
std::vector<std::string> errorsForScript(const MapDataProvider& map, const std::string& scriptId)
{
    std::vector<std::string> prefabIds;
    for (const auto& prefab : map.prefabs)
        if (prefab->scriptId == scriptId)
            prefabIds.push_back(prefab->id);
    std::vector<std::string> errors;
    if (prefabIds.empty())
        return errors;
    for (const auto& instance : map.prefabInstances())
        if (instance->errorMessage && std::find(prefabIds.begin(), prefabIds.end(), instance->prefabId) != prefabIds.end() &&
            std::find(errors.begin(), errors.end(), *instance->errorMessage) == errors.end())
            errors.push_back(*instance->errorMessage);
    return errors;
}

std::vector<std::string> idsOf(const IdSet& set)
{
    return std::vector<std::string>(set.begin(), set.end());
}

} // namespace

std::optional<std::string> describeSelection(const SelectionProvider& selection, const MapDataProvider& map)
{
    std::vector<std::string> parts;
    if (const IdSet stations = selection.selectedStationIds(); !stations.empty())
        parts.push_back(describeMany("station", idsOf(stations),
                                     [&](const std::string& id) { return nameIn(map.stations, id); }));
    if (const IdSet segments = selection.selectedSegmentIds(); !segments.empty())
        parts.push_back(describeMany("segment", idsOf(segments), nullptr));
    // These ids cover prefab instances as well as plain canvas objects, so they are split:
    // instances get a phrase each, the rest share one.
    if (const IdSet objects = selection.selectedImageIds(); !objects.empty()) {
        std::vector<std::shared_ptr<const PrefabInstanceObjectData>> instances;
        for (const auto& instance : map.prefabInstances())
            if (objects.contains(instance->id))
                instances.push_back(instance);
        std::vector<std::string> others;
        // Whatever matched no instance lands here, even an id the map no longer holds, so no
        // selected id is dropped from the note.
        for (const std::string& id : objects)
            if (std::none_of(instances.begin(), instances.end(), [&](const auto& i) { return i->id == id; }))
                others.push_back(id);
        if (!others.empty())
            parts.push_back(describeMany("canvas object", others,
                                         [&](const std::string& id) { return nameIn(map.canvasObjects, id); }));
        for (const auto& instance : instances)
            parts.push_back(describeOne("prefab instance", instance->id, instance->name,
                                        instance->errorMessage
                                            ? std::optional<std::string>("generation error: " + *instance->errorMessage)
                                            : std::nullopt));
    }
    // Only the count is given, without ids: 3 reads as "3 nodes (junction points, not a named
    // object)".
    if (const std::size_t nodes = selection.selectedNodeIds().size(); nodes > 0) {
        const char* plural = nodes == 1 ? "" : "s";
        parts.push_back(std::to_string(nodes) + " node" + plural + " (junction point" + plural +
                        ", not a named object)");
    }
    if (const auto& id = selection.selectedCollectionId())
        parts.push_back(describeOne("collection", *id, nameIn(map.collections, *id)));
    if (const auto& id = selection.selectedScriptId()) {
        const std::vector<std::string> errors = errorsForScript(map, *id);
        std::optional<std::string> suffix;
        if (!errors.empty()) {
            std::string joined;
            for (const std::string& error : errors)
                joined += (joined.empty() ? "" : " | ") + error;
            suffix = "prefab generation error: " + joined;
        }
        parts.push_back(describeOne("script", *id, nameIn(map.scripts, *id), suffix));
    }
    if (const auto& id = selection.selectedPrefabId())
        parts.push_back(describeOne("prefab", *id, nameIn(map.prefabs, *id)));
    // Tested before the brackets are written, so that an empty selection yields none and not an
    // empty note.
    if (parts.empty())
        return std::nullopt;
    // kSystemPrompt quotes this opening to the model, so the two wordings have to change together.
    std::string note = "[Currently selected on the canvas: ";
    for (std::size_t i = 0; i < parts.size(); ++i)
        note += (i ? "; " : "") + parts[i];
    return note + "]";
}

} // namespace vel
