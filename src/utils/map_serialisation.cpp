/*
 * Turns a map document's parts into a JSON envelope, and an envelope or its text back into parts.
 * Writing takes the record lists from a MapJsonCache, a passing one when the caller gives none,
 * and puts settings, keys and parent maps beside them. Reading checks the schema version first,
 * then compares record lists node by node with the cache, so that known records are taken back and
 * the others read. Without cached lists to compare with, long lists are read on several threads.
 * Errors leave as exceptions, so a caller gets no partial result.
 */
#include "utils/map_serialisation.h"

#include "json/parse.h"
#include "json/write.h"
#include "models/functions/geometry.h"
#include "models/json_fields.h"
#include "utils/id.h"
#include "utils/map_json_cache.h"

#include <bit>
#include <algorithm>
#include <cstdint>
#include <future>
#include <optional>
#include <thread>
#include <unordered_map>

namespace vel {

namespace {

json::Value stringSetToJson(const StringSet& set)
{
    json::Array items;
    items.reserve(set.size());
    for (const std::string& id : set)
        items.emplace_back(id);
    return json::Value(std::move(items));
}

// A child whose parent is empty is dropped, so the result can hold fewer members than the map,
// down to an empty object. The unique-keys constructor fits because the keys come from a map.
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

// Gives nullptr for a field that presentField does not find, which callers treat as an empty list,
// and throws for a value of another type. The pointer leads into the object, so the object must
// outlive its use.
const json::Array* optArray(const json::Value& object, std::string_view key)
{
    const json::Value* value = presentField(object, key);
    if (!value)
        return nullptr;
    if (!value->isArray())
        typeError("\"" + std::string(key) + "\" must be an array");
    return &value->asArray();
}

// The record type is whatever `read` returns. `read` comes by reference because several threads
// may share one, and the object check stands before the call, so a reader meets objects only.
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
    // Takes `read` by value and keeps it for the whole call; the worker threads use this one copy
    // at the same time, so calling it must not change shared state.
    Records records;
    if (!items)
        return records;
    constexpr std::size_t kSliceMin = 2048;
    const std::size_t n = items->size();
    // The count is the smallest of 4, the cores and the full slices of 2048 in the list. 5000
    // items give 5000 / 2048 = 2 threads on a machine with two or more cores; fewer than 4096
    // items give at most 1 and are read here in order. hardware_concurrency() may answer 0 when it
    // does not know, hence the lower bound of 1.
    const std::size_t threads = std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()), n / kSliceMin});
    if (threads <= 1) {
        records.reserve(n);
        readRange(items->data(), items->data() + n, key, read, records);
        return records;
    }
    // Rounded up so that the slices cover the whole list: 6145 items on 3 threads give 2049 each,
    // and the last slice, cut off at n, holds 2047.
    const std::size_t per = (n + threads - 1) / threads;
    std::vector<std::future<Records>> later;
    later.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
        const json::Value* first = items->data() + std::min(n, t * per);
        const json::Value* last = items->data() + std::min(n, (t + 1) * per);
        // std::launch::async forces a real thread instead of a call put off until get(). The task
        // refers to `read` and to the items, which stay alive even if this function throws: the
        // destructor of a future from std::async waits for its task, and `later` goes before the
        // parameters do.
        later.push_back(std::async(std::launch::async, [first, last, key, &read] {
            Records slice;
            slice.reserve(static_cast<std::size_t>(last - first));
            readRange(first, last, key, read, slice);
            return slice;
        }));
    }
    records.reserve(n);
    // The calling thread reads the first slice itself. An error here leaves before any get(), and
    // get() rethrows the errors of the later slices in slice order, which keeps the promise about
    // the first error.
    readRange(items->data(), items->data() + std::min(n, per), key, read, records);
    for (std::future<Records>& slice : later) {
        Records part = slice.get();
        records.insert(records.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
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
    // `knownRecords` must hold at least as many entries as `knownJson`. `cursor` is the known
    // index expected for the next item, so an unchanged list costs one comparison per item and no
    // lookup.
    std::vector<Ptr> records;
    records.reserve(items.size());
    const std::size_t known = knownJson.size();
    std::size_t cursor = 0;
    std::unordered_map<const void*, std::size_t> byNode; // built on the first item found off the cursor
    const auto take = [&](std::size_t k) {
        records.push_back(knownRecords[k]);
        cursor = k + 1;
    };
    // The position is noted before the record is added, so it is the index the record is about to
    // get. storeOrder relies on these positions to know which records to ask for their kind.
    const auto readFresh = [&](const json::Value& item) {
        fresh.push_back(static_cast<std::uint32_t>(records.size()));
        records.push_back(read(item));
    };
    // Both bounds are checked here, so callers may ask about the item after the last or a known
    // index past the end and simply get false.
    const auto knownAt = [&](std::size_t i, std::size_t k) { return i < items.size() && k < known && items[i].sameAs(knownJson[k]); };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const json::Value& item = items[i];
        if (!item.isObject())
            typeError("every element of \"" + std::string(key) + "\" must be an object");
        if (knownAt(i, cursor)) {
            take(cursor);
            continue;
        }
        // Tries the three known records after the cursor. With known A B C D and items A C D, the
        // cursor stands on B when C comes; C is found one further on, the cursor moves to D, and
        // the walk goes on in step.
        std::size_t skipped = cursor + 1; // a few records removed just here
        while (skipped < std::min(known, cursor + 4) && !knownAt(i, skipped))
            ++skipped;
        if (skipped < std::min(known, cursor + 4)) {
            take(skipped);
            continue;
        }
        // A record changed in place, or put in: the next item is known again.
        if (knownAt(i + 1, cursor + 1)) {
            // With known A B C and items A X C, X matches nothing near, but the item after it is
            // C, one past the cursor. X is read and the cursor steps over B, the record it
            // replaced.
            readFresh(item);
            ++cursor;
            continue;
        }
        // With known A B C and items A X B C, the item after X is the one under the cursor, so X
        // was put in and the cursor stays on B. The last item is read here too, which spares
        // building the whole index for a single item.
        if (i + 1 == items.size() || knownAt(i + 1, cursor)) {
            readFresh(item);
            continue;
        }
        // The index is keyed by the address of a node's member storage, which is what a shared
        // node has in common with its other holders. Non-objects have no members to point to and
        // are left out; for a repeated address emplace keeps the first index. After a hit the
        // cursor follows the found record, so a moved block costs one lookup and then runs in step
        // again.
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
    // Equal length is needed because a difference is reported as a position valid in both lists.
    // Two empty lists give an empty vector, which means "the same", unlike nullopt, which means
    // "compare another way".
    if (items.size() != known.size())
        return std::nullopt;
    std::vector<std::uint32_t> differ;
    // 80 items allow 80 / 8 + 8 = 18 differences, and the 19th ends the search. Lists of up to 9
    // items cannot exceed the limit, so at equal length they pass even when every item changed.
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

// Fills `out` with the records that differ from the cached list, each with its position. `used` is
// set even when `positions` is empty, since that is the case where the whole list comes from the
// cache.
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
    // An empty return value has two meanings: with fromCache.used set, the list is the cached one
    // with the replaced records put in; otherwise the list really is empty. `knownJson` and
    // `knownRecords` must come from the same cached list, since the records are found by the index
    // of their JSON item.
    if (items && knownJson && knownJson->isArray()) {
        const json::Array& knownItems = knownJson->asArray();
        if (const auto differ = fewDifferences(*items, knownItems)) {
            readReplaced(*items, *differ, key, read, fromCache);
            return {};
        }
        // The positions of the records read are needed for sorting segments by kind; for the lists
        // that come here they are dropped.
        std::vector<std::uint32_t> fresh;
        return readRecordsReusing(*items, key, knownItems, knownRecords->data(), read, fresh);
    }
    // Reached when the key is absent or the cache has not yet written this list. A null `items`
    // gives an empty list and leaves fromCache.used as it was.
    return readRecords(items, key, read);
}

// Splits a cached list into its JSON and its records, or passes two null pointers when there is no
// cache, so both forms of the call share one path.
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
    // Each record starts with the kind of the list it came from, 0 for lines and 1 for biarcs. The
    // loops below correct those just read whose own kind says otherwise.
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
    // With no record in the wrong list, joining the two lists already gives the store's order and
    // the sorting pass is spared.
    if (ordered)
        return all;
    std::vector<SegmentPtr> out;
    out.reserve(all.size());
    // One pass for each kind keeps file order within the group. Lines B1 S1 and biarcs B2 get the
    // flags 1 0 1 and come out as S1 B1 B2. Each record has one flag value, so it is moved out
    // once.
    for (const char wanted : {0, 1}) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (isBiarc[i] == wanted)
                out.push_back(std::move(all[i]));
        }
    }
    return out;
}

// Stands in for the list of fresh positions when no record came from a cache, so that storeOrder
// asks all of them for their kind.
std::vector<std::uint32_t> everyPosition(std::size_t n)
{
    std::vector<std::uint32_t> all(n);
    for (std::size_t i = 0; i < n; ++i)
        all[i] = static_cast<std::uint32_t>(i);
    return all;
}

// An absent list and an empty one both give an empty set, which is why the writer may leave out
// some empty sets and write others as [].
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

// More lenient than the list readers: a missing field or one that is not an object gives an empty
// map. Inside an object the values are checked strictly. A null parent is kept as an entry without
// a value, which parentMapToJson would drop on the next write.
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

// `key` is the name of the list for the error message; the number itself is looked up under
// "value".
std::int64_t requireZValue(const json::Value& entry, std::string_view key)
{
    const json::Value* value = entry.find("value");
    if (!value || !value->isInt())
        typeError("every entry of \"" + std::string(key) + "\" needs an integer \"value\"");
    return value->asInt();
}

} // namespace

// Works without a cache, so every list is written afresh. A missing app version or history becomes
// null, so the envelope has the same four keys each time.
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
                                          MapJsonCache* cache)
{
    // Lets both cases run through the same code. The lists are copied into the document's members
    // below, so the result does not refer to `once` after it is gone.
    MapJsonCache once;
    MapJsonCache& lists = cache ? *cache : once;
    // These two calls must come before lists.nodes(), which describes the segments and stations
    // last handed out; asked earlier, it would give the nodes of the previous write.
    const MapJsonCache::Segments& segments = lists.segments(p.segments);
    const MapJsonCache::Stations& stations = lists.stations(p.stations);
    const MapSceneParts& scene = p.scene;
    const GeometryDocumentState& g = p.geometry;
    const MapCanvasSettings& c = p.canvas;

    std::vector<json::Member> d;
    d.reserve(56);
    d.push_back({"lines", segments.lines});
    d.push_back({"segments", segments.derived});
    d.push_back({"nodes", lists.nodes()});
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

    // The keys are structures, not strings, so the map is written as a list of entries with "key"
    // and "value" instead of as a JSON object. The loops over "arcZIndices" and "stubZIndices" in
    // fromJson expect this shape.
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

    // fromJson takes a missing "biarcs" as an empty list, also when it compares with the cache, so
    // leaving it out loses nothing.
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

    // Unlike the hidden sets above, which are written even when empty, these sets appear when they
    // have something in them. readStringSet gives the same result either way.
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
    // The cached list is brought up to date before its size is looked at, so a list that became
    // empty is emptied in the cache as well, even though its key is left out.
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

    // Extras without a value leave no key behind. On reading, the viewport values then stay empty,
    // while a document without "mapDocId" is given a new id.
    if (extras.mapDocId)
        d.push_back({"mapDocId", *extras.mapDocId});
    if (extras.viewportX)
        d.push_back({"viewportX", *extras.viewportX});
    if (extras.viewportY)
        d.push_back({"viewportY", *extras.viewportY});
    if (extras.viewportScale)
        d.push_back({"viewportScale", *extras.viewportScale});
    // This constructor relies on the caller for unique keys. Each name above is added at one
    // place, and a new field must keep to that.
    return json::Value::objectWithUniqueKeys(std::move(d));
}

// With a cache, a list may come back in out.fromCache while its plain field stays empty, so the
// caller must look at `used` before taking a list as empty. The replaced positions count in the
// cache's own records, so they have to be applied to the same cached state that was compared here.
MapSerialisationData MapSerialisation::fromJson(const json::Value& envelope, const MapJsonCache* cache)
{
    requireObject(envelope, "map file");
    // Checked before the document is touched, so a file of another schema is reported as such and
    // not by whichever field happens to differ. A missing version and a null one get the same
    // FormatError; a version of another type is a type error.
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
    // The cached segments can be used when they have been written once and no biarc stands before
    // another kind. Just then is lines[i] the node of records[i] and biarcs[i] that of
    // records[firstBiarc + i], and the index arithmetic below depends on it.
    const MapJsonCache::Segments* knownSegments =
        cache && cache->lastSegments().lines.isArray() && cache->lastSegments().ordered ? &cache->lastSegments() : nullptr;
    bool segmentsRead = false;
    if (knownSegments) {
        // A few segments changed in place, each within its group: the rest is the cache's.
        static const json::Array none;
        const json::Array& knownLines = knownSegments->lines.asArray();
        const json::Array& knownBiarcs = knownSegments->biarcs.asArray();
        // A missing list is compared as an empty one. If the cache holds no biarcs and the
        // document has no such key, both sizes are 0 and there is no difference, so the quick way
        // stays open.
        const auto lineDiff = fewDifferences(lineItems ? *lineItems : none, knownLines);
        const auto biarcDiff = fewDifferences(biarcItems ? *biarcItems : none, knownBiarcs);
        // Both lists must pass: one added or removed segment changes a length and sends lines and
        // biarcs alike to the slower walk below.
        if (lineDiff && biarcDiff) {
            CachedList<SegmentPtr> lines, biarcs;
            readReplaced(lineItems ? *lineItems : none, *lineDiff, "lines", readSegment, lines);
            readReplaced(biarcItems ? *biarcItems : none, *biarcDiff, "biarcs", readSegment, biarcs);
            // A replaced segment that changed kind would belong in the other group and shift its
            // neighbours, which a list of replaced positions cannot express. In that case the
            // records read here are dropped and the walk below reads them again.
            const bool inGroups =
                std::none_of(lines.replaced.begin(), lines.replaced.end(), [](const auto& r) { return r.second->isBiarc(); })
                && std::all_of(biarcs.replaced.begin(), biarcs.replaced.end(), [](const auto& r) { return r.second->isBiarc(); });
            if (inGroups) {
                out.fromCache.segments = std::move(lines);
                // Positions in "lines" are store positions already; those in "biarcs" start again
                // at 0 and are shifted. With firstBiarc 10, the biarc at 2 replaces store record
                // 12. `used` came along with the moved lines.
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
            // The known biarcs start at firstBiarc in the records, so the pointer is moved there
            // to line up with knownBiarcs.
            if (biarcItems)
                biarcs = readRecordsReusing(*biarcItems, "biarcs", knownBiarcs,
                                            knownSegments->records.data() + knownSegments->firstBiarc, readSegment,
                                            freshBiarcs);
            out.segments = storeOrder(std::move(lines), freshLines, std::move(biarcs), freshBiarcs);
        }
    } else {
        std::vector<SegmentPtr> lines = readRecords(lineItems, "lines", readSegment);
        std::vector<SegmentPtr> biarcs = readRecords(biarcItems, "biarcs", readSegment);
        // The sizes must be taken before the vectors are moved into storeOrder.
        const std::vector<std::uint32_t> freshLines = everyPosition(lines.size());
        const std::vector<std::uint32_t> freshBiarcs = everyPosition(biarcs.size());
        out.segments = storeOrder(std::move(lines), freshLines, std::move(biarcs), freshBiarcs);
    }

    // "metroLines" and "stations" are required and go through requireArray; the other record lists
    // may be missing and go through optArray.
    out.metroLines = readList(&requireArray(doc, "metroLines"), "metroLines", cache ? &cache->metroLines : nullptr,
                              out.fromCache.metroLines, MetroLine::fromJson);
    out.stations = readList(&requireArray(doc, "stations"), "stations", cache ? &cache->lastStations().json : nullptr,
                            cache ? &cache->lastStations().records : nullptr, out.fromCache.stations,
                            StationData::fromJson);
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
    // The default is the ratio of the two default sizes above, 9 / 11, about 0.82.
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

    // The history is checked for its type and handed on as it is; what is inside is not looked at
    // here. A missing history leaves the field at its default.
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
    // The result has an id in either case. One made here lasts across readings once the document
    // is written with it as an extra.
    if (auto id = optStringOrNone(doc, "mapDocId"))
        out.mapDocId = std::move(*id);
    else
        out.mapDocId = generateId("map");
    return out;
}

namespace {

// "segments" and "nodes" in the document are derived from the other lists on every write and
// fromJson does not look at them, so the parser is told to pass over them. A reader that starts to
// use either must take it out of this list first. The options are built on the first call and
// shared after that.
const json::ParseOptions& mapTextOptions()
{
    static const json::ParseOptions options{.skipMembers = {{"document", "segments"}, {"document", "nodes"}}};
    return options;
}

} // namespace

MapSerialisationData MapSerialisation::fromText(std::string_view text)
{
    return fromJson(json::parse(text, mapTextOptions()));
}

// Chosen for a string the caller gives up, whose buffer goes to the parser by move instead of
// being copied.
MapSerialisationData MapSerialisation::fromText(std::string&& text)
{
    return fromJson(json::parseOwned(std::move(text), mapTextOptions()));
}

} // namespace vel
