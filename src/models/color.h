#pragma once

#include <cstdint>

namespace vel {

// A colour as one 32-bit ARGB value (alpha in the top byte), the form the document stores.
struct Color {
    std::uint32_t argb = 0xFF000000u;

    constexpr Color() = default;
    constexpr explicit Color(std::uint32_t value) : argb(value) {}

    constexpr int alpha() const { return static_cast<int>((argb >> 24) & 0xFF); }
    constexpr int red() const { return static_cast<int>((argb >> 16) & 0xFF); }
    constexpr int green() const { return static_cast<int>((argb >> 8) & 0xFF); }
    constexpr int blue() const { return static_cast<int>(argb & 0xFF); }

    static constexpr Color fromArgb(int a, int r, int g, int b)
    {
        return Color((static_cast<std::uint32_t>(a & 0xFF) << 24) | (static_cast<std::uint32_t>(r & 0xFF) << 16)
                     | (static_cast<std::uint32_t>(g & 0xFF) << 8) | static_cast<std::uint32_t>(b & 0xFF));
    }

    friend constexpr bool operator==(Color a, Color b) { return a.argb == b.argb; }
};

} // namespace vel
