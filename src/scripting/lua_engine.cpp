/*
 * Runs a prefab script in a Lua state opened for that one run and turns what it leaves behind into
 * a result. runPrefabScript sets up the globals, loads the source, executes it and reads
 * `instance` back, in that order, and stops at the first failure. The script's canvas objects live
 * as drafts in the LuaRunState; its handles are userdata that hold only an index into that list.
 * Setup, script and read-back go through lua_pcall, so a Lua error comes back as a status that
 * failureText turns into a message.
 */
#include "scripting/lua_engine.h"

#include "core/debug_log.h"
#include "core/utf8.h"
#include "scripting/lua_host_interface.h"
#include "scripting/lua_host_value.h"
#include "scripting/lua_safe_library.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace vel {

namespace {

// Registry key of the handles' metatable. registerCanvasObject creates it, canvasObjectNew
// attaches it and draftAt checks it, so the three must agree on it.
constexpr const char* kCanvasObjectMeta = "vel.CanvasObject";

// --- canvas objects ------------------------------------------------------------------------------------

LuaObjectDraft& draftAt(lua_State* L, int index)
{
    // Raises a Lua error when the argument is not a canvas object handle. The handle stores an
    // index because `objects` may reallocate as it grows; for the same reason the returned
    // reference must not be kept across the creation of another object.
    const auto* slot = static_cast<const std::size_t*>(luaL_checkudata(L, index, kCanvasObjectMeta));
    return luaRunOf(L).objects.at(*slot);
}

std::string keyArgument(lua_State* L, int index)
{
    std::size_t length = 0;
    // Numbers are accepted and converted, so `obj[1]` means the key `1`; other non-string keys
    // raise an error. The explicit length keeps embedded zero bytes.
    const char* key = luaL_checklstring(L, index, &length);
    return validUtf8(std::string_view(key, length));
}

bool isNonFiniteNumber(lua_State* L, int index)
{
    // Tests the type first, because lua_tonumber would also convert numeric strings. Integers are
    // finite by nature, so only floats such as `1/0` or `0/0` qualify.
    return lua_type(L, index) == LUA_TNUMBER && !lua_isinteger(L, index) && !std::isfinite(lua_tonumber(L, index));
}

void noteNonFinite(LuaObjectDraft& draft, const std::string& key, bool nonFinite)
{
    // Removing the key before adding it keeps it listed at most once and lets the latest write
    // decide: infinity followed by 5 leaves the key unlisted.
    auto& keys = draft.nonFiniteFields;
    keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
    if (nonFinite)
        keys.push_back(key);
}

// The string keys of the table at `index` whose values are non-finite numbers.
void noteNonFiniteFields(lua_State* L, int index, LuaObjectDraft& draft)
{
    // The pushes below would shift a relative index, so it is made absolute first.
    index = lua_absindex(L, index);
    LuaStepMeter meter(L);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        meter.step();
        // The key's type is tested before lua_tolstring, which would convert a number key in place
        // and confuse lua_next.
        if (lua_type(L, -2) == LUA_TSTRING && isNonFiniteNumber(L, -1)) {
            std::size_t length = 0;
            const char* key = lua_tolstring(L, -2, &length);
            noteNonFinite(draft, validUtf8(std::string_view(key, length)), true);
        }
        // Pops the value and leaves the key, from which lua_next continues.
        lua_pop(L, 1);
    }
}

// Looks among the written fields only. The kind is kept apart, so `obj.kind` is nil unless the
// script has set a field of that name.
int canvasObjectIndex(lua_State* L)
{
    const LuaObjectDraft& draft = draftAt(L, 1);
    const std::string key = keyArgument(L, 2);
    for (const json::Member& field : draft.fields)
        if (field.key == key) {
            pushHostValue(L, field.value);
            return 1;
        }
    lua_pushnil(L);
    return 1;
}

// Runs on each assignment to a handle, since userdata has no raw fields of its own.
int canvasObjectNewIndex(lua_State* L)
{
    checkLuaDeadline(L);
    // Called for its check alone: a wrong handle is reported before the key and value are
    // converted.
    draftAt(L, 1);
    const std::string key = keyArgument(L, 2);
    HostCopy copy = luaToHost(L, 3);
    // Looked up again: the conversion may not move the list, but nothing here relies on that.
    LuaObjectDraft& draft = draftAt(L, 1);
    noteNonFinite(draft, key, isNonFiniteNumber(L, 3));
    for (std::size_t i = 0; i < draft.fields.size(); ++i)
        if (draft.fields[i].key == key) {
            // `fields` and `fieldCharges` run in parallel, so index i must mean the same field in
            // both. The old value's charge is given back here, and the new one is stored for the
            // next overwrite.
            releaseLuaMemory(L, draft.fieldCharges[i]);
            draft.fields[i].value = std::move(copy.value);
            draft.fieldCharges[i] = copy.charge;
            return 0;
        }
    draft.fields.push_back({json::Key(key), std::move(copy.value)});
    draft.fieldCharges.push_back(copy.charge);
    return 0;
}

int canvasObjectNew(lua_State* L)
{
    checkLuaDeadline(L);
    LuaRunState& run = luaRunOf(L);
    // Tested before anything is added: with a limit of 100, the 100th object is made and the 101st
    // call raises the error.
    if (run.objects.size() >= run.limits.maxObjects)
        raiseLuaError(L, "script tried to create more than " + std::to_string(run.limits.maxObjects) +
                             " canvas objects - probably a runaway loop");
    std::size_t kindLength = 0;
    const char* kind = luaL_checklstring(L, 1, &kindLength);
    if (kindLength == 0)
        raiseLuaError(L, "CanvasObject.new(kind) needs a kind string");
    LuaObjectDraft draft;
    draft.kind = validUtf8(std::string_view(kind, kindLength));
    if (lua_gettop(L) >= 2) {
        HostCopy fields = luaToHost(L, 2);
        // An empty table can arrive as an empty array, having no keys to tell the two apart, so it
        // counts as no fields. A filled array such as `{1, 2}` is refused.
        const bool noFields = fields.value.isArray() && fields.value.asArray().empty();
        if (!fields.value.isObject() && !noFields)
            raiseLuaError(L, "CanvasObject.new(kind, fields) needs fields to be a table with string keys");
        // Exchanges the single charge for the whole table for one charge per field, so that
        // canvasObjectNewIndex can later release a field on its own.
        releaseLuaMemory(L, fields.charge);
        for (const json::Member& member : fields.value.members()) {
            const std::size_t charge = hostValueCharge(member.value) + member.key.size();
            chargeLuaMemory(L, charge);
            draft.fields.push_back(member);
            draft.fieldCharges.push_back(charge);
        }
        if (lua_type(L, 2) == LUA_TTABLE)
            noteNonFiniteFields(L, 2, draft);
    }
    run.objects.push_back(std::move(draft));
    // The first object gets slot 0. The metatable has no `__gc`, so an object stays in the result
    // even when the script drops its handle.
    auto* slot = static_cast<std::size_t*>(lua_newuserdata(L, sizeof(std::size_t)));
    *slot = run.objects.size() - 1;
    luaL_setmetatable(L, kCanvasObjectMeta);
    return 1;
}

// --- setup ---------------------------------------------------------------------------------------------

struct SetupInput {
    SizeF size;
    double anchorX;
    double anchorY;
};

void openLibraries(lua_State* L)
{
    const std::pair<const char*, lua_CFunction> libraries[] = {
        {"_G", luaopen_base},         {LUA_LOADLIBNAME, luaopen_package}, {LUA_TABLIBNAME, luaopen_table},
        {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},  {LUA_OSLIBNAME, luaopen_os},
        {LUA_COLIBNAME, luaopen_coroutine},
    };
    for (const auto& [name, open] : libraries) {
        // The last argument also makes the library a global. luaL_requiref leaves the module on
        // the stack, hence the pop.
        luaL_requiref(L, name, open, 1);
        lua_pop(L, 1);
    }
}

// Has to run after openLibraries, which would otherwise set these globals again.
void stripUnsafeGlobals(lua_State* L)
{
    for (const char* name : {"os", "package", "require", "load", "loadfile", "dofile", "coroutine"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
}

void registerCanvasObject(lua_State* L)
{
    luaL_newmetatable(L, kCanvasObjectMeta);
    lua_pushcfunction(L, hostFunction<canvasObjectIndex>);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, hostFunction<canvasObjectNewIndex>);
    lua_setfield(L, -2, "__newindex");
    // getmetatable(handle) answers false: the host functions stay out of the script's reach.
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    // The registry still holds the metatable under its name, so popping it does not free it.
    lua_pop(L, 1);

    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, hostFunction<canvasObjectNew>);
    lua_setfield(L, -2, "new");
    lua_setglobal(L, "CanvasObject");
}

void registerInstance(lua_State* L, const SetupInput& input)
{
    lua_createtable(L, 0, 4);
    const std::pair<const char*, double> fields[] = {
        {"width", input.size.width}, {"height", input.size.height}, {"anchorX", input.anchorX}, {"anchorY", input.anchorY}};
    for (const auto& [name, value] : fields) {
        lua_pushnumber(L, value);
        lua_setfield(L, -2, name);
    }
    lua_setglobal(L, "instance");
}

int setupRun(lua_State* L)
{
    const auto& input = *static_cast<const SetupInput*>(lua_touserdata(L, 1));
    // Clears only the pointer from the stack; `input` refers to the caller's struct, which lives
    // until the lua_pcall returns.
    lua_settop(L, 0);
    openLibraries(L);
    stripUnsafeGlobals(L);
    installSafeLibrary(L);
    registerHostFunctions(L);
    registerCanvasObject(L);
    registerHostTables(L);
    registerInstance(L, input);
    return 0;
}

// --- read-back -----------------------------------------------------------------------------------------

struct ReadBack {
    SizeF size;
    double anchorX;
    double anchorY;
};

// A field of `instance` as Lua reads a number (numbers and numeric strings); nothing when it is not one
// or not finite, which no map could save.
std::optional<double> instanceNumber(lua_State* L, const char* key)
{
    // Expects the table on top of the stack and leaves it there. The raw read bypasses
    // metamethods, so no script code runs during read-back.
    lua_pushstring(L, key);
    lua_rawget(L, -2);
    int isNumber = 0;
    const double value = lua_tonumberx(L, -1, &isNumber);
    lua_pop(L, 1);
    if (!isNumber || !std::isfinite(value))
        return std::nullopt;
    return value;
}

int readBackInstance(lua_State* L)
{
    // Arrives filled with the values the run started with, so whatever is not overwritten below
    // keeps them. That includes the case where the script replaced `instance` with something other
    // than a table.
    auto& out = *static_cast<ReadBack*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushliteral(L, "instance");
    if (lua_rawget(L, -2) != LUA_TTABLE)
        return 0;
    const auto width = instanceNumber(L, "width");
    const auto height = instanceNumber(L, "height");
    // Width and height count only as a pair: with width 50 and a NaN height, the old size stays
    // whole. The anchors are judged one by one.
    if (width && height)
        out.size = SizeF{*width, *height};
    out.anchorX = instanceNumber(L, "anchorX").value_or(out.anchorX);
    out.anchorY = instanceNumber(L, "anchorY").value_or(out.anchorY);
    return 0;
}

// The error value as text, converted as tostring converts numbers. Runs protected: converting a number
// allocates.
int errorValueText(lua_State* L)
{
    auto& out = *static_cast<std::optional<std::string>*>(lua_touserdata(L, 2));
    const int type = lua_type(L, 1);
    // Other types, such as a table passed to `error`, leave `out` empty, and failureText falls
    // back to its fixed text.
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, 1, &length);
        out = boundedRunMessage(std::string_view(text, length));
    }
    return 0;
}

// Closes the state on each return path. runPrefabScript declares it after the LuaRunState, so the
// run is still alive while lua_close works.
struct Interpreter {
    lua_State* L;
    ~Interpreter() { lua_close(L); }
};

LuaRunFailure engineFailure(std::string message)
{
    debugLog("[prefab script] engine error: " + message + "\n" + currentStackTrace());
    return LuaRunFailure{std::move(message)};
}

std::string failureText(lua_State* L, int status, const LuaRunState& run)
{
    // The flags outrank the error value, which may be a later error raised after the script caught
    // the first. This test must also precede the stack access below: after a timeout with status
    // LUA_OK there is no error value to read.
    if (run.timedOut)
        return run.timeBudgetMessage();
    if (status == LUA_ERRMEM || run.memoryRefused)
        return run.memoryMessage();
    std::optional<std::string> text;
    lua_pushcfunction(L, hostFunction<errorValueText>);
    // The error value now lies below the function just pushed, hence -2. Its copy becomes argument
    // 1 and the pointer argument 2.
    lua_pushvalue(L, -2);
    lua_pushlightuserdata(L, &text);
    if (lua_pcall(L, 2, 0, 0) != LUA_OK)
        return run.memoryMessage();
    return text.value_or("unknown runtime error");
}

} // namespace

std::string boundedRunMessage(std::string_view text)
{
    const auto cutAtBoundary = [](std::string_view s, std::size_t limit) {
        std::size_t cut = limit;
        // Back over continuation bytes, so that the cut never splits a character.
        for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++i)
            --cut;
        return s.substr(0, cut);
    };
    bool shortened = text.size() > kMaxMessageBytes;
    std::string valid = validUtf8(shortened ? cutAtBoundary(text, kMaxMessageBytes) : text);
    // Measured again because the validated text may be longer than its input. The ellipsis comes
    // on top, so a result can exceed kMaxMessageBytes by three bytes.
    if (valid.size() > kMaxMessageBytes) {
        valid = std::string(cutAtBoundary(valid, kMaxMessageBytes));
        shortened = true;
    }
    if (shortened)
        valid += "\xE2\x80\xA6"; // …
    return valid;
}

LuaRunResult runPrefabScript(const std::vector<CustomFontPtr>& customFonts, const std::vector<MetroLinePtr>& lines,
                             SizeF size, const std::string& source, double anchorX, double anchorY,
                             const ParamValues& paramValues, TextMeasurer* measurer, const LuaRunLimits& limits)
{
    LuaRunState run(limits);
    run.inputs = LuaRunInputs{&customFonts, &lines, &paramValues, measurer};
    lua_State* L = openPrefabInterpreter(run);
    if (!L)
        return engineFailure(run.memoryMessage());
    Interpreter interpreter{L};

    SetupInput input{size, anchorX, anchorY};
    lua_pushcfunction(L, hostFunction<setupRun>);
    lua_pushlightuserdata(L, &input);
    if (const int status = lua_pcall(L, 1, 0, 0); status != LUA_OK)
        return engineFailure(failureText(L, status, run));

    // Mode "t" accepts source text only and refuses precompiled chunks. The leading `=` makes Lua
    // use the rest of the name unchanged in its messages.
    if (const int status = luaL_loadbufferx(L, source.data(), source.size(), "=prefab script", "t"); status != LUA_OK)
        return engineFailure(failureText(L, status, run));

    // A script can catch the timeout error and still end normally, so the flag is tested besides
    // the status.
    if (const int status = lua_pcall(L, 0, 0, 0); status != LUA_OK || run.timedOut) {
        std::string message = failureText(L, status, run);
        debugLog("[prefab script] runtime error: " + message);
        return LuaRunFailure{std::move(message)};
    }

    ReadBack back{size, anchorX, anchorY};
    lua_pushcfunction(L, hostFunction<readBackInstance>);
    lua_pushlightuserdata(L, &back);
    if (const int status = lua_pcall(L, 1, 0, 0); status != LUA_OK)
        return engineFailure(failureText(L, status, run));

    LuaRunSuccess success;
    success.params = std::move(run.params);
    success.objects.reserve(run.objects.size());
    // Moves the drafts out, so they must not be read afterwards. canvasObjectNewIndex overwrites
    // an existing key instead of appending it, which objectWithUniqueKeys relies on.
    for (LuaObjectDraft& draft : run.objects)
        success.objects.push_back(GeneratedCanvasObject{std::move(draft.kind),
                                                        json::Value::objectWithUniqueKeys(std::move(draft.fields)),
                                                        std::move(draft.nonFiniteFields)});
    success.size = back.size;
    success.anchorX = back.anchorX;
    success.anchorY = back.anchorY;
    return success;
}

LuaRunResult LuaPrefabScriptRunner::runPrefabScript(const std::vector<CustomFontPtr>& customFonts,
                                                    const std::vector<MetroLinePtr>& lines, SizeF size,
                                                    const std::string& source, double anchorX, double anchorY,
                                                    const ParamValues& paramValues)
{
    // The `vel::` is needed: unqualified, the name would find this member function instead of the
    // free one.
    return vel::runPrefabScript(customFonts, lines, size, source, anchorX, anchorY, paramValues, measurer_, limits_);
}

PrefabScriptRunner& luaPrefabScriptRunner()
{
    // Built on the first call and shared by later callers.
    static LuaPrefabScriptRunner runner;
    return runner;
}

} // namespace vel
