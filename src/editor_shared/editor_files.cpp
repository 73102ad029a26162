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

bool isBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string readWholeFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(file.errorString().toStdString());
    return bytes.toStdString();
}

} // namespace

EditorFiles::EditorFiles(Services services) : s_(std::move(services)), untitledDocId_(generateId("doc"))
{
    if (!s_.encode)
        s_.encode = [](const json::Value& envelope) { return SaveFileCodec::encodeJson(envelope); };
    // A newer editor may take the hook over; this one's stays harmless once it is gone.
    s_.document.hooks.saveSessionDraft = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (const std::shared_ptr<bool> a = alive.lock(); a && *a)
            saveCurrentSessionDraft();
    };
    setCloseConfirmHook(this, [this](ConfirmDone done) { confirmCloseWithUnsavedChanges(std::move(done)); });
    setCloseFlushHook(this, [this](HookDone done) { flushForShutdown(std::move(done)); });
}

EditorFiles::~EditorFiles()
{
    clearCloseConfirmHook(this);
    clearCloseFlushHook(this);
    *alive_ = false;
    if (autosaveTimer_ && autosaveTimer_->isActive()) {
        autosaveTimer_->cancel();
        try {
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
    openMapPath(*path);
    return true;
}

void EditorFiles::openMapPath(const std::string& path)
{
    try {
        const std::string bytes = readWholeFile(path);
        // Decoded before anything else happens, so a file that is no map leaves the outgoing map's draft
        // where it was.
        std::string text = SaveFileCodec::decodeToJsonString(bytes);
        storeOutgoingDraft();
        // Reads and checks the whole file, history included, before it changes anything.
        s_.document.hydrateFromJsonString(std::move(text));
        currentPath_ = path;
        s_.document.engine.markSaved();
        rememberRecentFile(path);
        changed();
    } catch (const std::exception& error) {
        debugLogError("Failed to open map file at '" + path + "': ", error);
        removeRecentFile(path);
        toast(ToastSeverity::error, "Failed to open file", std::string(fileNameOfPath(path)));
    }
}

// ---- Save ---------------------------------------------------------------------------------------------

EditorFiles::Save EditorFiles::buildSave()
{
    return {s_.document.buildMapJson(), s_.document.engine.savePoint()};
}

UiDone EditorFiles::writeOnWorker(const json::Value& envelope, const std::string& path)
{
    return s_.tasks.runOnWorker<std::monostate>([encode = s_.encode, envelope, path] {
        writeFileAtomically(path, encode(envelope));
        return std::monostate{};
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
    Save save;
    try {
        save = buildSave();
    } catch (...) {
        reportSaveFailure(path, std::current_exception());
        return UiFuture<bool>::ready(false);
    }
    UiPromise<bool> result;
    writeOnWorker(save.envelope, path).onSettled([this, alive = alive_, result, path, point = save.point](const UiDone& done) {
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
        s_.document.engine.markSaved(point);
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
        .onSettled([this, alive = alive_, result, path, adoptPath, point = save.point](const UiDone& done) {
            if (!*alive) {
                result.setValue(false);
                return;
            }
            if (done.hasError()) {
                reportSaveFailure(path, done.error());
                result.setValue(false);
                return;
            }
            if (adoptPath) {
                currentPath_ = path;
                s_.document.engine.markSaved(point);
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
    storeOutgoingDraft();
    EditorDocument& d = s_.document;
    d.map.reset();
    d.geometry.reset();
    d.selection.clearSelection();
    d.canvas.reset();
    if (s_.tools)
        s_.tools->setActiveTool(MapTool::select);
    currentPath_.reset();
    untitledDocId_ = generateId("doc");
    d.engine.clear();
    if (s_.scheduleLiveSnapshot)
        s_.scheduleLiveSnapshot();
    changed();
}

// ---- Recent files -------------------------------------------------------------------------------------

void EditorFiles::rememberRecentFile(const std::string& path)
{
    if (isBlank(path))
        return;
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
    std::erase(recentFiles_, path);
    persistRecentFiles();
    RecoveryStore::removeBookmark(path);
    changed();
}

void EditorFiles::loadRecentFiles()
{
    // A stored list is held to what rememberRecentFile keeps: no blanks, each path once, the newest twelve.
    std::vector<std::string> files;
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
            if (storeKey.empty()) {
                stored.setValue({});
                return;
            }
            // The draft of a closing editor is stored after the editor is gone.
            tasks.runOnWorker<std::monostate>([storeKey, bytes = encoded.value()] {
                SessionRecoveryStore::saveCurrentSessionDraft(storeKey, bytes);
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
    if (autosaveTimer_)
        autosaveTimer_->cancel();
    ++autosaveGeneration_;
    if (owed)
        saveCurrentSessionDraftNow(docRecoveryKey());
}

void EditorFiles::recoverLastSession()
{
    try {
        const std::optional<std::string> bytes = SessionRecoveryStore::loadLastSession();
        if (!bytes) {
            toast(ToastSeverity::info, "No last session found", "");
            return;
        }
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
    saveCurrentSessionDraftNow().onSettled([done = std::move(done)](const UiDone& stored) { done(stored.error()); });
}

void EditorFiles::exitAfterDraftFlush(std::function<void()> quit)
{
    runWithTimeLimit([this, alive = alive_](HookDone done) {
        if (!*alive) {
            done(nullptr);
            return;
        }
        flushForShutdown(std::move(done));
    },
                     WindowPersistenceListener::kFlushLimitMillis, s_.scheduler,
                     [quit = std::move(quit)](std::optional<std::string> error) {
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
    if (!s_.document.engine.hasUnsavedChanges()) {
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
                           switch (choice) {
                           case CloseChoice::cancel: done(false, nullptr); return;
                           case CloseChoice::discard: done(true, nullptr); return;
                           case CloseChoice::save: break;
                           }
                           // A failed or cancelled save keeps the window open; the failure was shown.
                           saveMap().onSettled([this, alive, done](const UiFuture<bool>&) {
                               done(*alive ? !s_.document.engine.hasUnsavedChanges() : true, nullptr);
                           });
                       });
}

} // namespace vel
