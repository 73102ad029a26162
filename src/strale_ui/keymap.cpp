/*
 * Maps key chords to editor actions and keeps the user's changes to them. A static table holds
 * each action's stored name, group, default binding and label; a Keymap keeps only the overrides
 * on top of it. A key event becomes a logical key, then a normalised chord, and is then looked up
 * in a hash map built from the bindings in force. Any change to the overrides must go through
 * persist, which rebuilds that map, tells the listeners and saves. Shortcut capture is separate
 * state, shared by the whole process.
 */
#include "strale_ui/keymap.h"

#include "core/debug_log.h"
#include "storage/recovery_store.h"

#include <QKeyEvent>

#include <algorithm>
#include <map>

namespace vel {

namespace {

// Used only as an identity to compare, never dereferenced.
const void* captureOwner = nullptr;

struct ActionInfo {
    KeymapAction action;
    const char* name;
    KeymapGroup group;
    KeyBinding binding;
    const char* label;
};

// Sets the cmd flag, which chordFor fills from Ctrl or from Meta depending on metaIsCmd_. Letters
// are given in lower case, with Shift as a flag of its own.
constexpr KeyBinding ctrl(char c, bool shift = false) { return {static_cast<std::uint64_t>(c), true, shift, false}; }
constexpr KeyBinding bare(std::uint64_t key) { return {key, false, false, false}; }

// The rows must stay in the order of the KeymapAction values, because info uses the value as an
// index. The name column is what gets stored, so renaming an entry makes loadOverrides drop
// bindings saved under the old name. Row order also decides which action wins a shared chord.
const std::array<ActionInfo, kKeymapActionCount>& actionTable()
{
    static const std::array<ActionInfo, kKeymapActionCount> table{{
        {KeymapAction::newMap, "newMap", KeymapGroup::file, ctrl('n'), "New map"},
        {KeymapAction::openMap, "openMap", KeymapGroup::file, ctrl('o'), "Open map"},
        {KeymapAction::save, "save", KeymapGroup::file, ctrl('s'), "Save"},
        {KeymapAction::saveAs, "saveAs", KeymapGroup::file, ctrl('s', true), "Save as"},
        {KeymapAction::undo, "undo", KeymapGroup::edit, ctrl('z'), "Undo"},
        {KeymapAction::redo, "redo", KeymapGroup::edit, ctrl('z', true), "Redo"},
        {KeymapAction::selectAll, "selectAll", KeymapGroup::edit, ctrl('a'), "Select all"},
        {KeymapAction::cut, "cut", KeymapGroup::edit, ctrl('x'), "Cut"},
        {KeymapAction::copy, "copy", KeymapGroup::edit, ctrl('c'), "Copy"},
        {KeymapAction::paste, "paste", KeymapGroup::edit, ctrl('v'), "Paste"},
        {KeymapAction::duplicate, "duplicate", KeymapGroup::edit, ctrl('d'), "Duplicate"},
        {KeymapAction::deleteSelection, "deleteSelection", KeymapGroup::edit, bare(LogicalKey::kDelete),
         "Delete selection"},
        {KeymapAction::toggleHideSelection, "toggleHideSelection", KeymapGroup::edit, bare('h'),
         "Toggle hide selection"},
        {KeymapAction::toolSelect, "toolSelect", KeymapGroup::tools, bare('1'), "Select tool"},
        {KeymapAction::toolLine, "toolLine", KeymapGroup::tools, bare('2'), "Line tool"},
        {KeymapAction::toolStation, "toolStation", KeymapGroup::tools, bare('3'), "Station tool"},
        {KeymapAction::toolBevel, "toolBevel", KeymapGroup::tools, bare('4'), "Bevel tool"},
        {KeymapAction::toolDelete, "toolDelete", KeymapGroup::tools, bare('5'), "Delete tool"},
        {KeymapAction::pickActiveLine, "pickActiveLine", KeymapGroup::tools, bare('i'), "Pick active line"},
        {KeymapAction::toggleGrid, "toggleGrid", KeymapGroup::view, ctrl('g'), "Toggle grid"},
        {KeymapAction::frameSelection, "frameSelection", KeymapGroup::view, bare('f'), "Frame selection"},
        {KeymapAction::cancel, "cancel", KeymapGroup::view, bare(LogicalKey::kEscape), "Cancel / deselect"},
    }};
    return table;
}

const ActionInfo& info(KeymapAction action) { return actionTable()[static_cast<std::size_t>(action)]; }

// Reads hex digits of either case without a prefix; empty text or any other character gives
// nothing. "73" gives 115, the letter s.
std::optional<std::uint64_t> parseHex(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    bool nonZeroSeen = false;
    int digits = 0;
    for (const char c : text) {
        int d = 0;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        nonZeroSeen = nonZeroSeen || d != 0;
        // Counting starts at the first digit that is not zero, so leading zeros are accepted while
        // a seventeenth significant digit, which would overflow 64 bits, is refused.
        if (nonZeroSeen && ++digits > 16)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    return value;
}

// The unshifted key of a shifted symbol on the common layout, so Shift+1 is the chord shift+31.
char32_t unshiftedSymbol(char32_t c)
{
    static const std::map<char32_t, char32_t> table{
        {U'!', U'1'}, {U'@', U'2'}, {U'#', U'3'}, {U'$', U'4'}, {U'%', U'5'}, {U'^', U'6'}, {U'&', U'7'},
        {U'*', U'8'}, {U'(', U'9'}, {U')', U'0'}, {U'_', U'-'}, {U'+', U'='}, {U'{', U'['}, {U'}', U']'},
        {U'|', U'\\'}, {U':', U';'}, {U'"', U'\''}, {U'<', U','}, {U'>', U'.'}, {U'?', U'/'}, {U'~', U'`'},
    };
    const auto it = table.find(c);
    return it == table.end() ? c : it->second;
}

} // namespace

// The latest caller takes over the capture, even if another field still held it.
void beginShortcutCapture(const void* field) { captureOwner = field; }

void endShortcutCapture(const void* field)
{
    // A field that ends late must not stop the capture of one that began after it: if B began
    // while A held it, A's end changes nothing.
    if (captureOwner == field)
        captureOwner = nullptr;
}

bool shortcutCaptureActive() { return captureOwner != nullptr; }

QString keymapGroupTitle(KeymapGroup group)
{
    switch (group) {
    case KeymapGroup::file:
        return QStringLiteral("File");
    case KeymapGroup::edit:
        return QStringLiteral("Edit");
    case KeymapGroup::tools:
        return QStringLiteral("Tools");
    case KeymapGroup::view:
        return QStringLiteral("View");
    }
    return {};
}

const std::array<KeymapAction, kKeymapActionCount>& allKeymapActions()
{
    // Built from the table, so both share one order, which rebuildLookup and conflictsFor pass on.
    static const std::array<KeymapAction, kKeymapActionCount> actions = [] {
        std::array<KeymapAction, kKeymapActionCount> a{};
        for (std::size_t i = 0; i < kKeymapActionCount; ++i)
            a[i] = actionTable()[i].action;
        return a;
    }();
    return actions;
}

const char* keymapActionName(KeymapAction action) { return info(action).name; }

// The match is exact and case-sensitive.
std::optional<KeymapAction> keymapActionNamed(const std::string& name)
{
    for (const ActionInfo& entry : actionTable())
        if (name == entry.name)
            return entry.action;
    return std::nullopt;
}

KeymapGroup keymapActionGroup(KeymapAction action) { return info(action).group; }
QString keymapActionLabel(KeymapAction action) { return QString::fromUtf8(info(action).label); }
KeyBinding defaultBinding(KeymapAction action) { return info(action).binding; }

// chordFor uses this to give no chord while only modifiers are held; such a key cannot be a
// trigger.
bool isModifierKey(std::uint64_t key)
{
    switch (key) {
    case LogicalKey::kShift:
    case LogicalKey::kShiftLeft:
    case LogicalKey::kShiftRight:
    case LogicalKey::kControl:
    case LogicalKey::kControlLeft:
    case LogicalKey::kControlRight:
    case LogicalKey::kAlt:
    case LogicalKey::kAltLeft:
    case LogicalKey::kAltRight:
    case LogicalKey::kMeta:
    case LogicalKey::kMetaLeft:
    case LogicalKey::kMetaRight:
    case kCapsLockKey:
    case kFnKey:
        return true;
    default:
        return false;
    }
}

// Tries the named keys first, then characters, numpad digits and the toolkit's own labels, and at
// last falls back to the number, so the result is never empty.
QString triggerLabel(std::uint64_t key)
{
    switch (key) {
    case LogicalKey::kEscape:
        return QStringLiteral("Esc");
    case LogicalKey::kDelete:
        return QStringLiteral("Delete");
    case LogicalKey::kBackspace:
        return QStringLiteral("Backspace");
    case kSpaceKey:
        return QStringLiteral("Space");
    case LogicalKey::kTab:
        return QStringLiteral("Tab");
    case LogicalKey::kEnter:
        return QStringLiteral("Enter");
    case LogicalKey::kArrowUp:
        return QStringLiteral("Up");
    case LogicalKey::kArrowDown:
        return QStringLiteral("Down");
    case LogicalKey::kArrowLeft:
        return QStringLiteral("Left");
    case LogicalKey::kArrowRight:
        return QStringLiteral("Right");
    default:
        break;
    }
    QString label;
    // Ids below 2^32 are taken as Unicode code points; keys without a character lie above.
    if (key < 0x100000000ull) {
        const auto c = static_cast<char32_t>(key);
        label = QString::fromUcs4(&c, 1);
    } else if (key >= kNumpad0Key && key <= kNumpad0Key + 9) {
        label = QStringLiteral("Numpad %1").arg(key - kNumpad0Key);
    } else {
        // The toolkit's name of the few other keys it knows.
        for (int qtKey = Qt::Key_Escape; qtKey <= Qt::Key_F24; ++qtKey) {
            // The conversion only runs from Qt key to logical key, so the id is found by trying
            // each Qt key in the range.
            const LogicalKey logical = LogicalKey::fromQt(static_cast<Qt::Key>(qtKey));
            if (logical.id == key && !logical.label.isEmpty()) {
                label = logical.label;
                break;
            }
        }
    }
    // Upper case applies to whatever was found in this part: the key h shows as "H". The names
    // returned from the switch keep their own case.
    if (!label.isEmpty())
        return label.toUpper();
    return QStringLiteral("Key %1").arg(key);
}

// Turns a Qt key into the id that bindings store. The order of the tests matters: the keypad check
// has to precede the printable range, which contains the same digit codes.
std::optional<std::uint64_t> logicalKeyOfQt(int qtKey, Qt::KeyboardModifiers modifiers)
{
    if ((modifiers & Qt::KeypadModifier) && qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return kNumpad0Key + static_cast<std::uint64_t>(qtKey - Qt::Key_0);
    if (qtKey == Qt::Key_CapsLock)
        return kCapsLockKey;
    // Qt reports Shift+Tab as Backtab; Shift itself still reaches the chord through the modifiers.
    if (qtKey == Qt::Key_Backtab)
        return LogicalKey::kTab;
    if (qtKey >= Qt::Key_Space && qtKey <= Qt::Key_AsciiTilde) {
        char32_t c = static_cast<char32_t>(qtKey);
        // Qt reports the symbol typed, such as the exclamation mark for Shift+1. Without this step
        // the trigger would differ from that of the plain key, and the Shift flag would be counted
        // on top of it.
        if (modifiers & Qt::ShiftModifier)
            c = unshiftedSymbol(c);
        return LogicalKey::character(c).id;
    }
    // Other printable characters (Latin-1 and beyond) are their lower-case code point.
    if (qtKey > Qt::Key_AsciiTilde && qtKey < 0x01000000) {
        // Lower-cased so that the id does not depend on Shift, which the chord holds as a flag.
        const QString lower = QString(QChar(static_cast<char16_t>(qtKey))).toLower();
        return static_cast<std::uint64_t>(lower.isEmpty() ? qtKey : lower.at(0).unicode());
    }
    const LogicalKey logical = LogicalKey::fromQt(static_cast<Qt::Key>(qtKey));
    // An id of 0 means the key has no logical counterpart, so no chord can be made from it.
    if (logical.id == 0)
        return std::nullopt;
    return logical.id;
}

// Writes the modifiers in a fixed order and then the trigger in lower-case hex, so equal bindings
// give equal text: Ctrl+Shift+S becomes "cmd+shift+73". decode reads this back.
std::string KeyBinding::encode() const
{
    std::string text;
    if (cmd)
        text += "cmd+";
    if (shift)
        text += "shift+";
    if (alt)
        text += "alt+";
    // A 64-bit key has at most 16 hex digits. They are produced lowest first and then read
    // backwards, so no terminator is needed.
    char hex[17];
    int n = 0;
    std::uint64_t v = key;
    // The loop body runs at least once, so a key of 0 is written as "0" and not as empty text,
    // which decode would refuse.
    do {
        hex[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    while (n)
        text += hex[--n];
    return text;
}

// Takes the modifiers in any order, but one unknown modifier or a bad trigger rejects the whole
// text, so a damaged entry cannot turn into a different chord.
std::optional<KeyBinding> KeyBinding::decode(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        // At least one part is always added, so back() below is valid. Empty text or a trailing
        // plus, as in "cmd+", leaves an empty last part that parseHex refuses.
        parts.push_back(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    const std::optional<std::uint64_t> key = parseHex(parts.back());
    if (!key) {
        debugLog("keymap: cant decode binding \"" + text + "\" - bad trigger id");
        return std::nullopt;
    }
    KeyBinding binding;
    binding.key = *key;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == "cmd")
            binding.cmd = true;
        else if (part == "shift")
            binding.shift = true;
        else if (part == "alt")
            binding.alt = true;
        else {
            debugLog("keymap: unknown modifier \"" + part + "\" in \"" + text + "\"");
            return std::nullopt;
        }
    }
    return binding;
}

// The two styles differ in order as well as in signs: "cmd+shift+73" reads ⇧⌘S with symbols and
// Ctrl+Shift+S in words.
QString KeyBinding::label(bool symbolStyle) const
{
    const QString name = triggerLabel(key);
    if (symbolStyle) {
        QString text;
        if (alt)
            text += QStringLiteral("⌥");
        if (shift)
            text += QStringLiteral("⇧");
        if (cmd)
            text += QStringLiteral("⌘");
        return text + name;
    }
    QStringList parts;
    if (cmd)
        parts << QStringLiteral("Ctrl");
    if (shift)
        parts << QStringLiteral("Shift");
    if (alt)
        parts << QStringLiteral("Alt");
    parts << name;
    return parts.join(QLatin1Char('+'));
}

QString KeyBinding::toString() const
{
    return QStringLiteral("KeyBinding(%1)").arg(QString::fromStdString(encode()));
}

SingleActivator KeyBinding::activator() const
{
    SingleActivator a;
    a.trigger.id = key;
    // A character trigger is replaced whole by the one LogicalKey builds; any other key keeps the
    // bare id and gets its label here.
    if (key < 0x100000000ull)
        a.trigger = LogicalKey::character(static_cast<char32_t>(key));
    else {
        a.trigger.label = triggerLabel(key);
    }
    a.control = cmd;
    a.shift = shift;
    a.alt = alt;
    return a;
}

Keymap::Keymap()
{
    // The overrides must be loaded first, since the lookup is built from them. Going through
    // persist is not needed: nothing has changed that would have to be saved.
    loadOverrides();
    rebuildLookup();
}

// The list holds at most one entry per action, which loadOverrides and rebind both maintain, so
// the first match is the only one.
std::vector<Keymap::Override>::iterator Keymap::findOverride(KeymapAction action)
{
    return std::find_if(overrides_.begin(), overrides_.end(), [action](const Override& o) { return o.first == action; });
}

std::vector<Keymap::Override>::const_iterator Keymap::findOverride(KeymapAction action) const
{
    return std::find_if(overrides_.begin(), overrides_.end(), [action](const Override& o) { return o.first == action; });
}

KeyBinding Keymap::bindingFor(KeymapAction action) const
{
    const auto it = findOverride(action);
    return it == overrides_.end() ? defaultBinding(action) : it->second;
}

bool Keymap::isCustomised(KeymapAction action) const { return findOverride(action) != overrides_.end(); }

// Compares the bindings in force, defaults included. Conflicts are reported, not prevented: rebind
// accepts a chord that another action already has.
std::vector<KeymapAction> Keymap::conflictsFor(KeymapAction action) const
{
    const KeyBinding mine = bindingFor(action);
    std::vector<KeymapAction> result;
    for (const KeymapAction other : allKeymapActions())
        if (other != action && bindingFor(other) == mine)
            result.push_back(other);
    return result;
}

// An override equal to the default is removed rather than kept, so isCustomised turns false again.
// Rebinding save from Ctrl+S to F adds an entry; setting it back to Ctrl+S erases it. A binding
// already in force returns early, without a save or a notification.
void Keymap::rebind(KeymapAction action, const KeyBinding& binding)
{
    if (binding == bindingFor(action))
        return;
    const auto it = findOverride(action);
    if (binding == defaultBinding(action)) {
        if (it != overrides_.end())
            overrides_.erase(it);
    } else if (it != overrides_.end()) {
        it->second = binding;
    } else {
        overrides_.emplace_back(action, binding);
    }
    persist();
}

void Keymap::resetAction(KeymapAction action)
{
    const auto it = findOverride(action);
    // With nothing to reset, listeners are not told and nothing is saved.
    if (it == overrides_.end())
        return;
    overrides_.erase(it);
    persist();
}

void Keymap::resetAll()
{
    if (overrides_.empty())
        return;
    overrides_.clear();
    persist();
}

// Folds keys that should act alike: numpad 3 becomes the character 3 and so picks the same tool as
// the top row. With metaIsCmd_ set, Backspace counts as Delete.
std::uint64_t Keymap::normaliseTrigger(std::uint64_t key) const
{
    if (key >= kNumpad0Key && key <= kNumpad0Key + 9)
        return '0' + (key - kNumpad0Key);
    if (metaIsCmd_ && key == LogicalKey::kBackspace)
        return LogicalKey::kDelete;
    return key;
}

std::optional<KeyBinding> Keymap::chordFor(std::uint64_t key, Qt::KeyboardModifiers modifiers) const
{
    const std::uint64_t trigger = normaliseTrigger(key);
    if (isModifierKey(trigger))
        return std::nullopt;
    KeyBinding binding;
    binding.key = trigger;
    const bool meta = modifiers & Qt::MetaModifier;
    // Only the modifier that stands for cmd is looked at; the other of Ctrl and Meta is ignored
    // and does not stop a match.
    binding.cmd = metaIsCmd_ ? meta : bool(modifiers & Qt::ControlModifier);
    binding.shift = modifiers & Qt::ShiftModifier;
    binding.alt = modifiers & Qt::AltModifier;
    // Lets Meta+Backspace trigger a plain Delete binding: the key was normalised to Delete above,
    // and dropping cmd makes the chord equal to the default of deleteSelection.
    if (metaIsCmd_ && meta && trigger == LogicalKey::kDelete)
        binding.cmd = false;
    return binding;
}

std::optional<KeyBinding> Keymap::chordFor(const QKeyEvent& event) const
{
    const std::optional<std::uint64_t> key = logicalKeyOfQt(event.key(), event.modifiers());
    if (!key)
        return std::nullopt;
    return chordFor(*key, event.modifiers());
}

std::optional<KeymapAction> Keymap::actionFor(const KeyBinding& binding) const
{
    // Each chord leads to one action at most, even when conflictsFor lists several.
    const auto it = lookup_.find(binding);
    if (it == lookup_.end())
        return std::nullopt;
    return it->second;
}

std::optional<KeymapAction> Keymap::resolve(const QKeyEvent& event) const
{
    const std::optional<KeyBinding> chord = chordFor(event);
    return chord ? actionFor(*chord) : std::nullopt;
}

// Bad entries are skipped one by one, so the rest of the stored keymap still applies. A skipped
// entry is not in overrides_ and thus not in what the next persist hands to the store.
void Keymap::loadOverrides()
{
    for (const auto& [name, text] : RecoveryStore::getKeymap()) {
        const std::optional<KeymapAction> action = keymapActionNamed(name);
        if (!action) {
            debugLog("keymap: dropping stored binding for unknown \"" + name + "\"");
            continue;
        }
        const std::optional<KeyBinding> binding = KeyBinding::decode(text);
        if (!binding)
            continue;
        // Replaces an earlier entry for the same action, which keeps the list at one entry per
        // action.
        const auto it = findOverride(*action);
        if (it != overrides_.end())
            it->second = *binding;
        else
            overrides_.emplace_back(*action, *binding);
    }
}

// emplace leaves an existing entry alone, so when actions share a chord the first in table order
// gets it. With paste rebound to Ctrl+C, copy still answers that chord and paste has no key.
void Keymap::rebuildLookup()
{
    std::unordered_map<KeyBinding, KeymapAction, KeyBindingHash> lookup;
    for (const KeymapAction action : allKeymapActions())
        lookup.emplace(bindingFor(action), action);
    lookup_ = std::move(lookup);
}

// The order matters: the lookup is rebuilt before the listeners run, so one that resolves a key
// already sees the new bindings. Saving comes last, and a failure there is only logged, so the
// change stays in force for this run.
void Keymap::persist()
{
    rebuildLookup();
    notifyListeners();
    // Only overrides are stored, so an action left at its default follows any later change to the
    // table.
    std::map<std::string, std::string> stored;
    for (const auto& [action, binding] : overrides_)
        stored.emplace(keymapActionName(action), binding.encode());
    try {
        RecoveryStore::saveKeymap(stored);
    } catch (const std::exception& error) {
        debugLog(std::string("keymap: failed to persist bindings: ") + error.what() + "\n" + currentStackTrace());
    }
}

} // namespace vel
