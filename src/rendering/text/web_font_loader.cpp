/*
 * Resolves the built-in label families to names Qt can draw with, trying each family's bundled
 * files at most once per loader. A static table supplies the folder, file pattern and private
 * name, and ensureLocked records the outcome in the matching Family entry, which the public
 * queries then read. Those entries are shared state, so each public method that reaches
 * ensureLocked takes mutex_ first. Font bytes follow a second path: the faces' weights and slants
 * are read from the files' own tables on first request, then the best match is read from disk.
 */
#include "rendering/text/web_font_loader.h"

#include "core/debug_log.h"
#include "platform/font_loader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QPromise>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

#ifndef VEL_FONT_PACKAGES_DIR
#define VEL_FONT_PACKAGES_DIR ""
#endif

namespace vel {
namespace {

constexpr std::string_view kDefaultFamily = "Inter";

// Where each built-in family's files live inside the packages folder, which file names count, and the
// private name Qt knows the family by.
struct FamilySource {
    std::string_view family;
    const char* folder;
    const char* pattern;
    const char* privateName;
};

// Inter has to stay in this table: ensureLocked looks it up as the fallback and uses the result
// without a null check.
constexpr FamilySource kSources[] = {
    {"Roboto", "@expo-google-fonts/roboto", "*.ttf", "Velloria-Roboto"},
    {"Montserrat", "@expo-google-fonts/montserrat", "*.ttf", "Velloria-Montserrat"},
    {"Work Sans", "@expo-google-fonts/work-sans", "*.ttf", "Velloria-WorkSans"},
    {"Rubik", "@expo-google-fonts/rubik", "*.ttf", "Velloria-Rubik"},
    {"Space Grotesk", "@expo-google-fonts/space-grotesk", "*.ttf", "Velloria-SpaceGrotesk"},
    {"Geist", "geist/dist/fonts/geist-sans", "Geist-*.ttf", "Velloria-Geist"},
    {"Inter", "@expo-google-fonts/inter", "*.ttf", "Velloria-Inter"},
};

// Matches the exact name, case included, so "inter" gives null.
const FamilySource* sourceFor(std::string_view family)
{
    for (const FamilySource& source : kSources) {
        if (source.family == family)
            return &source;
    }
    return nullptr;
}

// Static instances only: a variable file would stand in for every weight with its default instance.
QStringList fontFiles(const QString& folder, const char* pattern)
{
    QStringList files;
    QDirIterator it(folder, QStringList{QString::fromLatin1(pattern)}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Tested against the whole path, so a folder with Variable in its name excludes its files
        // too.
        if (!path.contains(QLatin1String("Variable")))
            files.append(path);
    }
    // Directory iteration promises no order. Sorting fixes the load order and decides which of two
    // equally scored faces bundledFontBytes keeps.
    files.sort();
    return files;
}

} // namespace

// The weight and slant a font file declares (its OS/2 table), read without loading the font, so that no
// font engine of Qt's is made for it.
std::optional<WebFontLoader::Family::Face> WebFontLoader::faceOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Big-endian read: bytes 0x01 0x90 give 400. Past the end of the buffer it gives -1, so a
    // truncated file fails the checks below instead of being read out of bounds.
    const auto u16 = [](const QByteArray& b, qsizetype at) {
        return at + 2 <= b.size() ? (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]) : -1;
    };
    // Widened to 64 bits so that offsets from 2^31 up stay positive and -1 can only mean
    // truncation.
    const auto u32 = [&](const QByteArray& b, qsizetype at) {
        const int high = u16(b, at);
        const int low = u16(b, at + 2);
        return high < 0 || low < 0 ? qint64(-1) : (qint64(high) << 16) | low;
    };
    const QByteArray head = file.read(12);
    const int tables = u16(head, 4);
    if (tables <= 0)
        return std::nullopt;
    const QByteArray directory = file.read(qint64(tables) * 16);
    for (int i = 0; i < tables; ++i) {
        if (directory.mid(i * 16, 4) != "OS/2")
            continue;
        const qint64 offset = u32(directory, i * 16 + 8);
        if (offset < 0 || !file.seek(offset))
            return std::nullopt;
        // 64 bytes reach exactly to the end of the last field used, the two-byte selection flags
        // at 62.
        const QByteArray os2 = file.read(64);
        const int weight = u16(os2, 4);
        const int selection = u16(os2, 62);
        if (weight <= 0 || selection < 0)
            return std::nullopt;
        // Bit 0 of the selection flags marks an italic face.
        return Family::Face{path, weight, (selection & 1) != 0};
    }
    return std::nullopt;
}

WebFontLoader& WebFontLoader::instance()
{
    static WebFontLoader loader(QString::fromUtf8(VEL_FONT_PACKAGES_DIR));
    return loader;
}

WebFontLoader::WebFontLoader(QString packagesDir) : packagesDir_(std::move(packagesDir))
{
    // All entries are made here and the vector doesn't grow afterwards, so the references
    // ensureLocked returns stay valid, even across its recursive call.
    for (const FamilySource& source : kSources) {
        Family family;
        family.name = std::string(source.family);
        families_.push_back(std::move(family));
    }
}

const std::vector<std::string>& WebFontLoader::builtInFamilies()
{
    static const std::vector<std::string> families = [] {
        std::vector<std::string> names;
        for (const FamilySource& source : kSources)
            names.emplace_back(source.family);
        return names;
    }();
    return families;
}

bool WebFontLoader::isBuiltIn(std::string_view family) { return sourceFor(family) != nullptr; }

// The caller must hold mutex_. It is not recursive, so the Inter fallback calls this method again
// rather than qtFamily. An unknown name gets Inter's entry.
WebFontLoader::Family& WebFontLoader::ensureLocked(std::string_view name)
{
    const FamilySource* source = sourceFor(name);
    if (!source)
        source = sourceFor(kDefaultFamily);
    Family& family = *std::find_if(families_.begin(), families_.end(), [&](const Family& f) { return f.name == source->family; });
    if (family.tried)
        return family;
    // Set before loading, so a family without usable files is not searched for again; files added
    // later go unnoticed by this loader.
    family.tried = true;

    // An empty packages path must not reach QDir, which would take it for the current directory.
    const QString folder = packagesDir_.isEmpty() ? QString() : QDir(packagesDir_).filePath(QString::fromLatin1(source->folder));
    int loaded = 0;
    for (const QString& file : folder.isEmpty() ? QStringList() : fontFiles(folder, source->pattern)) {
        if (FontLoader::instance().addFontFileAs(file, QString::fromLatin1(source->privateName)))
            ++loaded;
        else
            debugLog("WebFontLoader: could not read " + file.toStdString());
    }
    // One loaded file is enough to make the family bundled; those that failed are only logged.
    if (loaded > 0) {
        family.source = "bundled";
        family.qtFamily = QString::fromLatin1(source->privateName);
        debugLog("WebFontLoader: " + family.name + " from " + std::to_string(loaded) + " bundled files in "
                 + folder.toStdString());
        return family;
    }
    const QString publicName = QString::fromUtf8(source->family.data(), static_cast<qsizetype>(source->family.size()));
    // Inter returns inside this branch, whatever is installed, which keeps the recursion below to
    // a single level.
    if (source->family == kDefaultFamily) {
        family.qtFamily = publicName;
        if (QFontDatabase::families().contains(publicName)) {
            family.source = "system";
            debugLog("WebFontLoader: Inter from the system fonts (no bundled files in " + packagesDir_.toStdString() + ")");
        } else {
            debugLog("WebFontLoader: Inter is not available, neither bundled nor installed; labels use Qt's fallback font");
        }
        return family;
    }
    // Only the Qt name is borrowed. The source stays "missing", so sourceOf still tells the
    // families apart and bundledFontBytes returns nothing for this one.
    Family& fallback = ensureLocked(kDefaultFamily);
    family.qtFamily = fallback.qtFamily;
    debugLog("WebFontLoader: " + family.name + " is not available (no bundled files in " + packagesDir_.toStdString()
             + "); labels in it use Inter");
    return family;
}

void WebFontLoader::registerBundledFonts()
{
    // Held for the whole loop, so other callers wait until every family has been tried.
    const std::lock_guard lock(mutex_);
    for (const FamilySource& source : kSources)
        ensureLocked(source.family);
}

QFuture<void> WebFontLoader::pendingFontLoads()
{
    // The promise has to be started and finished here; dropped unfinished, it would leave a
    // cancelled future instead of a completed one.
    QPromise<void> done;
    done.start();
    done.finish();
    return done.future();
}

QString WebFontLoader::qtFamily(std::string_view builtInFamily)
{
    const std::lock_guard lock(mutex_);
    return ensureLocked(builtInFamily).qtFamily;
}

std::optional<QByteArray> WebFontLoader::bundledFontBytes(std::string_view builtInFamily, int weight, bool italic)
{
    // Only the path is chosen under the lock. It is copied out so that reading the whole font file
    // doesn't block other callers.
    QString file;
    {
        const std::lock_guard lock(mutex_);
        const FamilySource* source = sourceFor(builtInFamily);
        if (!source)
            return std::nullopt;
        Family& family = ensureLocked(builtInFamily);
        if (family.source != "bundled")
            return std::nullopt;
        // Marked even if no file yields a face, so the tables are parsed once; files that
        // faceOfFile rejects are left out.
        if (!family.facesRead) {
            family.facesRead = true;
            const QString folder = QDir(packagesDir_).filePath(QString::fromLatin1(source->folder));
            for (const QString& path : fontFiles(folder, source->pattern)) {
                if (const std::optional<Family::Face> face = faceOfFile(path))
                    family.faces.push_back(*face);
            }
        }
        // As Qt matches: the slant first, then the nearest weight (the heavier one on a tie).
        const Family::Face* best = nullptr;
        // The lowest score wins. For an upright 450, an upright 400 scores 50 * 2 + 1 = 101 and an
        // upright 500 scores 100, so the heavier one is taken. With weights of 1 to 1000 the
        // distance part stays below 2000, so it can't outweigh the 100000 for a wrong slant.
        int bestScore = 0;
        for (const Family::Face& face : family.faces) {
            const int distance = std::abs(face.weight - weight);
            const int score = (face.italic != italic ? 100000 : 0) + distance * 2 + (face.weight < weight ? 1 : 0);
            if (!best || score < bestScore) {
                best = &face;
                bestScore = score;
            }
        }
        if (!best)
            return std::nullopt;
        file = best->file;
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        debugLog("WebFontLoader: could not read " + file.toStdString());
        return std::nullopt;
    }
    return in.readAll();
}

std::string WebFontLoader::sourceOf(std::string_view builtInFamily)
{
    const std::lock_guard lock(mutex_);
    // Tested first because ensureLocked would answer an unknown name with Inter's source.
    if (!isBuiltIn(builtInFamily))
        return "missing";
    return ensureLocked(builtInFamily).source;
}

} // namespace vel
