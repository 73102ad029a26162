/*
 * Reads typed fields out of JSON objects and builds JSON for points, colours and lists. One set of
 * templates does the lookups and kind checks for both the tree and the flat layout, and the public
 * overloads mostly just pick the layout. A required reader throws when its key is absent, an
 * optional one falls back on absent or null, and a value of the wrong kind throws json::TypeError
 * in both. Two per-thread caches speed up the work: recently built point nodes, and the place of
 * the last field found.
 */
#include "models/json_fields.h"

#include "json/flat_value.h"

#include <array>
#include <bit>
#include <cmath>

namespace vel {

namespace {

// Being noreturn, it lets a reader use the value right after its kind check without an else
// branch. A bad "dx" gives the message "dx" must be a number, with the key in quotes.
[[noreturn]] void fail(std::string_view key, std::string_view expected)
{
    throw json::TypeError("\"" + std::string(key) + "\" must be " + std::string(expected));
}

} // namespace

json::Value pointToJson(const Point& point)
{
    // Neighbouring records share end points, and most tangents are a few directions: a small per-thread
    // table of recent point nodes lets them share one node instead of allocating equal ones.
    struct Slot {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        json::Value node;
    };
    thread_local std::array<Slot, 256> recent;
    // Comparing bit patterns rather than doubles keeps 0.0 and -0.0 apart, so neither is written
    // with the other's sign, and lets a NaN match its own entry.
    const auto x = std::bit_cast<std::uint64_t>(point.x);
    const auto y = std::bit_cast<std::uint64_t>(point.y);
    // The shift leaves the top 8 bits of the 64-bit mix, an index from 0 to 255 that fits the 256
    // slots exactly. A different table size needs a different shift.
    Slot& slot = recent[((x * 0x9E3779B97F4A7C15ull) ^ (y * 0xC2B2AE3D27D4EB4Full)) >> 56];
    // A fresh slot holds zero bits for x and y, which is also the key of the point (0, 0). Without
    // the null test that point would be answered with a null node. Points that share a slot simply
    // replace each other.
    if (slot.node.isNull() || slot.x != x || slot.y != y) {
        // The node is built before the key is stored: if building it throws, the slot still pairs
        // its old coordinates with its old node.
        slot.node = json::Value::objectWithUniqueKeys({{"dx", point.x}, {"dy", point.y}});
        slot.x = x;
        slot.y = y;
    }
    return slot.node;
}

namespace {

// The readers below serve values of the tree and values laid out flat alike. A record read from the flat
// layout looks up each of its keys through them: the lookup is built into each reader, not called.
inline const json::Value* memberOf(const json::Value& object, std::string_view key) noexcept
{
    return findField(object, key);
}
[[gnu::always_inline]] inline const json::FlatValue* memberOf(const json::FlatValue& object, std::string_view key) noexcept
{
    return object.find(key);
}

// Hands the same object back so that a check can be used inside an expression. Here the caller's
// wording goes into the message without quotes.
template <class V>
const V& requireObjectOf(const V& value, std::string_view what)
{
    if (!value.isObject())
        throw json::TypeError(std::string(what) + " must be an object");
    return value;
}

// Treats an explicit null like an absent key, which gives the optional readers their fallback in
// both cases.
template <class V>
const V* presentOf(const V& object, std::string_view key) noexcept
{
    const V* value = memberOf(object, key);
    return value && !value->isNull() ? value : nullptr;
}

// Only an absent key counts as missing. A null member is returned, so it is the caller's kind
// check that rejects it, with a "must be" message instead of "missing required key".
template <class V>
const V& requiredOf(const V& object, std::string_view key)
{
    const V* value = memberOf(object, key);
    if (!value)
        throw json::TypeError("missing required key \"" + std::string(key) + "\"");
    return *value;
}

template <class V>
double requireNumberOf(const V& object, std::string_view key)
{
    const V& value = requiredOf(object, key);
    if (!value.isNumber())
        fail(key, "a number");
    return value.asDouble();
}

template <class V>
std::int64_t requireIntOf(const V& object, std::string_view key)
{
    const V& value = requiredOf(object, key);
    if (!value.isInt())
        fail(key, "an integer");
    return value.asInt();
}

// Both coordinates are required. Braces evaluate left to right, so dx is looked up first, in the
// order pointToJson writes them, and is the one reported when both are missing.
template <class V>
Point pointOf(const V& value, std::string_view what)
{
    requireObjectOf(value, what);
    return {requireNumberOf(value, "dx"), requireNumberOf(value, "dy")};
}

template <class V>
Point requirePointOf(const V& object, std::string_view key)
{
    const V& value = requiredOf(object, key);
    if (!value.isObject()) {
        // The quoted key is only spelled out for the error message.
        std::string what = "\"";
        what += key;
        what += '"';
        // This call throws whenever it is reached, because the value is already known not to be an
        // object.
        requireObjectOf(value, what);
    }
    // Errors from here on name "dx" or "dy", not the outer key.
    return pointOf(value, "point");
}

// The string of a member found under `key` (nothing when absent or null).
template <class V>
std::optional<std::string> stringOfMember(const V* value, std::string_view key)
{
    if (!value || value->isNull())
        return std::nullopt;
    if (!value->isString())
        fail(key, "a string");
    return std::string(value->asString());
}

// Skips presentOf because stringOfMember tests for null itself.
template <class V>
std::optional<std::string> optStringOf(const V& object, std::string_view key)
{
    return stringOfMember(memberOf(object, key), key);
}

template <class V>
std::optional<double> optNumberOf(const V& object, std::string_view key)
{
    const V* value = presentOf(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isNumber())
        fail(key, "a number");
    return value->asDouble();
}

template <class V>
bool optBoolOf(const V& object, std::string_view key, bool fallback)
{
    const V* value = presentOf(object, key);
    if (!value)
        return fallback;
    if (!value->isBool())
        fail(key, "a boolean");
    return value->asBool();
}

// Integers are returned without passing through double, which would lose digits beyond 2^53:
// 9007199254740993 would come back as 9007199254740992. Doubles are cut toward zero, so 2.9 gives
// 2 and -2.9 gives -2.
template <class V>
std::int64_t optTruncatedIntOf(const V& object, std::string_view key, std::int64_t fallback)
{
    const V* value = presentOf(object, key);
    if (!value)
        return fallback;
    if (value->isInt())
        return value->asInt();
    if (!value->isDouble())
        fail(key, "a number");
    return truncateToInt64(value->asDouble(), key);
}

template <class Fn>
void forEachItem(const json::Value& array, const Fn& fn)
{
    for (const json::Value& item : array.asArray())
        fn(item);
}

// Flat items are reached by stepping from one to the next, not by index. The two overloads let
// optIntListOf keep a single body for both layouts.
template <class Fn>
void forEachItem(const json::FlatValue& array, const Fn& fn)
{
    for (const json::FlatValue* item = array.first(); item != array.end(); item = item->after())
        fn(*item);
}

// Absent or null gives an empty list. A single item that is not an integer, null included, throws,
// so a caller gets the whole list or none of it.
template <class V>
std::vector<std::int64_t> optIntListOf(const V& object, std::string_view key)
{
    std::vector<std::int64_t> result;
    const V* value = presentOf(object, key);
    if (!value)
        return result;
    if (!value->isArray())
        fail(key, "an array of integers");
    result.reserve(value->size());
    forEachItem(*value, [&](const V& item) {
        if (!item.isInt())
            fail(key, "an array of integers");
        result.push_back(item.asInt());
    });
    return result;
}

} // namespace

Point pointFromJson(const json::Value& value, std::string_view what) { return pointOf(value, what); }
Point pointFromJson(const json::FlatValue& value, std::string_view what) { return pointOf(value, what); }

const json::Value& requireObject(const json::Value& value, std::string_view what) { return requireObjectOf(value, what); }
const json::FlatValue& requireObject(const json::FlatValue& value, std::string_view what)
{
    return requireObjectOf(value, what);
}

// Remembers, per thread, the member array of the last hit and the index after it, so reading
// fields in their stored order takes one key comparison each. With members id, alias, scale,
// finding id sets next to 1, and the lookup of alias then tries members[1] first.
const json::Value* findField(const json::Value& object, std::string_view key) noexcept
{
    if (!object.isObject())
        return nullptr;
    const std::span<const json::Member> members = object.members();
    const std::size_t n = members.size();
    constexpr std::size_t kScanned = 24; // bigger objects have their own index
    if (n > kScanned)
        return object.find(key);
    thread_local const json::Member* lastObject = nullptr;
    thread_local std::size_t next = 0;
    // The address is only a hint, as freed memory may now hold another object's members. It is
    // compared but not dereferenced, and the bound and key tests decide whether the hit counts.
    if (lastObject == members.data() && next < n && members[next].key == key)
        return &members[next++].value;
    for (std::size_t i = 0; i < n; ++i) {
        if (members[i].key == key) {
            lastObject = members.data();
            next = i + 1;
            return &members[i].value;
        }
    }
    // A miss leaves the remembered place alone, so after an absent optional key the next key in
    // stored order is still found at once.
    return nullptr;
}

const json::FlatValue* findField(const json::FlatValue& object, std::string_view key) noexcept { return object.find(key); }

const json::Value* presentField(const json::Value& object, std::string_view key) noexcept { return presentOf(object, key); }
const json::FlatValue* presentField(const json::FlatValue& object, std::string_view key) noexcept
{
    return presentOf(object, key);
}

std::int64_t requireInt(const json::Value& object, std::string_view key) { return requireIntOf(object, key); }
std::int64_t requireInt(const json::FlatValue& object, std::string_view key) { return requireIntOf(object, key); }

double requireNumber(const json::Value& object, std::string_view key) { return requireNumberOf(object, key); }
double requireNumber(const json::FlatValue& object, std::string_view key) { return requireNumberOf(object, key); }

bool requireBool(const json::Value& object, std::string_view key)
{
    const json::Value& value = requiredOf(object, key);
    if (!value.isBool())
        fail(key, "a boolean");
    return value.asBool();
}

// The reference points into the given tree, so it must not be used after that value is gone.
const std::string& requireString(const json::Value& object, std::string_view key)
{
    const json::Value& value = requiredOf(object, key);
    if (!value.isString())
        fail(key, "a string");
    return value.asString();
}

const json::Array& requireArray(const json::Value& object, std::string_view key)
{
    const json::Value& value = requiredOf(object, key);
    if (!value.isArray())
        fail(key, "an array");
    return value.asArray();
}

Point requirePoint(const json::Value& object, std::string_view key) { return requirePointOf(object, key); }
Point requirePoint(const json::FlatValue& object, std::string_view key) { return requirePointOf(object, key); }

// The fallback stands in for absent or null only; a stored empty string is returned as it is.
std::string optString(const json::Value& object, std::string_view key, std::string_view fallback)
{
    std::optional<std::string> value = optStringOf(object, key);
    return value ? std::move(*value) : std::string(fallback);
}
std::string optString(const json::FlatValue& object, std::string_view key, std::string_view fallback)
{
    std::optional<std::string> value = optStringOf(object, key);
    return value ? std::move(*value) : std::string(fallback);
}

std::optional<std::string> optStringOrNone(const json::Value& object, std::string_view key) { return optStringOf(object, key); }
// For callers that have already located the member: the key serves only the error message, and a
// null pointer or null value gives an empty string.
std::string memberString(const json::Value* member, std::string_view key)
{
    return stringOfMember(member, key).value_or(std::string());
}
std::string memberString(const json::FlatValue* member, std::string_view key)
{
    return stringOfMember(member, key).value_or(std::string());
}

double optNumber(const json::Value& object, std::string_view key, double fallback)
{
    return optNumberOf(object, key).value_or(fallback);
}
double optNumber(const json::FlatValue& object, std::string_view key, double fallback)
{
    return optNumberOf(object, key).value_or(fallback);
}

std::optional<double> optNumberOrNone(const json::Value& object, std::string_view key) { return optNumberOf(object, key); }
std::optional<double> optNumberOrNone(const json::FlatValue& object, std::string_view key)
{
    return optNumberOf(object, key);
}

bool optBool(const json::Value& object, std::string_view key, bool fallback) { return optBoolOf(object, key, fallback); }
bool optBool(const json::FlatValue& object, std::string_view key, bool fallback) { return optBoolOf(object, key, fallback); }

// Unlike optTruncatedInt, this does not cut fractions off: a value that is not an integer throws.
std::int64_t optInt(const json::Value& object, std::string_view key, std::int64_t fallback)
{
    const json::Value* value = presentField(object, key);
    if (!value)
        return fallback;
    if (!value->isInt())
        fail(key, "an integer");
    return value->asInt();
}

std::int64_t optTruncatedInt(const json::Value& object, std::string_view key, std::int64_t fallback)
{
    return optTruncatedIntOf(object, key, fallback);
}
std::int64_t optTruncatedInt(const json::FlatValue& object, std::string_view key, std::int64_t fallback)
{
    return optTruncatedIntOf(object, key, fallback);
}

std::vector<std::int64_t> optIntList(const json::Value& object, std::string_view key) { return optIntListOf(object, key); }
std::vector<std::int64_t> optIntList(const json::FlatValue& object, std::string_view key)
{
    return optIntListOf(object, key);
}

std::int64_t truncateToInt64(double value, std::string_view what)
{
    // 2^63 is exactly representable; anything at or beyond it (or NaN) does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. -2^63 itself fits, hence the closed lower end. The test has to come before the
    // cast, which is undefined for a double outside the range.
    if (!(value >= -kLimit && value < kLimit))
        throw json::TypeError("\"" + std::string(what) + "\" is out of the integer range");
    return static_cast<std::int64_t>(std::trunc(value));
}

json::Value colorToJson(Color color)
{
    return json::Value(static_cast<std::int64_t>(color.argb));
}

// Keeps the low 32 bits, so the signed and unsigned spellings of a colour agree: 4278190080 and
// -16777216 both give 0xFF000000.
Color colorFromInt(std::int64_t value)
{
    return Color(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu));
}

// Presence is tested first so that the fallback is returned untouched; the 0 passed below is then
// never used. A number stored as a double is accepted and truncated.
Color optTruncatedColor(const json::Value& object, std::string_view key, Color fallback)
{
    if (!presentField(object, key))
        return fallback;
    return colorFromInt(optTruncatedInt(object, key, 0));
}

// Order and duplicates are kept, and an empty list gives an empty array, which optIntList reads
// back as an empty list.
json::Value intListToJson(const std::vector<std::int64_t>& values)
{
    json::Array items;
    items.reserve(values.size());
    for (std::int64_t v : values)
        items.emplace_back(static_cast<long long>(v));
    return json::Value(std::move(items));
}

json::Value stringListToJson(const std::vector<std::string>& values)
{
    json::Array items;
    items.reserve(values.size());
    for (const std::string& v : values)
        items.emplace_back(v);
    // Moving the finished array in avoids copying the items a second time.
    return json::Value(std::move(items));
}

} // namespace vel
