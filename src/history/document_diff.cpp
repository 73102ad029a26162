#include "history/document_diff.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vel {

using json::Array;
using json::Member;
using json::Value;

namespace {

std::span<const Member> membersOf(const Value& value)
{
    return value.isObject() ? value.members() : std::span<const Member>();
}

// The record's "id" when it is an object with a non-null "id"; records usually start with it.
const Value* recordId(const Value& record)
{
    if (!record.isObject())
        return nullptr;
    for (const Member& m : record.members())
        if (m.key == "id")
            return m.value.isNull() ? nullptr : &m.value;
    return nullptr;
}

// Open-addressing table from an id to its position in an array of ids; a repeated id maps to its
// last position. The array must outlive the table.
class IdTable {
public:
    explicit IdTable(const Array& ids) : ids_(&ids)
    {
        std::size_t capacity = 8;
        while (capacity < ids.size() * 2)
            capacity <<= 1;
        shift_ = 64 - std::countr_zero(capacity);
        mask_ = capacity - 1;
        slots_.assign(capacity, 0);
        for (std::uint32_t i = 0; i < ids.size(); ++i)
            insert(i);
    }

    std::optional<std::uint32_t> find(const Value& id) const
    {
        const std::uint64_t h = id.hash();
        for (std::size_t s = slotFor(h);; s = (s + 1) & mask_) {
            const std::uint32_t entry = slots_[s];
            if (entry == 0)
                return std::nullopt;
            const Value& key = (*ids_)[entry - 1];
            if (key.hash() == h && key == id)
                return entry - 1;
        }
    }

    bool hasDuplicates() const { return duplicates_; }

private:
    std::size_t slotFor(std::uint64_t h) const { return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> shift_); }

    void insert(std::uint32_t index)
    {
        const Value& id = (*ids_)[index];
        const std::uint64_t h = id.hash();
        for (std::size_t s = slotFor(h);; s = (s + 1) & mask_) {
            const std::uint32_t entry = slots_[s];
            if (entry == 0) {
                slots_[s] = index + 1;
                return;
            }
            const Value& key = (*ids_)[entry - 1];
            if (key.hash() == h && key == id) {
                slots_[s] = index + 1;
                duplicates_ = true;
                return;
            }
        }
    }

    const Array* ids_;
    std::vector<std::uint32_t> slots_;
    std::size_t mask_ = 0;
    int shift_ = 0;
    bool duplicates_ = false;
};

// The ids of an id list in list order. The lookup table is built on first use: a list whose ids
// match a known list position by position shares that list's index and never needs its own.
class IdIndex {
public:
    explicit IdIndex(Value idArray) : ids(std::move(idArray)) {}
    IdIndex(Value idArray, IdTable builtTable) : ids(std::move(idArray)), table_(std::move(builtTable)) {}

    // Built on first use; lists of one diff may be walked on several threads.
    const IdTable& table() const
    {
        std::call_once(built_, [this] {
            if (!table_)
                table_.emplace(ids.asArray());
        });
        return *table_;
    }

    Value ids;

private:
    mutable std::optional<IdTable> table_;
    mutable std::once_flag built_;
};

// An id list and its index: index->ids.at(i) is the id of list.at(i).
struct ListInfo {
    Value list;
    std::shared_ptr<const IdIndex> index;
};

// True when `list` holds, position by position, either the same node as `known` or a record with
// the same id: then it has the same ids in the same order. A pointer walk; ids are compared only
// where the nodes differ.
bool sameIdsInPlace(const Array& known, const Array& knownIds, const Array& list)
{
    if (known.size() != list.size())
        return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].sameAs(known[i]))
            continue;
        const Value* id = recordId(list[i]);
        if (!id || !(*id == knownIds[i]))
            return false;
    }
    return true;
}

// Recently seen id lists by node identity. An edit diffs the list it just made against the one of
// the previous edit, so the previous list's index is nearly always here; a capture that rebuilt an
// unchanged list over the same records is recognised by a pointer walk. Holding the list keeps its
// node alive, so an address is never mistaken for another list's.
class InfoCache {
public:
    std::shared_ptr<const ListInfo> find(const Value& list)
    {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i] && entries_[i]->list.sameAs(list)) {
                promote(i);
                return entries_[0];
            }
        return nullptr;
    }

    // A cached list with the same ids in the same order as `list` (see sameIdsInPlace). Lists that
    // share the sampled nodes are tried first: lists of other keys may carry the same ids in other
    // records, and telling them apart costs an id comparison per record.
    std::shared_ptr<const IdIndex> findIndexInPlace(const Value& list) const
    {
        const Array& items = list.asArray();
        const std::size_t n = items.size();
        if (n == 0)
            return nullptr;
        const std::size_t samples[] = {0, n / 2, n - 1};
        const auto sameIdAt = [&](const ListInfo& e, std::size_t i) {
            if (items[i].sameAs(e.list.asArray()[i]))
                return true;
            const Value* id = recordId(items[i]);
            return id && *id == e.index->ids.asArray()[i];
        };
        const auto sameNodeAt = [&](const ListInfo& e, std::size_t i) { return items[i].sameAs(e.list.asArray()[i]); };
        int walks = 0;
        for (const bool byNode : {true, false}) {
            for (const auto& e : entries_) {
                if (!e || e->list.size() != n)
                    continue;
                const bool candidate = std::all_of(std::begin(samples), std::end(samples),
                    [&](std::size_t i) { return byNode ? sameNodeAt(*e, i) : sameIdAt(*e, i); });
                if (!candidate)
                    continue;
                if (sameIdsInPlace(e->list.asArray(), e->index->ids.asArray(), items))
                    return e->index;
                if (++walks == 3)
                    return nullptr;
            }
        }
        return nullptr;
    }

    std::shared_ptr<const IdIndex> findIndexByIds(const Value& ids) const
    {
        for (const auto& e : entries_)
            if (e && e->index->ids.sameAs(ids))
                return e->index;
        return nullptr;
    }

    void put(std::shared_ptr<const ListInfo> info)
    {
        std::rotate(entries_.begin(), entries_.end() - 1, entries_.end());
        entries_[0] = std::move(info);
        // Each entry holds a list of the document: beyond the newest few, long lists are let go once the
        // entries hold this many records together, so the memory kept for a big map stays small.
        std::size_t held = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!entries_[i])
                continue;
            held += entries_[i]->list.size();
            if (i >= kAlwaysKept && held > kHeldRecords)
                entries_[i] = nullptr;
        }
    }

    // What another cache learnt, as the newest entries.
    void absorb(const InfoCache& other)
    {
        for (auto it = other.entries_.rbegin(); it != other.entries_.rend(); ++it) {
            if (*it)
                put(*it);
        }
    }

private:
    void promote(std::size_t i)
    {
        std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
            entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }

    // Each entry may keep an old list and its records alive; enough for the lists of a few commands.
    static constexpr std::size_t kAlwaysKept = 8;
    static constexpr std::size_t kHeldRecords = 100000;
    std::array<std::shared_ptr<const ListInfo>, 32> entries_;
};

std::shared_ptr<const ListInfo> remember(InfoCache& cache, const Value& list, std::shared_ptr<const IdIndex> index)
{
    auto info = std::make_shared<const ListInfo>(ListInfo{list, std::move(index)});
    cache.put(info);
    return info;
}

// Full check of a list; null when it is not an id list.
std::shared_ptr<const ListInfo> computeInfo(InfoCache& cache, const Value& list)
{
    const Array& items = list.asArray();
    Array ids;
    ids.reserve(items.size());
    for (const Value& record : items) {
        const Value* id = recordId(record);
        if (!id)
            return nullptr;
        ids.push_back(*id);
    }
    Value idArray = Value::array(std::move(ids));
    IdTable table(idArray.asArray());
    if (table.hasDuplicates())
        return nullptr;
    return remember(cache, list, std::make_shared<const IdIndex>(std::move(idArray), std::move(table)));
}

std::shared_ptr<const ListInfo> infoFor(InfoCache& cache, const Value& list)
{
    if (auto hit = cache.find(list))
        return hit;
    if (auto index = cache.findIndexInPlace(list))
        return remember(cache, list, std::move(index));
    return computeInfo(cache, list);
}

const Value& delOp()
{
    static const Value op = Value::objectWithUniqueKeys({{"t", "del"}});
    return op;
}

Value setOp(Value v) { return Value::objectWithUniqueKeys({{"t", "set"}, {"v", std::move(v)}}); }

Value listOp(Value ids, Value up)
{
    return Value::objectWithUniqueKeys({{"t", "list"}, {"ids", std::move(ids)}, {"up", std::move(up)}});
}

Value editOp(Array del, Array at, Value up)
{
    std::vector<Member> members{{"t", "edit"}};
    if (!del.empty())
        members.push_back({"del", Value::array(std::move(del))});
    if (!at.empty())
        members.push_back({"at", Value::array(std::move(at))});
    members.push_back({"up", std::move(up)});
    return Value::objectWithUniqueKeys(std::move(members));
}

// The edit that turns a list with the ids `from` into one with the ids `to`, with the records `up`; nothing
// when either repeats an id (only a whole id list says that). Records kept in their order are the longest
// run of `to` found in `from` in increasing order; every other record of `to` is placed after its
// predecessor, so a move costs one entry, not the list.
std::optional<Value> editBetween(const Value& from, const Value& to, const Value& up)
{
    if (from.sameAs(to))
        return editOp({}, {}, up);
    const Array& a = from.asArray();
    const Array& b = to.asArray();
    const IdTable inA(a), inB(b);
    if (inA.hasDuplicates() || inB.hasDuplicates())
        return std::nullopt;
    if (a.size() == b.size() && from == to)
        return editOp({}, {}, up);
    Array del;
    for (const Value& id : a)
        if (!inB.find(id))
            del.push_back(id);
    // Longest increasing run of old positions along `to` (patience sorting, kept by index into `to`).
    std::vector<std::uint32_t> posInA(b.size(), std::numeric_limits<std::uint32_t>::max());
    for (std::size_t j = 0; j < b.size(); ++j)
        if (const auto p = inA.find(b[j]))
            posInA[j] = *p;
    std::vector<std::uint32_t> tails;
    std::vector<std::int64_t> before(b.size(), -1);
    for (std::uint32_t j = 0; j < b.size(); ++j) {
        if (posInA[j] == std::numeric_limits<std::uint32_t>::max())
            continue;
        const auto it = std::lower_bound(tails.begin(), tails.end(), posInA[j],
            [&](std::uint32_t t, std::uint32_t p) { return posInA[t] < p; });
        if (it != tails.begin())
            before[j] = *(it - 1);
        if (it == tails.end())
            tails.push_back(j);
        else
            *it = j;
    }
    std::vector<bool> kept(b.size(), false);
    for (std::int64_t j = tails.empty() ? std::int64_t{-1} : std::int64_t{tails.back()}; j >= 0; j = before[static_cast<std::size_t>(j)])
        kept[static_cast<std::size_t>(j)] = true;
    Array at;
    for (std::size_t j = 0; j < b.size(); ++j)
        if (!kept[j])
            at.push_back(Value::array({b[j], j > 0 ? b[j - 1] : Value()}));
    return editOp(std::move(del), std::move(at), up);
}

struct OpPair {
    std::optional<Value> forward;
    std::optional<Value> inverse;
};

// Both list patches between an id list and another list whose first `start` records are the same
// nodes. A walk of `to` with a cursor into `from`: a record kept in place costs a pointer test, one
// edited in place an id comparison, and only records that moved, were added or follow a removal are
// looked up by id. Nothing when `to` is not an id list.
std::optional<OpPair> diffIdLists(InfoCache& cache, const ListInfo& from, const Value& to, std::size_t start)
{
    const Array& a = from.list.asArray();
    const Array& aIds = from.index->ids.asArray();
    const Array& b = to.asArray();

    // Records in place: the common case of edits that keep the order.
    std::vector<std::uint32_t> changed;
    std::size_t j = start;
    for (const std::size_t n = std::min(a.size(), b.size()); j < n; ++j) {
        if (b[j].sameAs(a[j]))
            continue;
        const Value* id = recordId(b[j]);
        if (!id)
            return std::nullopt;
        if (!(*id == aIds[j]))
            break;
        if (!(b[j] == a[j]))
            changed.push_back(static_cast<std::uint32_t>(j));
    }
    Array up, back;
    if (j == b.size() && a.size() == b.size()) {
        remember(cache, to, from.index);
        if (changed.empty())
            return OpPair{};
        up.reserve(changed.size());
        back.reserve(changed.size());
        for (const std::uint32_t c : changed) {
            up.push_back(b[c]);
            back.push_back(a[c]);
        }
        return OpPair{listOp(from.index->ids, Value::array(std::move(up))),
            listOp(from.index->ids, Value::array(std::move(back)))};
    }

    // The order changed at j.
    constexpr std::uint8_t kUsed = 1, kChanged = 2;
    std::vector<std::uint8_t> state(a.size(), 0);
    std::fill(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(j), kUsed);
    for (const std::uint32_t c : changed) {
        state[c] |= kChanged;
        up.push_back(b[c]);
    }
    Array ids;
    ids.reserve(b.size());
    ids.insert(ids.end(), aIds.begin(), aIds.begin() + static_cast<std::ptrdiff_t>(j));
    Array newIds;
    std::size_t cursor = j;
    for (; j < b.size(); ++j) {
        const Value& record = b[j];
        std::optional<std::uint32_t> pos;
        const Value* id = nullptr;
        if (cursor < a.size() && record.sameAs(a[cursor])) {
            pos = static_cast<std::uint32_t>(cursor);
        } else {
            id = recordId(record);
            if (!id)
                return std::nullopt;
            if (cursor < a.size() && *id == aIds[cursor])
                pos = static_cast<std::uint32_t>(cursor);
            else
                pos = from.index->table().find(*id);
        }
        if (!pos) {
            ids.push_back(*id);
            newIds.push_back(*id);
            up.push_back(record);
            continue;
        }
        const std::size_t p = *pos;
        if (state[p] & kUsed)
            return std::nullopt; // an id repeated in `to`
        state[p] = kUsed;
        ids.push_back(aIds[p]);
        if (!record.sameAs(a[p]) && !(record == a[p])) {
            state[p] |= kChanged;
            up.push_back(record);
        }
        if (p >= cursor)
            cursor = p + 1;
    }
    if (newIds.size() > 1 && IdTable(newIds).hasDuplicates())
        return std::nullopt;

    auto toIndex = std::make_shared<const IdIndex>(Value::array(std::move(ids)));
    remember(cache, to, toIndex);
    for (std::size_t p = 0; p < a.size(); ++p)
        if (state[p] != kUsed)
            back.push_back(a[p]); // removed, or changed: the old record
    return OpPair{listOp(toIndex->ids, Value::array(std::move(up))), listOp(from.index->ids, Value::array(std::move(back)))};
}

// Length of the common run of identical nodes at the start of two lists.
std::size_t sameNodePrefix(const Array& a, const Array& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i].sameAs(b[i]))
        ++i;
    return i;
}

bool sameNodes(const Array& a, const Array& b) { return a.size() == b.size() && sameNodePrefix(a, b) == a.size(); }

// The operations turning `from` into `to` and back; both empty when the values are equal.
OpPair diffValue(InfoCache& cache, const Value& from, const Value& to)
{
    if (from.sameAs(to))
        return {};
    if (from.isArray() && to.isArray()) {
        // A capture rebuilds unchanged lists over the same records.
        const std::size_t prefix = sameNodePrefix(from.asArray(), to.asArray());
        if (prefix == from.size() && prefix == to.size())
            return {};
        if (auto fromInfo = infoFor(cache, from))
            if (auto ops = diffIdLists(cache, *fromInfo, to, prefix))
                return std::move(*ops);
    }
    if (from == to)
        return {};
    return {setOp(to), setOp(from)};
}

const Array& patchList(const Value& patch, const char* key)
{
    const Value& v = patch[key];
    if (!v.isArray())
        throw DiffFormatError(std::string("list patch without a \"") + key + "\" list");
    return v.asArray();
}

// The "up" records of a patch and their ids (null for a record without one).
struct UpRecords {
    const Array* records;
    Array ids;
};

UpRecords upRecords(const Value& patch)
{
    UpRecords up{&patchList(patch, "up"), {}};
    up.ids.reserve(up.records->size());
    for (const Value& record : *up.records) {
        if (!record.isObject())
            throw DiffFormatError("list patch with an \"up\" element that is not an object");
        up.ids.push_back(record["id"]);
    }
    return up;
}

// The list with the records of "up" put in place of those with their ids; the order stays, so the index of
// the list's ids serves the result too.
Value replacedInPlace(InfoCache& cache, const Array& items, const ListInfo& info, const UpRecords& up)
{
    Array out = items;
    for (std::size_t i = 0; i < up.records->size(); ++i)
        if (const auto pos = info.index->table().find(up.ids[i]))
            out[*pos] = (*up.records)[i];
    Value result = Value::array(std::move(out));
    cache.put(std::make_shared<const ListInfo>(ListInfo{result, info.index}));
    return result;
}

Value applyIdListPatch(InfoCache& cache, const Value& current, const Value& patch)
{
    const Value& idsValue = patch["ids"];
    const Array& ids = patchList(patch, "ids");
    const UpRecords up = upRecords(patch);
    const IdTable upById(up.ids);

    std::shared_ptr<const ListInfo> info = current.isArray() ? infoFor(cache, current) : nullptr;
    // Same ids in the same order: only the records in "up" change.
    if (info && idsValue.sameAs(info->index->ids))
        return replacedInPlace(cache, current.asArray(), *info, up);

    // Old records by id; a list that is not an id list keeps the last record of a repeated id.
    Array oldIds, oldRecords;
    const Array* oldItems = &oldRecords;
    std::optional<IdTable> ownTable;
    const IdTable* oldById = nullptr;
    if (info) {
        oldItems = &current.asArray();
        oldById = &info->index->table();
    } else if (current.isArray()) {
        for (const Value& record : current.asArray())
            if (const Value* id = recordId(record)) {
                oldIds.push_back(*id);
                oldRecords.push_back(record);
            }
        ownTable.emplace(oldIds);
        oldById = &*ownTable;
    }

    Array out;
    out.reserve(ids.size());
    for (const Value& id : ids) {
        if (const auto u = upById.find(id))
            out.push_back((*up.records)[*u]);
        else if (oldById)
            if (const auto pos = oldById->find(id))
                out.push_back((*oldItems)[*pos]);
    }
    const bool complete = out.size() == ids.size();
    Value result = Value::array(std::move(out));
    if (complete)
        if (auto index = cache.findIndexByIds(idsValue))
            cache.put(std::make_shared<const ListInfo>(ListInfo{result, std::move(index)}));
    return result;
}

// A list of an edit patch that may be left out.
const Array& optionalPatchList(const Value& patch, const char* key)
{
    static const Array empty;
    const Value* v = patch.find(key);
    if (!v || v->isNull())
        return empty;
    if (!v->isArray())
        throw DiffFormatError(std::string("edit patch whose \"") + key + "\" is not a list");
    return v->asArray();
}

bool movesRecords(const Value& edit) { return !optionalPatchList(edit, "del").empty() || !optionalPatchList(edit, "at").empty(); }

Value applyEditPatch(InfoCache& cache, const Value& current, const Value& patch)
{
    const UpRecords up = upRecords(patch);
    const Array& del = optionalPatchList(patch, "del");
    const Array& at = optionalPatchList(patch, "at");
    Array placedIds, anchors;
    for (const Value& pair : at) {
        if (!pair.isArray() || pair.size() != 2)
            throw DiffFormatError("edit patch with an \"at\" element that is not an [id, after] pair");
        placedIds.push_back(pair.at(0));
        anchors.push_back(pair.at(1));
    }
    const IdTable upById(up.ids);
    static const Array none;
    const Array& items = current.isArray() ? current.asArray() : none;

    if (del.empty() && at.empty()) {
        // Nothing moves: records are replaced in place.
        std::shared_ptr<const ListInfo> info = current.isArray() ? infoFor(cache, current) : nullptr;
        if (info)
            return replacedInPlace(cache, items, *info, up);
        Array out = items;
        for (Value& record : out)
            if (const Value* id = recordId(record))
                if (const auto u = upById.find(*id))
                    record = (*up.records)[*u];
        return Value::array(std::move(out));
    }

    // The records that stay where they are, changed ones replaced; placed ones keep their old record.
    const IdTable gone(del), placed(placedIds);
    Array keptRecords, keptIds;
    keptRecords.reserve(items.size());
    keptIds.reserve(items.size());
    std::vector<Value> movedRecord(placedIds.size());
    for (const Value& record : items) {
        const Value* id = recordId(record);
        if (id) {
            if (const auto k = placed.find(*id)) {
                movedRecord[*k] = record;
                continue;
            }
            if (gone.find(*id))
                continue;
            if (const auto u = upById.find(*id)) {
                keptRecords.push_back((*up.records)[*u]);
                keptIds.push_back(*id);
                continue;
            }
        }
        keptRecords.push_back(record);
        keptIds.push_back(id ? *id : Value());
    }
    // Each placed record follows its anchor: first, a kept record, another placed one, or (anchor not
    // found) the end.
    const IdTable keptById(keptIds);
    std::vector<std::vector<std::uint32_t>> afterKept(keptRecords.size()), afterPlaced(placedIds.size());
    std::vector<std::uint32_t> atFront, atEnd;
    for (std::uint32_t k = 0; k < anchors.size(); ++k) {
        const Value& anchor = anchors[k];
        if (anchor.isNull()) {
            atFront.push_back(k);
        } else if (const auto p = placed.find(anchor); p && *p != k) {
            afterPlaced[*p].push_back(k);
        } else if (const auto q = keptById.find(anchor)) {
            afterKept[*q].push_back(k);
        } else {
            atEnd.push_back(k);
        }
    }
    Array out;
    out.reserve(keptRecords.size() + placedIds.size());
    std::vector<std::uint32_t> pending;
    const auto emitAfter = [&](const std::vector<std::uint32_t>& followers) {
        pending.assign(followers.rbegin(), followers.rend());
        while (!pending.empty()) {
            const std::uint32_t k = pending.back();
            pending.pop_back();
            const auto u = upById.find(placedIds[k]);
            const Value& record = u ? (*up.records)[*u] : movedRecord[k];
            if (record.isObject())
                out.push_back(record);
            pending.insert(pending.end(), afterPlaced[k].rbegin(), afterPlaced[k].rend());
        }
    };
    emitAfter(atFront);
    for (std::size_t i = 0; i < keptRecords.size(); ++i) {
        out.push_back(keptRecords[i]);
        emitAfter(afterKept[i]);
    }
    emitAfter(atEnd);
    return Value::array(std::move(out));
}

// The records of both "up" lists by id: the second's replace the first's in place, new ids go last;
// only ids that `keep` takes are kept.
template <typename Keep>
Array mergedUp(const Value& first, const Value& second, const Keep& keep)
{
    const UpRecords a = upRecords(first);
    const UpRecords b = upRecords(second);
    Array allIds = a.ids;
    allIds.insert(allIds.end(), b.ids.begin(), b.ids.end());
    Array allRecords = *a.records;
    allRecords.insert(allRecords.end(), b.records->begin(), b.records->end());
    const IdTable byId(allIds);
    std::vector<bool> emitted(allIds.size(), false);
    Array up;
    for (const Value& id : allIds) {
        const std::uint32_t winner = *byId.find(id);
        if (emitted[winner])
            continue;
        emitted[winner] = true;
        if (keep(id))
            up.push_back(allRecords[winner]);
    }
    return up;
}

Value composeEdits(const Value& first, const Value& second)
{
    const bool firstMoves = movesRecords(first);
    const bool secondMoves = movesRecords(second);
    if (firstMoves && secondMoves)
        throw DiffFormatError("two edits that both move records of one list do not compose without the list");
    if (!secondMoves)
        return first.with("up", Value::array(mergedUp(first, second, [](const Value&) { return true; })));
    const IdTable deleted(optionalPatchList(second, "del"));
    return second.with("up", Value::array(mergedUp(first, second, [&](const Value& id) { return !deleted.find(id); })));
}

Value composeLists(InfoCache& cache, const Value& first, const Value& second);

// A whole id list, then an edit: the edit's order applied to the list's ids.
Value composeListThenEdit(InfoCache& cache, const Value& first, const Value& second)
{
    Array stubs;
    for (const Value& id : patchList(first, "ids"))
        stubs.push_back(Value::objectWithUniqueKeys({{"id", id}}));
    InfoCache scratch;
    const Value order = applyEditPatch(scratch, Value::array(std::move(stubs)), second);
    Array ids;
    ids.reserve(order.size());
    for (const Value& record : order.asArray())
        ids.push_back(record["id"]);
    return composeLists(cache, first, listOp(Value::array(std::move(ids)), second["up"]));
}

Value composeLists(InfoCache& cache, const Value& first, const Value& second)
{
    const Value& idsValue = second["ids"];
    patchList(second, "ids");
    std::shared_ptr<const IdIndex> cached = cache.findIndexByIds(idsValue);
    std::optional<IdTable> ownTable;
    const IdTable* kept = cached ? &cached->table() : &ownTable.emplace(idsValue.asArray());
    return listOp(idsValue, Value::array(mergedUp(first, second, [&](const Value& id) { return kept->find(id).has_value(); })));
}

std::string opType(const Value& op)
{
    const Value& t = op["t"];
    return t.isString() ? t.asString() : std::string();
}

// Lists this long that changed are walked on threads of their own when a diff has several of them (a
// deletion across a big map changes the track, its derived entries, the nodes and the stations at once).
constexpr std::size_t kLongList = 4096;

struct LongListWalk {
    std::size_t key;
    const Value* from;
    const Value* to;
    std::size_t prefix;
    std::shared_ptr<const ListInfo> info;
};

// Each walk learns into a cache of its own; the shared one takes it all in afterwards.
void walkLongLists(InfoCache& cache, const std::vector<LongListWalk>& walks, std::vector<OpPair>& ops)
{
    std::vector<std::optional<OpPair>> found(walks.size());
    std::vector<InfoCache> learnt(walks.size());
    const auto walk = [&](std::size_t w) {
        found[w] = diffIdLists(learnt[w], *walks[w].info, *walks[w].to, walks[w].prefix);
    };
    if (walks.size() > 1 && std::thread::hardware_concurrency() > 1) {
        std::vector<std::future<void>> later;
        for (std::size_t w = 1; w < walks.size(); ++w)
            later.push_back(std::async(std::launch::async, walk, w));
        walk(0);
        for (std::future<void>& f : later)
            f.get();
    } else {
        for (std::size_t w = 0; w < walks.size(); ++w)
            walk(w);
    }
    for (std::size_t w = 0; w < walks.size(); ++w) {
        cache.absorb(learnt[w]);
        if (found[w])
            ops[walks[w].key] = std::move(*found[w]);
        else if (!(*walks[w].from == *walks[w].to))
            ops[walks[w].key] = {setOp(*walks[w].to), setOp(*walks[w].from)};
    }
}

} // namespace

struct DocumentDiff::Memory::Lists {
    InfoCache cache;
};

DocumentDiff::Memory::Memory() : lists_(std::make_unique<Lists>()) {}
DocumentDiff::Memory::~Memory() = default;
void DocumentDiff::Memory::clear() { lists_->cache = InfoCache(); }

bool DocumentDiff::isIdList(const Value& value)
{
    InfoCache cache;
    return value.isArray() && infoFor(cache, value) != nullptr;
}

DocumentDiff::Pair DocumentDiff::diffBothWays(const Value& from, const Value& to, Memory* memory)
{
    std::optional<InfoCache> local;
    InfoCache& cache = memory ? memory->lists_->cache : local.emplace();
    const auto& fm = membersOf(from);
    const auto& tm = membersOf(to);
    // Captures keep one key order, so the same index nearly always holds the same key.
    auto indexInTo = [&](std::size_t i) -> std::ptrdiff_t {
        if (i < tm.size() && tm[i].key == fm[i].key)
            return static_cast<std::ptrdiff_t>(i);
        for (std::size_t j = 0; j < tm.size(); ++j)
            if (tm[j].key == fm[i].key)
                return static_cast<std::ptrdiff_t>(j);
        return -1;
    };

    // Operations per key of `from`; long id lists that changed are walked afterwards, several at once.
    std::vector<OpPair> ops(fm.size());
    std::vector<std::ptrdiff_t> toInFrom(tm.size(), -1);
    std::vector<LongListWalk> walks;
    for (std::size_t i = 0; i < fm.size(); ++i) {
        const std::ptrdiff_t j = indexInTo(i);
        if (j < 0) {
            ops[i] = {delOp(), setOp(fm[i].value)};
            continue;
        }
        toInFrom[static_cast<std::size_t>(j)] = static_cast<std::ptrdiff_t>(i);
        const Value& a = fm[i].value;
        const Value& b = tm[static_cast<std::size_t>(j)].value;
        if (a.isArray() && b.isArray() && !a.sameAs(b) && std::min(a.size(), b.size()) >= kLongList) {
            const std::size_t prefix = sameNodePrefix(a.asArray(), b.asArray());
            if (prefix == a.size() && prefix == b.size())
                continue;
            if (auto info = infoFor(cache, a)) {
                walks.push_back({i, &a, &b, prefix, std::move(info)});
                continue;
            }
        }
        ops[i] = diffValue(cache, a, b);
    }
    walkLongLists(cache, walks, ops);

    std::vector<Member> forward, inverse;
    for (std::size_t i = 0; i < fm.size(); ++i) {
        if (ops[i].forward)
            forward.push_back({fm[i].key, std::move(*ops[i].forward)});
    }
    // The inverse walks `to`'s keys first.
    for (std::size_t j = 0; j < tm.size(); ++j) {
        if (toInFrom[j] >= 0) {
            if (auto& op = ops[static_cast<std::size_t>(toInFrom[j])].inverse)
                inverse.push_back({tm[j].key, std::move(*op)});
        } else {
            forward.push_back({tm[j].key, setOp(tm[j].value)});
            inverse.push_back({tm[j].key, delOp()});
        }
    }
    for (std::size_t i = 0; i < fm.size(); ++i)
        if (ops[i].inverse && indexInTo(i) < 0)
            inverse.push_back({fm[i].key, std::move(*ops[i].inverse)});
    return {Value::objectWithUniqueKeys(std::move(forward)), Value::objectWithUniqueKeys(std::move(inverse))};
}

Value DocumentDiff::diff(const Value& from, const Value& to, Memory* memory)
{
    std::optional<InfoCache> local;
    InfoCache& cache = memory ? memory->lists_->cache : local.emplace();
    const auto& fm = membersOf(from);
    const auto& tm = membersOf(to);
    std::vector<Member> out;
    for (std::size_t i = 0; i < fm.size(); ++i) {
        const Value* tv = i < tm.size() && tm[i].key == fm[i].key ? &tm[i].value : to.find(fm[i].key);
        if (!tv)
            out.push_back({fm[i].key, delOp()});
        else if (auto op = diffValue(cache, fm[i].value, *tv).forward)
            out.push_back({fm[i].key, std::move(*op)});
    }
    for (std::size_t i = 0; i < tm.size(); ++i) {
        const bool inFrom = (i < fm.size() && fm[i].key == tm[i].key) || from.find(tm[i].key);
        if (!inFrom)
            out.push_back({tm[i].key, setOp(tm[i].value)});
    }
    return Value::objectWithUniqueKeys(std::move(out));
}

Value DocumentDiff::apply(const Value& document, const Value& diff, Memory* memory)
{
    std::optional<InfoCache> local;
    InfoCache& cache = memory ? memory->lists_->cache : local.emplace();
    const std::span<const Member> start = membersOf(document);
    std::vector<Member> result(start.begin(), start.end());
    for (const Member& d : membersOf(diff)) {
        const Value& op = d.value;
        if (!op.isObject())
            continue;
        const std::string t = opType(op);
        auto it = std::find_if(result.begin(), result.end(), [&](const Member& m) { return m.key == d.key; });
        if (t == "del") {
            if (it != result.end())
                result.erase(it);
        } else if (t == "set") {
            if (it != result.end())
                it->value = op["v"];
            else
                result.push_back({d.key, op["v"]});
        } else if (t == "list" || t == "edit") {
            const Value& current = it != result.end() ? it->value : Value::nullValue();
            Value list = t == "list" ? applyIdListPatch(cache, current, op) : applyEditPatch(cache, current, op);
            if (it != result.end())
                it->value = std::move(list);
            else
                result.push_back({d.key, std::move(list)});
        }
    }
    return Value::objectWithUniqueKeys(std::move(result));
}

Value DocumentDiff::applyReusing(const Value& document, const Value& diff, const Value& from, const Value& to,
    Memory* memory)
{
    if (!diff.isObject() || !from.isObject() || !to.isObject())
        return apply(document, diff, memory);
    // Linear lookups: a diff names few keys, and a fresh capture would otherwise build a key index.
    const auto member = [](const Value& object, const json::Key& key) -> const Value* {
        for (const Member& m : membersOf(object))
            if (m.key == key)
                return &m.value;
        return nullptr;
    };
    std::vector<Member> ops;
    bool reused = false;
    for (const Member& d : diff.members()) {
        const Value* now = member(document, d.key);
        const Value* was = member(from, d.key);
        const Value* becomes = member(to, d.key);
        if (now && was && becomes && now->isArray() && was->isArray() && opType(d.value) == "list"
            && (now->sameAs(*was) || sameNodes(now->asArray(), was->asArray()))) {
            ops.push_back({d.key, setOp(*becomes)});
            reused = true;
        } else {
            ops.push_back(d);
        }
    }
    return apply(document, reused ? Value::objectWithUniqueKeys(std::move(ops)) : diff, memory);
}

Value DocumentDiff::compose(const Value& first, const Value& second, Memory* memory)
{
    std::optional<InfoCache> local;
    InfoCache& cache = memory ? memory->lists_->cache : local.emplace();
    if (!second.isObject())
        throw DiffFormatError("diff is not an object");
    const std::span<const Member> start = membersOf(first);
    std::vector<Member> result(start.begin(), start.end());
    for (const Member& m : second.members()) {
        const Value& op2 = m.value;
        if (!op2.isObject())
            throw DiffFormatError("diff operation for \"" + m.key + "\" is not an object");
        auto it = std::find_if(result.begin(), result.end(), [&](const Member& r) { return r.key == m.key; });
        const std::string t2 = opType(op2);
        if (it == result.end()) {
            result.push_back({m.key, op2});
            continue;
        }
        const Value& prev = it->value;
        if (!prev.isObject() || t2 == "set" || t2 == "del") {
            it->value = op2;
            continue;
        }
        // An unknown operation changes nothing when applied, so the first one stands.
        if (t2 != "list" && t2 != "edit")
            continue;
        const std::string t1 = opType(prev);
        const auto patched = [&](const Value& current) {
            return t2 == "list" ? applyIdListPatch(cache, current, op2) : applyEditPatch(cache, current, op2);
        };
        if (t1 == "set")
            it->value = setOp(patched(prev["v"]));
        else if (t1 == "del")
            it->value = setOp(patched(Value()));
        else if (t2 == "list" && (t1 == "list" || t1 == "edit"))
            it->value = composeLists(cache, prev, op2);
        else if (t1 == "list")
            it->value = composeListThenEdit(cache, prev, op2);
        else if (t1 == "edit")
            it->value = composeEdits(prev, op2);
        else
            it->value = op2;
    }
    return Value::objectWithUniqueKeys(std::move(result));
}

DocumentDiff::Pair DocumentDiff::compact(const Value& forward, const Value& inverse)
{
    if (!forward.isObject() || !inverse.isObject())
        return {forward, inverse};
    const auto listIds = [](const Value* op) -> const Value* {
        if (!op || !op->isObject() || opType(*op) != "list")
            return nullptr;
        const Value& ids = (*op)["ids"];
        return ids.isArray() && (*op)["up"].isArray() ? &ids : nullptr;
    };
    const auto rewrite = [&](const Value& diff, const Value& other) {
        std::vector<Member> ops;
        ops.reserve(diff.size());
        bool changed = false;
        for (const Member& m : diff.members()) {
            const Value* ids = listIds(&m.value);
            const Value* otherIds = ids ? listIds(other.find(m.key)) : nullptr;
            if (otherIds)
                if (std::optional<Value> edit = editBetween(*otherIds, *ids, m.value["up"])) {
                    ops.push_back({m.key, std::move(*edit)});
                    changed = true;
                    continue;
                }
            ops.push_back(m);
        }
        return changed ? Value::objectWithUniqueKeys(std::move(ops)) : diff;
    };
    return {rewrite(forward, inverse), rewrite(inverse, forward)};
}

} // namespace vel
