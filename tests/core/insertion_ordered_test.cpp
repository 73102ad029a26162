#include "core/insertion_ordered.h"

#include "core/point.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace vel;

namespace {

template <typename Set>
std::vector<typename Set::value_type> members(const Set& set)
{
    return {set.begin(), set.end()};
}

TEST(InsertionOrderedSet, KeepsInsertionOrderThroughEraseToggleAndCopies)
{
    InsertionOrderedSet<std::string> set{"b", "a", "c"};
    EXPECT_FALSE(set.insert("a")) << "a member keeps its place";
    EXPECT_EQ(members(set), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_TRUE(set.erase("b"));
    EXPECT_FALSE(set.erase("b"));
    EXPECT_EQ(set.front(), "a") << "the first member after a gap";
    EXPECT_TRUE(set.insert("b")) << "an erased member comes back at the end";
    EXPECT_EQ(members(set), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_FALSE(set.toggle("c"));
    EXPECT_TRUE(set.toggle("d"));
    EXPECT_EQ(members(set), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(set.size(), 3u);

    // A copy of a set with gaps has the same members in the same order and lives on its own.
    const InsertionOrderedSet<std::string> copy = set;
    EXPECT_EQ(copy, set);
    set.erase("a");
    EXPECT_TRUE(copy.contains("a"));
    EXPECT_FALSE(set.contains("a"));

    // Equality is by order; sameMembers is not.
    const InsertionOrderedSet<std::string> reversed{"d", "b", "a"};
    EXPECT_FALSE(reversed == copy);
    EXPECT_TRUE(reversed.sameMembers(copy));

    InsertionOrderedSet<std::string> moved = std::move(set);
    EXPECT_EQ(members(moved), (std::vector<std::string>{"b", "d"}));
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.begin(), moved.end());
    EXPECT_TRUE(moved.insert("z"));
    EXPECT_EQ(members(moved), (std::vector<std::string>{"z"}));
}

TEST(InsertionOrderedSet, ErasingWhileIteratingVisitsTheRest)
{
    InsertionOrderedSet<int> set{1, 2, 3, 4, 5};
    std::vector<int> seen;
    for (const int v : set) {
        seen.push_back(v);
        set.erase(v + 1);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(members(set), (std::vector<int>{1, 3, 5}));
}

// Points on a grid hash to values that differ only in their high bits; whole numbers are their own hash.
// Random inserts, erases and toggles against a plain list, through the table's growth and the squeezing of
// gaps, including a member toggled again and again.
TEST(InsertionOrderedSet, FollowsAPlainListUnderRandomChanges)
{
    std::mt19937 rng(7);
    InsertionOrderedSet<Point, PointHash> points;
    InsertionOrderedSet<int> numbers;
    std::vector<Point> pointModel;
    std::vector<int> numberModel;
    auto apply = [](auto& set, auto& model, auto value, int op) {
        const auto at = std::find(model.begin(), model.end(), value);
        const bool present = at != model.end();
        switch (op) {
        case 0:
            EXPECT_EQ(set.insert(value), !present);
            if (!present)
                model.push_back(value);
            break;
        case 1:
            EXPECT_EQ(set.erase(value), present);
            if (present)
                model.erase(at);
            break;
        default:
            EXPECT_EQ(set.toggle(value), !present);
            if (present)
                model.erase(at);
            else
                model.push_back(value);
        }
    };
    for (int step = 0; step < 6000; ++step) {
        const int op = std::uniform_int_distribution<int>(0, 5)(rng) % 3;
        // Half the steps toggle the same few values; the rest spread over a range that grows.
        const int range = step % 2 ? 4 : 50 + step / 10;
        const int v = std::uniform_int_distribution<int>(0, range)(rng);
        apply(points, pointModel, Point(v * 10.0, (v % 7) * 10.0), op);
        apply(numbers, numberModel, v, op);
        if (step % 97 == 0) {
            ASSERT_EQ(members(points), pointModel) << "step " << step;
            ASSERT_EQ(members(numbers), numberModel) << "step " << step;
            for (int probe = 0; probe <= range; ++probe)
                ASSERT_EQ(numbers.contains(probe),
                          std::find(numberModel.begin(), numberModel.end(), probe) != numberModel.end());
        }
    }
    EXPECT_EQ(points.size(), pointModel.size());
    EXPECT_EQ(numbers.size(), numberModel.size());
}

} // namespace
