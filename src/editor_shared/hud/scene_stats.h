#pragma once

// The numbers and texts of the scene statistics footer, apart from its widgets so that they are tested
// and measured without a window.

#include "provider/map_data_state.h"

#include <QString>

#include <cstdint>

namespace vel {

struct SceneStats {
    std::int64_t straight = 0;
    std::int64_t arcs = 0;
    // Distinct end points of the straight and arc segments; biarcs are left out everywhere.
    std::int64_t nodes = 0;
    std::int64_t stations = 0;
    std::int64_t normal = 0;
    std::int64_t interchange = 0;
    std::int64_t stepFreeTrain = 0;
    std::int64_t stepFreePlatform = 0;

    std::int64_t segments() const { return straight + arcs; }
    friend bool operator==(const SceneStats&, const SceneStats&) = default;
};

// Counts the document as it is now: one walk over segments and stations, the end points through one
// point index.
SceneStats countSceneStats(const MapDataProvider& map);

// The counts of one document, counted again only when its revision moved on.
class SceneStatsCache {
public:
    const SceneStats& get(const MapDataProvider& map);
    // How many times the document was counted (tests and benchmarks).
    std::int64_t counts() const { return counts_; }

private:
    const MapDataProvider* map_ = nullptr;
    std::int64_t revision_ = -1;
    SceneStats stats_;
    std::int64_t counts_ = 0;
};

// A count left-padded with spaces to 4 characters; longer numbers whole.
QString padCount(std::int64_t count);
// "X: -12   · Y: 301  ": each coordinate rounded and right-padded to 5.
QString viewPositionText(double x, double y);
// "Zoom:  10%": the zoom in per cent, rounded and left-padded to 3.
QString zoomText(double zoom);

} // namespace vel
