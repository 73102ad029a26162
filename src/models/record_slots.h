#pragma once

// Following a list of shared immutable records from one document revision to the next. Records never
// change, so comparing pointers tells what an edit did: a walk over the two lists finds the records that
// left and joined, and whatever a structure derived from the unchanged ones stays valid.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vel {

// The records that left and joined a list. A record kept in both lists is a survivor; survivors keep
// their relative order (a record that moved within the list counts as leaving and joining).
struct RecordListChange {
    std::vector<std::size_t> removed; // positions in the old list, ascending
    std::vector<std::size_t> added;   // positions in the new list, ascending

    bool empty() const { return removed.empty() && added.empty(); }
    // Every change replaces a record at its own position: no survivor moved.
    bool inPlace() const { return removed == added; }
    // The first position at which the two lists may differ.
    std::size_t firstPosition(std::size_t newSize) const
    {
        std::size_t first = newSize;
        if (!removed.empty())
            first = std::min(first, removed.front());
        if (!added.empty())
            first = std::min(first, added.front());
        return first;
    }
};

// A pointer walk: equal stretches cost one comparison per record. Where the lists part, both are read
// ahead together until a record of one turns up in the other, so a changed stretch costs what it holds.
template <class T>
RecordListChange recordListChange(const std::vector<std::shared_ptr<T>>& before,
    const std::vector<std::shared_ptr<T>>& after)
{
    RecordListChange change;
    const std::size_t nb = before.size();
    const std::size_t na = after.size();
    std::size_t i = 0;
    std::size_t j = 0;
    std::unordered_map<const T*, std::size_t> aheadBefore;
    std::unordered_map<const T*, std::size_t> aheadAfter;
    auto leave = [&](std::size_t to) {
        for (; i < to; ++i)
            change.removed.push_back(i);
    };
    auto join = [&](std::size_t to) {
        for (; j < to; ++j)
            change.added.push_back(j);
    };
    while (i < nb && j < na) {
        // The equal stretch, with nothing but the two cursors in play.
        {
            const std::shared_ptr<T>* b = before.data() + i;
            const std::shared_ptr<T>* a = after.data() + j;
            const std::size_t limit = std::min(nb - i, na - j);
            std::size_t k = 0;
            while (k < limit && b[k].get() == a[k].get())
                ++k;
            i += k;
            j += k;
            if (k == limit)
                break;
        }
        // The usual edits: one record replaced, removed or inserted.
        if (i + 1 < nb && j + 1 < na && before[i + 1] == after[j + 1]) {
            leave(i + 1);
            join(j + 1);
            continue;
        }
        if (i + 1 < nb && before[i + 1] == after[j]) {
            leave(i + 1);
            continue;
        }
        if (j + 1 < na && before[i] == after[j + 1]) {
            join(j + 1);
            continue;
        }
        aheadBefore.clear();
        aheadAfter.clear();
        std::size_t meetBefore = nb;
        std::size_t meetAfter = na;
        for (std::size_t d = 0; i + d < nb || j + d < na; ++d) {
            if (i + d < nb) {
                const T* p = before[i + d].get();
                if (const auto found = aheadAfter.find(p); found != aheadAfter.end()) {
                    meetBefore = i + d;
                    meetAfter = found->second;
                    break;
                }
                aheadBefore.emplace(p, i + d);
            }
            if (j + d < na) {
                const T* q = after[j + d].get();
                if (const auto found = aheadBefore.find(q); found != aheadBefore.end()) {
                    meetBefore = found->second;
                    meetAfter = j + d;
                    break;
                }
                aheadAfter.emplace(q, j + d);
            }
        }
        leave(meetBefore);
        join(meetAfter);
    }
    leave(nb);
    join(na);
    return change;
}

// Brings `kept` (the list the change was measured from) to `list`: records replaced in place are assigned
// where they stand, and otherwise the survivors from the first change on are moved, not copied. Copying a
// whole list of shared records costs two atomic counts per record; this costs what changed.
template <class T>
void applyRecordListChange(std::vector<std::shared_ptr<T>>& kept, const std::vector<std::shared_ptr<T>>& list,
    const RecordListChange& change)
{
    if (change.inPlace()) {
        for (const std::size_t p : change.added)
            kept[p] = list[p];
        return;
    }
    const std::size_t first = change.firstPosition(list.size());
    std::vector<std::shared_ptr<T>> tail(std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(first)),
        std::make_move_iterator(kept.end()));
    kept.resize(first);
    kept.reserve(list.size());
    auto removed = std::lower_bound(change.removed.begin(), change.removed.end(), first);
    auto added = change.added.begin();
    std::size_t old = first;
    for (std::size_t q = first; q < list.size(); ++q) {
        if (added != change.added.end() && *added == q) {
            kept.push_back(list[q]);
            ++added;
            continue;
        }
        while (removed != change.removed.end() && *removed == old) {
            ++removed;
            ++old;
        }
        kept.push_back(std::move(tail[old - first]));
        ++old;
    }
}

// Stable numbers (slots) for the records of a list, following the list from revision to revision. A
// structure keyed by slot keeps its entries for the records that survive an edit; slots of records that
// left are reused. Holding the records keeps them alive, so an address is never taken for another record's.
template <class T>
class RecordSlots {
public:
    using Ptr = std::shared_ptr<T>;

    const std::vector<Ptr>& records() const { return records_; }
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    std::uint32_t slotAt(std::size_t position) const { return slotAt_[position]; }
    std::size_t positionOf(std::uint32_t slot) const { return positionOf_[slot]; }
    // One more than the highest slot in use or free.
    std::uint32_t slotCount() const { return static_cast<std::uint32_t>(positionOf_.size()); }

    RecordListChange changeTo(const std::vector<Ptr>& list) const { return recordListChange(records_, list); }

    // Takes `list` afresh: slot i for position i. onAdd(slot) runs for each, in list order.
    template <class OnAdd>
    void assign(const std::vector<Ptr>& list, OnAdd&& onAdd)
    {
        records_ = list;
        const auto n = static_cast<std::uint32_t>(list.size());
        slotAt_.resize(n);
        positionOf_.resize(n);
        free_.clear();
        for (std::uint32_t k = 0; k < n; ++k)
            slotAt_[k] = positionOf_[k] = k;
        for (std::uint32_t k = 0; k < n; ++k)
            onAdd(k);
    }

    // Brings the slots to `list`, given the change to it. onRemove(slot) runs for every record that left,
    // all before any onAdd(slot) for the records that joined; a joining record may reuse a freed slot.
    // Positions are current when onAdd runs.
    template <class OnRemove, class OnAdd>
    void apply(const std::vector<Ptr>& list, const RecordListChange& change, OnRemove&& onRemove, OnAdd&& onAdd)
    {
        for (const std::size_t p : change.removed) {
            const std::uint32_t slot = slotAt_[p];
            onRemove(slot);
            free_.push_back(slot);
        }
        std::vector<std::uint32_t> joined;
        joined.reserve(change.added.size());
        if (change.inPlace()) {
            for (const std::size_t p : change.added) {
                const std::uint32_t slot = takeSlot();
                slotAt_[p] = slot;
                positionOf_[slot] = p;
                records_[p] = list[p];
                joined.push_back(slot);
            }
        } else {
            // Survivors move up or down together; everything before the first change stays.
            const std::size_t first = change.firstPosition(list.size());
            std::vector<Ptr> oldRecords(std::make_move_iterator(records_.begin() + static_cast<std::ptrdiff_t>(first)),
                std::make_move_iterator(records_.end()));
            std::vector<std::uint32_t> oldSlots(slotAt_.begin() + static_cast<std::ptrdiff_t>(first), slotAt_.end());
            records_.resize(first);
            slotAt_.resize(first);
            records_.reserve(list.size());
            slotAt_.reserve(list.size());
            auto removed = std::lower_bound(change.removed.begin(), change.removed.end(), first);
            auto added = change.added.begin();
            std::size_t old = first;
            for (std::size_t q = first; q < list.size(); ++q) {
                std::uint32_t slot;
                if (added != change.added.end() && *added == q) {
                    slot = takeSlot();
                    records_.push_back(list[q]);
                    joined.push_back(slot);
                    ++added;
                } else {
                    while (removed != change.removed.end() && *removed == old) {
                        ++removed;
                        ++old;
                    }
                    slot = oldSlots[old - first];
                    records_.push_back(std::move(oldRecords[old - first]));
                    ++old;
                }
                slotAt_.push_back(slot);
                positionOf_[slot] = q;
            }
        }
        for (const std::uint32_t slot : joined)
            onAdd(slot);
    }

private:
    std::uint32_t takeSlot()
    {
        if (!free_.empty()) {
            const std::uint32_t slot = free_.back();
            free_.pop_back();
            return slot;
        }
        positionOf_.push_back(0);
        return static_cast<std::uint32_t>(positionOf_.size() - 1);
    }

    std::vector<Ptr> records_;
    std::vector<std::uint32_t> slotAt_;
    std::vector<std::uint32_t> positionOf_;
    std::vector<std::uint32_t> free_;
};

// Positions by id in a list of records, following the list (idOf(record) gives a record's id).
template <class T, class IdOf>
class RecordIdIndex {
public:
    void follow(const std::vector<std::shared_ptr<T>>& list)
    {
        const RecordListChange change = followed_ ? slots_.changeTo(list) : RecordListChange{};
        if (followed_ && change.removed.size() + change.added.size() <= list.size() / 2 + 16) {
            slots_.apply(list, change, [&](std::uint32_t slot) { remove(slot); }, [&](std::uint32_t slot) { add(slot); });
            return;
        }
        followed_ = true;
        ids_.clear();
        slots_.assign(list, [&](std::uint32_t slot) { add(slot); });
    }

    // Positions of the records with this id, ascending.
    std::vector<std::size_t> positionsOf(const std::string& id) const
    {
        std::vector<std::size_t> out;
        if (const auto it = ids_.find(id); it != ids_.end()) {
            for (const std::uint32_t slot : it->second)
                out.push_back(slots_.positionOf(slot));
            std::sort(out.begin(), out.end());
        }
        return out;
    }

private:
    const std::shared_ptr<T>& recordAt(std::uint32_t slot) const { return slots_.records()[slots_.positionOf(slot)]; }
    void add(std::uint32_t slot)
    {
        if (const auto& record = recordAt(slot))
            ids_[IdOf{}(*record)].push_back(slot);
    }
    void remove(std::uint32_t slot)
    {
        const auto& record = recordAt(slot);
        if (!record)
            return;
        const auto it = ids_.find(IdOf{}(*record));
        if (it == ids_.end())
            return;
        it->second.erase(std::find(it->second.begin(), it->second.end(), slot));
        if (it->second.empty())
            ids_.erase(it);
    }

    bool followed_ = false;
    RecordSlots<T> slots_;
    std::unordered_map<std::string, std::vector<std::uint32_t>> ids_;
};

} // namespace vel
