// The keymap: chord text in both directions, labels, Qt key presses to chords, lookups with overrides
// and conflicts, and what is stored in the preferences.

#include "strale_ui/keymap.h"

#include "core/debug_log.h"
#include "storage/recovery_store.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTemporaryDir>

namespace vel {
namespace {

// The flags come in the order cmd, shift, alt, the same order in which encode() writes them.
// Printable keys are given as lower-case characters, so 'z' is the id 0x7a.
KeyBinding chord(std::uint64_t key, bool cmd = false, bool shift = false, bool alt = false)
{
    return {key, cmd, shift, alt};
}

// A keymap over an open preferences box of its own.
struct StoreFixture {
    // As a member it is destroyed after the destructor's body, so the store is closed before its
    // directory is removed.
    QTemporaryDir dir;
    StoreFixture()
    {
        // Drops whatever an earlier test left in the store, which is shared by the whole process.
        RecoveryStore::resetForTesting();
        RecoveryStore::init(dir.filePath("prefs"));
    }
    ~StoreFixture() { RecoveryStore::resetForTesting(); }
};

TEST(KeyBinding, EncodesModifiersInOrderThenLowerCaseHex)
{
    // The key id is written last, in hex without prefix or leading zeros: 'z' with cmd and shift
    // is "cmd+shift+7a". Key id 0 still gets a digit, and each text must decode back to the same
    // chord.
    const std::pair<KeyBinding, const char*> cases[] = {
        {chord('z', true, true), "cmd+shift+7a"},
        {chord(LogicalKey::kDelete), "10000007f"},
        {chord('1'), "31"},
        {chord('s', true, false, true), "cmd+alt+73"},
        {chord(LogicalKey::kArrowUp, false, true, true), "shift+alt+100000304"},
        {chord(0), "0"},
    };
    for (const auto& [binding, text] : cases) {
        EXPECT_EQ(binding.encode(), text);
        EXPECT_EQ(KeyBinding::decode(text), binding) << text;
    }
    EXPECT_EQ(chord('z', true).toString(), "KeyBinding(cmd+7a)");
}

TEST(KeyBinding, DecodeAcceptsAnyModifierOrderAndHexCase)
{
    // Decoding is looser than encoding: repeated modifiers count once and leading zeros are
    // dropped, so "00031" is 0x31, the digit 1. Several texts can therefore stand for one chord,
    // and comparing stored texts is not the same as comparing chords.
    const std::pair<const char*, KeyBinding> cases[] = {
        {"shift+cmd+7a", chord('z', true, true)},
        {"cmd+cmd+shift+7a", chord('z', true, true)},
        {"alt+shift+cmd+7A", chord('z', true, true, true)},
        {"10000007F", chord(LogicalKey::kDelete)},
        {"00031", chord('1')},
    };
    for (const auto& [text, binding] : cases)
        EXPECT_EQ(KeyBinding::decode(text), binding) << text;
}

TEST(KeyBinding, DecodeRejectsBadTextWithItsLogLine)
{
    // The part after the last plus is the key id and must be plain hex that fits 64 bits; a sign,
    // an empty part or 17 digits fail. The parts before it must match a modifier exactly,
    // including case, so "Cmd" and the empty part in "cmd++7a" are refused.
    const std::pair<const char*, const char*> cases[] = {
        {"", "keymap: cant decode binding \"\" - bad trigger id"},
        {"cmd+zz", "keymap: cant decode binding \"cmd+zz\" - bad trigger id"},
        {"cmd+", "keymap: cant decode binding \"cmd+\" - bad trigger id"},
        {"cmd+-7a", "keymap: cant decode binding \"cmd+-7a\" - bad trigger id"},
        {"cmd+11112222333344445", "keymap: cant decode binding \"cmd+11112222333344445\" - bad trigger id"},
        {"ctrl+7a", "keymap: unknown modifier \"ctrl\" in \"ctrl+7a\""},
        {"cmd++7a", "keymap: unknown modifier \"\" in \"cmd++7a\""},
        {"Cmd+7a", "keymap: unknown modifier \"Cmd\" in \"Cmd+7a\""},
    };
    for (const auto& [text, line] : cases) {
        // A new capture for each case, so the comparison also proves that a failure logs exactly
        // one line.
        DebugLogCapture log;
        EXPECT_FALSE(KeyBinding::decode(text)) << text;
        EXPECT_EQ(log.lines(), std::vector<std::string>{line});
    }
}

TEST(KeyBinding, LabelsInPlainAndSymbolStyle)
{
    // The symbol style has no separators and reverses the modifier order, with the cmd sign next
    // to the key. Function and numpad ids run in sequence, so the F1 id + 4 is F5. An id without a
    // name falls back to its decimal value: 0x300000000 is 12884901888.
    const std::tuple<KeyBinding, const char*, const char*> cases[] = {
        {chord('s', true, true), "Ctrl+Shift+S", "⇧⌘S"},
        {chord(LogicalKey::kDelete), "Delete", "Delete"},
        {chord(LogicalKey::kEscape), "Esc", "Esc"},
        {chord('1'), "1", "1"},
        {chord('z', true, true, true), "Ctrl+Shift+Alt+Z", "⌥⇧⌘Z"},
        {chord(LogicalKey::kArrowLeft, false, false, true), "Alt+Left", "⌥Left"},
        {chord(kSpaceKey), "Space", "Space"},
        {chord(LogicalKey::kF1 + 4), "F5", "F5"},
        {chord(kNumpad0Key + 7), "NUMPAD 7", "NUMPAD 7"},
        {chord(0x300000000ull), "Key 12884901888", "Key 12884901888"},
    };
    for (const auto& [binding, plain, symbol] : cases) {
        EXPECT_EQ(binding.label(false).toStdString(), plain);
        EXPECT_EQ(binding.label(true).toStdString(), symbol);
    }
}

TEST(KeyBinding, TheMenuActivatorUsesControlForCmd)
{
    const SingleActivator a = chord('s', true, true).activator();
    // The id stays that of the lower-case letter, 0x73, while the label shown is the capital.
    EXPECT_EQ(a.trigger.id, 0x73u);
    EXPECT_EQ(a.trigger.label, "S");
    EXPECT_TRUE(a.control);
    EXPECT_TRUE(a.shift);
    EXPECT_FALSE(a.alt);
    // The cmd flag becomes control only; setting meta as well would ask for a different chord.
    EXPECT_FALSE(a.meta);
    EXPECT_EQ(chord(LogicalKey::kDelete).activator().trigger.id, LogicalKey::kDelete);
}

TEST(Keymap, TheActionsTheirGroupsDefaultsAndNames)
{
    // Has to come before the keymap, which reads stored overrides when it is constructed; the
    // reverse order of destruction also keeps the store open for as long as the keymap lives.
    StoreFixture store;
    Keymap keymap;
    const std::tuple<KeymapAction, const char*, KeymapGroup, const char*, const char*> cases[] = {
        {KeymapAction::newMap, "newMap", KeymapGroup::file, "Ctrl+N", "New map"},
        {KeymapAction::saveAs, "saveAs", KeymapGroup::file, "Ctrl+Shift+S", "Save as"},
        {KeymapAction::redo, "redo", KeymapGroup::edit, "Ctrl+Shift+Z", "Redo"},
        {KeymapAction::deleteSelection, "deleteSelection", KeymapGroup::edit, "Delete", "Delete selection"},
        {KeymapAction::toggleHideSelection, "toggleHideSelection", KeymapGroup::edit, "H", "Toggle hide selection"},
        {KeymapAction::toolSelect, "toolSelect", KeymapGroup::tools, "1", "Select tool"},
        {KeymapAction::pickActiveLine, "pickActiveLine", KeymapGroup::tools, "I", "Pick active line"},
        {KeymapAction::toggleGrid, "toggleGrid", KeymapGroup::view, "Ctrl+G", "Toggle grid"},
        {KeymapAction::cancel, "cancel", KeymapGroup::view, "Esc", "Cancel / deselect"},
    };
    for (const auto& [action, name, group, label, display] : cases) {
        EXPECT_STREQ(keymapActionName(action), name);
        // The name must lead back to the same action, since overrides are stored under it.
        EXPECT_EQ(keymapActionNamed(name), action);
        EXPECT_EQ(keymapActionGroup(action), group);
        EXPECT_EQ(keymap.bindingFor(action).label().toStdString(), label);
        EXPECT_EQ(keymapActionLabel(action).toStdString(), display);
    }
    EXPECT_EQ(keymapGroupTitle(KeymapGroup::tools), "Tools");
    // Nothing stored: every default, no conflicts, and no default uses Alt.
    EXPECT_FALSE(keymap.hasCustomisations());
    for (KeymapAction action : allKeymapActions()) {
        EXPECT_TRUE(keymap.conflictsFor(action).empty()) << keymapActionName(action);
        EXPECT_FALSE(keymap.bindingFor(action).alt);
        // Going from action to chord and back only works for all actions if no two defaults share
        // a chord.
        EXPECT_EQ(keymap.actionFor(keymap.bindingFor(action)), action);
    }
}

TEST(Keymap, QtKeyPressesBecomeChords)
{
    StoreFixture store;
    Keymap keymap;
    const auto press = [&](int key, Qt::KeyboardModifiers modifiers) {
        // The event carries no text, so the chord has to come from the key code and modifiers
        // alone.
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        return keymap.chordFor(event);
    };
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<KeyBinding> chord;
        std::optional<KeymapAction> action;
    };
    // Each row gives the chord and then the action it resolves to. A press can be a valid chord
    // with no action, as Ctrl+F is, and modifiers must match exactly: Ctrl+Alt+Z does not fall
    // back to undo.
    const Case cases[] = {
        {Qt::Key_Z, Qt::ControlModifier, chord('z', true), KeymapAction::undo},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, chord('z', true, true), KeymapAction::redo},
        // Shift+1 arrives as '!' and folds back onto the digit key.
        {Qt::Key_Exclam, Qt::ShiftModifier, chord('1', false, true), std::nullopt},
        {Qt::Key_1, Qt::NoModifier, chord('1'), KeymapAction::toolSelect},
        // Numpad digits read as the plain digits.
        {Qt::Key_3, Qt::KeypadModifier, chord('3'), KeymapAction::toolStation},
        {Qt::Key_5, Qt::KeypadModifier, chord('5'), KeymapAction::toolDelete},
        {Qt::Key_Delete, Qt::NoModifier, chord(LogicalKey::kDelete), KeymapAction::deleteSelection},
        {Qt::Key_Escape, Qt::NoModifier, chord(LogicalKey::kEscape), KeymapAction::cancel},
        {Qt::Key_H, Qt::NoModifier, chord('h'), KeymapAction::toggleHideSelection},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, chord('s', true, true), KeymapAction::saveAs},
        {Qt::Key_F, Qt::ControlModifier, chord('f', true), std::nullopt},
        {Qt::Key_Z, Qt::AltModifier | Qt::ControlModifier, chord('z', true, false, true), std::nullopt},
        // A modifier or lock key alone is never a chord.
        {Qt::Key_Shift, Qt::ShiftModifier, std::nullopt, std::nullopt},
        {Qt::Key_Control, Qt::ControlModifier, std::nullopt, std::nullopt},
        {Qt::Key_Alt, Qt::AltModifier, std::nullopt, std::nullopt},
        {Qt::Key_Meta, Qt::MetaModifier, std::nullopt, std::nullopt},
        {Qt::Key_CapsLock, Qt::NoModifier, std::nullopt, std::nullopt},
        {Qt::Key_unknown, Qt::NoModifier, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(press(c.key, c.modifiers), c.chord);
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        // Resolving is checked separately from the chord, so a row shows which of the two stages
        // went wrong.
        EXPECT_EQ(keymap.resolve(event), c.action);
    }
    // Fn is checked by its key id directly, as the table above has no Qt key for it.
    EXPECT_TRUE(isModifierKey(kFnKey));
    EXPECT_FALSE(isModifierKey(LogicalKey::kTab));
}

TEST(Keymap, RebindingConflictsAndWhatIsStored)
{
    StoreFixture store;
    Keymap keymap;
    // Declared before the subscription, so the counter outlives the listener that refers to it.
    int notifications = 0;
    Subscription sub = keymap.addListener([&] { ++notifications; });

    // Its current chord: nothing changes.
    keymap.rebind(KeymapAction::undo, chord('z', true));
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(RecoveryStore::getKeymap().empty());

    // Select tool on Ctrl+N: Ctrl+N still opens a new map (declared first), 1 now does nothing.
    keymap.rebind(KeymapAction::toolSelect, chord('n', true));
    EXPECT_EQ(notifications, 1);
    // A conflict is reported from both sides, and an action does not list itself.
    EXPECT_EQ(keymap.conflictsFor(KeymapAction::toolSelect), std::vector<KeymapAction>{KeymapAction::newMap});
    EXPECT_EQ(keymap.conflictsFor(KeymapAction::newMap), std::vector<KeymapAction>{KeymapAction::toolSelect});
    EXPECT_EQ(keymap.actionFor(chord('n', true)), KeymapAction::newMap);
    EXPECT_EQ(keymap.actionFor(chord('1')), std::nullopt);
    EXPECT_TRUE(keymap.isCustomised(KeymapAction::toolSelect));
    // Only overrides are stored, by action name and encoded chord; 6e is the letter n.
    EXPECT_EQ(RecoveryStore::getKeymap(), (std::map<std::string, std::string>{{"toolSelect", "cmd+6e"}}));

    // A chord taken from a later action: the first-declared wins.
    keymap.rebind(KeymapAction::newMap, chord('1'));
    EXPECT_EQ(keymap.actionFor(chord('1')), KeymapAction::newMap);
    // The two actions have now swapped chords, so neither lookup has to settle a conflict.
    EXPECT_EQ(keymap.actionFor(chord('n', true)), KeymapAction::toolSelect);

    // Back to its default: the override goes.
    keymap.rebind(KeymapAction::newMap, chord('n', true));
    EXPECT_FALSE(keymap.isCustomised(KeymapAction::newMap));
    // The entry for newMap is removed rather than stored with its default chord, leaving the other
    // override as it was.
    EXPECT_EQ(RecoveryStore::getKeymap(), (std::map<std::string, std::string>{{"toolSelect", "cmd+6e"}}));

    // Later checks compare with this count, so they do not depend on how many rebinds came before.
    const int before = notifications;
    // Redo has no override, so resetting it changes nothing and listeners are not told.
    keymap.resetAction(KeymapAction::redo);
    EXPECT_EQ(notifications, before);
    keymap.resetAll();
    // Resetting everything tells the listeners once.
    EXPECT_EQ(notifications, before + 1);
    EXPECT_FALSE(keymap.hasCustomisations());
    EXPECT_EQ(keymap.actionFor(chord('1')), KeymapAction::toolSelect);
    // No override left: the key itself is deleted.
    EXPECT_TRUE(RecoveryStore::getKeymap().empty());
    // With no overrides left, a second reset is silent.
    keymap.resetAll();
    EXPECT_EQ(notifications, before + 1);
}

TEST(Keymap, StoredOverridesLoadEntryByEntry)
{
    StoreFixture store;
    // Saved before the keymap exists, because loading happens in its constructor. Two entries are
    // usable and two are not, and a bad one must not stop the others from loading.
    RecoveryStore::saveKeymap({{"redo", "shift+cmd+79"},
                               {"fromAnotherVersion", "31"},
                               {"save", "cmd+zz"},
                               {"undo", "cmd+7a"}});
    // Started before the keymap is built, or the messages logged while loading would be missed.
    DebugLogCapture log;
    Keymap keymap;
    // The stored modifiers are in another order than encode() writes, and 79 is the letter y.
    EXPECT_EQ(keymap.bindingFor(KeymapAction::redo), chord('y', true, true));
    // Text that cannot be decoded leaves the action on its default, not without a chord.
    EXPECT_FALSE(keymap.isCustomised(KeymapAction::save));
    // Equal to its default, yet loaded as an override until reset.
    EXPECT_TRUE(keymap.isCustomised(KeymapAction::undo));
    EXPECT_TRUE(log.contains("keymap: dropping stored binding for unknown \"fromAnotherVersion\""));
    EXPECT_TRUE(log.contains("keymap: cant decode binding \"cmd+zz\" - bad trigger id"));
    // Rebinding it to its default changes nothing: that is already its chord.
    int notifications = 0;
    Subscription sub = keymap.addListener([&] { ++notifications; });
    // The new chord is compared with the current one first, so the call ends before it would drop
    // the redundant override.
    keymap.rebind(KeymapAction::undo, chord('z', true));
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(keymap.isCustomised(KeymapAction::undo));
    keymap.resetAction(KeymapAction::undo);
    EXPECT_FALSE(keymap.isCustomised(KeymapAction::undo));
    // The chord is the same before and after, so the notification follows from the override being
    // removed, not from a changed chord.
    EXPECT_EQ(notifications, 1);
}

TEST(Keymap, WithTheStoreClosedNothingLoadsOrSaves)
{
    // The store is reset and not opened again, so the keymap starts from its defaults.
    RecoveryStore::resetForTesting();
    Keymap keymap;
    keymap.rebind(KeymapAction::save, chord('w', true));
    // The rebind still takes effect in memory, so shortcuts can be changed for the session even
    // though nothing is saved.
    EXPECT_EQ(keymap.actionFor(chord('w', true)), KeymapAction::save);
    EXPECT_TRUE(RecoveryStore::getKeymap().empty());
}

// The capture flag belongs to the field that set it: a field losing the focus to another that starts
// capturing must not clear the newcomer's flag.
TEST(ShortcutCapture, OnlyTheCapturingFieldEndsIt)
{
    // Only the addresses matter: each variable stands for one field, and two live objects never
    // share an address, though their values are equal.
    const int a = 0;
    const int b = 0;
    EXPECT_FALSE(shortcutCaptureActive());
    beginShortcutCapture(&a);
    EXPECT_TRUE(shortcutCaptureActive());
    // Takes over the capture without waiting for the first owner to end it.
    beginShortcutCapture(&b);
    // The flag now belongs to b, so this late call from a is ignored.
    endShortcutCapture(&a);
    EXPECT_TRUE(shortcutCaptureActive());
    endShortcutCapture(&b);
    EXPECT_FALSE(shortcutCaptureActive());
    // Ending when nothing is being captured is harmless, so a field may do it without checking
    // first.
    endShortcutCapture(&a);
    EXPECT_FALSE(shortcutCaptureActive());
}

} // namespace
} // namespace vel
