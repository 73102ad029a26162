/*
 * Replaces library functions of a Lua interpreter with versions that keep to a run's time budget
 * and draw random numbers from the run's own state. Loops that would run long in C without
 * executing Lua instructions, and so without the instruction hook, count steps on a LuaStepMeter.
 * Arguments and results travel on the Lua stack, and much of the code depends on exact stack
 * positions. installSafeLibrary writes the functions over existing globals, so the string, table
 * and math libraries must be open before it is called.
 */
#include "scripting/lua_safe_library.h"

#include "scripting/lua_pattern_match.h"
#include "scripting/lua_run_state.h"

#include <lua.hpp>

#include <climits>
#include <cmath>
#include <cstring>

namespace vel {

namespace {

// --- base ----------------------------------------------------------------------------------------------

// Finalizers run without the instruction hook, so a script may not register one.
int safeSetmetatable(lua_State* L)
{
    const int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    if (t == LUA_TTABLE) {
        // Lua marks an object for finalization when it is given a metatable that already has __gc,
        // so this is the moment to look. The raw read bypasses metamethods, and any value but nil
        // counts.
        lua_pushliteral(L, "__gc");
        const bool finalizer = lua_rawget(L, 2) != LUA_TNIL;
        lua_pop(L, 1);
        if (finalizer)
            raiseLuaError(L, "setmetatable: __gc metamethods are not available to prefab scripts");
    }
    // Looks at the metatable the table has now: a __metatable field in it forbids replacing it.
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL)
        return luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// A message handler called for the deadline's own error would run without the hook: past the deadline
// the error passes through untouched.
int guardedMessageHandler(lua_State* L)
{
    if (luaRunOf(L).timedOut) {
        lua_settop(L, 1);
        return 1;
    }
    // Puts the script's own handler, kept as the upvalue, below the error value and calls it with
    // that value.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

int safeXpcall(lua_State* L)
{
    const int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, guardedMessageHandler, 1);
    lua_replace(L, 2);
    // Builds the call above the handler. For xpcall(f, h, 10) the stack goes from f, h, 10 to f,
    // h, 10, true, f, and the rotation makes it f, h, true, f, 10. The handler stays at index 2
    // for lua_pcall, and the true already stands before the results.
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2);
    // Without coroutines nothing yields, so no continuation is needed.
    if (lua_pcall(L, n - 2, LUA_MULTRET, 2) != LUA_OK) {
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);
        return 2;
    }
    // All but the function and the handler: the true and whatever the call returned.
    return lua_gettop(L) - 2;
}

// --- string.rep ----------------------------------------------------------------------------------------

int safeRep(lua_State* L)
{
    std::size_t l = 0;
    std::size_t lsep = 0;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_Integer n = luaL_checkinteger(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &lsep);
    constexpr auto kMaxSize = static_cast<std::size_t>(LUA_MAXINTEGER);
    // Copies of nothing make nothing, however many there are.
    if (n <= 0 || l + lsep == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    // The first test catches a wrapped sum, the second a product beyond the largest Lua integer.
    // After them the total below cannot overflow.
    if (l + lsep < l || l + lsep > kMaxSize / static_cast<std::size_t>(n))
        return luaL_error(L, "resulting string too large");
    // One separator fewer than copies: "ab" three times with "-" takes 6 + 2 = 8 bytes. The loop
    // writes each copy with its separator, and the last copy follows alone.
    const std::size_t total = static_cast<std::size_t>(n) * l + static_cast<std::size_t>(n - 1) * lsep;
    LuaStepMeter meter(L);
    luaL_Buffer b;
    char* p = luaL_buffinitsize(L, &b, total);
    while (n-- > 1) {
        // Weighted by length, so a few very long copies reach the deadline check as well as many
        // short ones.
        meter.step(1 + (l + lsep) / 64);
        std::memcpy(p, s, l);
        p += l;
        if (lsep > 0) {
            std::memcpy(p, sep, lsep);
            p += lsep;
        }
    }
    std::memcpy(p, s, l);
    luaL_pushresultsize(&b, total);
    return 1;
}

// --- table ---------------------------------------------------------------------------------------------

constexpr int kRead = 1;
// These are bits that callers combine to name the operations they need from an argument that is
// not a table.
constexpr int kWrite = 2;
constexpr int kLength = 4;

// Expects the metatable at -n once the key is pushed, and leaves the value found on the stack for
// the caller to pop.
bool hasRawField(lua_State* L, const char* key, int n)
{
    lua_pushstring(L, key);
    return lua_rawget(L, -n) != LUA_TNIL;
}

// Accepts a table, or a value whose metatable has a metamethod for each requested operation. n
// counts the pushed values, the metatable and one per field looked up, so that the fields find the
// metatable and the pop clears them all.
void checkTable(lua_State* L, int arg, int what)
{
    if (lua_type(L, arg) == LUA_TTABLE)
        return;
    int n = 1;
    if (lua_getmetatable(L, arg) && (!(what & kRead) || hasRawField(L, "__index", ++n)) &&
        (!(what & kWrite) || hasRawField(L, "__newindex", ++n)) &&
        (!(what & kLength) || hasRawField(L, "__len", ++n))) {
        lua_pop(L, n);
    } else {
        // The argument is known not to be a table here, so this raises the usual type error.
        luaL_checktype(L, arg, LUA_TTABLE);
    }
}

// Uses luaL_len, so a __len metamethod decides the length and must yield an integer.
lua_Integer lengthOf(lua_State* L, int arg, int what)
{
    checkTable(L, arg, what | kLength);
    return luaL_len(L, arg);
}

// Adds as unsigned because __len may return the largest integer, where signed addition would
// overflow.
lua_Integer plusOne(lua_Integer v) { return static_cast<lua_Integer>(static_cast<lua_Unsigned>(v) + 1u); }

int safeInsert(lua_State* L)
{
    const lua_Integer e = plusOne(lengthOf(L, 1, kRead | kWrite));
    lua_Integer pos = e;
    switch (lua_gettop(L)) {
    case 2:
        break;
    case 3: {
        pos = luaL_checkinteger(L, 2);
        // The unsigned comparison checks both ends at once: 0 wraps to a huge number, so just 1 to
        // e pass.
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(e), 2, "position out of bounds");
        LuaStepMeter meter(L);
        // Moves from the end down so that no element is overwritten before it is copied. Inserting
        // at 2 into three elements copies 3 to 4, then 2 to 3, and slot 2 is free.
        for (lua_Integer i = e; i > pos; --i) {
            meter.step();
            lua_geti(L, 1, i - 1);
            lua_seti(L, 1, i);
        }
        break;
    }
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, pos);
    return 0;
}

int safeRemove(lua_State* L)
{
    const lua_Integer size = lengthOf(L, 1, kRead | kWrite);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    // The default position is not checked, so removing from an empty table works with position 0.
    // An explicit position may also be size + 1.
    if (pos != size)
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 1,
                      "position out of bounds");
    // The removed value stays at the bottom of what the loop pushes and pops, and is the result in
    // the end.
    lua_geti(L, 1, pos);
    LuaStepMeter meter(L);
    for (; pos < size; ++pos) {
        meter.step();
        lua_geti(L, 1, pos + 1);
        lua_seti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

int safeMove(lua_State* L)
{
    const lua_Integer f = luaL_checkinteger(L, 2);
    const lua_Integer e = luaL_checkinteger(L, 3);
    const lua_Integer t = luaL_checkinteger(L, 4);
    const int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
    checkTable(L, 1, kRead);
    checkTable(L, tt, kWrite);
    if (e >= f) {
        // Makes sure the count e - f + 1 fits an integer when f is zero or negative.
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        const lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        LuaStepMeter meter(L);
        // Copying upwards is right unless the target range starts inside the source range of the
        // same table. Moving 1 to 3 onto 2 must go downwards: 3 to 4, 2 to 3, 1 to 2. Upwards, the
        // first element would spread over the others.
        if (t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ))) {
            for (lua_Integer i = 0; i < n; ++i) {
                meter.step();
                lua_geti(L, 1, f + i);
                lua_seti(L, tt, t + i);
            }
        } else {
            for (lua_Integer i = n - 1; i >= 0; --i) {
                meter.step();
                lua_geti(L, 1, f + i);
                lua_seti(L, tt, t + i);
            }
        }
    }
    lua_pushvalue(L, tt);
    return 1;
}

// Numbers pass lua_isstring as well and are converted when they join the buffer.
void addConcatField(lua_State* L, luaL_Buffer& b, lua_Integer i)
{
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
                   static_cast<LUA_INTEGER>(i));
    luaL_addvalue(&b);
}

int safeConcat(lua_State* L)
{
    lua_Integer last = lengthOf(L, 1, kRead);
    std::size_t lsep = 0;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    LuaStepMeter meter(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // The last element is added after the loop, so no separator follows it, and i never steps past
    // last, which may be the largest integer. An empty range adds nothing.
    for (; i < last; ++i) {
        meter.step();
        addConcatField(L, b, i);
        luaL_addlstring(&b, sep, lsep);
    }
    if (i == last)
        addConcatField(L, b, i);
    luaL_pushresult(&b);
    return 1;
}

// table.sort: the interpreter's own quicksort, step for step, so that equal elements end where they
// would; the pivot is randomised from the run's generator instead of the clock.
using SortIndex = unsigned int;
constexpr SortIndex kRandomPivotLimit = 100u;

// Sorts the table at stack index 1 with the comparison function at index 2, or by '<' when that is
// nil. safeSort sets up exactly these two slots.
struct Sorter {
    lua_State* L;
    LuaStepMeter meter;

    // a and b must be negative indexes. Pushing the function moves the first operand one place
    // down, and pushing that moves the second by two, hence a - 1 and b - 2.
    bool less(int a, int b)
    {
        meter.step();
        if (lua_isnil(L, 2))
            return lua_compare(L, a, b, LUA_OPLT);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a - 1);
        lua_pushvalue(L, b - 2);
        lua_call(L, 2, 1);
        const bool res = lua_toboolean(L, -1);
        lua_pop(L, 1);
        return res;
    }

    // Stores the top value at i and the one below it at j, popping both. After reading two slots
    // in order, this writes them back swapped.
    void set2(SortIndex i, SortIndex j)
    {
        lua_seti(L, 1, i);
        lua_seti(L, 1, j);
    }

    // Expects the pivot value on top of the stack and a copy of it at up - 1, with a[lo] not above
    // it and a[up] not below it. These neighbours stop both scans when the order is consistent;
    // the index checks stop them when it is not. It pops the pivot and returns its final place.
    SortIndex partition(SortIndex lo, SortIndex up)
    {
        SortIndex i = lo;
        SortIndex j = up - 1;
        for (;;) {
            while (lua_geti(L, 1, ++i), less(-1, -2)) {
                if (i == up - 1)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_geti(L, 1, --j), less(-3, -1)) {
                if (j < i)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i) {
                // The scans have crossed: a[i] goes to up - 1 and the pivot to i, between the two
                // parts.
                lua_pop(L, 1);
                set2(up - 1, i);
                return i;
            }
            set2(i, j);
        }
    }

    // Picks from the middle half: for 1 to 101, r4 is 25 and the result lies in 26 to 75. The
    // range must span at least 4, or the remainder would divide by zero; sort calls it from 100
    // on.
    static SortIndex choosePivot(SortIndex lo, SortIndex up, unsigned int rnd)
    {
        const SortIndex r4 = (up - lo) / 4;
        return rnd % (r4 * 2) + (lo + r4);
    }

    unsigned int randomPivotSeed()
    {
        LuaRunState& run = luaRunOf(L);
        run.randomState += 0x9E3779B97F4A7C15ull;
        // The lowest bit is set because sort reads 0 as "take the midpoint". The seed advances the
        // state math.random uses, so such a sort changes the numbers drawn after it.
        return static_cast<unsigned int>(run.randomState >> 32) | 1u;
    }

    void sort(SortIndex lo, SortIndex up, unsigned int rnd)
    {
        while (lo < up) {
            lua_geti(L, 1, lo);
            lua_geti(L, 1, up);
            // Orders the two ends first, then the pivot against each, so that lo, p and up hold a
            // sorted triple. Ranges of two or three elements are finished by this alone.
            if (less(-1, -2))
                set2(lo, up);
            else
                lua_pop(L, 2);
            if (up - lo == 1)
                break;
            SortIndex p = (up - lo < kRandomPivotLimit || rnd == 0) ? (lo + up) / 2 : choosePivot(lo, up, rnd);
            lua_geti(L, 1, p);
            lua_geti(L, 1, lo);
            if (less(-2, -1)) {
                set2(p, lo);
            } else {
                lua_pop(L, 1);
                lua_geti(L, 1, up);
                if (less(-1, -2))
                    set2(p, up);
                else
                    lua_pop(L, 2);
            }
            if (up - lo == 2)
                break;
            // One copy of the pivot stays on the stack for partition, while the other trades
            // places with a[up - 1], out of the way of the scans.
            lua_geti(L, 1, p);
            lua_pushvalue(L, -1);
            lua_geti(L, 1, up - 1);
            set2(p, up - 1);
            p = partition(lo, up);
            SortIndex n;
            // Recurses into the smaller part and loops on the larger, so the recursion depth grows
            // with the logarithm of the length. n keeps the size of the smaller part.
            if (p - lo < up - p) {
                sort(lo, p - 1, rnd);
                n = p - lo;
                lo = p + 1;
            } else {
                sort(p + 1, up, rnd);
                n = up - p;
                up = p - 1;
            }
            // A very uneven split switches to random pivots: with 1000 elements left, 1000 / 128
            // is 7, so this happens when the smaller part had fewer than 7.
            if ((up - lo) / 128 > n)
                rnd = randomPivotSeed();
        }
    }
};

int safeSort(lua_State* L)
{
    const lua_Integer n = lengthOf(L, 1, kRead | kWrite);
    if (n > 1) {
        luaL_argcheck(L, n < INT_MAX, 1, "array too big");
        if (!lua_isnoneornil(L, 2))
            luaL_checktype(L, 2, LUA_TFUNCTION);
        // Fills a missing comparison function with nil and drops extra arguments, so index 2 is
        // valid for less.
        lua_settop(L, 2);
        Sorter sorter{L, LuaStepMeter(L)};
        sorter.sort(1, static_cast<SortIndex>(n), 0);
    }
    return 0;
}

// --- math.random ---------------------------------------------------------------------------------------

std::uint64_t nextRandom(LuaRunState& run)
{
    // splitmix64: small, fast and good enough for layouts.
    std::uint64_t z = (run.randomState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int safeRandom(lua_State* L)
{
    LuaRunState& run = luaRunOf(L);
    // Keeps the top 53 bits, as many as a double holds exactly, which gives a value from 0 up to
    // but not including 1.
    double r = static_cast<double>(nextRandom(run) >> 11) * 0x1.0p-53;
    lua_Integer low = 1;
    lua_Integer up = 1;
    switch (lua_gettop(L)) {
    case 0:
        lua_pushnumber(L, r);
        return 1;
    case 1:
        up = luaL_checkinteger(L, 1);
        break;
    case 2:
        low = luaL_checkinteger(L, 1);
        up = luaL_checkinteger(L, 2);
        break;
    default:
        return luaL_error(L, "wrong number of arguments");
    }
    luaL_argcheck(L, low <= up, 1, "interval is empty");
    // Keeps up - low within the integer range. With low at 0 or above it cannot leave it.
    luaL_argcheck(L, low >= 0 || up <= LUA_MAXINTEGER + low, 1, "interval too large");
    const auto span = static_cast<lua_Unsigned>(up) - static_cast<lua_Unsigned>(low);
    // There are span + 1 possible values. For random(3, 5) the span is 2; a draw of 0.5 becomes
    // 1.5, is cut to 1 and gives 4.
    r *= static_cast<double>(span) + 1.0;
    // The product can round up to the end of the interval; the last value stands in for it.
    const auto offset = r >= static_cast<double>(span) ? span : static_cast<lua_Unsigned>(r);
    lua_pushinteger(L, static_cast<lua_Integer>(static_cast<lua_Unsigned>(low) + offset));
    return 1;
}

int safeRandomseed(lua_State* L)
{
    LuaRunState& run = luaRunOf(L);
    std::uint64_t seed = 0;
    if (lua_isinteger(L, 1)) {
        seed = static_cast<std::uint64_t>(lua_tointeger(L, 1));
    } else {
        const double d = luaL_checknumber(L, 1);
        // A float seeds with its bit pattern, so fractions matter, and 1 and 1.0 start different
        // sequences.
        std::memcpy(&seed, &d, sizeof seed);
    }
    run.randomState = seed;
    // Discards one draw, so the first number a script sees is the second after the seed.
    nextRandom(run);
    return 0;
}

// The named table must already be a global, since setting a field on nil raises a Lua error.
void setField(lua_State* L, const char* table, const char* name, lua_CFunction fn)
{
    lua_getglobal(L, table);
    lua_pushcfunction(L, fn);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

} // namespace

void installSafeLibrary(lua_State* L)
{
    lua_pushcfunction(L, safeSetmetatable);
    lua_setglobal(L, "setmetatable");
    lua_pushcfunction(L, safeXpcall);
    lua_setglobal(L, "xpcall");
    setField(L, "string", "rep", safeRep);
    setField(L, "string", "find", luaStringFind);
    setField(L, "string", "match", luaStringMatch);
    setField(L, "string", "gmatch", luaStringGmatch);
    setField(L, "string", "gsub", luaStringGsub);
    setField(L, "table", "insert", safeInsert);
    setField(L, "table", "remove", safeRemove);
    setField(L, "table", "move", safeMove);
    setField(L, "table", "sort", safeSort);
    setField(L, "table", "concat", safeConcat);
    setField(L, "math", "random", safeRandom);
    setField(L, "math", "randomseed", safeRandomseed);
}

} // namespace vel
