#include "provider/map_data_state.h"

#include "core/id.h"
#include "json/dispose_aside.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/functions/geometry.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace vel {

namespace {

std::mutex& servicesMutex()
{
    static std::mutex mutex;
    return mutex;
}

MapDataServices& processServices()
{
    static MapDataServices services;
    return services;
}

// The reference images of `after` whose decoded image may stay: in a new document those that `before`
// showed under the same id with the same bytes; in a restored one all but those `before` showed under the
// same id with other bytes (an image deleted since comes back with the bytes it had).
std::vector<std::string> referenceImagesToKeep(const std::vector<CanvasObjectPtr>& before,
                                               const std::vector<CanvasObjectPtr>& after, bool newDocument)
{
    std::unordered_map<std::string_view, const EmbeddedBytes*> bytesBefore;
    for (const CanvasObjectPtr& object : before) {
        if (const auto* image = dynamic_cast<const ReferenceImageObjectData*>(object.get()))
            bytesBefore.emplace(image->id, &image->bytes);
    }
    std::vector<std::string> ids;
    for (const CanvasObjectPtr& object : after) {
        const auto* image = dynamic_cast<const ReferenceImageObjectData*>(object.get());
        if (!image)
            continue;
        const auto it = bytesBefore.find(image->id);
        if (it == bytesBefore.end() ? !newDocument : *it->second == image->bytes)
            ids.push_back(image->id);
    }
    return ids;
}

// Running maxima of the three segment name families, so naming a whole document is linear.
struct SegmentNameCounters {
    DefaultNameCounter straight{"Segment"};
    DefaultNameCounter arc{"Arc"};
    DefaultNameCounter biarc{"Biarc"};

    void scan(bool isBiarc, std::string_view name)
    {
        if (isBiarc) {
            biarc.scan(name);
        } else {
            straight.scan(name);
            arc.scan(name);
        }
    }
    DefaultNameCounter& forKind(const BaseSegment& segment)
    {
        return segment.isBiarc() ? biarc : segment.isArc() ? arc : straight;
    }
};

// word + "." + the number, of at least three digits; made in one go, as a document may need thousands.
std::string defaultName(std::string_view word, std::uint64_t number)
{
    char digits[20];
    const std::size_t count = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
    const std::size_t zeros = count < 3 ? 3 - count : 0;
    std::string name;
    name.reserve(word.size() + 1 + zeros + count);
    name.append(word).append(1, '.').append(zeros, '0').append(digits, count);
    return name;
}

// What naming a document's segments in order needs of one segment, found without the others.
struct SegmentNaming {
    enum Family : std::uint8_t { straight, arc, biarc };
    static constexpr std::string_view words[3] = {"Segment", "Arc", "Biarc"};

    Family family = straight;
    bool needsId = false;
    bool needsName = false;
    // A name's numbers in the families it counts in (a biarc's in the biarcs', another's in the straight
    // segments' and the arcs'); 0 for none. A missing name's number is given in order, into number[0].
    std::uint64_t number[2] = {0, 0};

    static SegmentNaming of(const BaseSegment& segment)
    {
        SegmentNaming n;
        n.family = segment.isBiarc() ? biarc : segment.isArc() ? arc : straight;
        n.needsId = segment.id().empty();
        n.needsName = segment.name().empty();
        if (n.needsName)
            return n;
        const auto numberOf = [&](Family f) { return defaultNameNumber(segment.name(), words[f]).value_or(0); };
        if (n.family == biarc) {
            n.number[0] = numberOf(biarc);
        } else {
            n.number[0] = numberOf(straight);
            n.number[1] = numberOf(arc);
        }
        return n;
    }
};

// The running maxima of SegmentNameCounters, taking names as SegmentNaming found them.
struct SegmentNumbers {
    std::uint64_t highest[3] = {0, 0, 0};

    void count(SegmentNaming& n)
    {
        if (n.needsName) {
            // The name next() gives; it counts only when its number fits (as scanning it would find).
            std::uint64_t& h = highest[n.family];
            n.number[0] = h + 1;
            if (n.number[0] <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                h = n.number[0];
            return;
        }
        const auto raise = [](std::uint64_t& h, std::uint64_t number) { h = std::max(h, number); };
        if (n.family == SegmentNaming::biarc) {
            raise(highest[SegmentNaming::biarc], n.number[0]);
        } else {
            raise(highest[SegmentNaming::straight], n.number[0]);
            raise(highest[SegmentNaming::arc], n.number[1]);
        }
    }
};

// A walk over a long list of records waits on a cache miss for nearly every one: the record a few places
// ahead is asked for while this one is worked on, its first `bytes` and its reference counts (in the
// 16 bytes before it, where make_shared puts them). For writing, as the walks here may fill records in.
template <class Ptr>
void askAhead(const std::vector<Ptr>& records, std::size_t i, std::uintptr_t bytes)
{
    constexpr std::size_t kAhead = 8;
    if (i + kAhead >= records.size())
        return;
    constexpr std::uintptr_t kLine = 64;
    const auto at = reinterpret_cast<std::uintptr_t>(records[i + kAhead].get());
    for (std::uintptr_t line = (at - 16) & ~(kLine - 1); line < at + bytes; line += kLine)
        __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
}

} // namespace

void setDefaultMapDataServices(const MapDataServices& services)
{
    std::lock_guard lock(servicesMutex());
    processServices() = services;
}

MapDataServices defaultMapDataServices()
{
    std::lock_guard lock(servicesMutex());
    return processServices();
}

std::optional<std::uint64_t> defaultNameNumber(std::string_view name, std::string_view word)
{
    if (name.size() < word.size() + 2 || name.substr(0, word.size()) != word || name[word.size()] != '.')
        return std::nullopt;
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t number = 0;
    bool fits = true;
    for (std::size_t i = word.size() + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (number > (limit - digit) / 10)
            fits = false;
        else
            number = number * 10 + digit;
    }
    if (!fits)
        return std::nullopt;
    return number;
}

void DefaultNameCounter::scan(std::string_view name)
{
    if (const auto number = defaultNameNumber(name, word_); number && *number > highest_)
        highest_ = *number;
}

std::string DefaultNameCounter::next() const { return defaultName(word_, highest_ + 1); }

MetroLinePtr makeDefaultMetroLine()
{
    auto line = std::make_shared<MetroLine>();
    line->id = 0;
    line->name = "Line 1";
    line->color = Color(kLinePalette[0]);
    line->style = LineStyle::single;
    line->width = 10;
    line->padding = 5;
    return line;
}

MapDataProvider::MapDataProvider()
    : metroLines{makeDefaultMetroLine()}, mapDocId_(generateId("map")), services_(defaultMapDataServices())
{
}

MapDataProvider::~MapDataProvider() = default;

void MapDataProvider::hydrate(std::int64_t newActiveLineId, std::vector<MetroLinePtr> newLines,
                              std::vector<SegmentPtr> newSegments, std::vector<StationDataPtr> newStations,
                              MapDocumentExtras extras)
{
    // One walk in order names the segments as it looks at them: a record is mostly cache misses, so each
    // is visited once, and a look side by side would cost more in waking workers than it saves. A default
    // name counts on from the names before it in its group (biarcs last), and neither group counts the
    // other's names, so naming in the given order names as the store's order would.
    bool partitioned = true;
    bool seenBiarc = false;
    bool segmentsLackIds = false;
    SegmentNumbers highest;
    for (std::size_t i = 0; i < newSegments.size(); ++i) {
        askAhead(newSegments, i, 96);
        SegmentPtr& segment = newSegments[i];
        SegmentNaming n = SegmentNaming::of(*segment);
        const bool biarc = n.family == SegmentNaming::biarc;
        partitioned = partitioned && (biarc || !seenBiarc);
        seenBiarc = seenBiarc || biarc;
        segmentsLackIds = segmentsLackIds || n.needsId;
        highest.count(n);
        if (n.needsName)
            BaseSegment::fillIdentity(segment, std::nullopt, defaultName(SegmentNaming::words[n.family], n.number[0]));
    }
    if (!partitioned)
        std::stable_partition(newSegments.begin(), newSegments.end(), [](const SegmentPtr& s) { return !s->isBiarc(); });
    // Ids are made in the store's order.
    if (segmentsLackIds) {
        for (SegmentPtr& segment : newSegments) {
            if (segment->id().empty())
                BaseSegment::fillIdentity(segment, generateId("seg"), std::nullopt);
        }
    }

    bool stationsLackSome = false;
    for (std::size_t i = 0; i < newStations.size() && !stationsLackSome && !extras.stationsIdentified; ++i) {
        askAhead(newStations, i, 64);
        stationsLackSome = newStations[i]->id.empty() || newStations[i]->nodeId.empty();
    }
    if (stationsLackSome) {
        for (StationDataPtr& station : newStations) {
            if (!station->id.empty() && !station->nodeId.empty())
                continue;
            StationData::Changes changes;
            if (station->id.empty())
                changes.id = generateId("station");
            if (station->nodeId.empty())
                changes.nodeId = nodeIdForOffset(station->position);
            station = station->copyWith(changes);
        }
    }

    for (CanvasObjectPtr& object : extras.canvasObjects) {
        if (object->id.empty())
            object = object->copyWithCommon({.id = generateId(canvasObjectIdPrefix(object->kind()))});
    }
    std::optional<std::string> newMapDocId = std::move(extras.mapDocId);
    replaceDocument(newActiveLineId, std::move(newLines), std::move(newSegments), std::move(newStations),
                    std::move(extras), true);
    if (newMapDocId)
        mapDocId_ = std::move(*newMapDocId);
    notifyListeners();
}

void MapDataProvider::restore(std::int64_t newActiveLineId, std::vector<MetroLinePtr> newLines,
                              std::vector<SegmentPtr> newSegments, std::vector<StationDataPtr> newStations,
                              MapSceneParts scene)
{
    replaceDocument(newActiveLineId, std::move(newLines), std::move(newSegments), std::move(newStations),
                    std::move(scene), false);
    notifyListeners();
}

void MapDataProvider::replaceDocument(std::int64_t newActiveLineId, std::vector<MetroLinePtr> newLines,
                                      std::vector<SegmentPtr> newSegments, std::vector<StationDataPtr> newStations,
                                      MapSceneParts scene, bool newDocument)
{
    // The last document's long lists are let go on a worker: a reference count per record, mostly cache
    // misses, and for a document read anew the last reference to every record.
    constexpr std::size_t kRecordsLetGoAside = 4096;
    if (segments.size() + stations.size() >= kRecordsLetGoAside) {
        using Lists = std::pair<std::vector<SegmentPtr>, std::vector<StationDataPtr>>;
        json::disposeAside(std::make_shared<const Lists>(std::move(segments), std::move(stations)));
    }
    // Decoded reference images are kept by object id, and another map may use an id for other bytes.
    std::vector<std::string> keptImageIds;
    if (services_.images)
        keptImageIds = referenceImagesToKeep(canvasObjects, scene.canvasObjects, newDocument);
    segments = std::move(newSegments);
    metroLines = std::move(newLines);
    stations = std::move(newStations);
    static_cast<MapSceneParts&>(*this) = std::move(scene);
    if (services_.images)
        services_.images->evictReferenceImagesExcept(keptImageIds);
    if (services_.fonts)
        services_.fonts->registerAll(customFonts);
    if (services_.glyphs) {
        std::vector<std::string> ids;
        ids.reserve(glyphs.size());
        for (const GlyphPtr& glyph : glyphs)
            ids.push_back(glyph->id);
        services_.glyphs->evictExcept(ids);
    }
    activeLineId = newActiveLineId;
}

void MapDataProvider::reset()
{
    segments.clear();
    metroLines = {makeDefaultMetroLine()};
    stations.clear();
    canvasObjects.clear();
    collections.clear();
    stationParentOf.clear();
    segmentParentOf.clear();
    collectionParentOf.clear();
    imageParentOf.clear();
    activeLineId = 0;
    mapDocId_ = generateId("map");
    notifyListeners();
}

MetroLinePtr MapDataProvider::activeMetroLine() const
{
    for (const MetroLinePtr& line : metroLines) {
        if (line->id == activeLineId)
            return line;
    }
    return metroLines.empty() ? nullptr : metroLines.front();
}

json::Value MapDataProvider::offsetToJson(const Point& point)
{
    return json::Value::object({{"dx", point.x}, {"dy", point.y}});
}

std::size_t MapDataProvider::firstBiarcIndex() const
{
    std::size_t first = segments.size();
    while (first > 0 && segments[first - 1]->isBiarc())
        --first;
    return first;
}

void MapDataProvider::insertSegment(SegmentPtr segment)
{
    if (segment->isBiarc())
        segments.push_back(std::move(segment));
    else
        segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(firstBiarcIndex()), std::move(segment));
}

SegmentPtr MapDataProvider::withDefaultName(const SegmentPtr& segment, const std::vector<SegmentPtr>* scan) const
{
    if (!segment->name().empty())
        return segment;
    SegmentNameCounters counters;
    for (const SegmentPtr& existing : scan ? *scan : segments)
        counters.scan(existing->isBiarc(), existing->name());
    return segment->copyWith(SegmentChanges{.name = counters.forKind(*segment).next()});
}

} // namespace vel
