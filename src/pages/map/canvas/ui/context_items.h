#pragma once

// The entries of the canvas's context menu, built from what lay under the pointer at the secondary press.
// The host shows them with the kit's menu; every entry that changes the map runs one command.

#include "core/point.h"
#include "history/editor_document.h"
#include "models/junction_key.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vel {

struct CanvasMenuItem {
    std::string label;          // empty for a divider
    bool enabled = false;
    std::string shortcut;       // the trailing key glyph's key name, or empty
    std::function<void()> action;

    bool isDivider() const { return label.empty(); }
    static CanvasMenuItem divider() { return {}; }
};

// What was hovered at the secondary press.
struct CanvasMenuSnapshot {
    std::optional<int> segmentIndex;
    std::optional<JunctionKey> arc;
    std::optional<StubKey> stub;
    std::optional<int> stationIndex;
    std::optional<Point> nodePosition;
};

struct CanvasMenuHooks {
    // Closes the canvas's menu state.
    std::function<void()> clearMenu;
    // Runs one command of that kind (empty payload).
    std::function<void(CommandKind, std::function<void()>)> command;
    // Opens the rename dialog with the starting text; `rename` applies the text the user confirms.
    std::function<void(const std::string& text, std::function<void(const std::string&)> rename)> renameStation;
    // The editor's own clipboard actions and whether anything is selected, as its Edit menu has them:
    // an absent action shows its entry disabled. Without an editor (no hook given) the entries stay off.
    std::function<void()> cut;
    std::function<void()> copy;
    std::function<void()> paste;
    std::optional<bool> hasSelection;
};

// Targets are named by id in the entries and looked up again when an entry runs: a menu (or the rename
// dialog it opens) can stay open while the document changes underneath; a target that is gone by then is
// logged and left alone.
std::vector<CanvasMenuItem> buildContextItems(EditorDocument& document, const CanvasMenuSnapshot& snapshot,
                                              const CanvasMenuHooks& hooks);

} // namespace vel
