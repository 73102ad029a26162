/*
 * Turns a map document into the explorer's display rows and answers questions about a single row,
 * such as its key, label, tag and icon. A flatten first gathers candidate rows in a fixed group
 * order. With a search text it returns the matches as a flat list; without one it gives each
 * container a node, hangs the candidates under their parents' nodes and walks the nodes in
 * pre-order. Rows hold positions in the map's lists, so they are only meaningful against the map
 * they were made from, and only while those lists keep their order. The row functions keep no
 * state and switch on the row's kind.
 */
#include "pages/professional/explorer_tree.h"

#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/metro_line.h"
#include "provider/map_data_state.h"

#include <QString>

#include <algorithm>

namespace vel {
namespace {

using Kind = ExplorerItemKind;

// Decides which rows get a node in the tree. It takes in all instances, while
// explorerRowIsContainer accepts an instance only if it exposes its children.
bool isContainerKind(Kind kind) { return kind == Kind::collection || kind == Kind::prefab || kind == Kind::instance; }

// Serves both the search and the shown texts, so an unnamed box is found by typing "box". The
// views point at string literals and never expire.
std::string_view objectKindWord(CanvasObjectKind kind)
{
    switch (kind) {
    case CanvasObjectKind::text:
        return "Text Label";
    case CanvasObjectKind::box:
        return "Box";
    case CanvasObjectKind::image:
        return "Image";
    case CanvasObjectKind::renderTarget:
        return "Render Target";
    case CanvasObjectKind::prefabInstance:
        return "Prefab Instance";
    }
    return "Image";
}

// Lower-cases ASCII in place; other text goes through Qt's case mapping.
class Lowered {
public:
    // The returned view points into buffer_ and holds only until the next call, so a result must
    // be used before another text is lowered. Reusing the buffer spares an allocation for each
    // text searched.
    std::string_view operator()(std::string_view text)
    {
        buffer_.assign(text);
        bool ascii = true;
        for (char& c : buffer_) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) {
                ascii = false;
                break;
            }
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        // The loop may have stopped halfway with only the leading part lowered, so the conversion
        // starts again from the untouched text and replaces the whole buffer.
        if (!ascii)
            buffer_ = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
        return buffer_;
    }

private:
    std::string buffer_;
};

// Tests one row against the search text by substring. The query is compared as it stands while the
// texts are lower-cased, so a query with capitals would match nothing that has ASCII letters in
// those places. It keeps a view of the query and a reference to the map, and both must outlive it.
class Matcher {
public:
    Matcher(const MapDataProvider& map, std::string_view query) : map_(map), query_(query), lines_(explorerLineIndex(map)) {}

    bool operator()(const ExplorerRow& row)
    {
        switch (row.kind) {
        case Kind::collection:
            return has(map_.collections[row.index]->name);
        case Kind::prefab:
            return has(map_.prefabs[row.index]->name);
        case Kind::script:
            return has(map_.scripts[row.index]->name);
        case Kind::instance:
            return has(map_.canvasObjects[row.index]->name);
        case Kind::object: {
            const CanvasObjectData& object = *map_.canvasObjects[row.index];
            return has(object.name) || has(objectKindWord(object.kind()));
        }
        case Kind::segment:
        // Tries the segment's own name, then its line's name, then the word for its shape. As the
        // test is by substring, "arc" finds both arcs and biarcs, while "biarc" finds biarcs
        // alone.
        case Kind::biarc: {
            const BaseSegment& segment = *map_.segments[row.index];
            if (has(segment.name()))
                return true;
            if (const MetroLine* line = lineOf(segment.lineId()); line && has(line->name))
                return true;
            return has(row.kind == Kind::biarc ? "biarc" : segment.isArc() ? "arc" : "segment");
        }
        case Kind::station: {
            const StationData& station = *map_.stations[row.index];
            // A title that follows the name is not searched separately, since the name stands for
            // it.
            if (has(station.name) || (!station.titleFollowsName && has(station.title)) || has(station.subtitle))
                return true;
            // Only the first line of a station counts here; one that is known only by its second
            // line's name is not found. Without a line the text is empty, which never contains the
            // non-empty query.
            const MetroLine* line = station.lineIds.empty() ? nullptr : lineOf(station.lineIds.front());
            return has(line ? std::string_view(line->name) : std::string_view());
        }
        }
        return false;
    }

private:
    // The view from lower_ is consumed within this expression, before the next call overwrites the
    // buffer.
    bool has(std::string_view text) { return lower_(text).find(query_) != std::string_view::npos; }
    const MetroLine* lineOf(std::int64_t id) const
    {
        const auto found = lines_.find(id);
        return found == lines_.end() ? nullptr : found->second;
    }

    const MapDataProvider& map_;
    std::string_view query_;
    ExplorerLineIndex lines_;
    Lowered lower_;
};

// Builds the prefixed form used by the scene parent map: prefix 'c' and id "7" give "c:7". The
// reserve covers the id plus the two characters in front.
std::string keyOf(char prefix, const std::string& id)
{
    std::string key;
    key.reserve(id.size() + 2);
    key.push_back(prefix);
    key.push_back(':');
    key.append(id);
    return key;
}

} // namespace

// The index borrows raw pointers from the map, so it must not outlive the map's lines. Null lines
// are skipped, and when two lines share an id the first one stays, because emplace does not
// overwrite.
ExplorerLineIndex explorerLineIndex(const MapDataProvider& map)
{
    ExplorerLineIndex lines;
    lines.reserve(map.metroLines.size());
    for (const MetroLinePtr& line : map.metroLines)
        if (line)
            lines.emplace(line->id, line.get());
    return lines;
}

ExplorerRows flattenExplorerTree(const MapDataProvider& map, const ExplorerFilter& filter)
{
    // The candidates in the order of their groups, each group in document order.
    std::vector<ExplorerRow> candidates;
    candidates.reserve(map.collections.size() + map.prefabs.size() + map.stations.size() + map.segments.size() +
                       map.canvasObjects.size() + map.scripts.size());
    // The keys are views into the collections' own id strings, which stay put as the map is const
    // here. When an id occurs twice, the first position is kept.
    std::unordered_map<std::string_view, std::uint32_t> collectionIndex;
    collectionIndex.reserve(map.collections.size());
    for (std::uint32_t i = 0; i < map.collections.size(); ++i)
        collectionIndex.emplace(map.collections[i]->id, i);
    // A collection that serves as a prefab's master is represented by the prefab's row, so it gets
    // no collection row of its own.
    std::unordered_set<std::string_view> masters;
    for (const PrefabPtr& prefab : map.prefabs)
        masters.insert(prefab->masterCollectionId);
    for (std::uint32_t i = 0; i < map.collections.size(); ++i)
        if (!masters.contains(map.collections[i]->id))
            candidates.push_back({.kind = Kind::collection, .index = i});
    // A prefab whose master collection does not exist gets no row. The master's position is kept
    // in aux because the prefab's place in the tree, its children and its collapse state all go by
    // the master's id.
    for (std::uint32_t i = 0; i < map.prefabs.size(); ++i)
        if (const auto master = collectionIndex.find(map.prefabs[i]->masterCollectionId); master != collectionIndex.end())
            candidates.push_back({.kind = Kind::prefab, .index = i, .aux = master->second});
    for (std::uint32_t i = 0; i < map.stations.size(); ++i)
        candidates.push_back({.kind = Kind::station, .index = i});
    // Biarcs are counted apart from the other segments, so the numbers in fallback labels run on
    // within each sort. Segments in the order straight, biarc, arc get aux 0, 0 and 1.
    std::uint32_t straightOrdinal = 0;
    std::uint32_t biarcOrdinal = 0;
    for (std::uint32_t i = 0; i < map.segments.size(); ++i) {
        const bool biarc = map.segments[i]->isBiarc();
        candidates.push_back({.kind = biarc ? Kind::biarc : Kind::segment, .index = i,
                              .aux = biarc ? biarcOrdinal++ : straightOrdinal++});
    }
    // Objects generated by an instance that does not expose its children are left out of the
    // candidates, so a search does not find them either.
    const std::unordered_set<std::string> hiddenChildren = map.nonExposedPrefabInstanceGeneratedChildIds();
    for (std::uint32_t i = 0; i < map.canvasObjects.size(); ++i) {
        const CanvasObjectData& object = *map.canvasObjects[i];
        if (object.kind() != CanvasObjectKind::prefabInstance && !hiddenChildren.contains(object.id))
            candidates.push_back({.kind = Kind::object, .index = i});
    }
    for (std::uint32_t i = 0; i < map.scripts.size(); ++i)
        candidates.push_back({.kind = Kind::script, .index = i});
    // Instances come last among the candidates, so in any parent they follow the collections and
    // prefabs.
    for (std::uint32_t i = 0; i < map.canvasObjects.size(); ++i)
        if (map.canvasObjects[i]->kind() == CanvasObjectKind::prefabInstance)
            candidates.push_back({.kind = Kind::instance, .index = i});

    ExplorerRows out;
    // A search ignores nesting and collapsed containers: the rows keep their default depth of 1
    // and have no guides. An item whose parent is not shown in the tree can still turn up here.
    if (!filter.query.empty()) {
        Matcher matches(map, filter.query);
        for (const ExplorerRow& candidate : candidates)
            if (matches(candidate))
                out.rows.push_back(candidate);
        if (!out.rows.empty())
            out.rows.back().isLast = true;
        return out;
    }

    // Containers are the nodes of the tree (node 0 is the top level); a master collection's key stands for
    // its prefab, the later prefab winning when two share one master.
    std::vector<std::uint32_t> nodeOfCandidate(candidates.size(), 0);
    std::unordered_map<std::string, std::uint32_t> nodeByKey;
    std::uint32_t nodes = 1;
    for (std::uint32_t c = 0; c < candidates.size(); ++c) {
        const ExplorerRow& row = candidates[c];
        if (!isContainerKind(row.kind))
            continue;
        nodeOfCandidate[c] = nodes;
        if (row.kind == Kind::collection)
            nodeByKey[keyOf('c', map.collections[row.index]->id)] = nodes;
        else if (row.kind == Kind::prefab)
            nodeByKey[keyOf('c', map.collections[row.aux]->id)] = nodes;
        else
            nodeByKey[keyOf('i', map.canvasObjects[row.index]->id)] = nodes;
        ++nodes;
    }
    struct Children {
        std::vector<std::uint32_t> containers;
        std::vector<std::uint32_t> leaves;
    };
    std::vector<Children> children(nodes);

    // Only the kinds that the parent map names at all are looked up (a map whose stations sit in
    // collections need not make a key for each of its segments).
    const SceneParentMap& parents = map.sceneParentMap();
    // Indexed by the first character of a key. Only the entries for stations and segments are
    // consulted below; the other kinds always make their key.
    bool parented[128] = {};
    for (const auto& [key, parent] : parents)
        if (!key.empty() && static_cast<unsigned char>(key.front()) < 128)
            parented[static_cast<unsigned char>(key.front())] = true;
    constexpr std::uint32_t kHidden = UINT32_MAX;
    std::string key;
    for (std::uint32_t c = 0; c < candidates.size(); ++c) {
        const ExplorerRow& row = candidates[c];
        // One string is cleared and refilled for all candidates, so its storage is reused. A key
        // left empty means that no lookup is needed and the item goes to the top level.
        key.clear();
        switch (row.kind) {
        case Kind::collection:
            key.append("c:").append(map.collections[row.index]->id);
            break;
        case Kind::prefab:
            // A prefab stands where its master collection would.
            key.append("c:").append(map.collections[row.aux]->id);
            break;
        case Kind::station:
            if (parented[static_cast<unsigned char>('s')])
                key.append("s:").append(map.stations[row.index]->id);
            break;
        case Kind::segment:
        case Kind::biarc:
            if (parented[static_cast<unsigned char>('g')])
                key.append("g:").append(map.segments[row.index]->id());
            break;
        case Kind::object:
        case Kind::instance:
            key.append("i:").append(map.canvasObjects[row.index]->id);
            break;
        case Kind::script:
            key.append("x:").append(map.scripts[row.index]->id);
            break;
        }
        // An item that is absent from the parent map, or present with no parent, goes under node
        // 0. An entry naming a container without a node makes the item hidden instead.
        std::uint32_t parent = 0;
        if (!key.empty())
            if (const std::optional<std::string>* entry = parents.find(key); entry && entry->has_value()) {
                const auto found = nodeByKey.find(**entry);
                // A parent that is not shown hides the item (and its subtree) from the tree.
                parent = found == nodeByKey.end() ? kHidden : found->second;
            }
        // Each candidate goes into at most one list, and node 0 into none. Containers that name
        // each other as parents are therefore never reached from the top, and the walk below still
        // ends.
        if (parent != kHidden)
            (isContainerKind(row.kind) ? children[parent].containers : children[parent].leaves).push_back(c);
    }

    // Pre-order walk on an explicit stack: the nesting depth comes from the file.
    struct Frame {
        std::uint32_t node;
        std::uint32_t next = 0;
        std::uint16_t depth;
        bool parentHasNext;
        std::uint32_t guideStart;
        std::uint16_t guideCount;
    };
    out.rows.reserve(candidates.size());
    std::vector<Frame> stack;
    stack.push_back({.node = 0, .depth = 1, .parentHasNext = false, .guideStart = 0, .guideCount = 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const Children& list = children[frame.node];
        const std::size_t total = list.containers.size() + list.leaves.size();
        if (frame.next >= total) {
            stack.pop_back();
            continue;
        }
        const std::uint32_t position = frame.next++;
        // Positions run through the containers first and then the leaves. With 2 containers and 3
        // leaves, position 1 is the second container and position 2 is the first leaf.
        const std::uint32_t c = position < list.containers.size()
                                    ? list.containers[position]
                                    : list.leaves[position - list.containers.size()];
        ExplorerRow row = candidates[c];
        row.depth = frame.depth;
        // The frame's next has already moved on, so the comparison uses the position taken: of 5
        // children, the one at position 4 is the last.
        row.isLast = position + 1 == total;
        row.parentHasNext = frame.parentHasNext;
        row.guideStart = frame.guideStart;
        row.guideCount = frame.guideCount;
        out.rows.push_back(row);
        if (!isContainerKind(row.kind))
            continue;
        // The container's own row is already out at this point, so collapsing hides only what lies
        // below it.
        if (const std::optional<std::string> collapse = explorerCollapseId(map, row);
            collapse && filter.collapsedIds.contains(*collapse))
            continue;
        const std::uint32_t node = nodeOfCandidate[c];
        if (children[node].containers.empty() && children[node].leaves.empty())
            continue;
        std::uint32_t guideStart = row.guideStart;
        std::uint16_t guideCount = row.guideCount;
        // The children of a row that has later siblings need a guide line in that row's column. A
        // guide range must be contiguous in the pool, so the inherited columns are copied and the
        // new one is added. A row at depth 3 with guides {1} and a later sibling gives its
        // children {1, 2}. Otherwise the children share the row's own range and the pool does not
        // grow.
        if (!row.isLast && row.depth > 1) {
            guideStart = static_cast<std::uint32_t>(out.guidePool.size());
            for (std::uint32_t k = 0; k < row.guideCount; ++k) {
                const std::uint16_t column = out.guidePool[row.guideStart + k];
                out.guidePool.push_back(column);
            }
            out.guidePool.push_back(static_cast<std::uint16_t>(row.depth - 1));
            ++guideCount;
        }
        // Growing the stack can move its frames, so the reference taken at the top of the loop
        // must not be used after this push.
        stack.push_back({.node = node, .depth = static_cast<std::uint16_t>(row.depth + 1),
                         .parentHasNext = !row.isLast, .guideStart = guideStart, .guideCount = guideCount});
    }
    return out;
}

// A prefab's key is built from its own id with 'p', whereas the flatten looks up its parent under
// its master's "c:" key. The two are not interchangeable.
std::string explorerRowKey(const MapDataProvider& map, const ExplorerRow& row)
{
    switch (row.kind) {
    case Kind::collection:
        return keyOf('c', map.collections[row.index]->id);
    case Kind::prefab:
        return keyOf('p', map.prefabs[row.index]->id);
    case Kind::station:
        return keyOf('s', map.stations[row.index]->id);
    case Kind::segment:
    case Kind::biarc:
        return keyOf('g', map.segments[row.index]->id());
    case Kind::object:
    case Kind::instance:
        return keyOf('i', map.canvasObjects[row.index]->id);
    case Kind::script:
        return keyOf('x', map.scripts[row.index]->id);
    }
    return {};
}

// The reference points into the map's record and lives only as long as that record. Every kind
// returns inside the switch; the last line merely gives a function that returns a reference
// something to return.
const std::string& explorerRowId(const MapDataProvider& map, const ExplorerRow& row)
{
    switch (row.kind) {
    case Kind::collection:
        return map.collections[row.index]->id;
    case Kind::prefab:
        return map.prefabs[row.index]->id;
    case Kind::station:
        return map.stations[row.index]->id;
    case Kind::segment:
    case Kind::biarc:
        return map.segments[row.index]->id();
    case Kind::object:
    case Kind::instance:
        return map.canvasObjects[row.index]->id;
    case Kind::script:
        return map.scripts[row.index]->id;
    }
    return map.stations[row.index]->id;
}

const std::string& explorerRowName(const MapDataProvider& map, const ExplorerRow& row)
{
    switch (row.kind) {
    case Kind::collection:
        return map.collections[row.index]->name;
    case Kind::prefab:
        return map.prefabs[row.index]->name;
    case Kind::station:
        return map.stations[row.index]->name;
    case Kind::segment:
    case Kind::biarc:
        return map.segments[row.index]->name();
    case Kind::object:
    case Kind::instance:
        return map.canvasObjects[row.index]->name;
    case Kind::script:
        return map.scripts[row.index]->name;
    }
    return map.stations[row.index]->name;
}

// Collections and prefabs return their stored name even when it is empty, so the last case of the
// second switch is reached only by segments and biarcs. It needs an index built from the same map.
std::string explorerRowLabel(const MapDataProvider& map, const ExplorerLineIndex& lines, const ExplorerRow& row)
{
    const std::string& name = explorerRowName(map, row);
    if (!name.empty() || row.kind == Kind::collection || row.kind == Kind::prefab)
        return name;
    switch (row.kind) {
    case Kind::station:
        return "Unnamed station";
    case Kind::script:
        return "Unnamed script";
    case Kind::instance:
        return "Unnamed instance";
    case Kind::object:
        // The number is the position in the whole canvas object list, not a count of its kind. An
        // unnamed box at index 4 becomes "Box 5" even if it is the only box.
        return std::string(objectKindWord(map.canvasObjects[row.index]->kind())) + " " + std::to_string(row.index + 1);
    default: {
        // An unnamed segment borrows its line's name: aux 2 on a line called "Red" gives "Red —
        // seg 3". A line id that is not in the index gives "Unknown".
        const auto line = lines.find(map.segments[row.index]->lineId());
        std::string label = line == lines.end() ? std::string("Unknown") : line->second->name;
        label += row.kind == Kind::biarc ? " \u2014 biarc " : " \u2014 seg ";
        label += std::to_string(row.aux + 1);
        return label;
    }
    }
}

std::string_view explorerRowKindTag(const MapDataProvider& map, const ExplorerRow& row)
{
    switch (row.kind) {
    case Kind::collection:
        return "Collection";
    case Kind::prefab:
        return "Prefab";
    case Kind::station:
        return "Station";
    case Kind::segment:
        return map.segments[row.index]->isArc() ? "Arc" : "Segment";
    case Kind::biarc:
        return "Biarc";
    case Kind::object:
    case Kind::instance:
        return objectKindWord(map.canvasObjects[row.index]->kind());
    case Kind::script:
        return "Script";
    }
    return {};
}

// A prefab goes by its master collection's id, not its own. Whoever fills collapsedIds must use
// these ids, as the flatten compares against them.
std::optional<std::string> explorerCollapseId(const MapDataProvider& map, const ExplorerRow& row)
{
    switch (row.kind) {
    case Kind::collection:
        return map.collections[row.index]->id;
    case Kind::prefab:
        return map.collections[row.aux]->id;
    case Kind::instance:
        return map.canvasObjects[row.index]->id;
    default:
        return std::nullopt;
    }
}

// The cast gives null for an object of another type, which then counts as not expandable.
bool explorerRowIsContainer(const MapDataProvider& map, const ExplorerRow& row)
{
    if (row.kind == Kind::instance) {
        const auto* instance = dynamic_cast<const PrefabInstanceObjectData*>(map.canvasObjects[row.index].get());
        return instance && instance->exposeChildren;
    }
    return row.kind == Kind::collection || row.kind == Kind::prefab;
}

// The expanded flag changes only the icons of collections and prefabs. Arcs and biarcs share one
// glyph.
std::string_view explorerRowIcon(const MapDataProvider& map, const ExplorerRow& row, bool expanded)
{
    switch (row.kind) {
    case Kind::station:
        return "map-pin";
    case Kind::segment:
        return map.segments[row.index]->isArc() ? "spline" : "slash";
    case Kind::biarc:
        return "spline";
    case Kind::collection:
        return expanded ? "folder-open" : "folder";
    case Kind::prefab:
        return expanded ? "package-open" : "package";
    case Kind::script:
        return "file-code";
    case Kind::instance:
        return "box";
    case Kind::object:
        switch (map.canvasObjects[row.index]->kind()) {
        case CanvasObjectKind::text:
            return "type";
        case CanvasObjectKind::box:
            return "square";
        case CanvasObjectKind::renderTarget:
            return "frame";
        default:
            return "image";
        }
    }
    return "image";
}

} // namespace vel
