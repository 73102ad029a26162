#include "platform/font_loader.h"

#include "utils/debug_log.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QScreen>

namespace vel {

FontLoader& FontLoader::instance()
{
    static FontLoader loader;
    return loader;
}

bool FontLoader::addFontFile(const QString& path, const QString& requestedFamily)
{
    if (const auto known = files_.constFind(path); known != files_.constEnd())
        return *known;
    const int handle = QFontDatabase::addApplicationFont(path);
    const QStringList families = handle < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(handle);
    const bool ok = !families.isEmpty();
    files_.insert(path, ok);
    if (!ok) {
        debugLog("fonts: could not load " + path.toStdString());
        return false;
    }
    const QString& actual = families.front();
    families_.insert(requestedFamily, actual);
    if (actual != requestedFamily)
        QFont::insertSubstitution(requestedFamily, actual);
    return true;
}

QString FontLoader::family(const QString& requested) const
{
    return families_.value(requested, requested);
}

void setFontPixelSize(QFont& font, double pixels, const QPaintDevice* device)
{
    double dpi = 96.0;
    if (device)
        dpi = device->logicalDpiY();
    else if (qGuiApp && QGuiApplication::primaryScreen())
        dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    font.setPointSizeF(pixels * 72.0 / dpi);
}

} // namespace vel
