#include "map_generator.h"

#include "models/functions/geometry.h"

#include <algorithm>
#include <random>
#include <string>

namespace vel::bench {

MapShape shapeOf(MapSize size)
{
    switch (size) {
    case MapSize::Small: return {4, 125, 50};
    case MapSize::Large: return {20, 5000, 2000};
    case MapSize::Huge: return {40, 25000, 10000};
    }
    return {};
}

const char* nameOf(MapSize size)
{
    switch (size) {
    case MapSize::Small: return "small";
    case MapSize::Large: return "large";
    case MapSize::Huge: return "huge";
    }
    return "?";
}

namespace {

json::Value point(Point p)
{
    return json::Value::object({{"dx", p.x}, {"dy", p.y}});
}

} // namespace

json::Value generateMapDocument(MapSize size, unsigned seed)
{
    const MapShape shape = shapeOf(size);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> turn(-1, 1);
    const Point directions[8] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

    json::Array lines, metroLines, stations, segmentIds;
    const std::size_t perLine = shape.segments / shape.lines;
    const std::size_t stationEvery = std::max<std::size_t>(1, shape.segments / shape.stations);
    std::size_t segmentCount = 0;
    for (std::size_t l = 0; l < shape.lines; ++l) {
        const auto lineId = static_cast<long long>(l + 1);
        metroLines.push_back(json::Value::object({{"id", lineId}, {"name", "Line " + std::to_string(l + 1)},
            {"color", static_cast<long long>(0xFF000000u | (0x1F4E79u * (l + 3) & 0xFFFFFFu))}, {"style", "single"},
            {"width", 6.0}, {"padding", 5.0}}));
        Point at{static_cast<double>((l % 8) * 400), static_cast<double>((l / 8) * 400)};
        int dir = static_cast<int>(l % 8);
        for (std::size_t s = 0; s < perLine && segmentCount < shape.segments; ++s, ++segmentCount) {
            const std::string id = "seg_gen" + std::to_string(segmentCount);
            const bool arc = s % 10 == 9 && dir % 2 == 0;
            json::Value seg;
            if (arc) {
                // A quarter turn of radius 40 to the right.
                const Point d = directions[dir];
                const int nextDir = (dir + 2) % 8;
                const Point e = directions[nextDir];
                const Point end = at + d * 40 + e * 40;
                seg = json::Value::object({{"id", id}, {"start", point(at)}, {"end", point(end)},
                    {"zIndex", static_cast<long long>(segmentCount)}, {"lineId", lineId}, {"entryTangent", point(d)},
                    {"exitTangent", point(e)}, {"isArc", true}, {"center", point(at + e * 40)}, {"radius", 40.0}});
                at = end;
                dir = nextDir;
            } else {
                dir = (dir + 8 + (s % 3 == 0 ? turn(rng) : 0)) % 8;
                const Point d = directions[dir];
                const double len = 10.0 * std::uniform_int_distribution<int>(2, 8)(rng);
                const Point end = at + d * len;
                const double norm = d.distance();
                seg = json::Value::object({{"id", id}, {"start", point(at)}, {"end", point(end)},
                    {"zIndex", static_cast<long long>(segmentCount)}, {"lineId", lineId},
                    {"entryTangent", point(d / norm)}, {"exitTangent", point(d / norm)}});
                at = end;
            }
            lines.push_back(seg);
            if (segmentCount % stationEvery == 0 && stations.size() < shape.stations) {
                const Point p{seg["start"]["dx"].asDouble(), seg["start"]["dy"].asDouble()};
                const std::size_t n = stations.size();
                stations.push_back(json::Value::object({{"id", "station_gen" + std::to_string(n)},
                    {"nodeId", nodeIdForOffset(p)}, {"position", point(p)}, {"name", "Station " + std::to_string(n + 1)},
                    {"title", ""}, {"subtitle", n % 5 == 0 ? "Interchange" : ""}, {"titleFollowsName", true},
                    {"lineIds", json::Value::array({lineId})}, {"labelAngle", 90.0}, {"labelRotation", 0.0},
                    {"labelAnchor", point({0, 0.5})}, {"stationState", n % 7 == 0 ? "interchange" : "normal"}}));
            }
        }
    }
    json::Array canvasObjects;
    for (int i = 0; i < 5; ++i)
        canvasObjects.push_back(json::Value::object({{"kind", "text"}, {"id", "txt_gen" + std::to_string(i)},
            {"name", "Note " + std::to_string(i)}, {"position", point({i * 100.0, -200.0})}, {"width", 120.0},
            {"height", 40.0}, {"anchorX", 0.5}, {"anchorY", 0.5}, {"lockAspectRatio", false}, {"rotation", 0.0},
            {"opacity", 1.0}, {"zIndex", 0}, {"text", "Label " + std::to_string(i)}}));
    return json::Value::object({
        {"lines", json::Value::array(std::move(lines))},
        {"segments", json::Value::array({})},
        {"nodes", json::Value::array({})},
        {"metroLines", json::Value::array(std::move(metroLines))},
        {"stations", json::Value::array(std::move(stations))},
        {"canvasObjects", json::Value::array(std::move(canvasObjects))},
        {"activeLineId", 1},
        {"showGrid", true},
        {"showWatermark", true},
        {"gridZLevel", -1},
        {"canvasUnbounded", true},
        {"canvasWidth", 400},
        {"canvasHeight", 300},
        {"stationLabelFontSize", 11.0},
        {"stationLabelSubtitleFontSize", 9.0},
        {"stationLabelSubtitleFontScale", 9.0 / 11.0},
        {"stationLabelSubtitleScalesWithLabel", true},
        {"stationLabelFontFamily", "Inter"},
        {"arcZIndices", json::Value::array({})},
        {"stubZIndices", json::Value::array({})},
        {"hiddenSegmentIds", json::Value::array({})},
        {"hiddenStationIds", json::Value::array({})},
        {"hiddenStubs", json::Value::array({})},
        {"hiddenArcs", json::Value::array({})},
    });
}

json::Value generateMapEnvelope(MapSize size, unsigned seed)
{
    return json::Value::object({{"schemaVersion", 2}, {"appVersion", "2608-3a"},
        {"document", generateMapDocument(size, seed)}, {"history", json::Value()}});
}

} // namespace vel::bench
