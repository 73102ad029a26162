/*
 * Checks that a chain of document checkpoints gives back what was stored while holding only the
 * newest document whole and the others as differences. The tests keep a plain list of the expected
 * documents beside the chain, make the same change to both, and compare them with expectSame, by
 * JSON text and by whether records are the same nodes. Differences are packed by the caller: the
 * chain hands them out, and the packed form is put back in place of the original. Later tests
 * replace, insert and drop versions, and link up documents that were parsed separately.
 */
#include "history/checkpoint_chain.h"
#include "history_test_support.h"
#include "json/parse.h"
#include "json/write.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vel;
using json::Array;
using json::Value;
using vel::testing::station;

namespace {

// The ids and titles run with the index and the first coordinate equals it, so a record that ends
// up in the wrong place shows in the text.
Value longDocument(std::size_t count)
{
    Array stations;
    for (std::size_t i = 0; i < count; ++i)
        stations.push_back(station("s" + std::to_string(i), "Station " + std::to_string(i), double(i), 0.0));
    return vel::testing::document(std::move(stations));
}

// Changes a copy of the list and builds a new document around it, leaving the given one as it was.
// Records the change does not touch stay the same nodes, and that sharing is what the chain's
// differences rest on.
Value withStations(const Value& document, const std::function<void(Array&)>& change)
{
    Array list = document["stations"].asArray();
    change(list);
    return document.with("stations", Value::array(std::move(list)));
}

// Does in one go, on this thread, what a caller may spread out: takes the differences still
// waiting and swaps each for its packed form.
void packAll(CheckpointChain& chain)
{
    for (const auto& delta : chain.deltasToPack())
        chain.replaceDelta(delta, CheckpointChain::packed(*delta));
}

// The documents as stored: same text, and records the chain kept are the very nodes it was given (packed,
// at least those that every newer document holds in the same place).
void expectSame(const std::vector<CommandCheckpoint>& got, const std::vector<CommandCheckpoint>& stored, const char* name,
    bool packed = false)
{
    // The loops below index both lists with the same number, so a different count has to stop the
    // comparison here.
    ASSERT_EQ(got.size(), stored.size()) << name;
    // True when all later documents hold the same node at the same index. For the newest there is
    // no later one, so it is always true. A record inserted at the front moves the rest by one, so
    // older documents lose the claim for them.
    const auto heldOnwards = [&](std::size_t k, std::size_t i) {
        const Value& record = stored[k].document["stations"].at(i);
        for (std::size_t j = k + 1; j < stored.size(); ++j)
            if (!stored[j].document["stations"].at(i).sameAs(record))
                return false;
        return true;
    };
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].version, stored[k].version) << name;
        EXPECT_EQ(json::write(got[k].document), json::write(stored[k].document)) << name << " at " << stored[k].version;
        const Value* a = got[k].document.find("stations");
        const Value* b = stored[k].document.find("stations");
        // Nodes can only be paired by index when both lists have the same length. The text
        // comparison above has already covered the content.
        if (!a || !b || !a->isArray() || !b->isArray() || a->size() != b->size())
            continue;
        for (std::size_t i = 0; i < a->size(); ++i) {
            const bool kept = !packed || heldOnwards(k, i);
            if (kept) {
                ASSERT_TRUE(a->at(i).sameAs(b->at(i))) << name << ": record " << i << " of " << stored[k].version;
            }
        }
    }
}

} // namespace

// Each edit makes the next document from the one before; the chain must give every document back exactly,
// holding only the newest whole where the documents share their records.
TEST(CheckpointChain, GivesBackEveryDocumentExactly)
{
    struct Case {
        const char* name;
        std::function<Value(const Value&)> edit;
        bool sharesRecords = true;
    };
    const Case cases[] = {
        {"a record replaced", [](const Value& d) {
             // The cases run on from one another, three steps each. Starting from 200 records,
             // this and the next case leave the count alone, so their fixed indexes are in range.
             return withStations(d, [](Array& l) { l[37] = l[37].with("title", "Renamed"); });
         }},
        {"ten records side by side replaced", [](const Value& d) {
             return withStations(d, [](Array& l) {
                 for (std::size_t i = 100; i < 110; ++i)
                     l[i] = l[i].with("title", l[i]["title"].asString() + "'");
             });
         }},
        {"records added first, in the middle and last", [](const Value& d) {
             // Three records more per step: 200 grows to 209 over the three steps.
             return withStations(d, [](Array& l) {
                 l.insert(l.begin(), station("a", "A"));
                 l.insert(l.begin() + 50, station("b", "B"));
                 l.push_back(station("c", "C"));
             });
         }},
        {"records removed", [](const Value& d) {
             // Eleven records fewer per step: 209 falls to 176. The second erase needs at least 70
             // records left after the first, which holds throughout.
             return withStations(d, [](Array& l) {
                 l.erase(l.begin());
                 l.erase(l.begin() + 60, l.begin() + 70);
             });
         }},
        {"a record moved far", [](const Value& d) {
             return withStations(d, [](Array& l) {
                 // Copied before the erase, which would leave a reference into the list dangling.
                 const Value moved = l[3];
                 l.erase(l.begin() + 3);
                 l.push_back(moved);
             });
         }},
        {"the list reversed", [](const Value& d) {
             // Run three times, so the list is left reversed for the cases that follow.
             return withStations(d, [](Array& l) { std::reverse(l.begin(), l.end()); });
         }},
        {"scalars and a nested value changed", [](const Value& d) {
             // Negative zero must keep its sign in the text. The second and third steps give an
             // equal document with a newly parsed nested value.
             return d.with("showGrid", false).with("canvasWidth", -0.0).with("metroLines", json::parse(R"([{"id":0,"x":[1,2]}])"));
         }},
        {"a key removed", [](const Value& d) { return d.without("activeLineId"); }},
        {"a key added", [](const Value& d) { return d.with("extra", json::parse(R"({"a":[1.0,1]})")); }},
        {"keys in another order", [](const Value& d) {
             std::vector<json::Member> members(d.members().begin(), d.members().end());
             std::reverse(members.begin(), members.end());
             return Value::objectWithUniqueKeys(std::move(members));
         }},
        {"the list emptied", [](const Value& d) { return d.with("stations", Value::array({})); }},
        {"a list that is not a list any more", [](const Value& d) { return d.with("lines", "none"); }},
    };
    Value document = longDocument(200);
    std::vector<CommandCheckpoint> stored;
    // One chain keeps its differences unpacked; the other is packed after each store, so new
    // differences are made on top of packed ones.
    CheckpointChain chain, packed;
    for (const Case& c : cases) {
        for (int step = 0; step < 3; ++step) {
            document = c.edit(document);
            // Versions go 50, 100, 150 and so on; twelve cases of three steps end at 1800.
            stored.push_back({static_cast<std::int64_t>(stored.size() + 1) * 50, document});
            chain.store(stored.back().version, document);
            expectSame(chain.documents(), stored, c.name);
            packed.store(stored.back().version, document);
            packAll(packed);
            expectSame(packed.documents(), stored, c.name, true);
        }
    }
    EXPECT_EQ(chain.wholeCount(), 1u) << "only the newest is held whole";
    EXPECT_EQ(packed.wholeCount(), 1u);
    EXPECT_TRUE(packed.deltasToPack().empty()) << "each difference handed out once";
}

TEST(CheckpointChain, ReplacesInsertsAndDropsInTheMiddle)
{
    std::vector<CommandCheckpoint> stored;
    Value document = longDocument(100);
    CheckpointChain chain;
    for (std::int64_t v = 50; v <= 300; v += 50) {
        // Each version renames a record of its own: version 50 changes index 5, version 300
        // changes index 30.
        document = withStations(document, [v](Array& l) { l[v / 10] = l[v / 10].with("title", "v" + std::to_string(v)); });
        stored.push_back({v, document});
        chain.store(v, document);
    }
    // A version reached again after undo replaces its document; one not kept yet goes in its place.
    stored[2].document = withStations(stored[2].document, [](Array& l) { l.erase(l.begin() + 5); });
    // 150 is the third version, index 2 in the expected list. Its neighbours on both sides must
    // still come back unchanged although the document between them is new.
    chain.store(150, stored[2].document);
    expectSame(chain.documents(), stored, "replaced");
    const Value between = withStations(stored[3].document, [](Array& l) { l.push_back(station("x", "X")); });
    // Index 4 lies between 200 and 250, so version 225 lands in order although it is stored last.
    stored.insert(stored.begin() + 4, {225, between});
    chain.store(225, between);
    expectSame(chain.documents(), stored, "inserted");
    // The newest is the one document held whole, so replacing it also changes what the older ones
    // are worked out from.
    stored.back().document = stored.back().document.with("showGrid", false);
    chain.store(300, stored.back().document);
    expectSame(chain.documents(), stored, "newest replaced");

    packAll(chain);
    expectSame(chain.documents(), stored, "packed", true);
    // The bound itself is kept: 50 and 100 go and 150 stays, so two entries leave the expected
    // list.
    chain.dropBelow(150);
    stored.erase(stored.begin(), stored.begin() + 2);
    expectSame(chain.documents(), stored, "oldest dropped", true);
    EXPECT_EQ(chain.wholeCount(), 1u);

    // A file may list its checkpoints in any order; dropping keeps the order of the rest.
    CheckpointChain unordered;
    // After the erase above, the expected list holds versions 150, 200, 225, 250 and 300. Two of
    // its documents are reused here under other version numbers; only the order and the bound
    // matter. 100 goes from the middle, and 300 stays ahead of 250.
    unordered.assign({{300, stored[3].document}, {100, longDocument(3)}, {250, stored[2].document}});
    unordered.dropBelow(200);
    expectSame(unordered.documents(), {{300, stored[3].document}, {250, stored[2].document}}, "unordered");
}

// Documents read from a file share no nodes: made to share them with the open document (and each with the
// next newer one), they are held by difference and still written as they were read.
TEST(CheckpointChain, DocumentsReadApartShareTheOpenDocumentsRecords)
{
    const Value open = longDocument(300);
    // With index 10 taken out, later records sit one place lower than in the open document, so
    // index 150 here is index 151 there.
    const Value older = withStations(open, [](Array& l) {
        l.erase(l.begin() + 10);
        l[20] = l[20].with("title", "Older");
    });
    // The added record exists in neither newer document, so it has nothing to share with.
    const Value oldest = withStations(older, [](Array& l) { l.push_back(station("gone", "Gone")); });
    // Writing and parsing again gives equal text made of new nodes, as when a file is read.
    const auto reread = [](const Value& v) { return json::parse(json::write(v)); };
    const std::vector<CommandCheckpoint> read{{50, reread(oldest)}, {100, reread(older)}, {150, reread(open)}};

    const CheckpointChain chain = CheckpointChain::sharingNodesWith(read, open);
    const std::vector<CommandCheckpoint> got = chain.documents();
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(json::write(got[k].document), json::write(read[k].document)) << read[k].version;
    EXPECT_TRUE(got[2].document["stations"].sameAs(open["stations"])) << "the newest equals the open document";
    // The oldest shares records with the open document as well, although a different document lies
    // between them.
    EXPECT_TRUE(got[0].document["stations"].at(0).sameAs(open["stations"].at(0)));
    // Sharing is found across the shift made by the removed record, not only at equal indexes.
    EXPECT_TRUE(got[1].document["stations"].at(150).sameAs(open["stations"].at(151)));
    EXPECT_EQ(chain.wholeCount(), 1u);
}
