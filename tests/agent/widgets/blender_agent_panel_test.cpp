// The start layout's agent panel in the running program at "/": reached as the sidebar's fifth tab and
// kept across tab changes, its header, menu and rename pane, images pasted and picked, what a running
// turn turns off, thumbnails decoded once, Retry only where a retry runs, and the debug copy's timing.

#include "agent/agent_controller.h"
#include "agent/agent_thread_store.h"
#include "agent/widgets/agent_message_list.h"
#include "agent/encoded_image.h"
#include "agent/widgets/blender_agent_panel.h"
#include "backend/auth_provider.h"
#include "core/debug_log.h"
#include "editor_shared/editor_page_fixture.h"
#include "history/editor_document.h"
#include "json/write.h"
#include "pages/blender/blender_editor.h"
#include "platform/clipboard_port.h"
#include "strale_ui/button.h"
#include "strale_ui/menu.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"
#include "strale_ui/tooltip.h"
#include "support/fake_backend.h"
#include "strale_ui/pane_dialog.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;
using Tab = BlenderWorkspace::Tab;

constexpr const char* kCompletions = "/api/v1/agent/completions";

// A solid fill lets the tests recognise the image later by sampling a single pixel of its
// thumbnail.
std::string encoded(QSize size, const char* format, QColor fill)
{
    return test::encodedImage(size, format, fill).toStdString();
}

void saveGrab(QWidget& window, const char* name)
{
    QDir().mkpath(QStringLiteral("/work/notes/grabs"));
    window.grab().save(QStringLiteral("/work/notes/grabs/%1.png").arg(QLatin1String(name)));
}

// Matches on the first label found inside a button, and the text must be equal, not just
// contained. Gives null when no button under the root matches.
Button* buttonLabelled(QWidget* root, const QString& text)
{
    for (Button* button : root->findChildren<Button*>())
        if (auto* label = button->findChild<TextLabel*>(); label && label->text() == text)
            return button;
    return nullptr;
}

// Runs the whole program against a fake backend and clipboard and opens the agent tab by clicking
// it, so the panel under test is the one the workspace itself makes.
struct BlenderAgentPanelTest : ::testing::Test {
    FakeBackend backend;
    FakeClipboard clipboard;
    std::unique_ptr<test::EditorPageFixture> f;
    BlenderWorkspace* workspace = nullptr;
    BlenderAgentPanel* panel = nullptr;

    void SetUp() override
    {
        // Must come before the page is built, since the program would otherwise start with threads
        // left by an earlier test.
        AgentThreadStore::reset();
        f = std::make_unique<test::EditorPageFixture>(QSize(1600, 1000), "/", backend.endpoints(), false, &clipboard);
        // The splash lies over the editor at the start and has to be gone before the tab can be
        // clicked.
        ASSERT_TRUE(f->showPastSplash({400, 400}));
        f->auth.setAccessToken("T");
        workspace = f->root.findChild<BlenderWorkspace*>();
        ASSERT_TRUE(workspace);
        // The panel is asked for after this click, once the tab has been opened and the layout has
        // settled.
        test::click(*workspace->tabButton(Tab::agent), workspace->tabButton(Tab::agent)->rect().center());
        test::settle();
        // The cast gives null for a panel of another type, so the assertion below also checks
        // which panel the tab holds.
        panel = qobject_cast<BlenderAgentPanel*>(workspace->panel(Tab::agent));
        ASSERT_TRUE(panel);
        ASSERT_TRUE(panel->isVisible());
    }
    // The program is taken down first, while the backend and clipboard it was given still exist.
    void TearDown() override { f.reset(); }

    AgentController& agent() const { return f->app->agent(); }
    // The page asks the backend for other things too (notices).
    std::size_t completions() const
    {
        return static_cast<std::size_t>(std::count_if(backend.requests().begin(), backend.requests().end(),
                                                       [](const auto& r) { return r.path == QLatin1String(kCompletions); }));
    }
    void settle() const
    {
        // The wait lets timers and backend replies through, and the second step then lets the
        // widgets take in what arrived.
        QTest::qWait(40);
        test::settle();
    }
    void press(QWidget& widget) const { test::click(widget, widget.rect().center()); }
    void typeAndEnter(const QString& text) const
    {
        QWidget* editor = panel->input().editor();
        editor->setFocus();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    }
    void leaveTooltip() const
    {
        // Moves the pointer to a spot away from the buttons, so the open tooltip closes and the
        // next button starts from a fresh hover.
        test::moveTo(*workspace->tabStrip(), {2, 300});
        test::settle();
    }
};

TEST_F(BlenderAgentPanelTest, TheAgentTabIsMadeOnceAndKeepsTextImagesAndScroll)
{
    EXPECT_EQ(panel->shownTitle(), AgentThread::kUntitled);
    EXPECT_EQ(panel->list().rowCount(), 0u);
    // Two clipboards are in play: images are read through the fake one given to the program, while
    // the field's own paste takes its text from Qt's. Both are filled so that one Ctrl+V has to
    // serve both.
    clipboard.images = {{ClipboardImageFormat::Png, encoded({200, 100}, "PNG", QColor(220, 30, 30))}};
    QGuiApplication::clipboard()->setText(QStringLiteral(" and more"));
    QWidget* editor = panel->input().editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("half a thought"));
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    settle();
    // Ctrl+V pastes the text into the field and stages the image.
    EXPECT_EQ(panel->input().text(), QStringLiteral("half a thought and more"));
    ASSERT_EQ(panel->pending().size(), 1u);

    // The staged thumbnail: 46 px, the image covering it, the remove box in its corner.
    const QImage grab = panel->grab().toImage();
    const QRect strip = panel->pendingStrip().geometry();
    // The boxes are given in the strip's coordinates, so they are moved by its position to sample
    // the grab of the whole panel.
    const QRect thumb = BlenderAgentPanel::pendingBox(0, strip.width()).translated(strip.topLeft());
    EXPECT_EQ(thumb.size(), QSize(46, 46));
    // Samples near the bottom left, away from the remove box, where the image's own red must show.
    EXPECT_TRUE(test::near(grab.pixelColor(thumb.left() + 10, thumb.bottom() - 10), QColor(220, 30, 30), 6));
    const QRect remove = BlenderAgentPanel::removeBox(0, strip.width()).translated(strip.topLeft());
    EXPECT_EQ(remove.size(), QSize(15, 15));
    // The same red must not show in the remove box's corner, which proves the box is drawn over
    // the image.
    EXPECT_FALSE(test::near(grab.pixelColor(remove.right() - 1, remove.top() + 1), QColor(220, 30, 30), 40));
    saveGrab(f->root, "agent_blender_staged");

    // Another tab and back: the same panel with what it held.
    for (Tab tab : {Tab::canvas, Tab::lines, Tab::agent}) {
        press(*workspace->tabButton(tab));
        settle();
    }
    // The same pointer shows the panel was kept. A rebuilt one would have lost the text and the
    // staged image.
    EXPECT_EQ(workspace->panel(Tab::agent), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->input().text(), QStringLiteral("half a thought and more"));
    EXPECT_EQ(panel->pending().size(), 1u);

    // The remove box takes the image off again.
    test::click(panel->pendingStrip(), BlenderAgentPanel::removeBox(0, strip.width()).center());
    EXPECT_TRUE(panel->pending().empty());
}

TEST_F(BlenderAgentPanelTest, ImagesComeFromTheClipboardInPasteOrderAndFromPickedFiles)
{
    QTemporaryDir dir;
    // Returns the full path, in the form the file dialog's answer needs. The file is closed, and
    // so flushed, when the lambda ends.
    const auto write = [&](const char* name, const std::string& bytes) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), qint64(bytes.size()));
        return dir.filePath(QString::fromLatin1(name)).toStdString();
    };
    const std::string png = encoded({64, 32}, "PNG", Qt::blue);
    const std::string jpeg = encoded({80, 60}, "JPEG", Qt::green);
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<QString> staged;
        const char* logged;
    };
    // The cases share one panel and staged images pile up, so each is judged by what it adds to
    // the count before it.
    const Case cases[] = {
        {"png and jpeg offered",
         [&] {
             // The JPEG is listed first and yet the PNG is the one staged: a paste takes a single
             // image, chosen by format and not by the order offered.
             clipboard.images = {{ClipboardImageFormat::Jpeg, jpeg}, {ClipboardImageFormat::Png, png}};
             panel->attachFromClipboard();
         },
         {QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray::fromStdString(png).toBase64())},
         nullptr},
        {"no image offered",
         [&] {
             clipboard.images.clear();
             panel->attachFromClipboard();
         },
         {},
         nullptr},
        {"a failing clipboard",
         [&] {
             // Set for this one read and cleared right after, so the later cases are not affected.
             clipboard.failReads = true;
             panel->attachFromClipboard();
             clipboard.failReads = false;
         },
         {},
         "Agent panel: clipboard image paste failed: clipboard read failed"},
        {"picked files",
         [&] {
             // Three files give two images. The upper-case extension is recognised, the file
             // without bytes is skipped with a log line, and skipping it does not stop the others.
             // For "photo" the data must begin with iVBOR, the base64 of a PNG signature, so its
             // bytes are really converted and not just labelled as PNG.
             f->dialogs.filesAnswers.push_back({write("a.PNG", png), write("photo", jpeg), write("empty.png", "")});
             panel->attachFromPicker();
             EXPECT_EQ(f->dialogs.lastExtensions, BlenderAgentPanel::pickerExtensions());
         },
         // The name without "." has no type, so the JPEG goes out as a PNG.
         {QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray::fromStdString(png).toBase64()),
          QStringLiteral("data:image/png;base64,iVBOR")},
         "Agent panel: picked file empty.png had no bytes"},
        {"a cancelled picker", [&] { panel->attachFromPicker(); }, {}, nullptr},
        {"a failing picker",
         [&] {
             f->dialogs.failFilesDialog = true;
             panel->attachFromPicker();
             f->dialogs.failFilesDialog = false;
         },
         {},
         "Agent panel: file picker failed: the dialog could not be shown"},
    };
    EXPECT_EQ(BlenderAgentPanel::pickerExtensions(), (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "gif"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so a line logged by an earlier one can neither satisfy nor
        // spoil this one's check.
        DebugLogCapture log;
        const std::size_t before = panel->pending().size();
        c.act();
        // Asserted, not just expected, because the loop below indexes into the newly staged
        // images.
        ASSERT_EQ(panel->pending().size(), before + c.staged.size());
        for (std::size_t i = 0; i < c.staged.size(); ++i)
            EXPECT_TRUE(panel->pending()[before + i].attachment.dataUrl.startsWith(c.staged[i])) << i;
        // A case without an expected line must log nothing whatsoever, so neither an empty
        // clipboard nor a cancelled picker counts as an error.
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged));
        else
            EXPECT_TRUE(log.lines().empty());
    }
    // Nothing reached the user but the log.
    EXPECT_EQ(agent().messages().size(), 0u);
}

TEST_F(BlenderAgentPanelTest, ARunningTurnTurnsTheControlsOffAndImagesShowOnceDecoded)
{
    // Blank and without an image: nothing is sent.
    typeAndEnter(QStringLiteral("   "));
    settle();
    EXPECT_EQ(completions(), 0u);

    ScriptedReply delayed = ScriptedReply::events({test::sseContent(QStringLiteral("Looking at the **map**"))});
    // Holds the end of the reply back well past the test's waits, so the turn is still running for
    // the checks that follow.
    delayed.pieces.push_back({60'000, test::kSseDone});
    backend.answer("POST", kCompletions, delayed);
    // Staged directly with its bytes and type, without the clipboard or picker, which have a test
    // of their own.
    panel->stage(QByteArray::fromStdString(encoded({300, 200}, "PNG", QColor(20, 160, 60))), QStringLiteral("image/png"));
    press(panel->sendButton());
    // Waits until the reply has text, so the busy checks run in the middle of a streaming turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return agent().messages().size() == 2 && !agent().messages()[1].text.isEmpty(); }, 5000));
    settle();
    // An image alone: its bubble holds the 84-px thumbnail, the model reads the stand-in text.
    EXPECT_TRUE(panel->pending().empty());
    const json::Value& sent = agent().wireForDebug().back();
    // With an image the content is an array of parts instead of a plain string, and the text part
    // comes first.
    ASSERT_TRUE(sent["content"].isArray());
    EXPECT_EQ(sent["content"].asArray()[0]["text"].asString().rfind("(see the attached image)", 0), 0u);
    const QRectF bubble = panel->list().rowBox(0);
    // The 84 pixels of the thumbnail plus 7 of padding above and below.
    EXPECT_GE(bubble.height(), 84 + 14);
    EXPECT_NEAR(bubble.right(), panel->list().width() - 8, 1);
    const QImage shown = panel->list().grab().toImage();
    // Aims at the thumbnail's centre: 10 pixels of side padding or 7 of top padding, then 42, half
    // of 84.
    EXPECT_TRUE(test::near(shown.pixelColor(int(bubble.left() + 10 + 42), int(bubble.top() + 7 + 42)), QColor(20, 160, 60), 6));

    EXPECT_TRUE(agent().busy());
    EXPECT_TRUE(panel->stopButton().isVisible());
    EXPECT_FALSE(panel->sendButton().isVisible());
    for (Button* off : {&panel->newButton(), &panel->renameButton(), &panel->deleteButton(), &panel->attachButton()})
        EXPECT_FALSE(off->isActive());
    // Copying changes nothing in the thread, so it stays available during a turn.
    EXPECT_TRUE(panel->copyButton().isActive());
    EXPECT_FALSE(panel->input().isFieldEnabled());
    EXPECT_FALSE(panel->titleControl().isEnabled());
    // The menu does not open and a staged image stays while busy.
    test::click(panel->titleControl(), panel->titleControl().rect().center());
    EXPECT_FALSE(panel->threadMenu());
    // Staging still works during a turn, but the remove box does not, so the image must be there
    // after the click on it.
    panel->stage(QByteArray::fromStdString(encoded({40, 40}, "PNG", Qt::red)), QStringLiteral("image/png"));
    settle();
    test::click(panel->pendingStrip(), BlenderAgentPanel::removeBox(0, panel->pendingStrip().width()).center());
    EXPECT_EQ(panel->pending().size(), 1u);
    saveGrab(f->root, "agent_blender_streaming");

    // Streamed pieces keep the thumbnail decoded once.
    const std::size_t decoded = panel->list().imagesDecoded();
    // The sent image was decoded once although the bubble has been drawn and the list synced
    // several times since. The red one staged above belongs to the strip and is not counted by the
    // list.
    EXPECT_EQ(decoded, 1u);
    press(panel->stopButton());
    settle();
    EXPECT_FALSE(agent().busy());
    // Stopping adds a message and syncs the list again, which must not decode the image a second
    // time.
    EXPECT_EQ(panel->list().imagesDecoded(), decoded);
    EXPECT_TRUE(panel->sendButton().isVisible());
    EXPECT_TRUE(panel->newButton().isActive());
}

TEST_F(BlenderAgentPanelTest, RetryShowsUnderAFailedTurnOnlyWhereItRuns)
{
    // A failing status from the backend ends the turn as failed, which is one a retry can run
    // again.
    backend.answer("POST", kCompletions, ScriptedReply::text("upstream down", "text/plain", 502));
    typeAndEnter(QStringLiteral("Add a stop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !agent().busy() && agent().lastTurnFailed(); }, 5000));
    settle();
    Button* retry = panel->list().retryButton();
    ASSERT_TRUE(retry);
    ASSERT_TRUE(retry->isVisible());
    // The error is the list's last row, and the Retry button hangs 6 pixels below it, in line with
    // its left edge.
    const QRectF error = panel->list().rowBox(panel->list().rowCount() - 1);
    EXPECT_NEAR(retry->geometry().top() - error.bottom(), 6, 1);
    EXPECT_NEAR(retry->geometry().left(), error.left(), 1);
    // The error bubble's text contrasts with its colour.
    const QColor destructive = toQColor(f->root.theme()->colourScheme()[ColourRole::destructive]);
    // White on a dark error colour, black on a light one, worked out from the theme so the test
    // holds for either.
    const QColor ink = destructive.lightnessF() < 0.5 ? Qt::white : Qt::black;
    const QImage shown = panel->list().grab().toImage();
    int inked = 0;
    for (int x = int(error.left()) + 10; x < int(error.right()) - 10; ++x)
        for (int y = int(error.top()) + 7; y < int(error.bottom()) - 7; ++y)
            if (test::near(shown.pixelColor(x, y), ink, 60))
                ++inked;
    EXPECT_GT(inked, 10);
    saveGrab(f->root, "agent_blender_retry");

    // Must be set before the press, because the retry sends its request straight away.
    backend.answer("POST", kCompletions, ScriptedReply::events({test::sseContent(QStringLiteral("Recovered")), test::kSseDone}));
    press(*retry);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !agent().busy() && agent().messages().back().text == QStringLiteral("Recovered"); }, 5000));
    settle();
    // The failed request and its retry, and no third.
    EXPECT_EQ(completions(), 2u);
    EXPECT_FALSE(retry->isVisible());

    // Signed out, the sign-in line is an error where nothing can be retried.
    f->auth.setAccessToken(std::nullopt);
    typeAndEnter(QStringLiteral("Again"));
    settle();
    EXPECT_TRUE(agent().lastTurnFailed());
    EXPECT_FALSE(retry->isVisible());
}

TEST_F(BlenderAgentPanelTest, SendingFollowsTheEndAgainAfterScrollingAway)
{
    QString longReply;
    // Sixty lines make a single reply taller than the list, so there is room to scroll away from
    // the end.
    for (int i = 0; i < 60; ++i)
        longReply += QStringLiteral("line %1\n").arg(i);
    backend.answer("POST", kCompletions, ScriptedReply::events({test::sseContent(longReply), test::kSseDone}));
    typeAndEnter(QStringLiteral("List the stops"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !agent().busy() && panel->list().rowCount() == 2; }, 5000));
    settle();
    AgentMessageList& list = panel->list();
    ASSERT_GT(list.maxScrollOffset(), 200.0);
    EXPECT_EQ(list.scrollOffset(), list.maxScrollOffset());
    list.scrollTo(0);
    EXPECT_TRUE(list.jumpButtonShown());
    // The jump button sits 8 px from the list's right and bottom edges.
    const QRect jump = list.jumpButton().geometry();
    // QRect's right() is the last pixel inside, one less than left plus width, hence the extra 1:
    // in a list 300 wide, a button whose right() is 291 leaves 300 - 291 - 1 = 8.
    EXPECT_EQ(list.width() - jump.right() - 1, 8);
    EXPECT_EQ(list.height() - jump.bottom() - 1, 8);

    backend.answer("POST", kCompletions, ScriptedReply::events({test::sseContent(QStringLiteral("ok")), test::kSseDone}));
    // The list is at the top at this point. Sending is what turns following on again; a message
    // that merely arrives would leave the offset alone.
    typeAndEnter(QStringLiteral("Thanks"));
    // Two rows from the first turn and two from this one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !agent().busy() && list.rowCount() == 4; }, 5000));
    settle();
    EXPECT_TRUE(list.sticksToBottom());
    EXPECT_FALSE(list.jumpButtonShown());
    EXPECT_EQ(list.scrollOffset(), list.maxScrollOffset());
}

TEST_F(BlenderAgentPanelTest, TheThreadMenuListsTheMapsThreadsAndRenameKeepsATitle)
{
    // Renaming works on a thread without messages, and such a thread is listed in the menu like
    // others.
    agent().renameThread(agent().activeThread().id, QStringLiteral("Older"));
    const QString older = agent().activeThread().id;
    // The short pauses let the clock move on between the changes to the two threads, so their
    // times differ.
    QTest::qWait(5);
    agent().newThread();
    agent().renameThread(agent().activeThread().id, QStringLiteral("Newer"));
    QTest::qWait(5);
    // Going back to the older thread must not move it up: the menu is still expected to list
    // "Newer" above it.
    agent().switchThread(older);
    settle();
    EXPECT_EQ(panel->shownTitle(), QStringLiteral("Older"));

    press(panel->titleControl());
    test::settle();
    ASSERT_TRUE(panel->threadMenu());
    auto* menu = panel->threadMenu()->findChild<MenuGroup*>();
    ASSERT_TRUE(menu);
    struct Row {
        QString label;
        std::string leading;
    };
    std::vector<Row> rows;
    // An entry without a button is the divider. It is written as a dash so that the rows can be
    // compared as one list.
    for (MenuEntry* entry : menu->entries())
        rows.push_back(entry->item().button() ? Row{entry->item().button()->label, entry->item().button()->leading}
                                              : Row{QStringLiteral("—"), {}});
    // The first row starts a new thread and carries a plus, and the check marks the thread now
    // shown. The other thread has no leading icon.
    const std::vector<Row> expected = {{AgentThread::kUntitled, "plus"}, {QStringLiteral("—"), {}},
                                       {QStringLiteral("Newer"), {}}, {QStringLiteral("Older"), "check"}};
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].label, expected[i].label) << i;
        EXPECT_EQ(rows[i].leading, expected[i].leading) << i;
    }
    // Picking a thread switches to it.
    MenuEntry* newer = menu->entries()[2];
    test::click(*newer, newer->rect().center());
    settle();
    EXPECT_EQ(panel->shownTitle(), QStringLiteral("Newer"));

    // Rename: the field focused with the title; cleared and saved, the title stays; Enter saves.
    const auto openRename = [&]() -> PaneRoute* {
        press(panel->renameButton());
        // Gives the pane time to finish opening before its field is looked up and its focus
        // checked.
        QTest::qWait(250);
        test::settle();
        return panel->renamePane();
    };
    PaneRoute* pane = openRename();
    ASSERT_TRUE(pane);
    auto* field = pane->findChild<TextField*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("Newer"));
    EXPECT_TRUE(field->editor()->hasFocus());
    // The controller's renameThread turns a blank title into kUntitled, so the pane has to hold an
    // emptied field back for "Newer" to survive.
    field->setText(QString());
    press(*buttonLabelled(pane, QStringLiteral("Save")));
    QTest::qWait(250);
    settle();
    EXPECT_EQ(agent().activeThread().title, QStringLiteral("Newer"));

    pane = openRename();
    ASSERT_TRUE(pane);
    // Looked up again, because the earlier field belonged to the pane that has closed.
    field = pane->findChild<TextField*>();
    // The field opens with the current title, so it is emptied first; otherwise the typed keys
    // would be added to "Newer".
    field->setText(QString());
    QTest::keyClicks(field->editor(), QStringLiteral("  Harbour line "));
    QTest::keyClick(field->editor(), Qt::Key_Return);
    QTest::qWait(250);
    settle();
    // Outer spaces are trimmed on the way, and the Enter key saves just as the button does.
    EXPECT_EQ(agent().activeThread().title, QStringLiteral("Harbour line"));
    EXPECT_EQ(panel->shownTitle(), QStringLiteral("Harbour line"));
}

TEST_F(BlenderAgentPanelTest, HeaderButtonsShowTheirTooltipsAndCopyTheIndentedWire)
{
    const std::pair<Button*, QString> tips[] = {
        {&panel->newButton(), QStringLiteral("New thread")},
        {&panel->renameButton(), QStringLiteral("Rename thread")},
        {&panel->copyButton(), QStringLiteral("Copy thread as JSON (debug)")},
        {&panel->deleteButton(), QStringLiteral("Delete thread")},
        {&panel->attachButton(), QStringLiteral("Attach an image")},
    };
    for (const auto& [button, text] : tips) {
        EXPECT_EQ(test::restingTooltipText(*button), text);
        // Without leaving the button, the tooltip still open could be taken for the next one's.
        leaveTooltip();
    }
    backend.answer("POST", kCompletions, ScriptedReply::events({test::sseContent(QStringLiteral("Done")), test::kSseDone}));
    typeAndEnter(QStringLiteral("Add a stop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !agent().busy() && agent().messages().size() == 2; }, 5000));
    press(panel->copyButton());
    EXPECT_TRUE(panel->copied());
    // The tooltip changes its text while the copy is being confirmed, so this has to be read soon
    // after the press.
    EXPECT_EQ(test::restingTooltipText(panel->copyButton()), QStringLiteral("Copied!"));
    ASSERT_TRUE(clipboard.text);
    // The clipboard must hold the messages as sent to the model, as one indented array, and not
    // the shorter texts the bubbles show.
    EXPECT_EQ(*clipboard.text, json::writeIndented(json::Value::array(agent().wireForDebug())));
    // Pins the start literally: an indent of two spaces, the system message first, and role before
    // content. The comparison above could not catch a change in the writer itself.
    EXPECT_EQ(clipboard.text->rfind("[\n  {\n    \"role\": \"system\",\n    \"content\": ", 0), 0u);
}

// The copy's confirmation on a clock of its own: it lasts 1,200 ms from the later of two copies.
TEST(BlenderAgentPanelCopy, TheConfirmationLastsFromTheLaterCopy)
{
    FakeBackend backend;
    EditorDocument document;
    AuthProvider auth;
    AgentController controller(document.map, document.geometry, document.selection, document.engine, document.canvas,
                               auth, backend.origin());
    FakeClipboard clipboard;
    FakeFileDialogs dialogs;
    // Time moves only when the test advances it, so the limit can be checked to the millisecond
    // without waiting.
    FakeClock clock;
    auto themeData = test::makeTheme();
    StraleTheme theme(themeData);
    // Owned by the theme after setChild. The theme is declared after the controller, clipboard,
    // dialogs and clock, so at the end of the test the panel goes before the things it was given.
    auto* panel = new BlenderAgentPanel(controller, {clipboard, dialogs, clock, clock});
    theme.setChild(panel);
    theme.resize(320, 600);
    struct Step {
        bool copy;
        std::int64_t advance;
        bool copied;
    };
    // Copies happen at 0 and 600. After 1,100 more the time is 1,700, past the first copy's 1,200
    // but within the second's, so the first copy's end must not clear the confirmation. Another 99
    // makes 1,199 since the second copy, still shown; 2 more make 1,201, and it is gone.
    const Step steps[] = {{true, 600, true}, {true, 1100, true}, {false, 99, true}, {false, 2, false}};
    for (const Step& step : steps) {
        // The copy comes before the clock moves, so the step's advance counts from it.
        if (step.copy)
            panel->copyDebugJson();
        clock.advance(step.advance);
        EXPECT_EQ(panel->copied(), step.copied) << step.advance;
        EXPECT_EQ(panel->copyTooltip(), step.copied ? QStringLiteral("Copied!") : QStringLiteral("Copy thread as JSON (debug)"));
    }
    // Each of the two copies writes to the clipboard, even though the second came while the first
    // was still being confirmed.
    EXPECT_EQ(clipboard.writeCount, 2);
}

} // namespace
} // namespace vel
