// The picture tiles and the raster quadtree of the static layer, painted through the frame: which squares
// draw from images, ancestors or pictures, the build budget, invalidation, failures, the memory bound, and
// tiles against the direct path pixel for pixel.

#include "core/debug_log.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/debug/render_probe.h"
#include "rendering/lines/line_fixtures.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/tiles/qt_tiles.h"

#include <gtest/gtest.h>

#include <QDir>

#include <functional>

#include <chrono>
#include <iostream>
#include <thread>

using namespace vel;
using namespace vel::testing;

namespace {

SegmentPtr line(std::string id, Point a, Point b, std::int64_t lineId = 1, std::int64_t z = 0)
{
    linetest::Ends e;
    e.id = std::move(id);
    e.line = lineId;
    e.z = z;
    return linetest::straight(a, b, e);
}

class QtTiles : public PainterTest {
protected:
    QtTileCache& cache = QtTileCache::instance();
    RenderDebugProbe& probe = RenderDebugProbe::instance();

    void SetUp() override
    {
        PainterTest::SetUp();
        probe.setEnabled(true);
    }
    void TearDown() override
    {
        probe.setEnabled(false);
        PainterTest::TearDown();
    }

    // The budget fixture: a bounded paper of 300 × 600 cells at scale 1, a 2250 × 1125 view at offset 0
    // (level 3, six squares), straights at y 300 and y 1000.
    CanvasPainterInputs budgetInputs()
    {
        CanvasPainterInputs in;
        in.segments = std::make_shared<std::vector<SegmentPtr>>(
            std::vector<SegmentPtr>{line("upper", {10, 300}, {2240, 300}), line("lower", {10, 1000}, {2240, 1000})});
        in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector<MetroLinePtr>{makeLine(1, 0xFF2266AA)});
        in.canvasWidth = 300;
        in.canvasHeight = 600;
        in.renderPass = CanvasRenderPass::staticLayer;
        in.showWatermark = false;
        in.lineDataFingerprint = 1;
        return in;
    }

    // Bounded 160 × 160 cells at scale 1.28: raster squares show 1:1, so tiles and the direct path agree
    // pixel for pixel on a 2048 × 2048 image.
    static CanvasPainterInputs oneToOneInputs(const std::vector<SegmentPtr>& segments,
                                              const std::vector<MetroLinePtr>& lines)
    {
        CanvasPainterInputs in;
        in.segments = std::make_shared<std::vector<SegmentPtr>>(segments);
        in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(lines);
        in.cornerRadii = std::make_shared<CornerRadiusMap>(buildEffectiveCornerRadii(segments));
        in.canvasWidth = 160;
        in.canvasHeight = 160;
        in.scale = 1.28;
        in.showGrid = false;
        in.showWatermark = false;
        in.renderPass = CanvasRenderPass::staticLayer;
        return in;
    }

    // Lines of every style and a translucent one, crossing and turning through a dozen grid tiles, with a
    // labelled station (halo strokes, glyph runs, cuts in layers) at every crossing; a view at a scale and
    // offset that put no edge on whole pixels. An 1800 × 1400 view shows it from the tiles' pictures.
    static CanvasPainterInputs crossingsScene()
    {
        std::vector<MetroLinePtr> lines;
        const std::pair<std::uint32_t, LineStyle> kinds[] = {{0x80E03030, LineStyle::single}, {0xFF2266AA, LineStyle::doubleTrack},
                                                             {0xFF22AA66, LineStyle::road}, {0xFF8844AA, LineStyle::dashed}};
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            MetroLine::Changes change;
            change.style = kinds[k].second;
            lines.push_back(makeLine(static_cast<std::int64_t>(k + 1), kinds[k].first, 10, 5)->copyWith(change));
        }
        std::vector<SegmentPtr> segments;
        std::vector<StationDataPtr> stations;
        for (int i = 0; i < 6; ++i) {
            const std::int64_t id = i % 4 + 1;
            const double y = 130 + 260 * i, x = 170 + 300 * i;
            segments.push_back(line("h" + std::to_string(i), {40, y}, {1960, y + 90}, id, i % 2));
            segments.push_back(line("v" + std::to_string(i), {x, 30}, {x + 120, 1560}, (i + 1) % 4 + 1));
            for (int j = 0; j < 6; ++j) {
                StationDataPtr s = makeStation("s" + std::to_string(i) + "-" + std::to_string(j),
                                               {170 + 300 * j + 13.0 * i, 130 + 260 * i + 15.0 * j}, {id});
                auto labelled = std::make_shared<StationData>(*s);
                labelled->name = "Station " + std::to_string(6 * i + j);
                labelled->labelAnchor = Point((i + j) % 3 / 2.0, 0.5);
                stations.push_back(labelled);
            }
        }
        CanvasPainterInputs in;
        in.segments = std::make_shared<std::vector<SegmentPtr>>(segments);
        in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(lines);
        in.cornerRadii = std::make_shared<CornerRadiusMap>(buildEffectiveCornerRadii(segments));
        in.stations = std::make_shared<std::vector<StationDataPtr>>(stations);
        in.renderPass = CanvasRenderPass::staticLayer;
        in.showWatermark = false;
        in.lineDataFingerprint = 1;
        in.canvasUnbounded = true;
        in.scale = 0.93;
        in.offset = Point(-31.37, -22.61);
        return in;
    }

    QImage paint(const CanvasPainterInputs& in, QSize size = QSize(2250, 1125)) { return paintImage(in, size); }
    void drain() { painterEnvironment().uiTasks().drain(); }
    std::int64_t fromImages() const { return probe.snapshot().tilesFromImages; }
};

TEST_F(QtTiles, SquaresFillTwoBuildsPerFrameThenThePrefetchTakesLevelsZeroAndOne)
{
    const CanvasPainterInputs in = budgetInputs();
    std::vector<std::int64_t> seen;
    for (int i = 0; i < 4; ++i) {
        paint(in);
        seen.push_back(fromImages());
        EXPECT_EQ(probe.snapshot().tilesVisited, 6);
        drain();
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 2, 4, 6}));
    EXPECT_EQ(cache.rootRect(), Rect(-1500, 0, 4500, 6000));
    // The fourth frame had budget left: level 0 and the first level-1 square; the next frame the other one
    // with content (the lower half of the paper is empty).
    EXPECT_TRUE(cache.hasImage({0, 0, 0}));
    EXPECT_TRUE(cache.hasImage({1, 0, 0}));
    paint(in);
    drain();
    EXPECT_TRUE(cache.hasImage({1, 1, 0}));
    EXPECT_FALSE(cache.hasImage({1, 0, 1}));

    // Warm: an unchanged frame records no picture, rebuilds no index and starts no build.
    paint(in);
    drain();
    const QtTileCounters warm = cache.counters();
    paint(in);
    EXPECT_EQ(cache.counters().picturesRecorded, warm.picturesRecorded);
    EXPECT_EQ(cache.counters().lineIndexBuilds, warm.lineIndexBuilds);
    EXPECT_EQ(cache.counters().buildsStarted, warm.buildsStarted);
    EXPECT_EQ(cache.counters().tilesWalked - warm.tilesWalked, 6) << "the walk stays within the view";
}

TEST_F(QtTiles, WhileTheViewMovesNoBuildStartsButImagesStillDrawUnlessItEasesIntoTheirLevel)
{
    const double scale = budgetInputs().scale;
    const struct {
        const char* name;
        bool atRest;
        double zoomTarget;
        bool starts;
    } cases[] = {
        {"moving", false, 0, false},
        // A zoom easing towards another level ends on other squares.
        {"easing towards another level", false, scale / 4, false},
        // Easing towards a zoom of this level, it ends on these squares.
        {"easing towards this level", false, scale * 1.05, true},
        // The view's animation has ended: it is still, though the flag holds.
        {"at rest", true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetPainterProcessState();
        probe.setEnabled(true);
        CanvasPainterInputs in = budgetInputs();
        paint(in);
        drain();
        in.viewportInteractionActive = true;
        in.viewportAtRest = c.atRest;
        in.viewportZoomTarget = c.zoomTarget;
        const std::int64_t started = cache.counters().buildsStarted;
        paint(in);
        EXPECT_EQ(fromImages(), 2);
        EXPECT_EQ(cache.counters().buildsStarted, started + (c.starts ? 2 : 0));
        EXPECT_EQ(cache.imagesInFlight(), c.starts ? 2u : 0u);
        drain();
        paint(in);
        EXPECT_EQ(fromImages(), c.starts ? 4 : 2);
    }
}

TEST_F(QtTiles, APanKeepsACopyOfEachSizeASquareTakesOnScreen)
{
    // 749.5 device pixels a square: snapped, a square's width is 749 or 750 with the half pixel of the offset.
    CanvasPainterInputs in = budgetInputs();
    in.scale = 749.5 / 750;
    const Point offsets[] = {{0, 0}, {0.5, 0.5}};
    for (const Point& offset : offsets) {
        in.offset = offset;
        for (int i = 0; i < 8; ++i) {
            paint(in);
            drain();
        }
        ASSERT_EQ(fromImages(), probe.snapshot().tilesVisited);
    }
    in.viewportInteractionActive = true;
    const QtTileCounters still = cache.counters();
    for (int step = 0; step < 4; ++step) {
        in.offset = offsets[step % 2];
        paint(in);
        EXPECT_EQ(fromImages(), probe.snapshot().tilesVisited);
    }
    EXPECT_EQ(cache.counters().squaresScaledByPainter, still.squaresScaledByPainter) << "every square a blit";
    EXPECT_EQ(cache.counters().deviceCopiesMade, still.deviceCopiesMade);
}

TEST_F(QtTiles, ABuildThatFinishesAfterAResetOrAKeyChangeStoresNothing)
{
    using Interrupt = void (*)(CanvasPainterInputs&);
    const struct {
        const char* name;
        Interrupt interrupt;
    } cases[] = {
        {"clearV2TileCache", [](CanvasPainterInputs&) { CanvasPainter::clearV2TileCache("debug-menu-reload"); }},
        {"tile borders", [](CanvasPainterInputs& in) {
             in.showQtTileBorders = true;
             _applyQtRasterInvalidation(CanvasPainter(in));
         }},
    };
    for (const auto& c : cases) {
        resetPainterProcessState();
        probe.setEnabled(true);
        CanvasPainterInputs in = budgetInputs();
        paint(in);
        ASSERT_EQ(cache.imagesInFlight(), 2u) << c.name;
        c.interrupt(in);
        drain();
        EXPECT_TRUE(cache.imageKeys().empty()) << c.name;
        EXPECT_EQ(cache.counters().buildsStored, 0) << c.name;
        EXPECT_EQ(cache.imagesInFlight(), 0u) << c.name;
    }
}

TEST_F(QtTiles, HidingASegmentDropsOnlyTheSquaresItReaches)
{
    CanvasPainterInputs in = budgetInputs();
    for (int i = 0; i < 6; ++i) {
        paint(in);
        drain();
    }
    ASSERT_EQ(fromImages(), 6);
    const std::size_t linePictures = cache.pictureCount(TilePictureSlice::lines);

    CanvasPainterInputs hidden = in;
    hidden.hiddenSegmentIds = std::make_shared<StringSet>(StringSet{"upper"});
    hidden.hiddenSegmentIdsFingerprint = 1;
    hidden.geometryFingerprint = 1;
    paint(hidden);
    EXPECT_EQ(fromImages(), 3);
    EXPECT_FALSE(cache.hasImage({0, 0, 0})) << "the coarse images under the segment go too";
    EXPECT_GT(cache.pictureCount(TilePictureSlice::lines), 0u);
    EXPECT_LE(cache.pictureCount(TilePictureSlice::lines), linePictures);

    // The same toggle together with an edit drops everything.
    resetPainterProcessState();
    probe.setEnabled(true);
    for (int i = 0; i < 6; ++i) {
        paint(in);
        drain();
    }
    hidden.lineDataFingerprint = 2;
    paint(hidden);
    EXPECT_EQ(fromImages(), 0);

    // And so does a toggle whose segment list is a new one (an edit under the same fingerprints).
    resetPainterProcessState();
    probe.setEnabled(true);
    for (int i = 0; i < 6; ++i) {
        paint(in);
        drain();
    }
    CanvasPainterInputs edited = hidden;
    edited.lineDataFingerprint = in.lineDataFingerprint;
    edited.segments = std::make_shared<std::vector<SegmentPtr>>(*in.segments);
    paint(edited);
    EXPECT_EQ(fromImages(), 0);
}

TEST_F(QtTiles, AnEditRedrawsOnlyWhatItsRecordsReachIntoTheImagesItKeeps)
{
    // Raster squares shown 1:1 (bounded 160 × 160 cells, scale 1.28, level 1), so tiles and the direct path
    // agree pixel for pixel: four squares, straights at y 300 and y 1000.
    CanvasPainterInputs in = budgetInputs();
    in.segments = std::make_shared<std::vector<SegmentPtr>>(
        std::vector<SegmentPtr>{line("upper", {10, 300}, {1590, 300}), line("lower", {10, 1000}, {1590, 1000})});
    in.canvasWidth = 160;
    in.canvasHeight = 160;
    in.scale = 1.28;
    const QSize size(2048, 2048);

    using Edit = std::function<void(CanvasPainterInputs&)>;
    const auto segmentsOf = [](std::vector<SegmentPtr> list) { return std::make_shared<std::vector<SegmentPtr>>(std::move(list)); };
    const struct {
        const char* name;
        Edit edit;
        std::int64_t fromImages; // of the four squares, right after the edit
        std::int64_t patched;    // images the edit's rectangles were drawn anew into, in that frame
    } cases[] = {
        {"the upper segment moved", [&](CanvasPainterInputs& e) {
             e.segments = segmentsOf({line("upper", {10, 310}, {1590, 310}), (*e.segments)[1]});
         }, 4, 2},
        // Each piece its own rectangle: the redrawn area is merged, and shows the same pixels.
        {"twelve short segments added across the lower squares", [&](CanvasPainterInputs& e) {
             std::vector<SegmentPtr> list = *e.segments;
             for (int i = 0; i < 12; ++i) {
                 const double x = 60 + 125.0 * i;
                 list.push_back(line("piece" + std::to_string(i), {x, 1100.0 + 7 * (i % 3)}, {x + 20, 1100.0 + 7 * (i % 3)}));
             }
             e.segments = segmentsOf(std::move(list));
         }, 4, 2},
        // The nodes a selection would move count only while it is dragged.
        {"the upper segment moved with the selection's nodes", [&](CanvasPainterInputs& e) {
             e.segments = segmentsOf({line("upper", {10, 310}, {1590, 310}), (*e.segments)[1]});
             e.movingNodePositionsFingerprint = 77;
         }, 4, 2},
        {"a short segment added in the lower right square", [&](CanvasPainterInputs& e) {
             e.segments = segmentsOf({(*e.segments)[0], (*e.segments)[1], line("new", {1300, 1100}, {1500, 1100})});
         }, 4, 1},
        {"a corner radius at the lower segment's right end", [](CanvasPainterInputs& e) {
             e.cornerRadii = std::make_shared<CornerRadiusMap>(
                 CornerRadiusMap{{JunctionKey::make({1590, 1000}, {1550, 1000}, {1590, 1040}), 40.0}});
         }, 4, 1},
        {"the segments in another order", [&](CanvasPainterInputs& e) {
             e.segments = segmentsOf({(*e.segments)[1], (*e.segments)[0]});
         }, 4, 4},
        {"the upper segment removed", [&](CanvasPainterInputs& e) {
             e.segments = segmentsOf({(*e.segments)[1]});
         }, 4, 2},
        {"a segment added and the others in another order", [&](CanvasPainterInputs& e) {
             e.segments = segmentsOf({(*e.segments)[1], (*e.segments)[0], line("new", {1300, 1100}, {1500, 1100})});
         }, 0, 0},
        {"a junction level set (its map tells only by its stamp)", [](CanvasPainterInputs& e) {
             e.stubZIndices = std::make_shared<StubZIndexMap>(StubZIndexMap{{StubKey{{1590, 1000}, {1550, 1000}}, 3}});
         }, 0, 0},
        {"the line recoloured", [](CanvasPainterInputs& e) {
             e.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector<MetroLinePtr>{makeLine(1, 0xFFAA2266)});
         }, 0, 0},
        {"an edit while the selection is dragged", [&](CanvasPainterInputs& e) {
             e.segments = segmentsOf({line("upper", {10, 310}, {1590, 310}), (*e.segments)[1]});
             e.selectionDragPreviewOffset = Point(5, 0);
         }, 0, 0},
    };
    for (const auto& c : cases) {
        resetPainterProcessState();
        probe.setEnabled(true);
        for (int i = 0; i < 6; ++i) {
            paint(in, size);
            drain();
        }
        ASSERT_EQ(fromImages(), 4) << c.name;
        CanvasPainterInputs edited = in;
        c.edit(edited);
        edited.lineDataFingerprint = 2;
        edited.geometryFingerprint = 2;
        const std::int64_t patchedBefore = cache.counters().imagesPatched;
        const QImage first = paint(edited, size);
        EXPECT_EQ(fromImages(), c.fromImages) << c.name;
        EXPECT_EQ(cache.counters().imagesPatched - patchedBefore, c.patched) << c.name;

        // What stays and what is drawn anew together show the edited map, right away and once every build
        // has run.
        CanvasPainterInputs direct = edited;
        direct.skipTileCache = true;
        const QImage expected = paint(direct, size);
        EXPECT_LE(maxImageDistance(expected, first), 3) << c.name;
        for (int i = 0; i < 6; ++i) {
            drain();
            paint(edited, size);
        }
        drain();
        EXPECT_LE(maxImageDistance(expected, paint(edited, size)), 3) << c.name;
    }
}

TEST_F(QtTiles, AFailedBuildLogsTheSquareStoresNothingAndIsTriedAgain)
{
    struct FailingHooks : PainterHooks {
        UiFuture<GlyphBandPinsPtr> prepareStationGlyphEffects(const CanvasPainter&, const Rect&, double) override
        {
            UiPromise<GlyphBandPinsPtr> promise;
            promise.setError(std::make_exception_ptr(std::runtime_error("no halos")));
            return promise.future();
        }
    };
    ScopedPainterHooks failing(std::make_shared<FailingHooks>());
    DebugLogCapture log;
    CanvasPainterInputs in = budgetInputs();
    paint(in);
    drain();
    // Square (3, 3, 0) is the one nearest the middle of the view, built first.
    EXPECT_TRUE(log.contains("Failed to build Qt tile 3/3,0: no halos\n"));
    const auto line = std::find_if(log.lines().begin(), log.lines().end(),
                                   [](const std::string& l) { return l.find("Failed to build Qt tile 3/3,0") == 0; });
    ASSERT_NE(line, log.lines().end());
    EXPECT_GT(line->size(), std::string("Failed to build Qt tile 3/3,0: no halos\n").size()) << "with the stack";
    EXPECT_TRUE(cache.imageKeys().empty());
    EXPECT_EQ(cache.imagesInFlight(), 0u);
    const std::int64_t started = cache.counters().buildsStarted;
    paint(in);
    EXPECT_EQ(cache.counters().buildsStarted, started + 2);
}

TEST_F(QtTiles, CoarseBuildsKeepThePicturesTheyRecordedDespiteTheCaps)
{
    // Nine occupied grid tiles under one level-0 square, with room for four pictures per slice.
    for (TilePictureSlice slice : {TilePictureSlice::underlay, TilePictureSlice::lines})
        cache.setPictureCap(slice, 4);
    CanvasPainterInputs in;
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::vector<SegmentPtr>{
        line("a", {10, 200}, {1490, 200}), line("b", {10, 700}, {1490, 700}), line("c", {10, 1200}, {1490, 1200})});
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector<MetroLinePtr>{makeLine(1, 0xFF2266AA)});
    in.canvasWidth = 150;
    in.canvasHeight = 150;
    in.scale = 0.5;
    in.renderPass = CanvasRenderPass::staticLayer;
    in.showWatermark = false;
    const QSize size(750, 750);
    paint(in, size);
    EXPECT_EQ(cache.pictureCount(TilePictureSlice::lines), 4u);
    drain();
    ASSERT_TRUE(cache.hasImage({0, 0, 0}));
    const QImage fromImage = paint(in, size);
    ASSERT_EQ(fromImages(), 1);
    // Every row of lines is in the image, the first recorded row too.
    for (int y : {100, 350, 600})
        EXPECT_LT(channelDistance(fromImage.pixel(375, y), 0xFF2266AA), 40) << y;
}

TEST_F(QtTiles, ACoarseSquareIsItsChildrensImagesHalvedWhenTheyAllHaveOne)
{
    // Level 1 at scale 0.3: the two upper squares hold the lines; the whole root is level 0.
    CanvasPainterInputs in = budgetInputs();
    in.scale = 0.3;
    paint(in);
    drain();
    ASSERT_TRUE(cache.hasImage({1, 0, 0}) && cache.hasImage({1, 1, 0}));
    const QtTileCounters before = cache.counters();
    paint(in);
    drain();
    EXPECT_EQ(cache.counters().imagesFromChildren - before.imagesFromChildren, 1);
    EXPECT_EQ(cache.counters().picturesRecorded, before.picturesRecorded) << "nothing drawn again";
    const QImage halved = cache.image({0, 0, 0});
    ASSERT_FALSE(halved.isNull());

    // The same square drawn from its pictures, with no children to halve.
    CanvasPainter::clearV2TileCache("test");
    in.scale = 0.1;
    paint(in);
    drain();
    EXPECT_EQ(cache.counters().imagesFromChildren - before.imagesFromChildren, 1);
    const QImage drawn = cache.image({0, 0, 0});
    ASSERT_EQ(drawn.size(), halved.size());
    int worst = 0;
    std::int64_t total = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const int d = channelDistance(drawn.pixel(x, y), halved.pixel(x, y));
            worst = std::max(worst, d);
            total += d;
        }
    }
    // Resampled, the lines' anti-aliased edges differ a little; ink anywhere else would raise the mean.
    EXPECT_LT(worst, 96);
    EXPECT_LT(double(total) / (drawn.width() * drawn.height()), 0.25);
}

TEST_F(QtTiles, AZoomedOutSquareShowsItsDescendantsImagesReducedWhereItHasNoneOfItsOwn)
{
    // The budget fixture over 3000 × 1500 units: at scale 1 eight level-3 squares (columns 2 to 5, rows 0
    // and 1), two built a frame; at scale 0.5 the same units are the level-2 squares (2, 1, 0) and (2, 2, 0).
    // Zoomed out while the view still moves, no square has its own image nor an ancestor with one.
    const struct {
        int framesAtScaleOne;
        bool everyChildBuilt; // else the parts without a child's image come from pictures
    } cases[] = {{4, true}, {1, false}};
    for (const auto& [frames, everyChildBuilt] : cases) {
        resetPainterProcessState();
        probe.setEnabled(true);
        CanvasPainterInputs in = budgetInputs();
        for (int i = 0; i < frames; ++i) {
            paint(in, QSize(3000, 1500));
            drain();
        }
        ASSERT_EQ(cache.imageKeys().size(), static_cast<std::size_t>(2 * frames)) << "level-3 squares only";
        in.scale = 0.5;
        in.viewportInteractionActive = true;
        CanvasPainterInputs direct = in;
        direct.skipTileCache = true;
        const QSize size(1500, 750);
        const QImage expected = paint(direct, size);
        const std::int64_t picturesDrawn = probe.snapshot().tilePictureDraws;
        const QtTileCounters before = cache.counters();
        const QImage zoomed = paint(in, size);

        const QtFrameSquares squares = cache.lastFrameSquares();
        EXPECT_EQ(squares.level, 2);
        EXPECT_EQ(squares.visible, 2);
        EXPECT_EQ(squares.finer, 2) << frames;
        EXPECT_EQ(squares.coarser, 0);
        EXPECT_EQ(squares.fromPictures, everyChildBuilt ? 0 : 2) << frames;
        EXPECT_EQ(cache.counters().directFallbacks, before.directFallbacks);
        EXPECT_EQ(probe.snapshot().tilePictureDraws, picturesDrawn) << "both squares count as drawn from images";
        EXPECT_EQ(cache.counters().buildsStarted, before.buildsStarted) << "the view moves";
        if (frames == 4)
            saveGrab(zoomed, "tiles-zoomed-out-from-children.png");
        // The lines at y 300 and 1000 show at rows 150 and 500, in their colour, not blank; resampled, the
        // frame is the direct path's but at the lines' anti-aliased edges.
        for (int x : {100, 600, 1000})
            for (int y : {150, 500})
                EXPECT_LT(channelDistance(zoomed.pixel(x, y), expected.pixel(x, y)), 24) << frames << " " << x << "," << y;
        std::int64_t total = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                total += channelDistance(zoomed.pixel(x, y), expected.pixel(x, y));
        EXPECT_LT(double(total) / (size.width() * size.height()), 0.5) << frames;
    }
}

TEST_F(QtTiles, BuildsStartWithTheSquaresNearestTheMiddleOfTheView)
{
    // The budget fixture's six squares, two built a frame; moved one square to the left, the view shows
    // columns 3 to 5. Squares as near as each other go in rows, then columns.
    const struct {
        Point offset;
        std::vector<std::vector<QtTileKey>> frames;
    } cases[] = {
        {{0, 0}, {{{3, 3, 0}, {3, 3, 1}}, {{3, 2, 0}, {3, 4, 0}}, {{3, 2, 1}, {3, 4, 1}}}},
        {{-750, 0}, {{{3, 4, 0}, {3, 4, 1}}, {{3, 3, 0}, {3, 5, 0}}, {{3, 3, 1}, {3, 5, 1}}}},
    };
    const auto sorted = [](std::vector<QtTileKey> keys) {
        std::sort(keys.begin(), keys.end(),
                  [](const QtTileKey& a, const QtTileKey& b) { return std::tie(a.level, a.y, a.x) < std::tie(b.level, b.y, b.x); });
        return keys;
    };
    for (const auto& [offset, frames] : cases) {
        resetPainterProcessState();
        CanvasPainterInputs in = budgetInputs();
        in.offset = offset;
        std::vector<QtTileKey> expected;
        for (const std::vector<QtTileKey>& built : frames) {
            paint(in);
            drain();
            expected.insert(expected.end(), built.begin(), built.end());
            EXPECT_EQ(sorted(cache.imageKeys()), sorted(expected)) << "offset " << offset.x << ", " << expected.size();
        }
    }
}

TEST_F(QtTiles, SquaresShownWholeFromFinerImagesAreBuiltAfterThoseShownBlurred)
{
    // Zoomed in first (scale 2), the level-4 squares of the upper left are built and, with budget left,
    // levels 0 and 1. Back at scale 1, square (3, 2, 0) shows whole from its children's images and waits for
    // the squares drawn magnified from level 1, although it is as near the middle as (3, 4, 0).
    CanvasPainterInputs in = budgetInputs();
    in.scale = 2;
    for (int i = 0; i < 6; ++i) {
        paint(in);
        drain();
    }
    ASSERT_TRUE(cache.hasImage({1, 0, 0}));
    for (const QtTileKey& child : {QtTileKey{4, 4, 0}, QtTileKey{4, 5, 0}, QtTileKey{4, 4, 1}, QtTileKey{4, 5, 1}})
        ASSERT_TRUE(cache.hasImage(child)) << child.text();
    in.scale = 1;
    const std::vector<std::vector<QtTileKey>> frames = {
        {{3, 3, 0}, {3, 3, 1}}, {{3, 4, 0}, {3, 2, 1}}, {{3, 2, 0}, {3, 4, 1}}};
    std::vector<QtTileKey> built;
    for (const std::vector<QtTileKey>& expected : frames) {
        paint(in);
        drain();
        for (const QtTileKey& key : expected) {
            EXPECT_TRUE(cache.hasImage(key)) << key.text() << " after " << built.size() << " squares";
            built.push_back(key);
        }
        std::size_t levelThree = 0;
        for (const QtTileKey& key : cache.imageKeys())
            levelThree += key.level == 3;
        EXPECT_EQ(levelThree, built.size());
    }
}

// A short segment in every fourth grid tile of the first row: four occupied tiles, (0,0) to (12,0).
CanvasPainterInputs fourTilesInARow()
{
    CanvasPainterInputs in;
    std::vector<SegmentPtr> segments;
    for (int i = 0; i < 4; ++i)
        segments.push_back(line("s" + std::to_string(i), {i * 2048.0 + 100, 100}, {i * 2048.0 + 200, 100}));
    in.segments = std::make_shared<std::vector<SegmentPtr>>(segments);
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector<MetroLinePtr>{makeLine(1, 0xFF2266AA)});
    return in;
}

TEST_F(QtTiles, PictureCapsAreFirstInFirstOut)
{
    cache.setPictureCap(TilePictureSlice::lines, 3);
    const CanvasPainterInputs in = fourTilesInARow();
    const CanvasPainter painter(in);
    const auto topology = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    _ensureQtFlatPictures(painter, Rect(0, 0, 8192, 512), *topology);
    EXPECT_EQ(cache.pictureKeys(TilePictureSlice::lines), (std::vector<V2TileKey>{{4, 0}, {8, 0}, {12, 0}}));
    // Replaying does not refresh a picture's place.
    QImage image = clearImage(64, 64);
    {
        QPainterCanvas canvas(image);
        _drawFlatPicturesForRect(canvas, Rect(0, 0, 8192, 512));
    }
    _ensureQtFlatPictures(painter, Rect(0, 0, 512, 512), *topology);
    EXPECT_EQ(cache.pictureKeys(TilePictureSlice::lines), (std::vector<V2TileKey>{{8, 0}, {12, 0}, {0, 0}}));
}

// The byte caps count what the pictures hold: the oldest go first, and the newest stays even when it alone
// is more than the cap (a build takes it right after recording it).
TEST_F(QtTiles, PictureByteCapsDropTheOldestButKeepTheNewest)
{
    const CanvasPainterInputs in = fourTilesInARow();
    const CanvasPainter painter(in);
    const auto topology = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    const Rect row(0, 0, 8192, 512);
    _ensureQtFlatPictures(painter, row, *topology);
    ASSERT_EQ(cache.pictureCount(TilePictureSlice::lines), 4u);
    const std::size_t four = cache.pictureBytes(TilePictureSlice::lines);
    ASSERT_GT(four, 0u);

    const struct {
        std::size_t cap;
        std::vector<V2TileKey> kept;
    } cases[] = {
        {four, {{0, 0}, {4, 0}, {8, 0}, {12, 0}}},
        {four / 2 + four / 8, {{8, 0}, {12, 0}}},
        {1, {{12, 0}}},
    };
    for (const auto& c : cases) {
        CanvasPainter::clearV2TileCache("test");
        cache.setPictureByteCap(TilePictureSlice::lines, c.cap);
        _ensureQtFlatPictures(painter, row, *topology);
        EXPECT_EQ(cache.pictureKeys(TilePictureSlice::lines), c.kept) << c.cap;
        if (c.kept.size() > 1) {
            EXPECT_LE(cache.pictureBytes(TilePictureSlice::lines), c.cap) << c.cap;
        }
    }
}

TEST_F(QtTiles, ObjectsLandInTheLayerTheirZAndTheGridLevelSay)
{
    // Objects draw one rectangle each, so the slice that holds the drawing shows.
    struct ObjectHooks : PainterHooks {
        void drawCanvasObjectsAtLayer(const CanvasPainter&, DrawTarget& target, const PaintFrame&, bool,
                                      const std::vector<CanvasObjectPtr>& objects) override
        {
            for (std::size_t i = 0; i < objects.size(); ++i)
                target.drawRect(Rect(100, 100, 150, 150), Paint::fill(Color(0xFF000000u)));
        }
    };
    ScopedPainterHooks objectHooks(std::make_shared<ObjectHooks>());
    auto box = [](std::int64_t z) {
        auto o = std::make_shared<DecoratedBoxObjectData>();
        o->id = "o";
        o->position = Point(100, 100);
        o->width = 50;
        o->height = 50;
        o->anchorX = 0;
        o->anchorY = 0;
        o->zIndex = z;
        return o;
    };
    const auto draws = [](const PicturePtr& picture) {
        if (!picture)
            return false;
        for (const PictureOp& op : picture->ops()) {
            if (std::holds_alternative<picture_ops::DrawRect>(op))
                return true;
        }
        return false;
    };
    const struct {
        int gridZ;
        std::int64_t z;
        const char* slice;
    } cases[] = {
        {-1, 0, "mid"}, {0, 0, "mid"}, {1, 0, "none"}, {-2, -1, "before"}, {-1, -2, "none"}, {0, 1, "fg"}, {2, 1, "none"},
        {-1, 3, "fg"},
    };
    for (const auto& c : cases) {
        resetPainterProcessState();
        CanvasPainterInputs in;
        in.gridZLevel = c.gridZ;
        in.canvasObjects = std::make_shared<std::vector<CanvasObjectPtr>>(std::vector<CanvasObjectPtr>{box(c.z)});
        const CanvasPainter painter(in);
        const auto topology = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
        _ensureQtFlatPictures(painter, Rect(0, 0, 512, 512), *topology);
        EXPECT_EQ(cache.pictureCount(TilePictureSlice::lines) + cache.pictureCount(TilePictureSlice::underlay), 0u);
        std::string drawnIn = "none";
        if (draws(cache.picture(TilePictureSlice::beforeLines, {0, 0})))
            drawnIn = "before";
        if (draws(cache.picture(TilePictureSlice::mid, {0, 0})))
            drawnIn += "mid";
        if (draws(cache.picture(TilePictureSlice::foreground, {0, 0})))
            drawnIn += "fg";
        if (drawnIn.size() > 4 && drawnIn.rfind("none", 0) == 0)
            drawnIn = drawnIn.substr(4);
        EXPECT_EQ(drawnIn, c.slice) << c.gridZ << " " << c.z;
    }
}

TEST_F(QtTiles, WithoutTheLinesPassTheUnderlayStaysAndWithoutEitherLinesLeaveNoPicture)
{
    const struct {
        bool lines, underlay;
        std::size_t linePictures, underlayPictures;
    } cases[] = {{true, true, 1, 1}, {false, true, 0, 1}, {false, false, 0, 0}};
    for (const auto& c : cases) {
        resetPainterProcessState();
        CanvasPainterInputs in;
        in.segments = std::make_shared<std::vector<SegmentPtr>>(std::vector<SegmentPtr>{line("a", {100, 100}, {200, 100})});
        in.v2DrawLinesPass = c.lines;
        in.v2DrawStationUnderlayPass = c.underlay;
        const CanvasPainter painter(in);
        const auto topology = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
        _ensureQtFlatPictures(painter, Rect(0, 0, 512, 512), *topology);
        EXPECT_EQ(cache.pictureCount(TilePictureSlice::lines), c.linePictures);
        EXPECT_EQ(cache.pictureCount(TilePictureSlice::underlay), c.underlayPictures);
    }
}

TEST_F(QtTiles, GridReadOutFillsAndStrokesEveryTileOfTheView)
{
    CanvasPainterInputs in;
    in.scale = 2;
    const CanvasPainter painter(in);
    PaintFrame frame;
    frame.occluder = Rect(-10, 0, 600, 100);
    SpyDrawTarget spy(true);
    _drawV2TileBoundaries(painter, spy, frame);
    ASSERT_EQ(spy.ops.size(), 6u);
    EXPECT_EQ(spy.ops[0].args, (std::vector<double>{-512, 0, 0, 512}));
    EXPECT_EQ(spy.ops[0].paint->color.argb, 0x12DD5533u);
    EXPECT_EQ(spy.ops[1].paint->color.argb, 0xCCDD5533u);
    EXPECT_EQ(spy.ops[1].paint->strokeWidth, 0.75);
    EXPECT_EQ(spy.ops[2].args, (std::vector<double>{0, 0, 512, 512}));
}

TEST_F(QtTiles, TileBordersLabelEachImage)
{
    CanvasPainterInputs in = budgetInputs();
    in.showQtTileBorders = true;
    paint(in);
    drain();
    const QImage image = paint(in);
    ASSERT_EQ(fromImages(), 2);
    // Square (3, 3, 0), built first as the nearest the middle of the view, shows its 1024 pixels in 750 from
    // x 750: the border 8 to 10 image pixels in lands 5 to 8 rows down.
    int best = 255;
    for (int y = 4; y <= 8; ++y)
        best = std::min(best, channelDistance(image.pixel(1125, y), 0xFF00CC55));
    EXPECT_LT(best, 60);
}

TEST_F(QtTiles, ImagesStayWithinTheirByteBudgetOverALongPan)
{
    cache.setImageByteBudget(64ll << 20);
    CanvasPainterInputs in;
    std::vector<SegmentPtr> segments;
    for (int i = 1; i < 20; ++i) {
        segments.push_back(line("h" + std::to_string(i), {0, i * 300.0}, {6000, i * 300.0}));
        segments.push_back(line("v" + std::to_string(i), {i * 300.0, 0}, {i * 300.0, 6000}));
    }
    in.segments = std::make_shared<std::vector<SegmentPtr>>(segments);
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector<MetroLinePtr>{makeLine(1, 0xFF2266AA)});
    in.canvasWidth = 600;
    in.canvasHeight = 600;
    in.scale = 4;
    in.renderPass = CanvasRenderPass::staticLayer;
    in.showWatermark = false;
    std::int64_t stored = 0;
    for (int step = 0; step < 24; ++step) {
        in.offset = Point(-step * 700.0, -step * 500.0);
        for (int i = 0; i < 4; ++i) {
            paint(in, QSize(800, 600));
            drain();
        }
        stored = cache.counters().buildsStored;
    }
    std::cout << "peak image bytes " << cache.counters().peakImageBytes << "\n";
    EXPECT_GT(stored * (4ll << 20), 64ll << 20) << "the pan built more than the budget holds";
    EXPECT_LE(cache.counters().peakImageBytes, 64ll << 20);
    EXPECT_LE(cache.imageBytes(), 64ll << 20);
    EXPECT_TRUE(cache.hasImage({0, 0, 0})) << "levels 0 and 1 stay";
}

// ---- Tiles against the direct path ----

TEST_F(QtTiles, DashesRunOnAcrossTileEdgesAsOnTheDirectPathFromPicturesImagesOrDrawnDirectly)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    MetroLine::Changes change;
    const struct {
        LineStyle style;
        std::size_t directFallbackTiles; // 0: the first frame draws its squares directly
    } cases[] = {{LineStyle::dashed, 16}, {LineStyle::road, 16}, {LineStyle::dashed, 0}};
    for (const auto& [style, fallbackTiles] : cases) {
        resetPainterProcessState();
        probe.setEnabled(true);
        cache.setDirectFallbackTiles(fallbackTiles);
        change.style = style;
        // Long dashed pieces crossing the boundaries x = 512 and x = 1024 and turning across y = 512, so a
        // tile that laid out the dashes along only its own pieces would start them afresh at its edge.
        std::vector<SegmentPtr> segments{
            line("a", {100, 300}, {700, 300}),
            line("b", {700, 300}, {1300, 300}),
            line("c", {1300, 300}, {1300, 900}),
        };
        CanvasPainterInputs in = oneToOneInputs(segments, {makeLine(1, 0xFF8844AA, 10, 5)->copyWith(change)});
        const QSize size(2048, 2048);
        CanvasPainterInputs direct = in;
        direct.skipTileCache = true;
        const QImage expected = paint(direct, size);
        const QImage pictures = paint(in, size);
        EXPECT_EQ(cache.counters().directFallbacks, fallbackTiles == 0 ? 1 : 0) << lineStyleName(style);
        if (fallbackTiles == 0) {
            EXPECT_EQ(cache.counters().picturesRecorded, 0) << "the frame records nothing; the builds do";
        }
        for (int i = 0; i < 3; ++i) {
            drain();
            paint(in, size);
        }
        drain();
        const QImage images = paint(in, size);
        EXPECT_EQ(fromImages(), 3) << "the lower left square is empty; " << lineStyleName(style);
        EXPECT_LE(maxImageDistance(expected, pictures), 3) << lineStyleName(style);
        EXPECT_LE(maxImageDistance(expected, images), 3) << lineStyleName(style);
    }
}

TEST_F(QtTiles, AFirstFrameReplayedSideBySideIsTheFrameReplayedOnOneThread)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    const CanvasPainterInputs in = crossingsScene();
    const QSize size(1800, 1400);

    const auto firstFrame = [&](int threads) {
        resetPainterProcessState();
        probe.setEnabled(true);
        cache.setReplayThreads(threads);
        return paint(in, size);
    };
    const QImage serial = firstFrame(1);
    ASSERT_GT(probe.snapshot().tilePictureDraws, 0) << "the frame draws its squares from their pictures";
    ASSERT_EQ(cache.counters().directFallbacks, 0);
    EXPECT_EQ(cache.counters().sideBySideReplays, 0);
    for (const int threads : {2, 3, 8}) {
        const QImage sideBySide = firstFrame(threads);
        EXPECT_EQ(cache.counters().sideBySideReplays, 2) << "the slices under and over the glyph halos";
        EXPECT_EQ(maxImageDistance(serial, sideBySide), 0) << threads << " threads";
        EXPECT_TRUE(serial == sideBySide) << threads << " threads";
    }
}

TEST_F(QtTiles, ImagesWithLabelsBuiltSideBySideAreTheImagesBuiltOnOneThread)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    const CanvasPainterInputs in = crossingsScene();
    const QSize size(1800, 1400);
    const auto built = [&](int threads) {
        resetPainterProcessState();
        cache.setReplayThreads(threads);
        for (int i = 0; i < 3; ++i) {
            paint(in, size);
            drain();
        }
        std::vector<std::pair<std::string, QImage>> images;
        for (const QtTileKey& key : cache.imageKeys())
            images.emplace_back(key.text(), cache.image(key));
        std::sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return images;
    };
    const auto serial = built(1);
    ASSERT_GE(serial.size(), 4u);
    for (const int threads : {2, 8}) {
        const auto sideBySide = built(threads);
        // Two replays for the first frame, two for each build of a square with labels (on a worker).
        EXPECT_GE(cache.counters().sideBySideReplays, 2 + 2 * cache.counters().buildsStored) << threads;
        ASSERT_EQ(sideBySide.size(), serial.size()) << threads;
        for (std::size_t k = 0; k < serial.size(); ++k) {
            EXPECT_EQ(sideBySide[k].first, serial[k].first);
            EXPECT_TRUE(sideBySide[k].second == serial[k].second) << serial[k].first << ", " << threads << " threads";
        }
    }
}

// Squares with labels are drawn on workers while the UI thread goes on: their images, shown 1:1, are what
// the direct path draws, glyph runs, halos and layers included.
TEST_F(QtTiles, ImagesWithLabelsBuiltOnWorkersAreTheDirectDraw)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    CanvasPainterInputs in = crossingsScene();
    // A paper of 2560 units square at scale 0.8: level 1, whose squares show their 1024 pixels 1:1.
    in.canvasUnbounded = false;
    in.canvasWidth = 256;
    in.canvasHeight = 256;
    in.scale = 0.8;
    in.offset = Point(0, 0);
    const QSize size(2048, 2048);
    for (const int threads : {1, 4}) {
        resetPainterProcessState();
        cache.setReplayThreads(threads);
        CanvasPainterInputs direct = in;
        direct.skipTileCache = true;
        const QImage expected = paint(direct, size);
        const QImage pictures = paint(in, size);
        drain();
        for (int i = 0; i < 4; ++i) {
            paint(in, size);
            drain();
        }
        const QImage images = paint(in, size);
        const QtFrameSquares squares = cache.lastFrameSquares();
        ASSERT_GT(squares.visible, 0);
        EXPECT_EQ(squares.own, squares.visible) << threads << " threads";
        // The frame drew the same squares from the same pictures before any image was there.
        EXPECT_LE(maxImageDistance(pictures, images), 3) << threads << " threads";
        // Against the direct path a few pixels stray further, as in the frame drawn from pictures.
        const Stray stray = strayFrom(images, expected);
        EXPECT_LE(stray.loose * 2000, stray.ink) << stray.loose << " of " << stray.ink << ", " << threads << " threads";
    }
}

// A square over many grid tiles records their pictures over several turns of the UI thread, the turns
// between them free for frames and input; its image is what the direct path draws.
TEST_F(QtTiles, ASquareOverManyTilesIsRecordedOverSeveralTurns)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    // Twelve rows of 512-unit tiles with a labelled station on each crossing of two grids of lines, on a
    // paper of 7680 units at scale 0.2 (level 0 and 1 squares of up to 225 grid tiles).
    std::vector<SegmentPtr> segments;
    std::vector<StationDataPtr> stations;
    for (int i = 0; i < 12; ++i) {
        const double at = 256 + 640.0 * i;
        segments.push_back(line("h" + std::to_string(i), {40, at}, {7640, at + 60}, i % 2 + 1));
        segments.push_back(line("v" + std::to_string(i), {at, 40}, {at + 60, 7640}, i % 2 + 1));
        for (int j = 0; j < 12; j += 3) {
            auto st = std::make_shared<StationData>(*makeStation("s" + std::to_string(i) + "-" + std::to_string(j),
                                                                {256 + 640.0 * j + 5.0 * i, at + 5.0 * j}, {1}));
            st->name = "Stop " + std::to_string(12 * i + j);
            stations.push_back(st);
        }
    }
    CanvasPainterInputs in = oneToOneInputs(segments, {makeLine(1, 0xFF2266AA, 10, 5), makeLine(2, 0xFFAA3322, 10, 5)});
    in.stations = std::make_shared<std::vector<StationDataPtr>>(stations);
    in.canvasWidth = 768;
    in.canvasHeight = 768;
    in.scale = 2048.0 / 7680;
    const QSize size(2048, 2048);
    CanvasPainterInputs direct = in;
    direct.skipTileCache = true;
    const QImage expected = paint(direct, size);

    // The first frame draws its squares directly, leaving the recording to the builds. Turns run one at a
    // time; a turn that finds none queued waits for the workers.
    cache.setDirectFallbackTiles(0);
    UiTasks tasks{[] {}};
    painterEnvironment().setUiTasks(&tasks);
    paint(in, size);
    int recordingTurns = 0;
    for (int turn = 0; turn < 10000 && cache.counters().buildsStored == 0; ++turn) {
        const std::int64_t before = cache.counters().picturesRecorded;
        if (tasks.runQueued() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        recordingTurns += cache.counters().picturesRecorded > before ? 1 : 0;
    }
    tasks.drain();
    painterEnvironment().setUiTasks(nullptr);
    EXPECT_GT(recordingTurns, 1);
    for (int i = 0; i < 4; ++i) {
        paint(in, size);
        drain();
    }
    const QImage images = paint(in, size);
    EXPECT_EQ(cache.lastFrameSquares().own, cache.lastFrameSquares().visible);
    const Stray stray = strayFrom(images, expected);
    EXPECT_LE(stray.loose * 2000, stray.ink) << stray.loose << " of " << stray.ink;
}

TEST_F(QtTiles, TilePicturesRecordedSideBySideAreThePicturesRecordedOnOneThread)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    CanvasPainterInputs in = crossingsScene();
    // A stretched station too: its capsule comes from the geometry the tiles' lines share.
    auto stations = std::make_shared<std::vector<StationDataPtr>>(*in.stations);
    auto stretched = std::make_shared<StationData>(*(*stations)[8]);
    stretched->stretchForward = 24;
    (*stations)[8] = stretched;
    in.stations = stations;
    const QSize size(1800, 1400);
    const Rect world(-512, -512, 2560, 2048);

    struct Recorded {
        QImage frame;
        QImage pictures; // the frame's pictures replayed one tile after another on this thread
        RenderProbeSnapshot counts;
    };
    // With the probe on too (the header's metrics keep it on), whose counts the passes side by side add up.
    const auto firstFrame = [&](int threads, bool probed) {
        resetPainterProcessState();
        probe.setEnabled(probed);
        cache.setReplayThreads(threads);
        Recorded out;
        out.frame = paint(in, size);
        out.counts = probe.snapshot();
        probe.setEnabled(false);
        out.pictures = QImage(size, QImage::Format_ARGB32_Premultiplied);
        out.pictures.fill(Qt::transparent);
        QPainterCanvas canvas(out.pictures);
        canvas.translate(in.offset.x, in.offset.y);
        canvas.scale(in.scale, in.scale);
        _drawFlatPicturesForRect(canvas, world);
        _drawFlatStationTopPicturesForRect(canvas, world);
        return out;
    };
    const auto sameCounts = [](const RenderProbeSnapshot& a, const RenderProbeSnapshot& b) {
        return a.saveLayers == b.saveLayers && a.linesSaveLayers == b.linesSaveLayers
            && a.stationsSaveLayers == b.stationsSaveLayers && a.segmentsDrawn == b.segmentsDrawn
            && a.segmentsCulled == b.segmentsCulled && a.stationsDrawn == b.stationsDrawn
            && a.stationsCulled == b.stationsCulled;
    };
    for (const bool probed : {false, true}) {
        const Recorded serial = firstFrame(1, probed);
        ASSERT_EQ(cache.counters().directFallbacks, 0) << "the frame draws its squares from their pictures";
        ASSERT_GT(cache.pictureCount(TilePictureSlice::top), 0u);
        EXPECT_EQ(cache.counters().sideBySideRecordings, 0);
        if (probed) {
            EXPECT_GT(serial.counts.segmentsDrawn, 0);
            EXPECT_GT(serial.counts.stationsDrawn, 0);
            EXPECT_GT(serial.counts.stationsSaveLayers, 0);
        }
        const std::int64_t recorded = cache.counters().picturesRecorded;
        for (int run = 0; run < 3; ++run) {
            for (const int threads : {2, 3, 8}) {
                const Recorded sideBySide = firstFrame(threads, probed);
                EXPECT_EQ(cache.counters().sideBySideRecordings, 1) << threads << " threads, probe " << probed;
                EXPECT_EQ(cache.counters().picturesRecorded, recorded) << threads << " threads";
                EXPECT_TRUE(serial.pictures == sideBySide.pictures) << threads << " threads, run " << run;
                EXPECT_TRUE(serial.frame == sideBySide.frame) << threads << " threads, run " << run;
                EXPECT_TRUE(sameCounts(serial.counts, sideBySide.counts)) << threads << " threads, probe " << probed;
            }
        }
    }
}

// The station passes following the lists on another thread while the grid follows them make the frames
// they make when followed on the frame's thread: a first frame, and one after an edit of a segment and a
// station.
TEST_F(QtTiles, StationPassesFollowedAsideDrawTheFramesFollowedInLine)
{
    // The program's hooks with the passes followed where the frame asks them, or aside, counting how often.
    struct Hooks : ProgramPainterHooks {
        bool aside = true;
        int started = 0;
        std::unique_ptr<json::detail::PartsInFlight> followStationPassesAside(
            const CanvasPainter& painter, const std::shared_ptr<const LineRenderCache>& pointIndex) override
        {
            if (!aside)
                return nullptr;
            auto parts = ProgramPainterHooks::followStationPassesAside(painter, pointIndex);
            started += parts ? 1 : 0;
            return parts;
        }
    };
    const auto hooks = std::make_shared<Hooks>();
    ScopedPainterHooks installed{hooks};
    const CanvasPainterInputs first = crossingsScene();
    CanvasPainterInputs edited = first;
    auto segments = std::make_shared<std::vector<SegmentPtr>>(*first.segments);
    (*segments)[3] = line("v1", {470, 30}, {640, 1500}, 3);
    edited.segments = segments;
    edited.cornerRadii = std::make_shared<CornerRadiusMap>(buildEffectiveCornerRadii(*segments));
    auto stations = std::make_shared<std::vector<StationDataPtr>>(*first.stations);
    StationData::Changes moved;
    moved.position = (*stations)[7]->position + Point(35, -20);
    (*stations)[7] = (*stations)[7]->copyWith(moved);
    edited.stations = stations;
    edited.lineDataFingerprint = 2;
    edited.stationGeometryFingerprint = 2;
    const QSize size(1800, 1400);

    const auto frames = [&](bool aside) {
        resetPainterProcessState();
        probe.setEnabled(false);
        hooks->aside = aside;
        hooks->started = 0;
        std::vector<QImage> out{paint(first, size)};
        drain();
        out.push_back(paint(edited, size));
        return out;
    };
    const std::vector<QImage> inLine = frames(false);
    const std::vector<QImage> aside = frames(true);
    EXPECT_EQ(hooks->started, 2) << "the first frame and the edit";
    ASSERT_EQ(inLine.size(), aside.size());
    for (std::size_t k = 0; k < inLine.size(); ++k) {
        EXPECT_EQ(maxImageDistance(inLine[k], aside[k]), 0) << k;
        EXPECT_TRUE(inLine[k] == aside[k]) << k;
    }
}

TEST_F(QtTiles, TilesDrawWhatTheDirectPathDraws)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    std::vector<MetroLinePtr> lines;
    const struct {
        std::int64_t id;
        std::uint32_t colour;
        LineStyle style;
    } kinds[] = {{1, 0x80E03030, LineStyle::single}, {2, 0xFF2266AA, LineStyle::doubleTrack},
                 {3, 0xFF22AA66, LineStyle::road}, {4, 0xFF8844AA, LineStyle::dashed}};
    for (const auto& k : kinds) {
        MetroLine::Changes change;
        change.style = k.style;
        lines.push_back(makeLine(k.id, k.colour, 10, 5)->copyWith(change));
    }
    using linetest::arc;
    linetest::Ends l2;
    l2.line = 2;
    l2.id = "f1";
    linetest::Ends l2b = l2;
    l2b.id = "f2";
    linetest::Ends l2c = l2;
    l2c.id = "f3";
    std::vector<SegmentPtr> segments{
        // A translucent line across the boundary x = 512, crossed at z 1 by a double track.
        line("t", {300, 400}, {900, 400}, 1, 0),
        line("x", {600, 150}, {600, 700}, 2, 1),
        // A filleted corner of the double track further down.
        linetest::straight({600, 900}, {600, 1000}, l2),
        arc({600, 1000}, {650, 1050}, {650, 1000}, false, l2b),
        linetest::straight({650, 1050}, {900, 1050}, l2c),
        // A road across the boundary y = 1024, and a dashed line inside one tile.
        line("r", {1200, 800}, {1200, 1300}, 3),
        line("d", {120, 1150}, {380, 1150}, 4),
    };
    CanvasPainterInputs in = oneToOneInputs(segments, lines);
    // Labelled stations on the track, the first with its label across the square edge x = 800, and one over
    // bare paper, where label glyphs meet the paper alone.
    const auto labelled = [](std::string id, Point at, std::vector<std::int64_t> lineIds, std::string name) {
        auto station = std::make_shared<StationData>(*makeStation(std::move(id), at, std::move(lineIds)));
        station->name = std::move(name);
        return StationDataPtr(station);
    };
    in.stations = std::make_shared<std::vector<StationDataPtr>>(std::vector<StationDataPtr>{
        labelled("s", {750, 400}, {1}, "Crossing"), labelled("u", {1200, 1000}, {3}, "Roadside"),
        labelled("p", {300, 700}, {}, "Paper Lane")});
    const QSize size(2048, 2048);

    CanvasPainterInputs direct = in;
    direct.skipTileCache = true;
    const QImage expected = paint(direct, size);
    const QImage pictures = paint(in, size);
    EXPECT_EQ(probe.snapshot().tilePictureDraws, 4);
    for (int i = 0; i < 3; ++i) {
        drain();
        paint(in, size);
    }
    drain();
    const QImage images = paint(in, size);
    EXPECT_EQ(fromImages(), 4);
    saveGrab(expected, "tiles-direct.png");
    saveGrab(images, "tiles-images.png");
    EXPECT_LE(maxImageDistance(expected, pictures), 3);
    EXPECT_LE(maxImageDistance(expected, images), 3);
}

} // namespace
