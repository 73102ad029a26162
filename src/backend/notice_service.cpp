/*
 * Fetches the notice list, filters it against the hashes already seen and downloads the remaining
 * texts one at a time. A shared Run carries the queue, the results and the promise from callback
 * to callback, and each pending callback holds a reference that keeps it alive. fetchUnseenNotices
 * fills the queue, then downloadNext calls itself with the next index after each reply until the
 * queue ends and the promise gets the items. The service itself is not captured, but the network
 * manager is held by plain pointer and must outlive the run.
 */
#include "backend/notice_service.h"

#include "backend/endpoints.h"
#include "backend/http_call.h"
#include "core/debug_log.h"
#include "json/parse.h"

#include <QNetworkAccessManager>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vel {

// One bad entry rejects the whole list, while an empty "notices" array gives an empty result.
// Members other than the two read here are ignored.
std::vector<NoticeListEntry> parseNoticeList(const QByteArray& contentType, const QByteArray& body)
{
    const json::Value list = json::parse(decodeReplyText(contentType, body).toStdString());
    if (!list.isObject() || !list["notices"].isArray())
        throw std::runtime_error("notice list without a \"notices\" list");
    std::vector<NoticeListEntry> entries;
    for (const json::Value& notice : list["notices"].asArray()) {
        // The object check comes first, so the members are looked up only on an object.
        if (!notice.isObject() || !notice["hash"].isString() || !notice["filename"].isString())
            throw std::runtime_error("notice list entry without text \"hash\" and \"filename\"");
        entries.push_back({notice["hash"].asString(), notice["filename"].asString()});
    }
    return entries;
}

namespace {

// State of one fetch. entries is complete before the first download and does not change
// afterwards, so indexes and references into it stay valid between replies.
struct Run {
    QNetworkAccessManager* http;
    QString origin;
    std::vector<NoticeListEntry> entries;
    std::vector<NoticeItem> items;
    UiPromise<std::vector<NoticeItem>> promise;
};

HttpRequest noticeRequest(const QString& origin, const QString& target)
{
    HttpRequest request;
    request.origin = origin;
    request.target = target;
    return request;
}

// Handles the entry at index, or the first usable one after it. With the files "a.md", ".." and
// "b.md", index 0 fetches "a.md", index 1 is skipped in favour of 2, and index 3 ends the run.
void downloadNext(std::shared_ptr<Run> run, std::size_t index)
{
    // The file name becomes one path segment; "." and ".." would name the folder or its parent instead.
    while (index < run->entries.size()) {
        const std::string& name = run->entries[index].filename;
        if (!name.empty() && name != "." && name != "..")
            break;
        debugLog("[notices] skipped notice with unusable file name \"" + name + "\" (" + run->entries[index].hash + ")");
        ++index;
    }
    // Also reached at once when nothing is unseen or no name is usable, which gives an empty list
    // and not an error.
    if (index >= run->entries.size()) {
        run->promise.setValue(std::move(run->items));
        return;
    }
    const NoticeListEntry& entry = run->entries[index];
    debugLog("[notices] fetching content for " + entry.filename + " (" + entry.hash + ")");
    // Encoding keeps a slash or question mark in the file name from changing the request's path or
    // starting a query.
    HttpRequest request = noticeRequest(
        run->origin, QStringLiteral("/api/v1/notices/") + encodePathSegment(QString::fromStdString(entry.filename)));
    request.maxBytes = NoticeService::kMaxNoticeBytes;
    HttpCall::send(*run->http, std::move(request)).onSettled([run, index](const UiFuture<HttpReply>& done) {
        // A transfer error ends the whole run and the texts gathered so far are not delivered. A
        // reply with another status, below, costs only its own notice.
        if (done.hasError()) {
            run->promise.setError(done.error());
            return;
        }
        const HttpReply& reply = done.value();
        // Looked up again by index, since the outer reference is local to a call that may have
        // returned by now.
        const NoticeListEntry& entry = run->entries[index];
        if (reply.status != 200) {
            debugLog("[notices] content fetch failed for " + entry.filename + " (" + std::to_string(reply.status) + ")");
        } else {
            QString text = decodeReplyText(reply.contentType, reply.body);
            debugLog("[notices] loaded " + entry.filename + " (" + std::to_string(text.size()) + " chars)");
            run->items.push_back({entry.hash, std::move(text)});
        }
        downloadNext(run, index + 1);
    });
}

// Formats hashes for the log: two items a and b give "{a, b}", none give "{}".
std::string setText(const std::vector<std::string>& items)
{
    std::string text = "{";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i ? ", " : "") + items[i];
    return text + "}";
}

} // namespace

NoticeService::NoticeService(QNetworkAccessManager& http, QString backendOrigin)
    : http_(http), origin_(std::move(backendOrigin))
{
}

UiFuture<std::vector<NoticeItem>> NoticeService::fetchUnseenNotices(std::vector<std::string> seenHashes)
{
    auto run = std::make_shared<Run>();
    run->http = &http_;
    run->origin = origin_;
    // Taken before the request is sent, so the caller's future exists whenever the promise is
    // settled.
    UiFuture<std::vector<NoticeItem>> future = run->promise.future();
    debugLog("[notices] fetching hashes from backend...");
    HttpRequest request = noticeRequest(origin_, QStringLiteral("/api/v1/notices/hashes"));
    request.maxBytes = kMaxListBytes;
    HttpCall::send(http_, std::move(request)).onSettled([run, seen = std::move(seenHashes)](const UiFuture<HttpReply>& done) {
        // Whatever is thrown while the list is read and filtered, such as by parseNoticeList,
        // becomes the promise's error instead of escaping into the code that runs the callback.
        try {
            const HttpReply& reply = done.value();
            if (reply.status != 200) {
                debugLog("[notices] hashes fetch failed (" + std::to_string(reply.status) + "): " +
                         decodeReplyText(reply.contentType, reply.body).toStdString());
                run->promise.setValue({});
                return;
            }
            const std::vector<NoticeListEntry> entries = parseNoticeList(reply.contentType, reply.body);
            debugLog("[notices] got " + std::to_string(entries.size()) + " notice(s) from backend");
            // A set in the order the hashes were seen.
            std::vector<std::string> seenSet;
            for (const std::string& hash : seen)
                if (std::find(seenSet.begin(), seenSet.end(), hash) == seenSet.end())
                    seenSet.push_back(hash);
            debugLog("[notices] seen hashes: " + setText(seenSet));
            // Only seen hashes are filtered out. A hash listed twice by the backend stays twice
            // and is downloaded twice.
            for (const NoticeListEntry& entry : entries)
                if (std::find(seenSet.begin(), seenSet.end(), entry.hash) == seenSet.end())
                    run->entries.push_back(entry);
            debugLog("[notices] " + std::to_string(run->entries.size()) + " unseen notice(s)");
        } catch (...) {
            run->promise.setError(std::current_exception());
            return;
        }
        downloadNext(run, 0);
    });
    return future;
}

} // namespace vel
