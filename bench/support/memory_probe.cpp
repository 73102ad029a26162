/*
 * Measures memory from two sources, malloc's own counters for the heap and the kernel's figures
 * for resident pages, the peak being a text field under /proc.
 */
#include "support/memory_probe.h"

#include "json/value.h"
#include "platform/process_memory.h"

#include <malloc.h>

#include <fstream>
#include <string>

namespace vel::bench {

namespace {

std::size_t statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        // With the colon in the prefix no longer field name matches; "VmHWM:  2048 kB" gives
        // 2097152, as stoul skips the blanks and stops at the unit.
        if (line.rfind(prefix, 0) == 0)
            return std::stoul(line.substr(prefix.size())) * 1024;
    }
    return 0;
}

} // namespace

std::size_t heapInUse()
{
    json::settleDisposals();
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::size_t residentBytes()
{
    return static_cast<std::size_t>(ProcessMemory::current().residentBytes().value_or(0));
}
std::size_t peakResidentBytes() { return statusKilobytes("VmHWM"); }

bool resetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // Without the flush the write could still sit in the stream's buffer, and the result would not
    // show a refusal by the kernel.
    clear.flush();
    return static_cast<bool>(clear);
}

} // namespace vel::bench
