#include "models/functions/join_radii.h"

#include "models/segments/base_segment.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vel {
namespace {

SegmentPtr straight(const std::string& id, Point a, Point b, std::int64_t line)
{
    SegmentFields f;
    f.id = id;
    f.start = a;
    f.end = b;
    f.lineId = line;
    return std::make_shared<StraightSegment>(f);
}

// Random edits of a small network whose nodes crowd on a 4 x 4 grid (many joins, straight-through pairs,
// other lines' segments and closed segments at one node): after every edit the followed map equals a fresh
// one, and it is the same object whenever no join changed.
TEST(CornerRadiiFollower, EqualsAFreshMapAcrossRandomEdits)
{
    std::mt19937 rng(11);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto node = [&] { return Point(10.0 * pick(4), 10.0 * pick(4)); };
    int serial = 0;
    auto make = [&] {
        const Point a = node();
        const Point b = pick(12) == 0 ? a : node();
        return straight("s" + std::to_string(serial++), a, b, 1 + pick(2));
    };
    std::vector<SegmentPtr> segments;
    for (int i = 0; i < 30; ++i)
        segments.push_back(make());

    CornerRadiiFollower follower;
    std::shared_ptr<const CornerRadiusMap> previous = follower.follow(segments);
    ASSERT_EQ(*previous, buildEffectiveCornerRadii(segments));
    int kept = 0;
    for (int step = 0; step < 400; ++step) {
        const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(segments.size())));
        switch (pick(6)) {
        case 0:
            segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(at), make());
            break;
        case 1:
            if (segments.size() > 2)
                segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        case 2: // the same geometry as a new record: no join changes
            segments[at] = straight(segments[at]->id(), segments[at]->start(), segments[at]->end(), segments[at]->lineId());
            break;
        case 3: // a record moved within the list
            std::rotate(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(at), segments.end());
            break;
        case 4: // many at once
            for (int k = 0; k < 20; ++k)
                segments[static_cast<std::size_t>(pick(static_cast<int>(segments.size())))] = make();
            break;
        default:
            segments[at] = make();
        }
        const std::shared_ptr<const CornerRadiusMap>& now = follower.follow(segments);
        const CornerRadiusMap fresh = buildEffectiveCornerRadii(segments);
        ASSERT_EQ(*now, fresh) << "step " << step;
        if (*previous == fresh) {
            EXPECT_EQ(now, previous) << "step " << step << ": nothing changed, the same map";
            ++kept;
        }
        previous = now;
    }
    EXPECT_GT(kept, 0);
}

// A list long enough to be laid out side by side: the ends' list made beside the radii serves the edits
// that follow, each of which looks again only at the points it touched.
TEST(CornerRadiiFollower, ALongListFollowsItsEditsAsAFreshMap)
{
    std::mt19937 rng(5);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto node = [&] { return Point(10.0 * pick(40), 10.0 * pick(40)); };
    int serial = 0;
    auto make = [&] { return straight("s" + std::to_string(serial++), node(), node(), 1 + pick(3)); };
    std::vector<SegmentPtr> segments;
    for (int i = 0; i < 5000; ++i)
        segments.push_back(make());

    CornerRadiiFollower follower;
    ASSERT_EQ(*follower.follow(segments), buildEffectiveCornerRadii(segments));
    for (int step = 0; step < 20; ++step) {
        for (int k = 0; k < 3; ++k)
            segments[static_cast<std::size_t>(pick(static_cast<int>(segments.size())))] = make();
        ASSERT_EQ(*follower.follow(segments), buildEffectiveCornerRadii(segments)) << "step " << step;
    }
}

// A null record in the list makes no join and costs the others none.
TEST(CornerRadii, NullRecordsAreSkipped)
{
    const SegmentPtr a = straight("a", {0, 0}, {10, 0}, 1);
    const SegmentPtr b = straight("b", {10, 0}, {10, 10}, 1);
    const SegmentPtr c = straight("c", {10, 10}, {20, 10}, 1);
    const struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        std::size_t joins;
    } cases[] = {
        {"only a null", {nullptr}, 0},
        {"a null first", {nullptr, a, b}, 1},
        {"a null between the two of a join", {a, nullptr, b}, 1},
        {"a null last", {a, b, c, nullptr}, 2},
        {"nulls everywhere", {nullptr, a, nullptr, b, nullptr, c, nullptr}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SegmentPtr> present;
        for (const SegmentPtr& s : c.segments)
            if (s)
                present.push_back(s);
        const CornerRadiusMap radii = buildEffectiveCornerRadii(c.segments);
        EXPECT_EQ(radii.size(), c.joins);
        EXPECT_EQ(radii, buildEffectiveCornerRadii(present));
    }
}

} // namespace
} // namespace vel
