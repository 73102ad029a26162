/*
 * Checks how station records are read from JSON, written back and copied. Text passes through the
 * parser into StationData::fromJson, and the result is judged by its fields, by the text that
 * toJson gives, or by both. Only position is required; other keys fall back to defaults when
 * absent, but a present key of the wrong type makes the read throw. Several cases rest on the
 * difference between an integer and a decimal number in JSON, such as 90 and 90.0.
 */
#include "json/parse.h"
#include "json/write.h"
#include "models/station_data.h"
#include "node_keeping_cases.h"

#include <gtest/gtest.h>

using namespace vel;

namespace {
StationDataPtr read(const std::string& text) { return StationData::fromJson(json::parse(text)); }
} // namespace

TEST(StationData, MinimalRecordTakesEveryDefault)
{
    const auto s = read(R"({"position":{"dx":1,"dy":2}})");
    EXPECT_EQ(s->position, (Point{1, 2}));
    EXPECT_EQ(s->name, "");
    EXPECT_TRUE(s->titleFollowsName);
    EXPECT_EQ(s->labelAngle, 90.0);
    EXPECT_EQ(s->labelRotation, 0.0);
    EXPECT_EQ(s->labelAnchor, (Point{0, 0.5}));
    EXPECT_EQ(s->stationState, StationState::normal);
    EXPECT_EQ(s->zIndex, 0);
    EXPECT_FALSE(s->stretchAngle);
    EXPECT_TRUE(s->lineIds.empty());
    // Pins the key order and number format of the written text as well as its content. Keys such
    // as zIndex and the stretch values are left out at their defaults, while empty strings and the
    // empty lineIds are still written.
    EXPECT_EQ(json::write(s->toJson()),
              R"({"id":"","nodeId":"","position":{"dx":1.0,"dy":2.0},"name":"","title":"","subtitle":"",)"
              R"("titleFollowsName":true,"lineIds":[],"labelAngle":90.0,"labelRotation":0.0,)"
              R"("labelAnchor":{"dx":0.0,"dy":0.5},"stationState":"normal"})");
}

TEST(StationData, TitleRules)
{
    struct Case {
        const char* extra;
        const char* title;
        bool follows;
    };
    // A missing title takes the name and forces following on. A null title counts as present: it
    // reads as empty text, and the flag beside it is honoured.
    const Case cases[] = {
        {R"("titleFollowsName":false)", "Alpha", true}, // no "title": the flag is not read
        {R"("title":"T")", "T", true},
        {R"("title":"T","titleFollowsName":false)", "T", false},
        {R"("title":null,"titleFollowsName":false)", "", false},
    };
    for (const auto& c : cases) {
        const auto s = read(std::string(R"({"name":"Alpha","position":{"dx":0,"dy":0},)") + c.extra + "}");
        EXPECT_EQ(s->title, c.title) << c.extra;
        EXPECT_EQ(s->titleFollowsName, c.follows) << c.extra;
    }
}

TEST(StationData, OptionalKeysAreWrittenOnlyWhenTheyCarrySomething)
{
    StationData s;
    s.id = "station_a";
    // 0.01 is the threshold itself and 0.011 lies just above it, so the pair shows that the
    // comparison is strict: the first is dropped from the output and the second is kept.
    s.stretchForward = 0.01;
    s.stretchBackward = 0.011;
    s.zIndex = 0;
    const std::string written = json::write(s.toJson());
    EXPECT_EQ(written.find("stretchForward"), std::string::npos);
    EXPECT_NE(written.find(R"("stretchBackward":0.011)"), std::string::npos);
    EXPECT_EQ(written.find("zIndex"), std::string::npos);
    EXPECT_EQ(written.find("stretchAngle"), std::string::npos);
    EXPECT_EQ(written.find("excludedLineIds"), std::string::npos);
    EXPECT_TRUE(s.isStretched());

    const auto back = StationData::fromJson(s.toJson());
    EXPECT_EQ(back->stretchForward, 0.0); // at the threshold it counts as none
    EXPECT_EQ(back->stretchBackward, 0.011);
    EXPECT_TRUE(back->isStretched());
}

TEST(StationData, FullRecordRoundTrips)
{
    StationData s;
    s.id = "station_x";
    s.nodeId = "node_10.0_20.0";
    s.position = {10, 20};
    s.name = "Quay";
    s.title = "Quay Street";
    s.subtitle = "for the ferry";
    s.titleFollowsName = false;
    s.lineIds = {0, 4};
    s.labelAngle = -90;
    s.labelRotation = 12.5;
    s.labelAnchor = {1, 0.25};
    s.stationState = StationState::stepFreePlatform;
    s.zIndex = -3;
    s.stretchForward = 2;
    s.stretchBackward = 3;
    s.stretchTanForward = 4;
    s.stretchTanBackward = 5;
    // Zero is a real angle here, distinct from an unset one. Writing must not drop it the way it
    // drops a zero zIndex, or the comparison below fails.
    s.stretchAngle = 0.0;
    s.excludedLineIds = {9};
    const auto back = StationData::fromJson(json::parse(json::write(s.toJson())));
    EXPECT_EQ(*back, s);
    EXPECT_EQ(json::write(back->toJson()), json::write(s.toJson()));
}

TEST(StationData, KeepsTheNodeReadOnlyWhenItIsExactlyWhatItWouldWrite)
{
    StationData s;
    s.id = "st";
    s.position = {1, 2};
    s.name = s.title = "Quay";
    s.lineIds = {3};
    s.stretchForward = 2;
    const std::string canonical = json::write(s.toJson());
    using testing_support::replaceOnce;
    // The altered texts describe the same station but differ from what toJson writes: 90 for 90.0,
    // a default zIndex spelled out, 2.0 for an integer, a stretch below the threshold, or a key
    // left out.
    const testing_support::NodeKeepingCase cases[] = {
        {canonical, true},
        {replaceOnce(canonical, R"("labelAngle":90.0)", R"("labelAngle":90)"), false},
        {replaceOnce(canonical, R"("stationState":"normal")", R"("stationState":"normal","zIndex":0)"), false},
        {replaceOnce(canonical, R"("stationState":"normal")", R"("stationState":"normal","zIndex":2.0)"), false},
        {replaceOnce(canonical, R"("stretchForward":2.0)", R"("stretchForward":2.0,"stretchBackward":0.001)"), false},
        {replaceOnce(canonical, R"("title":"Quay",)", ""), false},
        {replaceOnce(canonical, R"("subtitle":"",)", ""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const json::Value node = json::parse(c.input);
        const StationDataPtr read = StationData::fromJson(node);
        // sameAs tells whether toJson gives back the node that was read. Whatever the answer, the
        // text must equal that of a copy, so keeping a node can never change the output.
        EXPECT_EQ(read->toJson().sameAs(node), c.kept);
        EXPECT_EQ(json::write(read->toJson()), json::write(StationData(*read).toJson()));
    }
}

TEST(StationData, FieldStrictness)
{
    // A fractional zIndex is cut towards zero, not rounded or floored: 2.9 gives 2 and -2.9 gives
    // -2. A value beyond the integer range, such as 1e300 below, throws instead.
    EXPECT_EQ(read(R"({"position":{"dx":0,"dy":0},"zIndex":2.9})")->zIndex, 2);
    EXPECT_EQ(read(R"({"position":{"dx":0,"dy":0},"zIndex":-2.9})")->zIndex, -2);
    EXPECT_EQ(read(R"({"position":{"dx":0,"dy":0},"labelAnchor":null})")->labelAnchor, (Point{0, 0.5}));
    // Leniency ends here: line ids must be integers, so 2.0 is refused, and state names are
    // case-sensitive. A null labelAnchor means the default, but one without dy is an error.
    const char* bad[] = {
        R"({})",
        R"({"position":{"dx":0}})",
        R"({"position":[0,0]})",
        R"({"position":{"dx":0,"dy":0},"lineIds":[1,2.0]})",
        R"({"position":{"dx":0,"dy":0},"excludedLineIds":"1"})",
        R"({"position":{"dx":0,"dy":0},"stationState":"Normal"})",
        R"({"position":{"dx":0,"dy":0},"name":3})",
        R"({"position":{"dx":0,"dy":0},"title":3})",
        R"({"position":{"dx":0,"dy":0},"labelAnchor":{"dx":0}})",
        R"({"position":{"dx":0,"dy":0},"zIndex":1e300})",
        R"({"position":{"dx":0,"dy":0},"stretchForward":"1"})",
    };
    for (const char* text : bad)
        EXPECT_THROW(read(text), std::runtime_error) << text;
}

TEST(StationData, CopyReplacesOnlyGivenFields)
{
    StationData s;
    s.stretchAngle = 1.5;
    s.name = "A";
    // Fields not named in the argument keep their value, so an unset stretchAngle means "leave it"
    // and 1.5 survives.
    const auto copy = s.copyWith({.name = "B", .stretchForward = 2.0});
    EXPECT_EQ(copy->name, "B");
    EXPECT_EQ(copy->stretchForward, 2.0);
    EXPECT_EQ(copy->stretchAngle, 1.5); // cannot be cleared by a copy
    // toString puts the type name in front, unlike the JSON form, which holds the bare value such
    // as "normal".
    EXPECT_EQ(toString(StationState::stepFreeTrain), "StationState.stepFreeTrain");
}
