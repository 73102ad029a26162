#pragma once

// Replacing a file the user owns (a map saved under its own name) whole or not at all, and saying in plain
// words why that failed.

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vel {

// A write that failed at the system's call; nothing of the old file was lost.
class FileWriteError : public std::runtime_error {
public:
    // `detail`: which step failed, on which file (for the log).
    FileWriteError(int errorNumber, const std::string& detail);
    int errorNumber() const noexcept { return errorNumber_; }
    // Why, for the user: "the folder is read-only", "no space left on device", ...
    const std::string& reason() const noexcept { return reason_; }

private:
    int errorNumber_;
    std::string reason_;
};

// The user's words for an errno value; a value without words of its own gets the system's description.
std::string fileErrorReason(int errorNumber);

// The reason a failure gives the user: a FileWriteError's, else the error's own text.
std::string failureReason(const std::exception_ptr& error);

// Writes the bytes to a new file beside `path` (a symbolic link is followed to its target), flushes it to
// disk, then renames it over `path`: the old file stays as it was until the rename, and the new one keeps
// its permissions. On failure the new file is removed again. Throws FileWriteError.
void writeFileAtomically(const std::string& path, std::string_view bytes);

// Writes every byte to the open descriptor, again after an interruption; 0, or the errno of the failure
// (ENOSPC for a write that took nothing).
int writeAllBytes(int fd, std::string_view bytes);

// What tells a file apart from the one last read or written here: its size, its modification time and a hash
// of its first block (which catches a rewrite of the same size within the time stamp's resolution).
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modifiedNanos = 0;
    std::uint64_t headHash = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The file's stamp; none when it does not exist or cannot be read.
std::optional<FileStamp> fileStampOf(const std::string& path);

} // namespace vel
