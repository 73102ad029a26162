#pragma once

// How much memory the process holds: its resident set, read from /proc/self/statm (resident pages
// times the page size).

#include <cstdint>
#include <optional>
#include <string_view>

namespace vel {

class ProcessMemory {
public:
    virtual ~ProcessMemory() = default;

    // Resident bytes now; none when the system does not tell.
    virtual std::optional<std::int64_t> residentBytes() const;

    // The process's own.
    static ProcessMemory& current();

    // The resident bytes a statm line gives (its second field, in pages); none when it is not such a line.
    static std::optional<std::int64_t> residentBytesFromStatm(std::string_view statm, std::int64_t pageSize);

    // Hands the free pages of the heap back to the system where the allocator keeps them otherwise (glibc
    // keeps what worker threads freed in their arenas); nothing elsewhere. Any thread; takes a while on a
    // large heap.
    static void releaseFreeHeap();
};

} // namespace vel
