/*
 * Runs one HTTP request on a Qt network manager and settles a future with the reply or a transport
 * error. Origin, target and URL are checked before anything is sent; after that, handlers on the
 * running reply enforce the byte cap and the finished handler alone settles the promise. The cap
 * handlers and the finished handler share a reason string, which tells an abort made here from
 * other failures. A separate function turns a reply's bytes into text by its content type.
 */
#include "backend/http_call.h"

#include "backend/endpoints.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>

#include <memory>

namespace vel {

std::optional<QByteArray> HttpReply::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

namespace {

std::string describe(const HttpRequest& request)
{
    // The target's query is left out of messages: it may carry a cache breaker or a token.
    const QString path = request.target.section(QLatin1Char('?'), 0, 0);
    return request.method.toStdString() + " " + (request.origin + path).toStdString();
}

} // namespace

UiFuture<HttpReply> HttpCall::send(QNetworkAccessManager& http, HttpRequest request)
{
    UiPromise<HttpReply> promise;
    if (!isAcceptedOrigin(request.origin) || !request.target.startsWith(QLatin1Char('/'))) {
        promise.setError(std::make_exception_ptr(HttpTransportError(refusedOriginMessage(request.origin))));
        return promise.future();
    }
    const QUrl url(request.origin + request.target, QUrl::StrictMode);
    if (!url.isValid()) {
        promise.setError(std::make_exception_ptr(
            HttpTransportError("malformed request target: " + request.target.toStdString())));
        return promise.future();
    }
    QNetworkRequest netRequest(url);
    netRequest.setTransferTimeout(request.timeoutMillis);
    for (const auto& [name, value] : request.headers)
        netRequest.setRawHeader(name, value);
    // POST and PUT take the overload with a body even when it is empty, so the request still goes
    // out as one that carries a body, of length zero.
    QNetworkReply* reply = request.body.isEmpty() && request.method != "POST" && request.method != "PUT"
                               ? http.sendCustomRequest(netRequest, request.method)
                               : http.sendCustomRequest(netRequest, request.method, request.body);

    // Set before an abort of our own, so that the finished reply tells why.
    auto abortReason = std::make_shared<std::string>();
    const std::int64_t cap = request.maxBytes;
    const bool headOnly = request.method == "HEAD";
    // Both size checks may call this, and the first reason stands. The reason is written before
    // abort(), since aborting can run the finished handler before it returns.
    const auto overCap = [reply, abortReason, cap] {
        if (!abortReason->empty())
            return;
        *abortReason = "reply larger than " + std::to_string(cap) + " bytes";
        reply->abort();
    };
    // A HEAD reply's length describes a body that never comes.
    if (!headOnly)
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap, overCap] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > cap)
                overCap();
        });
    // Exactly cap bytes still pass: with the default cap of 1048576, the reply is aborted once
    // 1048577 or more have come in.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [cap, overCap](qint64 received, qint64) {
        if (received > cap)
            overCap();
    });
    const std::string what = describe(request);
    const int timeout = request.timeoutMillis;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise, abortReason, what, timeout] {
        // The reply is the sender of the signal being handled, so it is deleted later from the
        // event loop and not here.
        reply->deleteLater();
        // Has to come before the status test: a reply cut off at its cap may already have a
        // status, and would otherwise be passed on with part of its body.
        if (!abortReason->empty()) {
            promise.setError(std::make_exception_ptr(HttpTransportError(what + ": " + *abortReason)));
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Only a missing status counts as failure. A 404 or 500 makes Qt report an error too, but
        // it has a status and is delivered as a reply.
        if (!status.isValid()) {
            // Qt can report its transfer time-out as a cancelled operation; aborts for size were
            // dealt with above, so they are not mistaken for one here.
            const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError ||
                                  reply->error() == QNetworkReply::TimeoutError;
            const std::string why = timedOut ? "timed out after " + std::to_string(timeout) + " ms without data"
                                             : reply->errorString().toStdString();
            promise.setError(std::make_exception_ptr(HttpTransportError(what + ": " + why)));
            return;
        }
        HttpReply result;
        result.status = status.toInt();
        result.body = reply->readAll();
        for (const auto& pair : reply->rawHeaderPairs())
            result.headers.emplace_back(pair.first, pair.second);
        result.contentType = result.header("Content-Type").value_or(QByteArray());
        promise.setValue(std::move(result));
    });
    return promise.future();
}

QString decodeReplyText(const QByteArray& contentType, const QByteArray& body)
{
    // For `text/html; charset="utf-8"` the first part is the media type and the second yields
    // utf-8 once its quotes are taken off. The first charset parameter wins.
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    std::optional<QByteArray> charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        charset = value;
        break;
    }
    // A named charset outranks the media type, so "application/json; charset=iso-8859-1" is read
    // as Latin-1 and not as UTF-8.
    if (charset) {
        QStringDecoder decoder(charset->constData());
        if (decoder.isValid())
            return decoder.decode(body);
        return QString::fromLatin1(body);
    }
    if (mediaType == "application/json")
        return QString::fromUtf8(body);
    return QString::fromLatin1(body);
}

} // namespace vel
