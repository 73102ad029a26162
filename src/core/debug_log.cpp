/*
 * Sends log lines to a replaceable sink guarded by one mutex, and formats stack traces.
 * DebugLogCapture borrows the sink and puts the previous one back, so nested captures must end in
 * reverse order.
 */
#include "core/debug_log.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vel {

namespace {
std::mutex sinkMutex;
DebugLogSink currentSink;
} // namespace

void debugLog(std::string_view line)
{
    // Held while the sink runs, so lines from several threads do not mix. A sink must not log or
    // replace the sink itself, as this mutex is not recursive.
    std::lock_guard lock(sinkMutex);
    if (currentSink) {
        currentSink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

void debugLogError(std::string_view prefix, const std::exception& error)
{
    std::string text(prefix);
    text += error.what();
    debugLog(text);
}

std::string currentStackTrace()
{
    void* frames[64];
    // At most 64 frames are read, this function included, so the text has at most 63 lines.
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    std::string text;
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i) {
        if (!text.empty())
            text += '\n';
        // Appended piece by piece: GCC 12 misreads the concatenation in release builds.
        text += '#';
        text += std::to_string(i - 1);
        text += ' ';
        text += symbols ? symbols[i] : "?";
    }
    // The names share one allocated block, so a single free releases them; null is allowed.
    std::free(symbols);
    return text;
}

DebugLogSink setDebugLogSink(DebugLogSink sink)
{
    std::lock_guard lock(sinkMutex);
    DebugLogSink previous = std::move(currentSink);
    currentSink = std::move(sink);
    return previous;
}

DebugLogCapture::DebugLogCapture()
{
    previous_ = setDebugLogSink([this](std::string_view line) { lines_.emplace_back(line); });
}

DebugLogCapture::~DebugLogCapture()
{
    setDebugLogSink(std::move(previous_));
}

bool DebugLogCapture::contains(std::string_view fragment) const
{
    for (const auto& l : lines_)
        if (l.find(fragment) != std::string::npos)
            return true;
    return false;
}

} // namespace vel
