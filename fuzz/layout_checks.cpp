// The professional layout record as the preferences box hands it back: any JSON value, restored over the
// registry's windows, gives a layout the docking operations can keep working on.

#include "fuzz_checks.h"

#include "core/debug_log.h"
#include "json/parse.h"
#include "json/write.h"
#include "pages/professional/professional_window_manager.h"

#include <cmath>
#include <set>

namespace vel::fuzz {

namespace {

// One registry, built on first use, serves every manager here as well as requireConsistent, so
// they all agree on which ids exist.
const ProfessionalWindowRegistry& registry()
{
    static const ProfessionalWindowRegistry windows = buildDefaultProfessionalWindowRegistry();
    return windows;
}

// Every listed id names a window shown docked, listed once, in a group that lists something.
void requireConsistent(const ProfessionalWindowManager& manager)
{
    // Kept across all slots and groups, so a window listed in two different slots fails just as
    // one listed twice in a single group does.
    std::set<std::string> listed;
    for (const auto& [slot, split] : manager.slotLayouts()) {
        require(!split.children.empty(), "a slot in the map has a tab group");
        for (const DockLeafState& leaf : split.children) {
            require(!leaf.panelIds.empty(), "a tab group lists a window");
            // The comparison alone already turns away zero, negative shares and NaN; the finite
            // test is there for infinity.
            require(std::isfinite(leaf.flex) && leaf.flex > 0.0, "a tab group has a positive share");
            for (const std::string& id : leaf.panelIds) {
                require(registry()[id] != nullptr, "a listed id names a registered window");
                require(listed.insert(id).second, "a window is listed once");
                const auto panel = manager.panelById(id);
                require(panel && panel->visible && !panel->isFloating, "a listed window is shown docked");
            }
        }
    }
    // Only finiteness is asked of the dock sizes; no range is held here.
    for (const double size : {manager.leftWidth(), manager.rightWidth(), manager.bottomHeight()})
        require(std::isfinite(size), "a dock size is a number");
}

// A store that lives in memory: loading hands out the same record each time, and saving drops what
// it is given. Nothing a manager saves can therefore leak into the next one, and the check passes
// the written layout on by hand. An absent record stands for a user who has no stored layout.
ProfessionalLayoutStore storeOf(std::optional<json::Value> record)
{
    return {[record = std::move(record)] { return record; }, [](const json::Value&) {}};
}

} // namespace

// Text that is not JSON ends the check quietly, while any JSON value at all must restore to a
// consistent layout. That layout is written, read into a second manager and compared, and the
// docking operations then run on the second manager.
void checkProfessionalLayout(std::string_view input)
{
    const DebugLogCapture quiet;
    json::Value record;
    try {
        record = json::parse(input);
    } catch (const json::ParseError&) {
        return;
    }
    FakeClock clock;
    ProfessionalWindowManager manager(registry(), storeOf(record), clock, clock);
    requireConsistent(manager);
    const json::Value written = manager.serializeLayout();
    std::string text;
    try {
        text = json::write(written);
    } catch (const json::WriteError&) {
        require(false, "the restored layout writes as JSON");
    }

    // What was written reads back to the same layout.
    ProfessionalWindowManager again(registry(), storeOf(json::parse(text)), clock, clock);
    // The texts are compared, so the order in which things are written has to be stable too.
    require(json::write(again.serializeLayout()) == text, "a written layout reads back the same");

    // The operations keep it consistent: every window hidden and shown, the first group split, a tab moved.
    for (const ProfessionalPanel& panel : again.panels()) {
        // Toggling twice takes each window through both states whatever it started in, and ends
        // with its first visibility. The rules are checked in between as well, since hiding a
        // group's last window must not leave an empty group behind.
        again.togglePanelVisibility(panel.id);
        requireConsistent(again);
        again.togglePanelVisibility(panel.id);
        requireConsistent(again);
    }
    for (const auto& [slot, split] : again.slotLayouts()) {
        const DockLeafState& first = split.children.front();
        again.reorderPanel(first.panelIds.front(), 1);
        again.splitLeaf(DockAxis::horizontal, false, first.id, first.panelIds.front(), slot);
        requireConsistent(again);
    }
    for (const ProfessionalPanel& panel : again.panels()) {
        again.showPanelFloatingCentered(panel.id, {800, 600});
        // The drag is 1000 to the left and up in an area of 800 by 600, so no starting point
        // within the area has room for it, and the clamp that follows gets an extreme case.
        again.resizeFloatingPanelBy({800, 600}, {-1000, -1000}, FloatingResizeEdge::topLeft, panel.id);
        again.clampFloatingPanelToBounds(panel.id, {800, 600});
        // Goes back to the slot recorded for the panel, and only then are the rules checked, so
        // the floating steps are judged by the state they leave after docking.
        again.redockPanelToSlot(panel.id, panel.slot);
        requireConsistent(again);
    }
}

// Starts with the layout a manager gives when nothing is stored, then one that was rearranged,
// then records written by hand.
std::vector<std::string> professionalLayoutSeeds()
{
    FakeClock clock;
    ProfessionalWindowManager manager(registry(), storeOf(std::nullopt), clock, clock);
    std::vector<std::string> seeds{json::write(manager.serializeLayout())};
    // Each of these steps touches a different part of the record: a window floated at a point, a
    // group split in two, a window floated in the centre, a visibility switched and a dock width
    // set.
    manager.undockPanel("properties", {50, 60});
    manager.splitLeaf(DockAxis::horizontal, false, "leaf-left-0", "lines", ProfessionalDockSlot::left);
    manager.showPanelFloatingCentered("script-editor", {1600, 900});
    manager.togglePanelVisibility("output");
    manager.setLeftWidth(400);
    seeds.push_back(json::write(manager.serializeLayout()));
    // Older records and damaged ones.
    seeds.emplace_back(R"({"leftWidth":300,"activePanelBySlot":{"left":"lines","right":"properties"}})");
    // Mixes a known window with an unregistered id and a number in one list, and gives a slot that
    // is null.
    seeds.emplace_back(R"({"slotLayouts":{"left":{"children":[{"panelIds":["lines","nope",5]}]},"middle":null}})");
    // Goes against several rules of requireConsistent at once: "output" is listed in two groups
    // and one share is -1. The two groups also carry the same id, and the active window is given
    // as a number.
    seeds.emplace_back(R"({"panels":[{"id":"agent","visible":true,"isFloating":false,"slot":"bottom"}],)"
                       R"("slotLayouts":{"bottom":{"axis":"horizontal","children":[{"id":"g","panelIds":["agent","output"],"flex":-1},)"
                       R"({"id":"g","panelIds":["output","settings"],"activePanelId":7}]}}})");
    return seeds;
}

} // namespace vel::fuzz
