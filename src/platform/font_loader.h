#pragma once

// The program's own font files, handed to Qt's font database once each under the family name the
// program asks for: the kit's fonts, built into resources under :/fonts/ (cmake/bundled_fonts.cmake), and
// the label families' files of the font packages (rendering/text/web_font_loader.h). Safe on any thread.

#include <QHash>
#include <QSet>
#include <QString>

#include <mutex>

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
    // Registers a font file under a family name of the program's own, written into the file's name table so
    // that no other font of the file's own name can stand in for it or be shadowed by it. Returns false when
    // the file cannot be read or renamed; registering a file again under the same name does nothing.
    bool addFontFileAs(const QString& path, const QString& privateFamily);

    // The family name to give QFont for a requested one: what the file said, else the name itself.
    QString family(const QString& requested) const;
    bool isLoaded(const QString& requested) const;

private:
    mutable std::mutex mutex_;
    QHash<QString, QString> families_;
    QHash<QString, bool> files_;
};

// Sets a possibly fractional pixel size (Qt's own pixel sizes are whole numbers) as a point size for the
// device's logical resolution; without a device, the primary screen's.
void setFontPixelSize(QFont& font, double pixels, const QPaintDevice* device = nullptr);

} // namespace vel
