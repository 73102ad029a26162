#pragma once

// The backend's REST client for the calls the editor makes: starting a live session and loading a shared map.

#include "backend/auth_provider.h"
#include "backend/http_call.h"
#include "json/value.h"
#include "rendering/canvas/ui_tasks.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

class QNetworkAccessManager;

namespace vel {

class BackendException : public std::runtime_error {
public:
    BackendException(std::string message, int statusCode);
    const std::string& message() const { return message_; }
    int statusCode() const { return statusCode_; }

private:
    std::string message_;
    int statusCode_;
};

class BackendUnauthorizedException : public BackendException {
public:
    BackendUnauthorizedException() : BackendException("unauthorized \xE2\x80\x94 sign in again", 401) {}
};

// A backend reply's body for its parser: 2xx gives the body read as JSON (none when empty); 401 throws
// BackendUnauthorizedException; any other status logs "request failed (status): body" and throws a
// BackendException with that message. A 2xx body that is no JSON throws json::ParseError.
std::optional<json::Value> decodeBackendReply(const HttpReply& reply);
// The live session's token from a decoded start reply; anything but an object with a text "token" throws a
// std::runtime_error (never a BackendException).
std::string parseLiveStartReply(const std::optional<json::Value>& body);

// A shared map as the backend returns it. `data` is the map file's JSON envelope.
struct MapRecord {
    std::string name;
    json::Value data;
    // To the millisecond, in UTC; the further digits of the reply's fraction (0..999 µs) beside it, since
    // QDateTime keeps none.
    QDateTime updatedAt;
    int updatedAtMicros = 0;
};

// An ISO 8601 date and time: "2025-03-07", "2025-03-07T18:04", "2025-03-07 18:04:09.512345Z",
// "…+01:00"; without a zone it is local time. Throws std::invalid_argument for anything else.
std::pair<QDateTime, int> parseIsoDateTime(const std::string& text);
// The shared map from a decoded reply: an object with a text "name", an object "data" and a text
// "updated_at" that is a date and time; anything else throws (never a BackendException).
MapRecord parseSharedReply(const std::optional<json::Value>& body);
// The share token as one path segment. "." and ".." (which percent-encoding leaves as they are) and the
// empty token name no segment of their own: std::invalid_argument.
QString sharedTokenSegment(const QString& token);

class BackendApiClient {
public:
    static constexpr std::int64_t kLiveStartMaxBytes = 64 * 1024;
    // A shared snapshot holds a whole map; the generator's huge one is a few tens of megabytes.
    static constexpr std::int64_t kSharedMaxBytes = std::int64_t(512) << 20;

    // Without an HTTP client, one of the client's own is made. Requests go below origin + "/api".
    BackendApiClient(AuthProvider& auth, QString backendOrigin, QNetworkAccessManager* http = nullptr);
    ~BackendApiClient();
    BackendApiClient(const BackendApiClient&) = delete;
    BackendApiClient& operator=(const BackendApiClient&) = delete;

    // POSTs "/v1/live/start" with the access token; the reply's "token". Fails with
    // BackendUnauthorizedException on 401, BackendException on other statuses, a std::runtime_error for a
    // reply without a text "token", HttpTransportError for a transfer that failed or a refused origin. The
    // client may be dropped before it settles.
    UiFuture<std::string> startLiveSession();
    // GETs "/v1/shared/<token>" without the access token; the reply is decoded and read on a worker. Fails
    // as startLiveSession does, at once (no request) for a token that is no path segment of its own.
    UiFuture<MapRecord> getShared(const QString& token);

private:
    // "Content-Type: application/json", and the bearer token when asked for and signed in.
    std::vector<std::pair<QByteArray, QByteArray>> headers(bool auth) const;

    AuthProvider& auth_;
    QString origin_;
    QNetworkAccessManager* http_;
    bool ownsHttp_;
};

} // namespace vel
