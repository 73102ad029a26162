#include "update/download_install_service.h"

#include "core/debug_log.h"
#include "json/format_double.h"
#include "json/parse.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace vel {
namespace {

json::Value parseBody(const QByteArray& body)
{
    return json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

QString text(const json::Value& v) { return QString::fromStdString(v.asString()); }

// The reply's status, or none when the request never got an answer.
std::optional<int> statusOf(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt;
}

// Runs done(reply) when the reply finishes; the reply is deleted afterwards.
void whenFinished(QNetworkReply* reply, std::function<void(QNetworkReply*)> done)
{
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        reply->deleteLater();
        done(reply);
    });
}

} // namespace

std::vector<QString> downloadExtensions(DownloadPlatform platform)
{
    switch (platform) {
    case DownloadPlatform::windows:
        return {QStringLiteral(".zip"), QStringLiteral(".exe")};
    case DownloadPlatform::macos:
        return {QStringLiteral(".dmg")};
    case DownloadPlatform::android:
        return {QStringLiteral(".apk")};
    case DownloadPlatform::linuxDesktop:
        return {QStringLiteral(".tar.gz"), QStringLiteral(".appimage")};
    case DownloadPlatform::other:
        break;
    }
    return {};
}

QString normaliseReleaseVersion(const QString& tag)
{
    QString v = tag.trimmed();
    if (v.startsWith(QLatin1Char('v')))
        v.remove(0, 1);
    return QStringLiteral("v") + v;
}

QString formatDownloadSize(std::int64_t bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    const double k = bytes / 1024.0;
    const auto fixed = [](double value, int digits) { return QString::fromStdString(json::formatFixed(value, digits)); };
    if (k < 1024.0)
        return fixed(k, 1) + QStringLiteral(" KB");
    const double m = k / 1024.0;
    if (m < 1024.0)
        return fixed(m, 1) + QStringLiteral(" MB");
    return fixed(m / 1024.0, 2) + QStringLiteral(" GB");
}

std::optional<DownloadInstallAsset> assetFromLatestRelease(const QByteArray& body, DownloadPlatform platform)
{
    const json::Value release = parseBody(body);
    if (!release.isObject())
        return std::nullopt;
    std::optional<QString> version;
    if (release["tag_name"].isString())
        version = normaliseReleaseVersion(text(release["tag_name"]));
    const json::Value& assets = release["assets"];
    if (!assets.isArray())
        return std::nullopt;
    // The most preferred extension wins wherever it stands in the list.
    for (const QString& extension : downloadExtensions(platform)) {
        for (const json::Value& asset : assets.asArray()) {
            if (!asset.isObject() || !asset["name"].isString() || !asset["browser_download_url"].isString())
                continue;
            const QString name = text(asset["name"]);
            if (!name.toLower().endsWith(extension))
                continue;
            DownloadInstallAsset found{name, text(asset["browser_download_url"]), version, std::nullopt};
            if (asset["size"].isInt())
                found.size = asset["size"].asInt();
            return found;
        }
    }
    return std::nullopt;
}

std::optional<QString> notesFromLatestRelease(const QByteArray& body)
{
    const json::Value release = parseBody(body);
    if (!release.isObject() || !release["body"].isString())
        return std::nullopt;
    const QString notes = text(release["body"]).trimmed();
    return notes.isEmpty() ? std::nullopt : std::optional<QString>(notes);
}

DownloadInstallService::DownloadInstallService(QNetworkAccessManager& http, QString releaseOrigin,
                                               QString manifestOrigin, const Clock& clock)
    : http_(http), releaseOrigin_(std::move(releaseOrigin)), manifestOrigin_(std::move(manifestOrigin)), clock_(clock)
{
}

UiFuture<std::optional<std::int64_t>> DownloadInstallService::sizeOf(QNetworkAccessManager& http, const QString& address)
{
    UiPromise<std::optional<std::int64_t>> promise;
    whenFinished(http.head(QNetworkRequest(QUrl(address))), [promise](QNetworkReply* reply) {
        const std::optional<int> status = statusOf(reply);
        if (!status) {
            debugLog("download-install: HEAD for size failed: " + reply->errorString().toStdString());
            promise.setValue(std::nullopt);
            return;
        }
        bool ok = false;
        const qlonglong length = reply->rawHeader("content-length").trimmed().toLongLong(&ok);
        promise.setValue(*status == 200 && ok ? std::optional<std::int64_t>(length) : std::nullopt);
    });
    return promise.future();
}

UiFuture<std::optional<DownloadInstallAsset>> DownloadInstallService::assetFromManifest()
{
    UiPromise<std::optional<DownloadInstallAsset>> promise;
    // The manifest is asked for as the update check asks: past every cache.
    QNetworkRequest request(QUrl(manifestOrigin_ + QStringLiteral("/app-version.json?ts=") +
                                 QString::number(clock_.nowMillisSinceEpoch())));
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    const QString downloads = releaseOrigin_ + QLatin1String(kLatestDownloadPath);
    QNetworkAccessManager* http = &http_;
    whenFinished(http_.get(request), [http, promise, downloads](QNetworkReply* reply) {
        const std::optional<int> status = statusOf(reply);
        if (!status) {
            debugLog("download-install: manifest fetch failed: " + reply->errorString().toStdString());
            promise.setValue(std::nullopt);
            return;
        }
        if (*status != 200) {
            promise.setValue(std::nullopt);
            return;
        }
        QString latest;
        try {
            const json::Value manifest = parseBody(reply->readAll());
            if (manifest.isObject() && manifest["latest"].isString())
                latest = text(manifest["latest"]).trimmed();
        } catch (const std::exception& error) {
            debugLogError("download-install: couldn't parse manifest JSON: ", error);
        }
        if (latest.isEmpty()) {
            promise.setValue(std::nullopt);
            return;
        }
        if (latest.startsWith(QLatin1Char('v')))
            latest.remove(0, 1);
        const QString name = QStringLiteral("Velloria-windows-") + latest + QStringLiteral(".zip");
        DownloadInstallAsset asset{name, downloads + QLatin1Char('/') + name, QStringLiteral("v") + latest, std::nullopt};
        sizeOf(*http, asset.browserDownloadUrl).onSettled([promise, asset](const UiFuture<std::optional<std::int64_t>>& size) {
            DownloadInstallAsset sized = asset;
            sized.size = size.hasError() ? std::nullopt : size.value();
            promise.setValue(sized);
        });
    });
    return promise.future();
}

UiFuture<std::optional<DownloadInstallAsset>> DownloadInstallService::latestAssetFor(DownloadPlatform platform)
{
    UiPromise<std::optional<DownloadInstallAsset>> promise;
    const QUrl latest(releaseOrigin_ + QLatin1String(kLatestReleasePath));
    QNetworkAccessManager* http = &http_;
    assetFromManifest().onSettled([promise, platform, latest, http](
                                      const UiFuture<std::optional<DownloadInstallAsset>>& manifest) {
        if (!manifest.hasError() && manifest.value()) {
            promise.setValue(manifest.value());
            return;
        }
        if (downloadExtensions(platform).empty()) {
            promise.setValue(std::nullopt);
            return;
        }
        whenFinished(http->get(QNetworkRequest(latest)), [promise, platform](QNetworkReply* reply) {
            const std::optional<int> status = statusOf(reply);
            if (!status) {
                // No answer at all: the dialog says the server cannot be reached.
                promise.setError(std::make_exception_ptr(
                    std::runtime_error("latest release request failed: " + reply->errorString().toStdString())));
                return;
            }
            if (*status != 200) {
                promise.setValue(std::nullopt);
                return;
            }
            try {
                promise.setValue(assetFromLatestRelease(reply->readAll(), platform));
            } catch (const std::exception& error) {
                debugLogError("download-install: couldn't parse releases JSON: ", error);
                promise.setValue(std::nullopt);
            }
        });
    });
    return promise.future();
}

UiFuture<std::optional<QString>> DownloadInstallService::latestReleaseNotes()
{
    UiPromise<std::optional<QString>> promise;
    const QUrl latest(releaseOrigin_ + QLatin1String(kLatestReleasePath));
    whenFinished(http_.get(QNetworkRequest(latest)), [promise](QNetworkReply* reply) {
        const std::optional<int> status = statusOf(reply);
        if (!status) {
            debugLog("download-install: release notes fetch failed: " + reply->errorString().toStdString());
            promise.setValue(std::nullopt);
            return;
        }
        if (*status != 200) {
            promise.setValue(std::nullopt);
            return;
        }
        try {
            promise.setValue(notesFromLatestRelease(reply->readAll()));
        } catch (const std::exception& error) {
            debugLogError("download-install: couldn't parse release notes JSON: ", error);
            promise.setValue(std::nullopt);
        }
    });
    return promise.future();
}

} // namespace vel
