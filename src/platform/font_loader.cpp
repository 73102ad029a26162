/*
 * Registers font files with Qt and keeps two maps under one mutex: files_ remembers the outcome
 * for each registration, families_ the name QFont must be given for each requested family. A file
 * is added either under the name Qt reads from it or, after its name table is rewritten in memory,
 * under a private one. Text code then asks family() for the name to use and setFontPixelSize() for
 * the size.
 */
#include "platform/font_loader.h"

#include "core/debug_log.h"
#include "core/font_family_rename.h"

#include <QFile>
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
    const std::lock_guard lock(mutex_);
    // Failures are remembered too, so a file that could not be loaded is not tried again.
    if (const auto known = files_.constFind(path); known != files_.constEnd())
        return *known;
    const int handle = QFontDatabase::addApplicationFont(path);
    // A negative handle means Qt refused the file; one that yields no family counts as a failure
    // as well.
    const QStringList families = handle < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(handle);
    const bool ok = !families.isEmpty();
    files_.insert(path, ok);
    if (!ok) {
        debugLog("fonts: could not load " + path.toStdString());
        return false;
    }
    const QString& actual = families.front();
    families_.insert(requestedFamily, actual);
    // Lets a QFont made directly with the requested name find the font too, without going through
    // family().
    if (actual != requestedFamily)
        QFont::insertSubstitution(requestedFamily, actual);
    return true;
}

bool FontLoader::addFontFileAs(const QString& path, const QString& privateFamily)
{
    const std::lock_guard lock(mutex_);
    // Keyed apart from plain registrations: the same file may also be registered under its own name.
    const QString key = privateFamily + QLatin1Char('\n') + path;
    if (const auto known = files_.constFind(key); known != files_.constEnd())
        return *known;
    bool ok = false;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        const QByteArray name = privateFamily.toUtf8();
        // The views point into bytes and name, which must stay alive until the call returns.
        const auto renamed = renameFontFamily(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                              std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
        ok = renamed
            && QFontDatabase::addApplicationFontFromData(QByteArray(renamed->data(), static_cast<qsizetype>(renamed->size())))
                >= 0;
    }
    files_.insert(key, ok);
    // The name maps to itself, which family() would answer anyway; the entry is what makes
    // isLoaded() true.
    if (ok)
        families_.insert(privateFamily, privateFamily);
    return ok;
}

QString FontLoader::family(const QString& requested) const
{
    const std::lock_guard lock(mutex_);
    return families_.value(requested, requested);
}

bool FontLoader::isLoaded(const QString& requested) const
{
    const std::lock_guard lock(mutex_);
    return families_.contains(requested);
}

void setFontPixelSize(QFont& font, double pixels, const QPaintDevice* device)
{
    // Used when there is neither a device nor a primary screen, such as before the application
    // object exists.
    double dpi = 96.0;
    if (device)
        dpi = device->logicalDpiY();
    else if (qGuiApp && QGuiApplication::primaryScreen())
        dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    // A point is 1/72 inch: 13 pixels at 96 dpi give 9.75 points, which Qt scales back to 13
    // pixels.
    font.setPointSizeF(pixels * 72.0 / dpi);
}

} // namespace vel
