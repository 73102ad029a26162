// Derived records, corner and stub keys, and the enums' text forms.
#include "json/parse.h"
#include "json/write.h"
#include "models/biarc_data.h"
#include "models/junction_key.h"
#include "models/map_tool.h"
#include "models/segment_data.h"
#include "models/text_vertical_align.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace vel;

// The JSON is compared as one string, so key order and number format are pinned too. Node ids are
// built from the coordinates, and whole numbers keep a decimal: the end at (30.5, -40) becomes
// node_30.5_-40.0.
TEST(DerivedRecords, SegmentDataUsesNodeIdsOfTheEnds)
{
    SegmentFields f;
    f.id = "seg_a";
    f.start = {0, 0};
    f.end = {30.5, -40};
    f.lineId = 2;
    f.zIndex = -1;
    const StraightSegment segment(f);
    EXPECT_EQ(json::write(SegmentData::fromSegment(segment).toJson()),
              R"({"id":"seg_a","startNodeId":"node_0.0_0.0","endNodeId":"node_30.5_-40.0","metroLineId":2,"zIndex":-1})");
}

TEST(DerivedRecords, BiarcPreviewCarriesTheSolvedArcs)
{
    // Both tangents point along +x, so the two arcs meet halfway at (10, 5). The first arc then
    // has radius (10² + 5²) / (2 · 5) = 12.5, the value checked below.
    const auto geometry = resolveBiarc({0, 0}, {1, 0}, {20, 10}, {1, 0});
    ASSERT_TRUE(geometry);
    const auto data = BiarcData::preview(4, {0, 0}, {1, 0}, {20, 10}, {1, 0}, *geometry);
    const json::Value written = data.toJson();
    std::vector<std::string> keys;
    for (const auto& m : written.members())
        keys.push_back(m.key.str());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "lineId", "zIndex", "zLevelPadding", "p0", "t0", "pm",
                                              "tm", "p1", "t1", "center0", "radius0", "startAngle0", "span0",
                                              "center1", "radius1", "startAngle1", "span1"}));
    EXPECT_EQ(written["id"].asString(), "preview");
    EXPECT_EQ(written["lineId"].asInt(), 4);
    EXPECT_FALSE(written["zLevelPadding"].asBool());
    EXPECT_EQ(json::write(written["pm"]), R"({"dx":10.0,"dy":5.0})");
    EXPECT_DOUBLE_EQ(written["radius0"].asDouble(), 12.5);
}

TEST(DerivedRecords, JunctionKeysOrderNeighboursAndRoundTrip)
{
    // The corner stays first and the two neighbours are sorted by x, then by y: (-5, 9) goes
    // before (5, 1), and (5, 1) before (5, 9). Both argument orders therefore give one key.
    EXPECT_EQ(JunctionKey::make({0, 0}, {5, 1}, {-5, 9}), (JunctionKey{{0, 0}, {-5, 9}, {5, 1}}));
    EXPECT_EQ(JunctionKey::make({0, 0}, {5, 9}, {5, 1}), (JunctionKey{{0, 0}, {5, 1}, {5, 9}}));
    EXPECT_EQ(JunctionKey::make({0, 0}, {1, 2}, {3, 4}), JunctionKey::make({0, 0}, {3, 4}, {1, 2}));

    // Read as written, without re-ordering.
    const JunctionKey unordered{{1, 1}, {9, 9}, {0, 0}};
    EXPECT_EQ(json::write(junctionKeyToJson(unordered)),
              R"({"corner":{"dx":1.0,"dy":1.0},"a":{"dx":9.0,"dy":9.0},"b":{"dx":0.0,"dy":0.0}})");
    EXPECT_EQ(junctionKeyFromJson(junctionKeyToJson(unordered)), unordered);
    const StubKey stub{{3, 4}, {1, 2}};
    EXPECT_EQ(json::write(stubKeyToJson(stub)), R"([{"dx":3.0,"dy":4.0},{"dx":1.0,"dy":2.0}])");
    EXPECT_EQ(stubKeyFromJson(stubKeyToJson(stub)), stub);

    // In turn: a junction without its "b", a stub with one point, an object that is no junction,
    // and a stub holding numbers instead of points.
    for (const char* bad : {R"({"corner":{"dx":0,"dy":0},"a":{"dx":0,"dy":0}})", R"([{"dx":0,"dy":0}])",
                            R"({"dx":0,"dy":0})", R"([1,2])"}) {
        const json::Value v = json::parse(bad);
        EXPECT_THROW(v.isArray() ? (void)stubKeyFromJson(v) : (void)junctionKeyFromJson(v), json::TypeError) << bad;
    }

    // -0.0 and 0.0 compare equal, so the hash has to agree for them as well, or this lookup would
    // miss.
    std::unordered_set<JunctionKey, JunctionKeyHash> corners{{{-0.0, 0}, {1, 1}, {2, 2}}};
    EXPECT_TRUE(corners.count({{0.0, 0}, {1, 1}, {2, 2}}));
    // A stub key has a direction: swapping its two points makes a different key.
    std::unordered_set<StubKey, StubKeyHash> stubs{{{1, 2}, {3, 4}}};
    EXPECT_FALSE(stubs.count({{3, 4}, {1, 2}}));
}

TEST(DerivedRecords, EnumTextForms)
{
    // The enumerator needs its underscore because delete is a keyword; the text form leaves it
    // out.
    EXPECT_EQ(toString(MapTool::delete_), "MapTool.delete");
    EXPECT_EQ(mapToolFromName("delete"), MapTool::delete_);
    EXPECT_EQ(toString(TextVerticalAlign::bottom), "TextVerticalAlign.bottom");
    // Names are matched with case, so a capital letter gives no value.
    EXPECT_FALSE(textVerticalAlignFromName("Bottom"));
}
