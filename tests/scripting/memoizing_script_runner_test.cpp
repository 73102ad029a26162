/*
 * Checks a runner that keeps the results of prefab scripts in front of a second runner and calls
 * that one only for inputs it has not kept. The first three tests count the calls that reach a
 * fake inner runner: a changed input must add one, a repeated input none, and an entry pushed out
 * by the byte capacity must run again. The last test puts the real Lua engine behind the memo and
 * compares a kept result with a direct run.
 */
#include "scripting/memoizing_script_runner.h"

#include "scripting/lua_engine.h"
#include "scripting/text_measurer.h"
#include "support/fake_prefab_services.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vel;

namespace {

// The arguments of one run, with defaults, so a test states only what it changes.
struct Inputs {
    std::vector<CustomFontPtr> fonts;
    std::vector<MetroLinePtr> lines;
    SizeF size{100, 50};
    std::string source = "CanvasObject.new('box')";
    double anchorX = 0.5;
    double anchorY = 0.5;
    ParamValues values;
};

// Allocates a new record on each call, so two calls with one name give lines that are equal in
// content but differ as pointers.
MetroLinePtr lineNamed(std::string name)
{
    auto line = std::make_shared<MetroLine>();
    line->id = 1;
    line->name = std::move(name);
    return line;
}

CustomFontPtr fontNamed(std::string name)
{
    auto font = std::make_shared<CustomFontData>();
    font->id = "font_1";
    font->name = std::move(name);
    return font;
}

// The members are built in the order declared: the memo is handed the inner runner and a callback
// reading fontRevision, so both stand before it. The callback captures this, so a copied or moved
// CountedMemo would still read the old object's revision.
struct CountedMemo {
    test::FakePrefabScriptRunner inner;
    int fontRevision = 0;
    MemoizingPrefabScriptRunner memo;

    explicit CountedMemo(std::size_t capacity = MemoizingPrefabScriptRunner::kDefaultCapacityBytes)
        : memo(inner, [this] { return fontRevision; }, capacity)
    {
    }
    LuaRunResult run(const Inputs& in)
    {
        return memo.runPrefabScript(in.fonts, in.lines, in.size, in.source, in.anchorX, in.anchorY, in.values);
    }
};

} // namespace

TEST(MemoizingPrefabScriptRunner, EveryInputChangeRunsAgainAndNothingElseDoes)
{
    struct Case {
        const char* label;
        std::function<void(Inputs&, CountedMemo&)> change;
    };
    // Each change starts from the same base inputs. Three of them keep the number 3 of the base
    // value "n": as a double, as a colour and under the name "m". A comparison by number alone
    // would miss them. The font registry case alters no argument at all, only the revision the
    // callback reports.
    const Case cases[] = {
        {"source", [](Inputs& in, CountedMemo&) { in.source += " "; }},
        {"width", [](Inputs& in, CountedMemo&) { in.size.width = 101; }},
        {"height", [](Inputs& in, CountedMemo&) { in.size.height = 51; }},
        {"anchor x", [](Inputs& in, CountedMemo&) { in.anchorX = 0; }},
        {"anchor y", [](Inputs& in, CountedMemo&) { in.anchorY = -0.0; }},
        {"a value", [](Inputs& in, CountedMemo&) { in.values["n"] = std::int64_t{4}; }},
        {"a value's kind", [](Inputs& in, CountedMemo&) { in.values["n"] = 3.0; }},
        {"an integer as a colour", [](Inputs& in, CountedMemo&) { in.values["n"] = Color(3u); }},
        {"a value's name", [](Inputs& in, CountedMemo&) { in.values = {{"m", std::int64_t{3}}}; }},
        {"a line's name", [](Inputs& in, CountedMemo&) { in.lines = {lineNamed("Blue")}; }},
        {"no lines", [](Inputs& in, CountedMemo&) { in.lines.clear(); }},
        {"a font's name", [](Inputs& in, CountedMemo&) { in.fonts = {fontNamed("B")}; }},
        {"the font registry", [](Inputs&, CountedMemo& m) { ++m.fontRevision; }},
    };
    for (const Case& c : cases) {
        // A new memo for each case, so the counts below start from zero.
        CountedMemo m;
        Inputs in;
        in.values = {{"n", std::int64_t{3}}};
        in.lines = {lineNamed("Red")};
        in.fonts = {fontNamed("A")};
        m.run(in);
        // Equal records made anew are the same inputs.
        Inputs same = in;
        // Copying Inputs copies the shared pointers. Without new records here, a memo that
        // compared only addresses would pass too.
        same.lines = {lineNamed("Red")};
        same.fonts = {fontNamed("A")};
        m.run(same);
        EXPECT_EQ(m.inner.runs, 1) << c.label;
        c.change(in, m);
        m.run(in);
        // The changed inputs cost one more run, and repeating them costs none. The base entry
        // stays beside the new one, hence two entries.
        EXPECT_EQ(m.inner.runs, 2) << c.label;
        m.run(in);
        EXPECT_EQ(m.inner.runs, 2) << c.label;
        EXPECT_EQ(m.memo.entries(), 2u) << c.label;
    }
}

TEST(MemoizingPrefabScriptRunner, KeepsFailuresAndHandsBackTheSameResult)
{
    CountedMemo m;
    m.inner.params = {ParamField{"n", NumberParamType{}, std::int64_t{1}, std::nullopt}};
    const LuaRunResult first = m.run({});
    const LuaRunResult again = m.run({});
    ASSERT_TRUE(std::holds_alternative<LuaRunSuccess>(again));
    EXPECT_EQ(std::get<LuaRunSuccess>(again).params, std::get<LuaRunSuccess>(first).params);

    m.inner.failure = "script took longer than 2000ms to run - probably a runaway loop";
    // The default inputs already have a kept success, so the failure needs another source to reach
    // the inner runner.
    Inputs endless;
    endless.source = "while true do end";
    m.run(endless);
    const LuaRunResult failed = m.run(endless);
    // Four calls, two runs: one for the default inputs and one for the failing source, whose
    // second call is answered from the kept failure.
    EXPECT_EQ(m.inner.runs, 2);
    ASSERT_TRUE(std::holds_alternative<LuaRunFailure>(failed));
    EXPECT_EQ(std::get<LuaRunFailure>(failed).message, *m.inner.failure);
}

TEST(MemoizingPrefabScriptRunner, TheLeastRecentlyUsedGoFirstPastTheCapacity)
{
    // The size of one entry is measured rather than written down, so the test doesn't depend on
    // how the memo counts its bytes.
    CountedMemo probe;
    probe.run({});
    const std::size_t one = probe.memo.bytes();
    ASSERT_GT(one, 0u);

    CountedMemo m(one * 2 + one / 2); // room for two
    const auto source = [](const char* s) {
        Inputs in;
        in.source = s; // sources of one length: entries of one size
        return in;
    };
    m.run(source("a"));
    m.run(source("b"));
    m.run(source("a")); // a is now the most recent
    m.run(source("c")); // b goes
    EXPECT_EQ(m.memo.entries(), 2u);
    EXPECT_LE(m.memo.bytes(), one * 2 + one / 2);
    // Three runs for a, b and c; the second call for a was a hit. Had that hit not renewed a, a
    // would have gone in place of b.
    EXPECT_EQ(m.inner.runs, 3);
    // a and c are asked for before b, because running b again brings it back in and pushes another
    // entry out.
    m.run(source("a"));
    m.run(source("c"));
    EXPECT_EQ(m.inner.runs, 3);
    m.run(source("b"));
    EXPECT_EQ(m.inner.runs, 4);

    // A result larger than the whole memo is handed on, not kept.
    CountedMemo tiny(1);
    tiny.run({});
    tiny.run({});
    EXPECT_EQ(tiny.inner.runs, 2);
    EXPECT_EQ(tiny.memo.entries(), 0u);
}

TEST(MemoizingPrefabScriptRunner, AKeptResultIsWhatARunGives)
{
    // The width grows with the text and the font size: "Red1" at size 10 gives 0.5 * 10 * 4 = 20.
    class HalfSize final : public TextMeasurer {
        MeasuredText measureText(std::string_view text, std::string_view, double size, double) override
        {
            return {0.5 * size * static_cast<double>(text.size()), size};
        }
    } measurer;
    // The engine gets the measurer's address and the memo is built on the engine, so the three are
    // declared in this order and destroyed in reverse.
    LuaPrefabScriptRunner lua(LuaRunLimits{}, &measurer);
    MemoizingPrefabScriptRunner memo(lua, [] { return 0; });
    Inputs in;
    in.lines = {lineNamed("Red")};
    in.values = {{"n", std::int64_t{2}}, {"c", Color(0xFF00FF00u)}};
    // With n = 2 the loop makes two boxes, whose fields hold a measured number, a colour and
    // insets. The width set at the end makes the result's size differ from the one given.
    in.source = R"(
        local p = declareParams{{name = "n", type = "number"}, {name = "c", type = "color"}}
        for i = 1, p.n.value do
            local m = measureText(Lines.all[1].name .. i)
            CanvasObject.new("box", {x = i * m.width, fillColor = p.c.value, padding = EdgeInsets.new(i)})
        end
        instance.width = 300
    )";
    const auto run = [&in](PrefabScriptRunner& runner) {
        return runner.runPrefabScript(in.fonts, in.lines, in.size, in.source, in.anchorX, in.anchorY, in.values);
    };
    const LuaRunResult direct = run(lua);
    // This call fills the memo and its result is dropped. Without it the next call would be a
    // fresh run and the comparison would say nothing about kept results.
    memo.runPrefabScript(in.fonts, in.lines, in.size, in.source, in.anchorX, in.anchorY, in.values);
    const LuaRunResult kept = run(memo);
    ASSERT_TRUE(std::holds_alternative<LuaRunSuccess>(direct));
    ASSERT_TRUE(std::holds_alternative<LuaRunSuccess>(kept));
    const auto& a = std::get<LuaRunSuccess>(direct);
    const auto& b = std::get<LuaRunSuccess>(kept);
    EXPECT_EQ(a.params, b.params);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.anchorX, b.anchorX);
    ASSERT_EQ(a.objects.size(), 2u);
    ASSERT_EQ(b.objects.size(), 2u);
    for (std::size_t i = 0; i < a.objects.size(); ++i) {
        EXPECT_EQ(a.objects[i].kind, b.objects[i].kind);
        EXPECT_EQ(a.objects[i].fields, b.objects[i].fields);
    }
    // The opaque colour 0xFF00FF00 comes out as six digits, without its alpha.
    EXPECT_EQ(b.objects[1].fields["fillColor"], json::Value("#00ff00"));
}
