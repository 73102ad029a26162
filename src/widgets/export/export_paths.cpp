/*
 * Builds an export's default path and takes a typed path apart for the save dialog. The default
 * starts from the home variables, moves to the Documents folder under that home if it exists,
 * falls back to the platform's documents folder, and is then joined with the file name. Paths are
 * handled as plain text with the separator of the rules passed in, while the environment and the
 * disk are reached through the functions in ExportPathEnvironment. The default path and the save
 * dialog turn a standard exception into a log line and no path.
 */
#include "widgets/export/export_paths.h"

#include "core/debug_log.h"
#include "platform/file_dialogs.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace vel {

ExportPathRules ExportPathRules::native()
{
#ifdef Q_OS_WIN
    return windows();
#else
    return posix();
#endif
}

ExportPathEnvironment ExportPathEnvironment::process()
{
    ExportPathEnvironment env;
    // A variable that is set but empty comes back as an empty string, not as none;
    // userHomeDirectoryPath treats the two alike.
    env.variable = [](const char* name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    };
    env.folderExists = [](const QString& folder) { return QFileInfo(folder).isDir(); };
    env.platformDocumentsFolder = [] { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); };
    return env;
}

std::optional<QString> userHomeDirectoryPath(const ExportPathRules& rules, const ExportPathEnvironment& env)
{
    // An unset function, an unset variable and an empty value all count as missing, so the steps
    // below have one case to test.
    auto nonEmpty = [&env](const char* name) -> std::optional<QString> {
        std::optional<QString> value = env.variable ? env.variable(name) : std::nullopt;
        if (!value || value->isEmpty())
            return std::nullopt;
        return value;
    };
    if (!rules.windowsHome)
        return nonEmpty("HOME");
    if (std::optional<QString> profile = nonEmpty("USERPROFILE"))
        return profile;
    const std::optional<QString> drive = nonEmpty("HOMEDRIVE");
    const std::optional<QString> path = nonEmpty("HOMEPATH");
    if (drive && path)
        return *drive + *path;
    return std::nullopt;
}

QString userVisibleHomeDirectoryPath(const QString& home, const ExportPathRules& rules)
{
    const QString sep(rules.separator);
    const QString containers = sep + QStringLiteral("Library") + sep + QStringLiteral("Containers") + sep;
    const qsizetype at = home.indexOf(containers);
    // A match at 0 would leave an empty home, so such a path stays whole. In
    // "/Users/u/Library/Containers/x/Data" the match is at 8, which leaves "/Users/u".
    return at > 0 ? home.left(at) : home;
}

QString userDocumentsPathForHome(const QString& home, const ExportPathRules& rules)
{
    return joinExportPath(userVisibleHomeDirectoryPath(home, rules), QStringLiteral("Documents"), rules);
}

QString joinExportPath(const QString& folder, const QString& fileName, const ExportPathRules& rules)
{
    return folder + rules.separator + fileName;
}

std::optional<QString> resolveUserDocumentsDirectoryPath(const ExportPathRules& rules, const ExportPathEnvironment& env)
{
    const std::optional<QString> home = userHomeDirectoryPath(rules, env);
    // Trimming serves the test only: a home of nothing but blanks is refused, while blanks around
    // a real path are kept.
    if (!home || home->trimmed().isEmpty())
        return std::nullopt;
    const QString documents = userDocumentsPathForHome(*home, rules);
    // Without a folderExists function the folder can't be confirmed, so the result is none and the
    // caller goes on to the platform's folder.
    if (env.folderExists && env.folderExists(documents))
        return documents;
    return std::nullopt;
}

std::optional<QString> resolveDefaultExportPath(const QString& fileName, const ExportPathRules& rules,
                                                const ExportPathEnvironment& env)
{
    try {
        std::optional<QString> folder = resolveUserDocumentsDirectoryPath(rules, env);
        if (!folder) {
            const QString platform = env.platformDocumentsFolder ? env.platformDocumentsFolder() : QString();
            // Caught below, so having no folder ends in the same log line and empty result as an
            // exception from the environment's functions.
            if (platform.isEmpty())
                throw std::runtime_error("no documents folder");
            folder = platform;
        }
        return joinExportPath(*folder, fileName, rules);
    } catch (const std::exception& error) {
        debugLog(std::string("resolveDefaultExportPath: couldn't resolve a default export folder: ") + error.what()
                 + "\n" + currentStackTrace());
        return std::nullopt;
    }
}

std::optional<QString> exportDirOf(const std::optional<QString>& path, const ExportPathRules& rules)
{
    if (!path || path->isEmpty())
        return std::nullopt;
    const qsizetype at = path->lastIndexOf(rules.separator);
    // "/map.png" has its separator at 0 and "map.png" has none (-1); both give no folder, and the
    // dialog is then opened without one.
    if (at > 0)
        return path->left(at);
    return std::nullopt;
}

std::optional<QString> exportFileNameOf(const std::optional<QString>& path, const ExportPathRules& rules)
{
    if (!path || path->isEmpty())
        return std::nullopt;
    const qsizetype at = path->lastIndexOf(rules.separator);
    if (at < 0)
        return *path;
    // In "/home/u/map.png" the last separator is at 7, so the name starts at 8. A path ending in
    // the separator gives an empty string, not none.
    return path->mid(at + 1);
}

std::optional<QString> browseForExportPath(FileDialogs& dialogs, const std::vector<std::string>& extensions,
                                           const std::optional<QString>& currentPath, const QString& title,
                                           const QString& defaultFileName, const ExportPathRules& rules)
{
    try {
        const QString name = exportFileNameOf(currentPath, rules).value_or(defaultFileName);
        const std::optional<QString> folder = exportDirOf(currentPath, rules);
        // toStdString and fromStdString both use UTF-8, so the dialog receives UTF-8 and has to
        // answer in it.
        const std::optional<std::string> chosen = dialogs.chooseExportSaveLocation(
            title.toStdString(), extensions, name.toStdString(),
            folder ? std::optional<std::string>(folder->toStdString()) : std::nullopt);
        // Cancelling is a normal outcome and leaves no log line, unlike the failure below.
        if (!chosen)
            return std::nullopt;
        return QString::fromStdString(*chosen);
    } catch (const std::exception& error) {
        debugLog(std::string("browseForExportPath: save panel failed: ") + error.what() + "\n" + currentStackTrace());
        return std::nullopt;
    }
}

} // namespace vel
