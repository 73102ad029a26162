/*
 * Moves the open map between the document, its file and the recovery drafts. An open reads and
 * parses on a worker, then swaps the document on the UI thread. Saves and drafts capture a JSON
 * envelope on the UI thread and hand it to a worker to encode and write. Results come back through
 * onSettled, where the alive_ flag and a generation count decide whether they still apply. Flows
 * that replace the map must call storeOutgoingDraft before touching the document, currentPath_ or
 * untitledDocId_, because the draft is built and keyed from them.
 */
#include "editor_shared/editor_files.h"

#include "core/debug_log.h"
#include "core/display_name.h"
#include "core/id.h"
#include "platform/async_hook.h"
#include "provider/tool_state.h"
#include "storage/atomic_file.h"
#include "storage/recovery_blob_store_io.h"
#include "storage/recovery_store.h"
#include "storage/save_file_codec.h"
#include "storage/session_recovery_store.h"
#include "storage/window_persistence.h"

#include <QFile>

#include <algorithm>
#include <stdexcept>

namespace vel {

namespace {

// True for an empty string too, since all_of holds over nothing. The range from \t to \r covers
// \n, \v and \f, and bytes of multi-byte UTF-8 characters never match.
bool isBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// A file the program refuses before reading it whole; the text completes "<file name> ...".
class MapFileRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A map file starts with the gzip magic or, as plain JSON text, with an object.
bool looksLikeMapFile(std::string_view head)
{
    // Only the first bytes are judged here, so a pass means "worth reading", not "valid": the
    // parse still decides. The opening brace must appear within the bytes the caller peeked, and
    // an empty file is rejected.
    if (hasGzipMagic(head))
        return true;
    const std::size_t first = head.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && head[first] == '{';
}

// Reads a map file whole after checking its size and its first bytes, so a large file that is no map
// costs nothing.
std::string readMapFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const qint64 size = file.size();
    // The limit is 512 << 20 = 536870912 bytes; a file of exactly that size still passes. The
    // check comes before the buffer below is allocated.
    if (size > EditorFiles::kMaxMapFileBytes)
        throw MapFileRefused("is too large to open");
    // A peek leaves the read position at 0, so the loop below still gets these bytes.
    const QByteArray head = file.peek(64);
    if (!looksLikeMapFile(std::string_view(head.constData(), static_cast<std::size_t>(head.size()))))
        throw MapFileRefused("is not a Velloria map");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    qint64 done = 0;
    // A read may return fewer bytes than asked for, so the loop continues from done until the size
    // taken earlier is reached. A negative count is an error, while 0 means the file ended early.
    while (done < size) {
        const qint64 n = file.read(bytes.data() + done, size - done);
        if (n < 0)
            throw std::runtime_error(file.errorString().toStdString());
        if (n == 0)
            break;
        done += n;
    }
    // A file that shrank while it was read is taken as far as it went; one that grew is refused on parse.
    bytes.resize(static_cast<std::size_t>(done));
    return bytes;
}

} // namespace

EditorFiles::EditorFiles(Services services) : s_(std::move(services)), untitledDocId_(generateId("doc"))
{
    // Filling in the default here lets the save and draft paths copy and call encode without
    // testing it for empty.
    if (!s_.encode)
        s_.encode = [](const json::Value& envelope) { return SaveFileCodec::encodeJson(envelope); };
    // A newer editor may take the hook over; this one's stays harmless once it is gone.
    s_.document.hooks.saveSessionDraft = [this, alive = std::weak_ptr<bool>(alive_)] {
        // Both tests are needed: while the destructor runs, the flag still exists but is false,
        // and once the members are gone the lock returns null.
        if (const std::shared_ptr<bool> a = alive.lock(); a && *a)
            saveCurrentSessionDraft();
    };
    s_.document.hooks.scheduleSessionDraft = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (const std::shared_ptr<bool> a = alive.lock(); a && *a)
            scheduleAutosaveDraftFromCommit();
    };
    // The close hooks are registered under this object's address, and the destructor clears them
    // with the same address.
    setCloseConfirmHook(this, [this](ConfirmDone done) { confirmCloseWithUnsavedChanges(std::move(done)); });
    setCloseFlushHook(this, [this](HookDone done) { flushBeforeClose(std::move(done)); });
}

EditorFiles::~EditorFiles()
{
    clearCloseConfirmHook(this);
    clearCloseFlushHook(this);
    *alive_ = false;
    // An active timer means that a commit has no draft yet. The timer is cancelled first, so its
    // callback cannot run on a destroyed editor.
    if (autosaveTimer_ && autosaveTimer_->isActive()) {
        autosaveTimer_->cancel();
        try {
            // The key has to be passed in. alive_ is already false, so the continuation could not
            // ask for docRecoveryKey and would store nothing.
            saveCurrentSessionDraftNow(docRecoveryKey());
        } catch (const std::exception& error) {
            debugLogError("Failed to write the session draft on close: ", error);
        }
    }
}

std::string EditorFiles::currentMapName() const
{
    return currentPath_ ? std::string(fileNameOfPath(*currentPath_)) : std::string(kUntitledMapName);
}

std::string EditorFiles::docRecoveryKey() const
{
    // The key follows currentPath_, so a Save As moves later drafts to the new path's key, and a
    // map that has no path uses the id made for it.
    return currentPath_ ? SessionRecoveryStore::keyForPath(*currentPath_) : untitledDocId_;
}

void EditorFiles::toast(ToastSeverity severity, const std::string& title, const std::string& message)
{
    s_.toasts.showToast(severity, message, title);
}

void EditorFiles::changed()
{
    if (onChanged_)
        onChanged_();
}

// ---- Open ---------------------------------------------------------------------------------------------

bool EditorFiles::loadMap()
{
    const std::optional<std::string> path = s_.dialogs.chooseMapToOpen();
    if (!path || path->empty())
        return false;
    // The future is dropped because openMapPath reports its own failures; the true below says only
    // that a file was picked.
    openMapPath(*path);
    return true;
}

UiFuture<bool> EditorFiles::openMapPath(const std::string& path)
{
    // Counting up makes any earlier open stale. If file A is loading as count 1 and B is opened as
    // count 2, A's result no longer matches and is ignored.
    const std::uint64_t generation = ++openGeneration_;
    opening_ = true;
    if (s_.openProgress)
        s_.openProgress->begin(std::string(fileNameOfPath(path)), [this, alive = std::weak_ptr<bool>(alive_), generation] {
            // The card's Cancel belongs to one open. Without the count check, a late click from a
            // replaced card would cancel the newer open.
            if (const std::shared_ptr<bool> a = alive.lock(); a && *a && generation == openGeneration_)
                cancelOpen();
        });
    struct Opened {
        // Taken before the read: a change while it runs makes the next save ask.
        std::optional<FileStamp> stamp;
        EditorDocument::ParsedMap map;
    };
    using Parsed = std::shared_ptr<Opened>;
    UiPromise<bool> result;
    // The worker's lambda captures only the path, so it touches no editor state. An exception from
    // reading or parsing travels in the future and is rethrown on the UI thread below.
    s_.tasks.runOnWorker<Parsed>([path] {
        auto opened = std::make_shared<Opened>();
        opened->stamp = fileStampOf(path);
        opened->map = EditorDocument::parseMapBytes(readMapFile(path));
        return opened;
    }).onSettled([this, alive = alive_, result, path, generation](const UiFuture<Parsed>& read) {
        // A stale result leaves the progress card alone: either cancelOpen has already ended it or
        // it now belongs to a newer open. No toast appears, since nothing failed from the user's
        // view.
        if (!*alive || generation != openGeneration_) {
            result.setValue(false);
            return;
        }
        endOpenProgress();
        try {
            if (read.hasError())
                std::rethrow_exception(read.error());
            // Stored only now: a file that is no map leaves the outgoing map's draft where it was.
            storeOutgoingDraft();
            // Only the map is moved out of the shared result; the stamp beside it is still read
            // two lines on.
            s_.document.hydrateFromParsed(std::move(read.value()->map));
            currentPath_ = path;
            diskStamp_ = read.value()->stamp;
            // The document now equals its file, so closing straight after an open asks nothing.
            s_.document.markSaved();
            rememberRecentFile(path);
            changed();
            // MapFileRefused must be caught before std::exception, its base, or its text would not
            // reach the toast.
            result.setValue(true);
        } catch (const MapFileRefused& refused) {
            debugLog("Refused to open '" + path + "': " + refused.what());
            removeRecentFile(path);
            toast(ToastSeverity::error, "Failed to open file", std::string(fileNameOfPath(path)) + " " + refused.what());
            result.setValue(false);
        } catch (const std::exception& error) {
            debugLogError("Failed to open map file at '" + path + "': ", error);
            removeRecentFile(path);
            toast(ToastSeverity::error, "Failed to open file", std::string(fileNameOfPath(path)));
            result.setValue(false);
        }
    });
    return result.future();
}

void EditorFiles::cancelOpen()
{
    // Without this test, a cancel after the open had finished would end a progress card that is no
    // longer shown.
    if (!opening_)
        return;
    // The worker is not stopped. It runs to its end, and the changed count makes its continuation
    // drop the result.
    ++openGeneration_;
    endOpenProgress();
}

void EditorFiles::endOpenProgress()
{
    opening_ = false;
    if (s_.openProgress)
        s_.openProgress->end();
}

// ---- Save ---------------------------------------------------------------------------------------------

EditorFiles::Save EditorFiles::buildSave()
{
    // Envelope and save point are taken together on the UI thread, so the point describes exactly
    // what the envelope holds. markSaved later relies on that match.
    return {s_.document.buildMapJson(), s_.document.savePoint()};
}

UiFuture<std::optional<FileStamp>> EditorFiles::writeOnWorker(const json::Value& envelope, const std::string& path)
{
    // The lambda holds copies and no this, so the write finishes even if the editor is destroyed
    // meanwhile. The stamp is taken right after the write and becomes the reference for the next
    // saveMap.
    return s_.tasks.runOnWorker<std::optional<FileStamp>>([encode = s_.encode, envelope, path] {
        writeFileAtomically(path, encode(envelope));
        return fileStampOf(path);
    });
}

void EditorFiles::reportSaveFailure(const std::string& path, std::exception_ptr error)
{
    debugLog("Failed to save map file at '" + path + "': " + describeError(error));
    toast(ToastSeverity::error, "Failed to save map: " + failureReason(error), std::string(fileNameOfPath(path)));
}

UiFuture<bool> EditorFiles::saveMap()
{
    if (!currentPath_)
        return saveMapAs();
    const std::string path = *currentPath_;
    // Another window or program wrote the file since this map read or wrote it: its work is not
    // replaced without a question. A file that is gone is simply written again.
    const std::optional<FileStamp> onDisk = diskStamp_ ? fileStampOf(path) : std::nullopt;
    // The question needs two known stamps that differ. If the map was opened with stamp A and the
    // file now has stamp B, the dialog opens; an unknown diskStamp_ or a missing file goes
    // straight to the write.
    if (!onDisk || *onDisk == *diskStamp_)
        return writeToCurrentPath();
    UiPromise<bool> result;
    s_.closeDialog.ask(kChangedOnDiskTitle, changedOnDiskText(currentMapName()), changedOnDiskButtons(),
                       [this, alive = alive_, result, path](CloseChoice choice) {
                           // If another map took this one's place while the question was open, the
                           // answer no longer concerns the current map, and writing would put the
                           // wrong content in a file.
                           if (!*alive || choice == CloseChoice::cancel || currentPath_ != path) {
                               result.setValue(false);
                               return;
                           }
                           // A choice other than Save As counts as overwrite here, since cancel
                           // has returned already. writeToCurrentPath skips the stamp comparison,
                           // so the question is not asked twice.
                           UiFuture<bool> saved = choice == CloseChoice::saveAs ? saveMapAs() : writeToCurrentPath();
                           saved.onSettled([result](const UiFuture<bool>& done) { result.setValue(!done.hasError() && done.value()); });
                       });
    return result.future();
}

std::string EditorFiles::changedOnDiskText(const std::string& mapName)
{
    return "\"" + mapName + "\" was changed by another window or program after it was opened here.\n\n"
           "Overwrite it with this map, save this map under another name, or cancel.";
}

std::vector<CloseDialogButton> EditorFiles::changedOnDiskButtons()
{
    return {{"Cancel", CloseChoice::cancel, false},
            {"Save As\u2026", CloseChoice::saveAs, false},
            {"Overwrite", CloseChoice::overwrite, true}};
}

UiFuture<bool> EditorFiles::writeToCurrentPath()
{
    if (!currentPath_)
        return saveMapAs();
    const std::string path = *currentPath_;
    Save save;
    // Building the envelope can throw on the UI thread; the failure is reported like a failed
    // write, and callers see a plain false.
    try {
        save = buildSave();
    } catch (...) {
        reportSaveFailure(path, std::current_exception());
        return UiFuture<bool>::ready(false);
    }
    UiPromise<bool> result;
    writeOnWorker(save.envelope, path).onSettled([this, alive = alive_, result, path, point = save.point](const UiFuture<std::optional<FileStamp>>& done) {
        if (!*alive) {
            result.setValue(false);
            return;
        }
        if (done.hasError()) {
            reportSaveFailure(path, done.error());
            result.setValue(false);
            return;
        }
        // Edits committed while the file was written are not in it: they stay unsaved.
        s_.document.markSaved(point);
        // If another map was opened during the write, diskStamp_ describes that map's file and
        // must not be replaced by this one's stamp.
        if (currentPath_ == path)
            diskStamp_ = done.value();
        toast(ToastSeverity::success, "Map saved", std::string(fileNameOfPath(path)));
        changed();
        result.setValue(true);
    });
    return result.future();
}

UiFuture<bool> EditorFiles::saveMapWithPrompt(bool adoptPath)
{
    Save save;
    try {
        // The capture comes before the dialog, so the written file holds the map as it was when
        // the save was requested. Backing out of the dialog below just discards it.
        save = buildSave();
    } catch (...) {
        reportSaveFailure(currentMapName(), std::current_exception());
        return UiFuture<bool>::ready(false);
    }
    const std::optional<std::string> chosen = s_.dialogs.chooseMapSaveLocation(kSaveDialogTitle, kSuggestedFileName);
    if (!chosen || chosen->empty())
        return UiFuture<bool>::ready(false);
    const std::string path = *chosen;
    UiPromise<bool> result;
    writeOnWorker(save.envelope, path)
        .onSettled([this, alive = alive_, result, path, adoptPath, point = save.point](const UiFuture<std::optional<FileStamp>>& done) {
            if (!*alive) {
                result.setValue(false);
                return;
            }
            if (done.hasError()) {
                reportSaveFailure(path, done.error());
                result.setValue(false);
                return;
            }
            // The path is adopted only after the write succeeded, so a failed Save As leaves the
            // map tied to its old file. A copy changes neither path nor stamp nor save point: a
            // map with unsaved changes still has them afterwards.
            if (adoptPath) {
                currentPath_ = path;
                diskStamp_ = done.value();
                s_.document.markSaved(point);
            }
            rememberRecentFile(path);
            toast(ToastSeverity::success, adoptPath ? "Map saved" : "Map copy saved", std::string(fileNameOfPath(path)));
            changed();
            result.setValue(true);
        });
    return result.future();
}

// ---- New ----------------------------------------------------------------------------------------------

void EditorFiles::newMap()
{
    // This has to come first: after the reset, the old content is gone, and after the lines below
    // so is its key.
    storeOutgoingDraft();
    s_.document.reset();
    if (s_.tools)
        s_.tools->setActiveTool(MapTool::select);
    currentPath_.reset();
    diskStamp_.reset();
    // A fresh id keeps the drafts of two successive untitled maps under different keys.
    untitledDocId_ = generateId("doc");
    if (s_.scheduleLiveSnapshot)
        s_.scheduleLiveSnapshot();
    changed();
}

// ---- Recent files -------------------------------------------------------------------------------------

void EditorFiles::rememberRecentFile(const std::string& path)
{
    if (isBlank(path))
        return;
    // The path goes to the front and its older entry is skipped: [a, b, c] with c becomes [c, a,
    // b]. With twelve entries and a new path, the last one falls off.
    std::vector<std::string> files{path};
    for (const std::string& entry : recentFiles_) {
        if (entry != path && files.size() < kMaxRecentFiles)
            files.push_back(entry);
    }
    recentFiles_ = std::move(files);
    persistRecentFiles();
    changed();
}

void EditorFiles::removeRecentFile(const std::string& path)
{
    // A path that is not in the list is no error; the list is saved again and the bookmark removed
    // all the same.
    std::erase(recentFiles_, path);
    persistRecentFiles();
    RecoveryStore::removeBookmark(path);
    changed();
}

void EditorFiles::loadRecentFiles()
{
    // A stored list is held to what rememberRecentFile keeps: no blanks, each path once, the newest twelve.
    std::vector<std::string> files;
    // Order is kept and the first of two equal entries wins. The tidied list is not written back
    // here; the next remember or remove stores it.
    for (std::string& entry : RecoveryStore::getRecentFiles()) {
        if (files.size() < kMaxRecentFiles && !isBlank(entry) && std::find(files.begin(), files.end(), entry) == files.end())
            files.push_back(std::move(entry));
    }
    recentFiles_ = std::move(files);
    changed();
}

void EditorFiles::persistRecentFiles()
{
    RecoveryStore::saveRecentFiles(recentFiles_);
}

// ---- Session drafts -----------------------------------------------------------------------------------

void EditorFiles::scheduleAutosaveDraftFromCommit()
{
    // Each commit takes a new number and restarts the delay. With commits at 0 s and 3 s, a
    // callback for the first would find its number outdated, and the draft is built at 8 s.
    const std::uint64_t generation = ++autosaveGeneration_;
    draftOwed_ = true;
    autosaveTimer_ = s_.scheduler.schedule(kDraftDelayMillis, [this, generation] { saveDraftForCommit(generation); });
}

void EditorFiles::saveDraftForCommit(std::uint64_t generation)
{
    if (generation != autosaveGeneration_)
        return;
    json::Value envelope;
    try {
        // If the build throws, draftOwed_ stays true, so storeOutgoingDraft still tries to keep
        // these changes when the map is replaced.
        envelope = s_.document.buildMapJson();
    } catch (const std::exception& error) {
        debugLogError("Failed to build the session draft: ", error);
        return;
    }
    draftOwed_ = false;
    s_.tasks.runOnWorker<std::string>([encode = s_.encode, envelope] { return encode(envelope); })
        .onSettled([this, alive = alive_, generation](const UiFuture<std::string>& encoded) {
            // A newer commit (or a New, Open or Recover) overtook this draft: it is not stored.
            if (!*alive || generation != autosaveGeneration_ || encoded.hasError())
                return;
            // The key is read back on the UI thread, which owns currentPath_. A Save As during the
            // encoding does not change the generation, so the draft then goes under the new path.
            const std::string key = docRecoveryKey();
            s_.tasks.runOnWorker<std::monostate>([key, bytes = encoded.value()] {
                SessionRecoveryStore::saveCurrentSessionDraft(key, bytes);
                return std::monostate{};
            });
        });
}

UiDone EditorFiles::saveCurrentSessionDraftNow(std::optional<std::string> key)
{
    json::Value envelope;
    try {
        envelope = s_.document.buildMapJson();
    } catch (...) {
        // A failed build is returned as a failed future, so callers handle it in the same place as
        // an encoding or storage error.
        UiPromise<std::monostate> failed;
        failed.setError(std::current_exception());
        return failed.future();
    }
    draftOwed_ = false;
    UiPromise<std::monostate> stored;
    s_.tasks.runOnWorker<std::string>([encode = s_.encode, envelope] { return encode(envelope); })
        .onSettled([this, &tasks = s_.tasks, alive = alive_, key, stored](const UiFuture<std::string>& encoded) {
            if (encoded.hasError()) {
                stored.setError(encoded.error());
                return;
            }
            // The key is the open map's when the draft is stored (an opened file has its path by then).
            const std::string storeKey = key ? *key : (*alive ? docRecoveryKey() : std::string());
            // Empty when the editor is gone and no key was given. Nothing is stored then, yet the
            // future succeeds, so a waiting shutdown is not held up.
            if (storeKey.empty()) {
                stored.setValue({});
                return;
            }
            // The draft of a closing editor is stored after the editor is gone.
            tasks.runOnWorker<std::monostate>([storeKey, bytes = encoded.value()] {
                // The store returns a reason when it fails; throwing it turns that into the error
                // the caller's future carries.
                if (const std::optional<std::string> why = SessionRecoveryStore::saveCurrentSessionDraft(storeKey, bytes))
                    throw std::runtime_error(*why);
                return std::monostate{};
            }).onSettled([stored](const UiDone& done) {
                if (done.hasError())
                    stored.setError(done.error());
                else
                    stored.setValue({});
            });
        });
    return stored.future();
}

void EditorFiles::storeOutgoingDraft()
{
    // Drafts of the outgoing map still waiting for their timer or their encoding would land under the
    // next map's key, or not at all: the outgoing map's draft is stored under its own key now.
    const bool owed = draftOwed_ || (autosaveTimer_ && autosaveTimer_->isActive());
    // The timer is cancelled only after owed was computed, because isActive is part of that test.
    if (autosaveTimer_)
        autosaveTimer_->cancel();
    // Drafts still encoding compare this count before storing, so they are dropped instead of
    // landing under the next map's key.
    ++autosaveGeneration_;
    if (!owed)
        return;
    // The map is left without a question only when its changes were given up on purpose; Recover brings
    // them back within the same run, so the draft becomes the last session once it is stored.
    saveCurrentSessionDraftNow(docRecoveryKey()).onSettled([&tasks = s_.tasks](const UiDone& stored) {
        // Promotion waits for the store to succeed: after a failure there is no new draft to
        // promote.
        if (!stored.hasError())
            tasks.runOnWorker<std::monostate>([] {
                SessionRecoveryStore::promoteCurrentSessionDraftToLastSession();
                return std::monostate{};
            });
    });
}

void EditorFiles::recoverLastSession()
{
    try {
        // The bytes are loaded before storeOutgoingDraft, which may promote the outgoing map's
        // draft and so replace the very session being recovered.
        const std::optional<std::string> bytes = SessionRecoveryStore::loadLastSession();
        if (!bytes) {
            toast(ToastSeverity::info, "No last session found", "");
            return;
        }
        // Decoding comes before the outgoing draft is stored, so bytes that cannot be decoded
        // leave the open map and its pending draft untouched.
        std::string text = SaveFileCodec::decodeToJsonString(*bytes);
        storeOutgoingDraft();
        s_.document.hydrateFromJsonString(std::move(text));
        changed();
    } catch (const std::exception& error) {
        debugLogError("Failed to recover the last session: ", error);
        toast(ToastSeverity::error, "Failed to open file", SessionRecoveryStore::kLastSessionFileName);
    }
}

void EditorFiles::revealAutosaveFolder()
{
    const std::optional<QString> folder = blobLocationLabel();
    if (!folder) {
        toast(ToastSeverity::error, "Autosave folder unavailable", "Recovery storage never came up for this session.");
        return;
    }
    const std::string path = folder->toStdString();
    try {
        // An empty callback takes the same route as one that throws: a log line and no toast.
        if (!s_.revealFolder)
            throw std::runtime_error("no file manager");
        s_.revealFolder(path);
    } catch (const std::exception& error) {
        debugLogError("Failed to reveal autosave folder '" + path + "': ", error);
    }
}

void EditorFiles::flushForShutdown(HookDone done)
{
    if (autosaveTimer_)
        autosaveTimer_->cancel();
    // Commit drafts still being encoded hold less than this one.
    ++autosaveGeneration_;
    // Writes a draft whether or not one is owed. No key is given, so it is taken once the encoding
    // is done, and done receives the store's error, which flushBeforeClose reads as success when
    // null.
    saveCurrentSessionDraftNow().onSettled([done = std::move(done)](const UiDone& stored) { done(stored.error()); });
}

void EditorFiles::flushBeforeClose(HookDone done)
{
    flushForShutdown([this, alive = alive_, done = std::move(done)](std::exception_ptr error) {
        // With the editor gone there is nowhere to show a toast, so the error is passed on at
        // once.
        if (!error || !*alive) {
            done(error);
            return;
        }
        // The window is still there: say that the draft is missing, and leave the toast a moment on screen.
        toast(ToastSeverity::error, "Failed to keep a draft of this map: " + failureReason(error), currentMapName());
        // done is held back for 1500 ms so the toast can be read. That wait counts towards the
        // time limit exitAfterDraftFlush puts on the whole flush.
        closeNoticeTimer_ = s_.scheduler.schedule(kDraftFailureNoticeMillis, [done, error] { done(error); });
    });
}

void EditorFiles::exitAfterDraftFlush(std::function<void()> quit)
{
    runWithTimeLimit([this, alive = alive_](HookDone done) {
        if (!*alive) {
            done(nullptr);
            return;
        }
        flushBeforeClose(std::move(done));
    },
                     WindowPersistenceListener::kFlushLimitMillis, s_.scheduler,
                     [quit = std::move(quit)](std::optional<std::string> error) {
                         // A failed or timed-out flush is only logged, so quit runs in either case
                         // and a stuck disk cannot block the exit.
                         if (error)
                             debugLog("exit: session draft flush failed (" + *error + ")");
                         quit();
                     });
}

// ---- Close --------------------------------------------------------------------------------------------

std::string EditorFiles::closeDialogText(const std::string& mapName, bool draftsKept)
{
    std::string text = "\"" + mapName + "\" has changes you haven't saved yet.";
    if (draftsKept)
        text += "\n\nThey're kept in the autosave either way, but saving now puts them back in your own file.";
    return text;
}

std::vector<CloseDialogButton> EditorFiles::closeDialogButtons()
{
    return {{"Cancel", CloseChoice::cancel, false},
            {"Close without saving", CloseChoice::discard, false},
            {"Save", CloseChoice::save, true}};
}

void EditorFiles::confirmCloseWithUnsavedChanges(ConfirmDone done)
{
    // A running turn stops and commits first, so that the question covers what it changed.
    if (s_.document.editsLocked() && s_.document.hooks.endEditLock)
        s_.document.hooks.endEditLock();
    // Tested after the edit lock has ended, so changes committed by the stopped turn count too.
    if (!s_.document.hasUnsavedChanges()) {
        done(true, nullptr);
        return;
    }
    // Without an autosave folder no draft can keep the changes.
    const bool draftsKept = blobLocationLabel().has_value();
    s_.closeDialog.ask("Unsaved changes", closeDialogText(currentMapName(), draftsKept), closeDialogButtons(),
                       [this, alive = alive_, done = std::move(done)](CloseChoice choice) {
                           if (!*alive) {
                               done(true, nullptr);
                               return;
                           }
                           // Anything but discard or save, such as cancel when the dialog goes
                           // away unanswered, keeps the window open.
                           switch (choice) {
                           case CloseChoice::discard: done(true, nullptr); return;
                           case CloseChoice::save: break;
                           default: done(false, nullptr); return;
                           }
                           // A failed or cancelled save keeps the window open; the failure was shown.
                           saveMap().onSettled([this, alive, done](const UiFuture<bool>&) {
                               // The document decides, not the save's result. If an edit was
                               // committed while the file was being written, the save succeeds but
                               // that edit is still unsaved, so done gets false and the window
                               // stays. With the editor gone, nothing is left to protect and the
                               // close goes ahead.
                               done(*alive ? !s_.document.hasUnsavedChanges() : true, nullptr);
                           });
                       });
}

} // namespace vel
