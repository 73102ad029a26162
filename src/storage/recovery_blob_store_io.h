#pragma once

// File operations on the autosave folder. Every operation does nothing (and returns its empty
// result) until blobInit has succeeded.

#include "storage/recovery_blob_entry.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class BlobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates "Autosaves" in the application data folder (or in the given folder) and remembers it.
// Never throws; false (folder left unset) on failure.
bool blobInit();
bool blobInitIn(const QString& supportFolder);

// Writes the whole file through a temporary file of its own (name + a unique part + ".tmp", flushed to
// disk, then renamed over the file). Writes to one name never overlap within the process; writes of
// several processes never share a temporary file. Throws BlobError.
void blobWrite(const std::string& name, std::string_view bytes);
// Absent when the file is missing, empty or unreadable.
std::optional<std::string> blobRead(const std::string& name);
// At most the first maxBytes of the file; absent when it is missing, empty or unreadable.
std::optional<std::string> blobReadHead(const std::string& name, std::size_t maxBytes);
// The plain files of the folder, in directory order. Throws BlobError.
std::vector<RecoveryBlobEntry> blobList();
void blobDelete(const std::string& name);
// The folder's path, absent while unset.
std::optional<QString> blobLocationLabel();

// Forgets the folder (tests).
void blobResetForTesting();

} // namespace vel
