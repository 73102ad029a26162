/*
 * Drives a window manager through a fixture and compares three views of its state: the serialized
 * layout text, the tab groups of a slot, and a counter of change notifications. Each test builds
 * its own fixture and so starts from the default layout, with groups such as leaf-left-0.
 * Redocking works only on a floating panel, so tests that need an extra tab float a hidden panel
 * first and then redock it. Those setup calls can notify too, so the counter is set back to 0
 * before the calls whose notifications matter.
 */
#include "layout_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vel::test {
namespace {

using Slot = ProfessionalDockSlot;

// Returns a copy, so the list stays valid when the leaf passed in is a temporary.
std::vector<std::string> ids(const DockLeafState& leaf) { return leaf.panelIds; }

// Builds one panel's JSON by hand, in the key order the layout is written in, because the result
// is compared as text. The sizes are passed as strings so that the decimals in "320.0" are
// compared too. The defaults fit the panels of 320 by 260; script-editor and agent pass their own
// sizes.
std::string panelText(const char* id, const char* slot, bool visible, bool floating, const char* w = "320.0",
                      const char* h = "260.0")
{
    return std::string(R"({"id":")") + id + R"(","slot":")" + slot + R"(","visible":)" + (visible ? "true" : "false") +
           R"(,"isFloating":)" + (floating ? "true" : "false") +
           R"(,"floatingOffsetX":120.0,"floatingOffsetY":120.0,"floatingSizeW":)" + w + R"(,"floatingSizeH":)" + h +
           "}";
}

TEST(ProfessionalWindowManager, AFirstStartWritesTheRegistrysLayout)
{
    LayoutFixture f;
    // An exact text match pins the key order, the order of panels and slots, and the number format
    // along with the values. The selected tab need not be the first one: the left group opens on
    // lines, its second tab.
    const std::string expected =
        R"({"leftWidth":280.0,"rightWidth":320.0,"bottomHeight":220.0,"panels":[)" +
        panelText("tools", "left", true, false) + "," + panelText("lines", "left", true, false) + "," +
        panelText("explorer", "right", true, false) + "," + panelText("properties", "right", true, false) + "," +
        panelText("output", "bottom", true, false) + "," + panelText("settings", "right", false, true) + "," +
        panelText("canvas-settings", "right", false, true) + "," +
        panelText("script-editor", "right", false, true, "420.0", "380.0") + "," +
        panelText("agent", "right", false, true, "360.0", "460.0") +
        R"(],"slotLayouts":{)"
        R"("left":{"axis":"vertical","children":[{"id":"leaf-left-0","panelIds":["tools","lines"],"activePanelId":"lines","flex":1.0}]},)"
        R"("right":{"axis":"vertical","children":[{"id":"leaf-right-0","panelIds":["explorer","properties"],"activePanelId":"explorer","flex":1.0}]},)"
        R"("bottom":{"axis":"vertical","children":[{"id":"leaf-bottom-0","panelIds":["output"],"activePanelId":"output","flex":1.0}]}}})";
    EXPECT_EQ(f.text(), expected);
    // Four panels are stored with isFloating true, yet none of them is visible, so no floating
    // window is reported.
    EXPECT_EQ(f.m().floatingPanels().size(), 0u);
}

TEST(ProfessionalWindowManager, HidingAndShowingKeepsGroupsConsistent)
{
    LayoutFixture f;
    // The bottom slot's only panel: its entry goes, and a re-shown panel gets a new group.
    f.m().togglePanelVisibility("output");
    EXPECT_FALSE(f.m().splitStateFor(Slot::bottom));
    EXPECT_FALSE(f.m().hasVisiblePanelsIn(Slot::bottom));
    EXPECT_TRUE(f.m().panelsFor(Slot::bottom).empty());
    f.m().togglePanelVisibility("output");
    ASSERT_EQ(f.groups(Slot::bottom).size(), 1u);
    const DockLeafState bottom = f.groups(Slot::bottom)[0];
    EXPECT_EQ(ids(bottom), std::vector<std::string>{"output"});
    EXPECT_EQ(bottom.activePanelId, "output");
    // The new group keeps the slot's prefix but gets another suffix, so an id remembered from
    // before the panel was hidden does not match it.
    EXPECT_NE(bottom.id, "leaf-bottom-0");
    EXPECT_TRUE(bottom.id.starts_with("leaf-bottom-"));
    // One notification for hiding and one for showing.
    EXPECT_EQ(f.notifications, 2);

    // Three tabs, the middle one selected: hiding it selects the first, not its neighbour.
    f.m().showPanelFloatingCentered("settings", {1000, 800});
    // The panel is added at the end of the group that is already there, not in a group of its own.
    f.m().redockPanelToSlot("settings", Slot::left);
    EXPECT_EQ(ids(f.groups(Slot::left)[0]), (std::vector<std::string>{"tools", "lines", "settings"}));
    f.m().setActivePanel(Slot::left, "lines");
    f.m().togglePanelVisibility("lines");
    EXPECT_EQ(ids(f.groups(Slot::left)[0]), (std::vector<std::string>{"tools", "settings"}));
    EXPECT_EQ(f.groups(Slot::left)[0].activePanelId, "tools");

    // A re-shown docked panel joins its slot's first group, selected, even beside another group.
    f.m().splitLeaf(DockAxis::vertical, false, "leaf-right-0", "properties", Slot::right);
    // The new group's id is made at run time, so it is read back here. Passing false to the split
    // placed the new group after leaf-right-0, hence index 1.
    const std::string second = f.groups(Slot::right)[1].id;
    f.m().showPanelFloatingCentered("agent", {1000, 800});
    f.m().redockPanelToLeaf("agent", Slot::right, second);
    EXPECT_EQ(ids(f.groups(Slot::right)[1]), (std::vector<std::string>{"properties", "agent"}));
    f.m().togglePanelVisibility("agent");
    f.m().togglePanelVisibility("agent");
    EXPECT_EQ(ids(f.groups(Slot::right)[0]), (std::vector<std::string>{"explorer", "agent"}));
    EXPECT_EQ(f.groups(Slot::right)[0].activePanelId, "agent");
    EXPECT_EQ(ids(f.groups(Slot::right)[1]), std::vector<std::string>{"properties"});
}

TEST(ProfessionalWindowManager, TabsReorderSplitAndShare)
{
    LayoutFixture f;
    f.m().showPanelFloatingCentered("settings", {1000, 800});
    f.m().redockPanelToSlot("settings", Slot::left);
    f.notifications = 0;
    // An index past the end means the last place: from tools, lines, settings, asking for 10 puts
    // tools at index 2.
    f.m().reorderPanel("tools", 10);
    EXPECT_EQ(ids(f.groups(Slot::left)[0]), (std::vector<std::string>{"lines", "settings", "tools"}));
    EXPECT_EQ(f.notifications, 1);
    // Tools already sits at index 2, so this changes nothing and must not notify.
    f.m().reorderPanel("tools", 2);
    f.m().setActivePanel(Slot::left, "settings"); // already selected
    EXPECT_EQ(f.notifications, 1);
    // A negative index is taken as 0 and brings tools back to the front.
    f.m().reorderPanel("tools", -3);
    EXPECT_EQ(ids(f.groups(Slot::left)[0]), (std::vector<std::string>{"tools", "lines", "settings"}));

    // A single tab is never split off into nothing.
    f.notifications = 0;
    f.m().splitLeaf(DockAxis::horizontal, true, "leaf-bottom-0", "output", Slot::bottom);
    EXPECT_EQ(f.groups(Slot::bottom).size(), 1u);
    EXPECT_EQ(f.notifications, 0);

    // Two vertical groups, one split again sideways: all three now lie side by side.
    f.m().splitLeaf(DockAxis::vertical, false, "leaf-left-0", "settings", Slot::left);
    // After the first split leaf-left-0 holds tools and lines, with settings in a group after it.
    // Passing true puts the new tools group before leaf-left-0, which keeps lines. A slot has a
    // single axis for its groups, so the horizontal split turns the settings group as well.
    f.m().splitLeaf(DockAxis::horizontal, true, "leaf-left-0", "tools", Slot::left);
    const DockSplitState left = *f.m().splitStateFor(Slot::left);
    EXPECT_EQ(left.axis, DockAxis::horizontal);
    ASSERT_EQ(left.children.size(), 3u);
    EXPECT_EQ(ids(left.children[0]), std::vector<std::string>{"tools"});
    EXPECT_EQ(ids(left.children[1]), std::vector<std::string>{"lines"});
    EXPECT_EQ(ids(left.children[2]), std::vector<std::string>{"settings"});
    // The tab selected earlier, settings, was split off, so the selection has to end on lines, the
    // one tab left in this group.
    EXPECT_EQ(left.children[1].activePanelId, "lines");

    f.notifications = 0;
    // A flex below 0.05 is raised to 0.05, and the other half of the pair is stored as given. The
    // sum is not preserved: 0.01 and 1.99 become 0.05 and 1.99.
    f.m().setPairLeafFlex(Slot::left, left.children[0].id, left.children[1].id, 0.01, 1.99);
    EXPECT_EQ(f.groups(Slot::left)[0].flex, 0.05);
    EXPECT_EQ(f.groups(Slot::left)[1].flex, 1.99);
    // 0.0 is raised to 0.05 as well, which equals the stored value, so the counter stays at 1.
    f.m().setPairLeafFlex(Slot::left, left.children[0].id, left.children[1].id, 0.0, 1.99);
    EXPECT_EQ(f.notifications, 1);
}

TEST(ProfessionalWindowManager, DockSizesStayInTheirRanges)
{
    LayoutFixture f;
    // One dock dimension: how to set and read it, a value beyond each end of its range, and the
    // limit that value must land on.
    struct Case {
        std::function<void(double)> set;
        std::function<double()> get;
        double tooBig, max, tooSmall, min;
    };
    ProfessionalWindowManager& m = f.m();
    for (const Case& c : {Case{[&](double v) { m.setLeftWidth(v); }, [&] { return m.leftWidth(); }, 1000, 420, 0, 220},
                          Case{[&](double v) { m.setRightWidth(v); }, [&] { return m.rightWidth(); }, 1000, 480, 0, 220},
                          Case{[&](double v) { m.setBottomHeight(v); }, [&] { return m.bottomHeight(); }, 1000, 360, 0,
                               140}}) {
        f.notifications = 0;
        c.set(c.tooBig);
        EXPECT_EQ(c.get(), c.max);
        EXPECT_EQ(f.notifications, 1);
        // The request is again 1000, but what counts is the limited value. For the left width that
        // is 420, which is already stored, so there is no second notification.
        c.set(c.tooBig);
        EXPECT_EQ(f.notifications, 1);
        c.set(c.tooSmall);
        EXPECT_EQ(c.get(), c.min);
        // NaN must leave the stored size and the counter alone. Comparisons with NaN are false, so
        // a plain range check would let it through into the layout.
        c.set(std::nan(""));
        EXPECT_EQ(c.get(), c.min);
        EXPECT_EQ(f.notifications, 2);
    }
}

TEST(ProfessionalWindowManager, ShowingFloatingCentredTakesADockedWindowOutOfItsGroup)
{
    LayoutFixture f;
    f.m().showPanelFloatingCentered("script-editor", {1600, 900});
    // Half of what the window leaves free: (1600 − 420) / 2 = 590 and (900 − 380) / 2 = 260.
    EXPECT_EQ(f.panel("script-editor").floatingOffset, Point(590, 260));
    EXPECT_TRUE(f.m().isPanelFloating("script-editor"));
    f.m().showPanelFloatingCentered("script-editor", {300, 200});
    // Centring does not hold the window inside the area. In 300 by 200 the same sum gives (300 −
    // 420) / 2 = −60 and (200 − 380) / 2 = −90.
    EXPECT_EQ(f.panel("script-editor").floatingOffset, Point(-60, -90));

    // Docked, then shown floating again: it leaves its tab group instead of being in both places.
    f.m().redockPanelToSlot("script-editor", Slot::right);
    EXPECT_TRUE(f.m().leafContaining(Slot::right, "script-editor"));
    f.m().showPanelFloatingCentered("script-editor", {1600, 900});
    EXPECT_FALSE(f.m().leafContaining(Slot::right, "script-editor"));
    EXPECT_EQ(ids(f.groups(Slot::right)[0]), (std::vector<std::string>{"explorer", "properties"}));
    EXPECT_TRUE(f.m().isPanelFloating("script-editor"));
    // Closing it now leaves nothing behind, and showing it again brings it back floating.
    f.m().togglePanelVisibility("script-editor");
    // All slots are searched, not just the right one it was docked in, since a leftover tab in any
    // group would show the panel twice once it is floating again.
    for (const Slot slot : kProfessionalDockSlots)
        EXPECT_FALSE(f.m().leafContaining(slot, "script-editor"));
    f.m().togglePanelVisibility("script-editor");
    EXPECT_TRUE(f.m().isPanelFloating("script-editor"));
    // The two are explorer and properties. A floating panel is not counted among the panels of a
    // slot.
    EXPECT_EQ(f.m().panelsFor(Slot::right).size(), 2u);
}

TEST(ProfessionalWindowManager, CallsThatNameNothingOrTheWrongStateAreSilent)
{
    LayoutFixture f;
    const std::string before = f.text();
    // Each entry pairs a label for the failure message with one call. They run in turn on the same
    // fixture, so each relies on the ones before it having changed nothing: lines is still docked
    // on the left, settings is still hidden, and no panel is called nope.
    const std::vector<std::pair<const char*, std::function<void(ProfessionalWindowManager&)>>> calls = {
        {"toggle unknown", [](auto& m) { m.togglePanelVisibility("nope"); }},
        {"active unknown", [](auto& m) { m.setActivePanel(Slot::left, "nope"); }},
        {"active in another slot", [](auto& m) { m.setActivePanel(Slot::right, "tools"); }},
        {"reorder unknown", [](auto& m) { m.reorderPanel("nope", 0); }},
        {"split unknown leaf", [](auto& m) { m.splitLeaf(DockAxis::vertical, true, "leaf-x", "tools", Slot::left); }},
        {"split foreign panel",
         [](auto& m) { m.splitLeaf(DockAxis::vertical, true, "leaf-left-0", "explorer", Slot::left); }},
        {"flex unknown leaves", [](auto& m) { m.setPairLeafFlex(Slot::left, "a", "b", 2, 2); }},
        {"flex unchanged", [](auto& m) { m.setPairLeafFlex(Slot::left, "leaf-left-0", "leaf-left-0", 1, 3); }},
        {"redock docked", [](auto& m) { m.redockPanelToSlot("lines", Slot::right); }},
        {"redock hidden", [](auto& m) { m.redockPanelToSlot("settings", Slot::right); }},
        {"redock to leaf docked", [](auto& m) { m.redockPanelToLeaf("lines", Slot::right, "leaf-right-0"); }},
        {"undock hidden", [](auto& m) { m.undockPanel("settings", {1, 1}); }},
        {"undock unknown", [](auto& m) { m.undockPanel("nope", {1, 1}); }},
        {"centre unknown", [](auto& m) { m.showPanelFloatingCentered("nope", {100, 100}); }},
        {"move docked", [](auto& m) { m.moveFloatingPanelTo("lines", {5, 5}); }},
        {"move by hidden", [](auto& m) { m.moveFloatingPanelBy("settings", {5, 5}); }},
        {"resize docked", [](auto& m) {
             m.resizeFloatingPanelBy({1000, 1000}, {5, 5}, FloatingResizeEdge::bottomRight, "lines");
         }},
        {"clamp unknown", [](auto& m) { m.clampFloatingPanelToBounds("nope", {10, 10}); }},
    };
    for (const auto& [name, call] : calls) {
        call(f.m());
        // Both checks are needed: a call could notify without a change, or change the layout
        // without notifying.
        EXPECT_EQ(f.notifications, 0) << name;
        EXPECT_EQ(f.text(), before) << name;
    }
    // Undocking a floating panel is silent too.
    f.m().showPanelFloatingCentered("settings", {1000, 800});
    f.notifications = 0;
    f.m().undockPanel("settings", {1, 1});
    EXPECT_EQ(f.notifications, 0);
    // The offset is still the centred one, (1000 − 320) / 2 = 340 and (800 − 260) / 2 = 270, and
    // not the {1, 1} passed to the undock call.
    EXPECT_EQ(f.panel("settings").floatingOffset, Point(340, 270));
}

TEST(ProfessionalWindowManager, GroupsMadeWithinOneMillisecondAreAddressedApart)
{
    LayoutFixture f;
    // The clock is not advanced in this test, so both splits below read this same millisecond.
    const std::int64_t now = f.clock.nowMillisSinceEpoch();
    f.m().showPanelFloatingCentered("settings", {1000, 800});
    f.m().redockPanelToSlot("settings", Slot::left);
    f.m().splitLeaf(DockAxis::vertical, false, "leaf-left-0", "lines", Slot::left);
    f.m().splitLeaf(DockAxis::vertical, false, "leaf-left-0", "settings", Slot::left);
    const std::vector<DockLeafState> left = f.groups(Slot::left);
    ASSERT_EQ(left.size(), 3u);
    // Group ids end in the creation time. The first split takes that number for lines; the second
    // finds it in use and moves on to the next one for settings. Both new groups go directly after
    // leaf-left-0, so the later one comes first.
    EXPECT_EQ(left[1].id, "leaf-left-" + std::to_string(now + 1));
    EXPECT_EQ(left[2].id, "leaf-left-" + std::to_string(now));

    // Groups are found by id, so with equal ids the two values, or the panel redocked below, could
    // reach the wrong group.
    f.m().setPairLeafFlex(Slot::left, left[1].id, left[2].id, 0.5, 2.0);
    EXPECT_EQ(f.groups(Slot::left)[1].flex, 0.5);
    EXPECT_EQ(f.groups(Slot::left)[2].flex, 2.0);
    f.m().showPanelFloatingCentered("agent", {1000, 800});
    f.m().redockPanelToLeaf("agent", Slot::left, left[2].id);
    EXPECT_EQ(ids(f.groups(Slot::left)[2]), (std::vector<std::string>{"lines", "agent"}));
    EXPECT_EQ(ids(f.groups(Slot::left)[1]), std::vector<std::string>{"settings"});
}

TEST(ProfessionalWindowManager, TheSlotMapKeepsTheOrderSlotsCameIn)
{
    LayoutFixture f;
    f.m().togglePanelVisibility("tools");
    f.m().togglePanelVisibility("lines");
    // Hiding both tabs removed the left entry. This call shows lines again, and the entry is added
    // at the end instead of returning to its former first place.
    f.m().togglePanelVisibility("lines");
    std::vector<std::string> keys;
    for (const json::Member& m : f.m().serializeLayout()["slotLayouts"].members())
        keys.push_back(m.key.str());
    EXPECT_EQ(keys, (std::vector<std::string>{"right", "bottom", "left"}));
}

} // namespace
} // namespace vel::test
