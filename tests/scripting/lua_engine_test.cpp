/*
 * Drives the prefab script engine with small Lua sources and checks the outcome, which is either a
 * failure with a message or a success with objects, size and anchors. Except in the last test,
 * sources go through run() and the outcome is mostly read through failureOf() or successOf(). Some
 * checks sit in the Lua source as assert calls, so a broken one shows up as a failed run. The
 * cases cover limits on time, memory, objects and nesting, the globals in reach, value conversion
 * and repeatable random numbers. The last test opens the interpreter directly to see how C++
 * exceptions reach Lua.
 */
#include "scripting/lua_engine.h"

#include "core/debug_log.h"
#include "core/utf8.h"
#include "json/write.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <stdexcept>

using namespace vel;
using namespace std::chrono_literals;

namespace {

// Width differs from height, and one anchor from the other, so swapped values show up when they
// are read back.
constexpr SizeF kGiven{100, 50};
constexpr double kGivenAnchorX = 0.5;
constexpr double kGivenAnchorY = 0.25;

// Short enough that the hostile scripts cost little; the program runs with two seconds.
LuaRunLimits shortBudget()
{
    // Only the time is changed; the memory and object limits keep their defaults, which kMemory
    // and kTooManyObjects spell out.
    LuaRunLimits limits;
    limits.timeBudget = 150ms;
    return limits;
}

LuaRunResult run(const std::string& source, const LuaRunLimits& limits = shortBudget())
{
    return runPrefabScript({}, {}, kGiven, source, kGivenAnchorX, kGivenAnchorY, {}, nullptr, limits);
}

std::string failureOf(const LuaRunResult& result)
{
    if (const auto* failure = std::get_if<LuaRunFailure>(&result))
        return failure->message;
    return "(succeeded)";
}

// The reference points into result, so result has to stay alive while it is used. A failed run is
// recorded without stopping the test and yields the default-made success, so callers that index
// into objects still check its size first.
const LuaRunSuccess& successOf(const LuaRunResult& result)
{
    static const LuaRunSuccess none;
    if (const auto* success = std::get_if<LuaRunSuccess>(&result))
        return *success;
    ADD_FAILURE() << "failed: " << std::get<LuaRunFailure>(result).message;
    return none;
}

// The 150ms repeats the budget set in shortBudget(); the two have to change together.
const std::string kTimeBudget = "script took longer than 150ms to run - probably a runaway loop";
const std::string kMemory = "script tried to use more than 64 MB of memory";
const std::string kTooManyObjects = "script tried to create more than 2000 canvas objects - probably a runaway loop";

} // namespace

// Scripts that kept a bare instruction hook (or the whole program) busy or growing: each ends within the
// budget with its message.
TEST(LuaEngineHostile, EveryRunEndsWithItsMessage)
{
    struct Case {
        const char* label;
        const char* source;
        std::string message;
    };
    // Several cases spend their time inside one library call, where no Lua instruction passes. The
    // pattern cases can share up to 3000 letters among four '.-' items in some 3.4 * 10^12 ways
    // from the first position alone before the missing b rules a match out. Plain find can compare
    // 65,536 letters at each of 983,040 starting points. In "protected loops" pcall catches the
    // error, so the run ends only if it is raised again outside. The 4 MB name is a single string
    // in Lua, so only the objects' copies can pass 64 MB, after about 16 of them.
    const Case cases[] = {
        {"finalizer", "setmetatable({},{__gc=function() while true do end end}) collectgarbage()",
         "setmetatable: __gc metamethods are not available to prefab scripts"},
        {"handler of error", "xpcall(error, function() while true do end end)", kTimeBudget},
        {"handler of the hook's error", "xpcall(function() while true do end end, function() while true do end end)",
         kTimeBudget},
        {"empty repeat then loop", "local s = string.rep('', 2^40) assert(s == '') while true do end", kTimeBudget},
        {"huge repeat", "string.rep('x', 2^40)", kMemory},
        {"move", "table.move({}, 1, 2^40, 1)", kTimeBudget},
        {"remove over __len", "table.remove(setmetatable({}, {__len=function() return 2^40 end}), 1)", kTimeBudget},
        {"insert over __len",
         "table.insert(setmetatable({}, {__len=function() return 2^40 end, __index=rawequal, __newindex=rawequal}), 1, 0)",
         kTimeBudget},
        {"sort over C metamethods",
         "table.sort(setmetatable({}, {__len=function() return 2^30 end, __index=rawlen, __newindex=rawequal}))",
         kTimeBudget},
        {"backtracking pattern", "(('a'):rep(3000)):find(('.-'):rep(4) .. 'b')", kTimeBudget},
        {"backtracking gsub", "(('a'):rep(3000)):gsub(('.-'):rep(4) .. 'b', '')", kTimeBudget},
        {"plain find", "local s = ('a'):rep(2^20) s:find(('a'):rep(2^16) .. 'b', 1, true)", kTimeBudget},
        {"loop", "while true do end", kTimeBudget},
        {"protected loops", "while true do pcall(function() while true do end end) end", kTimeBudget},
        {"growing table", "local t = {} for i = 1, 1e9 do t[i] = i end", kMemory},
        {"one big name, many boxes",
         "local s = ('x'):rep(4 * 2^20) for i = 1, 2000 do CanvasObject.new('box', {name = s}) end", kMemory},
        {"big field assignments",
         "local s = ('x'):rep(4 * 2^20) for i = 1, 2000 do local o = CanvasObject.new('box') o.name = s end", kMemory},
        {"table error", "error({})", "unknown runtime error"},
        {"table error with a failing __tostring", "error(setmetatable({}, {__tostring = error}))", "unknown runtime error"},
        {"handle as error", "error(CanvasObject.new('box'))", "unknown runtime error"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        // Memory runs get time enough to reach the cap in a slow (sanitised) build or on a busy machine:
        // about 0.4 s here, over 3 s seen in CI with three builds beside it.
        LuaRunLimits limits = shortBudget();
        if (c.message == kMemory)
            limits.timeBudget = 7s;
        const LuaRunResult result = run(c.source, limits);
        // The bound of 8 s lies above the longest budget, 7 s, so a memory run that times out is
        // also reported by its wrong message.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(failureOf(result), c.message) << c.label;
        // Not a speed goal: the fault was a run that never ended.
        EXPECT_LT(elapsed, 8s) << c.label;
    }
}

TEST(LuaEngineHostile, UnboundedRecursionEndsAtAStackOrMemoryLimit)
{
    // None of these can reuse its frame: 1 + f() still has to add, {f()} has to fill its table,
    // and t[1] asks the __index function for t[2], which asks for t[3]. Which limit is met first
    // may differ, so either message passes. The 5 s budget leaves time to get there.
    for (const char* source : {"local function f() return 1 + f() end f()", "local function f() return {f()} end f()",
                               "local t = setmetatable({}, {__index = function(t, k) return t[k + 1] end}) local x = t[1]"}) {
        LuaRunLimits limits;
        limits.timeBudget = 5s;
        const std::string message = failureOf(run(source, limits));
        EXPECT_TRUE(message.find("stack overflow") != std::string::npos || message == kMemory) << source << ": " << message;
    }
}

TEST(LuaEngineHostile, TheProgramBudgetIsTwoSeconds)
{
    // Uses the default limits in place of shortBudget(), so this case really takes about two
    // seconds.
    EXPECT_EQ(failureOf(run("while true do end", LuaRunLimits{})),
              "script took longer than 2000ms to run - probably a runaway loop");
}

TEST(LuaEngineSandbox, UnsafeGlobalsAreOutOfReach)
{
    for (const char* name : {"os", "io", "debug", "utf8", "bit32", "load", "loadfile", "dofile", "require", "package",
                             "coroutine", "loadstring", "module"}) {
        // Tries four routes to each name: as a plain global, through _ENV, through _G, and through
        // the table that string methods are looked up in.
        const std::string source = std::string("assert(") + name + " == nil and _ENV." + name + " == nil and _G." +
                                   name + " == nil and getmetatable('').__index." + name + " == nil)";
        // The second run happens only when the check fails, to fetch the message; the streamed
        // part is not evaluated otherwise.
        EXPECT_TRUE(std::holds_alternative<LuaRunSuccess>(run(source))) << name << ": " << failureOf(run(source));
    }
}

TEST(LuaEngineSandbox, StandardLibrariesThatStayWork)
{
    // The steps build on each other: t is sorted to 1,2,3, grows to 0,1,2,3,4, then loses 4 from
    // the end and 0 from the front, leaving three. Moving {1, 2, 3} up by one place gives {1, 1,
    // 2, 3}, hence four unpacked values. match and gsub return more than one value, but a
    // comparison uses the first.
    const char* source = R"(
        assert(string.format('%d-%s', 3, 'x') == '3-x' and ('abc'):upper() == 'ABC')
        assert(math.floor(2.5) == 2 and math.max(1, 4) == 4 and math.type(1) == 'integer')
        local t = {3, 1, 2} table.sort(t) assert(table.concat(t, ',') == '1,2,3')
        table.insert(t, 4) table.insert(t, 1, 0) assert(table.concat(t, ',') == '0,1,2,3,4')
        assert(table.remove(t) == 4 and table.remove(t, 1) == 0 and #t == 3)
        assert(select('#', table.unpack(table.move({1, 2, 3}, 1, 3, 2))) == 4)
        assert(('x'):rep(3, ',') == 'x,x,x' and ('hello world'):find('o w') == 5)
        assert(('key=val'):match('(%w+)=(%w+)') == 'key' and ('a,b'):gsub(',', ';') == 'a;b')
        local n = 0 for w in ('one two three'):gmatch('%a+') do n = n + 1 end assert(n == 3)
        assert(pcall(error) == false and select(2, xpcall(error, function(m) return 'handled' end)) == 'handled')
        assert(getmetatable(setmetatable({}, {__index = {x = 1}})).__index.x == 1)
    )";
    const LuaRunResult result = run(source);
    EXPECT_TRUE(std::holds_alternative<LuaRunSuccess>(result)) << failureOf(result);
}

TEST(LuaEngineSandbox, PrecompiledChunksAreRefused)
{
    // A compiled chunk starts with the escape character and Lua, and the first byte is enough for
    // the interpreter to refuse it, so the zeros after it are never parsed.
    const std::string message = failureOf(run(std::string("\x1bLua\x53") + std::string(40, '\0')));
    // Looks for a part of the message, since the interpreter goes on to name the mode it allows.
    EXPECT_NE(message.find("attempt to load a binary chunk"), std::string::npos) << message;
}

TEST(LuaEngineErrors, ErrorValuesBecomeTheMessage)
{
    struct Case {
        const char* source;
        const char* message;
    };
    // Level 0 keeps error() from adding the position, so 'boom' arrives bare in the first case and
    // with "prefab script:1:" in the second. The messages about CanvasObject carry no position
    // either. An explicit nil for fields is refused, although leaving the argument out is fine.
    // The doubled backslash lets Lua itself produce the byte FF, which is not valid UTF-8 and
    // becomes the replacement character.
    const Case cases[] = {
        {"error('boom', 0)", "boom"},
        {"error('boom')", "prefab script:1: boom"},
        {"error(42)", "42"},
        {"error(1.5)", "1.5"},
        {"local x = nil + 1", "prefab script:1: attempt to perform arithmetic on a nil value"},
        {"CanvasObject.new('')", "CanvasObject.new(kind) needs a kind string"},
        {"CanvasObject.new('box', 5)", "CanvasObject.new(kind, fields) needs fields to be a table with string keys"},
        {"CanvasObject.new('box', {1, 2})", "CanvasObject.new(kind, fields) needs fields to be a table with string keys"},
        {"CanvasObject.new('box', nil)", "CanvasObject.new(kind, fields) needs fields to be a table with string keys"},
        {"CanvasObject.new('box', {f = print})", "can't convert a lua function into a param/canvas object value"},
        {"CanvasObject.new('box').x = CanvasObject.new('box')",
         "can't convert a lua userdata into a param/canvas object value"},
        {"error('caf\\xff', 0)", "caf\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(run(c.source)), c.message) << c.source;
}

TEST(LuaEngineErrors, SyntaxErrorsAreEngineErrorsAndRuntimeErrorsAreLogged)
{
    DebugLogCapture log;
    EXPECT_EQ(failureOf(run("local = 1")), "prefab script:1: <name> expected near '='");
    // The log tag tells the two kinds apart: source that does not compile is an engine error, and
    // source that compiles and then raises is a runtime error. The returned failure carries the
    // message without the tag.
    EXPECT_TRUE(log.contains("[prefab script] engine error: prefab script:1: <name> expected near '='\n"));
    run("error('boom', 0)");
    EXPECT_TRUE(log.contains("[prefab script] runtime error: boom"));
}

TEST(LuaEngineErrors, LongMessagesAreCutAtACharacterBoundary)
{
    // 1 + 2 * 2000 bytes: a cut at 2,000 bytes would split the 1,000th "é".
    const std::string message = failureOf(run("error('a' .. ('\\u{e9}'):rep(2000), 0)"));
    // The a and 999 two-byte letters make 1,999 bytes, and one more letter would end at 2,001. The
    // ellipsis comes after the cut and is not counted in the limit, so the whole message is 1,999
    // + 3 = 2,002 bytes.
    EXPECT_EQ(message, "a" + [] {
        std::string s;
        for (int i = 0; i < 999; ++i)
            s += "\u00e9";
        return s;
    }() + "\u2026");
    // Gives the script time to build a 10 MB message, which still fits under the memory limit.
    LuaRunLimits roomy;
    roomy.timeBudget = 5s;
    const std::string huge = failureOf(run("error(('x'):rep(10 * 2^20), 0)", roomy));
    EXPECT_EQ(huge, std::string(2000, 'x') + "\u2026");
    // Exactly 2,000 bytes is within the limit, so no ellipsis is added.
    EXPECT_EQ(failureOf(run("error(('x'):rep(2000), 0)")), std::string(2000, 'x'));
}

TEST(LuaEngineObjects, TheObjectBudgetIsExact)
{
    EXPECT_EQ(successOf(run("for i = 1, 2000 do CanvasObject.new('box') end")).objects.size(), 2000u);
    EXPECT_EQ(failureOf(run("for i = 1, 2001 do CanvasObject.new('box') end")), kTooManyObjects);
    // The budget error is catchable; the objects made before it stay.
    const LuaRunResult caught = run("for i = 1, 2005 do pcall(CanvasObject.new, 'box') end");
    // The last five calls fail inside pcall, and the run still counts as a success.
    EXPECT_EQ(successOf(caught).objects.size(), 2000u);
}

TEST(LuaEngineObjects, FieldsConvertTablesByShape)
{
    const LuaRunResult result =
        run("CanvasObject.new('box', {seq = {1, 2, 3}, empty = {}, mixed = {1, 2, x = 3}, sparse = {[2] = 'b'}, "
            "f = 1.5, i = 2, t = true, nan = 0/0, bad = 'caf\\xff'})");
    const auto& objects = successOf(result).objects;
    // Stops the test before objects[0] is read from an empty list.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].kind, "box");
    const json::Value& fields = objects[0].fields;
    struct Case {
        const char* key;
        json::Value expected;
    };
    // A table becomes an array only if its keys run from 1 without a gap; the empty table counts
    // as one. {1, 2, x = 3} has another key and {[2] = 'b'} lacks 1, so both become objects with
    // their numbers turned into text keys. NaN keeps its key but loses its value.
    const Case cases[] = {
        {"seq", json::Value(json::Array{1, 2, 3})},
        {"empty", json::Value(json::Array{})},
        {"mixed", json::Value::object({{"1", 1}, {"2", 2}, {"x", 3}})},
        {"sparse", json::Value::object({{"2", "b"}})},
        {"f", json::Value(1.5)},
        {"i", json::Value(2)},
        {"t", json::Value(true)},
        {"nan", json::Value()},
        {"bad", json::Value("caf\xEF\xBF\xBD")},
    };
    for (const Case& c : cases) {
        // Tells a key that holds an empty value, as nan does, from a key that is not there.
        ASSERT_TRUE(fields.contains(c.key)) << c.key;
        EXPECT_EQ(fields[c.key], c.expected) << c.key << ": " << json::write(fields[c.key]);
    }
}

TEST(LuaEngineObjects, HandlesReadAndWriteTheirFields)
{
    // A handle has no kind field to read, and an unset field such as y reads as nil. A number used
    // as a key is stored as text, so o[1] and o['1'] are the same field. The false from
    // getmetatable shows that the real metatable is hidden from the script. A number is accepted
    // as a kind and becomes text.
    const char* source = R"(
        local o = CanvasObject.new('box', {w = 10})
        o.x = 5
        assert(o.x == 5 and math.type(o.x) == 'integer' and o.y == nil and o.kind == nil and o.w == 10)
        o[1] = 'one' assert(o['1'] == 'one')
        o.w = nil
        o.list = {1, {2}} assert(o.list[2][1] == 2)
        assert(getmetatable(o) == false and not pcall(setmetatable, o, {}))
        CanvasObject.new(7)
    )";
    const LuaRunResult result = run(source);
    const auto& objects = successOf(result).objects;
    ASSERT_EQ(objects.size(), 2u);
    // Fields keep the order in which they were first set. Assigning nil to w stores null in its
    // old place and does not remove the key.
    EXPECT_EQ(json::write(objects[0].fields), R"({"w":null,"x":5,"1":"one","list":[1,[2]]})");
    EXPECT_EQ(objects[1].kind, "7");
}

TEST(LuaEngineObjects, NestingIsBounded)
{
    const std::string deep = "can't convert a lua table nested deeper than 64 levels into a param/canvas object value";
    // A table that contains itself has no last level, so the depth limit is what ends the
    // conversion.
    EXPECT_EQ(failureOf(run("local t = {} t.t = t CanvasObject.new('box', {t = t})")), deep);
    // The outermost table counts as level 1 and the loop adds levels - 1 more. For 64 it runs from
    // 2 to 64, adding 63 tables, which is the deepest nesting accepted.
    const auto nested = [](int levels) {
        return "local t = {} local c = t for i = 2, " + std::to_string(levels) +
               " do c.x = {} c = c.x end CanvasObject.new('box', t)";
    };
    EXPECT_TRUE(std::holds_alternative<LuaRunSuccess>(run(nested(64)))) << failureOf(run(nested(64)));
    EXPECT_EQ(failureOf(run(nested(65))), deep);
}

TEST(LuaEngineInstance, SizeAndAnchorsAreReadBack)
{
    struct Case {
        const char* source;
        SizeF size;
        double anchorX;
        double anchorY;
    };
    // Each value is read back by itself: a new width of 300 leaves the height at 50. Text that
    // reads as a number is converted, so '250' gives 250, while other text, tables, NaN and
    // infinity leave the given value in place. Replacing instance with a number keeps all four.
    // Fields supplied by an __index function are not used, or the size would come back as 7 by 7.
    const Case cases[] = {
        {"", kGiven, kGivenAnchorX, kGivenAnchorY},
        {"instance.width = 300", {300, 50}, kGivenAnchorX, kGivenAnchorY},
        {"instance.width = 'abc'", kGiven, kGivenAnchorX, kGivenAnchorY},
        {"instance.width = '250'", {250, 50}, kGivenAnchorX, kGivenAnchorY},
        {"instance.width = 0/0", kGiven, kGivenAnchorX, kGivenAnchorY},
        {"instance.height = 1/0", kGiven, kGivenAnchorX, kGivenAnchorY},
        {"instance = 5", kGiven, kGivenAnchorX, kGivenAnchorY},
        {"instance = setmetatable({}, {__index = function() return 7 end})", kGiven, kGivenAnchorX, kGivenAnchorY},
        {"instance.anchorX = 0 instance.anchorY = '1'", kGiven, 0, 1},
        {"instance.anchorX = {}", kGiven, kGivenAnchorX, kGivenAnchorY},
        {"assert(instance.width == 100 and math.type(instance.width) == 'float' and instance.anchorY == 0.25)", kGiven,
         kGivenAnchorX, kGivenAnchorY},
    };
    for (const Case& c : cases) {
        const LuaRunResult result = run(c.source);
        const LuaRunSuccess& success = successOf(result);
        EXPECT_EQ(success.size, c.size) << c.source;
        EXPECT_EQ(success.anchorX, c.anchorX) << c.source;
        EXPECT_EQ(success.anchorY, c.anchorY) << c.source;
        EXPECT_TRUE(success.params.empty());
    }
}

TEST(LuaEngineRandom, TwoRunsDrawTheSameNumbers)
{
    // The ranges checked below follow from these calls: f from 0 up to but not including 1, d from
    // 1 to 6, r from -3 to 3. Seeding twice with 7 has to give the same draw both times.
    const char* source = R"(
        for i = 1, 20 do CanvasObject.new('box', {f = math.random(), d = math.random(6), r = math.random(-3, 3)}) end
        math.randomseed(7) local a = math.random(1000) math.randomseed(7) assert(a == math.random(1000))
    )";
    // Copies the objects, since the run's result is gone at the end of the statement.
    const auto first = successOf(run(source)).objects;
    const auto second = successOf(run(source)).objects;
    ASSERT_EQ(first.size(), 20u);
    // A generator stuck on one number would pass the checks for equal runs and for ranges; this
    // catches it. The first round compares an object with itself and so cannot set it.
    bool varied = false;
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(json::write(first[i].fields), json::write(second[i].fields));
        const double f = first[i].fields["f"].asDouble();
        const auto d = first[i].fields["d"].asInt();
        const auto r = first[i].fields["r"].asInt();
        EXPECT_TRUE(f >= 0 && f < 1 && d >= 1 && d <= 6 && r >= -3 && r <= 3) << json::write(first[i].fields);
        varied = varied || first[i].fields["f"] != first[0].fields["f"];
    }
    EXPECT_TRUE(varied);
    EXPECT_EQ(failureOf(run("math.random(2, 1)")), "prefab script:1: bad argument #1 to 'random' (interval is empty)");
}

namespace {

int throwsRuntimeError(lua_State*) { throw std::runtime_error("host failed"); }
int throwsBadAlloc(lua_State*) { throw std::bad_alloc(); }
// lua_error does not return, so control leaves while kept is still alive. Unlike the two functions
// above, the error here is the interpreter's own, and its message has to arrive unchanged.
int raisesLuaError(lua_State* L)
{
    std::string kept = "destroyed on the way out";
    lua_pushstring(L, "raised by the interpreter");
    return lua_error(L);
}

} // namespace

TEST(LuaHostFunctions, CppExceptionsBecomeLuaErrorsAndTheInterpretersPassThrough)
{
    struct Case {
        lua_CFunction function;
        const char* message;
    };
    const Case cases[] = {
        {hostFunction<throwsRuntimeError>, "host failed"},
        {hostFunction<throwsBadAlloc>, "script tried to use more than 64 MB of memory"},
        {hostFunction<raisesLuaError>, "raised by the interpreter"},
    };
    for (const Case& c : cases) {
        // Declared ahead of the interpreter that is opened with it, and still alive when lua_close
        // runs at the end of the round.
        LuaRunState run{LuaRunLimits{}};
        lua_State* L = openPrefabInterpreter(run);
        ASSERT_NE(L, nullptr);
        lua_pushcfunction(L, c.function);
        // Even bad_alloc arrives as an ordinary runtime error, not as LUA_ERRMEM, and carries the
        // text of the memory limit.
        EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
        // The text belongs to the interpreter, so it has to be compared before lua_close.
        EXPECT_STREQ(lua_tostring(L, -1), c.message);
        lua_close(L);
    }
}
