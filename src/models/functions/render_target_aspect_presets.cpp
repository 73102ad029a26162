/*
 * Holds a fixed table of named width-to-height ratios and answers ratio and label queries by
 * scanning it for an id. The views and the span handed out point at static data, so callers may
 * keep them.
 */
#include "models/functions/render_target_aspect_presets.h"

#include <array>
#include <cmath>

namespace vel {

namespace {

// Paper sizes share the exact ratios 1/sqrt(2) and sqrt(2), not rounded paper dimensions.
const double kInvSqrt2 = 1.0 / std::sqrt(2.0);
// Both roots must stay above kPresets: objects in one file are initialised in order, and the table
// copies their values.
const double kSqrt2 = std::sqrt(2.0);

// The count must match the rows. Too many rows do not compile; too few would leave entries with an
// empty id and a ratio of 0.
const std::array<RenderTargetAspectPreset, 15> kPresets = {{
    {"a3_portrait", "A3 (Portrait)", kInvSqrt2},
    {"a3_landscape", "A3 (Landscape)", kSqrt2},
    {"a4_portrait", "A4 (Portrait)", kInvSqrt2},
    {"a4_landscape", "A4 (Landscape)", kSqrt2},
    {"a5_portrait", "A5 (Portrait)", kInvSqrt2},
    {"a5_landscape", "A5 (Landscape)", kSqrt2},
    {"us_letter_portrait", "US Letter (Portrait)", 8.5 / 11.0},
    {"us_letter_landscape", "US Letter (Landscape)", 11.0 / 8.5},
    {"us_legal_portrait", "US Legal (Portrait)", 8.5 / 14.0},
    {"us_legal_landscape", "US Legal (Landscape)", 14.0 / 8.5},
    {"r16_9", "16:9 (Landscape)", 16.0 / 9.0},
    {"r9_16", "9:16 (Portrait)", 9.0 / 16.0},
    {"r4_3", "4:3 (Landscape)", 4.0 / 3.0},
    {"r3_4", "3:4 (Portrait)", 3.0 / 4.0},
    {"square", "1:1 (Square)", 1.0},
}};

// Null for an unknown id; both public queries turn that into an empty result.
const RenderTargetAspectPreset* find(std::string_view id)
{
    for (const auto& preset : kPresets)
        if (preset.id == id)
            return &preset;
    return nullptr;
}

} // namespace

std::span<const RenderTargetAspectPreset> renderTargetAspectPresets() { return kPresets; }

std::optional<double> renderTargetAspectRatioForPreset(std::optional<std::string_view> id)
{
    if (!id)
        return std::nullopt;
    if (const auto* preset = find(*id))
        return preset->ratio;
    return std::nullopt;
}

std::optional<std::string_view> renderTargetAspectPresetLabel(std::string_view id)
{
    if (const auto* preset = find(id))
        return preset->label;
    return std::nullopt;
}

} // namespace vel
