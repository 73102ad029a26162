#pragma once

#include "json/value.h"
#include "scripting/prefab_generation_outcome.h"

#include <string>
#include <string_view>
#include <vector>

namespace vel {

inline constexpr std::string_view kEmptyMasterMessage =
    "the master collection has no canvas objects to stamp - draw something inside it, or attach a script to "
    "generate content";

// Replaces every {{ token }} with the stored value of that name when it is a string, else with nothing.
std::string substituteTokens(std::string_view text, const json::Value& values);

// Copies the master's objects with fresh ids, tokens in names (and label texts) filled from values.
PrefabGenerationOutcome stampPrefabInstance(const std::vector<CanvasObjectPtr>& masterObjects, SizeF size,
    const json::Value& values, double anchorX, double anchorY);

} // namespace vel
