#pragma once

// The document store: owns every entity of the open map and all of its mutations. It never records
// undo history; callers wrap mutations in the command engine, which captures the document around them.
// Every mutation ends with one notification, which first raises `revision`; an edit of many records
// holds a NotifyBatch so that it notifies once.

#include "core/change_notifier.h"
#include "core/insertion_ordered.h"
#include "core/point.h"
#include "core/rect.h"
#include "json/value.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/collection_data.h"
#include "models/document_containers.h"
#include "models/fonts/custom_font_data.h"
#include "models/functions/hierarchy.h"
#include "models/functions/segment_lookup.h"
#include "models/glyphs/glyph_data.h"
#include "models/junction_key.h"
#include "models/map_document_state.h"
#include "models/metro_line.h"
#include "models/prefab/prefab_data.h"
#include "models/prefab/script_data.h"
#include "models/record_slots.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"
#include "provider/clipboard_paste_result.h"
#include "provider/map_data_services.h"
#include "scripting/prefab_generation_outcome.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vel {

class GeometryProvider;
class SelectionProvider;
class IdSet;
struct BevelTarget;
class PrefabInstanceObjectData;
class PrefabGenerator;

// The optional parts of a whole document handed to hydrate; empty by default.
struct MapDocumentExtras : MapSceneParts {
    std::optional<std::string> mapDocId; // nothing keeps the current id
    // The reader saw every station's id and node id: hydrate need not look at each station again.
    bool stationsIdentified = false;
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
// How a generation result is installed on its instance (nothing: keep the instance's own value).
struct PrefabGenerationOptions {
    std::optional<SizeF> size{};
    std::optional<double> anchorX{};
    std::optional<double> anchorY{};
    std::optional<std::string> errorMessage{};
    // Move the children so their bounds' top-left corner lands on the instance box's (stamping).
    bool slideChildrenIntoPlace = true;
};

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

// The document: readers use the lists and maps directly (the scene parts come from MapSceneParts); an
// outside writer calls notifyListeners() after.
class MapDataProvider : public RevisionNotifier, public MapSceneParts {
public:
    MapDataProvider();
    ~MapDataProvider() override;

    std::vector<SegmentPtr> segments;
    std::vector<MetroLinePtr> metroLines;
    std::vector<StationDataPtr> stations;
    std::int64_t activeLineId = 0;

    // Paste memory: the latest pasted payload text and how often it was pasted in a row. Not document.
    std::optional<std::string> lastPastedText;
    std::int64_t pasteRepeatCount = 0;

    const std::string& mapDocId() const { return mapDocId_; }

    // Services replace the process defaults (tests install fakes here).
    void setServices(const MapDataServices& services) { services_ = services; }
    const MapDataServices& services() const { return services_; }

    // ---- Lifecycle
    // Segments keep their order, except that biarcs go after every other kind (where the store keeps them).
    void hydrate(std::int64_t activeLineId, std::vector<MetroLinePtr> metroLines, std::vector<SegmentPtr> segments,
                 std::vector<StationDataPtr> stations, MapDocumentExtras extras = {});
    // Puts back a document this store held before (undo and redo): every record as given, without ids or
    // default names filled in, and the document id kept. Segments must already be in the store's order.
    void restore(std::int64_t activeLineId, std::vector<MetroLinePtr> metroLines, std::vector<SegmentPtr> segments,
                 std::vector<StationDataPtr> stations, MapSceneParts scene);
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
    // Segments are added where the store keeps their kind: a biarc at the end, any other kind before the
    // first biarc (the map file writes biarcs after the other segments, so memory and file agree).
    void addSegment(const SegmentPtr& segment);
    // Returns the new segment's id.
    std::string addLineSegment(const Point& start, const Point& end, bool isArc = false, const LineSegmentArc& arc = {});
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
    // Also drops the station's parent entry and its hidden and selection-lock entries.
    void deleteStation(std::int64_t index, GeometryProvider& geometry, SelectionProvider& selection);
    std::string nextDefaultStationName() const;

    // ---- Moving, deleting and hiding the selection
    bool translateSelectedObjects(const Point& delta, GeometryProvider& geometry, const IdSet& canvasObjectIds,
                                  const IdSet& nodeIds, const IdSet& segmentIds, const IdSet& stationIds);
    void deleteSelectedObjects(GeometryProvider& geometry, SelectionProvider& selection);
    // Removes every station and segment with one of these ids, with their parent, hidden and selection-lock
    // entries, and drops them from the selection; one notification.
    void deleteTrackByIds(const std::unordered_set<std::string>& stationIds,
                          const std::unordered_set<std::string>& segmentIds, GeometryProvider& geometry,
                          SelectionProvider& selection);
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

    // ---- Canvas objects
    void addCanvasObject(const CanvasObjectPtr& object);
    void updateCanvasObjectAt(std::int64_t index, const CanvasObjectPtr& object);
    void renameCanvasObjectAt(std::int64_t index, const std::string& name);
    // Copies each object with a fresh id, 10 units right and down; returns the new ids.
    std::vector<std::string> duplicateCanvasObjectsInPlace(const std::vector<CanvasObjectPtr>& objects);
    static CanvasObjectPtr canvasObjectWithId(const CanvasObjectPtr& object, const std::string& id);
    static CanvasObjectPtr canvasObjectWithName(const CanvasObjectPtr& object, const std::string& name);
    static CanvasObjectPtr canvasObjectWithPosition(const CanvasObjectPtr& object, const Point& position);
    // The same list when dz is 0 (or the delta is zero), else moved copies.
    static std::vector<CanvasObjectPtr> offsetCanvasObjectZ(const std::vector<CanvasObjectPtr>& objects, std::int64_t dz);
    static std::vector<CanvasObjectPtr> translateCanvasObjects(const std::vector<CanvasObjectPtr>& objects,
                                                               const Point& delta);
    // Union of the rotated bounding boxes; nothing for no objects.
    static std::optional<Rect> canvasObjectBounds(const std::vector<CanvasObjectPtr>& objects);

    // ---- Collections and the scene tree
    std::string addCollection(const std::optional<std::string>& parentId = std::nullopt);
    void renameCollection(const std::string& id, const std::string& name);
    // Hands the collection's children to its own parent.
    void deleteCollection(const std::string& id);
    bool collectionIsPrefabMaster(const std::string& id) const;
    bool collectionExists(const std::string& id) const;
    // A move into a collection that does not exist (or, for collections, into a cycle) is refused silently.
    void reparentStation(const std::string& id, const std::optional<std::string>& parentId);
    void reparentSegment(const std::string& id, const std::optional<std::string>& parentId);
    void reparentImage(const std::string& id, const std::optional<std::string>& parentId);
    void reparentScript(const std::string& id, const std::optional<std::string>& parentId);
    void reparentCollection(const std::string& id, const std::optional<std::string>& parentId);
    std::optional<std::string> parentOfStation(const std::string& id) const;
    std::optional<std::string> parentOfSegment(const std::string& id) const;
    std::optional<std::string> parentOfCollection(const std::string& id) const;
    std::optional<std::string> parentOfImage(const std::string& id) const;
    std::optional<std::string> parentOfScript(const std::string& id) const;
    // Segments by end point, id and place, for the store's own operations and for the tools and hit tests
    // that read the track on every pointer move. Brought to the current list on every use: a pointer walk
    // plus what changed since the last use.
    const SegmentLookup& segmentLookup() const;
    // Takes lookups laid out elsewhere (on a worker, for an opened map) when they describe the current list
    // and the store's own do not.
    void adoptSegmentLookup(SegmentLookup&& lookup);
    // The index of the station with this id, or none. A hint that still holds the station spares the search
    // (the list may have changed since the hint was taken).
    std::optional<std::size_t> stationIndexById(std::string_view id, std::optional<int> hint = std::nullopt) const;
    // For a reader between edits (the assistant's tools): the same lookups, brought up to date only when the
    // store has notified since they last were, so that a read of a huge map costs no walk of its lists. An
    // edit in progress, which changes the lists before it notifies, uses the ones above.
    const SegmentLookup& settledSegmentLookup() const;
    std::optional<std::size_t> settledStationIndexById(const std::string& id) const;
    // Positions of the canvas objects with this id, ascending (a reader between edits, as above).
    std::vector<std::size_t> settledCanvasObjectPositionsById(const std::string& id) const;
    // Scene key -> parent scene key, derived from the five parent maps and exposed instance children.
    const SceneParentMap& sceneParentMap() const;
    std::vector<CanvasObjectPtr> canvasObjectsUnderCollection(const std::string& id) const;

    // ---- Prefabs and scripts
    std::string addPrefab(const std::string& masterCollectionId, const std::optional<std::string>& scriptId = std::nullopt);
    void renamePrefab(const std::string& id, const std::string& name);
    // False, with nothing changed, while an instance uses the prefab.
    bool deletePrefab(const std::string& id);
    void setPrefabScript(const std::string& prefabId, const std::optional<std::string>& scriptId);
    std::string addScript(const std::optional<std::string>& parentId = std::nullopt, const std::string& source = {});
    void renameScript(const std::string& id, const std::string& name);
    void updateScriptSource(const std::string& id, const std::string& source);
    bool scriptIsInUseByPrefabWithInstances(const std::string& id) const;
    bool deleteScript(const std::string& id);

    // ---- Prefab instances
    std::string addPrefabInstance(const std::string& prefabId = {}, const Point& position = {},
                                  std::optional<SizeF> size = std::nullopt, std::optional<double> anchorX = std::nullopt,
                                  std::optional<double> anchorY = std::nullopt);
    void renamePrefabInstance(const std::string& id, const std::string& name);
    void resizePrefabInstance(const std::string& id, SizeF size);
    void setPrefabInstanceAnchor(const std::string& id, double anchorX, double anchorY,
                                 const std::optional<Point>& position = std::nullopt);
    void setPrefabInstanceExposeChildren(const std::string& id, bool expose);
    void setPrefabInstanceParamValues(const std::string& id, const json::Value& values);
    void setPrefabInstancePrefabId(const std::string& id, const std::string& prefabId);
    void setPrefabInstanceZIndex(const std::string& id, std::int64_t z);
    void movePrefabInstance(const std::string& id, const Point& position);
    // Moves the instance and its children without notifying or regenerating.
    void movePrefabInstanceInternal(const PrefabInstanceObjectData& instance, const Point& position);
    // Removes the instance and its generated children with their parent, hidden and selection-lock entries.
    void deletePrefabInstance(const std::string& id, GeometryProvider& geometry);
    // Rebuilds an instance's children by its prefab's script or by stamping its master; failures are
    // recorded on the instance, never thrown.
    void regeneratePrefabInstance(const std::string& instanceId);
    void updatePrefabInstanceGeneration(const std::string& id, std::vector<CanvasObjectPtr> objects,
                                        const PrefabGenerationOptions& options = {});
    void failPrefabGeneration(const std::string& id, const std::string& message);
    std::vector<CanvasObjectPtr> stampableObjectsUnder(const std::string& masterId, const std::string& instanceId) const;
    void regenerateAllInstancesOfPrefab(const std::string& prefabId);
    void regenerateAllInstancesUsingScript(const std::string& scriptId);
    std::vector<std::shared_ptr<const PrefabInstanceObjectData>> prefabInstances() const;
    std::shared_ptr<const PrefabInstanceObjectData> instanceById(const std::string& id) const;
    std::int64_t instanceIndex(const std::string& id) const;
    // Replaces the instance by change(instance); false when there is none. Does not notify.
    bool updateInstance(const std::string& id, const std::function<CanvasObjectPtr(const PrefabInstanceObjectData&)>& change);
    std::string nextPrefabInstanceName() const;
    std::unordered_set<std::string> nonExposedPrefabInstanceGeneratedChildIds() const;
    std::unordered_set<std::string> generatedChildIdsOfHiddenInstances(const std::unordered_set<std::string>& hiddenIds) const;

    // ---- Clipboard payloads
    // A point from {"dx": number, "dy": number}; nothing for anything else.
    static std::optional<Point> offsetFromJson(const json::Value& value);
    static std::optional<JunctionKey> junctionKeyFromJsonOrNull(const json::Value& value);
    // Same name, colour, style and width (ids and padding are not compared).
    static bool metroLinesEqual(const MetroLine& a, const MetroLine& b);
    // Selected canvas objects that travel by payload: no reference images, no generated children.
    std::vector<CanvasObjectPtr> selectedCanvasObjects(const SelectionProvider& selection) const;
    std::optional<Point> computeClipboardAnchor(const SelectionProvider& selection) const;
    // Nothing when nothing copyable is selected. Changes nothing.
    std::optional<json::Value> buildClipboardPayload(const GeometryProvider& geometry, const SelectionProvider& selection,
                                                     const Point& viewportFraction) const;
    // Validates the whole payload before changing anything; a refused paste leaves the document, the
    // geometry state, the selection and the paste memory as they were.
    ClipboardPasteResult pasteFromClipboardText(const std::string& text, GeometryProvider& geometry,
                                                SelectionProvider& selection, const Point& target);

private:
    // Files a prefab's script under its master collection when both exist.
    void adoptScriptIntoMaster(const std::optional<std::string>& scriptId, const std::string& masterId);
    void reparentInto(ParentMap& map, const std::string& itemId, const std::optional<std::string>& parentId);
    // Removes the canvas objects whose ids are doomed, and the parent, hidden and selection-lock entries
    // that would otherwise be saved with the document; true when the geometry state changed.
    bool eraseCanvasObjects(const std::unordered_set<std::string>& doomed, GeometryProvider& geometry);
    PrefabGenerator& prefabGenerator() const;
    // The paste step for this text (10 units more for every repeat) rounded onto the grid; repeatCount
    // receives the repeat count the paste memory takes once the paste is accepted.
    Point pasteOffsetFor(const std::string& text, const Point& target, const Point& anchor, std::int64_t& repeatCount) const;
    ClipboardPasteResult pasteCanvasObjects(const std::string& text, const json::Value& payload, const Point& anchor,
                                            const Point& target, SelectionProvider& selection);
    ClipboardPasteResult pasteTrack(const std::string& text, const json::Value& payload, const Point& anchor,
                                    const Point& target, GeometryProvider& geometry, SelectionProvider& selection);

    // Stations by id, brought to the current list on every use (see segmentLookup).
    struct StationIdOf {
        const std::string& operator()(const StationData& station) const { return station.id; }
    };
    using StationIdIndex = RecordIdIndex<const StationData, StationIdOf>;
    const StationIdIndex& stationIdIndex() const;
    struct CanvasObjectIdOf {
        const std::string& operator()(const CanvasObjectData& object) const { return object.id; }
    };
    mutable SegmentLookup segmentLookup_;
    mutable StationIdIndex stationIdIndex_;
    mutable RecordIdIndex<const CanvasObjectData, CanvasObjectIdOf> canvasObjectIdIndex_;
    // The revisions at which the settled lookups were last brought up to date.
    mutable std::int64_t settledSegmentsRevision_ = -1;
    mutable std::int64_t settledStationsRevision_ = -1;
    mutable std::int64_t settledCanvasObjectsRevision_ = -1;

    mutable std::shared_ptr<const SceneParentMap> sceneParentMapCache_;
    // What the cached scene parent map was made from: the parent maps' stamps and the canvas objects.
    mutable std::array<std::uint64_t, 5> sceneParentStamps_{};
    mutable RecordSlots<const CanvasObjectData> sceneObjects_;

    // Removes the geometry state keyed on removed segments (and their parent entries); notifies the
    // geometry state once when given any segment.
    void removeSegmentGeometry(const std::vector<SegmentPtr>& removed, GeometryProvider& geometry);
    // Removes the doomed segments (with removeSegmentGeometry) and stations (with their parent, hidden and
    // selection-lock entries) without notifying; true when the station entries changed the geometry state.
    bool eraseTrack(const std::function<bool(const BaseSegment&)>& segmentDoomed,
                    const std::function<bool(const StationData&)>& stationDoomed, GeometryProvider& geometry);
    void removeSegmentAtIndexWithoutNotify(std::int64_t index, GeometryProvider& geometry);
    // Inserts without notifying where the segment's kind belongs (see addSegment).
    void insertSegment(SegmentPtr segment);
    // The position of the first biarc (the size when there is none).
    std::size_t firstBiarcIndex() const;
    // A new document (opened or created) shares nothing with the last one; a restored one (undo, redo) is
    // the same document at another step.
    void replaceDocument(std::int64_t activeLineId, std::vector<MetroLinePtr> metroLines,
                         std::vector<SegmentPtr> segments, std::vector<StationDataPtr> stations, MapSceneParts scene,
                         bool newDocument);
    std::size_t stationIndexOrThrow(std::int64_t index, const char* operation) const;
    bool segmentIndexValid(std::int64_t index) const
    {
        return index >= 0 && static_cast<std::uint64_t>(index) < segments.size();
    }

    std::string mapDocId_;
    MapDataServices services_;
};

} // namespace vel
