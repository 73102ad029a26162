#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vel {

struct RenderTargetAspectPreset {
    std::string_view id;
    std::string_view label;
    double ratio; // width / height
};

// The presets in the order the inspector lists them.
std::span<const RenderTargetAspectPreset> renderTargetAspectPresets();

// Exact id match; nothing for nothing or an unknown id.
std::optional<double> renderTargetAspectRatioForPreset(std::optional<std::string_view> id);
std::optional<std::string_view> renderTargetAspectPresetLabel(std::string_view id);

} // namespace vel
