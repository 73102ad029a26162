#pragma once

#include <string_view>

namespace vel {

// The end-cap shape drawn at a segment end.
enum class CapStyle { round, flat };

constexpr std::string_view capStyleName(CapStyle style)
{
    return style == CapStyle::flat ? "flat" : "round";
}

// Exact names only; anything else (another spelling, another type) is the default round cap.
constexpr CapStyle capStyleFromName(std::string_view name)
{
    return name == "flat" ? CapStyle::flat : CapStyle::round;
}

} // namespace vel
