#pragma once

// Session drafts in the autosave folder: two generations per document, written alternately; at start
// the newest readable draft of any document becomes the last session. Nothing here throws.

#include "platform/clock.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class SessionRecoveryStore {
public:
    static constexpr std::size_t kMaxDraftBytes = 8388608;
    static constexpr std::int64_t kStaleAfterMillis = 14LL * 24 * 60 * 60 * 1000;
    static constexpr const char* kLastSessionFileName = "last_session.vel";
    // A temporary file this old belongs to no write still running.
    static constexpr std::int64_t kStaleTemporaryAfterMillis = 60LL * 60 * 1000;

    static bool init();

    // The first 16 hex digits of the MD5 of the trimmed path's UTF-8 bytes.
    static std::string keyForPath(std::string_view path);

    // Writes one generation of the document's draft. A draft over the size limit is written without
    // its undo history when that makes it fit. Safe to call from any thread; drafts of one key are
    // written one at a time. Says why when no draft was written (none without an autosave folder).
    static std::optional<std::string> saveCurrentSessionDraft(const std::string& key, std::string_view bytes);

    static std::optional<std::string> loadLastSession();
    static void promoteCurrentSessionDraftToLastSession();
    static void pruneStaleDocuments(const Clock& clock = systemClock());

    static std::string generationFileName(const std::string& key, int generation);
    static bool isGenerationBlob(std::string_view name);
    // A temporary file of a draft or last-session write.
    static bool isLeftoverTemporary(std::string_view name);
};

} // namespace vel
