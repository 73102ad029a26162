/*
 * Checks how an export's file path is proposed, split, joined and chosen, with the rules for
 * Windows and for POSIX passed in as values so that both run on any platform. The environment is
 * likewise a set of replaceable functions for variables, folder checks and the platform's
 * documents folder. A default path is the home's Documents folder if it exists, else the
 * platform's folder, else nothing. Browsing splits the current path into folder and name, hands
 * them to the dialog, and gives back the user's choice or nothing on cancel.
 */
#include "widgets/export/export_paths.h"

#include "core/debug_log.h"
#include "platform/file_dialogs.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vel {
namespace {

// Captures its arguments by value, so the functions stay valid after the call and read nothing
// from the real process. An unset variable gives nothing, while one set to "" gives an empty text;
// the table below uses both.
ExportPathEnvironment fakeEnvironment(std::map<std::string, QString> variables, std::set<QString> folders,
                                      QString platformDocuments = QStringLiteral("C:\\AppDocs"))
{
    ExportPathEnvironment env;
    env.variable = [variables](const char* name) -> std::optional<QString> {
        const auto it = variables.find(name);
        if (it == variables.end())
            return std::nullopt;
        return it->second;
    };
    env.folderExists = [folders](const QString& folder) { return folders.contains(folder); };
    env.platformDocumentsFolder = [platformDocuments] { return platformDocuments; };
    return env;
}

TEST(ExportPathsTest, DefaultPathFollowsTheWindowsRules)
{
    const QString docs = QStringLiteral("D:\\Profiles\\p1\\Documents");
    struct Case {
        const char* name;
        std::map<std::string, QString> variables;
        std::set<QString> folders;
        std::optional<QString> expected;
    };
    // An empty or missing USERPROFILE gives way to HOMEDRIVE joined with HOMEPATH, and a drive
    // alone is no home. A container path is cut before \Library, which leaves D:\Profiles\p1. In
    // the blank case the folder "  \Documents" is said to exist, so only the check for a blank
    // home can lead to the platform's folder.
    const std::vector<Case> cases = {
        {"USERPROFILE", {{"USERPROFILE", "D:\\Profiles\\p1"}}, {docs}, docs + "\\map.png"},
        {"HOMEDRIVE + HOMEPATH", {{"USERPROFILE", ""}, {"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\Profiles\\p1"}}, {docs},
         docs + "\\map.png"},
        {"USERPROFILE unset", {{"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\Profiles\\p1"}}, {docs}, docs + "\\map.png"},
        {"an app container's home", {{"USERPROFILE", "D:\\Profiles\\p1\\Library\\Containers\\app\\Data"}}, {docs},
         docs + "\\map.png"},
        {"no Documents folder: the platform's", {{"USERPROFILE", "D:\\Profiles\\p1"}}, {}, QStringLiteral("C:\\AppDocs\\map.png")},
        {"no home at all: the platform's", {{"HOMEDRIVE", "D:"}}, {docs}, QStringLiteral("C:\\AppDocs\\map.png")},
        {"a blank home: the platform's", {{"USERPROFILE", "  "}}, {QStringLiteral("  \\Documents")},
         QStringLiteral("C:\\AppDocs\\map.png")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveDefaultExportPath(QStringLiteral("map.png"), ExportPathRules::windows(),
                                           fakeEnvironment(c.variables, c.folders)),
                  c.expected)
            << c.name;

    DebugLogCapture log;
    // With no home and a null platform folder nothing is left to propose, so the result is empty
    // and the reason goes to the log.
    EXPECT_EQ(resolveDefaultExportPath(QStringLiteral("map.png"), ExportPathRules::windows(), fakeEnvironment({}, {}, {})),
              std::nullopt);
    EXPECT_TRUE(log.contains("resolveDefaultExportPath: couldn't resolve a default export folder: "));
}

TEST(ExportPathsTest, PathPartsSplitAtBackslashesOnly)
{
    const ExportPathRules w = ExportPathRules::windows();
    struct Case {
        std::optional<QString> path;
        std::optional<QString> dir;
        std::optional<QString> name;
    };
    // The cut is at the last backslash. An empty folder part counts as none, as for "\map.pdf",
    // but an empty name after a trailing backslash stays an empty text. Forward slashes do not
    // split, so "C:/maps/map.pdf" is all name.
    const std::vector<Case> cases = {
        {QStringLiteral("C:\\map.pdf"), QStringLiteral("C:"), QStringLiteral("map.pdf")},
        {QStringLiteral("\\map.pdf"), std::nullopt, QStringLiteral("map.pdf")},
        {QStringLiteral("map.pdf"), std::nullopt, QStringLiteral("map.pdf")},
        {QStringLiteral("C:/maps/map.pdf"), std::nullopt, QStringLiteral("C:/maps/map.pdf")},
        {QStringLiteral("C:\\maps\\"), QStringLiteral("C:\\maps"), QString()},
        {QString(), std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string shown = c.path ? c.path->toStdString() : "none";
        EXPECT_EQ(exportDirOf(c.path, w), c.dir) << shown;
        EXPECT_EQ(exportFileNameOf(c.path, w), c.name) << shown;
    }
    // Joining always adds a separator, even after a folder that already ends in one.
    EXPECT_EQ(joinExportPath(QStringLiteral("C:\\a\\"), QStringLiteral("m.png"), w), QStringLiteral("C:\\a\\\\m.png"));
}

TEST(ExportPathsTest, ElsewhereHomeDocumentsJoinWithSlashes)
{
    QTemporaryDir home;
    const ExportPathRules posix = ExportPathRules::posix();
    // Starts from the real process environment and replaces two functions; the folder check stays
    // real, so creating the directory below changes the outcome.
    ExportPathEnvironment env = ExportPathEnvironment::process();
    env.variable = [&home](const char* name) -> std::optional<QString> {
        if (std::string(name) == "HOME")
            return home.path();
        return std::nullopt;
    };
    env.platformDocumentsFolder = [] { return QStringLiteral("/xdg/docs"); };
    // No Documents folder yet: the platform's documents folder.
    EXPECT_EQ(resolveDefaultExportPath(QStringLiteral("map.png"), posix, env), QStringLiteral("/xdg/docs/map.png"));
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
    EXPECT_EQ(resolveDefaultExportPath(QStringLiteral("map.png"), posix, env), home.path() + "/Documents/map.png");
    EXPECT_EQ(exportDirOf(home.path() + "/Documents/map.png", posix), home.path() + "/Documents");
    EXPECT_EQ(exportFileNameOf(home.path() + "/Documents/map.png", posix), QStringLiteral("map.png"));
}

TEST(ExportPathsTest, BrowseProposesThePathsPartsAndGivesTheChoice)
{
    FakeFileDialogs dialogs;
    const ExportPathRules w = ExportPathRules::windows();
    // One answer for each of the three calls, used in order: a chosen path, then two cancels.
    dialogs.exportSaveAnswers = {std::string("D:\\out\\x.png"), std::nullopt, std::nullopt};
    EXPECT_EQ(browseForExportPath(dialogs, {"png"}, QStringLiteral("C:\\maps\\a.png"), QStringLiteral("Export as PNG"),
                                  QStringLiteral("map.png"), w),
              QStringLiteral("D:\\out\\x.png"));
    // Cancelled; an empty file name is proposed as it is.
    EXPECT_EQ(browseForExportPath(dialogs, {"png"}, QStringLiteral("C:\\maps\\"), QStringLiteral("Export as PNG"),
                                  QStringLiteral("map.png"), w),
              std::nullopt);
    EXPECT_EQ(browseForExportPath(dialogs, {"png"}, std::nullopt, QStringLiteral("Export as PNG"), QStringLiteral("map.png"), w),
              std::nullopt);
    // Cancelled calls are recorded too, so what they proposed can still be checked.
    ASSERT_EQ(dialogs.exportSaveRequests.size(), 3u);
    const auto& first = dialogs.exportSaveRequests[0];
    EXPECT_EQ(first.title, "Export as PNG");
    EXPECT_EQ(first.extensions, std::vector<std::string>{"png"});
    EXPECT_EQ(first.suggestedName, "a.png");
    EXPECT_EQ(first.folder, std::optional<std::string>("C:\\maps"));
    // The path "C:\maps\" has a name, though an empty one, so the fallback "map.png" is not used.
    // Only the third call, with no path at all, takes the fallback and leaves the folder open.
    EXPECT_EQ(dialogs.exportSaveRequests[1].suggestedName, "");
    EXPECT_EQ(dialogs.exportSaveRequests[2].suggestedName, "map.png");
    EXPECT_EQ(dialogs.exportSaveRequests[2].folder, std::nullopt);
}

} // namespace
} // namespace vel
