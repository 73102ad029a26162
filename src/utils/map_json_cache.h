#pragma once

// The lists of a document's last written JSON, with the records they were made from. One document owns
// one (nothing is shared between documents or threads): the next write takes a list whose records are
// the very same from here, and a changed list reuses the entries of the records it still holds; a read
// of a document that came from these lists takes the records back instead of reading them again.
// Holding the records keeps their addresses from coming back as other records.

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
#include "utils/point.h"

#include <cstddef>
#include <vector>

namespace vel {

class MapJsonCache {
public:
    // The records of a list and the JSON list written from them (item i is records[i]'s node).
    template <class Ptr>
    struct RecordList {
        std::vector<Ptr> records;
        json::Value json;
    };

    // The segments as the store keeps them (biarcs last) with the three lists the file writes for them.
    struct Segments {
        std::vector<SegmentPtr> records;
        std::size_t firstBiarc = 0;
        json::Value lines;   // the records before firstBiarc
        json::Value biarcs;  // the rest
        json::Value derived; // the "segments" entry of each record in `lines`
        std::vector<Point> ends; // start and end of each record, two per record
        bool ordered = true;     // no biarc comes before another kind
    };

    struct Stations {
        std::vector<StationDataPtr> records;
        json::Value json;
        std::vector<Point> positions; // of each record
    };

    // Lets go of everything (another document comes).
    void clear() { *this = MapJsonCache(); }

    // Each brings its part up to date with `current` and hands it out; the references stay valid until
    // the next call for the same part.
    const Segments& segments(const std::vector<SegmentPtr>& current);
    const Stations& stations(const std::vector<StationDataPtr>& current);
    // The "nodes" list of the segments and stations last handed out: every distinct end point and station
    // position in first-seen order. Built again only when a point or a station's node changed.
    const json::Value& nodes();
    template <class Ptr>
    const json::Value& list(RecordList<Ptr>& memo, const std::vector<Ptr>& current);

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
    Segments segments_;
    Stations stations_;
    json::Value nodes_;
    bool nodesStale_ = true;
};

template <class Ptr>
const json::Value& MapJsonCache::list(RecordList<Ptr>& memo, const std::vector<Ptr>& current)
{
    if (memo.json.isArray() && memo.records == current)
        return memo.json;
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

// The whole "nodes" list of these records, built afresh.
json::Value buildNodesJson(const std::vector<SegmentPtr>& segments, const std::vector<StationDataPtr>& stations);

} // namespace vel
