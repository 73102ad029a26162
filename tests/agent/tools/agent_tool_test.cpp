// The shared readers and writers of the assistant's tools: result texts, colours, names, lists, the
// field kinds' refusals, and which segments pass through a point.

#include "agent/agent_tool.h"
#include "agent/tools/agent_tool.h"
#include "agent/tools/object_tools.h"
#include "tool_test_support.h"

#include "json/write.h"
#include "provider/map_data_state.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

using test::straight;

// Feeds the shared helpers of the agent's tools small JSON values and checks what they accept,
// what they turn it into and the exact text of a refusal. Most tests are tables, so a new case is
// a new row. Field readers give nullopt for an absent or null field and throw AgentArgumentError
// for a wrong type, which the registry turns into an error result. The last test works on a
// document instead: it has to be hydrated first, and is then asked which segments lie at a point.
TEST(AgentToolHelpers, ResultTextsAreCompactWithOkFirst)
{
    EXPECT_EQ(okResult({{"id", "T"}}), R"({"ok":true,"id":"T"})");
    EXPECT_EQ(okResult({{"x", 120.0}, {"name", "Kr\xC3\xB3lewska \"A\""}}), "{\"ok\":true,\"x\":120.0,\"name\":\"Kr\xC3\xB3lewska \\\"A\\\"\"}");
    EXPECT_EQ(errResult("id required"), R"({"ok":false,"error":"id required"})");
}

// The row -0.4 would round to minus zero and has to come out as a plain 0. 9007199254740992 is 2
// to the 53rd, up to which a double holds every integer exactly; 1e300 lies far beyond and stays a
// double in its exponent form.
TEST(AgentToolHelpers, CoordinatesRoundHalvesAwayFromZeroAndStayIntegersOnlyWhereExact)
{
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.5, "1"}, {-0.5, "-1"}, {10.4, "10"}, {2.5, "3"}, {-2.5, "-3"}, {-0.4, "0"},
                 {9007199254740992.0, "9007199254740992"}, {1e300, "1e+300"}, {-1e300, "-1e+300"}};
    for (const Case& c : cases)
        EXPECT_EQ(json::write(roundedCoordinate(c.value)), c.text) << c.value;
}

// Blanks around the text are dropped, then at most one "#", and exactly six hex digits have to
// remain. FF is put in front as the alpha, so "d1495b" becomes 0xFFD1495B. Eight digits are
// refused, so a caller cannot choose the alpha here.
TEST(AgentToolHelpers, HexColoursAreSixDigitsWithOneOptionalNumberSign)
{
    struct Case {
        json::Value value;
        std::optional<std::uint32_t> argb;
    } cases[] = {
        {"#3a78d4", 0xFF3A78D4u}, {"d1495b", 0xFFD1495Bu}, {" #D1495B ", 0xFFD1495Bu}, {"##3a78d4", std::nullopt},
        {"#FF3A78D4", std::nullopt}, {"#fff", std::nullopt}, {"blue", std::nullopt}, {"#3a78dg", std::nullopt},
        {3, std::nullopt}, {true, std::nullopt}, {json::Value(), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Color> colour = parseAgentHexColor(c.value);
        EXPECT_EQ(colour.has_value(), c.argb.has_value()) << json::write(c.value);
        // Reads the colours only when both are there; a mismatch in presence has already been
        // reported above.
        if (colour && c.argb) {
            EXPECT_EQ(colour->argb, *c.argb) << json::write(c.value);
        }
    }
    // Writing drops the alpha: 0x80FF0000 gives "#ff0000", so a translucent colour does not
    // survive being written and read back. The second argument asks for capital digits.
    EXPECT_EQ(colorToHex(Color(0x80FF0000u)), "#ff0000");
    EXPECT_EQ(colorToHex(Color(0xFF3A78D4u), true), "#3A78D4");
}

// Case counts and part of a name is not enough. An unknown name or a value that is no text gives
// nullopt, not an exception, so the refusal is left to the caller.
TEST(AgentToolHelpers, NamesMatchExactly)
{
    EXPECT_EQ(parseStationState(json::Value("interchange")), StationState::interchange);
    EXPECT_EQ(parseStationState(json::Value("Interchange")), std::nullopt);
    EXPECT_EQ(parseStationState(json::Value(1)), std::nullopt);
    EXPECT_EQ(parseLineStyle(json::Value("doubleTrack")), LineStyle::doubleTrack);
    EXPECT_EQ(parseLineStyle(json::Value("double")), std::nullopt);
}

// A value that is no array reads as an empty list, which a caller cannot tell from a real []. A
// bad element inside an array throws instead, and refuses the whole list.
TEST(AgentToolHelpers, ListsReadArraysOnly)
{
    // Fractions are cut towards zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(intList(json::parse("[1,2.9,-2.9]")), (std::vector<std::int64_t>{1, 2, -2}));
    EXPECT_EQ(intList(json::Value("1,2")), std::vector<std::int64_t>{});
    EXPECT_EQ(intList(json::parse(R"({"a":1})")), std::vector<std::int64_t>{});
    EXPECT_EQ(strList(json::parse(R"([1,"a",null,true,2.5])")), (std::vector<std::string>{"1", "a", "null", "true", "2.5"}));
    EXPECT_EQ(strList(json::Value(7)), std::vector<std::string>{});

    // 3000000000 would fit the std::int64_t elements of the result but is refused, so the accepted
    // range is narrower than the type returned.
    struct Refused {
        const char* list;
        const char* error;
    } refused[] = {
        {R"([1,"2"])", "lineIds: expected a list of numbers"},
        {"[1,null]", "lineIds: expected a list of numbers"},
        {"[3000000000]", "lineIds: integer out of range"},
        {"[1e300]", "lineIds: integer out of range"},
    };
    for (const Refused& r : refused) {
        try {
            intList(json::parse(r.list), "lineIds");
            ADD_FAILURE() << r.list;
        } catch (const AgentArgumentError& e) {
            EXPECT_EQ(std::string(e.what()), r.error) << r.list;
        }
    }
    // The last argument is the greatest length allowed: three elements against 2 throw, rather
    // than being cut down to two.
    EXPECT_THROW(intList(json::parse("[1,2,3]"), "lineIds", 2), AgentArgumentError);
    EXPECT_THROW(strList(json::parse("[1,2,3]"), "ids", 2), AgentArgumentError);
}

TEST(AgentToolHelpers, FieldKindsTakeTheirTypeAndNameTheFieldOtherwise)
{
    const json::Value args = json::parse(
        R"({"n":2.5,"i":-2.9,"t":"x","f":false,"o":{},"nul":null,"big":3e9,"huge":1e10,"s":"1"})");
    EXPECT_EQ(numberArg(args, "n"), 2.5);
    EXPECT_EQ(numberArg(args, "i"), -2.9);
    // The same field read as a number above kept its -2.9; reading it as an integer cuts it to -2
    // without an error.
    EXPECT_EQ(integerArg(args, "i"), -2);
    EXPECT_EQ(textArg(args, "t"), "x");
    EXPECT_EQ(flagArg(args, "f"), false);
    EXPECT_TRUE(objectArg(args, "o").has_value());
    // An explicit null has to read like a missing field, so that a caller may send null for an
    // argument it leaves out.
    for (const char* absent : {"nul", "missing"}) {
        EXPECT_EQ(numberArg(args, absent), std::nullopt);
        EXPECT_EQ(integerArg(args, absent), std::nullopt);
        EXPECT_EQ(textArg(args, absent), std::nullopt);
        EXPECT_EQ(flagArg(args, absent), std::nullopt);
        EXPECT_EQ(objectArg(args, absent), std::nullopt);
    }

    // Each row wraps its call in a function, since the readers differ in type and the throw has to
    // happen inside the try below. The long text has 100,001 characters, one above the limit.
    struct Refused {
        std::function<void()> read;
        const char* error;
    } refused[] = {
        {[&] { numberArg(args, "s"); }, "s: expected a number"},
        {[&] { numberArg(args, "huge"); }, "huge: number out of range"},
        {[&] { integerArg(args, "t"); }, "t: expected an integer"},
        {[&] { integerArg(args, "big"); }, "big: integer out of range"},
        {[&] { textArg(args, "n"); }, "n: expected a text"},
        {[&] { flagArg(args, "s"); }, "s: expected true or false"},
        {[&] { objectArg(args, "t"); }, "t: expected an object"},
        {[&] { textArg(json::Value::object({{"long", std::string(100'001, 'a')}}), "long"); }, "long: text too long"},
    };
    for (const Refused& r : refused) {
        try {
            r.read();
            ADD_FAILURE() << r.error;
        } catch (const AgentArgumentError& e) {
            EXPECT_EQ(std::string(e.what()), r.error);
        }
    }
    // Characters, not bytes: 100,000 two-byte characters are within the limit.
    std::string wide;
    // Makes 200,000 bytes, which a limit counted in bytes would refuse.
    for (int i = 0; i < 100'000; ++i)
        wide += "\xC3\xB3";
    EXPECT_TRUE(textArg(json::Value::object({{"t", wide}}), "t").has_value());
}

TEST(AgentToolHelpers, AWrongTypeFailsTheRunThroughTheRegistryNamingTheField)
{
    test::ToolFixture f;
    AgentToolRegistry registry(f.context);
    registry.registerTool(std::make_unique<GetPropertiesTool>());
    const UiFuture<AgentToolResult> result = registry.execute("get_properties", json::parse(R"({"id":5})"));
    // The refusal comes as a ready result with ok false, not as a failed future, so value() can be
    // read without waiting and does not throw.
    ASSERT_TRUE(result.isReady());
    EXPECT_EQ(result.value().content, R"({"ok":false,"error":"get_properties failed: id: expected a text"})");
}

// Keeps the order that segmentsAt returns, because the order is part of what is checked.
std::vector<std::string> idsAt(const MapDataProvider& map, Point point)
{
    std::vector<std::string> ids;
    for (const SegmentPtr& segment : segmentsAt(map, point))
        ids.push_back(segment->id());
    return ids;
}

TEST(AgentToolHelpers, SegmentsAtTakeWhatPassesWithinOneUnitInDocumentOrder)
{
    test::ToolFixture f;
    // An arc a quarter circle of radius 50 about (100, 0), from (50, 0) to (100, 50); a tiny arc of
    // radius 0.4 that resolves to nothing; a biarc bending away from its chord.
    SegmentFields af = test::segmentFields("arc", {50, 0}, {100, 50});
    af.entryTangent = Point(0, 1);
    af.exitTangent = Point(1, 0);
    auto arc = std::make_shared<ArcSegment>(af, Point(100, 0), 50.0);
    // Both ends lie 0.5 from the centre while the radius is 0.4, so the arc does not fit its own
    // ends. It must still be found at (300.2, 0.2), about 0.28 from its start.
    auto tiny = std::make_shared<ArcSegment>(test::segmentFields("tiny", {300, 0}, {300.5, 0.5}), Point(300.5, 0), 0.4);
    SegmentFields bf = test::segmentFields("biarc", {0, 200}, {100, 200});
    // Both tangents have length 1, as 0.36 + 0.64 = 1, and lead off the chord. The chord's middle
    // (50, 200) therefore has to find nothing.
    bf.entryTangent = Point(0.6, 0.8);
    bf.exitTangent = Point(0.6, -0.8);
    auto biarc = std::make_shared<BiarcSegment>(bf);
    f.hydrate({test::line(0)},
              {straight("s1", {0, 0}, {40, 0}), arc, tiny, straight("s2", {20, -30}, {20, 30}), biarc,
               straight("far", {1000, 1000}, {1040, 1000})},
              {});
    // The rows below rest on one arc that resolves and one that does not, so the test stops here
    // if either is otherwise.
    ASSERT_TRUE(arc->resolveGeometry().has_value());
    ASSERT_FALSE(tiny->resolveGeometry().has_value());
    // The direction has length 1, so this is the middle of the quarter circle, near (64.6, 35.4).
    // The rows built on it move 0.5 towards the centre, which hits, and 1.2 away from it, which
    // misses.
    const Point onArc = Point(100, 0) + Point(-std::sqrt(0.5), std::sqrt(0.5)) * 50.0;

    // The limit itself is outside: a distance of 1.0 from s1 finds nothing. It also applies past
    // an end, as (40.9, 0) lies 0.9 beyond s1 and still finds it.
    struct Case {
        Point at;
        std::vector<std::string> ids;
    } cases[] = {
        {{10, 0.5}, {"s1"}},
        {{10, 1.0}, {}},
        {{20, 0.5}, {"s1", "s2"}},
        {{40.9, 0}, {"s1"}},
        {onArc + Point(0.5, -0.5) * std::sqrt(0.5), {"arc"}},
        {onArc + Point(-1.2, 1.2) * std::sqrt(0.5), {}},
        {{300.2, 0.2}, {"tiny"}},
        {{0, 200.5}, {"biarc"}},
        {{50, 200}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(idsAt(f.document.map, c.at), c.ids) << c.at;
    // The biarc passes through its middle somewhere off the chord; only its ends count.
    const std::optional<BiarcGeometry> geometry = biarc->resolveGeometry();
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(idsAt(f.document.map, geometry->junction), std::vector<std::string>{});
}

} // namespace
} // namespace vel
