// The sign-in's loopback receiver over real sockets: which connection's request counts (a bare
// connection, a head in pieces, an over-long head, garbage), the wait's time-out on the injected clock,
// the answer the browser reads, and that closing drops every connection and the port.

#include "backend/loopback_receiver.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace vel {
namespace {

std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    EXPECT_TRUE(socket->waitForConnected(2000));
    return socket;
}

void send(QTcpSocket& socket, const QByteArray& bytes)
{
    socket.write(bytes);
    socket.flush();
    QTest::qWait(30);
}

bool closedByPeer(QTcpSocket& socket)
{
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 2000);
}

TEST(LoopbackReceiver, TheFirstCompleteHeadCounts)
{
    struct Case {
        const char* what;
        // Sent first on connections of their own; none of them may count.
        std::vector<QByteArray> before;
        bool beforeDropped;
    };
    const std::vector<Case> cases{
        {"bare connection", {QByteArray()}, false},
        {"head still open", {"GET /late?code=X HTTP/1.1\r\nHost: a\r\n"}, false},
        {"head over 8 KiB", {"GET /big HTTP/1.1\r\nX-Pad: " + QByteArray(9000, 'a') + "\r\n\r\n"}, true},
        {"endless head", {"GET /big HTTP/1.1\r\nX-Pad: " + QByteArray(9000, 'a')}, true},
        {"not HTTP", {"\x16\x03\x01 garbage\r\n\r\n"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        LoopbackReceiver receiver(clock);
        receiver.listen(0);
        ASSERT_TRUE(receiver.isListening());
        UiFuture<HttpRequestHead> first = receiver.firstRequest(300'000);
        std::vector<std::unique_ptr<QTcpSocket>> early;
        for (const QByteArray& bytes : c.before) {
            early.push_back(connectTo(receiver.port()));
            send(*early.back(), bytes);
        }
        EXPECT_FALSE(first.isReady());
        for (auto& socket : early) {
            if (c.beforeDropped)
                EXPECT_TRUE(closedByPeer(*socket));
            else
                EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
        }
        auto browser = connectTo(receiver.port());
        // In two pieces: only the blank line completes it.
        send(*browser, "GET /callback?code=C1&state=S HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        EXPECT_FALSE(first.isReady());
        send(*browser, "\r\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.isReady(); }, 2000));
        EXPECT_EQ(first.value().path, "/callback");
        EXPECT_EQ(first.value().query, "code=C1&state=S");
        // Its wait no longer runs out.
        clock.advance(400'000);
        EXPECT_FALSE(first.hasError());

        receiver.answer("text/html; charset=utf-8", "<p>page</p>");
        receiver.close();
        EXPECT_FALSE(receiver.isListening());
        ASSERT_TRUE(QTest::qWaitFor([&] { return browser->bytesAvailable() > 0 && closedByPeer(*browser); }, 2000));
        const QByteArray reply = browser->readAll();
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << reply.toStdString();
        EXPECT_TRUE(reply.contains("\r\nContent-Type: text/html; charset=utf-8\r\n"));
        EXPECT_TRUE(reply.endsWith("\r\n\r\n<p>page</p>"));
        // Whatever else was open is dropped with it.
        for (auto& socket : early)
            EXPECT_TRUE(closedByPeer(*socket));
    }
}

TEST(LoopbackReceiver, TheWaitRunsOutOnTheInjectedClock)
{
    FakeClock clock;
    LoopbackReceiver receiver(clock);
    receiver.listen(0);
    UiFuture<HttpRequestHead> first = receiver.firstRequest(200);
    auto bare = connectTo(receiver.port());
    clock.advance(199);
    EXPECT_FALSE(first.isReady());
    clock.advance(1);
    ASSERT_TRUE(first.hasError());
    EXPECT_THROW(first.value(), LoopbackTimeout);
    receiver.close();
    EXPECT_TRUE(closedByPeer(*bare));
}

TEST(LoopbackReceiver, APortInUseIsRefusedAtOnce)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
    FakeClock clock;
    LoopbackReceiver receiver(clock);
    EXPECT_THROW(receiver.listen(holder.serverPort()), std::runtime_error);
    EXPECT_FALSE(receiver.isListening());
}

} // namespace
} // namespace vel
