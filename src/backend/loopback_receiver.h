#pragma once

// The one-shot HTTP/1.1 server of a browser sign-in's redirect: it listens on 127.0.0.1, takes the first
// complete request head that reaches it (whatever its method and path), holds that connection open until
// it is answered, and drops everything when closed. A connection that sends nothing, or more than
// kMaxHeadBytes without ending its head, never counts.

#include "backend/http_request_head.h"
#include "rendering/canvas/ui_tasks.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace vel {

class Scheduler;
class TimerHandle;

// The wait for the first request ran out.
class LoopbackTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoopbackReceiver : public QObject {
public:
    static constexpr std::size_t kMaxHeadBytes = 8 * 1024;

    explicit LoopbackReceiver(Scheduler& scheduler);
    ~LoopbackReceiver() override;

    // Listens on 127.0.0.1 at the port (0: a free one). Throws std::runtime_error with the system's reason.
    void listen(quint16 port);
    quint16 port() const;
    bool isListening() const;

    // Settles with the first complete request head, or with LoopbackTimeout after timeoutMs.
    UiFuture<HttpRequestHead> firstRequest(std::int64_t timeoutMs);

    // Answers the request that settled firstRequest (status 200, "Connection: close") and lets the
    // connection close once the bytes are out.
    void answer(const QByteArray& contentType, const QByteArray& body);

    // Stops listening, cancels the wait and drops every other connection at once.
    void close();

private:
    void accept();
    void read(QTcpSocket* socket);

    Scheduler& scheduler_;
    std::unique_ptr<QTcpServer> server_;
    std::vector<QPointer<QTcpSocket>> connections_;
    QPointer<QTcpSocket> chosen_;
    std::unique_ptr<UiPromise<HttpRequestHead>> waiting_;
    std::unique_ptr<TimerHandle> deadline_;
};

} // namespace vel
