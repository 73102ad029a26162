/*
 * Keeps the JSON arrays of a map's segments, stations and nodes between writes and redoes only
 * what changed. Each list is compared by pointer with the records of the last call: a record still
 * in its place gives its old entry, another is asked for its JSON. Both lists share one stale
 * flag, raised when a point or a station's node id changed, and nodes() rebuilds its array only
 * then. Call segments() and stations() with the current records before nodes(), which reads just
 * what they stored. The returned references are to the cache's own members, so a later call can
 * change what they show.
 */
#include "utils/map_json_cache.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <future>
#include <thread>

namespace vel {

namespace {

// The distinct points of a document in first-seen order. Open addressing over a flat table: this runs
// over every segment end and station whenever a point moved.
class PointSet {
public:
    // The capacity is a power of two, as the mask and the shift need, and at least twice the
    // expected count: 100 points give 256 slots.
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
                // Keeps the table at most half full, so the probe loop always meets an empty slot;
                // with 16 slots the ninth point doubles it.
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
        // Leaves as many hash bits as the capacity needs: 256 slots give a shift of 56 and a home
        // from 0 to 255, in range without the mask.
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
        // The stored points are distinct, so putting them back needs no comparison, only the next
        // empty slot.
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

// The same bits: a node id spells -0.0 and 0.0 apart.
bool samePoint(const Point& a, const Point& b)
{
    return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x)
           && std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y);
}

// Many records without JSON (the first write of a new or generated map) build it on a few threads first;
// their memos are thread-safe.
template <class Ptr, class Build>
void buildOnThreads(const std::vector<Ptr>& records, const std::vector<std::uint32_t>& indices, Build build)
{
    constexpr std::size_t kSliceMin = 2048;
    // hardware_concurrency() may return 0, hence the max. 5000 records on four cores give min(4,
    // 4, 2) = 2 threads with 2500 each; fewer than 4096 are left to the caller's own loop.
    const std::size_t threads =
        std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()), indices.size() / kSliceMin});
    if (threads <= 1)
        return;
    const auto buildRange = [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k)
            build(*records[indices[k]]);
    };
    const std::size_t n = indices.size();
    const std::size_t per = (n + threads - 1) / threads;
    std::vector<std::future<void>> later;
    later.reserve(threads - 1);
    // The calling thread keeps the first slice for itself. Slice sizes are rounded up, so min()
    // holds the last ones to the end of the list.
    for (std::size_t t = 1; t < threads; ++t)
        later.push_back(std::async(std::launch::async, buildRange, std::min(n, t * per), std::min(n, (t + 1) * per)));
    buildRange(0, std::min(n, per));
    // get() waits for the slice and rethrows what its build threw.
    for (std::future<void>& slice : later)
        slice.get();
}

// Positions of `current` whose record is not the one `old` holds there.
template <class Ptr>
std::vector<std::uint32_t> changedPositions(const std::vector<Ptr>& old, const std::vector<Ptr>& current)
{
    std::vector<std::uint32_t> changed;
    // A record edited in place goes unnoticed here, so a change must arrive as a new record. The
    // positions come out ascending, which the callers' walk relies on.
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (i >= old.size() || old[i] != current[i])
            changed.push_back(static_cast<std::uint32_t>(i));
    }
    return changed;
}

} // namespace

const MapJsonCache::Segments& MapJsonCache::segments(const std::vector<SegmentPtr>& current)
{
    Segments& old = segments_;
    if (old.lines.isArray() && old.records == current)
        return old;
    // Entries are taken by place only from a list that kept the store's order (biarcs last).
    const bool reusable = old.lines.isArray() && old.ordered;
    // Compared with an empty list every position counts as changed, which gives a full rebuild.
    static const std::vector<SegmentPtr> none;
    const std::vector<std::uint32_t> changed = changedPositions(reusable ? old.records : none, current);
    // The result is dropped: the call only fills the record's memo for the loop below.
    buildOnThreads(current, changed, [](const BaseSegment& s) { s.fileEntries(); });

    const std::size_t n = current.size();
    json::Array lines, biarcs, derived;
    lines.reserve(n);
    derived.reserve(n);
    Segments fresh;
    fresh.ends.resize(2 * n);
    // A different count settles it at once, and also keeps the comparison in the loop from reading
    // past the end of old.ends.
    bool pointsMoved = !old.lines.isArray() || n != old.records.size();
    std::size_t nextChanged = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bool biarc;
        // Since changed is ascending, one cursor is enough to tell changed from unchanged
        // positions.
        if (nextChanged < changed.size() && changed[nextChanged] == i) {
            ++nextChanged;
            const BaseSegment& s = *current[i];
            biarc = s.isBiarc();
            if (biarc) {
                biarcs.push_back(s.toJson());
            } else {
                lines.push_back(s.toJson());
                // derived runs parallel to lines; a biarc gets no entry in it.
                derived.push_back(s.fileEntries().segment);
            }
            fresh.ends[2 * i] = s.start();
            fresh.ends[2 * i + 1] = s.end();
            if (!pointsMoved && (!samePoint(fresh.ends[2 * i], old.ends[2 * i])
                                 || !samePoint(fresh.ends[2 * i + 1], old.ends[2 * i + 1])))
                pointsMoved = true;
        } else {
            // Still in its place: the entries written for it last time.
            biarc = i >= old.firstBiarc;
            // With firstBiarc 5, record 3 is lines[3] and record 7 is biarcs[2]. This holds only
            // while no line follows a biarc.
            if (biarc) {
                biarcs.push_back(old.biarcs.asArray()[i - old.firstBiarc]);
            } else {
                lines.push_back(old.lines.asArray()[i]);
                derived.push_back(old.derived.asArray()[i]);
            }
            fresh.ends[2 * i] = old.ends[2 * i];
            fresh.ends[2 * i + 1] = old.ends[2 * i + 1];
        }
        // After line, biarc, line, the record at position 2 is lines[1], so a position no longer
        // leads to its entry.
        if (!biarc && !biarcs.empty())
            fresh.ordered = false; // written as it stands, but nothing is taken by place next time
    }
    fresh.firstBiarc = lines.size();
    fresh.records = current;
    fresh.lines = json::Value(std::move(lines));
    fresh.biarcs = json::Value(std::move(biarcs));
    fresh.derived = json::Value(std::move(derived));
    // Replaced only after the loop, which still copies entries and ends from the old state.
    old = std::move(fresh);
    // Raised but not lowered here: stations() may have raised it for a change of its own that
    // nodes() has not yet picked up.
    if (pointsMoved)
        nodesStale_ = true;
    return old;
}

const MapJsonCache::Stations& MapJsonCache::stations(const std::vector<StationDataPtr>& current)
{
    Stations& old = stations_;
    const bool built = old.json.isArray();
    if (built && old.records == current)
        return old;

    // Stations stay in one array in list order, so entries can be taken by place without the order
    // check that segments() needs.
    static const std::vector<StationDataPtr> none;
    const std::vector<std::uint32_t> changed = changedPositions(built ? old.records : none, current);
    buildOnThreads(current, changed, [](const StationData& s) {
        s.toJson();
        s.nodeEntryJson();
    });

    const std::size_t n = current.size();
    // Null only when nothing was built yet; every position is then changed, and the branch that
    // reads it is not reached.
    const json::Array* oldItems = built ? &old.json.asArray() : nullptr;
    json::Array items;
    items.reserve(n);
    Stations fresh;
    fresh.positions.resize(n);
    bool nodesMoved = !built || n != old.records.size();
    std::size_t nextChanged = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (nextChanged < changed.size() && changed[nextChanged] == i) {
            ++nextChanged;
            const StationData& s = *current[i];
            items.push_back(s.toJson());
            fresh.positions[i] = s.position;
            // Its entry in "nodes" is made of the position and the node id.
            if (!nodesMoved && (!samePoint(s.position, old.positions[i]) || s.nodeId != old.records[i]->nodeId))
                nodesMoved = true;
        } else {
            items.push_back((*oldItems)[i]);
            fresh.positions[i] = old.positions[i];
        }
    }
    fresh.records = current;
    fresh.json = json::Value(std::move(items));
    old = std::move(fresh);
    if (nodesMoved)
        nodesStale_ = true;
    return old;
}

const json::Value& MapJsonCache::nodes()
{
    if (!nodesStale_ && nodes_.isArray())
        return nodes_;
    const Segments& s = segments_;
    const Stations& st = stations_;
    const std::size_t n = s.records.size();
    // A first guess, not a limit: 100 segments and 40 stations give 100 + 10 + 16 = 126, and the
    // set grows if more points turn up.
    PointSet seen(n + st.records.size() / 4 + 16);
    json::Array nodes;
    nodes.reserve(n + 16);
    // All starts go in before any end, and stations come last. The first to bring a point supplies
    // its entry, so merging these loops would change the order of the array and which entries it
    // holds.
    for (std::size_t i = 0; i < n; ++i) {
        if (seen.insert(s.ends[2 * i]))
            nodes.push_back(s.records[i]->fileEntries().startNode);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (seen.insert(s.ends[2 * i + 1]))
            nodes.push_back(s.records[i]->fileEntries().endNode);
    }
    // A station on a segment's end adds nothing; only one at a point not seen so far gets its own
    // entry.
    for (std::size_t i = 0; i < st.records.size(); ++i) {
        if (seen.insert(st.positions[i]))
            nodes.push_back(st.records[i]->nodeEntryJson());
    }
    nodes_ = json::Value(std::move(nodes));
    // Cleared last, so an exception during the rebuild leaves a raised flag up for the next call.
    nodesStale_ = false;
    return nodes_;
}

json::Value buildNodesJson(const std::vector<SegmentPtr>& segments, const std::vector<StationDataPtr>& stations)
{
    // A throwaway cache takes the same path as repeated writes, so both give the same nodes. Both
    // lists must be filled before nodes() reads them.
    MapJsonCache once;
    once.segments(segments);
    once.stations(stations);
    return once.nodes();
}

} // namespace vel
