/*
 * Copies values between Lua and JSON and accounts for the memory the copies take. luaToHost walks
 * a value with one Converter, which charges the interpreter's memory budget as it goes, and
 * returns the copy with the total, so that the caller can release it when the copy dies.
 * pushHostValue goes the other way, and hostValueCharge works out a size from a JSON value alone,
 * without an interpreter.
 */
#include "scripting/lua_host_value.h"

#include "core/utf8.h"
#include "json/format_double.h"
#include "json/write.h"
#include "scripting/lua_run_state.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vel {

namespace {

// Bookkeeping per value and per object member, beside the bytes of the texts.
constexpr std::size_t kValueCharge = 16;
// Comes on top of the kValueCharge of the key and of the value, and of the length of the key's
// text.
constexpr std::size_t kMemberCharge = 32;

// One instance serves a whole conversion, so the step meter and the total cover the nested tables
// as well.
class Converter {
public:
    explicit Converter(lua_State* L) : L_(L), meter_(L) {}

    // `depth` is the number of tables around the value. The stack is left as it was found, which
    // the lua_next loop in convertTable depends on.
    json::Value convert(int index, int depth)
    {
        meter_.step();
        charge(kValueCharge);
        switch (lua_type(L_, index)) {
        case LUA_TNONE:
        case LUA_TNIL:
            return {};
        case LUA_TBOOLEAN:
            return json::Value(lua_toboolean(L_, index) != 0);
        case LUA_TNUMBER: {
            // Keeps Lua's two number kinds apart: 3 becomes an Int and 3.0 a Double. The sequence
            // test in convertTable needs Int keys.
            if (lua_isinteger(L_, index))
                return json::Value(static_cast<long long>(lua_tointeger(L_, index)));
            const double d = lua_tonumber(L_, index);
            return std::isfinite(d) ? json::Value(d) : json::Value();
        }
        case LUA_TSTRING: {
            std::size_t length = 0;
            // Only real strings get here, so nothing is converted in place. Doing that to a number
            // key would confuse the lua_next loop that is still using it.
            const char* text = lua_tolstring(L_, index, &length);
            charge(length);
            return json::Value(validUtf8(std::string_view(text, length)));
        }
        case LUA_TTABLE:
            return convertTable(index, depth + 1);
        default:
            raiseLuaError(L_, std::string("can't convert a lua ") + luaL_typename(L_, index) +
                                  " into a param/canvas object value");
        }
    }

    std::size_t charged() const { return charged_; }

private:
    // Keep every charge going through here, since a charge missing from charged_ would never be
    // released by the caller.
    void charge(std::size_t bytes)
    {
        chargeLuaMemory(L_, bytes);
        charged_ += bytes;
    }

    json::Value convertTable(int index, int depth)
    {
        // This also ends the recursion for a table that contains itself, as after t.me = t.
        if (depth > kMaxHostValueDepth)
            raiseLuaError(L_, "can't convert a lua table nested deeper than " + std::to_string(kMaxHostValueDepth) +
                                  " levels into a param/canvas object value");
        // Made absolute because the pushes below would shift what a relative index such as -1
        // points to.
        index = lua_absindex(L_, index);
        luaL_checkstack(L_, 4, "too deeply nested to convert");
        std::vector<std::pair<json::Value, json::Value>> entries;
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            json::Value key = convert(-2, depth);
            json::Value value = convert(-1, depth);
            entries.emplace_back(std::move(key), std::move(value));
            // Drops the value but leaves the key, from which lua_next finds the next entry.
            lua_pop(L_, 1);
        }
        const std::size_t n = entries.size();
        if (n == 0)
            return json::Value(json::Array{});
        bool sequence = true;
        // Keys in a Lua table are distinct, so n integer keys within 1 to n must be exactly 1 to
        // n, in whatever order they came. {[1]="a", [3]="b"} has n = 2, so key 3 fails and the
        // table becomes an object with the keys "1" and "3".
        for (const auto& [key, value] : entries)
            if (!key.isInt() || key.asInt() < 1 || static_cast<std::uint64_t>(key.asInt()) > n) {
                sequence = false;
                break;
            }
        if (sequence) {
            json::Array items(n);
            for (auto& [key, value] : entries)
                items[static_cast<std::size_t>(key.asInt() - 1)] = std::move(value);
            return json::Value(std::move(items));
        }
        // The interpreter's traversal follows string hashes seeded per interpreter, so two runs of one
        // script would order keys differently: integers come first in order, then the other keys by text.
        std::vector<std::pair<std::string, json::Value>> keyed;
        keyed.reserve(n);
        // Only the values are moved out; the keys must stay in entries, because the sort below
        // reads them.
        for (auto& [key, value] : entries) {
            std::string text = keyText(key);
            charge(kMemberCharge + text.size());
            keyed.emplace_back(std::move(text), std::move(value));
        }
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i)
            order[i] = i;
        // Sorts positions rather than the entries. The keys 10, 2, "b", "a" come out as 2, 10,
        // "a", "b", whereas by text "10" would come before "2".
        std::stable_sort(order.begin(), order.end(), [&entries, &keyed](std::size_t a, std::size_t b) {
            const bool intA = entries[a].first.isInt();
            const bool intB = entries[b].first.isInt();
            if (intA != intB)
                return intA;
            if (intA)
                return entries[a].first.asInt() < entries[b].first.asInt();
            return keyed[a].first < keyed[b].first;
        });
        std::vector<json::Member> members;
        members.reserve(n);
        for (std::size_t i : order)
            members.push_back({json::Key(keyed[i].first), std::move(keyed[i].second)});
        return json::Value::object(std::move(members));
    }

    static std::string keyText(const json::Value& key)
    {
        switch (key.type()) {
        case json::Type::Bool: return key.asBool() ? "true" : "false";
        case json::Type::Int: return std::to_string(key.asInt());
        case json::Type::Double: return json::formatDouble(key.asDouble());
        case json::Type::String: return key.asString();
        // An infinite key arrives as null, as non-finite numbers do in convert.
        case json::Type::Null: return "null";
        default: return json::write(key);
        }
    }

    lua_State* L_;
    LuaStepMeter meter_;
    std::size_t charged_ = 0;
};

} // namespace

// The caller takes over the charge with the copy and must pass it to releaseLuaMemory once, when
// the copy goes.
HostCopy luaToHost(lua_State* L, int index)
{
    Converter converter(L);
    json::Value value = converter.convert(lua_absindex(L, index), 0);
    return {std::move(value), converter.charged()};
}

// Leaves exactly one new value on the stack. Each level needs at most three slots, for the table,
// a key and a value, and asks for them itself, as the nesting may go deep.
void pushHostValue(lua_State* L, const json::Value& value)
{
    luaL_checkstack(L, 3, "too deeply nested to convert");
    switch (value.type()) {
    case json::Type::Null: lua_pushnil(L); return;
    case json::Type::Bool: lua_pushboolean(L, value.asBool()); return;
    case json::Type::Int: lua_pushinteger(L, value.asInt()); return;
    case json::Type::Double: lua_pushnumber(L, value.asDouble()); return;
    case json::Type::String: lua_pushlstring(L, value.asString().data(), value.asString().size()); return;
    case json::Type::Array: {
        const json::Array& items = value.asArray();
        lua_createtable(L, static_cast<int>(std::min<std::size_t>(items.size(), INT32_MAX)), 0);
        lua_Integer i = 1;
        for (const json::Value& item : items) {
            // A null item pushes nil, which leaves a hole at its position; a null object member
            // likewise leaves its key absent.
            pushHostValue(L, item);
            lua_rawseti(L, -2, i++);
        }
        return;
    }
    case json::Type::Object: {
        const auto members = value.members();
        lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(members.size(), INT32_MAX)));
        for (const json::Member& member : members) {
            lua_pushlstring(L, member.key.data(), member.key.size());
            pushHostValue(L, member.value);
            lua_rawset(L, -3);
        }
        return;
    }
    }
}

// Only computes and charges nothing itself. {"a": "xyz"} gives 16 for the object, 16 + 32 + 1 for
// the member and its key, and 16 + 3 for the text, 84 in all.
std::size_t hostValueCharge(const json::Value& value)
{
    std::size_t bytes = kValueCharge;
    switch (value.type()) {
    case json::Type::String: return bytes + value.asString().size();
    case json::Type::Array:
        for (const json::Value& item : value.asArray())
            bytes += hostValueCharge(item);
        return bytes;
    case json::Type::Object:
        for (const json::Member& member : value.members())
            bytes += kValueCharge + kMemberCharge + member.key.size() + hostValueCharge(member.value);
        return bytes;
    default: return bytes;
    }
}

} // namespace vel
