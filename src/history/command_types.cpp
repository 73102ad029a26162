/*
 * Turns recorded edits into JSON and back, and cuts the memory and file space their diffs take. A
 * command moves between three forms: full diffs, diffs packed as bytes plus a side table of id
 * lists, and the compacted object written on saving. Packing, unpacking and pooling all go through
 * withIdLists, which changes only the "ids" of list patches and leaves other operations alone. The
 * writers unpack first, so callers need not know which form they hold. Commands are treated as
 * values: the methods that change one return a copy.
 */
#include "history/command_types.h"

#include "history/document_diff.h"
#include "history/packed_json.h"

namespace vel {

using json::Value;

namespace {

// Indexed by the enum's numeric value, so the order must match CommandKind exactly: addStation is
// 2 and reads kKindNames[2]. Since files store the names, renaming one makes commands already
// saved under the old name fail in fromJson. A missing initializer would still compile and leave
// an empty name at the end.
constexpr std::array<std::string_view, kCommandKindCount> kKindNames = {
    "addSegmentPath",
    "deleteObjects",
    "addStation",
    "updateStation",
    "updateSegmentGeometry",
    "updateMetroLine",
    "setSegmentZ",
    "setSegmentZLevelPadding",
    "setSegmentCapStyle",
    "setSegmentLine",
    "bevelCorner",
    "toggleSegmentVisibility",
    "toggleStubVisibility",
    "toggleArcVisibility",
    "setStubZ",
    "setArcZ",
    "moveNodes",
    "pasteSelection",
    "toggleGrid",
    "newMap",
    "loadDocument",
    "addCanvasObject",
    "updateCanvasObject",
    "deleteCanvasObject",
    "updateHierarchy",
    "agentTurn",
};

// Catches an enumerator appended without raising the count. It can't notice names and enumerators
// listed in different orders.
static_assert(static_cast<std::size_t>(CommandKind::agentTurn) + 1 == kCommandKindCount);

[[noreturn]] void fail(const std::string& message) { throw HistoryFormatError(message); }

// The reference points into `object`, which must outlive it. A key present with a null value
// passes here; the typed readers below reject it.
const Value& required(const Value& object, std::string_view key)
{
    const Value* v = object.find(key);
    if (!v)
        fail("command is missing \"" + std::string(key) + "\"");
    return *v;
}

const std::string& requiredString(const Value& object, std::string_view key)
{
    const Value& v = required(object, key);
    if (!v.isString())
        fail("command \"" + std::string(key) + "\" is not a string");
    return v.asString();
}

std::int64_t requiredInt(const Value& object, std::string_view key)
{
    const Value& v = required(object, key);
    if (!v.isInt())
        fail("command \"" + std::string(key) + "\" is not an integer");
    return v.asInt();
}

// An optional object: absent or null gives null.
Value optionalObject(const Value& object, std::string_view key)
{
    const Value& v = object[key];
    if (!v.isNull() && !v.isObject())
        fail("command \"" + std::string(key) + "\" is not an object");
    return v;
}

} // namespace

std::string_view commandKindName(CommandKind kind)
{
    // at() throws std::out_of_range for a value cast from outside the enum, instead of reading
    // past the table.
    return kKindNames.at(static_cast<std::size_t>(kind));
}

std::optional<CommandKind> commandKindFromName(std::string_view name)
{
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name)
            return static_cast<CommandKind>(i);
    return std::nullopt;
}

namespace {

// The diff with the "ids" list of every list patch swapped: by `swap`, which returns nothing to keep it.
template <class Swap>
Value withIdLists(const Value& diff, Swap&& swap)
{
    std::vector<json::Member> ops;
    ops.reserve(diff.size());
    bool changed = false;
    for (const json::Member& m : diff.members()) {
        const Value& op = m.value;
        const Value* t = op.isObject() ? op.find("t") : nullptr;
        const Value* ids = op.isObject() ? op.find("ids") : nullptr;
        // Only whole-list patches qualify; "set", "del" and "edit" operations are copied through
        // with their place in the diff kept.
        if (t && ids && t->isString() && t->asString() == "list") {
            if (std::optional<Value> swapped = swap(*ids)) {
                ops.push_back({m.key, op.with("ids", std::move(*swapped))});
                changed = true;
                continue;
            }
        }
        ops.push_back(m);
    }
    // Handing back the same diff when nothing was swapped lets sharingIdLists see with a cheap
    // node test that it has nothing to replace.
    return changed ? Value::objectWithUniqueKeys(std::move(ops)) : diff;
}

} // namespace

std::shared_ptr<const PackedDiffs> PackedDiffs::pack(const Value& forward, const Value& inverse)
{
    if (!forward.isObject() || !inverse.isObject())
        return nullptr;
    auto packed = std::make_shared<PackedDiffs>();
    std::vector<Value>& lists = packed->idLists_;
    const auto keep = [&lists](const Value& ids) -> std::optional<Value> {
        if (!ids.isArray())
            return std::nullopt;
        // Both diffs of an edit in place name the same list.
        std::size_t k = 0;
        // Compares node identity, not content, so the search costs one pointer test per list kept.
        // Equal lists held in separate nodes get separate positions.
        while (k < lists.size() && !lists[k].sameAs(ids))
            ++k;
        if (k == lists.size())
            lists.push_back(ids);
        // The position stands in for the list in the packed text. If forward and inverse both name
        // one list L, the first call stores it and returns 0, the second finds it and returns 0
        // again, and idLists_ holds one entry.
        return Value(static_cast<long long>(k));
    };
    const Value both = Value::objectWithUniqueKeys({{"f", withIdLists(forward, keep)}, {"i", withIdLists(inverse, keep)}});
    // A string the reader would refuse stays unpacked.
    std::optional<std::string> bytes = packJson(both);
    if (!bytes)
        return nullptr;
    packed->bytes_ = std::move(*bytes);
    lists.shrink_to_fit();
    return packed;
}

PackedDiffs::Diffs PackedDiffs::unpack() const
{
    const Value both = unpackJson(bytes_);
    const auto restore = [this](const Value& ids) -> std::optional<Value> {
        // The sign is tested before the cast to unsigned, and the bound keeps the lookup inside
        // idLists_. Anything else stays as it was read, such as an "ids" that was not an array
        // when packed.
        if (!ids.isInt() || ids.asInt() < 0 || static_cast<std::uint64_t>(ids.asInt()) >= idLists_.size())
            return std::nullopt;
        return idLists_[static_cast<std::size_t>(ids.asInt())];
    };
    return {withIdLists(both["f"], restore), withIdLists(both["i"], restore)};
}

MapCommand MapCommand::unpacked() const
{
    if (!packed)
        return *this;
    PackedDiffs::Diffs diffs = packed->unpack();
    MapCommand full = *this;
    // Must be cleared: toJson() calls unpacked() whenever `packed` is set and would otherwise
    // recurse without end.
    full.packed = nullptr;
    full.payload = payload.with("diff", std::move(diffs.forward));
    // Can be rebuilt from the diff alone because packedCopy() packs only inverse payloads that
    // have no other key.
    full.inversePayload = Value::objectWithUniqueKeys({{"diff", std::move(diffs.inverse)}});
    return full;
}

MapCommand MapCommand::packedCopy() const
{
    // Only the shape the history itself records: a diff in the payload, and an inverse payload of that alone.
    const Value* forward = payload.find("diff");
    if (packed || !forward || !inversePayload.isObject() || inversePayload.size() != 1)
        return *this;
    const Value* inverse = inversePayload.find("diff");
    if (!inverse)
        return *this;
    std::shared_ptr<const PackedDiffs> diffs;
    try {
        diffs = PackedDiffs::pack(*forward, *inverse);
    } catch (const std::exception&) {
        return *this; // a value the writer refuses stays unpacked
    }
    if (!diffs)
        return *this;
    // The copy also carries savedJson, so an entry already saved once can be saved again without
    // unpacking.
    MapCommand small = *this;
    small.payload = payload.with("diff", Value());
    small.inversePayload = Value();
    small.packed = std::move(diffs);
    return small;
}

Value IdListPool::share(const Value& diff)
{
    if (!diff.isObject())
        return diff;
    return withIdLists(diff, [this](const Value& ids) -> std::optional<Value> {
        if (!ids.isArray())
            return std::nullopt;
        // The hash only narrows the search; content decides. Lists that differ but collide each
        // keep their own entry under the same hash.
        const std::uint64_t h = ids.hash();
        const auto [first, last] = lists_.equal_range(h);
        for (auto it = first; it != last; ++it)
            if (it->second.sameAs(ids))
                return std::nullopt;
            else if (it->second == ids)
                return it->second;
        lists_.emplace(h, ids);
        return std::nullopt;
    });
}

MapCommand MapCommand::sharingIdLists(IdListPool& pool) const
{
    if (packed)
        return *this;
    MapCommand shared = *this;
    const auto share = [&pool](Value& holder) {
        if (const Value* diff = holder.find("diff"))
            if (Value swapped = pool.share(*diff); !swapped.sameAs(*diff))
                holder = holder.with("diff", std::move(swapped));
    };
    share(shared.payload);
    share(shared.inversePayload);
    return shared;
}

MapCommand MapCommand::copyWith(Value newPayload, Value newInversePayload) const
{
    return copyWith(std::move(newPayload), std::move(newInversePayload), committedVersion);
}

MapCommand MapCommand::copyWith(Value newPayload, Value newInversePayload,
    std::optional<std::int64_t> newCommittedVersion) const
{
    MapCommand copy = *this;
    // Both caches describe the old payloads and must go: toJson() prefers `packed` over the
    // payload fields, and toSavedJson() returns savedJson before looking at anything else.
    copy.packed = nullptr;
    copy.savedJson = nullptr;
    copy.payload = std::move(newPayload);
    copy.inversePayload = std::move(newInversePayload);
    copy.committedVersion = newCommittedVersion;
    return copy;
}

Value MapCommand::toJson() const
{
    if (packed)
        return unpacked().toJson();
    return Value::objectWithUniqueKeys({
        {"commandId", commandId},
        {"actorId", actorId},
        {"createdAtMs", createdAtMs},
        {"kind", std::string(commandKindName(kind))},
        {"payload", payload.isObject() ? payload : Value::object({})},
        {"inversePayload", inversePayload},
        {"baseVersion", baseVersion},
        {"committedVersion", committedVersion ? Value(*committedVersion) : Value()},
    });
}

Value MapCommand::toSavedJson() const
{
    // Returned without comparing it to the fields, so code that alters a command directly must
    // reset savedJson, as copyWith() does.
    if (savedJson)
        return *savedJson;
    const MapCommand full = unpacked();
    const Value* forward = full.payload.find("diff");
    const Value* inverse = full.inversePayload.isObject() ? full.inversePayload.find("diff") : nullptr;
    if (!forward || !inverse)
        return full.toJson();
    // Each direction needs the other's ids, as the edit is worked out between the two lists. Going
    // from [a, b, c] to [a, c], the forward edit deletes b and the inverse places b after a.
    DocumentDiff::Pair both = DocumentDiff::compact(*forward, *inverse);
    MapCommand compacted = full;
    compacted.payload = full.payload.with("diff", both.forward);
    compacted.inversePayload = full.inversePayload.with("diff", both.inverse);
    Value out = compacted.toJson();
    // A big entry is made again at each save rather than held unpacked beside its packed diffs.
    std::size_t records = 0;
    for (const Value* diff : {&both.forward, &both.inverse})
        for (const json::Member& op : diff->members()) {
            const Value& up = op.value["up"];
            // An operation without an "up" list counts as one, however large its value. With 20
            // records forward and 13 back the total is 33, over the limit, so the result is not
            // kept.
            records += up.isArray() ? up.size() : 1;
        }
    if (records <= 32)
        savedJson = std::make_shared<const Value>(out);
    return out;
}

MapCommand MapCommand::fromJson(const Value& object)
{
    if (!object.isObject())
        fail("command is not an object");
    MapCommand c;
    c.commandId = requiredString(object, "commandId");
    c.actorId = requiredString(object, "actorId");
    c.createdAtMs = requiredInt(object, "createdAtMs");
    const std::string& kindName = requiredString(object, "kind");
    const auto kind = commandKindFromName(kindName);
    if (!kind)
        fail("unknown command kind \"" + kindName + "\"");
    c.kind = *kind;
    c.baseVersion = requiredInt(object, "baseVersion");
    c.payload = optionalObject(object, "payload");
    // Keeps the rule that a payload is always an object; a missing inverse payload stays null
    // instead.
    if (c.payload.isNull())
        c.payload = Value::object({});
    c.inversePayload = optionalObject(object, "inversePayload");
    const Value& committed = object["committedVersion"];
    // Absent and null both leave the version unset, matching the null toJson() writes for it; any
    // other non-integer is refused.
    if (committed.isInt())
        c.committedVersion = committed.asInt();
    else if (!committed.isNull())
        fail("command \"committedVersion\" is not an integer");
    return c;
}

Value CommandCheckpoint::toJson() const
{
    return Value::objectWithUniqueKeys({{"version", version}, {"document", document}});
}

} // namespace vel
