/*
 * Checks the grid index against a plain map from item number to box, which serves as the reference
 * answer. Each step applies one random insert or removal to both, then compares the size, a box
 * query, the overall bounds and a nearest-item walk. The reference is scanned in full every time,
 * so its answers do not depend on any cell layout. The two must change together, or all later
 * steps compare different contents.
 */
#include "models/functions/snap_spatial_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

using namespace vel;
using snap::Box;

namespace {

// Distance from a point to a box, zero inside or on the edge. For a box from 0 to 10 on both axes
// and the point (13, 14), dx is 3 and dy is 4, giving 5.
double gapBetween(const Box& b, const Point& p)
{
    const double dx = std::max({b.minX - p.x, 0.0, p.x - b.maxX});
    const double dy = std::max({b.minY - p.y, 0.0, p.y - b.maxY});
    return std::hypot(dx, dy);
}

// Inserts and removals at random, with boxes far beyond the laid-out cells, huge and non-finite boxes:
// every query finds every item whose box meets it, and the outward walk reaches the nearest box before
// it says nothing nearer is left.
TEST(GridIndex, FollowsInsertsAndRemovals)
{
    // The fixed seed repeats the same sequence on each run, so a reported step number can be
    // reproduced.
    std::mt19937 rng(3);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    auto randomBox = [&]() -> Box {
        // Out of 100 rolls, 2 give a box with a NaN edge, 2 a huge one, 11 a far-flung one and 85
        // an ordinary one.
        const int kind = pick(100);
        if (kind < 2)
            return {nan, 0, 1, 1};
        if (kind < 4)
            return {-1e7, -1e7, 1e7, 1e7};
        const double spread = kind < 15 ? 5000.0 : 500.0; // some far beyond the first layout
        const Point c(uniform(-spread, spread), uniform(-spread, spread));
        const double w = uniform(0, 40);
        const double h = uniform(0, 40);
        return {c.x, c.y, c.x + w, c.y + h};
    };
    std::map<std::uint32_t, Box> items;
    std::vector<Box> first;
    for (std::uint32_t i = 0; i < 200; ++i) {
        first.push_back(randomBox());
        // The key equals the box's position in the list, which is the number the grid knows it by
        // after build.
        items[i] = first.back();
    }
    snap::GridIndex grid;
    grid.build(first);
    std::vector<std::uint32_t> out;
    std::uint32_t next = 200;
    for (int step = 0; step < 3000; ++step) {
        // Inserts when there is nothing to remove, since picking from an empty map would be
        // invalid.
        if (pick(2) == 0 || items.empty()) {
            // Numbers of removed items come back, as slots do.
            std::uint32_t item = next;
            for (std::uint32_t k = 0; k < next; ++k)
                if (!items.count(k)) {
                    // Takes the lowest free number. If 57 was removed, the next insert gets 57;
                    // with no gap the item gets next, which then grows by one.
                    item = k;
                    break;
                }
            if (item == next)
                ++next;
            items[item] = randomBox();
            grid.insert(item, items[item]);
        } else {
            auto it = items.begin();
            std::advance(it, pick(static_cast<int>(items.size())));
            // The key is read before the erase, which invalidates the iterator.
            grid.remove(it->first);
            items.erase(it);
        }
        ASSERT_EQ(grid.size(), items.size());
        const Point at(uniform(-6000, 6000), uniform(-6000, 6000));
        // Every fiftieth step, starting at 0, queries with NaN, for which all items are expected
        // back.
        const Box q = step % 50 == 0 ? Box{nan, nan, nan, nan} : Box::around(at, uniform(0, 300));
        grid.query(q, out);
        // Both checks below need sorted input: includes by contract, and adjacent_find because it
        // only sees equal neighbours. The expected list is already ascending, as the map iterates
        // by key.
        std::sort(out.begin(), out.end());
        std::vector<std::uint32_t> expected;
        for (const auto& [i, b] : items)
            if (!b.isFinite() || !q.isFinite() || b.intersects(q))
                expected.push_back(i);
        // Extra items are allowed, as a query may return candidates whose boxes miss it; missing,
        // repeated or removed ones are not.
        ASSERT_TRUE(std::includes(out.begin(), out.end(), expected.begin(), expected.end())) << "step " << step;
        ASSERT_TRUE(std::adjacent_find(out.begin(), out.end()) == out.end());
        for (const std::uint32_t i : out)
            ASSERT_TRUE(items.count(i)) << "a removed item was returned";
        for (const auto& [i, b] : items) {
            if (b.isFinite()) {
                ASSERT_TRUE(b.minX >= grid.bounds().minX && b.maxX <= grid.bounds().maxX && b.minY >= grid.bounds().minY
                    && b.maxY <= grid.bounds().maxY);
            }
        }

        double nearest = std::numeric_limits<double>::infinity();
        for (const auto& [i, b] : items)
            if (b.isFinite())
                nearest = std::min(nearest, gapBetween(b, at));
        double best = std::numeric_limits<double>::infinity();
        // A box with a NaN edge has a NaN gap, and keeping best as the first argument of min makes
        // that comparison false, so best survives.
        grid.visitOutwards(at, [&](std::uint32_t i) { best = std::min(best, gapBetween(items.at(i), at)); },
            [&](double unseen) { return !(best < unseen); });
        // Exact equality works because both sides come from the same function on the same boxes;
        // with no finite box both stay infinite.
        ASSERT_EQ(best, nearest) << "step " << step;
    }
}

} // namespace
