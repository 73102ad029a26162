#pragma once

// Version texts ("2608-3a") and the check of the app-version manifest for a newer or a required version.

#include "backend/http_call.h"
#include "platform/clock.h"
#include "rendering/canvas/ui_tasks.h"

#include <QString>

#include <cstdint>
#include <optional>

class QNetworkAccessManager;
class QUrl;

namespace vel {

enum class AppReleaseChannel { alpha, beta, rc, stable };

struct AppVersion {
    QString text;
    std::int64_t major = 0;
    std::int64_t minor = 0;
    AppReleaseChannel channel = AppReleaseChannel::stable;

    // "v" optional, four digits, "-", digits, an optional lower-case suffix; nothing else.
    static std::optional<AppVersion> tryParse(const QString& text);
    // Major, then minor, then channel rank; the texts are not compared.
    int compareTo(const AppVersion& other) const;
};

enum class UpdateStatus { unknown, upToDate, updateAvailable, updateRequired };

struct UpdateCheckResult {
    UpdateStatus status = UpdateStatus::unknown;
    std::optional<AppVersion> latest;
};

// Decides the result from a manifest reply (status and body); throws for a body that is no JSON.
UpdateCheckResult updateResultFromManifest(const AppVersion& current, int status, const QByteArray& body);

// The manifest's request: "/app-version.json" with the time as a cache breaker, past every cache.
HttpRequest manifestRequest(const QString& manifestOrigin, const Clock& clock);

class UpdateCheckService {
public:
    static constexpr std::int64_t kManifestMaxBytes = 64 * 1024;

    // manifestOrigin: the server of "/app-version.json".
    UpdateCheckService(QNetworkAccessManager& http, QString manifestOrigin, const Clock& clock = systemClock());

    // Fails for a current version that does not parse, a body that is no JSON and a failed transfer.
    UiFuture<UpdateCheckResult> check(const QString& currentVersion);

private:
    QNetworkAccessManager& http_;
    QString origin_;
    const Clock& clock_;
};

// Where a download may be opened: an https address, or http on a loopback host (tests). Anything else
// from the network is refused.
bool isAllowedDownloadAddress(const QUrl& url);

} // namespace vel
