/*
 * Keeps the application's preferences as keyed entries in one box that init opens and the getters
 * and savers share. Reads go through small typed helpers that check the stored type, so an absent,
 * mistyped or unavailable entry becomes a default or an empty result. Writes are dropped while no
 * box is open, which lets the program run on defaults when init has failed. Structured entries
 * such as the keymap and the window bounds are checked again field by field when read, because the
 * stored content may not have the expected shape.
 */
#include "storage/recovery_store.h"

#include "core/debug_log.h"
#include "platform/app_folders.h"
#include "storage/box_store.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vel {

namespace {

// These strings are the keys on disk: changing one leaves the value saved under the old key
// unread.
constexpr const char* kRecentFiles = "recent_files";
constexpr const char* kFileBookmarks = "file_bookmarks";
constexpr const char* kProfessionalLayout = "professional_layout";
constexpr const char* kSeenNoticeHashes = "seen_notice_hashes";
constexpr const char* kKeymapOverrides = "keymap_overrides";
constexpr const char* kCanvasDarkMode = "canvas_dark_mode";
constexpr const char* kEditorDarkMode = "editor_dark_mode";
constexpr const char* kUiDensity = "ui_density";
constexpr const char* kEditorAccent = "editor_accent";
constexpr const char* kEditorScheme = "editor_scheme";
constexpr const char* kCanvasScheme = "canvas_scheme";
constexpr const char* kWindowBounds = "window_bounds";
constexpr const char* kWindowMaximized = "window_maximized";
constexpr const char* kWindowFullScreen = "window_fullscreen";
constexpr const char* kActorId = "actor_id";

// Null until init succeeds and again after a failed init; the helpers below reach it through
// openBox.
std::shared_ptr<Box> prefsBox;
std::atomic<bool> maintenanceScheduled{false};

// Treats a closed box like a missing one. The returned shared pointer keeps the box alive for the
// caller even if prefsBox is reset meanwhile.
std::shared_ptr<Box> openBox()
{
    auto box = prefsBox;
    return box && box->isOpen() ? box : nullptr;
}

// An empty result means either no open box or no such entry; callers cannot tell which.
std::optional<BoxValue> read(const char* key)
{
    auto box = openBox();
    return box ? box->get(key) : std::nullopt;
}

// Without an open box the value is discarded silently, so a later read gives the default again.
void write(const char* key, BoxValue value)
{
    if (auto box = openBox())
        box->put(key, std::move(value));
}

void erase(const char* key)
{
    if (auto box = openBox())
        box->remove(key);
}

// A value of another type counts as absent: a stored string "false" returns the fallback, not
// false.
bool readBool(const char* key, bool fallback)
{
    auto v = read(key);
    return v && v->isBool() ? v->asBool() : fallback;
}

std::optional<std::string> readString(const char* key)
{
    auto v = read(key);
    if (v && v->isString())
        return v->asString();
    return std::nullopt;
}

// Items that are not strings are skipped one by one: ["a", 3, "b"] gives "a" and "b". A value that
// is not a list gives an empty result.
std::vector<std::string> readStringList(const char* key)
{
    auto v = read(key);
    std::vector<std::string> result;
    if (!v || !v->isList())
        return result;
    for (const auto& item : v->listItems())
        if (item.isString())
            result.push_back(item.asString());
    return result;
}

// Tells two failures apart: a locked box is left untouched and the error passed on, while an
// unreadable one is deleted and opened anew. An error from that second open also reaches the
// caller.
void openBoxWithRecovery(BoxStore& store)
{
    try {
        prefsBox = store.open(RecoveryStore::kBoxName, neverCompact);
    } catch (const BoxLockedError& error) {
        // Another instance owns the preferences: leave its file alone and run on defaults.
        debugLog(std::string("recovery: preferences are in use by another instance; running without them (") +
                 error.what() + ")");
        // prefsBox was reset before the attempt and stays null, so the getters answer with their
        // defaults.
        throw;
    } catch (const BoxFormatError& error) {
        // Unreadable entries are dropped one by one while opening; this is the last resort.
        debugLog(std::string("recovery: preferences are unreadable; starting with an empty box (") + error.what() + ")");
        // A box still registered as open under this name has to be closed before its file is
        // deleted.
        if (auto open = store.openedBox(RecoveryStore::kBoxName))
            open->close();
        store.deleteFromDisk(RecoveryStore::kBoxName);
        prefsBox = store.open(RecoveryStore::kBoxName, neverCompact);
    }
}

} // namespace

void RecoveryStore::init()
{
    const QString folder = applicationDocumentsFolder();
    if (folder.isEmpty())
        throw BoxError("no documents folder on this platform");
    init(folder);
}

void RecoveryStore::init(const QString& folder)
{
    // Dropped first, so that if opening throws, no box from an earlier init stays in use.
    prefsBox.reset();
    openBoxWithRecovery(initSharedBoxStore(folder));
}

bool RecoveryStore::isOpen() { return openBox() != nullptr; }

void RecoveryStore::scheduleDeferredMaintenance(Scheduler& scheduler)
{
    // exchange sets the flag and returns its old value in one step, so of several callers only the
    // first posts the task.
    if (maintenanceScheduled.exchange(true))
        return;
    scheduler.post([] {
        try {
            // Looked up when the task runs, not when it is posted, so a box closed in between is
            // simply skipped.
            if (auto box = openBox())
                box->flush();
        } catch (const std::exception&) {
            // A later run rereads whatever reached the disk; nothing to do here.
        }
    });
}

// Clears the whole box, the actor id and window state included; the getters then return their
// defaults. An error is swallowed and not reported to the caller.
void RecoveryStore::clearAllPreferences()
{
    try {
        if (auto box = openBox())
            box->clear();
    } catch (const std::exception&) {
    }
}

std::vector<std::string> RecoveryStore::getRecentFiles() { return readStringList(kRecentFiles); }

void RecoveryStore::saveRecentFiles(const std::vector<std::string>& paths) { write(kRecentFiles, BoxValue(paths)); }

std::optional<json::Value> RecoveryStore::getProfessionalLayout()
{
    // Only a map is accepted as a layout; any other stored type reads as if no layout had been
    // saved.
    auto v = read(kProfessionalLayout);
    if (!v || !v->isMap())
        return std::nullopt;
    return boxValueToJson(*v);
}

void RecoveryStore::saveProfessionalLayout(const json::Value& layout)
{
    write(kProfessionalLayout, boxValueFromJson(layout));
}

std::vector<std::string> RecoveryStore::getSeenNoticeHashes() { return readStringList(kSeenNoticeHashes); }

// Adds a hash at most once and keeps the order in which hashes were first seen. The list is stored
// as one entry, so each addition rewrites it whole.
void RecoveryStore::markNoticeHashSeen(const std::string& hash)
{
    auto hashes = getSeenNoticeHashes();
    if (std::find(hashes.begin(), hashes.end(), hash) != hashes.end())
        return;
    hashes.push_back(hash);
    write(kSeenNoticeHashes, BoxValue(std::move(hashes)));
}

std::map<std::string, std::string> RecoveryStore::getKeymap()
{
    std::map<std::string, std::string> result;
    auto v = read(kKeymapOverrides);
    if (!v || !v->isMap())
        return result;
    for (const auto& entry : v->asMap()) {
        // One bad entry does not cost the user the others: with "undo" bound to "Ctrl+Z" and
        // "redo" to the number 5, only "undo" is returned. Should a key occur twice, emplace keeps
        // the first.
        if (entry.key.isString() && entry.value.isString())
            result.emplace(entry.key.asString(), entry.value.asString());
        else
            debugLog("recovery: skipping junk keymap entry " + entry.key.describe() + " -> " + entry.value.describe());
    }
    return result;
}

void RecoveryStore::saveKeymap(const std::map<std::string, std::string>& bindings)
{
    // No bindings means no entry at all; getKeymap returns an empty map for that as well.
    if (bindings.empty()) {
        erase(kKeymapOverrides);
        return;
    }
    BoxValue::Map entries;
    for (const auto& [action, binding] : bindings)
        entries.push_back({BoxValue(action), BoxValue(binding)});
    write(kKeymapOverrides, BoxValue(std::move(entries)));
}

// Both dark modes default to true until a choice is stored.
bool RecoveryStore::getCanvasDarkMode() { return readBool(kCanvasDarkMode, true); }
void RecoveryStore::saveCanvasDarkMode(bool dark) { write(kCanvasDarkMode, dark); }
bool RecoveryStore::getEditorDarkMode() { return readBool(kEditorDarkMode, true); }
void RecoveryStore::saveEditorDarkMode(bool dark) { write(kEditorDarkMode, dark); }

std::optional<std::string> RecoveryStore::getUiDensity() { return readString(kUiDensity); }
void RecoveryStore::saveUiDensity(const std::string& density) { write(kUiDensity, density); }
std::optional<std::string> RecoveryStore::getEditorAccent() { return readString(kEditorAccent); }
void RecoveryStore::saveEditorAccent(const std::string& accent) { write(kEditorAccent, accent); }
std::optional<std::string> RecoveryStore::getEditorScheme() { return readString(kEditorScheme); }
void RecoveryStore::saveEditorScheme(const std::string& scheme) { write(kEditorScheme, scheme); }
std::optional<std::string> RecoveryStore::getCanvasScheme() { return readString(kCanvasScheme); }

// An absent scheme is stored by removing the key, so getCanvasScheme returns nothing again instead
// of an empty string.
void RecoveryStore::saveCanvasScheme(const std::optional<std::string>& scheme)
{
    if (scheme)
        write(kCanvasScheme, *scheme);
    else
        erase(kCanvasScheme);
}

// Returns all four numbers or nothing, since a partly restored rectangle would be of no use. A
// payload holding only left, top and width is dropped with "missing height" in the log.
std::optional<WindowBounds> RecoveryStore::getWindowBounds()
{
    auto v = read(kWindowBounds);
    if (!v || !v->isMap())
        return std::nullopt;
    double numbers[4] = {};
    // Must match both the keys saveWindowBounds writes and the order in which the bounds are
    // filled from numbers below.
    const char* names[4] = {"left", "top", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const BoxValue* field = v->find(names[i]);
        std::string error;
        // isfinite also turns away infinities and NaN, which do pass as numbers by type.
        if (!field)
            error = std::string("missing ") + names[i];
        else if (!field->isNumber() || !std::isfinite(field->asDouble()))
            error = std::string(names[i]) + " is not a number: " + field->describe();
        if (!error.empty()) {
            debugLog("recovery: bad window bounds payload, dropping (" + error + ")");
            return std::nullopt;
        }
        numbers[i] = field->asDouble();
    }
    const WindowBounds bounds{numbers[0], numbers[1], numbers[2], numbers[3]};
    // Four finite numbers may still describe a rectangle no window can use, hence this second
    // check on them together.
    if (!windowCanTake(bounds)) {
        debugLog("recovery: bad window bounds payload, dropping (no window can take them)");
        return std::nullopt;
    }
    return bounds;
}

// The four values go into one entry, so a reader never meets a mix of old and new bounds. Nothing
// is checked here; getWindowBounds does that.
void RecoveryStore::saveWindowBounds(const WindowBounds& bounds)
{
    write(kWindowBounds, BoxValue(BoxValue::Map{{BoxValue("left"), BoxValue(bounds.left)},
                                                {BoxValue("top"), BoxValue(bounds.top)},
                                                {BoxValue("width"), BoxValue(bounds.width)},
                                                {BoxValue("height"), BoxValue(bounds.height)}}));
}

// Both window states default to false, so a first start opens a normal window.
bool RecoveryStore::getWindowMaximized() { return readBool(kWindowMaximized, false); }
void RecoveryStore::saveWindowMaximized(bool maximized) { write(kWindowMaximized, maximized); }
bool RecoveryStore::getWindowFullScreen() { return readBool(kWindowFullScreen, false); }
void RecoveryStore::saveWindowFullScreen(bool fullScreen) { write(kWindowFullScreen, fullScreen); }

std::optional<std::string> RecoveryStore::getActorId()
{
    auto id = readString(kActorId);
    // An empty id is reported as absent, so callers need only one test for a missing id.
    if (id && id->empty())
        return std::nullopt;
    return id;
}

void RecoveryStore::saveActorId(const std::string& actorId) { write(kActorId, actorId); }

// A constant; no entry in the box stands behind it.
std::string RecoveryStore::getLastMode() { return "/"; }

// Copies the stored map without the given path and writes the copy back. Errors are swallowed, so
// the caller is not told whether the bookmark was removed.
void RecoveryStore::removeBookmark(const std::string& path)
{
    try {
        auto v = read(kFileBookmarks);
        if (!v)
            return;
        BoxValue::Map kept;
        for (const auto& entry : v->asMap()) {
            // Returning here skips the write below, so a map with an entry of unexpected type
            // stays stored exactly as it was.
            if (!entry.key.isString() || !entry.value.isString())
                return;
            if (entry.key.asString() != path)
                kept.push_back(entry);
        }
        write(kFileBookmarks, BoxValue(std::move(kept)));
    } catch (const std::exception&) {
    }
}

void RecoveryStore::resetForTesting()
{
    // Closed explicitly because other holders of the shared pointer could otherwise keep the box
    // open after the reset.
    if (prefsBox)
        prefsBox->close();
    prefsBox.reset();
    // Lets the next scheduleDeferredMaintenance call post its task again.
    maintenanceScheduled = false;
}

} // namespace vel
