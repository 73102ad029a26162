#pragma once

#include "core/point.h"
#include "json/value.h"
#include "models/json_memo.h"
#include "models/station_state.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

namespace json {
class FlatValue;
}

struct StationData;
using StationDataPtr = std::shared_ptr<const StationData>;

// Stretches at or below this are treated as none (and are not written).
inline constexpr double kStationStretchThreshold = 0.01;

// One station on the map with its label, state and stretch.
struct StationData {
    std::string id;
    std::string nodeId;
    Point position;
    std::string name;
    std::string title;
    std::string subtitle;
    bool titleFollowsName = true;
    std::vector<std::int64_t> lineIds;
    double labelAngle = 90.0; // degrees clockwise from up
    double labelRotation = 0.0; // degrees
    Point labelAnchor{0.0, 0.5}; // fractions of the label box
    StationState stationState = StationState::normal;
    std::int64_t zIndex = 0;
    double stretchForward = 0.0;
    double stretchBackward = 0.0;
    double stretchTanForward = 0.0;
    double stretchTanBackward = 0.0;
    std::optional<double> stretchAngle; // radians; unset: the axis follows the line
    std::vector<std::int64_t> excludedLineIds;

    // Every given field replaces the old one; stretchAngle cannot be cleared here.
    struct Changes {
        std::optional<std::string> id{};
        std::optional<std::string> nodeId{};
        std::optional<Point> position{};
        std::optional<std::string> name{};
        std::optional<std::string> title{};
        std::optional<std::string> subtitle{};
        std::optional<bool> titleFollowsName{};
        std::optional<std::vector<std::int64_t>> lineIds{};
        std::optional<double> labelAngle{};
        std::optional<double> labelRotation{};
        std::optional<Point> labelAnchor{};
        std::optional<StationState> stationState{};
        std::optional<std::int64_t> zIndex{};
        std::optional<double> stretchForward{};
        std::optional<double> stretchBackward{};
        std::optional<double> stretchTanForward{};
        std::optional<double> stretchTanBackward{};
        std::optional<double> stretchAngle{};
        std::optional<std::vector<std::int64_t>> excludedLineIds{};
    };

    bool isStretched() const;

    // A value that is exactly what toJson() would give becomes the record's JSON node.
    static StationDataPtr fromJson(const json::Value& value);
    // The same from a value laid out flat; the JSON node is built when first asked for.
    static StationDataPtr fromJson(const json::FlatValue& value);
    const json::Value& toJson() const;
    StationDataPtr copyWith(const Changes& changes) const;

    friend bool operator==(const StationData&, const StationData&) = default;

    JsonMemo jsonMemo;

private:
    template <class Sink>
    void describeJson(Sink& sink) const;
};

} // namespace vel
