/*
 * Derives the dimensions of a station symbol in a chain: reference line width, then ring diameter
 * and stroke, then the outer radius with its padding band. The functions that take a station look
 * up the width and pass it to the ones that start from a known width or ring, so both ways give
 * the same numbers. Nothing is kept between calls. Separately, stations are ordered for drawing.
 */
#include "models/functions/station_metrics.h"

#include <algorithm>
#include <numeric>

namespace vel {
namespace {

constexpr double kStepFreePlatformStroke = 1.7;
constexpr double kPaddingBand = 4.0;

const MetroLine* findLine(const std::vector<MetroLinePtr>& lines, std::int64_t id)
{
    for (const auto& line : lines) {
        if (line->id == id)
            return line.get();
    }
    return nullptr;
}

} // namespace

double stationReferenceLineWidth(const StationData& station, const std::vector<MetroLinePtr>& lines)
{
    if (lines.empty())
        return kDefaultLineWidth;
    if (station.lineIds.empty())
        return lines.front()->width;
    double widest = 0.0;
    bool first = true;
    for (std::int64_t id : station.lineIds) {
        const MetroLine* line = findLine(lines, id);
        const double width = (line ? line : lines.front().get())->width;
        // The first width replaces the starting 0 outright, so a width below zero would still be
        // reported as it is.
        widest = first ? width : std::max(widest, width);
        first = false;
    }
    return widest;
}

double stationStateFactor(StationState state) { return state == StationState::normal ? 0.85 : 1.5; }

double getStationSize(const StationData& station, const std::vector<MetroLinePtr>& lines)
{
    const double w = stationReferenceLineWidth(station, lines);
    return (w + 2 * w / 3) * stationStateFactor(station.stationState);
}

// For width 10, a normal station gets base 5 and ring (6.67 + 5) * 0.85 = 9.92. With a step-free
// platform it is 17.5 + 3.3 = 20.8 at stroke 1.7, so ring plus stroke stays 22.5.
StationRingGeometry stationRingGeometryFor(double w, StationState state)
{
    const double base = std::max(0.5, w / 2);
    const double f = stationStateFactor(state);
    if (state == StationState::stepFreePlatform) {
        // A thinner stroke, with the ring widened so that the stroked ring keeps the same outer extent.
        return {(2 * w / 3 + base) * f + (base - kStepFreePlatformStroke), kStepFreePlatformStroke};
    }
    return {(2 * w / 3 + base) * f, base};
}

StationRingGeometry getStationRingGeometry(const StationData& station, const std::vector<MetroLinePtr>& lines)
{
    return stationRingGeometryFor(stationReferenceLineWidth(station, lines), station.stationState);
}

double getStationPaddingWidth(const StationData& station, const std::vector<MetroLinePtr>& lines)
{
    return getStationRingGeometry(station, lines).strokeWidth + kPaddingBand;
}

double stationOuterRadiusFor(const StationRingGeometry& ring)
{
    // The band is centred on the ring's centre line, so half of it lies outside: 4.96 + 4.5 = 9.46
    // for a normal station at width 10.
    return ring.ringSize / 2 + (ring.strokeWidth + kPaddingBand) / 2;
}

double getStationOuterRadius(const StationData& station, const std::vector<MetroLinePtr>& lines)
{
    return stationOuterRadiusFor(getStationRingGeometry(station, lines));
}

std::vector<int> stationZOrder(const std::vector<StationDataPtr>& stations)
{
    std::vector<int> order(stations.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
        [&](int a, int b) { return stations[a]->zIndex < stations[b]->zIndex; });
    return order;
}

} // namespace vel
