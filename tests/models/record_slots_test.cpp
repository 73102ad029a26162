/*
 * Tests the comparison of two record lists and the slot numbers that stay with records while their
 * positions shift. Records count as the same when their pointers are equal, whatever character
 * they hold. The first test compares fixed lists with expected positions; the second applies
 * hundreds of random edits to one RecordSlots and mirrors its callbacks in a map. For each edit,
 * changeTo reports the difference first and apply then carries it out.
 */
#include "models/record_slots.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

using namespace vel;

namespace {

using Record = std::shared_ptr<const char>;

// Lists written as letters: one record per letter, shared between the lists of a case.
struct Letters {
    // Kept across calls, so an A in the before list and an A in the after list are one and the
    // same pointer. A fresh Letters for each case keeps the cases apart.
    std::map<char, Record> records;
    std::vector<Record> list(const std::string& text)
    {
        std::vector<Record> out;
        for (const char c : text) {
            auto& r = records[c];
            if (!r)
                r = std::make_shared<const char>(c);
            out.push_back(r);
        }
        return out;
    }
};

// Positions in gone refer to the list as passed in; looking them up in a set avoids the shifting
// that erasing one by one would cause.
std::vector<Record> survivors(const std::vector<Record>& list, const std::vector<std::size_t>& gone)
{
    std::vector<Record> out;
    std::set<std::size_t> skip(gone.begin(), gone.end());
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!skip.count(i))
            out.push_back(list[i]);
    return out;
}

// Positions in removed count in the before list, those in added count in the after list.
struct ChangeCase {
    const char* name;
    std::string before;
    std::string after;
    std::vector<std::size_t> removed;
    std::vector<std::size_t> added;
};

// Puts 26 letters between A and BC, so the added positions are 1 to 26.
std::string longInsert()
{
    std::string s = "A";
    for (char c = 'a'; c <= 'z'; ++c)
        s += c;
    return s + "BC";
}

TEST(RecordListChange, FindsWhatLeftAndJoined)
{
    std::vector<std::size_t> inserted;
    for (std::size_t i = 1; i <= 26; ++i)
        inserted.push_back(i);
    // A move has no entry of its own. Going from ABCDE to ACDBE, B is removed at 1 and added at 3,
    // while A, C, D and E survive in order.
    const ChangeCase cases[] = {
        {"unchanged", "ABC", "ABC", {}, {}},
        {"one replaced", "ABC", "AXC", {1}, {1}},
        {"first removed", "ABC", "BC", {0}, {}},
        {"last removed", "ABC", "AB", {2}, {}},
        {"inserted in the middle", "ABC", "AXBC", {}, {1}},
        {"appended", "ABC", "ABCX", {}, {3}},
        {"moved within the list", "ABCDE", "ACDBE", {1}, {3}},
        {"scattered replacements", "ABCDEF", "AXCYEZ", {1, 3, 5}, {1, 3, 5}},
        {"two removed together", "ABCDEF", "ABEF", {2, 3}, {}},
        {"a stretch replaced by a longer one", "ABCDE", "AXYZE", {1, 2, 3}, {1, 2, 3}},
        {"everything new", "ABC", "XYZ", {0, 1, 2}, {0, 1, 2}},
        {"a record listed twice loses one", "AAB", "AB", {1}, {}},
        {"from empty", "", "AB", {}, {0, 1}},
        {"to empty", "AB", "", {0, 1}, {}},
        {"a long insertion", "ABC", longInsert(), {}, inserted},
        {"ends swapped", "ABCD", "DBCA", {0, 3}, {0, 3}},
    };
    for (const ChangeCase& c : cases) {
        Letters letters;
        const auto before = letters.list(c.before);
        const auto after = letters.list(c.after);
        const RecordListChange change = recordListChange(before, after);
        EXPECT_EQ(change.removed, c.removed) << c.name;
        EXPECT_EQ(change.added, c.added) << c.name;
        // What remains on both sides must be the same records in the same order, or slots could
        // not simply be carried over.
        EXPECT_EQ(survivors(before, change.removed), survivors(after, change.added)) << c.name;
    }
}

// Random edits and the slots that follow them: every survivor keeps its slot, every position maps to
// its slot and back, and exactly the records that left and joined are reported.
TEST(RecordSlots, FollowRandomEdits)
{
    std::mt19937 rng(17);
    // Gives 0 to n - 1, so n must not be zero; that is why the edits below check for an empty list
    // or pass size() + 1.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    int serial = 0;
    // Letters repeat after 26 records, but each call makes a new pointer and therefore a new
    // record.
    auto fresh = [&] { return std::make_shared<const char>(static_cast<char>('a' + serial++ % 26)); };
    std::vector<Record> list;
    for (int i = 0; i < 40; ++i)
        list.push_back(fresh());
    RecordSlots<const char> recordSlots;
    std::map<std::uint32_t, Record> held; // slot -> record, as a consumer keeps it
    // On the first fill, slots equal positions, which is why list[slot] finds the right record
    // here; later steps must go through positionOf.
    recordSlots.assign(list, [&](std::uint32_t slot) { held[slot] = list[slot]; });
    std::vector<std::vector<Record>> earlier{list};
    for (int step = 0; step < 400; ++step) {
        std::vector<Record> next = list;
        switch (pick(7)) {
        case 0: next.insert(next.begin() + static_cast<std::ptrdiff_t>(pick(next.size() + 1)), fresh()); break;
        case 1:
            if (!next.empty())
                next.erase(next.begin() + static_cast<std::ptrdiff_t>(pick(next.size())));
            break;
        case 2:
            // Replaces each record with a chance of one in six, giving scattered changes in one
            // step.
            for (auto& r : next)
                if (pick(6) == 0)
                    r = fresh();
            break;
        case 3:
            if (next.size() > 1) {
                const std::size_t from = pick(next.size());
                const Record r = next[from];
                next.erase(next.begin() + static_cast<std::ptrdiff_t>(from));
                next.insert(next.begin() + static_cast<std::ptrdiff_t>(pick(next.size() + 1)), r);
            }
            break;
        case 4: next = earlier[pick(earlier.size())]; break; // undo or redo to any earlier list
        case 5:
            if (!next.empty())
                next.push_back(next[pick(next.size())]); // a record listed twice
            break;
        default: next.push_back(fresh()); break;
        }
        const RecordListChange change = recordSlots.changeTo(next);
        ASSERT_EQ(survivors(list, change.removed), survivors(next, change.added)) << "step " << step;
        std::map<std::uint32_t, Record> kept = held;
        std::set<std::uint32_t> removedSlots;
        // Slots must be collected before apply, while slotAt still answers for the old list.
        for (const std::size_t p : change.removed)
            removedSlots.insert(recordSlots.slotAt(p));
        std::size_t joined = 0;
        recordSlots.apply(next, change, [&](std::uint32_t slot) {
                ASSERT_TRUE(removedSlots.count(slot));
                ASSERT_EQ(held.erase(slot), 1u);
            },
            [&](std::uint32_t slot) {
                // A slot may be handed out again in the same step, but only after the removal
                // callback has released it.
                ASSERT_FALSE(held.count(slot)) << "slot " << slot << " still in use";
                // Works because positionOf already answers for the new list while this callback
                // runs.
                held[slot] = next[recordSlots.positionOf(slot)];
                ++joined;
            });
        ASSERT_EQ(joined, change.added.size());
        ASSERT_EQ(recordSlots.records(), next);
        for (std::size_t p = 0; p < next.size(); ++p) {
            const std::uint32_t slot = recordSlots.slotAt(p);
            ASSERT_EQ(recordSlots.positionOf(slot), p);
            ASSERT_EQ(held.at(slot), next[p]) << "step " << step << " position " << p;
        }
        for (const auto& [slot, record] : kept) {
            // Surviving slots are compared with the copy taken before apply, so a survivor that
            // was moved to another slot would show up.
            if (!removedSlots.count(slot)) {
                ASSERT_EQ(held.at(slot), record) << "a survivor changed slot";
            }
        }
        list = std::move(next);
        earlier.push_back(list);
    }
}

} // namespace
