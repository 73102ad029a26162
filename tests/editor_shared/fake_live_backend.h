/*
 * Answers plain HTTP requests and websocket upgrades on one loopback port, so live sharing can run
 * without a network. A new connection goes to serve, which peeks at the request head: a GET is
 * passed untouched to the websocket server, and another request is recorded, answered and closed.
 * An accepted websocket comes back through newConnection, which notes the requested URL and
 * collects its text frames. It all runs on the Qt event loop, so a test has to spin the loop
 * before it reads the public fields.
 */
#pragma once

#include <QNetworkProxy>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

namespace vel::testing {

// The backend on a loopback port: POST "/api/v1/live/start" answers {"token":"abc"} (or the status set),
// and a websocket upgrade on the same port joins the socket server, which records the frames.
class FakeBackend : public QObject {
public:
    FakeBackend()
    {
        // Loopback only: no system proxy lookup, for the server or the clients.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        http.setProxy(QNetworkProxy::NoProxy);
        // Port 0 lets the system pick a free port; apiBase reads the chosen one back.
        http.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&http, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = http.nextPendingConnection())
                serve(socket);
        });
        QObject::connect(&sockets, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = sockets.nextPendingConnection()) {
                editorUrl = socket->requestUrl();
                QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& frame) { frames.push_back(frame); });
            }
        });
    }

    QString apiBase() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(http.serverPort()); }

    QTcpServer http;
    // Doesn't listen itself: its connections arrive through handleConnection in serve.
    QWebSocketServer sockets{QStringLiteral("fake"), QWebSocketServer::NonSecureMode};
    int status = 200;
    int starts = 0;
    QByteArray lastStartRequest;
    QUrl editorUrl;
    QStringList frames;

private:
    void serve(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // Peeking leaves the bytes in the socket, because the websocket server has to read the
            // handshake itself. A head that came only in part is looked at again on the next
            // readyRead.
            const QByteArray head = socket->peek(socket->bytesAvailable());
            if (!head.contains("\r\n\r\n"))
                return;
            if (head.startsWith("GET")) {
                // Without this, later websocket frames would run this lambda too and be taken for
                // HTTP.
                QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
                sockets.handleConnection(socket);
                return;
            }
            lastStartRequest = socket->readAll();
            if (lastStartRequest.startsWith("POST /api/v1/live/start "))
                ++starts;
            const QByteArray body = status == 200 ? QByteArray(R"({"token":"abc"})") : QByteArray("denied");
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    }
};

} // namespace vel::testing
