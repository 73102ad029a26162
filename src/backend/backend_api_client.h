#pragma once

// The backend's REST client for the calls the editor makes: starting a live session.

#include "backend/auth_provider.h"
#include "rendering/canvas/ui_tasks.h"

#include <QString>

#include <stdexcept>
#include <string>

class QNetworkAccessManager;

namespace vel {

// The backend's HTTPS origin (a setting); requests go below its "/api".
QString backendOrigin();
void setBackendOrigin(const QString& origin);
// The base location of every request: the origin followed by "/api".
QString backendApiBase();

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

class BackendApiClient {
public:
    // Without an HTTP client, one of the client's own is made; without a base, the configured one is used.
    explicit BackendApiClient(AuthProvider& auth, QNetworkAccessManager* http = nullptr, QString apiBase = QString());
    ~BackendApiClient();
    BackendApiClient(const BackendApiClient&) = delete;
    BackendApiClient& operator=(const BackendApiClient&) = delete;

    // POSTs "/v1/live/start" with the access token; the reply's "token". Fails with
    // BackendUnauthorizedException on 401, BackendException on other statuses, a std::runtime_error for a
    // reply without a text "token" or a transfer that failed. The client may be dropped before it settles.
    UiFuture<std::string> startLiveSession();

private:
    AuthProvider& auth_;
    QNetworkAccessManager* http_;
    bool ownsHttp_;
    QString apiBase_;
};

} // namespace vel
