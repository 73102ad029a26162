#pragma once

// Finds the latest downloadable build of the program: through the app-version manifest (whose latest
// version names a fixed file on the release server, its size asked with a HEAD request), else through
// the release server's REST API for the latest release, which also gives the release notes. The program
// downloads nothing itself: the dialog hands the build's address to the browser.

#include "platform/clock.h"
#include "rendering/canvas/ui_tasks.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace vel {

struct DownloadInstallAsset {
    QString name;
    QString browserDownloadUrl;
    // "v" and the version.
    std::optional<QString> version;
    std::optional<std::int64_t> size;

    friend bool operator==(const DownloadInstallAsset&, const DownloadInstallAsset&) = default;
};

enum class DownloadPlatform { windows, macos, android, linuxDesktop, other };

// The build file extensions of a platform, in order of preference (lower case).
std::vector<QString> downloadExtensions(DownloadPlatform platform);

// "v" and the trimmed tag without one leading "v".
QString normaliseReleaseVersion(const QString& tag);
// 1023 B, 1.0 KB, 1024.0 KB, 5.00 GB.
QString formatDownloadSize(std::int64_t bytes);

// The asset of a latest-release reply for the platform: the first asset of the most preferred extension
// (matched without case); none for no match. Throws for a body that is no JSON.
std::optional<DownloadInstallAsset> assetFromLatestRelease(const QByteArray& body, DownloadPlatform platform);
// The trimmed release notes of a latest-release reply; none when missing or blank. Throws for no JSON.
std::optional<QString> notesFromLatestRelease(const QByteArray& body);

// "Velloria-windows-" + version + ".zip".
QString manifestAssetNameFor(const QString& version);
// The build a manifest names (its size unknown): none for a manifest without a non-blank text "latest";
// one that is no JSON is logged and gives none.
std::optional<DownloadInstallAsset> assetFromManifest(const QByteArray& body, const QString& releaseOrigin);

class DownloadInstallService {
public:
    static constexpr std::int64_t kReleaseMaxBytes = 4 * 1024 * 1024;
    static constexpr const char* kLatestReleasePath = "/api/v1/repos/Quorlin/Velloria/releases/latest";
    static constexpr const char* kLatestDownloadPath = "/Quorlin/Velloria/releases/download/latest";

    // releaseOrigin: the release server; manifestOrigin: the app-version manifest's.
    DownloadInstallService(QNetworkAccessManager& http, QString releaseOrigin, QString manifestOrigin,
                           const Clock& clock = systemClock());

    // Fails only when the latest-release request itself gets no answer (no connection). The network
    // access manager must outlive the lookups; the service need not.
    UiFuture<std::optional<DownloadInstallAsset>> latestAssetFor(DownloadPlatform platform);
    // Never fails: failures are logged and give none.
    UiFuture<std::optional<QString>> latestReleaseNotes();

private:
    UiFuture<std::optional<DownloadInstallAsset>> assetFromManifest();
    static UiFuture<std::optional<std::int64_t>> sizeOf(QNetworkAccessManager& http, const QString& origin,
                                                        const QString& target);

    QNetworkAccessManager& http_;
    QString releaseOrigin_;
    QString manifestOrigin_;
    const Clock& clock_;
};

} // namespace vel
