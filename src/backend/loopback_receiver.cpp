/*
 * Serves one HTTP request on the loopback address, driven by Qt signals on the event loop. listen
 * starts the server, accept collects each connection and read examines its bytes until one
 * connection has a complete head. That socket becomes chosen_, which stops read from looking at
 * the others, and its head settles the promise made by firstRequest. firstRequest has to run
 * before a request is read, since read settles only a promise that already exists. answer then
 * detaches the chosen socket so that it can outlive both close and the receiver.
 */
#include "backend/loopback_receiver.h"

#include "platform/clock.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <string_view>

namespace vel {
namespace {

// A browser that never reads its answer must not keep the socket forever.
constexpr int kFlushGraceMillis = 5000;

} // namespace

LoopbackReceiver::LoopbackReceiver(Scheduler& scheduler) : scheduler_(scheduler) {}

LoopbackReceiver::~LoopbackReceiver() { close(); }

void LoopbackReceiver::listen(quint16 port)
{
    server_ = std::make_unique<QTcpServer>();
    if (!server_->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        // Copied out first, because the reset destroys the server that holds the error text.
        const std::string reason = server_->errorString().toStdString();
        server_.reset();
        throw std::runtime_error(reason);
    }
    QObject::connect(server_.get(), &QTcpServer::newConnection, this, [this] { accept(); });
}

quint16 LoopbackReceiver::port() const { return server_ ? server_->serverPort() : 0; }

bool LoopbackReceiver::isListening() const { return server_ && server_->isListening(); }

UiFuture<HttpRequestHead> LoopbackReceiver::firstRequest(std::int64_t timeoutMs)
{
    waiting_ = std::make_unique<UiPromise<HttpRequestHead>>();
    UiFuture<HttpRequestHead> result = waiting_->future();
    deadline_ = scheduler_.schedule(timeoutMs, [this, timeoutMs] {
        if (waiting_)
            waiting_->setError(std::make_exception_ptr(
                LoopbackTimeout("no request arrived within " + std::to_string(timeoutMs) + " ms")));
    });
    return result;
}

void LoopbackReceiver::accept()
{
    // One newConnection signal can stand for several queued connections, so the queue is drained.
    while (QTcpSocket* socket = server_ ? server_->nextPendingConnection() : nullptr) {
        socket->setParent(this);
        connections_.emplace_back(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    }
}

void LoopbackReceiver::read(QTcpSocket* socket)
{
    if (chosen_)
        return;
    // Peeking leaves the bytes buffered, so the next readyRead parses the head from its start
    // again. The one extra byte tells a full buffer of 8192 bytes, which may still grow, from one
    // past the limit.
    const QByteArray bytes = socket->peek(static_cast<qint64>(kMaxHeadBytes) + 1);
    const HttpRequestHeadParse parsed =
        parseHttpRequestHead(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // A complete head is measured by its own length, so body bytes behind a 300-byte head do not
    // count against it. An unfinished one is measured by everything received: 8192 bytes still
    // wait, 8193 are dropped.
    const bool tooLong = parsed.state == HttpRequestHeadParse::State::complete
        ? parsed.head.headLength > kMaxHeadBytes
        : static_cast<std::size_t>(bytes.size()) > kMaxHeadBytes;
    if (parsed.state == HttpRequestHeadParse::State::invalid || tooLong) {
        socket->abort();
        return;
    }
    if (parsed.state == HttpRequestHeadParse::State::incomplete)
        return;
    chosen_ = socket;
    deadline_.reset();
    if (waiting_)
        waiting_->setValue(parsed.head);
}

void LoopbackReceiver::answer(const QByteArray& contentType, const QByteArray& body)
{
    QTcpSocket* socket = chosen_.data();
    if (!socket)
        return;
    QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
        "\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    // Off the receiver, so that closing it does not cut the page short; it goes once written.
    socket->disconnect(this);
    socket->setParent(nullptr);
    // Forgetting the socket here keeps close from aborting it in the middle of the reply.
    std::erase_if(connections_, [socket](const QPointer<QTcpSocket>& open) { return open == socket; });
    chosen_.clear();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The socket is the timer's context object, so the callback does not run if the socket is
    // deleted first.
    QTimer::singleShot(kFlushGraceMillis, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->write(reply);
    socket->disconnectFromHost();
}

void LoopbackReceiver::close()
{
    deadline_.reset();
    waiting_.reset();
    if (server_) {
        server_->close();
        server_.reset();
    }
    for (const QPointer<QTcpSocket>& socket : connections_)
        if (socket) {
            socket->abort();
            // Deletion waits for the event loop, so a socket whose signal is still being handled
            // is not destroyed under it.
            socket->deleteLater();
        }
    connections_.clear();
    chosen_.clear();
}

} // namespace vel
