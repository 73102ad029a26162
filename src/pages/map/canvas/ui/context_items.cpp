/*
 * Builds the context menu as a flat list of labels, enable flags and closures. buildItems puts the
 * clipboard entries, Delete and Dissolve first, then adds a section for at most one target, tried
 * in the order station, arc, stub, segment. buildContextItems then switches off everything below
 * the clipboard block if the document is locked. Labels, flags and z values are fixed when the
 * menu is built, while the changes run later through the command hook. The closures refer to the
 * document's providers, so the document must outlive the entries.
 */
#include "pages/map/canvas/ui/context_items.h"

#include "core/debug_log.h"

#include <algorithm>

namespace vel {
namespace {

// An unknown id gives nullopt; if several segments share the id, the first one listed is taken.
std::optional<std::size_t> segmentIndexOf(const MapDataProvider& map, const std::string& id)
{
    const auto found = map.segmentLookup().withId(id);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

// Takes the shortcut last so that it can be left out, unlike the field order of CanvasMenuItem.
CanvasMenuItem item(std::string label, bool enabled, std::function<void()> action, std::string shortcut = {})
{
    return CanvasMenuItem{std::move(label), enabled, std::move(shortcut), std::move(action)};
}

// The z-indices of straight and arc segments, corners and stubs: their least and greatest (0 when none).
std::pair<std::int64_t, std::int64_t> zRange(const EditorDocument& document, bool withCornersAndStubs)
{
    bool any = false;
    std::int64_t lo = 0, hi = 0;
    // The first value replaces both bounds, so 5 and 8 give a range of 5 to 8; starting from the
    // initial zeros would give 0 to 8.
    auto take = [&](std::int64_t z) {
        lo = any ? std::min(lo, z) : z;
        hi = any ? std::max(hi, z) : z;
        any = true;
    };
    for (const SegmentPtr& s : document.map.segments) {
        if (!s->isBiarc())
            take(s->zIndex());
    }
    if (withCornersAndStubs) {
        for (const auto& [key, z] : document.geometry.arcZIndices)
            take(z);
        for (const auto& [key, z] : document.geometry.stubZIndices)
            take(z);
    }
    return {lo, hi};
}

// Cut, Copy, Paste and their divider head the menu.
constexpr std::size_t kClipboardEntries = 4;

// The command and clearMenu hooks are called without a check and must be set. The clipboard
// actions, renameStation and hasSelection may be left empty.
std::vector<CanvasMenuItem> buildItems(EditorDocument& document, const CanvasMenuSnapshot& snapshot,
                                       const CanvasMenuHooks& hooks)
{
    MapDataProvider& map = document.map;
    GeometryProvider& geometry = document.geometry;
    SelectionProvider& selection = document.selection;
    // Runs a command, then closes the menu state.
    auto run = [hooks](CommandKind kind, std::function<void()> mutation) {
        // The hooks are held by value because the entry runs after this function has returned,
        // when the caller's hooks may no longer exist.
        return [hooks, kind, mutation = std::move(mutation)] {
            hooks.command(kind, mutation);
            hooks.clearMenu();
        };
    };

    // The clipboard entries run the editor's actions, then close the menu state.
    auto clipboardItem = [hooks](std::string label, const std::function<void()>& action) {
        if (!action)
            return item(std::move(label), false, {});
        return item(std::move(label), true, [hooks, action] {
            // Here clearMenu comes before the action, whereas entries made by run clear the menu
            // after their command.
            hooks.clearMenu();
            action();
        });
    };
    std::vector<CanvasMenuItem> items;
    items.push_back(clipboardItem("Cut", hooks.cut));
    items.push_back(clipboardItem("Copy", hooks.copy));
    items.push_back(clipboardItem("Paste", hooks.paste));
    items.push_back(CanvasMenuItem::divider());
    // The editor's rule when it gives one (any selection, as the Delete key); else stations, segments and
    // nodes only.
    const bool anySelected = hooks.hasSelection.value_or(
        !selection.selectedStationIds().empty() || !selection.selectedSegmentIds().empty() ||
        !selection.selectedNodeIds().empty());
    // The enable flag is taken now, but the closure deletes whatever is selected when it runs.
    items.push_back(item("Delete", anySelected,
                         run(CommandKind::deleteObjects,
                             [&map, &geometry, &selection] { map.deleteSelectedObjects(geometry, selection); }),
                         "Delete"));
    const std::optional<Point> node = snapshot.nodePosition;
    // The entry is listed even with no node under the pointer, only disabled, and canDissolveNode
    // is asked only when there is a position. The closure tests its own copy again before
    // dereferencing it.
    items.push_back(item("Dissolve", node && map.canDissolveNode(*node), run(CommandKind::deleteObjects, [&map, &geometry, &selection, node] {
                             if (node)
                                 map.dissolveNode(*node, geometry, selection);
                         })));

    // A negative index turns into a huge unsigned value in the cast, so this one comparison
    // rejects both ends. A stale index falls through to the targets below.
    if (snapshot.stationIndex && static_cast<std::size_t>(*snapshot.stationIndex) < map.stations.size()) {
        const StationData& station = *map.stations[static_cast<std::size_t>(*snapshot.stationIndex)];
        const std::string id = station.id;
        // The dialog starts with the text in effect: the name while the title follows it,
        // otherwise the station's own title.
        const std::string text = station.titleFollowsName ? station.name : station.title;
        items.push_back(CanvasMenuItem::divider());
        items.push_back(item("Rename Station", true, [hooks, &document, id, text] {
            hooks.clearMenu();
            if (!hooks.renameStation)
                return;
            // The rename takes three steps: the entry opens the dialog, the confirmed text issues
            // a command, and the command's mutation looks the station up. Only the id is carried
            // along, since the index or a reference could go stale while the dialog is open.
            hooks.renameStation(text, [hooks, &document, id](const std::string& title) {
                hooks.command(CommandKind::updateStation, [&document, id, title] {
                    const auto index = document.map.stationIndexById(id);
                    if (!index) {
                        debugLog("canvas menu: station " + id + " is gone, nothing renamed");
                        return;
                    }
                    document.map.relabelStation(static_cast<std::int64_t>(*index), title);
                });
            });
        }));
        items.push_back(item("Delete Station", true, run(CommandKind::deleteObjects, [&map, &geometry, &selection, id] {
                                 const auto index = map.stationIndexById(id);
                                 if (!index) {
                                     debugLog("canvas menu: station " + id + " is gone, nothing deleted");
                                     return;
                                 }
                                 map.deleteStation(static_cast<std::int64_t>(*index), geometry, selection);
                             })));
        return items;
    }

    if (snapshot.arc) {
        const JunctionKey key = *snapshot.arc;
        // The pointer is read at once and not kept; an arc with no stored z-index counts as 0.
        const std::int64_t* stored = geometry.arcZIndices.find(key);
        const std::int64_t current = stored ? *stored : 0;
        const auto [lo, hi] = zRange(document, true);
        // This helper captures by reference and is used only while building. The closure it
        // returns holds key and z by value, so it can run later.
        auto setZ = [&](std::int64_t z) {
            return run(CommandKind::setArcZ, [&geometry, key, z] { geometry.setArcZIndex(key, z); });
        };
        items.push_back(CanvasMenuItem::divider());
        items.push_back(item(geometry.hiddenArcs.contains(key) ? "Show Arc" : "Hide Arc", true,
                             run(CommandKind::toggleArcVisibility, [&geometry, key] { geometry.toggleArcVisibility(key); })));
        items.push_back(CanvasMenuItem::divider());
        // With z-indices from -2 to 7, this sets 8 and Send to Back sets -3.
        items.push_back(item("Bring to Front", true, setZ(hi + 1)));
        // Forward and backward change the value by one and do not jump past the next object: from
        // 3 this gives 4, still below a neighbour at 9.
        items.push_back(item("Bring Forward", true, setZ(current + 1)));
        items.push_back(item("Send Backward", true, setZ(current - 1)));
        items.push_back(item("Send to Back", true, setZ(lo - 1)));
        return items;
    }

    if (snapshot.stub) {
        const StubKey key = *snapshot.stub;
        const std::int64_t* stored = geometry.stubZIndices.find(key);
        const std::int64_t current = stored ? *stored : 0;
        const auto [lo, hi] = zRange(document, true);
        auto setZ = [&](std::int64_t z) {
            // The setters take the two parts of the key separately, while the lookups take it
            // whole.
            return run(CommandKind::setStubZ, [&geometry, key, z] { geometry.setStubZIndex(key.a, key.b, z); });
        };
        items.push_back(CanvasMenuItem::divider());
        items.push_back(item(geometry.hiddenStubs.contains(key) ? "Show Stub" : "Hide Stub", true,
                             run(CommandKind::toggleStubVisibility,
                                 [&geometry, key] { geometry.toggleStubVisibility(key.a, key.b); })));
        items.push_back(CanvasMenuItem::divider());
        items.push_back(item("Bring to Front", true, setZ(hi + 1)));
        items.push_back(item("Bring Forward", true, setZ(current + 1)));
        items.push_back(item("Send Backward", true, setZ(current - 1)));
        items.push_back(item("Send to Back", true, setZ(lo - 1)));
        return items;
    }

    if (snapshot.segmentIndex && static_cast<std::size_t>(*snapshot.segmentIndex) < map.segments.size()) {
        const BaseSegment& s = *map.segments[static_cast<std::size_t>(*snapshot.segmentIndex)];
        // A biarc gets no section of its own, so its menu ends after Dissolve.
        if (s.isBiarc())
            return items;
        const std::string id = s.id();
        const std::int64_t z = s.zIndex();
        // Segments are ranked among straight and arc segments only; the z-indices of corners and
        // stubs do not count here.
        const auto [lo, hi] = zRange(document, false);
        std::vector<std::string> selectedIds;
        std::optional<std::int64_t> selectedTop;
        std::size_t selectedTracks = 0;
        const IdSet selected = selection.selectedSegmentIds();
        for (const SegmentPtr& other : map.segments) {
            if (!selected.contains(other->id()))
                continue;
            selectedIds.push_back(other->id());
            // Biarcs stay in the id list but count neither towards the number of tracks nor
            // towards the top value.
            if (other->isBiarc())
                continue;
            ++selectedTracks;
            // Starting from an empty optional keeps negative values right: -5 and -2 give -2, not
            // 0.
            selectedTop = selectedTop ? std::max(*selectedTop, other->zIndex()) : other->zIndex();
        }
        // The segment is found by its id when an entry runs.
        auto atSegment = [&map, id](const char* what, std::function<void(std::int64_t)> change) {
            // The closure keeps what as a bare pointer, so callers must pass a string literal or
            // something else that lives as long as the entry.
            return [&map, id, what, change = std::move(change)] {
                const auto index = segmentIndexOf(map, id);
                if (!index) {
                    debugLog(std::string("canvas menu: segment ") + id + " is gone, nothing " + what);
                    return;
                }
                change(static_cast<std::int64_t>(*index));
            };
        };
        auto setZ = [&](std::int64_t value) {
            // The wrappers nest: the command runs the lookup, and the lookup passes the current
            // index to the change.
            return run(CommandKind::setSegmentZ, atSegment("reordered", [&map, value](std::int64_t i) { map.setZIndexAt(i, value); }));
        };
        items.push_back(CanvasMenuItem::divider());
        if (s.isArc()) {
            // The check uses the index from the snapshot, which is still current during the build;
            // the conversion itself finds the segment again by id.
            items.push_back(item("Convert Arc to Straight", map.canConvertArcSegmentToStraightAt(*snapshot.segmentIndex),
                                 run(CommandKind::updateSegmentGeometry, atSegment("converted", [&map](std::int64_t i) {
                                         map.convertArcSegmentToStraightAt(i);
                                     }))));
            items.push_back(CanvasMenuItem::divider());
        }
        items.push_back(item(geometry.hiddenSegmentIds.contains(id) ? "Show Line" : "Hide Line", true,
                             run(CommandKind::toggleSegmentVisibility,
                                 [&geometry, id] { geometry.toggleSegmentVisibility(id); })));
        items.push_back(CanvasMenuItem::divider());
        items.push_back(item("Bring to Front", true, setZ(hi + 1)));
        // The fallback is never applied by an enabled entry, because two or more tracks always
        // leave a top value.
        const std::int64_t top = selectedTop.value_or(0);
        // Acts on the selection, not on the segment under the pointer. Selected tracks at 1, 4 and
        // 6 are given 6; the ids and the value are those from when the menu was built.
        items.push_back(item("Match Z-index", selectedTracks > 1,
                             run(CommandKind::setSegmentZ, [&map, selectedIds, top] { map.setZIndexForIds(selectedIds, top); })));
        items.push_back(item("Bring Forward", true, setZ(z + 1)));
        items.push_back(item("Send Backward", true, setZ(z - 1)));
        items.push_back(item("Send to Back", true, setZ(lo - 1)));
    }
    return items;
}

} // namespace

std::vector<CanvasMenuItem> buildContextItems(EditorDocument& document, const CanvasMenuSnapshot& snapshot,
                                              const CanvasMenuHooks& hooks)
{
    std::vector<CanvasMenuItem> items = buildItems(document, snapshot, hooks);
    // While the assistant's turn owns the map every entry below the clipboard's would edit it; the
    // clipboard's follow the Edit menu, which offers no cut or paste then.
    if (document.editsLocked()) {
        // Starts at index 4, just past Cut, Copy, Paste and their divider, so a change to that
        // block must change the constant too. Dividers further down are already disabled, so
        // clearing their flag changes nothing.
        for (std::size_t i = kClipboardEntries; i < items.size(); ++i)
            items[i].enabled = false;
    }
    return items;
}

} // namespace vel
