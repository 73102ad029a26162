/*
 * Checks how the map document adds, updates and removes metro lines, and how it picks a new line's
 * id, name and colour. Tests of the map build a fixture, may replace its contents with load, make
 * an edit, then compare the stored records and the notification count. The colour tests also call
 * the static mixSeed and generateRandomMetroClassicColor, so a stored colour can be compared with
 * one computed directly.
 */
#include "map_data_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vel {
namespace {

using namespace vel::testing;

// The fixture starts with one line, id 0, so the added line gets id 1 and the second palette
// colour, and becomes active, all in one notification.
TEST(MapDataLines, NewLineOnFreshDocumentTakesNextPaletteColour)
{
    MapFixture f;
    f.map.addNewMetroLineWithPalette();
    ASSERT_EQ(f.map.metroLines.size(), 2u);
    const MetroLine& added = *f.map.metroLines.back();
    EXPECT_EQ(added.id, 1);
    EXPECT_EQ(added.name, "Line 2");
    EXPECT_EQ(added.color.argb, 0xFFD1495Bu);
    EXPECT_EQ(added.style, LineStyle::single);
    EXPECT_EQ(added.width, 10);
    EXPECT_EQ(added.padding, 5);
    EXPECT_EQ(f.map.activeLineId, 1);
    EXPECT_EQ(f.notified, 1);
}

TEST(MapDataLines, NextIdAndNameAndFreeColour)
{
    struct Case {
        const char* name;
        std::vector<MetroLinePtr> lines;
        std::int64_t id;
        std::string lineName;
        std::uint32_t colour;
    };
    const Case cases[] = {
        {"highest id plus one", {line(0, 0xFF3A78D4), line(5, 0xFFD1495B), line(2, 0xFF3FA16B)}, 6, "Line 4",
         0xFFE08A2E},
        {"no lines", {}, 0, "Line 1", 0xFF3A78D4},
        {"first unused palette place", {line(0, 0xFFD1495B)}, 1, "Line 2", 0xFF3A78D4},
        {"negative ids", {line(-4, 0xFF000000)}, -3, "Line 2", 0xFF3A78D4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapFixture f;
        f.load({}, {}, c.lines);
        f.map.addNewMetroLineWithPalette();
        EXPECT_EQ(f.map.metroLines.back()->id, c.id);
        EXPECT_EQ(f.map.metroLines.back()->name, c.lineName);
        EXPECT_EQ(f.map.metroLines.back()->color.argb, c.colour);
    }
}

TEST(MapDataLines, MixSeedValues)
{
    struct Case {
        std::int64_t a, b, expected;
    };
    // Swapping the arguments changes the result, so the order in which a seed is built matters.
    const Case cases[] = {{0, 0, 0}, {1, 0, 1040391079}, {0, 1, 1468422061}};
    for (const Case& c : cases)
        EXPECT_EQ(MapDataProvider::mixSeed(c.a, c.b), c.expected) << c.a << "," << c.b;
    // Extreme inputs wrap around instead of overflowing, and stay in range.
    const std::int64_t extremes[] = {std::numeric_limits<std::int64_t>::min(), -1, 97,
                                     std::numeric_limits<std::int64_t>::max()};
    for (std::int64_t a : extremes) {
        for (std::int64_t b : extremes) {
            const std::int64_t h = MapDataProvider::mixSeed(a, b);
            // The result is taken modulo 7 as a palette index, and a negative value would give an
            // index outside the array.
            EXPECT_GE(h, 0);
            EXPECT_LE(h, 0x7FFFFFFF);
        }
    }
}

// With all seven palette colours in use, the new line gets a generated one. It must be repeatable:
// the direct call with the new id, 7, and the same used colours has to return it too.
TEST(MapDataLines, GeneratedColourWhenPaletteIsUsedUp)
{
    MapFixture f;
    std::vector<MetroLinePtr> lines;
    std::vector<std::uint32_t> used;
    for (int i = 0; i < 7; ++i) {
        lines.push_back(line(i, kLinePalette[i]));
        used.push_back(kLinePalette[i]);
    }
    f.load({}, {}, lines);
    f.map.addNewMetroLineWithPalette();
    const std::uint32_t colour = f.map.metroLines.back()->color.argb;
    EXPECT_EQ(colour, MapDataProvider::generateRandomMetroClassicColor(7, used));
    EXPECT_EQ(colour >> 24, 0xFFu);
    const Color c(colour);
    const double mean = (c.red() + c.green() + c.blue()) / 255.0 / 3.0;
    EXPECT_GE(mean, 0.35);
    EXPECT_LE(mean, 0.72);
    for (std::uint32_t u : used) {
        const Color o(u);
        // Distance in RGB with each channel scaled to 0 to 1; along a single channel 0.16 is about
        // 41 of 255 steps.
        const double d = std::hypot(std::hypot(c.red() - o.red(), c.green() - o.green()), c.blue() - o.blue()) / 255.0;
        EXPECT_GE(d, 0.16);
    }
}

TEST(MapDataLines, EveryCandidateRejectedFallsBackToPalette)
{
    // A lattice of used colours leaves no colour 0.16 away from all of them.
    std::vector<std::uint32_t> used;
    // Seven levels per channel lie 1/6 apart, so the worst case is a cell centre, sqrt(3)/12 or
    // about 0.144 from its corners, short of 0.16.
    for (int r = 0; r <= 6; ++r) {
        for (int g = 0; g <= 6; ++g) {
            for (int b = 0; b <= 6; ++b) {
                const auto level = [](int v) { return static_cast<int>(std::lround(v * 255.0 / 6.0)); };
                used.push_back(Color::fromArgb(255, level(r), level(g), level(b)).argb);
            }
        }
    }
    for (std::int64_t id : {7, 12, 99}) {
        const std::uint32_t colour = MapDataProvider::generateRandomMetroClassicColor(id, used);
        EXPECT_EQ(colour, kLinePalette[MapDataProvider::mixSeed(id, 97) % 7]) << id;
    }
}

TEST(MapDataLines, RemovingALineMovesItsTrackAndStations)
{
    MapFixture f;
    const StationDataPtr other = station("other", {9, 9}, "", {7});
    auto onBoth = station("both", {0, 0}, "", {3, 0});
    auto excluded = std::make_shared<StationData>(*station("excl", {5, 0}, "", {7}));
    excluded->excludedLineIds = {3, 7, 3};
    f.load({straight("g3", {0, 0}, {10, 0}, 3), arc("a3", {10, 0}, {20, 10}, {10, 10}, 3), straight("g7", {0, 0}, {0, 10}, 7)},
           {onBoth, excluded, other}, {line(0, 1), line(3, 2), line(7, 3)});
    f.map.activeLineId = 3;

    EXPECT_TRUE(f.map.removeMetroLine(3));
    EXPECT_EQ(f.map.metroLines.size(), 2u);
    EXPECT_EQ(f.map.segments[0]->lineId(), 0);
    EXPECT_TRUE(f.map.segments[1]->isArc());
    EXPECT_EQ(f.map.segments[1]->lineId(), 0);
    EXPECT_EQ(f.map.segments[2]->lineId(), 7);
    EXPECT_EQ(f.map.stations[0]->lineIds, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(f.map.stations[1]->excludedLineIds, (std::vector<std::int64_t>{7}));
    EXPECT_EQ(f.map.stations[2], other); // not on the removed line: the same record
    EXPECT_EQ(f.map.activeLineId, 0);
    EXPECT_EQ(f.notified, 1);
}

TEST(MapDataLines, RefusedRemovalsAndQuietSetters)
{
    MapFixture f;
    EXPECT_FALSE(f.map.removeMetroLine(0)); // the only line stays
    EXPECT_EQ(f.map.metroLines.size(), 1u);
    f.load({}, {}, {line(0, 1), line(1, 2)});
    EXPECT_FALSE(f.map.removeMetroLine(9));
    f.map.updateMetroLine(line(9, 5));
    f.map.setActiveLineId(0);
    // Removing or updating an unknown line and choosing the line already active are all silent.
    EXPECT_EQ(f.notified, 0);

    f.map.updateMetroLine(line(1, 0xFF00FF00));
    EXPECT_EQ(f.map.metroLines[1]->color.argb, 0xFF00FF00u);
    f.map.setActiveLineId(42); // not checked against the lines
    EXPECT_EQ(f.map.activeLineId, 42);
    f.map.addMetroLine(line(1, 7)); // no id check either
    EXPECT_EQ(f.map.metroLines.size(), 3u);
    EXPECT_EQ(f.notified, 3);
}

// The record has the id of an existing line, so the update would go through but for its size.
TEST(MapDataLines, NonFiniteLineSizesAreRejected)
{
    MapFixture f;
    auto bad = std::make_shared<MetroLine>(*line(0, 1));
    bad->width = std::numeric_limits<double>::infinity();
    EXPECT_THROW(f.map.updateMetroLine(bad), std::invalid_argument);
    bad->width = 10;
    bad->padding = std::nan("");
    EXPECT_THROW(f.map.addMetroLine(bad), std::invalid_argument);
    EXPECT_EQ(f.map.metroLines.size(), 1u);
    EXPECT_EQ(f.notified, 0);
}

} // namespace
} // namespace vel
