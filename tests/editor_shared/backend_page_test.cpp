// The running editor page with every server at the loopback fake: the splash shows the fake's notice, Info ›
// Download and Install its build and notes, View › Share Canvas starts a live session there; the fake sees
// every request, none but the session start carries the token, and no other host is ever looked up.

#include "constants.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/live_share.h"
#include "editor_shared/menu_lookup.h"
#include "editor_shared/velloria_app.h"
#include "strale_ui/overlay.h"
#include "strale_ui/text_label.h"
#include "support/fake_backend.h"
#include "update/download_install_dialog.h"
#include "update/download_install_service.h"
#include "strale_ui/pane_dialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;

QImage saveGrab(QWidget& widget, const char* name)
{
    const QImage image = test::grabImage(widget);
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    image.save(QStringLiteral("/tmp/velloria-grabs/") + QLatin1String(name));
    return image;
}


void scriptServers(FakeBackend& fake)
{
    const QString build = QStringLiteral("Velloria-windows-%1.zip").arg(QString::fromLatin1(kAppVersion));
    fake.answer("GET", "/api/v1/notices/hashes",
                ScriptedReply::json(R"({"notices":[{"hash":"n-loop","filename":"fresh tracks.md"}]})"));
    fake.answer("GET", "/api/v1/notices/fresh%20tracks.md",
                ScriptedReply::text("# Fresh tracks\n\nThe **loopback line** opens today. <b>raw</b>",
                                    "text/markdown; charset=utf-8"));
    // The running version is the latest: no update dialog over the splash.
    fake.answer("GET", "/app-version.json", ScriptedReply::json(QByteArray(R"({"latest":")") + kAppVersion + "\"}"));
    ScriptedReply size;
    size.headers = {{"Content-Type", "application/zip"}, {"Content-Length", "31457280"}};
    fake.answer("HEAD", "/Quorlin/Velloria/releases/download/latest/" + build, size);
    fake.answer("GET", DownloadInstallService::kLatestReleasePath,
                ScriptedReply::json(R"({"tag_name":"v2608-3a","body":"## What's new\n\n- Every server on one loopback port","assets":[]})"));
    fake.answer("POST", "/api/v1/live/start", ScriptedReply::json(R"({"token":"LT"})"));
}

TEST(BackendPage, EveryServerIsTheFakeFromSplashToSharing)
{
    FakeBackend fake;
    scriptServers(fake);
    test::EditorPageFixture f({1280, 800}, nullptr, fake.endpoints());
    f.auth.setAccessToken("AT1");
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    EditorCoreState* page = f.page();

    // At start: the notice, downloaded and shown on the splash.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->noticesLoaded(); }, 5000));
    ASSERT_EQ(page->notices().size(), 1u);
    EXPECT_EQ(page->notices()[0].hash, "n-loop");
    SplashOverlay* splash = page->splashOverlay();
    EXPECT_EQ(splash->screen(), "notice");
    ASSERT_TRUE(QTest::qWaitFor([&] { return splash->findButton("Dismiss") != nullptr; }, 3000));
    QTest::qWait(400);
    const QImage withNotice = saveGrab(f.root, "b1_splash_notice.png");
    const QRect card(splash->card()->mapTo(&f.root, QPoint()), splash->card()->size());
    QTest::mouseClick(splash->findButton("Dismiss"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return splash->screen() == "welcome-desktop"; }, 3000));
    QTest::qWait(400);
    const QImage welcome = test::grabImage(f.root);
    // The notice's text filled the card where the welcome now stands.
    EXPECT_GT(test::changedPixels(withNotice, welcome, card.intersected(withNotice.rect())), 2000);
    page->closeSplash();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !splash->isVisible(); }, 3000));

    // Info › Download and Install: the build the fake's manifest names, its size from the HEAD reply and the
    // release notes.
    const std::vector<AppMenuGroup> menu = page->buildMenuDefinition();
    const AppMenuAction* download = test::menuAction(menu, "Info", "Download and Install");
    ASSERT_TRUE(download && download->onSelected);
    download->onSelected();
    auto* route = page->window()->findChild<PaneRoute*>();
    ASSERT_TRUE(route);
    auto* shell = qobject_cast<BlenderPaneShell*>(route->pane());
    ASSERT_TRUE(shell);
    auto* pane = qobject_cast<DownloadInstallPane*>(shell->content());
    ASSERT_TRUE(pane);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->fileText() != "Checking..."; }, 5000));
    EXPECT_EQ(pane->fileText(), QStringLiteral("Velloria-windows-%1.zip").arg(QString::fromLatin1(kAppVersion)));
    EXPECT_EQ(pane->versionText(), QStringLiteral("v") + QString::fromLatin1(kAppVersion));
    EXPECT_EQ(pane->sizeText(), "30.0 MB");
    EXPECT_EQ(pane->errorText(), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->notesText().contains("Every server on one loopback port"); }, 5000));
    QTest::qWait(300);
    saveGrab(f.root, "b1_download_dialog.png");
    test::click(*shell->closeButton(), shell->closeButton()->rect().center());
    QTest::qWait(300);

    // View › Share Canvas: the session starts at the fake, with the token, and its socket opens there.
    const std::vector<AppMenuGroup> shareMenu = page->buildMenuDefinition();
    const AppMenuAction* share = test::menuAction(shareMenu, "View", "Share Canvas");
    ASSERT_TRUE(share && share->onSelected);
    share->onSelected();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.frames().isEmpty(); }, 5000));
    ASSERT_EQ(fake.upgrades().size(), 1u);
    EXPECT_EQ(fake.upgrades()[0].path, "/api/v1/live/LT/editor");
    page->liveShare().stopShareCanvas();

    QStringList lines = fake.requestLines();
    for (QString& line : lines)
        line = line.section(QStringLiteral("?ts="), 0, 0);
    const QStringList expected{"GET /api/v1/notices/hashes", "GET /api/v1/notices/fresh%20tracks.md", "GET /app-version.json",
                               "HEAD /Quorlin/Velloria/releases/download/latest/Velloria-windows-" +
                                   QString::fromLatin1(kAppVersion) + ".zip",
                               "GET /api/v1/repos/Quorlin/Velloria/releases/latest", "POST /api/v1/live/start"};
    for (const QString& line : expected)
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << " not in " << lines.join(", ").toStdString();
    // The update check and the download dialog each asked for the manifest.
    EXPECT_EQ(lines.count("GET /app-version.json"), 2);
    for (const test::RecordedRequest& request : fake.requests())
        EXPECT_EQ(request.header("Authorization").has_value(), request.path == "/api/v1/live/start") << request.line().toStdString();
    EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer AT1");
    EXPECT_TRUE(FakeBackend::hostsAsked().isEmpty()) << FakeBackend::hostsAsked().join(",").toStdString();
}

TEST(BackendPage, ANewerVersionAtTheFakeIsAnnouncedAtStart)
{
    FakeBackend fake;
    fake.answer("GET", "/app-version.json", ScriptedReply::json(R"({"latest":"2608-9","minimum_supported":"2608-1"})"));
    test::EditorPageFixture f({1280, 800}, nullptr, fake.endpoints());
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    DialogRoute* route = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (route = DialogRoute::topOf(f.page())) != nullptr; }, 5000));
    QStringList texts;
    for (const TextLabel* label : route->findChildren<TextLabel*>())
        texts.push_back(label->text());
    EXPECT_TRUE(texts.join("\n").contains("Latest: 2608-9")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(FakeBackend::hostsAsked().isEmpty()) << FakeBackend::hostsAsked().join(",").toStdString();
}

} // namespace
} // namespace vel
