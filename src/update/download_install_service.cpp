/*
 * Finds the newest build, its size and its release notes over HTTP. latestAssetFor() asks the
 * manifest first, which gives a version from which the file name and address are made, with the
 * size fetched by a HEAD request; only if that yields nothing does it search the latest release's
 * JSON. The free functions turn bytes into results, and the service methods chain the requests
 * around them. Each of these methods returns the future of a promise that its callbacks must
 * settle on every branch. The callbacks hold the network manager and copied values, not the
 * service, so the manager must outlive them.
 */
#include "update/download_install_service.h"

#include "core/debug_log.h"
#include "json/format_double.h"
#include "json/parse.h"

#include "backend/endpoints.h"
#include "backend/http_call.h"
#include "platform/async_hook.h"
#include "update/update_check_service.h"

#include <QNetworkAccessManager>

#include <memory>
#include <stdexcept>

namespace vel {
namespace {

// Can throw on malformed JSON, so a path from a reply to here needs a catch, or its promise would
// stay unsettled.
json::Value parseBody(const QByteArray& body)
{
    return json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

QString text(const json::Value& v) { return QString::fromStdString(v.asString()); }

HttpRequest releaseRequest(const QString& origin, const QString& target, QByteArray method = "GET")
{
    HttpRequest request;
    request.method = std::move(method);
    request.origin = origin;
    request.target = target;
    request.maxBytes = DownloadInstallService::kReleaseMaxBytes;
    return request;
}

} // namespace

// The order is the preference that assetFromLatestRelease() follows. The endings are lower case
// because they are compared with lower-cased names. An empty list makes latestAssetFor() skip the
// release request, as nothing could match.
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

// Gives one form to tags with and without the prefix: "1.4.0" and " v1.4.0 " both become "v1.4.0".
// Only one lower-case v is taken off.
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

// A parse error is thrown to the caller, unlike in assetFromManifest(); an empty result means the
// JSON was read but held no fitting build.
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
        // For Windows, with setup.exe listed before app.zip, the .zip pass goes through all
        // entries first and returns app.zip; .exe is tried only when no .zip matched.
        for (const json::Value& asset : assets.asArray()) {
            // A malformed entry is passed over, so it does not spoil the rest of the list.
            if (!asset.isObject() || !asset["name"].isString() || !asset["browser_download_url"].isString())
                continue;
            const QString name = text(asset["name"]);
            if (!name.toLower().endsWith(extension))
                continue;
            DownloadInstallAsset found{name, text(asset["browser_download_url"]), version, std::nullopt};
            // Any other kind of value leaves the size unset, which the dialog shows as Unknown.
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
    // Notes of nothing but white space count as none.
    return notes.isEmpty() ? std::nullopt : std::optional<QString>(notes);
}

// Expects the version without its leading v, as assetFromManifest() passes it.
QString manifestAssetNameFor(const QString& version)
{
    return QStringLiteral("Velloria-windows-") + version + QStringLiteral(".zip");
}

std::optional<DownloadInstallAsset> assetFromManifest(const QByteArray& body, const QString& releaseOrigin)
{
    QString latest;
    // A broken manifest is caught here and ends like a missing version, with latest empty, so
    // latestAssetFor() goes on to the release request.
    try {
        const json::Value manifest = parseBody(body);
        if (manifest.isObject() && manifest["latest"].isString())
            latest = text(manifest["latest"]).trimmed();
    } catch (const std::exception& error) {
        debugLogError("download-install: couldn't parse manifest JSON: ", error);
    }
    if (latest.isEmpty())
        return std::nullopt;
    if (latest.startsWith(QLatin1Char('v')))
        latest.remove(0, 1);
    const QString name = manifestAssetNameFor(latest);
    // The version comes from the network: it names one file, whatever characters it holds.
    const QString address = releaseOrigin + QLatin1String(DownloadInstallService::kLatestDownloadPath) +
                            QLatin1Char('/') + encodePathSegment(name);
    // For a latest of "v2.3.1" the file name carries 2.3.1 and the version reads v2.3.1. No size
    // is read from the manifest; the member function of the same name adds it.
    return DownloadInstallAsset{name, address, QStringLiteral("v") + latest, std::nullopt};
}

DownloadInstallService::DownloadInstallService(QNetworkAccessManager& http, QString releaseOrigin,
                                               QString manifestOrigin, const Clock& clock)
    : http_(http), releaseOrigin_(std::move(releaseOrigin)), manifestOrigin_(std::move(manifestOrigin)), clock_(clock)
{
}

UiFuture<std::optional<std::int64_t>> DownloadInstallService::sizeOf(QNetworkAccessManager& http, const QString& origin,
                                                                     const QString& target)
{
    UiPromise<std::optional<std::int64_t>> promise;
    // HEAD brings the headers without the file itself. A failure ends as an empty value, not as an
    // error.
    HttpCall::send(http, releaseRequest(origin, target, "HEAD")).onSettled([promise](const UiFuture<HttpReply>& done) {
        if (done.hasError()) {
            debugLog("download-install: HEAD for size failed: " + describeError(done.error()));
            promise.setValue(std::nullopt);
            return;
        }
        const HttpReply& reply = done.value();
        bool ok = false;
        // A missing header becomes an empty array, for which toLongLong() sets ok to false, so it
        // ends as an unknown size just like a malformed number.
        const qlonglong length = reply.header("content-length").value_or(QByteArray()).trimmed().toLongLong(&ok);
        promise.setValue(reply.status == 200 && ok ? std::optional<std::int64_t>(length) : std::nullopt);
    });
    return promise.future();
}

UiFuture<std::optional<DownloadInstallAsset>> DownloadInstallService::assetFromManifest()
{
    UiPromise<std::optional<DownloadInstallAsset>> promise;
    QNetworkAccessManager* http = &http_;
    const QString releaseOrigin = releaseOrigin_;
    HttpCall::send(http_, manifestRequest(manifestOrigin_, clock_))
        .onSettled([http, promise, releaseOrigin](const UiFuture<HttpReply>& done) {
            if (done.hasError()) {
                debugLog("download-install: manifest fetch failed: " + describeError(done.error()));
                promise.setValue(std::nullopt);
                return;
            }
            const HttpReply& reply = done.value();
            // The vel:: is needed: inside the class the plain name finds the member function.
            const std::optional<DownloadInstallAsset> asset =
                reply.status == 200 ? vel::assetFromManifest(reply.body, releaseOrigin) : std::nullopt;
            if (!asset) {
                promise.setValue(std::nullopt);
                return;
            }
            // The address was built as releaseOrigin plus path, so dropping the origin's length
            // leaves the path that the request takes as its target.
            const QString target = asset->browserDownloadUrl.mid(releaseOrigin.size());
            sizeOf(*http, releaseOrigin, target).onSettled([promise, asset](const UiFuture<std::optional<std::int64_t>>& size) {
                DownloadInstallAsset sized = *asset;
                // A failed size request does not lose the build; it is returned without a size.
                sized.size = size.hasError() ? std::nullopt : size.value();
                promise.setValue(sized);
            });
        });
    return promise.future();
}

UiFuture<std::optional<DownloadInstallAsset>> DownloadInstallService::latestAssetFor(DownloadPlatform platform)
{
    UiPromise<std::optional<DownloadInstallAsset>> promise;
    QNetworkAccessManager* http = &http_;
    const QString origin = releaseOrigin_;
    assetFromManifest().onSettled([promise, platform, origin, http](
                                      const UiFuture<std::optional<DownloadInstallAsset>>& manifest) {
        if (!manifest.hasError() && manifest.value()) {
            promise.setValue(manifest.value());
            return;
        }
        if (downloadExtensions(platform).empty()) {
            promise.setValue(std::nullopt);
            return;
        }
        HttpCall::send(*http, releaseRequest(origin, QLatin1String(kLatestReleasePath)))
            .onSettled([promise, platform](const UiFuture<HttpReply>& done) {
                // No answer at all: the dialog says the server cannot be reached.
                if (done.hasError()) {
                    // The one outcome that settles with an error; the other failures give an empty
                    // value, which the dialog words as no build found.
                    promise.setError(done.error());
                    return;
                }
                const HttpReply& reply = done.value();
                if (reply.status != 200) {
                    promise.setValue(std::nullopt);
                    return;
                }
                // An exception leaving this callback would leave the promise unsettled, and the
                // dialog would stay at its loading text.
                try {
                    promise.setValue(assetFromLatestRelease(reply.body, platform));
                } catch (const std::exception& error) {
                    debugLogError("download-install: couldn't parse releases JSON: ", error);
                    promise.setValue(std::nullopt);
                }
            });
    });
    return promise.future();
}

// Requests the same path as the fallback in latestAssetFor(), but on its own, so either can fail
// without the other. Failures come out as an empty value, never as an error.
UiFuture<std::optional<QString>> DownloadInstallService::latestReleaseNotes()
{
    UiPromise<std::optional<QString>> promise;
    HttpCall::send(http_, releaseRequest(releaseOrigin_, QLatin1String(kLatestReleasePath)))
        .onSettled([promise](const UiFuture<HttpReply>& done) {
            if (done.hasError()) {
                debugLog("download-install: release notes fetch failed: " + describeError(done.error()));
                promise.setValue(std::nullopt);
                return;
            }
            const HttpReply& reply = done.value();
            if (reply.status != 200) {
                promise.setValue(std::nullopt);
                return;
            }
            try {
                promise.setValue(notesFromLatestRelease(reply.body));
            } catch (const std::exception& error) {
                debugLogError("download-install: couldn't parse release notes JSON: ", error);
                promise.setValue(std::nullopt);
            }
        });
    return promise.future();
}

} // namespace vel
