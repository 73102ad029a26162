/*
 * Buckets item boxes into uniform cells so that a box query looks at nearby items instead of the
 * whole set. Layout derives the cell size and covered area from the live boxes, then sorts items
 * into three places: the cells they overlap, a list for invalid or very large boxes, and a list
 * for boxes outside the area. Single inserts and removals edit those lists against the current
 * layout until counts drift far enough to lay out again. Queries walk the same lists and use
 * per-item stamps to drop duplicates.
 */
#include "models/functions/snap_spatial_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vel::snap {

std::int64_t clampedCell(double offset, double cell, std::int64_t count)
{
    const double v = std::floor(offset / cell);
    // The negated test also catches NaN, which fails every comparison. Both clamps must come
    // before the cast, since converting an out-of-range double to an integer is undefined. With
    // cell 10 and count 3, offset 25 gives 2 and offset 30 is held at 2.
    if (!(v >= 0.0))
        return 0;
    if (v >= static_cast<double>(count - 1))
        return count - 1;
    return static_cast<std::int64_t>(v);
}

namespace {

constexpr std::int64_t kMaxCellsPerAxis = 2048;
constexpr std::int64_t kMaxCellsPerItem = 4096;


// An inverted box such as the one from Box::empty() fails here too, so it never widens the bounds
// or reaches the cells.
bool isValid(const Box& b) { return b.isFinite() && b.minX <= b.maxX && b.minY <= b.maxY; }

bool within(const Box& b, const Box& area)
{
    return b.minX >= area.minX && b.minY >= area.minY && b.maxX <= area.maxX && b.maxY <= area.maxY;
}

} // namespace

bool Box::isFinite() const
{
    return std::isfinite(minX) && std::isfinite(minY) && std::isfinite(maxX) && std::isfinite(maxY);
}

// A NaN coordinate leaves the box unchanged, because std::min and std::max keep their first
// argument when the comparison fails.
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

// Inverted infinities are the neutral start for include: the first point or box added replaces all
// four sides.
Box Box::empty()
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, -inf, -inf};
}

void GridIndex::clear()
{
    boxes_.clear();
    where_.clear();
    live_ = 0;
    laidOutFor_ = 0;
    bounds_ = area_ = Box::empty();
    nx_ = ny_ = 0;
    cells_.clear();
    always_.clear();
    outside_.clear();
    outsideAfterLayOut_ = 0;
}

void GridIndex::build(const std::vector<Box>& boxes)
{
    clear();
    boxes_ = boxes;
    where_.assign(boxes.size(), Where::cells);
    live_ = boxes.size();
    layOut();
}

// Rebuilds the lists from boxes_ and where_ alone; any where_ value other than absent just marks
// the item as live and is classified afresh.
void GridIndex::layOut()
{
    bounds_ = area_ = Box::empty();
    cells_.clear();
    always_.clear();
    outside_.clear();
    laidOutFor_ = live_;

    double extentSum = 0.0;
    std::size_t finiteCount = 0;
    for (std::uint32_t i = 0; i < boxes_.size(); ++i) {
        const Box& b = boxes_[i];
        if (where_[i] == Where::absent || !isValid(b))
            continue;
        bounds_.include(b);
        extentSum += (b.maxX - b.minX) + (b.maxY - b.minY);
        ++finiteCount;
    }
    nx_ = ny_ = 0;
    const double width = bounds_.maxX - bounds_.minX;
    const double height = bounds_.maxY - bounds_.minY;
    if (finiteCount > 0 && std::isfinite(width) && std::isfinite(height)) {
        // The starting cell side is the mean of all box widths and heights, raised where an axis
        // would otherwise need more than about 2048 cells.
        cell_ = std::max({extentSum / (2.0 * static_cast<double>(finiteCount)), width / kMaxCellsPerAxis,
            height / kMaxCellsPerAxis, 1e-6});
        if (!std::isfinite(cell_) || cell_ <= 0.0)
            cell_ = 1.0;
        // A sparse map (a few far-apart clusters) must not get millions of empty cells.
        const double cap = std::max(4096.0, 4.0 * static_cast<double>(finiteCount));
        // Two 10 by 10 boxes spanning 1000 by 1000 start with cell 10 and 101 x 101 = 10201 cells,
        // over the cap of 4096. The cell grows by 101/64 * 1.01 to about 15.94, giving 63 x 63 =
        // 3969. The extra 1% helps offset the rounding up of the cell counts.
        for (int round = 0; round < 8; ++round) {
            nx_ = clampedCell(width, cell_, kMaxCellsPerAxis + 1) + 1;
            ny_ = clampedCell(height, cell_, kMaxCellsPerAxis + 1) + 1;
            const double cells = static_cast<double>(nx_) * static_cast<double>(ny_);
            if (cells <= cap)
                break;
            cell_ *= std::sqrt(cells / cap) * 1.01;
        }
        // Rounded up to whole cells, so the area reaches past the largest box edge and leaves some
        // room for later inserts.
        area_ = {bounds_.minX, bounds_.minY, bounds_.minX + static_cast<double>(nx_) * cell_,
            bounds_.minY + static_cast<double>(ny_) * cell_};
        cells_.resize(static_cast<std::size_t>(nx_ * ny_));
    }
    // Cells get their room first: one allocation each. Each box is classified once, for both passes.
    std::vector<std::uint32_t> counts(cells_.size(), 0);
    std::vector<CellRange> ranges(boxes_.size());
    for (std::uint32_t i = 0; i < boxes_.size(); ++i) {
        if (where_[i] == Where::absent)
            continue;
        where_[i] = classify(boxes_[i], ranges[i]);
        if (where_[i] != Where::cells)
            continue;
        const CellRange& r = ranges[i];
        for (std::int64_t y = r.y0; y <= r.y1; ++y)
            for (std::int64_t x = r.x0; x <= r.x1; ++x)
                ++counts[static_cast<std::size_t>(y * nx_ + x)];
    }
    for (std::size_t c = 0; c < cells_.size(); ++c)
        cells_[c].reserve(counts[c]);
    for (std::uint32_t i = 0; i < boxes_.size(); ++i) {
        switch (where_[i]) {
        case Where::always: always_.push_back(i); break;
        case Where::outside: outside_.push_back(i); break;
        case Where::cells: {
            const CellRange& r = ranges[i];
            for (std::int64_t y = r.y0; y <= r.y1; ++y)
                for (std::int64_t x = r.x0; x <= r.x1; ++x)
                    cells_[static_cast<std::size_t>(y * nx_ + x)].push_back(i);
            break;
        }
        case Where::absent: break;
        }
    }
    // Baseline for insert: boxes that even a fresh layout leaves outside must not trigger another
    // layout each time.
    outsideAfterLayOut_ = outside_.size();
}

GridIndex::CellRange GridIndex::rangeOf(const Box& b) const
{
    return {clampedCell(b.minX - area_.minX, cell_, nx_), clampedCell(b.minY - area_.minY, cell_, ny_),
        clampedCell(b.maxX - area_.minX, cell_, nx_), clampedCell(b.maxY - area_.minY, cell_, ny_)};
}

GridIndex::Where GridIndex::classify(const Box& b, CellRange& range) const
{
    if (!isValid(b))
        return Where::always;
    // Without cells, as before the first layout, valid boxes wait in the outside list.
    if (nx_ == 0 || !within(b, area_))
        return Where::outside;
    range = rangeOf(b);
    if ((range.x1 - range.x0 + 1) * (range.y1 - range.y0 + 1) > kMaxCellsPerItem)
        return Where::always;
    return Where::cells;
}

void GridIndex::place(std::uint32_t item)
{
    const Box& b = boxes_[item];
    CellRange r;
    where_[item] = classify(b, r);
    // The bounds grow at once while the area stays fixed until the next layout; removals do not
    // shrink them.
    if (isValid(b))
        bounds_.include(b);
    switch (where_[item]) {
    case Where::always: always_.push_back(item); return;
    case Where::outside: outside_.push_back(item); return;
    case Where::cells:
        for (std::int64_t y = r.y0; y <= r.y1; ++y)
            for (std::int64_t x = r.x0; x <= r.x1; ++x)
                cells_[static_cast<std::size_t>(y * nx_ + x)].push_back(item);
        return;
    case Where::absent: return;
    }
}

// Fills the gap with the last entry, so removal needs no shifting but changes the list order.
void GridIndex::dropFrom(std::vector<std::uint32_t>& list, std::uint32_t item)
{
    const auto found = std::find(list.begin(), list.end(), item);
    if (found == list.end())
        return;
    *found = list.back();
    list.pop_back();
}

void GridIndex::insert(std::uint32_t item, const Box& box)
{
    // The old entry must go before its box is overwritten, because remove finds the cells from the
    // stored box.
    if (contains(item))
        remove(item);
    if (item >= boxes_.size()) {
        boxes_.resize(item + 1, Box::empty());
        where_.resize(item + 1, Where::absent);
    }
    boxes_[item] = box;
    ++live_;
    if (bulk_) {
        where_[item] = Where::cells; // placed by endBulk
        return;
    }
    place(item);
    // With 160 live items and none outside after the last layout, the 27th outside item triggers a
    // new one. Starting from an empty grid, the 17th item does.
    if (outside_.size() > 2 * outsideAfterLayOut_ + 16 + live_ / 16 || live_ > 2 * laidOutFor_ + 16)
        layOut();
}

void GridIndex::remove(std::uint32_t item)
{
    if (!contains(item))
        return;
    // The lists may still hold the item here; endBulk rebuilds them.
    if (bulk_) {
        where_[item] = Where::absent;
        --live_;
        return;
    }
    switch (where_[item]) {
    case Where::cells: {
        // Gives the same cells as at placement, since the origin, cell size and counts change only
        // when the lists are rebuilt too.
        const CellRange r = rangeOf(boxes_[item]);
        for (std::int64_t y = r.y0; y <= r.y1; ++y)
            for (std::int64_t x = r.x0; x <= r.x1; ++x)
                dropFrom(cells_[static_cast<std::size_t>(y * nx_ + x)], item);
        break;
    }
    case Where::always: dropFrom(always_, item); break;
    case Where::outside: dropFrom(outside_, item); break;
    case Where::absent: break;
    }
    where_[item] = Where::absent;
    --live_;
    // A grid laid out for 400 items is laid out again once fewer than 84 remain.
    if (live_ + 16 < laidOutFor_ / 4)
        layOut();
}

void GridIndex::endBulk()
{
    if (!bulk_)
        return;
    bulk_ = false;
    layOut();
}

// A new query number invalidates all old stamps without clearing them. Zero is reserved for "never
// seen", so on wraparound the stamps are reset and counting restarts at 1. The stamps are shared,
// so one query must finish before another starts on the same index.
bool GridIndex::startQuery() const
{
    if (stamp_.size() < boxes_.size())
        stamp_.resize(boxes_.size(), 0);
    if (++query_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        query_ = 1;
    }
    return live_ > 0;
}

void GridIndex::query(const Box& q, std::vector<std::uint32_t>& out) const
{
    out.clear();
    if (!startQuery())
        return;
    auto take = [&](std::uint32_t i) {
        if (stamp_[i] == query_)
            return;
        stamp_[i] = query_;
        out.push_back(i);
    };
    for (const std::uint32_t i : always_)
        take(i);
    // A query without finite bounds meets everything.
    const bool everything = !q.isFinite();
    for (const std::uint32_t i : outside_)
        if (everything || boxes_[i].intersects(q))
            take(i);
    if (nx_ == 0)
        return;
    if (everything) {
        for (const auto& cell : cells_)
            for (const std::uint32_t i : cell)
                take(i);
        return;
    }
    // Clamping would map a distant query onto the border cells, so it stops here instead of
    // testing their items.
    if (!q.intersects(area_))
        return;
    const CellRange r = rangeOf(q);
    for (std::int64_t y = r.y0; y <= r.y1; ++y) {
        for (std::int64_t x = r.x0; x <= r.x1; ++x) {
            // Sharing a cell does not mean the boxes meet, hence the exact test; the stamp check
            // comes first to skip items already taken from another cell.
            for (const std::uint32_t i : cells_[static_cast<std::size_t>(y * nx_ + x)])
                if (stamp_[i] != query_ && boxes_[i].intersects(q))
                    take(i);
        }
    }
}

} // namespace vel::snap
