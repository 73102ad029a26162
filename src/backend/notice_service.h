#pragma once

// Notices from the backend: the list of notice hashes and file names, and the Markdown text of each
// notice the user has not seen yet.

#include "rendering/canvas/ui_tasks.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

class QNetworkAccessManager;

namespace vel {

struct NoticeItem {
    std::string hash;
    QString markdown;
    friend bool operator==(const NoticeItem&, const NoticeItem&) = default;
};

struct NoticeListEntry {
    std::string hash;
    std::string filename;
    friend bool operator==(const NoticeListEntry&, const NoticeListEntry&) = default;
};

// The entries of a hash list reply, in order: {"notices": [{"hash", "filename"}, ...]} with both members
// texts. Anything else throws (the text read by the reply's content type).
std::vector<NoticeListEntry> parseNoticeList(const QByteArray& contentType, const QByteArray& body);

class NoticeService {
public:
    static constexpr std::int64_t kMaxListBytes = 1 << 20;
    static constexpr std::int64_t kMaxNoticeBytes = 1 << 20;

    // Requests go to the backend's origin, below "/api"; none carries a credential.
    NoticeService(QNetworkAccessManager& http, QString backendOrigin);

    // GETs the hash list, drops the seen hashes and downloads each remaining notice's text, one after the
    // other, in list order. A list answered with another status than 200 gives no notices; a notice
    // answered so, or whose file name is no single path segment, is skipped. A malformed list and a failed
    // transfer fail the fetch.
    UiFuture<std::vector<NoticeItem>> fetchUnseenNotices(std::vector<std::string> seenHashes);

private:
    QNetworkAccessManager& http_;
    QString origin_;
};

} // namespace vel
