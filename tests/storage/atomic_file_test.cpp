/*
 * Checks that writing a file either replaces it whole or leaves the old one as it was, and that a
 * failure says why in words a user can read. The tests work in temporary folders on the real file
 * system and provoke failures with paths that can't be written. Afterwards they also list the
 * folder, since a leftover working file would be a fault even when the contents are right.
 */
#include "storage/atomic_file.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <string>

using namespace vel;

namespace {

// A folder that refuses new files, or nothing when the system lets this user write there anyway (root).
bool makeReadOnlyFolder(const QString& path)
{
    QDir().mkpath(path);
    // The owner keeps the execute bit, without which files inside could not be reached by path.
    // Only the write bit goes, which is what refuses new files.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile probe(path + "/probe");
    // Permission bits don't bind root, so the folder is tried out with a real file, which is
    // removed again if it could be made.
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        return false;
    }
    return true;
}

} // namespace

TEST(AtomicFile, ErrorNumbersReadAsPlainReasons)
{
    struct Case {
        int errorNumber;
        const char* reason;
    };
    // Different error numbers may share a reason, as EACCES and EROFS do. The last two expect the
    // wording Linux uses, with a small first letter.
    const Case cases[] = {
        {EACCES, "the folder is read-only"},
        {EROFS, "the folder is read-only"},
        {ENOSPC, "no space left on device"},
        {EDQUOT, "the disk quota is used up"},
        {ENOENT, "the folder does not exist"},
        {ENOTDIR, "a part of the path is not a folder"},
        {EISDIR, "a folder has that name"},
        {ENAMETOOLONG, "the name is too long"},
        {EIO, "the disk failed to read or write"},
        // Without words of its own: the system's, as a phrase.
        {EPERM, "operation not permitted"},
        {EXDEV, "invalid cross-device link"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileErrorReason(c.errorNumber), c.reason) << c.errorNumber;
        // The error has two texts: reason() is the plain one, while what() also names the step
        // that failed.
        const FileWriteError error(c.errorNumber, "could not do it");
        EXPECT_EQ(error.reason(), c.reason);
        EXPECT_EQ(failureReason(std::make_exception_ptr(error)), c.reason);
        EXPECT_NE(std::string(error.what()).find("could not do it"), std::string::npos) << "the log keeps the step";
    }
    // An exception of another type has no such reason, so its own what() is given.
    EXPECT_EQ(failureReason(std::make_exception_ptr(std::runtime_error("bad number"))), "bad number");
}

TEST(AtomicFile, ReplacesTheFileWholeKeepingItsPermissionsAndLinks)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("map.vel");
    // Longer than the new contents, so that writing over it without cutting it off would leave a
    // tail.
    vel::testing::writeFileBytes(path, "old contents, longer than the new");
    // Narrower than what a new file usually gets, so a replacement that didn't take over the
    // permissions would show.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeFileAtomically(path.toStdString(), "new");
    EXPECT_EQ(vel::testing::readFileBytes(path), "new");
    // On Unix, Qt also reports what the current user may do, in separate flags. The mask leaves
    // only owner, group and others to compare.
    const auto modeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                          | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                          | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(path) & modeBits, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const QString link = dir.filePath("link.vel");
    ASSERT_TRUE(QFile::link(path, link));
    // Renaming a new file onto the link's own path would turn the link into a plain file and leave
    // its target old.
    writeFileAtomically(link.toStdString(), "through the link");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(vel::testing::readFileBytes(path), "through the link");

    writeFileAtomically(dir.filePath("fresh.vel").toStdString(), "");
    EXPECT_TRUE(QFile::exists(dir.filePath("fresh.vel")));
    // The three are map.vel, link.vel and fresh.vel. Hidden files are listed too, so a leftover
    // whose name starts with a dot would count.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no file is left beside them";
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFileAndSaysWhy)
{
    QTemporaryDir dir;
    vel::testing::writeFileBytes(dir.filePath("plain"), "a file, not a folder");
    // A folder that already has the name the file is to get.
    QDir().mkdir(dir.filePath("taken.vel"));
    struct Case {
        const char* name;
        QString path;
        int errorNumber;
    };
    const Case cases[] = {
        {"missing folder", dir.filePath("missing/map.vel"), ENOENT},
        {"under a file", dir.filePath("plain/map.vel"), ENOTDIR},
        {"over a folder", dir.filePath("taken.vel"), EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            writeFileAtomically(c.path.toStdString(), "bytes");
            // Reached only if the write didn't throw.
            ADD_FAILURE() << "written";
        } catch (const FileWriteError& error) {
            EXPECT_EQ(error.errorNumber(), c.errorNumber) << error.what();
            EXPECT_EQ(error.reason(), fileErrorReason(c.errorNumber));
        }
    }
    EXPECT_EQ(vel::testing::readFileBytes(dir.filePath("plain")), "a file, not a folder");
    EXPECT_TRUE(QFileInfo(dir.filePath("taken.vel")).isDir());
    // Only "plain" counts: taken.vel is a folder, and QDir::Files leaves folders out.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no half-written file is left";
}

TEST(AtomicFile, AReadOnlyFolderKeepsItsFile)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("read-only");
    QDir().mkpath(folder);
    // Written while the folder still takes new files; after the next step it would be refused.
    vel::testing::writeFileBytes(folder + "/map.vel", "saved before");
    if (!makeReadOnlyFolder(folder))
        GTEST_SKIP() << "this user writes into read-only folders (root)";
    try {
        // map.vel itself stays writable, so the refusal comes from the folder: replacing a file
        // whole needs a new file beside it.
        writeFileAtomically((folder + "/map.vel").toStdString(), "lost");
        ADD_FAILURE() << "written";
    } catch (const FileWriteError& error) {
        EXPECT_EQ(error.reason(), "the folder is read-only") << error.what();
    }
    EXPECT_EQ(vel::testing::readFileBytes(folder + "/map.vel"), "saved before");
    // The write bit is given back so that QTemporaryDir can delete the folder's contents when it
    // goes out of scope.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
