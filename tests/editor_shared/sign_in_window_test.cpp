// Signing in from the running editor window offscreen: Edit > Settings > Account > "Sign in" sends the
// played browser to the loopback fake's authorise address, whose redirect reaches the receiver; the card
// shows each state (grabs of signed out, signing in and signed in) and the window is brought to the front;
// a failure is toasted.
// View > Share Canvas while signed out starts the same sign-in.

#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/menu_lookup.h"
#include "editor_shared/overlays/settings_overlay.h"
#include "editor_shared/velloria_app.h"
#include "strale_ui/button.h"
#include "strale_ui/navigation.h"
#include "strale_ui/toast.h"
#include "strale_ui/theme/kit_fonts.h"
#include "strale_ui/theme/strale_theme.h"
#include "support/sign_in_harness.h"
#include "widgets/account_settings_panel.h"
#include "widgets/settings_content.h"
#include "widgets/settings_frame.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

namespace vel {
namespace {

// The results of making the folder and saving are not looked at, so a grab that cannot be written
// does not fail the test.
void saveGrab(const QImage& image, const char* name)
{
    QDir().mkpath(QStringLiteral("/work/notes/grabs"));
    image.save(QStringLiteral("/work/notes/grabs/") + QLatin1String(name));
}

// A running editor on a fake sign-in service. The members are built in this order and destroyed in
// reverse: the app is given references to the root and to the harness's auth, so it stands last.
struct SignInEditor {
    test::ProgramServices services;
    test::SignInHarness h;
    StraleApp root{nullptr};
    std::unique_ptr<VelloriaApp> app;

    SignInEditor()
    {
        // The kit's text and icon faces, as the program loads them at start.
        loadKitFonts();
        h.init();
        root.resize(1280, 800);
        app = std::make_unique<VelloriaApp>(root, *h.auth, [] { return std::make_unique<SettingsProvider>(nullptr); },
                                            test::offlinePlatform());
        // The route decides the type of the root's page; page() relies on it being an
        // EditorCoreState.
        app->router().go(QStringLiteral("/standard"));
        root.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
        page()->closeSplash();
        // Closing the splash does not hide it at once, so the constructor waits up to 2 seconds
        // until it is no longer visible.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page()->splashOverlay()->isVisible(); }, 2000));
    }
    ~SignInEditor()
    {
        // The app goes first, and the queued tasks are drained while the root and the harness
        // still exist, as members are destroyed only after this body.
        app.reset();
        drainUiTasks();
    }
    // Gives null when the current page has another type; the helpers below use the result
    // unchecked.
    EditorCoreState* page() const { return qobject_cast<EditorCoreState*>(root.page()); }
    void choose(const char* group, const char* label)
    {
        // The menu stays in a local because the action is reached through a pointer. The assertion
        // below leaves only this helper, so a test that calls it carries on after a missing entry.
        const std::vector<AppMenuGroup> menu = page()->buildMenuDefinition();
        const AppMenuAction* action = test::menuAction(menu, group, label);
        ASSERT_TRUE(action);
        action->onSelected();
    }
    // Edit > Settings, then its Account page.
    AccountSettingsOverview* openAccount()
    {
        choose("Edit", "Settings");
        PaneOverlay* overlay = page()->settingsOverlay();
        // The click further down waits for the overlay to have faded in fully and for the layout
        // to settle.
        EXPECT_TRUE(QTest::qWaitFor([&] { return overlay->fade() >= 1.0; }, 2000));
        test::settle();
        auto* content = qobject_cast<SettingsContent*>(overlay->content());
        if (!content)
            return nullptr;
        NavigationItem* item = content->frame()->item("Account");
        test::click(*item, item->rect().center());
        test::settle();
        return content->account();
    }
    // The colour of the card's glyph tile, a few pixels inside its corner.
    QColor glyphTileColour(AccountSettingsOverview& card)
    {
        // The tile is recognised by its size alone: the first descendant that is exactly 38 by 38.
        for (QWidget* child : card.findChildren<QWidget*>())
            if (child->size() == QSize(38, 38)) {
                const QImage grab = test::grabImage(root);
                // The point is 6 pixels from the tile's left edge and half way down (19 of 38).
                // The grab is in device pixels, so the mapped point is scaled: at a ratio of 2,
                // (100, 50) is read at (200, 100).
                return grab.pixelColor(child->mapTo(&root, QPoint(6, 19)) * grab.devicePixelRatio());
            }
        return {};
    }
};

// Each channel may differ by the tolerance and alpha is ignored. With 24, a red of 100 matches 124
// but not 125.
bool near(const QColor& a, QRgb b, int tolerance)
{
    return std::abs(a.red() - qRed(b)) <= tolerance && std::abs(a.green() - qGreen(b)) <= tolerance &&
        std::abs(a.blue() - qBlue(b)) <= tolerance;
}

TEST(SignInWindow, SettingsAccountSignsInThroughTheBrowser)
{
    SignInEditor e;
    // With browsing off the harness only records the address it was asked to open, which holds the
    // sign-in in its middle state until visit() is called.
    e.h.browse = false;
    AccountSettingsOverview* card = e.openAccount();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title(), "Velloria");
    EXPECT_EQ(card->subtitle(), "Sign in to connect this editor");
    EXPECT_EQ(card->actionButton()->text(), "Sign in");
    const QRgb primary = StraleTheme::of(card).colourScheme()[ColourRole::primary];
    EXPECT_FALSE(near(e.glyphTileColour(*card), primary, 24));
    saveGrab(test::grabImage(e.root), "settings_account_signed_out.png");

    Button* button = card->actionButton()->button();
    test::click(*button, button->rect().center());
    test::settle();
    ASSERT_EQ(e.h.opened.size(), 1u);
    EXPECT_TRUE(e.h.auth->busy());
    EXPECT_EQ(card->actionButton()->text(), "Signing in\u2026");
    // While a sign-in is running the button is inactive, so another click cannot start a second
    // one.
    EXPECT_FALSE(button->isActive());
    saveGrab(test::grabImage(e.root), "settings_account_signing_in.png");

    // The browser follows the authorise address's redirect to the receiver.
    e.h.visit(e.h.opened[0]);
    // The redirect comes back through the event loop, so the test waits for busy to fall, for at
    // most 5 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !e.h.auth->busy(); }, 5000));
    test::settle();
    EXPECT_EQ(card->title(), "u@example.com");
    EXPECT_EQ(card->subtitle(), "Account connected");
    EXPECT_EQ(card->sessionValue(), "Authenticated");
    EXPECT_EQ(card->syncValue(), "Ready for account services");
    EXPECT_EQ(card->actionButton()->text(), "Sign out");
    EXPECT_TRUE(near(e.glyphTileColour(*card), primary, 24));
    // The count covers the window calls of the whole test, not just those since the redirect.
    EXPECT_EQ(std::count(e.h.window.calls.begin(), e.h.window.calls.end(), "focus"), 2);
    ASSERT_TRUE(e.h.waitForPage());
    EXPECT_TRUE(e.h.page->body.contains("Signed in"));
    saveGrab(test::grabImage(e.root), "settings_account_signed_in.png");
}

TEST(SignInWindow, AFailedSignInIsToastedAndTheButtonIsReadyAgain)
{
    SignInEditor e;
    e.h.launcherAnswers = false;
    AccountSettingsOverview* card = e.openAccount();
    ASSERT_TRUE(card);
    // The toast queue is shared by the whole process, so the test compares with the count before
    // the click instead of expecting an empty queue.
    const std::size_t toasts = DesktopToastQueue::instance().requests().size();
    Button* button = card->actionButton()->button();
    test::click(*button, button->rect().center());
    test::settle();
    // Nothing is waited for here: once the launcher has refused, the sign-in has ended by the time
    // the events settle.
    EXPECT_FALSE(e.h.auth->busy());
    const auto& requests = DesktopToastQueue::instance().requests();
    ASSERT_EQ(requests.size(), toasts + 1);
    EXPECT_EQ(requests.back().title, "Sign-in failed");
    EXPECT_EQ(requests.back().description, "AuthException: could not open the system browser for sign-in");
    // Taken out again so that the toast does not stay in the shared queue for later tests.
    DesktopToastQueue::instance().remove(requests.back().key);
    EXPECT_EQ(card->actionButton()->text(), "Sign in");
    EXPECT_TRUE(button->isActive());
}

TEST(SignInWindow, ShareCanvasWhileSignedOutSignsInFirst)
{
    SignInEditor e;
    e.choose("View", "Share Canvas");
    // Browsing is left as the harness sets it, so the address is opened and followed without a
    // call to visit().
    ASSERT_EQ(e.h.opened.size(), 1u);
    EXPECT_TRUE(e.h.opened[0].startsWith(e.h.server.origin() + "/auth-api/oauth/authorize?"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.h.auth->isSignedIn() && !e.h.auth->busy(); }, 5000));
    EXPECT_EQ(e.h.auth->email(), std::optional<std::string>("u@example.com"));
}

} // namespace
} // namespace vel
