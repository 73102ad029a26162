/*
 * Tells whether a URL is https, or http to the local machine, and cuts the first font address out
 * of a style sheet.
 */
#include "rendering/export/font_address.h"

#include <QHostAddress>

namespace vel {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // The host is parsed as a literal address with no name lookup, so other host names give a null
    // address and do not count as loopback.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isSecureOrLoopbackUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

QString firstFontUrl(const QString& css)
{
    const qsizetype start = css.indexOf(QLatin1String("url("));
    if (start < 0)
        return {};
    const qsizetype from = start + 4;
    const qsizetype end = css.indexOf(QLatin1Char(')'), from);
    // Without a closing bracket, the rest of the text is taken.
    QString address = end < 0 ? css.mid(from) : css.mid(from, end - from);
    address.remove(QLatin1Char('"'));
    return address.trimmed();
}

} // namespace vel
