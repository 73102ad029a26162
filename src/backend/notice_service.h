#pragma once

// Notices from the backend: the list of notice hashes and file names, and the Markdown text of each
// notice the user has not seen yet.

#include "rendering/canvas/ui_tasks.h"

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

class NoticeService {
public:
    // Requests go below apiBase (the backend's "/api" base when empty).
    explicit NoticeService(QNetworkAccessManager& http, QString apiBase = {});

    // GETs "/v1/notices/hashes", drops the seen hashes and downloads each remaining notice's text, in list
    // order. A list answered with another status than 200 gives no notices, a notice answered so is
    // skipped; a list that is no JSON object and a failed transfer of the list fail the fetch.
    UiFuture<std::vector<NoticeItem>> fetchUnseenNotices(std::vector<std::string> seenHashes);

private:
    QNetworkAccessManager& http_;
    QString apiBase_;
};

} // namespace vel
