#pragma once

// One HTTP request through a QNetworkAccessManager, bounded: the origin must be accepted (https, or http
// to a loopback host), a transfer that stalls longer than the time-out ends, and a reply larger than the
// byte cap is aborted as soon as its size shows. The reply's status counts whatever it is; only a request
// that got no status at all fails.

#include "rendering/canvas/ui_tasks.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace vel {

// The request never got an answer with a status: a refused origin, no connection, a time-out, a reply
// over its cap, a broken transfer.
class HttpTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpRequest {
    static constexpr int kDefaultTimeoutMillis = 30'000;

    QByteArray method = "GET";
    // Checked before anything is sent.
    QString origin;
    // Path and query after the origin, already encoded, starting with "/".
    QString target;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::int64_t maxBytes = 1 << 20;
    int timeoutMillis = kDefaultTimeoutMillis;
};

struct HttpReply {
    int status = 0;
    // The Content-Type field as sent (empty without one).
    QByteArray contentType;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    // The first field of that name (case-insensitive), or none.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

class HttpCall {
public:
    // Settles on the UI thread with the reply or an HttpTransportError; a refused origin settles at once,
    // before any socket is opened. The manager must outlive the call.
    static UiFuture<HttpReply> send(QNetworkAccessManager& http, HttpRequest request);
};

// A reply's text as its content type says: the named charset when there is one (Latin-1 for a charset
// this program does not know), UTF-8 for "application/json" without one, Latin-1 otherwise.
QString decodeReplyText(const QByteArray& contentType, const QByteArray& body);

} // namespace vel
