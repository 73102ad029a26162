/*
 * Checks how a stored layout record is read, repaired, written and timed. Reading happens when a
 * manager is built: panel flags come first, then the listed groups are filtered against them, and
 * groups are rebuilt from the flags if none are listed. Changes to the manager start a 600 ms
 * delay that each further change restarts, after which the whole layout is saved. Destroying the
 * manager writes a change still waiting. Many cases compare the serialized text with that of a
 * known layout, which covers every stored field at once.
 */
#include "layout_fixture.h"

#include "core/debug_log.h"
#include "storage/box_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vel::test {
namespace {

using Slot = ProfessionalDockSlot;

TEST(ProfessionalLayoutRecord, RestoresWhatTheRecordHolds)
{
    {
        // Sizes only: taken as stored, the groups rebuilt from the panels' flags (so Tools, the first tab).
        LayoutFixture f(R"({"leftWidth":300,"rightWidth":1000})");
        EXPECT_EQ(f.m().leftWidth(), 300.0);
        // A stored size is not held to the limits a setter applies, so 1000 survives loading.
        EXPECT_EQ(f.m().rightWidth(), 1000.0);
        // Absent from the record, so the default is used.
        EXPECT_EQ(f.m().bottomHeight(), 220.0);
        EXPECT_EQ(f.groups(Slot::left)[0].activePanelId, "tools");
        EXPECT_EQ(f.groups(Slot::left)[0].id, "leaf-left-0");
        f.m().setRightWidth(1000);
        // The same 1000 through the setter is cut to the limit of 480.
        EXPECT_EQ(f.m().rightWidth(), 480.0);
    }
    {
        // The unknown id and the number are dropped and the group lives on with "lines". Its
        // missing id, selection and flex become leaf-left-0, none and 1.
        LayoutFixture f(R"({"slotLayouts":{"left":{"children":[{"panelIds":["lines","nope",5]}]}}})");
        ASSERT_EQ(f.groups(Slot::left).size(), 1u);
        const DockLeafState leaf = f.groups(Slot::left)[0];
        EXPECT_EQ(leaf.id, "leaf-left-0");
        EXPECT_EQ(leaf.panelIds, std::vector<std::string>{"lines"});
        EXPECT_EQ(leaf.activePanelId, std::nullopt);
        EXPECT_EQ(leaf.flex, 1.0);
        // Once one listed group is usable, the listing is taken as the whole layout: slots it
        // leaves out are empty, not filled with their defaults.
        EXPECT_FALSE(f.m().splitStateFor(Slot::right));
        EXPECT_FALSE(f.m().splitStateFor(Slot::bottom));
    }
    {
        // Nothing listed names a window: the registry's layout stays.
        const std::string defaults = LayoutFixture().text();
        LayoutFixture f(R"({"slotLayouts":{"left":{"children":[{"panelIds":["nope"]}]},"right":null}})");
        EXPECT_EQ(f.text(), defaults);
    }
    {
        LayoutFixture f(R"({"activePanelBySlot":{"left":"lines","right":"nope"}})");
        EXPECT_EQ(f.groups(Slot::left)[0].activePanelId, "lines");
        // An unknown id does not clear the selection; the slot keeps the one it had after the
        // rebuild.
        EXPECT_EQ(f.groups(Slot::right)[0].activePanelId, "explorer");
    }
    {
        // Each field is judged by itself: the unknown slot is ignored while "visible" in the same
        // entry still applies.
        LayoutFixture f(R"({"panels":[{"id":"lines","slot":"nowhere","visible":false},{"id":"output","slot":"right"},)"
                        R"({"id":"agent","visible":true,"floatingOffsetX":7}]})");
        EXPECT_EQ(f.panel("lines").slot, Slot::left);
        EXPECT_FALSE(f.panel("lines").visible);
        EXPECT_EQ(f.panel("output").slot, Slot::right);
        // Only x is in the record, so y stays at its default of 120.
        EXPECT_EQ(f.panel("agent").floatingOffset, Point(7, 120));
        EXPECT_EQ(f.groups(Slot::left)[0].panelIds, std::vector<std::string>{"tools"});
        // A panel moved by its flags joins the end of its new slot.
        EXPECT_EQ(f.groups(Slot::right)[0].panelIds, (std::vector<std::string>{"explorer", "properties", "output"}));
        EXPECT_TRUE(f.m().isPanelFloating("agent"));
    }
}

// The record is a file on disk: whatever it holds, every listed id is a shown docked window listed once.
TEST(ProfessionalLayoutRecord, AnUntrustedRecordNeverBreaksTheLayout)
{
    const std::string defaults = LayoutFixture().text();
    // Without "slotLayouts" the groups are rebuilt from the panels' flags: Tools is then selected.
    const std::string rebuilt = LayoutFixture("{}").text();
    struct Case {
        const char* name;
        const char* record;
        std::function<void(LayoutFixture&)> expect;
    };
    const std::vector<Case> cases = {
        {"sizes of the wrong type", R"({"leftWidth":"300","rightWidth":true,"bottomHeight":[1]})",
         [&](LayoutFixture& f) { EXPECT_EQ(f.text(), rebuilt); }},
        {"panels not a list", R"({"panels":{"id":"lines","visible":false}})",
         [&](LayoutFixture& f) { EXPECT_EQ(f.text(), rebuilt); }},
        {"entries of the wrong type", R"({"panels":[5,null,{"id":7},{"id":"lines","visible":"no","floatingSizeW":"9"}]})",
         [&](LayoutFixture& f) { EXPECT_EQ(f.text(), rebuilt); }},
        {"slot layouts not a map", R"({"slotLayouts":[1],"activePanelBySlot":{"left":"lines"}})",
         [&](LayoutFixture& f) { EXPECT_EQ(f.text(), defaults); }},
        {"children not a list", R"({"slotLayouts":{"left":{"children":{"panelIds":["lines"]}},"right":5}})",
         [&](LayoutFixture& f) { EXPECT_EQ(f.text(), defaults); }},
        {"listed twice", R"({"slotLayouts":{"left":{"children":[{"id":"a","panelIds":["lines","tools","lines"]},)"
                         R"({"id":"b","panelIds":["lines"]}]},"right":{"children":[{"id":"c","panelIds":["tools","explorer"]}]}}})",
         [](LayoutFixture& f) {
             // The first mention wins across groups and slots. The second "lines" goes, which
             // leaves group b empty and so removed, and "tools" on the right goes because the left
             // already has it.
             ASSERT_EQ(f.groups(Slot::left).size(), 1u);
             EXPECT_EQ(f.groups(Slot::left)[0].panelIds, (std::vector<std::string>{"lines", "tools"}));
             EXPECT_EQ(f.groups(Slot::right)[0].panelIds, std::vector<std::string>{"explorer"});
         }},
        {"listed while hidden or floating",
         R"({"panels":[{"id":"output","visible":false}],"slotLayouts":{"bottom":{"children":[{"panelIds":["output"]}]},)"
         R"("left":{"children":[{"panelIds":["settings","lines","agent"]}]}}})",
         [](LayoutFixture& f) {
             // Output is hidden and was the slot's one listed window, so no group is left.
             // Settings and Agent are dropped on the left for the same rule: neither is a shown
             // docked window.
             EXPECT_FALSE(f.m().splitStateFor(Slot::bottom));
             EXPECT_EQ(f.groups(Slot::left)[0].panelIds, std::vector<std::string>{"lines"});
             // Showing the hidden one lists it once.
             f.m().togglePanelVisibility("output");
             EXPECT_EQ(f.m().panelsFor(Slot::bottom).size(), 1u);
         }},
        {"one leaf id for two groups, flex not positive",
         R"({"slotLayouts":{"left":{"children":[{"id":"g","panelIds":["tools"],"flex":-2},{"id":"g","panelIds":["lines"],"flex":0}]}}})",
         [](LayoutFixture& f) {
             const auto left = f.groups(Slot::left);
             ASSERT_EQ(left.size(), 2u);
             EXPECT_EQ(left[0].id, "g");
             // Group ids must differ, as splits and flex changes address a group by its id. The
             // first keeps "g" and the second gets another.
             EXPECT_NE(left[1].id, "g");
             EXPECT_EQ(left[0].flex, 1.0);
             EXPECT_EQ(left[1].flex, 1.0);
             // Selecting a window touches the group that holds it, so the first group still has no
             // selection.
             f.m().setActivePanel(Slot::left, "lines");
             EXPECT_EQ(f.groups(Slot::left)[1].activePanelId, "lines");
             EXPECT_EQ(f.groups(Slot::left)[0].activePanelId, std::nullopt);
         }},
    };
    for (const Case& c : cases) {
        // Adds the case's name to each failure, including those raised inside its function.
        SCOPED_TRACE(c.name);
        LayoutFixture f(c.record);
        c.expect(f);
    }

    // Numbers that are not finite (a box value can hold them) count as absent.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Built as a value because JSON text has no way to write NaN or infinity.
    LayoutFixture f(json::Value::object({{"leftWidth", json::Value(nan)},
                                         {"panels", json::Value(json::Array{json::Value::object(
                                                        {{"id", json::Value("settings")}, {"floatingSizeW", json::Value(inf)}})})}}));
    EXPECT_EQ(f.text(), rebuilt);
}

TEST(ProfessionalLayoutRecord, WhatIsWrittenReadsBackTheSame)
{
    LayoutFixture f;
    f.m().undockPanel("properties", {50, 60});
    f.m().splitLeaf(DockAxis::horizontal, false, "leaf-left-0", "lines", Slot::left);
    const auto left = f.groups(Slot::left);
    // A flex of 0.01 is below the smallest allowed share and is raised to 0.05, so the written
    // record holds the corrected number.
    f.m().setPairLeafFlex(Slot::left, left[0].id, left[1].id, 0.01, 1.99);
    f.m().setLeftWidth(1000);
    const std::string written = f.text();
    // Puts the record in place without waiting for the delayed save, so the reopened manager reads
    // the layout just written.
    f.stored = f.m().serializeLayout();
    f.reopen();
    EXPECT_EQ(f.text(), written);
    EXPECT_EQ(f.panel("properties").floatingOffset, Point(50, 60));
    EXPECT_EQ(f.groups(Slot::left)[0].flex, 0.05);
    EXPECT_EQ(f.m().splitStateFor(Slot::left)->axis, DockAxis::horizontal);
}

TEST(ProfessionalLayoutRecord, ABurstOfChangesIsSavedOnceAfterTheLast)
{
    LayoutFixture f;
    // Each change comes 100 ms after the last, so the delay never runs out. The last width is 221
    // + 19 = 240, and 100 ms have already passed since it when the loop ends.
    for (int i = 0; i < 20; ++i) {
        f.m().setLeftWidth(221.0 + i);
        f.clock.advance(100);
    }
    EXPECT_TRUE(f.saves.empty());
    f.clock.advance(499); // 599 ms after the last change
    EXPECT_TRUE(f.saves.empty());
    f.clock.advance(1);
    ASSERT_EQ(f.saves.size(), 1u);
    // The save holds the state at the time of writing, so the 19 earlier widths never reach the
    // store.
    EXPECT_EQ(f.saves[0]["leftWidth"], json::Value(240.0));
    f.clock.advance(5000);
    EXPECT_EQ(f.saves.size(), 1u);
}

TEST(ProfessionalLayoutRecord, AChangeJustBeforeQuittingIsStillWritten)
{
    LayoutFixture f;
    f.m().togglePanelVisibility("lines");
    f.clock.advance(100);
    // The 600 ms are not over, so this write comes from the manager's destructor.
    f.manager.reset();
    ASSERT_EQ(f.saves.size(), 1u);
    EXPECT_EQ(f.saves[0]["panels"].at(1)["visible"], json::Value(false));
    // Nothing pending: nothing written.
    f.reopen();
    f.manager.reset();
    // A manager that has only loaded its layout has nothing to write when it goes.
    EXPECT_EQ(f.saves.size(), 1u);
}

TEST(ProfessionalLayoutRecord, AFailedSaveIsLogged)
{
    LayoutFixture f;
    f.manager.reset();
    // Replaces the fixture's manager with one whose store has no load function and whose save
    // always throws.
    f.manager = std::make_unique<ProfessionalWindowManager>(
        f.registry, ProfessionalLayoutStore{{}, [](const json::Value&) { throw BoxError("disk full"); }}, f.clock,
        f.clock);
    const DebugLogCapture log;
    f.m().setLeftWidth(300);
    // The save runs from the clock's timer, so an exception that was not caught would come out of
    // advance().
    EXPECT_NO_THROW(f.clock.advance(600));
    EXPECT_TRUE(log.contains("disk full"));
}

} // namespace
} // namespace vel::test
