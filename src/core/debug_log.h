#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The one sink for the program's debug log lines (stderr unless replaced).
void debugLog(std::string_view line);
// Logs prefix + the exception's description as one line (C++ exceptions carry no stack trace).
void debugLogError(std::string_view prefix, const std::exception& error);

// The calling thread's stack, one frame per line, innermost first (symbols as the binary exports them).
std::string currentStackTrace();

using DebugLogSink = std::function<void(std::string_view)>;
// Replaces the sink; returns the previous one. An empty function restores stderr.
DebugLogSink setDebugLogSink(DebugLogSink sink);

// Captures every line while alive (tests).
class DebugLogCapture {
public:
    DebugLogCapture();
    ~DebugLogCapture();
    DebugLogCapture(const DebugLogCapture&) = delete;
    DebugLogCapture& operator=(const DebugLogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    bool contains(std::string_view fragment) const;
    void clear() { lines_.clear(); }

private:
    std::vector<std::string> lines_;
    DebugLogSink previous_;
};

} // namespace vel
