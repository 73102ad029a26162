// The round dots that seal a line's corners where two ends meet at an angle with no fillet to round them.

#include "models/functions/geometry.h"
#include "rendering/canvas_painter.h"
#include "rendering/lines/lines_v2.h"
#include "rendering/lines/lines_v2_internal.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace vel {

using namespace lines_v2_detail;

bool _isCollinearJunction(const std::vector<Point>& directions)
{
    if (directions.size() < 2)
        return false;
    const Point& f = directions.front();
    for (std::size_t k = 1; k < directions.size(); ++k) {
        const Point& d = directions[k];
        if (std::abs(d.y * f.x - d.x * f.y) > 0.001)
            return false;
    }
    return true;
}

namespace lines_v2_detail {

// The corners _drawJoinSealsForLineZ seals.
std::vector<Point> joinSealsForLineZ(const CanvasPainter& painter, const LineRenderCache& cache, std::int64_t lineId,
    std::int64_t z, const SegmentFilter& filter, const SegmentsByLineZ& segmentsByLineZ, bool applyPreviewOffset)
{
    std::vector<Point> sealed;
    const std::vector<int>* list = segmentsByLineZ.find({lineId, z});
    if (!list || list->empty())
        return sealed;
    const CanvasPainterInputs& in = painter.inputs();
    const Point offset = in.selectionDragPreviewOffset;
    const bool shift = applyPreviewOffset && !isZero(offset) && !in.movingNodePositions->empty();
    auto moved = [&](const Point& p) { return shift && in.movingNodePositions->contains(p) ? p + offset : p; };

    // Each end met once per segment; a junction keeps two directions in place (the common case) and more
    // beside them.
    struct Junction {
        Point at;
        std::uint32_t node = NodeNumbers::npos;
        // Where a dragged node is stored: its fillet is found there, as the path builder finds it.
        std::optional<Point> stored;
        int ends = 0;
        int directions = 0;
        Point first[2];
        std::vector<Point> more;

        void add(const Point& d)
        {
            if (directions < 2)
                first[directions] = d;
            else
                more.push_back(d);
            ++directions;
        }
        // As _isCollinearJunction over the directions in their order.
        bool collinear() const
        {
            if (directions < 2)
                return false;
            auto along = [&](const Point& d) { return !(std::abs(d.y * first[0].x - d.x * first[0].y) > 0.001); };
            return along(first[1]) && std::all_of(more.begin(), more.end(), along);
        }
    };
    std::vector<Junction> junctions;
    // Unmoved ends are found by the numbers the cache keeps for them; a moved end, or one the cache does not
    // know, by its place (with a drag, every end by its place, so that a moved end meets a still one there).
    thread_local std::vector<std::uint32_t> slotOfNode;
    std::vector<std::uint32_t> touched;
    if (!shift && slotOfNode.size() < cache.nodeCount())
        slotOfNode.resize(cache.nodeCount(), NodeNumbers::npos);
    std::unordered_map<Point, std::uint32_t, PointHash> where;
    auto newJunction = [&](const Point& p, std::uint32_t n) {
        Junction j;
        j.at = p;
        j.node = n;
        junctions.push_back(std::move(j));
    };
    auto junctionAt = [&](std::size_t segment, bool atEnd, const Point& p) -> std::uint32_t {
        const std::uint32_t n = shift ? NodeNumbers::npos : cache.endNumber(segment, atEnd, p);
        if (n < slotOfNode.size()) {
            if (slotOfNode[n] == NodeNumbers::npos) {
                slotOfNode[n] = static_cast<std::uint32_t>(junctions.size());
                touched.push_back(n);
                newJunction(p, n);
            }
            return slotOfNode[n];
        }
        const auto [slot, added] = where.try_emplace(p, static_cast<std::uint32_t>(junctions.size()));
        if (added)
            newJunction(p, n);
        return slot->second;
    };
    for (int i : *list) {
        if (!filter.passes(i))
            continue;
        const BaseSegment* s = segmentAt(in, i);
        if (!s)
            continue;
        const Point a = moved(s->start());
        const Point b = moved(s->end());
        const std::uint32_t ja = junctionAt(static_cast<std::size_t>(i), false, a);
        const std::uint32_t jb = junctionAt(static_cast<std::size_t>(i), true, b);
        if (!(a == s->start()))
            junctions[ja].stored = s->start();
        if (!(b == s->end()))
            junctions[jb].stored = s->end();
        ++junctions[ja].ends;
        ++junctions[jb].ends;
        if (!(a == b)) {
            const Point d = (b - a) / (b - a).distance();
            junctions[ja].add(d);
            junctions[jb].add(-d);
        }
    }
    for (std::uint32_t n : touched)
        slotOfNode[n] = NodeNumbers::npos;

    // The segments of the whole document with an end within the node reach of the point, at their drawn
    // places; stops counting beyond two.
    std::vector<std::uint32_t> near;
    auto degreeIsTwo = [&](const Point& p) {
        near.clear();
        auto add = [&](std::uint32_t segment) {
            if (std::find(near.begin(), near.end(), segment) == near.end())
                near.push_back(segment);
            return near.size() > 2;
        };
        if (cache.segmentEnds().anyNear(p, [&](const SegmentEndIndex::End& end) {
                return !(shift && in.movingNodePositions->contains(end.at)) && add(end.segment);
            }))
            return false;
        if (shift
            && cache.segmentEnds().anyNear(p - offset, [&](const SegmentEndIndex::End& end) {
                   return in.movingNodePositions->contains(end.at) && distanceBetween(end.at + offset, p) <= kNodeReach
                       && add(end.segment);
               }))
            return false;
        return near.size() == 2;
    };
    auto filletAt = [&](const Point& corner, std::span<const CornerRadiusEntry> entries) {
        for (const CornerRadiusEntry& e : entries) {
            if (e.key.corner == corner && e.radius >= 1)
                return true;
        }
        return false;
    };
    auto hasCornerFillet = [&](const Junction& j) {
        if (j.stored && filletAt(*j.stored, cache.cornerRadiusEntries(*j.stored)))
            return true;
        return filletAt(j.at,
            j.node == NodeNumbers::npos ? cache.cornerRadiusEntries(j.at) : cache.cornerRadiusEntriesAt(j.node));
    };

    for (const Junction& j : junctions) {
        if (j.ends >= 2 && !j.collinear() && degreeIsTwo(j.at) && !hasCornerFillet(j))
            sealed.push_back(j.at);
    }
    return sealed;
}

void drawSeals(DrawTarget& target, const std::vector<Point>& sealed, const Paint& paint)
{
    if (sealed.empty())
        return;
    Paint dots = Paint::stroke(paint.color, paint.strokeWidth);
    dots.strokeCap = StrokeCap::round;
    dots.strokeJoin = StrokeJoin::miter;
    dots.antiAlias = paint.antiAlias;
    target.drawPoints(PointMode::points, sealed, dots);
}

} // namespace lines_v2_detail

void _drawJoinSealsForLineZ(const CanvasPainter& painter, DrawTarget& target, const LineRenderCache& cache,
    std::int64_t lineId, std::int64_t z, const Paint& paint, const SegmentFilter& filter,
    const SegmentsByLineZ& segmentsByLineZ, bool applyPreviewOffset)
{
    drawSeals(target, joinSealsForLineZ(painter, cache, lineId, z, filter, segmentsByLineZ, applyPreviewOffset), paint);
}

} // namespace vel
