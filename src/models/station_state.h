#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vel {

enum class StationState { normal, interchange, stepFreeTrain, stepFreePlatform };

// The bare value name stored in JSON ("normal").
std::string_view stationStateName(StationState value);
// Exact names only; nullopt for anything else.
std::optional<StationState> stationStateFromName(std::string_view name);
// "StationState.normal"
std::string toString(StationState value);

} // namespace vel
