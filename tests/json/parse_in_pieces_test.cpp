// A big text's long lists are parsed in pieces side by side; whatever the text, the value (or the error)
// is the one a parse of the whole text at once gives.
#include "json/parse.h"
#include "json/parse_whole.h"
#include "json/write.h"

#include <gtest/gtest.h>

#include <any>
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

// A value laid out flat, made a value again: a repeated key keeps its first position and takes the last
// value, as a parse gives it.
Value fromFlat(const json::FlatValue& v)
{
    switch (v.type()) {
    case json::Type::Null: return Value();
    case json::Type::Bool: return Value(v.asBool());
    case json::Type::Int: return Value(static_cast<long long>(v.asInt()));
    case json::Type::Double: return Value(v.asDouble());
    case json::Type::String: return Value(v.asString());
    case json::Type::Array: {
        json::Array items;
        for (const json::FlatValue* item = v.first(); item != v.end(); item = item->after())
            items.push_back(fromFlat(*item));
        EXPECT_EQ(items.size(), v.size());
        return Value(std::move(items));
    }
    case json::Type::Object: {
        std::vector<json::Member> members;
        for (const json::FlatValue* member = v.first(); member != v.end(); member = member->after())
            members.push_back({json::Key(member->key()), fromFlat(*member)});
        EXPECT_EQ(members.size(), v.size());
        Value object = Value::object(std::move(members));
        // A lookup finds the value a repeated key ends with.
        for (const json::Member& member : object.members()) {
            const json::FlatValue* found = v.find(member.key);
            EXPECT_TRUE(found && fromFlat(*found) == member.value) << member.key;
        }
        EXPECT_EQ(v.find("no such key"), nullptr);
        // Off the order they were written in, and keys only a little unlike theirs: lookups that cannot
        // take the member after the last one found.
        for (auto member = object.members().rbegin(); member != object.members().rend(); ++member) {
            const json::FlatValue* found = v.find(member->key);
            EXPECT_TRUE(found && fromFlat(*found) == member->value) << member->key;
            const std::string longer = std::string(member->key) + "x";
            if (!object.find(longer)) {
                EXPECT_EQ(v.find(longer), nullptr) << longer;
            }
        }
        return object;
    }
    }
    return Value();
}

// Options that read the long lists at these paths through values laid out flat (made values again).
json::ParseOptions reading(json::ParseOptions options, std::vector<std::vector<std::string_view>> paths)
{
    for (auto& path : paths)
        options.readLists.push_back({std::move(path), [](json::FlatItems& items) -> std::any {
                                         json::Array values;
                                         for (std::size_t i = 0; i < items.size(); ++i)
                                             values.push_back(fromFlat(items.at(i)));
                                         return values;
                                     }});
    return options;
}

// The parsed value with each list read through its reader put back in the place of its placeholder.
Value withListsRead(const Value& value, const std::vector<json::ReadList>& read)
{
    for (const json::ReadList& list : read) {
        if (value.sameAs(list.placeholder)) {
            json::Array items;
            for (const std::any& part : list.parts)
                for (const Value& item : std::any_cast<const json::Array&>(part))
                    items.push_back(item);
            return Value(std::move(items));
        }
    }
    if (value.isArray()) {
        json::Array items;
        for (const Value& item : value.asArray())
            items.push_back(withListsRead(item, read));
        return Value(std::move(items));
    }
    if (value.isObject()) {
        std::vector<json::Member> members;
        for (const json::Member& member : value.members())
            members.push_back({member.key, withListsRead(member.value, read)});
        return Value::objectWithUniqueKeys(std::move(members));
    }
    return value;
}

// A parse that reads lists (taking the text or not), with what it read put back.
std::string outcomeReading(const std::string& text, const json::ParseOptions& options, std::size_t* listsRead = nullptr,
                           bool owned = true)
{
    return outcome([&] {
        std::vector<json::ReadList> read;
        Value value = owned ? json::parseOwned(std::string(text), options, read) : json::parse(text, options, read);
        if (listsRead)
            *listsRead = read.size();
        return withListsRead(value, read);
    });
}

} // namespace

TEST(JsonParseInPieces, GivesTheValueOfAParseAtOnce)
{
    const std::string map = mapText(20000);
    ASSERT_GT(map.size(), std::size_t{2} << 20);
    std::string twice = map;
    twice.replace(twice.find(R"(,"zoom")"), 0, R"(,"stations":)" + list(9000, 7));
    // An item of a long list nested as deep as the limit allows (the list's items sit at depth 3).
    std::string deep = map;
    deep.replace(deep.find(R"(,{"id")", map.size() / 3) + 1, 0, std::string(509, '[') + std::string(509, ']') + ",");
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"map-shaped", map},
        {"a list at the root", list(40000, 0)},
        {"items on lines of their own", mapText(20000, ",\n    ")},
        {"lists deeper than the scan looks", R"({"a":{"b":{"c":)" + list(40000, 0) + "}}}"},
        {"a list given twice", twice},
        {"an item nested to the depth limit", deep},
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
            // The same lists read into records (here values made again from what the readers saw).
            const json::ParseOptions read = reading(o, {{"document", "stations"}, {"document", "lines"}, {"l"}});
            EXPECT_EQ(outcomeReading(c.text, read), expected);
            EXPECT_EQ(outcomeReading(c.text, read, nullptr, false), expected);
        }
    }
}

TEST(JsonParseInPieces, ReadsTheListsAtTheGivenPathsOnly)
{
    const std::string map = mapText(20000);
    const struct {
        const char* name;
        json::ParseOptions options;
        std::size_t read;
    } cases[] = {
        {"two lists", reading({}, {{"document", "stations"}, {"document", "lines"}}), 2},
        {"a path no list is at", reading({}, {{"stations"}, {"document"}, {"document", "stations", "x"}}), 0},
        {"a skipped list", reading(skipping({{"document", "segments"}}), {{"document", "segments"}}), 0},
        {"a list inside a skipped member", reading(skipping({{"document"}}), {{"document", "lines"}}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t read = 99;
        EXPECT_EQ(outcomeReading(map, c.options, &read), outcome([&] { return json::detail::parseWhole(map, c.options); }));
        EXPECT_EQ(read, c.read);
    }
    // A small text is parsed at once: its lists stay values.
    std::size_t read = 99;
    const std::string small = mapText(20);
    EXPECT_EQ(outcomeReading(small, reading({}, {{"document", "stations"}}), &read),
              outcome([&] { return json::detail::parseWhole(small); }));
    EXPECT_EQ(read, 0u);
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
        {"nesting one past the limit", comma + 1, 0, std::string(510, '[') + std::string(510, ']') + ","},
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
        EXPECT_EQ(outcomeReading(text, reading({}, {{"document", "stations"}, {"document", "lines"}})), expected);
    }
}

// A scan made in stretches (as an inflate makes it, member by member) cuts the text as a scan of the
// whole text does, wherever its stretches begin: inside a string, at a quote, after a backslash.
TEST(JsonParseInPieces, AScanMadeInStretchesCutsTheLongLists)
{
    const std::string map = mapText(20000);
    const std::size_t quote = map.find("a \\\"quoted\\\"", map.size() / 3) + 2;
    ASSERT_EQ(map[quote], '\\');
    const std::size_t path = map.find("\\\\maps", map.size() / 2);
    const std::vector<std::size_t> starts[] = {
        {map.size() / 2},
        {quote, quote + 1, quote + 2, path, path + 1, path + 2},
        {1, 2, 3, map.size() - 3, map.size() - 1},
    };
    const json::ParseOptions options = reading({}, {{"document", "stations"}, {"document", "lines"}});
    const std::string expected = outcome([&] { return json::detail::parseWhole(map, options); });
    // Processors that compare 64 bytes at once scan another way than those that compare 16.
    struct Width {
        bool before;
        explicit Width(bool wide) : before(json::detail::useWideScan(wide)) {}
        ~Width() { json::detail::useWideScan(before); }
    };
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "64 bytes at once" : "16 bytes at once");
        const Width width(wide);
        for (const std::vector<std::size_t>& inner : starts) {
            std::vector<std::size_t> bounds = {0};
            bounds.insert(bounds.end(), inner.begin(), inner.end());
            bounds.push_back(map.size());
            json::ListScan scan(bounds);
            for (std::size_t t = 0; t < scan.stretches(); ++t)
                scan.scan(map, t);
            std::size_t listsRead = 0;
            EXPECT_EQ(outcome([&] {
                          std::vector<json::ReadList> read;
                          Value value = json::parse(map, options, read, &scan);
                          listsRead = read.size();
                          return withListsRead(value, read);
                      }),
                      expected);
            EXPECT_EQ(listsRead, 2u);
        }
    }
    // A scan with a stretch dropped, or of another text, is not used.
    json::ListScan dropped({0, map.size() / 2, map.size()});
    dropped.scan(map, 0);
    dropped.drop(1);
    std::vector<json::ReadList> read;
    EXPECT_EQ(outcome([&] { return withListsRead(json::parse(map, options, read, &dropped), read); }), expected);
    json::ListScan other({0, 10});
    other.scan(map, 0);
    read.clear();
    EXPECT_EQ(outcome([&] { return withListsRead(json::parse(map, options, read, &other), read); }), expected);
}
