#include "backend/backend_api_client.h"

#include "core/debug_log.h"
#include "json/parse.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <mutex>

namespace vel {

namespace {

std::mutex originMutex;
QString currentOrigin = QStringLiteral("https://backend.velloria.app");

} // namespace

QString backendOrigin()
{
    std::lock_guard lock(originMutex);
    return currentOrigin;
}

void setBackendOrigin(const QString& origin)
{
    std::lock_guard lock(originMutex);
    currentOrigin = origin;
}

QString backendApiBase() { return backendOrigin() + QStringLiteral("/api"); }

BackendException::BackendException(std::string message, int statusCode)
    : std::runtime_error("BackendException(" + std::to_string(statusCode) + "): " + message), message_(std::move(message)),
      statusCode_(statusCode)
{
}

BackendApiClient::BackendApiClient(AuthProvider& auth, QNetworkAccessManager* http, QString apiBase)
    : auth_(auth), http_(http ? http : new QNetworkAccessManager), ownsHttp_(http == nullptr),
      apiBase_(apiBase.isEmpty() ? backendApiBase() : std::move(apiBase))
{
}

BackendApiClient::~BackendApiClient()
{
    // Replies still running finish on their own; the manager goes once they have.
    if (ownsHttp_)
        http_->deleteLater();
}

UiFuture<std::string> BackendApiClient::startLiveSession()
{
    QNetworkRequest request(QUrl(apiBase_ + QStringLiteral("/v1/live/start")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (const std::optional<std::string> token = auth_.accessToken())
        request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(*token));
    QNetworkReply* reply = http_->post(request, QByteArray());
    UiPromise<std::string> promise;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise] {
        reply->deleteLater();
        const QByteArray body = reply->readAll();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        try {
            if (!status.isValid())
                throw std::runtime_error("live session request failed: " + reply->errorString().toStdString());
            const int code = status.toInt();
            if (code == 401)
                throw BackendUnauthorizedException();
            if (code < 200 || code > 299) {
                const std::string message = "request failed (" + std::to_string(code) + "): " + body.toStdString();
                debugLog(message);
                throw BackendException(message, code);
            }
            const json::Value parsed = body.isEmpty() ? json::Value() : json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
            if (!parsed.isObject() || !parsed["token"].isString())
                throw std::runtime_error("live session reply without a \"token\" text");
            promise.setValue(parsed["token"].asString());
        } catch (...) {
            promise.setError(std::current_exception());
        }
    });
    return promise.future();
}

} // namespace vel
