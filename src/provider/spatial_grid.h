#pragma once

#include "core/point.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vel {

// An axis-aligned box in world units.
struct GridBox {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;

    static GridBox around(const Point& p, double reach) { return {p.x - reach, p.y - reach, p.x + reach, p.y + reach}; }
    GridBox united(const GridBox& o) const
    {
        return {std::min(minX, o.minX), std::min(minY, o.minY), std::max(maxX, o.maxX), std::max(maxY, o.maxY)};
    }
    bool isFinite() const
    {
        return std::isfinite(minX) && std::isfinite(minY) && std::isfinite(maxX) && std::isfinite(maxY);
    }
};

// A uniform hash grid over numbered items, to find the items whose boxes may meet a query box. Queries
// return candidates in ascending item order, so callers that must keep list order still can. Items
// without a box, or with a very large one, are candidates of every query.
class SpatialGrid {
public:
    explicit SpatialGrid(double cellSize = 64.0) : cellSize_(cellSize) {}

    void insert(std::size_t item, const std::optional<GridBox>& box)
    {
        if (!box || !box->isFinite()) {
            everywhere_.push_back(item);
            return;
        }
        const Range r = rangeOf(*box);
        if ((r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1) > kMaxCellsPerItem) {
            everywhere_.push_back(item);
            return;
        }
        for (std::int64_t y = r.y0; y <= r.y1; ++y) {
            for (std::int64_t x = r.x0; x <= r.x1; ++x)
                cells_[key(x, y)].push_back(item);
        }
        all_.push_back(item);
    }

    // Every item whose box may meet the query box (a finite box), sorted, each once.
    void query(const GridBox& box, std::vector<std::size_t>& out) const
    {
        out.assign(everywhere_.begin(), everywhere_.end());
        const Range r = rangeOf(box);
        if ((r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1) > kMaxCellsPerItem) {
            out.insert(out.end(), all_.begin(), all_.end());
        } else {
            for (std::int64_t y = r.y0; y <= r.y1; ++y) {
                for (std::int64_t x = r.x0; x <= r.x1; ++x) {
                    if (const auto found = cells_.find(key(x, y)); found != cells_.end())
                        out.insert(out.end(), found->second.begin(), found->second.end());
                }
            }
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

    void all(std::vector<std::size_t>& out) const
    {
        out.assign(everywhere_.begin(), everywhere_.end());
        out.insert(out.end(), all_.begin(), all_.end());
        std::sort(out.begin(), out.end());
    }

private:
    static constexpr std::int64_t kMaxCellsPerItem = 4096;
    // Cell coordinates are clamped so that far-away boxes cannot overflow; they share the border cells.
    static constexpr double kCellLimit = 1e9;

    struct Range {
        std::int64_t x0, y0, x1, y1;
    };

    std::int64_t cellOf(double v) const
    {
        return static_cast<std::int64_t>(std::floor(std::clamp(v / cellSize_, -kCellLimit, kCellLimit)));
    }
    Range rangeOf(const GridBox& b) const { return {cellOf(b.minX), cellOf(b.minY), cellOf(b.maxX), cellOf(b.maxY)}; }
    static std::uint64_t key(std::int64_t x, std::int64_t y)
    {
        return (static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint64_t>(y & 0xFFFFFFFF);
    }

    double cellSize_;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells_;
    std::vector<std::size_t> everywhere_;
    std::vector<std::size_t> all_;
};

} // namespace vel
