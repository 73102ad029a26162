#include "storage/map_serialisation.h"

#include "core/id.h"
#include "json/parse.h"
#include "json/slices.h"
#include "json/write.h"
#include "models/functions/geometry.h"
#include "models/json_fields.h"
#include "storage/map_json_cache.h"

#include <bit>
#include <algorithm>
#include <any>
#include <exception>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

namespace vel {

namespace {

// The distinct points of a document in first-seen order. Open addressing over a flat table: this runs
// over every segment end and station at every write of a file.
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

    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

private:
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

// Runs fn(first, last) over [0, n) in slices on a few threads when n is large.
template <class Fn>
void inSlices(std::size_t n, const Fn& fn)
{
    json::detail::runInSlices(n, std::max<std::size_t>(1, json::detail::sliceCount(n)),
                              [&fn](std::size_t, std::size_t first, std::size_t last) { fn(first, last); });
}

const json::Array& itemsOf(const json::Value& document, std::string_view key)
{
    static const json::Array none;
    const json::Value* list = document.find(key);
    return list && list->isArray() ? list->asArray() : none;
}

Point pointOf(const json::Value& point)
{
    const auto coordinate = [&point](std::string_view key) {
        const json::Value& v = point[key];
        return v.isNumber() ? v.asDouble() : 0.0;
    };
    return {coordinate("dx"), coordinate("dy")};
}

json::Value nodeEntry(json::Value id, const json::Value& position)
{
    return json::Value::objectWithUniqueKeys({{"id", std::move(id)}, {"position", position}});
}

// Every segment item of a document in the order the file lists them: "lines", then "biarcs".
std::vector<const json::Value*> segmentItems(const json::Value& document)
{
    std::vector<const json::Value*> items;
    for (const char* key : {"lines", "biarcs"}) {
        for (const json::Value& item : itemsOf(document, key))
            items.push_back(&item);
    }
    return items;
}

// The lists a map file derives from the records of a document: a "segments" entry for each item of
// "lines", and a "nodes" entry for every distinct point in the order first met among the starts of the
// segments (`segments`: every item of "lines" and "biarcs", in the order of the list they came from), then
// their ends, then the station positions.
std::pair<json::Value, json::Value> derivedLists(const json::Value& document, const std::vector<const json::Value*>& segments)
{
    const json::Array& lines = itemsOf(document, "lines");
    const json::Array& stations = itemsOf(document, "stations");
    const std::size_t n = segments.size();
    const auto segment = [&](std::size_t i) -> const json::Value& { return *segments[i]; };

    // Both ends of every segment with their node ids, each id shared by the entries that name it.
    std::vector<Point> ends(2 * n);
    std::vector<json::Value> ids(2 * n);
    inSlices(n, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            for (const std::size_t end : {0, 1}) {
                ends[2 * i + end] = pointOf(segment(i)[end == 0 ? "start" : "end"]);
                ids[2 * i + end] = json::Value(nodeIdForOffset(ends[2 * i + end]));
            }
        }
    });

    // Which item gives each node: a segment end (2 * i + 0 or 1) or a station (2 * n + j).
    PointSet seen(n + stations.size() / 4 + 16);
    std::vector<std::size_t> givers;
    givers.reserve(n + 16);
    for (const std::size_t end : {0, 1}) {
        for (std::size_t i = 0; i < n; ++i) {
            if (seen.insert(ends[2 * i + end]))
                givers.push_back(2 * i + end);
        }
    }
    for (std::size_t j = 0; j < stations.size(); ++j) {
        if (seen.insert(pointOf(stations[j]["position"])))
            givers.push_back(2 * n + j);
    }
    json::Array nodes(givers.size());
    inSlices(givers.size(), [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
            const std::size_t giver = givers[k];
            if (giver < 2 * n) {
                nodes[k] = nodeEntry(ids[giver], segment(giver / 2)[giver % 2 == 0 ? "start" : "end"]);
            } else {
                const json::Value& position = stations[giver - 2 * n]["position"];
                nodes[k] = nodeEntry(json::Value(nodeIdForOffset(pointOf(position))), position);
            }
        }
    });

    // The node ids of the items of "lines", found among the segments (in their order).
    std::vector<std::size_t> lineAt;
    lineAt.reserve(lines.size());
    for (std::size_t i = 0, k = 0; i < n && k < lines.size(); ++i) {
        if (segments[i]->sameAs(lines[k])) {
            lineAt.push_back(i);
            ++k;
        }
    }
    json::Array entries(lines.size());
    inSlices(lines.size(), [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
            const std::size_t i = k < lineAt.size() ? lineAt[k] : 0;
            const bool found = k < lineAt.size();
            entries[k] = json::Value::objectWithUniqueKeys({
                {"id", lines[k]["id"]},
                {"startNodeId", found ? ids[2 * i] : json::Value(nodeIdForOffset(pointOf(lines[k]["start"])))},
                {"endNodeId", found ? ids[2 * i + 1] : json::Value(nodeIdForOffset(pointOf(lines[k]["end"])))},
                {"metroLineId", lines[k]["lineId"]},
                {"zIndex", lines[k]["zIndex"]},
            });
        }
    });
    return {json::Value(std::move(entries)), json::Value(std::move(nodes))};
}

// The document with its derived lists right after "lines".
json::Value documentWithDerivedLists(const json::Value& document, const std::vector<const json::Value*>& segmentOrder)
{
    auto [segments, nodes] = derivedLists(document, segmentOrder);
    const std::span<const json::Member> members = document.members();
    std::vector<json::Member> out;
    out.reserve(members.size() + 2);
    for (const json::Member& m : members) {
        out.push_back(m);
        if (m.key == "lines") {
            out.push_back({"segments", std::move(segments)});
            out.push_back({"nodes", std::move(nodes)});
        }
    }
    return json::Value::objectWithUniqueKeys(std::move(out));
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
// `room` is kept free at the end for records appended afterwards.
template <class Read>
auto readRecords(const json::Array* items, std::string_view key, Read read, std::size_t room = 0)
{
    using Records = std::vector<decltype(read(json::Value()))>;
    Records records;
    if (!items)
        return records;
    const std::size_t n = items->size();
    const std::size_t slices = std::max<std::size_t>(1, json::detail::sliceCount(n));
    std::vector<Records> parts(slices);
    json::detail::runInSlices(n, slices, [&](std::size_t t, std::size_t first, std::size_t last) {
        parts[t].reserve(last - first);
        readRange(items->data() + first, items->data() + last, key, read, parts[t]);
    });
    records = std::move(parts[0]);
    records.reserve(n + room);
    for (std::size_t t = 1; t < slices; ++t)
        records.insert(records.end(), std::make_move_iterator(parts[t].begin()), std::make_move_iterator(parts[t].end()));
    return records;
}

// The records of a list written from known records (knownJson[k] was written for knownRecords[k]): an item
// that is the very node written for a known record is that record; only the others are read. Both lists
// are walked with a cursor; an item found off the cursor (records removed or moved) is looked up by node.
// `fresh` receives the positions of the records that were read.
template <class Ptr, class Read>
std::vector<Ptr> readRecordsReusing(const json::Array& items, std::string_view key, const json::Array& knownJson,
                                    const Ptr* knownRecords, Read read, std::vector<std::uint32_t>& fresh)
{
    std::vector<Ptr> records;
    records.reserve(items.size());
    const std::size_t known = knownJson.size();
    std::size_t cursor = 0;
    std::unordered_map<const void*, std::size_t> byNode; // built on the first item found off the cursor
    const auto take = [&](std::size_t k) {
        records.push_back(knownRecords[k]);
        cursor = k + 1;
    };
    const auto readFresh = [&](const json::Value& item) {
        fresh.push_back(static_cast<std::uint32_t>(records.size()));
        records.push_back(read(item));
    };
    const auto knownAt = [&](std::size_t i, std::size_t k) { return i < items.size() && k < known && items[i].sameAs(knownJson[k]); };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const json::Value& item = items[i];
        if (!item.isObject())
            typeError("every element of \"" + std::string(key) + "\" must be an object");
        if (knownAt(i, cursor)) {
            take(cursor);
            continue;
        }
        std::size_t skipped = cursor + 1; // a few records removed just here
        while (skipped < std::min(known, cursor + 4) && !knownAt(i, skipped))
            ++skipped;
        if (skipped < std::min(known, cursor + 4)) {
            take(skipped);
            continue;
        }
        // A record changed in place, or put in: the next item is known again.
        if (knownAt(i + 1, cursor + 1)) {
            readFresh(item);
            ++cursor;
            continue;
        }
        if (i + 1 == items.size() || knownAt(i + 1, cursor)) {
            readFresh(item);
            continue;
        }
        if (byNode.empty()) {
            byNode.reserve(known);
            for (std::size_t k = 0; k < known; ++k) {
                if (knownJson[k].isObject())
                    byNode.emplace(knownJson[k].members().data(), k);
            }
        }
        if (const auto found = byNode.find(item.members().data()); found != byNode.end())
            take(found->second);
        else
            readFresh(item);
    }
    return records;
}

// Positions where `items` holds another node than `known`, a list of the same length; nothing when the
// lengths differ or more than a few items do.
std::optional<std::vector<std::uint32_t>> fewDifferences(const json::Array& items, const json::Array& known)
{
    if (items.size() != known.size())
        return std::nullopt;
    std::vector<std::uint32_t> differ;
    const std::size_t limit = items.size() / 8 + 8;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].sameAs(known[i])) {
            differ.push_back(static_cast<std::uint32_t>(i));
            if (differ.size() > limit)
                return std::nullopt;
        }
    }
    return differ;
}

template <class Ptr, class Read>
void readReplaced(const json::Array& items, const std::vector<std::uint32_t>& positions, std::string_view key,
                  Read read, CachedList<Ptr>& out)
{
    out.used = true;
    out.replaced.reserve(positions.size());
    for (const std::uint32_t i : positions) {
        if (!items[i].isObject())
            typeError("every element of \"" + std::string(key) + "\" must be an object");
        out.replaced.emplace_back(i, read(items[i]));
    }
}

// A record list, with the records a cache wrote the items for (knownJson[k] for knownRecords[k]) where
// it has them: a list that differs in a few items only is taken from the cache whole.
template <class Ptr, class Read>
std::vector<Ptr> readList(const json::Array* items, std::string_view key, const json::Value* knownJson,
                          const std::vector<Ptr>* knownRecords, CachedList<Ptr>& fromCache, Read read)
{
    if (items && knownJson && knownJson->isArray()) {
        const json::Array& knownItems = knownJson->asArray();
        if (const auto differ = fewDifferences(*items, knownItems)) {
            readReplaced(*items, *differ, key, read, fromCache);
            return {};
        }
        std::vector<std::uint32_t> fresh;
        return readRecordsReusing(*items, key, knownItems, knownRecords->data(), read, fresh);
    }
    return readRecords(items, key, read);
}

template <class Ptr, class Read>
std::vector<Ptr> readList(const json::Array* items, std::string_view key, const MapJsonCache::RecordList<Ptr>* known,
                          CachedList<Ptr>& fromCache, Read read)
{
    return readList(items, key, known ? &known->json : nullptr, known ? &known->records : nullptr, fromCache, read);
}

// The segments of "lines" and "biarcs" in the order the store keeps them: every other kind first, then
// the biarcs, each group in file order.
std::vector<SegmentPtr> storeOrder(std::vector<SegmentPtr> lines, const std::vector<std::uint32_t>& freshLines,
                                   std::vector<SegmentPtr> biarcs, const std::vector<std::uint32_t>& freshBiarcs)
{
    // Known records kept the kind of the list they were written to; only records read now are asked.
    std::vector<char> isBiarc(lines.size() + biarcs.size(), 0);
    std::fill(isBiarc.begin() + static_cast<std::ptrdiff_t>(lines.size()), isBiarc.end(), 1);
    bool ordered = true;
    for (const std::uint32_t i : freshLines) {
        if (lines[i]->isBiarc()) {
            isBiarc[i] = 1;
            ordered = false;
        }
    }
    for (const std::uint32_t i : freshBiarcs) {
        if (!biarcs[i]->isBiarc()) {
            isBiarc[lines.size() + i] = 0;
            ordered = false;
        }
    }
    std::vector<SegmentPtr> all = std::move(lines);
    all.insert(all.end(), std::make_move_iterator(biarcs.begin()), std::make_move_iterator(biarcs.end()));
    if (ordered)
        return all;
    std::vector<SegmentPtr> out;
    out.reserve(all.size());
    for (const char wanted : {0, 1}) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (isBiarc[i] == wanted)
                out.push_back(std::move(all[i]));
        }
    }
    return out;
}

std::vector<std::uint32_t> everyPosition(std::size_t n)
{
    std::vector<std::uint32_t> all(n);
    for (std::size_t i = 0; i < n; ++i)
        all[i] = static_cast<std::uint32_t>(i);
    return all;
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
            map.set(m.key.str(), std::nullopt);
        else if (m.value.isString())
            map.set(m.key.str(), m.value.asString());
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

json::Value MapSerialisation::toJson(const MapDocumentParts& parts, const MapEnvelopeExtras& extras)
{
    return json::Value::objectWithUniqueKeys({
        {"schemaVersion", kMapSchemaVersion},
        {"appVersion", extras.appVersion ? json::Value(*extras.appVersion) : json::Value()},
        {"document", documentJson(MapDocumentSource::of(parts), extras)},
        {"history", extras.history ? *extras.history : json::Value()},
    });
}

json::Value MapSerialisation::documentJson(const MapDocumentSource& p, const MapEnvelopeExtras& extras,
                                          MapJsonCache* cache, DerivedLists derived)
{
    MapJsonCache once;
    MapJsonCache& lists = cache ? *cache : once;
    lists.buildFirst(p.segments, p.stations);
    const MapJsonCache::Segments& segments = lists.segments(p.segments);
    const MapJsonCache::Stations& stations = lists.stations(p.stations);
    const MapSceneParts& scene = p.scene;
    const GeometryDocumentState& g = p.geometry;
    const MapCanvasSettings& c = p.canvas;

    std::vector<json::Member> d;
    d.reserve(56);
    d.push_back({"lines", segments.lines});
    d.push_back({"metroLines", lists.list(lists.metroLines, p.metroLines)});
    d.push_back({"stations", stations.json});
    // Empty lists are not written, but the cache follows them too: a reading compares with what it holds.
    if (const json::Value& objects = lists.list(lists.canvasObjects, scene.canvasObjects); objects.size() != 0)
        d.push_back({"canvasObjects", objects});
    d.push_back({"activeLineId", p.activeLineId});
    d.push_back({"showGrid", c.showGrid});
    d.push_back({"showWatermark", c.showWatermark});
    d.push_back({"gridZLevel", c.gridZLevel});
    d.push_back({"canvasUnbounded", c.canvasUnbounded});
    d.push_back({"canvasWidth", c.canvasWidth});
    d.push_back({"canvasHeight", c.canvasHeight});
    d.push_back({"stationLabelFontSize", c.stationLabelFontSize});
    d.push_back({"stationLabelSubtitleFontSize", c.stationLabelSubtitleFontSize});
    d.push_back({"stationLabelSubtitleFontScale", c.stationLabelSubtitleFontScale});
    d.push_back({"stationLabelSubtitleScalesWithLabel", c.stationLabelSubtitleScalesWithLabel});
    d.push_back({"stationLabelFontFamily", c.stationLabelFontFamily});

    json::Array arcZ;
    arcZ.reserve(g.arcZIndices.size());
    for (const auto& [key, z] : g.arcZIndices)
        arcZ.push_back(json::Value::objectWithUniqueKeys({{"key", junctionKeyToJson(key)}, {"value", z}}));
    d.push_back({"arcZIndices", json::Value(std::move(arcZ))});
    json::Array stubZ;
    stubZ.reserve(g.stubZIndices.size());
    for (const auto& [key, z] : g.stubZIndices)
        stubZ.push_back(json::Value::objectWithUniqueKeys({{"key", stubKeyToJson(key)}, {"value", z}}));
    d.push_back({"stubZIndices", json::Value(std::move(stubZ))});

    if (segments.biarcs.size() != 0)
        d.push_back({"biarcs", segments.biarcs});

    d.push_back({"hiddenSegmentIds", stringSetToJson(g.hiddenSegmentIds)});
    d.push_back({"hiddenStationIds", stringSetToJson(g.hiddenStationIds)});
    json::Array stubs;
    stubs.reserve(g.hiddenStubs.size());
    for (const StubKey& key : g.hiddenStubs)
        stubs.push_back(stubKeyToJson(key));
    d.push_back({"hiddenStubs", json::Value(std::move(stubs))});
    json::Array arcs;
    arcs.reserve(g.hiddenArcs.size());
    for (const JunctionKey& key : g.hiddenArcs)
        arcs.push_back(junctionKeyToJson(key));
    d.push_back({"hiddenArcs", json::Value(std::move(arcs))});

    const auto idSet = [&d](const char* key, const StringSet& set) {
        if (!set.empty())
            d.push_back({key, stringSetToJson(set)});
    };
    // Decided after null entries are dropped: a map of null entries alone would be written as {} and read
    // back empty, so the next write would leave the key out and undo, redo and a reopen would disagree.
    const auto parents = [&d](const char* key, const ParentMap& map) {
        if (json::Value written = parentMapToJson(map); written.size() != 0)
            d.push_back({key, std::move(written)});
    };
    const auto records = [&d, &lists](const char* key, auto& memo, const auto& list) {
        if (const json::Value& items = lists.list(memo, list); items.size() != 0)
            d.push_back({key, items});
    };
    idSet("hiddenCollectionIds", g.hiddenCollectionIds);
    idSet("hiddenImageIds", g.hiddenImageIds);
    idSet("selectionLockedSegmentIds", g.selectionLockedSegmentIds);
    idSet("selectionLockedStationIds", g.selectionLockedStationIds);
    idSet("selectionLockedImageIds", g.selectionLockedImageIds);
    records("collections", lists.collections, scene.collections);
    parents("stationParentOf", scene.stationParentOf);
    parents("segmentParentOf", scene.segmentParentOf);
    parents("collectionParentOf", scene.collectionParentOf);
    parents("imageParentOf", scene.imageParentOf);
    records("scripts", lists.scripts, scene.scripts);
    parents("scriptParentOf", scene.scriptParentOf);
    records("prefabs", lists.prefabs, scene.prefabs);
    records("customFonts", lists.customFonts, scene.customFonts);
    records("glyphs", lists.glyphs, scene.glyphs);

    if (extras.mapDocId)
        d.push_back({"mapDocId", *extras.mapDocId});
    if (extras.viewportX)
        d.push_back({"viewportX", *extras.viewportX});
    if (extras.viewportY)
        d.push_back({"viewportY", *extras.viewportY});
    if (extras.viewportScale)
        d.push_back({"viewportScale", *extras.viewportScale});
    json::Value document = json::Value::objectWithUniqueKeys(std::move(d));
    if (derived == DerivedLists::omit)
        return document;
    // The nodes follow the segments as the source holds them, which may put a biarc among the others.
    std::vector<const json::Value*> order;
    order.reserve(segments.records.size());
    for (const SegmentPtr& segment : segments.records)
        order.push_back(&segment->toJson());
    return documentWithDerivedLists(document, order);
}

json::Value MapSerialisation::withDerivedLists(const json::Value& envelope)
{
    const json::Value* document = envelope.find("document");
    if (!document || !document->isObject() || !document->contains("lines") || document->contains("segments")
        || document->contains("nodes"))
        return envelope;
    return envelope.with("document", documentWithDerivedLists(*document, segmentItems(*document)));
}

namespace {

// The records of one stretch of a list read straight from the parse, up to its first error.
template <class Ptr>
struct RecordsPart {
    std::vector<Ptr> records;
    // Positions of the records the reader's check picked out, found while each record was at hand.
    std::vector<std::uint32_t> picked;
    std::exception_ptr error;
};

template <class Ptr, class Read, class Pick>
json::ListRead readerOf(std::string_view key, Read read, Pick pick)
{
    return {{"document", key}, [key, read, pick](json::FlatItems& items) -> std::any {
                RecordsPart<Ptr> part;
                part.records.reserve(items.size());
                try {
                    for (std::size_t i = 0; i < items.size(); ++i) {
                        const json::FlatValue& item = items.at(i);
                        if (!item.isObject())
                            typeError("every element of \"" + std::string(key) + "\" must be an object");
                        part.records.push_back(read(item));
                        if (pick(part.records.back()))
                            part.picked.push_back(static_cast<std::uint32_t>(i));
                    }
                } catch (...) {
                    part.error = std::current_exception();
                }
                return part;
            }};
}

// The list a parse read for `items` (its placeholder), or nullptr.
json::ReadList* readFor(const json::Array* items, std::vector<json::ReadList>* read)
{
    if (!items || !read)
        return nullptr;
    for (json::ReadList& list : *read)
        if (&list.placeholder.asArray() == items)
            return &list;
    return nullptr;
}

template <class Ptr>
std::size_t recordCount(json::ReadList& list)
{
    std::size_t n = 0;
    for (std::any& part : list.parts)
        n += std::any_cast<RecordsPart<Ptr>&>(part).records.size();
    return n;
}

// Its records in order, taken out of it; the error a reading in order meets first goes on. `picked`
// receives the positions of the records its reader picked out; `room` is kept free at the end.
template <class Ptr>
std::vector<Ptr> recordsOf(json::ReadList& list, std::vector<std::uint32_t>* picked = nullptr, std::size_t room = 0)
{
    for (std::any& part : list.parts) {
        if (const std::exception_ptr& error = std::any_cast<RecordsPart<Ptr>&>(part).error)
            std::rethrow_exception(error);
    }
    std::vector<Ptr> records;
    records.reserve(recordCount<Ptr>(list) + room);
    for (std::any& part : list.parts) {
        RecordsPart<Ptr>& read = std::any_cast<RecordsPart<Ptr>&>(part);
        if (picked) {
            for (const std::uint32_t i : read.picked)
                picked->push_back(static_cast<std::uint32_t>(records.size() + i));
        }
        records.insert(records.end(), std::make_move_iterator(read.records.begin()),
                       std::make_move_iterator(read.records.end()));
    }
    return records;
}

} // namespace

MapSerialisationData MapSerialisation::fromJson(const json::Value& envelope, const MapJsonCache* cache)
{
    return fromJson(envelope, cache, nullptr);
}

MapSerialisationData MapSerialisation::fromJson(const json::Value& envelope, const MapJsonCache* cache,
                                                std::vector<json::ReadList>* read)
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
    const json::Array* lineItems = optArray(doc, "lines");
    const json::Array* biarcItems = optArray(doc, "biarcs");
    const MapJsonCache::Segments* knownSegments =
        cache && cache->lastSegments().lines.isArray() && cache->lastSegments().ordered ? &cache->lastSegments() : nullptr;
    bool segmentsRead = false;
    if (knownSegments) {
        // A few segments changed in place, each within its group: the rest is the cache's.
        static const json::Array none;
        const json::Array& knownLines = knownSegments->lines.asArray();
        const json::Array& knownBiarcs = knownSegments->biarcs.asArray();
        const auto lineDiff = fewDifferences(lineItems ? *lineItems : none, knownLines);
        const auto biarcDiff = fewDifferences(biarcItems ? *biarcItems : none, knownBiarcs);
        if (lineDiff && biarcDiff) {
            CachedList<SegmentPtr> lines, biarcs;
            readReplaced(lineItems ? *lineItems : none, *lineDiff, "lines", readSegment, lines);
            readReplaced(biarcItems ? *biarcItems : none, *biarcDiff, "biarcs", readSegment, biarcs);
            const bool inGroups =
                std::none_of(lines.replaced.begin(), lines.replaced.end(), [](const auto& r) { return r.second->isBiarc(); })
                && std::all_of(biarcs.replaced.begin(), biarcs.replaced.end(), [](const auto& r) { return r.second->isBiarc(); });
            if (inGroups) {
                out.fromCache.segments = std::move(lines);
                for (auto& [i, segment] : biarcs.replaced)
                    out.fromCache.segments.replaced.emplace_back(knownSegments->firstBiarc + i, std::move(segment));
                segmentsRead = true;
            }
        }
        if (!segmentsRead) {
            std::vector<std::uint32_t> freshLines, freshBiarcs;
            std::vector<SegmentPtr> lines, biarcs;
            if (lineItems)
                lines = readRecordsReusing(*lineItems, "lines", knownLines, knownSegments->records.data(), readSegment,
                                           freshLines);
            if (biarcItems)
                biarcs = readRecordsReusing(*biarcItems, "biarcs", knownBiarcs,
                                            knownSegments->records.data() + knownSegments->firstBiarc, readSegment,
                                            freshBiarcs);
            out.segments = storeOrder(std::move(lines), freshLines, std::move(biarcs), freshBiarcs);
        }
    } else {
        // Every record is read now; of a list the parse read, only those its reader found of the other
        // group's kind need to be asked again.
        std::vector<std::uint32_t> freshLines, freshBiarcs;
        std::vector<SegmentPtr> lines, biarcs;
        // The biarcs are appended to the lines: room for them is kept so that the lines are not moved then.
        json::ReadList* readBiarcs = readFor(biarcItems, read);
        const std::size_t biarcCount =
            readBiarcs ? recordCount<SegmentPtr>(*readBiarcs) : biarcItems ? biarcItems->size() : 0;
        if (json::ReadList* readLines = readFor(lineItems, read)) {
            lines = recordsOf<SegmentPtr>(*readLines, &freshLines, biarcCount);
        } else {
            lines = readRecords(lineItems, "lines", readSegment, biarcCount);
            freshLines = everyPosition(lines.size());
        }
        if (readBiarcs) {
            biarcs = recordsOf<SegmentPtr>(*readBiarcs, &freshBiarcs);
        } else {
            biarcs = readRecords(biarcItems, "biarcs", readSegment);
            freshBiarcs = everyPosition(biarcs.size());
        }
        out.segments = storeOrder(std::move(lines), freshLines, std::move(biarcs), freshBiarcs);
    }

    out.metroLines = readList(&requireArray(doc, "metroLines"), "metroLines", cache ? &cache->metroLines : nullptr,
                              out.fromCache.metroLines, MetroLine::fromJson);
    const json::Array& stationItems = requireArray(doc, "stations");
    if (json::ReadList* readStations = readFor(&stationItems, read)) {
        // The reader picked the stations without an id or a node id while each was at hand.
        std::vector<std::uint32_t> unidentified;
        out.stations = recordsOf<StationDataPtr>(*readStations, &unidentified);
        out.stationsIdentified = unidentified.empty();
    } else
        out.stations = readList(&stationItems, "stations", cache ? &cache->lastStations().json : nullptr,
                                cache ? &cache->lastStations().records : nullptr, out.fromCache.stations,
                                [](const json::Value& v) { return StationData::fromJson(v); });
    out.canvasObjects = readList(optArray(doc, "canvasObjects"), "canvasObjects",
                                 cache ? &cache->canvasObjects : nullptr, out.fromCache.canvasObjects,
                                 CanvasObjectData::fromJson);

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
    out.collections = readList(optArray(doc, "collections"), "collections", cache ? &cache->collections : nullptr,
                               out.fromCache.collections, CollectionData::fromJson);
    out.stationParentOf = readParentMap(doc, "stationParentOf");
    out.segmentParentOf = readParentMap(doc, "segmentParentOf");
    out.collectionParentOf = readParentMap(doc, "collectionParentOf");
    out.imageParentOf = readParentMap(doc, "imageParentOf");
    out.scripts = readList(optArray(doc, "scripts"), "scripts", cache ? &cache->scripts : nullptr,
                           out.fromCache.scripts, ScriptData::fromJson);
    out.scriptParentOf = readParentMap(doc, "scriptParentOf");
    out.prefabs = readList(optArray(doc, "prefabs"), "prefabs", cache ? &cache->prefabs : nullptr,
                           out.fromCache.prefabs, PrefabData::fromJson);
    out.customFonts = readList(optArray(doc, "customFonts"), "customFonts", cache ? &cache->customFonts : nullptr,
                               out.fromCache.customFonts, CustomFontData::fromJson);
    out.glyphs = readList(optArray(doc, "glyphs"), "glyphs", cache ? &cache->glyphs : nullptr, out.fromCache.glyphs,
                          GlyphData::fromJson);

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

namespace {

const json::ParseOptions& mapTextOptions()
{
    static const json::ParseOptions options{
        .skipMembers = {{"document", "segments"}, {"document", "nodes"}},
        .readLists = {
            readerOf<SegmentPtr>("lines", [](const json::FlatValue& v) { return BaseSegment::fromJson(v); },
                                 [](const SegmentPtr& s) { return s->isBiarc(); }),
            readerOf<SegmentPtr>("biarcs", [](const json::FlatValue& v) { return BaseSegment::fromJson(v); },
                                 [](const SegmentPtr& s) { return !s->isBiarc(); }),
            readerOf<StationDataPtr>("stations", [](const json::FlatValue& v) { return StationData::fromJson(v); },
                                     [](const StationDataPtr& s) { return s->id.empty() || s->nodeId.empty(); }),
        }};
    return options;
}

} // namespace

MapSerialisationData MapSerialisation::fromText(std::string_view text, const json::ListScan* scan)
{
    std::vector<json::ReadList> read;
    const json::Value envelope = json::parse(text, mapTextOptions(), read, scan);
    return fromJson(envelope, nullptr, &read);
}

MapSerialisationData MapSerialisation::fromText(std::string&& text)
{
    std::vector<json::ReadList> read;
    const json::Value envelope = json::parseOwned(std::move(text), mapTextOptions(), read);
    return fromJson(envelope, nullptr, &read);
}

} // namespace vel
