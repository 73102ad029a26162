// A big text's long lists are parsed in pieces side by side; whatever the text, the value (or the error)
// is the one a parse of the whole text at once gives.
#include "json/parse.h"
#include "json/parse_whole.h"
#include "json/write.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vel;
using json::Value;

namespace {

// Items that could mislead a quick scan of the text: brackets, commas, quotes and backslashes inside
// strings, lists inside lists, repeated keys, items that are not objects.
std::string item(std::size_t i)
{
    const std::string n = std::to_string(i);
    switch (i % 6) {
    case 0: return R"({"id":"s)" + n + R"(","name":"a \"quoted\" [name], {with} brackets","p":{"dx":1.5,"dy":-2}})";
    case 1: return R"({"id":"b)" + n + R"(","path":"C:\\maps\\","tail":"\\\"],[{\"x\":1}","k":[1,[2,[3]],{"z":[]}]})";
    case 2: return R"(["mixed",)" + n + R"(,null,true,1e3,-0.0,"\u00e9\ud83d\ude00 \u00e9"])";
    case 3: return R"({"k":1,"k":"again","s":"},{\"id\":\"fake\"},{"})";
    case 4: return n;
    default: return R"("just a string, with a comma")";
    }
}

std::string list(std::size_t count, std::size_t from, const std::string& separator = ",")
{
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text += separator;
        text += item(from + i);
    }
    return text + "]";
}

// Long lists in a document, small members around them, and a list a map reader skips.
std::string mapText(std::size_t count, const std::string& separator = ",")
{
    return R"({"document":{"name":"x","stations":)" + list(count, 0, separator) + R"(,"lines":)"
        + list(count, 1, separator) + R"(,"segments":)" + list(count / 2, 2, separator)
        + R"(,"zoom":1.5},"history":{"entries":[]},"appVersion":"1"})";
}

std::string outcome(const std::function<Value()>& parse)
{
    try {
        return "value " + json::write(parse());
    } catch (const json::ParseError& error) {
        return std::string("ParseError: ") + error.what();
    }
}

json::ParseOptions skipping(std::vector<std::vector<std::string_view>> paths)
{
    json::ParseOptions options;
    options.skipMembers = std::move(paths);
    return options;
}

} // namespace

TEST(JsonParseInPieces, GivesTheValueOfAParseAtOnce)
{
    const std::string map = mapText(20000);
    ASSERT_GT(map.size(), std::size_t{2} << 20);
    std::string twice = map;
    twice.replace(twice.find(R"(,"zoom")"), 0, R"(,"stations":)" + list(9000, 7));
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"map-shaped", map},
        {"a list at the root", list(40000, 0)},
        {"items on lines of their own", mapText(20000, ",\n    ")},
        {"lists deeper than the scan looks", R"({"a":{"b":{"c":)" + list(40000, 0) + "}}}"},
        {"a list given twice", twice},
        {"an integer beyond 64 bits in a piece", mapText(20000).replace(map.size() / 2 + 10, 0, "[18446744073709551616],")},
        {"a string that looks like a marker", R"({"m":["\u0000vel-list-0:0"],"l":)" + list(40000, 3) + "}"},
    };
    const json::ParseOptions options[] = {
        {},
        skipping({{"document", "segments"}}),
        skipping({{"document", "stations"}, {"document", "lines"}}),
        skipping({{"history"}}),
    };
    for (const auto& c : cases) {
        for (const json::ParseOptions& o : options) {
            SCOPED_TRACE(std::string(c.name) + ", paths skipped: " + std::to_string(o.skipMembers.size()));
            const std::string expected = outcome([&] { return json::detail::parseWhole(c.text, o); });
            EXPECT_EQ(outcome([&] { return json::parse(c.text, o); }), expected);
            EXPECT_EQ(outcome([&] { return json::parseOwned(std::string(c.text), o); }), expected);
        }
    }
}

TEST(JsonParseInPieces, AFaultInAPieceGivesTheErrorOfAParseAtOnce)
{
    const std::string map = mapText(20000);
    // Faults in the middle of a long list: at a comma between two items, or inside an item.
    const std::size_t comma = map.find(R"(-2}},{"id")", map.size() / 3) + 4;
    ASSERT_EQ(map[comma], ',');
    const struct {
        const char* name;
        std::size_t at;
        std::size_t erase;
        std::string insert;
    } faults[] = {
        {"a missing comma", comma, 1, ""},
        {"an empty item", comma, 0, ","},
        {"a trailing comma", map.find(R"(],"lines")"), 0, ","},
        {"a string left open", comma + 2, 1, ""},
        {"a control character in a string", map.find("quoted", comma), 0, "\t"},
        {"a byte that is not UTF-8", map.find("quoted", comma), 0, "\xff"},
        {"a surrogate half", map.find("quoted", comma), 0, "\\ud800"},
        {"a bracket too many", comma, 0, "]"},
        {"a bracket too few", map.find("[3]", comma), 1, ""},
        {"a backslash outside strings", comma, 0, "\\"},
        {"a number out of range", comma + 1, 0, "1e400,"},
        {"nesting past the limit", comma + 1, 0, std::string(600, '[') + std::string(600, ']') + ","},
        {"the text cut short", map.size() / 2, map.size(), ""},
        {"something after the end", map.size(), 0, " {}"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        std::string text = map;
        text.replace(f.at, f.erase, f.insert);
        const std::string expected = outcome([&] { return json::detail::parseWhole(text); });
        ASSERT_EQ(expected.rfind("ParseError", 0), 0u) << expected.substr(0, 80);
        EXPECT_EQ(outcome([&] { return json::parse(text); }), expected);
    }
}
