/*
 * Works out where line segments meet and answers drawing questions from the result. The build
 * first lists the exact ends of all non-biarc segments, because the join, stub and corner steps
 * look up their legs in that list, and finally adds a grid of ends for questions within a
 * distance. Degree and z-connection queries read only the finished cache. The indices it stores
 * are positions in the vector it was built from, so the two must stay matched. Grouping by line
 * and z works without the cache.
 */
#include "rendering/components/lines.h"

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

// Cells a little wider than the reach on both sides of a node: a query touches at most two cells per axis.
constexpr double kEndCellSize = 1.6;
// Far-away coordinates share the border cells instead of overflowing the cell numbers.
constexpr double kCellLimit = 1e9;

bool withinReach(const Point& a, const Point& b)
{
    return distanceBetween(a, b) <= kNodeReach;
}

// The end of the segment that is not `node`: its end when it starts there, else its start.
const Point& otherEnd(const BaseSegment& s, const Point& node)
{
    // A segment with both ends at the node gives the node back. Callers take segments from the
    // point index at that node, since one not touching it would yield its start.
    return s.start() == node ? s.end() : s.start();
}

} // namespace

SegmentEndIndex::SegmentEndIndex(const std::vector<SegmentPtr>& segments)
{
    // Ends that are not finite lie within no reach of anything; they are left out.
    std::vector<End> unsorted;
    std::vector<std::uint32_t> slotOfEnd;
    unsorted.reserve(segments.size() * 2);
    slotOfEnd.reserve(segments.size() * 2);
    std::unordered_map<std::uint64_t, std::uint32_t> cellSlots;
    cellSlots.reserve(segments.size() * 2);
    std::vector<std::uint32_t> counts;
    auto add = [&](const Point& at, std::size_t i, const BaseSegment& s) {
        if (!at.isFinite())
            return;
        const std::uint64_t key = cellKey(cellOf(at.x), cellOf(at.y));
        // A new cell is numbered by the current length of counts, and the push that follows keeps
        // the two in step; a known cell keeps its number.
        const auto [slot, added] = cellSlots.try_emplace(key, static_cast<std::uint32_t>(counts.size()));
        if (added)
            counts.push_back(0);
        ++counts[slot->second];
        // Entry e here belongs to entry e of unsorted, so the two are appended together or, for an
        // end that is not finite, not at all.
        slotOfEnd.push_back(slot->second);
        unsorted.push_back({at, i, s.lineId(), s.zIndex(), s.isBiarc()});
    };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!segments[i])
            continue;
        add(segments[i]->start(), i, *segments[i]);
        add(segments[i]->end(), i, *segments[i]);
    }
    // Counting sort by cell, keeping segment order inside each cell.
    std::vector<std::uint32_t> begins(counts.size() + 1, 0);
    // Counts 2, 1, 3 give begins 0, 2, 3, 6, so cell 1 owns [2, 3). The extra element closes the
    // last cell and keeps begins non-empty when there are no ends, which end() - 1 below needs.
    for (std::size_t c = 0; c < counts.size(); ++c)
        begins[c + 1] = begins[c] + counts[c];
    ends_.resize(unsorted.size());
    std::vector<std::uint32_t> fill(begins.begin(), begins.end() - 1);
    for (std::size_t e = 0; e < unsorted.size(); ++e)
        ends_[fill[slotOfEnd[e]]++] = unsorted[e];
    cells_.reserve(cellSlots.size());
    for (const auto& [key, slot] : cellSlots)
        cells_.emplace(key, std::make_pair(begins[slot], begins[slot + 1]));
}

std::int64_t SegmentEndIndex::cellOf(double v) const
{
    // Rounding down keeps cells equally wide across the origin: 4.0 / 1.6 = 2.5 gives cell 2, -0.1
    // / 1.6 gives cell -1. The clamp must precede the cast, as converting a double beyond the
    // int64 range is undefined.
    return static_cast<std::int64_t>(std::floor(std::clamp(v / kEndCellSize, -kCellLimit, kCellLimit)));
}

std::uint64_t SegmentEndIndex::cellKey(std::int64_t cx, std::int64_t cy) const
{
    // Clamped cell numbers fit in 32 bits, so different cells get different keys. The mask keeps
    // the sign bits of a negative cy out of the half holding cx.
    return (static_cast<std::uint64_t>(cx) << 32) ^ static_cast<std::uint64_t>(cy & 0xFFFFFFFF);
}

bool SegmentEndIndex::anyNear(const Point& node, const std::function<bool(const End&)>& visit) const
{
    if (!node.isFinite() || ends_.empty())
        return false;
    // A hair beyond the reach, so that rounding in the distance can never hide an end in the next cell.
    const double rx = kNodeReach + 1e-9 + std::abs(node.x) * 1e-15;
    const double ry = kNodeReach + 1e-9 + std::abs(node.y) * 1e-15;
    // Around x = 1.0 the span is 0.25 to 1.75, so cells 0 and 1 are searched.
    const std::int64_t x0 = cellOf(node.x - rx), x1 = cellOf(node.x + rx);
    const std::int64_t y0 = cellOf(node.y - ry), y1 = cellOf(node.y + ry);
    for (std::int64_t cy = y0; cy <= y1; ++cy) {
        for (std::int64_t cx = x0; cx <= x1; ++cx) {
            const auto cell = cells_.find(cellKey(cx, cy));
            if (cell == cells_.end())
                continue;
            for (std::uint32_t e = cell->second.first; e < cell->second.second; ++e) {
                // A cell also holds ends beyond the reach, so the distance is checked before visit
                // is called. Ends arrive cell by cell, not in overall segment order, so visitors
                // must not rely on it.
                if (withinReach(ends_[e].at, node) && visit(ends_[e]))
                    return true;
            }
        }
    }
    return false;
}

std::shared_ptr<const LineRenderCache> buildLineRenderCache(const JunctionZIndexMap& arcZIndices,
    const CornerRadiusMap& cornerRadii, const std::vector<SegmentPtr>& segments, const StubZIndexMap& stubZIndices)
{
    auto cache = std::make_shared<LineRenderCache>();
    PointIndex& pointIndex = cache->pointIndex;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!segments[i] || segments[i]->isBiarc())
            continue;
        pointIndex.add(segments[i]->start(), i);
        pointIndex.add(segments[i]->end(), i);
    }

    // A join needs a second end at the node. An open end is listed once and gets none; a segment
    // closed on itself is listed twice and does.
    auto shared = [&](const Point& node) {
        const std::vector<std::size_t>* list = pointIndex.find(node);
        return list && list->size() > 1;
    };
    for (const SegmentPtr& s : segments) {
        if (!s || s->isBiarc())
            continue;
        if (shared(s->start()))
            cache->joinNodesByLineZ[{s->lineId(), s->zIndex()}].insert(s->start());
        if (shared(s->end()))
            cache->joinNodesByLineZ[{s->lineId(), s->zIndex()}].insert(s->end());
        if (s->isArc()) {
            NodeSet& ends = cache->arcEndNodesByLine[s->lineId()];
            ends.insert(s->start());
            ends.insert(s->end());
            cache->arcStartNodesByLine[s->lineId()].insert(s->start());
        }
    }
    // Biarcs come in a second pass, so their ends follow those of the arcs in the insertion order
    // that the maps keep.
    for (const SegmentPtr& s : segments) {
        if (!s || !s->isBiarc())
            continue;
        NodeSet& ends = cache->arcEndNodesByLine[s->lineId()];
        ends.insert(s->start());
        ends.insert(s->end());
    }

    for (const auto& [key, radius] : cornerRadii)
        cache->cornerRadiusEntriesByNode[key.corner].push_back({key, radius});

    for (const auto& [stub, z] : stubZIndices) {
        const std::vector<std::size_t>* legs = pointIndex.find(stub.a);
        if (!legs)
            continue;
        for (std::size_t i : *legs) {
            // The join goes in at the stub's own z, which may differ from the leg's. The leg needs
            // no null check because the point index lists only segments that exist.
            if (otherEnd(*segments[i], stub.a) == stub.b)
                cache->joinNodesByLineZ[{segments[i]->lineId(), z}].insert(stub.a);
        }
    }

    for (const auto& [key, z] : arcZIndices) {
        const std::vector<std::size_t>* legs = pointIndex.find(key.corner);
        if (!legs)
            continue;
        std::optional<std::int64_t> lineA, lineB;
        for (std::size_t i : *legs) {
            const Point& far = otherEnd(*segments[i], key.corner);
            if (far == key.a)
                lineA = segments[i]->lineId();
            if (far == key.b)
                lineB = segments[i]->lineId();
        }
        // One line takes the corner: the leg toward a is preferred, and b's serves only when no
        // leg ends at a. If several legs share a far end, the last one decides.
        if (lineA)
            cache->joinNodesByLineZ[{*lineA, z}].insert(key.corner);
        else if (lineB)
            cache->joinNodesByLineZ[{*lineB, z}].insert(key.corner);
    }

    cache->segmentEnds = SegmentEndIndex(segments);
    return cache;
}

namespace {

template <typename Entries, typename KeyOf, typename RadiusOf>
double largestRadius(const Entries& entries, KeyOf keyOf, RadiusOf radiusOf, const Point& node, const Point& other)
{
    double best = 0.0;
    for (const auto& entry : entries) {
        const JunctionKey& key = keyOf(entry);
        if (key.corner == node && (key.a == other || key.b == other) && radiusOf(entry) > best)
            best = radiusOf(entry);
    }
    // Radii 5 and 12 give 12; 0.4 and 0.9 give 0. Starting from 0 also ignores negative radii.
    return best < 1.0 ? 0.0 : best;
}

} // namespace

double segmentRadius(const CornerRadiusMap& cornerRadii, const Point& node, const Point& otherEnd)
{
    return largestRadius(
        cornerRadii, [](const auto& e) -> const JunctionKey& { return e.first; },
        [](const auto& e) { return e.second; }, node, otherEnd);
}

double segmentRadius(const std::vector<CornerRadiusEntry>* entriesAtNode, const Point& node, const Point& otherEnd)
{
    if (!entriesAtNode)
        return 0.0;
    return largestRadius(
        *entriesAtNode, [](const CornerRadiusEntry& e) -> const JunctionKey& { return e.key; },
        [](const CornerRadiusEntry& e) { return e.radius; }, node, otherEnd);
}

int _nodeDegreeAtNode(const LineRenderCache& cache, const Point& node)
{
    if (const std::vector<std::size_t>* list = cache.pointIndex.find(node))
        return static_cast<int>(list->size());
    // The point-index keys within reach hold exactly the non-biarc ends within reach.
    int listed = 0;
    cache.segmentEnds.anyNear(node, [&](const SegmentEndIndex::End& end) {
        if (!end.biarc)
            ++listed;
        return false;
    });
    if (listed > 0)
        return listed;
    // Segments of every kind, each once even when both its ends are within reach.
    std::vector<std::size_t> counted;
    // With no non-biarc end found, only biarcs are left here. One with both ends in reach counts
    // 1, where another kind would have counted 2 above.
    cache.segmentEnds.anyNear(node, [&](const SegmentEndIndex::End& end) {
        if (std::find(counted.begin(), counted.end(), end.segment) == counted.end())
            counted.push_back(end.segment);
        return false;
    });
    return static_cast<int>(counted.size());
}

bool _hasLowerZConnectionAtNode(const LineRenderCache& cache, std::size_t segmentIndex, std::int64_t lineId,
    const Point& node, std::int64_t z)
{
    return cache.segmentEnds.anyNear(node, [&](const SegmentEndIndex::End& end) {
        return end.segment != segmentIndex && end.lineId == lineId && end.z < z;
    });
}

bool _hasSameZConnectionAtNode(const LineRenderCache& cache, std::size_t segmentIndex, std::int64_t lineId,
    const Point& node, std::int64_t z)
{
    return cache.segmentEnds.anyNear(node, [&](const SegmentEndIndex::End& end) {
        return end.segment != segmentIndex && end.lineId == lineId && end.z == z;
    });
}

bool _shouldUseButtAtHigherZConnection(const LineRenderCache& cache, std::size_t segmentIndex, std::int64_t lineId,
    const Point& node, std::int64_t z)
{
    // For z = 2, a neighbour at z 1 alone gives true; adding another at z 2, or having only one at
    // z 3, gives false.
    return _hasLowerZConnectionAtNode(cache, segmentIndex, lineId, node, z) &&
           !_hasSameZConnectionAtNode(cache, segmentIndex, lineId, node, z);
}

SegmentsByLineZ groupSegmentsByLineZ(const std::vector<SegmentPtr>& segments, const InsertionOrderedSet<int>* skip)
{
    std::vector<std::pair<LineZKey, std::vector<int>>> groups;
    std::unordered_map<LineZKey, std::size_t, LineZKeyHash> position;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const int index = static_cast<int>(i);
        if (!segments[i] || (skip && skip->contains(index)))
            continue;
        const LineZKey key{segments[i]->lineId(), segments[i]->zIndex()};
        auto [found, added] = position.emplace(key, groups.size());
        if (added)
            groups.emplace_back(key, std::vector<int>{});
        // Segments with keys A, B, A give A {0, 2} and B {1}.
        groups[found->second].second.push_back(index);
    }
    SegmentsByLineZ out;
    for (auto& [key, indices] : groups)
        out.set(key, std::move(indices));
    return out;
}

} // namespace vel
