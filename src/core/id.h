#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vel {

// prefix + "_" + microseconds since the epoch in base 36 + "_" + a random number below 2^31 - 1 in base 36.
std::string generateId(std::string_view prefix);

std::string toBase36(std::uint64_t value);

// Tests may pin the clock and the random source; pass empty functions to restore the real ones.
void setIdSourcesForTesting(std::function<std::int64_t()> microsSinceEpoch, std::function<std::uint32_t()> random);

} // namespace vel
