/*
 * Checks the parent lookups of a scene tree on small child-to-parent maps. One test pins the order
 * and end of the ancestor chain, and the other two cover what rests on ancestry: hiding passed
 * down from a container, and refusing a move that would close a loop.
 */
#include "models/functions/hierarchy.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace vel;

namespace {
// A null parent is stored as an entry holding nullopt, which is not the same as having no entry;
// the chain must come out empty for both.
SceneParentMap parents(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    SceneParentMap map;
    for (const auto& [child, parent] : entries)
        map.set(child, parent ? std::optional<std::string>(parent) : std::nullopt);
    return map;
}
using Chain = std::vector<std::string>;
} // namespace

TEST(Hierarchy, AncestorChainStopsAtRootsAndCycles)
{
    EXPECT_EQ(ancestorChain("a", parents({{"a", "b"}, {"b", "c"}})), (Chain{"b", "c"}));
    EXPECT_EQ(ancestorChain("a", parents({{"a", "b"}, {"b", "a"}})), (Chain{"b"}));
    // The loop here does not contain the start: a leads to b, c and back to b, so the walk must
    // notice any repeated key, not just its own start.
    EXPECT_EQ(ancestorChain("a", parents({{"a", "b"}, {"b", "c"}, {"c", "b"}})), (Chain{"b", "c"}));
    EXPECT_EQ(ancestorChain("a", parents({{"a", "a"}})), Chain{});
    EXPECT_EQ(ancestorChain("a", parents({{"a", nullptr}, {"b", "c"}})), Chain{});
    EXPECT_EQ(ancestorChain("z", parents({{"a", "b"}})), Chain{});
}

TEST(Hierarchy, EffectiveHiddenFollowsAncestors)
{
    const auto map = parents({{"s:1", "c:inner"}, {"c:inner", "c:outer"}});
    const std::unordered_set<std::string> hiddenOuter{"c:outer"};
    const std::unordered_set<std::string> none;
    EXPECT_TRUE(isEffectivelyHidden(hiddenOuter, "s:1", false, map));
    EXPECT_TRUE(isEffectivelyHidden(none, "s:1", true, map));
    EXPECT_FALSE(isEffectivelyHidden(none, "s:1", false, map));
    // Hiding the item's own key in the set is not what hides it: only ancestors count.
    EXPECT_FALSE(isEffectivelyHidden(std::unordered_set<std::string>{"s:1"}, "s:1", false, map));
}

TEST(Hierarchy, ReparentingUnderSelfOrDescendantIsACycle)
{
    // The first argument is the proposed parent and the second the item being moved; nullopt means
    // a move to the root, which cannot loop.
    const auto map = parents({{"c:child", "c:top"}, {"c:grandchild", "c:child"}});
    EXPECT_TRUE(wouldCreateCycle("c:top", "c:top", map));
    EXPECT_TRUE(wouldCreateCycle("c:child", "c:top", map));
    EXPECT_TRUE(wouldCreateCycle("c:grandchild", "c:top", map));
    EXPECT_FALSE(wouldCreateCycle("c:top", "c:grandchild", map));
    EXPECT_FALSE(wouldCreateCycle(std::nullopt, "c:top", map));
    EXPECT_FALSE(wouldCreateCycle("c:other", "c:top", map));
}
