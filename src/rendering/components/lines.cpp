#include "rendering/components/lines.h"

#include <unordered_map>
#include <utility>

namespace vel {

std::shared_ptr<const LineRenderCache> buildLineRenderCache(const JunctionZIndexMap&, const CornerRadiusMap&,
    const std::vector<SegmentPtr>&, const StubZIndexMap&)
{
    return std::make_shared<const LineRenderCache>();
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
        groups[found->second].second.push_back(index);
    }
    SegmentsByLineZ out;
    for (auto& [key, indices] : groups)
        out.set(key, std::move(indices));
    return out;
}

} // namespace vel
