#pragma once

// The editor's rebindable shortcuts: 22 actions in a fixed order, each with a default chord, and the
// user's overrides kept in the preferences under "keymap_overrides". The keyboard dispatch resolves key
// presses through it; the menus only show its chords.

#include "core/change_notifier.h"
#include "strale_ui/logical_key.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QKeyEvent;

namespace vel {

enum class KeymapGroup { file, edit, tools, view };
QString keymapGroupTitle(KeymapGroup group);

// Declaration order matters: the first action declared wins a shared chord.
enum class KeymapAction {
    newMap,
    openMap,
    save,
    saveAs,
    undo,
    redo,
    selectAll,
    cut,
    copy,
    paste,
    duplicate,
    deleteSelection,
    toggleHideSelection,
    toolSelect,
    toolLine,
    toolStation,
    toolBevel,
    toolDelete,
    pickActiveLine,
    toggleGrid,
    frameSelection,
    cancel,
};
inline constexpr std::size_t kKeymapActionCount = 22;
const std::array<KeymapAction, kKeymapActionCount>& allKeymapActions();
// The name the override is stored under ("toolSelect").
const char* keymapActionName(KeymapAction action);
std::optional<KeymapAction> keymapActionNamed(const std::string& name);
KeymapGroup keymapActionGroup(KeymapAction action);
QString keymapActionLabel(KeymapAction action);

// Numpad digits 0-9 carry ids of their own; chords fold them onto the plain digits.
inline constexpr std::uint64_t kNumpad0Key = 0x200000230;
inline constexpr std::uint64_t kCapsLockKey = 0x100000104;
inline constexpr std::uint64_t kFnKey = 0x100000106;
inline constexpr std::uint64_t kSpaceKey = 0x20;

// Shift, Control, Alt, Meta (either side or neutral), Caps Lock and Fn.
bool isModifierKey(std::uint64_t key);
// The key's display name in a chord label ("Esc", "Up", "A", "Key 123").
QString triggerLabel(std::uint64_t key);
// The logical key of a Qt key press: numpad digits keep numpad ids, a shifted symbol of a digit or
// punctuation key folds back to its unshifted key (Shift+1 arrives as '!'). None for keys with no id.
std::optional<std::uint64_t> logicalKeyOfQt(int qtKey, Qt::KeyboardModifiers modifiers);

struct KeyBinding {
    std::uint64_t key = 0;
    bool cmd = false;
    bool shift = false;
    bool alt = false;

    // "cmd", "shift", "alt" as set, then the key id in lower-case hex, joined by "+".
    std::string encode() const;
    // Modifiers in any order or repeated, hex in either case; a bad text logs why and gives none.
    static std::optional<KeyBinding> decode(const std::string& text);
    // "Ctrl+Shift+S", or with symbolStyle "⇧⌘S".
    QString label(bool symbolStyle = false) const;
    QString toString() const;
    // What a menu shows for the chord: Control for cmd, never Meta.
    SingleActivator activator() const;

    friend bool operator==(const KeyBinding&, const KeyBinding&) = default;
};

struct KeyBindingHash {
    std::size_t operator()(const KeyBinding& b) const noexcept
    {
        return std::hash<std::uint64_t>()(b.key) ^ (std::size_t(b.cmd) << 1) ^ (std::size_t(b.shift) << 2) ^
               (std::size_t(b.alt) << 3);
    }
};

KeyBinding defaultBinding(KeymapAction action);

// Which shortcut field captures a new chord, if any; the editor ignores the keyboard meanwhile. The flag
// has an owner: a field that loses the focus to another one starting its capture ends only its own, so
// the keys keep going to the new field instead of the editor.
void beginShortcutCapture(const void* field);
// Clears the flag only when the field is the one capturing.
void endShortcutCapture(const void* field);
bool shortcutCaptureActive();

class Keymap : public ChangeNotifier {
public:
    // Loads the stored overrides (entries that cannot be used are dropped with a log line).
    Keymap();

    KeyBinding bindingFor(KeymapAction action) const;
    bool isCustomised(KeymapAction action) const;
    bool hasCustomisations() const { return !overrides_.empty(); }
    // Every other action with the same effective chord, in declaration order.
    std::vector<KeymapAction> conflictsFor(KeymapAction action) const;

    void rebind(KeymapAction action, const KeyBinding& binding);
    void resetAction(KeymapAction action);
    void resetAll();

    std::optional<KeyBinding> chordFor(const QKeyEvent& event) const;
    std::optional<KeyBinding> chordFor(std::uint64_t key, Qt::KeyboardModifiers modifiers) const;
    std::optional<KeymapAction> actionFor(const KeyBinding& binding) const;
    std::optional<KeymapAction> resolve(const QKeyEvent& event) const;
    std::uint64_t normaliseTrigger(std::uint64_t key) const;
    bool metaIsCmd() const { return metaIsCmd_; }

private:
    using Override = std::pair<KeymapAction, KeyBinding>;
    std::vector<Override>::iterator findOverride(KeymapAction action);
    std::vector<Override>::const_iterator findOverride(KeymapAction action) const;
    void loadOverrides();
    void rebuildLookup();
    void persist();

    bool metaIsCmd_ = false;
    // In the order they were made.
    std::vector<Override> overrides_;
    std::unordered_map<KeyBinding, KeymapAction, KeyBindingHash> lookup_;
};

} // namespace vel
