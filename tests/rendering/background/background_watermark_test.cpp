/*
 * Checks the watermark that repeats in every cell of 200 by 200 world units. Without shader
 * support each cell gets three lines of real text, which a spy records for comparison of position,
 * turn and style. On screen one stamp image, held in state shared by the process under a key of
 * dark mode and rounded scale, is blitted per cell. A paint that lacks the image for its key
 * starts a rasterisation, draining the UI tasks installs the result and requests a frame, and a
 * later paint uses it. Other tests cover superseded requests, failures and stretching an old image
 * meanwhile.
 */
#include "rendering/background/background.h"

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"
#include "rendering/text/web_font_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <mutex>
#include <numbers>

using namespace vel;
using namespace vel::testing;

namespace {

CanvasPainterInputs watermarkInputs(bool unbounded, double scale, Point offset)
{
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::staticLayer;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u)});
    in.canvasUnbounded = unbounded;
    in.canvasWidth = 100;
    in.canvasHeight = 100;
    in.scale = scale;
    in.offset = offset;
    // With the grid off, the watermark is the only grey that these tests find on the paper. Grid
    // lines would also spoil the comparison of one cell with another.
    in.showGrid = false;
    return in;
}

void drain()
{
    painterEnvironment().uiTasks().drain();
}

// Pixels that are grey ink (the watermark) rather than paper.
int inkIn(const QImage& image, const QRect& area)
{
    int ink = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, so the loops
    // include them. Equal channels below 250 count as ink, which leaves out white paper and the
    // faintest edges of the letters.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            ink += qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) < 250 ? 1 : 0;
        }
    }
    return ink;
}

class Watermark : public PainterTest {};

// ---- Vector targets: real text ----

TEST_F(Watermark, VectorTargetsGetThreeLinesOfTextPerCell)
{
    struct Case {
        Rect view;
        std::vector<Point> cells;
    };
    // Cells start at multiples of 200, rounded down from the view's edge, and are visited row by
    // row. A view from x -10 to 10 and y 190 to 230 touches columns -200 and 0 and rows 0 and 200,
    // so even a small view can need four cells.
    const Case cases[] = {
        {Rect(0, 0, 400, 400), {{0, 0}, {200, 0}, {0, 200}, {200, 200}}},
        // A cell starting exactly on the right or bottom edge gets none.
        {Rect(0, 0, 200, 200), {{0, 0}}},
        {Rect(-10, 190, 10, 230), {{-200, 0}, {0, 0}, {-200, 200}, {0, 200}}},
    };
    for (const Case& c : cases) {
        SpyDrawTarget spy;
        spy.setSupportsShaders(false);
        const CanvasPainter painter(watermarkInputs(true, 1, Point()));
        _drawWatermarkWorld(painter, spy, Rect(0, 0, 1000, 1000), c.view);
        // The canvas is unbounded, so the clip follows the view and not the inner rectangle passed
        // beside it; the third view reaches left of that rectangle and is still clipped at -10.
        EXPECT_EQ(spy.opsNamed("clipRect").at(0).args,
                  (std::vector<double>{c.view.left, c.view.top, c.view.right, c.view.bottom}));
        const auto labels = spy.opsNamed("drawLabel");
        ASSERT_EQ(labels.size(), 3 * c.cells.size());
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const Point cell = c.cells[i / 3];
            const char* texts[] = {"Public Alpha", "Velloria", "By Quorlin"};
            EXPECT_EQ(labels[i].text, texts[i % 3]);
            // Each inside translate(x + 100, y + 100) and a turn of -45 degrees.
            const QTransform& t = labels[i].transform;
            EXPECT_EQ(t.map(QPointF(0, 0)), QPointF(cell.x + 100, cell.y + 100)) << i;
            // Subtracting the mapped origin removes the translation and leaves the direction of
            // the text. With y pointing down, -45 degrees gives about (0.707, -0.707), so the text
            // climbs to the right.
            const QPointF axis = t.map(QPointF(1, 0)) - t.map(QPointF(0, 0));
            EXPECT_NEAR(axis.x(), std::cos(-std::numbers::pi / 4), 1e-12);
            EXPECT_NEAR(axis.y(), std::sin(-std::numbers::pi / 4), 1e-12);
            EXPECT_EQ(labels[i].label->textAlign, TextAlign::left);
            EXPECT_EQ(labels[i].label->textDirection, TextDirection::ltr);
        }
        EXPECT_EQ(spy.depth(), 0);
    }
}

TEST_F(Watermark, TheLinesStylesColoursAndPlaces)
{
    struct Case {
        bool dark;
        std::uint32_t colour;
    };
    // Only the ink changes with the mode, black or white. The alpha 0x24 is 36 of 255, about 0.14,
    // in both.
    for (const Case& c : {Case{false, 0x24000000u}, Case{true, 0x24FFFFFFu}}) {
        EXPECT_EQ(_makeWatermarkTextColor(c.dark).argb, c.colour);
        CanvasPainterInputs in = watermarkInputs(true, 1, Point());
        in.canvasDarkMode = c.dark;
        SpyDrawTarget spy;
        spy.setSupportsShaders(false);
        _drawWatermarkWorld(CanvasPainter(in), spy, Rect(), Rect(0, 0, 100, 100));
        const auto labels = spy.opsNamed("drawLabel");
        ASSERT_EQ(labels.size(), 3u);
        struct Line {
            double size;
            int weight;
        };
        const Line lines[] = {{11, 600}, {24, 700}, {12, 600}};
        std::vector<LabelLayoutPtr> layouts;
        for (std::size_t i = 0; i < 3; ++i) {
            const TextStyle& style = labels[i].span->style;
            EXPECT_EQ(style.family, "Space Grotesk");
            EXPECT_EQ(style.size, lines[i].size);
            EXPECT_EQ(style.weight, lines[i].weight);
            EXPECT_EQ(style.colour, c.colour);
            // The recorded span is laid out again to measure it, so the expected places follow
            // whatever font is in use instead of fixed numbers.
            layouts.push_back(layoutLabel(*labels[i].span));
        }
        // Centred as one block: no gap under the pre-title, one unit under the title.
        const double h1 = layouts[0]->height(), h2 = layouts[1]->height(), h3 = layouts[2]->height();
        // With heights of 14, 30 and 15, for example, the block is 14 + 30 + 1 + 15 = 60 high and
        // starts at -30. The title then starts at -16 and the last line at 15, ending at 30, so
        // the block is centred on the cell's middle.
        const double y0 = -(h1 + h2 + 1 + h3) / 2;
        EXPECT_EQ(labels[0].args, (std::vector<double>{-layouts[0]->width() / 2, y0}));
        EXPECT_EQ(labels[1].args, (std::vector<double>{-layouts[1]->width() / 2, y0 + h1}));
        EXPECT_EQ(labels[2].args, (std::vector<double>{-layouts[2]->width() / 2, y0 + h1 + h2 + 1}));
    }
}

TEST(WatermarkFont, SpaceGroteskComesFromTheBundle)
{
    WebFontLoader& loader = WebFontLoader::instance();
    // The family check means something only when the loader took the font from the bundle, so the
    // test is skipped, not failed, where the files are absent.
    if (loader.sourceOf("Space Grotesk") != "bundled")
        GTEST_SKIP() << "the bundled label fonts are missing; run scripts/setup";
    const WatermarkText title = _makeWatermarkTitlePainter(false);
    EXPECT_EQ(title.layout->paragraph->spec().runs.at(0).font.family, loader.qtFamily("Space Grotesk"));
}

// ---- Screen: one stamp image per key ----

TEST(WatermarkRaster, SideAndKey)
{
    struct Side {
        double scale, ratio;
        int side;
    };
    // The side is 400 * scale * ratio, held between 96 and 2048. So 0.5 at ratio 1.5 gives 300,
    // 0.1 gives 40 and is raised to 96, and 9.99 at ratio 2 gives 7992 and is cut to 2048.
    const Side sides[] = {{0.1, 1, 96}, {1.0, 1, 400}, {9.99, 2, 2048}, {0.5, 1.5, 300}, {0.24, 1, 96}};
    for (const Side& s : sides)
        EXPECT_EQ(watermarkRasterSide(s.scale, s.ratio), s.side) << s.scale << " " << s.ratio;

    struct Key {
        double scale;
        std::int64_t milli;
    };
    // The scale is rounded to thousandths, so tiny zoom changes share an image. The two halves
    // show that ties go up: 62.5 becomes 63 and 1062.5 becomes 1063, where rounding ties to even
    // would give 62 and 1062.
    const Key keys[] = {{1.0, 1000}, {1.0004, 1000}, {1.001, 1001}, {0.0625, 63}, {1.0625, 1063}};
    for (const Key& k : keys)
        EXPECT_EQ(watermarkKeyFor(false, k.scale).milliScale, k.milli) << k.scale;
    EXPECT_NE(watermarkKeyFor(true, 1), watermarkKeyFor(false, 1));
}

TEST_F(Watermark, RasterisedOnceThenBlittedPerCell)
{
    const CanvasPainterInputs in = watermarkInputs(true, 1, Point());
    const auto framesBefore = painterEnvironment().frameRequester().requestCount();
    const QImage first = paintImage(in, QSize(400, 400));
    // These values are set when the work is asked for, not when it ends, so they can be read
    // before the drain. The image key appears only after it.
    EXPECT_EQ(watermarkState().rasterisationsStarted, 1);
    EXPECT_EQ(watermarkState().lastSide, 400);
    EXPECT_EQ(watermarkState().pendingKey, watermarkKeyFor(false, 1));
    EXPECT_EQ(inkIn(first, first.rect()), 0) << "nothing until the image arrives";

    drain();
    EXPECT_EQ(watermarkState().imageKey, watermarkKeyFor(false, 1));
    EXPECT_FALSE(watermarkState().pendingKey);
    EXPECT_EQ(painterEnvironment().frameRequester().requestCount(), framesBefore + 1);

    const QImage image = paintImage(in, QSize(400, 400));
    // Each of the four cells carries the same stamp, at the same place within it.
    const int inCell = inkIn(image, QRect(0, 0, 200, 200));
    EXPECT_GT(inCell, 200);
    EXPECT_EQ(inkIn(image, QRect(200, 0, 200, 200)), inCell);
    EXPECT_EQ(inkIn(image, QRect(200, 200, 200, 200)), inCell);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(image.pixel(x, y), image.pixel(x + 200, y + 200)) << x << "," << y;
    // Black at 0.14 over white: no pixel darker than that.
    int darkest = 255;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            darkest = std::min(darkest, qRed(image.pixel(x, y)));
    // Ink of alpha 36 over white leaves 255 - 36 = 219. A stamp drawn twice in one cell would come
    // out darker and fail here.
    EXPECT_NEAR(darkest, 255 - 36, 2);
    // The stamp is centred in its cell and turned: ink around the centre, none at the cell's corners.
    EXPECT_GT(inkIn(image, QRect(70, 70, 60, 60)), 50);
    EXPECT_EQ(inkIn(image, QRect(0, 0, 30, 30)), 0);
    EXPECT_EQ(inkIn(image, QRect(170, 170, 30, 30)), 0);
}

TEST_F(Watermark, ANewRasterisationOnlyForANewKey)
{
    struct Step {
        double scale;
        bool dark;
        std::int64_t started; // rasterisations so far
    };
    // The steps share one state and are not reset, so the counts add up and their order matters.
    // The last step returns to the first key and still costs a rasterisation, because the image
    // for it was replaced in between.
    const Step steps[] = {
        {1.0, false, 1},
        {1.0004, false, 1}, // the same thousandth
        {1.001, false, 2},
        {1.001, true, 3},   // dark mode
        {1.0, false, 4},    // the image holds one key only
    };
    for (const Step& s : steps) {
        CanvasPainterInputs in = watermarkInputs(true, s.scale, Point());
        in.canvasDarkMode = s.dark;
        paintImage(in, QSize(100, 100));
        drain();
        EXPECT_EQ(watermarkState().rasterisationsStarted, s.started) << s.scale << " " << s.dark;
        EXPECT_EQ(watermarkState().imageKey, watermarkKeyFor(s.dark, s.scale));
    }
}

TEST_F(Watermark, NothingWhereNothingShows)
{
    struct Case {
        const char* name;
        std::function<void(CanvasPainterInputs&)> change;
    };
    const Case cases[] = {
        {"a bounded canvas out of view", [](CanvasPainterInputs& in) {
             in.canvasUnbounded = false;
             in.offset = Point(-5000, 0);
         }},
        {"the watermark setting off", [](CanvasPainterInputs& in) { in.showWatermark = false; }},
        {"the dynamic layer", [](CanvasPainterInputs& in) { in.renderPass = CanvasRenderPass::dynamicLayer; }},
    };
    for (const Case& c : cases) {
        // The reset makes zero a meaningful count for each case; otherwise an image or a request
        // left by an earlier case could hide a new start.
        resetPainterProcessState();
        CanvasPainterInputs in = watermarkInputs(true, 1, Point());
        c.change(in);
        SpyDrawTarget spy(true);
        CanvasPainter(in)._paintCore(spy, QSizeF(400, 300));
        EXPECT_EQ(watermarkState().rasterisationsStarted, 0) << c.name;
        EXPECT_TRUE(spy.opsNamed("drawImageRect").empty()) << c.name;
    }
    // A preview without the watermark leaves the map canvas's image in place.
    paintImage(watermarkInputs(true, 1, Point()), QSize(50, 50));
    drain();
    // At scale 0.5 the preview's key would differ from the map's, so drawing its watermark would
    // replace the single shared image and force the map to rasterise again.
    CanvasPainterInputs preview = watermarkInputs(true, 0.5, Point());
    preview.showWatermark = false;
    paintImage(preview, QSize(50, 50));
    EXPECT_EQ(watermarkState().imageKey, watermarkKeyFor(false, 1));
    EXPECT_FALSE(watermarkState().pendingKey);
}

TEST_F(Watermark, SidesFollowTheFirstViewsPixelRatio)
{
    struct Case {
        double scale, ratio;
        int side;
    };
    for (const Case& c : {Case{0.1, 1, 96}, Case{1.0, 1, 400}, Case{9.99, 2, 2048}, Case{1.0, 2, 800}}) {
        resetPainterProcessState();
        painterEnvironment().setFirstViewDevicePixelRatio([r = c.ratio] { return r; });
        paintImage(watermarkInputs(true, c.scale, Point()), QSize(40, 40));
        // The side is recorded when the rasterisation starts, so no drain is needed. Scale 1 at
        // ratio 2 gives 400 * 1 * 2 = 800, which shows that the ratio comes from the first view
        // and not from the painted image.
        EXPECT_EQ(watermarkState().lastSide, c.side) << c.scale << " " << c.ratio;
    }
}

TEST_F(Watermark, TheLastRequestWins)
{
    std::mutex mutex;
    std::vector<std::int64_t> rasterised;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    setWatermarkRasterizer([&](const WatermarkStampRequest& request) {
        // The rasteriser must run on another thread than the test: if it ran inside the request,
        // this wait would block before the gate could be opened below. Scale 1 has the key 1000,
        // so just the first request is held.
        if (request.key.milliScale == 1000)
            gate.wait(); // the first one runs until the others have been asked for
        {
            // The list is written from the rasteriser's thread. The lock covers only the append
            // and is released before the slow drawing.
            std::lock_guard lock(mutex);
            rasterised.push_back(request.key.milliScale);
        }
        return rasterizeWatermarkStamp(request);
    });
    const auto framesBefore = painterEnvironment().frameRequester().requestCount();
    _ensureWatermarkShaderImage(watermarkKeyFor(false, 1), 1);
    _ensureWatermarkShaderImage(watermarkKeyFor(false, 2), 2); // waits
    _ensureWatermarkShaderImage(watermarkKeyFor(false, 3), 3); // takes the waiting one's place
    // One request runs and at most one waits, so the third replaces the second while the count of
    // started rasterisations stays at 1. The pending key names the newest request, and a finished
    // stamp with another key is dropped, so the single frame asked for is for key 3000.
    EXPECT_EQ(watermarkState().pendingKey, watermarkKeyFor(false, 3));
    EXPECT_EQ(watermarkState().rasterisationsStarted, 1);
    release.set_value();
    drain();
    EXPECT_EQ(rasterised, (std::vector<std::int64_t>{1000, 3000})) << "the superseded request never ran";
    EXPECT_EQ(watermarkState().imageKey, watermarkKeyFor(false, 3)) << "the older completion was dropped";
    EXPECT_EQ(painterEnvironment().frameRequester().requestCount(), framesBefore + 1);
}

TEST_F(Watermark, AFailedRasterisationIsTriedAgainAtTheNextFrame)
{
    int calls = 0;
    setWatermarkRasterizer([&](const WatermarkStampRequest& request) -> WatermarkStamp {
        if (++calls == 1)
            throw std::runtime_error("out of memory");
        return rasterizeWatermarkStamp(request);
    });
    const CanvasPainterInputs in = watermarkInputs(true, 1, Point());
    paintImage(in, QSize(100, 100));
    drain();
    // The failure has to clear the pending key. If it stayed, the next paint would take the work
    // as still under way and would not ask again.
    EXPECT_FALSE(watermarkState().pendingKey);
    EXPECT_FALSE(watermarkState().imageKey);
    paintImage(in, QSize(100, 100));
    drain();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(watermarkState().imageKey, watermarkKeyFor(false, 1));
}

TEST_F(Watermark, AnImageOfAnotherZoomIsStretchedMeanwhile)
{
    paintImage(watermarkInputs(true, 1, Point()), QSize(400, 400));
    drain();
    // At scale 2 the one cell in view is 400 pixels wide; until its own image arrives the old one serves.
    SpyDrawTarget spy(true);
    // This paint does two things: it draws the image made for scale 1 and asks for one at scale 2.
    // The view covers 200 world units, so the cell that starts on its edge is left out and one
    // blit remains.
    CanvasPainter(watermarkInputs(true, 2, Point()))._paintCore(spy, QSizeF(400, 400));
    const auto blits = spy.opsNamed("drawImageRect");
    ASSERT_EQ(blits.size(), 1u);
    const SpyOp& blit = blits[0];
    // The zoom went from 1 to 2, so the old image is drawn at twice its width. Stretching needs a
    // filter, while the image made for this scale is copied pixel for pixel and goes without.
    EXPECT_DOUBLE_EQ(blit.args[8] - blit.args[6], 2 * blit.args[0]);
    EXPECT_NE(blit.paint->filterQuality, FilterQuality::none);
    drain();
    // A second spy keeps this frame apart from the stretched one, so index 0 is the blit of the
    // new image.
    SpyDrawTarget after(true);
    CanvasPainter(watermarkInputs(true, 2, Point()))._paintCore(after, QSizeF(400, 400));
    const SpyOp own = after.opsNamed("drawImageRect").at(0);
    EXPECT_EQ(own.args[8] - own.args[6], own.args[0]) << "its own image 1:1";
    EXPECT_EQ(own.paint->filterQuality, FilterQuality::none);
}

} // namespace
