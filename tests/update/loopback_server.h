#pragma once

// A loopback HTTP server on port 0 for the update and notice clients' tests.

#include "rendering/canvas/ui_tasks.h"

#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <map>

namespace vel::test {

// Answers requests from a table of paths (the query left out); anything else is a 404. A HEAD request
// gets the headers of the GET answer without its body.
class LoopbackServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    LoopbackServer()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                serve(socket);
        });
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }

    QTcpServer server;
    std::map<QString, Answer> answers;
    QStringList requests;
    QList<QByteArray> heads;

private:
    void serve(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            const QByteArray head = socket->peek(socket->bytesAvailable());
            if (!head.contains("\r\n\r\n"))
                return;
            socket->readAll();
            heads.push_back(head);
            const bool headOnly = head.startsWith("HEAD ");
            const QString target = QString::fromLatin1(head.split(' ').value(1));
            requests.push_back(target);
            const QString path = target.section(QLatin1Char('?'), 0, 0);
            const auto it = answers.find(path);
            const Answer answer = it != answers.end() ? it->second : Answer{404, "missing"};
            socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Length: " +
                          QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + (headOnly ? QByteArray() : answer.body));
            socket->disconnectFromHost();
        });
    }
};

// The future once it has settled (a failure is reported after 5 s).
template <typename T>
const UiFuture<T>& settled(const UiFuture<T>& future)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isReady(); }, 5000));
    return future;
}

} // namespace vel::test
