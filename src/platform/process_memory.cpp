/*
 * Measures the process's resident memory and can hand free heap back to the system.
 * residentBytes() reads the kernel's statm line and leaves the parsing to
 * residentBytesFromStatm(), which needs no file and so can be tested with plain text. Where a
 * platform offers no support, the reading is nullopt and the release does nothing.
 */
#include "platform/process_memory.h"

#include <charconv>
#include <limits>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vel {

std::optional<std::int64_t> ProcessMemory::residentBytesFromStatm(std::string_view statm, std::int64_t pageSize)
{
    // "size resident shared text lib data dt", all in pages.
    const auto field = [&statm]() -> std::optional<std::int64_t> {
        // Each call consumes one number from the front of statm, so the order of calls selects the
        // field.
        std::size_t start = statm.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return std::nullopt;
        statm.remove_prefix(start);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(statm.data(), statm.data() + statm.size(), value);
        if (error != std::errc() || value < 0)
            return std::nullopt;
        statm.remove_prefix(static_cast<std::size_t>(end - statm.data()));
        // A number must end at a space, a newline or the end of the text; "12x" is rejected.
        if (!statm.empty() && statm.front() != ' ' && statm.front() != '\n')
            return std::nullopt;
        return value;
    };
    // The first field is read only to step over it: "5000 1200 300" with 4096-byte pages gives
    // 1200 * 4096 = 4915200.
    if (pageSize <= 0 || !field())
        return std::nullopt;
    const std::optional<std::int64_t> pages = field();
    // Dividing the limit keeps the check itself from overflowing; pageSize is known to be positive
    // here.
    if (!pages || *pages > std::numeric_limits<std::int64_t>::max() / pageSize)
        return std::nullopt;
    return *pages * pageSize;
}

std::optional<std::int64_t> ProcessMemory::residentBytes() const
{
#if defined(__linux__)
    // Plain reads: the header's read-out asks four times a second.
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[128];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    // read() adds no terminator, so the view takes its length from n.
    return residentBytesFromStatm(std::string_view(buffer, static_cast<std::size_t>(n)), ::sysconf(_SC_PAGESIZE));
#else
    return std::nullopt;
#endif
}

ProcessMemory& ProcessMemory::current()
{
    static ProcessMemory memory;
    return memory;
}

void ProcessMemory::releaseFreeHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace vel
