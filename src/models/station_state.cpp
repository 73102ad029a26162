/*
 * Maps station states to the names stored in JSON and back; both directions must list the same
 * spellings, or a written state cannot be read again.
 */
#include "models/station_state.h"

namespace vel {

std::string_view stationStateName(StationState value)
{
    switch (value) {
    case StationState::normal:
        return "normal";
    case StationState::interchange:
        return "interchange";
    case StationState::stepFreeTrain:
        return "stepFreeTrain";
    case StationState::stepFreePlatform:
        return "stepFreePlatform";
    }
    // Reached only by a value outside the enumerators; toString then gives just the prefix
    // "StationState.".
    return {};
}

std::optional<StationState> stationStateFromName(std::string_view name)
{
    // The comparison is case-sensitive, so "Normal" is not found.
    if (name == "normal")
        return StationState::normal;
    if (name == "interchange")
        return StationState::interchange;
    if (name == "stepFreeTrain")
        return StationState::stepFreeTrain;
    if (name == "stepFreePlatform")
        return StationState::stepFreePlatform;
    return std::nullopt;
}

std::string toString(StationState value)
{
    return "StationState." + std::string(stationStateName(value));
}

} // namespace vel
