/*
 * Checks how DocumentDiff turns two JSON documents into a patch, applies it, joins two patches
 * into one and shortens a pair of opposite patches. Fixed tables pin the encoded text of patches,
 * so operation names, field order and number formatting all count. Random tests draw documents
 * from a seeded generator, compare the patches with a plain reference version and check that
 * applying them reaches the target. Applied documents are compared through a helper that ignores
 * the order of top-level keys, because a patch does not record that order.
 */
#include "history/document_diff.h"
#include "history_test_support.h"
#include "json/parse.h"
#include "json/write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

using namespace vel;
using json::Value;
using vel::testing::document;
using vel::testing::station;

namespace {

Value parse(const char* text) { return json::parse(text); }

// Same keys with equal values; key order may differ (a re-added key stands at the end).
::testing::AssertionResult sameEntries(const Value& actual, const Value& expected)
{
    // With unique keys, equal counts and a match for each expected key together rule out extra
    // keys in `actual`, so one loop over `expected` is enough.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << json::write(actual) << "\n  vs " << json::write(expected);
    for (const auto& m : expected.members()) {
        // A lookup by pointer keeps an absent key apart from a key whose value is null, which the
        // "null added" and "null removed" cases rely on.
        const Value* v = actual.find(m.key);
        if (!v || !(*v == m.value))
            return ::testing::AssertionFailure() << "key " << m.key << ": " << json::write(actual) << "\n  vs "
                                                 << json::write(expected);
    }
    return ::testing::AssertionSuccess();
}

json::Array threeStations()
{
    return {station("s1", "Alpha"), station("s2", "Beta"), station("s3", "Gamma")};
}

TEST(DocumentDiff, ComparesTopLevelValuesByEncodedText)
{
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* diff;
    };
    // Each row gives the exact patch text. In the "walks from's keys" row, a is gone and gives
    // del, b is equal and gives nothing, c changes and gives set, and only then comes d, which
    // `from` does not have. A list becomes a "list" operation only if both sides qualify as id
    // lists; otherwise the new value is stored whole.
    const Case cases[] = {
        {"equal values in another key order", R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", "{}"},
        {"integer to floating point", R"({"n":1})", R"({"n":1.0})", R"({"n":{"t":"set","v":1.0}})"},
        {"zero to negative zero", R"({"n":0.0})", R"({"n":-0.0})", R"({"n":{"t":"set","v":-0.0}})"},
        {"nested key order counts", R"({"o":{"x":1,"y":2}})", R"({"o":{"y":2,"x":1}})",
            R"({"o":{"t":"set","v":{"y":2,"x":1}}})"},
        {"null removed", R"({"a":null,"b":1})", R"({"b":1})", R"({"a":{"t":"del"}})"},
        {"null added", R"({"b":1})", R"({"b":1,"a":null})", R"({"a":{"t":"set","v":null}})"},
        {"walks from's keys, then to's new keys", R"({"a":1,"b":2,"c":3})", R"({"d":4,"c":30,"b":2})",
            R"({"a":{"t":"del"},"c":{"t":"set","v":30},"d":{"t":"set","v":4}})"},
        {"list with a repeated id is set whole", R"({"l":[{"id":"a","v":1},{"id":"a","v":2}]})",
            R"({"l":[{"id":"a","v":1},{"id":"a","v":3}]})",
            R"({"l":{"t":"set","v":[{"id":"a","v":1},{"id":"a","v":3}]}})"},
        {"list with an element without id is set whole", R"({"l":[{"id":"a"},{"x":1}]})",
            R"({"l":[{"id":"a"},{"x":2}]})", R"({"l":{"t":"set","v":[{"id":"a"},{"x":2}]}})"},
        {"list with a null id is set whole", R"({"l":[{"id":null}]})", R"({"l":[{"id":null,"v":1}]})",
            R"({"l":{"t":"set","v":[{"id":null,"v":1}]}})"},
        {"new list turning into a non-id list is set whole", R"({"l":[{"id":1}]})", R"({"l":[{"id":1},{"id":1}]})",
            R"({"l":{"t":"set","v":[{"id":1},{"id":1}]}})"},
        {"lists of scalars are set whole", R"({"h":["a"]})", R"({"h":["a","b"]})", R"({"h":{"t":"set","v":["a","b"]}})"},
        {"numeric ids", R"({"l":[{"id":1,"n":"a"},{"id":2,"n":"b"}]})", R"({"l":[{"id":1,"n":"a"},{"id":2,"n":"c"}]})",
            R"({"l":{"t":"list","ids":[1,2],"up":[{"id":2,"n":"c"}]}})"},
        {"ids 1 and 1.0 differ", R"({"l":[{"id":1}]})", R"({"l":[{"id":1.0}]})",
            R"({"l":{"t":"list","ids":[1.0],"up":[{"id":1.0}]}})"},
        {"empty list to records", R"({"l":[]})", R"({"l":[{"id":"a"}]})", R"({"l":{"t":"list","ids":["a"],"up":[{"id":"a"}]}})"},
    };
    for (const auto& c : cases) {
        const Value d = DocumentDiff::diff(parse(c.from), parse(c.to));
        // Comparing text rather than values keeps 1 apart from 1.0 and 0.0 from -0.0.
        EXPECT_EQ(json::write(d), c.diff) << c.name;
        // Entries are compared instead of text because applying an empty patch keeps the key order
        // of `from`: in the first row the result still reads a, b while the target reads b, a.
        EXPECT_TRUE(sameEntries(DocumentDiff::apply(parse(c.from), d), parse(c.to))) << c.name;
    }
}

TEST(DocumentDiff, EditsOfIdListsStoreOnlyTheChangedRecords)
{
    const Value base = document(threeStations());
    // Replaces the stations only, so the other members come straight from `base`; the node
    // identity check at the end of the loop depends on that.
    auto withStations = [&](json::Array s) { return base.with("stations", Value::array(std::move(s))); };
    const json::Array old = threeStations();

    struct Case {
        const char* name;
        Value to;
        // A null pointer means that no patch at all is expected.
        const char* patch;
    };
    // "ids" spells out the full resulting order, while "up" holds whole records that are new or
    // changed. A swap therefore has an empty "up", and a deletion shows only as an id left out of
    // "ids".
    const Case cases[] = {
        {"one title changed", withStations({old[0], old[1].with("title", "Bravo"), old[2]}),
            R"({"t":"list","ids":["s1","s2","s3"],"up":[{"id":"s2","title":"Bravo","position":{"dx":0.0,"dy":0.0}}]})"},
        {"two swapped", withStations({old[0], old[2], old[1]}), R"({"t":"list","ids":["s1","s3","s2"],"up":[]})"},
        {"one deleted", withStations({old[0], old[2]}), R"({"t":"list","ids":["s1","s3"],"up":[]})"},
        {"one added", withStations({old[0], old[1], old[2], station("s4", "Delta")}),
            R"({"t":"list","ids":["s1","s2","s3","s4"],"up":[{"id":"s4","title":"Delta","position":{"dx":0.0,"dy":0.0}}]})"},
        {"one replaced by a new id", withStations({old[0], station("s9", "Nu"), old[2]}),
            R"({"t":"list","ids":["s1","s9","s3"],"up":[{"id":"s9","title":"Nu","position":{"dx":0.0,"dy":0.0}}]})"},
        {"equal record rebuilt as a new node", withStations({old[0], station("s2", "Beta"), old[2]}), nullptr},
    };
    for (const auto& c : cases) {
        const Value d = DocumentDiff::diff(base, c.to);
        if (!c.patch) {
            EXPECT_EQ(d.size(), 0u) << c.name << ": " << json::write(d);
            continue;
        }
        // Stops here on a wrong count, since the checks below read the one operation stored under
        // "stations".
        ASSERT_EQ(d.size(), 1u) << c.name << ": " << json::write(d);
        EXPECT_EQ(json::write(d["stations"]), c.patch) << c.name;
        const Value applied = DocumentDiff::apply(base, d);
        EXPECT_TRUE(sameEntries(applied, c.to)) << c.name;
        // `sameAs` asks for the same node, which is stricter than equal content: applying a patch
        // must not rebuild members the patch does not name.
        EXPECT_TRUE(applied["metroLines"].sameAs(base["metroLines"])) << c.name << ": untouched keys are shared";
    }
}

TEST(DocumentDiff, ApplyIsLenientAboutUnknownOperations)
{
    const Value doc = parse(R"({"a":1,"b":2,"l":5})");
    // Four kinds of entry meet here: an operation that is not an object, an unknown "t", a list
    // patch over the number 5, and a set for a new key. The first two leave their values alone.
    // The number counts as a list without records, so id x is found nowhere and is dropped, while
    // y comes from "up".
    const Value d = parse(R"({"a":"junk","b":{"t":"rename"},"l":{"t":"list","ids":["x","y"],"up":[{"id":"y"}]},)"
                          R"("n":{"t":"set","v":3}})");
    EXPECT_EQ(json::write(DocumentDiff::apply(doc, d)), R"({"a":1,"b":2,"l":[{"id":"y"}],"n":3})");
    EXPECT_EQ(json::write(doc), R"({"a":1,"b":2,"l":5})") << "the input is not changed";
}

TEST(DocumentDiff, ListPatchOverAListWithRepeatedIdsTakesTheLastRecord)
{
    // Id a occurs twice with a record without an id in between. The patch asks for b, a, zz: b is
    // taken over, a resolves to the later record with v 2, the record without an id falls away
    // because no id names it, and zz is skipped because neither the old list nor "up" has it.
    const Value doc = parse(R"({"l":[{"id":"a","v":1},{"x":0},{"id":"a","v":2},{"id":"b"}]})");
    const Value d = parse(R"({"l":{"t":"list","ids":["b","a","zz"],"up":[]}})");
    EXPECT_EQ(json::write(DocumentDiff::apply(doc, d)), R"({"l":[{"id":"b"},{"id":"a","v":2}]})");
}

TEST(DocumentDiff, MalformedListPatchesAreErrors)
{
    const Value doc = parse(R"({"l":[{"id":"a"}]})");
    // Unlike an unknown operation, a known one with the wrong shape is refused. The rows have no
    // "ids", "ids" that is a string, "up" that is an object, and a number among the records of
    // "up".
    const char* bad[] = {
        R"({"l":{"t":"list","up":[]}})",
        R"({"l":{"t":"list","ids":"a","up":[]}})",
        R"({"l":{"t":"list","ids":["a"],"up":{}}})",
        R"({"l":{"t":"list","ids":["a"],"up":[3]}})",
    };
    for (const char* d : bad) {
        EXPECT_THROW(DocumentDiff::apply(doc, parse(d)), DiffFormatError) << d;
        // The first diff sets the same key, so composing has to work the list patch into that
        // value and meets the same malformed fields as applying does.
        EXPECT_THROW(DocumentDiff::compose(parse(R"({"l":{"t":"set","v":[]}})"), parse(d)), DiffFormatError) << d;
    }
    // Composing is stricter than applying here: an operation that is not an object throws, even
    // though the first diff has no entry for that key.
    EXPECT_THROW(DocumentDiff::compose(parse("{}"), parse(R"({"l":3})")), DiffFormatError);
}

TEST(DocumentDiff, ComposeFollowsTheFirstOperation)
{
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        const char* composed;
    };
    // What a list patch becomes depends on the first operation. Over a set it is worked into the
    // value: ids 2, 3 keep record 2, take 3 from "up" and lose 1. Over a del there are no old
    // records, so id 4, which has no record in "up", disappears. Over another list patch the
    // second "ids" stand; record 5 goes because they do not name it, record 2 is replaced in its
    // place and 6 is appended.
    const Case cases[] = {
        {"disjoint keys are a union", R"({"a":{"t":"del"}})", R"({"b":{"t":"set","v":1}})",
            R"({"a":{"t":"del"},"b":{"t":"set","v":1}})"},
        {"set replaces", R"({"a":{"t":"list","ids":[],"up":[]}})", R"({"a":{"t":"set","v":1}})",
            R"({"a":{"t":"set","v":1}})"},
        {"list over set patches the value", R"({"a":{"t":"set","v":[{"id":1},{"id":2,"v":0}]}})",
            R"({"a":{"t":"list","ids":[2,3],"up":[{"id":3}]}})", R"({"a":{"t":"set","v":[{"id":2,"v":0},{"id":3}]}})"},
        {"list over del keeps the new records", R"({"a":{"t":"del"}})", R"({"a":{"t":"list","ids":[3,4],"up":[{"id":3}]}})",
            R"({"a":{"t":"set","v":[{"id":3}]}})"},
        {"list over list: second wins, removed records go",
            R"({"a":{"t":"list","ids":[1,2,5],"up":[{"id":2,"v":1},{"id":5}]}})",
            R"({"a":{"t":"list","ids":[1,2,6],"up":[{"id":6},{"id":2,"v":2}]}})",
            R"({"a":{"t":"list","ids":[1,2,6],"up":[{"id":2,"v":2},{"id":6}]}})"},
        {"an unknown second operation changes nothing", R"({"a":{"t":"set","v":1}})", R"({"a":{"t":"what"}})",
            R"({"a":{"t":"set","v":1}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::write(DocumentDiff::compose(parse(c.first), parse(c.second))), c.composed) << c.name;
}

// ---- Properties on random documents --------------------------------------------------------------

// The diff written out plainly from its definition, comparing encoded text. Used as an oracle for
// the identity shortcuts and caches of the real one.
Value referenceDiff(const Value& from, const Value& to)
{
    // An id list holds only objects with a non-null id that is unique by its encoded text, so ids
    // 1 and 1.0 may stand side by side. An empty array qualifies, which is why going from an empty
    // list to records gives a list patch.
    auto isIdList = [](const Value& v) {
        if (!v.isArray())
            return false;
        std::set<std::string> seen;
        for (const Value& r : v.asArray()) {
            if (!r.isObject() || r["id"].isNull() || !seen.insert(json::write(r["id"])).second)
                return false;
        }
        return true;
    };
    std::vector<json::Member> out;
    // Adds at most one operation for a key. The order of the calls below fixes the order of
    // operations in the patch, and the tests compare that as text.
    auto visit = [&](const json::Key& k) {
        const Value* a = from.find(k);
        const Value* b = to.find(k);
        if (!b) {
            out.push_back({k, parse(R"({"t":"del"})")});
        } else if (!a) {
            out.push_back({k, Value::object({{"t", "set"}, {"v", *b}})});
        } else if (isIdList(*a) && isIdList(*b)) {
            // Maps the encoded id to the encoded record, so neither node identity nor any cache
            // has a part in the result.
            std::map<std::string, std::string> oldById;
            for (const Value& r : a->asArray())
                oldById[json::write(r["id"])] = json::write(r);
            json::Array ids, up;
            // Starts out false when the lengths differ. The short-circuit test in the loop then
            // never reads `a` at an index past its end.
            bool sameOrder = a->size() == b->size();
            for (std::size_t i = 0; i < b->size(); ++i) {
                const Value& r = b->at(i);
                ids.push_back(r["id"]);
                auto it = oldById.find(json::write(r["id"]));
                // A record goes into "up" if its id is new or its text differs from the old
                // record; a record that merely moved does not.
                if (it == oldById.end() || it->second != json::write(r))
                    up.push_back(r);
                if (sameOrder && json::write(a->at(i)["id"]) != json::write(r["id"]))
                    sameOrder = false;
            }
            // Going from ids 1, 2, 3 to 1, 3 leaves "up" empty, but the lengths differ, so a patch
            // is still written. With no record changed and the order kept, the key gets no
            // operation.
            if (!up.empty() || !sameOrder)
                out.push_back({k, Value::object({{"t", "list"}, {"ids", Value::array(ids)}, {"up", Value::array(up)}})});
        } else if (json::write(*a) != json::write(*b)) {
            out.push_back({k, Value::object({{"t", "set"}, {"v", *b}})});
        }
    };
    for (const auto& m : from.members())
        visit(m.key);
    // Keys that `from` also has were handled in the first loop; visiting them again would write
    // their operation twice.
    for (const auto& m : to.members())
        if (!from.contains(m.key))
            visit(m.key);
    return Value::object(std::move(out));
}

// Builds random documents and edited copies of them from one seeded generator. Values and ids come
// from small ranges on purpose of collision: equal values, repeated ids and near-equal pairs turn
// up often. Every draw advances the shared generator, so adding or reordering a draw changes all
// documents that follow.
class RandomDocuments {
public:
    // `extra` lengthens every list, so that long lists take the paths kept for them.
    explicit RandomDocuments(unsigned seed, int extra = 0) : rng_(seed), extra_(extra) {}

    // Returns 0 to n - 1, so n must be at least 1; callers check for empty containers first. The
    // same seed can give other values with another standard library, because the distribution's
    // algorithm is not fixed by the standard.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    Value scalar()
    {
        // Integers 0 to 2 meet the doubles 0.0 to 2.0 and -0.0, and objects meet their twins with
        // x and y in the other order. Such pairs are nearly equal but differ in encoded text,
        // which is what the diff goes by.
        switch (pick(8)) {
        case 0: return Value();
        case 1: return Value(pick(2) == 1);
        case 2: return Value(pick(3));
        case 3: return Value(static_cast<double>(pick(3)));
        case 4: return Value(-0.0);
        case 5: return Value(std::string(1, static_cast<char>('a' + pick(3))));
        case 6: return Value::object({{"x", pick(2)}, {"y", pick(2)}});
        default: return Value::object({{"y", pick(2)}, {"x", pick(2)}});
        }
    }

    Value id()
    {
        // A quarter of the ids are numbers and the rest strings such as "r7". The range grows with
        // the list length: 12 values for short lists, 92 when `extra_` is 40, so that long lists
        // still keep many distinct ids.
        if (pick(4) == 0)
            return Value(pick(12 + 2 * extra_));
        return Value("r" + std::to_string(pick(12 + 2 * extra_)));
    }

    Value record(const Value& recordId)
    {
        std::vector<json::Member> m{{"id", recordId}};
        if (pick(2))
            m.push_back({"title", scalar()});
        if (pick(2))
            m.push_back({"z", scalar()});
        return Value::object(std::move(m));
    }

    Value list()
    {
        json::Array items;
        // Gives `extra_` to `extra_` + 6 items, before any are filtered out. About one item in 25
        // is a scalar instead of a record, which keeps an unfiltered list from being an id list.
        const int n = pick(7) + extra_;
        for (int i = 0; i < n; ++i)
            items.push_back(pick(25) == 0 ? scalar() : record(id()));
        if (pick(3) == 0)
            return Value::array(std::move(items)); // may repeat ids: not an id list
        return Value::array(uniqueIds(std::move(items)));
    }

    Value value() { return pick(2) ? list() : scalar(); }

    Value document()
    {
        std::vector<json::Member> m;
        for (const char* k : {"lines", "stations", "a", "b", "c", "d"})
            if (pick(5))
                m.push_back({k, value()});
        return Value::object(std::move(m));
    }

    // A document made from `doc` by a few edits, sharing its unchanged nodes like a capture does.
    Value edit(const Value& doc)
    {
        std::vector<json::Member> m(doc.members().begin(), doc.members().end());
        const int edits = 1 + pick(3);
        for (int e = 0; e < edits; ++e) {
            // The test for empty comes first, so the draw of a member below has something to pick
            // from. The new key is one of k0 to k3 and may already be present; the pass at the end
            // merges such repeats.
            if (m.empty() || pick(6) == 0) {
                m.push_back({"k" + std::to_string(pick(4)), value()});
                continue;
            }
            // This reference points into `m` and is dead once the member is erased. The erase
            // works out the index from its address beforehand, and nothing uses it afterwards.
            auto& member = m[static_cast<std::size_t>(pick(static_cast<int>(m.size())))];
            switch (pick(5)) {
            case 0: m.erase(m.begin() + (&member - m.data())); break;
            case 1: member.value = value(); break;
            default: member.value = editList(member.value); break;
            }
        }
        if (pick(6) == 0 && m.size() > 1)
            std::rotate(m.begin(), m.begin() + 1, m.end()); // same entries, another key order
        if (pick(3) == 0)
            for (auto& member : m)
                if (member.value.isArray()) // a new list node over the same records, as a capture makes
                    member.value = Value::array(member.value.asArray());
        // Keep keys unique (a re-added key replaces the old one).
        std::vector<json::Member> unique;
        // A repeated key keeps the position of its first entry and takes the value of its last.
        for (auto& x : m) {
            auto it = std::find_if(unique.begin(), unique.end(), [&](const json::Member& u) { return u.key == x.key; });
            if (it == unique.end())
                unique.push_back(x);
            else
                it->value = x.value;
        }
        return Value::object(std::move(unique));
    }

private:
    // Makes one small change to a list and returns it as a new node whose untouched records are
    // the old ones. A value that is not an array is replaced by a fresh list, so the kind of value
    // changes too.
    Value editList(const Value& v)
    {
        if (!v.isArray())
            return list();
        json::Array items = v.asArray();
        switch (pick(5)) {
        case 0: // change one record
            if (!items.empty()) {
                auto& r = items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))];
                r = r.isObject() ? r.with("title", scalar()) : scalar();
            }
            break;
        case 1: // insert
            // The + 1 lets the new record land behind the last one and makes inserting into an
            // empty list valid. Its id may already be in the list.
            items.insert(items.begin() + pick(static_cast<int>(items.size()) + 1), record(id()));
            break;
        case 2: // remove
            if (!items.empty())
                items.erase(items.begin() + pick(static_cast<int>(items.size())));
            break;
        case 3: // move
            // Moves the first record to the drawn index. With a, b, c and a draw of 2 the rotated
            // range is the whole list and the result is b, c, a; a draw of 0 rotates a single
            // element and changes nothing.
            if (items.size() > 1)
                std::rotate(items.begin(), items.begin() + 1, items.begin() + pick(static_cast<int>(items.size())) + 1);
            break;
        default: // same content, new node for one record
            if (!items.empty()) {
                auto& r = items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))];
                // Writing and parsing gives an equal record in a different node, so a diff that
                // trusted node identity alone would report a change that is not there.
                r = json::parse(json::write(r));
            }
            break;
        }
        // One time in four the list stays unfiltered and may hold repeated ids, so a later diff
        // can see an id list turn into an ordinary list or back.
        return Value::array(pick(4) ? uniqueIds(std::move(items)) : std::move(items));
    }

    // Keeps the first record for each encoded id, in order, and drops items that are not objects.
    // The result can still hold one object without an id, because its id is not tested for null.
    static json::Array uniqueIds(json::Array items)
    {
        json::Array out;
        std::vector<std::string> seen;
        for (auto& r : items) {
            if (!r.isObject())
                continue;
            const std::string id = json::write(r["id"]);
            if (std::find(seen.begin(), seen.end(), id) != seen.end())
                continue;
            seen.push_back(id);
            out.push_back(r);
        }
        return out;
    }

    std::mt19937 rng_;
    int extra_ = 0;
};

// Walks chains of edits and checks every pair in both directions. A failed ASSERT leaves only this
// function, so callers should do nothing after it that relies on success.
void checkEditChains(RandomDocuments& gen)
{
    for (int round = 0; round < 300; ++round) {
        // A chain of edits exercises the shortcuts for shared nodes; an unrelated pair the slow paths.
        Value a = gen.document();
        for (int step = 0; step < 8; ++step) {
            const Value b = step == 7 ? gen.document() : gen.edit(a);
            // Running each pair backwards as well turns insertions into removals and new keys into
            // deleted ones without generating more documents.
            for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
                const Value d = DocumentDiff::diff(from, to);
                ASSERT_EQ(json::write(d), json::write(referenceDiff(from, to)))
                    << "from " << json::write(from) << "\nto " << json::write(to);
                // The two-way diff has to agree with the one-way diff forwards, and with the
                // reference run with swapped arguments backwards.
                const auto both = DocumentDiff::diffBothWays(from, to);
                ASSERT_EQ(json::write(both.forward), json::write(d));
                ASSERT_EQ(json::write(both.inverse), json::write(referenceDiff(to, from)));
                const Value applied = DocumentDiff::apply(from, d);
                ASSERT_TRUE(sameEntries(applied, to)) << "from " << json::write(from);
                // Even if the applied copy has its keys in another order than the target, nothing
                // may be left to change.
                ASSERT_EQ(DocumentDiff::diff(applied, to).size(), 0u);
            }
            // Continue from the applied copy, as the engine does after a restore.
            a = DocumentDiff::apply(a, DocumentDiff::diff(a, b));
        }
    }
}

TEST(DocumentDiffProperty, DiffMatchesItsDefinitionAndApplyReachesTheTarget)
{
    RandomDocuments gen(11);
    checkEditChains(gen);
}

// Lists long enough to be cached and recognised again when a capture rebuilds them.
TEST(DocumentDiffProperty, LongListsDiffLikeShortOnes)
{
    // With 40 extra items each generated list starts at 40 to 46 items, though filtering by id can
    // shorten it.
    RandomDocuments gen(13, 40);
    checkEditChains(gen);
}

// Several long lists that changed at once are walked on threads of their own: the result is the one the
// definition gives, whatever each list went through, and the memory serves the next diff as well.
TEST(DocumentDiffProperty, SeveralLongListsChangedAtOnce)
{
    std::mt19937 rng(5);
    const auto longList = [](const std::string& prefix, int n) {
        json::Array items;
        for (int i = 0; i < n; ++i)
            items.push_back(Value::object({{"id", prefix + std::to_string(i)}, {"v", i}}));
        return Value::array(std::move(items));
    };
    // Counts on across all calls, so each inserted record gets an id of its own: new0, new1 and so
    // on.
    int fresh = 0;
    const auto edit = [&](const Value& list, int kind) {
        json::Array items = list.asArray();
        // The modulus needs a list that is not empty; the lists start with thousands of records
        // and a call erases at most 30.
        const auto at = [&] { return static_cast<std::ptrdiff_t>(rng() % items.size()); };
        for (int k = 0; k < 30; ++k) {
            switch (kind) {
            case 0: items.erase(items.begin() + at()); break;
            case 1: items.insert(items.begin() + at(), Value::object({{"id", "new" + std::to_string(fresh++)}})); break;
            case 2: items[static_cast<std::size_t>(at())] = items[static_cast<std::size_t>(at())].with("v", "changed"); break;
            default: std::swap(items[static_cast<std::size_t>(at())], items[static_cast<std::size_t>(at())]); break;
            }
        }
        return Value::array(std::move(items));
    };
    Value a = Value::object({{"lines", longList("l", 4500)}, {"title", "x"}, {"segments", longList("s", 4600)},
                             {"nodes", longList("n", 5000)}, {"stations", longList("t", 4200)}});
    // One memory serves every round, both directions and the applying, so anything remembered
    // wrongly from an earlier list would show up as a mismatch later.
    DocumentDiff::Memory memory;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // The kinds of edit shift by one each round: round 0 erases from lines and inserts into
        // segments, round 1 inserts into lines. After four rounds each of these three lists has
        // gone through all four kinds.
        Value b = a.with("lines", edit(a["lines"], round % 4))
                      .with("segments", edit(a["segments"], (round + 1) % 4))
                      .with("nodes", edit(a["nodes"], (round + 2) % 4));
        // Stations change in rounds 1 and 3 only; in the other rounds both documents hold the same
        // node for them.
        if (round % 2)
            b = b.with("stations", edit(a["stations"], round % 4));
        for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
            const auto both = DocumentDiff::diffBothWays(from, to, &memory);
            ASSERT_EQ(json::write(both.forward), json::write(referenceDiff(from, to)));
            ASSERT_EQ(json::write(both.inverse), json::write(referenceDiff(to, from)));
            ASSERT_TRUE(sameEntries(DocumentDiff::apply(from, both.forward, &memory), to));
        }
        a = b;
    }
}

TEST(DocumentDiffProperty, ComposedDiffEqualsApplyingBothInTurn)
{
    RandomDocuments gen(23);
    for (int round = 0; round < 2000; ++round) {
        const Value a = gen.document();
        const Value b = round % 5 == 0 ? gen.document() : gen.edit(a);
        const Value d1 = DocumentDiff::diff(a, b);
        // The second diff starts from the applied document rather than from `b`, as its key order
        // may differ.
        const Value mid = DocumentDiff::apply(a, d1);
        const Value c = round % 7 == 0 ? gen.document() : gen.edit(mid);
        const Value d2 = DocumentDiff::diff(mid, c);
        const Value stepwise = DocumentDiff::apply(mid, d2);
        // The rule under test: applying the composed diff once must give the same entries as
        // applying d1 and then d2.
        const Value composed = DocumentDiff::apply(a, DocumentDiff::compose(d1, d2));
        ASSERT_TRUE(sameEntries(composed, stepwise))
            << "a " << json::write(a) << "\nd1 " << json::write(d1) << "\nd2 " << json::write(d2);
    }
}

// The compact form names only what changed, whatever the length of the list.
TEST(DocumentDiff, CompactedListPatchesNameOnlyWhatChanged)
{
    json::Array long_;
    for (int i = 0; i < 1000; ++i)
        long_.push_back(station("s" + std::to_string(i), "T"));
    const Value a = document(long_);
    struct Case {
        const char* name;
        std::function<void(json::Array&)> edit;
        const char* forward;
        const char* inverse;
    };
    // An edit patch lists removed ids in "del" and placed records in "at" as pairs of an id and
    // the id it follows, null meaning the front. Removing s10 is undone by placing its whole
    // record after s9. Moving s3 to the end places it after s999, and the inverse puts it back
    // after s2; "up" stays empty because the record itself is unchanged.
    const Case cases[] = {
        {"one record changed", [](json::Array& l) { l[500] = l[500].with("title", "U"); },
            R"({"t":"edit","up":[{"id":"s500","title":"U","position":{"dx":0.0,"dy":0.0}}]})",
            R"({"t":"edit","up":[{"id":"s500","title":"T","position":{"dx":0.0,"dy":0.0}}]})"},
        {"one record removed", [](json::Array& l) { l.erase(l.begin() + 10); },
            R"({"t":"edit","del":["s10"],"up":[]})",
            R"({"t":"edit","at":[["s10","s9"]],"up":[{"id":"s10","title":"T","position":{"dx":0.0,"dy":0.0}}]})"},
        {"one record added first", [](json::Array& l) { l.insert(l.begin(), station("n", "N")); },
            R"({"t":"edit","at":[["n",null]],"up":[{"id":"n","title":"N","position":{"dx":0.0,"dy":0.0}}]})",
            R"({"t":"edit","del":["n"],"up":[]})"},
        {"one record moved to the end", [](json::Array& l) { std::rotate(l.begin() + 3, l.begin() + 4, l.end()); },
            R"({"t":"edit","at":[["s3","s999"]],"up":[]})", R"({"t":"edit","at":[["s3","s2"]],"up":[]})"},
    };
    for (const Case& c : cases) {
        // A copy for each case, so that the edits do not add up.
        json::Array edited = long_;
        c.edit(edited);
        const Value b = a.with("stations", Value::array(edited));
        const auto both = DocumentDiff::diffBothWays(a, b);
        const auto compacted = DocumentDiff::compact(both.forward, both.inverse);
        EXPECT_EQ(json::write(compacted.forward["stations"]), c.forward) << c.name;
        EXPECT_EQ(json::write(compacted.inverse["stations"]), c.inverse) << c.name;
        EXPECT_TRUE(sameEntries(DocumentDiff::apply(a, compacted.forward), b)) << c.name;
        EXPECT_TRUE(sameEntries(DocumentDiff::apply(b, compacted.inverse), a)) << c.name;
    }
}

TEST(DocumentDiff, EditPatchesComposeWithEveryOtherForm)
{
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        const char* composed;
    };
    // The second row traced: ids 1, 2, 5 lose 1 and get 6 after 5, giving 2, 5, 6; in "up", record
    // 2 takes its newer version, 5 stays and 6 is added. In the last row record 3 was changed
    // first and then deleted, so its changed version must leave "up".
    const Case cases[] = {
        {"edit over set patches the value", R"({"a":{"t":"set","v":[{"id":1},{"id":2}]}})",
            R"({"a":{"t":"edit","del":[1],"at":[[3,2]],"up":[{"id":3}]}})", R"({"a":{"t":"set","v":[{"id":2},{"id":3}]}})"},
        {"edit over a whole id list gives the ids it leaves",
            R"({"a":{"t":"list","ids":[1,2,5],"up":[{"id":2,"v":1},{"id":5}]}})",
            R"({"a":{"t":"edit","del":[1],"at":[[6,5]],"up":[{"id":6},{"id":2,"v":2}]}})",
            R"({"a":{"t":"list","ids":[2,5,6],"up":[{"id":2,"v":2},{"id":5},{"id":6}]}})"},
        {"a whole id list over an edit", R"({"a":{"t":"edit","at":[[5,null]],"up":[{"id":5}]}})",
            R"({"a":{"t":"list","ids":[1,5],"up":[{"id":1,"v":1}]}})",
            R"({"a":{"t":"list","ids":[1,5],"up":[{"id":5},{"id":1,"v":1}]}})"},
        {"changes in place after a move", R"({"a":{"t":"edit","at":[[2,null]],"up":[{"id":2,"v":1}]}})",
            R"({"a":{"t":"edit","up":[{"id":2,"v":2},{"id":3,"v":2}]}})",
            R"({"a":{"t":"edit","at":[[2,null]],"up":[{"id":2,"v":2},{"id":3,"v":2}]}})"},
        {"a move after changes in place drops what it removes",
            R"({"a":{"t":"edit","up":[{"id":2,"v":1},{"id":3,"v":1}]}})",
            R"({"a":{"t":"edit","del":[3],"at":[[4,2]],"up":[{"id":4}]}})",
            R"({"a":{"t":"edit","del":[3],"at":[[4,2]],"up":[{"id":2,"v":1},{"id":4}]}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::write(DocumentDiff::compose(parse(c.first), parse(c.second))), c.composed) << c.name;
    // Where two moves land depends on records neither names.
    EXPECT_THROW(DocumentDiff::compose(parse(R"({"a":{"t":"edit","at":[[1,null]],"up":[]}})"),
                     parse(R"({"a":{"t":"edit","del":[2],"up":[]}})")),
        DiffFormatError);
}

TEST(DocumentDiff, MalformedEditPatchesAreErrors)
{
    // The wrong shapes are a number as "up", a number among its records, an object as "del", an
    // "at" entry with one element instead of two, and an "at" entry that is a plain string.
    for (const char* op : {R"({"t":"edit","up":3})", R"({"t":"edit","up":[1]})", R"({"t":"edit","del":{},"up":[]})",
             R"({"t":"edit","at":[["x"]],"up":[]})", R"({"t":"edit","at":["x"],"up":[]})"}) {
        const Value diff = Value::object({{"stations", parse(op)}});
        EXPECT_THROW(DocumentDiff::apply(document(threeStations()), diff), DiffFormatError) << op;
    }
    // Over a list it was not made from, an edit keeps what it does not name and places after what it finds.
    const Value moved = DocumentDiff::apply(document(threeStations()),
        parse(R"({"stations":{"t":"edit","del":["gone"],"at":[["s1","s3"],["n","absent"]],"up":[{"id":"n"}]}})"));
    // Traced: "gone" matches nothing, s1 moves behind s3, and n goes to the end because the record
    // it should follow is not in the list.
    json::Array ids;
    for (const Value& s : moved["stations"].asArray())
        ids.push_back(s["id"]);
    EXPECT_EQ(json::write(Value::array(ids)), R"(["s2","s3","s1","n"])");
}

// Compacted, both diffs of every change reach the same documents, and compose as the whole forms do
// unless both move records of one list.
TEST(DocumentDiffProperty, CompactedDiffsReachTheSameDocuments)
{
    for (const int length : {6, 40}) {
        RandomDocuments gen(29 + static_cast<unsigned>(length), length);
        // Counts the compositions that did not throw. Of 1500 rounds with three pairs each, 4500
        // in all, more than 3000 must succeed; without this floor the catch below could skip
        // nearly everything and the test would still pass.
        int composed = 0;
        for (int round = 0; round < 1500; ++round) {
            const Value a = gen.document();
            const Value b = round % 5 == 0 ? gen.document() : gen.edit(a);
            const auto ab = DocumentDiff::diffBothWays(a, b);
            const auto cab = DocumentDiff::compact(ab.forward, ab.inverse);
            ASSERT_TRUE(sameEntries(DocumentDiff::apply(a, cab.forward), b)) << "a " << json::write(a) << "\nb " << json::write(b);
            ASSERT_TRUE(sameEntries(DocumentDiff::apply(b, cab.inverse), a)) << "a " << json::write(a) << "\nb " << json::write(b);
            // If both directions used the same kind of operation for a key, neither compacted
            // patch may still carry "ids".
            for (const Value* d : {&cab.forward, &cab.inverse})
                for (const auto& m : d->members())
                    ASSERT_FALSE(m.value.contains("ids") && ab.forward[m.key]["t"] == ab.inverse[m.key]["t"])
                        << "a list patch with a counterpart keeps its whole id list";

            const Value c = round % 7 == 0 ? gen.document() : gen.edit(b);
            const auto bc = DocumentDiff::diffBothWays(b, c);
            const auto cbc = DocumentDiff::compact(bc.forward, bc.inverse);
            // The expected result comes from the uncompacted diff, so it does not depend on the
            // compact form being tested.
            const Value stepwise = DocumentDiff::apply(b, bc.forward);
            // Covers whole then compact, compact then whole, and compact twice. Two whole diffs in
            // a row have a test of their own above.
            for (const auto& [first, second] : {std::pair{ab.forward, cbc.forward}, std::pair{cab.forward, bc.forward},
                     std::pair{cab.forward, cbc.forward}}) {
                Value both;
                try {
                    both = DocumentDiff::compose(first, second);
                } catch (const DiffFormatError&) {
                    // Two patches that both move records of one list may be impossible to join, so
                    // a refusal is accepted here.
                    continue;
                }
                ++composed;
                ASSERT_TRUE(sameEntries(DocumentDiff::apply(a, both), stepwise))
                    << "a " << json::write(a) << "\nd1 " << json::write(first) << "\nd2 " << json::write(second);
            }
        }
        EXPECT_GT(composed, 3000);
    }
}

TEST(DocumentDiffProperty, RecordAddedThenRemovedOrChangedTwice)
{
    const Value a = document({station("s1", "A"), station("s2", "B")});
    const Value b = a.with("stations", Value::array({station("s1", "A1"), station("s2", "B"), station("s3", "C")}));
    const Value c = a.with("stations", Value::array({station("s1", "A2"), station("s2", "B")}));
    const Value composed = DocumentDiff::compose(DocumentDiff::diff(a, b), DocumentDiff::diff(b, c));
    // Record s1 appears once with its latest title A2, s3 leaves no trace because it was added and
    // then removed, and s2 stands only in "ids" because neither step changed it.
    EXPECT_EQ(json::write(composed["stations"]),
        R"({"t":"list","ids":["s1","s2"],"up":[{"id":"s1","title":"A2","position":{"dx":0.0,"dy":0.0}}]})");
    EXPECT_TRUE(sameEntries(DocumentDiff::apply(a, composed), c));
}

} // namespace
