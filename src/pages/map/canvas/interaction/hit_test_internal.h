#pragma once

// What the hover scans and queries (hit_test.cpp) and the hover index's build (hover_index_build.cpp) both
// use: the per-item geometry must come out alike from either, as the full scan is the index's check.

#include "pages/map/canvas/interaction/hit_test.h"

#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/geometry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vel {
namespace hit_test_detail {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline snap::Box boxOf(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

struct LineTables {
    std::unordered_map<std::int64_t, double> widths;
    std::unordered_map<std::int64_t, int> indexOf;
    double widest = 8.0;

    explicit LineTables(const std::vector<MetroLinePtr>& lines)
    {
        if (!lines.empty())
            widest = -kInf;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            widths.emplace(lines[i]->id, lines[i]->width);
            indexOf.emplace(lines[i]->id, static_cast<int>(i));
            widest = std::max(widest, lines[i]->width);
        }
    }
    int lineIndex(std::int64_t id) const
    {
        const auto it = indexOf.find(id);
        return it == indexOf.end() ? -1 : it->second;
    }
};

inline Point farEnd(const BaseSegment& s, Point at) { return s.start() == at ? s.end() : s.start(); }

std::optional<HoverIndex::StationItem> stationItemFor(const StationData& station, int index, const HoverScene& scene);

// The corner entries at a point in the order the corner map is made (the pairs of segments at the point,
// as buildEffectiveCornerRadii visits them), each key once, with the map's radius; `at` lists the segments
// at the point in list order (start before end).
struct CornerEntry {
    JunctionKey key;
    double radius = 0.0;
    std::size_t first = 0, second = 0; // places in `at` of the pair that made the key
};

std::vector<CornerEntry> cornerEntriesAt(Point point, const std::vector<const BaseSegment*>& at,
                                         const CornerRadiusMap& radii);
std::optional<HoverIndex::FilletItem> filletItem(const CornerEntry& entry, const std::vector<const BaseSegment*>& at,
                                                 const HoverScene& scene,
                                                 const std::unordered_map<std::int64_t, int>& lineIndexOf);

// The stubs at a node, in the order of `at`; radiusEntries lists the corner entries whose corner is the node.
template <class Corners>
void stubsAt(Point n, const std::vector<const BaseSegment*>& at, const Corners& corners, const HoverScene& scene,
             const std::unordered_map<std::int64_t, int>& lineIndexOf,
             std::vector<std::pair<HoverIndex::StubItem, std::size_t>>& out)
{
    if (at.size() < 2)
        return;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const BaseSegment& s = *at[i];
        const Point e = farEnd(s, n);
        const Point d = normalize(e - n);
        double lo = kInf, hi = -kInf;
        for (const auto& [key, r] : corners) {
            if (r < 1 || (key->a != e && key->b != e))
                continue;
            const double trim = std::clamp(r, 0.0, (e - n).distance() / 2);
            lo = std::min(lo, trim);
            hi = std::max(hi, trim);
        }
        if (lo == kInf)
            lo = hi = 0.0;
        hi = std::max(hi, 0.0);
        bool through = false;
        for (std::size_t j = 0; j < at.size() && !through; ++j) {
            if (j != i && dot(normalize(farEnd(*at[j], n) - n), d) < -0.95)
                through = true;
        }
        const double from = through ? 0.0 : lo;
        if (!(hi > from + 0.1 || (through && hi < 0.1)))
            continue;
        HoverIndex::StubItem item;
        item.key = {n, e};
        item.from = n + d * from;
        item.to = n + d * hi;
        const std::int64_t* z = scene.stubZIndices.find(item.key);
        item.z = z ? *z : s.zIndex();
        const auto it = lineIndexOf.find(s.lineId());
        item.lineIndex = it == lineIndexOf.end() ? -1 : it->second;
        out.push_back({item, i});
    }
}

template <class RadiusAt>
std::optional<HoverIndex::SegmentItem> segmentItemFor(const BaseSegment& s, int index, const HoverScene& scene,
                                                      const std::unordered_map<std::int64_t, double>& widths,
                                                      const std::unordered_map<std::int64_t, int>& lineIndexOf,
                                                      RadiusAt radiusAt)
{
    if (scene.lockedSegmentIds.contains(s.id()) || scene.hiddenSegmentIds.contains(s.id()))
        return std::nullopt;
    const Point chord = s.end() - s.start();
    if (chord.distance() < 0.001)
        return std::nullopt;
    HoverIndex::SegmentItem item;
    item.index = index;
    item.z = s.zIndex();
    const auto line = lineIndexOf.find(s.lineId());
    item.lineIndex = line == lineIndexOf.end() ? -1 : line->second;
    item.width = _lineStrokeWidthForId(widths, s.lineId());
    if (const ArcSegment* arc = s.asArc()) {
        const auto span = resolveArcGeometry(*arc);
        if (!span)
            return std::nullopt;
        item.shape = HoverIndex::SegmentItem::Shape::arc;
        item.a = span->start;
        item.b = span->end;
        item.radius = span->radius;
        const Point t = s.entryTangent();
        item.side = (t.x * chord.y - t.y * chord.x) > 0;
    } else if (const BiarcSegment* biarc = s.asBiarc()) {
        const auto geometry = biarc->resolveGeometry();
        if (!geometry)
            return std::nullopt;
        item.shape = HoverIndex::SegmentItem::Shape::biarc;
        item.biarc = *geometry;
    } else {
        const double length = chord.distance();
        const Point e = chord / length;
        const double trimStart = std::clamp(radiusAt(s.start(), s.end()), 0.0, length / 2);
        const double trimEnd = std::clamp(radiusAt(s.end(), s.start()), 0.0, length / 2);
        item.a = s.start() + e * trimStart;
        item.b = s.end() - e * trimEnd;
    }
    return item;
}

} // namespace hit_test_detail
} // namespace vel
