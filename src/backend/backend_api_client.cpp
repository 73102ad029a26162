/*
 * Sends the live-session start and the shared-map fetch, and turns their replies into typed values
 * or exceptions. Each call builds a request, hands it to HttpCall::send and passes the reply
 * through decodeBackendReply, which sorts by status, then through a parser that checks the JSON's
 * shape. What those steps throw reaches the caller through the returned future. The start reply is
 * read where the send settles, a shared map on a worker, so the decoding functions take nothing
 * from the client.
 */
#include "backend/backend_api_client.h"

#include "core/debug_log.h"
#include "json/parse.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>

namespace vel {

// The base class is initialised before the members, so what() is built from the message before it
// is moved away. For "gone" and 410, what() gives "BackendException(410): gone" and message() just
// "gone".
BackendException::BackendException(std::string message, int statusCode)
    : std::runtime_error("BackendException(" + std::to_string(statusCode) + "): " + message), message_(std::move(message)),
      statusCode_(statusCode)
{
}

std::optional<json::Value> decodeBackendReply(const HttpReply& reply)
{
    const QString text = decodeReplyText(reply.contentType, reply.body);
    if (reply.status >= 200 && reply.status <= 299) {
        // Tested on the raw bytes: a body of zero bytes, as with a 204, gives none, while one of
        // blanks alone still goes to the parser.
        if (reply.body.isEmpty())
            return std::nullopt;
        return json::parse(text.toStdString());
    }
    // Has its own type so that callers can tell it apart; as it is also a BackendException, its
    // handler has to stand before one for the base.
    if (reply.status == 401)
        throw BackendUnauthorizedException();
    const std::string message = "request failed (" + std::to_string(reply.status) + "): " + text.toStdString();
    debugLog(message);
    throw BackendException(message, reply.status);
}

std::string parseLiveStartReply(const std::optional<json::Value>& body)
{
    // The order of the tests matters: an empty reply has no value to look into, and only an object
    // is asked for its member.
    if (!body || !body->isObject() || !(*body)["token"].isString())
        throw std::runtime_error("live session reply without a \"token\" text");
    return (*body)["token"].asString();
}

std::pair<QDateTime, int> parseIsoDateTime(const std::string& text)
{
    // Minutes, seconds and fraction are nested, each needing the one before, and a zone needs at
    // least an hour: "2025-03-07T18Z" fits, "2025-03-07Z" does not.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-(\d\d)-(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?\s?(Z|z|[+-]\d\d(?::?\d\d)?)?)?$)"));
    const QRegularExpressionMatch m = pattern.match(QString::fromStdString(text));
    if (!m.hasMatch())
        throw std::invalid_argument("invalid date format: " + text);
    // Groups that took no part read as 0, so a date alone means midnight. The pattern checks
    // digits only; month 13 or hour 24 is caught by isValid().
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        throw std::invalid_argument("invalid date format: " + text);
    // Six digits of the fraction count; more are cut off.
    const QString fraction = m.captured(7).left(6).leftJustified(6, QLatin1Char('0'));
    // Padding on the right keeps the decimal place: ".5" reads as 500000 µs, not 5.
    const int micros = fraction.toInt();
    QDateTime result;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        result = QDateTime(date, time, Qt::LocalTime);
    } else {
        // Any offset below a day counts (more than a time zone of Qt's allows): it is taken off by hand.
        int offset = 0;
        if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) != 0) {
            const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
            // With sign and colon gone, the three spellings of an offset read alike: "+01:00",
            // "+0100" and "+01" give 3600 seconds, "-0530" gives -19800.
            const QString digits = zone.mid(1).remove(QLatin1Char(':'));
            const int hours = digits.left(2).toInt();
            const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
            if (hours > 23 || minutes > 59)
                throw std::invalid_argument("invalid date format: " + text);
            offset = sign * (hours * 3600 + minutes * 60);
        }
        // Local time is UTC plus the offset, hence the minus: 18:04+01:00 becomes 17:04 UTC.
        result = QDateTime(date, time, Qt::UTC).addSecs(-offset);
    }
    // Whole milliseconds go into the QDateTime and the rest is returned beside it: 512345 µs adds
    // 512 ms and returns 345.
    result = result.addMSecs(micros / 1000).toUTC();
    if (!result.isValid())
        throw std::invalid_argument("invalid date format: " + text);
    return {result, micros % 1000};
}

MapRecord parseSharedReply(const std::optional<json::Value>& body)
{
    if (!body || !body->isObject())
        throw std::runtime_error("shared map reply is not an object");
    const json::Value& reply = *body;
    if (!reply["name"].isString())
        throw std::runtime_error("shared map reply without a \"name\" text");
    if (!reply["data"].isObject())
        throw std::runtime_error("shared map reply without a \"data\" object");
    if (!reply["updated_at"].isString())
        throw std::runtime_error("shared map reply without an \"updated_at\" text");
    MapRecord record;
    record.name = reply["name"].asString();
    record.data = reply["data"];
    std::tie(record.updatedAt, record.updatedAtMicros) = parseIsoDateTime(reply["updated_at"].asString());
    return record;
}

QString sharedTokenSegment(const QString& token)
{
    if (token.isEmpty() || token == QLatin1String(".") || token == QLatin1String(".."))
        throw std::invalid_argument("a share token must name one path segment");
    return QString::fromLatin1(QUrl::toPercentEncoding(token));
}

// Keeps a reference to auth, so the provider has to outlive the client. ownsHttp_ records whether
// the manager was made here, which decides whether the destructor deletes it.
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
    // Captures the promise and not the client, so the callback does not depend on the client still
    // being there.
    HttpCall::send(*http_, std::move(request)).onSettled([promise](const UiFuture<HttpReply>& done) {
        try {
            promise.setValue(parseLiveStartReply(decodeBackendReply(done.value())));
        } catch (...) {
            promise.setError(std::current_exception());
        }
    });
    return promise.future();
}

UiFuture<MapRecord> BackendApiClient::getShared(const QString& token)
{
    UiPromise<MapRecord> promise;
    HttpRequest request;
    request.origin = origin_;
    try {
        request.target = QStringLiteral("/api/v1/shared/") + sharedTokenSegment(token);
    } catch (...) {
        // A refused token is reported through the future, as a failed transfer is, so callers have
        // one place to look for errors.
        promise.setError(std::current_exception());
        return promise.future();
    }
    // Never the access token: the link alone grants the map.
    request.headers = headers(false);
    request.maxBytes = kSharedMaxBytes;
    HttpCall::send(*http_, std::move(request)).onSettled([promise](const UiFuture<HttpReply>& done) {
        if (done.hasError()) {
            promise.setError(done.error());
            return;
        }
        // The snapshot may be a huge map from anyone: it is decoded away from the UI thread.
        const std::shared_ptr<const HttpReply> reply = std::make_shared<const HttpReply>(done.value());
        // decodeBackendReply runs on the worker too, so its debugLog call for a failed status is
        // made from there. The shared pointer keeps the reply's bytes alive for the task.
        uiTasks()
            .runOnWorker<MapRecord>([reply] { return parseSharedReply(decodeBackendReply(*reply)); })
            .onSettled([promise](const UiFuture<MapRecord>& read) {
                if (read.hasError())
                    promise.setError(read.error());
                else
                    promise.setValue(read.value());
            });
    });
    return promise.future();
}

} // namespace vel
