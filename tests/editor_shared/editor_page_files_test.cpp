// The editor page's document commands on a real offscreen page: open through the File menu with the
// platform's dialog stubbed, edit, save, reopen; drafts after commits on the page's clock; the window's
// close request answered by the page's unsaved-changes dialog; Exit after the draft flush.

#include "editor_shared/editor_actions.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/menu_lookup.h"

#include "editor_shared/chrome/window_header.h"
#include "editor_shared/editor_files.h"
#include "support/fake_backend.h"
#include "editor_shared/live_share.h"
#include "editor_shared/velloria_app.h"
#include "history/rich_map.h"
#include "json/parse.h"
#include "json/write.h"
#include "platform/clipboard_port.h"
#include "platform/file_dialogs.h"
#include "platform/ui/frameless_window_host.h"
#include "rendering/background/background.h"
#include "rendering/program_painter_hooks.h"
#include "storage/recovery_blob_store_io.h"
#include "storage/recovery_store.h"
#include "storage/save_file_codec.h"
#include "storage/session_recovery_store.h"
#include "storage/window_persistence.h"
#include "widgets/canvas_settings_content.h"
#include "strale_ui/text_field.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/overlay.h"
#include "strale_ui/progress.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "strale_ui/toast.h"
#include "support/map_generator.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace vel {
namespace {

// The backend's answer to a live session start.
void scriptLiveStart(test::FakeBackend& server)
{
    // The token comes back in the live share test, where the copied link has to end in /live/abc.
    server.answer("POST", "/api/v1/live/start", test::ScriptedReply::json(R"({"token":"abc"})"));
}

// Reads the first TextLabel found under the button. A button without one gives an empty string, so
// it matches none of the captions the tests search for.
QString buttonText(const Button* button)
{
    const auto* label = button->findChild<TextLabel*>();
    return label ? label->text() : QString();
}

using test::menuAction;

// GoogleTest builds a new fixture for each test, so every test starts with its own directory, fake
// server, clock, dialogs and page. The members are declared so that whatever app is given (auth,
// root, the fakes) comes before it and is destroyed after it.
class EditorPageFilesTest : public ::testing::Test {
protected:
    EditorPageFilesTest()
    {
        scriptLiveStart(server);
        // Both stores are pointed into the temporary directory before the page exists, so drafts
        // and preferences land there and go with it.
        RecoveryStore::init(dir.filePath("prefs"));
        blobInitIn(dir.filePath("support"));
        root.resize(1280, 800);
        AppPlatform platform;
        // The platform holds plain pointers to fixture members, so dialogs and clipboard have to
        // outlive app.
        platform.fileDialogs = &dialogs;
        platform.clipboard = &clipboard;
        // Quitting is counted instead of ending the process, which lets a test check what was on
        // disk by the time the quit came.
        platform.quit = [this] { ++quits; };
        platform.endpoints = server.endpoints();
        app = std::make_unique<VelloriaApp>(root, auth, [] { return std::make_unique<SettingsProvider>(nullptr); },
                                            platform);
        // The same fake clock fills both clock parameters, so one advance() moves everything the
        // page times with either. After root.setPage(page) the fixture keeps just a plain pointer,
        // which must not be used once root has been given another page or none.
        page = new EditorCoreState(std::make_unique<StandardEditorCore>(), *app, clock, clock);
        root.setPage(page);
    }

    ~EditorPageFilesTest() override
    {
        // The order counts: app goes while root and the fakes still live, then the tasks it left
        // queued are run while the stores are still set up, and then the stores are reset so that
        // the next fixture can initialise them in its own directory.
        app.reset();
        drainUiTasks();
        blobResetForTesting();
        RecoveryStore::resetForTesting();
    }

    EditorDocument& doc() { return app->document(); }

    // Runs a menu entry the way a user's choice would. A failed ASSERT here leaves this helper but
    // not the calling test, so the test goes on and its later checks may fail as a consequence.
    void runMenu(const char* group, const char* label)
    {
        // Built afresh for each call, so the entry reflects the page's present state. It is kept
        // in a local because action is looked up in it and has to stay valid until onSelected
        // returns.
        const std::vector<AppMenuGroup> menu = page->buildMenuDefinition();
        const AppMenuAction* action = menuAction(menu, group, label);
        ASSERT_TRUE(action) << label;
        ASSERT_TRUE(action->onSelected) << label;
        action->onSelected();
    }

    // station is a zero-based index. Going through the engine makes the rename a command: it
    // enters the history, can be undone and marks the map unsaved, which a direct change to the
    // map would not show.
    void rename(int station, const std::string& name)
    {
        doc().engine.executeKind(CommandKind::updateStation, [&] { doc().map.renameStation(station, name); });
    }

    // Builds a map in a document of its own, so the page's map stays as it is, and returns the
    // full path of the written file. The same seed gives the same map, which lets a test work out
    // the expected station names separately.
    std::string writeMap(const char* name, unsigned seed)
    {
        EditorDocument source;
        testing::buildRichMap(source, seed, 2, 5);
        const std::string path = dir.filePath(name).toStdString();
        QFile file(QString::fromStdString(path));
        // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT.
        // The file is closed by its destructor on return, so the caller finds the bytes on disk.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string bytes = SaveFileCodec::encodeJson(source.buildMapJson());
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }

    // The first station's name in each of the key's two draft files (empty: no file).
    std::vector<std::string> draftNames(const std::string& key) const
    {
        // The result has two entries, for generation 1 and then generation 2. A draft whose map
        // has no stations also gives an empty name, so it looks the same as a missing file.
        std::vector<std::string> names;
        for (int generation : {1, 2}) {
            // Dereferencing the location needs the blob store to be initialised, which the
            // constructor sees to.
            const std::string bytes = testing::readFileBytes(QDir(*blobLocationLabel()).filePath(
                QString::fromStdString(SessionRecoveryStore::generationFileName(key, generation))));
            std::string name;
            if (!bytes.empty()) {
                const json::Value stations = json::parse(SaveFileCodec::decodeToJsonString(bytes))["document"]["stations"];
                if (stations.size() > 0)
                    name = stations.at(0)["name"].asString();
            }
            names.push_back(name);
        }
        return names;
    }

    // Looks in both generations, so callers need not know which of the two files the latest draft
    // went to. Pass a non-empty name: an empty one would match a missing file.
    bool draftHolds(const std::string& key, const std::string& name) const
    {
        const std::vector<std::string> names = draftNames(key);
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    // Opening reads on a worker: waits until the map is in (or the open failed).
    void waitForOpen()
    {
        // The worker's result reaches the page through queued UI tasks, so they are drained on
        // each poll. The limit is 10 s of real time, not of the fake clock. With no open under way
        // it returns at once.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            drainUiTasks();
            return !page->files().isOpening();
        }, 10000));
    }

    template <typename T>
    static T settled(const UiFuture<T>& future)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return future.isReady(); }, 5000));
        return future.isReady() && !future.hasError() ? future.value() : T{};
    }

    // Declared first and so destroyed last: the directory is removed after everything that may
    // still write into it.
    QTemporaryDir dir;
    test::FakeBackend server;
    // Time stands still until a test calls advance(). The waits with qWaitFor run in real time, so
    // a wait for something timed by this clock has to advance it inside its own condition.
    FakeClock clock;
    FakeFileDialogs dialogs;
    FakeClipboard clipboard;
    int quits = 0;
    AuthProvider auth;
    StraleApp root{nullptr};
    std::unique_ptr<VelloriaApp> app;
    EditorCoreState* page = nullptr;
};

TEST_F(EditorPageFilesTest, OpenEditSaveAndReopenThroughTheFileMenu)
{
    const std::string path = writeMap("city.vel", 7);
    // The answer is queued before the menu entry runs, since the stubbed dialog takes it as soon
    // as it is asked.
    dialogs.openAnswers.push_back(path);
    runMenu("File", "Open");
    waitForOpen();
    EXPECT_EQ(dialogs.openCount, 1);
    EXPECT_EQ(page->currentPath(), QString::fromStdString(path));
    EXPECT_EQ(page->currentMapName(), "city.vel");
    EXPECT_EQ(page->recentFiles(), std::vector<QString>{QString::fromStdString(path)});
    EXPECT_FALSE(page->hasUnsavedChanges());
    // The rename below uses index 1, so at least two stations are needed.
    ASSERT_GE(doc().map.stations.size(), 2u);

    rename(1, "Harbour Gate");
    EXPECT_TRUE(page->hasUnsavedChanges());
    EXPECT_TRUE(page->justCommitted());
    // Document and history are captured after the edit and before the save. They are the reference
    // for the reopened map and, at the end, for the map that a failed open must leave alone.
    const json::Value edited = doc().captureDocumentJson();
    const json::Value history = doc().engine.historyStateForSave();

    runMenu("File", "Save");
    // The save finishes later than the menu call, and the unsaved mark clears when it is done, so
    // the file is read after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->hasUnsavedChanges(); }, 5000));
    const std::string bytes = testing::readFileBytes(QString::fromStdString(path));
    ASSERT_GE(bytes.size(), 2u);
    // 1F 8B are the two bytes that open a gzip stream: the map is stored compressed, not as plain
    // JSON.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8B);
    // A reference to the live queue, not a copy, so that toasts.back() further down sees the toast
    // of the failed open.
    const auto& toasts = DesktopToastQueue::instance().requests();
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().title, "Map saved");
    EXPECT_EQ(toasts.back().description, QString("city.vel"));

    // New leaves the map untitled and empty; reopening from the recent files gives the saved map back.
    runMenu("File", "New");
    EXPECT_EQ(page->currentPath(), std::nullopt);
    EXPECT_EQ(page->currentMapName(), "Untitled map");
    EXPECT_TRUE(doc().map.stations.empty());
    page->openRecent(QString::fromStdString(path));
    waitForOpen();
    // firstDifference gives an empty string when both values agree; otherwise its text shows up in
    // the failure message.
    EXPECT_EQ(testing::firstDifference(doc().captureDocumentJson(), edited), "");
    EXPECT_EQ(testing::firstDifference(doc().engine.historyStateForSave(), history), "");
    EXPECT_FALSE(page->hasUnsavedChanges());
    EXPECT_EQ(page->currentMapName(), "city.vel");
    // The reopened history undoes the edit.
    doc().engine.undoOwnLatest();
    EXPECT_NE(doc().map.stations[1]->name, "Harbour Gate");
    // Redone so that the document equals the captured state again, which the last comparison of
    // this test relies on.
    doc().engine.redoOwnLatest();

    // Save As through the menu adopts the new path and puts it first in the recent files.
    const std::string copy = dir.filePath("copy.vel").toStdString();
    dialogs.saveAnswers.push_back(copy);
    runMenu("File", "Save As...");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->currentPath() == QString::fromStdString(copy); }, 5000));
    EXPECT_EQ(dialogs.lastSaveTitle, EditorFiles::kSaveDialogTitle);
    EXPECT_EQ(page->recentFiles(), (std::vector<QString>{QString::fromStdString(copy), QString::fromStdString(path)}));

    // A file that is no map: reported, dropped from the recent files, the open map untouched.
    QFile broken(QString::fromStdString(path));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a map");
    // Closed before the reopen, so that the broken bytes are on disk when the worker reads them.
    // The page has copy.vel open by now, so damaging this file does not touch the open map's own
    // file.
    broken.close();
    page->openRecent(QString::fromStdString(path));
    waitForOpen();
    EXPECT_EQ(toasts.back().title, "Failed to open file");
    EXPECT_EQ(page->recentFiles(), std::vector<QString>{QString::fromStdString(copy)});
    EXPECT_EQ(page->currentPath(), QString::fromStdString(copy));
    EXPECT_EQ(testing::firstDifference(doc().captureDocumentJson(), edited), "");
}

// The page tells the live share what viewers see change: commits and what is hidden, not selection locks.
TEST_F(EditorPageFilesTest, CommitsAndHidingSendLiveSnapshotsLockingDoesNot)
{
    testing::buildRichMap(doc(), 4, 1, 3);
    const std::string station = doc().map.stations.at(0)->id;
    auth.setAccessToken("t");
    page->toggleShareCanvas();
    // Sharing counts as on at once, before the server has answered. The same check after the wait
    // makes sure that the finished start did not switch it off again.
    EXPECT_TRUE(page->sharingCanvas());
    // One frame has to arrive with the start itself. Waiting for it keeps it out of the counts
    // taken in the loop below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.frames().size() == 1 && !page->liveShare().isStarting(); }, 5000));
    // The link is made of the fake server's port and the token from scriptLiveStart.
    EXPECT_EQ(clipboard.text, "http://127.0.0.1:" + std::to_string(QUrl(server.origin()).port()) + "/live/abc");
    EXPECT_TRUE(page->sharingCanvas());

    // One row per kind of change: the text for the failure trace, the change itself and whether
    // viewers should get a frame for it.
    struct Case {
        const char* what;
        std::function<void()> change;
        bool sends;
    };
    const Case cases[] = {
        {"a commit", [&] { rename(0, "Shared"); }, true},
        {"hiding a station", [&] { doc().geometry.toggleStationVisibility(station); }, true},
        {"locking a station against selection", [&] { doc().geometry.toggleStationSelectionLock(station); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted anew for each row, so that a row is judged by its own frames and not by those of
        // the rows before it.
        const qsizetype sent = server.frames().size();
        c.change();
        // Stops one millisecond short of the delay and gives a frame sent too early 30 ms of real
        // time to arrive. The single millisecond after that completes the delay, so the check pins
        // the exact moment: nothing at delay - 1, one frame at delay.
        clock.advance(LiveShare::kSnapshotDelayMillis - 1);
        QTest::qWait(30);
        EXPECT_EQ(server.frames().size(), sent);
        clock.advance(1);
        if (c.sends) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.frames().size() == sent + 1; }, 5000));
        } else {
            // The absence of a frame cannot be polled for, so this waits a fixed time and then
            // compares the count.
            QTest::qWait(100);
            EXPECT_EQ(server.frames().size(), sent);
        }
    }
    page->toggleShareCanvas();
    EXPECT_FALSE(page->sharingCanvas());
}

// While a map is read the window shows it: the file dialog is gone, a card with the file's name, a running
// bar and Cancel covers the page, and the cursor is busy. Cancel keeps the map that was open.
TEST_F(EditorPageFilesTest, OpeningShowsProgressAndCancelKeepsTheMap)
{
    const std::string path = dir.filePath("large.vel").toStdString();
    vel::testing::writeFileBytes(QString::fromStdString(path),
                                 SaveFileCodec::encodeJson(bench::generateMapEnvelope(bench::MapSize::Large)));
    test::showWindow(root, {1280, 800});
    testing::buildRichMap(doc(), 2, 1, 3);
    rename(0, "Still here");
    doc().markSaved(); // nothing to ask about first
    test::settle();
    // The page without the card, to compare with the grab taken while the card is up.
    const QImage before = root.grab().toImage();

    // Cancel has to come first: that round expects the renamed map and no path, and the second
    // round replaces both.
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "let it open");
        dialogs.openAnswers.push_back(path);
        runMenu("File", "Open");
        // Looked up right after the menu call, with no event loop in between, so the card has to
        // be up by the time Open returns.
        auto* bar = root.findChild<LinearProgressIndicator*>();
        ASSERT_TRUE(bar);
        ASSERT_TRUE(DialogRoute::of(bar));
        ASSERT_TRUE(QGuiApplication::overrideCursor());
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
        Button* cancelButton = nullptr;
        // A button counts if it sits in the same dialog as the bar, so a Cancel elsewhere in the
        // window is not taken by mistake.
        for (Button* b : root.findChildren<Button*>())
            if (buttonText(b) == "Cancel" && DialogRoute::of(b) == DialogRoute::of(bar))
                cancelButton = b;
        ASSERT_TRUE(cancelButton);
        if (cancel) {
            // The card's middle is drawn over the page once it has faded in.
            clock.advance(DialogRoute::kTransitionMillis + 50);
            const QImage shown = root.grab().toImage();
            const QPoint middle = bar->mapTo(&root, bar->rect().center());
            EXPECT_NE(shown.pixel(middle), before.pixel(middle));
            test::click(*cancelButton, cancelButton->rect().center());
        }
        waitForOpen();
        // Read before the loop below moves the clock. Any later and the delayed indexing might
        // already have started, and the value would say nothing about the first frame.
        const bool indexedAtOnce = page->canvasState().hoverIndexIsCurrent();
        // The card fades out on the fake clock, so each poll moves it 50 ms until the bar is gone
        // from the widget tree.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            clock.advance(50);
            return !root.findChild<LinearProgressIndicator*>();
        }, 3000)) << "the card goes";
        EXPECT_FALSE(QGuiApplication::overrideCursor());
        if (cancel) {
            EXPECT_EQ(doc().map.stations.at(0)->name, "Still here");
            EXPECT_EQ(page->currentPath(), std::nullopt);
        } else {
            EXPECT_EQ(page->currentPath(), QString::fromStdString(path));
            // Soon after the map is in, its hover is indexed on a worker without a pointer move, so the
            // first move over it finds the index ready and nothing waited for it.
            EXPECT_FALSE(indexedAtOnce) << "the first frame goes first";
            clock.advance(EditorCoreState::kHoverPrewarmDelayMillis);
            // Nothing is processed between the advance and this check, so an index built right
            // inside the advance would be caught here. The wait that follows lets the worker
            // finish.
            EXPECT_FALSE(page->canvasState().hoverIndexIsCurrent()) << "built off the UI thread";
            EXPECT_TRUE(QTest::qWaitFor([&] { return page->canvasState().hoverIndexIsCurrent(); }, 10000));
        }
    }
}

// The large generated map opened through File ▸ Open and fitted: the header names the file, the canvas
// shows the network. The grab is saved for a look.
TEST_F(EditorPageFilesTest, AnOpenedMapIsDrawnUnderItsFileName)
{
    installProgramPainterHooks();
    const std::string path = dir.filePath("large.vel").toStdString();
    {
        // The inner scope closes the file, so its bytes are written out before Open reads it.
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string bytes = SaveFileCodec::encodeJson(bench::generateMapEnvelope(bench::MapSize::Large));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    test::showWindow(root, {1280, 800});
    // The grid shader loads on its own time. Without this wait the grab could be taken before the
    // grid can be drawn.
    ASSERT_TRUE(QTest::qWaitFor([] { return gridShaderStatus() == GridShaderStatus::loaded; }, 10000));
    dialogs.openAnswers.push_back(path);
    runMenu("File", "Open");
    waitForOpen();
    // The fit of the heads-up display (the View menu has no entry for it).
    page->commands().fitCanvasToScreen();
    // Drives the fit's animation by hand with made-up frame times 16'000 apart: 10'000'000'000,
    // then 10'000'016'000 and so on. The limit of 2000 frames ends the loop even if the canvas
    // goes on asking for more.
    for (int i = 0; i < 2000 && page->canvasState().wantsFrames(); ++i)
        page->canvasState().onFrame(static_cast<std::int64_t>(i) * 16'000 + 10'000'000'000);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        clock.advance(50);
        return !page->canvasState().viewportInteractionActive();
    }, 2000));
    test::settle();

    auto* header = qobject_cast<WindowHeader*>(page->header());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->fileTitle(), "large.vel");
    const QImage grab = root.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Placed in the system's temporary directory and not in dir, which is deleted with the
    // fixture, so the picture is still there after the run.
    const QString grabs = QDir::tempPath() + "/velloria-grabs";
    QDir().mkpath(grabs);
    EXPECT_TRUE(grab.save(grabs + "/editor_opened_large_map.png"));
    // Line and station ink: pixels far lighter than the paper (grid, watermark and chrome never are).
    const QRgb paper = app->settings().canvasColorScheme()[ColourRole::canvasPaper];
    // The grab covers the whole root, so the canvas rectangle is mapped into root's coordinates
    // before its pixels are read.
    const QRect view(page->canvas()->mapTo(&root, QPoint()), page->canvas()->size());
    int ink = 0, seen = 0;
    // Every second pixel in both directions is sampled, about a quarter of the canvas.
    for (int y = view.top(); y <= view.bottom(); y += 2) {
        for (int x = view.left(); x <= view.right(); x += 2) {
            ++seen;
            // The difference is signed, so pixels darker than the paper give a negative value and
            // do not count. With a paper of grey 30, for example, a pixel counts from grey 91 up.
            if (qGray(grab.pixel(x, y)) - qGray(paper) > 60)
                ++ink;
        }
    }
    // More than one sample in a hundred has to be ink. A canvas filling the whole 1280 by 800
    // would give 640 × 400 = 256,000 samples and need more than 2,560.
    EXPECT_GT(ink, seen / 100);
}

TEST_F(EditorPageFilesTest, ACommitSchedulesTheDraftAndTheDisposedPageWritesIt)
{
    // Copied while the page is alive, because the last part of the test looks for the draft after
    // the page has gone.
    const std::string key = page->files().docRecoveryKey();
    // rfind with position 0 can match at the very start alone, so this tests for the prefix "doc".
    EXPECT_EQ(key.rfind("doc", 0), 0u);
    testing::buildRichMap(doc(), 3, 1, 3);
    rename(0, "First");
    // One millisecond before the delay is up neither draft file may exist. The next millisecond
    // makes the draft due, and the wait after it covers the write itself.
    clock.advance(EditorFiles::kDraftDelayMillis - 1);
    drainUiTasks();
    EXPECT_EQ(draftNames(key), (std::vector<std::string>{"", ""}));
    clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        drainUiTasks();
        return draftHolds(key, "First");
    }, 5000));

    // A page that goes 3 s after a commit writes the draft at once.
    rename(0, "Second");
    clock.advance(3000);
    // The clock stays still from here on, so the draft has to come from the page's removal and not
    // from its timer. page must not be used after this line.
    root.setPage(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        drainUiTasks();
        return draftHolds(key, "Second");
    }, 5000));
}

TEST_F(EditorPageFilesTest, ClosingTheWindowWithUnsavedChangesAsksFirst)
{
    {
        // A clean map closes at once.
        FramelessWindowHost host(&root, clock);
        // The block ends this pair before another is set up on the same root. The listener is
        // declared after the host it refers to, so it is destroyed first.
        WindowPersistenceListener listener(host, clock);
        test::showWindow(root, {1280, 800});
        root.close();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            drainUiTasks();
            return !root.isVisible();
        }, 5000));
    }
    FramelessWindowHost host(&root, clock);
    WindowPersistenceListener listener(host, clock);
    test::showWindow(root, {1280, 800});

    testing::buildRichMap(doc(), 2, 1, 3);
    rename(0, "unsaved"); // an untitled map with a change
    // Collects the question's buttons that are visible in this window, from left to right.
    // findChildren follows the widget tree, so without the sort the comparison of the texts would
    // depend on the order of creation.
    const auto buttons = [&] {
        QList<Button*> shown;
        for (Button* b : root.findChildren<Button*>())
            if (b->isVisibleTo(&root) && b->parentWidget() && b->window() == &root &&
                (buttonText(b) == "Cancel" || buttonText(b) == "Close without saving" || buttonText(b) == "Save"))
                shown.push_back(b);
        std::sort(shown.begin(), shown.end(), [&](Button* a, Button* b) {
            return a->mapTo(&root, QPoint()).x() < b->mapTo(&root, QPoint()).x();
        });
        return shown;
    };
    // Returns straight after the click, since the click can change the set of buttons being
    // walked. FAIL leaves just this lambda, and the test itself goes on.
    const auto press = [&](const char* label) {
        for (Button* b : buttons())
            if (buttonText(b) == label) {
                test::click(*b, b->rect().center());
                return;
            }
        FAIL() << label;
    };
    root.close();
    // The question comes up on the fake clock, so each poll advances it. Waiting for all three
    // buttons avoids pressing one in a half-built dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        clock.advance(50);
        return buttons().size() == 3;
    }, 5000));
    QStringList texts;
    for (Button* b : buttons())
        texts.push_back(buttonText(b));
    EXPECT_EQ(texts, (QStringList{"Cancel", "Close without saving", "Save"}));
    bool titled = false, asked = false;
    for (TextLabel* label : root.findChildren<TextLabel*>()) {
        titled = titled || (label->isVisibleTo(&root) && label->text() == "Unsaved changes");
        asked = asked || (label->isVisibleTo(&root) && label->text() == "\"Untitled map\" has changes you haven't saved yet.");
    }
    EXPECT_TRUE(titled);
    EXPECT_TRUE(asked);

    // Cancel keeps the window.
    press("Cancel");
    clock.advance(500);
    test::settle();
    EXPECT_TRUE(root.isVisible());
    EXPECT_TRUE(buttons().empty());

    // Save with the Save As dialog cancelled keeps it too.
    root.close();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        clock.advance(50);
        return buttons().size() == 3;
    }, 5000));
    // An untitled map has no path, so Save asks for one. No save answer is queued, and the stub
    // treats that as a cancelled dialog.
    press("Save");
    clock.advance(500);
    test::settle();
    EXPECT_EQ(dialogs.saveCount, 1);
    EXPECT_TRUE(root.isVisible());

    // Close without saving: the draft is flushed, then the window goes.
    root.close();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        clock.advance(50);
        return buttons().size() == 3;
    }, 5000));
    press("Close without saving");
    // Two things have to move on: queued tasks, for the flush of the draft, and the fake clock.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        drainUiTasks();
        clock.advance(10);
        return !root.isVisible();
    }, 5000));
    // Closing hides root but leaves the page in place, so its key can still be read here.
    EXPECT_TRUE(draftHolds(page->files().docRecoveryKey(), "unsaved"));
}

// Canvas settings are saved with the map but never recorded in the history: changing one still marks the
// map unsaved, asks before closing, schedules a draft, and a save clears the mark.
TEST_F(EditorPageFilesTest, CanvasSettingsMarkTheMapUnsavedUntilSaved)
{
    FramelessWindowHost host(&root, clock);
    WindowPersistenceListener listener(host, clock);
    test::showWindow(root, {1280, 800});
    page->closeSplash();
    clock.advance(1000);
    test::settle();
    ASSERT_FALSE(page->hasUnsavedChanges());
    const auto* header = qobject_cast<WindowHeader*>(page->header());
    ASSERT_TRUE(header);

    runMenu("Edit", "Canvas Settings");
    clock.advance(500);
    test::settle();
    auto* content = root.findChild<CanvasSettingsContent*>();
    ASSERT_TRUE(content);
    QLineEdit* width = content->widthField()->field()->lineEdit();
    ASSERT_TRUE(width);
    width->setFocus();
    // Selects the old number so that the typed digits replace it instead of being added to it.
    width->selectAll();
    QTest::keyClicks(width, "1234");
    QTest::keyClick(width, Qt::Key_Return);
    test::settle();
    // The field is given 1234 but the document ends up with 1000, so what is stored differs from
    // what was typed. The draft check below looks for 1000 for the same reason.
    EXPECT_EQ(doc().canvas.canvasWidth(), 1000);
    EXPECT_TRUE(page->hasUnsavedChanges());
    // The change marks the map unsaved while the undo history stays empty, so the unsaved mark
    // cannot be derived from the history alone.
    EXPECT_FALSE(doc().engine.canUndo());

    // The draft follows as after a commit.
    const std::string key = page->files().docRecoveryKey();
    clock.advance(EditorFiles::kDraftDelayMillis);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        drainUiTasks();
        const std::string bytes = testing::readFileBytes(QDir(*blobLocationLabel()).filePath(
            QString::fromStdString(SessionRecoveryStore::generationFileName(key, 1))));
        // The emptiness check comes first, so that a file not yet written is polled again instead
        // of being parsed. Generation 1 is enough here, as this is the first draft the test waits
        // for.
        return !bytes.empty() &&
               json::parse(SaveFileCodec::decodeToJsonString(bytes))["document"]["canvasWidth"].asInt() == 1000;
    }, 5000));

    // Closing asks; Save (to a chosen file) clears the mark and lets the window go.
    dialogs.saveAnswers.push_back(dir.filePath("canvas.vel").toStdString());
    root.close();
    bool asked = false;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        clock.advance(50);
        for (TextLabel* label : root.findChildren<TextLabel*>())
            asked = asked || (label->isVisibleTo(&root) && label->text() == "Unsaved changes");
        return asked;
    }, 5000));
    Button* save = nullptr;
    // Requiring a dialog around the button keeps any Save button outside the question from being
    // picked.
    for (Button* b : root.findChildren<Button*>())
        if (b->isVisibleTo(&root) && buttonText(b) == "Save" && DialogRoute::of(b))
            save = b;
    ASSERT_TRUE(save);
    test::click(*save, save->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        drainUiTasks();
        clock.advance(10);
        return !doc().hasUnsavedChanges();
    }, 5000));
    EXPECT_EQ(dialogs.saveCount, 1);
}

TEST_F(EditorPageFilesTest, ExitFlushesTheDraftThenQuits)
{
    testing::buildRichMap(doc(), 5, 1, 3);
    rename(0, "Before exit");
    doc().markSaved(); // nothing to ask about
    page->exitApp();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        drainUiTasks();
        return quits == 1;
    }, 5000));
    // Checked as soon as the quit is counted, with no further wait, so the draft must already be
    // on disk by then. It is written even though the map was marked saved.
    EXPECT_TRUE(draftHolds(page->files().docRecoveryKey(), "Before exit"));
}

// Whatever replaces the map or ends the program asks first when the map has unsaved changes, with the
// question the window's close button asks: Cancel keeps everything, a save that fails keeps everything,
// Close without saving and a good save go on.
TEST_F(EditorPageFilesTest, NothingUnsavedIsDroppedWithoutAQuestion)
{
    test::showWindow(root, {1280, 800});
    const std::string other = writeMap("other.vel", 11);
    // Builds the map again with the arguments writeMap uses (seed 11, then 2 and 5), so this is
    // the name to expect once other.vel or the last session is open.
    const std::string otherName = [&] {
        EditorDocument source;
        testing::buildRichMap(source, 11, 2, 5);
        return source.map.stations.at(0)->name;
    }();
    // A last session to recover: another map (work dropped in an earlier round becomes the last session).
    ASSERT_TRUE(blobLocationLabel());
    // Puts a last session file where the page looks for one. It runs right before each recovery,
    // because a round that drops work replaces the file with the map it dropped.
    const auto writeLastSession = [&] {
        QFile last(QDir(*blobLocationLabel()).filePath(SessionRecoveryStore::kLastSessionFileName));
        ASSERT_TRUE(last.open(QIODevice::WriteOnly));
        EditorDocument source;
        testing::buildRichMap(source, 11, 2, 5);
        const std::string bytes = SaveFileCodec::encodeJson(source.buildMapJson());
        last.write(bytes.data(), static_cast<qint64>(bytes.size()));
    };
    // Returns null while no dialog shows such a button, so it serves both as the condition of the
    // wait and as the way to find the button to click.
    const auto questionButton = [&](const char* label) -> Button* {
        for (Button* b : root.findChildren<Button*>())
            if (b->isVisibleTo(&root) && buttonText(b) == label && DialogRoute::of(b))
                return b;
        return nullptr;
    };

    enum class Act { newMap, open, recent, recover, exit };
    enum class Answer { cancel, discard, save, saveFails };
    int round = 0;
    // Each of the five acts meets each of the four answers, twenty rounds in all on one page, so
    // every round has to set up its own starting state.
    for (Act act : {Act::newMap, Act::open, Act::recent, Act::recover, Act::exit}) {
        for (Answer answer : {Answer::cancel, Answer::discard, Answer::save, Answer::saveFails}) {
            SCOPED_TRACE("act " + std::to_string(static_cast<int>(act)) + ", answer " +
                         std::to_string(static_cast<int>(answer)));
            // Called on the files object directly, which replaces the map without a question even
            // when the last round left unsaved work. The page's own commands would ask.
            page->files().newMap(); // a clean start, whatever the last round left
            ASSERT_FALSE(page->hasUnsavedChanges());
            testing::buildRichMap(doc(), 2, 1, 3);
            rename(0, "unsaved");
            ASSERT_TRUE(page->hasUnsavedChanges());
            const int quitsBefore = quits;
            const int opensBefore = dialogs.openCount;
            // A new name for each round (saved-1.vel, saved-2.vel and so on), so that finding the
            // file proves that this round wrote it.
            const std::string savedTo = dir.filePath(QString("saved-%1.vel").arg(++round)).toStdString();
            // Answers a round did not use, such as the open answer after Cancel, would otherwise
            // be taken by a later round.
            dialogs.openAnswers.clear();
            dialogs.openAnswers.push_back(other);
            dialogs.saveAnswers.clear();
            // The saveFails rounds leave the queue empty: they press the same Save button, but the
            // Save As dialog gives no path.
            if (answer == Answer::save)
                dialogs.saveAnswers.push_back(savedTo);

            // Work still queued from the round before runs now, so that it cannot overwrite the
            // last session file written next.
            drainUiTasks();
            if (act == Act::recover)
                writeLastSession();
            switch (act) {
            // The new map goes through the real shortcut on the canvas, while the other acts call
            // the page directly.
            case Act::newMap: QTest::keyClick(page->canvas(), Qt::Key_N, Qt::ControlModifier); break;
            case Act::open: page->openMap(); break;
            case Act::recent: page->openRecent(QString::fromStdString(other)); break;
            case Act::recover: page->recoverLastSession(); break;
            case Act::exit: page->exitApp(); break;
            }
            // Checked right after the act and before any wait, so an act that went ahead and asked
            // later would be caught. The dialog count does the same for the file choice, which has
            // to come after the question.
            EXPECT_EQ(doc().map.stations.at(0)->name, "unsaved") << "changed before the question was answered";
            EXPECT_EQ(dialogs.openCount, opensBefore) << "the file was chosen before the question was answered";
            const char* label = answer == Answer::cancel ? "Cancel"
                                : answer == Answer::discard ? "Close without saving"
                                                            : "Save";
            ASSERT_TRUE(QTest::qWaitFor([&] {
                clock.advance(50);
                return questionButton(label) != nullptr;
            }, 5000)) << "no question";
            if (act == Act::newMap && answer == Answer::cancel) {
                page->closeSplash();
                QTest::qWait(static_cast<int>(DialogRoute::kTransitionMillis) + 250);
                const QString grabs = QDir::tempPath() + "/velloria-grabs";
                QDir().mkpath(grabs);
                root.grab().save(grabs + "/unsaved_question_after_ctrl_n.png");
            }
            Button* pressed = questionButton(label);
            test::click(*pressed, pressed->rect().center());
            // Cancel and a failed save must leave everything alone. For those rounds the wait
            // below has a condition that stays false, so it runs its full 300 ms and gives an
            // unwanted change time to show. Its result is dropped because the checks after it
            // decide.
            const bool goesOn = answer == Answer::discard || answer == Answer::save;
            (void)QTest::qWaitFor([&] {
                clock.advance(50);
                drainUiTasks();
                // Exit leaves the map in place, so it is recognised by the quit count. The other
                // acts are done when the map is empty or its first station has another name;
                // emptiness is tested first because at(0) needs a station.
                return goesOn ? (act == Act::exit ? quits > quitsBefore : doc().map.stations.empty() || doc().map.stations.at(0)->name != "unsaved")
                              : false;
            }, goesOn ? 5000 : 300);

            // The file may exist in the save rounds and in no others, so this also catches a save
            // made on Cancel or on Close without saving.
            EXPECT_EQ(QFileInfo::exists(QString::fromStdString(savedTo)), answer == Answer::save);
            // Compares the exact count, so quitting twice fails as well as quitting in a round
            // that should have stayed.
            EXPECT_EQ(quits, quitsBefore + (goesOn && act == Act::exit ? 1 : 0));
            if (!goesOn) {
                EXPECT_EQ(doc().map.stations.at(0)->name, "unsaved");
                EXPECT_TRUE(page->hasUnsavedChanges());
                continue;
            }
            switch (act) {
            case Act::newMap: EXPECT_TRUE(doc().map.stations.empty()); break;
            case Act::open:
            case Act::recent:
            case Act::recover:
                ASSERT_FALSE(doc().map.stations.empty());
                EXPECT_EQ(doc().map.stations.at(0)->name, otherName);
                break;
            // Quitting is just counted here, so the page lives on and its map must be the one from
            // before the exit.
            case Act::exit: EXPECT_EQ(doc().map.stations.at(0)->name, "unsaved"); break;
            }
        }
    }
}

} // namespace
} // namespace vel
