#pragma once

// The line topology one frame draws with, and the segments grouped by (line, z level).

#include "models/document_containers.h"
#include "models/functions/join_radii.h"
#include "models/segments/base_segment.h"
#include "provider/insertion_ordered.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vel {

// The topology of the document's lines: which segments end at each node, arc ends, joins per (line, z),
// corner radii per node. Built once per document revision and shared by every painter.
struct LineRenderCache {};

std::shared_ptr<const LineRenderCache> buildLineRenderCache(const JunctionZIndexMap& arcZIndices,
    const CornerRadiusMap& cornerRadii, const std::vector<SegmentPtr>& segments, const StubZIndexMap& stubZIndices);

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

} // namespace vel
