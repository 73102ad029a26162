#pragma once

// Where an export goes by default (the user's Documents folder) and the parts of a typed path that the
// save dialog starts from. The rules are Windows': "\" separates, the home folder comes from USERPROFILE
// or HOMEDRIVE + HOMEPATH. Elsewhere they would give "/home/u/Documents\map.png", so there the home is
// HOME and "/" separates; the rules are otherwise the same.

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vel {

class FileDialogs;

struct ExportPathRules {
    QChar separator;
    bool windowsHome = false; // USERPROFILE, HOMEDRIVE + HOMEPATH; else HOME

    static ExportPathRules windows() { return {QLatin1Char('\\'), true}; }
    static ExportPathRules posix() { return {QLatin1Char('/'), false}; }
    // This platform's.
    static ExportPathRules native();
};

// What the default path is made from: the environment, which folders exist, the platform's documents
// folder. Tests pass their own.
struct ExportPathEnvironment {
    std::function<std::optional<QString>(const char* name)> variable;
    std::function<bool(const QString& folder)> folderExists;
    std::function<QString()> platformDocumentsFolder;

    static ExportPathEnvironment process();
};

std::optional<QString> userHomeDirectoryPath(const ExportPathRules& rules, const ExportPathEnvironment& env);
// The home folder with an app container's part ("\Library\Containers\..." after the first character) cut.
QString userVisibleHomeDirectoryPath(const QString& home, const ExportPathRules& rules);
QString userDocumentsPathForHome(const QString& home, const ExportPathRules& rules);
// The folder, one separator, the file name; nothing else is added or removed.
QString joinExportPath(const QString& folder, const QString& fileName, const ExportPathRules& rules);
// The Documents folder under the home folder when it exists.
std::optional<QString> resolveUserDocumentsDirectoryPath(const ExportPathRules& rules, const ExportPathEnvironment& env);
// The Documents folder (else the platform's documents folder) joined with the file name; none, with a
// log line, when neither can be found.
std::optional<QString> resolveDefaultExportPath(const QString& fileName,
                                                const ExportPathRules& rules = ExportPathRules::native(),
                                                const ExportPathEnvironment& env = ExportPathEnvironment::process());

// The text before the last separator when that stands after the first character; else none.
std::optional<QString> exportDirOf(const std::optional<QString>& path, const ExportPathRules& rules = ExportPathRules::native());
// The text after the last separator (maybe empty); the whole path without one; none for none or empty.
std::optional<QString> exportFileNameOf(const std::optional<QString>& path,
                                        const ExportPathRules& rules = ExportPathRules::native());

// The save dialog for an export, proposing the current path's file name (else the default name) in its
// folder; the chosen path, or none when cancelled or when the dialog failed (logged).
std::optional<QString> browseForExportPath(FileDialogs& dialogs, const std::vector<std::string>& extensions,
                                           const std::optional<QString>& currentPath, const QString& title,
                                           const QString& defaultFileName,
                                           const ExportPathRules& rules = ExportPathRules::native());

} // namespace vel
