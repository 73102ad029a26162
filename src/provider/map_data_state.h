#pragma once

// The document store: owns every entity of the open map and all of its mutations. It never records
// undo history; callers wrap mutations in the command engine, which captures the document around them.
// Every mutation ends with one notification, which first raises `revision`.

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
#include "provider/insertion_ordered.h"
#include "provider/map_data_services.h"
#include "utils/change_notifier.h"
#include "utils/point.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class GeometryProvider;
class SelectionProvider;
class IdSet;
struct BevelTarget;

// Item id -> parent collection id; an entry holding nothing places the item at the root.
using ParentMap = InsertionOrderedMap<std::string, std::optional<std::string>>;

// The optional parts of a whole document handed to hydrate; empty by default.
struct MapDocumentExtras {
    std::vector<CanvasObjectPtr> canvasObjects;
    std::vector<CollectionPtr> collections;
    ParentMap stationParentOf;
    ParentMap segmentParentOf;
    ParentMap collectionParentOf;
    ParentMap imageParentOf;
    std::vector<ScriptPtr> scripts;
    ParentMap scriptParentOf;
    std::vector<PrefabPtr> prefabs;
    std::vector<CustomFontPtr> customFonts;
    std::vector<GlyphPtr> glyphs;
    std::optional<std::string> mapDocId; // nothing keeps the current id
};

// Arc data for addLineSegment; what is missing turns the segment straight (see addLineSegment).
struct LineSegmentArc {
    std::optional<Point> tangentDir{};
    std::optional<Point> center{};
    std::optional<double> radius{};
    std::optional<Point> entryTangent{};
    std::optional<Point> exitTangent{};
};

// The line every fresh document starts with, and the palette new lines take their colours from.
inline constexpr std::uint32_t kLinePalette[7] = {0xFF3A78D4u, 0xFFD1495Bu, 0xFF3FA16Bu, 0xFFE08A2Eu,
                                                  0xFF7B5CB8u, 0xFF2FA7A0u, 0xFFC45A3Bu};
MetroLinePtr makeDefaultMetroLine();

// "word.NNN": one more than the highest number among the names that are exactly word + "." + digits,
// at least three digits. Digit runs that do not fit a 64-bit integer are ignored.
class DefaultNameCounter {
public:
    explicit DefaultNameCounter(std::string_view word) : word_(word) {}
    void scan(std::string_view name);
    std::string next() const;
    void take() { ++highest_; } // the name from next() is now in use

private:
    std::string_view word_;
    std::uint64_t highest_ = 0;
};
// The number of `name` when it is exactly word + "." + a digit run that fits a 64-bit integer.
std::optional<std::uint64_t> defaultNameNumber(std::string_view name, std::string_view word);

class MapDataProvider : public ChangeNotifier {
public:
    MapDataProvider();
    ~MapDataProvider() override;

    // ---- The document. Readers use these directly; an outside writer calls notifyListeners() after.
    std::vector<SegmentPtr> segments;
    std::vector<MetroLinePtr> metroLines;
    std::vector<StationDataPtr> stations;
    std::vector<CanvasObjectPtr> canvasObjects;
    std::vector<CollectionPtr> collections;
    ParentMap stationParentOf;
    ParentMap segmentParentOf;
    ParentMap collectionParentOf;
    ParentMap imageParentOf;
    std::vector<ScriptPtr> scripts;
    ParentMap scriptParentOf;
    std::vector<PrefabPtr> prefabs;
    std::vector<CustomFontPtr> customFonts;
    std::vector<GlyphPtr> glyphs;
    std::int64_t activeLineId = 0;

    // Paste memory: the latest pasted payload text and how often it was pasted in a row. Not document.
    std::optional<std::string> lastPastedText;
    std::int64_t pasteRepeatCount = 0;

    std::int64_t revision() const { return revision_; }
    const std::string& mapDocId() const { return mapDocId_; }

    // Services replace the process defaults (tests install fakes here).
    void setServices(const MapDataServices& services) { services_ = services; }
    const MapDataServices& services() const { return services_; }

    // Raises the revision, then notifies. Inside a batch (see NotifyBatch) only marks a pending change.
    void notifyListeners();

    // ---- Lifecycle
    void hydrate(std::int64_t activeLineId, std::vector<MetroLinePtr> metroLines, std::vector<SegmentPtr> segments,
                 std::vector<StationDataPtr> stations, MapDocumentExtras extras = {});
    // A new map: one default line; scripts, prefabs, fonts and glyphs of the previous map stay.
    void reset();
    // The line whose id is activeLineId, else the first line, else null.
    MetroLinePtr activeMetroLine() const;
    static json::Value offsetToJson(const Point& point);

    // ---- Lines
    void addMetroLine(const MetroLinePtr& line);
    void addNewMetroLineWithPalette();
    void updateMetroLine(const MetroLinePtr& line);
    bool removeMetroLine(std::int64_t lineId);
    void setActiveLineId(std::int64_t lineId);
    std::int64_t nextFreeLineId() const;
    static std::int64_t mixSeed(std::int64_t a, std::int64_t b);
    static std::uint32_t generateRandomMetroClassicColor(std::int64_t lineId,
                                                         const std::vector<std::uint32_t>& usedArgb);

    // ---- Adding and splitting segments
    void addSegment(const SegmentPtr& segment);
    void addLineSegment(const Point& start, const Point& end, bool isArc = false, const LineSegmentArc& arc = {});
    void splitLineAt(std::int64_t index, const Point& point, GeometryProvider& geometry);
    std::int64_t nextZIndexForNewSegment(const Point& start, const Point& end) const;
    static bool segmentsOverlapOrCross(const Point& p1, const Point& p2, const Point& q1, const Point& q2);
    // The segment with its default name when its name is empty (scanning `scan`, or `segments`).
    SegmentPtr withDefaultName(const SegmentPtr& segment, const std::vector<SegmentPtr>* scan = nullptr) const;

    // ---- Node, arc and segment edits
    bool canDissolveNode(const Point& point) const;
    bool dissolveNode(const Point& point, GeometryProvider& geometry, SelectionProvider& selection);
    bool canConvertArcSegmentToStraightAt(std::int64_t index) const;
    void convertArcSegmentToStraightAt(std::int64_t index);
    // Applies the bevel plan for the target; false when there is no plan.
    bool applyBevel(const BevelTarget& target, GeometryProvider& geometry, SelectionProvider& selection,
                    double radius);
    void setZIndexAt(std::int64_t index, std::int64_t z);
    void setZIndexForIds(const std::vector<std::string>& ids, std::int64_t z);
    void setLineForSegmentAt(std::int64_t index, std::int64_t lineId);
    void setZLevelPaddingAt(std::int64_t index, bool padding);
    void renameSegmentAt(std::int64_t index, const std::string& name);
    void updateSegmentAt(std::int64_t index, const SegmentPtr& segment);
    // Notifies even when the index is out of range.
    void deleteSegmentAt(std::int64_t index, GeometryProvider& geometry);

    // ---- Stations (a bad index throws std::out_of_range before anything changes)
    void addStation(const StationDataPtr& station, SelectionProvider& selection);
    void updateStationAt(std::int64_t index, const StationDataPtr& station);
    void renameStation(std::int64_t index, const std::string& name);
    void relabelStation(std::int64_t index, const std::string& title);
    void deleteStation(std::int64_t index, SelectionProvider& selection);
    std::string nextDefaultStationName() const;

    // ---- Moving, deleting and hiding the selection
    bool translateSelectedObjects(const Point& delta, GeometryProvider& geometry, const IdSet& canvasObjectIds,
                                  const IdSet& nodeIds, const IdSet& segmentIds, const IdSet& stationIds);
    void deleteSelectedObjects(GeometryProvider& geometry, SelectionProvider& selection);
    void toggleHideSelectedObjects(GeometryProvider& geometry, SelectionProvider& selection);
    std::int64_t resolveZIndexConflicts();

    // ---- Fonts and glyphs (changed directly, not undoable)
    std::string addCustomFont(std::string bytes, const std::string& format, const std::string& name);
    bool customFontIsInUse(const std::string& fontId) const;
    bool deleteCustomFont(const std::string& fontId);
    void renameCustomFont(const std::string& fontId, const std::string& name);
    std::optional<std::string> addGlyph(const std::string& alias, std::string bytes, const std::string& format);
    bool glyphIsInUse(const std::string& glyphId) const;
    bool setGlyphScale(const std::string& glyphId, double scale);
    bool deleteGlyph(const std::string& glyphId);
    bool renameGlyph(const std::string& glyphId, const std::string& alias);

    // ---- Prefab instances. Regeneration belongs with the canvas-object, collection and prefab operations
    // (map_data_state_objects.cpp); moving the selection calls it for every moved instance.
    void regeneratePrefabInstance(const std::string& instanceId);

private:
    friend class NotifyBatch;
    // Notifications inside a batch collapse into one at its end.
    class NotifyBatch {
    public:
        explicit NotifyBatch(MapDataProvider& provider);
        ~NotifyBatch();
        NotifyBatch(const NotifyBatch&) = delete;
        NotifyBatch& operator=(const NotifyBatch&) = delete;

    private:
        MapDataProvider& provider_;
    };

    // Removes the geometry state keyed on removed segments (and their parent entries); notifies the
    // geometry state once when given any segment.
    void removeSegmentGeometry(const std::vector<SegmentPtr>& removed, GeometryProvider& geometry);
    void removeSegmentAtIndexWithoutNotify(std::int64_t index, GeometryProvider& geometry);
    std::size_t stationIndexOrThrow(std::int64_t index, const char* operation) const;
    bool segmentIndexValid(std::int64_t index) const
    {
        return index >= 0 && static_cast<std::uint64_t>(index) < segments.size();
    }

    std::int64_t revision_ = 0;
    std::string mapDocId_;
    int batchDepth_ = 0;
    bool batchPending_ = false;
    MapDataServices services_;
};

} // namespace vel
