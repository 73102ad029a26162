// The window manager's layout record: written 600 ms after the last change under the preferences key
// "professional_layout", read once at construction. The stored record is a file on disk, so reading
// trusts nothing: a value of the wrong type, or a number that is not finite, counts as absent.

#include "pages/professional/professional_window_manager.h"

#include "core/debug_log.h"
#include "storage/recovery_store.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace vel {
namespace {

// Treats a stored null like a missing key, so the readers below have a single case for absence.
// The pointer refers into the object and is valid only while that object lives.
const json::Value* member(const json::Value& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    return value && !value->isNull() ? value : nullptr;
}

// Infinity and NaN are turned away here because a size or offset built from them would spoil all
// later arithmetic and comparisons.
std::optional<double> finiteNumber(const json::Value& object, std::string_view key)
{
    const json::Value* value = member(object, key);
    if (!value || !value->isNumber())
        return std::nullopt;
    const double d = value->asDouble();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Only a real boolean counts; a stored 0, 1 or "true" is read as absent.
std::optional<bool> boolean(const json::Value& object, std::string_view key)
{
    const json::Value* value = member(object, key);
    return value && value->isBool() ? std::optional<bool>(value->asBool()) : std::nullopt;
}

// Returns a copy, so the result may outlive the record. An empty string is a present value, not an
// absent one.
std::optional<std::string> text(const json::Value& object, std::string_view key)
{
    const json::Value* value = member(object, key);
    return value && value->isString() ? std::optional<std::string>(value->asString()) : std::nullopt;
}

// Checks the type before handing out arrays and objects, so callers can iterate over the result
// without testing it again.
const json::Value* ofType(const json::Value& object, std::string_view key, json::Type type)
{
    const json::Value* value = member(object, key);
    return value && value->type() == type ? value : nullptr;
}

} // namespace

// Supplies the load and save functions as plain callables, so the window manager reaches the
// storage only through the pair it is given. The lambdas capture nothing and can be kept for any
// length of time.
ProfessionalLayoutStore recoveryStoreProfessionalLayout()
{
    return {[] { return RecoveryStore::getProfessionalLayout(); },
            [](const json::Value& layout) { RecoveryStore::saveProfessionalLayout(layout); }};
}

// ---- Writing

json::Value ProfessionalWindowManager::serializeLayout() const
{
    json::Array panels;
    panels.reserve(panels_.size());
    for (const ProfessionalPanel& p : panels_) {
        panels.push_back(json::Value::objectWithUniqueKeys({
            {"id", json::Value(p.id)},
            {"slot", json::Value(dockSlotName(p.slot))},
            {"visible", json::Value(p.visible)},
            {"isFloating", json::Value(p.isFloating)},
            {"floatingOffsetX", json::Value(p.floatingOffset.x)},
            {"floatingOffsetY", json::Value(p.floatingOffset.y)},
            {"floatingSizeW", json::Value(p.floatingSize.width)},
            {"floatingSizeH", json::Value(p.floatingSize.height)},
        }));
    }
    std::vector<json::Member> slotEntries;
    for (const auto& [slot, split] : slotLayouts_) {
        json::Array children;
        for (const DockLeafState& leaf : split.children) {
            json::Array ids(leaf.panelIds.begin(), leaf.panelIds.end());
            // A group without an active panel is written with a null, which reads back as absent
            // and so restores to no active panel.
            children.push_back(json::Value::objectWithUniqueKeys({
                {"id", json::Value(leaf.id)},
                {"panelIds", json::Value(std::move(ids))},
                {"activePanelId", leaf.activePanelId ? json::Value(*leaf.activePanelId) : json::Value()},
                {"flex", json::Value(leaf.flex)},
            }));
        }
        // Slot names become object keys, which relies on slotLayouts_ holding each slot at most
        // once. The restore functions here build it that way.
        slotEntries.push_back({dockSlotName(slot), json::Value::objectWithUniqueKeys({
                                                 {"axis", json::Value(dockAxisName(split.axis))},
                                                 {"children", json::Value(std::move(children))},
                                             })});
    }
    return json::Value::objectWithUniqueKeys({
        {"leftWidth", json::Value(leftWidth_)},
        {"rightWidth", json::Value(rightWidth_)},
        {"bottomHeight", json::Value(bottomHeight_)},
        {"panels", json::Value(std::move(panels))},
        {"slotLayouts", json::Value::objectWithUniqueKeys(std::move(slotEntries))},
    });
}

// ---- Reading

void ProfessionalWindowManager::restoreFromStore()
{
    std::optional<json::Value> stored;
    // A store without a load function, or a load that throws a standard exception, ends like an
    // empty store: the current layout stays and construction goes on.
    if (store_.load) {
        try {
            stored = store_.load();
        } catch (const std::exception& error) {
            debugLogError("ProfessionalWindowManager: reading the layout failed: ", error);
        }
    }
    if (!stored || !stored->isObject())
        return;
    const json::Value& record = *stored;
    if (const auto v = finiteNumber(record, "leftWidth"))
        leftWidth_ = *v;
    if (const auto v = finiteNumber(record, "rightWidth"))
        rightWidth_ = *v;
    if (const auto v = finiteNumber(record, "bottomHeight"))
        bottomHeight_ = *v;
    if (const json::Value* entries = ofType(record, "panels", json::Type::Array))
        restorePanels(*entries);
    // Groups are rebuilt from the panels' slots only if the record has no slot layouts object at
    // all. If it has one with nothing usable in it, the layouts already in place stay and are
    // pruned by the last step.
    if (const json::Value* slotEntries = ofType(record, "slotLayouts", json::Type::Object))
        restoreSlotLayouts(*slotEntries);
    else
        rebuildLayoutsFromPanelState(ofType(record, "activePanelBySlot", json::Type::Object));
    dropInvalidListings();
}

// Updates existing panels only: an entry with an unknown id is skipped, and a panel that the
// record does not mention keeps its state. Each field is taken on its own, so one bad value does
// not discard the rest of the entry. If an id occurs twice, the later entry overwrites the earlier
// one field by field.
void ProfessionalWindowManager::restorePanels(const json::Value& entries)
{
    for (const json::Value& entry : entries.asArray()) {
        if (!entry.isObject())
            continue;
        const std::optional<std::string> id = text(entry, "id");
        ProfessionalPanel* panel = id ? findPanel(*id) : nullptr;
        if (!panel)
            continue;
        if (const auto name = text(entry, "slot"))
            if (const auto slot = dockSlotNamed(*name))
                panel->slot = *slot;
        if (const auto v = boolean(entry, "visible"))
            panel->visible = *v;
        if (const auto v = boolean(entry, "isFloating"))
            panel->isFloating = *v;
        if (const auto v = finiteNumber(entry, "floatingOffsetX"))
            panel->floatingOffset.x = *v;
        if (const auto v = finiteNumber(entry, "floatingOffsetY"))
            panel->floatingOffset.y = *v;
        if (const auto v = finiteNumber(entry, "floatingSizeW"))
            panel->floatingSize.width = *v;
        if (const auto v = finiteNumber(entry, "floatingSizeH"))
            panel->floatingSize.height = *v;
    }
}

// Builds the layouts aside and installs them only if at least one group survived; on false,
// slotLayouts_ is untouched. Several entries can end up on one slot, as unknown names fall back to
// left, and then the last entry with a usable group wins.
bool ProfessionalWindowManager::restoreSlotLayouts(const json::Value& stored)
{
    DockSlotLayouts restored;
    // The windows listed by the groups restored so far: a window is listed once, and only while it is
    // shown docked, so that what survives here is a layout the operations can work on.
    std::set<std::string, std::less<>> listed;
    for (const json::Member& entry : stored.members()) {
        // A name that names no slot is read as the left slot.
        const ProfessionalDockSlot slot = dockSlotNamed(entry.key.view()).value_or(ProfessionalDockSlot::left);
        if (!entry.value.isObject())
            continue;
        auto existing = std::find_if(restored.begin(), restored.end(), [slot](const auto& e) { return e.first == slot; });
        // This entry replaces what an earlier one restored for the slot: those windows are free again.
        std::set<std::string, std::less<>> taken = listed;
        if (existing != restored.end())
            for (const DockLeafState& leaf : existing->second.children)
                for (const std::string& id : leaf.panelIds)
                    taken.erase(id);
        DockSplitState split;
        // Anything but "horizontal", including a missing axis, gives a vertical split.
        split.axis = text(entry.value, "axis") == "horizontal" ? DockAxis::horizontal : DockAxis::vertical;
        if (const json::Value* children = ofType(entry.value, "children", json::Type::Array)) {
            for (const json::Value& child : children->asArray()) {
                if (!child.isObject())
                    continue;
                DockLeafState leaf;
                if (const json::Value* ids = ofType(child, "panelIds", json::Type::Array))
                    for (const json::Value& id : ids->asArray()) {
                        const ProfessionalPanel* panel = id.isString() ? findPanel(id.asString()) : nullptr;
                        // The insert stands last so that a panel turned down for being hidden or
                        // floating is not marked as taken. Its result is false for a panel already
                        // listed, which drops the repeat.
                        if (panel && panel->visible && !panel->isFloating && taken.insert(id.asString()).second)
                            leaf.panelIds.push_back(id.asString());
                    }
                if (leaf.panelIds.empty())
                    continue;
                // The fallback id uses the number of groups kept so far in this slot. It may equal
                // an id stored for another group; dropInvalidListings sorts that out afterwards.
                leaf.id = text(child, "id").value_or(std::string("leaf-") + dockSlotName(slot) + "-" +
                                                     std::to_string(split.children.size()));
                leaf.activePanelId = text(child, "activePanelId");
                // A share that is not positive leaves the group no room at all.
                const std::optional<double> flex = finiteNumber(child, "flex");
                leaf.flex = flex && *flex > 0.0 ? *flex : 1.0;
                split.children.push_back(std::move(leaf));
            }
        }
        if (split.children.empty())
            continue;
        // The claims are committed only now that the entry has a group. An entry skipped above
        // leaves both the earlier split and its listings as they were.
        listed = std::move(taken);
        if (existing != restored.end())
            existing->second = std::move(split);
        else
            restored.emplace_back(slot, std::move(split));
    }
    if (restored.empty())
        return false;
    slotLayouts_ = std::move(restored);
    return true;
}

// Gives each slot with docked, visible panels a single group that lists them in panel order. The
// argument may be null; then the first panel of each slot becomes the active one.
void ProfessionalWindowManager::rebuildLayoutsFromPanelState(const json::Value* activePanelBySlot)
{
    DockSlotLayouts rebuilt;
    for (const ProfessionalDockSlot slot : kProfessionalDockSlots) {
        std::vector<std::string> ids;
        for (const ProfessionalPanel& panel : panels_)
            if (panel.visible && !panel.isFloating && panel.slot == slot)
                ids.push_back(panel.id);
        if (ids.empty())
            continue;
        // This is a copy, so the list can be moved into the group below. A stored choice replaces
        // it only if that panel is really in this slot's list.
        std::string active = ids.front();
        if (activePanelBySlot)
            if (const auto stored = text(*activePanelBySlot, dockSlotName(slot));
                stored && std::find(ids.begin(), ids.end(), *stored) != ids.end())
                active = *stored;
        rebuilt.emplace_back(slot, DockSplitState{DockAxis::vertical, {DockLeafState{
                                                                           std::string("leaf-") + dockSlotName(slot) + "-0",
                                                                           std::move(ids), std::move(active), 1.0}}});
    }
    slotLayouts_ = std::move(rebuilt);
}

// A group lists a panel only while it is shown docked, and only once; a leaf id names one group. What the
// record says beyond that is dropped (after the first valid listing), so every operation finds one place.
void ProfessionalWindowManager::dropInvalidListings()
{
    // Both sets span all slots, so a panel listed in two slots stays with the first.
    std::set<std::string, std::less<>> listed;
    std::set<std::string, std::less<>> leafIds;
    DockSlotLayouts kept;
    for (auto& [slot, split] : slotLayouts_) {
        DockSplitState valid{split.axis, {}};
        for (DockLeafState& leaf : split.children) {
            std::vector<std::string> ids;
            for (std::string& id : leaf.panelIds) {
                const ProfessionalPanel* panel = findPanel(id);
                if (!panel || !panel->visible || panel->isFloating || listed.contains(id))
                    continue;
                // The id is copied into the set before it is moved out of the group; the other way
                // round would record an empty string.
                listed.insert(id);
                ids.push_back(std::move(id));
            }
            if (ids.empty())
                continue;
            // The leaf gets its filtered list before it is moved, and so keeps its id, active
            // panel and share.
            leaf.panelIds = std::move(ids);
            valid.children.push_back(std::move(leaf));
        }
        if (!valid.children.empty())
            kept.emplace_back(slot, std::move(valid));
    }
    // The loop above has moved strings and groups out of the old layouts, so they have to be
    // replaced before anything reads them. Slots left without a group are gone from the new ones.
    slotLayouts_ = std::move(kept);
    // Ids are made unique once every kept group is in place, so a fresh one meets no stored one.
    for (auto& [slot, split] : slotLayouts_)
        for (DockLeafState& leaf : split.children) {
            // The first group with an id keeps it and later ones are renamed: of two groups both
            // called "a", only the second gets a new id.
            if (leafIds.contains(leaf.id))
                leaf.id = newLeafId(slot);
            leafIds.insert(leaf.id);
        }
}

} // namespace vel
