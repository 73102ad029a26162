/*
 * Gives each corner between two segments of one line the fixed join radius, either for a whole
 * list or kept up to date by CornerRadiiFollower. cornerJoinKey decides for both whether a pair
 * makes a corner. The follower holds the last list, the segments at each end point and the current
 * map, and these three must describe the same revision. follow rebuilds them on the first call or
 * a large change; otherwise it compares the keys at the touched points before and after the edit.
 */
#include "models/functions/join_radii.h"

#include "json/slices.h"
#include "models/functions/geometry.h"
#include "models/record_slots.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace vel {

std::optional<JunctionKey> cornerJoinKey(const Point& point, const BaseSegment& a, const BaseSegment& b)
{
    if (a.lineId() != b.lineId())
        return std::nullopt;
    // The other end point, for arcs and biarcs too (not their tangents).
    const Point farA = a.start() == point ? a.end() : a.start();
    const Point farB = b.start() == point ? b.end() : b.start();
    // Both directions point away from the join, so a straight continuation gives -1; -0.95
    // corresponds to about 162 degrees between the legs. A closed segment has no other end, its
    // direction is (0, 0), and the dot product 0 lets the pair through.
    if (dot(normalize(farA - point), normalize(farB - point)) < -0.95)
        return std::nullopt; // the legs run almost straight through
    return JunctionKey::make(point, farA, farB);
}

CornerRadiusMap buildEffectiveCornerRadii(const std::vector<SegmentPtr>& segments)
{
    CornerRadiusMap radii;
    if (segments.empty())
        return radii;
    const PointIndex index = buildPointIndex(segments);
    for (const auto& entry : index.entries()) {
        const auto& list = entry.segments;
        for (std::size_t i = 0; i < list.size(); ++i) {
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                // The indices can be dereferenced because buildPointIndex leaves null records out.
                // Three segments of one line at a point are tried as three pairs.
                if (const auto key = cornerJoinKey(entry.point, *segments[list[i]], *segments[list[j]]))
                    radii[*key] = kJoinRadius;
            }
        }
    }
    return radii;
}

void CornerRadiiFollower::listEnds(const BaseSegment& segment)
{
    ends_[segment.start()].push_back(&segment);
    ends_[segment.end()].push_back(&segment);
}

void CornerRadiiFollower::unlistEnds(const BaseSegment& segment)
{
    // A closed segment stands twice under its one point, and each pass takes out one entry.
    for (const Point& p : {segment.start(), segment.end()}) {
        const auto it = ends_.find(p);
        if (it == ends_.end())
            continue;
        auto& list = it->second;
        const auto at = std::find(list.begin(), list.end(), &segment);
        if (at != list.end())
            list.erase(at);
        if (list.empty())
            ends_.erase(it);
    }
}

std::vector<JunctionKey> CornerRadiiFollower::keysAt(const Point& point) const
{
    std::vector<JunctionKey> keys;
    const auto it = ends_.find(point);
    if (it == ends_.end())
        return keys;
    const auto& list = it->second;
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            const std::optional<JunctionKey> key = cornerJoinKey(point, *list[i], *list[j]);
            // Two segments with the same ends can make the same key with a third. follow compares
            // key lists by size, which only works without duplicates.
            if (key && std::find(keys.begin(), keys.end(), *key) == keys.end())
                keys.push_back(*key);
        }
    }
    return keys;
}

void CornerRadiiFollower::rebuild(const std::vector<SegmentPtr>& segments)
{
    const auto listAllEnds = [&] {
        ends_.clear();
        for (const SegmentPtr& segment : segments)
            if (segment)
                listEnds(*segment);
    };
    CornerRadiusMap radii;
    // The ends' list and the radii read the same records and write apart: a long list makes them side by
    // side.
    if (segments.size() < json::detail::kSliceMin) {
        listAllEnds();
        radii = buildEffectiveCornerRadii(segments);
    } else {
        json::detail::runParts(2, [&](std::size_t part) {
            if (part == 1)
                radii = buildEffectiveCornerRadii(segments);
            else
                listAllEnds();
        });
    }
    // An equal map keeps the old object, so holders of the pointer see no change.
    if (!radii_ || *radii_ != radii)
        radii_ = std::make_shared<const CornerRadiusMap>(std::move(radii));
    last_ = segments;
}

const std::shared_ptr<const CornerRadiusMap>& CornerRadiiFollower::follow(const std::vector<SegmentPtr>& segments)
{
    if (!radii_)
        rebuild(segments);
    const RecordListChange change = recordListChange(last_, segments);
    if (change.empty())
        return radii_;
    // Replacing most of the list costs less made at once.
    if (change.removed.size() + change.added.size() > segments.size() / 2 + 16) {
        rebuild(segments);
        return radii_;
    }
    // Each end point once; a set, since a large selection moved brings thousands.
    std::vector<Point> points;
    std::unordered_set<Point, PointHash> seen;
    auto touch = [&points, &seen](const BaseSegment& s) {
        for (const Point& p : {s.start(), s.end()})
            if (seen.insert(p).second)
                points.push_back(p);
    };
    for (const std::size_t i : change.removed)
        if (last_[i])
            touch(*last_[i]);
    for (const std::size_t i : change.added)
        if (segments[i])
            touch(*segments[i]);
    // These keys must be read while ends_ still describes the old list.
    std::vector<std::vector<JunctionKey>> before;
    before.reserve(points.size());
    for (const Point& p : points)
        before.push_back(keysAt(p));
    // Removed indices refer to the old list, so this has to come before last_ is brought up to
    // date.
    for (const std::size_t i : change.removed)
        if (last_[i])
            unlistEnds(*last_[i]);
    for (const std::size_t i : change.added)
        if (segments[i])
            listEnds(*segments[i]);
    applyRecordListChange(last_, segments, change);

    std::shared_ptr<CornerRadiusMap> next;
    for (std::size_t k = 0; k < points.size(); ++k) {
        std::vector<JunctionKey> after = keysAt(points[k]);
        // Both lists are free of duplicates, so equal size and every new key found among the old
        // ones means the same set.
        const bool same = after.size() == before[k].size()
            && std::all_of(after.begin(), after.end(), [&](const JunctionKey& key) {
                   return std::find(before[k].begin(), before[k].end(), key) != before[k].end();
               });
        if (same)
            continue;
        // The published map may be held elsewhere, so the first difference makes a copy and later
        // points write to that same copy.
        if (!next)
            next = std::make_shared<CornerRadiusMap>(*radii_);
        // Old keys go first, so that a key in both lists is put back by the loop after it.
        for (const JunctionKey& key : before[k])
            next->erase(key);
        for (const JunctionKey& key : after)
            (*next)[key] = kJoinRadius;
    }
    if (next)
        radii_ = std::move(next);
    return radii_;
}

} // namespace vel
