// The resident memory read from a statm line, and the process's own.

#include "platform/process_memory.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

// The second field counts pages: 30141 * 4096 is 123457536 bytes. Zero pages is a valid answer of
// 0, whereas a missing or malformed field, a negative count or a zero page size gives none. Of the
// overflowing lines, the first holds a number that fits 64 bits until it is multiplied, the second
// one that never fits.
TEST(ProcessMemory, ResidentPagesTimesThePageSize)
{
    const struct {
        const char* statm;
        std::int64_t pageSize;
        std::optional<std::int64_t> bytes;
    } cases[] = {
        {"52061 30141 7040 3 0 23187 0\n", 4096, std::int64_t(30141) * 4096},
        {"1 0 0 0 0 0 0", 4096, 0},
        {"52061 30141", 16384, std::int64_t(30141) * 16384},
        {"  52061  30141 7040\n", 4096, std::int64_t(30141) * 4096},
        {"", 4096, std::nullopt},
        {"52061", 4096, std::nullopt},
        {"52061 x 7040", 4096, std::nullopt},
        {"52061 301x41 7040", 4096, std::nullopt},
        {"52061 -5 7040", 4096, std::nullopt},
        {"52061 30141 7040", 0, std::nullopt},
        // Overflowing 64 bits is no answer rather than a wrapped one.
        {"1 9223372036854775807 0", 4096, std::nullopt},
        {"1 99999999999999999999999 0", 4096, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessMemory::residentBytesFromStatm(c.statm, c.pageSize), c.bytes) << c.statm;
}

// Only a rough lower bound of 1 MiB, since the real figure varies. Away from Linux the body is
// empty and the test passes.
TEST(ProcessMemory, TheProcessHoldsSomeMemory)
{
#if defined(__linux__)
    const std::optional<std::int64_t> bytes = ProcessMemory::current().residentBytes();
    ASSERT_TRUE(bytes);
    EXPECT_GT(*bytes, 1024 * 1024);
#endif
}

} // namespace
} // namespace vel
