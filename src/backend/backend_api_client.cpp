#include "backend/backend_api_client.h"

#include "core/debug_log.h"
#include "json/parse.h"

#include <QNetworkAccessManager>

namespace vel {

BackendException::BackendException(std::string message, int statusCode)
    : std::runtime_error("BackendException(" + std::to_string(statusCode) + "): " + message), message_(std::move(message)),
      statusCode_(statusCode)
{
}

std::optional<json::Value> decodeBackendReply(const HttpReply& reply)
{
    const QString text = decodeReplyText(reply.contentType, reply.body);
    if (reply.status >= 200 && reply.status <= 299) {
        if (reply.body.isEmpty())
            return std::nullopt;
        return json::parse(text.toStdString());
    }
    if (reply.status == 401)
        throw BackendUnauthorizedException();
    const std::string message = "request failed (" + std::to_string(reply.status) + "): " + text.toStdString();
    debugLog(message);
    throw BackendException(message, reply.status);
}

std::string parseLiveStartReply(const std::optional<json::Value>& body)
{
    if (!body || !body->isObject() || !(*body)["token"].isString())
        throw std::runtime_error("live session reply without a \"token\" text");
    return (*body)["token"].asString();
}

BackendApiClient::BackendApiClient(AuthProvider& auth, QString backendOrigin, QNetworkAccessManager* http)
    : auth_(auth), origin_(std::move(backendOrigin)), http_(http ? http : new QNetworkAccessManager),
      ownsHttp_(http == nullptr)
{
}

BackendApiClient::~BackendApiClient()
{
    // Replies still running finish on their own; the manager goes once they have.
    if (ownsHttp_)
        http_->deleteLater();
}

std::vector<std::pair<QByteArray, QByteArray>> BackendApiClient::headers(bool auth) const
{
    std::vector<std::pair<QByteArray, QByteArray>> fields{{"Content-Type", "application/json"}};
    // Read at every request: a sign-in or sign-out in between counts.
    if (auth)
        if (const std::optional<std::string> token = auth_.accessToken())
            fields.emplace_back("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(*token));
    return fields;
}

UiFuture<std::string> BackendApiClient::startLiveSession()
{
    HttpRequest request;
    request.method = "POST";
    request.origin = origin_;
    request.target = QStringLiteral("/api/v1/live/start");
    request.headers = headers(true);
    request.maxBytes = kLiveStartMaxBytes;
    UiPromise<std::string> promise;
    HttpCall::send(*http_, std::move(request)).onSettled([promise](const UiFuture<HttpReply>& done) {
        try {
            promise.setValue(parseLiveStartReply(decodeBackendReply(done.value())));
        } catch (...) {
            promise.setError(std::current_exception());
        }
    });
    return promise.future();
}

} // namespace vel
