#pragma once

// The explorer's scene tree: every station, segment, collection, prefab, canvas object, script and prefab
// instance of the document as one item, nested by the scene parent map and flattened into the rows the
// explorer shows. Rows name their item by kind and position in the document's lists, so a flatten makes
// no strings; an item's key and texts are read from the document when needed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vel {

class MapDataProvider;
struct MetroLine;

enum class ExplorerItemKind : std::uint8_t { collection, prefab, station, segment, biarc, object, script, instance };

struct ExplorerRow {
    ExplorerItemKind kind = ExplorerItemKind::station;
    bool isLast = false;
    bool parentHasNext = false;
    std::uint16_t depth = 1;
    // Position in the document's list of that kind (canvas objects for objects and instances).
    std::uint32_t index = 0;
    // Segments: the count within straight-and-arc or biarc segments; prefabs: their master collection's
    // position in the collection list.
    std::uint32_t aux = 0;
    // The guide columns: guideCount entries of the flatten's guide pool from guideStart.
    std::uint32_t guideStart = 0;
    std::uint16_t guideCount = 0;
};

struct ExplorerRows {
    std::vector<ExplorerRow> rows;
    std::vector<std::uint16_t> guidePool;

    std::span<const std::uint16_t> guideColumns(const ExplorerRow& row) const
    {
        return {guidePool.data() + row.guideStart, row.guideCount};
    }
    std::size_t size() const { return rows.size(); }
};

// What steers a flatten: the search text (lower-cased, not trimmed) and the collapsed containers.
struct ExplorerFilter {
    std::string query;
    std::unordered_set<std::string> collapsedIds;
};

// The rows in display order (the root row is not among them).
ExplorerRows flattenExplorerTree(const MapDataProvider& map, const ExplorerFilter& filter);

// Lines by id, for the texts of stations and segments.
using ExplorerLineIndex = std::unordered_map<std::int64_t, const MetroLine*>;
ExplorerLineIndex explorerLineIndex(const MapDataProvider& map);

// The row's scene key ("s:", "g:", "c:", "i:", "x:" or "p:" and the id).
std::string explorerRowKey(const MapDataProvider& map, const ExplorerRow& row);
// The id of the item's own record.
const std::string& explorerRowId(const MapDataProvider& map, const ExplorerRow& row);
// The stored name (empty for an unnamed item); a station's name.
const std::string& explorerRowName(const MapDataProvider& map, const ExplorerRow& row);
// The text shown: the name, or the kind's fallback for an unnamed item.
std::string explorerRowLabel(const MapDataProvider& map, const ExplorerLineIndex& lines, const ExplorerRow& row);
// The tag at the right ("Station", "Segment", "Arc", "Biarc", "Collection", …).
std::string_view explorerRowKindTag(const MapDataProvider& map, const ExplorerRow& row);
// The collapse id of a container row (its collection, master collection or instance id); none otherwise.
std::optional<std::string> explorerCollapseId(const MapDataProvider& map, const ExplorerRow& row);
// The kind icon's glyph name; open containers show an open folder or package.
std::string_view explorerRowIcon(const MapDataProvider& map, const ExplorerRow& row, bool expanded);
// Collections, prefabs and instances that expose their children carry a chevron.
bool explorerRowIsContainer(const MapDataProvider& map, const ExplorerRow& row);

} // namespace vel
