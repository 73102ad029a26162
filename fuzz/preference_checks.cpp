// The preferences that come from disk, read by the readers the program starts with: the keymap overrides,
// the window's bounds and state, the recent files.

#include "fuzz_checks.h"

#include "core/debug_log.h"
#include "core/gzip.h"
#include "editor_shared/editor_files.h"
#include "strale_ui/keymap.h"
#include "history/editor_document.h"
#include "platform/fake_window_host.h"
#include "platform/file_dialogs.h"
#include "rendering/canvas/ui_tasks.h"
#include "storage/box_store.h"
#include "storage/recovery_store.h"
#include "storage/window_persistence.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <set>

namespace vel::fuzz {

namespace {

QString preferencesFolder()
{
    static const QTemporaryDir dir;
    return dir.path();
}

std::uint32_t littleEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// The input as a box file with every frame's checksum made to hold, so that what the fuzzer changes
// reaches the readers of the values instead of being dropped as a damaged frame. Past a length that
// does not fit the bytes stay as they are: the box drops them.
std::string withChecksumsMended(std::string_view input)
{
    std::string file(input);
    std::size_t at = 0;
    while (file.size() - at >= 8) {
        const std::size_t length = littleEndian32(file, at);
        if (length < 8 || length > file.size() - at)
            break;
        const std::uint32_t sum = crc32(std::string_view(file).substr(at, length - 4));
        for (std::size_t i = 0; i < 4; ++i)
            file[at + length - 4 + i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
        at += length;
    }
    return file;
}

class NoToasts : public ToastSink {
public:
    void showToast(ToastSeverity, const std::string&, const std::string&) override {}
};

class NoCloseDialog : public CloseDialogPort {
public:
    void ask(const std::string&, const std::string&, const std::vector<CloseDialogButton>&,
             std::function<void(CloseChoice)>) override
    {
    }
};

void checkKeymap()
{
    const Keymap keymap;
    for (const KeymapAction action : allKeymapActions()) {
        const KeyBinding binding = keymap.bindingFor(action);
        require(KeyBinding::decode(binding.encode()) == binding, "a binding read back encodes and decodes to itself");
        require(!binding.label().isEmpty() && !binding.label(true).isEmpty(), "a binding read back has a label");
    }
    // Stored again by the keymap itself, the bindings read back the same.
    std::optional<KeymapAction> customised;
    for (const KeymapAction action : allKeymapActions())
        if (keymap.isCustomised(action))
            customised = action;
    if (!customised)
        return;
    Keymap writer;
    writer.rebind(*customised, writer.bindingFor(*customised));
    const Keymap again;
    for (const KeymapAction action : allKeymapActions()) {
        require(again.bindingFor(action) == keymap.bindingFor(action), "stored bindings read back the same");
        require(again.isCustomised(action) == keymap.isCustomised(action), "stored overrides read back the same");
    }
}

void checkWindowState()
{
    FakeWindowHost window;
    restoreWindowState(window);
    if (const auto bounds = RecoveryStore::getWindowBounds()) {
        // What the desktop window accepts: it refuses anything else, and start-up with it.
        const WindowBounds& b = *bounds;
        require(std::isfinite(b.left) && std::isfinite(b.top) && std::abs(b.left) <= 1e6 && std::abs(b.top) <= 1e6,
                "stored window bounds read back on screen");
        require(b.width >= 1 && b.width < 1e6 && b.height >= 1 && b.height < 1e6,
                "stored window bounds read back a size a window can take");
        require(window.currentBounds == b, "the window takes the stored bounds");
    }
}

void checkRecentFiles()
{
    FakeClock clock;
    EditorDocument document(clock, MapDataServices{});
    FakeFileDialogs dialogs;
    NoToasts toasts;
    NoCloseDialog closeDialog;
    UiTasks tasks{UiTasks::Waker{}};
    EditorFiles files(EditorFiles::Services{document, dialogs, toasts, clock, tasks, closeDialog, nullptr, {}, {}, {}});
    files.loadRecentFiles();
    const std::vector<std::string>& recent = files.recentFiles();
    require(recent.size() <= EditorFiles::kMaxRecentFiles, "at most the most recent files are listed");
    require(std::set<std::string>(recent.begin(), recent.end()).size() == recent.size(), "no file is listed twice");
    for (const std::string& path : recent)
        require(!path.empty() && std::any_of(path.begin(), path.end(), [](char c) { return c != ' ' && (c < '\t' || c > '\r'); }),
                "no blank path is listed");
}

} // namespace

void checkPreferences(std::string_view input)
{
    const DebugLogCapture quiet; // damage is reported line by line, as it should be
    const QString folder = preferencesFolder();
    RecoveryStore::resetForTesting();
    {
        QFile file(BoxStore(folder).dataFilePath(RecoveryStore::kBoxName));
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the scratch file opens");
        const std::string bytes = withChecksumsMended(input);
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    try {
        RecoveryStore::init(folder);
    } catch (const BoxError& error) {
        require(false, std::string("damaged preferences still open: ") + error.what());
    }
    checkKeymap();
    checkWindowState();
    checkRecentFiles();
    RecoveryStore::resetForTesting();
}

std::vector<std::string> preferenceSeeds()
{
    // Preferences as the program writes them, with a few entries of the wrong shape.
    const auto frame = [](const char* key, const BoxValue& value) { return encodeBoxFrame(std::string(key), &value); };
    const BoxValue bounds(BoxValue::Map{{BoxValue("left"), BoxValue(40.0)}, {BoxValue("top"), BoxValue(30.0)},
                                        {BoxValue("width"), BoxValue(1200.0)}, {BoxValue("height"), BoxValue(800.0)}});
    const BoxValue keymap(BoxValue::Map{{BoxValue("save"), BoxValue("cmd+73")},
                                        {BoxValue("undo"), BoxValue("cmd+shift+7a")},
                                        {BoxValue("noSuchAction"), BoxValue("31")},
                                        {BoxValue(std::int64_t{5}), BoxValue("32")}});
    // As a window that reported no size would have stored them.
    const BoxValue noSize(BoxValue::Map{{BoxValue("left"), BoxValue(0.0)}, {BoxValue("top"), BoxValue(0.0)},
                                        {BoxValue("width"), BoxValue(0.0)}, {BoxValue("height"), BoxValue(0.0)}});
    const BoxValue recent(std::vector<std::string>{"/maps/a.vel", "/maps/b.vel", " ", "/maps/a.vel"});
    const std::string all = frame("window_bounds", bounds) + frame("window_maximized", BoxValue(false)) +
                            frame("keymap_overrides", keymap) + frame("recent_files", recent);
    return {all, frame("keymap_overrides", keymap), frame("window_bounds", bounds) + frame("window_fullscreen", BoxValue(true)),
            frame("recent_files", BoxValue(BoxValue::List{BoxValue("/x.vel"), BoxValue(7), BoxValue(true)})),
            frame("window_bounds", noSize)};
}

} // namespace vel::fuzz
