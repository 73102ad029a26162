#include "history/checkpoint_chain.h"

#include "history/packed_json.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

namespace vel {

using json::Array;
using json::Member;
using json::Value;

struct CheckpointChain::Delta {
    static constexpr std::uint32_t kOwn = std::numeric_limits<std::uint32_t>::max();
    // Items [from, from + count) of the newer list, or (from == kOwn) the next `count` items of `own`.
    struct Run {
        std::uint32_t from;
        std::uint32_t count;
    };
    // One top-level value of the older document: the newer document's value at member `newer` as it is,
    // the list rebuilt from runs over that value, or (newer == kOwn) the next item of `own`.
    struct Part {
        std::uint32_t newer = kOwn;
        bool byRuns = false;
        std::vector<Run> runs;
    };
    // With the newer document's keys in its order, only the members that differ have a part (by index);
    // otherwise `keys` are the older document's and every one has a part, in order.
    bool sameKeys = true;
    std::vector<json::Key> keys;
    std::vector<std::pair<std::uint32_t, Part>> parts;
    // The older document's own items and values, in the order the parts take them; once packed, written as
    // compressed JSON text instead.
    Array own;
    std::string packedOwn;
};

namespace {

using Delta = CheckpointChain::Delta;

// How far around its place in the newer list an item of the older one is looked for: records added or
// removed near it.
constexpr std::size_t kLookAround = 8;

// Runs that give `older` from `newer`'s items (own items appended to `own`); false, with `own` as it was,
// when they would take more room than `older` itself.
bool encodeList(const Array& older, const Array& newer, Delta::Part& part, Array& own)
{
    std::vector<Delta::Run>& runs = part.runs;
    const std::size_t ownBefore = own.size();
    const auto take = [&](std::size_t at) {
        const auto from = static_cast<std::uint32_t>(at);
        if (!runs.empty() && runs.back().from != Delta::kOwn && runs.back().from + runs.back().count == from)
            ++runs.back().count;
        else
            runs.push_back({from, 1});
    };
    // `cursor` is where the next item is expected in the newer list, assuming that the older list's own
    // items since the last match (`skipped`) were removed in the newer one; replaced ones put it `skipped`
    // places further. Both places are looked around.
    std::size_t cursor = 0;
    std::size_t skipped = 0;
    const auto near = [&](const Value& item, std::size_t place) -> std::optional<std::size_t> {
        if (place < newer.size() && item.sameAs(newer[place]))
            return place;
        for (std::size_t k = 1; k <= kLookAround; ++k) {
            if (place + k < newer.size() && item.sameAs(newer[place + k]))
                return place + k;
            if (k <= place && place - k < newer.size() && item.sameAs(newer[place - k]))
                return place - k;
        }
        return std::nullopt;
    };
    for (const Value& item : older) {
        std::optional<std::size_t> at = near(item, cursor);
        if (!at && skipped > 0)
            at = near(item, cursor + skipped);
        if (at) {
            cursor = *at;
            take(cursor++);
            skipped = 0;
            continue;
        }
        // Changed, removed since, or moved far: the older list's own item.
        ++skipped;
        own.push_back(item);
        if (!runs.empty() && runs.back().from == Delta::kOwn)
            ++runs.back().count;
        else
            runs.push_back({Delta::kOwn, 1});
    }
    if (runs.size() * sizeof(Delta::Run) + (own.size() - ownBefore) * sizeof(Value) >= older.size() * sizeof(Value)) {
        own.resize(ownBefore);
        runs.clear();
        return false;
    }
    runs.shrink_to_fit();
    part.byRuns = true;
    return true;
}

// What tells `older` apart from `newer`; nothing when either is not an object.
std::shared_ptr<Delta> makeDelta(const Value& older, const Value& newer)
{
    if (!older.isObject() || !newer.isObject())
        return nullptr;
    const std::span<const Member> om = older.members();
    const std::span<const Member> nm = newer.members();
    auto delta = std::make_shared<Delta>();
    delta->sameKeys = om.size() == nm.size()
        && std::equal(om.begin(), om.end(), nm.begin(), [](const Member& a, const Member& b) { return a.key == b.key; });
    for (std::size_t i = 0; i < om.size(); ++i) {
        std::size_t j = i;
        if (!delta->sameKeys) {
            delta->keys.push_back(om[i].key);
            j = static_cast<std::size_t>(
                std::find_if(nm.begin(), nm.end(), [&](const Member& m) { return m.key == om[i].key; }) - nm.begin());
        }
        const Value& was = om[i].value;
        Delta::Part part;
        if (j < nm.size() && was.sameAs(nm[j].value)) {
            if (delta->sameKeys)
                continue;
            part.newer = static_cast<std::uint32_t>(j);
        } else if (j < nm.size() && was.isArray() && nm[j].value.isArray()
                   && encodeList(was.asArray(), nm[j].value.asArray(), part, delta->own)) {
            part.newer = static_cast<std::uint32_t>(j);
        } else {
            delta->own.push_back(was);
        }
        delta->parts.emplace_back(static_cast<std::uint32_t>(i), std::move(part));
    }
    delta->parts.shrink_to_fit();
    delta->own.shrink_to_fit();
    return delta;
}

Value rebuild(const Delta& delta, const Value& newer)
{
    const std::span<const Member> nm = newer.members();
    Value unpacked;
    if (!delta.packedOwn.empty())
        unpacked = unpackJson(delta.packedOwn);
    const Array& own = delta.packedOwn.empty() ? delta.own : unpacked.asArray();
    std::size_t next = 0;
    const auto valueOf = [&](const Delta::Part& part) -> Value {
        if (part.newer == Delta::kOwn)
            return own.at(next++);
        if (!part.byRuns)
            return nm[part.newer].value;
        const Array& from = nm[part.newer].value.asArray();
        Array items;
        std::size_t total = 0;
        for (const Delta::Run& r : part.runs)
            total += r.count;
        items.reserve(total);
        for (const Delta::Run& r : part.runs) {
            if (r.from == Delta::kOwn) {
                items.insert(items.end(), own.begin() + static_cast<std::ptrdiff_t>(next),
                    own.begin() + static_cast<std::ptrdiff_t>(next + r.count));
                next += r.count;
            } else {
                items.insert(items.end(), from.begin() + r.from, from.begin() + r.from + r.count);
            }
        }
        return Value::array(std::move(items));
    };
    std::vector<Member> members;
    if (delta.sameKeys) {
        members.assign(nm.begin(), nm.end());
        for (const auto& [i, part] : delta.parts)
            members[i].value = valueOf(part);
    } else {
        members.reserve(delta.keys.size());
        for (std::size_t k = 0; k < delta.keys.size(); ++k)
            members.push_back({delta.keys[k], valueOf(delta.parts[k].second)});
    }
    return Value::objectWithUniqueKeys(std::move(members));
}

std::shared_ptr<const Delta> packedDelta(const Delta& delta)
{
    if (delta.own.empty() || !delta.packedOwn.empty())
        return nullptr;
    std::optional<std::string> bytes;
    try {
        bytes = packJson(Value::array(delta.own));
    } catch (const std::exception&) {
        return nullptr; // a value the writer refuses stays as it is
    }
    if (!bytes)
        return nullptr;
    auto packed = std::make_shared<Delta>();
    packed->sameKeys = delta.sameKeys;
    packed->keys = delta.keys;
    packed->parts = delta.parts;
    packed->packedOwn = std::move(*bytes);
    return packed;
}

// `value` with each item of a list that equals an item of `reference`'s list of the same key replaced by
// that item, and so for every top-level value.
Value shareNodes(const Value& value, const Value& reference)
{
    if (!value.isObject() || !reference.isObject() || value.sameAs(reference))
        return value;
    std::vector<Member> members(value.members().begin(), value.members().end());
    for (Member& m : members) {
        const Value* ref = reference.find(m.key);
        if (!ref || m.value.sameAs(*ref))
            continue;
        if (!m.value.isArray() || !ref->isArray()) {
            if (m.value == *ref)
                m.value = *ref;
            continue;
        }
        const Array& refItems = ref->asArray();
        std::unordered_multimap<std::uint64_t, std::size_t> byHash;
        byHash.reserve(refItems.size());
        for (std::size_t i = 0; i < refItems.size(); ++i)
            byHash.emplace(refItems[i].hash(), i);
        Array items = m.value.asArray();
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Records mostly keep their places: that one is tried first.
            if (i < refItems.size() && items[i] == refItems[i]) {
                items[i] = refItems[i];
                continue;
            }
            const auto [first, last] = byHash.equal_range(items[i].hash());
            for (auto it = first; it != last; ++it)
                if (items[i] == refItems[it->second]) {
                    items[i] = refItems[it->second];
                    break;
                }
        }
        m.value = Value::array(std::move(items));
        if (m.value == *ref)
            m.value = *ref;
    }
    return Value::objectWithUniqueKeys(std::move(members));
}

} // namespace

std::vector<std::int64_t> CheckpointChain::versions() const
{
    std::vector<std::int64_t> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_)
        out.push_back(e.version);
    return out;
}

Value CheckpointChain::newest() const
{
    if (entries_.empty())
        return Value();
    return entries_.back().delta ? documents().back().document : entries_.back().whole;
}

std::vector<CommandCheckpoint> CheckpointChain::documents() const
{
    std::vector<CommandCheckpoint> out(entries_.size());
    for (std::size_t i = entries_.size(); i-- > 0;) {
        const Entry& e = entries_[i];
        out[i].version = e.version;
        out[i].document = e.delta ? rebuild(*e.delta, out[i + 1].document) : e.whole;
    }
    return out;
}

std::size_t CheckpointChain::wholeCount() const
{
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.delta; }));
}

std::vector<std::shared_ptr<const CheckpointChain::Delta>> CheckpointChain::deltasToPack()
{
    std::vector<std::shared_ptr<const Delta>> out;
    for (Entry& e : entries_)
        if (e.delta && !e.handedOut && !e.delta->own.empty()) {
            e.handedOut = true;
            out.push_back(e.delta);
        }
    return out;
}

std::shared_ptr<const CheckpointChain::Delta> CheckpointChain::packed(const Delta& delta) { return packedDelta(delta); }

void CheckpointChain::replaceDelta(const std::shared_ptr<const Delta>& was, std::shared_ptr<const Delta> packed)
{
    for (Entry& e : entries_)
        if (e.delta == was && packed)
            e.delta = std::move(packed);
}

std::vector<CheckpointChain::Entry> CheckpointChain::encode(std::vector<CommandCheckpoint> documents, bool pack)
{
    // Upwards, so that a document is let go only after the older one has been told apart from it.
    std::vector<Entry> entries(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        entries[i].version = documents[i].version;
        if (i + 1 < documents.size())
            entries[i].delta = makeDelta(documents[i].document, documents[i + 1].document);
        if (pack && entries[i].delta)
            if (auto small = packedDelta(*entries[i].delta))
                entries[i].delta = std::move(small);
        if (!entries[i].delta)
            entries[i].whole = std::move(documents[i].document);
    }
    return entries;
}

void CheckpointChain::store(std::int64_t version, Value document)
{
    if (entries_.empty() || version > entries_.back().version) {
        if (!entries_.empty()) {
            Entry& last = entries_.back();
            if ((last.delta = makeDelta(last.whole, document)))
                last.whole = Value();
        }
        entries_.push_back({version, std::move(document), nullptr});
        return;
    }
    // A version reached again (after undo and a new edit) replaces its document; one below the newest goes
    // before the first later one. Rare: the chain is taken apart and made again.
    std::vector<CommandCheckpoint> all = documents();
    auto same = std::find_if(all.begin(), all.end(), [&](const CommandCheckpoint& c) { return c.version == version; });
    if (same != all.end()) {
        same->document = std::move(document);
    } else {
        auto later = std::find_if(all.begin(), all.end(), [&](const CommandCheckpoint& c) { return c.version > version; });
        all.insert(later, CommandCheckpoint{version, std::move(document)});
    }
    entries_ = encode(std::move(all));
}

void CheckpointChain::dropBelow(std::int64_t version)
{
    // Each entry leans on the next one only, so dropping from the front leaves the rest as they are.
    std::size_t front = 0;
    while (front < entries_.size() && entries_[front].version < version)
        ++front;
    const bool more = std::any_of(entries_.begin() + static_cast<std::ptrdiff_t>(front), entries_.end(),
        [&](const Entry& e) { return e.version < version; });
    if (!more) {
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(front));
        return;
    }
    std::vector<CommandCheckpoint> all = documents();
    std::erase_if(all, [&](const CommandCheckpoint& c) { return c.version < version; });
    entries_ = encode(std::move(all));
}

void CheckpointChain::assign(std::vector<CommandCheckpoint> checkpoints)
{
    entries_.clear();
    entries_.reserve(checkpoints.size());
    for (CommandCheckpoint& c : checkpoints)
        entries_.push_back({c.version, std::move(c.document), nullptr});
}

CheckpointChain CheckpointChain::sharingNodesWith(std::vector<CommandCheckpoint> checkpoints, const Value& base)
{
    const Value* reference = &base;
    for (std::size_t i = checkpoints.size(); i-- > 0;) {
        checkpoints[i].document = shareNodes(checkpoints[i].document, *reference);
        reference = &checkpoints[i].document;
    }
    CheckpointChain chain;
    chain.entries_ = encode(std::move(checkpoints), true);
    return chain;
}

} // namespace vel
