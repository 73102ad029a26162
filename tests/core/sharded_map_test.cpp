#include "core/sharded_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

using namespace vel;

namespace {

// Colliding keys on purpose (a weak hash), so shards and their inner buckets both fill unevenly.
struct WeakHash {
    std::size_t operator()(int k) const noexcept { return static_cast<std::size_t>(k % 97); }
};
using Map = ShardedMap<int, int, WeakHash>;

std::map<int, int> contents(const Map& m)
{
    std::map<int, int> out;
    for (const auto& [k, v] : m)
        EXPECT_TRUE(out.emplace(k, v).second) << "key " << k << " iterated twice";
    return out;
}

std::vector<int> differences(const Map& a, const Map& b)
{
    std::vector<int> keys;
    Map::forEachDifference(a, b, [&](int k) { keys.push_back(k); });
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<int> differencesByHand(const std::map<int, int>& a, const std::map<int, int>& b)
{
    std::vector<int> keys;
    for (const auto& [k, v] : a)
        if (!b.contains(k) || b.at(k) != v)
            keys.push_back(k);
    for (const auto& [k, v] : b)
        if (!a.contains(k))
            keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

// Maps copied from one another and changed at random, through the shard splits: each keeps its own
// contents (a change never shows in a copy that shares its shard), lookups and sizes agree with a plain
// map, and the differences between any two are exactly the keys a plain comparison finds.
TEST(ShardedMap, CopiesStayApartAndDifferencesAreExact)
{
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<Map> maps(1);
    std::vector<std::map<int, int>> plain(1);
    // One map grows through several splits of its shards first; then copies of it change apart.
    for (int k = 0; k < 3000; ++k) {
        const int key = pick(4000);
        maps[0][key] = -k;
        plain[0][key] = -k;
    }
    ASSERT_EQ(contents(maps[0]), plain[0]);
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const std::size_t m = static_cast<std::size_t>(pick(static_cast<int>(maps.size())));
        switch (pick(10)) {
        case 0:
            if (maps.size() < 4) {
                maps.push_back(maps[m]);
                plain.push_back(plain[m]);
            }
            break;
        case 1: {
            const int key = pick(4000);
            maps[m].erase(key);
            plain[m].erase(key);
            break;
        }
        case 2: {
            const int key = pick(4000);
            EXPECT_EQ(maps[m].emplace(key, step), plain[m].emplace(key, step).second);
            break;
        }
        default: {
            const int key = pick(4000);
            maps[m][key] = step;
            plain[m][key] = step;
        }
        }
        if (step % 97 != 0)
            continue;
        for (std::size_t a = 0; a < maps.size(); ++a) {
            ASSERT_EQ(contents(maps[a]), plain[a]);
            ASSERT_EQ(maps[a].size(), plain[a].size());
            for (int key = 0; key < 4000; key += 37) {
                const auto found = maps[a].find(key);
                ASSERT_EQ(found != maps[a].end(), plain[a].contains(key));
                if (found != maps[a].end()) {
                    ASSERT_EQ(found->second, plain[a].at(key));
                }
            }
            for (std::size_t b = 0; b < maps.size(); ++b) {
                ASSERT_EQ(differences(maps[a], maps[b]), differencesByHand(plain[a], plain[b]));
                ASSERT_EQ(maps[a] == maps[b], plain[a] == plain[b]);
            }
        }
    }
}

TEST(ShardedMap, EmptyAndBuiltFromAList)
{
    const Map empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_EQ(empty.find(3), empty.end());
    const Map listed{{1, 10}, {98, 20}, {1, 30}};
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_EQ(contents(listed), (std::map<int, int>{{1, 30}, {98, 20}}));
    Map emptied = listed;
    emptied.erase(1);
    emptied.erase(98);
    EXPECT_TRUE(emptied.empty());
    EXPECT_EQ(emptied.begin(), emptied.end());
    EXPECT_EQ(emptied, empty);
    EXPECT_EQ(listed.size(), 2u);
}
