#pragma once

#include <cstdint>

namespace vel {

enum class ClipboardPasteStatus { success, invalidPayload, emptyPayload };

// What a paste added; every count is 0 unless the status is success.
struct ClipboardPasteResult {
    ClipboardPasteStatus status = ClipboardPasteStatus::invalidPayload;
    std::int64_t lineCount = 0;
    std::int64_t stationCount = 0;
    std::int64_t prefabInstanceCount = 0;
    std::int64_t canvasObjectCount = 0;
};

} // namespace vel
