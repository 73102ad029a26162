#pragma once

// The built-in label families, each taken from one source so that a label measures the same on every
// machine: the whole TrueType files of the pinned font packages that scripts/setup fetches. Each file is
// handed to Qt through the program's one font registry (platform/font_loader.h) under a private family name, so neither a system font of the same name nor a document font
// registered under that name can stand in for it. Only when the files are missing does Inter come from the
// system (Debian's fonts-inter); every other built-in family then falls back to Inter. Registration is
// synchronous, so nothing is ever pending.

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class WebFontLoader {
public:
    // The application's loader, over the packages folder of the build.
    static WebFontLoader& instance();

    // Loads from the font packages under packagesDir (a node_modules folder).
    explicit WebFontLoader(QString packagesDir);

    // The built-in families in the order their names are matched; Inter is the default.
    static const std::vector<std::string>& builtInFamilies();
    static bool isBuiltIn(std::string_view family);

    // Registers every family's files (start-up); families are otherwise registered at their first use.
    void registerBundledFonts();
    // Completes at once: registration is synchronous.
    QFuture<void> pendingFontLoads();

    // The family name to hand Qt for a built-in family; registers its files first.
    QString qtFamily(std::string_view builtInFamily);
    // Where the family's outlines come from: "bundled", "system" or "missing" (then drawn in Inter).
    std::string sourceOf(std::string_view builtInFamily);
    // The bytes of the bundled file Qt draws the face with: the file of that weight and slant, else the
    // nearest weight of that slant, as Qt matches; none when the family has no bundled files.
    std::optional<QByteArray> bundledFontBytes(std::string_view builtInFamily, int weight, bool italic);

private:
    struct Family {
        std::string name;
        bool tried = false;
        std::string source = "missing";
        QString qtFamily;
        struct Face {
            QString file;
            int weight = 400;
            bool italic = false;
        };
        std::vector<Face> faces; // bundled files, read on first ask
        bool facesRead = false;
    };
    Family& ensureLocked(std::string_view name);
    static std::optional<Family::Face> faceOfFile(const QString& path);

    QString packagesDir_;
    std::mutex mutex_;
    std::vector<Family> families_;
};

} // namespace vel
