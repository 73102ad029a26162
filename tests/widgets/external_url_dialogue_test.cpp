// The question before a link leaves for the browser: its texts, the answers that open nothing, a launcher
// that fails leaving the error toast with the link, and Info ▸ Releases asking it.

#include "widgets/external_url_dialogue.h"

#include "editor_shared/editor_page_fixture.h"
#include "platform/url_launcher.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/overlay.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "strale_ui/toast.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

namespace vel {
namespace {

const QString kLink = QStringLiteral("https://code.example/Quorlin/Velloria/releases");

// Finds a button by the exact text of its direct TextLabel child. Buttons with another kind of
// child are passed over, and null is returned when no text matches.
Button* buttonLabelled(const QWidget* root, const QString& text)
{
    for (Button* button : root->findChildren<Button*>())
        if (const auto* label = qobject_cast<TextLabel*>(button->child()); label && label->text() == text)
            return button;
    return nullptr;
}

TEST(ExternalUrlDialogue, OpensTheLinkOnlyWhenAskedAndSaysWhenItCannot)
{
    enum class Answer { cancel, outside, open };
    struct Case {
        const char* name;
        Answer answer;
        bool launcherOpens;
        // True when the launcher is handed the link, even if it then refuses. That is why the
        // refused case has both opened and toast set.
        bool opened;
        bool toast;
    };
    const Case cases[] = {
        {"cancel", Answer::cancel, true, false, false},
        {"a press outside", Answer::outside, true, false, false},
        {"open", Answer::open, true, true, false},
        {"open, refused", Answer::open, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QString> opened;
        // Stands in for the real browser launch: it notes the link and answers as the case asks.
        // It refers to this round's locals, so the earlier launcher is put back at the end of the
        // round.
        const UrlLauncher previous = setUrlLauncher([&](const QString& url) {
            opened.push_back(url);
            return c.launcherOpens;
        });
        StraleApp root(test::makeTheme());
        auto* page = new QWidget;
        root.setPage(page);
        root.resize(900, 600);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        // The toast queue is shared by the whole process, so the check below counts from what it
        // already holds.
        const std::size_t toasts = DesktopToastQueue::instance().requests().size();

        openExternalLink(page, kLink);
        // The QPointer turns null once the route is deleted, which is how the wait further down
        // notices that the dialog is gone.
        QPointer<DialogRoute> route = DialogRoute::topOf(page);
        ASSERT_TRUE(route);
        QStringList texts;
        for (const TextLabel* label : route->findChildren<TextLabel*>())
            texts << label->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("Open External Link?")));
        // Message and link share one label with a blank line between them, so the whole text has
        // to match.
        EXPECT_TRUE(texts.contains(QStringLiteral("This will open your browser and leave Velloria.\n\n") + kLink));
        test::settle();
        switch (c.answer) {
        case Answer::cancel:
            test::click(*buttonLabelled(route, "Cancel"), buttonLabelled(route, "Cancel")->rect().center());
            break;
        case Answer::outside:
            // Near the route's corner, away from the dialog's card.
            test::click(*route, QPoint(5, 5));
            break;
        case Answer::open:
            test::click(*buttonLabelled(route, "Open Link"), buttonLabelled(route, "Open Link")->rect().center());
            break;
        }
        // Closing may take a moment, so this waits up to two seconds for the route to be deleted
        // before looking at the outcome.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !route; }, 2000));
        EXPECT_EQ(opened, c.opened ? std::vector<QString>{kLink} : std::vector<QString>{});
        const auto& requests = DesktopToastQueue::instance().requests();
        ASSERT_EQ(requests.size(), toasts + (c.toast ? 1 : 0));
        if (c.toast) {
            EXPECT_EQ(requests.back().title, "Unable to open link");
            EXPECT_EQ(requests.back().description, kLink);
            EXPECT_EQ(requests.back().severity, ToastSeverity::error);
            // Removes the toast again, since the shared queue would carry it into later tests.
            DesktopToastQueue::instance().remove(requests.back().key);
        }
        setUrlLauncher(previous);
    }
}

TEST(ExternalUrlDialogue, InfoReleasesAsksBeforeOpeningTheReleasesPage)
{
    std::vector<QString> opened;
    // Accepts each link. The inner block below ends the page fixture before the previous launcher
    // returns, so the page never runs with the real one.
    const UrlLauncher previous = setUrlLauncher([&](const QString& url) {
        opened.push_back(url);
        return true;
    });
    {
        test::EditorPageFixture f({1280, 800}, "/standard");
        ASSERT_TRUE(f.showPastSplash({640, 300}));
        // Stays empty if the menu has no Releases action under Info, and the assertion after the
        // loop then fails. The handler is copied out, so it can be called once the menu definition
        // is gone.
        std::function<void()> releases;
        for (const AppMenuGroup& group : f.page()->buildMenuDefinition())
            if (group.label == QLatin1String("Info"))
                for (const AppMenuItem& item : group.children)
                    if (const auto* action = item.as<AppMenuAction>(); action && action->label == "Releases")
                        releases = action->onSelected;
        ASSERT_TRUE(releases);
        // Calls the menu entry's handler directly; the menu itself isn't opened.
        releases();
        QPointer<DialogRoute> route = DialogRoute::topOf(f.page());
        ASSERT_TRUE(route);
        // Taken from the editor's own actions, so the test follows the link the page really uses.
        const QString link = f.page()->commands().buildEditorActions().releasesLink;
        QStringList texts;
        for (const TextLabel* label : route->findChildren<TextLabel*>())
            texts << label->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("This will open your browser and leave Velloria.\n\n") + link));
        // Nothing may reach the launcher while the question is still unanswered.
        EXPECT_TRUE(opened.empty());
        test::settle();
        Button* open = buttonLabelled(route, "Open Link");
        ASSERT_TRUE(open);
        test::click(*open, open->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !route; }, 2000));
        EXPECT_EQ(opened, std::vector<QString>{link});
    }
    setUrlLauncher(previous);
}

} // namespace
} // namespace vel
