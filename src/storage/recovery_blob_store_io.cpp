/*
 * Stores recovery drafts as files in one autosave folder and swaps each new version in atomically.
 * blobInit or blobInitIn must succeed first: they set the shared folder path, and the other
 * operations copy it under a mutex and return an empty result while it is unset. A write goes to a
 * uniquely named temporary file, is flushed, then renamed over the target while a lock for that
 * name is held. Failures while writing or listing throw BlobError, whereas failures to read or
 * delete give an empty result or a log line.
 */
#include "storage/recovery_blob_store_io.h"

#include "core/debug_log.h"
#include "platform/app_folders.h"
#include "storage/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace vel {

namespace {

// Guards folder only; it is held just long enough to copy or assign the path, never during file
// work.
std::mutex folderMutex;
QString folder; // empty while unset

// Guards the map, not the writes; the mutexes inside it serialise those.
std::mutex nameLocksMutex;
std::map<std::string, std::unique_ptr<std::mutex>> nameLocks;

// Creates the mutex on the first use of a name. Entries are never erased, so the returned
// reference stays valid after nameLocksMutex is released.
std::mutex& lockFor(const std::string& name)
{
    std::lock_guard lock(nameLocksMutex);
    auto& slot = nameLocks[name];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

QString currentFolder()
{
    std::lock_guard lock(folderMutex);
    return folder;
}

QString pathOf(const QString& dir, const std::string& name) { return dir + QLatin1Char('/') + QString::fromStdString(name); }

// Has to run before any further system call, which could overwrite errno.
std::string errnoText() { return std::strerror(errno); }

// Writes a new file and flushes it to disk; on any failure the file is removed again, so a full disk
// does not keep the space for the next attempt.
void writeAndSync(const QString& path, std::string_view bytes)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the open fail if the path already exists, so another file's content is never
    // truncated. O_CLOEXEC keeps the descriptor out of programs the process starts.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw BlobError("could not create '" + path.toStdString() + "': " + errnoText());
    // The error text arrives as a finished string because close and unlink below may change errno.
    const auto fail = [&](const char* what, const std::string& error) {
        ::close(fd);
        ::unlink(native.constData());
        throw BlobError(std::string(what) + " '" + path.toStdString() + "': " + error);
    };
    // The result is an error number, with 0 for success, so it goes to strerror directly instead
    // of through errno.
    if (const int error = writeAllBytes(fd, bytes))
        fail("could not write", std::strerror(error));
    if (::fsync(fd) != 0)
        fail("could not flush", errnoText());
    // A delayed write error may surface only at close. The descriptor must not be closed a second
    // time, so this branch cleans up itself instead of calling fail.
    if (::close(fd) != 0) {
        const std::string error = errnoText();
        ::unlink(native.constData());
        throw BlobError("could not close '" + path.toStdString() + "': " + error);
    }
}

// A name no other write uses, in this process or another one on the same folder. It ends in ".tmp",
// so it is never taken for a draft.
QString temporaryPathFor(const QString& path)
{
    // Incremented before use: in process 4312 the first write of "a.map" goes to
    // "a.map.4312-1.tmp", the next to "a.map.4312-2.tmp".
    static std::atomic<std::uint64_t> sequence{0};
    return path + QLatin1Char('.') + QString::number(::getpid()) + QLatin1Char('-') + QString::number(++sequence) +
        QStringLiteral(".tmp");
}

bool renameOver(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// So that the rename itself survives a crash.
void syncFolder(const QString& dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool blobInit()
{
    const QString base = applicationDataFolder();
    if (base.isEmpty()) {
        debugLog("recovery: no application data folder for autosaves");
        return false;
    }
    return blobInitIn(base);
}

bool blobInitIn(const QString& supportFolder)
{
    const QString autosaves = supportFolder + QStringLiteral("/Autosaves");
    // mkpath also succeeds when the folder already exists, so repeated starts pass.
    if (supportFolder.isEmpty() || !QDir().mkpath(autosaves) || !QFileInfo(autosaves).isDir()) {
        debugLog("recovery: could not create the autosave folder '" + autosaves.toStdString() + "'");
        return false;
    }
    std::lock_guard lock(folderMutex);
    folder = autosaves;
    return true;
}

void blobWrite(const std::string& name, std::string_view bytes)
{
    const QString dir = currentFolder();
    if (dir.isEmpty())
        return;
    // Held until the function returns, so the rename and folder sync of one write finish before
    // the next write of that name begins.
    std::lock_guard nameLock(lockFor(name));
    const QString path = pathOf(dir, name);
    // Lies in the same folder as the target, since a rename cannot cross file systems.
    const QString temporary = temporaryPathFor(path);
    writeAndSync(temporary, bytes);
    // The rename replaces the file in one step; the old file is never removed beforehand, so a failure
    // leaves it as it was.
    if (!renameOver(temporary, path)) {
        // Taken before the remove below, which may change errno.
        const std::string error = errnoText();
        QFile::remove(temporary);
        throw BlobError("could not rename '" + temporary.toStdString() + "': " + error);
    }
    syncFolder(dir);
}

std::optional<std::string> blobRead(const std::string& name)
{
    const QString dir = currentFolder();
    if (dir.isEmpty())
        return std::nullopt;
    QFile file(pathOf(dir, name));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        debugLog("recovery: could not read '" + file.fileName().toStdString() + "': " + file.errorString().toStdString());
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    if (data.isEmpty())
        return std::nullopt;
    return data.toStdString();
}

std::optional<std::string> blobReadHead(const std::string& name, std::size_t maxBytes)
{
    const QString dir = currentFolder();
    if (dir.isEmpty())
        return std::nullopt;
    QFile file(pathOf(dir, name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads fewer bytes when the file is shorter: with maxBytes 64, a 10-byte file yields 10. A
    // maxBytes of 0 yields nothing and so counts as absent.
    QByteArray data = file.read(static_cast<qint64>(maxBytes));
    if (data.isEmpty())
        return std::nullopt;
    return data.toStdString();
}

std::vector<RecoveryBlobEntry> blobList()
{
    const QString dir = currentFolder();
    std::vector<RecoveryBlobEntry> entries;
    if (dir.isEmpty())
        return entries;
    QDir d(dir);
    // Listing a missing folder would give an empty result, indistinguishable from having no
    // drafts, so it is reported as an error.
    if (!d.exists())
        throw BlobError("autosave folder '" + dir.toStdString() + "' is gone");
    // Temporary files left by an interrupted write are listed too; they can be told apart by their
    // ".tmp" ending.
    const QFileInfoList infos = d.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo& info : infos)
        entries.push_back({info.fileName().toStdString(), info.lastModified().toMSecsSinceEpoch()});
    return entries;
}

void blobDelete(const std::string& name)
{
    const QString dir = currentFolder();
    if (dir.isEmpty())
        return;
    QFile file(pathOf(dir, name));
    // A file that is already missing counts as deleted; a failed removal is only logged.
    if (file.exists() && !file.remove())
        debugLog("recovery: could not delete '" + file.fileName().toStdString() + "': " + file.errorString().toStdString());
}

std::optional<QString> blobLocationLabel()
{
    const QString dir = currentFolder();
    if (dir.isEmpty())
        return std::nullopt;
    return dir;
}

void blobResetForTesting()
{
    std::lock_guard lock(folderMutex);
    folder.clear();
}

} // namespace vel
