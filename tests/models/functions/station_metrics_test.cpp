/*
 * Checks station sizes, ring geometry and drawing order against worked-out numbers. The dimension
 * tests build small line lists and stations, so that the reference width, taken from the lines a
 * station is on, is the main thing that varies. The order test needs no lines at all.
 */
#include "models/functions/station_metrics.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

// Leaves padding at its default, as the expected values here are driven by width.
MetroLinePtr line(std::int64_t id, double width)
{
    auto l = std::make_shared<MetroLine>();
    l->id = id;
    l->width = width;
    return l;
}

StationDataPtr station(StationState state, std::vector<std::int64_t> lineIds = {}, std::int64_t zIndex = 0)
{
    auto s = std::make_shared<StationData>();
    s->stationState = state;
    s->lineIds = std::move(lineIds);
    s->zIndex = zIndex;
    return s;
}

TEST(StationMetricsTest, DimensionsByStateAndReferenceWidth)
{
    struct Case {
        const char* name;
        std::vector<MetroLinePtr> lines;
        StationDataPtr station;
        // Size, ring and outer values are rounded to four decimals, hence the looser 1e-4
        // tolerance below; stroke and padding are exact.
        double size, ringSize, stroke, padding, outer;
    };
    const std::vector<MetroLinePtr> noLines;
    const std::vector<MetroLinePtr> thin = {line(1, 0.6)};
    // The thinner line comes first on purpose of the cases below: falling back to the first line
    // gives size 8.5, while using the widest gives 17.
    const std::vector<MetroLinePtr> twoWidths = {line(1, 6), line(2, 12)};
    // For width 12 the normal size is 17, the ring 0.7 of that or 11.9, the stroke half the width
    // or 6, the padding stroke plus 4 or 10, and the outer radius (11.9 + 6) / 2 + 2 = 10.95. With
    // no lines the numbers match a width of 10. The very thin line differs, its ring being 0.9 of
    // the size.
    const Case cases[] = {
        {"no lines, normal", noLines, station(StationState::normal), 14.1667, 9.9167, 5, 9, 9.4583},
        {"no lines, interchange", noLines, station(StationState::interchange), 25, 17.5, 5, 9, 13.25},
        {"no lines, step-free train", noLines, station(StationState::stepFreeTrain), 25, 17.5, 5, 9, 13.25},
        {"no lines, step-free platform", noLines, station(StationState::stepFreePlatform), 25, 20.8, 1.7, 5.7, 13.25},
        // The stroke never falls below 0.5.
        {"very thin line", thin, station(StationState::normal, {1}), 0.85, 0.765, 0.5, 4.5, 2.6325},
        {"widest of two lines", twoWidths, station(StationState::normal, {1, 2}), 17, 11.9, 6, 10, 10.95},
        // A station on no line, or only on deleted lines, is scaled like the first line.
        {"no line ids", twoWidths, station(StationState::normal), 8.5, 5.95, 3, 7, 6.475},
        {"deleted lines", twoWidths, station(StationState::normal, {7, 8}), 8.5, 5.95, 3, 7, 6.475},
        {"deleted and live line", twoWidths, station(StationState::normal, {7, 2}), 17, 11.9, 6, 10, 10.95},
    };
    for (const Case& c : cases) {
        const StationData& s = *c.station;
        EXPECT_NEAR(getStationSize(s, c.lines), c.size, 1e-4) << c.name;
        const StationRingGeometry ring = getStationRingGeometry(s, c.lines);
        EXPECT_NEAR(ring.ringSize, c.ringSize, 1e-4) << c.name;
        EXPECT_NEAR(ring.strokeWidth, c.stroke, 1e-12) << c.name;
        EXPECT_NEAR(getStationPaddingWidth(s, c.lines), c.padding, 1e-12) << c.name;
        EXPECT_NEAR(getStationOuterRadius(s, c.lines), c.outer, 1e-4) << c.name;
    }
}

TEST(StationMetricsTest, StepFreePlatformRingKeepsTheOuterExtent)
{
    for (double width : {0.6, 4.0, 10.0, 23.0}) {
        const std::vector<MetroLinePtr> lines = {line(1, width)};
        // The station is a temporary that ends with this statement, so the geometry is kept by
        // value.
        const auto platform = getStationRingGeometry(*station(StationState::stepFreePlatform, {1}), lines);
        const auto interchange = getStationRingGeometry(*station(StationState::interchange, {1}), lines);
        // At width 10 the platform gives 20.8 + 1.7 and the interchange 17.5 + 5, both 22.5.
        EXPECT_NEAR(platform.ringSize + platform.strokeWidth, interchange.ringSize + interchange.strokeWidth, 1e-12);
        // The stroke is the same at all four widths, so the ring size has to absorb the
        // difference.
        EXPECT_EQ(platform.strokeWidth, 1.7);
    }
}

TEST(StationMetricsTest, ZOrderIsByZIndexThenListOrder)
{
    std::vector<StationDataPtr> stations;
    for (std::int64_t z : {2, 0, 2, -1})
        stations.push_back(station(StationState::normal, {}, z));
    // The result holds list positions, lowest zIndex first: -1 is at 3, 0 at 1, and the two
    // stations with 2 keep their order, 0 before 2.
    EXPECT_EQ(stationZOrder(stations), (std::vector<int>{3, 1, 0, 2}));
    EXPECT_TRUE(stationZOrder({}).empty());
}

} // namespace
} // namespace vel
