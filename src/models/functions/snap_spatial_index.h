#pragma once

#include "core/point.h"

#include <cstdint>
#include <vector>

namespace vel::snap {

// Cell coordinate of an offset from a grid's origin, clamped into [0, count) before the conversion so that
// no value can overflow it; not a number gives 0.
std::int64_t clampedCell(double offset, double cell, std::int64_t count);

struct Box {
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;

    bool isFinite() const;
    Box inflated(double by) const { return {minX - by, minY - by, maxX + by, maxY + by}; }
    bool intersects(const Box& o) const
    {
        return minX <= o.maxX && o.minX <= maxX && minY <= o.maxY && o.minY <= maxY;
    }
    void include(const Point& p);
    void include(const Box& b);
    static Box empty();
    static Box around(const Point& p, double radius) { return {p.x - radius, p.y - radius, p.x + radius, p.y + radius}; }
};

// A uniform grid over numbered items that follows inserts and removals. Items whose box is not finite or
// covers too many cells are kept in a list that every query returns, so a query never misses an item
// whose box meets the query box; so are items placed beyond the cells after the grid was laid out. When
// too many lie beyond, or the number of items has doubled or halved, the grid is laid out again.
class GridIndex {
public:
    // Replaces everything by items 0 ... n-1.
    void build(const std::vector<Box>& boxes);
    // Adds an item that is not in the grid; its number may be any (numbers should stay dense).
    void insert(std::uint32_t item, const Box& box);
    void remove(std::uint32_t item);
    void clear();
    // Between these, inserts and removals only note the boxes and the grid is laid out once at the end:
    // an empty grid filled item by item is laid out again every time it doubles. No queries in between.
    void beginBulk() { bulk_ = true; }
    void endBulk();
    // The items whose box meets `query`, each once, in no particular order.
    void query(const Box& query, std::vector<std::uint32_t>& out) const;
    // Calls visit(item) for the items of the cells in growing square rings around `p`, ring by ring,
    // each item once, while keepGoing(distance) holds, where distance is how far from `p` everything
    // still unvisited lies at least (infinite once every item has been seen).
    template <typename Visit, typename KeepGoing>
    void visitOutwards(const Point& p, Visit visit, KeepGoing keepGoing) const;
    std::size_t size() const { return live_; }
    // Covers the box of every item (it may be larger).
    const Box& bounds() const { return bounds_; }
    bool contains(std::uint32_t item) const { return item < where_.size() && where_[item] != Where::absent; }

private:
    enum class Where : std::uint8_t { absent, cells, always, outside };

    struct CellRange {
        std::int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    };

    void layOut();
    CellRange rangeOf(const Box& b) const;
    Where classify(const Box& b, CellRange& range) const;
    void place(std::uint32_t item);
    bool startQuery() const;
    static void dropFrom(std::vector<std::uint32_t>& list, std::uint32_t item);

    std::vector<Box> boxes_;   // by item
    std::vector<Where> where_; // by item
    std::size_t live_ = 0;
    std::size_t laidOutFor_ = 0;
    std::size_t outsideAfterLayOut_ = 0;
    Box bounds_ = Box::empty();
    Box area_ = Box::empty(); // what the cells cover
    double cell_ = 1.0;
    std::int64_t nx_ = 0;
    std::int64_t ny_ = 0;
    std::vector<std::vector<std::uint32_t>> cells_;
    std::vector<std::uint32_t> always_;
    std::vector<std::uint32_t> outside_; // finite boxes not within the cells' area
    mutable std::vector<std::uint32_t> stamp_;
    mutable std::uint32_t query_ = 0;
    bool bulk_ = false;
};

template <typename Visit, typename KeepGoing>
void GridIndex::visitOutwards(const Point& p, Visit visit, KeepGoing keepGoing) const
{
    if (!startQuery())
        return;
    auto take = [&](std::uint32_t i) {
        if (stamp_[i] == query_)
            return;
        stamp_[i] = query_;
        visit(i);
    };
    for (const std::uint32_t i : always_)
        take(i);
    for (const std::uint32_t i : outside_)
        take(i);
    if (nx_ == 0 || !p.isFinite() || p.x < area_.minX || p.x > area_.maxX || p.y < area_.minY || p.y > area_.maxY) {
        // Beyond the cells rings say nothing about distance: visit everything.
        if (!keepGoing(0.0))
            return;
        for (const auto& cell : cells_)
            for (const std::uint32_t i : cell)
                take(i);
        return;
    }
    const CellRange at = rangeOf(Box{p.x, p.y, p.x, p.y});
    const std::int64_t cx = at.x0;
    const std::int64_t cy = at.y0;
    const std::int64_t maxRing = std::max({cx, nx_ - 1 - cx, cy, ny_ - 1 - cy});
    for (std::int64_t k = 0; k <= maxRing; ++k) {
        if (!keepGoing(static_cast<double>(k - 1) * cell_))
            return;
        for (std::int64_t y = std::max<std::int64_t>(cy - k, 0); y <= std::min(cy + k, ny_ - 1); ++y) {
            const bool edgeRow = y == cy - k || y == cy + k;
            for (std::int64_t x = std::max<std::int64_t>(cx - k, 0); x <= std::min(cx + k, nx_ - 1); ++x) {
                if (!edgeRow && x != cx - k && x != cx + k)
                    continue;
                for (const std::uint32_t i : cells_[static_cast<std::size_t>(y * nx_ + x)])
                    take(i);
            }
        }
    }
}

} // namespace vel::snap
