/*
 * Checks how the objects a prefab script creates become typed box and text objects. Each test
 * hands a source, and sometimes stored values as JSON, to generatePrefabInstance through
 * generate(), with the real Lua engine behind it, then reads the outcome: the objects, the size
 * and an optional error message. Stored values lead to a second run of the script, which SpyRunner
 * makes visible by recording the values of each run. Faults that only cost a default are looked
 * for in the captured debug log instead of the error message.
 */
#include "scripting/prefab_instancing.h"

#include "core/debug_log.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "scripting/lua_engine.h"
#include "scripting/text_measurer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vel;

namespace {

// No script here measures text, so a fixed square will do as the answer.
class FixedTextMeasurer final : public TextMeasurer {
public:
    MeasuredText measureText(std::string_view, std::string_view, double size, double) override { return {size, size}; }
};

// The program's runner, counting its runs and keeping the values each was given.
class SpyRunner final : public PrefabScriptRunner {
public:
    LuaRunResult runPrefabScript(const std::vector<CustomFontPtr>& fonts, const std::vector<MetroLinePtr>& lines,
                                 SizeF size, const std::string& source, double anchorX, double anchorY,
                                 const ParamValues& values) override
    {
        // Recorded before the run, so a run that fails is counted as well.
        given.push_back(values);
        return runner.runPrefabScript(fonts, lines, size, source, anchorX, anchorY, values);
    }

    // Declared before the runner, which is given its address: it is built first and destroyed
    // last.
    FixedTextMeasurer measurer;
    LuaPrefabScriptRunner runner{LuaRunLimits{}, &measurer};
    // One entry for each run, in order, so its size is the number of runs and its front holds what
    // the first run got.
    std::vector<ParamValues> given;
};

// Away from the origin and with unequal coordinates, so a forgotten offset or a swap of x and y
// shows.
constexpr Point kAt{100, 50};
constexpr SizeF kSize{100, 100};

// Runs the source with no fonts, no lines and centred anchors. A test passes its own spy only when
// it wants to look at the runs; otherwise a local one serves for this call.
PrefabGenerationOutcome generate(const std::string& source, const json::Value& stored = json::Value::object({}),
                                 SpyRunner* spy = nullptr, Point at = kAt)
{
    SpyRunner own;
    return generatePrefabInstance(spy ? *spy : own, at, {}, {}, stored, source, kSize, 0.5, 0.5);
}

// Gives null both for an index past the end and for an object of another type, so one ASSERT_TRUE
// on the result covers the two.
template <class T>
std::shared_ptr<const T> objectAs(const PrefabGenerationOutcome& outcome, std::size_t index)
{
    if (index >= outcome.objects.size())
        return nullptr;
    return std::dynamic_pointer_cast<const T>(outcome.objects[index]);
}

} // namespace

TEST(PrefabInstancing, ObjectsWithoutFieldsTakeTheDefaults)
{
    const auto outcome = generate(R"(CanvasObject.new("box") CanvasObject.new("text", {zIndex = -2.7}))");
    ASSERT_FALSE(outcome.errorMessage) << *outcome.errorMessage;
    ASSERT_EQ(outcome.objects.size(), 2u);
    const auto box = objectAs<DecoratedBoxObjectData>(outcome, 0);
    ASSERT_TRUE(box);
    // Only the prefix of an id is fixed; the rest is left open.
    EXPECT_EQ(box->id.rfind("box_", 0), 0u) << box->id;
    // Without x and y the object sits at the instance's own point.
    EXPECT_EQ(box->position, kAt);
    EXPECT_EQ(box->width, 160);
    EXPECT_EQ(box->height, 80);
    EXPECT_EQ(box->anchorX, 0.5);
    EXPECT_EQ(box->anchorY, 0.5);
    EXPECT_EQ(box->fillColor, Color(0xFFFFFFFFu));
    EXPECT_EQ(box->borderColor, Color(0xFF333333u));
    EXPECT_EQ(box->borderWidth, 2);
    EXPECT_EQ(box->cornerRadius, 8);
    EXPECT_EQ(box->zIndex, 0);
    EXPECT_EQ(box->opacity, 1);
    EXPECT_FALSE(box->lockAspectRatio);

    const auto text = objectAs<TextLabelObjectData>(outcome, 1);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->id.rfind("txt_", 0), 0u) << text->id;
    EXPECT_EQ(text->text, "Label");
    EXPECT_EQ(text->fontFamily, "Inter");
    EXPECT_EQ(text->fontSize, 11);
    EXPECT_EQ(text->color, Color(0xFF444466u));
    EXPECT_EQ(text->textAlign, TextAlign::center);
    EXPECT_EQ(text->verticalAlign, TextVerticalAlign::top);
    EXPECT_EQ(text->width, 160);
    EXPECT_EQ(text->height, 40);
    // The fraction is cut toward zero: -2.7 becomes -2, where rounding down would give -3.
    EXPECT_EQ(text->zIndex, -2);
    EXPECT_EQ(text->padding, EdgeInsets{});
    // The script sets no size, so the given one comes back.
    EXPECT_EQ(outcome.size, kSize);
}

TEST(PrefabInstancing, FieldsReachTheObjects)
{
    // Fields are set in both ways a script has: in the table given to new, and by assignment
    // afterwards. No fonts are passed in, so CustomFonts.X is nil and "Geist" is taken. TextAlign
    // needs the bracket form because end is a reserved word in Lua, while verticalAlign shows that
    // a plain string works too.
    const auto outcome = generate(R"(
        local b = CanvasObject.new("box", {x = 10, y = -5, width = 30, name = "B", zIndex = 2.7, rotation = 0.5})
        b.opacity = 0.25 b.lockAspectRatio = true b.borderColor = "80112233" b.cornerRadius = 0
        CanvasObject.new("text", {text = "Hi", fontFamily = CustomFonts.X or "Geist", fontSize = 14, color = "#00FF00",
                                  textAlign = TextAlign["end"], verticalAlign = "bottom", labelPadding = true,
                                  padding = EdgeInsets.new(1, 2, 3, 4)})
        instance.width = 300
    )");
    ASSERT_FALSE(outcome.errorMessage) << *outcome.errorMessage;
    const auto box = objectAs<DecoratedBoxObjectData>(outcome, 0);
    const auto text = objectAs<TextLabelObjectData>(outcome, 1);
    ASSERT_TRUE(box && text);
    // Script coordinates are relative to the instance's point: 100 + 10 and 50 - 5.
    EXPECT_EQ(box->position, (Point{110, 45}));
    EXPECT_EQ(box->name, "B");
    EXPECT_EQ(box->width, 30);
    EXPECT_EQ(box->zIndex, 2);
    EXPECT_EQ(box->rotation, 0.5);
    EXPECT_EQ(box->opacity, 0.25);
    EXPECT_TRUE(box->lockAspectRatio);
    // Eight digits carry the alpha first, and the leading # may be left out.
    EXPECT_EQ(box->borderColor, Color(0x80112233u));
    // A zero that was set counts as a value and isn't replaced by the default of 8.
    EXPECT_EQ(box->cornerRadius, 0);
    EXPECT_EQ(text->text, "Hi");
    EXPECT_EQ(text->fontFamily, "Geist");
    EXPECT_EQ(text->color, Color(0xFF00FF00u));
    EXPECT_EQ(text->textAlign, TextAlign::end);
    EXPECT_EQ(text->verticalAlign, TextVerticalAlign::bottom);
    EXPECT_TRUE(text->labelPadding);
    EXPECT_EQ(text->padding, (EdgeInsets{1, 2, 3, 4}));
    // Only the width was set by the script, so the height stays at the given 100.
    EXPECT_EQ(outcome.size, (SizeF{300, 100}));
}

TEST(PrefabInstancing, BoxFillIsFillColorThenColorThenWhite)
{
    struct Case {
        const char* fields;
        std::uint32_t fill;
        // The start of the one line expected in the log, or null when nothing may be logged.
        const char* logged;
    };
    // A string that is no colour is logged and passed over, so the next choice applies: color if
    // there is one, else white. A fillColor that isn't a string at all, such as 5, is passed over
    // without a line in the log.
    const Case cases[] = {
        {"{color = '#00FF00'}", 0xFF00FF00u, nullptr},
        {"{fillColor = '#0000FF', color = '#00FF00'}", 0xFF0000FFu, nullptr},
        {"{fillColor = 'zzz', color = '#00FF00'}", 0xFF00FF00u,
         "[prefab instance] field 'fillColor' isn't a valid color hex string: zzz (bad color hex, expected 6 or 8 "
         "digits: zzz)"},
        {"{fillColor = 'zzz'}", 0xFFFFFFFFu, "[prefab instance] field 'fillColor' isn't a valid color hex string: zzz"},
        {"{fillColor = 5}", 0xFFFFFFFFu, nullptr},
        {"{fillColor = 'ff00ff00'}", 0xFF00FF00u, nullptr},
    };
    for (const Case& c : cases) {
        // Set up before the script runs, so that it catches what the run logs.
        DebugLogCapture log;
        const auto outcome = generate(std::string("CanvasObject.new('box', ") + c.fields + ")");
        const auto box = objectAs<DecoratedBoxObjectData>(outcome, 0);
        ASSERT_TRUE(box) << c.fields;
        EXPECT_EQ(box->fillColor, Color(c.fill)) << c.fields;
        if (c.logged) {
            ASSERT_EQ(log.lines().size(), 1u) << c.fields;
            // Compared as a prefix, so a case may leave out the reason in brackets, as the fourth
            // one does.
            EXPECT_EQ(log.lines()[0].rfind(c.logged, 0), 0u) << log.lines()[0];
        } else {
            // The message is only built when the check fails, so front() is reached only when
            // there is a line.
            EXPECT_TRUE(log.lines().empty()) << c.fields << ": " << log.lines().front();
        }
    }
}

TEST(PrefabInstancing, FailuresGiveNoObjectsAndTheirMessage)
{
    struct Case {
        const char* source;
        const char* message;
        // The size the outcome must report beside the message.
        SizeF size;
    };
    // The size after a script that set its width to 300 and ran to its end. It stands even if one
    // of the objects is then refused. A script that raises an error itself gives back the given
    // size, whatever it set before.
    const SizeF readBack{300, 100};
    // One bad object fails the whole instance: the first case makes a valid box too, and still no
    // object comes back. Kinds are matched by case, so "Box" isn't "box". Setting textAlign to nil
    // is an error, unlike never setting it, which takes the default. 1e300 is finite but doesn't
    // fit the 64-bit integer of zIndex.
    const Case cases[] = {
        {"CanvasObject.new('box') CanvasObject.new('circle')",
         "script created a CanvasObject of kind \"circle\" which isn't supported yet (only \"box\" and \"text\" are)", kSize},
        {"instance.width = 300 CanvasObject.new('Box')",
         "script created a CanvasObject of kind \"Box\" which isn't supported yet (only \"box\" and \"text\" are)", readBack},
        {"instance.width = 300 CanvasObject.new('text', {textAlign = 'middle'})",
         "field 'textAlign' has invalid value 'middle'; expected one of: left, right, center, justify, start, end", readBack},
        {"CanvasObject.new('text', {verticalAlign = 5})", "field 'verticalAlign' needs one of: top, center, bottom", kSize},
        {"local t = CanvasObject.new('text') t.textAlign = nil",
         "field 'textAlign' needs one of: left, right, center, justify, start, end", kSize},
        {"CanvasObject.new('text', {padding = {}})",
         "field 'padding' needs an EdgeInsets - build one with EdgeInsets.new(left, top, right, bottom) or "
         "EdgeInsets.new{ left = 20 }", kSize},
        {"CanvasObject.new('text', {padding = 4})",
         "field 'padding' needs an EdgeInsets - build one with EdgeInsets.new(left, top, right, bottom) or "
         "EdgeInsets.new{ left = 20 }", kSize},
        {"CanvasObject.new('box', {x = 'a'})", "field 'x' needs a number", kSize},
        {"CanvasObject.new('text', {text = 5})", "field 'text' needs a string", kSize},
        {"CanvasObject.new('box', {lockAspectRatio = 1})", "field 'lockAspectRatio' needs a boolean", kSize},
        {"CanvasObject.new('box', {x = 0/0})", "field 'x' needs a finite number", kSize},
        {"local b = CanvasObject.new('box') b.width = math.huge", "field 'width' needs a finite number", kSize},
        {"CanvasObject.new('box', {zIndex = 1e300})", "field 'zIndex' needs a number within the 64-bit integer range",
         kSize},
        {"error('stop')", "prefab script:1: stop", kSize},
        {"instance.width = 300 error('stop')", "prefab script:1: stop", kSize},
    };
    for (const Case& c : cases) {
        const auto outcome = generate(c.source);
        // value_or lets a missing message show up as "(none)" in the failure text, where reading
        // the empty optional would be undefined.
        EXPECT_EQ(outcome.errorMessage.value_or("(none)"), c.message) << c.source;
        EXPECT_TRUE(outcome.objects.empty()) << c.source;
        EXPECT_EQ(outcome.size, c.size) << c.source;
    }
    // A finite field that lands past the largest double.
    const auto far = generate("CanvasObject.new('box', {x = 1e308})", json::Value::object({}), nullptr, Point{1e308, 0});
    // 1e308 is a valid double, but added to the instance's x of 1e308 it passes the largest one,
    // about 1.8e308, and becomes infinite. The check therefore has to cover the sum as well as the
    // field.
    EXPECT_EQ(far.errorMessage.value_or("(none)"), "field 'x' needs a finite number");
    // A finite value set after a non-finite one counts.
    EXPECT_FALSE(generate("local b = CanvasObject.new('box', {x = 0/0}) b.x = 4").errorMessage);
}

TEST(PrefabInstancing, StoredValuesThatFitReachTheSecondRun)
{
    // The text joins both values, so it shows which of them came from the store and which from a
    // default. "n" declares no default and starts at 0.
    const std::string script = R"(
        local p = declareParams{{name = "c", type = "color", default = "#123456"}, {name = "n", type = "number"}}
        CanvasObject.new("text", {text = p.c.value .. "|" .. tostring(p.n.value)})
    )";
    struct Case {
        const char* label;
        json::Value stored;
        const char* text;
        std::size_t runs;
        const char* logged;
    };
    // 4278255360 is 0xFF00FF00, and -16711936 is the same 32 bits read as a signed number, so both
    // give "#00ff00". An undeclared name or a value of the wrong type still costs the second run,
    // though the text then shows the defaults. Only the wrong type is logged.
    const Case cases[] = {
        {"none", json::Value::object({}), "#123456|0", 1, nullptr},
        {"colour", json::Value::object({{"c", 4278255360ll}}), "#00ff00|0", 2, nullptr},
        {"negative colour", json::Value::object({{"c", -16711936ll}}), "#00ff00|0", 2, nullptr},
        {"number", json::Value::object({{"n", 2.5}}), "#123456|2.5", 2, nullptr},
        {"undeclared", json::Value::object({{"zz", 1}}), "#123456|0", 2, nullptr},
        {"colour as text", json::Value::object({{"c", "red"}}), "#123456|0", 2,
         "[prefab instance] stored 'c' no longer matches its param schema, using default instead: "},
    };
    for (const Case& c : cases) {
        // Kept out here instead of inside generate(), so the runs can be read afterwards.
        SpyRunner spy;
        DebugLogCapture log;
        const auto outcome = generate(script, c.stored, &spy);
        const auto text = objectAs<TextLabelObjectData>(outcome, 0);
        ASSERT_TRUE(text) << c.label << ": " << outcome.errorMessage.value_or("");
        EXPECT_EQ(text->text, c.text) << c.label;
        EXPECT_EQ(spy.given.size(), c.runs) << c.label;
        // The first run gets no values even when some are stored: what a script declares is only
        // known once it has run, and the stored values are matched against that.
        EXPECT_TRUE(spy.given.front().empty()) << c.label;
        if (c.logged) {
            ASSERT_EQ(log.lines().size(), 1u) << c.label;
            EXPECT_EQ(log.lines()[0].rfind(c.logged, 0), 0u) << log.lines()[0];
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.label;
        }
    }
}

TEST(PrefabInstancing, AFailedSecondRunKeepsTheGivenSize)
{
    // The second run sees the stored value and fails.
    const auto outcome = generate(R"(
        local p = declareParams{{name = "n", type = "number"}}
        instance.width = 300
        if p.n.value > 1 then error("too many", 0) end
    )", json::Value::object({{"n", 5}}));
    // Level 0 in Lua's error() adds no position, so the message comes without the "prefab script:"
    // prefix seen in other failures.
    EXPECT_EQ(outcome.errorMessage.value_or("(none)"), "too many");
    // The first run, with n at 0, succeeds and sets the width to 300. That size is dropped along
    // with the failed second run's.
    EXPECT_EQ(outcome.size, kSize);
}
