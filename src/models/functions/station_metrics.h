#pragma once

// Station symbol dimensions, derived from the widths of the lines a station serves and its state.
// Pure functions of (station, lines): painters may memoise them per document revision.

#include "models/metro_line.h"
#include "models/station_data.h"

#include <vector>

namespace vel {

// Used when the map has no lines at all.
inline constexpr double kDefaultLineWidth = 10.0;
inline constexpr double kDefaultLinePadding = 5.0;

struct StationRingGeometry {
    double ringSize = 0.0;    // diameter of the ring's centre line
    double strokeWidth = 0.0; // width of the ring's stroke
};

// The widest of the station's lines (an unknown id counts as the first line); the first line for a
// station on no line; 10 for a map without lines.
double stationReferenceLineWidth(const StationData& station, const std::vector<MetroLinePtr>& lines);

// 0.85 for a normal station, 1.5 otherwise.
double stationStateFactor(StationState state);

double getStationSize(const StationData& station, const std::vector<MetroLinePtr>& lines);
StationRingGeometry getStationRingGeometry(const StationData& station, const std::vector<MetroLinePtr>& lines);
// Width of the white band drawn around the ring.
double getStationPaddingWidth(const StationData& station, const std::vector<MetroLinePtr>& lines);
// Radius of the whole symbol including its padding.
double getStationOuterRadius(const StationData& station, const std::vector<MetroLinePtr>& lines);

// The same dimensions from an already known reference width.
StationRingGeometry stationRingGeometryFor(double referenceWidth, StationState state);
double stationOuterRadiusFor(const StationRingGeometry& ring);

// Indices into the station list in drawing order: by zIndex ascending, ties in list order.
std::vector<int> stationZOrder(const std::vector<StationDataPtr>& stations);

} // namespace vel
