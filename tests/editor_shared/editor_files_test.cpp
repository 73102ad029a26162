/*
 * Drives EditorFiles through saving, opening, autosaving, recovering and closing maps, with a real
 * temporary folder underneath and fakes for the dialogs, toasts, progress display and clock. The
 * fixture builds a filled map, marks it saved and routes the engine's commits to the autosave
 * scheduler. A test edits with rename(), calls EditorFiles and then drains the task queue; worker
 * results arrive only there, so files, toasts and the saved state are checked after it. Draft
 * timers fire when a test advances the fake clock. A gate and a fault in the encode hook hold up
 * or break a write at a chosen moment.
 */
#include "editor_shared/editor_files.h"

#include "core/debug_log.h"
#include "core/display_name.h"
#include "core/gzip.h"
#include "history/rich_map.h"
#include "json/parse.h"
#include "platform/async_hook.h"
#include "provider/tool_state.h"
#include "storage/atomic_file.h"
#include "storage/recovery_blob_store_io.h"
#include "storage/recovery_store.h"
#include "storage/save_file_codec.h"
#include "storage/session_recovery_store.h"
#include "support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

using namespace vel;
using vel::testing::buildRichMap;
using vel::testing::firstDifference;

namespace {

struct Toast {
    ToastSeverity severity;
    std::string title;
    std::string message;
    // Compares all three fields, so one expectation pins severity, title and message together.
    friend bool operator==(const Toast&, const Toast&) = default;
};

// GoogleTest prints through this operator when an expectation on a Toast fails; the severity
// appears as its enum number.
std::ostream& operator<<(std::ostream& os, const Toast& t)
{
    return os << static_cast<int>(t.severity) << " " << t.title << " / " << t.message;
}

class RecordingToasts : public ToastSink {
public:
    void showToast(ToastSeverity severity, const std::string& message, const std::string& title) override
    {
        // The port passes the message before the title, while Toast holds the title first.
        // Expected values in the tests therefore read severity, title, message.
        shown.push_back({severity, title, message});
    }
    std::vector<Toast> shown;
};

// Remembers what it was asked and answers with the next queued choice (none queued: the test answers).
class FakeCloseDialog : public CloseDialogPort {
public:
    // Returns without answering: the callback is kept in answer and the question stays open until
    // the test invokes it. Another ask() replaces the kept callback, so only the newest question
    // can still be answered.
    void ask(const std::string& title, const std::string& text, const std::vector<CloseDialogButton>& buttons,
             std::function<void(CloseChoice)> answered) override
    {
        ++shown;
        lastTitle = title;
        lastText = text;
        lastButtons = buttons;
        answer = std::move(answered);
    }
    int shown = 0;
    std::string lastTitle;
    std::string lastText;
    std::vector<CloseDialogButton> lastButtons;
    std::function<void(CloseChoice)> answer;
};

class FakeOpenProgress : public OpenProgressPort {
public:
    // Keeps the cancel callback so that a test can cancel between openMapPath() and drain(). end()
    // leaves the callback in place, so compare begun with ended, not cancel with null, to see
    // whether the progress is still showing.
    void begin(const std::string& fileName, std::function<void()> cancelled) override
    {
        shownFor = fileName;
        cancel = std::move(cancelled);
        ++begun;
    }
    void end() override { ++ended; }
    std::string shownFor;
    std::function<void()> cancel;
    int begun = 0;
    int ended = 0;
};

class EditorFilesTest : public ::testing::Test {
protected:
    // Both recovery stores come up before makeFiles(), and the map is built before makeFiles()
    // installs the commit hook, so building it schedules no draft. Without markSaved() a test
    // would start with unsaved changes that it never made.
    EditorFilesTest()
    {
        RecoveryStore::init(dir.filePath("prefs"));
        blobInitIn(dir.filePath("support"));
        doc.emplace(clock);
        buildRichMap(*doc, 4, 2, 5);
        // Built partly outside the history (canvas settings, fonts): taken as a map just opened.
        doc->markSaved();
        makeFiles();
    }

    ~EditorFilesTest() override
    {
        // The order matters: an EditorFiles destroyed with a draft pending still writes it, so it
        // goes first, drain() then finishes what it queued, and only after that may the stores be
        // taken down.
        files.reset();
        tasks.drain();
        blobResetForTesting();
        RecoveryStore::resetForTesting();
    }

    // Also called by tests that replace the document. They reset files first, because it works on
    // *doc, then emplace doc, then come here; the new engine has no commit hook until this sets
    // one.
    void makeFiles()
    {
        files.emplace(EditorFiles::Services{*doc, dialogs, toasts, clock, tasks, closeDialog, &tools,
                                            [this](const json::Value& envelope) {
                                                // Holds the thread that encodes, not the test's.
                                                // Tests start a save or a draft, commit another edit
                                                // and only then release the gate, which would
                                                // deadlock if encoding ran on the calling thread.
                                                if (encodeGate)
                                                    encodeGate->wait();
                                                // Stands in for a write that fails at the disk: the
                                                // exception carries the errno from which the reason
                                                // shown to the user is made. Drafts go through this
                                                // hook too, so a fault left set also breaks them.
                                                if (writeFault)
                                                    throw FileWriteError(*writeFault, "could not write the map");
                                                return SaveFileCodec::encodeJson(envelope);
                                            },
                                            [this](const std::string& folder) { revealed.push_back(folder); }, nullptr,
                                            &progress});
        // The hook looks files up at each commit, so nothing may be committed between
        // files.reset() and the next makeFiles().
        doc->engine.setOnCommitted([this] { files->scheduleAutosaveDraftFromCommit(); });
    }

    // Goes through the engine rather than changing the map directly, so that the edit enters the
    // history, makes the map unsaved and sets off the commit hook that schedules a draft.
    void rename(int station, const std::string& name)
    {
        doc->engine.executeKind(CommandKind::updateStation, [&] { doc->map.renameStation(station, name); });
    }

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // Names of the stored drafts in name order, across all keys and generations. The folder label
    // is dereferenced unchecked, so this and draftBytes() need the blob store up and may not
    // follow blobResetForTesting().
    QStringList drafts() const
    {
        return QDir(*blobLocationLabel()).entryList({"autosave-*.vel"}, QDir::Files, QDir::Name);
    }

    // The first station's name in a draft or map file.
    static std::string firstStationName(const std::string& bytes)
    {
        const json::Value envelope = json::parse(SaveFileCodec::decodeToJsonString(bytes));
        return envelope["document"]["stations"].at(0)["name"].asString();
    }

    // Reads one stored generation of the draft kept under a recovery key. Tests take an empty
    // result to mean that this generation was not stored.
    std::string draftBytes(const std::string& key, int generation = 1) const
    {
        return vel::testing::readFileBytes(QDir(*blobLocationLabel()).filePath(QString::fromStdString(SessionRecoveryStore::generationFileName(key, generation))));
    }

    // True only if the callback came and allowed the close. A question still waiting in
    // closeDialog counts as false, and the exception passed to the callback is ignored.
    bool confirmClose()
    {
        std::optional<bool> answer;
        files->confirmCloseWithUnsavedChanges([&](bool mayClose, std::exception_ptr) { answer = mayClose; });
        tasks.drain();
        if (!answer && closeDialog.answer)
            return false;
        return answer.value_or(false);
    }

    QTemporaryDir dir;
    // Members from here to doc are handed to EditorFiles or read by its hooks. Keep them declared
    // before files, since members are destroyed in reverse order.
    FakeClock clock;
    // No waker: worker results wait for drain(), and no queued call outlives the fixture.
    UiTasks tasks{UiTasks::Waker{}};
    FakeFileDialogs dialogs;
    RecordingToasts toasts;
    FakeCloseDialog closeDialog;
    FakeOpenProgress progress;
    // Starts on a tool other than select, so that the return to select after New can be seen.
    ToolStateProvider tools{MapTool::line};
    std::vector<std::string> revealed;
    // Null lets encoding run straight through. It points at a local of the test and is read on the
    // encoding thread, so set it before the work starts and clear it after drain(), before that
    // local goes; the teardown may still encode a pending draft.
    std::shared_future<void>* encodeGate = nullptr;
    std::optional<int> writeFault; // the save's write fails with this errno
    // Optional so that a test can throw the document away and start with a fresh one, as after a
    // restart of the program.
    std::optional<EditorDocument> doc;
    std::optional<EditorFiles> files;
};

TEST_F(EditorFilesTest, SaveAsSaveAndReopenRoundTrip)
{
    // The edit makes the map unsaved, so the later check that nothing is unsaved proves that the
    // save cleared it.
    rename(0, "Harbour");
    const std::string target = path("lines.vel");
    dialogs.saveAnswers.push_back(target);
    files->saveMapAs();
    tasks.drain();

    EXPECT_EQ(dialogs.lastSaveTitle, "Save Metro Map");
    EXPECT_EQ(dialogs.lastSuggestedName, "map.vel");
    const std::string bytes = vel::testing::readFileBytes(QString::fromStdString(target));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8B);
    EXPECT_EQ(toasts.shown.back(), (Toast{ToastSeverity::success, "Map saved", "lines.vel"}));
    ASSERT_FALSE(files->recentFiles().empty());
    EXPECT_EQ(files->recentFiles()[0], target);
    EXPECT_FALSE(doc->engine.hasUnsavedChanges());
    EXPECT_EQ(files->currentMapName(), "lines.vel");

    // Save writes the same path again, replacing the file whole.
    rename(1, "Quay");
    files->saveMap();
    tasks.drain();
    // Still the one dialog from Save As: a map that has a path is saved without asking.
    EXPECT_EQ(dialogs.saveCount, 1);
    EXPECT_FALSE(doc->engine.hasUnsavedChanges());
    // The trailing wildcard also catches siblings such as a temporary file named after the target.
    EXPECT_EQ(QDir(dir.path()).entryList({"lines.vel*"}, QDir::Files), QStringList{"lines.vel"}) << "no temporary file left";

    // Taken before the document is replaced: the reopened map must equal this capture and carry as
    // many history events, which shows that the undo history travels in the file.
    const json::Value capture = doc->captureDocumentJson();
    const std::size_t depth = doc->engine.events().size();
    // files goes before doc because it refers to the document that emplace() destroys.
    files.reset();
    doc.emplace(clock);
    makeFiles();
    files->openMapPath(target);
    tasks.drain();
    EXPECT_EQ(firstDifference(doc->captureDocumentJson(), capture), "");
    EXPECT_EQ(doc->engine.events().size(), depth);
    EXPECT_FALSE(doc->engine.hasUnsavedChanges());
    EXPECT_EQ(files->currentPath(), target);

    // A map file may also be plain UTF-8 JSON: only a leading 1F 8B means gzip.
    const std::string plain = path("plain.vel");
    // buildMapJson() gives the whole file envelope, with schema version and history, where
    // captureDocumentJson() above serves for comparing the document. Written uncompressed, it must
    // open to the same document.
    vel::testing::writeFileBytes(QString::fromStdString(plain), json::write(doc->buildMapJson()));
    files->openMapPath(plain);
    tasks.drain();
    EXPECT_EQ(files->currentPath(), plain);
    EXPECT_EQ(firstDifference(doc->captureDocumentJson(), capture), "");
}

TEST_F(EditorFilesTest, ABigMapWrittenInSeveralGzipMembersOpensAgain)
{
    std::string name;
    // Grows the name past the single-member limit by a further member's worth. The pieces differ
    // in length, 10 bytes for "Straße 0 " and then 11 for "Straße 10 ", so the text does not
    // simply repeat and the two-byte ß falls at shifting offsets.
    while (name.size() < kGzipSingleMemberMax + kGzipMemberBytes)
        name += "Straße " + std::to_string(name.size()) + " ";
    rename(0, name);
    const std::string target = path("big.vel");
    dialogs.saveAnswers.push_back(target);
    files->saveMapAs();
    tasks.drain();
    const std::string bytes = vel::testing::readFileBytes(QString::fromStdString(target));
    // Guards the premise: if the limit were raised or the map shrank below it, the test would pass
    // without covering several members. It also shows that gzipDecompress() reads beyond the first
    // one.
    ASSERT_GT(gzipDecompress(bytes).size(), kGzipSingleMemberMax);

    const json::Value capture = doc->captureDocumentJson();
    files.reset();
    doc.emplace(clock);
    makeFiles();
    files->openMapPath(target);
    tasks.drain();
    EXPECT_EQ(files->currentPath(), target);
    EXPECT_EQ(firstDifference(doc->captureDocumentJson(), capture), "");
}

TEST_F(EditorFilesTest, SaveACopyKeepsThePathAndTheUnsavedChanges)
{
    const std::string own = path("own.vel");
    dialogs.saveAnswers.push_back(own);
    files->saveMapAs();
    tasks.drain();
    // Made after the save, so there is an unsaved change that the copy must contain and yet leave
    // marked as unsaved.
    rename(0, "Changed");

    const std::string copy = path("copy.vel");
    dialogs.saveAnswers.push_back(copy);
    files->saveMapCopy();
    tasks.drain();
    EXPECT_EQ(toasts.shown.back(), (Toast{ToastSeverity::success, "Map copy saved", "copy.vel"}));
    EXPECT_EQ(files->currentPath(), own);
    EXPECT_TRUE(doc->engine.hasUnsavedChanges());
    // The copy enters the recent files, newest first, although it does not become the current
    // path.
    EXPECT_EQ(files->recentFiles(), (std::vector<std::string>{copy, own}));
    EXPECT_EQ(firstStationName(vel::testing::readFileBytes(QString::fromStdString(copy))), "Changed");

    // A cancelled dialog changes nothing and shows nothing.
    const std::size_t toastCount = toasts.shown.size();
    // No answer is queued in dialogs, which stands for a cancelled dialog.
    files->saveMapCopy();
    tasks.drain();
    EXPECT_EQ(toasts.shown.size(), toastCount);
}

TEST_F(EditorFilesTest, SaveOnAnUntitledMapAsksWhereAndCancelledStaysUntitled)
{
    rename(0, "Changed");
    // Starts as true, so the check below fails if the future never settles as well as if it
    // reports a write.
    bool written = true;
    files->saveMap().onSettled([&](const UiFuture<bool>& saved) { written = saved.value(); });
    tasks.drain();
    EXPECT_EQ(dialogs.saveCount, 1);
    EXPECT_FALSE(written);
    EXPECT_EQ(files->currentMapName(), "Untitled map");
    EXPECT_TRUE(doc->engine.hasUnsavedChanges());
    EXPECT_TRUE(toasts.shown.empty());
}

// The file holds the document of the moment Save was chosen; an edit committed while it was written is
// not in it and stays unsaved.
TEST_F(EditorFilesTest, EditsDuringASaveStayUnsaved)
{
    // A first save gives the map a path, so that the gated saveMap() below starts writing at once
    // instead of asking where.
    const std::string target = path("busy.vel");
    dialogs.saveAnswers.push_back(target);
    files->saveMapAs();
    tasks.drain();

    rename(0, "Saved");
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    encodeGate = &gate;
    files->saveMap();
    // Committed while the encoder waits at the gate. If the save read the live map instead of a
    // snapshot, the file would hold this name.
    rename(0, "After the save began");
    release.set_value();
    tasks.drain();
    encodeGate = nullptr;

    EXPECT_EQ(firstStationName(vel::testing::readFileBytes(QString::fromStdString(target))), "Saved");
    EXPECT_TRUE(doc->engine.hasUnsavedChanges());
    // Undoing the later edit returns to the point in the history that was saved, and the map
    // counts as saved again. So the save marked the state it had captured, not the state at the
    // time it finished.
    doc->engine.undoOwnLatest();
    EXPECT_FALSE(doc->engine.hasUnsavedChanges());
}

// A failed save says why, in the toast and the log, and leaves the map unsaved and where it was.
TEST_F(EditorFilesTest, FailedSaveSaysWhyAndLeavesTheMapUnsaved)
{
    vel::testing::writeFileBytes(dir.filePath("plain-file"), "not a folder");
    const QString readOnly = dir.filePath("read-only");
    QDir().mkdir(readOnly);
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Root writes into it all the same.
    const bool readOnlyHolds = !QFile(readOnly + "/probe").open(QIODevice::WriteOnly);
    struct Case {
        const char* name;
        std::string target;
        std::optional<int> injected; // errno of a write that fails at the disk
        const char* reason;
    };
    // The first two targets fail on the real file system and leave the fault unset. The full and
    // the broken disk cannot be arranged here, so their errno comes from the encode hook, and
    // their targets are otherwise writable.
    std::vector<Case> cases = {
        {"missing folder", path("missing-folder/map.vel"), std::nullopt, "the folder does not exist"},
        {"under a file", path("plain-file/map.vel"), std::nullopt, "a part of the path is not a folder"},
        {"full disk", path("full.vel"), ENOSPC, "no space left on device"},
        {"disk error", path("broken.vel"), EIO, "the disk failed to read or write"},
    };
    if (readOnlyHolds)
        cases.push_back({"read-only folder", path("read-only/map.vel"), std::nullopt, "the folder is read-only"});
    rename(0, "Changed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLogCapture log;
        writeFault = c.injected;
        dialogs.saveAnswers.push_back(c.target);
        bool written = true;
        files->saveMapAs().onSettled([&](const UiFuture<bool>& saved) { written = saved.value(); });
        tasks.drain();
        EXPECT_FALSE(written);
        // The toast shows only the file name, while the log line below names the whole path.
        EXPECT_EQ(toasts.shown.back(), (Toast{ToastSeverity::error, std::string("Failed to save map: ") + c.reason,
                                              std::string(fileNameOfPath(c.target))}));
        EXPECT_TRUE(log.contains("Failed to save map file at '" + c.target + "': " + c.reason));
        EXPECT_FALSE(log.contains("Unknown error"));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(c.target)));
    }
    // Cleared before teardown, which may still write the pending draft through the same hook.
    writeFault.reset();
    EXPECT_FALSE(files->currentPath());
    EXPECT_TRUE(files->recentFiles().empty());
    EXPECT_TRUE(doc->engine.hasUnsavedChanges());
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A file that cannot be opened is reported, leaves the recent files, and changes nothing of the open map.
TEST_F(EditorFilesTest, OpenFailuresChangeNothing)
{
    const std::string own = path("own.vel");
    dialogs.saveAnswers.push_back(own);
    files->saveMapAs();
    tasks.drain();
    rename(0, "Unsaved");
    doc->viewportX = 12;

    // A separate document supplies a valid envelope; each broken case changes one entry of it, so
    // that entry alone causes the failure.
    EditorDocument other(clock);
    buildRichMap(other, 9, 1, 3);
    const json::Value good = other.buildMapJson();
    struct Case {
        const char* name;
        std::optional<std::string> bytes; // nullopt: no file at all
        const char* refusal = nullptr;     // refused before the file is read whole
    };
    // Only text.vel is turned away by its first bytes. garbage.vel begins with 1F 8B and so passes
    // that look, then fails to decompress; its 18 bytes are counted out explicitly. schema1.vel
    // and history.vel decode well but hold a version or an event list that cannot be loaded.
    const Case cases[] = {
        {"schema1.vel", SaveFileCodec::encodeJson(good.with("schemaVersion", 1))},
        {"garbage.vel", std::string("\x1f\x8b not gzip at all", 18)},
        {"text.vel", std::string("this is no map"), " is not a Velloria map"},
        {"history.vel", SaveFileCodec::encodeJson(good.with("history", json::Value::object({{"version", 2}, {"events", 7}})))},
        {"missing.vel", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path(c.name);
        if (c.bytes)
            vel::testing::writeFileBytes(QString::fromStdString(target), *c.bytes);
        // Entered by hand first, because otherwise its absence after the failed open would prove
        // nothing.
        files->rememberRecentFile(target);
        const json::Value before = doc->buildMapJson();
        const std::size_t depth = doc->engine.events().size();
        DebugLogCapture log;
        files->openMapPath(target);
        tasks.drain();
        tasks.drain();
        EXPECT_EQ(toasts.shown.back(), (Toast{ToastSeverity::error, "Failed to open file",
                                               std::string(c.name) + (c.refusal ? c.refusal : "")}));
        // The two ways of failing are logged differently: a refusal by size or first bytes, and a
        // failure while opening, reading or loading.
        EXPECT_TRUE(log.contains((c.refusal ? "Refused to open '" : "Failed to open map file at '") + target + "'"));
        EXPECT_EQ(std::count(files->recentFiles().begin(), files->recentFiles().end(), target), 0);
        EXPECT_EQ(firstDifference(doc->buildMapJson(), before), "");
        EXPECT_EQ(doc->engine.events().size(), depth);
        EXPECT_TRUE(doc->engine.hasUnsavedChanges());
        EXPECT_EQ(files->currentPath(), own);
    }
}

// A file is looked at before it is read whole: one too large for any map, or one that starts like no map
// file, is refused by name without reading it.
TEST_F(EditorFilesTest, OpenRefusesFilesThatCannotBeMapsBeforeReadingThem)
{
    const std::string own = path("own.vel");
    dialogs.saveAnswers.push_back(own);
    files->saveMapAs();
    tasks.drain();
    EditorDocument other(clock);
    buildRichMap(other, 3, 1, 2);
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t size; // the file is grown to this size (sparse), 0: as written
        const char* refusal; // nullptr: it opens
    };
    // huge.vel starts like JSON, so only its size, one byte over the limit, can refuse it. Leading
    // white space is skipped in search of the opening brace: indented.vel opens, while spaces.vel
    // has nothing after the blanks. The case that opens stands last, since the refused ones expect
    // the current path still to be own.
    const Case cases[] = {
        {"huge.vel", "{", EditorFiles::kMaxMapFileBytes + 1, " is too large to open"},
        {"picture.vel", "\x89PNG\r\n\x1a\n", 0, " is not a Velloria map"},
        {"empty.vel", "", 0, " is not a Velloria map"},
        {"spaces.vel", "   \n\t  ", 0, " is not a Velloria map"},
        {"indented.vel", "\n  " + json::write(other.buildMapJson()), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path(c.name);
        vel::testing::writeFileBytes(QString::fromStdString(target), c.bytes);
        if (c.size > 0) {
            ASSERT_TRUE(QFile(QString::fromStdString(target)).resize(c.size));
        }
        const int begun = progress.begun;
        // Nothing is drained yet, so the checks up to drain() show what openMapPath() does before
        // it returns.
        UiFuture<bool> opened = files->openMapPath(target);
        EXPECT_EQ(progress.begun, begun + 1) << "the progress shows before the file is read";
        EXPECT_EQ(progress.shownFor, c.name);
        EXPECT_TRUE(files->isOpening());
        tasks.drain();
        ASSERT_TRUE(opened.isReady());
        EXPECT_EQ(opened.value(), c.refusal == nullptr);
        EXPECT_FALSE(files->isOpening());
        // Holds for refused and opened files alike: each begin() is matched by an end(), so no
        // progress display is left behind.
        EXPECT_EQ(progress.ended, progress.begun);
        if (c.refusal) {
            EXPECT_EQ(toasts.shown.back(), (Toast{ToastSeverity::error, "Failed to open file", std::string(c.name) + c.refusal}));
            EXPECT_EQ(files->currentPath(), own);
        } else {
            EXPECT_EQ(files->currentPath(), target);
        }
    }
}

// Cancel while the file is read keeps the open map; the worker's result is dropped when it comes.
TEST_F(EditorFilesTest, CancelledOpenKeepsTheOpenMap)
{
    EditorDocument other(clock);
    buildRichMap(other, 8, 1, 2);
    const std::string target = path("other.vel");
    vel::testing::writeFileBytes(QString::fromStdString(target), SaveFileCodec::encodeJson(other.buildMapJson()));
    rename(0, "Kept");
    const json::Value before = doc->buildMapJson();

    UiFuture<bool> opened = files->openMapPath(target);
    ASSERT_TRUE(progress.cancel);
    // Called before drain(), when the worker's result cannot have been taken yet. The progress
    // ends at once, and the result that arrives later must change neither map nor path and show no
    // toast.
    progress.cancel();
    EXPECT_FALSE(files->isOpening());
    EXPECT_EQ(progress.ended, 1);
    tasks.drain();
    ASSERT_TRUE(opened.isReady());
    EXPECT_FALSE(opened.value());
    EXPECT_EQ(firstDifference(doc->buildMapJson(), before), "");
    EXPECT_EQ(files->currentPath(), std::nullopt);
    EXPECT_TRUE(toasts.shown.empty());

    // A second open overtakes a first one still being read: only the second is taken.
    const std::string second = path("second.vel");
    vel::testing::writeFileBytes(QString::fromStdString(second), SaveFileCodec::encodeJson(doc->buildMapJson()));
    // The second call comes before any result is delivered. The first future settles as false
    // rather than staying open, so whoever waits on it gets an answer.
    UiFuture<bool> first = files->openMapPath(target);
    UiFuture<bool> last = files->openMapPath(second);
    tasks.drain();
    EXPECT_FALSE(first.value());
    EXPECT_TRUE(last.value());
    EXPECT_EQ(files->currentPath(), second);
}

// Another window or program wrote the file since this map read or wrote it: Save asks before it replaces
// that work. Its own saves, and a file that is gone, do not ask.
TEST_F(EditorFilesTest, SaveAsksBeforeOverwritingAFileChangedOnDisk)
{
    const std::string own = path("shared.vel");
    dialogs.saveAnswers.push_back(own);
    files->saveMapAs();
    tasks.drain();
    rename(0, "Mine");
    files->saveMap();
    tasks.drain();
    EXPECT_EQ(closeDialog.shown, 0) << "the editor's own save changes nothing to compare";

    // Valid JSON that begins like a map but is none, so it can be told from our own file and fails
    // when opened.
    const std::string theirs = "{\"written by\": \"another window\"}";
    struct Case {
        CloseChoice answer;
        bool saved;
        const char* fileHolds; // "mine", "theirs"
    };
    const Case cases[] = {
        {CloseChoice::cancel, false, "theirs"},
        {CloseChoice::saveAs, true, "theirs"},
        {CloseChoice::overwrite, true, "mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // Written anew for each case, behind the editor's back, so the file differs from what the
        // editor last wrote there and saveMap() has to ask.
        vel::testing::writeFileBytes(QString::fromStdString(own), theirs);
        rename(0, "Mine again");
        const std::string copy = path("mine-copy.vel");
        if (c.answer == CloseChoice::saveAs)
            dialogs.saveAnswers.push_back(copy);
        const int asked = closeDialog.shown;
        UiFuture<bool> saved = files->saveMap();
        tasks.drain();
        // saveMap() has asked but not settled: its future becomes ready only after the stored
        // callback is given a choice and the queue is drained again.
        ASSERT_EQ(closeDialog.shown, asked + 1);
        EXPECT_EQ(closeDialog.lastTitle, "The file changed on disk since it was opened");
        ASSERT_EQ(closeDialog.lastButtons.size(), 3u);
        EXPECT_EQ(closeDialog.lastButtons[1].label, "Save As\u2026");
        closeDialog.answer(c.answer);
        tasks.drain();
        ASSERT_TRUE(saved.isReady());
        EXPECT_EQ(saved.value(), c.saved);
        const std::string onDisk = vel::testing::readFileBytes(QString::fromStdString(own));
        // "mine" is checked only as not being their text; both sides of the comparison are true
        // for the cases that leave their file alone.
        EXPECT_EQ(onDisk == theirs, std::string(c.fileHolds) == "theirs");
        if (c.answer == CloseChoice::saveAs) {
            EXPECT_EQ(files->currentPath(), copy);
            EXPECT_EQ(firstStationName(vel::testing::readFileBytes(QString::fromStdString(copy))), "Mine again");
            // Back to the shared file for the next case, as this editor last wrote it.
            files->openMapPath(own);
            tasks.drain();
            EXPECT_EQ(files->currentPath(), copy) << "their file is not a map";
            // Save As moved the current path to the copy. Saving to the shared path again makes it
            // current, so that the overwrite case starts from a file this editor wrote.
            dialogs.saveAnswers.push_back(own);
            files->saveMapAs();
            tasks.drain();
        }
    }

    // A file removed meanwhile is written again without a question.
    QFile::remove(QString::fromStdString(own));
    rename(0, "Rewritten");
    const int asked = closeDialog.shown;
    files->saveMap();
    tasks.drain();
    EXPECT_EQ(closeDialog.shown, asked);
    EXPECT_EQ(firstStationName(vel::testing::readFileBytes(QString::fromStdString(own))), "Rewritten");
}

// Work given up by New (or Open) is the last session from then on: Recover brings it back in the same run.
TEST_F(EditorFilesTest, RecoverBringsBackTheMapJustLeft)
{
    // The clock is not advanced, so the draft is still pending when New is chosen. Recover can
    // find the name only if newMap() stored that draft before clearing the map.
    rename(0, "Drawn before New");
    files->newMap();
    tasks.drain();
    ASSERT_TRUE(doc->map.stations.empty());
    files->recoverLastSession();
    tasks.drain();
    ASSERT_FALSE(doc->map.stations.empty());
    EXPECT_EQ(doc->map.stations.at(0)->name, "Drawn before New");
}

TEST_F(EditorFilesTest, RecentFilesKeepTwelveExactPathsNewestFirst)
{
    // Thirteen entries, m0 to m12, for twelve places: the oldest, m0, drops out and m1 becomes the
    // last. The paths need not exist.
    for (int i = 0; i < 13; ++i)
        files->rememberRecentFile("/maps/m" + std::to_string(i) + ".vel");
    ASSERT_EQ(files->recentFiles().size(), 12u);
    EXPECT_EQ(files->recentFiles().front(), "/maps/m12.vel");
    EXPECT_EQ(files->recentFiles().back(), "/maps/m1.vel");

    // An entry already present moves to the front instead of being added again, so the list stays
    // at twelve.
    files->rememberRecentFile("/maps/m5.vel");
    EXPECT_EQ(files->recentFiles().front(), "/maps/m5.vel");
    EXPECT_EQ(std::count(files->recentFiles().begin(), files->recentFiles().end(), "/maps/m5.vel"), 1);
    EXPECT_EQ(files->recentFiles().size(), 12u);

    // Case and slash direction make other entries; blanks are never entered.
    files->rememberRecentFile("/MAPS/m5.vel");
    files->rememberRecentFile("\\maps\\m5.vel");
    files->rememberRecentFile("   ");
    EXPECT_EQ(files->recentFiles()[0], "\\maps\\m5.vel");
    EXPECT_EQ(files->recentFiles()[1], "/MAPS/m5.vel");
    EXPECT_EQ(files->recentFiles()[2], "/maps/m5.vel");

    // Stored lists come back without blank entries, in their order.
    RecoveryStore::saveRecentFiles({"/a.vel", " ", "", "/b.vel"});
    files->loadRecentFiles();
    EXPECT_EQ(files->recentFiles(), (std::vector<std::string>{"/a.vel", "/b.vel"}));
    // The removal is written through to the stored list, not only to the one in memory.
    files->removeRecentFile("/a.vel");
    EXPECT_EQ(RecoveryStore::getRecentFiles(), (std::vector<std::string>{"/b.vel"}));

    // A damaged or edited list is held to the same rule as the editor's own: each path once, twelve at most.
    std::vector<std::string> stored{"/maps/m0.vel"};
    for (int i = 0; i < 14; ++i)
        stored.push_back("/maps/m" + std::to_string(i) + ".vel");
    RecoveryStore::saveRecentFiles(stored);
    files->loadRecentFiles();
    EXPECT_EQ(files->recentFiles(), std::vector<std::string>(stored.begin() + 1, stored.begin() + 13));
}

TEST_F(EditorFilesTest, TenCommitsOneSecondApartWriteOneDraftFiveSecondsAfterTheLast)
{
    const std::string target = path("drafted.vel");
    dialogs.saveAnswers.push_back(target);
    files->saveMapAs();
    tasks.drain();
    const std::string key = SessionRecoveryStore::keyForPath(target);
    EXPECT_EQ(key.size(), 16u);

    // Commits fall at 0 to 9 s and the loop ends at 10 s, so one second has already passed since
    // the last. Another 3999 ms makes 4.999 s, and the final millisecond completes the five. Each
    // commit restarts the wait; a timer that ran from the first would have fired inside the loop.
    for (int i = 0; i < 10; ++i) {
        rename(0, "Edit " + std::to_string(i));
        clock.advance(1000);
        tasks.drain();
    }
    EXPECT_TRUE(drafts().isEmpty());
    clock.advance(3999);
    tasks.drain();
    EXPECT_TRUE(drafts().isEmpty()) << "4.999 s after the last commit";
    clock.advance(1);
    tasks.drain();
    EXPECT_EQ(drafts(), QStringList{QString::fromStdString("autosave-" + key + "-1.vel")});
    EXPECT_EQ(firstStationName(draftBytes(key)), "Edit 9");
}

TEST_F(EditorFilesTest, UntitledMapDraftsGoUnderItsDocumentId)
{
    const std::string first = files->untitledDocId();
    // rfind() from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(first.rfind("doc_", 0), 0u);
    rename(0, "Untitled edit");
    clock.advance(5000);
    tasks.drain();
    EXPECT_EQ(firstStationName(draftBytes(first)), "Untitled edit");

    // New keeps the old drafts and takes a fresh id.
    files->newMap();
    // Checked without a drain: newMap() has replaced the document, its id and the active tool by
    // the time it returns.
    EXPECT_NE(files->untitledDocId(), first);
    EXPECT_EQ(files->currentMapName(), "Untitled map");
    EXPECT_FALSE(doc->engine.hasUnsavedChanges());
    EXPECT_TRUE(doc->map.stations.empty());
    EXPECT_EQ(tools.activeTool(), MapTool::select);
    EXPECT_FALSE(draftBytes(first).empty());
}

// A draft whose encoding is overtaken by a newer commit is dropped; the newer one is written.
TEST_F(EditorFilesTest, CommitDuringAnEncodeDropsTheOlderDraft)
{
    const std::string key = files->untitledDocId();
    rename(0, "Older");
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    encodeGate = &gate;
    clock.advance(5000); // the older draft is built and is now being encoded
    // Has to follow the advance: committed earlier, it would merely restart the five seconds and
    // no encode would be overtaken.
    rename(0, "Newer");
    release.set_value();
    tasks.drain();
    encodeGate = nullptr;
    EXPECT_TRUE(drafts().isEmpty());
    clock.advance(5000);
    tasks.drain();
    // The newer draft takes generation 1, which shows that the dropped one used up no generation
    // either.
    EXPECT_EQ(firstStationName(draftBytes(key)), "Newer");
    EXPECT_TRUE(draftBytes(key, 2).empty()) << "the older draft was never stored";
}

// New, Open and Recover store the outgoing map's owed draft under its own key before replacing it.
TEST_F(EditorFilesTest, ReplacingTheMapStoresItsPendingDraftFirst)
{
    const std::string other = path("other.vel");
    {
        EditorDocument d(clock);
        buildRichMap(d, 7, 1, 2);
        vel::testing::writeFileBytes(QString::fromStdString(other), SaveFileCodec::encodeJson(d.buildMapJson()));
    }
    for (const char* how : {"new", "open"}) {
        SCOPED_TRACE(how);
        // Read before the map is replaced, because afterwards docRecoveryKey() answers for the new
        // map.
        const std::string outgoingKey = files->docRecoveryKey();
        rename(0, std::string("Pending before ") + how);
        // Well short of the five seconds, so the draft is still owed when the map is replaced.
        clock.advance(1000);
        if (std::string(how) == "new")
            files->newMap();
        else
            files->openMapPath(other);
        tasks.drain();
        EXPECT_EQ(firstStationName(draftBytes(outgoingKey)), std::string("Pending before ") + how);
        clock.advance(5000);
        tasks.drain();
        EXPECT_TRUE(draftBytes(outgoingKey, 2).empty()) << "the cancelled timer wrote nothing more";
        if (std::string(how) == "new")
            buildRichMap(*doc, 5, 1, 2);
    }
    // The opened file's own draft went under its path's key.
    EXPECT_FALSE(draftBytes(SessionRecoveryStore::keyForPath(other)).empty());
}

TEST_F(EditorFilesTest, CloseDialogAsksOnlyWithUnsavedChanges)
{
    EXPECT_TRUE(confirmClose());
    EXPECT_EQ(closeDialog.shown, 0);

    rename(0, "Changed");
    // Left unanswered on purpose; the wording and buttons are checked here, and the next ask()
    // replaces its callback.
    files->confirmCloseWithUnsavedChanges([](bool, std::exception_ptr) {});
    EXPECT_EQ(closeDialog.lastTitle, "Unsaved changes");
    EXPECT_EQ(closeDialog.lastText, "\"Untitled map\" has changes you haven't saved yet.\n\n"
                                    "They're kept in the autosave either way, but saving now puts them back in your own file.");
    ASSERT_EQ(closeDialog.lastButtons.size(), 3u);
    const std::pair<const char*, CloseChoice> order[] = {
        {"Cancel", CloseChoice::cancel}, {"Close without saving", CloseChoice::discard}, {"Save", CloseChoice::save}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(closeDialog.lastButtons[i].label, order[i].first);
        EXPECT_EQ(closeDialog.lastButtons[i].choice, order[i].second);
        EXPECT_EQ(closeDialog.lastButtons[i].primary, i == 2);
    }

    struct Case {
        const char* name;
        CloseChoice choice;
        std::optional<std::string> saveAs; // the Save As dialog's answer
        bool closes;
    };
    // A close goes through after a discard or a save that succeeded; a save that was cancelled or
    // failed keeps the window open. The successful save stands last because it alone clears the
    // unsaved changes, without which the other cases would get no dialog.
    const Case cases[] = {
        {"cancel", CloseChoice::cancel, std::nullopt, false},
        {"save, save as cancelled", CloseChoice::save, std::nullopt, false},
        {"save fails", CloseChoice::save, path("no-such-folder/x.vel"), false},
        {"discard", CloseChoice::discard, std::nullopt, true},
        {"save", CloseChoice::save, path("closing.vel"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops any answer left over, so that a case without a path meets a cancelled Save As
        // dialog.
        dialogs.saveAnswers.clear();
        if (c.saveAs)
            dialogs.saveAnswers.push_back(*c.saveAs);
        std::optional<bool> answer;
        files->confirmCloseWithUnsavedChanges([&](bool mayClose, std::exception_ptr error) {
            EXPECT_FALSE(error);
            answer = mayClose;
        });
        closeDialog.answer(c.choice);
        tasks.drain();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.closes);
    }
    EXPECT_EQ(toasts.shown.back(), (Toast{ToastSeverity::success, "Map saved", "closing.vel"}));
    EXPECT_TRUE(std::count(toasts.shown.begin(), toasts.shown.end(),
                           Toast{ToastSeverity::error, "Failed to save map: the folder does not exist", "x.vel"}));

    // Without an autosave folder nothing keeps the changes, and the dialog does not say so.
    rename(0, "Again");
    // Takes the autosave folder away while the map has unsaved changes. The dialog text must then
    // lose its sentence about the autosave; the name is closing.vel since the last case saved
    // there.
    blobResetForTesting();
    files->confirmCloseWithUnsavedChanges([](bool, std::exception_ptr) {});
    EXPECT_EQ(closeDialog.lastText, "\"closing.vel\" has changes you haven't saved yet.");
    closeDialog.answer(CloseChoice::cancel);
}

// Closing within 5 s of a commit: the flush writes the draft at once and the timer is gone.
TEST_F(EditorFilesTest, ShutdownFlushWritesThePendingDraft)
{
    const std::string key = files->untitledDocId();
    rename(0, "Just now");
    clock.advance(2000);
    std::optional<std::string> outcome;
    // The clock stands still during the flush, so the 2000 ms limit cannot run out and the outcome
    // is the flush's own: "ok" when it passes no error.
    runWithTimeLimit([this](HookDone done) { files->flushForShutdown(std::move(done)); }, 2000, clock,
                     [&](std::optional<std::string> error) { outcome = error.value_or("ok"); });
    tasks.drain();
    EXPECT_EQ(outcome, "ok");
    EXPECT_EQ(firstStationName(draftBytes(key)), "Just now");
    clock.advance(5000);
    tasks.drain();
    EXPECT_TRUE(draftBytes(key, 2).empty());

    // Exit flushes too before it quits.
    rename(0, "Before exit");
    bool quit = false;
    files->exitAfterDraftFlush([&] { quit = true; });
    tasks.drain();
    EXPECT_TRUE(quit);
    EXPECT_EQ(firstStationName(draftBytes(key, 2)), "Before exit");

    // A draft that cannot be written on an explicit Exit is said in a toast that stays a moment before
    // the quit; the flush at the end of a session (no window to show it) only logs it.
    rename(0, "Lost at exit");
    // Set after the edit, so the commit succeeds and only the writing of its draft fails.
    writeFault = ENOSPC;
    quit = false;
    files->exitAfterDraftFlush([&] { quit = true; });
    tasks.drain();
    ASSERT_FALSE(toasts.shown.empty());
    EXPECT_EQ(toasts.shown.back(), (Toast{ToastSeverity::error, "Failed to keep a draft of this map: no space left on device",
                                          "Untitled map"}));
    EXPECT_FALSE(quit) << "the toast is on screen before the window goes";
    clock.advance(EditorFiles::kDraftFailureNoticeMillis);
    tasks.drain();
    EXPECT_TRUE(quit);
    const std::size_t toastsBefore = toasts.shown.size();
    outcome.reset();
    // No edit lies between the failed exit and this flush, so an error here shows that the failed
    // draft is not taken as kept.
    runWithTimeLimit([this](HookDone done) { files->flushForShutdown(std::move(done)); }, 2000, clock,
                     [&](std::optional<std::string> error) { outcome = error.value_or("ok"); });
    tasks.drain();
    EXPECT_NE(outcome, "ok");
    EXPECT_EQ(toasts.shown.size(), toastsBefore);
    writeFault.reset();

    // An editor that goes with a draft still pending writes it on its way out.
    rename(0, "Disposed");
    files.reset();
    tasks.drain();
    // Stored drafts go to generation 1 ("Just now"), 2 ("Before exit") and then 1 again, replacing
    // the older. Had the failed write used up a generation, this one would be in 2.
    EXPECT_EQ(firstStationName(draftBytes(key, 1)), "Disposed");
}

TEST_F(EditorFilesTest, RecoverAndRevealReportWhatIsMissing)
{
    // Nothing has been edited and no draft exists yet, so there is no session to bring back; that
    // is told as information, not as an error.
    files->recoverLastSession();
    EXPECT_EQ(toasts.shown.back(), (Toast{ToastSeverity::info, "No last session found", ""}));

    files->revealAutosaveFolder();
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], blobLocationLabel()->toStdString());
    blobResetForTesting();
    // With the store down there is no folder to show, so the user gets a toast and the reveal
    // callback has nothing to open.
    files->revealAutosaveFolder();
    EXPECT_EQ(toasts.shown.back(),
              (Toast{ToastSeverity::error, "Autosave folder unavailable", "Recovery storage never came up for this session."}));
}

} // namespace
