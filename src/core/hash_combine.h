#pragma once
// Folding several values into one hash, for the keys of the painter's and the geometry's caches.

#include <bit>
#include <cstdint>

namespace vel {

// Folds value into seed; the order of the values counts.
constexpr std::uint64_t hashCombine(std::uint64_t seed, std::uint64_t value)
{
    return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

// A double's bits spread over the word, -0.0 hashed as 0.0 since they compare equal.
inline std::uint64_t hashDouble(double d)
{
    if (d == 0.0)
        d = 0.0;
    return std::bit_cast<std::uint64_t>(d) * 0x9E3779B97F4A7C15ull;
}

} // namespace vel
