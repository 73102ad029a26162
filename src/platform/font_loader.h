#pragma once

// The program's own font files, handed to Qt's font database once each under the family name the
// program asks for. Bundled files are built into resources under :/fonts/ (cmake/bundled_fonts.cmake).

#include <QHash>
#include <QSet>
#include <QString>

class QFont;
class QPaintDevice;

namespace vel {

class FontLoader {
public:
    static FontLoader& instance();

    // Registers a font file (a path or a ":/" resource) for a requested family. The family Qt reads from
    // the file may differ from the requested one ("GeistMono" is "Geist Mono" inside the file); family()
    // maps it. Returns false when the file cannot be read; registering a file again does nothing.
    bool addFontFile(const QString& path, const QString& requestedFamily);

    // The family name to give QFont for a requested one: what the file said, else the name itself.
    QString family(const QString& requested) const;
    bool isLoaded(const QString& requested) const { return families_.contains(requested); }

private:
    QHash<QString, QString> families_;
    QHash<QString, bool> files_;
};

// Sets a possibly fractional pixel size (Qt's own pixel sizes are whole numbers) as a point size for the
// device's logical resolution; without a device, the primary screen's.
void setFontPixelSize(QFont& font, double pixels, const QPaintDevice* device = nullptr);

} // namespace vel
