// How the hover index is prepared and kept up with the edits; its queries sit beside the full scans in
// hit_test.cpp.

#include "pages/map/canvas/interaction/hit_test.h"

#include "pages/map/canvas/interaction/hit_test_internal.h"

#include <algorithm>
#include <cmath>

namespace vel {

using namespace hit_test_detail;

namespace {

// Turns a scene into the grids and items that hover queries read, and patches them after an edit.
// A call to follow asks rebuildsAll how far the lists have moved, then either runs rebuildAll or
// applies the slot changes, which gather the touched points in a dirty list. Both paths then work
// in the same order: corners at the points, then nodes, fillets and stubs, then segments, whose
// trims read the corners at both ends, then stations. An item's number in its pool or slot vector
// is also its number in the grid, so the two must be changed together.
snap::Box stationBox(const HoverIndex::StationItem& item)
{
    snap::Box box = snap::Box::around(item.position, item.ringReach);
    box.include(boxOf(item.label));
    if (item.capsule) {
        // Half the diagonal reaches the capsule's corners at any angle, so no rotation is needed.
        // A capsule of 30 by 40 gives 25, and with a stroke of 8 the box reaches 25 + 4 + 3 = 32
        // from the centre.
        const double half = std::hypot(item.capsule->width, item.capsule->length) / 2;
        box.include(snap::Box::around(item.capsule->center, half + item.strokeWidth / 2 + 3));
    }
    return box;
}

// The box has to cover the whole shape, since a query visits only what the grid finds near the
// pointer. A box too large merely costs an extra distance check.
snap::Box segmentBox(const HoverIndex::SegmentItem& item)
{
    snap::Box box = snap::Box::empty();
    box.include(item.a);
    box.include(item.b);
    if (item.shape == HoverIndex::SegmentItem::Shape::arc) {
        // distToArc places the centre from the chord and the radius; the arc lies on that circle.
        const Point chord = item.b - item.a;
        const double c = chord.distance();
        // For ends (0,0) and (6,0), radius 5 and side true, rest is 25 - 9 = 16, h is 4 and the
        // centre is (3,4). A radius shorter than half the chord makes rest negative, and the
        // centre then falls on the chord's middle. The division by c relies on segmentItemFor
        // making no item for ends closer than 0.001.
        const double rest = item.radius * item.radius - (c / 2) * (c / 2);
        const double h = rest > 0 ? std::sqrt(rest) : 0.0;
        const double sign = item.side ? 1.0 : -1.0;
        const Point centre = (item.a + item.b) / 2 + Point{-chord.y, chord.x} * (sign * h / c);
        box.include(snap::Box::around(centre, item.radius));
    } else if (item.shape == HoverIndex::SegmentItem::Shape::biarc) {
        const BiarcGeometry& g = item.biarc;
        box.include(boxOf(arcBounds(g.center0, g.radius0, g.startAngle0, g.span0)));
        box.include(boxOf(arcBounds(g.center1, g.radius1, g.startAngle1, g.span1)));
    }
    // A horizontal or vertical line would otherwise have a box without height or width.
    return box.inflated(1e-6);
}

// Two missing capsules are equal, one missing is a difference. The comparison is exact, so even a
// tiny shift makes follow look at the nodes nearby again.
bool sameCapsule(const std::optional<StationCapsule>& a, const std::optional<StationCapsule>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->position == b->position && a->center == b->center && a->width == b->width && a->length == b->length
        && a->angle == b->angle && a->forwardAxis == b->forwardAxis && a->tangentAxis == b->tangentAxis
        && a->ringSize == b->ringSize && a->cornerRadius == b->cornerRadius;
}

// An arc that touches both legs at t1 and t2 stays inside the triangle these form with the corner,
// so three points bound it.
snap::Box filletBox(const HoverIndex::FilletItem& f)
{
    snap::Box box = snap::Box::empty();
    box.include(f.key.corner);
    box.include(f.t1);
    box.include(f.t2);
    return box.inflated(1e-6);
}

snap::Box stubBox(const HoverIndex::StubItem& s)
{
    snap::Box box = snap::Box::empty();
    box.include(s.from);
    box.include(s.to);
    // A through stub without any trim starts and ends at the node, so its box would be a single
    // point.
    return box.inflated(1e-6);
}

} // namespace

// The number freed last is handed out first: after dropping 2 and then 5, the next item becomes 5.
// Whoever drops an item must therefore take its number out of the grid too, or the grid would lead
// to the wrong item.
template <class T>
std::uint32_t HoverIndex::Pool<T>::add(T item)
{
    ++count;
    if (!free.empty()) {
        const std::uint32_t k = free.back();
        free.pop_back();
        items[k] = std::move(item);
        live[k] = 1;
        return k;
    }
    items.push_back(std::move(item));
    live.push_back(1);
    return static_cast<std::uint32_t>(items.size() - 1);
}

// The item stays in place until its number is reused, and only `live` tells that it is gone. A
// number may be dropped once per add, else it would enter the free list twice and two items would
// share it.
template <class T>
void HoverIndex::Pool<T>::drop(std::uint32_t k)
{
    live[k] = 0;
    free.push_back(k);
    --count;
}

// Numbers start again at 0, so the matching grid has to be cleared along with the pool.
template <class T>
void HoverIndex::Pool<T>::clear()
{
    items.clear();
    live.clear();
    free.clear();
    count = 0;
}

// End 13 is the end of slot 6, end 12 its start. The record can be dereferenced because addEnds
// enters no ends for a null one.
const BaseSegment& HoverIndex::segmentOfEnd(std::uint32_t end) const
{
    return *segmentSlots_.records()[segmentSlots_.positionOf(end >> 1)];
}

// Decides which segments offer nodes and which shape the capsules that keep nodes out. Corners and
// stubs are found from all segments at a point.
bool HoverIndex::candidate(const BaseSegment& segment, const HoverScene& scene) const
{
    // Most maps hide and lock nothing: an empty set answers without hashing the id.
    return (scene.hiddenSegmentIds.empty() || !scene.hiddenSegmentIds.contains(segment.id()))
        && (scene.lockedSegmentIds.empty() || !scene.lockedSegmentIds.contains(segment.id()));
}

// Filters the whole segment list for one station, so the cost grows with stretched stations times
// segments.
std::optional<StationCapsule> HoverIndex::nodeCapsuleOf(const StationData& station, const HoverScene& scene) const
{
    if (!station.isStretched())
        return std::nullopt;
    std::vector<SegmentPtr> candidates;
    candidates.reserve(scene.segments.size());
    for (const SegmentPtr& s : scene.segments) {
        if (candidate(*s, scene))
            candidates.push_back(s);
    }
    return stationCapsule(station, candidates, scene.lines);
}

// The slot must already have its record and list position, as both are looked up here. A segment
// that starts and ends at one point is entered there twice, start first.
void HoverIndex::addEnds(std::uint32_t slot, std::vector<Point>& dirty)
{
    const SegmentPtr& segment = segmentSlots_.records()[segmentSlots_.positionOf(slot)];
    if (!segment)
        return;
    for (std::uint32_t k = 0; k < 2; ++k) {
        const Point p = k == 0 ? segment->start() : segment->end();
        const std::uint32_t end = slot << 1 | k;
        std::vector<std::uint32_t>& ends = points_[p].ends;
        // The binary search needs the ends already sorted by place; that order later decides
        // corner pairs and tie-breaks.
        ends.insert(std::lower_bound(ends.begin(), ends.end(), end,
                                     [this](std::uint32_t a, std::uint32_t b) { return place(a) < place(b); }),
                    end);
        dirty.push_back(p);
    }
}

// Must run while the slot still holds the old record, because its start and end tell which points
// to visit. A point left without ends keeps its entry until rebuildPointItems erases it.
void HoverIndex::removeEnds(std::uint32_t slot, std::vector<Point>& dirty)
{
    if (slot < segments_.size() && segments_[slot]) {
        segmentGrid_.remove(slot);
        segments_[slot].reset();
    }
    const SegmentPtr& segment = segmentSlots_.records()[segmentSlots_.positionOf(slot)];
    if (!segment)
        return;
    for (std::uint32_t k = 0; k < 2; ++k) {
        const Point p = k == 0 ? segment->start() : segment->end();
        const auto at = points_.find(p);
        if (at == points_.end())
            continue;
        std::vector<std::uint32_t>& ends = at->second.ends;
        if (const auto it = std::find(ends.begin(), ends.end(), slot << 1 | k); it != ends.end())
            ends.erase(it);
        dirty.push_back(p);
    }
}

// `at` runs parallel to entry.ends, so a corner's first and second are valid places in both. They
// go stale as soon as the ends change, which is why this runs before the point's items are made.
void HoverIndex::rebuildCorners(PointEntry& entry, Point point, const HoverScene& scene)
{
    std::vector<const BaseSegment*> at;
    for (std::uint32_t end : entry.ends)
        at.push_back(&segmentOfEnd(end));
    entry.corners.clear();
    for (const CornerEntry& corner : cornerEntriesAt(point, at, scene.cornerRadii))
        entry.corners.push_back({corner.key, corner.radius, static_cast<std::uint32_t>(corner.first),
                                 static_cast<std::uint32_t>(corner.second)});
}

// Drops all the point had and makes it anew from its ends and corners. It may erase the entry, so
// a caller must not be iterating over points_ or use a reference to the entry afterwards.
void HoverIndex::rebuildPointItems(Point point, const HoverScene& scene)
{
    const auto found = points_.find(point);
    if (found == points_.end())
        return;
    PointEntry& entry = found->second;
    if (entry.node) {
        nodeGrid_.remove(*entry.node);
        nodes_.drop(*entry.node);
        entry.node.reset();
    }
    for (std::uint32_t k : entry.fillets) {
        filletGrid_.remove(k);
        fillets_.drop(k);
    }
    for (std::uint32_t k : entry.stubs) {
        stubGrid_.remove(k);
        stubs_.drop(k);
    }
    entry.fillets.clear();
    entry.stubs.clear();
    if (entry.ends.empty()) {
        points_.erase(found);
        return;
    }
    std::vector<const BaseSegment*> at;
    for (std::uint32_t end : entry.ends)
        at.push_back(&segmentOfEnd(end));

    // The node: an end of a candidate segment where no station stands, outside every stretched station.
    std::optional<std::uint32_t> first;
    // Starting at 8 makes that the least width: a lone line of 6 gives 8, lines of 6 and 12 give
    // 12. Hidden and locked segments do not widen the node.
    double width = 8.0;
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (!candidate(*at[i], scene))
            continue;
        if (!first)
            first = entry.ends[i];
        width = std::max(width, _lineStrokeWidthForId(widths_, at[i]->lineId()));
    }
    // Any station standing exactly here takes the node's place, hidden and locked ones included,
    // since stationsAt_ counts them too.
    bool free = first && !stationsAt_.contains(point);
    for (auto it = stretched_.begin(); free && it != stretched_.end(); ++it) {
        if (it->second && stationCapsuleContains(*it->second, point))
            free = false;
    }
    if (free) {
        // The order is that of the first candidate end, which can differ from the point's first
        // end when that one is hidden or locked.
        const std::uint32_t k = nodes_.add({point, width, *first});
        nodeGrid_.insert(k, snap::Box::around(point, width / 2));
        entry.node = k;
    }

    // The corners were found for these very ends just before.
    for (const Corner& found : entry.corners) {
        const CornerEntry corner{found.key, found.radius, found.first, found.second};
        if (auto item = filletItem(corner, at, scene, lineIndexOf_)) {
            // These ends are kept by number rather than by list position, so place() still gives
            // the right order after other segments come or go.
            item->node = entry.ends.front();
            item->first = entry.ends[corner.first];
            item->second = entry.ends[corner.second];
            const std::uint32_t k = fillets_.add(*item);
            filletGrid_.insert(k, filletBox(*item));
            entry.fillets.push_back(k);
        }
    }

    // The keys are pointers into entry.corners, which must not change while this list is in use.
    std::vector<std::pair<const JunctionKey*, double>> radii;
    for (const Corner& corner : entry.corners)
        radii.emplace_back(&corner.key, corner.radius);
    std::vector<std::pair<StubItem, std::size_t>> stubs;
    // Say a segment 100 long takes part in corners of radius 20 and 35 here: its stub runs from 20
    // to 35. If another segment leaves in nearly the opposite direction, the stub starts at the
    // node and runs from 0 to 35. With a single corner and nothing opposite, both bounds are equal
    // and no stub is made.
    stubsAt(point, at, radii, scene, lineIndexOf_, stubs);
    for (auto& [item, i] : stubs) {
        item.node = entry.ends.front();
        item.end = entry.ends[i];
        const std::uint32_t k = stubs_.add(item);
        stubGrid_.insert(k, stubBox(item));
        entry.stubs.push_back(k);
    }
}

void HoverIndex::rebuildSegment(std::uint32_t slot, const HoverScene& scene)
{
    if (segments_.size() < segmentSlots_.slotCount())
        segments_.resize(segmentSlots_.slotCount());
    if (segments_[slot]) {
        segmentGrid_.remove(slot);
        segments_[slot].reset();
    }
    const SegmentPtr& segment = segmentSlots_.records()[segmentSlots_.positionOf(slot)];
    if (!segment)
        return;
    // Takes the largest radius among the corners shared with the other end, so with 20 and 35 the
    // line is trimmed by 35, just where its stub stops. Radii below 1 count as none, as in
    // stubsAt, and segmentItemFor limits the trim to half the length.
    const auto radiusAt = [this](Point node, Point otherEnd) {
        double best = 0.0;
        if (const auto at = points_.find(node); at != points_.end()) {
            for (const Corner& corner : at->second.corners) {
                if (corner.key.a == otherEnd || corner.key.b == otherEnd)
                    best = std::max(best, corner.radius);
            }
        }
        return best < 1 ? 0.0 : best;
    };
    // The index is passed as 0 because a list position kept here would go stale when other
    // segments are added or removed. Hidden, locked, very short or unresolvable segments yield no
    // item and leave the slot empty.
    if (auto item = segmentItemFor(*segment, 0, scene, widths_, lineIndexOf_, radiusAt)) {
        segmentGrid_.insert(slot, segmentBox(*item));
        segments_[slot] = std::move(item);
    }
}

// A slot that is beyond the vector or has no item is passed over, so new slots may be dropped too.
void HoverIndex::dropStation(std::uint32_t slot)
{
    if (slot < stations_.size() && stations_[slot]) {
        stationGrid_.remove(slot);
        stations_[slot].reset();
    }
}

void HoverIndex::rebuildStation(std::uint32_t slot, const HoverScene& scene)
{
    if (stations_.size() < stationSlots_.slotCount())
        stations_.resize(stationSlots_.slotCount());
    dropStation(slot);
    const StationDataPtr& station = stationSlots_.records()[stationSlots_.positionOf(slot)];
    if (!station)
        return;
    if (auto item = stationItemFor(*station, 0, scene)) {
        stationGrid_.insert(slot, stationBox(*item));
        stations_[slot] = std::move(item);
    }
}

void HoverIndex::rebuildAll(const HoverScene& scene)
{
    points_.clear();
    stationsAt_.clear();
    stretched_.clear();
    stations_.clear();
    segments_.clear();
    nodes_.clear();
    fillets_.clear();
    stubs_.clear();
    for (snap::GridIndex* grid : {&stationGrid_, &nodeGrid_, &filletGrid_, &stubGrid_, &segmentGrid_}) {
        grid->clear();
        grid->beginBulk();
    }
    const LineTables tables(scene.lines);
    lines_ = scene.lines;
    widths_ = tables.widths;
    lineIndexOf_ = tables.indexOf;
    widest_ = tables.widest;
    // Segments of an unknown line count as 8 wide, so with lines of 4 and 6 widest_ is 6 but
    // widestSegment_ stays 8.
    widestSegment_ = std::max(8.0, tables.widest);

    std::vector<Point> dirty;
    // The dirty list only serves addEnds here, as all points are built below.
    segmentSlots_.assign(scene.segments, [&](std::uint32_t slot) { addEnds(slot, dirty); });
    segments_.assign(segmentSlots_.slotCount(), std::nullopt);
    stations_.assign(scene.stations.size(), std::nullopt);
    stationSlots_.assign(scene.stations, [&](std::uint32_t slot) {
        // Right after assign a slot's number is its list position; in follow the position has to
        // be looked up.
        const StationDataPtr& station = stationSlots_.records()[slot];
        if (!station)
            return;
        // A count, not a flag, because several stations can share a point and follow takes them
        // away one by one.
        ++stationsAt_[station->position];
        if (station->isStretched())
            stretched_[slot] = nodeCapsuleOf(*station, scene);
    });
    for (auto& [point, entry] : points_)
        rebuildCorners(entry, point, scene);
    // The points are copied first because rebuildPointItems can erase entries from points_.
    std::vector<Point> points;
    points.reserve(points_.size());
    for (const auto& [point, entry] : points_)
        points.push_back(point);
    for (const Point& point : points)
        rebuildPointItems(point, scene);
    for (std::uint32_t slot = 0; slot < segmentSlots_.slotCount(); ++slot)
        rebuildSegment(slot, scene);
    for (std::uint32_t slot = 0; slot < stationSlots_.slotCount(); ++slot)
        rebuildStation(slot, scene);
    for (snap::GridIndex* grid : {&stationGrid_, &nodeGrid_, &filletGrid_, &stubGrid_, &segmentGrid_})
        grid->endBulk();
}

void HoverIndex::prepare(std::uint64_t key, const HoverScene& scene)
{
    if (preparedFor(key))
        return;
    // Makes rebuildsAll answer true at once, so follow takes the full path whatever the lists
    // hold.
    prepared_ = false;
    follow(key, settingsKey_ + 1, scene);
}

bool HoverIndex::rebuildsAll(std::uint64_t settingsKey, const std::vector<SegmentPtr>& segments,
                             const std::vector<StationDataPtr>& stations, const std::vector<MetroLinePtr>& lines,
                             RecordListChange* segmentChange, RecordListChange* stationChange) const
{
    // Lines are compared by object and order, not by content, so a changed line has to arrive as a
    // new object to be noticed.
    const bool sameLines = lines_.size() == lines.size()
        && std::equal(lines_.begin(), lines_.end(), lines.begin(),
                      [](const MetroLinePtr& a, const MetroLinePtr& b) { return a.get() == b.get(); });
    if (!prepared_ || settingsKey != settingsKey_ || !sameLines)
        return true;
    // With 100 segments, more than 66 removals and additions together lead to a full rebuild; with
    // an empty list, more than 16.
    RecordListChange segmentsChanged = segmentSlots_.changeTo(segments);
    RecordListChange stationsChanged = stationSlots_.changeTo(stations);
    // Beyond a large change, or with many stretched stations (each edit re-measures them), starting afresh
    // costs less.
    const bool full = segmentsChanged.removed.size() + segmentsChanged.added.size() > segments.size() / 2 + 16
        || stationsChanged.removed.size() + stationsChanged.added.size() > stations.size() / 2 + 16
        || stretched_.size() > 64;
    // The changes are handed out even when the answer is a full rebuild, but the early return
    // above leaves both outputs untouched.
    if (segmentChange)
        *segmentChange = std::move(segmentsChanged);
    if (stationChange)
        *stationChange = std::move(stationsChanged);
    return full;
}

void HoverIndex::follow(std::uint64_t key, std::uint64_t settingsKey, const HoverScene& scene)
{
    if (preparedFor(key))
        return;
    RecordListChange segmentChange, stationChange;
    // Must come before the keys and prepared_ are overwritten, as it compares with the last
    // preparation.
    const bool full = rebuildsAll(settingsKey, scene.segments, scene.stations, scene.lines, &segmentChange, &stationChange);
    prepared_ = true;
    key_ = key;
    settingsKey_ = settingsKey;
    lastFull_ = full;
    if (full) {
        rebuildAll(scene);
        return;
    }

    std::vector<Point> dirty;
    std::vector<std::uint32_t> segmentsToBuild;
    // Both ends of a changed segment become dirty, so moving one end also redoes the corner at the
    // end that stayed.
    segmentSlots_.apply(
        scene.segments, segmentChange, [&](std::uint32_t slot) { removeEnds(slot, dirty); },
        [&](std::uint32_t slot) {
            addEnds(slot, dirty);
            segmentsToBuild.push_back(slot);
        });

    // Nodes near a stretched station whose capsule changed are looked at again.
    const auto capsuleMoved = [&](const std::optional<StationCapsule>& capsule) {
        if (!capsule)
            return;
        // A circle around the capsule at any angle, with 1 to spare: 30 by 40 reaches 26. It is
        // applied to the old capsule, whose nodes may come back, and to the new one, whose nodes
        // may vanish.
        const double reach = std::hypot(capsule->width, capsule->length) / 2 + 1;
        for (const auto& [point, entry] : points_) {
            if ((point - capsule->center).distance() <= reach)
                dirty.push_back(point);
        }
    };
    std::vector<std::uint32_t> stationsToBuild;
    stationSlots_.apply(
        scene.stations, stationChange,
        [&](std::uint32_t slot) {
            dropStation(slot);
            const StationDataPtr& station = stationSlots_.records()[stationSlots_.positionOf(slot)];
            if (!station)
                return;
            // The entry goes with the last station there, because the lookups ask whether the
            // point is present, not whether its count is above zero.
            if (const auto at = stationsAt_.find(station->position); at != stationsAt_.end() && --at->second == 0)
                stationsAt_.erase(at);
            dirty.push_back(station->position);
            if (const auto it = stretched_.find(slot); it != stretched_.end()) {
                capsuleMoved(it->second);
                stretched_.erase(it);
            }
        },
        [&](std::uint32_t slot) {
            // Queued before the null check, so rebuildStation leaves the slot empty for a null
            // record.
            stationsToBuild.push_back(slot);
            const StationDataPtr& station = stationSlots_.records()[stationSlots_.positionOf(slot)];
            if (!station)
                return;
            ++stationsAt_[station->position];
            dirty.push_back(station->position);
            if (station->isStretched()) {
                auto& capsule = stretched_[slot];
                capsule = nodeCapsuleOf(*station, scene);
                capsuleMoved(capsule);
            }
        });
    // A stretched station's shape follows the track around it.
    if (!segmentChange.empty()) {
        // The items are queued even when the node capsule stays the same, since that one is
        // measured over candidate segments only.
        for (auto& [slot, capsule] : stretched_) {
            stationsToBuild.push_back(slot);
            const StationDataPtr& station = stationSlots_.records()[stationSlots_.positionOf(slot)];
            std::optional<StationCapsule> now = nodeCapsuleOf(*station, scene);
            if (!sameCapsule(now, capsule)) {
                capsuleMoved(capsule);
                capsuleMoved(now);
                capsule = std::move(now);
            }
        }
    }

    std::sort(dirty.begin(), dirty.end(), [](Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    for (const Point& point : dirty) {
        // All dirty corners are renewed before any segment is built, as a segment may run between
        // two dirty points. A station's point without track has no entry and is passed over.
        if (const auto at = points_.find(point); at != points_.end())
            rebuildCorners(at->second, point, scene);
    }
    for (const Point& point : dirty) {
        // Unchanged segments ending here are queued too, because their trims follow the corners.
        // Their ends are read before rebuildPointItems, which may erase the entry.
        if (const auto at = points_.find(point); at != points_.end())
            for (std::uint32_t end : at->second.ends)
                segmentsToBuild.push_back(end >> 1);
        rebuildPointItems(point, scene);
    }
    // A segment between two dirty points is queued twice, and once more if it was added; it needs
    // building once.
    std::sort(segmentsToBuild.begin(), segmentsToBuild.end());
    segmentsToBuild.erase(std::unique(segmentsToBuild.begin(), segmentsToBuild.end()), segmentsToBuild.end());
    for (std::uint32_t slot : segmentsToBuild)
        rebuildSegment(slot, scene);
    // A newly added stretched station can be queued twice when segments changed as well.
    std::sort(stationsToBuild.begin(), stationsToBuild.end());
    stationsToBuild.erase(std::unique(stationsToBuild.begin(), stationsToBuild.end()), stationsToBuild.end());
    for (std::uint32_t slot : stationsToBuild)
        rebuildStation(slot, scene);
}

} // namespace vel
