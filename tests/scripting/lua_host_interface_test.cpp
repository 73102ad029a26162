/*
 * Runs short Lua scripts through runPrefabScript and checks what the host's functions and tables
 * give back, or the message with which the run fails. A test fills Inputs, runScript turns them
 * into a run with fixed sizes, and failureOf, valueOf or paramsOf reduces the result to something
 * comparable. valueOf gets Lua values out by storing them in a canvas object's field, so they are
 * compared as JSON. Text measuring goes to a fake whose sizes follow from simple arithmetic and
 * whose recorded calls show what the host passed on. Most tests walk a table of cases and print
 * the script or label on a mismatch.
 */
#include "scripting/lua_engine.h"
#include "scripting/lua_host_interface.h"
#include "scripting/text_measurer.h"

#include "json/write.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

using namespace vel;
using namespace std::chrono_literals;

namespace {

// Measures every character as 0.5 × the size wide and every line as 1.1 × the size high, and keeps what
// it was asked.
class FakeTextMeasurer final : public TextMeasurer {
public:
    // Holds the text and family as owned strings, because the arguments arrive as views and are
    // compared after the run has ended.
    struct Call {
        std::string text;
        std::string family;
        double size;
        double weight;
    };

    // The width counts bytes, line breaks included, since it uses text.size(). For "a\nb" at size
    // 10 it gives 0.5 × 10 × 3 = 15 wide and 1.1 × 10 × 2 = 22 high.
    MeasuredText measureText(std::string_view text, std::string_view family, double size, double weight) override
    {
        calls.push_back({std::string(text), std::string(family), size, weight});
        // Starts at one, so an empty text is still one line high.
        double lines = 1;
        for (const char c : text)
            lines += c == '\n' ? 1 : 0;
        return {0.5 * size * static_cast<double>(text.size()), 1.1 * size * lines};
    }

    // Grows with each call and is not cleared here, so a test that counts calls needs a measurer
    // of its own.
    std::vector<Call> calls;
};

// What varies between runs. The defaults mean no stored parameter values, no lines and no fonts,
// so a case sets just what it is about.
struct Inputs {
    ParamValues values;
    std::vector<MetroLinePtr> lines;
    std::vector<CustomFontPtr> fonts;
    // Roomy: a 20-million-character string is made in some cases, which takes a busy machine a while.
    std::chrono::milliseconds budget = 5000ms;
};

// The size of 100 × 50 is fixed here, and a script reads its width back as instance.width ==
// 100.0.
LuaRunResult runScript(const std::string& source, const Inputs& inputs = {}, TextMeasurer* measurer = nullptr)
{
    // Shared by the runs that pass no measurer. Its recorded calls pile up across tests, so
    // nothing should be concluded from them.
    static FakeTextMeasurer fallback;
    LuaRunLimits limits;
    limits.timeBudget = inputs.budget;
    return runPrefabScript(inputs.fonts, inputs.lines, SizeF{100, 50}, source, 0.5, 0.5, inputs.values,
                           measurer ? measurer : &fallback, limits);
}

// A success becomes a fixed text instead of an error, so comparing it with an expected message
// fails and shows that the script was accepted.
std::string failureOf(const LuaRunResult& result)
{
    if (const auto* failure = std::get_if<LuaRunFailure>(&result))
        return failure->message;
    return "(succeeded)";
}

// What the body returns, handed out as the field of an object; "(failed: …)" when the run fails.
json::Value valueOf(const std::string& body, const Inputs& inputs = {}, TextMeasurer* measurer = nullptr)
{
    // The body sits inside a function called on the spot, so it can declare locals, run several
    // statements and return. As a keyed table field keeps one value, only the first of several
    // returned values survives. The closing text follows on the body's last line, so a body must
    // not end in a Lua line comment.
    const LuaRunResult result =
        runScript("CanvasObject.new('out', {value = (function() " + body + " end)()})", inputs, measurer);
    if (const auto* failure = std::get_if<LuaRunFailure>(&result))
        return json::Value("(failed: " + failure->message + ")");
    // Takes the first object, which is 'out' as long as the body creates none itself: the body
    // runs before the surrounding CanvasObject.new call.
    return std::get<LuaRunSuccess>(result).objects.front().fields["value"];
}

// On a failed run this records a test failure but does not stop the test, and returns an empty
// list. Callers that index the list must therefore assert its size first.
std::vector<ParamField> paramsOf(const LuaRunResult& result)
{
    if (const auto* success = std::get_if<LuaRunSuccess>(&result))
        return success->params;
    ADD_FAILURE() << "failed: " << std::get<LuaRunFailure>(result).message;
    return {};
}

// The colour is given as ARGB with the alpha in the top byte. Scripts see only the other three
// bytes: 0x800000FF reads as "#0000ff".
MetroLinePtr line(std::int64_t id, std::string name, std::uint32_t argb, LineStyle style, double width)
{
    auto l = std::make_shared<MetroLine>();
    l->id = id;
    l->name = std::move(name);
    l->color = Color(argb);
    l->style = style;
    l->width = width;
    return l;
}

// The id and the name are separate because names may repeat: scripts look fonts up by name and get
// the id.
CustomFontPtr font(std::string id, std::string name)
{
    auto f = std::make_shared<CustomFontData>();
    f->id = std::move(id);
    f->name = std::move(name);
    return f;
}

// One field for each way a default resolves: a select default that is not among the options,
// colours of six and eight digits, and a colour and a number without a default. The values are
// joined with bars into one string to compare. The number goes through tostring because it can be
// nil, and concatenating nil would raise an error.
const std::string kDeclared = R"(
    local p = declareParams{
        {name = "s", type = "select", options = {"a", "b"}, default = "c"},
        {name = "c1", type = "color", default = "#FF0000"},
        {name = "c2", type = "color", default = "80FF0000"},
        {name = "c3", type = "color"},
        {name = "n", type = "number", decimals = 2.9},
    }
    return p.s.value .. "|" .. p.c1.value .. "|" .. p.c2.value .. "|" .. p.c3.value .. "|" .. tostring(p.n.value)
)";

} // namespace

// A stored value wins over the default, even a stored null, which reaches the script as nil and
// not as 0. Without a stored value, the select default "c" falls back to the first option "a", and
// "80FF0000" loses its leading alpha digits to become "#ff0000".
TEST(LuaHostDeclareParams, ValuesAreTheStoredOnesElseTheResolvedDefaults)
{
    struct Case {
        const char* label;
        ParamValues stored;
        const char* expected;
    };
    // The number keeps its stored kind, which shows in the text: the integer 3 prints as "3" and
    // the double 3.0 as "3.0".
    const Case cases[] = {
        {"defaults", {}, "a|#ff0000|#ff0000|#000000|0"},
        {"stored select and integer", {{"s", std::string("b")}, {"n", std::int64_t{3}}}, "b|#ff0000|#ff0000|#000000|3"},
        {"stored fraction", {{"n", 3.5}}, "a|#ff0000|#ff0000|#000000|3.5"},
        {"stored whole double", {{"n", 3.0}}, "a|#ff0000|#ff0000|#000000|3.0"},
        {"stored colour", {{"c3", Color(0x8000FF00u)}}, "a|#ff0000|#ff0000|#00ff00|0"},
        {"stored null", {{"n", std::monostate{}}}, "a|#ff0000|#ff0000|#000000|nil"},
        {"undeclared names", {{"zz", std::string("x")}}, "a|#ff0000|#ff0000|#000000|0"},
    };
    for (const Case& c : cases) {
        Inputs inputs;
        inputs.values = c.stored;
        EXPECT_EQ(valueOf(kDeclared, inputs), json::Value(c.expected)) << c.label;
    }

    // The reported fields keep the defaults as the script wrote them, unlike the resolved values
    // handed to the script above.
    const std::vector<ParamField> params = paramsOf(runScript(kDeclared));
    ASSERT_EQ(params.size(), 5u);
    EXPECT_EQ(params[0].type, ParamType(SelectParamType{{"a", "b"}}));
    EXPECT_EQ(params[0].defaultValue, ParamValue(std::string("c"))); // kept as declared
    EXPECT_EQ(params[2].defaultValue, ParamValue(std::string("80FF0000")));
    // A missing default stays empty in the declaration; "#000000" appears only in the value the
    // script gets.
    EXPECT_EQ(params[3].defaultValue, ParamValue());
    // The declared 2.9 is cut to 2, not rounded to 3.
    EXPECT_EQ(std::get<NumberParamType>(params[4].type).decimals, 2);
    Inputs storedInteger;
    storedInteger.values = {{"n", std::int64_t{3}}};
    EXPECT_EQ(valueOf("return math.type(declareParams{{name='n', type='number'}}.n.value)", storedInteger),
              json::Value("integer"));
}

// A successful call replaces the whole list, so an empty call clears it, while a call that fails
// under pcall leaves the earlier list in place. A repeated name stays in the list twice, but the
// returned table holds one entry for it, the later one, whose value is 2.
TEST(LuaHostDeclareParams, TheLastSuccessfulCallDeclares)
{
    struct Case {
        const char* label;
        const char* source;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"none", "", {}},
        {"empty list", "assert(next(declareParams{}) == nil)", {}},
        {"empty after some", "declareParams{{name='a', type='string'}} declareParams{}", {}},
        {"later call", "declareParams{{name='a', type='string'}} declareParams{{name='b', type='boolean'}}", {"b"}},
        {"failed later call", "declareParams{{name='a', type='string'}} pcall(declareParams, {{name='b'}})", {"a"}},
        {"same name twice", "assert(declareParams{{name='a', type='string'}, {name='a', type='number', default=2}}.a.value == 2)",
         {"a", "a"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const ParamField& field : paramsOf(runScript(c.source)))
            names.push_back(field.name);
        EXPECT_EQ(names, c.names) << c.label;
    }
}

// Infinite and NaN bounds count as not given. Finite decimals are cut to a whole number and kept
// within 0 to 20: -3.5 gives 0, 20.99 gives 20 and 1e300 gives 20. Infinite decimals are dropped,
// not limited to 20.
TEST(LuaHostDeclareParams, NumberBoundsAndSections)
{
    struct Case {
        const char* field;
        NumberParamType expected;
        std::optional<std::string> section;
    };
    const Case cases[] = {
        {"section='Layout', min=1, max=10, decimals=0", {1.0, 10.0, 0}, "Layout"},
        {"min=-math.huge, max=math.huge", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
        {"min=0/0, decimals=0/0", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
        {"decimals=math.huge", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
        {"decimals=-3.5", {std::nullopt, std::nullopt, 0}, std::nullopt},
        {"decimals=1e300", {std::nullopt, std::nullopt, 20}, std::nullopt},
        {"decimals=20.99, max=2.5", {std::nullopt, 2.5, 20}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto params =
            paramsOf(runScript(std::string("declareParams{{name='n', type='number', ") + c.field + "}}"));
        // Must be an assertion that ends the test, since params[0] below would be out of range on
        // an empty list.
        ASSERT_EQ(params.size(), 1u) << c.field;
        EXPECT_EQ(params[0].type, ParamType(c.expected)) << c.field;
        EXPECT_EQ(params[0].section, c.section) << c.field;
    }
}

// The messages are compared whole, so changing their wording in the host means changing it here
// too.
TEST(LuaHostErrors, RejectedArgumentsFailWithTheirExactMessage)
{
    struct Case {
        const char* source;
        const char* message;
    };
    // Some cases fix which check comes first or how arguments are counted. A text of 100001
    // characters with a wrong second argument reports the length, so the length is checked before
    // the options. An explicit trailing nil counts as an argument: EdgeInsets.new(1, 2, 3, 4, nil)
    // is refused for having five, and measureText('x', nil) is refused although leaving the
    // options out is allowed.
    const Case cases[] = {
        {"declareParams()", "params must be declared as declareParams{ {name=..., type=...}, ... }"},
        {"declareParams(nil)", "params must be declared as declareParams{ {name=..., type=...}, ... }"},
        {"declareParams{a=1}", "params must be declared as declareParams{ {name=..., type=...}, ... }"},
        {"declareParams{{type='number'}}", "a param field is missing its name"},
        {"declareParams{{name='', type='number'}}", "a param field is missing its name"},
        {"declareParams{{}}", "a param field is missing its name"},
        {"declareParams{{name='a'}}", "unknown param type: null"},
        {"declareParams{{name='a', type='int'}}", "unknown param type: int"},
        {"declareParams{{name='a', type='select', options={}}}", "a select param needs a non-empty options = {...} list"},
        {"declareParams{{name='a', type='select'}}", "a select param needs a non-empty options = {...} list"},
        {"declareParams{{name='a', type='select', options={x='b'}}}", "a select param needs a non-empty options = {...} list"},
        {"declareParams{{name='a', type='color', default='#12345'}}", "bad color hex, expected 6 or 8 digits: #12345"},
        {"declareParams{{name='a', type='number', default='3'}}", "a number parameter's default must be a number"},
        {"declareParams{{name='a', type='number', default=math.huge}}", "a number parameter's default must be a number"},
        {"declareParams{{name='a', type='number', default=0/0}}", "a number parameter's default must be a number"},
        {"declareParams{{name='a', type='number', default={}}}", "a number parameter's default must be a number"},
        {"declareParams{{name='a', type='boolean', default=1}}", "a boolean parameter's default must be a boolean"},
        {"declareParams{{name='a', type='string', default=-math.huge}}", "a string parameter's default must be a string"},
        {"declareParams{{name=5, type='string'}}", "a param field's name must be a string"},
        {"declareParams{{name='a', type=5}}", "a param field's type must be a string"},
        {"declareParams{{name='a', type='string', section=1}}", "a param field's section must be a string"},
        {"declareParams{{name='a', type='number', min='0'}}", "a number param's min must be a number"},
        {"declareParams{{name='a', type='select', options={'x', 2}}}", "a select param's options must be strings"},
        {"declareParams{'a'}", "a param field must be a table like {name=..., type=...}"},
        {"measureText('x', {fontSize='big'})", "measureText needs fontSize to be a number"},
        {"measureText('x', {fontFamily=1})", "measureText needs fontFamily to be a string"},
        {"measureText('x', {weight=true})", "measureText needs weight to be a number"},
        {"measureText('x', {size=3})", "measureText got an unknown option 'size'; expected any of: fontFamily, fontSize, weight"},
        {"measureText('x', 5)", "measureText's second argument must be a table of {fontFamily=, fontSize=, weight=}"},
        {"measureText('x', nil)", "measureText's second argument must be a table of {fontFamily=, fontSize=, weight=}"},
        {"measureText('x', {1})", "measureText's second argument must be a table of {fontFamily=, fontSize=, weight=}"},
        {"measureText(string.rep('x', 2e7))", "measureText can't measure more than 100000 characters at once"},
        {"measureText(string.rep('x', 100001), 5)", "measureText can't measure more than 100000 characters at once"},
        {"EdgeInsets.new({}, 1)", "EdgeInsets.new takes either four numbers or one table, not both"},
        {"EdgeInsets.new({}, nil)", "EdgeInsets.new takes either four numbers or one table, not both"},
        {"EdgeInsets.new{middle=1}", "EdgeInsets.new got an unknown side 'middle'; expected any of: left, top, right, bottom"},
        {"EdgeInsets.new{left='x'}", "EdgeInsets.new needs 'left' to be a number"},
        {"EdgeInsets.new{1, 2}", "EdgeInsets.new needs a table keyed by left/top/right/bottom"},
        {"EdgeInsets.new(1, 2, 3, 4, 5)", "EdgeInsets.new takes at most four numbers (left, top, right, bottom)"},
        {"EdgeInsets.new(1, 2, 3, 4, nil)", "EdgeInsets.new takes at most four numbers (left, top, right, bottom)"},
        {"EdgeInsets.new(1, 'x')", "EdgeInsets.new needs top to be a number"},
        {"EdgeInsets.new(nil, nil, 1/0)", "EdgeInsets.new needs right to be a number"},
        {"local x = TextAlign.middle", "unknown TextAlign value 'middle'; expected one of: left, right, center, justify, start, end"},
        {"local x = TextAlign[1.5]", "unknown TextAlign value '1.5'; expected one of: left, right, center, justify, start, end"},
        {"local x = TextVerticalAlign[{}]", "unknown TextVerticalAlign value '<non-string>'; expected one of: top, center, bottom"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(runScript(c.source)), c.message) << c.source;
}

// Each source in the loop is wrong in its arguments too, so the message that comes out shows which
// check ran first.
TEST(LuaHostErrors, TheTimeIsCheckedBeforeTheArguments)
{
    Inputs late;
    // A budget of zero is used up by the time the script calls the host, and the failure message
    // repeats it as "0ms".
    late.budget = 0ms;
    const std::string timeBudget = "script took longer than 0ms to run - probably a runaway loop";
    for (const char* source : {"declareParams()", "measureText('x', 5)", "EdgeInsets.new({}, 1)", "Lines.byId('x')",
                               "CanvasObject.new('')"})
        EXPECT_EQ(failureOf(runScript(source, late)), timeBudget) << source;
    // Lookups that do not check the time.
    EXPECT_EQ(failureOf(runScript("local x = TextAlign.middle", late)),
              "unknown TextAlign value 'middle'; expected one of: left, right, center, justify, start, end");
}

// These calls fail in the interpreter's own argument check, so only the stable part of the message
// is matched. A table is not accepted as text, and 1.5 is not accepted as an id because it has no
// integer form.
TEST(LuaHostErrors, WrongArgumentTypesFailTheInterpretersCheck)
{
    for (const char* source : {"measureText()", "measureText({})", "Lines.byId('x')", "Lines.byId(1.5)", "Lines.byId()"}) {
        const std::string message = failureOf(runScript(source));
        EXPECT_NE(message.find("bad argument #1"), std::string::npos) << source << ": " << message;
    }
}

// The fixture has two lines and three fonts, two of them named "A", to show that the later font
// takes the name: CustomFonts.A is "font_3".
TEST(LuaHostTables, ValuesAsScriptsSeeThem)
{
    Inputs inputs;
    inputs.lines = {line(7, "Red", 0xFFAA0B0Cu, LineStyle::doubleTrack, 8), line(9, "Blue", 0x800000FFu, LineStyle::dashed, 6.5)};
    inputs.fonts = {font("font_1", "A"), font("font_2", "B"), font("font_3", "A")};
    struct Case {
        const char* body;
        json::Value expected;
    };
    // math.type is returned next to some numbers to pin their Lua subtype: ids are integers,
    // widths are floats. Insets are plain tables after creation, so a script may even put a string
    // in left. Lines.byId hands out a table other than the one in Lines.all, which the ~=
    // comparison shows, since Lua compares tables by identity.
    const Case cases[] = {
        {"local e = EdgeInsets.new(4) return {e.left, e.top, e.right, e.bottom}", json::Array{4.0, 0.0, 0.0, 0.0}},
        {"local e = EdgeInsets.new(nil, 8) return {e.left, e.top, e.right, e.bottom}", json::Array{0.0, 8.0, 0.0, 0.0}},
        {"local e = EdgeInsets.new(1, 2, 3, 4) return {e.left, e.top, e.right, e.bottom}", json::Array{1.0, 2.0, 3.0, 4.0}},
        {"local e = EdgeInsets.new{bottom = 2} return {e.left, e.top, e.right, e.bottom}", json::Array{0.0, 0.0, 0.0, 2.0}},
        {"local e = EdgeInsets.new{} return {e.left, e.top, e.right, e.bottom}", json::Array{0.0, 0.0, 0.0, 0.0}},
        {"local e = EdgeInsets.new() e.left = 'free' return e.left", "free"},
        {"return {TextAlign.left, TextAlign.center, TextAlign['end'], TextVerticalAlign.bottom}",
         json::Array{"left", "center", "end", "bottom"}},
        {"local l = Lines.all return {#l, l[1].id, math.type(l[1].id), l[1].name, l[1].color, l[1].style, l[1].width, "
         "math.type(l[1].width), l[1].padding, l[2].color, l[2].style}",
         json::Array{2, 7, "integer", "Red", "#aa0b0c", "doubleTrack", 8.0, "float", 5.0, "#0000ff", "dashed"}},
        {"local l = Lines.byId(9) return {l.name, l.width, Lines.byId(9) ~= Lines.all[2]}", json::Array{"Blue", 6.5, true}},
        {"return Lines.byId(3) == nil", true},
        {"return {CustomFonts.A, CustomFonts.B, CustomFonts.C == nil}", json::Array{"font_3", "font_2", true}},
        {"return {instance.width, math.type(instance.width), math.type(instance.anchorY)}",
         json::Array{100.0, "float", "float"}},
    };
    // The script runs a second time for the message, but only when the comparison fails, because
    // the streamed text is not evaluated otherwise.
    for (const Case& c : cases)
        EXPECT_EQ(valueOf(c.body, inputs), c.expected) << c.body << " gave " << json::write(valueOf(c.body, inputs));

    // Without lines or fonts both tables still exist and are empty, so scripts can take a length
    // or iterate without testing for nil.
    EXPECT_EQ(valueOf("return {#Lines.all, next(CustomFonts) == nil}"), json::Value(json::Array{0, true}));
}

// Options left out become "Inter", 11 and 400. Given ones pass through unchanged, so the weights
// 1500 and 650.5 are neither limited nor rounded.
TEST(LuaHostMeasureText, OptionsReachTheMeasurer)
{
    struct Case {
        const char* call;
        const char* text;
        const char* family;
        double size;
        double weight;
    };
    // A number is accepted as text and measured as Lua prints it. A byte that is not valid UTF-8
    // is replaced before measuring: \xff arrives as the three bytes of U+FFFD, making the text six
    // bytes long and 0.5 × 11 × 6 = 33 wide. The doubled backslashes leave the escapes for Lua to
    // read.
    const Case cases[] = {
        {"measureText('Hello')", "Hello", "Inter", 11, 400},
        {"measureText('Hello', {})", "Hello", "Inter", 11, 400},
        {"measureText(12.5)", "12.5", "Inter", 11, 400},
        {"measureText('a\\nb', {fontFamily = 'Geist', fontSize = 10, weight = 1500})", "a\nb", "Geist", 10, 1500},
        {"measureText('x', {weight = 650.5})", "x", "Inter", 11, 650.5},
        {"measureText('caf\\xff')", "caf\xEF\xBF\xBD", "Inter", 11, 400},
    };
    for (const Case& c : cases) {
        // A new measurer for each case, so that exactly one recorded call means this script
        // measured once.
        FakeTextMeasurer measurer;
        const json::Value size = valueOf(std::string("local m = ") + c.call +
                                             " return {m.width, m.height, math.type(m.width), math.type(m.height)}",
                                         {}, &measurer);
        // Ends the test if nothing was recorded, because calls[0] is read next; the printed value
        // then carries the script's failure message.
        ASSERT_EQ(measurer.calls.size(), 1u) << c.call << ": " << json::write(size);
        EXPECT_EQ(measurer.calls[0].text, c.text) << c.call;
        EXPECT_EQ(measurer.calls[0].family, c.family) << c.call;
        EXPECT_EQ(measurer.calls[0].size, c.size) << c.call;
        EXPECT_EQ(measurer.calls[0].weight, c.weight) << c.call;
        // Uses a separate fake, so the expected size comes from the same arithmetic and can be
        // compared exactly.
        const MeasuredText expected = FakeTextMeasurer().measureText(c.text, c.family, c.size, c.weight);
        EXPECT_EQ(size, json::Value(json::Array{expected.width, expected.height, "float", "float"})) << c.call;
    }
}

TEST(LuaHostMeasureText, TheLengthLimitCountsCharacters)
{
    // Taken from the constant, so the cases stay on the boundary if the limit changes.
    const std::string limit = std::to_string(kMaxMeasuredCharacters);
    struct Case {
        std::string text;
        bool measured;
    };
    const Case cases[] = {
        {"string.rep('x', " + limit + ")", true},
        {"string.rep('\\u{e9}', " + limit + ")", true}, // two bytes each
        {"string.rep('x', " + limit + " + 1)", false},
        {"string.rep('\\u{e9}', " + limit + ") .. 'x'", false},
    };
    for (const Case& c : cases) {
        FakeTextMeasurer measurer;
        const LuaRunResult result = runScript("measureText(" + c.text + ")", {}, &measurer);
        EXPECT_EQ(std::holds_alternative<LuaRunSuccess>(result), c.measured) << c.text << ": " << failureOf(result);
        // A refused text must not reach the measurer at all, so the check has to come before the
        // call.
        EXPECT_EQ(measurer.calls.size(), c.measured ? 1u : 0u) << c.text;
    }
}

// A C++ exception from the measurer turns into a Lua error. Uncaught, it ends the run with the
// exception's text as the whole message; under pcall the script goes on and the run succeeds.
TEST(LuaHostMeasureText, AMeasurerErrorFailsTheCall)
{
    class Refusing final : public TextMeasurer {
        MeasuredText measureText(std::string_view, std::string_view, double, double) override
        {
            throw std::runtime_error("no fonts");
        }
    } refusing;
    EXPECT_EQ(failureOf(runScript("measureText('x')", {}, &refusing)), "no fonts");
    // pcall returns false and the error, but valueOf keeps the first value only, hence the plain
    // false.
    EXPECT_EQ(valueOf("return pcall(measureText, 'x')", {}, &refusing), json::Value(false));
}
