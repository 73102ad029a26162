/*
 * Turns requests to show, hide, dock, float, split and resize windows into edits of two linked
 * records: the panel list with its visible and floating flags, and the per-slot tab groups that
 * name panels by id. A visible docked panel is listed in a group, while a hidden or floating one
 * is not, so an operation that flips a flag also adds or removes the listing. Operations look up
 * their target, return early when it does not qualify, edit, and end in changed(), which notifies
 * and restarts the save timer. Construction builds the registry's default layout first and then
 * applies the stored one.
 */
#include "pages/professional/professional_window_manager.h"

#include "core/debug_log.h"

#include <algorithm>
#include <cmath>

namespace vel {

ProfessionalWindowManager::ProfessionalWindowManager(const ProfessionalWindowRegistry& registry,
                                                     ProfessionalLayoutStore store, Scheduler& scheduler,
                                                     const Clock& clock)
    : registry_(registry), store_(std::move(store)), scheduler_(scheduler), clock_(clock)
{
    const std::vector<ProfessionalPanelRegistration> registrations = registry_.registrations();
    struct SlotDefault {
        std::vector<std::string> ids;
        std::optional<std::string> active;
    };
    // Indexed by the slot's enum value, so those values must run from 0 without gaps over
    // kProfessionalDockSlots.
    SlotDefault defaults[kProfessionalDockSlots.size()];
    for (const ProfessionalPanelRegistration& r : registrations) {
        panels_.push_back({r.id, r.title, r.slot, r.defaultVisible, r.defaultFloating, r.defaultFloatingOffset,
                           r.defaultFloatingSize});
        // Hidden and floating panels get their runtime state above but no tab, as the groups list
        // docked, visible panels.
        if (!r.defaultVisible || r.defaultFloating)
            continue;
        SlotDefault& slot = defaults[static_cast<std::size_t>(r.slot)];
        slot.ids.push_back(r.id);
        // When several registrations of one slot ask to be active, the first one wins; when none
        // does, the slot's first panel is used below.
        if (r.defaultActive && !slot.active)
            slot.active = r.id;
    }
    for (const ProfessionalDockSlot slot : kProfessionalDockSlots) {
        SlotDefault& d = defaults[static_cast<std::size_t>(slot)];
        // A slot without default tabs gets no split at all, so splitFor() returns null for it.
        if (d.ids.empty())
            continue;
        DockLeafState leaf{std::string("leaf-") + dockSlotName(slot) + "-0", d.ids, d.active ? d.active : d.ids.front(),
                           1.0};
        setSplit(slot, DockSplitState{DockAxis::vertical, {std::move(leaf)}});
    }
    // Comes last because the panels and default groups must exist before stored state is applied
    // to them.
    restoreFromStore();
}

ProfessionalWindowManager::~ProfessionalWindowManager()
{
    // A change made just before quitting is still written.
    if (saveTimer_ && saveTimer_->isActive()) {
        // Cancelled first, so the timer cannot run the same save again.
        saveTimer_->cancel();
        save();
    }
    saveTimer_.reset();
}

// ---- Lookups

ProfessionalPanel* ProfessionalWindowManager::findPanel(std::string_view id)
{
    // The returned pointer refers into panels_ and holds as long as that list is not resized; the
    // operations here edit entries in place.
    for (ProfessionalPanel& panel : panels_)
        if (panel.id == id)
            return &panel;
    return nullptr;
}

const ProfessionalPanel* ProfessionalWindowManager::findPanel(std::string_view id) const
{
    // The cast lets both overloads share one search; the non-const one modifies nothing itself.
    return const_cast<ProfessionalWindowManager*>(this)->findPanel(id);
}

DockSplitState* ProfessionalWindowManager::splitFor(ProfessionalDockSlot slot)
{
    // The pointer refers into slotLayouts_, so fetch it again after setSplit() or eraseSplit(),
    // which may move or remove entries.
    for (auto& [s, split] : slotLayouts_)
        if (s == slot)
            return &split;
    return nullptr;
}

const DockSplitState* ProfessionalWindowManager::splitFor(ProfessionalDockSlot slot) const
{
    return const_cast<ProfessionalWindowManager*>(this)->splitFor(slot);
}

void ProfessionalWindowManager::setSplit(ProfessionalDockSlot slot, DockSplitState split)
{
    // An existing entry is replaced where it stands, which keeps the order of the slots.
    if (DockSplitState* existing = splitFor(slot))
        *existing = std::move(split);
    else
        slotLayouts_.emplace_back(slot, std::move(split));
}

void ProfessionalWindowManager::eraseSplit(ProfessionalDockSlot slot)
{
    std::erase_if(slotLayouts_, [slot](const auto& entry) { return entry.first == slot; });
}

std::optional<ProfessionalPanel> ProfessionalWindowManager::panelById(std::string_view id) const
{
    const ProfessionalPanel* panel = findPanel(id);
    return panel ? std::optional<ProfessionalPanel>(*panel) : std::nullopt;
}

std::vector<ProfessionalPanel> ProfessionalWindowManager::floatingPanels() const
{
    std::vector<ProfessionalPanel> out;
    for (const ProfessionalPanel& panel : panels_)
        if (panel.visible && panel.isFloating)
            out.push_back(panel);
    return out;
}

bool ProfessionalWindowManager::isPanelFloating(std::string_view id) const
{
    const ProfessionalPanel* panel = findPanel(id);
    return panel && panel->visible && panel->isFloating;
}

bool ProfessionalWindowManager::hasVisiblePanelsIn(ProfessionalDockSlot slot) const
{
    const DockSplitState* split = splitFor(slot);
    // Judged by the group listings, not by the panels' visible flags; the two agree as long as
    // operations update both.
    return split && std::any_of(split->children.begin(), split->children.end(),
                                [](const DockLeafState& leaf) { return !leaf.panelIds.empty(); });
}

std::optional<DockSplitState> ProfessionalWindowManager::splitStateFor(ProfessionalDockSlot slot) const
{
    const DockSplitState* split = splitFor(slot);
    return split ? std::optional<DockSplitState>(*split) : std::nullopt;
}

std::vector<ProfessionalPanel> ProfessionalWindowManager::panelsFor(ProfessionalDockSlot slot) const
{
    std::vector<ProfessionalPanel> out;
    // An id that no registered panel carries is skipped rather than reported.
    if (const DockSplitState* split = splitFor(slot))
        for (const DockLeafState& leaf : split->children)
            for (const std::string& id : leaf.panelIds)
                if (const ProfessionalPanel* panel = findPanel(id))
                    out.push_back(*panel);
    return out;
}

std::optional<DockLeafState> ProfessionalWindowManager::leafContaining(ProfessionalDockSlot slot,
                                                                       std::string_view panelId) const
{
    if (const DockSplitState* split = splitFor(slot))
        for (const DockLeafState& leaf : split->children)
            if (std::find(leaf.panelIds.begin(), leaf.panelIds.end(), panelId) != leaf.panelIds.end())
                return leaf;
    return std::nullopt;
}

// ---- Tab groups

bool ProfessionalWindowManager::leafIdInUse(std::string_view id) const
{
    for (const auto& [slot, split] : slotLayouts_)
        for (const DockLeafState& leaf : split.children)
            if (leaf.id == id)
                return true;
    return false;
}

// The stamp also keeps rising when the clock goes back: after a last stamp of 1000, a clock
// reading 900 gives 1001.
std::string ProfessionalWindowManager::newLeafId(ProfessionalDockSlot slot)
{
    // A time stamp, but never one issued before: two groups made within one millisecond stay apart.
    std::int64_t stamp = std::max(clock_.nowMillisSinceEpoch(), lastLeafStamp_ + 1);
    std::string id;
    for (;; ++stamp) {
        id = std::string("leaf-") + dockSlotName(slot) + "-" + std::to_string(stamp);
        // Ids already present in any slot's groups are passed over by raising the stamp until a
        // free one is found.
        if (!leafIdInUse(id))
            break;
    }
    lastLeafStamp_ = stamp;
    return id;
}

// Appends the panel as the last, active tab of the slot's first group, or creates a group when the
// slot has none. The duplicate check covers that first group alone, so callers pass a panel that
// no other group lists, which holds for one that was hidden or floating.
void ProfessionalWindowManager::addToLayout(ProfessionalDockSlot slot, const std::string& id)
{
    if (DockSplitState* split = splitFor(slot); split && !split->children.empty()) {
        DockLeafState& first = split->children.front();
        if (std::find(first.panelIds.begin(), first.panelIds.end(), id) != first.panelIds.end())
            return;
        first.panelIds.push_back(id);
        first.activePanelId = id;
        return;
    }
    setSplit(slot, DockSplitState{DockAxis::vertical, {DockLeafState{newLeafId(slot), {id}, id, 1.0}}});
}

// Searches the slots in order and stops at the first listing, relying on a panel being listed at
// most once. Leaves neither an empty group nor a slot entry without groups behind, which the
// front() calls elsewhere and hasVisiblePanelsIn() build on.
void ProfessionalWindowManager::removeFromLayout(std::string_view id)
{
    for (const ProfessionalDockSlot slot : kProfessionalDockSlots) {
        DockSplitState* split = splitFor(slot);
        if (!split)
            continue;
        for (auto leaf = split->children.begin(); leaf != split->children.end(); ++leaf) {
            const auto at = std::find(leaf->panelIds.begin(), leaf->panelIds.end(), id);
            if (at == leaf->panelIds.end())
                continue;
            leaf->panelIds.erase(at);
            if (!leaf->panelIds.empty()) {
                // The active tab changes only if it was the one removed: from a, b, c with b
                // active, removing b activates a, while removing c keeps b.
                if (!leaf->activePanelId || std::find(leaf->panelIds.begin(), leaf->panelIds.end(),
                                                      *leaf->activePanelId) == leaf->panelIds.end())
                    leaf->activePanelId = leaf->panelIds.front();
                return;
            }
            // Erasing invalidates the loop's iterator, so the function must return without another
            // step.
            split->children.erase(leaf);
            if (split->children.empty())
                eraseSplit(slot);
            return;
        }
    }
}

// ---- Operations

void ProfessionalWindowManager::togglePanelVisibility(std::string_view id)
{
    ProfessionalPanel* panel = findPanel(id);
    if (!panel)
        return;
    // Hiding leaves isFloating as it is, so a floating panel reappears floating with its old
    // rectangle.
    if (panel->visible) {
        panel->visible = false;
        if (!panel->isFloating)
            removeFromLayout(id);
    } else {
        // A docked panel does not regain its former tab position: it comes back as the last tab of
        // the first group in its recorded slot.
        panel->visible = true;
        if (!panel->isFloating)
            addToLayout(panel->slot, panel->id);
    }
    changed();
}

void ProfessionalWindowManager::setActivePanel(ProfessionalDockSlot slot, std::string_view id)
{
    DockSplitState* split = splitFor(slot);
    if (!split)
        return;
    for (DockLeafState& leaf : split->children) {
        if (std::find(leaf.panelIds.begin(), leaf.panelIds.end(), id) == leaf.panelIds.end())
            continue;
        // Selecting the tab that is already active causes no notification and no save.
        if (leaf.activePanelId == id)
            return;
        leaf.activePanelId = std::string(id);
        changed();
        return;
    }
}

// The target is the index the panel has after the move, counted with the panel already taken out.
// In a, b, c, moving a to 2 first leaves b, c and then gives b, c, a; a target of 9 is clamped to
// 2 with the same result.
void ProfessionalWindowManager::reorderPanel(std::string_view id, int targetIndex)
{
    for (const ProfessionalDockSlot slot : kProfessionalDockSlots) {
        DockSplitState* split = splitFor(slot);
        if (!split)
            continue;
        for (DockLeafState& leaf : split->children) {
            auto& ids = leaf.panelIds;
            const auto at = std::find(ids.begin(), ids.end(), id);
            if (at == ids.end())
                continue;
            const int current = static_cast<int>(at - ids.begin());
            if (targetIndex == current)
                return;
            // Moved out before the erase, which destroys the element the iterator points to.
            std::string moved = std::move(*at);
            ids.erase(at);
            const int last = static_cast<int>(ids.size());
            ids.insert(ids.begin() + std::clamp(targetIndex, 0, last), std::move(moved));
            changed();
            return;
        }
    }
}

void ProfessionalWindowManager::splitLeaf(DockAxis axis, bool before, std::string_view leafId,
                                          std::string_view panelId, ProfessionalDockSlot slot)
{
    DockSplitState* split = splitFor(slot);
    if (!split)
        return;
    const auto leaf = std::find_if(split->children.begin(), split->children.end(),
                                   [&](const DockLeafState& l) { return l.id == leafId; });
    if (leaf == split->children.end())
        return;
    const auto at = std::find(leaf->panelIds.begin(), leaf->panelIds.end(), panelId);
    // A group with a single tab is not split, since taking that tab out would leave the group
    // empty; this also guarantees that front() below has an element.
    if (at == leaf->panelIds.end() || leaf->panelIds.size() < 2)
        return;
    // Copied because the erase on the next line removes the string it comes from.
    std::string id = *at;
    leaf->panelIds.erase(at);
    if (!leaf->activePanelId ||
        std::find(leaf->panelIds.begin(), leaf->panelIds.end(), *leaf->activePanelId) == leaf->panelIds.end())
        leaf->activePanelId = leaf->panelIds.front();
    // Kept as a number because inserting may invalidate the iterator. With groups A, B and a split
    // of A, the index is 0: the new group lands at 0 when placed before and at 1, between A and B,
    // when placed after.
    const std::ptrdiff_t index = leaf - split->children.begin();
    // Taken before the insert: it looks at the groups as they are.
    DockLeafState fresh{newLeafId(slot), {id}, id, 1.0};
    split = splitFor(slot);
    split->children.insert(split->children.begin() + index + (before ? 0 : 1), std::move(fresh));
    // The axis belongs to the whole slot, so the slot's other groups are laid out along it too.
    split->axis = axis;
    changed();
}

// Both shares are rejected if either is infinite or not a number; std::max would let a NaN first
// argument through, and NaN compares unequal to itself, so it would notify each time.
void ProfessionalWindowManager::setPairLeafFlex(ProfessionalDockSlot slot, std::string_view firstLeafId,
                                                std::string_view secondLeafId, double firstFlex, double secondFlex)
{
    DockSplitState* split = splitFor(slot);
    if (!split || !std::isfinite(firstFlex) || !std::isfinite(secondFlex))
        return;
    constexpr double kMinFlex = 0.05;
    bool any = false;
    for (DockLeafState& leaf : split->children) {
        double flex;
        // A share of 0.01 becomes 0.05, and the groups not named keep theirs.
        if (leaf.id == firstLeafId)
            flex = std::max(firstFlex, kMinFlex);
        else if (leaf.id == secondLeafId)
            flex = std::max(secondFlex, kMinFlex);
        else
            continue;
        if (flex != leaf.flex) {
            leaf.flex = flex;
            any = true;
        }
    }
    // Both shares are set before the single notification, so listeners do not see a half-applied
    // drag.
    if (any)
        changed();
}

void ProfessionalWindowManager::redockPanelToSlot(std::string_view id, ProfessionalDockSlot slot)
{
    ProfessionalPanel* panel = findPanel(id);
    if (!panel || !panel->visible || !panel->isFloating)
        return;
    panel->isFloating = false;
    // Recorded so that hiding and showing the panel later brings it back to this slot.
    panel->slot = slot;
    addToLayout(slot, panel->id);
    changed();
}

void ProfessionalWindowManager::redockPanelToLeaf(std::string_view id, ProfessionalDockSlot slot,
                                                  std::string_view leafId)
{
    ProfessionalPanel* panel = findPanel(id);
    if (!panel || !panel->visible || !panel->isFloating)
        return;
    panel->isFloating = false;
    panel->slot = slot;
    // Stays null when the slot has no split or no group with that id, for instance because the
    // group has vanished; the panel then goes to the slot's first group.
    DockLeafState* target = nullptr;
    if (DockSplitState* split = splitFor(slot))
        for (DockLeafState& leaf : split->children)
            if (leaf.id == leafId) {
                target = &leaf;
                break;
            }
    if (!target)
        addToLayout(slot, panel->id);
    else if (std::find(target->panelIds.begin(), target->panelIds.end(), id) == target->panelIds.end()) {
        target->panelIds.push_back(panel->id);
        target->activePanelId = panel->id;
    }
    changed();
}

void ProfessionalWindowManager::undockPanel(std::string_view id, Point offset)
{
    ProfessionalPanel* panel = findPanel(id);
    if (!panel || !panel->visible || panel->isFloating || !offset.isFinite())
        return;
    // The tab is removed before the panel floats, so it is not both docked and floating. The
    // floating size is left alone, so the panel takes the size it last had.
    removeFromLayout(id);
    panel->isFloating = true;
    panel->floatingOffset = offset;
    changed();
}

bool ProfessionalWindowManager::setDockSize(double& size, double value, double min, double max)
{
    if (!std::isfinite(value))
        return false;
    // Compared after clamping, so dragging on past a limit stays silent: with the left width at
    // 420, a request for 500 clamps to 420 and returns false.
    const double clamped = std::clamp(value, min, max);
    if (clamped == size)
        return false;
    size = clamped;
    changed();
    return true;
}

void ProfessionalWindowManager::setLeftWidth(double width) { setDockSize(leftWidth_, width, 220.0, 420.0); }

void ProfessionalWindowManager::setRightWidth(double width) { setDockSize(rightWidth_, width, 220.0, 480.0); }

void ProfessionalWindowManager::setBottomHeight(double height) { setDockSize(bottomHeight_, height, 140.0, 360.0); }

void ProfessionalWindowManager::showPanelFloatingCentered(std::string_view id, PanelSize windowSize)
{
    ProfessionalPanel* panel = findPanel(id);
    if (!panel || !std::isfinite(windowSize.width) || !std::isfinite(windowSize.height))
        return;
    // A docked window leaves its group first: it must not stay a tab while it also floats.
    if (panel->visible && !panel->isFloating)
        removeFromLayout(id);
    // Works for hidden, docked and already floating panels alike; the last kind is simply centred
    // again.
    panel->visible = true;
    panel->isFloating = true;
    // A 300 × 200 panel in a 1000 × 800 window gets the offset 350, 300. One larger than the
    // window gets a negative offset: 300 wide in 200 gives -50.
    panel->floatingOffset = {(windowSize.width - panel->floatingSize.width) / 2.0,
                             (windowSize.height - panel->floatingSize.height) / 2.0};
    changed();
}

// ---- Notification and saving

void ProfessionalWindowManager::changed()
{
    // Listeners run before the timer is restarted, so a change made by a listener is covered by
    // the same save.
    notifyListeners();
    // Restarting the delay folds a burst of changes, such as a splitter drag, into one save 600 ms
    // after the last of them.
    if (saveTimer_)
        saveTimer_->cancel();
    saveTimer_ = scheduler_.schedule(kSaveDelayMillis, [this] { save(); });
}

void ProfessionalWindowManager::save()
{
    // A store without a save function turns persistence off, while the layout still works in
    // memory.
    if (!store_.save)
        return;
    // Runs from a timer (or the destructor): nothing may escape.
    try {
        // The record is built when the save runs, so it holds the latest state, and an exception
        // thrown while building it is logged as well.
        store_.save(serializeLayout());
    } catch (const std::exception& error) {
        debugLogError("ProfessionalWindowManager: saving the layout failed: ", error);
    }
}

} // namespace vel
