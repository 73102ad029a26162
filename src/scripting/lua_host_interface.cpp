/*
 * Gives a script its host globals: registration puts C functions and tables into the interpreter,
 * and the functions reach the run's inputs through luaRunOf. Table arguments go through luaToHost
 * and are checked as JSON values, and the memory charged for a copy is released once it is no
 * longer needed. declareParams replaces the run's parameter list and keeps that list's charge
 * beside it. Its parsing helpers throw on a bad declaration, so that the charge can be released on
 * the way out, while the other functions call raiseLuaError. Lines.all and CustomFonts are filled
 * during registration, so the inputs must be set by then.
 */
#include "scripting/lua_host_interface.h"

#include "core/utf8.h"
#include "json/value.h"
#include "models/line_style.h"
#include "scripting/lua_host_value.h"
#include "scripting/lua_run_state.h"
#include "scripting/text_measurer.h"

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vel {

namespace {

// --- declareParams ---------------------------------------------------------------------------------------

// The most decimals a number parameter keeps; the inspector formats its values with them.
constexpr std::int64_t kMaxDecimals = 20;

// A member of a keyed table; a null member (a non-finite number before conversion) counts as missing.
const json::Value* memberOf(const json::Value& table, std::string_view key)
{
    const json::Value* value = table.find(key);
    return value && !value->isNull() ? value : nullptr;
}

// A missing member gives an empty string, so a caller that must tell missing from empty has to ask
// memberOf first. `owner` only words the error.
std::string stringMember(const json::Value& table, std::string_view key, const char* owner)
{
    const json::Value* value = memberOf(table, key);
    if (!value)
        return {};
    if (!value->isString())
        throw json::TypeError(std::string(owner) + "'s " + std::string(key) + " must be a string");
    return value->asString();
}

std::optional<double> numberMember(const json::Value& table, std::string_view key)
{
    const json::Value* value = memberOf(table, key);
    if (!value)
        return std::nullopt;
    if (!value->isNumber())
        throw json::TypeError("a number param's " + std::string(key) + " must be a number");
    return value->asDouble();
}

// Picks the kind by the exact text of `type`. Members that don't belong to the chosen kind are not
// looked at, so a min on a string param is ignored.
ParamType parseParamType(const json::Value& field)
{
    const json::Value* type = memberOf(field, "type");
    if (type && !type->isString())
        throw json::TypeError("a param field's type must be a string");
    // A field without a type gets the text "null", which matches no kind and ends in the "unknown
    // param type: null" error below.
    const std::string text = type ? type->asString() : std::string("null");
    if (text == "string")
        return StringParamType{};
    if (text == "boolean")
        return BooleanParamType{};
    if (text == "color")
        return ColorParamType{};
    if (text == "number") {
        NumberParamType number;
        number.min = numberMember(field, "min");
        number.max = numberMember(field, "max");
        // Cut to a whole number and clamped while still a double, because casting a double outside
        // the integer's range is undefined: 2.7 gives 2, -3 gives 0 and 1e300 gives 20.
        if (const auto decimals = numberMember(field, "decimals"))
            number.decimals = static_cast<std::int64_t>(std::clamp(std::trunc(*decimals), 0.0, double(kMaxDecimals)));
        return number;
    }
    if (text == "select") {
        // The list must have come from a Lua sequence. A keyed table such as {a="x"} converts to
        // an object and is refused like an empty list.
        const json::Value* options = memberOf(field, "options");
        if (!options || !options->isArray() || options->asArray().empty())
            throw std::runtime_error("a select param needs a non-empty options = {...} list");
        SelectParamType select;
        for (const json::Value& option : options->asArray()) {
            if (!option.isString())
                throw json::TypeError("a select param's options must be strings");
            select.options.push_back(option.asString());
        }
        return select;
    }
    throw std::runtime_error("unknown param type: " + text);
}

// The declared default as a value. `nonFinite`: the script gave a number no map could save (the
// conversion made it null). Such a number, and a table, are no value a parameter holds: select and colour
// fall back on them as on any default of another kind, the other kinds refuse them as resolveDefault
// refuses a default of another kind.
ParamValue declaredDefault(const ParamType& type, const json::Value* value, bool nonFinite)
{
    // nonFinite has to be passed in, because the value itself is already null here and looks the
    // same as a default that was left out.
    if (nonFinite || (value && (value->isArray() || value->isObject()))) {
        if (std::holds_alternative<SelectParamType>(type) || std::holds_alternative<ColorParamType>(type))
            return std::monostate{};
        resolveDefault(type, Color()); // throws: a colour is no boolean, number or string
        return std::monostate{};
    }
    // Stays empty when no default was declared; resolveDefault then gets the empty value for the
    // field's type.
    ParamValue raw;
    if (value) {
        if (value->isBool())
            raw = value->asBool();
        else if (value->isInt())
            raw = value->asInt();
        else if (value->isDouble())
            raw = value->asDouble();
        else if (value->isString())
            raw = value->asString();
    }
    // Called only for its checks. The raw value is what gets stored, and declareParams resolves it
    // again when it builds the table for the script.
    resolveDefault(type, raw); // throws the type error of a default of another kind, or a bad colour text
    return raw;
}

// Turns one element of the declaration into a field, or throws at the first thing wrong with it.
// The name is checked before the type, and the type must be known before the default can be
// checked against it.
ParamField parseParamField(const json::Value& element, bool nonFiniteDefault)
{
    // An empty table converts to an empty list: a keyed table with no keys.
    const bool empty = element.isArray() && element.asArray().empty();
    if (!element.isObject() && !empty)
        throw json::TypeError("a param field must be a table like {name=..., type=...}");
    ParamField field;
    field.name = stringMember(element, "name", "a param field");
    if (field.name.empty())
        throw std::runtime_error("a param field is missing its name");
    field.type = parseParamType(element);
    field.defaultValue = declaredDefault(field.type, memberOf(element, "default"), nonFiniteDefault);
    // Assigned only when the script gave one, so that a field without a section keeps the member's
    // initial state instead of an empty text.
    if (memberOf(element, "section"))
        field.section = stringMember(element, "section", "a param field");
    return field;
}

// Whether element `index` of the table at `list` has a number default that is not finite.
bool hasNonFiniteDefault(lua_State* L, int list, lua_Integer index)
{
    // Looks at the script's own table, since the converted copy no longer tells 0/0 or 1/0 from a
    // missing default. The raw reads run no metamethods, and the stack is left as it was found.
    lua_rawgeti(L, list, index);
    bool nonFinite = false;
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_pushliteral(L, "default");
        // Integers are skipped because they are always finite; only a float can be infinite or
        // NaN.
        if (lua_rawget(L, -2) == LUA_TNUMBER && !lua_isinteger(L, -1))
            nonFinite = !std::isfinite(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return nonFinite;
}

// Pushes exactly one value, which declareParams relies on when it stores the result with
// lua_setfield. The last branch takes the colour, which a script sees as hex text.
void pushParamValue(lua_State* L, const ParamValue& value)
{
    std::visit(
        [L](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                lua_pushnil(L);
            else if constexpr (std::is_same_v<T, bool>)
                lua_pushboolean(L, v);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                lua_pushinteger(L, v);
            else if constexpr (std::is_same_v<T, double>)
                lua_pushnumber(L, v);
            else if constexpr (std::is_same_v<T, std::string>)
                lua_pushlstring(L, v.data(), v.size());
            else
                lua_pushstring(L, colorToHex(v).c_str());
        },
        value);
}

// Returns a table keyed by field name: declareParams{ {name="a", type="number", default=3} } gives
// {a={value=3}}, or the stored value in place of 3 when the map has one for "a". Fields are parsed
// into a local list first, so a declaration that throws leaves the run's earlier parameters as
// they were.
int declareParams(lua_State* L)
{
    checkLuaDeadline(L);
    LuaRunState& run = luaRunOf(L);
    HostCopy list = luaToHost(L, 1);
    std::vector<ParamField> fields;
    try {
        if (!list.value.isArray())
            throw std::runtime_error("params must be declared as declareParams{ {name=..., type=...}, ... }");
        const json::Array& elements = list.value.asArray();
        fields.reserve(elements.size());
        // The JSON list counts from 0 and the Lua table from 1, so elements[i] and Lua element i +
        // 1 are the same field. This holds because only a table with exactly the keys 1 to n
        // converts to a list.
        for (std::size_t i = 0; i < elements.size(); ++i)
            fields.push_back(parseParamField(elements[i], hasNonFiniteDefault(L, 1, static_cast<lua_Integer>(i + 1))));
    } catch (const std::exception&) {
        // The copy dies with the exception, so its charge must be given back here; otherwise a
        // script that catches the error would keep paying for it.
        releaseLuaMemory(L, list.charge);
        throw;
    }
    // A second call replaces the first one's fields, so the first charge goes before the new one
    // is recorded. The new charge stays with run.params instead of being released at the end of
    // the call.
    releaseLuaMemory(L, run.paramsCharge);
    run.params = std::move(fields);
    run.paramsCharge = list.charge;

    const ParamValues* stored = run.inputs.paramValues;
    // The size is only a hint for preallocation, capped because Lua takes it as an int.
    lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(run.params.size(), INT32_MAX)));
    for (const ParamField& field : run.params) {
        // The name goes on the stack first and the inner table above it, so that lua_rawset can
        // take both at the end of the loop. If two fields share a name, the later one's entry
        // replaces the earlier one's in the result, while run.params keeps both.
        lua_pushlstring(L, field.name.data(), field.name.size());
        lua_createtable(L, 0, 1);
        const auto storedValue = stored ? stored->find(field.name) : ParamValues::const_iterator();
        // `stored` is tested before the iterators are compared, because without stored values
        // storedValue is an empty iterator that belongs to no map.
        if (stored && storedValue != stored->end())
            pushParamValue(L, storedValue->second);
        else
            pushParamValue(L, resolveDefault(field.type, field.defaultValue));
        lua_setfield(L, -2, "value");
        lua_rawset(L, -3);
    }
    return 1;
}

// --- measureText -----------------------------------------------------------------------------------------

// Characters as code points; a byte that starts none counts as one.
bool longerThan(std::string_view text, std::size_t characters)
{
    // A text never has more characters than bytes, so short texts are settled without a scan.
    if (text.size() <= characters)
        return false;
    std::size_t count = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted: "aé" is three bytes and
    // counts 2. The scan stops at the first character past the limit.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++count > characters)
            return true;
    return false;
}

// Lays out one text and returns {width=, height=}. Options that are left out keep the defaults set
// below.
int measureText(lua_State* L)
{
    checkLuaDeadline(L);
    std::size_t length = 0;
    // Numbers are accepted too, as Lua turns them into text in place. The view into that text
    // stays valid because the argument remains on the stack for the whole call. A wrong type
    // raises the error before any std::string exists in this function.
    const char* raw = luaL_checklstring(L, 1, &length);
    const std::string_view text(raw, length);
    if (longerThan(text, kMaxMeasuredCharacters))
        raiseLuaError(L, "measureText can't measure more than " + std::to_string(kMaxMeasuredCharacters) +
                             " characters at once");
    std::string family = "Inter";
    double fontSize = 11;
    double weight = 400;
    // An explicit nil counts as an argument here and converts to neither object nor list, so
    // measureText("x", nil) is refused while measureText("x") uses the defaults.
    if (lua_gettop(L) >= 2) {
        const HostCopy options = luaToHost(L, 2);
        // Released at once because the copy lives only until the options are read, whichever way
        // this block ends.
        releaseLuaMemory(L, options.charge);
        if (options.value.isObject()) {
            for (const json::Member& option : options.value.members()) {
                const json::Value& value = option.value;
                if (option.key == "fontFamily") {
                    if (!value.isString())
                        raiseLuaError(L, "measureText needs fontFamily to be a string");
                    family = value.asString();
                } else if (option.key == "fontSize") {
                    // An infinite or NaN size was converted to null and is therefore refused here;
                    // the same goes for weight.
                    if (!value.isNumber())
                        raiseLuaError(L, "measureText needs fontSize to be a number");
                    fontSize = value.asDouble();
                } else if (option.key == "weight") {
                    if (!value.isNumber())
                        raiseLuaError(L, "measureText needs weight to be a number");
                    weight = value.asDouble();
                } else {
                    raiseLuaError(L, "measureText got an unknown option '" + option.key +
                                         "'; expected any of: fontFamily, fontSize, weight");
                }
            }
        } else if (!(options.value.isArray() && options.value.asArray().empty())) {
            // An empty table is let through since it converts to an empty list, and it means no
            // options. A filled list such as {12} ends here.
            raiseLuaError(L, "measureText's second argument must be a table of {fontFamily=, fontSize=, weight=}");
        }
    }
    TextMeasurer* measurer = luaRunOf(L).inputs.measurer;
    const MeasuredText measured =
        (measurer ? *measurer : programTextMeasurer()).measureText(validUtf8(text), family, fontSize, weight);
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, measured.width);
    lua_setfield(L, -2, "width");
    lua_pushnumber(L, measured.height);
    lua_setfield(L, -2, "height");
    return 1;
}

// --- EdgeInsets ----------------------------------------------------------------------------------------

constexpr std::array<const char*, 4> kSides = {"left", "top", "right", "bottom"};

// Takes EdgeInsets.new(1, 2) or EdgeInsets.new{left=1, top=2}; both give left 1, top 2, right 0
// and bottom 0. Called without arguments it takes the number form with a count of 0 and returns
// four zeros.
int edgeInsetsNew(lua_State* L)
{
    checkLuaDeadline(L);
    std::array<double, 4> insets{};
    const int count = lua_gettop(L);
    if (lua_type(L, 1) == LUA_TTABLE) {
        if (count >= 2)
            raiseLuaError(L, "EdgeInsets.new takes either four numbers or one table, not both");
        const HostCopy table = luaToHost(L, 1);
        releaseLuaMemory(L, table.charge);
        if (table.value.isArray()) {
            // An empty table means four zeros, but {1, 2, 3, 4} is refused, because its values
            // name no sides.
            if (!table.value.asArray().empty())
                raiseLuaError(L, "EdgeInsets.new needs a table keyed by left/top/right/bottom");
        } else {
            for (const json::Member& side : table.value.members()) {
            const auto* known = std::find(kSides.begin(), kSides.end(), side.key.view());
            if (known == kSides.end())
                raiseLuaError(L, "EdgeInsets.new got an unknown side '" + side.key +
                                     "'; expected any of: left, top, right, bottom");
            if (!side.value.isNumber())
                raiseLuaError(L, "EdgeInsets.new needs '" + side.key + "' to be a number");
            // The position in kSides is the slot in insets, so "right" fills slot 2. The number
            // form and the result table use the same order.
            insets[static_cast<std::size_t>(known - kSides.begin())] = side.value.asDouble();
            }
        }
    } else {
        if (count > 4)
            raiseLuaError(L, "EdgeInsets.new takes at most four numbers (left, top, right, bottom)");
        for (int i = 1; i <= count; ++i) {
            // The type is tested before the value because lua_tonumber would also accept a text
            // such as "4". A nil skips its side, so EdgeInsets.new(nil, 4) sets only the top.
            const int type = lua_type(L, i);
            if (type == LUA_TNIL)
                continue;
            // A non-finite side fails as in the table form, where it converts to nothing: no map saves it.
            if (type != LUA_TNUMBER || !std::isfinite(lua_tonumber(L, i)))
                raiseLuaError(L, std::string("EdgeInsets.new needs ") + kSides[static_cast<std::size_t>(i - 1)] +
                                     " to be a number");
            insets[static_cast<std::size_t>(i - 1)] = lua_tonumber(L, i);
        }
    }
    lua_createtable(L, 0, 4);
    for (std::size_t i = 0; i < kSides.size(); ++i) {
        lua_pushnumber(L, insets[i]);
        lua_setfield(L, -2, kSides[i]);
    }
    return 1;
}

void registerEdgeInsets(lua_State* L)
{
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, hostFunction<edgeInsetsNew>);
    lua_setfield(L, -2, "new");
    lua_setglobal(L, "EdgeInsets");
}

// --- alignment tables ------------------------------------------------------------------------------------

// __index of an alignment table: upvalue 1 is the table's name, upvalue 2 its names joined by ", ".
int invalidEnumIndex(lua_State* L)
{
    // Lua calls __index only for a key the table lacks, so getting here means the name is wrong:
    // TextAlign.middle raises an error listing the allowed names instead of quietly giving nil.
    // Keys that are neither text nor number are shown as this placeholder.
    std::string key = "<non-string>";
    const int type = lua_type(L, 2);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        lua_pushvalue(L, 2); // converted on a copy: the key itself stays a number
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        key = validUtf8(std::string_view(text, length));
    }
    raiseLuaError(L, "unknown " + std::string(lua_tostring(L, lua_upvalueindex(1))) + " value '" + key +
                         "'; expected one of: " + lua_tostring(L, lua_upvalueindex(2)));
}

// Makes a global table in which a name maps to its own text, so TextAlign.left is "left". A
// metatable with invalidEnumIndex catches the names that are not in it.
void registerEnumTable(lua_State* L, const char* name, std::span<const char* const> values)
{
    lua_createtable(L, 0, static_cast<int>(values.size()));
    std::string joined;
    for (const char* value : values) {
        lua_pushstring(L, value);
        lua_setfield(L, -2, value);
        joined += (joined.empty() ? "" : ", ") + std::string(value);
    }
    lua_createtable(L, 0, 1);
    lua_pushstring(L, name);
    lua_pushlstring(L, joined.data(), joined.size());
    // Takes the two strings just pushed off the stack as upvalues 1 and 2, so their order must
    // match what invalidEnumIndex reads.
    lua_pushcclosure(L, hostFunction<invalidEnumIndex>, 2);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, name);
}

// --- Lines and CustomFonts -------------------------------------------------------------------------------

void pushLine(lua_State* L, const MetroLine& line)
{
    // Builds a new table on every call, so a script that edits a line from Lines.all changes
    // neither the map's line nor what Lines.byId returns.
    lua_createtable(L, 0, 6);
    lua_pushinteger(L, line.id);
    lua_setfield(L, -2, "id");
    lua_pushlstring(L, line.name.data(), line.name.size());
    lua_setfield(L, -2, "name");
    lua_pushstring(L, colorToHex(line.color).c_str());
    lua_setfield(L, -2, "color");
    const std::string_view style = lineStyleName(line.style);
    lua_pushlstring(L, style.data(), style.size());
    lua_setfield(L, -2, "style");
    lua_pushnumber(L, line.width);
    lua_setfield(L, -2, "width");
    lua_pushnumber(L, line.padding);
    lua_setfield(L, -2, "padding");
}

// Returns a reference, so a run without lines needs an empty list that outlives the call; the
// static one serves for that.
const std::vector<MetroLinePtr>& linesOf(lua_State* L)
{
    static const std::vector<MetroLinePtr> none;
    const auto* lines = luaRunOf(L).inputs.lines;
    return lines ? *lines : none;
}

int linesById(lua_State* L)
{
    checkLuaDeadline(L);
    // Accepts 3, 3.0 and "3", and raises an error for 1.5, which has no integer form.
    const lua_Integer id = luaL_checkinteger(L, 1);
    // The first line with this id wins, and an id that no line has gives nil rather than an error.
    for (const MetroLinePtr& line : linesOf(L))
        if (line && line->id == id) {
            pushLine(L, *line);
            return 1;
        }
    lua_pushnil(L);
    return 1;
}

void registerLines(lua_State* L)
{
    const std::vector<MetroLinePtr>& lines = linesOf(L);
    lua_createtable(L, 0, 2);
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(lines.size(), INT32_MAX)), 0);
    // Counts only the lines that exist, so a null entry leaves no hole: [A, null, B] becomes
    // all[1] = A and all[2] = B, and # and ipairs see both.
    lua_Integer n = 0;
    for (const MetroLinePtr& line : lines)
        if (line) {
            pushLine(L, *line);
            lua_rawseti(L, -2, ++n);
        }
    lua_setfield(L, -2, "all");
    lua_pushcfunction(L, hostFunction<linesById>);
    lua_setfield(L, -2, "byId");
    lua_setglobal(L, "Lines");
}

// Maps a font's name to its id, so that a script can write the name it knows. Without fonts the
// global is still an empty table, and a lookup gives nil instead of failing on a missing global.
void registerCustomFonts(lua_State* L)
{
    lua_newtable(L);
    if (const auto* fonts = luaRunOf(L).inputs.customFonts)
        for (const CustomFontPtr& font : *fonts)
            if (font) {
                lua_pushlstring(L, font->name.data(), font->name.size());
                lua_pushlstring(L, font->id.data(), font->id.size());
                lua_rawset(L, -3); // a later font of the same name wins
            }
    lua_setglobal(L, "CustomFonts");
}

} // namespace

void registerHostFunctions(lua_State* L)
{
    lua_pushcfunction(L, hostFunction<declareParams>);
    lua_setglobal(L, "declareParams");
    lua_pushcfunction(L, hostFunction<measureText>);
    lua_setglobal(L, "measureText");
}

// The inputs' lines and fonts are copied into Lua here, so a later change to them would not show
// in Lines.all or CustomFonts. Lines.byId reads the inputs anew when it is called.
void registerHostTables(lua_State* L)
{
    registerEdgeInsets(L);
    static constexpr const char* kTextAligns[] = {"left", "right", "center", "justify", "start", "end"};
    static constexpr const char* kVerticalAligns[] = {"top", "center", "bottom"};
    registerEnumTable(L, "TextAlign", kTextAligns);
    registerEnumTable(L, "TextVerticalAlign", kVerticalAligns);
    registerLines(L);
    registerCustomFonts(L);
}

} // namespace vel
