#pragma once
// Open-addressed tables take their places from a hash's low bits; hashes of small keys (ints, points on a
// grid) differ mostly in their high bits. This finaliser spreads every bit over all of them.

#include <cstddef>
#include <cstdint>

namespace vel {

inline std::size_t spreadHash(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

} // namespace vel
