#pragma once

// The line topology one frame draws with: which segments end at each node, arc ends per line, the nodes
// where a line at one z level needs its joins built, corner radii per node, and an index of every segment
// end for the questions asked within the node reach (degree, connections to other z levels).
//
// The build is kept flat: one pass over the segment records, open addressing and lists packed per node
// instead of a heap block per node. The map canvas makes one per document revision through a
// LineRenderCacheFollower, which carries the node numbers of the records that stayed over from the last one.

#include "core/hash_combine.h"
#include "core/insertion_ordered.h"
#include "core/point.h"
#include "core/rect.h"
#include "models/document_containers.h"
#include "models/functions/join_radii.h"
#include "models/functions/snap_spatial_index.h"
#include "models/junction_key.h"
#include "models/segments/base_segment.h"
#include "rendering/canvas/paint.h"
#include "rendering/export/draw_target.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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
        return hashCombine(std::hash<std::int64_t>()(k.lineId), std::hash<std::int64_t>()(k.z));
    }
};
// Segment indices under their (line, z), in segment order; keys in order of first appearance.
using SegmentsByLineZ = InsertionOrderedMap<LineZKey, std::vector<int>, LineZKeyHash>;

// Every segment index under its (line, z), leaving out the indices in `skip` (may be null).
SegmentsByLineZ groupSegmentsByLineZ(const std::vector<SegmentPtr>& segments, const InsertionOrderedSet<int>* skip);
// The same over the listed indices only (ascending keeps segment order); indices outside the list are skipped.
SegmentsByLineZ groupSegmentsByLineZ(const std::vector<SegmentPtr>& segments, std::span<const int> indices,
    const InsertionOrderedSet<int>* skip);

// Nodes numbered in order of first appearance, found by exact position through open addressing.
class NodeNumbers {
public:
    static constexpr std::uint32_t npos = 0xFFFFFFFFu;

    void reserve(std::size_t nodes);
    // The node's number, given a new one when it has none.
    std::uint32_t add(const Point& node);
    // The node's number, or npos.
    std::uint32_t find(const Point& node) const;
    const Point& at(std::uint32_t number) const { return nodes_[number]; }
    std::size_t size() const { return nodes_.size(); }

private:
    void rehash(std::size_t capacity);

    std::vector<Point> nodes_;
    std::vector<std::uint32_t> table_; // node numbers; npos marks a free place
    std::size_t mask_ = 0;
};

// A set of nodes: iterated in insertion order, tested by node number.
class NodeSet {
public:
    using const_iterator = std::vector<Point>::const_iterator;

    bool containsNumber(std::uint32_t number) const;
    std::size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    const_iterator begin() const { return nodes_.begin(); }
    const_iterator end() const { return nodes_.end(); }

private:
    friend class LineRenderCacheBuilder;
    std::vector<Point> nodes_;
    std::vector<std::uint32_t> sortedNumbers_;
};

// A map whose values are kept in insertion order; small maps (one entry per line or per line and level).
template <typename K, typename V, typename Hash = std::hash<K>>
class OrderedLookup {
public:
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    // The position of the key's entry, added at the end when missing.
    std::size_t position(const K& key)
    {
        const auto [slot, added] = slots_.try_emplace(key, entries_.size());
        if (added)
            entries_.emplace_back(key, V{});
        return slot->second;
    }
    V& at(std::size_t position) { return entries_[position].second; }
    V& operator[](const K& key) { return at(position(key)); }
    const V* find(const K& key) const
    {
        const auto slot = slots_.find(key);
        return slot == slots_.end() ? nullptr : &entries_[slot->second].second;
    }
    // The position of the key's entry, or size() when it has none.
    std::size_t positionOf(const K& key) const
    {
        const auto slot = slots_.find(key);
        return slot == slots_.end() ? entries_.size() : slot->second;
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

private:
    std::vector<value_type> entries_;
    std::unordered_map<K, std::size_t, Hash> slots_;
};

struct CornerRadiusEntry {
    JunctionKey key;
    double radius = 0.0;
};

// Every end of every segment (all kinds, hidden ones too) on a uniform grid over the ends' bounds, so that
// a question about the ends near a node looks at a few cells instead of the whole list. A follower keeps
// the grid of an earlier revision: the ends of segments that changed since then are skipped there and
// kept, few, in a list sorted by the grid's cells; survivors' positions are mapped to the current list.
class SegmentEndIndex {
public:
    // A position that no longer holds the record it held.
    static constexpr std::uint32_t kGone = 0xFFFFFFFFu;

    struct End {
        Point at;
        std::uint32_t segment = 0;
        bool biarc = false;
        std::int64_t lineId = 0;
        std::int64_t z = 0;
    };

    // Calls visit(end) for every end lying at most kNodeReach from the node, in no particular order; stops
    // as soon as visit returns true, and then returns true.
    template <typename Visit>
    bool anyNear(const Point& node, Visit&& visit) const
    {
        if (!grid_ || !node.isFinite())
            return false;
        const Grid& g = *grid_;
        const auto near = [&](const Point& at) {
            return std::abs(at.x - node.x) <= kNodeReach && std::abs(at.y - node.y) <= kNodeReach
                && distanceBetween(at, node) <= kNodeReach;
        };
        // A hair beyond the reach, so that rounding in the distance can never hide an end in the next cell.
        const double rx = kNodeReach + 1e-9 + std::abs(node.x) * 1e-15;
        const double ry = kNodeReach + 1e-9 + std::abs(node.y) * 1e-15;
        const std::int64_t x0 = g.cellOf(node.x - rx - g.originX, g.nx), x1 = g.cellOf(node.x + rx - g.originX, g.nx);
        const std::int64_t y0 = g.cellOf(node.y - ry - g.originY, g.ny), y1 = g.cellOf(node.y + ry - g.originY, g.ny);
        for (std::int64_t cy = y0; cy <= y1; ++cy) {
            for (std::int64_t cx = x0; cx <= x1; ++cx) {
                const auto c = static_cast<std::uint32_t>(cy * g.nx + cx);
                for (std::uint32_t e = g.cellStart[c]; e < g.cellStart[c + 1]; ++e) {
                    const End& end = g.ends[e];
                    if (!near(end.at))
                        continue;
                    if (!current_) {
                        if (visit(end))
                            return true;
                        continue;
                    }
                    const std::uint32_t now = (*current_)[end.segment];
                    if (now == kGone)
                        continue;
                    End moved = end;
                    moved.segment = now;
                    if (visit(moved))
                        return true;
                }
                if (changed_.empty())
                    continue;
                auto it = std::lower_bound(changed_.begin(), changed_.end(), c,
                    [](const Changed& a, std::uint32_t cell) { return a.cell < cell; });
                for (; it != changed_.end() && it->cell == c; ++it) {
                    if (near(it->end.at) && visit(it->end))
                        return true;
                }
            }
        }
        return false;
    }

private:
    friend class LineRenderCacheBuilder;

    struct Grid {
        // The cell of an offset from the origin, clamped into [0, count); not a number gives 0.
        std::int64_t cellOf(double offset, std::int64_t count) const { return snap::clampedCell(offset, cell, count); }
        std::uint32_t cellAt(const Point& at) const
        {
            return static_cast<std::uint32_t>(cellOf(at.y - originY, ny) * nx + cellOf(at.x - originX, nx));
        }

        std::vector<End> ends; // grouped by cell
        std::vector<std::uint32_t> cellStart;
        std::size_t segments = 0; // the length of the list laid out
        double originX = 0.0;
        double originY = 0.0;
        double cell = 1.0;
        std::int64_t nx = 0;
        std::int64_t ny = 0;
    };
    struct Changed {
        std::uint32_t cell = 0;
        End end;
    };

    std::shared_ptr<const Grid> grid_;
    // Per segment position of the grid, its position now or kGone when its ends no longer count; null when
    // the grid is of this very list.
    std::shared_ptr<const std::vector<std::uint32_t>> current_;
    std::vector<Changed> changed_; // ends of the segments that joined since the grid, by cell
};

// The line topology of one document; immutable once built. Iteration orders are significant: the path
// builder emits its pieces in them.
struct LineRenderCache {
    // The point index: the indices of the segments that are not biarcs and start or end at the node, once
    // per end, in segment order; empty when the node is not a key.
    std::span<const std::uint32_t> pointIndex(const Point& node) const;
    // The point index's keys in order of first appearance, with their lists.
    std::size_t pointIndexSize() const { return keys_.size(); }
    const Point& pointIndexKey(std::size_t k) const { return nodes_.at(keys_[k]); }
    std::span<const std::uint32_t> pointIndexList(std::size_t k) const { return pointIndexAt(keys_[k]); }

    // The node's number in the cache, or NodeNumbers::npos when no segment ends there and no corner lies
    // there; the lookups by number let one search answer several questions about a node.
    std::uint32_t nodeNumber(const Point& node) const
    {
        const std::uint32_t n = nodes_.find(node);
        return n == NodeNumbers::npos || live_.empty() || live_[n] ? n : NodeNumbers::npos;
    }
    // The number of a segment's end: the one kept for that place in the list the cache was built from when
    // it names that node (no search), else nodeNumber(at), so that any list may ask.
    std::uint32_t endNumber(std::size_t segment, bool end, const Point& at) const
    {
        const std::size_t k = 2 * segment + (end ? 1 : 0);
        if (k < endNumbers_.size()) {
            const std::uint32_t n = endNumbers_[k];
            if (n != NodeNumbers::npos && nodes_.at(n) == at)
                return n;
        }
        return nodeNumber(at);
    }
    std::span<const std::uint32_t> pointIndexAt(std::uint32_t number) const;
    std::span<const CornerRadiusEntry> cornerRadiusEntriesAt(std::uint32_t number) const;
    static bool containsNumber(const NodeSet* set, std::uint32_t number) { return set && set->containsNumber(number); }

    // Both ends of the line's arcs and biarcs; nullptr when the line has none.
    const NodeSet* arcEndNodes(std::int64_t lineId) const { return arcEndNodesByLine_.find(lineId); }
    // The start nodes of the line's arcs (not biarcs); nullptr when the line has none.
    const NodeSet* arcStartNodes(std::int64_t lineId) const { return arcStartNodesByLine_.find(lineId); }
    bool contains(const NodeSet* set, const Point& node) const { return set && set->containsNumber(nodes_.find(node)); }

    // The nodes where the joins of the line at that level are built, each once; nullptr for none.
    const std::vector<Point>* joinNodes(const LineZKey& key) const { return joinNodesByLineZ_.find(key); }
    // The numbers of those nodes, in the same order.
    std::span<const std::uint32_t> joinNodeNumbers(const LineZKey& key) const;
    // How many nodes the cache numbers, and the node of a number below that.
    std::size_t nodeCount() const { return nodes_.size(); }
    const Point& nodeAt(std::uint32_t number) const { return nodes_.at(number); }
    const OrderedLookup<LineZKey, std::vector<Point>, LineZKeyHash>& joinNodesByLineZ() const { return joinNodesByLineZ_; }
    const OrderedLookup<std::int64_t, NodeSet>& arcEndNodesByLine() const { return arcEndNodesByLine_; }
    const OrderedLookup<std::int64_t, NodeSet>& arcStartNodesByLine() const { return arcStartNodesByLine_; }

    // The corner-radius entries whose corner is the node, in the radius map's order.
    std::span<const CornerRadiusEntry> cornerRadiusEntries(const Point& node) const;
    bool hasCornerRadiusEntries() const { return cornerCount_ > 0; }

    // Every segment end, for questions within the node reach.
    const SegmentEndIndex& segmentEnds() const { return segmentEnds_; }

private:
    friend class LineRenderCacheBuilder;

    // Built afresh, the ends of non-biarcs come first, in the point index's order, then the rest. A
    // follower keeps the numbers of earlier revisions, so some nodes may no longer be in use.
    NodeNumbers nodes_;
    std::vector<char> live_; // per node number, whether it is in use; empty when all are
    std::vector<std::uint32_t> endNumbers_; // start and end of each segment of the list; npos without a record
    std::vector<std::uint32_t> keys_; // the point index's keys in order of first appearance
    std::vector<std::uint32_t> listStart_; // per node number, into lists_
    std::vector<std::uint32_t> lists_;
    OrderedLookup<std::int64_t, NodeSet> arcEndNodesByLine_;
    OrderedLookup<std::int64_t, NodeSet> arcStartNodesByLine_;
    OrderedLookup<LineZKey, std::vector<Point>, LineZKeyHash> joinNodesByLineZ_;
    std::vector<std::vector<std::uint32_t>> joinNumbers_; // by the position in joinNodesByLineZ_
    // By the same position, how many of the nodes came from the segments (in their order); the rest came
    // from the stub and corner levels.
    std::vector<std::uint32_t> joinScanCount_;
    // The corner entries grouped by node from a whole map, and the nodes whose entries changed since
    // (ascending) with their entries now; a follower keeps the grouping and adds to the changes.
    struct CornerGroups {
        std::vector<std::uint32_t> start; // per node number, into entries
        std::vector<CornerRadiusEntry> entries;
    };
    std::shared_ptr<const CornerGroups> corners_;
    std::vector<std::uint32_t> changedCornerNodes_;
    std::vector<std::uint32_t> changedCornerStart_; // one more than the nodes, into changedCorners_
    std::vector<CornerRadiusEntry> changedCorners_;
    std::size_t cornerCount_ = 0;
    SegmentEndIndex segmentEnds_;
};

std::shared_ptr<const LineRenderCache> buildLineRenderCache(const JunctionZIndexMap& arcZIndices,
    const CornerRadiusMap& cornerRadii, const std::vector<SegmentPtr>& segments, const StubZIndexMap& stubZIndices);

// Line render caches of one document from revision to revision, each the same as buildLineRenderCache
// would give. Records never change, so the node numbers of the segments that stayed in the list are
// carried over and only the segments that joined it are looked up; the rest of the build is sequential.
// Numbers of nodes no longer in use are kept until they outnumber the rest.
// The radius map given must be the effective corner radii of the list's records (as the canvas keeps
// them), so that an edit changes its entries only at the ends of the records that left or joined.
class LineRenderCacheFollower {
public:
    std::shared_ptr<const LineRenderCache> follow(const JunctionZIndexMap& arcZIndices,
        const CornerRadiusMap& cornerRadii, const std::vector<SegmentPtr>& segments,
        const StubZIndexMap& stubZIndices);
    // Whether the last call numbered every node anew.
    bool lastBuildWasFull() const { return lastFull_; }
    // Whether the last call patched the cache before it (records replaced in place) instead of building.
    bool lastBuildWasPatched() const { return lastPatched_; }

    // One segment as the build reads it, with the numbers of its ends.
    struct Summary {
        Point start;
        Point end;
        std::int64_t lineId = 0;
        std::int64_t z = 0;
        SegmentKind kind = SegmentKind::straight;
        bool present = false;
        std::uint32_t startNode = NodeNumbers::npos;
        std::uint32_t endNode = NodeNumbers::npos;
    };

private:
    // The record read, its ends numbered (new nodes take new numbers).
    Summary numbered(const SegmentPtr& record);

    std::vector<SegmentPtr> segments_; // the list last followed
    std::vector<Summary> summaries_;   // by position in it
    NodeNumbers nodes_;
    std::size_t liveNodes_ = 0;
    SegmentEndIndex ends_; // the last cache's, followed by the next
    std::shared_ptr<const LineRenderCache> last_; // its corner grouping is followed too
    bool followed_ = false;
    bool lastFull_ = false;
    bool lastPatched_ = false;
};

// The trim length of a straight at `node` whose other end is `otherEnd`: the largest radius among the
// corners at the node with the other end as a neighbour, or 0 when that is below 1. Callers clamp it to
// half the straight's length.
double segmentRadius(const CornerRadiusMap& cornerRadii, const Point& node, const Point& otherEnd);
// The same over the entries at the node (the cache's), without a scan of the whole map.
double segmentRadius(std::span<const CornerRadiusEntry> entriesAtNode, const Point& node, const Point& otherEnd);

// The number of segment ends at a node: the point-index list there; else the non-biarc ends within the
// node reach; else the segments of any kind with an end within the reach, each counted once.
int _nodeDegreeAtNode(const LineRenderCache& cache, const Point& node);
// The same for a node whose number in the cache is known.
int _nodeDegreeAtNode(const LineRenderCache& cache, const Point& node, std::uint32_t number);

// Whether a segment of `lineId` other than `segmentIndex` has an end within the node reach of `node` at a z
// below `z` (lower), or equal to it (same).
bool _hasLowerZConnectionAtNode(const LineRenderCache& cache, std::size_t segmentIndex, std::int64_t lineId,
    const Point& node, std::int64_t z);
bool _hasSameZConnectionAtNode(const LineRenderCache& cache, std::size_t segmentIndex, std::int64_t lineId,
    const Point& node, std::int64_t z);
// An open end whose line continues at the node only on lower z levels keeps its butt end.
bool _shouldUseButtAtHigherZConnection(const LineRenderCache& cache, std::size_t segmentIndex, std::int64_t lineId,
    const Point& node, std::int64_t z);

class CanvasPainter;

// ---- Line paths ----

struct LinePathOptions;

// The lines built by _drawSegmentsForLine during one composition, each (line, level, preview offset) once,
// so that its casing, clear and stroke passes only cull, filter and stroke. Valid for one set of inputs,
// segment groups and join nodes; a new composition takes a new memo.
class LinePathMemo {
public:
    LinePathMemo();
    ~LinePathMemo();
    LinePathMemo(const LinePathMemo&) = delete;
    LinePathMemo& operator=(const LinePathMemo&) = delete;

    struct Record;

private:
    friend void _drawSegmentsForLine(const CanvasPainter& painter, DrawTarget& target, std::int64_t lineId,
        std::int64_t zIndex, const LineRenderCache& cache, const Paint& paint,
        const InsertionOrderedSet<int>* segmentFilter, const SegmentsByLineZ* segmentsByLineZ,
        const LinePathOptions& options);
    struct Key;
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    std::unordered_map<Key, std::unique_ptr<Record>, KeyHash> records_;
};

// The named arguments of _drawSegmentsForLine.
struct LinePathOptions {
    // World rectangle outside which straights and nodes are skipped; none draws everything.
    std::optional<Rect> cullRect{};
    // When set, the pieces are appended to this path and nothing is drawn: no stroke, no caps.
    DrawPath* customPath = nullptr;
    // The nodes the joins are built at instead of all of the cache's for the line and level (a subset of
    // them, for callers that know which nodes can reach what they draw).
    const std::vector<Point>* joinNodes = nullptr;
    // Length of the flat cap extensions; 0 draws none.
    double flatCapExtension = 0.0;
    // How far the stroke reaches back over an end where the line goes on straight ahead from a lower level
    // (at most half of either piece); 0 draws nothing there.
    double continuationOverlap = 0.0;
    bool suppressTerminusCaps = false;
    // Draw moving nodes at their drag position.
    bool applyPreviewOffset = true;
    // Segments left out as if the segment filter did not hold them.
    const InsertionOrderedSet<int>* excludedSegments = nullptr;
    // Where the line is built once and drawn again by later calls (not with a custom path).
    LinePathMemo* memo = nullptr;
};

// Builds one line at one z level from the painter's segments and the cache: straights trimmed for corner
// arcs, arcs and biarcs, junction stubs and corner arcs at the join nodes, then caps at the open ends.
// Pieces meeting another level are drawn at once with butt ends; the rest go out in one stroke of `paint`,
// the caps after it. With a segment filter only the listed segments (and stubs and corners whose legs it
// holds) are drawn. Stale indices (outside the painter's segments) are skipped.
void _drawSegmentsForLine(const CanvasPainter& painter, DrawTarget& target, std::int64_t lineId, std::int64_t zIndex,
    const LineRenderCache& cache, const Paint& paint, const InsertionOrderedSet<int>* segmentFilter,
    const SegmentsByLineZ* segmentsByLineZ, const LinePathOptions& options = {});

// Joins the pieces into chains, each piece appended where the chain's tail ends or prepended where its head
// begins (within 0.01); pieces are never reversed. The chains are appended to one path in order.
DrawPath _stitchLineFragments(const std::vector<DrawPath>& fragments);

// Whether the rectangle spanned by a and b, grown by margin on every side, overlaps rect; a comparison with
// a value that is not a number counts as overlapping.
bool _isPrimitiveVisible(Point a, Point b, const Rect& rect, double margin);

// A filled half disc of the radius on the outward side of the end, its straight edge through the centre.
void _drawSemiCircleCap(DrawTarget& target, Point center, Point direction, const Paint& paint, double radius);
// A filled rectangle prolonging the end by `extension`, 2 × halfWidth wide.
void _drawFlatCapExtension(DrawTarget& target, Point end, Point direction, const Paint& paint, double halfWidth,
    double extension);

} // namespace vel
