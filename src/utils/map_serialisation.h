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

// Child id -> parent collection id (none: at the root; such entries are not written).

// Every part of the document that the map file holds.
struct MapDocumentParts : GeometryDocumentState, MapSceneParts {
    std::vector<SegmentPtr> segments; // all kinds, in document order
    std::vector<MetroLinePtr> metroLines;
    std::vector<StationDataPtr> stations;
    std::int64_t activeLineId = 0;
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

// The result of reading a map file.
struct MapSerialisationData : MapDocumentParts {
    json::Value history; // the envelope's "history" object, or null
    std::optional<double> viewportX;
    std::optional<double> viewportY;
    std::optional<double> viewportScale;
    std::string mapDocId; // read from the file, or a fresh "map" id when it has none
};

class MapSerialisation {
public:
    // The envelope. Pure; unchanged records contribute their shared JSON nodes.
    static json::Value toJson(const MapDocumentParts& parts, const MapEnvelopeExtras& extras = {});
    // Throws FormatError for an unsupported schema version and json::TypeError for a missing or
    // mistyped value; nothing partial is returned.
    static MapSerialisationData fromJson(const json::Value& envelope);
};

} // namespace vel
