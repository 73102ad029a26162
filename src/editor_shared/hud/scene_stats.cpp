/*
 * Counts a map's segments, nodes and stations, and formats counts and the view read-out as padded
 * text. SceneStatsCache::get repeats the full count only when the map or its revision differs from
 * the last call; otherwise it returns the stored result.
 */
#include "editor_shared/hud/scene_stats.h"

#include "models/functions/geometry.h"

#include <cmath>

namespace vel {

SceneStats countSceneStats(const MapDataProvider& map)
{
    SceneStats stats;
    std::vector<SegmentPtr> counted;
    counted.reserve(map.segments.size());
    for (const SegmentPtr& segment : map.segments) {
        if (segment->isStraight())
            ++stats.straight;
        else if (segment->isArc())
            ++stats.arcs;
        else
            continue;
        // Only straight and arc segments reach the point index, so an end point used solely by
        // another kind adds no node.
        counted.push_back(segment);
    }
    stats.nodes = static_cast<std::int64_t>(buildPointIndex(counted).size());
    for (const StationDataPtr& station : map.stations) {
        ++stats.stations;
        switch (station->stationState) {
        case StationState::normal: ++stats.normal; break;
        case StationState::interchange: ++stats.interchange; break;
        case StationState::stepFreeTrain: ++stats.stepFreeTrain; break;
        case StationState::stepFreePlatform: ++stats.stepFreePlatform; break;
        }
    }
    return stats;
}

const SceneStats& SceneStatsCache::get(const MapDataProvider& map)
{
    // The address is compared too, because two maps can have the same revision number.
    if (map_ != &map || revision_ != map.revision()) {
        stats_ = countSceneStats(map);
        map_ = &map;
        revision_ = map.revision();
        ++counts_;
    }
    return stats_;
}

QString padCount(std::int64_t count)
{
    return QString::number(count).rightJustified(4, QLatin1Char(' '));
}

namespace {

// Rounded half away from zero, as the view read-out shows it; a value that is no number reads 0.
long long roundedOrZero(double value)
{
    // The bound keeps the value within the range of long long, outside which llround has no
    // defined result.
    if (!std::isfinite(value) || std::abs(value) > 9.0e15)
        return 0;
    return std::llround(value);
}

} // namespace

QString viewPositionText(double x, double y)
{
    const auto coordinate = [](double v) {
        return QString::number(roundedOrZero(v)).leftJustified(5, QLatin1Char(' '));
    };
    return QStringLiteral("X: ") + coordinate(x) + QStringLiteral(" \u00B7 Y: ") + coordinate(y);
}

QString zoomText(double zoom)
{
    // A zoom of 0.1 becomes 10 and is padded to three characters; 12.5 becomes 1250 and stays
    // whole.
    return QStringLiteral("Zoom: ") + QString::number(roundedOrZero(zoom * 100.0)).rightJustified(3, QLatin1Char(' ')) +
           QLatin1Char('%');
}

} // namespace vel
