/*
 * Decides from the server's app-version manifest whether the running build is current, outdated or
 * below the required minimum. A check parses the current version first, then fetches the manifest
 * and hands its status and body to a plain function, so the decision itself needs no network.
 * Current, latest and minimum version all go through the same parser and are compared as values.
 * The address filter at the end stands apart from the check.
 */
#include "update/update_check_service.h"

#include "json/parse.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>

namespace vel {

namespace {

// The enum's declaration order is the release order, alpha 0 to stable 3, so reordering its values
// changes which build counts as newer.
int rank(AppReleaseChannel channel)
{
    return static_cast<int>(channel);
}

} // namespace

std::optional<AppVersion> AppVersion::tryParse(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^v?(\\d{4})-(\\d+)([a-z]+)?$"));
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch match = pattern.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    bool majorOk = false, minorOk = false;
    AppVersion version;
    version.text = trimmed;
    version.major = match.captured(1).toLongLong(&majorOk);
    version.minor = match.captured(2).toLongLong(&minorOk);
    // The pattern limits the first number to four digits but not the second; one too large for 64
    // bits ends here as no version.
    if (!majorOk || !minorOk)
        return std::nullopt;
    // Only b, rc and no suffix have a channel of their own. Other letters rank as alpha, so
    // "2608-3a" and "2608-3x" compare equal.
    const QString suffix = match.captured(3);
    if (suffix.isEmpty())
        version.channel = AppReleaseChannel::stable;
    else if (suffix == QLatin1String("b"))
        version.channel = AppReleaseChannel::beta;
    else if (suffix == QLatin1String("rc"))
        version.channel = AppReleaseChannel::rc;
    else
        version.channel = AppReleaseChannel::alpha;
    return version;
}

int AppVersion::compareTo(const AppVersion& other) const
{
    if (major != other.major)
        return major < other.major ? -1 : 1;
    if (minor != other.minor)
        return minor < other.minor ? -1 : 1;
    // Only the sign counts: 2608-3a against 2608-3 gives 0 - 3 = -3, so the alpha is older than
    // the stable build.
    return rank(channel) - rank(other.channel);
}

UpdateCheckResult updateResultFromManifest(const AppVersion& current, int status, const QByteArray& body)
{
    // Another status, like a manifest without a usable latest version below, gives the default
    // result: unknown and no version.
    if (status != 200)
        return {};
    const json::Value manifest = json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (!manifest.isObject())
        return {};
    const json::Value& latestValue = manifest["latest"];
    if (!latestValue.isString())
        return {};
    const std::optional<AppVersion> latest = AppVersion::tryParse(QString::fromStdString(latestValue.asString()));
    if (!latest)
        return {};
    // Stays empty when the manifest's minimum is present but unreadable; the result is then
    // updateAvailable at most.
    std::optional<AppVersion> minimum;
    const json::Value& minimumValue = manifest["minimum_supported"];
    if (minimumValue.isNull())
        minimum = latest; // absent or null: the latest is the minimum
    else if (minimumValue.isString())
        minimum = AppVersion::tryParse(QString::fromStdString(minimumValue.asString()));
    // Tested before the latest version, or a required update would be reported as merely
    // available. With no minimum in the manifest, current 2608-3 against latest 2608-4 gives
    // updateRequired.
    if (minimum && current.compareTo(*minimum) < 0)
        return {UpdateStatus::updateRequired, latest};
    return {current.compareTo(*latest) < 0 ? UpdateStatus::updateAvailable : UpdateStatus::upToDate, latest};
}

HttpRequest manifestRequest(const QString& manifestOrigin, const Clock& clock)
{
    HttpRequest request;
    request.origin = manifestOrigin;
    request.target = QStringLiteral("/app-version.json?ts=") + QString::number(clock.nowMillisSinceEpoch());
    request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
    request.maxBytes = UpdateCheckService::kManifestMaxBytes;
    return request;
}

UpdateCheckService::UpdateCheckService(QNetworkAccessManager& http, QString manifestOrigin, const Clock& clock)
    : http_(http), origin_(std::move(manifestOrigin)), clock_(clock)
{
}

UiFuture<UpdateCheckResult> UpdateCheckService::check(const QString& currentVersion)
{
    UiPromise<UpdateCheckResult> promise;
    const std::optional<AppVersion> current = AppVersion::tryParse(currentVersion);
    // No request is sent in this case; the returned future already holds the error.
    if (!current) {
        promise.setError(std::make_exception_ptr(
            std::runtime_error("Invalid current app version: " + currentVersion.toStdString())));
        return promise.future();
    }
    HttpCall::send(http_, manifestRequest(origin_, clock_))
        .onSettled([promise, current = *current](const UiFuture<HttpReply>& done) {
            // A failed transfer and a parse error both surface as exceptions here and are passed
            // on, or the caller's future would never settle.
            try {
                const HttpReply& reply = done.value();
                promise.setValue(updateResultFromManifest(current, reply.status, reply.body));
            } catch (...) {
                promise.setError(std::current_exception());
            }
        });
    return promise.future();
}

bool isAllowedDownloadAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace vel
