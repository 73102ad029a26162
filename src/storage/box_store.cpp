/*
 * Keeps each box as a log file of checksummed frames plus an in-memory index that holds the live
 * values. Opening takes the lock file, settles what an interrupted compaction left behind, then
 * replays the log into the index. A put or remove appends its frame first and changes the index
 * after, so reads are answered from memory without touching the file. Dead frames are counted as
 * they arise, and compaction copies the live ones to a second file and renames it over the first.
 * BoxStore maps lower-cased names to shared boxes under its own mutex, and a closing box reports
 * back to it once its own mutex is free.
 */
#include "storage/box_store.h"

#include "core/debug_log.h"
#include "core/gzip.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vel {

namespace {

// Callers use constData() of this temporary within the same expression, since the bytes are gone
// once that statement ends.
QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// Call this before anything else that may set errno, such as close or ftruncate.
std::string errnoText() { return std::strerror(errno); }

// Little-endian, whatever the machine: the bytes 0D 00 00 00 give 13. The caller must have checked
// that four bytes exist at that position.
std::uint32_t readU32(std::string_view data, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(data[at + i]);
    return v;
}

// Writes all of bytes at offset; false with errno set on failure.
bool writeAllAt(int fd, std::string_view bytes, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite takes its position as an argument, so the descriptor's own file position plays no
        // part. It may write less than asked, hence the loop.
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            // A write that takes nothing sets no errno; EIO gives the caller a reason, and
            // returning keeps the loop from spinning.
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to size bytes at offset; returns how many were read (fewer at the end of the file).
std::size_t readUpTo(int fd, char* out, std::size_t size, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw BoxError("could not read box file: " + errnoText());
        }
        // Zero means end of file, which is no error here; the caller compares the returned count
        // with what it wanted.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Opens and exclusively locks the file at path, without waiting. A closing owner unlinks its lock file
// while still holding it, so the file locked here may no longer be the one at the path: then the lock
// proves nothing, and the file now at the path is tried instead. Returns the descriptor, or -1 with
// errno set (EWOULDBLOCK: another process holds it).
int lockFileAt(const QByteArray& path, bool create)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Without create, a missing lock file fails here with ENOENT, which deleteFromDisk relies
        // on to tell "nobody has it" from "in use".
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // close may overwrite errno, so the reason is kept across it.
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        struct stat held {};
        struct stat atPath {};
        if (::fstat(fd, &held) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        const bool samePath = ::stat(path.constData(), &atPath) == 0;
        const int pathError = errno;
        // Device and inode together identify a file, so equal pairs mean the locked file is still
        // the one other processes will find at this path.
        if (samePath && held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino)
            return fd;
        ::close(fd);
        // ENOENT means the previous owner has just unlinked the file, which is worth another
        // round; another stat error would not go away by retrying.
        if (!samePath && pathError != ENOENT) {
            errno = pathError;
            return -1;
        }
    }
    // The file keeps changing under us: somebody is busy with it.
    errno = EWOULDBLOCK;
    return -1;
}

// Box names ignore case: "Maps" and "maps" are one box with one set of files.
std::string lowerName(std::string_view name) { return QString::fromUtf8(name).toLower().toStdString(); }

// Guards the sharedStore pointer, not the use of the store behind it.
std::mutex sharedMutex;
std::unique_ptr<BoxStore> sharedStore;

} // namespace

// With 61 dead entries, 400 live ones give 0.1525 and compact, while 410 give about 0.149 and do
// not. With no live entries the division yields infinity, so a log of more than 60 dead entries
// and nothing else compacts too.
bool defaultCompactionRule(std::size_t entries, std::size_t deletedEntries)
{
    return deletedEntries > 60 && static_cast<double>(deletedEntries) / static_cast<double>(entries) > 0.15;
}

bool neverCompact(std::size_t, std::size_t) { return false; }

// ---- Box ----

Box::Box(BoxStore* store, std::string name, QString dataPath, QString lockPath, CompactionRule rule)
    : store_(store)
    , name_(std::move(name))
    , dataPath_(std::move(dataPath))
    , lockPath_(std::move(lockPath))
    , rule_(rule ? std::move(rule) : CompactionRule(defaultCompactionRule))
{
}

// The store's map holds a shared pointer, so this runs after the box has left the map or failed to
// open. A box that was closed before has nothing left to release.
Box::~Box()
{
    std::lock_guard lock(mutex_);
    releaseLocked();
}

bool Box::isOpen() const
{
    std::lock_guard lock(mutex_);
    return dataFd_ >= 0;
}

// The caller holds mutex_. Reads don't ask for this: closing empties the index, so a closed box
// simply has no keys.
void Box::requireOpen() const
{
    if (dataFd_ < 0)
        throw BoxError("box '" + name_ + "' is closed");
}

// Runs inside BoxStore::open before anyone else has the pointer, which is why mutex_ is not taken.
void Box::openFiles()
{
    // The lock comes first, so a second instance never touches the files of a box in use.
    lockFd_ = lockFileAt(nativePath(lockPath_), true);
    // errno still comes from lockFileAt here and separates a box in use from a real failure.
    if (lockFd_ < 0) {
        if (errno == EWOULDBLOCK)
            throw BoxLockedError("box '" + name_ + "' is locked by another process");
        throw BoxError("could not lock box '" + name_ + "': " + errnoText());
    }
    try {
        const QString compactPath = dataPath_ + QLatin1Char('c');
        // Compaction renames its finished copy over the data file. If both exist, the rename did
        // not happen and the data file is still the full one, so the copy goes. If only the copy
        // exists, it is taken as the data file.
        if (QFile::exists(dataPath_)) {
            if (QFile::exists(compactPath))
                QFile::remove(compactPath);
        } else if (QFile::exists(compactPath)) {
            if (!QFile::rename(compactPath, dataPath_))
                throw BoxError("could not restore compacted file of box '" + name_ + "'");
            debugLog("Restoring compacted file.");
        }
        dataFd_ = ::open(nativePath(dataPath_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (dataFd_ < 0)
            throw BoxError("could not open box '" + name_ + "': " + errnoText());
        readAll();
    } catch (...) {
        // Covers errors from readAll as well, when both descriptors are already open and the index
        // may be half filled.
        releaseLocked();
        // A failed open leaves no lock file behind either.
        throw;
    }
}

// Replays the log from the start, so the last frame of a key decides its value. For put a, put a,
// remove a, the index ends empty and deleted_ is 2, the same count the running box would have
// reached.
void Box::readAll()
{
    struct stat st {};
    if (::fstat(dataFd_, &st) != 0)
        throw BoxError("could not read box '" + name_ + "': " + errnoText());
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    // Shrinks the buffer to what was really read, so zero bytes past a short read are not parsed
    // as frames.
    data.resize(readUpTo(dataFd_, data.data(), data.size(), 0));
    const std::string_view view(data);

    std::size_t offset = 0;
    while (offset < view.size()) {
        const std::size_t rest = view.size() - offset;
        bool bad = rest < 4;
        std::uint32_t length = 0;
        if (!bad) {
            length = readU32(view, offset);
            // The length counts the whole frame, including its own four bytes and the four of the
            // checksum, so 8 is the least. One larger than the rest of the file is typical of a
            // write cut short.
            bad = length < 8 || length > rest;
        }
        // The checksum covers everything before itself, the length field included.
        if (!bad)
            bad = crc32(view.substr(offset, length - 4)) != readU32(view, offset + length - 4);
        if (bad) {
            debugLog("Recovering corrupted box.");
            // A bad length or checksum leaves no way to find where the next frame starts, so the
            // file is cut at this offset. New frames then follow directly on the last good one.
            if (::ftruncate(dataFd_, static_cast<off_t>(offset)) != 0)
                throw BoxError("could not truncate box '" + name_ + "': " + errnoText());
            break;
        }
        DecodedBoxFrame frame;
        std::optional<std::string> unreadable;
        try {
            frame = decodeBoxFrame(view.substr(offset, length));
        } catch (const BoxUnreadableValueError& error) {
            // The newest frame of this key can't be read; an older value must not come back in its
            // place.
            index_.erase(error.key());
            unreadable = error.what();
        } catch (const BoxFormatError& error) {
            // Here not even the key is known, so the index stays as it is.
            unreadable = error.what();
        }
        if (unreadable) {
            // Intact but unreadable (a newer writer, a bug): it costs its own key, never the rest.
            ++deleted_;
            debugLog("box '" + name_ + "': dropped an unreadable entry at offset " + std::to_string(offset) + " (" +
                     *unreadable + ")");
            offset += length;
            continue;
        }
        // A frame with a value is a put; a frame with a key alone records a removal.
        if (frame.value) {
            const bool inserted =
                index_.insert_or_assign(frame.key, Entry{std::move(*frame.value), offset, length}).second;
            // The key was there already, so its earlier frame is now dead.
            if (!inserted)
                ++deleted_;
        } else if (index_.erase(frame.key) > 0) {
            ++deleted_;
        }
        offset += length;
    }
    // Every byte before this position belongs to an intact frame, and the next append goes here.
    appendPos_ = offset;
}

// The caller holds mutex_ and has checked that the box is open. appendPos_ moves on only after the
// whole write, so after a failure it still marks the end of the last complete frame.
void Box::append(const std::string& bytes)
{
    if (!writeAllAt(dataFd_, bytes, appendPos_)) {
        // Taken before ftruncate, which may set errno anew.
        const std::string error = errnoText();
        // Drop whatever part of the frames reached the file.
        [[maybe_unused]] int ignored = ::ftruncate(dataFd_, static_cast<off_t>(appendPos_));
        throw BoxError("could not write box '" + name_ + "': " + error);
    }
    appendPos_ += bytes.size();
}

// Returns a copy made under the mutex, so later writes to the box don't affect it.
std::optional<BoxValue> Box::get(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    auto it = index_.find(BoxKey(std::string(key)));
    if (it == index_.end())
        return std::nullopt;
    return it->second.value;
}

bool Box::containsKey(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    return index_.count(BoxKey(std::string(key))) > 0;
}

// Integer keys are skipped, so the result can be shorter than length().
std::vector<std::string> Box::keys() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& [key, entry] : index_)
        if (const auto* s = std::get_if<std::string>(&key))
            result.push_back(*s);
    return result;
}

std::size_t Box::length() const
{
    std::lock_guard lock(mutex_);
    return index_.size();
}

std::size_t Box::deletedEntries() const
{
    std::lock_guard lock(mutex_);
    return deleted_;
}

void Box::put(std::string_view key, BoxValue value)
{
    std::lock_guard lock(mutex_);
    requireOpen();
    BoxKey boxKey(std::string{key});
    // Encoding comes before any change: an invalid key or value throws here with file and index
    // untouched.
    const std::string frame = encodeBoxFrame(boxKey, &value);
    // append advances appendPos_, so the frame's start is noted first.
    const std::uint64_t offset = appendPos_;
    append(frame);
    const bool inserted =
        index_.insert_or_assign(std::move(boxKey), Entry{std::move(value), offset, static_cast<std::uint32_t>(frame.size())})
            .second;
    if (!inserted)
        ++deleted_;
    compactIfDueLocked();
}

void Box::remove(std::string_view key)
{
    std::lock_guard lock(mutex_);
    requireOpen();
    const BoxKey boxKey(std::string{key});
    auto it = index_.find(boxKey);
    // An absent key gets no removal frame, so repeated removals don't grow the file.
    if (it == index_.end())
        return;
    // The removal has to be in the file before the index forgets the key; otherwise a failed write
    // would bring the key back at the next open.
    append(encodeBoxFrame(boxKey, nullptr));
    index_.erase(it);
    ++deleted_;
    compactIfDueLocked();
}

void Box::clear()
{
    std::lock_guard lock(mutex_);
    requireOpen();
    // The file is emptied first, so if that fails the index still matches it.
    if (::ftruncate(dataFd_, 0) != 0)
        throw BoxError("could not clear box '" + name_ + "': " + errnoText());
    index_.clear();
    appendPos_ = 0;
    deleted_ = 0;
}

// put and remove stop at the operating system's cache; a caller that needs its data to survive a
// power loss calls this.
void Box::flush()
{
    std::lock_guard lock(mutex_);
    requireOpen();
    if (::fsync(dataFd_) != 0)
        throw BoxError("could not flush box '" + name_ + "': " + errnoText());
}

void Box::compact()
{
    std::lock_guard lock(mutex_);
    requireOpen();
    compactLocked();
}

void Box::compactIfDueLocked()
{
    // rule_ cannot be empty, because the constructor puts defaultCompactionRule in place of a
    // missing rule.
    if (!rule_(index_.size(), deleted_))
        return;
    try {
        compactLocked();
    } catch (const BoxError& error) {
        // The write itself succeeded; the file just stays longer than it needs to be.
        debugLogError("box: compaction failed: ", error);
    }
}

// Expects mutex_ held and the box open. Frames are copied as raw bytes, not encoded again.
// Example: a (20 bytes at 0), a again (30 at 20) and b (25 at 50) leave two live frames, whose new
// offsets are 0 and 30, with appendPos_ at 55.
void Box::compactLocked()
{
    // Pointers to map elements stay valid because nothing is inserted or erased until the end.
    std::vector<Entry*> live;
    live.reserve(index_.size());
    for (auto& [key, entry] : index_)
        live.push_back(&entry);
    // The index is ordered by key; sorting by offset keeps the frames in the order they were
    // written and reads the file front to back.
    std::sort(live.begin(), live.end(), [](const Entry* a, const Entry* b) { return a->offset < b->offset; });

    std::string bytes;
    std::vector<std::uint64_t> newOffsets;
    newOffsets.reserve(live.size());
    for (const Entry* entry : live) {
        const std::size_t at = bytes.size();
        bytes.resize(at + entry->length);
        // Until the data file is closed further down, a failure leaves the box working on its old
        // file.
        if (readUpTo(dataFd_, bytes.data() + at, entry->length, entry->offset) != entry->length)
            throw BoxError("Could not compact box: Unexpected EOF.");
        newOffsets.push_back(at);
    }

    const QString compactPath = dataPath_ + QLatin1Char('c');
    // O_TRUNC discards whatever an earlier attempt left under this name.
    const int out = ::open(nativePath(compactPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw BoxError("could not compact box '" + name_ + "': " + errnoText());
    // The copy is flushed before the rename, so the data file's name isn't given to contents still
    // waiting in the cache.
    const bool written = writeAllAt(out, bytes, 0) && ::fsync(out) == 0;
    const std::string error = errnoText();
    ::close(out);
    if (!written) {
        QFile::remove(compactPath);
        throw BoxError("could not compact box '" + name_ + "': " + error);
    }
    ::close(dataFd_);
    // Marks the descriptor as gone, so that releaseLocked can't close the same number twice.
    dataFd_ = -1;
    if (::rename(nativePath(compactPath).constData(), nativePath(dataPath_).constData()) != 0) {
        const std::string renameError = errnoText();
        QFile::remove(compactPath);
        // The old file is still in place and the entries still hold its offsets, so the box can go
        // on with it. If even reopening fails, the box ends up closed.
        dataFd_ = ::open(nativePath(dataPath_).constData(), O_RDWR | O_CLOEXEC);
        if (dataFd_ < 0)
            releaseLocked();
        throw BoxError("could not compact box '" + name_ + "': " + renameError);
    }
    dataFd_ = ::open(nativePath(dataPath_).constData(), O_RDWR | O_CLOEXEC);
    if (dataFd_ < 0) {
        const std::string openError = errnoText();
        releaseLocked();
        throw BoxError("could not reopen box '" + name_ + "' after compaction: " + openError);
    }
    // Offsets change only once the new file is open; up to here they describe the old one.
    for (std::size_t i = 0; i < live.size(); ++i)
        live[i]->offset = newOffsets[i];
    appendPos_ = bytes.size();
    deleted_ = 0;
}

// May run repeatedly, since each descriptor is checked and then set to -1. The data file is closed
// before the lock goes, so the next owner finds it no longer in use here.
void Box::releaseLocked()
{
    if (dataFd_ >= 0) {
        ::close(dataFd_);
        dataFd_ = -1;
    }
    if (lockFd_ >= 0) {
        // Unlink while still holding the lock, so nobody locks a file that is about to vanish.
        ::unlink(nativePath(lockPath_).constData());
        ::close(lockFd_);
        lockFd_ = -1;
    }
    index_.clear();
    appendPos_ = 0;
    deleted_ = 0;
}

bool Box::close(bool deleteFiles)
{
    BoxStore* store = nullptr;
    bool deleted = false;
    {
        std::lock_guard lock(mutex_);
        // Only while the lock is held: afterwards the files may already be another process's.
        if (deleteFiles && lockFd_ >= 0) {
            QFile::remove(dataPath_);
            QFile::remove(dataPath_ + QLatin1Char('c'));
            deleted = true;
        }
        releaseLocked();
        // Taken and cleared under the mutex, so a second close finds null and reports nothing. The
        // null also tells forget that this box is done.
        store = store_;
        store_ = nullptr;
    }
    // mutex_ must be free by now: forget may drop the last pointer to this box, whose destructor
    // locks it again. After this call only the local result is used.
    if (store)
        store->forget(name_);
    return deleted;
}

// ---- BoxStore ----

BoxStore::BoxStore(QString folder) : folder_(std::move(folder)) {}

BoxStore::~BoxStore()
{
    // The map is emptied under the lock and the boxes are closed outside it, because each close
    // calls forget, which locks mutex_ itself. Boxes that callers still hold are closed too.
    std::map<std::string, std::shared_ptr<Box>> boxes;
    {
        std::lock_guard lock(mutex_);
        boxes.swap(open_);
    }
    for (auto& [name, box] : boxes)
        box->close();
}

// With folder "/data" and name "Maps" this is "/data/maps.box"; the compaction copy is
// "/data/maps.boxc" and the lock file "/data/maps.lock".
QString BoxStore::dataFilePath(std::string_view name) const
{
    return folder_ + QLatin1Char('/') + QString::fromStdString(lowerName(name)) + QLatin1String(kDataExtension);
}

QString BoxStore::compactionFilePath(std::string_view name) const { return dataFilePath(name) + QLatin1Char('c'); }

QString BoxStore::lockFilePath(std::string_view name) const
{
    return folder_ + QLatin1Char('/') + QString::fromStdString(lowerName(name)) + QLatin1String(".lock");
}

std::shared_ptr<Box> BoxStore::open(std::string_view name, CompactionRule rule)
{
    const std::string lower = lowerName(name);
    // Held until the box is in the map, so two threads asking for the same name get one box rather
    // than a lock conflict with each other.
    std::lock_guard lock(mutex_);
    // An open box keeps the rule it was opened with; the one passed now is ignored.
    if (auto it = open_.find(lower); it != open_.end())
        return it->second;
    if (folder_.isEmpty() || !QDir().mkpath(folder_))
        throw BoxError("could not create the box folder '" + folder_.toStdString() + "'");
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<Box> box(new Box(this, lower, dataFilePath(lower), lockFilePath(lower), std::move(rule)));
    // If this throws, the box is destroyed without having entered the map, and a later open starts
    // afresh.
    box->openFiles();
    open_.emplace(lower, box);
    return box;
}

std::shared_ptr<Box> BoxStore::openedBox(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    auto it = open_.find(lowerName(name));
    return it == open_.end() ? nullptr : it->second;
}

bool BoxStore::isOpen(std::string_view name) const { return openedBox(name) != nullptr; }

void BoxStore::forget(const std::string& name)
{
    std::lock_guard lock(mutex_);
    auto it = open_.find(name);
    // By the time a closing box gets here, a new box may be listed under the same name. That one
    // still has its store_ set and stays.
    if (it != open_.end() && it->second->store_ == nullptr)
        open_.erase(it);
}

void BoxStore::deleteFromDisk(std::string_view name)
{
    const std::string lower = lowerName(name);
    std::shared_ptr<Box> box;
    {
        std::lock_guard lock(mutex_);
        if (auto it = open_.find(lower); it != open_.end()) {
            box = it->second;
            // Taken out of the map under the lock but closed after it, since close calls back into
            // forget.
            open_.erase(it);
        }
    }
    // Ours: deleted under our own lock. A box that lost its handles goes the way of a stranger's.
    if (box && box->close(true))
        return;
    // Not ours: only delete files that no other process is using.
    const QString lockPath = lockFilePath(lower);
    // No lock file is created just for deleting; a missing one means that no process has the box
    // open.
    const int fd = lockFileAt(nativePath(lockPath), false);
    if (fd < 0 && errno == EWOULDBLOCK)
        throw BoxLockedError("box '" + lower + "' is locked by another process");
    QFile::remove(dataFilePath(lower));
    QFile::remove(compactionFilePath(lower));
    if (fd >= 0) {
        ::unlink(nativePath(lockPath).constData());
        ::close(fd);
    } else {
        QFile::remove(lockPath);
    }
}

// The pointer stays good until resetSharedBoxStore runs or initSharedBoxStore is given another
// folder; both destroy the store.
BoxStore* sharedBoxStore()
{
    std::lock_guard lock(sharedMutex);
    return sharedStore.get();
}

BoxStore& initSharedBoxStore(const QString& folder)
{
    std::lock_guard lock(sharedMutex);
    // A different folder replaces the store, and destroying the old one closes its boxes.
    if (!sharedStore || sharedStore->folder() != folder)
        sharedStore = std::make_unique<BoxStore>(folder);
    return *sharedStore;
}

void resetSharedBoxStore()
{
    std::lock_guard lock(sharedMutex);
    sharedStore.reset();
}

} // namespace vel
