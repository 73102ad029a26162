/*
 * Keeps crash-recovery drafts in the blob folder and brings back the newest readable one. A save
 * picks one of two slots for its key, stamps the bytes with the next write order and writes them.
 * Promotion reads those stamps back, sorts the drafts newest first and copies the first one that
 * decodes and parses to the last-session file, which is checked again when it is loaded. The
 * folder is the shared state, together with a process-wide table of mutexes that makes saves of
 * one key wait for each other.
 */
#include "storage/session_recovery_store.h"

#include "core/debug_log.h"
#include "core/gzip.h"
#include "json/parse.h"
#include "storage/atomic_file.h"
#include "storage/recovery_blob_store_io.h"
#include "storage/save_file_codec.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace vel {

namespace {

// Guards only the table below and is held just for the lookup, so a long write under one key does
// not hold up the lookup for another.
std::mutex keyLocksMutex;
std::map<std::string, std::unique_ptr<std::mutex>> keyLocks;

std::mutex& lockForKey(const std::string& key)
{
    std::lock_guard lock(keyLocksMutex);
    // A new key gets an empty slot here and its mutex just after. Entries are never erased, which
    // keeps the returned reference valid once the table is unlocked.
    auto& slot = keyLocks[key];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

// Every draft carries its place in the folder's write order in its gzip header, so that recovery does
// not depend on file times (a clock set back would make an old draft look newest forever).
constexpr char kOrderId1 = 'V';
constexpr char kOrderId2 = 'w';
// Enough for the stamp: a gzip header whose only extra subfield is the order takes 10 + 2 + 4 + 8
// = 24 bytes.
constexpr std::size_t kOrderHeadBytes = 64;

std::optional<std::uint64_t> writeOrderIn(std::string_view head)
{
    const auto field = gzipExtraSubfield(head, kOrderId1, kOrderId2);
    if (!field || field->size() != 8)
        return std::nullopt;
    std::uint64_t order = 0;
    // The low byte is stored first, so the loop runs from the last byte down: 02 01 followed by
    // six zeros gives 0x0102 = 258. The cast keeps bytes from 0x80 up from being sign-extended.
    for (int i = 7; i >= 0; --i)
        order = (order << 8) | static_cast<unsigned char>((*field)[static_cast<std::size_t>(i)]);
    return order;
}

// How recent a draft is: by write order; drafts without one (written before the order was kept) are
// older than any with one and go by file time.
struct DraftAge {
    bool hasOrder = false;
    std::uint64_t order = 0;
    std::int64_t modifiedMillis = 0;

    friend bool operator<(const DraftAge& a, const DraftAge& b)
    {
        // Compared left to right, with false before true: order 5 at time 100 is older than order
        // 6 at time 50, and a draft without an order is older than both, even at time 900.
        return std::tie(a.hasOrder, a.order, a.modifiedMillis) < std::tie(b.hasOrder, b.order, b.modifiedMillis);
    }
};

DraftAge ageOf(const RecoveryBlobEntry& entry)
{
    DraftAge age;
    age.modifiedMillis = entry.modifiedMillis;
    // A draft whose head cannot be had or bears no stamp keeps hasOrder false and still takes part
    // by its file time.
    if (const auto head = blobReadHead(entry.name, kOrderHeadBytes))
        if (const auto order = writeOrderIn(*head)) {
            age.hasOrder = true;
            age.order = *order;
        }
    return age;
}

// The ages of all draft generations in the folder, by name.
std::map<std::string, DraftAge> draftAges()
{
    std::map<std::string, DraftAge> ages;
    for (const auto& entry : blobList())
        if (SessionRecoveryStore::isGenerationBlob(entry.name))
            ages.emplace(entry.name, ageOf(entry));
    return ages;
}

// An empty slot is used before a draft is overwritten; with both filled the older one goes, so the
// newest draft is not the one being replaced. With orders 7 and 8 in slots 1 and 2, slot 1 is
// chosen; a tie also gives slot 1.
std::string oldestGeneration(const std::string& key, const std::map<std::string, DraftAge>& ages)
{
    const std::string first = SessionRecoveryStore::generationFileName(key, 1);
    const std::string second = SessionRecoveryStore::generationFileName(key, 2);
    auto one = ages.find(first);
    if (one == ages.end())
        return first;
    auto two = ages.find(second);
    if (two == ages.end())
        return second;
    return two->second < one->second ? second : first;
}

// The draft's bytes marked with the next place in the write order.
std::string withNextWriteOrder(std::string_view bytes, const std::map<std::string, DraftAge>& ages)
{
    std::uint64_t latest = 0;
    for (const auto& [name, age] : ages)
        if (age.hasOrder)
            latest = std::max(latest, age.order);
    // Starts at 1 in a folder without stamps. At the maximum it stays put, because wrapping to 0
    // would make the newest draft look like the oldest.
    const std::uint64_t next = latest == UINT64_MAX ? latest : latest + 1;
    std::string field(8, '\0');
    for (std::size_t i = 0; i < 8; ++i)
        field[i] = static_cast<char>((next >> (8 * i)) & 0xFF);
    auto marked = gzipWithExtraSubfield(bytes, kOrderId1, kOrderId2, field);
    // If the stamp cannot be added, the draft is still written, and is later ranked by file time.
    return marked ? std::move(*marked) : std::string(bytes);
}

// Returns the file's bytes as stored, not the decoded text. Absent, oversized, undecodable or
// unparsable drafts all give nullopt, so callers can simply try the next one.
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
        // The limit is tested again on what was really read, since the file may have changed after
        // the size check.
        if (!bytes || bytes->size() > SessionRecoveryStore::kMaxDraftBytes)
            return std::nullopt;
        // The parsed value is dropped; only the exception for bad content matters.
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
    // Without a history there is nothing to leave out, so the draft cannot be made smaller.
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
    // Only surrounding white space is evened out. Two spellings of one path, differing in case for
    // example, get different keys and so separate drafts.
    const QByteArray trimmed = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())).trimmed().toUtf8();
    return QCryptographicHash::hash(trimmed, QCryptographicHash::Md5).toHex().left(16).toStdString();
}

std::string SessionRecoveryStore::generationFileName(const std::string& key, int generation)
{
    return "autosave-" + key + "-" + std::to_string(generation) + ".vel";
}

bool SessionRecoveryStore::isGenerationBlob(std::string_view name)
{
    // The last-session file does not match, so it is neither a candidate for promotion nor pruned
    // as a stale draft.
    return name.starts_with("autosave-") && name.ends_with(".vel");
}

bool SessionRecoveryStore::isLeftoverTemporary(std::string_view name)
{
    return name.ends_with(".tmp") && (name.starts_with("autosave-") || name.starts_with(kLastSessionFileName));
}

std::optional<std::string> SessionRecoveryStore::saveCurrentSessionDraft(const std::string& key, std::string_view bytes)
{
    try {
        if (!blobLocationLabel())
            return std::nullopt;
        // Declared outside the size check because the view passed to withNextWriteOrder points
        // into it.
        std::optional<std::string> reduced;
        if (bytes.size() > kMaxDraftBytes) {
            // The close dialog promises the changes are in the autosave: keep the document at least.
            reduced = withoutHistory(bytes);
            if (!reduced) {
                debugLog("recovery: draft of " + key + " is " + std::to_string(bytes.size()) +
                         " bytes, over the autosave limit; not saved");
                return "the map is too large for the autosave";
            }
            debugLog("recovery: draft of " + key + " is " + std::to_string(bytes.size()) +
                     " bytes, over the autosave limit; saved without its undo history");
        }
        // Choosing the generation and writing it are one step per document.
        std::lock_guard lock(lockForKey(key));
        // Read under the key's lock, so that an earlier save of the same document already counts
        // when the slot is chosen.
        const auto ages = draftAges();
        blobWrite(oldestGeneration(key, ages), withNextWriteOrder(reduced ? std::string_view(*reduced) : bytes, ages));
        return std::nullopt;
    } catch (const std::exception& error) {
        debugLogError("recovery: could not save the draft of " + key + ": ", error);
        return failureReason(std::current_exception());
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
        std::vector<std::pair<DraftAge, std::string>> drafts;
        for (auto& [name, age] : draftAges())
            drafts.emplace_back(age, name);
        // The swapped arguments put the newest first; drafts of equal age stay in name order.
        std::stable_sort(drafts.begin(), drafts.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
        for (const auto& [age, name] : drafts) {
            // An unreadable draft gives way to the next older one. If none can be read, the
            // existing last-session file is left as it is.
            if (auto bytes = readValidated(name)) {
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
        const std::int64_t now = clock.nowMillisSinceEpoch();
        const std::int64_t cutOff = now - kStaleAfterMillis;
        for (const auto& entry : blobList()) {
            // Pruning goes by file time, not write order. A draft exactly 14 days old is still
            // kept, as the comparison is strict.
            if (isGenerationBlob(entry.name) && entry.modifiedMillis < cutOff)
                blobDelete(entry.name);
            // Every write has a temporary file of its own, so one left by a crash is never reused.
            else if (isLeftoverTemporary(entry.name) && entry.modifiedMillis < now - kStaleTemporaryAfterMillis)
                blobDelete(entry.name);
        }
    } catch (const std::exception& error) {
        debugLogError("recovery: could not prune old drafts: ", error);
    }
}

} // namespace vel
