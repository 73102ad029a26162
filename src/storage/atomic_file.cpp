/*
 * Replaces a file so that its old content stays in place until the new content is complete, and
 * puts failures into words. writeFileAtomically writes a temporary file beside the target, flushes
 * and closes it, then renames it over the target; the order matters, as a rename before the flush
 * could leave a broken file after a crash. A failed step becomes a FileWriteError with a long text
 * and a short reason, which failureReason picks out. fileStampOf condenses a file's state into a
 * value that can be compared.
 */
#include "storage/atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vel {

namespace {

std::string systemDescription(int errorNumber) { return std::generic_category().message(errorNumber); }

std::string describe(int errorNumber, const std::string& reason, const std::string& detail)
{
    return reason + " (" + detail + ": " + systemDescription(errorNumber) + ")";
}

// So that the rename itself survives a crash.
void syncFolderOf(const QString& path)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

FileWriteError::FileWriteError(int errorNumber, const std::string& detail)
    : std::runtime_error(describe(errorNumber, fileErrorReason(errorNumber), detail)), errorNumber_(errorNumber),
      reason_(fileErrorReason(errorNumber))
{
}

std::string fileErrorReason(int errorNumber)
{
    switch (errorNumber) {
    case EACCES:
    case EROFS: return "the folder is read-only";
    case ENOSPC: return "no space left on device";
    case EDQUOT: return "the disk quota is used up";
    case ENOENT: return "the folder does not exist";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "a folder has that name";
    case ENAMETOOLONG: return "the name is too long";
    case EFBIG: return "the file is too large";
    case EIO: return "the disk failed to read or write";
    case EMFILE:
    case ENFILE: return "too many files are open";
    case ELOOP: return "the path runs in a loop of links";
    case EBUSY:
    case ETXTBSY: return "the file is in use";
    default: break;
    }
    // The first letter is lowered to match the phrases above: "Invalid argument" becomes "invalid
    // argument".
    std::string text = systemDescription(errorNumber);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::string failureReason(const std::exception_ptr& error)
{
    if (!error)
        return "unknown error";
    // Rethrowing is the way to reach the type behind an exception_ptr. FileWriteError must be
    // caught before std::exception, its base, or the long text would be returned.
    try {
        std::rethrow_exception(error);
    } catch (const FileWriteError& e) {
        return e.reason();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void writeFileAtomically(const std::string& path, std::string_view bytes)
{
    static std::atomic<std::uint64_t> sequence{0};
    QString target = QString::fromStdString(path);
    // A link stays a link: the file it points at is the one replaced.
    if (const QFileInfo info(target); info.isSymLink())
        target = info.symLinkTarget();
    const QByteArray native = QFile::encodeName(target);
    const std::string shown = target.toStdString();
    // Being in the same folder keeps the rename within one file system. The process id and the
    // counter keep writers apart: process 4242 first uses "map.json.4242-1.tmp" for "map.json".
    // O_EXCL then refuses a name that already exists.
    const std::string temporary =
        native.toStdString() + "." + std::to_string(::getpid()) + "-" + std::to_string(++sequence) + ".tmp";

    struct stat old {};
    const bool replacing = ::stat(native.constData(), &old) == 0;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        throw FileWriteError(error, "could not create a file beside '" + shown + "'");
    }
    // The new file goes again, so that a full disk does not keep its space for the next attempt. Callers
    // hand errno over before anything else can change it.
    const auto fail = [&](int error, const char* step, bool open) {
        if (open)
            ::close(fd);
        ::unlink(temporary.c_str());
        throw FileWriteError(error, std::string(step) + " '" + temporary + "' to replace '" + shown + "'");
    };
    // A new file gets 0666 less the umask, so replacing one with mode 0640 would otherwise change
    // its access. The result is ignored: a mode that cannot be set does not stop the write.
    if (replacing)
        (void)::fchmod(fd, old.st_mode & 07777);
    if (const int error = writeAllBytes(fd, bytes))
        fail(error, "could not write", true);
    // EINVAL means that the file does not support flushing, which is no reason to give up the
    // write.
    if (::fsync(fd) != 0 && errno != EINVAL)
        fail(errno, "could not flush", true);
    // The descriptor is gone even if close reports an error, so fail must not close it again;
    // another thread may already have been given that number.
    if (::close(fd) != 0)
        fail(errno, "could not close", false);
    if (::rename(temporary.c_str(), native.constData()) != 0)
        fail(errno, "could not rename", false);
    syncFolderOf(target);
}

int writeAllBytes(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno and would repeat forever, so it is reported as a
        // full device.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        // A write may take just a part: after 4096 of 10000 bytes, the next one starts at 4096
        // with 5904 left.
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::optional<FileStamp> fileStampOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<FileStamp> stamp;
    if (::fstat(fd, &info) == 0) {
        char head[4096];
        ssize_t n;
        do {
            n = ::read(fd, head, sizeof head);
        } while (n < 0 && errno == EINTR);
        // An empty file reads zero bytes and still gets a stamp, with the hash at its starting
        // value; a failed read gives none.
        if (n >= 0) {
            // FNV-1a: enough to tell two heads apart, with no dependency for it.
            std::uint64_t hash = 0xCBF29CE484222325ull;
            for (ssize_t i = 0; i < n; ++i)
                hash = (hash ^ static_cast<unsigned char>(head[i])) * 0x100000001B3ull;
            // The hash covers one read of at most 4096 bytes, so a change further on shows only
            // through the size or the time. The time is in nanoseconds: 5 s and 7 ns give
            // 5000000007.
            stamp = FileStamp{static_cast<std::int64_t>(info.st_size),
                              static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, hash};
        }
    }
    ::close(fd);
    return stamp;
}

} // namespace vel
