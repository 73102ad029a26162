/*
 * Runs the editor's close question and its toast sink in a kit window, checking both what is shown
 * and what the caller gets back. The dialog is asked three times on one page, and a fake clock
 * moves its timed steps, so each round advances the clock and then settles the events. Toasts go
 * through a process-wide queue that outlives the window, so that test measures growth from a
 * baseline and removes its own entry afterwards.
 */
#include "editor_shared/kit_editor_notices.h"

#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/overlay.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "strale_ui/toast.h"

#include <QDir>

#include <gtest/gtest.h>

namespace vel {
namespace {

// The editor's close question in a real window: the kit's alert dialog with the three buttons in order,
// Save primary, the press of each answering its choice, and a press outside answering nothing.
TEST(KitCloseDialog, ShowsTheQuestionAndAnswersThePressedButton)
{
    FakeClock clock;
    const auto theme = test::makeTheme(AppColorScheme::zinc, true);
    StraleApp app(theme);
    auto* page = new QWidget;
    // A known plain background: the dimming check further down compares a corner pixel with white.
    test::fillBackground(*page, Qt::white);
    app.setPage(page);
    test::showWindow(app, {800, 500});
    KitCloseDialog dialog(page, &clock, &clock);

    // In the order of the buttons from left to right, so one index picks both the button and its
    // expected answer.
    const CloseChoice choices[] = {CloseChoice::cancel, CloseChoice::discard, CloseChoice::save};
    for (std::size_t pressed = 0; pressed < 3; ++pressed) {
        SCOPED_TRACE(pressed);
        std::vector<CloseChoice> answers;
        dialog.ask("Unsaved changes", EditorFiles::closeDialogText("lines.vel", true), EditorFiles::closeDialogButtons(),
                   [&](CloseChoice c) { answers.push_back(c); });
        // Moves the dialog's timed opening on before anything is looked up or clicked.
        clock.advance(200);
        test::settle();
        QList<Button*> buttons = app.findChildren<Button*>();
        // findChildren follows the object tree, not the screen, so the buttons are sorted by their
        // x position in the window.
        std::sort(buttons.begin(), buttons.end(), [&](Button* a, Button* b) {
            return a->mapTo(&app, QPoint(0, 0)).x() < b->mapTo(&app, QPoint(0, 0)).x();
        });
        // Exactly three also shows that the dialog of the round before has gone; left-over buttons
        // would make six.
        ASSERT_EQ(buttons.size(), 3);
        EXPECT_NE(dynamic_cast<SecondaryButton*>(buttons[0]), nullptr);
        EXPECT_NE(dynamic_cast<SecondaryButton*>(buttons[1]), nullptr);
        EXPECT_NE(dynamic_cast<PrimaryButton*>(buttons[2]), nullptr);
        // Text, outside press and dimming are the same whichever button follows, so the first
        // round alone checks them.
        if (pressed == 0) {
            // Each paragraph on a line of its own, whole.
            QStringList lines;
            // Picks the two paragraphs by a phrase from each, so the title and the button labels
            // stay out of the list.
            for (TextLabel* label : app.findChildren<TextLabel*>())
                if (label->isVisibleTo(&app) && (label->text().contains("saved yet") || label->text().contains("autosave")))
                    lines.push_back(label->text());
            EXPECT_EQ(lines, (QStringList{"\"lines.vel\" has changes you haven't saved yet.",
                                          "They're kept in the autosave either way, but saving now puts them back in your own file."}));
            // A press outside the dialog keeps it open.
            test::click(app, QPoint(4, 4));
            test::settle();
            // The question is still open at this point; the button press below has to supply the
            // first answer.
            EXPECT_TRUE(answers.empty());
            const QImage image = test::grabImage(app);
            if (qEnvironmentVariableIsSet("VEL_SAVE_GRABS"))
                image.save(QDir::tempPath() + QStringLiteral("/velloria-close-dialog.png"));
            // The page around the dialog is dimmed.
            EXPECT_FALSE(test::near(image.pixelColor(4, 4), Qt::white, 20));
        }
        test::click(*buttons[static_cast<int>(pressed)], buttons[static_cast<int>(pressed)]->rect().center());
        clock.advance(200);
        test::settle();
        // Comparing the whole list catches a second answer to the same press as well as a wrong
        // one.
        EXPECT_EQ(answers, std::vector<CloseChoice>{choices[pressed]});
    }

    // Without a window to show it in, the answer is cancel.
    KitCloseDialog nowhere(nullptr);
    std::optional<CloseChoice> answer;
    // No clock or event loop runs before the check, so the answer must arrive within ask itself. A
    // caller waiting for it would otherwise hang with no dialog to press.
    nowhere.ask("Unsaved changes", "text", EditorFiles::closeDialogButtons(), [&](CloseChoice c) { answer = c; });
    EXPECT_EQ(answer, CloseChoice::cancel);
}

TEST(KitToastSink, QueuesADesktopToast)
{
    const auto theme = test::makeTheme(AppColorScheme::zinc, true);
    StraleApp app(theme);
    auto* page = new QWidget;
    app.setPage(page);
    test::showWindow(app, {1200, 600});
    // Other tests in the process may have left requests in the queue, so only the growth by one is
    // checked.
    const std::size_t before = DesktopToastQueue::instance().requests().size();
    KitToastSink toasts(page, false);
    toasts.showToast(ToastSeverity::success, "lines.vel", "Map saved");
    const auto& requests = DesktopToastQueue::instance().requests();
    ASSERT_EQ(requests.size(), before + 1);
    // showToast takes the message before the title, while the request holds them as description
    // and title; these two checks would catch a swap.
    EXPECT_EQ(requests.back().title, "Map saved");
    EXPECT_EQ(requests.back().description, QString("lines.vel"));
    EXPECT_EQ(requests.back().severity, ToastSeverity::success);
    // Takes the toast out again so that it can't turn up on a page opened by a later test.
    DesktopToastQueue::instance().remove(requests.back().key);
}

} // namespace
} // namespace vel
