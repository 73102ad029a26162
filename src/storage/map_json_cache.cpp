#include "storage/map_json_cache.h"

#include "json/slices.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>
#include <unordered_map>

namespace vel {

namespace {

// Many records without JSON (the first write of a new or generated map) build it on a few threads first;
// their memos are thread-safe.
template <class Ptr, class Build>
void buildOnThreads(const std::vector<Ptr>& records, const std::vector<std::uint32_t>& indices, Build build)
{
    const std::size_t slices = json::detail::sliceCount(indices.size());
    if (slices <= 1)
        return;
    json::detail::runInSlices(indices.size(), slices, [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k)
            build(*records[indices[k]]);
    });
}

// Positions of `current` whose record is not the one `old` holds there.
template <class Ptr>
std::vector<std::uint32_t> changedPositions(const std::vector<Ptr>& old, const std::vector<Ptr>& current)
{
    std::vector<std::uint32_t> changed;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (i >= old.size() || old[i] != current[i])
            changed.push_back(static_cast<std::uint32_t>(i));
    }
    return changed;
}

constexpr std::uint32_t kNotThere = 0xFFFFFFFFu;

// For each record of `current`, its position in `old` (kNotThere for a record `old` does not hold). Both
// lists are walked with a cursor: a record in its place costs a pointer test, a few removed ones a short
// look ahead; anything else is looked up by address. No record is touched.
template <class Ptr>
std::vector<std::uint32_t> alignWith(const std::vector<Ptr>& old, const std::vector<Ptr>& current)
{
    std::vector<std::uint32_t> from(current.size(), kNotThere);
    std::unordered_map<const void*, std::uint32_t> byAddress; // built on the first record found off the cursor
    std::size_t j = 0;
    for (std::size_t i = 0; i < current.size(); ++i) {
        const std::size_t ahead = std::min(old.size(), j + 8);
        std::size_t k = j;
        while (k < ahead && old[k] != current[i])
            ++k;
        if (k < ahead) {
            from[i] = static_cast<std::uint32_t>(k);
            j = k + 1;
            continue;
        }
        if (byAddress.empty() && !old.empty()) {
            byAddress.reserve(old.size());
            for (std::size_t m = 0; m < old.size(); ++m)
                byAddress.emplace(old[m].get(), static_cast<std::uint32_t>(m));
        }
        if (const auto found = byAddress.find(current[i].get()); found != byAddress.end()) {
            from[i] = found->second;
            j = found->second + 1;
        }
    }
    return from;
}

// `current`, made of the records `old` holds moved out of it (a move leaves the record's count alone) and
// copies of the others.
template <class Ptr>
std::vector<Ptr> takeRecords(std::vector<Ptr>& old, const std::vector<Ptr>& current, const std::vector<std::uint32_t>& from)
{
    std::vector<Ptr> records;
    records.reserve(current.size());
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (from[i] != kNotThere && old[from[i]])
            records.push_back(std::move(old[from[i]]));
        else
            records.push_back(current[i]);
    }
    return records;
}

// The positions that alignWith() found nowhere in the old list.
std::vector<std::uint32_t> notThere(const std::vector<std::uint32_t>& from)
{
    std::vector<std::uint32_t> positions;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (from[i] == kNotThere)
            positions.push_back(static_cast<std::uint32_t>(i));
    }
    return positions;
}

// A list of these nodes: `written` itself when it holds exactly them, else a new one.
json::Value listOf(const std::vector<const json::Value*>& items, const json::Value* written)
{
    if (written && written->isArray() && written->size() == items.size()) {
        const json::Array& candidate = written->asArray();
        std::size_t i = 0;
        while (i < items.size() && candidate[i].sameAs(*items[i]))
            ++i;
        if (i == items.size())
            return *written;
    }
    json::Array out;
    out.reserve(items.size());
    for (const json::Value* item : items)
        out.push_back(*item);
    return json::Value(std::move(out));
}

} // namespace

json::Value patchedList(const json::Value& old, const std::vector<std::pair<std::size_t, json::Value>>& changes,
                        const json::Value* written)
{
    const json::Array& items = old.asArray();
    if (written && written->isArray() && written->size() == items.size()) {
        const json::Array& candidate = written->asArray();
        bool fits = true;
        std::size_t next = 0;
        for (std::size_t i = 0; i < items.size() && fits; ++i) {
            const bool changed = next < changes.size() && changes[next].first == i;
            fits = candidate[i].sameAs(changed ? changes[next++].second : items[i]);
        }
        if (fits)
            return *written;
    }
    json::Array copy = items;
    for (const auto& [i, node] : changes)
        copy[i] = node;
    return json::Value(std::move(copy));
}

void MapJsonCache::buildFirst(const std::vector<SegmentPtr>& segments, const std::vector<StationDataPtr>& stations)
{
    if (segments_.lines.isArray() || stations_.json.isArray())
        return;
    // A record's JSON takes about a microsecond to build: parts this long outweigh waking a worker.
    constexpr std::size_t kPerPart = 512;
    static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t nSegments = segments.size();
    const std::size_t n = nSegments + stations.size();
    const std::size_t parts = std::min<std::size_t>({8, cores, n / kPerPart});
    if (parts <= 1)
        return;
    // What segments() and stations() would make of records none of which is cached, made side by side: a
    // look at every record (and every node taken into a list) is mostly cache misses.
    const auto inParts = [parts](std::size_t count, const auto& fn) {
        json::detail::runInSlices(count, parts, [&fn](std::size_t, std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i)
                fn(i);
        });
    };
    std::vector<const json::Value*> nodes(nSegments);
    std::vector<char> biarc(nSegments);
    Stations fresh;
    fresh.records.resize(stations.size());
    json::Array stationItems(stations.size());
    inParts(n, [&](std::size_t i) {
        if (i < nSegments) {
            nodes[i] = &segments[i]->toJson();
            biarc[i] = segments[i]->isBiarc();
        } else {
            const std::size_t k = i - nSegments;
            stationItems[k] = stations[k]->toJson();
            fresh.records[k] = stations[k];
        }
    });

    // Each segment's place in its list, in order.
    Segments built;
    std::vector<std::uint32_t> place(nSegments);
    std::size_t lines = 0, biarcs = 0;
    for (std::size_t i = 0; i < nSegments; ++i) {
        place[i] = static_cast<std::uint32_t>(biarc[i] ? biarcs++ : lines++);
        if (!biarc[i] && biarcs != 0)
            built.ordered = false; // written as it stands, but nothing is taken by place next time
    }
    json::Array lineItems(lines), biarcItems(biarcs);
    built.records.resize(nSegments);
    inParts(nSegments, [&](std::size_t i) {
        (biarc[i] ? biarcItems : lineItems)[place[i]] = *nodes[i];
        built.records[i] = segments[i];
    });
    built.firstBiarc = lines;
    built.lines = json::Value(std::move(lineItems));
    built.biarcs = json::Value(std::move(biarcItems));
    fresh.json = json::Value(std::move(stationItems));
    segments_ = std::move(built);
    stations_ = std::move(fresh);
}

bool MapJsonCache::replaceInPlace(const std::vector<SegmentPtr>& current, const std::vector<std::uint32_t>& changed,
                                  const WrittenSegmentLists& written)
{
    Segments& old = segments_;
    // Records replaced by records of their own group (biarc or not) keep every position: only the changed
    // entries are written, and only the lists that hold them are built again.
    for (const std::uint32_t i : changed) {
        if (current[i]->isBiarc() != (i >= old.firstBiarc))
            return false;
    }
    std::vector<std::pair<std::size_t, json::Value>> lines, biarcs;
    for (const std::uint32_t i : changed) {
        const BaseSegment& s = *current[i];
        if (i >= old.firstBiarc)
            biarcs.emplace_back(i - old.firstBiarc, s.toJson());
        else
            lines.emplace_back(i, s.toJson());
        old.records[i] = current[i];
    }
    if (!lines.empty())
        old.lines = patchedList(old.lines, lines, written.lines);
    if (!biarcs.empty())
        old.biarcs = patchedList(old.biarcs, biarcs, written.biarcs);
    return true;
}

const MapJsonCache::Segments& MapJsonCache::segments(const std::vector<SegmentPtr>& current, const WrittenSegmentLists& written)
{
    Segments& old = segments_;
    if (old.lines.isArray() && old.records == current)
        return old;
    // Entries are taken by place only from a list that kept the store's order (biarcs last).
    const bool reusable = old.lines.isArray() && old.ordered;
    static const std::vector<SegmentPtr> none;
    const auto build = [](const BaseSegment& s) { s.toJson(); };
    if (reusable && current.size() == old.records.size()) {
        const std::vector<std::uint32_t> changed = changedPositions(old.records, current);
        buildOnThreads(current, changed, build);
        if (replaceInPlace(current, changed, written))
            return old;
    }

    // Records kept anywhere in the list bring the entries written for them last time.
    const std::size_t n = current.size();
    const std::vector<std::uint32_t> from = alignWith(reusable ? old.records : none, current);
    buildOnThreads(current, notThere(from), build);
    std::vector<const json::Value*> lines, biarcs;
    lines.reserve(n);
    Segments fresh;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t k = from[i];
        bool biarc;
        if (k == kNotThere) {
            const BaseSegment& s = *current[i];
            biarc = s.isBiarc();
            (biarc ? biarcs : lines).push_back(&s.toJson());
        } else {
            biarc = k >= old.firstBiarc;
            if (biarc)
                biarcs.push_back(&old.biarcs.asArray()[k - old.firstBiarc]);
            else
                lines.push_back(&old.lines.asArray()[k]);
        }
        if (!biarc && !biarcs.empty())
            fresh.ordered = false; // written as it stands, but nothing is taken by place next time
    }
    fresh.firstBiarc = lines.size();
    fresh.lines = listOf(lines, written.lines);
    fresh.biarcs = listOf(biarcs, written.biarcs);
    fresh.records = takeRecords(old.records, current, from);
    old = std::move(fresh);
    return old;
}

const MapJsonCache::Stations& MapJsonCache::stations(const std::vector<StationDataPtr>& current,
                                                     const json::Value* written)
{
    Stations& old = stations_;
    const bool built = old.json.isArray();
    if (built && old.records == current)
        return old;

    static const std::vector<StationDataPtr> none;
    const auto build = [](const StationData& s) { s.toJson(); };
    if (built && current.size() == old.records.size()) {
        const std::vector<std::uint32_t> changed = changedPositions(old.records, current);
        buildOnThreads(current, changed, build);
        // Records replaced in place: only their entries change.
        std::vector<std::pair<std::size_t, json::Value>> changes;
        changes.reserve(changed.size());
        for (const std::uint32_t i : changed) {
            changes.emplace_back(i, current[i]->toJson());
            old.records[i] = current[i];
        }
        old.json = patchedList(old.json, changes, written);
        return old;
    }

    const std::size_t n = current.size();
    const std::vector<std::uint32_t> from = alignWith(built ? old.records : none, current);
    buildOnThreads(current, notThere(from), build);
    std::vector<const json::Value*> items;
    items.reserve(n);
    Stations fresh;
    for (std::size_t i = 0; i < n; ++i)
        items.push_back(from[i] == kNotThere ? &current[i]->toJson() : &old.json.asArray()[from[i]]);
    fresh.json = listOf(items, written);
    fresh.records = takeRecords(old.records, current, from);
    old = std::move(fresh);
    return old;
}

} // namespace vel
