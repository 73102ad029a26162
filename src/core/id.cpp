/*
 * Joins a prefix, a clock reading and a random number into an id, taking both numbers from
 * replaceable functions that one mutex guards.
 */
#include "core/id.h"

#include <QRandomGenerator>

#include <chrono>
#include <mutex>

namespace vel {

namespace {

std::mutex sourcesMutex;
std::function<std::int64_t()> pinnedMicros;
std::function<std::uint32_t()> pinnedRandom;

std::int64_t realMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

std::string toBase36(std::uint64_t value)
{
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (value == 0)
        return "0";
    // The largest 64-bit value takes 13 digits in base 36, so 16 are enough.
    char buf[16];
    int n = 0;
    while (value > 0) {
        buf[n++] = digits[value % 36];
        value /= 36;
    }
    std::string out(static_cast<std::size_t>(n), '0');
    // The loop above yields the lowest digit first: 71 gives z, then 1, and is turned round here
    // to 1z.
    for (int i = 0; i < n; ++i)
        out[static_cast<std::size_t>(i)] = buf[n - 1 - i];
    return out;
}

std::string generateId(std::string_view prefix)
{
    std::int64_t micros;
    std::uint32_t random;
    {
        std::lock_guard lock(sourcesMutex);
        // A pinned function runs with the lock held, so it must not call generateId() or the
        // setter, which lock the same mutex.
        micros = pinnedMicros ? pinnedMicros() : realMicros();
        // Below 2^31 - 1.
        random = pinnedRandom ? pinnedRandom() : QRandomGenerator::global()->bounded(0x7FFFFFFFu);
    }
    std::string id(prefix);
    id += '_';
    // A time before the epoch counts as 0; the cast would otherwise wrap it to a huge number.
    id += toBase36(static_cast<std::uint64_t>(micros < 0 ? 0 : micros));
    id += '_';
    id += toBase36(random);
    return id;
}

void setIdSourcesForTesting(std::function<std::int64_t()> microsSinceEpoch, std::function<std::uint32_t()> random)
{
    std::lock_guard lock(sourcesMutex);
    pinnedMicros = std::move(microsSinceEpoch);
    pinnedRandom = std::move(random);
}

} // namespace vel
