#pragma once

#include <cstdint>

namespace vel {

// x * a / 255 for each of a premultiplied pixel's four channels, rounded as Qt rounds it, so that what we
// blend ourselves matches what Qt blends.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a)
{
    std::uint64_t t = ((std::uint64_t{x} | (std::uint64_t{x} << 24)) & 0x00ff00ff00ff00ffull) * a;
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffull) + 0x0080008000800080ull) >> 8;
    t &= 0x00ff00ff00ff00ffull;
    return static_cast<std::uint32_t>(t) | static_cast<std::uint32_t>(t >> 24);
}

} // namespace vel
