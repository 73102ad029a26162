#pragma once

// One loopback stand-in for every server the program talks to (backend, sign-in, release server,
// manifest): a QTcpServer on 127.0.0.1, port 0, that reads each request with the program's own head
// parser, records it and answers from a script. Websocket upgrades are handed to a QWebSocketServer that
// records the upgrade and relays each text frame to the other open sockets. From the first fake on, every
// host the program's network clients are about to reach is recorded before its name is resolved (Qt asks
// for a proxy first; loopback hosts never ask), so a test can show that no outside name was looked up.

#include "backend/endpoints.h"
#include "rendering/canvas/ui_tasks.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTest>
#include <QWebSocketServer>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QTcpSocket;
class QWebSocket;

namespace vel::test {

using HeaderFields = std::vector<std::pair<QByteArray, QByteArray>>;

struct RecordedRequest {
    QByteArray method;
    // As sent: percent-encoding kept.
    QString path;
    QString query;
    HeaderFields headers;
    QByteArray body;

    // The first field of that name (case-insensitive), or none.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // "GET /path?query"
    QString line() const;
};

struct ScriptedReply {
    int status = 200;
    HeaderFields headers;
    QByteArray body;
    // Sent after the head instead of the body, each after its pause in milliseconds (a stream such as
    // server-sent events); the connection closes after the last.
    std::vector<std::pair<int, QByteArray>> pieces;
    // Waits this long before answering.
    int delayMillis = 0;
    // Never answers (the connection stays open).
    bool stall = false;
    // Drops the connection without an answer.
    bool closeAbruptly = false;
    // The pieces go out as chunks of a chunked body, so that a connection dropped early shows.
    bool chunked = false;
    // Drops the connection after the last piece, before the body's end (with chunked).
    bool breakOff = false;

    static ScriptedReply json(QByteArray body, int status = 200);
    static ScriptedReply text(QByteArray body, QByteArray contentType = "text/plain", int status = 200);
    static ScriptedReply redirect(const QString& location, int status = 302);
    // A chunked "text/event-stream" reply of these pieces, each after the pause.
    static ScriptedReply events(std::vector<QByteArray> pieces, int pauseMillis = 0);
};

// Pieces of a streamed chat completion: one data line and its blank line.
QByteArray sseData(const QByteArray& payload);
// A data line whose chunk carries the reply text.
QByteArray sseContent(const QString& text);
// A data line whose chunk carries one piece of a tool call (a part left out when none).
QByteArray sseToolCall(int index, std::optional<QString> id, std::optional<QString> name,
                       std::optional<QString> arguments);
inline const QByteArray kSseDone = "data: [DONE]\n\n";

class FakeBackend : public QObject {
public:
    FakeBackend();
    ~FakeBackend() override;

    QString origin() const;
    // Every server at this one.
    Endpoints endpoints() const { return Endpoints::allAt(origin()); }

    // Answers requests of the method to the path (as sent, without the query). A HEAD request without a
    // script of its own gets the head of its GET answer. Anything unscripted is a 404 "not found".
    void answer(const QByteArray& method, const QString& path, ScriptedReply reply);
    // Decides every request itself (before the scripts); return none to fall back to them.
    std::function<std::optional<ScriptedReply>(const RecordedRequest&)> handler;

    const std::vector<RecordedRequest>& requests() const { return requests_; }
    QStringList requestLines() const;
    // The upgrade requests of the websockets, and every text frame received, in order.
    const std::vector<RecordedRequest>& upgrades() const { return upgrades_; }
    const QStringList& frames() const { return frames_; }
    // Sends a text frame to every open websocket.
    void broadcast(const QString& frame);
    void broadcastBinary(const QByteArray& frame);
    // Ends every open websocket: with a normal closing handshake, or by dropping the connection without one.
    void closeSockets();
    void dropSockets();
    // Websockets open now, and closed so far.
    int openSockets() const;
    int closedSockets() const { return closed_; }
    // Upgrades answered with this status and no socket (0: accepted).
    int refuseUpgradesWith = 0;
    // Upgrades accepted, then nothing more read or answered: no pong, no close (a peer gone silent).
    bool silentSockets = false;
    // Upgrades never answered.
    bool muteUpgrades = false;
    // Takes no new connections from now on (those open stay): the port is dead.
    void stopListening() { server_.close(); }

    // The hosts other than loopback ones asked for since this fake started, in order (each once).
    static QStringList hostsAsked();

private:
    void serve(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const RecordedRequest& request);
    void write(QTcpSocket* socket, const RecordedRequest& request, const ScriptedReply& reply);

    QTcpServer server_;
    QWebSocketServer sockets_{QStringLiteral("fake backend"), QWebSocketServer::NonSecureMode};
    std::map<std::pair<QByteArray, QString>, ScriptedReply> scripts_;
    std::vector<RecordedRequest> requests_;
    std::vector<RecordedRequest> upgrades_;
    QStringList frames_;
    std::vector<QPointer<QWebSocket>> open_;
    std::vector<QPointer<QTcpSocket>> silent_;
    std::vector<QPointer<QTcpSocket>> muted_;
    int closed_ = 0;
};

// The future once it has settled (a failure is reported after 5 s).
template <typename T>
const UiFuture<T>& settled(const UiFuture<T>& future)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isReady(); }, 5000));
    return future;
}

} // namespace vel::test
