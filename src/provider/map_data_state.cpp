#include "provider/map_data_state.h"

#include "json/dispose_aside.h"
#include "json/slices.h"
#include "models/functions/geometry.h"
#include "utils/id.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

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

// word + "." + the number, of at least three digits.
std::string defaultName(std::string_view word, std::uint64_t number)
{
    std::string digits = std::to_string(number);
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    std::string name(word);
    name += '.';
    name += digits;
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

void MapDataProvider::notifyListeners()
{
    if (batchDepth_ > 0) {
        batchPending_ = true;
        return;
    }
    ++revision_;
    ChangeNotifier::notifyListeners();
}

MapDataProvider::NotifyBatch::NotifyBatch(MapDataProvider& provider) : provider_(provider)
{
    ++provider_.batchDepth_;
}

MapDataProvider::NotifyBatch::~NotifyBatch()
{
    if (--provider_.batchDepth_ == 0 && provider_.batchPending_) {
        provider_.batchPending_ = false;
        provider_.notifyListeners();
    }
}

void MapDataProvider::hydrate(std::int64_t newActiveLineId, std::vector<MetroLinePtr> newLines,
                              std::vector<SegmentPtr> newSegments, std::vector<StationDataPtr> newStations,
                              MapDocumentExtras extras)
{
    // What the records need is looked at side by side, segments and stations in one go (a look at every
    // record is mostly cache misses): each segment's kind and what naming it in order needs. A file we
    // wrote needs nothing, and then nothing more is done.
    const std::size_t segmentCount = newSegments.size();
    std::vector<SegmentNaming> naming(segmentCount);
    std::atomic<bool> segmentsLackSome{false};
    std::atomic<bool> stationsLackSome{false};
    const auto inSlices = [](std::size_t n, const auto& look) {
        json::detail::runInSlices(n, std::max<std::size_t>(1, json::detail::sliceCount(n)),
                                  [&look](std::size_t, std::size_t first, std::size_t last) { look(first, last); });
    };
    inSlices(segmentCount + newStations.size(), [&](std::size_t first, std::size_t last) {
        bool lacks = false;
        for (std::size_t i = first; i < std::min(last, segmentCount); ++i) {
            naming[i] = SegmentNaming::of(*newSegments[i]);
            lacks = lacks || naming[i].needsId || naming[i].needsName;
        }
        if (lacks)
            segmentsLackSome = true;
        for (std::size_t i = std::max(first, segmentCount); i < last; ++i) {
            const StationData& station = *newStations[i - segmentCount];
            if (station.id.empty() || station.nodeId.empty()) {
                stationsLackSome = true;
                break;
            }
        }
    });

    // Biarcs last, each kind in the given order; names are counted in that order too.
    const auto notBiarc = [](const SegmentNaming& n) { return n.family != SegmentNaming::biarc; };
    if (!std::is_partitioned(naming.begin(), naming.end(), notBiarc)) {
        std::stable_partition(newSegments.begin(), newSegments.end(), [](const SegmentPtr& s) { return !s->isBiarc(); });
        std::stable_partition(naming.begin(), naming.end(), notBiarc);
    }
    if (segmentsLackSome) {
        // The ids and names are chosen in order (a default name counts on from the names before it) from what
        // the look found, so the walk in order touches no record; the records are then filled in side by side.
        std::vector<std::string> ids; // made when some segment needs one
        SegmentNumbers highest;
        for (std::size_t i = 0; i < newSegments.size(); ++i) {
            SegmentNaming& n = naming[i];
            if (n.needsId) {
                ids.resize(newSegments.size());
                ids[i] = generateId("seg");
            }
            highest.count(n);
        }
        // Filling in a record is mostly waiting for its memory: shorter slices than a look's pay off here.
        const std::size_t fillSlices = std::clamp<std::size_t>(segmentCount / 1024, 1, 4);
        json::detail::runInSlices(segmentCount, fillSlices, [&](std::size_t, std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                const SegmentNaming& n = naming[i];
                if (!n.needsId && !n.needsName)
                    continue;
                std::optional<std::string> id;
                std::optional<std::string> name;
                if (n.needsId)
                    id = std::move(ids[i]);
                if (n.needsName)
                    name = defaultName(SegmentNaming::words[n.family], n.number[0]);
                BaseSegment::fillIdentity(newSegments[i], std::move(id), std::move(name));
            }
        });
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
                    std::move(extras));
    if (newMapDocId)
        mapDocId_ = std::move(*newMapDocId);
    notifyListeners();
}

void MapDataProvider::restore(std::int64_t newActiveLineId, std::vector<MetroLinePtr> newLines,
                              std::vector<SegmentPtr> newSegments, std::vector<StationDataPtr> newStations,
                              MapSceneParts scene)
{
    replaceDocument(newActiveLineId, std::move(newLines), std::move(newSegments), std::move(newStations),
                    std::move(scene));
    notifyListeners();
}

void MapDataProvider::replaceDocument(std::int64_t newActiveLineId, std::vector<MetroLinePtr> newLines,
                                      std::vector<SegmentPtr> newSegments, std::vector<StationDataPtr> newStations,
                                      MapSceneParts scene)
{
    // The last document's long lists are let go on a worker: a reference count per record, mostly cache
    // misses, and for a document read anew the last reference to every record.
    constexpr std::size_t kRecordsLetGoAside = 4096;
    if (segments.size() + stations.size() >= kRecordsLetGoAside) {
        using Lists = std::pair<std::vector<SegmentPtr>, std::vector<StationDataPtr>>;
        json::disposeAside(std::make_shared<const Lists>(std::move(segments), std::move(stations)));
    }
    segments = std::move(newSegments);
    metroLines = std::move(newLines);
    stations = std::move(newStations);
    static_cast<MapSceneParts&>(*this) = std::move(scene);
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
