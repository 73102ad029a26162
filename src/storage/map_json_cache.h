#pragma once

// The lists of a document's last written JSON, with the records they were made from. One document owns
// one (nothing is shared between documents or threads): the next write takes a list whose records are
// the very same from here, and a changed list reuses the entries of the records it still holds; a read
// of a document that came from these lists takes the records back instead of reading them again.
// Holding the records keeps their addresses from coming back as other records.

#include "core/point.h"
#include "json/value.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/collection_data.h"
#include "models/fonts/custom_font_data.h"
#include "models/glyphs/glyph_data.h"
#include "models/metro_line.h"
#include "models/prefab/prefab_data.h"
#include "models/prefab/script_data.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vel {

// The segment lists of a document read back (any may be null), for MapJsonCache::segments.
struct WrittenSegmentLists {
    const json::Value* lines = nullptr;
    const json::Value* biarcs = nullptr;
};

class MapJsonCache {
public:
    // The records of a list and the JSON list written from them (item i is records[i]'s node).
    template <class Ptr>
    struct RecordList {
        std::vector<Ptr> records;
        json::Value json;
    };

    // The segments as the store keeps them (biarcs last) with the two record lists the file writes for them.
    struct Segments {
        std::vector<SegmentPtr> records;
        std::size_t firstBiarc = 0;
        json::Value lines;  // the records before firstBiarc
        json::Value biarcs; // the rest
        bool ordered = true; // no biarc comes before another kind
    };

    struct Stations {
        std::vector<StationDataPtr> records;
        json::Value json;
    };

    // Lets go of everything (another document comes).
    void clear() { *this = MapJsonCache(); }

    // Each brings its part up to date with `current` and hands it out; the references stay valid until
    // the next call for the same part. A list given as `written` (a document read back into `current`) is
    // taken as the new list when it holds node for node what would be written, so a capture of the
    // restored document hands out the very lists it was restored from.
    const Segments& segments(const std::vector<SegmentPtr>& current, const WrittenSegmentLists& written = {});
    const Stations& stations(const std::vector<StationDataPtr>& current, const json::Value* written = nullptr);
    // Before the first write of the segments and stations (nothing of them cached yet, as after an open),
    // brings both parts up to date at once on the pool's threads (many records: the JSON of every record
    // is built then), so that the shorter list does not stay on one thread while the longer one is sliced.
    void buildFirst(const std::vector<SegmentPtr>& segments, const std::vector<StationDataPtr>& stations);
    template <class Ptr>
    const json::Value& list(RecordList<Ptr>& memo, const std::vector<Ptr>& current,
                            const json::Value* written = nullptr);

    // What a reading may take records back from.
    const Segments& lastSegments() const { return segments_; }
    const Stations& lastStations() const { return stations_; }

    RecordList<MetroLinePtr> metroLines;
    RecordList<CanvasObjectPtr> canvasObjects;
    RecordList<CollectionPtr> collections;
    RecordList<ScriptPtr> scripts;
    RecordList<PrefabPtr> prefabs;
    RecordList<CustomFontPtr> customFonts;
    RecordList<GlyphPtr> glyphs;

private:
    // Takes the changed records of a list of the same length in place; false when one changed its group.
    bool replaceInPlace(const std::vector<SegmentPtr>& current, const std::vector<std::uint32_t>& changed,
                        const WrittenSegmentLists& written);

    Segments segments_;
    Stations stations_;
};

// `old` with the entries at the given positions (in ascending order) replaced: `written` itself when it
// holds exactly those nodes, else a copy.
json::Value patchedList(const json::Value& old, const std::vector<std::pair<std::size_t, json::Value>>& changes,
                        const json::Value* written);

template <class Ptr>
const json::Value& MapJsonCache::list(RecordList<Ptr>& memo, const std::vector<Ptr>& current, const json::Value* written)
{
    if (memo.json.isArray() && memo.records == current)
        return memo.json;
    if (memo.json.isArray() && memo.records.size() == current.size()) {
        // Records replaced in place: only their entries change.
        std::vector<std::pair<std::size_t, json::Value>> changes;
        for (std::size_t i = 0; i < current.size(); ++i) {
            if (memo.records[i] != current[i]) {
                changes.emplace_back(i, current[i]->toJson());
                memo.records[i] = current[i];
            }
        }
        memo.json = patchedList(memo.json, changes, written);
        return memo.json;
    }
    // Records still in their place keep their entry; the others give their own (memoised) node.
    const json::Array* old = memo.json.isArray() ? &memo.json.asArray() : nullptr;
    json::Array items;
    items.reserve(current.size());
    for (std::size_t i = 0; i < current.size(); ++i) {
        const bool kept = old && i < memo.records.size() && memo.records[i] == current[i];
        items.push_back(kept ? (*old)[i] : current[i]->toJson());
    }
    memo.records = current;
    memo.json = json::Value(std::move(items));
    return memo.json;
}


} // namespace vel
