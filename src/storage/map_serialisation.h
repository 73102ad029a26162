#pragma once

// The envelope of a map file: {"schemaVersion": 2, "appVersion", "document", "history"}. The document
// object holds every record list, the canvas settings and the per-corner state; the history block is
// carried through unread.

#include "core/insertion_ordered.h"
#include "json/parse.h"
#include "json/value.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/collection_data.h"
#include "models/document_containers.h"
#include "models/fonts/custom_font_data.h"
#include "models/glyphs/glyph_data.h"
#include "models/junction_key.h"
#include "models/map_document_state.h"
#include "models/metro_line.h"
#include "models/prefab/prefab_data.h"
#include "models/prefab/script_data.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel {

namespace json {
struct ReadList;
}

inline constexpr std::int64_t kMapSchemaVersion = 2;

class MapJsonCache;

// The canvas settings and station-label typography the map file holds.
struct MapCanvasSettings {
    bool showGrid = true;
    bool showWatermark = true;
    std::int64_t gridZLevel = -1;
    bool canvasUnbounded = false;
    std::int64_t canvasWidth = 0;
    std::int64_t canvasHeight = 0;
    double stationLabelFontSize = 11.0;
    double stationLabelSubtitleFontSize = 9.0;
    double stationLabelSubtitleFontScale = 9.0 / 11.0;
    bool stationLabelSubtitleScalesWithLabel = true;
    std::string stationLabelFontFamily = "Inter";
};

// Every part of the document that the map file holds.
struct MapDocumentParts : GeometryDocumentState, MapSceneParts, MapCanvasSettings {
    std::vector<SegmentPtr> segments; // all kinds, in document order: biarcs after the other kinds
    std::vector<MetroLinePtr> metroLines;
    std::vector<StationDataPtr> stations;
    std::int64_t activeLineId = 0;
};

// The parts of a document where they live (the stores), so writing them copies nothing.
struct MapDocumentSource {
    const std::vector<SegmentPtr>& segments;
    const std::vector<MetroLinePtr>& metroLines;
    const std::vector<StationDataPtr>& stations;
    std::int64_t activeLineId;
    const MapSceneParts& scene;
    const GeometryDocumentState& geometry;
    const MapCanvasSettings& canvas;

    static MapDocumentSource of(const MapDocumentParts& parts)
    {
        return {parts.segments, parts.metroLines, parts.stations, parts.activeLineId, parts, parts, parts};
    }
};

// What a save adds around the document; a command-engine capture gives none of it.
struct MapEnvelopeExtras {
    std::optional<std::string> appVersion{};
    std::optional<json::Value> history{};
    std::optional<double> viewportX{}; // the view's pan, negated
    std::optional<double> viewportY{};
    std::optional<double> viewportScale{}; // the view's zoom
    // The map's identity; written so that what is keyed by it survives a reopen.
    std::optional<std::string> mapDocId{};
};

// How a reading with a cache took a record list (see MapSerialisation::fromJson): when `used`, the list
// holds the records of the cache's last write, except at the positions `replaced` names, whose records
// were read now; its vector in MapSerialisationData stays empty.
template <class Ptr>
struct CachedList {
    bool used = false;
    std::vector<std::pair<std::size_t, Ptr>> replaced;
};

struct ListsFromCache {
    CachedList<SegmentPtr> segments;
    CachedList<MetroLinePtr> metroLines;
    CachedList<StationDataPtr> stations;
    CachedList<CanvasObjectPtr> canvasObjects;
    CachedList<CollectionPtr> collections;
    CachedList<ScriptPtr> scripts;
    CachedList<PrefabPtr> prefabs;
    CachedList<CustomFontPtr> customFonts;
    CachedList<GlyphPtr> glyphs;
};

// The result of reading a map file.
struct MapSerialisationData : MapDocumentParts {
    ListsFromCache fromCache; // only a reading with a cache takes lists from it
    json::Value history; // the envelope's "history" object, or null
    std::optional<double> viewportX;
    std::optional<double> viewportY;
    std::optional<double> viewportScale;
    std::string mapDocId; // read from the file, or a fresh "map" id when it has none
    // Every station was seen with an id and a node id as it was read (false when not looked at).
    bool stationsIdentified = false;
};

// Whether a document carries the lists a map file derives from its segments and stations ("segments",
// "nodes"). A file does; the editor's own documents leave them out (every reading builds them again, and
// holding them would cost about as much as the records): they are added where the file is written.
enum class DerivedLists { include, omit };

class MapSerialisation {
public:
    // The envelope. Unchanged records contribute their shared JSON nodes.
    static json::Value toJson(const MapDocumentParts& parts, const MapEnvelopeExtras& extras = {});
    // The envelope's "document" object alone. With a cache, lists made of the very records of the cache's
    // last write are taken from it, and a changed list reuses the entries of the records it still holds.
    static json::Value documentJson(const MapDocumentSource& source, const MapEnvelopeExtras& extras = {},
                                    MapJsonCache* cache = nullptr, DerivedLists derived = DerivedLists::include);
    // The envelope with its document's derived lists put in after "lines", built from its "lines",
    // "biarcs" and "stations"; an envelope whose document has no "lines", or has derived lists, stays as it is.
    static json::Value withDerivedLists(const json::Value& envelope);
    // Throws FormatError for an unsupported schema version and json::TypeError for a missing or
    // mistyped value; nothing partial is returned. A biarc listed under "lines" is read into the place
    // the store keeps biarcs in, after the other segments.
    // With a cache, an item that is the very node the cache wrote for a record is that record, not read
    // again. A list of the cache's length that differs from the cache's list in a few items only is taken
    // from the cache: `fromCache` names it with the records read for those items, and its vector stays empty.
    static MapSerialisationData fromJson(const json::Value& envelope, const MapJsonCache* cache = nullptr);
    // Map file text: parsed without the derived lists ("segments", "nodes"), which a reading never uses,
    // then read. Throws json::ParseError for text that is not JSON, else as fromJson(). `scan`, when given,
    // is the scan for long lists made as the text was inflated.
    static MapSerialisationData fromText(std::string_view text, const json::ListScan* scan = nullptr);
    // The same, taking the text: it is let go once parsed, before the records are read. (Either way the
    // long lists of segments and stations of a big text are read into records as it is parsed, side by side.)
    static MapSerialisationData fromText(std::string&& text);

private:
    // fromJson(), taking the lists `read` holds (what a parse read into records) where the envelope holds
    // their placeholders.
    static MapSerialisationData fromJson(const json::Value& envelope, const MapJsonCache* cache,
                                         std::vector<json::ReadList>* read);
};

} // namespace vel
