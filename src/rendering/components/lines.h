#pragma once

// The line topology one frame draws with: which segments end at each node, arc ends per line, the nodes
// where a line at one z level needs its joins built, corner radii per node, and an index of every segment
// end for the questions asked within the node reach (degree, connections to other z levels).

#include "models/document_containers.h"
#include "models/functions/geometry.h"
#include "models/functions/join_radii.h"
#include "models/junction_key.h"
#include "models/segments/base_segment.h"
#include "provider/insertion_ordered.h"
#include "utils/point.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vel {

// Distance within which segment ends count as one node for degrees and z-level connections.
inline constexpr double kNodeReach = 0.75;

// A line id and a z level: the unit lines are composed in.
struct LineZKey {
    std::int64_t lineId = 0;
    std::int64_t z = 0;
    friend bool operator==(const LineZKey&, const LineZKey&) = default;
};
struct LineZKeyHash {
    std::size_t operator()(const LineZKey& k) const noexcept
    {
        const std::size_t h = std::hash<std::int64_t>()(k.lineId);
        return h ^ (std::hash<std::int64_t>()(k.z) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
    }
};
// Segment indices under their (line, z), in segment order; keys in order of first appearance.
using SegmentsByLineZ = InsertionOrderedMap<LineZKey, std::vector<int>, LineZKeyHash>;

// Every segment index under its (line, z), leaving out the indices in `skip` (may be null).
SegmentsByLineZ groupSegmentsByLineZ(const std::vector<SegmentPtr>& segments, const InsertionOrderedSet<int>* skip);

// An append-only map that keeps insertion order in one contiguous list. The cache is rebuilt, never edited,
// so it does without the per-entry nodes of InsertionOrderedMap, which would dominate its build time.
template <typename K, typename V, typename Hash = std::hash<K>>
class AppendOrderedMap {
public:
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    // The value under the key, added at the end when missing.
    V& operator[](const K& key)
    {
        const auto [slot, added] = slots_.try_emplace(key, entries_.size());
        if (added)
            entries_.emplace_back(key, V{});
        return entries_[slot->second].second;
    }
    const V* find(const K& key) const
    {
        const auto slot = slots_.find(key);
        return slot == slots_.end() ? nullptr : &entries_[slot->second].second;
    }
    bool contains(const K& key) const { return slots_.count(key) != 0; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

private:
    std::vector<value_type> entries_;
    std::unordered_map<K, std::size_t, Hash> slots_;
};

// An append-only set of nodes in insertion order.
class NodeSet {
public:
    using const_iterator = std::vector<Point>::const_iterator;

    bool insert(const Point& node)
    {
        if (!members_.emplace(node, nodes_.size()).second)
            return false;
        nodes_.push_back(node);
        return true;
    }
    bool contains(const Point& node) const { return members_.count(node) != 0; }
    std::size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    const_iterator begin() const { return nodes_.begin(); }
    const_iterator end() const { return nodes_.end(); }

private:
    std::vector<Point> nodes_;
    std::unordered_map<Point, std::size_t, PointHash> members_;
};

struct CornerRadiusEntry {
    JunctionKey key;
    double radius = 0.0;
};

// Every end of every segment (all kinds, hidden ones too), bucketed on a grid whose cells are as wide as
// the node reach, so that a question about the ends near a node looks at four cells instead of the list.
class SegmentEndIndex {
public:
    struct End {
        Point at;
        std::size_t segment = 0;
        std::int64_t lineId = 0;
        std::int64_t z = 0;
        bool biarc = false;
    };

    explicit SegmentEndIndex(const std::vector<SegmentPtr>& segments);
    SegmentEndIndex() = default;

    // Calls visit(end) for every end lying at most kNodeReach from the node; stops early when visit
    // returns true, and then returns true.
    bool anyNear(const Point& node, const std::function<bool(const End&)>& visit) const;

private:
    std::uint64_t cellKey(std::int64_t cx, std::int64_t cy) const;
    std::int64_t cellOf(double v) const;

    std::vector<End> ends_;                                    // grouped by cell
    std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> cells_; // cell -> [begin, end)
};

// The line topology of one document. Iteration order of every map is significant: the path builder emits
// its pieces in it.
struct LineRenderCache {
    // Node -> indices of the segments that are not biarcs and start or end there, once per end.
    PointIndex pointIndex;
    // Line id -> both ends of the line's arcs and biarcs.
    AppendOrderedMap<std::int64_t, NodeSet> arcEndNodesByLine;
    // Line id -> start nodes of the line's arcs (not biarcs).
    AppendOrderedMap<std::int64_t, NodeSet> arcStartNodesByLine;
    // (line, z) -> nodes where the joins of that line at that z are built.
    AppendOrderedMap<LineZKey, NodeSet, LineZKeyHash> joinNodesByLineZ;
    // Corner point -> the corner-radius entries at it, in the radius map's order.
    AppendOrderedMap<Point, std::vector<CornerRadiusEntry>, PointHash> cornerRadiusEntriesByNode;
    // Every segment end, for questions within the node reach.
    SegmentEndIndex segmentEnds;
};

std::shared_ptr<const LineRenderCache> buildLineRenderCache(const JunctionZIndexMap& arcZIndices,
    const CornerRadiusMap& cornerRadii, const std::vector<SegmentPtr>& segments, const StubZIndexMap& stubZIndices);

// The trim length of a straight at `node` whose other end is `otherEnd`: the largest radius among the
// corners at the node with the other end as a neighbour, or 0 when that is below 1. Callers clamp it to
// half the straight's length.
double segmentRadius(const CornerRadiusMap& cornerRadii, const Point& node, const Point& otherEnd);
// The same over the entries listed at the node (the cache's cornerRadiusEntriesByNode), without a scan
// of the whole map.
double segmentRadius(const std::vector<CornerRadiusEntry>* entriesAtNode, const Point& node, const Point& otherEnd);

// The number of segment ends at a node: the point-index list there; else the non-biarc ends within the
// node reach; else the segments of any kind with an end within the reach, each counted once.
int _nodeDegreeAtNode(const LineRenderCache& cache, const Point& node);

// Whether a segment of `lineId` other than `segmentIndex` has an end within the node reach of `node` at a z
// below `z` (lower), or equal to it (same).
bool _hasLowerZConnectionAtNode(const LineRenderCache& cache, std::size_t segmentIndex, std::int64_t lineId,
    const Point& node, std::int64_t z);
bool _hasSameZConnectionAtNode(const LineRenderCache& cache, std::size_t segmentIndex, std::int64_t lineId,
    const Point& node, std::int64_t z);
// An open end whose line continues at the node only on lower z levels keeps its butt end.
bool _shouldUseButtAtHigherZConnection(const LineRenderCache& cache, std::size_t segmentIndex, std::int64_t lineId,
    const Point& node, std::int64_t z);

} // namespace vel
