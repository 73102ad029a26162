#pragma once

#include "utils/point.h"

#include <cstdint>
#include <vector>

namespace vel::snap {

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

// A uniform grid over item boxes. Items whose box is not finite or covers too many cells are kept in
// a list that every query returns, so a query never misses an item whose box meets the query box.
class GridIndex {
public:
    void build(const std::vector<Box>& boxes);
    // Indices of the items whose box meets `query`, ascending and without repeats.
    void query(const Box& query, std::vector<std::uint32_t>& out) const;
    std::size_t size() const { return boxes_.size(); }
    const Box& bounds() const { return bounds_; }

private:
    std::vector<Box> boxes_;
    Box bounds_ = Box::empty();
    double cell_ = 1.0;
    std::int64_t nx_ = 0;
    std::int64_t ny_ = 0;
    std::vector<std::uint32_t> cellStart_;
    std::vector<std::uint32_t> cellItems_;
    std::vector<std::uint32_t> always_;
    mutable std::vector<std::uint32_t> stamp_;
    mutable std::uint32_t query_ = 0;
};

} // namespace vel::snap
