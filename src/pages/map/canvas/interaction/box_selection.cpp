/*
 * Finds the track nodes and segments that a selection rectangle takes, by two routes with the same
 * tests. boxSelectTrack walks a scene once for one box. TrackBoxIndex::prepare boils the scene
 * down to flat lists, which select then checks for box after box without resolving biarcs or
 * merging shared points again. The lists are a snapshot, so prepare has to run before select and
 * again once the scene has changed.
 */
#include "pages/map/canvas/interaction/box_selection.h"

#include "core/hash_spread.h"
#include "core/insertion_ordered.h"
#include "models/functions/geometry.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

namespace vel {
namespace {

// Most maps hide and lock nothing: an empty set answers without hashing the id.
bool in(const StringSet& set, const std::string& id) { return !set.empty() && set.contains(id); }

bool leftOut(const TrackBoxScene& scene, const BaseSegment& s)
{
    return in(scene.lockedSegmentIds, s.id()) || in(scene.hiddenSegmentIds, s.id());
}

// The box around both arcs of the curve, or nothing if it cannot be resolved, in which case the
// segment is not selectable by a box. As only bounds are compared, a rectangle can take a biarc
// whose curve it does not touch.
std::optional<Rect> biarcBounds(const BaseSegment& s)
{
    const auto g = resolveBiarc(s.start(), s.entryTangent(), s.end(), s.exitTangent());
    if (!g)
        return std::nullopt;
    const Rect first = arcBounds(g->center0, g->radius0, g->startAngle0, g->span0);
    const Rect second = arcBounds(g->center1, g->radius1, g->startAngle1, g->span1);
    return Rect(std::min(first.left, second.left), std::min(first.top, second.top),
                std::max(first.right, second.right), std::max(first.bottom, second.bottom));
}

} // namespace

TrackBoxSelection boxSelectTrack(const TrackBoxScene& scene, const Rect& r, bool nodesSelectable,
                                 bool segmentsSelectable)
{
    TrackBoxSelection out;
    if (!nodesSelectable && !segmentsSelectable)
        return out;
    // Merges ends shared by several segments and keeps the order of first arrival: segments A-B
    // and B-C inside the box give A, B, C.
    InsertionOrderedSet<Point, PointHash> points;
    for (const SegmentPtr& s : scene.segments) {
        if (leftOut(scene, *s))
            continue;
        // Biarcs contribute no nodes, so with only nodes wanted they are skipped before their arcs
        // are worked out.
        if (s->isBiarc()) {
            if (!segmentsSelectable)
                continue;
            const std::optional<Rect> bounds = biarcBounds(*s);
            if (bounds && boxOverlaps(r, *bounds))
                out.segments.insert(s->id());
            continue;
        }
        const Point a = s->start();
        const Point b = s->end();
        const bool aInside = pointInside(r, a);
        const bool bInside = pointInside(r, b);
        if (nodesSelectable) {
            if (aInside)
                points.insert(a);
            if (bInside)
                points.insert(b);
        }
        if (segmentsSelectable && (aInside || bInside || _segmentIntersectsRect(a, b, r)))
            out.segments.insert(s->id());
    }
    // A node at exactly a station's position is left out of the result.
    std::unordered_set<Point, PointHash> stations;
    for (const StationDataPtr& station : scene.stations) {
        if (station)
            stations.insert(station->position);
    }
    for (const Point& p : points) {
        if (!stations.contains(p))
            out.nodes.insert(nodeIdForOffset(p));
    }
    return out;
}

void TrackBoxIndex::prepare(std::uint64_t key, const TrackBoxScene& scene)
{
    prepared_ = true;
    key_ = key;
    // Keeps the segment records alive, because the entries of segments_ point to the ids inside
    // them.
    records_ = scene.segments;
    segments_.clear();
    segments_.reserve(records_.size());
    std::vector<NodeEntry> before = std::move(nodes_);
    std::vector<std::string> beforeIds = std::move(nodeIds_);
    nodes_.clear();
    nodes_.reserve(records_.size() + 1);

    // Whether a point is inside depends on the point alone, so the order in which the segments first reach
    // the points is the order of the nodes inside any box. The points' places, by hash: open addressing
    // over the node list, at most half full.
    std::size_t size = 16;
    // Each segment adds at most two points, so four slots per segment keep the table half empty:
    // 100 segments need 400 and get 512. The free slots guarantee that a probe ends, and the power
    // of two lets a mask replace the modulo.
    while (size < records_.size() * 4)
        size *= 2;
    const std::size_t mask = size - 1;
    std::vector<std::uint32_t> places(size, 0); // node + 1; 0 is empty
    // Gives the slot that holds the point, or the empty one where it belongs. Probing wraps round:
    // with 16 slots, 15 is followed by (15 + 1) & 15 = 0.
    const auto slotOf = [&](Point p) {
        std::size_t i = spreadHash(PointHash{}(p)) & mask;
        while (places[i] != 0 && !(nodes_[places[i] - 1].point == p))
            i = (i + 1) & mask;
        return i;
    };
    const auto reach = [&](Point p) {
        const std::size_t i = slotOf(p);
        if (places[i] == 0) {
            nodes_.push_back({p, false});
            places[i] = static_cast<std::uint32_t>(nodes_.size());
        }
    };
    for (const SegmentPtr& s : records_) {
        if (leftOut(scene, *s))
            continue;
        if (s->isBiarc()) {
            if (const std::optional<Rect> bounds = biarcBounds(*s))
                segments_.push_back({{bounds->left, bounds->top}, {bounds->right, bounds->bottom}, true, &s->id()});
            continue;
        }
        const Point a = s->start();
        const Point b = s->end();
        segments_.push_back({a, b, false, &s->id()});
        reach(a);
        reach(b);
    }
    // Runs after all segments, when the nodes are complete. A station away from any node lands on
    // an empty slot and is ignored.
    for (const StationDataPtr& station : scene.stations) {
        if (!station)
            continue;
        const std::size_t i = slotOf(station->position);
        if (places[i] != 0)
            nodes_[places[i] - 1].underStation = true;
    }

    // An edit moves, adds or drops a few points: the ids of the runs before and after them are kept.
    nodeIds_.assign(nodes_.size(), std::string());
    // Compares bytes, not values: 0.0 equals -0.0 but differs in its bits, and an id is carried
    // over only for an identical point.
    const auto same = [](Point a, Point b) { return std::memcmp(&a, &b, sizeof(Point)) == 0; };
    const std::size_t common = std::min(before.size(), nodes_.size());
    std::size_t head = 0;
    for (; head < common && same(before[head].point, nodes_[head].point); ++head)
        nodeIds_[head] = std::move(beforeIds[head]);
    // From A B C D to A X C D, the head loop keeps A, this one keeps D and C, and X is left with
    // an empty id. The limit of common - head stops it from reaching ids the head has already
    // moved.
    for (std::size_t tail = 1; tail <= common - head
         && same(before[before.size() - tail].point, nodes_[nodes_.size() - tail].point); ++tail)
        nodeIds_[nodes_.size() - tail] = std::move(beforeIds[before.size() - tail]);
}

TrackBoxSelection TrackBoxIndex::select(const Rect& r, bool nodesSelectable, bool segmentsSelectable)
{
    TrackBoxSelection out;
    if (!prepared_)
        return out;
    // The ids are gathered first so that each set is sized once: growing one hashes its ids again.
    std::vector<const std::string*> found;
    if (segmentsSelectable) {
        for (const SegmentEntry& s : segments_) {
            // For a biarc, a and b are the top left and bottom right corners of its bounds, not
            // its ends.
            const bool taken = s.biarc
                ? boxOverlaps(r, Rect(s.a.x, s.a.y, s.b.x, s.b.y))
                : pointInside(r, s.a) || pointInside(r, s.b) || _segmentIntersectsRect(s.a, s.b, r);
            if (taken)
                found.push_back(s.id);
        }
        out.segments.reserve(found.size());
        for (const std::string* id : found)
            out.segments.insert(*id);
    }
    if (nodesSelectable) {
        found.clear();
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            const NodeEntry& node = nodes_[i];
            if (node.underStation || !pointInside(r, node.point))
                continue;
            // An id is made when a box first takes its node and is then kept for later boxes. The
            // pointers gathered here stay valid because nodeIds_ is not resized in this loop.
            std::string& id = nodeIds_[i];
            if (id.empty())
                id = nodeIdForOffset(node.point);
            found.push_back(&id);
        }
        out.nodes.reserve(found.size());
        for (const std::string* id : found)
            out.nodes.insert(*id);
    }
    return out;
}

bool _segmentsIntersect(Point p1, Point p2, Point p3, Point p4)
{
    const Point r = p2 - p1;
    const Point s = p4 - p3;
    // The signs tell on which side of the line p1-p2 the points p3 and p4 lie. For (0,0)-(4,4) and
    // (0,4)-(4,0) they are 16 and -16, so the line separates them; the same test the other way
    // round then gives -16 and 16, a crossing. A zero counts as touching.
    const double d1 = cross(r, p3 - p1);
    const double d2 = cross(r, p4 - p1);
    if (d1 != 0 || d2 != 0) {
        if (d1 * d2 > 0)
            return false;
        return cross(s, p1 - p3) * cross(s, p2 - p3) <= 0;
    }
    // Both products are zero when all points share a line or p1 equals p2, so overlapping extents
    // decide. The box of an axis-parallel edge is the edge itself, so this also holds for a single
    // point against a rectangle's side.
    return std::max(p1.x, p2.x) >= std::min(p3.x, p4.x) && std::min(p1.x, p2.x) <= std::max(p3.x, p4.x)
        && std::max(p1.y, p2.y) >= std::min(p3.y, p4.y) && std::min(p1.y, p2.y) <= std::max(p3.y, p4.y);
}

bool _segmentIntersectsRect(Point a, Point b, const Rect& r)
{
    // A segment wholly inside crosses no side, so the ends are checked before the four edges.
    if (pointInside(r, a) || pointInside(r, b))
        return true;
    const Point tl{r.left, r.top}, tr{r.right, r.top}, br{r.right, r.bottom}, bl{r.left, r.bottom};
    return _segmentsIntersect(a, b, tl, tr) || _segmentsIntersect(a, b, tr, br) || _segmentsIntersect(a, b, br, bl)
        || _segmentsIntersect(a, b, bl, tl);
}

} // namespace vel
