// The splash card on the running editor page: a fresh start's intro, the desktop welcome over the editor
// and the editor with its footer after a tap beside the card (grabs saved), and notices fetched from a
// loopback fake backend, or failing quietly without one.

#include "core/debug_log.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/menu_lookup.h"
#include "editor_shared/velloria_app.h"
#include "rendering/canvas/ui_tasks.h"
#include "strale_ui/strale_app.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <iostream>

namespace vel {
namespace {

// The program as it starts: no route taken yet.
struct PageFixture : test::EditorPageFixture {
    explicit PageFixture(Endpoints endpoints = test::offlineEndpoints()) : EditorPageFixture({1280, 800}, nullptr, endpoints) {}
};

QImage grabTo(QWidget& w, const char* name)
{
    const QImage grab = w.grab().toImage();
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    const QString file = QStringLiteral("/tmp/velloria-grabs/") + QLatin1String(name);
    grab.save(file);
    std::cout << "grab: " << file.toStdString() << "\n";
    return grab;
}

TEST(SplashPage, AFreshStartShowsTheIntroThenTheWelcomeThenTheEditor)
{
    PageFixture f;
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    EditorCoreState* page = f.page();
    SplashOverlay* splash = page->splashOverlay();
    ASSERT_TRUE(splash);
    EXPECT_EQ(splash->screen(), "intro");
    QCoreApplication::processEvents();
    const QImage intro = grabTo(f.root, "splash_1_intro.png");
    // The card is centred over the page.
    const QRect card(splash->card()->mapTo(&f.root, QPoint()), splash->card()->size());
    EXPECT_NEAR(card.center().x(), f.root.width() / 2, 1);

    // The notice request fails (nobody listens) and ends the intro early; the welcome fades in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return splash->screen() == "welcome-desktop"; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return splash->findButton("Empty Map") != nullptr; }, 2000));
    QTest::qWait(400);
    const QImage welcome = grabTo(f.root, "splash_2_welcome.png");
    EXPECT_TRUE(page->noticesLoaded());
    EXPECT_NE(intro.pixel(card.center()), welcome.pixel(card.center() + QPoint(0, 200)));

    // A tap beside the card closes it; the editor with its footer shows.
    QTest::mouseClick(splash, Qt::LeftButton, Qt::NoModifier, QPoint(20, 400));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !splash->isVisible(); }, 2000));
    EXPECT_FALSE(page->showSplash());
    QCoreApplication::processEvents();
    const QImage editor = grabTo(f.root, "splash_3_editor.png");
    ASSERT_TRUE(page->hudWidget());
    EXPECT_TRUE(page->hudWidget()->isVisible());
    const QPoint middle = card.center();
    EXPECT_NE(welcome.pixel(middle), editor.pixel(middle));

    // View > Splash Screen shows the welcome again, without the intro.
    const std::vector<AppMenuGroup> menu = page->buildMenuDefinition();
    const AppMenuAction* again = test::menuAction(menu, "View", "Splash Screen");
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->onSelected);
    again->onSelected();
    EXPECT_TRUE(page->showSplash());
    EXPECT_EQ(splash->screen(), "welcome-desktop");
    EXPECT_TRUE(splash->isVisible());
}

TEST(SplashPage, NoticesFromTheBackendComeBeforeTheWelcome)
{
    test::FakeBackend server;
    server.answer("GET", "/api/v1/notices/hashes",
                  test::ScriptedReply::json(R"({"notices":[{"hash":"n1","filename":"n1.md"}]})"));
    server.answer("GET", "/api/v1/notices/n1.md", test::ScriptedReply::text("# Hello\n\nA notice of our own.", "text/markdown"));
    PageFixture f(server.endpoints());
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    EditorCoreState* page = f.page();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->noticesLoaded(); }, 3000));
    ASSERT_EQ(page->notices().size(), 1u);
    EXPECT_EQ(page->notices()[0].hash, "n1");
    EXPECT_EQ(page->splashOverlay()->screen(), "notice");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->splashOverlay()->findButton("Dismiss") != nullptr; }, 2000));
    QTest::qWait(300);
    grabTo(f.root, "splash_notice.png");
    QTest::mouseClick(page->splashOverlay()->findButton("Dismiss"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->notices().empty());
    EXPECT_EQ(page->splashOverlay()->screen(), "welcome-desktop");
}

TEST(SplashPage, ANoticeFetchWithoutABackendIsLoggedOnly)
{
    DebugLogCapture log;
    PageFixture f;
    f.root.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.page()->noticesLoaded(); }, 3000));
    EXPECT_TRUE(log.contains("[notices] failed to load: "));
    EXPECT_TRUE(f.page()->notices().empty());
}

TEST(SplashPage, AnInsecureBackendIsRefusedBeforeAnyNameIsLookedUp)
{
    test::FakeBackend watch; // records every host a client asks for
    DebugLogCapture log;
    PageFixture f(Endpoints::allAt(QStringLiteral("http://h.example")));
    f.root.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.page()->noticesLoaded(); }, 3000));
    EXPECT_TRUE(log.contains("[notices] failed to load: insecure or malformed origin: http://h.example"));
    QTest::qWait(100);
    EXPECT_TRUE(test::FakeBackend::hostsAsked().isEmpty()) << test::FakeBackend::hostsAsked().join(",").toStdString();
}

} // namespace
} // namespace vel
