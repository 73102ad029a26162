// The account views against the sign-in state, signing in through a played browser and the loopback fake:
// the card's texts, glyph and rows,
// the button and the status line in each state (sign-in unavailable, signed out, signing in, signed in
// with and without an e-mail), a failed sign-in reported as a toast without the button stuck busy, sign
// out, and the settings view's Account page showing the card.

#include "widgets/account_settings_panel.h"

#include "backend/auth_provider.h"
#include "core/debug_log.h"
#include "platform/lucide_glyphs.h"
#include "provider/settings_state.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/navigation.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "strale_ui/toast.h"
#include "support/sign_in_harness.h"
#include "widgets/settings_content.h"
#include "widgets/settings_frame.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vel {
namespace {

struct AccountFixture {
    // The harness has to be declared first, since members are initialised in order of declaration
    // and auth below is bound to the provider it holds.
    test::SignInHarness h;
    AuthProvider& auth = *h.auth;
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    AccountSettingsOverview* card = nullptr;

    AccountFixture()
    {
        root.setPage(page);
        card = new AccountSettingsOverview(auth, page);
        test::showWindow(root, {1000, 600});
        // The page has no layout, so the card gets a fixed width and the height it asks for.
        card->setGeometry(0, 0, 380, card->sizeHint().height());
        test::settle();
    }
    Button* button() const { return card->actionButton()->button(); }
    // A click at the centre of the button, not a call to its handler, so a disabled button can be
    // seen to ignore it.
    void press() { test::click(*button(), button()->rect().center()); }
    // Events keep running during the wait, which the sign-in needs to make progress. After 5 s it
    // gives false, so callers assert on it before reading the outcome.
    bool waitUntilIdle() { return QTest::qWaitFor([&] { return !auth.busy(); }, 5000); }
};

TEST(AccountSettings, EachSignInStateShowsItsTexts)
{
    struct Case {
        const char* what;
        // Runs when the card is already built and shown, so the card has to follow the change of
        // state and not just read it once at the start.
        std::function<void(AccountFixture&)> setUp;
        QString title, subtitle;
        const char* glyph;
        QString session, sync, button;
        bool enabled;
        QString status;
        bool statusMuted;
    };
    // The first case leaves the harness without init(), which is what makes sign-in unavailable.
    // The last one does the same but sets a session, and the card must then show the signed-in
    // texts regardless. Without an e-mail, "Signed in" takes its place in both the title and the
    // status line.
    const std::vector<Case> cases{
        {"unavailable", [](AccountFixture&) {}, "Velloria", "Sign-in is not configured for this build", "x",
         "Local only", "Unavailable", "Sign in", false, "Sign-in isn't configured yet", true},
        {"signed out", [](AccountFixture& f) { f.h.init(); }, "Velloria", "Sign in to connect this editor",
         "user", "Local only", "Unavailable", "Sign in", true, "Not signed in", true},
        {"signing in", [](AccountFixture& f) {
             // With the browser held back the sign-in cannot finish, so the card can be read while
             // the provider is busy.
             f.h.browse = false;
             f.h.init();
             f.auth.signIn({});
         },
         "Velloria", "Sign in to connect this editor", "user", "Local only", "Unavailable", "Signing in\u2026", false,
         "Not signed in", true},
        {"signed in", [](AccountFixture& f) {
             f.h.init();
             f.auth.setSession("secret-token", "ada@example.org");
         },
         "ada@example.org", "Account connected", "check", "Authenticated", "Ready for account services", "Sign out",
         true, "ada@example.org", false},
        {"signed in without e-mail", [](AccountFixture& f) { f.auth.setSession("secret-token", std::nullopt); },
         "Signed in", "Account connected", "check", "Authenticated", "Ready for account services", "Sign out", true,
         "Signed in", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AccountFixture f;
        c.setUp(f);
        test::settle();
        EXPECT_EQ(f.card->title(), c.title);
        EXPECT_EQ(f.card->subtitle(), c.subtitle);
        EXPECT_EQ(f.card->glyph(), lucideGlyph(c.glyph));
        EXPECT_EQ(f.card->sessionValue(), c.session);
        EXPECT_EQ(f.card->syncValue(), c.sync);
        EXPECT_EQ(f.card->actionButton()->text(), c.button);
        EXPECT_EQ(f.button()->isActive(), c.enabled);
        // The label has the page as parent, but the pointer deletes it first: it is declared after
        // the fixture and so goes before it, and a deleted child takes itself off its parent's
        // list.
        std::unique_ptr<TextLabel> status(accountStatusText(f.auth, f.page));
        EXPECT_EQ(status->text(), c.status);
        // The comparison is itself compared with the flag, so a signed-in status is required not
        // to have the muted colour.
        EXPECT_EQ(status->resolvedStyle().colour == test::makeTheme()->colourScheme()[ColourRole::mutedForeground],
                  c.statusMuted);
        // No view shows the token.
        for (const TextLabel* label : f.card->findChildren<TextLabel*>())
            EXPECT_FALSE(label->text().contains("secret")) << label->text().toStdString();
    }
}

TEST(AccountSettings, SigningInAndOutThroughTheButton)
{
    AccountFixture f;
    // The browser is played by hand in this test, so the busy state lasts until visit() is called.
    f.h.browse = false;
    f.h.init();
    test::settle();
    f.press();
    // An ASSERT, because the address is taken from opened[0] further down.
    ASSERT_EQ(f.h.opened.size(), 1u);
    EXPECT_TRUE(f.auth.busy());
    EXPECT_EQ(f.card->actionButton()->text(), "Signing in\u2026");
    // Disabled while busy: a second press starts nothing.
    f.press();
    EXPECT_EQ(f.h.opened.size(), 1u);
    // Plays the browser's part with the address the button opened, after which the sign-in can
    // complete.
    f.h.visit(f.h.opened[0]);
    ASSERT_TRUE(f.waitUntilIdle());
    test::settle();
    EXPECT_EQ(f.card->title(), "u@example.com");
    EXPECT_EQ(f.card->actionButton()->text(), "Sign out");
    EXPECT_EQ(f.button()->style().variance, ButtonVariance::secondary);
    f.press();
    test::settle();
    // Signing out needs no wait for the provider, just a round of events. The e-mail must go with
    // the session, or the card would still name the account.
    EXPECT_FALSE(f.auth.isSignedIn());
    EXPECT_FALSE(f.auth.email());
    EXPECT_EQ(f.card->title(), "Velloria");
    EXPECT_EQ(f.card->actionButton()->text(), "Sign in");
}

TEST(AccountSettings, AFailedSignInIsToastedAndLogged)
{
    AccountFixture f;
    f.h.init();
    // The launcher now reports failure, so the attempt ends before a browser is involved.
    f.h.launcherAnswers = false;
    DebugLogCapture log;
    // The toast queue is shared by the process and may hold toasts from earlier tests, so the
    // checks count from what is there now.
    const std::size_t toasts = DesktopToastQueue::instance().requests().size();
    f.press();
    ASSERT_TRUE(f.waitUntilIdle());
    test::settle();
    // The button must come back by itself after the failure, with its first text and active, so
    // that the user can try again.
    EXPECT_EQ(f.card->actionButton()->text(), "Sign in");
    EXPECT_TRUE(f.button()->isActive());
    const auto& requests = DesktopToastQueue::instance().requests();
    ASSERT_EQ(requests.size(), toasts + 1);
    EXPECT_EQ(requests.back().title, "Sign-in failed");
    EXPECT_EQ(requests.back().description, QString("AuthException: could not open the system browser for sign-in"));
    EXPECT_EQ(requests.back().severity, ToastSeverity::error);
    EXPECT_TRUE(log.contains("sign-in failed: AuthException: could not open the system browser for sign-in"));
    // Takes the count back to where it started, which the check after the declined sign-in depends
    // on.
    DesktopToastQueue::instance().remove(requests.back().key);

    // A sign-in the user declines leaves the button ready again and says nothing.
    f.h.launcherAnswers = true;
    // The browser returns with a refusal instead of a code. This is the user's own choice, so
    // unlike the failed launch it must add no toast.
    f.h.redirectQuery = [](const QUrlQuery&) { return QStringLiteral("error=access_denied"); };
    f.press();
    ASSERT_TRUE(f.waitUntilIdle());
    test::settle();
    EXPECT_EQ(DesktopToastQueue::instance().requests().size(), toasts);
    EXPECT_EQ(f.card->actionButton()->text(), "Sign in");
}

// The view gets a plain provider without the harness, since no sign-in is played here and the
// session is set directly.
TEST(AccountSettings, TheSettingsViewShowsTheCardOnItsAccountPage)
{
    SettingsProvider settings{nullptr};
    AuthProvider auth;
    StraleApp root{test::makeTheme()};
    auto* page = new QWidget;
    root.setPage(page);
    auto* content = new SettingsContent(settings, auth, page);
    test::showWindow(root, {1000, 700});
    content->setGeometry(0, 0, 450, 300);
    test::settle();
    EXPECT_TRUE(content->frame()->item("Account"));
    // The navigation entry exists from the start, but the account view is not there until its page
    // is chosen.
    EXPECT_FALSE(content->account());
    NavigationItem* account = content->frame()->item("Account");
    test::click(*account, account->rect().center());
    test::settle();
    EXPECT_EQ(content->selectedPage(), "Account");
    ASSERT_TRUE(content->account());
    // The list of settings is gone while the account page is shown, so code that uses list() or
    // account() has to allow for null.
    EXPECT_FALSE(content->list());
    EXPECT_TRUE(content->account()->isVisible());
    // The session changes while the page is open, and the card has to pick up the new title
    // without being opened again.
    auth.setSession("secret-token", "ada@example.org");
    test::settle();
    EXPECT_EQ(content->account()->title(), "ada@example.org");
    test::grabImage(root).save(QStringLiteral("/tmp/h3_settings_account.png"));
}

} // namespace
} // namespace vel
