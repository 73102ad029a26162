/*
 * Keeps autosaved drafts as two alternating files per document key and copies the newest readable
 * one into a single last-session file. A save passes the size limit, then under a per-key lock
 * replaces the missing or older generation, so the previous draft survives until the save after
 * it. Loading and promotion share one validation, which decodes and parses a file before its bytes
 * are handed on. Standard exceptions while saving, promoting or pruning are logged and go no
 * further.
 */
#include "utils/session_recovery_store.h"

#include "json/parse.h"
#include "utils/debug_log.h"
#include "utils/recovery_blob_store_io.h"
#include "utils/save_file_codec.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace vel {

namespace {

std::mutex keyLocksMutex;
std::map<std::string, std::unique_ptr<std::mutex>> keyLocks;

// The map's own mutex is held only for the lookup; the caller then locks the returned one. Entries
// are never erased and each mutex sits behind a pointer, so the reference stays valid after the
// map is unlocked.
std::mutex& lockForKey(const std::string& key)
{
    std::lock_guard lock(keyLocksMutex);
    auto& slot = keyLocks[key];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

// Picks the file the next save overwrites: a missing generation first, otherwise the one modified
// earlier. With generation 1 written at 1000 and generation 2 at 2000 it returns generation 1, as
// it does for equal times. The answer holds only while the caller keeps the key's lock.
std::string oldestGeneration(const std::string& key)
{
    std::map<std::string, std::int64_t> modified;
    for (const auto& entry : blobList())
        modified[entry.name] = entry.modifiedMillis;
    const std::string first = SessionRecoveryStore::generationFileName(key, 1);
    const std::string second = SessionRecoveryStore::generationFileName(key, 2);
    auto one = modified.find(first);
    if (one == modified.end())
        return first;
    auto two = modified.find(second);
    if (two == modified.end())
        return second;
    return two->second < one->second ? second : first;
}

// Returns the stored bytes unchanged, still compressed if they were; the decoded and parsed text
// serves only as a test and is thrown away.
std::optional<std::string> readValidated(const std::string& name)
{
    try {
        const auto folder = blobLocationLabel();
        if (!folder)
            return std::nullopt;
        // Check the size before reading, so an oversized file is never loaded whole.
        const QFileInfo info(*folder + QLatin1Char('/') + QString::fromStdString(name));
        if (info.exists() && info.size() > static_cast<qint64>(SessionRecoveryStore::kMaxDraftBytes))
            return std::nullopt;
        auto bytes = blobRead(name);
        if (!bytes || bytes->size() > SessionRecoveryStore::kMaxDraftBytes)
            return std::nullopt;
        json::parse(SaveFileCodec::decodeToJsonString(*bytes));
        return bytes;
    } catch (const std::exception& error) {
        debugLogError("recovery: draft '" + name + "' is not readable: ", error);
        return std::nullopt;
    }
}

// The same draft without its undo history, when that fits the limit.
std::optional<std::string> withoutHistory(std::string_view bytes)
{
    json::Value envelope;
    try {
        envelope = json::parse(SaveFileCodec::decodeToJsonString(bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A draft with no history, or a null one, has nothing to drop, so it is given up before any
    // re-encoding.
    if (!envelope.isObject() || !envelope.contains("history") || envelope["history"].isNull())
        return std::nullopt;
    std::string smaller = SaveFileCodec::encodeJson(envelope.with("history", json::Value()));
    if (smaller.size() > SessionRecoveryStore::kMaxDraftBytes)
        return std::nullopt;
    return smaller;
}

} // namespace

bool SessionRecoveryStore::init() { return blobInit(); }

std::string SessionRecoveryStore::keyForPath(std::string_view path)
{
    // The trimmed path is hashed as text and not resolved, so two spellings of one file get two
    // keys. The 16 hex digits kept are 64 of MD5's 128 bits.
    const QByteArray trimmed = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())).trimmed().toUtf8();
    return QCryptographicHash::hash(trimmed, QCryptographicHash::Md5).toHex().left(16).toStdString();
}

std::string SessionRecoveryStore::generationFileName(const std::string& key, int generation)
{
    return "autosave-" + key + "-" + std::to_string(generation) + ".vel";
}

// Looks at the prefix and suffix alone, so it matches the generations of every document.
bool SessionRecoveryStore::isGenerationBlob(std::string_view name)
{
    return name.starts_with("autosave-") && name.ends_with(".vel");
}

void SessionRecoveryStore::saveCurrentSessionDraft(const std::string& key, std::string_view bytes)
{
    try {
        if (!blobLocationLabel())
            return;
        std::optional<std::string> reduced;
        if (bytes.size() > kMaxDraftBytes) {
            // The close dialog promises the changes are in the autosave: keep the document at least.
            reduced = withoutHistory(bytes);
            if (!reduced) {
                debugLog("recovery: draft of " + key + " is " + std::to_string(bytes.size()) +
                         " bytes, over the autosave limit; not saved");
                return;
            }
            debugLog("recovery: draft of " + key + " is " + std::to_string(bytes.size()) +
                     " bytes, over the autosave limit; saved without its undo history");
        }
        // Choosing the generation and writing it are one step per document.
        std::lock_guard lock(lockForKey(key));
        blobWrite(oldestGeneration(key), reduced ? std::string_view(*reduced) : bytes);
    } catch (const std::exception& error) {
        debugLogError("recovery: could not save the draft of " + key + ": ", error);
    }
}

std::optional<std::string> SessionRecoveryStore::loadLastSession()
{
    if (!blobLocationLabel())
        return std::nullopt;
    return readValidated(kLastSessionFileName);
}

void SessionRecoveryStore::promoteCurrentSessionDraftToLastSession()
{
    try {
        if (!blobLocationLabel())
            return;
        auto entries = blobList();
        // Generations of all documents compete here, newest first, and the first that passes
        // validation is copied. A damaged newest draft therefore gives way to the next one, and
        // when none is readable the last-session file is left as it was.
        std::erase_if(entries, [](const RecoveryBlobEntry& e) { return !isGenerationBlob(e.name); });
        std::stable_sort(entries.begin(), entries.end(),
                         [](const RecoveryBlobEntry& a, const RecoveryBlobEntry& b) { return a.modifiedMillis > b.modifiedMillis; });
        for (const auto& entry : entries) {
            if (auto bytes = readValidated(entry.name)) {
                blobWrite(kLastSessionFileName, *bytes);
                return;
            }
        }
    } catch (const std::exception& error) {
        debugLogError("recovery: could not promote the last session: ", error);
    }
}

void SessionRecoveryStore::pruneStaleDocuments(const Clock& clock)
{
    try {
        if (!blobLocationLabel())
            return;
        const std::int64_t cutOff = clock.nowMillisSinceEpoch() - kStaleAfterMillis;
        for (const auto& entry : blobList())
            if (isGenerationBlob(entry.name) && entry.modifiedMillis < cutOff)
                blobDelete(entry.name);
    } catch (const std::exception& error) {
        debugLogError("recovery: could not prune old drafts: ", error);
    }
}

} // namespace vel
