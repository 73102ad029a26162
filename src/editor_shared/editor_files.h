#pragma once

// The editor's map files and drafts: open, save, save as, save a copy, new, the recent files, session
// drafts after commits, recovery of the last session, the shutdown flush and the unsaved-changes question
// before the window closes. The editor page holds one next to its EditorDocument; the dialogs, toasts and
// timers come through the services, so every flow runs in tests without a window.
//
// The UI thread only builds envelopes (a capture); encoding and writing run on a worker. No failure
// leaves here as an exception: the actions report through toasts and the debug log.

#include "editor_shared/editor_clipboard.h"
#include "history/editor_document.h"
#include "platform/async_hook.h"
#include "platform/clock.h"
#include "platform/file_dialogs.h"
#include "rendering/canvas/ui_tasks.h"
#include "storage/atomic_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class ToolStateProvider;

// The answers of the editor's questions about a map file.
enum class CloseChoice { save, discard, cancel, saveAs, overwrite };

struct CloseDialogButton {
    std::string label;
    CloseChoice choice;
    bool primary = false;
};

// The modal unsaved-changes dialog as the page shows it.
class CloseDialogPort {
public:
    virtual ~CloseDialogPort() = default;
    // Shows the dialog (a tap outside does not close it); answered runs once, with cancel when the dialog
    // goes without a choice.
    virtual void ask(const std::string& title, const std::string& text, const std::vector<CloseDialogButton>& buttons,
                     std::function<void(CloseChoice)> answered) = 0;
};

// What the page shows while a map is being opened: a card with a Cancel button and a busy cursor.
class OpenProgressPort {
public:
    virtual ~OpenProgressPort() = default;
    // Shows the progress of opening the named file; cancel runs when the user cancels. A second begin
    // replaces the first.
    virtual void begin(const std::string& fileName, std::function<void()> cancel) = 0;
    virtual void end() = 0;
};

class EditorFiles {
public:
    struct Services {
        EditorDocument& document;
        FileDialogs& dialogs;
        ToastSink& toasts;
        Scheduler& scheduler;
        UiTasks& tasks;
        CloseDialogPort& closeDialog;
        // Made active by New; may be null.
        ToolStateProvider* tools = nullptr;
        // A map envelope as file bytes; runs on a worker.
        std::function<std::string(const json::Value& envelope)> encode;
        // Starts the system's file manager on a folder without waiting; throws when it cannot.
        std::function<void(const std::string& folder)> revealFolder;
        // Schedules a live snapshot (after New); may be empty.
        std::function<void()> scheduleLiveSnapshot;
        // Shown while a map is read; may be null.
        OpenProgressPort* openProgress = nullptr;
    };

    static constexpr std::int64_t kDraftDelayMillis = 5000;
    // Within the close's time limit for its flush, so the toast is seen before the window goes.
    static constexpr std::int64_t kDraftFailureNoticeMillis = 1500;
    static constexpr std::size_t kMaxRecentFiles = 12;
    static constexpr const char* kSaveDialogTitle = "Save Metro Map";
    static constexpr const char* kSuggestedFileName = "map.vel";
    static constexpr const char* kUntitledMapName = "Untitled map";
    // No map the reader accepts comes from a larger file: its text is held whole, up to the same bound as
    // inflated text.
    static constexpr std::int64_t kMaxMapFileBytes = std::int64_t{512} << 20;

    // Installs the close hooks of the window and the document's open-draft hook.
    explicit EditorFiles(Services services);
    // Clears the hooks it installed; a draft still owed to a pending timer is written at once.
    ~EditorFiles();
    EditorFiles(const EditorFiles&) = delete;
    EditorFiles& operator=(const EditorFiles&) = delete;

    const std::optional<std::string>& currentPath() const { return currentPath_; }
    const std::string& untitledDocId() const { return untitledDocId_; }
    const std::vector<std::string>& recentFiles() const { return recentFiles_; }
    // The file name of the open map, or "Untitled map".
    std::string currentMapName() const;
    // The key the open map's drafts are stored under: its path's key, or the untitled map's id.
    std::string docRecoveryKey() const;

    // Open: asks for a file and opens it; true when a file was chosen (opened or not).
    bool loadMap();
    // Opens the map file at the path: the file is read, inflated and parsed on a worker while the progress
    // shows, and the document is replaced on the UI thread in one step. The future says whether the map
    // was opened. Every failure is reported (toast, log line) and drops the path from the recent files; the
    // open map, its history, path and view are then as they were, as they are after a cancel.
    UiFuture<bool> openMapPath(const std::string& path);
    UiFuture<bool> openRecentPath(const std::string& path) { return openMapPath(path); }
    bool isOpening() const { return opening_; }
    // Drops the open in flight; the open map stays.
    void cancelOpen();
    // Save (Save As for an untitled map). The future says whether the file was written; a failure has been
    // reported by then.
    UiFuture<bool> saveMap();
    UiFuture<bool> saveMapAs() { return saveMapWithPrompt(true); }
    UiFuture<bool> saveMapCopy() { return saveMapWithPrompt(false); }
    UiFuture<bool> saveMapWithPrompt(bool adoptPath);
    // Replaces the open map by an empty untitled one, without asking.
    void newMap();

    void rememberRecentFile(const std::string& path);
    void removeRecentFile(const std::string& path);
    void loadRecentFiles();

    // The engine's commit callback calls this: one draft 5 s after the last commit.
    void scheduleAutosaveDraftFromCommit();
    // Writes a draft of the open map now (without the newest-commit checks). A given key is used as it is;
    // otherwise the key is taken when the draft is stored.
    UiDone saveCurrentSessionDraftNow(std::optional<std::string> key = std::nullopt);
    void saveCurrentSessionDraft() { saveCurrentSessionDraftNow(); }
    // Opens the last session's draft; reports a missing one. Never throws.
    void recoverLastSession();
    void revealAutosaveFolder();
    // Cancels the pending draft timer and writes the draft; done runs once it is stored.
    void flushForShutdown(HookDone done);
    // Asks before the window closes with unsaved changes; done(true) lets it close.
    void confirmCloseWithUnsavedChanges(ConfirmDone done);
    // The same on an explicit Exit or close of the window: a failure is shown in a toast that stays
    // kDraftFailureNoticeMillis before done runs.
    void flushBeforeClose(HookDone done);
    // Exit: the draft is flushed (at most 2 s), then quit runs.
    void exitAfterDraftFlush(std::function<void()> quit);

    // The dialog's text for a map name; without an autosave folder the promise of a kept draft is left out.
    static std::string closeDialogText(const std::string& mapName, bool draftsKept);
    static std::vector<CloseDialogButton> closeDialogButtons();
    static constexpr const char* kChangedOnDiskTitle = "The file changed on disk since it was opened";
    static std::string changedOnDiskText(const std::string& mapName);
    static std::vector<CloseDialogButton> changedOnDiskButtons();

    // Changes of the open map, recent files or path (the page rebuilds).
    void setOnChanged(std::function<void()> changed) { onChanged_ = std::move(changed); }

private:
    struct Save {
        json::Value envelope;
        EditorDocument::SavePoint point;
    };

    Save buildSave();
    // Encodes and writes on a worker; the future holds the written file's stamp or fails with the write's error.
    UiFuture<std::optional<FileStamp>> writeOnWorker(const json::Value& envelope, const std::string& path);
    // Save over the open map's own file, without comparing it with what is on disk.
    UiFuture<bool> writeToCurrentPath();
    void reportSaveFailure(const std::string& path, std::exception_ptr error);
    // The draft of the map about to be replaced, stored under its own key; drops drafts still in flight.
    void storeOutgoingDraft();
    void saveDraftForCommit(std::uint64_t generation);
    void persistRecentFiles();
    void endOpenProgress();
    void toast(ToastSeverity severity, const std::string& title, const std::string& message);
    void changed();

    Services s_;
    std::optional<std::string> currentPath_;
    // The open map's file as this editor last read or wrote it; none when that is not known.
    std::optional<FileStamp> diskStamp_;
    std::string untitledDocId_;
    std::vector<std::string> recentFiles_;
    std::unique_ptr<TimerHandle> autosaveTimer_;
    std::unique_ptr<TimerHandle> closeNoticeTimer_;
    std::uint64_t autosaveGeneration_ = 0;
    // A commit happened that no stored or started draft holds yet.
    bool draftOwed_ = false;
    // Each open counts up; a worker's result for an older count was cancelled or overtaken.
    std::uint64_t openGeneration_ = 0;
    bool opening_ = false;
    std::function<void()> onChanged_;
    // Continuations on workers' results hold this: they do nothing once the object is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
