#pragma once

// The key-value store: named boxes, each an append-only file of checksummed frames in one folder,
// owned by one process at a time through an exclusive lock on the box's lock file.

#include "storage/box_value.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Another process holds the box's lock.
class BoxLockedError : public BoxError {
public:
    using BoxError::BoxError;
};

// Asked after every write with the number of live and of replaced or deleted entries.
using CompactionRule = std::function<bool(std::size_t entries, std::size_t deletedEntries)>;
// Compacts when more than 60 entries are dead and they are more than 15% of the live ones.
bool defaultCompactionRule(std::size_t entries, std::size_t deletedEntries);
bool neverCompact(std::size_t entries, std::size_t deletedEntries);

class BoxStore;

// One open box. Every operation of a box runs under its own mutex, so writes apply in call order.
class Box {
public:
    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    const std::string& name() const { return name_; }
    bool isOpen() const;

    std::optional<BoxValue> get(std::string_view key) const;
    bool containsKey(std::string_view key) const;
    std::vector<std::string> keys() const; // string keys, in no particular order
    std::size_t length() const;
    std::size_t deletedEntries() const;

    // Each appends one frame; on failure the file and the index stay as they were and BoxError is thrown.
    void put(std::string_view key, BoxValue value);
    void remove(std::string_view key); // nothing when the key is absent
    void clear();
    void flush(); // to the disk, not only to the OS
    void compact();
    void close() { close(false); } // releases the lock and deletes the lock file

private:
    friend class BoxStore;
    struct Entry {
        BoxValue value;
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
    };

    Box(BoxStore* store, std::string name, QString dataPath, QString lockPath, CompactionRule rule);
    // True when the files were deleted (only while the lock was still held).
    bool close(bool deleteFiles);
    void openFiles(); // throws; leaves nothing held on failure
    void readAll();
    void append(const std::string& bytes); // throws; truncates back on failure
    void compactLocked();
    void compactIfDueLocked();
    void releaseLocked();
    void requireOpen() const;

    BoxStore* store_;
    std::string name_;
    QString dataPath_;
    QString lockPath_;
    CompactionRule rule_;
    mutable std::mutex mutex_;
    int dataFd_ = -1;
    int lockFd_ = -1;
    std::uint64_t appendPos_ = 0;
    std::size_t deleted_ = 0;
    std::map<BoxKey, Entry> index_;
};

class BoxStore {
public:
    // The folder is created on the first open.
    explicit BoxStore(QString folder);
    ~BoxStore(); // closes every box still open
    BoxStore(const BoxStore&) = delete;
    BoxStore& operator=(const BoxStore&) = delete;

    const QString& folder() const { return folder_; }

    // Opens the box (or returns it when already open). A frame whose checksum holds but whose contents
    // cannot be read is dropped with a log line, and its key with it. Throws BoxLockedError when another
    // process holds the box, BoxError otherwise.
    std::shared_ptr<Box> open(std::string_view name, CompactionRule rule = {});
    std::shared_ptr<Box> openedBox(std::string_view name) const;
    bool isOpen(std::string_view name) const;
    // Closes the box when open and deletes its files. Refuses (BoxLockedError) to delete a box that
    // another process holds.
    void deleteFromDisk(std::string_view name);

    QString dataFilePath(std::string_view name) const;
    QString compactionFilePath(std::string_view name) const;
    QString lockFilePath(std::string_view name) const;

    static constexpr const char* kDataExtension = ".box";

private:
    friend class Box;
    void forget(const std::string& name);

    QString folder_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Box>> open_;
};

// The process-wide store in the application data folder; absent until initialised.
BoxStore* sharedBoxStore();
// Sets up the shared store in the folder (or keeps the one already set up there).
BoxStore& initSharedBoxStore(const QString& folder);
// Closes every box of the shared store and forgets it (tests).
void resetSharedBoxStore();

} // namespace vel
