/*
 * Opens an address through a replaceable function, or through the desktop's own handler while none
 * is set.
 */
#include "platform/url_launcher.h"

#include <QDesktopServices>
#include <QUrl>

namespace vel {
namespace {

UrlLauncher& current()
{
    // Built on first use, so it does not depend on static initialisation order.
    static UrlLauncher launcher;
    return launcher;
}

} // namespace

bool launchUrl(const QString& url)
{
    if (current())
        return current()(url);
    return QDesktopServices::openUrl(QUrl(url));
}

UrlLauncher setUrlLauncher(UrlLauncher launcher)
{
    UrlLauncher previous = std::move(current());
    current() = std::move(launcher);
    return previous;
}

} // namespace vel
