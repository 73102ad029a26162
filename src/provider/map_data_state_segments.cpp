/*
 * Edits the segment list of MapDataProvider: adding, splitting, merging, converting, restyling and
 * deleting segments. The adding paths check coordinates first, then build a segment, give it a
 * default name, hand it to insertSegment and notify listeners. Segments are shared constant
 * objects, so an edit puts a new object into the list slot instead of changing the old one. Hidden
 * flags and z overrides live in GeometryProvider, keyed by segment id or by exact points, so edits
 * that remove or split segments must update those keys too. An index outside the list changes
 * nothing.
 */
#include "provider/map_data_state.h"

#include "core/id.h"
#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/geometry.h"
#include "provider/geometry_state.h"
#include "provider/selection_state.h"
#include "provider/valid_text.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

namespace vel {

namespace {

constexpr double kCollinearTolerance = 1e-6;
// Compared with squared distances, so it accepts points up to 1e-6 apart.
constexpr double kSamePointTolerance = 1e-12;

// Throws rather than returning a flag, so callers run it before they touch the list; a rejected
// call then leaves the map as it was.
void requireFinite(const Point& point, const char* operation)
{
    if (!point.isFinite())
        throw std::invalid_argument(std::string(operation) + ": coordinates must be finite numbers");
}

void requireFiniteSegment(const BaseSegment& segment, const char* operation)
{
    requireFinite(segment.start(), operation);
    requireFinite(segment.end(), operation);
    requireFinite(segment.entryTangent(), operation);
    requireFinite(segment.exitTangent(), operation);
    if (const ArcSegment* arc = segment.asArc()) {
        requireFinite(arc->center(), operation);
        if (!std::isfinite(arc->radius()))
            throw std::invalid_argument(std::string(operation) + ": arc radius must be a finite number");
    }
}

// Draws a new id on every call and leaves the name unset, which is why callers pass the finished
// segment through withDefaultName. Both tangents follow the chord; arc callers overwrite them.
SegmentFields newStraightFields(const Point& start, const Point& end, std::int64_t z, std::int64_t lineId)
{
    SegmentFields f;
    f.id = generateId("seg");
    f.start = start;
    f.end = end;
    f.zIndex = z;
    f.lineId = lineId;
    f.zLevelPadding = true;
    f.entryTangent = f.exitTangent = unitChord(start, end);
    f.startCap = f.endCap = CapStyle::round;
    return f;
}

// Sign of the cross product of ab and ac: 1 or -1 for the two sides of the line, 0 for collinear.
// The value is twice the triangle's area, so the tolerance is on area and not on distance.
int orientation(const Point& a, const Point& b, const Point& c)
{
    const double value = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (std::fabs(value) <= kCollinearTolerance)
        return 0;
    return value > 0 ? 1 : -1;
}

// Tests only the bounding box of ab, so the answer is meaningful only once orientation has
// returned 0 for x.
bool onSegment(const Point& a, const Point& b, const Point& x)
{
    return std::min(a.x, b.x) - kCollinearTolerance <= x.x && x.x <= std::max(a.x, b.x) + kCollinearTolerance
           && std::min(a.y, b.y) - kCollinearTolerance <= x.y && x.y <= std::max(a.y, b.y) + kCollinearTolerance;
}

bool samePoint(const Point& a, const Point& b) { return (a - b).distanceSquared() <= kSamePointTolerance; }

bool isEndpointOf(const Point& x, const Point& a, const Point& b) { return samePoint(x, a) || samePoint(x, b); }

// Projects q onto p as fractions of p's length and clips them to 0..1. With p from 0 to 10, q from
// 5 to 15 gives 0.5 to 1, a shared length of 5 and true; q from 10 to 20 gives 1 to 1 and false,
// so segments that merely meet end to end don't overlap. Disjoint ones give a negative length,
// also false.
bool collinearOverlapHasLength(const Point& p1, const Point& p2, const Point& q1, const Point& q2)
{
    const Point d = p2 - p1;
    const double length2 = d.distanceSquared();
    if (length2 <= 1e-6)
        return false;
    const double t1 = dot(q1 - p1, d) / length2;
    const double t2 = dot(q2 - p1, d) / length2;
    const double from = std::max(std::min(t1, t2), 0.0);
    const double to = std::min(std::max(t1, t2), 1.0);
    return (to - from) * std::sqrt(length2) > kCollinearTolerance;
}

} // namespace

// True for a proper crossing, for a collinear overlap with real length, and for an end of one
// segment lying inside the other. Meeting at a common endpoint doesn't count, so consecutive
// segments of a path aren't treated as overlapping. Zero-length segments never match.
bool MapDataProvider::segmentsOverlapOrCross(const Point& p1, const Point& p2, const Point& q1, const Point& q2)
{
    if ((p2 - p1).distanceSquared() <= kSamePointTolerance || (q2 - q1).distanceSquared() <= kSamePointTolerance)
        return false;
    const int o1 = orientation(p1, p2, q1);
    const int o2 = orientation(p1, p2, q2);
    const int o3 = orientation(q1, q2, p1);
    const int o4 = orientation(q1, q2, p2);
    if (o1 == 0 && o2 == 0 && o3 == 0 && o4 == 0)
        return collinearOverlapHasLength(p1, p2, q1, q2);
    // Each segment has its ends strictly on opposite sides of the other. For (0,0)-(10,10) and
    // (0,10)-(10,0) the signs are 1, -1, -1, 1, so both products are negative.
    if (o1 * o2 < 0 && o3 * o4 < 0)
        return true;
    // A touching point counts unless it is an end of both segments: (5,0) on (0,0)-(10,0) is a
    // hit, a shared corner at (10,0) is not.
    const auto touch = [&](const Point& x) { return !(isEndpointOf(x, p1, p2) && isEndpointOf(x, q1, q2)); };
    if (o1 == 0 && onSegment(p1, p2, q1))
        return touch(q1);
    if (o2 == 0 && onSegment(p1, p2, q2))
        return touch(q2);
    if (o3 == 0 && onSegment(q1, q2, p1))
        return touch(p1);
    if (o4 == 0 && onSegment(q1, q2, p2))
        return touch(p2);
    return false;
}

// Puts a new segment one above the highest one it meets: crossing segments at z 1 and 3 give 4,
// and meeting none gives 0. Arcs are tested by their chord; biarcs are skipped.
std::int64_t MapDataProvider::nextZIndexForNewSegment(const Point& start, const Point& end) const
{
    std::optional<std::int64_t> highest;
    for (const SegmentPtr& segment : segments) {
        if (segment->isBiarc() || !segmentsOverlapOrCross(segment->start(), segment->end(), start, end))
            continue;
        if (!highest || segment->zIndex() > *highest)
            highest = segment->zIndex();
    }
    return highest ? *highest + 1 : 0;
}

void MapDataProvider::addSegment(const SegmentPtr& segment)
{
    requireFiniteSegment(*segment, "addSegment");
    insertSegment(withDefaultName(withValidText(segment)));
    notifyListeners();
}

std::string MapDataProvider::addLineSegment(const Point& start, const Point& end, bool isArc, const LineSegmentArc& arc)
{
    requireFinite(start, "addLineSegment");
    requireFinite(end, "addLineSegment");
    // Optional arc values are checked even when isArc is false, so a non-finite one is refused in
    // either case.
    for (const auto* given : {&arc.tangentDir, &arc.center, &arc.entryTangent, &arc.exitTangent}) {
        if (*given)
            requireFinite(**given, "addLineSegment");
    }
    if (arc.radius && !std::isfinite(*arc.radius))
        throw std::invalid_argument("addLineSegment: arc radius must be a finite number");

    // Computed before the insertion, so the new segment is not compared with itself.
    const std::int64_t z = nextZIndexForNewSegment(start, end);
    SegmentFields f = newStraightFields(start, end, z, activeLineId);
    SegmentPtr segment;
    // Explicit tangents win over tangentDir. Centre and radius are taken as given only when both
    // are present; otherwise they are fitted from the start point, entry tangent and end point. If
    // no fit exists, the start point and radius 1 are stored.
    if (isArc && arc.entryTangent && arc.exitTangent) {
        f.entryTangent = *arc.entryTangent;
        f.exitTangent = *arc.exitTangent;
        Point center = start;
        double radius = 1.0;
        if (arc.center && arc.radius) {
            center = *arc.center;
            radius = *arc.radius;
        } else if (const auto fit = resolvePointTangentToPoint(start, *arc.entryTangent, end)) {
            center = fit->center;
            radius = fit->radius;
        }
        segment = std::make_shared<const ArcSegment>(std::move(f), center, radius);
    } else if (isArc && arc.center && arc.radius && arc.tangentDir) {
        const Point center = *arc.center;
        const double radius = *arc.radius;
        // The sense of travel comes from the direction the arc leaves in; the chord alone cannot tell it for a
        // half circle, whose chord runs through the centre.
        const double along = dot(*arc.tangentDir, leftPerp(start - center));
        // A departure direction that is almost radial has no usable sign, so the chord decides; a
        // chord result of exactly 0 counts as clockwise.
        const bool clockwise = std::fabs(along) > 1e-9 ? along > 0 : dot(end - start, leftPerp(start - center)) >= 0;
        // The tangent is perpendicular to the radius at that point, flipped for the other sense of
        // travel. Using one sense for both ends keeps them consistent.
        const auto tangentAt = [&](const Point& point) {
            const Point perp = leftPerp((point - center) / radius);
            return clockwise ? perp : -perp;
        };
        f.entryTangent = tangentAt(start);
        f.exitTangent = tangentAt(end);
        segment = std::make_shared<const ArcSegment>(std::move(f), center, radius);
    } else {
        segment = std::make_shared<const StraightSegment>(std::move(f));
    }
    segment = withDefaultName(segment);
    // Copied before the pointer is moved into insertSegment, after which segment can no longer be
    // read.
    std::string id = segment->id();
    insertSegment(std::move(segment));
    notifyListeners();
    return id;
}

// Replaces one segment with two straight ones meeting at point, whatever kind it was before. Both
// halves get new ids but keep the z index and line, and hidden state, corner keys and stub keys
// are carried over to them.
void MapDataProvider::splitLineAt(std::int64_t index, const Point& point, GeometryProvider& geometry)
{
    if (!segmentIndexValid(index))
        return;
    requireFinite(point, "splitLineAt");
    // Holds its own reference, since the erase below drops the list's one and the ends and id are
    // still needed.
    const SegmentPtr split = segments[static_cast<std::size_t>(index)];
    segments.erase(segments.begin() + index);
    const Point s = split->start();
    const Point e = split->end();

    SegmentPtr a = std::make_shared<const StraightSegment>(newStraightFields(s, point, split->zIndex(), split->lineId()));
    SegmentPtr b = std::make_shared<const StraightSegment>(newStraightFields(point, e, split->zIndex(), split->lineId()));
    a = withDefaultName(a);
    insertSegment(a);
    b = withDefaultName(b);
    insertSegment(b);

    if (geometry.hiddenSegmentIds.erase(split->id())) {
        geometry.hiddenSegmentIds.insert(a->id());
        geometry.hiddenSegmentIds.insert(b->id());
    }

    // Corner keys that ran along the split segment now run towards the split point.
    const auto moved = [&](const JunctionKey& key) -> std::optional<JunctionKey> {
        if (key.corner == s && (key.a == e || key.b == e))
            return JunctionKey::make(key.corner, key.a == e ? point : key.a, key.b == e ? point : key.b);
        if (key.corner == e && (key.a == s || key.b == s))
            return JunctionKey::make(key.corner, key.a == s ? point : key.a, key.b == s ? point : key.b);
        return std::nullopt;
    };
    // Moves are collected first and applied afterwards, because erasing and inserting would alter
    // the set while it is being walked.
    std::vector<std::pair<JunctionKey, JunctionKey>> hiddenArcMoves;
    for (const JunctionKey& key : geometry.hiddenArcs) {
        if (auto changed = moved(key))
            hiddenArcMoves.emplace_back(key, *changed);
    }
    for (const auto& [from, to] : hiddenArcMoves) {
        geometry.hiddenArcs.erase(from);
        geometry.hiddenArcs.insert(to);
    }
    std::vector<std::tuple<JunctionKey, JunctionKey, std::int64_t>> arcZMoves;
    for (const auto& [key, z] : geometry.arcZIndices) {
        if (auto changed = moved(key))
            arcZMoves.emplace_back(key, *changed, z);
    }
    for (const auto& [from, to, z] : arcZMoves) {
        geometry.arcZIndices.erase(from);
        geometry.arcZIndices.set(to, z);
    }

    for (const auto& [from, to] : {std::pair{StubKey{s, e}, StubKey{s, point}}, std::pair{StubKey{e, s}, StubKey{e, point}}}) {
        if (geometry.hiddenStubs.erase(from))
            geometry.hiddenStubs.insert(to);
        if (const std::int64_t* z = geometry.stubZIndices.find(from)) {
            // Copied out because z points into the container, and the erase would leave it
            // dangling.
            const std::int64_t value = *z;
            geometry.stubZIndices.erase(from);
            geometry.stubZIndices.set(to, value);
        }
    }
    geometry.notifyListeners();
    notifyListeners();
}

// Drops the geometry state belonging to segments; taking them out of the list is the caller's job.
// Id-keyed entries go directly, point-keyed ones by matching ends. Notifies only the geometry
// listeners.
void MapDataProvider::removeSegmentGeometry(const std::vector<SegmentPtr>& removed, GeometryProvider& geometry)
{
    if (removed.empty())
        return;
    // Ordered end pairs (corner, neighbour) of the removed segments, both ways round.
    std::unordered_set<StubKey, StubKeyHash> ends;
    for (const SegmentPtr& segment : removed) {
        geometry.hiddenSegmentIds.erase(segment->id());
        geometry.hiddenBiarcIds.erase(segment->id());
        geometry.selectionLockedSegmentIds.erase(segment->id());
        segmentParentOf.erase(segment->id());
        ends.insert(StubKey{segment->start(), segment->end()});
        ends.insert(StubKey{segment->end(), segment->start()});
    }
    // A corner arc needs both of its legs, so losing either one removes its entry.
    const auto arcGoes = [&](const JunctionKey& key) {
        return ends.count(StubKey{key.corner, key.a}) || ends.count(StubKey{key.corner, key.b});
    };
    std::vector<StubKey> stubsGone;
    for (const StubKey& key : geometry.hiddenStubs) {
        if (ends.count(key))
            stubsGone.push_back(key);
    }
    for (const StubKey& key : stubsGone)
        geometry.hiddenStubs.erase(key);
    stubsGone.clear();
    for (const auto& entry : geometry.stubZIndices) {
        if (ends.count(entry.first))
            stubsGone.push_back(entry.first);
    }
    for (const StubKey& key : stubsGone)
        geometry.stubZIndices.erase(key);
    std::vector<JunctionKey> arcsGone;
    for (const JunctionKey& key : geometry.hiddenArcs) {
        if (arcGoes(key))
            arcsGone.push_back(key);
    }
    for (const JunctionKey& key : arcsGone)
        geometry.hiddenArcs.erase(key);
    arcsGone.clear();
    for (const auto& entry : geometry.arcZIndices) {
        if (arcGoes(entry.first))
            arcsGone.push_back(entry.first);
    }
    for (const JunctionKey& key : arcsGone)
        geometry.arcZIndices.erase(key);
    geometry.notifyListeners();
}

// The caller must notify this provider's listeners; the geometry provider has already notified its
// own.
void MapDataProvider::removeSegmentAtIndexWithoutNotify(std::int64_t index, GeometryProvider& geometry)
{
    if (!segmentIndexValid(index))
        return;
    const SegmentPtr removed = segments[static_cast<std::size_t>(index)];
    segments.erase(segments.begin() + index);
    removeSegmentGeometry({removed}, geometry);
}

// ---- Node, arc and segment edits

namespace {

// Indices of the straight and arc segments that start or end at the point, in list order.
std::vector<std::size_t> segmentsAt(const std::vector<SegmentPtr>& segments, const Point& point)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const BaseSegment& segment = *segments[i];
        if (!segment.isBiarc() && (segment.start() == point || segment.end() == point))
            found.push_back(i);
    }
    return found;
}

// Expects point to be one of the two ends; for any other point it returns the start.
Point farEnd(const BaseSegment& segment, const Point& point)
{
    return segment.start() == point ? segment.end() : segment.start();
}

} // namespace

// A node can go only if no station sits on it and exactly two non-biarc segments of the same line
// meet there. Their far ends must differ, or the merged segment would have zero length.
bool MapDataProvider::canDissolveNode(const Point& point) const
{
    for (const StationDataPtr& station : stations) {
        if (station->position == point)
            return false;
    }
    const std::vector<std::size_t> at = segmentsAt(segments, point);
    if (at.size() != 2)
        return false;
    const BaseSegment& a = *segments[at[0]];
    const BaseSegment& b = *segments[at[1]];
    return a.lineId() == b.lineId() && !(farEnd(a, point) == farEnd(b, point));
}

// Merges the two segments at the node into one straight segment, even if they were arcs. It takes
// the higher z index and is hidden if either part was.
bool MapDataProvider::dissolveNode(const Point& point, GeometryProvider& geometry, SelectionProvider& selection)
{
    if (!canDissolveNode(point))
        return false;
    const std::vector<std::size_t> at = segmentsAt(segments, point);
    const SegmentPtr a = segments[at[0]];
    const SegmentPtr b = segments[at[1]];
    // Read before removeSegmentGeometry, which erases both ids from the hidden set.
    const bool hidden = geometry.hiddenSegmentIds.contains(a->id()) || geometry.hiddenSegmentIds.contains(b->id());

    SegmentFields f = newStraightFields(farEnd(*a, point), farEnd(*b, point), std::max(a->zIndex(), b->zIndex()),
                                        a->lineId());
    // segmentsAt lists indices in ascending order, so the larger is erased first; the other way
    // round would shift it by one.
    segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(at[1]));
    segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(at[0]));
    removeSegmentGeometry({b, a}, geometry);
    const SegmentPtr merged = withDefaultName(std::make_shared<const StraightSegment>(std::move(f)));
    insertSegment(merged);
    if (hidden)
        geometry.hiddenSegmentIds.insert(merged->id());

    selection.onSegmentDeleted(a->id());
    selection.onSegmentDeleted(b->id());
    selection.onNodeDeleted(nodeIdForOffset(point));
    notifyListeners();
    return true;
}

// Accepts arcs whose chord, measured in steps of 10 and reduced, runs 1:1, 1:2 or 2:1. A chord of
// (40,20) rounds to 4 and 2 and reduces to 2:1, so it passes; (30,0) reduces to 1:0 and is
// refused, like every axis-parallel chord.
bool MapDataProvider::canConvertArcSegmentToStraightAt(std::int64_t index) const
{
    if (!segmentIndexValid(index))
        return false;
    const BaseSegment& segment = *segments[static_cast<std::size_t>(index)];
    if (!segment.isArc())
        return false;
    const double rx = std::round((segment.end().x - segment.start().x) / 10.0);
    const double ry = std::round((segment.end().y - segment.start().y) / 10.0);
    // Casting a double outside the 64-bit range is undefined, so huge values are refused first.
    if (!std::isfinite(rx) || !std::isfinite(ry) || std::fabs(rx) > 9.0e15 || std::fabs(ry) > 9.0e15)
        return false;
    std::int64_t dx = std::llabs(static_cast<std::int64_t>(rx));
    std::int64_t dy = std::llabs(static_cast<std::int64_t>(ry));
    // Also keeps the gcd from being 0, which would make the divisions below fail.
    if (dx == 0 && dy == 0)
        return false;
    const std::int64_t g = std::gcd(dx, dy);
    dx /= g;
    dy /= g;
    return (dx == 1 && dy == 1) || (dx == 1 && dy == 2) || (dx == 2 && dy == 1);
}

void MapDataProvider::convertArcSegmentToStraightAt(std::int64_t index)
{
    if (!canConvertArcSegmentToStraightAt(index))
        return;
    SegmentPtr& slot = segments[static_cast<std::size_t>(index)];
    // Starting from a copy of the arc's fields keeps its id, line and z index, so state keyed by
    // id still applies.
    SegmentFields f = slot->fields();
    f.entryTangent = f.exitTangent = unitChord(f.start, f.end);
    f.startCap = f.endCap = CapStyle::round;
    slot = std::make_shared<const StraightSegment>(std::move(f));
    notifyListeners();
}

void MapDataProvider::setZIndexAt(std::int64_t index, std::int64_t z)
{
    if (!segmentIndexValid(index))
        return;
    SegmentPtr& slot = segments[static_cast<std::size_t>(index)];
    slot = slot->copyWith(SegmentChanges{.zIndex = z});
    notifyListeners();
}

// Applies one z index to many segments with a single notification, and none if nothing changed.
// Unknown ids are ignored and duplicates collapse in the set.
void MapDataProvider::setZIndexForIds(const std::vector<std::string>& ids, std::int64_t z)
{
    if (ids.empty())
        return;
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    bool changed = false;
    for (SegmentPtr& segment : segments) {
        if (segment->zIndex() != z && wanted.count(segment->id())) {
            segment = segment->copyWith(SegmentChanges{.zIndex = z});
            changed = true;
        }
    }
    if (changed)
        notifyListeners();
}

void MapDataProvider::setLineForSegmentAt(std::int64_t index, std::int64_t lineId)
{
    if (!segmentIndexValid(index))
        return;
    SegmentPtr& slot = segments[static_cast<std::size_t>(index)];
    slot = slot->copyWith(SegmentChanges{.lineId = lineId});
    notifyListeners();
}

void MapDataProvider::setZLevelPaddingAt(std::int64_t index, bool padding)
{
    if (!segmentIndexValid(index))
        return;
    SegmentPtr& slot = segments[static_cast<std::size_t>(index)];
    slot = slot->copyWith(SegmentChanges{.zLevelPadding = padding});
    notifyListeners();
}

void MapDataProvider::renameSegmentAt(std::int64_t index, const std::string& name)
{
    if (!segmentIndexValid(index))
        return;
    SegmentPtr& slot = segments[static_cast<std::size_t>(index)];
    slot = slot->copyWith(SegmentChanges{.name = validUtf8(name)});
    notifyListeners();
}

// Validates before changing anything, so a throw leaves the old segment in place. If the kind
// switches to or from biarc, the segment may end up at a different index.
void MapDataProvider::updateSegmentAt(std::int64_t index, const SegmentPtr& segment)
{
    if (!segmentIndexValid(index))
        return;
    requireFiniteSegment(*segment, "updateSegmentAt");
    SegmentPtr& slot = segments[static_cast<std::size_t>(index)];
    if (slot->isBiarc() == segment->isBiarc()) {
        slot = withValidText(segment);
    } else {
        // A change between biarc and another kind moves the segment to where its kind is kept.
        segments.erase(segments.begin() + index);
        insertSegment(withValidText(segment));
    }
    notifyListeners();
}

// Notifies even when the index is out of range and nothing was removed.
void MapDataProvider::deleteSegmentAt(std::int64_t index, GeometryProvider& geometry)
{
    removeSegmentAtIndexWithoutNotify(index, geometry);
    notifyListeners();
}

} // namespace vel
