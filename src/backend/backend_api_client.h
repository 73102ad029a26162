#pragma once

// The backend's REST client for the calls the editor makes: starting a live session.

#include "backend/auth_provider.h"
#include "backend/http_call.h"
#include "json/value.h"
#include "rendering/canvas/ui_tasks.h"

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

class BackendApiClient {
public:
    static constexpr std::int64_t kLiveStartMaxBytes = 64 * 1024;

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

private:
    // "Content-Type: application/json", and the bearer token when asked for and signed in.
    std::vector<std::pair<QByteArray, QByteArray>> headers(bool auth) const;

    AuthProvider& auth_;
    QString origin_;
    QNetworkAccessManager* http_;
    bool ownsHttp_;
};

} // namespace vel
