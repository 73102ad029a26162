// The splash card on the running editor page: a fresh start's intro, the desktop welcome over the editor
// and the editor with its footer after a tap beside the card (grabs saved), and notices fetched from a
// loopback backend, or failing quietly without one.

#include "backend/backend_api_client.h"
#include "core/debug_log.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/menu_lookup.h"
#include "editor_shared/velloria_app.h"
#include "rendering/canvas/ui_tasks.h"
#include "strale_ui/strale_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <iostream>

namespace vel {
namespace {

// The program as it starts: no route taken yet.
struct PageFixture : test::EditorPageFixture {
    PageFixture() : EditorPageFixture({1280, 800}, nullptr) {}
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

// The backend's origin for one test; nothing listens on port 1, so requests fail at once.
struct BackendAt {
    QString previous = backendOrigin();
    explicit BackendAt(const QString& origin)
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        setBackendOrigin(origin);
    }
    ~BackendAt() { setBackendOrigin(previous); }
};

TEST(SplashPage, AFreshStartShowsTheIntroThenTheWelcomeThenTheEditor)
{
    BackendAt backend(QStringLiteral("http://127.0.0.1:1"));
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
    const AppMenuAction* again = test::menuAction(page->buildMenuDefinition(), "View", "Splash Screen");
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->onSelected);
    again->onSelected();
    EXPECT_TRUE(page->showSplash());
    EXPECT_EQ(splash->screen(), "welcome-desktop");
    EXPECT_TRUE(splash->isVisible());
}

// Serves the notice list and one notice.
class NoticeBackend : public QObject {
public:
    NoticeBackend()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, this, [socket] {
                    const QByteArray head = socket->readAll();
                    const QByteArray path = head.split(' ').value(1);
                    QByteArray body = "missing";
                    QByteArray status = "404";
                    if (path == "/api/v1/notices/hashes") {
                        body = R"({"notices":[{"hash":"n1","filename":"n1.md"}]})";
                        status = "200";
                    } else if (path == "/api/v1/notices/n1.md") {
                        body = "# Hello\n\nA notice of our own.";
                        status = "200";
                    }
                    socket->write("HTTP/1.1 " + status + " X\r\nContent-Length: " + QByteArray::number(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QTcpServer server;
};

TEST(SplashPage, NoticesFromTheBackendComeBeforeTheWelcome)
{
    NoticeBackend server;
    BackendAt backend(QStringLiteral("http://127.0.0.1:%1").arg(server.server.serverPort()));
    PageFixture f;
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
    BackendAt backend(QStringLiteral("http://127.0.0.1:1"));
    DebugLogCapture log;
    PageFixture f;
    f.root.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.page()->noticesLoaded(); }, 3000));
    EXPECT_TRUE(log.contains("[notices] failed to load: "));
    EXPECT_TRUE(f.page()->notices().empty());
}

} // namespace
} // namespace vel
