#pragma once

// The envelope of a map file: {"schemaVersion": 2, "appVersion", "document", "history"}. The document
// object holds every record list, the canvas settings and the per-corner state; the history block is
// carried through unread.

#include "models/document_containers.h"
#include "json/value.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/collection_data.h"
#include "models/fonts/custom_font_data.h"
#include "models/glyphs/glyph_data.h"
#include "models/junction_key.h"
#include "models/map_document_state.h"
#include "models/metro_line.h"
#include "models/prefab/prefab_data.h"
#include "models/prefab/script_data.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"
#include "provider/insertion_ordered.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vel {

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

// Record lists that a reading with a cache did not read (see MapSerialisation::fromJson).
struct UnreadLists {
    bool segments = false;
    bool metroLines = false;
    bool stations = false;
    bool canvasObjects = false;
    bool collections = false;
    bool scripts = false;
    bool prefabs = false;
    bool customFonts = false;
    bool glyphs = false;
};

// The result of reading a map file.
struct MapSerialisationData : MapDocumentParts {
    UnreadLists unread; // only a reading with a cache leaves lists unread
    json::Value history; // the envelope's "history" object, or null
    std::optional<double> viewportX;
    std::optional<double> viewportY;
    std::optional<double> viewportScale;
    std::string mapDocId; // read from the file, or a fresh "map" id when it has none
};

class MapSerialisation {
public:
    // The envelope. Unchanged records contribute their shared JSON nodes.
    static json::Value toJson(const MapDocumentParts& parts, const MapEnvelopeExtras& extras = {});
    // The envelope's "document" object alone. With a cache, lists made of the very records of the cache's
    // last write are taken from it, and a changed list reuses the entries of the records it still holds.
    static json::Value documentJson(const MapDocumentSource& source, const MapEnvelopeExtras& extras = {},
                                    MapJsonCache* cache = nullptr);
    // Throws FormatError for an unsupported schema version and json::TypeError for a missing or
    // mistyped value; nothing partial is returned. A biarc listed under "lines" is read into the place
    // the store keeps biarcs in, after the other segments.
    // With a cache, an item that is the very node the cache wrote for a record is that record, not read
    // again; a list that is the very list the cache wrote is not read at all: `unread` names it and its
    // vector stays empty (its records are those of the cache's last write).
    static MapSerialisationData fromJson(const json::Value& envelope, const MapJsonCache* cache = nullptr);
};

} // namespace vel
