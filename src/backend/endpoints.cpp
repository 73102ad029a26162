/*
 * Supplies the configured server origins and decides which origins may be used, and prepares
 * tokens for use in paths and for messages that must not show them.
 */
#include "backend/endpoints.h"

#include "rendering/export/font_address.h"

#include <QUrl>

namespace vel {

Endpoints Endpoints::defaults()
{
    // Filled by position, so the order must match the struct's fields; signInPort is left out and
    // keeps its default.
    return {QStringLiteral(VEL_DEFAULT_BACKEND_ORIGIN), QStringLiteral(VEL_DEFAULT_AUTH_SERVER_ORIGIN),
            QStringLiteral(VEL_DEFAULT_RELEASE_ORIGIN), QStringLiteral(VEL_DEFAULT_MANIFEST_ORIGIN),
            QStringLiteral(VEL_DEFAULT_FONTS_ORIGIN)};
}

bool isAcceptedOrigin(const QString& origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty() ||
        url.hasQuery() || url.hasFragment())
        return false;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(url.host())))
        return false;
    // Written back from its parts, the origin must read as given: nothing hides outside them.
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString rebuilt = scheme + QStringLiteral("://") + host;
    if (url.port() != -1)
        rebuilt += QLatin1Char(':') + QString::number(url.port());
    // Ignores case because QUrl lowers scheme and host. A port written "0443" comes back as "443"
    // and is refused.
    return rebuilt.compare(origin, Qt::CaseInsensitive) == 0;
}

std::string refusedOriginMessage(const QString& origin)
{
    return "insecure or malformed origin: " + origin.toStdString();
}

QString encodePathSegment(const QString& segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

std::string withoutToken(std::string text, const QString& token)
{
    for (const QString& form : {encodePathSegment(token), token}) {
        // The encoded form goes first: for the token "a%", replacing the plain form first would
        // turn "a%25" into "<token>25".
        const std::string secret = form.toStdString();
        for (std::size_t at; !secret.empty() && (at = text.find(secret)) != std::string::npos;)
            text.replace(at, secret.size(), "<token>");
    }
    return text;
}

} // namespace vel
