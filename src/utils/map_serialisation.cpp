#include "utils/map_serialisation.h"

#include "json/write.h"
#include "models/functions/geometry.h"
#include "models/json_fields.h"
#include "utils/id.h"

#include <bit>
#include <algorithm>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>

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

// The distinct points of a document in first-seen order. Open addressing over a flat table: this runs
// for every capture, over every segment end and station.
class PointSet {
public:
    explicit PointSet(std::size_t expected)
    {
        std::size_t capacity = 16;
        while (capacity < expected * 2)
            capacity *= 2;
        resize(capacity);
        points_.reserve(expected);
    }

    // False when an equal point (exact ==, so -0.0 meets 0.0) is already there.
    bool insert(const Point& p)
    {
        for (std::size_t i = home(p);; i = (i + 1) & mask_) {
            const std::uint32_t slot = slots_[i];
            if (slot == kEmpty) {
                slots_[i] = static_cast<std::uint32_t>(points_.size());
                points_.push_back(p);
                if (points_.size() * 2 > slots_.size())
                    grow();
                return true;
            }
            if (points_[slot] == p)
                return false;
        }
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    void resize(std::size_t capacity)
    {
        slots_.assign(capacity, kEmpty);
        mask_ = capacity - 1;
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    }

    // The top bits of a multiplicative hash: PointHash alone leaves the low bits of round coordinates alike.
    std::size_t home(const Point& p) const
    {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(PointHash()(p)) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    void grow()
    {
        resize(slots_.size() * 2);
        for (std::uint32_t k = 0; k < points_.size(); ++k) {
            std::size_t i = home(points_[k]);
            while (slots_[i] != kEmpty)
                i = (i + 1) & mask_;
            slots_[i] = k;
        }
    }

    std::vector<std::uint32_t> slots_;
    std::vector<Point> points_;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
};

json::Value nodesToJson(const MapDocumentParts& parts)
{
    PointSet seen(parts.segments.size() + parts.stations.size() / 4 + 16);
    json::Array nodes;
    nodes.reserve(parts.segments.size() + 16);
    for (const SegmentPtr& s : parts.segments) {
        if (seen.insert(s->start()))
            nodes.push_back(s->fileEntries().startNode);
    }
    for (const SegmentPtr& s : parts.segments) {
        if (seen.insert(s->end()))
            nodes.push_back(s->fileEntries().endNode);
    }
    for (const StationDataPtr& s : parts.stations) {
        if (seen.insert(s->position))
            nodes.push_back(s->nodeEntryJson());
    }
    return json::Value(std::move(nodes));
}

// Records that have not built their JSON yet (the first save of many new records) build it on a few
// threads first; their memos are thread-safe.
template <class Ptr, class IsCold, class Build>
void buildColdRecords(const std::vector<Ptr>& records, IsCold isCold, Build build)
{
    constexpr std::size_t kSliceMin = 2048;
    std::size_t cold = 0;
    for (const Ptr& record : records)
        cold += isCold(*record) ? 1 : 0;
    const std::size_t threads = std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()), cold / kSliceMin});
    if (threads <= 1)
        return;
    const auto buildRange = [&records, &isCold, &build](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            if (isCold(*records[i]))
                build(*records[i]);
        }
    };
    const std::size_t n = records.size();
    const std::size_t per = (n + threads - 1) / threads;
    std::vector<std::future<void>> later;
    later.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t)
        later.push_back(std::async(std::launch::async, buildRange, std::min(n, t * per), std::min(n, (t + 1) * per)));
    buildRange(0, std::min(n, per));
    for (std::future<void>& slice : later)
        slice.get();
}

json::Value stationArray(const std::vector<StationDataPtr>& stations)
{
    buildColdRecords(stations, [](const StationData& s) { return !s.jsonMemo.ready(); },
                     [](const StationData& s) { s.toJson(); });
    return recordArray(stations);
}

// The big lists of the last capture with the records they were made from. A capture whose segments or
// stations are the very same records (the common case between edits: most edits touch one list) reuses
// the lists instead of walking tens of thousands of records again. The records are held so that an address
// cannot come back as another record.
class CaptureCache {
public:
    struct SegmentLists {
        json::Value lines;
        json::Value derived;
        json::Value biarcs; // an empty array when there is none
    };

    // Null when another thread holds the cache: that capture simply builds everything.
    std::unique_lock<std::mutex> tryLock() { return std::unique_lock<std::mutex>(mutex_, std::try_to_lock); }

    // Valid while the lock is held.
    const SegmentLists& segmentLists(const std::vector<SegmentPtr>& segments, bool& reused)
    {
        reused = segmentsReady_ && segments_ == segments;
        if (!reused) {
            segmentsReady_ = false;
            segments_ = segments;
            lists_ = buildSegmentLists(segments);
            segmentsReady_ = true;
        }
        return lists_;
    }
    const json::Value& stations(const std::vector<StationDataPtr>& stations, bool& reused)
    {
        reused = stationsReady_ && stations_ == stations;
        if (!reused) {
            stationsReady_ = false;
            stations_ = stations;
            stationsJson_ = stationArray(stations);
            stationsReady_ = true;
        }
        return stationsJson_;
    }
    // The nodes come from the segments and the stations alone.
    const json::Value& nodes(const MapDocumentParts& parts, bool sameRecords)
    {
        if (!sameRecords || nodes_.isNull()) {
            nodes_ = json::Value(); // nothing stale is left behind if the build throws
            nodes_ = nodesToJson(parts);
        }
        return nodes_;
    }

    static SegmentLists buildSegmentLists(const std::vector<SegmentPtr>& segments)
    {
        buildColdRecords(segments, [](const BaseSegment& s) { return !s.jsonBuilt(); },
                         [](const BaseSegment& s) { s.fileEntries(); });
        json::Array lines;
        json::Array derived;
        json::Array biarcs;
        lines.reserve(segments.size());
        derived.reserve(segments.size());
        for (const SegmentPtr& s : segments) {
            if (s->isBiarc()) {
                biarcs.push_back(s->toJson());
            } else {
                lines.push_back(s->toJson());
                derived.push_back(s->fileEntries().segment);
            }
        }
        return {json::Value(std::move(lines)), json::Value(std::move(derived)), json::Value(std::move(biarcs))};
    }

private:
    std::mutex mutex_;
    std::vector<SegmentPtr> segments_;
    SegmentLists lists_;
    bool segmentsReady_ = false;
    std::vector<StationDataPtr> stations_;
    json::Value stationsJson_;
    bool stationsReady_ = false;
    json::Value nodes_;
};

CaptureCache& captureCache()
{
    static CaptureCache cache;
    return cache;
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
void readRange(const json::Value* first, const json::Value* last, std::string_view key, Read& read,
               std::vector<decltype(read(json::Value()))>& records)
{
    for (const json::Value* item = first; item != last; ++item) {
        if (!item->isObject())
            typeError("every element of \"" + std::string(key) + "\" must be an object");
        records.push_back(read(*item));
    }
}

// Long lists are read in slices on a few threads (records are independent). The error is the one a
// reading in order would meet first: slices are collected in order and each stops at its first error.
template <class Read>
auto readRecords(const json::Array* items, std::string_view key, Read read)
{
    using Records = std::vector<decltype(read(json::Value()))>;
    Records records;
    if (!items)
        return records;
    constexpr std::size_t kSliceMin = 2048;
    const std::size_t n = items->size();
    const std::size_t threads = std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()), n / kSliceMin});
    if (threads <= 1) {
        records.reserve(n);
        readRange(items->data(), items->data() + n, key, read, records);
        return records;
    }
    const std::size_t per = (n + threads - 1) / threads;
    std::vector<std::future<Records>> later;
    later.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
        const json::Value* first = items->data() + std::min(n, t * per);
        const json::Value* last = items->data() + std::min(n, (t + 1) * per);
        later.push_back(std::async(std::launch::async, [first, last, key, &read] {
            Records slice;
            slice.reserve(static_cast<std::size_t>(last - first));
            readRange(first, last, key, read, slice);
            return slice;
        }));
    }
    records.reserve(n);
    readRange(items->data(), items->data() + std::min(n, per), key, read, records);
    for (std::future<Records>& slice : later) {
        Records part = slice.get();
        records.insert(records.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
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
    CaptureCache::SegmentLists segmentLists;
    json::Value stations;
    json::Value nodes;
    CaptureCache& cache = captureCache();
    if (auto lock = cache.tryLock()) {
        bool sameSegments = false;
        bool sameStations = false;
        segmentLists = cache.segmentLists(p.segments, sameSegments);
        stations = cache.stations(p.stations, sameStations);
        nodes = cache.nodes(p, sameSegments && sameStations);
    } else {
        segmentLists = CaptureCache::buildSegmentLists(p.segments);
        stations = stationArray(p.stations);
        nodes = nodesToJson(p);
    }

    std::vector<json::Member> d;
    d.reserve(56);
    d.push_back({"lines", std::move(segmentLists.lines)});
    d.push_back({"segments", std::move(segmentLists.derived)});
    d.push_back({"nodes", std::move(nodes)});
    d.push_back({"metroLines", recordArray(p.metroLines)});
    d.push_back({"stations", std::move(stations)});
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

    if (segmentLists.biarcs.size() != 0)
        d.push_back({"biarcs", std::move(segmentLists.biarcs)});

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
