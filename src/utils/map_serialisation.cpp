#include "utils/map_serialisation.h"

#include "json/write.h"
#include "models/functions/geometry.h"
#include "models/json_fields.h"
#include "models/segment_data.h"
#include "utils/id.h"

#include <bit>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace vel {

namespace {

template <class Ptr>
json::Value recordArray(const std::vector<Ptr>& records)
{
    json::Array items;
    items.reserve(records.size());
    for (const Ptr& record : records)
        items.push_back(record->toJson());
    return json::Value(std::move(items));
}

json::Value stringSetToJson(const StringSet& set)
{
    json::Array items;
    items.reserve(set.size());
    for (const std::string& id : set)
        items.emplace_back(id);
    return json::Value(std::move(items));
}

json::Value parentMapToJson(const ParentMap& map)
{
    std::vector<json::Member> members;
    members.reserve(map.size());
    for (const auto& [child, parent] : map) {
        if (parent)
            members.push_back({child, *parent});
    }
    return json::Value::objectWithUniqueKeys(std::move(members));
}

// The derived "segments" and "nodes" entries of unchanged segments and points are kept between writes,
// so a capture after an edit rebuilds only what changed. Shared by all threads under one lock.
class DerivedCache {
public:
    // Locks for one whole write.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

    const json::Value& segmentEntry(const SegmentPtr& segment)
    {
        ++segmentsUsed_;
        auto [it, inserted] = segments_.try_emplace(segment.get());
        Entry& entry = it->second;
        const bool same = !inserted && !entry.owner.expired() && !entry.owner.owner_before(segment)
            && !segment.owner_before(entry.owner);
        if (!same) {
            entry.owner = segment;
            entry.node = SegmentData::fromSegment(*segment).toJson();
        }
        return entry.node;
    }

    const json::Value& nodeEntry(const Point& p)
    {
        ++nodesUsed_;
        auto [it, inserted] = nodes_.try_emplace(p);
        if (inserted)
            it->second = json::Value::objectWithUniqueKeys({{"id", nodeIdForOffset(p)}, {"position", pointToJson(p)}});
        return it->second;
    }

    // Drops entries once most of them belong to records that are gone.
    void endWrite()
    {
        if (segments_.size() > 2 * segmentsUsed_ + 1024)
            segments_.clear();
        if (nodes_.size() > 2 * nodesUsed_ + 1024)
            nodes_.clear();
        segmentsUsed_ = nodesUsed_ = 0;
    }

private:
    struct Entry {
        std::weak_ptr<const BaseSegment> owner;
        json::Value node;
    };
    std::mutex mutex_;
    std::unordered_map<const BaseSegment*, Entry> segments_;
    // Exact bits: -0.0 and 0.0 have different node ids.
    struct BitsHash {
        std::size_t operator()(const Point& p) const noexcept
        {
            return std::hash<std::uint64_t>()(std::bit_cast<std::uint64_t>(p.x) * 31 + std::bit_cast<std::uint64_t>(p.y));
        }
    };
    struct BitsEqual {
        bool operator()(const Point& a, const Point& b) const noexcept
        {
            return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x)
                && std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y);
        }
    };
    std::unordered_map<Point, json::Value, BitsHash, BitsEqual> nodes_;
    std::size_t segmentsUsed_ = 0;
    std::size_t nodesUsed_ = 0;
};

DerivedCache& derivedCache()
{
    static DerivedCache cache;
    return cache;
}

json::Value nodesToJson(const MapDocumentParts& parts, DerivedCache& cache)
{
    std::unordered_set<Point, PointHash> seen;
    seen.reserve(parts.segments.size() * 2 + parts.stations.size());
    json::Array nodes;
    const auto add = [&](const Point& p) {
        if (seen.insert(p).second)
            nodes.push_back(cache.nodeEntry(p));
    };
    for (const SegmentPtr& s : parts.segments)
        add(s->start());
    for (const SegmentPtr& s : parts.segments)
        add(s->end());
    for (const StationDataPtr& s : parts.stations)
        add(s->position);
    return json::Value(std::move(nodes));
}

// ---- reading ----

[[noreturn]] void typeError(const std::string& message) { throw json::TypeError(message); }

const json::Array* optArray(const json::Value& object, std::string_view key)
{
    const json::Value* value = presentField(object, key);
    if (!value)
        return nullptr;
    if (!value->isArray())
        typeError("\"" + std::string(key) + "\" must be an array");
    return &value->asArray();
}

template <class Read>
auto readRecords(const json::Array* items, std::string_view key, Read read)
{
    std::vector<decltype(read(json::Value()))> records;
    if (!items)
        return records;
    records.reserve(items->size());
    for (const json::Value& item : *items) {
        if (!item.isObject())
            typeError("every element of \"" + std::string(key) + "\" must be an object");
        records.push_back(read(item));
    }
    return records;
}

StringSet readStringSet(const json::Value& doc, std::string_view key)
{
    StringSet set;
    if (const json::Array* items = optArray(doc, key)) {
        for (const json::Value& item : *items) {
            if (!item.isString())
                typeError("every element of \"" + std::string(key) + "\" must be a string");
            set.insert(item.asString());
        }
    }
    return set;
}

ParentMap readParentMap(const json::Value& doc, std::string_view key)
{
    ParentMap map;
    const json::Value* value = doc.find(key);
    if (!value || !value->isObject())
        return map;
    for (const json::Member& m : value->members()) {
        if (m.value.isNull())
            map.set(m.key, std::nullopt);
        else if (m.value.isString())
            map.set(m.key, m.value.asString());
        else
            typeError("values of \"" + std::string(key) + "\" must be strings or null");
    }
    return map;
}

std::int64_t requireZValue(const json::Value& entry, std::string_view key)
{
    const json::Value* value = entry.find("value");
    if (!value || !value->isInt())
        typeError("every entry of \"" + std::string(key) + "\" needs an integer \"value\"");
    return value->asInt();
}

} // namespace

json::Value MapSerialisation::toJson(const MapDocumentParts& p, const MapEnvelopeExtras& extras)
{
    DerivedCache& cache = derivedCache();
    auto cacheLock = cache.lock();
    json::Array lines;
    json::Array derived;
    json::Array biarcs;
    lines.reserve(p.segments.size());
    derived.reserve(p.segments.size());
    for (const SegmentPtr& s : p.segments) {
        if (s->isBiarc()) {
            biarcs.push_back(s->toJson());
        } else {
            lines.push_back(s->toJson());
            derived.push_back(cache.segmentEntry(s));
        }
    }

    std::vector<json::Member> d;
    d.reserve(56);
    d.push_back({"lines", json::Value(std::move(lines))});
    d.push_back({"segments", json::Value(std::move(derived))});
    d.push_back({"nodes", nodesToJson(p, cache)});
    cache.endWrite();
    cacheLock.unlock();
    d.push_back({"metroLines", recordArray(p.metroLines)});
    d.push_back({"stations", recordArray(p.stations)});
    if (!p.canvasObjects.empty())
        d.push_back({"canvasObjects", recordArray(p.canvasObjects)});
    d.push_back({"activeLineId", p.activeLineId});
    d.push_back({"showGrid", p.showGrid});
    d.push_back({"showWatermark", p.showWatermark});
    d.push_back({"gridZLevel", p.gridZLevel});
    d.push_back({"canvasUnbounded", p.canvasUnbounded});
    d.push_back({"canvasWidth", p.canvasWidth});
    d.push_back({"canvasHeight", p.canvasHeight});
    d.push_back({"stationLabelFontSize", p.stationLabelFontSize});
    d.push_back({"stationLabelSubtitleFontSize", p.stationLabelSubtitleFontSize});
    d.push_back({"stationLabelSubtitleFontScale", p.stationLabelSubtitleFontScale});
    d.push_back({"stationLabelSubtitleScalesWithLabel", p.stationLabelSubtitleScalesWithLabel});
    d.push_back({"stationLabelFontFamily", p.stationLabelFontFamily});

    json::Array arcZ;
    arcZ.reserve(p.arcZIndices.size());
    for (const auto& [key, z] : p.arcZIndices)
        arcZ.push_back(json::Value::objectWithUniqueKeys({{"key", junctionKeyToJson(key)}, {"value", z}}));
    d.push_back({"arcZIndices", json::Value(std::move(arcZ))});
    json::Array stubZ;
    stubZ.reserve(p.stubZIndices.size());
    for (const auto& [key, z] : p.stubZIndices)
        stubZ.push_back(json::Value::objectWithUniqueKeys({{"key", stubKeyToJson(key)}, {"value", z}}));
    d.push_back({"stubZIndices", json::Value(std::move(stubZ))});

    if (!biarcs.empty())
        d.push_back({"biarcs", json::Value(std::move(biarcs))});

    d.push_back({"hiddenSegmentIds", stringSetToJson(p.hiddenSegmentIds)});
    d.push_back({"hiddenStationIds", stringSetToJson(p.hiddenStationIds)});
    json::Array stubs;
    stubs.reserve(p.hiddenStubs.size());
    for (const StubKey& key : p.hiddenStubs)
        stubs.push_back(stubKeyToJson(key));
    d.push_back({"hiddenStubs", json::Value(std::move(stubs))});
    json::Array arcs;
    arcs.reserve(p.hiddenArcs.size());
    for (const JunctionKey& key : p.hiddenArcs)
        arcs.push_back(junctionKeyToJson(key));
    d.push_back({"hiddenArcs", json::Value(std::move(arcs))});

    const auto idSet = [&d](const char* key, const StringSet& set) {
        if (!set.empty())
            d.push_back({key, stringSetToJson(set)});
    };
    const auto parents = [&d](const char* key, const ParentMap& map) {
        if (!map.empty()) // decided before null entries are dropped
            d.push_back({key, parentMapToJson(map)});
    };
    const auto records = [&d](const char* key, const auto& list) {
        if (!list.empty())
            d.push_back({key, recordArray(list)});
    };
    idSet("hiddenCollectionIds", p.hiddenCollectionIds);
    idSet("hiddenImageIds", p.hiddenImageIds);
    idSet("selectionLockedSegmentIds", p.selectionLockedSegmentIds);
    idSet("selectionLockedStationIds", p.selectionLockedStationIds);
    idSet("selectionLockedImageIds", p.selectionLockedImageIds);
    records("collections", p.collections);
    parents("stationParentOf", p.stationParentOf);
    parents("segmentParentOf", p.segmentParentOf);
    parents("collectionParentOf", p.collectionParentOf);
    parents("imageParentOf", p.imageParentOf);
    records("scripts", p.scripts);
    parents("scriptParentOf", p.scriptParentOf);
    records("prefabs", p.prefabs);
    records("customFonts", p.customFonts);
    records("glyphs", p.glyphs);

    if (extras.mapDocId)
        d.push_back({"mapDocId", *extras.mapDocId});
    if (extras.viewportX)
        d.push_back({"viewportX", *extras.viewportX});
    if (extras.viewportY)
        d.push_back({"viewportY", *extras.viewportY});
    if (extras.viewportScale)
        d.push_back({"viewportScale", *extras.viewportScale});

    return json::Value::objectWithUniqueKeys({
        {"schemaVersion", kMapSchemaVersion},
        {"appVersion", extras.appVersion ? json::Value(*extras.appVersion) : json::Value()},
        {"document", json::Value::objectWithUniqueKeys(std::move(d))},
        {"history", extras.history ? *extras.history : json::Value()},
    });
}

MapSerialisationData MapSerialisation::fromJson(const json::Value& envelope)
{
    requireObject(envelope, "map file");
    const json::Value* version = envelope.find("schemaVersion");
    if (!version || version->isNull())
        throw FormatError("Unsupported schemaVersion: null");
    if (!version->isInt())
        typeError("\"schemaVersion\" must be an integer");
    if (version->asInt() != kMapSchemaVersion)
        throw FormatError("Unsupported schemaVersion: " + json::write(*version));

    const json::Value* docValue = envelope.find("document");
    if (!docValue || !docValue->isObject())
        typeError("\"document\" must be an object");
    const json::Value& doc = *docValue;

    MapSerialisationData out;

    if (const json::Array* entries = optArray(doc, "arcZIndices")) {
        for (const json::Value& entry : *entries) {
            requireObject(entry, "an entry of \"arcZIndices\"");
            out.arcZIndices.set(junctionKeyFromJson(entry["key"]), requireZValue(entry, "arcZIndices"));
        }
    }
    if (const json::Array* entries = optArray(doc, "stubZIndices")) {
        for (const json::Value& entry : *entries) {
            requireObject(entry, "an entry of \"stubZIndices\"");
            out.stubZIndices.set(stubKeyFromJson(entry["key"]), requireZValue(entry, "stubZIndices"));
        }
    }
    if (const json::Array* stubs = optArray(doc, "hiddenStubs")) {
        for (const json::Value& stub : *stubs)
            out.hiddenStubs.insert(stubKeyFromJson(stub));
    }

    const auto readSegment = [](const json::Value& v) { return BaseSegment::fromJson(v); };
    out.segments = readRecords(optArray(doc, "lines"), "lines", readSegment);
    for (SegmentPtr& biarc : readRecords(optArray(doc, "biarcs"), "biarcs", readSegment))
        out.segments.push_back(std::move(biarc));

    out.metroLines = readRecords(&requireArray(doc, "metroLines"), "metroLines", MetroLine::fromJson);
    out.stations = readRecords(&requireArray(doc, "stations"), "stations", StationData::fromJson);
    out.canvasObjects = readRecords(optArray(doc, "canvasObjects"), "canvasObjects", CanvasObjectData::fromJson);

    out.activeLineId = requireInt(doc, "activeLineId");
    out.showGrid = optBool(doc, "showGrid", true);
    out.showWatermark = optBool(doc, "showWatermark", true);
    out.gridZLevel = optTruncatedInt(doc, "gridZLevel", -1);
    out.canvasUnbounded = requireBool(doc, "canvasUnbounded");
    out.canvasWidth = requireInt(doc, "canvasWidth");
    out.canvasHeight = requireInt(doc, "canvasHeight");
    out.stationLabelFontSize = optNumber(doc, "stationLabelFontSize", 11.0);
    out.stationLabelSubtitleFontSize = optNumber(doc, "stationLabelSubtitleFontSize", 9.0);
    out.stationLabelSubtitleFontScale = optNumber(doc, "stationLabelSubtitleFontScale", 9.0 / 11.0);
    out.stationLabelSubtitleScalesWithLabel = optBool(doc, "stationLabelSubtitleScalesWithLabel", true);
    out.stationLabelFontFamily = optString(doc, "stationLabelFontFamily", "Inter");

    out.hiddenSegmentIds = readStringSet(doc, "hiddenSegmentIds");
    out.hiddenStationIds = readStringSet(doc, "hiddenStationIds");
    out.hiddenCollectionIds = readStringSet(doc, "hiddenCollectionIds");
    out.hiddenImageIds = readStringSet(doc, "hiddenImageIds");
    out.selectionLockedSegmentIds = readStringSet(doc, "selectionLockedSegmentIds");
    out.selectionLockedStationIds = readStringSet(doc, "selectionLockedStationIds");
    out.selectionLockedImageIds = readStringSet(doc, "selectionLockedImageIds");
    if (const json::Array* arcs = optArray(doc, "hiddenArcs")) {
        for (const json::Value& arc : *arcs)
            out.hiddenArcs.insert(junctionKeyFromJson(arc));
    }
    out.collections = readRecords(optArray(doc, "collections"), "collections", CollectionData::fromJson);
    out.stationParentOf = readParentMap(doc, "stationParentOf");
    out.segmentParentOf = readParentMap(doc, "segmentParentOf");
    out.collectionParentOf = readParentMap(doc, "collectionParentOf");
    out.imageParentOf = readParentMap(doc, "imageParentOf");
    out.scripts = readRecords(optArray(doc, "scripts"), "scripts", ScriptData::fromJson);
    out.scriptParentOf = readParentMap(doc, "scriptParentOf");
    out.prefabs = readRecords(optArray(doc, "prefabs"), "prefabs", PrefabData::fromJson);
    out.customFonts = readRecords(optArray(doc, "customFonts"), "customFonts", CustomFontData::fromJson);
    out.glyphs = readRecords(optArray(doc, "glyphs"), "glyphs", GlyphData::fromJson);

    if (const json::Value* history = envelope.find("history")) {
        if (!history->isNull() && !history->isObject())
            typeError("\"history\" must be an object or null");
        out.history = *history;
    }
    // Read only to check its type: a writer without a version text writes null.
    optString(envelope, "appVersion");

    out.viewportX = optNumberOrNone(doc, "viewportX");
    out.viewportY = optNumberOrNone(doc, "viewportY");
    out.viewportScale = optNumberOrNone(doc, "viewportScale");
    if (auto id = optStringOrNone(doc, "mapDocId"))
        out.mapDocId = std::move(*id);
    else
        out.mapDocId = generateId("map");
    return out;
}

} // namespace vel
