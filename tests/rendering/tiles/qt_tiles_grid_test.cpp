// The tile grid of the static layer: enumeration, margins, scene keys, bounds, occupied tiles, indices and
// the hide/show baseline.

#include "models/canvas_objects/decorated_box_object_data.h"
#include "rendering/lines/line_fixtures.h"
#include "rendering/lines/segment_view_index.h"
#include "rendering/painter_test_support.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/qt_root_rect.h"
#include "rendering/stations/stations.h"
#include "rendering/tiles/qt_tiles.h"
#include "rendering/tiles/qt_tiles_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <tuple>

using namespace vel;
using namespace vel::testing;

namespace {

// Writes the keys in the order given, as in "0,0 1,0", so a comparison of two texts checks the
// order as well as the set. An empty list gives an empty text.
std::string keysText(const std::vector<V2TileKey>& keys)
{
    std::string out;
    for (const V2TileKey& k : keys)
        out += (out.empty() ? "" : " ") + std::to_string(k.x) + "," + std::to_string(k.y);
    return out;
}

// Drops the values and keeps the names in their order, since a changed order should fail the
// comparison as well.
std::vector<std::string> namesOf(const SceneKeyParts& parts)
{
    std::vector<std::string> out;
    for (const auto& [name, value] : parts)
        out.push_back(name);
    return out;
}

// The cache is a single shared instance. The tests fill it through _refreshV2TileStructures and
// then ask it about tiles; those that go through several cases clear it between them so that no
// case builds on the one before.
class QtTileGrid : public PainterTest {
protected:
    QtTileCache& cache = QtTileCache::instance();

    // Makes a map with one metro line, id 1, and no paper, so the content alone decides how far
    // the map reaches. The lists are handed over as new shared vectors, and a later edit replaces
    // the vector instead of changing it in place.
    CanvasPainterInputs inputs(std::vector<SegmentPtr> segments, std::vector<StationDataPtr> stations = {})
    {
        CanvasPainterInputs in;
        in.segments = std::make_shared<std::vector<SegmentPtr>>(std::move(segments));
        in.stations = std::make_shared<std::vector<StationDataPtr>>(std::move(stations));
        in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector<MetroLinePtr>{makeLine(1, 0xFF0000FF)});
        in.canvasUnbounded = true;
        return in;
    }
};

TEST(QtTileKeys, RectanglesEnumerateTheirTilesRowsOutermost)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        Rect rect;
        const char* tiles;
    } cases[] = {
        {Rect(-1, -1, 1, 1), "-1,-1 0,-1 -1,0 0,0"},
        {Rect(0, 0, 512, 512), "0,0"},
        {Rect(0, 0, 1024, 10), "0,0 1,0"},
        {Rect(511, 1023, 513, 1025), "0,1 1,1 0,2 1,2"},
        {Rect(5, 5, 5, 9), ""},
        {Rect(9, 9, 5, 5), ""},
        {Rect(nan, 0, 10, 10), ""},
        {Rect(0, 0, std::numeric_limits<double>::infinity(), 10), ""},
    };
    // Tiles are 512 units wide and own their left and top edges but not the right and bottom ones:
    // 0 to 512 is one tile, while 511 to 513 touches two. Below zero the numbering goes on with
    // -1. A rectangle that is empty, inverted or not finite has no tiles, which also keeps an
    // endless one from being enumerated.
    for (const auto& c : cases)
        EXPECT_EQ(keysText(_tileKeysForRect(c.rect)), c.tiles) << c.rect;
}

TEST(QtTileKeys, MarginsFollowTheWidestLineAndPadding)
{
    const struct {
        std::vector<MetroLinePtr> lines;
        // In the second row the width comes from the first line and the padding from the second,
        // so the two maxima are taken apart. In both rows the tile margin is maxW + maxP + 4: 8 +
        // 5 + 4 = 17 and 10 + 8 + 4 = 22. Without lines the margins still have a floor.
        TileMargins expected;
    } cases[] = {
        {{}, {8, 5, 17, 31, 42}},
        {{makeLine(1, 0xFF000000, 10, 5), makeLine(2, 0xFF000000, 6, 8)}, {10, 8, 22, 38, 46}},
    };
    for (const auto& c : cases) {
        const TileMargins m = tileMarginsFor(c.lines);
        EXPECT_EQ(m.maxW, c.expected.maxW);
        EXPECT_EQ(m.maxP, c.expected.maxP);
        EXPECT_EQ(m.tile, c.expected.tile);
        EXPECT_EQ(m.index, c.expected.index);
        EXPECT_EQ(m.hideEvict, c.expected.hideEvict);
    }
}

TEST(QtTileKeys, QuadtreeKeysPrintAsLevelColumnRow)
{
    EXPECT_EQ((QtTileKey{3, 4, 2}.text()), "3/4,2");
}

TEST(QtTileRoot, PaperAndContentMakeTheRootSquare)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        bool unbounded;
        int w, h;
        std::vector<Rect> content;
        Rect root;
    } cases[] = {
        {false, 300, 600, {}, Rect(-1500, 0, 4500, 6000)},
        {false, 600, 300, {Rect(0, 0, 1, 1)}, Rect(0, -1500, 6000, 4500)},
        {true, 300, 600, {}, Rect()},
        {true, 0, 0, {Rect(0, 0, 100, 20), Rect(50, 10, 60, 60)}, Rect(-40, -60, 140, 120)},
        {true, 0, 0, {Rect(0, 0, 100, 20), Rect(nan, 0, 1, 1)}, Rect()},
    };
    // With paper the root is a square ten times the longer side, centred on the paper: 300 × 600
    // gives 6000, and x runs from 1500 - 3000 to 1500 + 3000. Content is ignored then. Without
    // paper it is built around the content: the union 0,0 to 100,60 has its centre at 50,30, and
    // its longer side grows by 40 at either end to 180. No content, or a rectangle with NaN, gives
    // an empty root.
    for (const auto& c : cases)
        EXPECT_EQ(computeQtRootRect(c.unbounded, c.w, c.h, c.content), c.root);
}

TEST(QtTileRoot, NativeLevelShowsAtMost1024DevicePixelsPerSquare)
{
    const struct {
        double rootWidth, scale, ratio;
        int level;
    } cases[] = {
        {3000, 1, 1, 2}, {3000, 0.3, 1, 0}, {3000, 1, 2, 3}, {1024, 1, 1, 0}, {6000, 1, 1, 3}, {6000, 100, 1, 6},
        {6000, std::numeric_limits<double>::quiet_NaN(), 1, 0},
    };
    // The level is the number of halvings needed until a square covers at most 1024 device pixels:
    // 3000 → 1500 → 750 takes two, and at ratio 2 the 6000 pixels take three. 1024 itself still
    // fits at level 0. The level stops at 6 however far the zoom goes, and a NaN scale falls back
    // to 0.
    for (const auto& c : cases)
        EXPECT_EQ(qtNativeLevel(Rect(0, 0, c.rootWidth, c.rootWidth), c.scale, c.ratio), c.level) << c.rootWidth << " " << c.scale;
    // Level 2 cuts the root of 6000 into four squares a side of 1500 each, so column 3 starts at
    // -1500 + 3 × 1500 = 3000 and row 1 at 1500.
    EXPECT_EQ(_qtTileWorldRect({2, 3, 1}, Rect(-1500, 0, 4500, 6000)), Rect(3000, 1500, 4500, 3000));
}

TEST(QtTileRoot, SnappedSquaresShareTheirEdges)
{
    const Point offset(0.4, -7.3);
    const double scale = 0.37;
    // The two squares meet at the corner 750,750. Each snaps that corner by itself, and both must
    // get the identical number, or a gap or a double line would show between neighbouring tiles.
    const Rect a = snapRectToDevicePx(Rect(0, 0, 750, 750), offset, scale);
    const Rect b = snapRectToDevicePx(Rect(750, 750, 1500, 1500), offset, scale);
    EXPECT_EQ(a.right, b.left);
    EXPECT_EQ(a.bottom, b.top);
    // Taken back to the screen with the same scale and offset, the snapped edge has to land on a
    // whole device pixel.
    const double screen = a.right * scale + offset.x;
    EXPECT_NEAR(screen, std::round(screen), 1e-9);
}

TEST(QtTileSceneKeys, PartNamesInOrder)
{
    const CanvasPainter painter{CanvasPainterInputs{}};
    // Names and order are spelled out because _v2PartsEqualExcept picks parts by these names. A
    // part that is renamed or lost would otherwise slip by as one that did not change.
    EXPECT_EQ(namesOf(_v2LineSceneKeyPartsNow(painter)),
              (std::vector<std::string>{"pipeline", "lineData", "metroLine", "geom", "drawArc", "drawStraight", "v2Scale",
                                        "v2Lines", "previewDx", "previewDy", "movingNodesFingerprint",
                                        "hiddenSegFingerprint", "hiddenStubFingerprint", "hiddenArcFingerprint", "aaOff"}));
    // The station key repeats much of the line key and adds the stations' own data, the label font
    // settings and the selection.
    EXPECT_EQ(namesOf(_v2StationSceneKeyPartsNow(painter)),
              (std::vector<std::string>{"pipeline", "lineData", "stationData", "stationGeom", "glyphAssets", "glyphLayout",
                                        "metroLine", "geom", "drawArc", "drawStraight", "drawStations", "v2Scale",
                                        "underlayPass", "topPass", "stationLabelFontSize", "stationLabelSubtitleFontSize",
                                        "stationLabelSubtitleFontScale", "stationLabelSubtitleScalesWithLabel",
                                        "stationLabelFontFamily", "previewDx", "previewDy", "selectedStationsFingerprint",
                                        "hiddenSegFingerprint", "hiddenStationFingerprint", "hiddenStubFingerprint",
                                        "hiddenArcFingerprint", "aaOff"}));
    // The object key carries no lineData and no hidden fingerprints, so editing or hiding lines
    // leaves the canvas object pictures valid.
    EXPECT_EQ(namesOf(_v2CanvasObjectSceneKeyPartsNow(painter)),
              (std::vector<std::string>{"pipeline", "canvasObjects", "glyphLayout", "glyphAssets", "imageDecode",
                                        "fontRevision", "capHeightRevision", "v2Scale", "showGrid", "gridZLevel",
                                        "canvasDarkMode", "canvasBackdrop", "canvasGridMinor", "canvasGridMajor",
                                        "canvasGridMajorDot", "canvasBoundary"}));
}

TEST(QtTileSceneKeys, EachInputMovesItsKeys)
{
    using Change = void (*)(CanvasPainterInputs&);
    // The flags say which of the four keys must differ from those of default inputs. A false flag
    // is checked just as strictly, since a key that moves without need throws away pictures that
    // are still right.
    const struct {
        const char* name;
        Change change;
        bool line, station, object, raster;
    } cases[] = {
        {"lineData", [](CanvasPainterInputs& in) { in.lineDataFingerprint = 9; }, true, true, false, true},
        {"stationData", [](CanvasPainterInputs& in) { in.stationDataFingerprint = 9; }, false, true, false, true},
        {"aaOff", [](CanvasPainterInputs& in) { in.disableAntiAliasing = true; }, true, true, false, true},
        {"selected without drag", [](CanvasPainterInputs& in) { in.selectedStationsFingerprint = 9; }, false, false, false, false},
        {"selected while dragged", [](CanvasPainterInputs& in) {
             // The selection enters the station key only together with a drag offset; the row
             // above sets it alone and moves nothing. The line key moves here as well, because the
             // preview offset is one of its parts.
             in.selectedStationsFingerprint = 9;
             in.selectionDragPreviewOffset = Point(1, 0);
         }, true, true, false, true},
        {"canvasObjects", [](CanvasPainterInputs& in) { in.canvasObjectsFingerprint = 9; }, false, false, true, true},
        {"tile borders", [](CanvasPainterInputs& in) { in.showQtTileBorders = true; }, false, false, false, true},
        {"paper", [](CanvasPainterInputs& in) { in.canvasWidth = 7; }, false, false, false, true},
        {"zoom", [](CanvasPainterInputs& in) { in.scale = 3; }, false, false, false, false},
    };
    // Each case changes fresh default inputs, so the changes do not add up from row to row. Tile
    // borders and paper size move the raster key alone, and zoom moves none of the four.
    const CanvasPainter base{CanvasPainterInputs{}};
    for (const auto& c : cases) {
        CanvasPainterInputs in;
        c.change(in);
        const CanvasPainter changed{in};
        EXPECT_EQ(_v2LineSceneKey(changed) != _v2LineSceneKey(base), c.line) << c.name;
        EXPECT_EQ(_v2StationSceneKey(changed) != _v2StationSceneKey(base), c.station) << c.name;
        EXPECT_EQ(_v2CanvasObjectSceneKey(changed) != _v2CanvasObjectSceneKey(base), c.object) << c.name;
        EXPECT_EQ(qtRasterSceneKey(changed) != qtRasterSceneKey(base), c.raster) << c.name;
    }
}

TEST(QtTileSceneKeys, PartsCompareExceptTheExcludedNames)
{
    const SceneKeyParts a{{"x", std::int64_t(1)}, {"geom", std::int64_t(2)}, {"s", std::string("a")}};
    const SceneKeyParts geomMoved{{"x", std::int64_t(1)}, {"geom", std::int64_t(3)}, {"s", std::string("a")}};
    const SceneKeyParts textMoved{{"x", std::int64_t(1)}, {"geom", std::int64_t(2)}, {"s", std::string("b")}};
    const SceneKeyParts shorter{{"x", std::int64_t(1)}, {"geom", std::int64_t(2)}};
    // The same number held as a double instead of an integer counts as a change, because the parts
    // compare type and value.
    const SceneKeyParts typeMoved{{"x", 1.0}, {"geom", std::int64_t(2)}, {"s", std::string("a")}};
    EXPECT_TRUE(_v2PartsEqualExcept(a, geomMoved, {"geom"}));
    EXPECT_FALSE(_v2PartsEqualExcept(a, geomMoved, {}));
    EXPECT_FALSE(_v2PartsEqualExcept(a, textMoved, {"geom"}));
    // Leaving a name out of the comparison does not excuse a missing part: lists of different
    // length are unequal even when the extra part is the excluded one.
    EXPECT_FALSE(_v2PartsEqualExcept(a, shorter, {"s"}));
    EXPECT_FALSE(_v2PartsEqualExcept(a, typeMoved, {"geom"}));
    EXPECT_FALSE(_v2PartsEqualExcept({}, a, {}));

    // b is only in the first set and d only in the second; a and c are in both and drop out.
    EXPECT_EQ(_v2SymDiffStrings(StringSet{"a", "b", "c"}, StringSet{"c", "d", "a"}),
              (std::vector<std::string>{"b", "d"}));
}

TEST_F(QtTileGrid, OccupiedTilesAndIndicesFollowWhatIsShownAndDrawn)
{
    using linetest::arc;
    using linetest::straight;
    linetest::Ends e1;
    e1.id = "s1";
    linetest::Ends eHidden;
    eHidden.id = "hidden";
    linetest::Ends eArc;
    eArc.id = "arc";
    // A straight in tile (0,0), a hidden one far right, an arc in tile (0,2); a hidden station in tile (4,4).
    CanvasPainterInputs in = inputs({straight({100, 100}, {200, 100}, e1), straight({5000, 100}, {5100, 100}, eHidden),
                                     arc({100, 1200}, {200, 1300}, {100, 1300}, true, eArc)},
                                    {makeStation("st", {2300, 2300})});
    // Hiding is done by id, so the records stay in their lists and keep their positions, which are
    // what the indices below refer to.
    in.hiddenSegmentIds = std::make_shared<StringSet>(StringSet{"hidden"});
    in.hiddenStationIds = std::make_shared<StringSet>(StringSet{"st"});
    _refreshV2TileStructures(CanvasPainter(in));
    EXPECT_TRUE(cache.occupied({0, 0}));
    // The hidden segment starts at x 5000, and 5000 / 512 = 9.8 puts it in column 9.
    EXPECT_FALSE(cache.occupied({9, 0})) << "a hidden segment leaves the occupied set";
    EXPECT_TRUE(cache.occupied({4, 4})) << "a hidden station keeps its tile";
    EXPECT_EQ(cache.lineIndexOf({0, 0}), std::vector<int>{0});
    // The entries are positions in the whole segment list: the arc is number 2 although the
    // segment before it is hidden.
    EXPECT_EQ(cache.lineIndexOf({0, 2}), std::vector<int>{2});
    EXPECT_EQ(cache.lineIndexOf({9, 0}), std::vector<int>{});
    // The station at 2300 lies in tile 4, since 2300 / 512 = 4.5. Unlike a hidden segment, a
    // hidden station stays in its index as well as in the occupied set.
    EXPECT_EQ(cache.stationIndexOf({4, 4}), std::vector<int>{0});
    EXPECT_EQ(cache.segmentBounds().size(), 3u) << "hidden segments keep their bounds";

    // No fingerprint changes here, so the refresh has to notice the switch itself.
    in.drawArcSegments = false;
    _refreshV2TileStructures(CanvasPainter(in));
    EXPECT_EQ(cache.lineIndexOf({0, 2}), std::vector<int>{}) << "arcs leave the line index";
    EXPECT_TRUE(cache.occupied({0, 2})) << "and stay occupied";

    // A dragged station is indexed where it is shown.
    in.drawArcSegments = true;
    in.selectedStations = std::make_shared<IndexSet>(IndexSet{0});
    // 1024 units are two tiles, which takes the station from column 4 to column 6. The stored
    // position stays the same; only the preview offset moves it.
    in.selectionDragPreviewOffset = Point(1024, 0);
    _refreshV2TileStructures(CanvasPainter(in));
    EXPECT_EQ(cache.stationIndexOf({6, 4}), std::vector<int>{0});
    EXPECT_EQ(cache.stationIndexOf({4, 4}), std::vector<int>{});
}

TEST_F(QtTileGrid, AnUnchangedFrameRebuildsNothingAndAMovedSegmentMeasuresOnlyItself)
{
    linetest::Ends e;
    CanvasPainterInputs in = inputs({linetest::straight({0, 0}, {100, 0}, e), linetest::straight({600, 0}, {700, 0}, e)});
    _refreshV2TileStructures(CanvasPainter(in));
    // A copy of the counters, to be compared after the second refresh. That one gets a new painter
    // made from the same inputs, so what counts is the content of the inputs and not the painter
    // object.
    const QtTileCounters first = cache.counters();
    _refreshV2TileStructures(CanvasPainter(in));
    EXPECT_EQ(cache.counters().lineIndexBuilds, first.lineIndexBuilds);
    EXPECT_EQ(cache.counters().occupiedBuilds, first.occupiedBuilds);
    EXPECT_EQ(cache.counters().contentBoundsBuilds, first.contentBoundsBuilds);

    // The edit goes into a copy of the list. The first record keeps its pointer, and the earlier
    // list stays as the last frame saw it.
    auto moved = std::make_shared<std::vector<SegmentPtr>>(*in.segments);
    (*moved)[1] = linetest::straight({1600, 0}, {1700, 0}, e);
    in.segments = moved;
    in.lineDataFingerprint = 2;
    _refreshV2TileStructures(CanvasPainter(in));
    // Segment 1 moved from x 600, column 1, to x 1600, column 3. Its entry has to leave the old
    // tile as well as appear in the new one.
    EXPECT_EQ(cache.lineIndexOf({3, 0}), std::vector<int>{1});
    EXPECT_EQ(cache.lineIndexOf({1, 0}), std::vector<int>{});
    // The bounds kept per segment are the bare geometry; the margins are added when tiles are
    // looked up.
    EXPECT_EQ(cache.segmentBounds()[1], Rect(1600, 0, 1700, 0));
}

TEST_F(QtTileGrid, AnEditOfAFewSegmentsMovesTheirIndexEntriesAsAFreshBuildWould)
{
    // The two ends differ in their metro line, for the case that moves a segment from one line to
    // another without moving it on the map.
    linetest::Ends one, two;
    two.line = 2;
    const std::vector<SegmentPtr> base{linetest::straight({0, 0}, {100, 0}, one),
        linetest::straight({600, 0}, {700, 0}, one), linetest::straight({0, 600}, {1100, 600}, two),
        linetest::straight({1200, 1200}, {1300, 1300}, one)};
    using Edit = std::function<void(std::vector<SegmentPtr>&)>;
    const struct {
        const char* name;
        Edit edit;
        bool updated; // whether the index moved only the changed entries
    } cases[] = {
        {"moved to another tile", [&](auto& l) { l[1] = linetest::straight({1600, 0}, {1700, 0}, one); }, true},
        {"onto another line", [&](auto& l) { l[0] = linetest::straight({0, 0}, {100, 0}, two); }, true},
        {"shortened out of two tiles",
         [&](auto& l) { l[2] = linetest::straight({0, 600}, {100, 600}, two); }, true},
        {"grown into new tiles",
         [&](auto& l) { l[3] = linetest::straight({1200, 1200}, {2900, 2900}, one); }, true},
        {"emptied", [&](auto& l) { l[1] = nullptr; }, true},
        {"swapped", [&](auto& l) { std::swap(l[0], l[3]); }, true},
        {"one more", [&](auto& l) { l.push_back(linetest::straight({0, 2000}, {50, 2000}, one)); }, false},
    };
    // Covers tiles -2 to 7 in both directions, x and y from -1024 to 4096, which holds the base
    // segments as well as the edited ones; the farthest ends at 2900.
    const auto snapshot = [&] {
        std::vector<std::vector<int>> out;
        for (int y = -2; y < 8; ++y) {
            for (int x = -2; x < 8; ++x)
                out.push_back(cache.lineIndexOf({x, y}));
        }
        return out;
    };
    // Each case builds the base, applies the edit to the filled cache, and then compares the
    // result with a build of the same edited map from an empty cache. The fresh build serves as
    // the reference, so no expected lists are written out.
    for (const auto& c : cases) {
        CanvasPainter::clearV2TileCache("test");
        CanvasPainterInputs in = inputs(base);
        in.lineDataFingerprint = 1;
        _refreshV2TileStructures(CanvasPainter(in));
        auto edited = std::make_shared<std::vector<SegmentPtr>>(base);
        c.edit(*edited);
        in.segments = edited;
        in.lineDataFingerprint = 2;
        // Read after the first build, so the difference is what the edit alone caused. Appending a
        // segment changes the list's length and leads to a full build, hence no update.
        const std::int64_t updates = cache.counters().lineIndexUpdates;
        _refreshV2TileStructures(CanvasPainter(in));
        EXPECT_EQ(cache.counters().lineIndexUpdates - updates, c.updated ? 1 : 0) << c.name;
        // The bounds kept per record follow the records to their places.
        ASSERT_EQ(cache.segmentBounds().size(), edited->size()) << c.name;
        // An emptied record keeps its slot with an empty rectangle; otherwise the bounds of the
        // records after it would belong to the wrong segments.
        for (std::size_t i = 0; i < edited->size(); ++i)
            EXPECT_EQ(cache.segmentBounds()[i], (*edited)[i] ? segmentDrawnBounds(*(*edited)[i]) : Rect()) << c.name;
        const auto followed = snapshot();
        CanvasPainter::clearV2TileCache("test");
        _refreshV2TileStructures(CanvasPainter(in));
        EXPECT_EQ(followed, snapshot()) << c.name;
    }
}

// A map large enough to be measured and grouped in slices side by side gets the bounds and the per-tile
// groups one thread makes, in the same order.
TEST_F(QtTileGrid, ALargeMapsBoundsAndLineIndexMadeSideBySideAreTheOnesMadeOneByOne)
{
    // A fixed seed makes the same map on each run, so a failure can be repeated.
    std::mt19937 random(7);
    const auto coordinate = [&] { return std::uniform_real_distribution<double>(-3000, 20000)(random); };
    std::vector<SegmentPtr> segments;
    for (int i = 0; i < 9000; ++i) {
        linetest::Ends e;
        // Three metro lines and two z values spread the segments over six groups, enough for a
        // wrong order of groups or entries to show.
        e.line = 1 + i % 3;
        e.z = i % 2;
        const Point a(coordinate(), coordinate());
        const Point b = a + Point(coordinate() / 20, coordinate() / 30);
        segments.push_back(i % 7 == 0 ? linetest::arc(a, b, Point(a.x, b.y), i % 2 == 0, e) : linetest::straight(a, b, e));
    }
    // One empty record among the rest: its slot has to stay, with an empty rectangle, and it must
    // appear in no tile.
    segments[10] = nullptr;
    const CanvasPainterInputs in = inputs(segments);
    _refreshV2TileStructures(CanvasPainter(in));
    const QtTileCache::State& s = cache.state();
    const double margin = tileMarginsFor(*in.metroLines).index;
    ASSERT_EQ(s.segmentBounds.size(), segments.size());
    // The expected lists are made by one plain loop over the segments, so the positions in each
    // tile rise. Slices that were joined in another order would differ here.
    std::map<std::pair<int, int>, std::vector<int>> lists;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Rect r = segments[i] ? segmentDrawnBounds(*segments[i]) : Rect();
        ASSERT_EQ(s.segmentBounds[i], r) << i;
        if (segments[i]) {
            for (const V2TileKey k : _tileKeysForRect(Rect(r.left - margin, r.top - margin, r.right + margin, r.bottom + margin)))
                lists[{k.x, k.y}].push_back(static_cast<int>(i));
        }
    }
    // Equal counts together with the lookups below mean the same set of tiles, with none left over
    // in the cache.
    ASSERT_EQ(s.lineIndices.size(), lists.size());
    // Turns the groups into a plain list of line, z and positions in the order they are walked, so
    // the comparison covers the order of the groups too.
    const auto flat = [](const SegmentsByLineZ& groups) {
        std::vector<std::tuple<std::int64_t, std::int64_t, std::vector<int>>> out;
        for (const auto& [key, list] : groups)
            out.emplace_back(key.lineId, key.z, list);
        return out;
    };
    for (const auto& [xy, list] : lists) {
        const auto found = s.lineIndices.find(V2TileKey{xy.first, xy.second});
        ASSERT_NE(found, s.lineIndices.end());
        EXPECT_EQ(flat(found->second), flat(groupSegmentsByLineZ(segments, list, nullptr)));
    }
    // The occupied tiles, made beside the index: those the segments reach with their width and the margin.
    const TileMargins m = tileMarginsFor(*in.metroLines);
    std::map<std::pair<int, int>, int> occupied;
    for (const SegmentPtr& segment : segments) {
        if (!segment)
            continue;
        const Rect r = segmentDrawnBounds(*segment);
        // The occupied set reaches farther out than the bare tile margin: the widest line is added
        // on top.
        const double d = m.maxW + m.tile;
        for (const V2TileKey k : _tileKeysForRect(Rect(r.left - d, r.top - d, r.right + d, r.bottom + d)))
            ++occupied[{k.x, k.y}];
    }
    // As above, the count rules out extra tiles and the loop rules out missing ones.
    EXPECT_EQ(cache.occupiedCount(), occupied.size());
    for (const auto& [xy, count] : occupied)
        EXPECT_TRUE(cache.occupied(V2TileKey{xy.first, xy.second})) << xy.first << "," << xy.second;
}

// Chains of random edits, each followed by the occupied tiles and the station index, end where a build from
// nothing ends; edits of more records than a follow is worth, or of a list's length, are built anew.
TEST_F(QtTileGrid, OccupiedTilesAndTheStationIndexFollowRandomEditsAsAFreshBuildWould)
{
    std::mt19937 random(45);
    const auto coordinate = [&] { return std::uniform_real_distribution<double>(-700, 3300)(random); };
    const auto point = [&] { return Point(coordinate(), coordinate()); };
    // A random position in a list of n entries. The distribution includes its upper end, hence n -
    // 1, and n must not be 0.
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    // Makes a new segment at a random place under the id that belongs to position i, so a replaced
    // record looks like the same segment after a move.
    const auto segmentNamed = [&](std::size_t i) {
        linetest::Ends e;
        e.id = "s" + std::to_string(i);
        const Point a = point();
        return linetest::straight(a, a + Point(coordinate() / 4, coordinate() / 8), e);
    };
    const auto stationNamed = [&](std::size_t i) { return makeStation("st" + std::to_string(i), point()); };
    std::vector<SegmentPtr> segments;
    for (std::size_t i = 0; i < 40; ++i)
        segments.push_back(segmentNamed(i));
    std::vector<StationDataPtr> stations;
    for (std::size_t i = 0; i < 100; ++i)
        stations.push_back(stationNamed(i));

    // The lists as they stand after the edits so far. Each step changes them further, so a slip
    // made early in the chain is carried on to the final comparison.
    struct Lists {
        std::vector<SegmentPtr> segments;
        std::vector<StationDataPtr> stations;
    };
    using Edit = std::function<void(Lists&, CanvasPainterInputs&)>;
    const struct {
        const char* name;
        Edit edit;
        // Whether the occupied tiles and the station index are expected to be carried over from
        // the previous frame or built from nothing. The two are decided apart: one more segment
        // rebuilds the occupied tiles but leaves the station index followed.
        bool occupiedFollowed;
        bool indexFollowed;
    } cases[] = {
        {"segments moved", [&](Lists& l, CanvasPainterInputs&) {
             for (int k = 0; k < 3; ++k) {
                 const std::size_t i = below(l.segments.size());
                 l.segments[i] = segmentNamed(i);
             }
         }, true, true},
        {"stations moved", [&](Lists& l, CanvasPainterInputs&) {
             for (int k = 0; k < 3; ++k) {
                 const std::size_t i = below(l.stations.size());
                 l.stations[i] = stationNamed(i);
             }
         }, true, true},
        {"records emptied and filled", [&](Lists& l, CanvasPainterInputs&) {
             const std::size_t i = below(l.segments.size()), j = below(l.stations.size());
             // An emptied record is filled again when it is drawn a second time, so the chain
             // passes through both directions.
             l.segments[i] = l.segments[i] ? nullptr : segmentNamed(i);
             l.stations[j] = l.stations[j] ? nullptr : stationNamed(j);
         }, true, true},
        {"records swapped", [&](Lists& l, CanvasPainterInputs&) {
             std::swap(l.segments[below(l.segments.size())], l.segments[below(l.segments.size())]);
             std::swap(l.stations[below(l.stations.size())], l.stations[below(l.stations.size())]);
         }, true, true},
        {"segments hidden and shown", [&](Lists&, CanvasPainterInputs& in) {
             // Works on a copy and puts in a new set with a new fingerprint, so the set that the
             // previous frame was given stays as it was.
             StringSet hidden = *in.hiddenSegmentIds;
             const std::string id = "s" + std::to_string(below(40));
             if (!hidden.erase(id))
                 hidden.insert(id);
             in.hiddenSegmentIds = std::make_shared<StringSet>(std::move(hidden));
             ++in.hiddenSegmentIdsFingerprint;
         }, true, true},
        {"stations dragged", [&](Lists&, CanvasPainterInputs& in) {
             // Both draws may hit the same station, and then the set holds just one. About one
             // step in three has no offset, which puts the earlier dragged stations back to rest.
             const int one = static_cast<int>(below(100)), two = static_cast<int>(below(100));
             in.selectedStations = std::make_shared<IndexSet>(IndexSet{one, two});
             in.selectionDragPreviewOffset = below(3) == 0 ? Point() : Point(coordinate() / 3, coordinate() / 3);
         }, true, true},
        {"every station moved", [&](Lists& l, CanvasPainterInputs&) {
             for (std::size_t i = 0; i < l.stations.size(); ++i)
                 l.stations[i] = stationNamed(i);
         }, false, false},
        {"one more segment",
         [&](Lists& l, CanvasPainterInputs&) { l.segments.push_back(segmentNamed(l.segments.size())); }, false, true},
    };
    // Takes the occupied flag and the stations of tiles -3 to 9. The total count goes along, so an
    // occupied tile left behind outside that window would be seen as well.
    const auto snapshot = [&] {
        std::vector<std::pair<bool, std::vector<int>>> out;
        for (int y = -3; y < 10; ++y) {
            for (int x = -3; x < 10; ++x)
                out.emplace_back(cache.occupied({x, y}), cache.stationIndexOf({x, y}));
        }
        return std::make_pair(cache.occupiedCount(), out);
    };
    // The content bounds too, which an edit at rest renews only for the records it replaced.
    const auto bounds = [&] {
        // Bounds alone do not tell where a dragged station is shown, so its shift is compared
        // along with its corner, and so is whether its bounds are exact.
        const QtTileCache::State& s = cache.state();
        std::vector<std::pair<Point, Point>> shifted;
        for (std::size_t i = 0; i < s.stationBounds.size(); ++i)
            shifted.emplace_back(s.stationBounds[i].topLeft(), s.stationBoundsShift[i]);
        return std::make_tuple(s.segmentBounds, shifted, s.stationBoundsExact, s.stationBounds.size());
    };
    for (const auto& c : cases) {
        CanvasPainter::clearV2TileCache("test");
        Lists lists{segments, stations};
        CanvasPainterInputs in = inputs(lists.segments, lists.stations);
        _refreshV2TileStructures(CanvasPainter(in));
        const QtTileCounters start = cache.counters();
        constexpr int kSteps = 12;
        for (int step = 1; step <= kSteps; ++step) {
            c.edit(lists, in);
            // New vectors at each step, while the records that were not edited keep their
            // pointers.
            in.segments = std::make_shared<std::vector<SegmentPtr>>(lists.segments);
            in.stations = std::make_shared<std::vector<StationDataPtr>>(lists.stations);
            // Both fingerprints change at each step, even if the edit touched one list or neither,
            // so finding out what really changed is left to the refresh.
            in.lineDataFingerprint = in.stationGeometryFingerprint = step;
            _refreshV2TileStructures(CanvasPainter(in));
        }
        // occupiedBuilds goes up by one per step in either case, while occupiedUpdates counts just
        // the steps that were followed. The difference between the two is the builds from nothing.
        EXPECT_EQ(cache.counters().occupiedBuilds - start.occupiedBuilds, kSteps) << c.name;
        EXPECT_EQ(cache.counters().occupiedUpdates - start.occupiedUpdates, c.occupiedFollowed ? kSteps : 0) << c.name;
        EXPECT_EQ(cache.counters().stationIndexUpdates - start.stationIndexUpdates, c.indexFollowed ? kSteps : 0)
            << c.name;
        const auto followed = snapshot();
        const auto followedBounds = bounds();
        // The reference: the same final inputs, built from an empty cache.
        CanvasPainter::clearV2TileCache("test");
        _refreshV2TileStructures(CanvasPainter(in));
        EXPECT_EQ(followed, snapshot()) << c.name;
        EXPECT_TRUE(followedBounds == bounds()) << c.name;
    }
}

// The pictures a hide or an edit evicts are those of the tiles its rectangles meet: overlapping with some
// area, or, a rectangle of no width or height, lying inside a tile rather than on its edge.
TEST_F(QtTileGrid, EvictedPicturesAreThoseOfTheTilesTheRectanglesMeet)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::vector<Rect> rects;
    } cases[] = {
        {"inside one tile", {Rect(600, 600, 700, 700)}},
        {"across four tiles", {Rect(500, 500, 530, 530)}},
        {"ending on tile edges", {Rect(512, 0, 1024, 512)}},
        {"a point inside a tile", {Rect(700, 700, 700, 700)}},
        {"a point on a corner", {Rect(1024, 1024, 1024, 1024)}},
        {"a line along an edge", {Rect(512, 100, 512, 900)}},
        {"overlapping rectangles", {Rect(-10, -10, 10, 10), Rect(0, 0, 600, 20), Rect(5000, 5000, 5100, 5100)}},
        {"reaching past every picture", {Rect(-1e6, -1e6, 1e6, 1e6)}},
        {"without end", {Rect(100, 100, inf, 200)}},
        {"not a number", {Rect(std::numeric_limits<double>::quiet_NaN(), 0, 10, 10), Rect(0, 0, 10, 10)}},
    };
    linetest::Ends e;
    const CanvasPainterInputs in = inputs({linetest::straight({0, 0}, {100, 0}, e)});
    for (const auto& c : cases) {
        CanvasPainter::clearV2TileCache("test");
        _refreshV2TileStructures(CanvasPainter(in));
        QtTileCache::State& s = cache.state();
        // The pictures that should survive, collected row by row, because the texts compared below
        // depend on the order.
        std::vector<V2TileKey> expected;
        for (int y = -2; y < 4; ++y) {
            for (int x = -2; x < 4; ++x) {
                const V2TileKey key{x, y};
                // Empty pictures will do, since the test looks at which keys are left.
                s.map(TilePictureSlice::lines).insert(key, nullptr);
                s.map(TilePictureSlice::foreground).insert(key, nullptr);
                const Rect t = v2TileRect(key);
                const bool met = std::any_of(c.rects.begin(), c.rects.end(), [&](const Rect& r) {
                    // Strict comparisons keep a shared edge from counting: a rectangle ending at
                    // 1024 does not meet the tile starting there. A point at 700,700 still meets
                    // the tile from 512 to 1024, as it lies inside on both axes. With NaN the
                    // comparisons are false, so that rectangle meets nothing and the other one in
                    // its row still does its work.
                    return t.left < r.right && r.left < t.right && t.top < r.bottom && r.top < t.bottom;
                });
                if (!met)
                    expected.push_back(key);
            }
        }
        // The rectangles are left for the next refresh, which evicts the pictures they meet in
        // both slices.
        s.pendingHideEvictRects = c.rects;
        _refreshV2TileStructures(CanvasPainter(in));
        EXPECT_EQ(keysText(cache.pictureKeys(TilePictureSlice::lines)), keysText(expected)) << c.name;
        EXPECT_EQ(keysText(cache.pictureKeys(TilePictureSlice::foreground)), keysText(expected)) << c.name;
    }
}

// With the station pass installed, labels are measured by a range told from their characters and laid out
// only where the range leaves their tiles in question: stations still reach exactly the tiles their laid-out
// bounds reach, for labels ending anywhere about a tile edge, dragged or not, and an unbounded map's root is
// the one the laid-out bounds make.
TEST_F(QtTileGrid, StationsReachTheTilesTheirLaidOutLabelsReach)
{
    // Installs the program's painter hooks for the length of this test, which the label bounds
    // below depend on.
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    const struct {
        const char* title;
        const char* subtitle;
        Point anchor;
        double angle;
        double rotation;
    } kinds[] = {
        {"Wokingham Park", "", {0, 0.5}, 90, 0},
        {"Bank", "Interchange", {1, 0.5}, -90, 0},
        {"Upper Street", "", {0.5, 1}, 0, 0},
        {"Long Lane and Ride", "", {0, 0.5}, 45, -30},
        {"Top\\nBottom", "Sub", {0.5, 0}, 180, 90},
    };
    // Each kind swept diagonally across the edges at x 1024 and y 1024, 2.5 units a step; the long sweep
    // makes a list long enough to be measured and laid out side by side.
    for (const int steps : {260, 900}) {
        SCOPED_TRACE(steps);
        // Five kinds make 1300 stations in the short sweep and 4500 in the long one, and each
        // length starts from an empty cache.
        CanvasPainter::clearV2TileCache("test");
        std::vector<StationDataPtr> stations;
        for (const auto& kind : kinds) {
            for (int j = 0; j < steps; ++j) {
                auto station = std::make_shared<StationData>();
                station->id = "s" + std::to_string(stations.size());
                // The short sweep ends at 700 + 2.5 × 259 = 1347.5 and the long one at 2947.5, so
                // both cross the tile edge at 1024.
                station->position = Point(700 + 2.5 * j, 700 + 2.5 * j);
                station->lineIds = {1};
                // With this off, the title set on the next line is what the label shows, not the
                // station's name.
                station->titleFollowsName = false;
                station->title = kind.title;
                station->subtitle = kind.subtitle;
                station->labelAnchor = kind.anchor;
                station->labelAngle = kind.angle;
                station->labelRotation = kind.rotation;
                stations.push_back(station);
            }
        }
        linetest::Ends e;
        CanvasPainterInputs in = inputs({linetest::straight({1000, 1000}, {1100, 1000}, e)}, stations);
        const double margin = tileMarginsFor(*in.metroLines).tile;
        const Point drag(7.5, -3);
        for (const bool dragging : {false, true}) {
            SCOPED_TRACE(dragging ? "dragged" : "at rest");
            // Every third station is selected, so moved and resting ones lie side by side. The
            // cache is not cleared between the two passes, which makes the drag a change on top of
            // the resting frame.
            IndexSet selected;
            for (int i = 0; i < static_cast<int>(stations.size()); i += 3)
                selected.insert(i);
            in.selectedStations = std::make_shared<IndexSet>(dragging ? selected : IndexSet{});
            in.selectionDragPreviewOffset = dragging ? drag : Point();
            const CanvasPainter painter(in);
            _refreshV2TileStructures(painter);

            std::map<std::pair<int, int>, std::vector<int>> expected;
            const double maxW = tileMarginsFor(*in.metroLines).maxW;
            const Rect segment = cache.segmentBounds().at(0);
            // The expected content starts with the segment grown by the widest line, and the loop
            // below extends it by each station's laid-out bounds.
            Rect content(segment.left - maxW, segment.top - maxW, segment.right + maxW, segment.bottom + maxW);
            for (std::size_t i = 0; i < stations.size(); ++i) {
                // Laid out in full for each station: this is the reference the cheaper ranges in
                // the cache have to agree with.
                Rect exact = _stationLabelAndRingBoundsWorld(*stations[i], *in.metroLines, {});
                if (dragging && selected.contains(static_cast<int>(i)))
                    exact = Rect(exact.left + drag.x, exact.top + drag.y, exact.right + drag.x, exact.bottom + drag.y);
                for (const V2TileKey& k : _tileKeysForRect(Rect(exact.left - margin, exact.top - margin,
                                                                exact.right + margin, exact.bottom + margin)))
                    expected[{k.x, k.y}].push_back(static_cast<int>(i));
                content = Rect(std::min(content.left, exact.left), std::min(content.top, exact.top),
                               std::max(content.right, exact.right), std::max(content.bottom, exact.bottom));
            }
            for (int y = -1; y < 6; ++y) {
                for (int x = -1; x < 6; ++x) {
                    const auto found = expected.find({x, y});
                    const std::vector<int> want = found == expected.end() ? std::vector<int>{} : found->second;
                    EXPECT_EQ(cache.stationIndexOf({x, y}), want) << x << "," << y;
                    // The segment starts at 1000,1000, in tile 1,1, so that tile is occupied
                    // whatever the stations reach.
                    EXPECT_EQ(cache.occupied({x, y}), found != expected.end() || (x == 1 && y == 1)) << x << "," << y;
                }
            }
            // Both ways were taken: most stations by their range, those whose range straddles an edge laid out.
            const QtTileCache::State& state = cache.state();
            const auto ranged = std::count(state.stationBoundsExact.begin(), state.stationBoundsExact.end(), 0);
            // Without these two checks the test could pass with each label laid out, or with none,
            // and would say nothing about the choice between them.
            EXPECT_GT(ranged, static_cast<std::ptrdiff_t>(stations.size() / 2));
            EXPECT_LT(ranged, static_cast<std::ptrdiff_t>(stations.size()));

            // The root comes from the outermost bounds, so a range's upper bound must not slip
            // into it where the laid-out label ends earlier.
            EXPECT_EQ(_computeQtRootRect(painter), computeQtRootRect(true, 0, 0, {content}));
        }
    }
}

// An edit redraws the stations its rectangles reach by their laid-out bounds, not by the upper bounds the
// index holds: a row of labels ending about a moved segment, some of them only by their upper bounds.
TEST_F(QtTileGrid, AnEditRedrawsTheStationsItsRectanglesReachByTheirLaidOutBounds)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    linetest::Ends far, moving;
    far.id = "far";
    moving.id = "moving";
    std::vector<StationDataPtr> stations;
    for (int j = 0; j < 80; ++j) {
        auto station = std::make_shared<StationData>();
        station->id = "s" + std::to_string(j);
        // The stations stand from x -400 to -5 in steps of 5 and have the same title, so their
        // labels end 5 units apart on the way to the segment at x 300.
        station->position = Point(-400 + 5.0 * j, 500);
        station->lineIds = {1};
        station->titleFollowsName = false;
        station->title = "Wokingham Park and Ride Interchange";
        stations.push_back(station);
    }
    CanvasPainterInputs in = inputs({linetest::straight({0, 3000}, {100, 3000}, far),
                                     linetest::straight({300, 450}, {300, 550}, moving)},
                                    stations);
    // This stores the scene that the edit is later compared with; the refresh after it fills the
    // bounds and the station index used to find the stations.
    _applyQtRasterInvalidation(CanvasPainter(in));
    _refreshV2TileStructures(CanvasPainter(in));

    CanvasPainterInputs edited = in;
    // The far segment keeps its pointer and the station list is shared with the first inputs, so
    // the moved segment is the one record that differs.
    edited.segments = std::make_shared<std::vector<SegmentPtr>>(
        std::vector<SegmentPtr>{(*in.segments)[0], linetest::straight({305, 450}, {305, 550}, moving)});
    edited.lineDataFingerprint = 2;
    edited.geometryFingerprint = 2;
    const double inflate = tileMarginsFor(*in.metroLines).hideEvict;
    const auto rects = _v2ComputeEditEvictRects(CanvasPainter(edited), inflate);
    ASSERT_TRUE(rects.has_value());
    ASSERT_GE(rects->size(), 2u);
    // The moved segment before and after, then the stations.
    const auto meetsSegment = [&](const Rect& r) {
        for (std::size_t k = 0; k < 2; ++k) {
            const Rect& m = (*rects)[k];
            if (r.left < m.right && m.left < r.right && r.top < m.bottom && m.top < r.bottom)
                return true;
        }
        return false;
    };
    std::vector<Rect> expected;
    int onlyByUpperBounds = 0;
    for (const StationDataPtr& station : stations) {
        const Rect exact = _stationLabelAndRingBoundsWorld(*station, *in.metroLines, {});
        const auto range = _stationLabelAndRingBoundsRange(*station, *in.metroLines);
        ASSERT_TRUE(range.has_value());
        // Tested with the bare laid-out bounds; the margin is added only to the rectangle that is
        // then expected. Stations that reach the segment by their upper bounds alone are counted,
        // not expected.
        if (meetsSegment(exact))
            expected.push_back(Rect(exact.left - inflate, exact.top - inflate, exact.right + inflate, exact.bottom + inflate));
        else if (meetsSegment(range->upper))
            ++onlyByUpperBounds;
    }
    // At least one such station is needed, or a result built from the upper bounds would pass just
    // as well.
    EXPECT_GT(onlyByUpperBounds, 0) << "the row reaches the segment by its upper bounds alone nowhere";
    EXPECT_FALSE(expected.empty());
    // The stations follow after the two segment rectangles, in list order.
    EXPECT_EQ(std::vector<Rect>(rects->begin() + 2, rects->end()), expected);
}

TEST_F(QtTileGrid, HideEvictRectanglesNeedABaselineAndOnlyHiddenChanges)
{
    linetest::Ends e;
    e.id = "a";
    CanvasPainterInputs in = inputs({linetest::straight({10, 300}, {2240, 300}, e)}, {makeStation("st", {100, 900})});
    const CanvasPainter before(in);
    // The scene key parts from before the change. They are passed in again below as the old state
    // that the hide is compared with.
    const SceneKeyParts lines0 = _v2LineSceneKeyPartsNow(before), stations0 = _v2StationSceneKeyPartsNow(before);
    // There is no stored scene yet to tell which ids were hidden before, so there is no answer,
    // which is different from an empty list.
    EXPECT_FALSE(_v2ComputeHideEvictRects(before, lines0, stations0, lines0, stations0, 42)) << "no baseline yet";
    // A raster invalidation stores the baseline.
    _applyQtRasterInvalidation(before);

    // The set and its fingerprint change together: the key parts carry the fingerprint, while the
    // set says which records to look for.
    in.hiddenSegmentIds = std::make_shared<StringSet>(StringSet{"a"});
    in.hiddenSegmentIdsFingerprint = 5;
    in.hiddenStationIds = std::make_shared<StringSet>(StringSet{"st"});
    in.hiddenStationIdsFingerprint = 6;
    const CanvasPainter hidden(in);
    const auto rects = _v2ComputeHideEvictRects(hidden, _v2LineSceneKeyPartsNow(hidden),
                                                _v2StationSceneKeyPartsNow(hidden), lines0, stations0, 42);
    ASSERT_TRUE(rects);
    ASSERT_EQ(rects->size(), 2u);
    // The segment's bounds grown by the 42 passed in, on all four sides. Segments come before
    // stations.
    EXPECT_EQ((*rects)[0], Rect(10 - 42, 300 - 42, 2240 + 42, 300 + 42));
    EXPECT_EQ((*rects)[1], Rect(100 - 42, 900 - 42, 100 + 42, 900 + 42)) << "the station at its stored place";

    // The hidden sets are as before, but lineData now differs too. Rectangles around the hidden
    // records alone would miss what the edit changed.
    in.lineDataFingerprint = 77;
    const CanvasPainter edited(in);
    EXPECT_FALSE(_v2ComputeHideEvictRects(edited, _v2LineSceneKeyPartsNow(edited), _v2StationSceneKeyPartsNow(edited),
                                          lines0, stations0, 42))
        << "a toggle that comes with an edit is not a toggle only";
}

TEST_F(QtTileGrid, CanvasObjectsOccupyTheirTilesGrownByTheMargin)
{
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->id = "b";
    box->position = Point(600, 600);
    box->width = 100;
    box->height = 100;
    // With the anchor at 0,0 the position is the box's top left corner, so it covers 600 to 700 on
    // both axes. Even grown by the margin it stays within tile 1,1, which runs from 512 to 1024.
    box->anchorX = 0;
    box->anchorY = 0;
    CanvasPainterInputs in = inputs({});
    in.canvasObjects = std::make_shared<std::vector<CanvasObjectPtr>>(std::vector<CanvasObjectPtr>{box});
    _refreshV2TileStructures(CanvasPainter(in));
    EXPECT_EQ(cache.occupiedCount(), 1u);
    EXPECT_EQ(cache.objectIndexOf({1, 1}), std::vector<int>{0});
    // The right edge is at 910 + 100 = 1010, short of 1024, and 1010 + 19 = 1029 is past it.
    box->position = Point(910, 600); // reaches tile (2,1) only through the margin M = 19
    // The box was moved in place, so the list and its pointers are the same as before, and the new
    // fingerprint is what tells the refresh about the move.
    in.canvasObjectsFingerprint = 3;
    _refreshV2TileStructures(CanvasPainter(in));
    EXPECT_EQ(cache.objectIndexOf({2, 1}), std::vector<int>{0});
}

} // namespace
