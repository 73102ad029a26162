#include "backend/notice_service.h"

#include "backend/backend_api_client.h"
#include "json/parse.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vel {

namespace {

struct Entry {
    std::string hash;
    std::string filename;
};

// Downloads the entries one after another, then settles the promise with those that came back with 200.
struct Downloads {
    QNetworkAccessManager* http;
    QString apiBase;
    std::vector<Entry> entries;
    std::vector<NoticeItem> items;
    UiPromise<std::vector<NoticeItem>> promise;
};

void downloadNext(std::shared_ptr<Downloads> run, std::size_t index)
{
    if (index >= run->entries.size()) {
        run->promise.setValue(std::move(run->items));
        return;
    }
    const Entry& entry = run->entries[index];
    // The file name is one path segment below the notices, whatever characters it holds.
    const QString segment = QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(entry.filename)));
    QNetworkReply* reply = run->http->get(QNetworkRequest(QUrl(run->apiBase + QStringLiteral("/v1/notices/") + segment)));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, run, index] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            run->promise.setError(std::make_exception_ptr(
                std::runtime_error("notice request failed: " + reply->errorString().toStdString())));
            return;
        }
        if (status.toInt() == 200)
            run->items.push_back({run->entries[index].hash, QString::fromUtf8(reply->readAll())});
        downloadNext(run, index + 1);
    });
}

} // namespace

NoticeService::NoticeService(QNetworkAccessManager& http, QString apiBase)
    : http_(http), apiBase_(apiBase.isEmpty() ? backendApiBase() : std::move(apiBase))
{
}

UiFuture<std::vector<NoticeItem>> NoticeService::fetchUnseenNotices(std::vector<std::string> seenHashes)
{
    auto run = std::make_shared<Downloads>();
    run->http = &http_;
    run->apiBase = apiBase_;
    UiFuture<std::vector<NoticeItem>> future = run->promise.future();
    QNetworkReply* reply = http_.get(QNetworkRequest(QUrl(apiBase_ + QStringLiteral("/v1/notices/hashes"))));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, run, seen = std::move(seenHashes)] {
        reply->deleteLater();
        try {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid())
                throw std::runtime_error("notice list request failed: " + reply->errorString().toStdString());
            if (status.toInt() != 200) {
                run->promise.setValue({});
                return;
            }
            const QByteArray body = reply->readAll();
            const json::Value list =
                json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
            if (!list.isObject())
                throw std::runtime_error("notice list is not a JSON object");
            const json::Value& notices = list["notices"];
            if (notices.isArray()) {
                for (const json::Value& notice : notices.asArray()) {
                    if (!notice.isObject() || !notice["hash"].isString() || !notice["filename"].isString())
                        continue;
                    const std::string& hash = notice["hash"].asString();
                    if (std::find(seen.begin(), seen.end(), hash) != seen.end())
                        continue;
                    run->entries.push_back({hash, notice["filename"].asString()});
                }
            }
        } catch (...) {
            run->promise.setError(std::current_exception());
            return;
        }
        downloadNext(run, 0);
    });
    return future;
}

} // namespace vel
