// The "/auth/callback" page: on the desktop it always ends with the failure text and stays on its route;
// a browser-hosted address with the stored state and verifier finishes the sign-in and goes home.

#include "pages/auth/auth_callback_page.h"

#include "backend/auth_provider.h"
#include "editor_shared/velloria_app.h"
#include "pages/shared/shared_view_page.h"
#include "provider/settings_state.h"
#include "rendering/canvas/ui_tasks.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "support/sign_in_harness.h"

#include <gtest/gtest.h>

#include <QTest>

namespace vel {
namespace {

TEST(AuthCallbackPage, OnTheDesktopTheRouteFailsAndStays)
{
    test::SignInHarness h;
    h.init();
    StraleApp root{nullptr};
    root.resize(800, 600);
    AppPlatform platform;
    // Points the app at the harness server, so a token request sent by mistake would be recorded
    // and caught by the check on tokenRequests below.
    platform.endpoints = h.server.endpoints();
    auto app = std::make_unique<VelloriaApp>(root, *h.auth, [] { return std::make_unique<SettingsProvider>(nullptr); },
                                             platform);
    app->router().go(QStringLiteral("/auth/callback"));
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    test::settle();
    auto* page = qobject_cast<AuthCallbackPage*>(root.page());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status(), "Sign-in failed. You can close this tab and try again.");
    // Gives a delayed redirect time to happen before the route is checked.
    QTest::qWait(50);
    EXPECT_EQ(app->router().location(), "/auth/callback");
    EXPECT_FALSE(h.auth->isSignedIn());
    EXPECT_TRUE(h.tokenRequests().empty());
    const QImage grab = test::grabImage(root);
    EXPECT_EQ(grab.pixelColor(4, 4).rgb(), QColor(0x0F, 0x0F, 0x10).rgb());
    grab.save(QStringLiteral("/work/notes/grabs/auth_callback_desktop.png"));
    // The app goes first, while the root and the auth object it refers to still exist. Tasks it
    // left queued are then run before those two are destroyed.
    app.reset();
    drainUiTasks();
}

TEST(AuthCallbackPage, AHostedCallbackWithItsStoredValuesSignsInAndGoesHome)
{
    test::SignInHarness h;
    h.init();
    const std::shared_ptr<Box> box = h.boxes->openedBox(AuthProvider::kBoxName);
    // The stored state must match the one in the address, S1. The verifier is not in the address
    // and reaches the server only in the token request.
    box->put("pkce_state", BoxValue("S1"));
    box->put("pkce_verifier", BoxValue("V1"));
    int wentHome = 0;
    const QUrl address(h.server.origin() + "/auth/callback?code=C1&state=S1");
    AuthCallbackPage page(*h.auth, address, [&] { ++wentHome; });
    // Read before the event loop runs again, so this is the status the constructor leaves behind.
    EXPECT_EQ(page.status(), "Signing you in\u2026");
    ASSERT_TRUE(QTest::qWaitFor([&] { return wentHome == 1; }, 5000));
    EXPECT_EQ(page.status(), "Signed in \u2014 redirecting\u2026");
    EXPECT_EQ(h.auth->accessToken(), std::optional<std::string>("AT1"));
    // One exchange only; the assertion also guards the indexing below. The redirect address sent
    // is the callback address without its query.
    ASSERT_EQ(h.tokenRequests().size(), 1u);
    EXPECT_TRUE(h.tokenRequests()[0].body.contains("\"redirect_uri\":\"" + h.server.origin().toUtf8() + "/auth/callback\""));
    EXPECT_TRUE(h.tokenRequests()[0].body.contains("\"code_verifier\":\"V1\""));
    // Taken once: the same redirect again is refused.
    EXPECT_FALSE(box->containsKey("pkce_state"));
    EXPECT_FALSE(box->containsKey("pkce_verifier"));
    const UiFuture<bool> again = h.auth->completeWebSignIn(address);
    // The refusal is ready at once, with no wait for a server reply.
    ASSERT_TRUE(again.isReady());
    EXPECT_FALSE(again.value());
}

} // namespace
} // namespace vel
