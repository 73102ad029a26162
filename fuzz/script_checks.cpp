// Prefab scripts from outside: any source ends within its budget with a short, well-formed message or
// with objects a map can save; and the runner's own string and table functions agree with the stock ones.

#include "fuzz_checks.h"

#include "core/utf8.h"
#include "scripting/lua_completion.h"
#include "scripting/lua_engine.h"
#include "scripting/lua_run_state.h"
#include "scripting/lua_safe_library.h"
#include "scripting/lua_tokens.h"

#include <lua.hpp>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace vel::fuzz {

namespace {

// Every string valid UTF-8 and every number finite, at every depth: what the map file can hold.
bool saveable(const json::Value& value)
{
    switch (value.type()) {
    // NaN and the infinities have no form in JSON, so one of them anywhere in the tree makes the
    // whole value unsaveable.
    case json::Type::Double: return std::isfinite(value.asDouble());
    case json::Type::String: return isValidUtf8(value.asString());
    case json::Type::Array:
        for (const json::Value& item : value.asArray())
            if (!saveable(item))
                return false;
        return true;
    case json::Type::Object:
        for (const json::Member& member : value.members())
            if (!isValidUtf8(member.key.view()) || !saveable(member.value))
                return false;
        return true;
    default: return true;
    }
}

// --- parity of the own functions with the stock ones ------------------------------------------------------

// The input: an operation byte, then its arguments separated by \x01.
struct ParityInput {
    unsigned char op = 0;
    std::vector<std::string> parts;
    std::string part(std::size_t i) const { return i < parts.size() ? parts[i] : std::string(); }
    long long number(std::size_t i, long long low, long long high) const
    {
        // Hashes the part in base 31, wrapping at 64 bits, and folds it into low..high with both
        // ends included. With -8..8, "a" is 97, 97 % 17 is 12, and the result is 4. A missing or
        // empty part hashes to 0 and gives low.
        unsigned long long v = 0;
        for (unsigned char c : part(i))
            v = v * 31 + c;
        return low + static_cast<long long>(v % static_cast<unsigned long long>(high - low + 1));
    }
};

// Empty parts between neighbouring separators are kept, so later arguments hold their positions.
// "\x03abc\x01%w" gives op 3 with the parts "abc" and "%w". Empty input gives op 0 and no parts,
// which part() and number() then read as empty strings and low ends.
ParityInput parseParity(std::string_view input)
{
    ParityInput parsed;
    if (input.empty())
        return parsed;
    parsed.op = static_cast<unsigned char>(input[0]);
    std::string current;
    for (char c : input.substr(1)) {
        if (c == '\x01') {
            parsed.parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parsed.parts.push_back(current);
    return parsed;
}

// Small enough for the stock functions to end: short subjects and few repetition items.
bool smallEnough(const ParityInput& in)
{
    for (const std::string& p : in.parts)
        if (p.size() > 48)
            return false;
    // Part 1 is the pattern in operations 0 to 5. The characters are counted wherever they stand,
    // even escaped or inside a set, so the count can be too high but does not miss a repetition.
    // "(%w+)=(%w+)" counts 2 and passes.
    int repeats = 0;
    for (char c : in.part(1))
        repeats += (c == '*' || c == '-' || c == '+' || c == '?');
    return repeats <= 3;
}

// Replacement callback for gsub. Returning nothing makes gsub keep the matched text, so both the
// keep and the replace path are reached: "x y z" with the pattern "%a" becomes "x y! z!".
int cReplacement(lua_State* L)
{
    std::size_t n = 0;
    const char* s = lua_tolstring(L, 1, &n);
    if (!s || (n > 0 && s[0] == 'x'))
        return 0;
    lua_pushlstring(L, s, n);
    lua_pushliteral(L, "!");
    lua_concat(L, 2);
    return 1;
}

// Orders by the remainder modulo 3, so different values can tie: 1 and 4 are equal to this
// comparator, and neither is less than the other.
int byThirds(lua_State* L)
{
    lua_pushboolean(L, lua_tointeger(L, 1) % 3 < lua_tointeger(L, 2) % 3);
    return 1;
}

// A deliberately inconsistent order that claims both a < b and b < a. Sorting with it may raise
// Lua's invalid order function error.
int alwaysLess(lua_State* L)
{
    lua_pushboolean(L, 1);
    return 1;
}

// Appends the value with a type tag, so integer 3 ("i3;"), float 3 ("f3.000000;") and the string
// "3" ("s3;") stay distinct. A table {1, 2} gives "{i1;,i2;,};". The index must be absolute,
// because the table case pushes elements and a negative index would then point elsewhere. Other
// types give only their type name, which keeps addresses that differ between interpreters out of
// the text.
void describe(lua_State* L, int index, std::string& out)
{
    switch (lua_type(L, index)) {
    case LUA_TNUMBER:
        out += lua_isinteger(L, index) ? "i" + std::to_string(lua_tointeger(L, index))
                                       : "f" + std::to_string(lua_tonumber(L, index));
        break;
    case LUA_TSTRING: {
        std::size_t n = 0;
        const char* s = lua_tolstring(L, index, &n);
        out += "s" + std::string(s, n);
        break;
    }
    case LUA_TTABLE: {
        out += "{";
        const lua_Integer length = static_cast<lua_Integer>(lua_rawlen(L, index));
        for (lua_Integer i = 1; i <= length; ++i) {
            // Raw access reads the stored elements without running metamethods, and the pop after
            // each element leaves the stack as it was found.
            lua_rawgeti(L, index, i);
            describe(L, lua_gettop(L), out);
            lua_pop(L, 1);
            out += ",";
        }
        out += "}";
        break;
    }
    default: out += luaL_typename(L, index);
    }
    out += ";";
}

void pushString(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }

// A table of small integers from the bytes of a part.
void pushNumbers(lua_State* L, const std::string& bytes)
{
    lua_createtable(L, static_cast<int>(bytes.size()), 0);
    lua_Integer i = 1;
    for (unsigned char c : bytes) {
        // The remainder keeps values in 0..15, so repeats are common in longer parts. "abc", bytes
        // 97 to 99, becomes {1, 2, 3}.
        lua_pushinteger(L, c % 16);
        lua_rawseti(L, -2, i++);
    }
}

struct ParityCall {
    const ParityInput* in;
};

// Calls one library function with arguments from the input; describes results, the table it changed
// and any error.
int parityCall(lua_State* L)
{
    const ParityInput& in = *static_cast<const ParityInput*>(lua_touserdata(L, 1));
    // The input pointer has to be read before this clears the stack. From here the library
    // function lands at index 1 with its arguments after it, which is why some cases compute args
    // as lua_gettop(L) - 1.
    lua_settop(L, 0);
    // The function is looked up through the global table at call time, so the version that
    // runParity left there is the one called. Removing the library table leaves just the function
    // on the stack.
    const auto stringFunction = [L](const char* name) {
        lua_getglobal(L, "string");
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
    };
    const auto tableFunction = [L](const char* name) {
        lua_getglobal(L, "table");
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
    };
    int subject = 0;
    int args = 0;
    // Several operation bytes reach the same case: 3 and 15 both select gsub with a string
    // replacement. Arguments come from hashed parts, so a case always has a full set however short
    // the input is.
    switch (in.op % 12) {
    case 0:
        stringFunction("find");
        pushString(L, in.part(0));
        pushString(L, in.part(1));
        lua_pushinteger(L, in.number(2, -8, 8));
        // An absent or empty part 3 hashes to 0 and asks for a plain search. "a" gives 97 % 4 = 1
        // and so a pattern search.
        lua_pushboolean(L, in.number(3, 0, 3) == 0);
        args = 4;
        break;
    case 1:
        stringFunction("match");
        pushString(L, in.part(0));
        pushString(L, in.part(1));
        lua_pushinteger(L, in.number(2, -8, 8));
        args = 3;
        break;
    case 2: {
        stringFunction("gmatch");
        pushString(L, in.part(0));
        pushString(L, in.part(1));
        lua_call(L, 2, 1);
        lua_newtable(L);
        // The iterator stays at index 1 and the collecting table at index 2, and a copy of the
        // iterator is pushed for each round because the call consumes it. One result per match is
        // kept, so with several captures only the first is recorded. The first nil ends the loop.
        for (lua_Integer i = 1; i <= 64; ++i) {
            lua_pushvalue(L, 1);
            lua_call(L, 0, 1);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            lua_rawseti(L, 2, i);
        }
        return 1;
    }
    case 3:
    case 4:
    case 5:
        stringFunction("gsub");
        pushString(L, in.part(0));
        pushString(L, in.part(1));
        if (in.op % 12 == 3) {
            pushString(L, in.part(2));
        } else if (in.op % 12 == 4) {
            // The replacement table has the single entry part 2 = part 3, and matches it lacks
            // keep their text. "abc" with "%w" and b = "B" gives "aBc" and a count of 3.
            lua_newtable(L);
            pushString(L, in.part(2));
            pushString(L, in.part(3));
            lua_rawset(L, -3);
        } else {
            lua_pushcfunction(L, cReplacement);
        }
        // A nil limit means gsub replaces without one. An empty part 4 hashes to 0 and takes that
        // branch, while a limit can also be zero or negative.
        if (in.number(4, 0, 1))
            lua_pushinteger(L, in.number(5, -2, 6));
        else
            lua_pushnil(L);
        args = 4;
        break;
    case 6:
        stringFunction("rep");
        pushString(L, in.part(0));
        // Digits are hashed too, not read as numbers: "3" is byte 51, 51 % 15 is 6, and the count
        // becomes 4. Counts of zero and below are in range and give an empty string.
        lua_pushinteger(L, in.number(1, -2, 12));
        if (in.number(2, 0, 1))
            pushString(L, in.part(3));
        else
            lua_pushnil(L);
        args = 3;
        break;
    case 7:
        tableFunction("insert");
        pushNumbers(L, in.part(0));
        subject = lua_gettop(L);
        // The position is optional, so args is 2 or 3. For a full table of 48 elements the last
        // valid position is 49, so the range up to 50 reaches past the bound, and values below 1
        // reach under it.
        if (in.number(1, 0, 1))
            lua_pushinteger(L, in.number(2, -2, 50));
        lua_pushinteger(L, 99);
        args = lua_gettop(L) - 1;
        break;
    case 8:
        tableFunction("remove");
        pushNumbers(L, in.part(0));
        subject = lua_gettop(L);
        if (in.number(1, 0, 1))
            lua_pushinteger(L, in.number(2, -2, 50));
        args = lua_gettop(L) - 1;
        break;
    case 9:
        tableFunction("move");
        pushNumbers(L, in.part(0));
        subject = lua_gettop(L);
        // Source range and destination lie in the same table, so they can overlap or leave it at
        // either end. "c", "f" and "b" give 0, 3 and -1.
        lua_pushinteger(L, in.number(1, -3, 20));
        lua_pushinteger(L, in.number(2, -3, 20));
        lua_pushinteger(L, in.number(3, -3, 20));
        args = 4;
        break;
    case 10: {
        tableFunction("sort");
        pushNumbers(L, in.part(0));
        subject = lua_gettop(L);
        // An empty part 1 gives 0 and the default order, "a" gives 97 % 3 = 1 and byThirds, "b"
        // gives 2 and alwaysLess.
        const long long comparator = in.number(1, 0, 2);
        if (comparator == 1)
            lua_pushcfunction(L, byThirds);
        else if (comparator == 2)
            lua_pushcfunction(L, alwaysLess);
        else
            lua_pushnil(L);
        args = 2;
        break;
    }
    default:
        tableFunction("concat");
        pushNumbers(L, in.part(0));
        subject = lua_gettop(L);
        pushString(L, in.part(1));
        // The range is independent of the table's length. "a" and "z" give 42 and 14, an empty
        // range that yields an empty string, while a range that runs over a missing element raises
        // an error.
        lua_pushinteger(L, in.number(2, -2, 50));
        lua_pushinteger(L, in.number(3, -2, 50));
        args = 4;
        break;
    }
    // The call is unprotected on purpose of flow: an error unwinds through this function to the
    // lua_pcall in runParity, which then holds the message in place of results.
    lua_call(L, args, LUA_MULTRET);
    if (subject)
        lua_pushvalue(L, subject);
    return lua_gettop(L);
}

// Runs the input in a fresh interpreter, so nothing carries over between the stock and the own
// run, and returns the outcome as comparable text. Finding "o w" in "hello world" gives
// "ok:i5;i7;".
std::string runParity(const ParityInput& in, bool own)
{
    LuaRunLimits limits;
    // Much longer than the 50 ms of checkPrefabScript: if one run hit its time limit and the other
    // did not, the two texts would differ for that reason alone.
    limits.timeBudget = std::chrono::seconds(5);
    // The interpreter is opened on this object, so it is declared first and destroyed only after
    // lua_close.
    LuaRunState run(limits);
    lua_State* L = openPrefabInterpreter(run);
    if (!L)
        return "no interpreter";
    const std::pair<const char*, lua_CFunction> libraries[] = {
        {"_G", luaopen_base}, {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math}};
    for (const auto& [name, open] : libraries) {
        // The last argument also sets the library as a global, which parityCall relies on. The
        // call leaves a copy of the library on the stack, hence the pop.
        luaL_requiref(L, name, open, 1);
        lua_pop(L, 1);
    }
    if (own) {
        // This follows the loop because the stock libraries must be in place first. Returning 0
        // drops anything the installer leaves on the stack, so only parityCall's results are
        // described below.
        lua_pushcfunction(L, [](lua_State* S) {
            installSafeLibrary(S);
            return 0;
        });
        lua_call(L, 0, 0);
    }
    std::string out;
    lua_pushcfunction(L, parityCall);
    // Light userdata takes a non-const pointer, but parityCall only reads through it. The input
    // outlives the call, so no copy is needed.
    lua_pushlightuserdata(L, const_cast<ParityInput*>(&in));
    const int status = lua_pcall(L, 1, LUA_MULTRET, 0);
    out += status == LUA_OK ? "ok:" : "error:";
    for (int i = 1; i <= lua_gettop(L); ++i)
        describe(L, i, out);
    lua_close(L);
    return out;
}

} // namespace

// Failing and succeeding are both acceptable outcomes, and only their form is checked. A failure
// is judged by its message and ends there; a success goes on to the object count, the size and
// anchors, and then the fields of each object.
void checkPrefabScript(std::string_view input)
{
    LuaRunLimits limits;
    limits.timeBudget = std::chrono::milliseconds(50);
    const LuaRunResult result =
        runPrefabScript({}, {}, SizeF{100, 50}, std::string(input), 0.5, 0.5, {}, nullptr, limits);
    if (const auto* failure = std::get_if<LuaRunFailure>(&result)) {
        require(failure->message.size() <= kMaxMessageBytes + 3, "a failure's message is short");
        require(isValidUtf8(failure->message), "a failure's message is valid UTF-8");
        require(!failure->message.empty(), "a failure says what failed");
        return;
    }
    const auto& success = std::get<LuaRunSuccess>(result);
    require(success.objects.size() <= limits.maxObjects, "no more objects than the budget");
    require(std::isfinite(success.size.width) && std::isfinite(success.size.height) && std::isfinite(success.anchorX) &&
                std::isfinite(success.anchorY),
            "the size and anchors read back are finite");
    for (const GeneratedCanvasObject& object : success.objects) {
        require(!object.kind.empty() && isValidUtf8(object.kind), "an object's kind is valid UTF-8");
        require(object.fields.isObject() && saveable(object.fields), "an object's fields can be saved");
    }
}

void checkLuaLibraryParity(std::string_view input)
{
    const ParityInput in = parseParity(input);
    if (!smallEnough(in))
        return;
    // Errors are compared like results, so two runs that fail with the same message agree. Both
    // texts go into the report to show where they part.
    const std::string stock = runParity(in, false);
    const std::string own = runParity(in, true);
    require(stock == own, "own and stock library functions agree: stock " + stock + " own " + own);
}

void checkLuaEditing(std::string_view input)
{
    // Two bytes of caret, which may fall outside the text, then the source as UTF-8.
    if (input.size() < 2)
        return;
    // Invalid UTF-8 is replaced during decoding, so source.size() and the token and caret
    // positions below count UTF-16 units, not input bytes.
    const QString source = QString::fromUtf8(input.data() + 2, static_cast<qsizetype>(input.size() - 2));
    const int raw = static_cast<unsigned char>(input[0]) | static_cast<unsigned char>(input[1]) << 8;
    // Gives -1 up to size + 1, one step outside the text at either end. For "ma" with raw 3, 3 % 5
    // - 1 is 2, the end of the text. The added 3 also keeps the divisor above zero for an empty
    // source.
    const qsizetype caret = static_cast<qsizetype>(raw % (source.size() + 3)) - 1;

    // Each token has to start where the previous one ended, so blanks and unfinished strings need
    // tokens too. An empty source passes with no tokens.
    qsizetype at = 0;
    for (const LuaToken& token : tokenizeLua(source)) {
        require(token.start == at, "the tokens leave no gap and do not overlap");
        require(token.end > token.start, "no token is empty");
        at = token.end;
    }
    require(at == source.size(), "the tokens cover the source");

    const LuaCompletionContext context = resolveCompletionContext(source, caret);
    require(context.start >= 0 && context.start <= std::clamp<qsizetype>(caret, 0, source.size()),
            "the word starts at or before the caret");
    const std::vector<LuaSuggestion> suggestions = computeSuggestions(source, caret);
    // Strict less-than checks order and uniqueness together. Starting at 1 keeps i - 1 from
    // wrapping, and lists of none or one pass.
    for (std::size_t i = 1; i < suggestions.size(); ++i)
        require(suggestions[i - 1].name < suggestions[i].name, "suggestions are sorted and each appears once");
    // The prefix comes from the separate resolveCompletionContext call, so this also holds the two
    // functions to the same reading of the caret.
    for (const LuaSuggestion& suggestion : suggestions)
        require(suggestion.name.startsWith(context.prefix) && suggestion.name != context.prefix,
                "a suggestion completes the word");
}

std::vector<std::string> luaEditingSeeds()
{
    // Low byte first, matching how checkLuaEditing reads the caret. 65535 with the seven
    // characters of "a.b.c.d" becomes 65535 % 10 - 1 = 4.
    const auto seed = [](int caret, std::string source) {
        return std::string{static_cast<char>(caret & 0xFF), static_cast<char>(caret >> 8)} + source;
    };
    return {
        seed(0, ""),
        seed(3, "ma"),
        seed(7, "math.fl"),
        seed(90, "local params = declareParams{ {name=\"width\",type=\"number\"}, {name=\"c\", label=\"}\"} }\nparams."),
        seed(40, "local b = CanvasObject.new('box\")\nb.\nfor k, v in pairs(t) do local x end"),
        seed(30, "--[[ unclosed comment\n [==[ long string ]=] \"esc\\\" 0x1p4 .. ... 3.e+2"),
        seed(5, "\xc3\xa9t\xc3\xa9.\xe2\x80\xa8local\xc2\xa0x"),
        seed(65535, "a.b.c.d"),
    };
}

std::vector<std::string> prefabScriptSeeds()
{
    // Endless loops appear bare and also inside pcall, an xpcall handler and a __gc finaliser,
    // where an ordinary error could be caught and the script carry on. The last seed opens with
    // Lua's precompiled chunk signature and gives its length because it contains a zero byte.
    return {
        "",
        "CanvasObject.new('box', {x = 1, y = 2.5, name = 'a', list = {1, 2}, map = {a = {}}})",
        "for i = 1, 2001 do CanvasObject.new('box') end",
        "for i = 1, 2005 do pcall(CanvasObject.new, 'box') end",
        "local o = CanvasObject.new('text') o.text = 'caf\\xff' o.n = 0/0 o.k = {[1.5] = true}",
        "instance.width = 300 instance.height = '250' instance.anchorX = 0/0",
        "instance = 5",
        "error('boom', 0)",
        "error(42)",
        "error({})",
        "error(setmetatable({}, {__tostring = error}))",
        "error(CanvasObject.new('box'))",
        "error(('x'):rep(5000))",
        "while true do end",
        "while true do pcall(function() while true do end end) end",
        "xpcall(error, function() while true do end end)",
        "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()",
        "table.move({}, 1, 2^40, 1)",
        "table.remove(setmetatable({}, {__len = function() return 2^40 end}), 1)",
        "(('a'):rep(3000)):find(('.-'):rep(4) .. 'b')",
        "local t = {} for i = 1, 1e9 do t[i] = i end",
        "local t = {} t.t = t CanvasObject.new('box', {t = t})",
        "local function f() return 1 + f() end f()",
        "math.randomseed(3) CanvasObject.new('box', {r = math.random(), s = ('abc'):gsub('%w', '%0%0')})",
        std::string("\x1bLua\x53\x00", 6),
    };
}

std::vector<std::string> luaLibraryParitySeeds()
{
    // The inverse of parseParity: the operation byte, then the parts with \x01 between them and
    // none before the first.
    const auto seed = [](char op, std::vector<std::string> parts) {
        std::string s(1, op);
        for (std::size_t i = 0; i < parts.size(); ++i)
            s += (i ? "\x01" : "") + parts[i];
        return s;
    };
    // The last four patterns are malformed, so these seeds start from the error path. Elsewhere
    // single letters stand for numbers through ParityInput::number.
    return {
        seed(0, {"hello world", "o w", "a", "x"}),
        seed(0, {"hello world", "(o)(r?)", "b"}),
        seed(1, {"key=val; k2=v2", "(%w+)=(%w+)", ""}),
        seed(1, {"THE (quick) fox", "%f[%a]%a+", "c"}),
        seed(1, {"[[x]] ((y))", "%b()", ""}),
        seed(2, {"one two  three", "%a+"}),
        seed(2, {"abc", ""}),
        seed(3, {"hello world", "o", "%0%0"}),
        seed(3, {"abc", "%w", "%1-"}),
        seed(3, {"abc", "(%w)", "%2"}),
        seed(4, {"abc", "%w", "b", "B"}),
        seed(5, {"x y z", "%a"}),
        seed(6, {"ab", "3", "", ","}),
        seed(7, {"abcdef", "b", "c"}),
        seed(8, {"abcdef", "", "q"}),
        seed(9, {"abcdefgh", "c", "f", "b"}),
        seed(10, {"zyxwvutsrqponm", ""}),
        seed(10, {"zyxwvutsrqponm", "a"}),
        seed(10, {"zyxwvutsrqponm", "b"}),
        seed(11, {"abc", ",", "a", "z"}),
        seed(1, {"abc", "[a-", ""}),
        seed(1, {"abc", "%", ""}),
        seed(1, {"abc", "(()", ""}),
        seed(1, {"aaa", "(a)%2", ""}),
    };
}

} // namespace vel::fuzz
