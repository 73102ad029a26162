#include "models/functions/snap_spatial_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vel::snap {

namespace {

constexpr std::int64_t kMaxCellsPerAxis = 2048;
constexpr std::int64_t kMaxCellsPerItem = 4096;

// Cell coordinate of an offset, clamped before the conversion so that no value can overflow it.
std::int64_t toCell(double offset, double cell, std::int64_t count)
{
    const double v = std::floor(offset / cell);
    if (!(v >= 0.0))
        return 0;
    if (v >= static_cast<double>(count - 1))
        return count - 1;
    return static_cast<std::int64_t>(v);
}

} // namespace

bool Box::isFinite() const
{
    return std::isfinite(minX) && std::isfinite(minY) && std::isfinite(maxX) && std::isfinite(maxY);
}

void Box::include(const Point& p)
{
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
}

void Box::include(const Box& b)
{
    minX = std::min(minX, b.minX);
    minY = std::min(minY, b.minY);
    maxX = std::max(maxX, b.maxX);
    maxY = std::max(maxY, b.maxY);
}

Box Box::empty()
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, -inf, -inf};
}

void GridIndex::build(const std::vector<Box>& boxes)
{
    boxes_ = boxes;
    bounds_ = Box::empty();
    always_.clear();
    cellStart_.clear();
    cellItems_.clear();
    stamp_.assign(boxes.size(), 0);
    query_ = 0;

    double extentSum = 0.0;
    std::size_t finiteCount = 0;
    for (const Box& b : boxes_) {
        if (!b.isFinite() || b.minX > b.maxX || b.minY > b.maxY)
            continue;
        bounds_.include(b);
        extentSum += (b.maxX - b.minX) + (b.maxY - b.minY);
        ++finiteCount;
    }
    if (finiteCount == 0 || !std::isfinite(bounds_.maxX - bounds_.minX) || !std::isfinite(bounds_.maxY - bounds_.minY)) {
        nx_ = ny_ = 0;
        for (std::uint32_t i = 0; i < boxes_.size(); ++i)
            always_.push_back(i);
        return;
    }
    const double width = bounds_.maxX - bounds_.minX;
    const double height = bounds_.maxY - bounds_.minY;
    cell_ = std::max({extentSum / (2.0 * static_cast<double>(finiteCount)), width / kMaxCellsPerAxis,
        height / kMaxCellsPerAxis, 1e-6});
    if (!std::isfinite(cell_) || cell_ <= 0.0)
        cell_ = 1.0;
    nx_ = toCell(width, cell_, kMaxCellsPerAxis + 1) + 1;
    ny_ = toCell(height, cell_, kMaxCellsPerAxis + 1) + 1;

    auto cellRange = [&](const Box& b, std::int64_t& x0, std::int64_t& y0, std::int64_t& x1, std::int64_t& y1) {
        x0 = toCell(b.minX - bounds_.minX, cell_, nx_);
        y0 = toCell(b.minY - bounds_.minY, cell_, ny_);
        x1 = toCell(b.maxX - bounds_.minX, cell_, nx_);
        y1 = toCell(b.maxY - bounds_.minY, cell_, ny_);
    };

    std::vector<std::uint32_t> counts(static_cast<std::size_t>(nx_ * ny_) + 1, 0);
    std::vector<char> gridded(boxes_.size(), 0);
    for (std::uint32_t i = 0; i < boxes_.size(); ++i) {
        const Box& b = boxes_[i];
        if (!b.isFinite() || b.minX > b.maxX || b.minY > b.maxY) {
            always_.push_back(i);
            continue;
        }
        std::int64_t x0, y0, x1, y1;
        cellRange(b, x0, y0, x1, y1);
        if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCellsPerItem) {
            always_.push_back(i);
            continue;
        }
        gridded[i] = 1;
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t x = x0; x <= x1; ++x)
                ++counts[static_cast<std::size_t>(y * nx_ + x)];
    }
    cellStart_.assign(counts.size(), 0);
    std::uint32_t running = 0;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        cellStart_[c] = running;
        running += counts[c];
    }
    cellItems_.assign(running, 0);
    std::vector<std::uint32_t> fill(cellStart_.begin(), cellStart_.end());
    for (std::uint32_t i = 0; i < boxes_.size(); ++i) {
        if (!gridded[i])
            continue;
        std::int64_t x0, y0, x1, y1;
        cellRange(boxes_[i], x0, y0, x1, y1);
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t x = x0; x <= x1; ++x)
                cellItems_[fill[static_cast<std::size_t>(y * nx_ + x)]++] = i;
    }
}

void GridIndex::query(const Box& q, std::vector<std::uint32_t>& out) const
{
    out.clear();
    if (++query_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        query_ = 1;
    }
    auto take = [&](std::uint32_t i) {
        if (stamp_[i] == query_)
            return;
        stamp_[i] = query_;
        out.push_back(i);
    };
    for (const std::uint32_t i : always_)
        take(i);
    if (nx_ > 0) {
        if (!q.isFinite()) {
            // A query without finite bounds meets everything.
            for (std::uint32_t i = 0; i < boxes_.size(); ++i)
                take(i);
        } else if (q.intersects(bounds_)) {
            const auto x0 = toCell(q.minX - bounds_.minX, cell_, nx_);
            const auto y0 = toCell(q.minY - bounds_.minY, cell_, ny_);
            const auto x1 = toCell(q.maxX - bounds_.minX, cell_, nx_);
            const auto y1 = toCell(q.maxY - bounds_.minY, cell_, ny_);
            for (std::int64_t y = y0; y <= y1; ++y) {
                for (std::int64_t x = x0; x <= x1; ++x) {
                    const auto c = static_cast<std::size_t>(y * nx_ + x);
                    for (std::uint32_t k = cellStart_[c]; k < cellStart_[c + 1]; ++k) {
                        const std::uint32_t i = cellItems_[k];
                        if (stamp_[i] != query_ && boxes_[i].intersects(q))
                            take(i);
                    }
                }
            }
        }
    }
    std::sort(out.begin(), out.end());
}

} // namespace vel::snap
