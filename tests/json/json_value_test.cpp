/*
 * Checks the JSON layer through its public calls: how numbers are formatted, how values are
 * written and parsed, and how the shared values between the two behave. Many tests run a table of
 * cases against literal text; others reach one result by two routes, such as whole or in pieces,
 * borrowed or owned, alone or inside a larger document, and require both to agree. manyRecords
 * supplies the larger documents for the tests of memory, shared strings and lifetime. The heap
 * test depends on order: it has to settle pending disposals before each measurement.
 */
#include "json/format_double.h"
#include "json/parse.h"
#include "json/value.h"
#include "json/write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <malloc.h>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace vel;
using json::Value;

// Pins the layout rules by their edges. A whole number gets ".0" so that it reads back as a
// double; plain digits are used up to 1e20 and down to 1e-6, the exponent form at 1e21 and 1e-7.
// Negative zero keeps its sign, and 0.1 + 0.2 shows the 17 digits needed to read back the same
// double.
TEST(FormatDouble, LaysOutNumbersAsTheMapFileDoes)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {100, "100.0"},
        {-30, "-30.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000.0"},
        {1.5e-7, "1.5e-7"},
        {1e-6, "0.000001"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123.456, "123.456"},
        {-0.5, "-0.5"},
        {1e-7, "1e-7"},
        {2.5e25, "2.5e+25"},
        {123456789012.0, "123456789012.0"},
        {0.000123, "0.000123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::formatDouble(c.value), c.text) << c.text;
    // The formatter itself gives names for non-finite values; refusing them is left to the writer,
    // as RefusesNonFiniteNumbersWithoutOutput checks.
    EXPECT_EQ(json::formatDouble(std::nan("")), "NaN");
    EXPECT_EQ(json::formatDouble(-std::numeric_limits<double>::infinity()), "-Infinity");
}

// Rounding looks at the stored binary value, not at the decimal literal. 0.125 is exactly one
// eighth, a true tie, and becomes 0.13, while 9.995 is stored slightly low and becomes 9.99. A
// carry may lengthen the number (9.999 gives 10.00), negative zero loses its sign here, and 1e21
// takes the exponent form whatever digits asks for.
TEST(FormatFixed, RoundsTheExactValueWithTiesAwayFromZero)
{
    struct Case {
        double value;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {3, 2, "3.00"},
        {3.01, 2, "3.01"},
        {0.125, 2, "0.13"},   // an exact tie goes up
        {-0.125, 2, "-0.13"}, // and away from zero below
        {1.005, 2, "1.00"},   // 1.005 is stored just below the tie
        {2.5, 0, "3"},
        {1541.12, 0, "1541"},
        {9.995, 2, "9.99"},
        {9.999, 2, "10.00"},
        {-0.0, 2, "0.00"},
        {1e21, 2, "1e+21"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::formatFixed(c.value, c.digits), c.text) << c.value;
    EXPECT_EQ(json::formatFixed(std::nan(""), 2), "NaN");
}

TEST(JsonWrite, WritesCanonicalCompactText)
{
    // Key "b" stands before "a" because members keep their given order. The large negative integer
    // is 2^53 + 1 below zero, which a double cannot hold, so it comes out right only if integers
    // are written without passing through one.
    Value doc = Value::object({
        {"b", 1},
        {"a", 1.0},
        {"s", "q\"\\\n\t\x01\x7f é/"},
        {"list", Value::array({Value(), true, false, -0.0, Value(std::int64_t{-9007199254740993})})},
        {"empty", Value::object({})},
    });
    EXPECT_EQ(json::write(doc),
        "{\"b\":1,\"a\":1.0,\"s\":\"q\\\"\\\\\\n\\t\\u0001\x7f é/\",\"list\":[null,true,false,-0.0,-9007199254740993],"
        "\"empty\":{}}");
}

// The indented form keeps the key order and the number forms of the compact one, and reads back the same.
TEST(JsonWrite, IndentedTextKeepsOrderAndNumbers)
{
    // Holds an int beside a double, and an empty array and object beside filled ones, since each
    // of these has its own form in the indented text.
    const Value doc = Value::object({
        {"role", "user"},
        {"x", 120.0},
        {"n", 3},
        {"parts", Value::array({Value::object({{"type", "text"}}), Value::array({})})},
        {"empty", Value::object({})},
    });
    // Each level adds two spaces, and an empty array or object stays closed on one line.
    EXPECT_EQ(json::writeIndented(doc),
              "{\n  \"role\": \"user\",\n  \"x\": 120.0,\n  \"n\": 3,\n  \"parts\": [\n    {\n      \"type\": "
              "\"text\"\n    },\n    []\n  ],\n  \"empty\": {}\n}");
    EXPECT_EQ(json::parse(json::writeIndented(doc)), doc);
    EXPECT_EQ(json::writeIndented(Value(1.5)), "1.5");
    // The indented writer refuses non-finite numbers just as the compact one does.
    EXPECT_THROW(json::writeIndented(Value::array({Value(std::nan(""))})), json::WriteError);
}

// The parser takes strict UTF-8 only, so whatever bytes a string or key holds, the writer must produce
// text it reads: each malformed stretch becomes one U+FFFD, everything else reads back as it was.
TEST(JsonWrite, WritesOnlyWhatTheParserReads)
{
    const std::string fffd = "\xEF\xBF\xBD";
    // 2000 bytes with one three-byte character after the first 1000, so a valid multi-byte
    // sequence sits deep inside plain ASCII.
    const std::string longRun = std::string(1000, 'a') + "\xE2\x82\xAC" + std::string(997, 'b');
    // text is what goes into the value, and reads is what the parser must give back after writing.
    struct Case {
        const char* name;
        std::string text;
        std::string reads;
    };
    // A cut-off start of a valid sequence counts as one stretch: F0 9F 98 before "!" gives a
    // single U+FFFD. Bytes that cannot belong together count one by one: 80 may not follow E0, so
    // E0 80 AF gives three. The "a\xFF" "b" literal is split because b is a hex digit and would
    // join the escape, and the NUL row passes a length because a plain literal would end at the
    // NUL.
    const Case cases[] = {
        {"well-formed", "ok \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "ok \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"stray byte", "a\xFF" "b", "a" + fffd + "b"},
        {"lone continuation", "\x80", fffd},
        {"overlong NUL", "\xC0\x80", fffd + fffd},
        {"overlong slash", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"high surrogate in UTF-8", "\xED\xA0\x80", fffd + fffd + fffd},
        {"low surrogate in UTF-8", "\xED\xB0\x80x", fffd + fffd + fffd + "x"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"five-byte form", "\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd},
        {"cut short at the end", "\xE2\x82", fffd},
        {"cut short before ASCII", "\xF0\x9F\x98!", fffd + "!"},
        {"NUL and control characters", std::string("\0\x01\x1F\x7F\n", 5), std::string("\0\x01\x1F\x7F\n", 5)},
        {"quotes and backslashes", "\"\xFF\\", "\"" + fffd + "\\"},
        {"in a long ASCII run", std::string(13, 'x') + "\xC3" + std::string(20, 'y'), std::string(13, 'x') + fffd + std::string(20, 'y')},
        {"long well-formed", longRun, longRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text serves as key and as value, so the repair is checked on both routes.
        const std::string text = json::write(Value::object({{c.text, c.text}}));
        Value back;
        ASSERT_NO_THROW(back = json::parse(text)) << text;
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back.members()[0].key.str(), c.reads);
        EXPECT_EQ(back.members()[0].value.asString(), c.reads);
        // Writing the repaired value again must change nothing: the replacement characters are
        // valid UTF-8 and pass through as they are.
        EXPECT_EQ(json::write(back), text) << "the repaired text writes as it reads";
    }
}

TEST(JsonWrite, PiecesJoinToTheSameText)
{
    std::vector<Value> rows;
    // Each row mixes an int and a double: row 3 holds [3,1.5] and row 2 holds [2,1.0].
    for (int i = 0; i < 200; ++i)
        rows.push_back(Value::object({{"id", "row" + std::to_string(i)}, {"xs", Value::array({i, i * 0.5})}}));
    const Value doc = Value::object({{"rows", Value::array(std::move(rows))}, {"tail", "end"}});
    const std::string whole = json::write(doc);
    // Runs from the smallest threshold to one byte more than the whole text. With the last one no
    // piece can reach the required size, so the callback must not run and the full text has to be
    // left in out.
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{64}, std::size_t{1000}, whole.size() + 1}) {
        SCOPED_TRACE(pieceSize);
        std::string joined;
        std::string out;
        // The callback takes the bytes and empties the string, otherwise they would turn up again
        // in a later piece. Text that was not handed over remains in out, which is why the
        // comparison below joins the two.
        json::writeInPieces(out, doc, pieceSize, [&](std::string& piece) {
            EXPECT_GE(piece.size(), pieceSize);
            joined += piece;
            piece.clear();
        });
        EXPECT_EQ(joined + out, whole);
    }
}

// A save's history names one list of ids in entry after entry: every place gives the list's own text,
// whether it is written whole or in pieces, and a bad number inside still fails the write.
TEST(JsonWrite, ListsHeldInSeveralPlacesWriteAsOnce)
{
    std::vector<Value> ids;
    for (int i = 0; i < 300; ++i)
        ids.push_back(Value("station_" + std::to_string(i)));
    // Copies of this one value go into five places: under "a", in three events and under "b".
    const Value list = Value::array(std::move(ids));
    const std::string once = json::write(list);
    const auto entry = [&](int i) { return Value::object({{"n", i}, {"ids", list}}); };
    const Value doc = Value::object({{"a", list}, {"events", Value::array({entry(1), entry(2), entry(3)})}, {"b", list}});
    // The expected text is assembled from the list written once on its own, so each place has to
    // match that text exactly.
    const std::string whole = "{\"a\":" + once + ",\"events\":[{\"n\":1,\"ids\":" + once + "},{\"n\":2,\"ids\":" + once
        + "},{\"n\":3,\"ids\":" + once + "}],\"b\":" + once + "}";
    EXPECT_EQ(json::write(doc), whole);
    // The last size exceeds the list's own text, so a piece has to reach beyond one copy of it.
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{100}, once.size() + 1}) {
        SCOPED_TRACE(pieceSize);
        std::string joined;
        std::string out;
        json::writeInPieces(out, doc, pieceSize, [&](std::string& piece) {
            joined += piece;
            piece.clear();
        });
        EXPECT_EQ(joined + out, whole);
    }
    // Only the last item is replaced, so 299 good items come before the failure, and the same bad
    // list then stands in three places.
    std::vector<Value> withBad(list.asArray().begin(), list.asArray().end());
    withBad.back() = Value(std::nan(""));
    const Value bad = Value::array(std::move(withBad));
    EXPECT_THROW(json::write(Value::array({bad, bad, bad})), json::WriteError);
}

// Long lists are written in slices on a few threads: the text is the one the items give one by one, and a
// bad number in any slice fails the whole write.
TEST(JsonWrite, LongListsWriteAsTheirItemsDo)
{
    // 10007 is prime, so it cannot be divided into several equal slices of more than one item, and
    // uneven slice ends are exercised too.
    std::vector<Value> rows;
    std::string expected = "[";
    for (int i = 0; i < 10007; ++i) {
        rows.push_back(Value::object({{"id", "row" + std::to_string(i)}, {"xs", Value::array({i, i * 0.25, Value()})}}));
        // The expected text is built from rows written singly, which makes it independent of how
        // the long list is divided.
        expected += (i ? "," : "") + json::write(rows.back());
    }
    expected += "]";
    // Copies the rows rather than moving them, because the broken lists below start from the same
    // items.
    const Value list = Value::array(rows);
    EXPECT_EQ(json::write(list), expected);
    const Value doc = Value::object({{"rows", list}, {"again", Value::array({list})}});
    const std::string whole = "{\"rows\":" + expected + ",\"again\":[" + expected + "]}";
    EXPECT_EQ(json::write(doc), whole);
    std::string joined;
    std::string out;
    json::writeInPieces(out, doc, 4096, [&](std::string& piece) {
        joined += piece;
        piece.clear();
    });
    EXPECT_EQ(joined + out, whole);

    // Puts the bad number in the first item, near the middle and in the last, so that different
    // slices have to report it.
    for (std::size_t at : {std::size_t{0}, std::size_t{5000}, rows.size() - 1}) {
        SCOPED_TRACE(at);
        std::vector<Value> broken = rows;
        broken[at] = Value::object({{"x", std::nan("")}});
        // writeTo adds to text the caller already has, so a failed write must leave exactly that
        // text behind, with nothing half-written after it.
        std::string kept = "keep";
        EXPECT_THROW(json::writeTo(kept, Value::array(std::move(broken))), json::WriteError);
        EXPECT_EQ(kept, "keep");
    }
}

TEST(JsonWrite, RefusesNonFiniteNumbersWithoutOutput)
{
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        std::string out = "keep";
        // The bad number stands after a valid item and inside a nested object, so the failure
        // comes when part of the array has already been visited.
        EXPECT_THROW(json::writeTo(out, Value::array({1, Value::object({{"x", bad}})})), json::WriteError);
        EXPECT_EQ(out, "keep");
    }
}

TEST(JsonParse, KeepsIntegersAndDoublesApart)
{
    struct Case {
        const char* text;
        json::Type type;
        double number;
    };
    // A number is an Int only when it has no fraction or exponent and fits 64 bits. The literals
    // 9223372036854775807 and 9223372036854775808 round to the same double, 2^63, so for that pair
    // the type column tells them apart, not the number.
    const Case cases[] = {
        {"2", json::Type::Int, 2},
        {"2.0", json::Type::Double, 2},
        {"2e0", json::Type::Double, 2},
        {"-7", json::Type::Int, -7},
        {"9223372036854775807", json::Type::Int, 9223372036854775807.0},
        {"9223372036854775808", json::Type::Double, 9223372036854775808.0},
        {"-9223372036854775809", json::Type::Double, -9223372036854775809.0},
        {"123456789012345678901234567890", json::Type::Double, 123456789012345678901234567890.0},
        {"1.5e-7", json::Type::Double, 1.5e-7},
    };
    for (const auto& c : cases) {
        Value v = json::parse(c.text);
        EXPECT_EQ(v.type(), c.type) << c.text;
        EXPECT_EQ(v.asDouble(), c.number) << c.text;
    }
    // A big integer inside strings and structures is widened only where it stands.
    Value v = json::parse(R"({"s":"123456789012345678901234567890","n":[123456789012345678901234567890,1]})");
    // Thirty digits inside a string stay text, and the 1 next to the oversized number stays an
    // Int.
    EXPECT_EQ(v["s"].asString(), "123456789012345678901234567890");
    EXPECT_TRUE(v["n"].at(0).isDouble());
    EXPECT_TRUE(v["n"].at(1).isInt());
}

TEST(JsonParse, ABigIntegerWidensOnlyItsOwnLiteral)
{
    // Beside an integer beyond 64 bits, every other number reads as it does alone: same type, same value.
    const char* neighbours[] = {
        "1000000000000000000",
        "-1000000000000000000",
        "9223372036854775807",
        "-9223372036854775808",
        "0.1234567890123456789",
        "12345678901234567890.5",
        "1e0000000000000000001",
        "-2.5E-0000000000000000001",
        "\"12345678901234567890123\"",
    };
    for (const char* neighbour : neighbours) {
        SCOPED_TRACE(neighbour);
        // The literal read on its own is the reference. Value equality also compares the number's
        // type, so an integer neighbour such as -9223372036854775808, the smallest that fits,
        // would fail here if it were widened along with the big one.
        const Value alone = json::parse(neighbour);
        const std::string text = std::string("[123456789012345678901234567890,") + neighbour + "]";
        Value both;
        ASSERT_NO_THROW(both = json::parse(text));
        EXPECT_EQ(both.at(1), alone);
        EXPECT_TRUE(both.at(0).isDouble());
    }
}

TEST(JsonParse, RejectsMalformedInput)
{
    // Covers numbers beyond a double's range, which are refused rather than read as infinity, and
    // trailing commas, single quotes, text after the value, invalid or cut-off UTF-8, a lone
    // surrogate escape, non-finite names, a leading zero, unfinished or empty input, and a raw tab
    // inside a string.
    const char* bad[] = {
        "1e400",
        "-1e400",
        "[1,]",
        "{\"a\":1,}",
        "{'a':1}",
        "[1] 2",
        "\"\xff\"",
        "\"\xc3\"",
        "\"\\ud800\"",
        "NaN",
        "[Infinity]",
        "01",
        "",
        "[",
        "\"tab\tinside\"",
    };
    for (const char* text : bad)
        EXPECT_THROW(json::parse(text), json::ParseError) << text;
}

// Text handed over is read in place when it leaves room past its end, copied when it does not, and let
// go either way; the result and the errors are those of a parse of the same text.
TEST(JsonParse, OwnedTextParsesAsBorrowedTextDoes)
{
    const std::string good[] = {
        "{\"a\":[1,2.5,\"x\",null,true],\"b\":{\"c\":\"a string longer than the read-ahead room of sixty-four bytes\"}}",
        "[18446744073709551616,-1]", // widened integers take a second pass over a copy
        "\"" + std::string(100000, 'q') + "\"",
        "7",
    };
    // The last entry opens 600 arrays and closes none, so it is refused whatever nesting limit
    // applies.
    const std::string bad[] = {"[1,]", "{\"a\":", "\"\xff\"", "", std::string(600, '[')};
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room);
        // Reserving first and then assigning keeps the spare capacity, which a plain copy of the
        // text would not promise. With room set, at least 64 bytes are free past the end.
        const auto handOver = [room](const std::string& text) {
            std::string owned;
            owned.reserve(text.size() + (room ? 64 : 0));
            owned = text;
            return owned;
        };
        for (const std::string& text : good) {
            std::string owned = handOver(text);
            EXPECT_EQ(json::parseOwned(std::move(owned)), json::parse(text)) << text.substr(0, 40);
            // The caller's string must be empty afterwards, which shows that the parser took the
            // text over and did not just read it.
            EXPECT_TRUE(owned.empty());
        }
        for (const std::string& text : bad)
            EXPECT_THROW(json::parseOwned(handOver(text)), json::ParseError) << text.substr(0, 40);
    }
    // The options work the same on owned text: member "a" is left out and the rest is kept.
    json::ParseOptions skip;
    skip.skipMembers = {{"a"}};
    EXPECT_EQ(json::parseOwned("{\"a\":1,\"b\":2}", skip), json::parse("{\"b\":2}"));
}

TEST(JsonParse, LimitsNesting)
{
    // Builds depth opening brackets followed by as many closing ones, so nested(2) is "[[]]".
    auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); };
    json::ParseOptions options;
    // The limit is inclusive: 64 arrays inside one another pass and 65 do not. The input of 100000
    // levels uses the default options and has to end in a ParseError rather than use up the stack.
    options.maxDepth = 64;
    EXPECT_NO_THROW(json::parse(nested(64), options));
    EXPECT_THROW(json::parse(nested(65), options), json::ParseError);
    EXPECT_THROW(json::parse(nested(100000)), json::ParseError);
}

TEST(JsonParse, RepeatedKeyKeepsFirstPlaceAndLastValue)
{
    Value v = json::parse(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(json::write(v), R"({"a":3,"b":2})");
    // The same rule in an object of 40 keys, with k7 repeated at the very end. The count stays 40,
    // k7 stays at index 7, and its value becomes "last".
    std::string big = "{";
    for (int i = 0; i < 40; ++i)
        big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big += "\"k7\":\"last\"}";
    Value b = json::parse(big);
    EXPECT_EQ(b.size(), 40u);
    EXPECT_EQ(b.members()[7].key, "k7");
    EXPECT_EQ(b["k7"].asString(), "last");
    EXPECT_EQ(b["k39"].asInt(), 39);
    // find returns a null pointer for an absent key, unlike operator[], which gives a null value.
    EXPECT_EQ(b.find("missing"), nullptr);
}

// Only members at exactly the named path go; the same key elsewhere, inside arrays or at another depth
// stays, and a skipped member is never validated beyond what the whole text needs.
TEST(JsonParse, LeavesOutNamedMembers)
{
    const std::string text =
        R"({"document":{"nodes":[1],"lines":[{"nodes":2}],"inner":{"nodes":3}},"nodes":4,"list":[{"document":{"nodes":5}}]})";
    struct Case {
        const char* name;
        // Each path lists keys from the root down. The views point at string literals, so they
        // stay valid for the whole test.
        std::vector<std::vector<std::string_view>> skip;
        const char* expected;
    };
    // {"document","nodes"} removes only the [1]; the nodes inside lines, inner and list stay.
    // {"list","document"} matches nothing because list is an array and a path does not step into
    // its items.
    const Case cases[] = {
        {"nothing", {}, R"({"document":{"nodes":[1],"lines":[{"nodes":2}],"inner":{"nodes":3}},"nodes":4,"list":[{"document":{"nodes":5}}]})"},
        {"one nested member", {{"document", "nodes"}},
         R"({"document":{"lines":[{"nodes":2}],"inner":{"nodes":3}},"nodes":4,"list":[{"document":{"nodes":5}}]})"},
        {"a whole top-level member", {{"document"}}, R"({"nodes":4,"list":[{"document":{"nodes":5}}]})"},
        {"two paths, one of them deeper", {{"nodes"}, {"document", "inner", "nodes"}},
         R"({"document":{"nodes":[1],"lines":[{"nodes":2}],"inner":{}},"list":[{"document":{"nodes":5}}]})"},
        {"a path that matches nothing", {{"document", "missing"}, {"list", "document"}},
         R"({"document":{"nodes":[1],"lines":[{"nodes":2}],"inner":{"nodes":3}},"nodes":4,"list":[{"document":{"nodes":5}}]})"},
    };
    for (const Case& c : cases) {
        json::ParseOptions options;
        options.skipMembers = c.skip;
        EXPECT_EQ(json::write(json::parse(text, options)), c.expected) << c.name;
    }
    // A repeated key that is skipped leaves no trace of either value.
    json::ParseOptions options;
    // If only one of the two values were dropped, a would still show up in the output.
    options.skipMembers = {{"a"}};
    EXPECT_EQ(json::write(json::parse(R"({"a":1,"b":2,"a":3})", options)), R"({"b":2})");
    // The text must still be JSON throughout.
    EXPECT_THROW(json::parse(R"({"a":[1,}, "b":2})", options), json::ParseError);
}

// Long arrays are converted in slices on a few threads: the result is the same text, repeated keys and
// nesting limits apply inside every slice, and an error in a late slice is the one reported.
TEST(JsonParse, LongArraysConvertInSlices)
{
    // The text is built in the writer's own form, without spaces and with numbers as it prints
    // them, so that writing the parsed value must give back the same bytes.
    std::string text = R"({"list":[)";
    for (int i = 0; i < 9000; ++i) {
        if (i)
            text += ',';
        text += R"({"id":"r)" + std::to_string(i) + R"(","n":)" + std::to_string(i) + R"(,"x":[1.5,{"k":null}]})";
    }
    text += R"(],"after":true})";
    EXPECT_EQ(json::write(json::parse(text)), text);

    // Item 8500 now carries n twice. The later value 2 wins and the item still has three members:
    // id, n and x.
    std::string repeated = text;
    repeated.replace(repeated.find(R"("n":8500)"), 8, R"("n":1,"n":2)");
    const Value v = json::parse(repeated);
    EXPECT_EQ(v["list"].at(8500)["n"].asInt(), 2);
    EXPECT_EQ(v["list"].at(8500).size(), 3u);

    // The search starts at "r7000", so the replacement lands in that item. The root object, the
    // list, the item and its x array make four levels, and the five new arrays reach nine, one
    // more than the limit of 8.
    std::string deep = text;
    deep.replace(deep.find(R"({"k":null})", deep.find(R"("r7000")")), 10, R"([[[[[1]]]]])");
    json::ParseOptions options;
    options.maxDepth = 8;
    // The message has to be checked and not just the type, hence the explicit catch. If the parse
    // returns, ADD_FAILURE marks the test as failed.
    try {
        json::parse(deep, options);
        ADD_FAILURE() << "parsed";
    } catch (const json::ParseError& error) {
        EXPECT_EQ(std::string(error.what()), "JSON nesting is deeper than 8");
    }
}

TEST(JsonParse, CanonicalTextRoundTripsByteForByte)
{
    // These texts are already in the writer's form: no spaces, short escapes where they exist,
    // 1e+21 with its plus sign. Other spellings of the same values would not come back byte for
    // byte.
    const char* texts[] = {
        R"({"schemaVersion":2,"document":{"lines":[{"id":"seg_1","start":{"dx":0.0,"dy":-0.0},"w":0.30000000000000004}],"n":null,"t":true}})",
        R"([1,-1,1.5e-7,1e+21,"é\u0001\n",{},[]])",
        R"("\"\\\b\f\r\t")",
    };
    for (const char* t : texts)
        EXPECT_EQ(json::write(json::parse(t)), t);
}

TEST(JsonValue, EqualityIsExact)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Type, sign of zero and member order count as part of the value: 1 differs from 1.0, 0.0 from
    // -0.0, and reordered members make a different object.
    const Case cases[] = {
        {"1", "1.0", false},
        {"0.0", "-0.0", false},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", false},
        {R"({"a":[1,{"c":null}]})", R"({"a":[1,{"c":null}]})", true},
        {"\"x\"", "\"x\"", true},
        {"[1,2]", "[1,2,3]", false},
        {"null", "false", false},
    };
    for (const auto& c : cases) {
        Value a = json::parse(c.a), b = json::parse(c.b);
        EXPECT_EQ(a == b, c.equal) << c.a << " vs " << c.b;
        // Hashes are compared only for equal pairs, since unequal values are allowed to collide.
        if (c.equal) {
            EXPECT_EQ(a.hash(), b.hash());
        }
    }
    // sameAs asks whether two values share one underlying tree. A copy does; a second parse of the
    // same text does not, though its contents are equal.
    Value shared = json::parse(R"({"big":[1,2,3]})");
    Value copy = shared;
    EXPECT_TRUE(copy.sameAs(shared));
    EXPECT_FALSE(json::parse(R"({"big":[1,2,3]})").sameAs(shared));
}

TEST(JsonValue, AccessorsCheckTypes)
{
    Value v = json::parse(R"({"i":1,"d":2.5,"s":"x","a":[1],"o":{}})");
    // An Int may be read as a double, but reading 2.5 as an int throws instead of truncating.
    EXPECT_EQ(v["i"].asDouble(), 1.0);
    EXPECT_THROW(v["d"].asInt(), json::TypeError);
    EXPECT_THROW(v["s"].asArray(), json::TypeError);
    EXPECT_THROW(v["a"].members(), json::TypeError);
    // Looking up a missing key or an index past the end gives null, so chained lookups need no
    // check at each step.
    EXPECT_TRUE(v["missing"].isNull());
    EXPECT_TRUE(v["a"].at(5).isNull());
    // Replacing i leaves it in first place, s disappears, and the new key z goes to the end.
    EXPECT_EQ(json::write(v.with("i", 7).without("s").with("z", "new")), R"({"i":7,"d":2.5,"a":[1],"o":{},"z":"new"})");
}

TEST(JsonValue, SharedAcrossThreads)
{
    Value doc = json::parse(R"({"items":[1,2,3,{"k":"v"}]})");
    std::vector<std::thread> threads;
    std::atomic<int> matches{0};
    // The lambda captures doc by value, so each thread holds its own handle on the same tree while
    // it makes and drops further ones.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([doc, &matches]() {
            for (int i = 0; i < 1000; ++i) {
                Value local = doc["items"];
                // Threads only count their matches; the check runs after the join. Eight threads
                // with 1000 rounds each must reach 8000.
                if (local.at(3)["k"].asString() == "v" && local.hash() == doc["items"].hash())
                    ++matches;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(matches.load(), 8000);
}

// A document big enough that its nodes span many shared blocks and its short strings are shared.
std::string manyRecords(int count)
{
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        // Record i can be recognised by its id "r" + i, by at.x and by the end of its title, and
        // the tests below rely on that. State, tags and y are the same in each record, and the
        // third tag is an empty string.
        text += R"({"id":"r)" + std::to_string(i) + R"(","state":"normal","tags":["a","b",""],"at":{"x":)"
            + std::to_string(i) + R"(,"y":0.5},"title":"A title long enough to live on the heap )"
            + std::to_string(i) + "\"}";
    }
    // With a count of 0 this gives "[]", since commas are added only before the second and later
    // records.
    return text + "]";
}

// A long array is taken apart on a worker: its memory comes back once the worker caught up, items still
// held elsewhere stay intact, and a parsed tree (arena blocks freed from the worker) goes the same way.
TEST(JsonValue, LongArraysAreFreedAside)
{
    // Reads glibc's own figures. Large blocks may be mapped separately and are counted in hblkhd,
    // so both fields are needed for the total in use.
    const auto heap = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    // Disposals still pending from earlier tests would raise the starting figure and then fall
    // away during this one.
    json::settleDisposals();
    const std::size_t before = heap();
    Value kept;
    {
        json::Array items;
        // 20000 strings of 400 letters plus a number come to at least 8,000,000 bytes, far above
        // the noise of other allocations.
        for (int i = 0; i < 20000; ++i)
            items.emplace_back(std::string(400, static_cast<char>('a' + i % 26)) + std::to_string(i));
        // Taken before the array is moved, so this one item keeps a second holder when the list
        // goes away.
        kept = items[123];
        Value list(std::move(items));
        EXPECT_GT(heap(), before + 20000 * 400);
        Value inner = Value::object({{"list", list}});
    }
    json::settleDisposals();
    // Allows up to 400,000 bytes to remain, which covers the kept item and bookkeeping but not a
    // list that was not freed.
    EXPECT_LT(heap(), before + 1000 * 400) << "the items' memory came back";
    EXPECT_EQ(kept.asString().substr(400), "123");

    Value parsed = json::parse(manyRecords(6000));
    const Value record = parsed.at(5999);
    // Drops the root while record still refers to its last item, which has to stay readable after
    // the worker is done.
    parsed = Value();
    json::settleDisposals();
    EXPECT_EQ(record["id"].asString(), "r5999");
}

TEST(JsonParse, SubTreesOutliveTheirDocument)
{
    const std::string text = manyRecords(5000);
    std::vector<Value> kept;
    {
        Value doc = json::parse(text);
        // Picks records 0, 97, 194 and so on up to 4947, 52 in total. Two smaller parts follow, so
        // the last two entries of kept are not records.
        for (std::size_t i = 0; i < doc.size(); i += 97)
            kept.push_back(doc.at(i));
        kept.push_back(doc.at(1234)["state"]);
        kept.push_back(doc.at(4999)["at"]);
    }
    // Released on other threads, in no particular order, while this one reads the rest.
    std::vector<Value> elsewhere(kept.begin(), kept.begin() + 20);
    // Erasing the first 20 here leaves the other vector as their holder, so their release really
    // happens on the worker thread.
    kept.erase(kept.begin(), kept.begin() + 20);
    std::thread worker([moved = std::move(elsewhere)]() mutable { moved.clear(); });
    for (std::size_t k = 0; k + 2 < kept.size(); ++k) {
        // After the erase, kept[0] is the former entry 20, which is record 20 * 97 = 1940. The
        // loop ends two short of the size to leave out the string and the object added last.
        const std::size_t i = (k + 20) * 97;
        EXPECT_EQ(kept[k]["id"].asString(), "r" + std::to_string(i));
        EXPECT_EQ(kept[k]["state"].asString(), "normal");
        EXPECT_EQ(kept[k]["tags"].at(2).asString(), "");
        EXPECT_EQ(kept[k]["at"]["x"].asInt(), static_cast<std::int64_t>(i));
        EXPECT_EQ(kept[k]["title"].asString(), "A title long enough to live on the heap " + std::to_string(i));
    }
    EXPECT_EQ(kept[kept.size() - 2].asString(), "normal");
    EXPECT_EQ(json::write(kept.back()), R"({"x":4999,"y":0.5})");
    worker.join();
    EXPECT_EQ(json::write(json::parse(text)), text);
}

TEST(JsonParse, RepeatedKeysInALargeDocument)
{
    // The replaced values held strings that later values repeat.
    std::string text = manyRecords(200);
    // Turns the closing bracket into a comma so that one more record can be added, at index 200.
    text.back() = ',';
    text += R"({"k":"gone","k":["normal","r3","a dropped text of some length"],"k":"last","n":"normal","m":"gone",)"
            R"("o":"a dropped text of some length"}])";
    Value doc = json::parse(text);
    const Value& last = doc.at(200);
    // k ends as "last", but texts from its discarded values appear again in n, m and o. They must
    // read correctly there, and r3 must also still be intact in the earlier record checked below.
    EXPECT_EQ(json::write(last), R"({"k":"last","n":"normal","m":"gone","o":"a dropped text of some length"})");
    EXPECT_EQ(doc.at(3)["id"].asString(), "r3");
}

// Reading a big document (a large map) must not leave its scratch behind with the thread; small documents
// read before and after it still parse alike.
TEST(JsonParse, BigDocumentsLeaveNoScratchBehind)
{
    const std::string small = manyRecords(20);
    const std::string big = manyRecords(40000);
    // Makes sure the text is larger than 3 MiB, so that the limit of 1 MiB on kept scratch below
    // means something.
    ASSERT_GT(big.size(), std::size_t{3} << 20);
    const Value before = json::parse(small);
    const Value doc = json::parse(big);
    EXPECT_EQ(doc.size(), 40000u);
    EXPECT_EQ(doc.at(39999)["id"].asString(), "r39999");
    EXPECT_LE(json::keptParseScratch(), std::size_t{1} << 20);
    // Both sizes are read again afterwards, to show that giving the scratch back does not disturb
    // later parses.
    EXPECT_EQ(json::parse(small), before);
    EXPECT_EQ(json::parse(big), doc);
}

// Keys short and long (shared or owned by their member), plain or needing escapes, in objects from empty to
// bigger than the parser's storage blocks, in small and big documents: the text comes back byte for byte,
// every key is found, and a copy made through the builder is equal.
TEST(JsonParse, KeysAndObjectsOfEverySizeRoundTrip)
{
    // A number is appended to each of these, so the empty one yields "0", "1" and so on, and 48
    // letters become 49 to 52 characters in the largest object. Quotes, a tab and a backslash
    // force escapes in some of the keys.
    const std::string keys[] = {"", "a", "dx", "q\"k", "tab\tkey", std::string(48, 'k'), std::string(49, 'k'),
                                std::string(300, 'z') + "\\", "é"};
    const std::size_t sizes[] = {0, 1, 41, 100, 2000};
    std::string keyText;
    for (const std::size_t size : sizes) {
        for (const std::string& key : keys) {
            Value built;
            {
                std::vector<json::Member> members;
                // Each member's value is its own index, so a lookup that finds the wrong member is
                // noticed by its number.
                for (std::size_t i = 0; i < size; ++i)
                    members.push_back({key + std::to_string(i), static_cast<long long>(i)});
                built = Value::object(std::move(members));
            }
            const std::string text = json::write(built);
            for (const bool padded : {false, true}) {
                // A small document, and the same object inside a big one (other block sizes).
                const std::string doc = padded ? "[" + manyRecords(3000) + "," + text + "]" : text;
                const Value parsed = json::parse(doc);
                const Value& object = padded ? parsed.at(1) : parsed;
                ASSERT_EQ(object.size(), size) << key;
                EXPECT_EQ(json::write(object), text);
                EXPECT_EQ(object, built);
                EXPECT_EQ(object.hash(), built.hash());
                // Samples every 37th key, so an object of 100 is asked for 0, 37 and 74. An empty
                // object skips the loop but still goes through the other checks.
                for (std::size_t i = 0; i < size; i += 37) {
                    keyText = key + std::to_string(i);
                    const Value* found = object.find(keyText);
                    ASSERT_NE(found, nullptr) << keyText;
                    EXPECT_EQ(found->asInt(), static_cast<std::int64_t>(i));
                }
                // Starting a builder from the parsed object and building at once must give an
                // equal value.
                EXPECT_EQ(json::ObjectBuilder(object).build(), object);
            }
        }
    }
}

// Keys are equal when their texts are, however they were made: from a literal, a std::string or a
// copy, short or 100 characters long. A default key equals the empty text.
TEST(JsonValue, KeysCompareByText)
{
    const std::string longText(100, 'k');
    const json::Key shortKey("position"), longKey(longText);
    json::Key copied = longKey;
    EXPECT_EQ(copied, longKey);
    EXPECT_EQ(copied, longText);
    EXPECT_EQ(json::Key(std::string("position")), shortKey);
    EXPECT_NE(shortKey, json::Key("positions"));
    EXPECT_NE(longKey, json::Key(longText + "x"));
    EXPECT_EQ(json::Key(), "");
    json::Key moved = std::move(copied);
    EXPECT_EQ(moved, longKey);
    // A moved-from key has to be empty, which is a promise of Key itself; moving in general leaves
    // only some valid state.
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ("where: " + shortKey, "where: position");
}
