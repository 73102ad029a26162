/*
 * Takes each loopback connection from first byte to close. The constructor starts listening and
 * passes new connections to serve(), which waits until a whole request has arrived, records it and
 * either hands an upgrade to the websocket server or calls respond(). That picks a reply and
 * write() puts it on the wire, at once or piece by piece from timers. All of this runs on Qt's
 * event loop, so a test must keep the loop turning while it waits. The list of asked hosts is the
 * one state shared by the whole process, and so the one behind a mutex.
 */
#include "support/fake_backend.h"

#include "backend/http_request_head.h"
#include "json/value.h"
#include "json/write.h"

#include <QNetworkProxyFactory>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <memory>
#include <mutex>

namespace vel::test {

namespace {

// Qt may ask the proxy factory from whichever thread opens a connection, so each access to the
// list takes this lock.
std::mutex hostsMutex;
QStringList askedHosts;

// Sends nothing through a proxy and remembers each host a client is about to reach: every connection
// of the program's HTTP and websocket clients asks here before it resolves a name.
class RecordingProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        // A query can come without a peer name, for instance for a listening socket; there is no
        // host to record then.
        if (!query.peerHostName().isEmpty()) {
            std::lock_guard lock(hostsMutex);
            if (!askedHosts.contains(query.peerHostName()))
                askedHosts.push_back(query.peerHostName());
        }
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
};

// Any status may be scripted: one not listed, such as 500, still gets a well-formed status line
// with the reason "Status".
QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Lets write() respect a Content-Length set by the script in any letter case instead of adding a
// second one.
bool hasField(const HeaderFields& fields, const QByteArray& name)
{
    for (const auto& [key, value] : fields)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

QString RecordedRequest::line() const
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + path + (query.isEmpty() ? QString() : QLatin1Char('?') + query);
}

ScriptedReply ScriptedReply::json(QByteArray body, int status)
{
    return text(std::move(body), "application/json", status);
}

ScriptedReply ScriptedReply::text(QByteArray body, QByteArray contentType, int status)
{
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", std::move(contentType)}};
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::redirect(const QString& location, int status)
{
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Location", location.toUtf8()}};
    return reply;
}

// The status stays 200 and the pause applies before each piece, so three pieces with a pause of 50
// go out at about 50, 100 and 150 ms. With no pieces at all, write() sends an ordinary empty
// reply, not a chunked one.
ScriptedReply ScriptedReply::events(std::vector<QByteArray> pieces, int pauseMillis)
{
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.chunked = true;
    for (QByteArray& piece : pieces)
        reply.pieces.emplace_back(pauseMillis, std::move(piece));
    return reply;
}

// The payload must be a single line: only its start gets the "data: " prefix, and the blank line
// after it ends the event.
QByteArray sseData(const QByteArray& payload)
{
    return "data: " + payload + "\n\n";
}

namespace {

// Wraps the delta as the one entry of "choices", in the shape
// {"choices":[{"index":0,"delta":{...}}]}.
QByteArray chunkWithDelta(json::Value delta)
{
    const json::Value choice = json::Value::object({{"index", 0}, {"delta", std::move(delta)}});
    return sseData(QByteArray::fromStdString(json::write(json::Value::object({{"choices", json::Array{choice}}}))));
}

} // namespace

QByteArray sseContent(const QString& text)
{
    return chunkWithDelta(json::Value::object({{"content", text.toStdString()}}));
}

// The index and the "function" object are sent even when the optional parts are none. Index 0 with
// only the arguments "{}" gives {"index":0,"function":{"arguments":"{}"}}, the form of a later
// piece that continues a call already begun.
QByteArray sseToolCall(int index, std::optional<QString> id, std::optional<QString> name,
                       std::optional<QString> arguments)
{
    std::vector<json::Member> call{{"index", index}};
    if (id)
        call.push_back({"id", id->toStdString()});
    std::vector<json::Member> function;
    if (name)
        function.push_back({"name", name->toStdString()});
    if (arguments)
        function.push_back({"arguments", arguments->toStdString()});
    call.push_back({"function", json::Value::object(std::move(function))});
    return chunkWithDelta(json::Value::object({{"tool_calls", json::Array{json::Value::object(std::move(call))}}}));
}

FakeBackend::FakeBackend()
{
    {
        std::lock_guard lock(hostsMutex);
        // The list outlives each fake, so a new one starts it afresh; this also forgets what an
        // earlier fake still in use had seen.
        askedHosts.clear();
    }
    // Qt owns the factory and deletes the one it replaces. The destructor does not take it out, so
    // recording goes on after the fake is gone.
    QNetworkProxyFactory::setApplicationProxyFactory(new RecordingProxyFactory);
    server_.setProxy(QNetworkProxy::NoProxy);
    // Port 0 lets the system pick a free port, so test processes running side by side do not
    // collide; origin() reports the one chosen.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = server_.nextPendingConnection())
            serve(socket);
    });
    // This server never listens itself. Its sockets come from serve() through handleConnection(),
    // and the signal fires once the handshake is complete.
    QObject::connect(&sockets_, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = sockets_.nextPendingConnection()) {
            // Entries are not removed from open_: the QPointer turns null when its socket is
            // deleted, which is why each loop over it checks first.
            open_.emplace_back(socket);
            // A silent peer: its connection no longer reaches its websocket, so nothing is read or answered.
            for (const QPointer<QTcpSocket>& tcp : silent_)
                if (tcp) {
                    // Cut only now, because the handshake still had to read from this connection.
                    QObject::disconnect(tcp, &QIODevice::readyRead, nullptr, nullptr);
                    // Keeps Qt from buffering what the peer goes on sending.
                    tcp->setReadBufferSize(1);
                }
            QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& frame) {
                frames_.push_back(frame);
                // The sender is left out, so a client does not get its own frame back.
                for (const QPointer<QWebSocket>& other : open_)
                    if (other && other != socket)
                        other->sendTextMessage(frame);
            });
            QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                ++closed_;
                // Deferred, since the socket is still emitting this signal.
                socket->deleteLater();
            });
        }
    });
}

FakeBackend::~FakeBackend()
{
    for (const QPointer<QWebSocket>& socket : open_)
        if (socket) {
            // Aborting emits disconnected; cutting the link first keeps the handler above from
            // running on a fake that is being destroyed.
            socket->disconnect(this);
            socket->abort();
        }
    for (const QPointer<QTcpSocket>& socket : muted_)
        if (socket)
            socket->abort();
    sockets_.close();
    server_.close();
}

// Ask for it while the server listens: after stopListening() the port reads 0, so a test of a dead
// port must take the address beforehand.
QString FakeBackend::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

// The script stays in place for repeated requests, and a second call with the same method and path
// replaces it.
void FakeBackend::answer(const QByteArray& method, const QString& path, ScriptedReply reply)
{
    scripts_[{method, path}] = std::move(reply);
}

QStringList FakeBackend::requestLines() const
{
    QStringList lines;
    for (const RecordedRequest& request : requests_)
        lines.push_back(request.line());
    return lines;
}

void FakeBackend::broadcast(const QString& frame)
{
    for (const QPointer<QWebSocket>& socket : open_)
        if (socket)
            socket->sendTextMessage(frame);
}

void FakeBackend::broadcastBinary(const QByteArray& frame)
{
    for (const QPointer<QWebSocket>& socket : open_)
        if (socket)
            socket->sendBinaryMessage(frame);
}

void FakeBackend::closeSockets()
{
    for (const QPointer<QWebSocket>& socket : open_)
        if (socket)
            socket->close();
}

void FakeBackend::dropSockets()
{
    // Unlike closeSockets(), this also reaches the muted upgrades, which have no websocket that
    // could perform a closing handshake.
    for (const QPointer<QWebSocket>& socket : open_)
        if (socket)
            socket->abort();
    for (const QPointer<QTcpSocket>& socket : muted_)
        if (socket)
            socket->abort();
}

int FakeBackend::openSockets() const
{
    int open = 0;
    // The pointer alone is not enough: between its disconnection and its deferred deletion a
    // socket still exists but is no longer connected.
    for (const QPointer<QWebSocket>& socket : open_)
        open += socket && socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    for (const QPointer<QTcpSocket>& socket : muted_)
        open += socket && socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return open;
}

QStringList FakeBackend::hostsAsked()
{
    std::lock_guard lock(hostsMutex);
    return askedHosts;
}

void FakeBackend::serve(QTcpSocket* socket)
{
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Runs again whenever more bytes arrive and parses from the start each time, as peeking
    // consumes nothing.
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // Peeked, not read: an upgrade goes to the websocket server with its bytes unread.
        const QByteArray bytes = socket->peek(socket->bytesAvailable());
        const HttpRequestHeadParse parsed = parseHttpRequestHead(std::string_view(bytes.constData(), bytes.size()));
        if (parsed.state == HttpRequestHeadParse::State::incomplete)
            return;
        if (parsed.state == HttpRequestHeadParse::State::invalid) {
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const HttpRequestHead& head = parsed.head;
        // With a head of 120 bytes and a content length of 30, nothing happens until 150 bytes are
        // there.
        const std::size_t total = head.headLength + static_cast<std::size_t>(head.contentLength);
        if (static_cast<std::size_t>(bytes.size()) < total)
            return;
        RecordedRequest request;
        request.method = QByteArray::fromStdString(head.method);
        request.path = QString::fromStdString(head.path);
        request.query = QString::fromStdString(head.query);
        for (const auto& [name, value] : head.headers)
            request.headers.emplace_back(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        request.body = bytes.mid(static_cast<qsizetype>(head.headLength), static_cast<qsizetype>(head.contentLength));
        // One request per connection, matching the "Connection: close" of the replies. It also
        // keeps this handler from parsing websocket frames as HTTP after a hand-over.
        QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        if (request.header("Upgrade").value_or(QByteArray()).compare("websocket", Qt::CaseInsensitive) == 0) {
            // Recorded before the modes below are looked at, so muted and refused upgrades are
            // listed too. Upgrades do not appear in requests_. Muting wins over refusing, and
            // refusing over silence.
            upgrades_.push_back(request);
            if (muteUpgrades) {
                // The socket object is kept after the peer leaves, so its state can still be
                // asked.
                QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                muted_.emplace_back(socket);
                return;
            }
            if (refuseUpgradesWith != 0) {
                socket->read(static_cast<qint64>(total));
                write(socket, request, ScriptedReply::text("refused", "text/plain", refuseUpgradesWith));
                return;
            }
            if (silentSockets)
                silent_.emplace_back(socket);
            // The websocket owns the connection from here.
            QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            sockets_.handleConnection(socket);
            return;
        }
        socket->read(static_cast<qint64>(total));
        // Recorded before the reply is chosen, so a request that is stalled or dropped still
        // shows, and the handler already finds it in requests().
        requests_.push_back(request);
        respond(socket, request);
    });
}

// The handler comes first, then the exact script, then for HEAD the GET script, then the 404. Of
// the reply's modes, stall wins over closeAbruptly, and both win over the delay.
void FakeBackend::respond(QTcpSocket* socket, const RecordedRequest& request)
{
    std::optional<ScriptedReply> reply = handler ? handler(request) : std::nullopt;
    if (!reply) {
        auto it = scripts_.find({request.method, request.path});
        if (it == scripts_.end() && request.method == "HEAD")
            it = scripts_.find({QByteArray("GET"), request.path});
        reply = it != scripts_.end() ? it->second : ScriptedReply::text("not found", "text/plain", 404);
    }
    if (reply->stall)
        return;
    if (reply->closeAbruptly) {
        socket->abort();
        return;
    }
    if (reply->delayMillis > 0) {
        // The client may leave during the delay and its socket be deleted. The request and reply
        // are copied into the timer's function because the caller's objects are gone by then.
        QPointer<QTcpSocket> alive(socket);
        QTimer::singleShot(reply->delayMillis, this, [this, alive, request, reply = *reply] {
            if (alive)
                write(alive, request, reply);
        });
        return;
    }
    write(socket, request, *reply);
}

void FakeBackend::write(QTcpSocket* socket, const RecordedRequest& request, const ScriptedReply& reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonOf(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    const bool streamed = !reply.pieces.empty();
    // A script may set its own length, even one that differs from the body. A HEAD reply states
    // the length its GET body would have: 5 for "hello", though no body follows.
    if (!streamed && !hasField(reply.headers, "Content-Length"))
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // Pieces sent without chunking carry neither length nor chunk sizes unless scripted; the
    // closing connection then marks the end.
    if (streamed && reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (!streamed) {
        if (request.method != "HEAD")
            socket->write(reply.body);
        // Closes only after the bytes already written have gone out, unlike abort().
        socket->disconnectFromHost();
        return;
    }
    QPointer<QTcpSocket> alive(socket);
    int at = 0;
    for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
        // Pauses add up, since all timers start now: 10, 20 and 30 fire after 10, 30 and 60 ms.
        at += reply.pieces[i].first;
        const bool last = i + 1 == reply.pieces.size();
        const QByteArray& piece = reply.pieces[i].second;
        // A chunk is its size in hexadecimal, then the data: ten bytes go out as "a", a line
        // break, the bytes and a line break. An empty piece stays unframed, because a chunk of
        // size zero would end the body.
        const QByteArray framed =
            reply.chunked && !piece.isEmpty() ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece;
        QTimer::singleShot(at, this, [alive, framed, last, chunked = reply.chunked, breakOff = reply.breakOff] {
            if (!alive)
                return;
            alive->write(framed);
            if (!last)
                return;
            if (breakOff) {
                // abort() throws away unsent bytes, so the last piece is pushed out first. The
                // client then misses the closing zero chunk and can tell the body was cut.
                alive->flush();
                alive->abort();
                return;
            }
            if (chunked)
                alive->write("0\r\n\r\n");
            alive->disconnectFromHost();
        });
    }
}

} // namespace vel::test
