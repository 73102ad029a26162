#pragma once

// Keeps a thread's wire within the model's context: when its cheap token estimate grows past the bound,
// the older exchanges are replaced by a summary the model writes, and the newest stay word for word.

#include "json/value.h"
#include "rendering/canvas/ui_tasks.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vel {

class OpenRouterClient;

struct CompactionResult {
    json::Array wire;
    std::int64_t tokensBefore = 0;
    std::int64_t tokensAfter = 0;
};

// Characters over four, counted in UTF-16 units, images a flat 1000; reads lengths only.
std::int64_t estimateWireMessageTokens(const json::Value& message);
std::int64_t estimateWireMessagesTokens(const json::Array& messages);
// The second-to-last user message after the system message, when there are at least three.
std::optional<std::size_t> findCompactionCutIndex(const json::Array& wire);

// The wire message with its "content" replaced, its other keys as they were.
json::Value withWireContent(const json::Value& message, json::Value content);

class AgentCompactor {
public:
    static constexpr std::int64_t kMaxTokens = 914'463;

    // The shortened wire, or none when nothing is to be done; the given wire is left alone. Fails with the
    // summary request's error.
    UiFuture<std::optional<CompactionResult>> maybeCompact(OpenRouterClient& client, const json::Array& wire) const;
    // The messages with the image parts of their contents left out (for the summary request).
    static json::Array stripImages(const json::Array& messages);
    // The chat line that reports a compaction.
    static QString reportLine(const CompactionResult& result);
};

} // namespace vel
