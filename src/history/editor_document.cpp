#include "history/editor_document.h"

#include "constants.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/functions/geometry.h"
#include "storage/recovery_store.h"
#include "storage/save_file_codec.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace vel {

namespace {

int toInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A list the reading took from the cache holds the cache's records with a few replaced; the store holds
// those records already (unless it changed outside the history since the last capture), so only the
// replaced ones are put in.
template <class Ptr>
std::vector<Ptr> recordsOf(const CachedList<Ptr>& fromCache, std::vector<Ptr>& read, std::vector<Ptr>& store,
                           const std::vector<Ptr>& cached)
{
    if (!fromCache.used)
        return std::move(read);
    std::vector<Ptr> records = store == cached ? std::move(store) : cached;
    for (const auto& [i, record] : fromCache.replaced)
        records[i] = record;
    return records;
}

// The selected ids of one kind that some record still has; one walk over the records, and none when
// nothing of the kind is selected.
template <class Records, class IdOf>
std::unordered_set<std::string> stillThere(const IdSet& selected, const Records& records, IdOf idOf)
{
    std::unordered_set<std::string> kept;
    if (selected.empty())
        return kept;
    for (const auto& record : records) {
        const std::string& id = idOf(*record);
        if (selected.contains(id))
            kept.insert(id);
    }
    return kept;
}

template <class Records>
bool hasId(const Records& records, const std::optional<std::string>& id)
{
    return id && std::any_of(records.begin(), records.end(), [&](const auto& r) { return r->id == *id; });
}

} // namespace

EditorDocument::EditorDocument(const Clock& clock, const MapDataServices& services) : engine(clock)
{
    map.setServices(services);
    canvasChanges_ = canvas.addListener([this] {
        ++canvasRevision_;
        noteDirectChange();
    });
    mapChanges_ = map.addListener([this] {
        // Fonts and glyphs are few: their lists are compared by their records' pointers.
        if (map.customFonts == seenFonts_ && map.glyphs == seenGlyphs_)
            return;
        seenFonts_ = map.customFonts;
        seenGlyphs_ = map.glyphs;
        noteDirectChange();
    });
    engine.bindDocument([this] { return captureDocumentJson(); },
                        [this](const json::Value& document) { restoreFromDocumentJson(document); });
    // Built again from the segments and stations whenever a document is read.
    engine.setDerivedKeys({"segments", "nodes"});
}

MapCanvasSettings EditorDocument::canvasSettings() const
{
    MapCanvasSettings c;
    c.showGrid = canvas.showGrid();
    c.showWatermark = canvas.showWatermark();
    c.gridZLevel = canvas.gridZLevel();
    c.canvasUnbounded = canvas.canvasUnbounded();
    c.canvasWidth = canvas.canvasWidth();
    c.canvasHeight = canvas.canvasHeight();
    c.stationLabelFontSize = canvas.stationLabelFontSize();
    c.stationLabelSubtitleFontSize = canvas.stationLabelSubtitleFontSize();
    c.stationLabelSubtitleFontScale = canvas.stationLabelSubtitleFontScale();
    c.stationLabelSubtitleScalesWithLabel = canvas.stationLabelSubtitleScalesWithLabel();
    c.stationLabelFontFamily = canvas.stationLabelFontFamily();
    return c;
}

json::Value EditorDocument::documentJson(const MapEnvelopeExtras& extras)
{
    const MapCanvasSettings settings = canvasSettings();
    const MapDocumentSource source{map.segments, map.metroLines, map.stations, map.activeLineId, map, geometry, settings};
    return MapSerialisation::documentJson(source, extras, &cache_, DerivedLists::omit);
}

json::Value EditorDocument::captureDocumentJson()
{
    // Every change of a state object notifies and so raises its revision: an unchanged set of revisions
    // is an unchanged document.
    const Revisions now = revisions();
    if (!lastCapture_.isObject() || !(now == capturedAt_)) {
        lastCapture_ = json::Value();
        lastCapture_ = documentJson({});
        capturedAt_ = now;
    }
    return lastCapture_;
}

json::Value EditorDocument::buildMapJson()
{
    MapEnvelopeExtras extras;
    extras.appVersion = kAppVersion;
    extras.history = engine.historyStateForSave();
    extras.viewportX = viewportX;
    extras.viewportY = viewportY;
    extras.viewportScale = viewportScale;
    extras.mapDocId = map.mapDocId();
    return json::Value::objectWithUniqueKeys({
        {"schemaVersion", kMapSchemaVersion},
        {"appVersion", *extras.appVersion},
        {"document", documentJson(extras)},
        {"history", *extras.history},
    });
}

void EditorDocument::noteDirectChange()
{
    if (replacing_ > 0 || engine.runningMutation())
        return;
    ++outsideChanges_;
    setChangedOutsideHistory(true);
    if (hooks.scheduleSessionDraft)
        hooks.scheduleSessionDraft();
}

void EditorDocument::setChangedOutsideHistory(bool changed)
{
    if (changedOutsideHistory_ == changed)
        return;
    changedOutsideHistory_ = changed;
    unsavedMark_.notifyListeners();
}

void EditorDocument::markSaved(const SavePoint& point)
{
    engine.markSaved(point.history);
    if (point.outsideChanges == outsideChanges_)
        setChangedOutsideHistory(false);
}

void EditorDocument::reset()
{
    {
        const Replacing replacing(replacing_);
        map.reset();
        geometry.reset();
        selection.clearSelection();
        canvas.reset();
        engine.clear();
        // The lists last written hold every record of the old map.
        cache_.clear();
        lastCapture_ = json::Value();
    }
    setChangedOutsideHistory(false);
}

void EditorDocument::restoreFromDocumentJson(const json::Value& document)
{
    const Replacing replacing(replacing_);
    // The cache then holds the store's own lists, so a list the reading leaves unread is the store's.
    captureDocumentJson();
    MapSerialisationData data = MapSerialisation::fromJson(
        json::Value::objectWithUniqueKeys({{"schemaVersion", kMapSchemaVersion}, {"document", document}, {"history", nullptr}}),
        &cache_);

    const ListsFromCache& cached = data.fromCache;
    MapSceneParts scene;
    scene.canvasObjects = recordsOf(cached.canvasObjects, data.canvasObjects, map.canvasObjects, cache_.canvasObjects.records);
    scene.collections = recordsOf(cached.collections, data.collections, map.collections, cache_.collections.records);
    // A parent map read back as the store holds it stays the store's own, with its stamp, so what is
    // derived from it (the scene parent map) is kept.
    const auto parentsOf = [](ParentMap& read, ParentMap& held) { return read == held ? std::move(held) : std::move(read); };
    scene.stationParentOf = parentsOf(data.stationParentOf, map.stationParentOf);
    scene.segmentParentOf = parentsOf(data.segmentParentOf, map.segmentParentOf);
    scene.collectionParentOf = parentsOf(data.collectionParentOf, map.collectionParentOf);
    scene.imageParentOf = parentsOf(data.imageParentOf, map.imageParentOf);
    scene.scripts = recordsOf(cached.scripts, data.scripts, map.scripts, cache_.scripts.records);
    scene.scriptParentOf = parentsOf(data.scriptParentOf, map.scriptParentOf);
    scene.prefabs = recordsOf(cached.prefabs, data.prefabs, map.prefabs, cache_.prefabs.records);
    scene.customFonts = recordsOf(cached.customFonts, data.customFonts, map.customFonts, cache_.customFonts.records);
    scene.glyphs = recordsOf(cached.glyphs, data.glyphs, map.glyphs, cache_.glyphs.records);
    std::vector<MetroLinePtr> lines = recordsOf(cached.metroLines, data.metroLines, map.metroLines, cache_.metroLines.records);
    std::vector<SegmentPtr> segments = recordsOf(cached.segments, data.segments, map.segments, cache_.lastSegments().records);
    std::vector<StationDataPtr> stations = recordsOf(cached.stations, data.stations, map.stations, cache_.lastStations().records);
    map.restore(data.activeLineId, std::move(lines), std::move(segments), std::move(stations), std::move(scene));

    // The lists just read are what a capture of the restored store writes: the cache takes them as they are.
    cache_.segments(map.segments, {document.find("lines"), document.find("biarcs")});
    cache_.stations(map.stations, document.find("stations"));
    cache_.list(cache_.metroLines, map.metroLines, document.find("metroLines"));
    cache_.list(cache_.canvasObjects, map.canvasObjects, document.find("canvasObjects"));
    cache_.list(cache_.collections, map.collections, document.find("collections"));
    cache_.list(cache_.scripts, map.scripts, document.find("scripts"));
    cache_.list(cache_.prefabs, map.prefabs, document.find("prefabs"));
    cache_.list(cache_.customFonts, map.customFonts, document.find("customFonts"));
    cache_.list(cache_.glyphs, map.glyphs, document.find("glyphs"));

    applyCanvasSettings(data);
    geometry.hydrate(std::move(static_cast<GeometryDocumentState&>(data)));
    pruneSelection();
}

void EditorDocument::hydrateFromJsonString(std::string_view text)
{
    hydrateFromData(MapSerialisation::fromText(text));
}

void EditorDocument::hydrateFromJsonString(std::string&& text)
{
    hydrateFromData(MapSerialisation::fromText(std::move(text)));
}

void EditorDocument::hydrateFromData(MapSerialisationData data)
{
    // The history is read before anything changes: a bad block must not leave a half-opened map.
    CommandEngine::HistoryBlock history = CommandEngine::readHistoryBlock(data.history);
    hydrateFromData(std::move(data), std::move(history));
}

void EditorDocument::hydrateFromData(MapSerialisationData data, CommandEngine::HistoryBlock history,
                                     std::shared_ptr<CornerRadiiFollower> cornerRadii)
{
    // Offered before the document notifies, which may paint.
    preparedCornerRadii_ = std::move(cornerRadii);
    Replacing replacing(replacing_);
    // Nothing of the last document is reused: let go of its lists now.
    cache_.clear();
    lastCapture_ = json::Value();
    MapDocumentExtras extras;
    static_cast<MapSceneParts&>(extras) = std::move(static_cast<MapSceneParts&>(data));
    extras.mapDocId = std::move(data.mapDocId);
    extras.stationsIdentified = data.stationsIdentified;
    map.hydrate(data.activeLineId, std::move(data.metroLines), std::move(data.segments), std::move(data.stations),
                std::move(extras));
    applyCanvasSettings(data);
    geometry.hydrate(std::move(static_cast<GeometryDocumentState&>(data)));
    selection.clearSelection();
    engine.hydrateHistory(std::move(history));
    setChangedOutsideHistory(false);

    // A file's view is outside input: a zoom of 0, below 0 or not finite would divide by zero or mirror
    // the map and bring NaN into the next save, so it is kept within the canvas's zoom range.
    auto finiteOr = [](std::optional<double> value, double fallback) {
        return value && std::isfinite(*value) ? *value : fallback;
    };
    const double x = finiteOr(data.viewportX, 0.0);
    const double y = finiteOr(data.viewportY, 0.0);
    const double zoom = std::clamp(finiteOr(data.viewportScale, 1.0), 0.1, 9.99);
    if (hooks.jumpToViewport)
        hooks.jumpToViewport(x, y, zoom);
    if (hooks.saveSessionDraft)
        hooks.saveSessionDraft();
    if (hooks.scheduleLiveSnapshot)
        hooks.scheduleLiveSnapshot();
}

void EditorDocument::hydrateFromBytes(std::string_view bytes)
{
    hydrateFromParsed(parseMapBytes(bytes));
}

EditorDocument::ParsedMap EditorDocument::parseMapBytes(std::string_view bytes)
{
    ParsedMap parsed;
    {
        // The text is let go before the history is read and the document built.
        const InflatedText text = SaveFileCodec::decodeToJsonText(bytes);
        parsed.data = MapSerialisation::fromText(text.view(), text.listScan());
    }
    parsed.history = CommandEngine::readHistoryBlock(parsed.data.history);
    parsed.data.history = json::Value();
    parsed.cornerRadii = std::make_shared<CornerRadiiFollower>();
    parsed.cornerRadii->follow(parsed.data.segments);
    return parsed;
}

void EditorDocument::hydrateFromParsed(ParsedMap parsed)
{
    hydrateFromData(std::move(parsed.data), std::move(parsed.history), std::move(parsed.cornerRadii));
}

void EditorDocument::hydrateForViewing(MapSerialisationData data)
{
    hydrateFromData(std::move(data), CommandEngine::HistoryBlock{});
}

void EditorDocument::initActorId()
{
    engine.initActorId([] { return RecoveryStore::getActorId(); },
                       [](const std::string& id) { RecoveryStore::saveActorId(id); });
}

void EditorDocument::applyCanvasSettings(const MapCanvasSettings& c)
{
    canvas.setShowGrid(c.showGrid);
    canvas.setShowWatermark(c.showWatermark);
    canvas.setGridZLevel(toInt(c.gridZLevel));
    canvas.setCanvasUnbounded(c.canvasUnbounded);
    canvas.setCanvasWidth(toInt(c.canvasWidth));
    canvas.setCanvasHeight(toInt(c.canvasHeight));
    canvas.setStationLabelFontSize(c.stationLabelFontSize);
    canvas.setStationLabelSubtitleFontSize(c.stationLabelSubtitleFontSize);
    canvas.setStationLabelSubtitleFontScale(c.stationLabelSubtitleFontScale);
    canvas.setStationLabelSubtitleScalesWithLabel(c.stationLabelSubtitleScalesWithLabel);
    canvas.setStationLabelFontFamily(c.stationLabelFontFamily);
}

void EditorDocument::pruneSelection()
{
    ExistingIds existing;
    existing.stationIds = stillThere(selection.selectedStationIds(), map.stations, [](const StationData& s) -> const std::string& { return s.id; });
    existing.segmentIds = stillThere(selection.selectedSegmentIds(), map.segments, [](const BaseSegment& s) -> const std::string& { return s.id(); });
    existing.canvasObjectIds = stillThere(selection.selectedImageIds(), map.canvasObjects, [](const CanvasObjectData& o) -> const std::string& { return o.id; });

    // A node is an end of a straight or arc segment where no station stands. One walk over each list for
    // all the selected nodes: a large selection holds many.
    const IdSet nodes = selection.selectedNodeIds();
    if (!nodes.empty()) {
        struct AtPoint {
            std::vector<std::string> ids;
            std::unordered_set<std::string> ended;
            bool station = false;
        };
        std::unordered_map<Point, AtPoint, PointHash> at;
        for (const std::string& id : nodes)
            at[offsetFromNodeIdCanvas(id)].ids.push_back(id);
        const auto end = [&](Point p) {
            const auto it = at.find(p);
            if (it == at.end())
                return;
            const std::string id = nodeIdForOffset(p);
            if (std::find(it->second.ids.begin(), it->second.ids.end(), id) != it->second.ids.end())
                it->second.ended.insert(id);
        };
        for (const SegmentPtr& s : map.segments) {
            if (s->isBiarc())
                continue;
            end(s->start());
            end(s->end());
        }
        for (const StationDataPtr& s : map.stations) {
            if (const auto it = at.find(s->position); it != at.end())
                it->second.station = true;
        }
        for (const std::string& id : nodes) {
            // A point that is not a number is never found (nor met by any end).
            const auto it = at.find(offsetFromNodeIdCanvas(id));
            if (it != at.end() && !it->second.station && it->second.ended.contains(id))
                existing.nodeIds.insert(id);
        }
    }

    if (hasId(map.collections, selection.selectedCollectionId()))
        existing.collectionIds.insert(*selection.selectedCollectionId());
    if (hasId(map.scripts, selection.selectedScriptId()))
        existing.scriptIds.insert(*selection.selectedScriptId());
    if (hasId(map.prefabs, selection.selectedPrefabId()))
        existing.prefabIds.insert(*selection.selectedPrefabId());
    selection.pruneToExisting(existing);
}

} // namespace vel
