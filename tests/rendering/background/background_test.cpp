/*
 * Checks how the canvas background is drawn: the colours derived from a hint, the grid drawn as
 * literal lines, and the grid program that computes the same pattern pixel by pixel. The literal
 * path runs against a recording spy target, whose operations and paints are compared with
 * worked-out lists. The program path depends on state shared by the process: a paint starts the
 * load, draining the UI tasks completes it and requests a frame, and the next paint shows the
 * grid. Those tests therefore paint, drain and paint again, reading the log and the shader status
 * in between. The last group calls the coverage and fill functions directly, without a painter.
 */
#include "rendering/background/background.h"

#include "core/debug_log.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <functional>
#include <stdexcept>

using namespace vel;
using namespace vel::testing;

namespace {

constexpr QRgb kPaper = 0xFFFFFFFFu;
constexpr QRgb kMinor = 0xFFCAD2E2u;
constexpr QRgb kMajor = 0xFFB2BED7u;

// One count serves for both sides, and a cell is 10 world units, so 300 cells make an inner
// rectangle of 3000 by 3000. The watermark keeps its default here, so tests that compare whole
// images with paper switch it off themselves.
CanvasPainterInputs canvasInputs(bool unbounded, int cells, double scale, Point offset)
{
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::staticLayer;
    in.activeLineId = 1;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u)});
    in.canvasUnbounded = unbounded;
    in.canvasWidth = cells;
    in.canvasHeight = cells;
    in.showGrid = true;
    in.scale = scale;
    in.offset = offset;
    return in;
}

// Counts matching lines, not matches: a line that holds the fragment twice still adds one. The
// match is a plain substring, so "loading" also finds the longer message that names the asset.
int countLines(const DebugLogCapture& log, const std::string& fragment)
{
    int n = 0;
    for (const std::string& line : log.lines())
        n += line.find(fragment) != std::string::npos ? 1 : 0;
    return n;
}

// Completions of loads are delivered as UI tasks, so the shader status stays at loading until this
// runs. Leaving it out of a test means that only the state before completion is seen.
void drain()
{
    painterEnvironment().uiTasks().drain();
}

// ---- Hint colours ----

TEST(CanvasColorsForHint, EveryColourTakesTheHintsHue)
{
    struct Case {
        std::uint32_t hint;
        CanvasColors expected;
    };
    const Case cases[] = {
        {0xFF3A78D4u, {Color(0xFFEBEFF4u), Color(0xFFB2C1D7u), Color(0xFFB2C1D7u), Color(0xFF6D8CBAu), Color(0xFFCAD4E2u),
                       Color(0xFFFFFFFFu)}},
        // Grey has hue 0: the tints turn reddish, the paper stays white.
        {0xFF808080u, {Color(0xFFF4EBEBu), Color(0xFFD7B2B2u), Color(0xFFD7B2B2u), Color(0xFFBA6D6Du), Color(0xFFE2CACAu),
                       Color(0xFFFFFFFFu)}},
        // Alpha and lightness of the hint play no part.
        {0x203A78D4u, {Color(0xFFEBEFF4u), Color(0xFFB2C1D7u), Color(0xFFB2C1D7u), Color(0xFF6D8CBAu), Color(0xFFCAD4E2u),
                       Color(0xFFFFFFFFu)}},
    };
    for (const Case& c : cases) {
        // The hint's hue alone is carried over, which is why the first and third cases, differing
        // only in alpha, expect identical colours. Each field is compared separately so that a
        // failure names the colour at fault, with the hint printed in hex.
        const CanvasColors got = derivedCanvasColorsForHint(Color(c.hint));
        EXPECT_EQ(got.backdrop.argb, c.expected.backdrop.argb) << std::hex << c.hint;
        EXPECT_EQ(got.boundary.argb, c.expected.boundary.argb) << std::hex << c.hint;
        EXPECT_EQ(got.gridMajor.argb, c.expected.gridMajor.argb) << std::hex << c.hint;
        EXPECT_EQ(got.gridMajorDot.argb, c.expected.gridMajorDot.argb) << std::hex << c.hint;
        EXPECT_EQ(got.gridMinor.argb, c.expected.gridMinor.argb) << std::hex << c.hint;
        EXPECT_EQ(got.paper.argb, c.expected.paper.argb) << std::hex << c.hint;
    }
}

// ---- Grid: entry line, rectangle, literal lines ----

class Grid : public PainterTest {};

TEST_F(Grid, TheEntryLineIsWrittenOncePerProcess)
{
    DebugLogCapture log;
    // The active rectangle in the expected line is the view mapped back to world units: left is (0
    // - 50) / 2 = -25, right is (800 - 50) / 2 = 375 and bottom is (500 - 50) / 2 = 225.
    CanvasPainterInputs in = canvasInputs(true, 300, 2, Point(50, 50));
    in.showGrid = false; // the first call logs all the same
    SpyDrawTarget spy(true);
    CanvasPainter(in)._paintCore(spy, QSizeF(800, 500));
    ASSERT_EQ(countLines(log, "_drawGridWorld entered"), 1);
    EXPECT_EQ(log.lines().at(0),
              "[grid-shader] _drawGridWorld entered: showGrid=false scale=2.0 kGridSize*scale=20.0 canvasUnbounded=true "
              "innerRect=Rect(0.0, 0.0, 3000.0, 3000.0) activeRect=Rect(-25.0, -25.0, 375.0, 225.0)");
    EXPECT_EQ(countLines(log, "loading"), 0) << "grid off: nothing loads";
    in.showGrid = true;
    // Both the switch and the scale change before the second paint, so a line written again for
    // new values would be counted too. The count must stay at one whatever the inputs are.
    in.scale = 0.75;
    CanvasPainter(in)._paintCore(spy, QSizeF(800, 500));
    EXPECT_EQ(countLines(log, "_drawGridWorld entered"), 1);
}

TEST_F(Grid, TheEntryLineWithTheGridOn)
{
    DebugLogCapture log;
    const CanvasPainterInputs in = canvasInputs(true, 300, 2, Point(50, 50));
    SpyDrawTarget spy(true);
    CanvasPainter(in)._paintCore(spy, QSizeF(800, 500));
    EXPECT_EQ(log.lines().at(0),
              "[grid-shader] _drawGridWorld entered: showGrid=true scale=2.0 kGridSize*scale=20.0 canvasUnbounded=true "
              "innerRect=Rect(0.0, 0.0, 3000.0, 3000.0) activeRect=Rect(-25.0, -25.0, 375.0, 225.0)");
    // The order matters here: the entry line comes before the load starts, so it is present in the
    // log even if loading fails.
    EXPECT_EQ(log.lines().at(1), "[grid-shader] loading shaders/grid.frag...");
}

TEST_F(Grid, LiteralLinesOverARectangle)
{
    SpyDrawTarget spy;
    // Without shader support the target cannot take the grid program, so the lines are drawn one
    // by one and can be read back as operations.
    spy.setSupportsShaders(false);
    const CanvasPainter painter(canvasInputs(true, 10, 1, Point()));
    _drawGridWorldLiteral(painter, spy, Rect(0, 0, 100, 100));
    const auto lines = spy.opsNamed("drawLine");
    // Minor lines every 10 units from 0 to 100 make 11 columns and 11 rows, hence 22. Major lines
    // every 50 units fall at 0, 50 and 100, hence 3 and 3. Minor lines are also drawn where a
    // major one will lie, and the majors come last so that they cover them.
    ASSERT_EQ(lines.size(), 22u + 6u);
    std::vector<std::vector<double>> expected;
    for (int i = 0; i <= 10; ++i)
        expected.push_back({i * 10.0, 0, i * 10.0, 100});
    for (int i = 0; i <= 10; ++i)
        expected.push_back({0, i * 10.0, 100, i * 10.0});
    for (int i = 0; i <= 2; ++i)
        expected.push_back({i * 50.0, 0, i * 50.0, 100});
    for (int i = 0; i <= 2; ++i)
        expected.push_back({0, i * 50.0, 100, i * 50.0});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].args, expected[i]) << i;
        // The expected list holds the 22 minor lines first, so the index alone tells which colour
        // and width apply. Reordering the drawing would break this as well as the argument
        // comparison.
        const bool major = i >= 22;
        EXPECT_EQ(lines[i].paint->color, Color(major ? kMajor : kMinor)) << i;
        EXPECT_EQ(lines[i].paint->strokeWidth, major ? 1.0 : 0.5) << i;
        EXPECT_EQ(lines[i].paint->style, PaintStyle::stroke) << i;
        EXPECT_TRUE(lines[i].paint->antiAlias) << i;
        EXPECT_EQ(lines[i].paint->strokeCap, StrokeCap::butt) << i;
    }
    EXPECT_EQ(spy.names().front(), "save");
    EXPECT_EQ(spy.opsNamed("clipRect").at(0).args, (std::vector<double>{0, 0, 100, 100}));
    // A depth of zero shows that each save was matched by a restore, so the clip does not leak
    // into what is painted next.
    EXPECT_EQ(spy.depth(), 0);
}

TEST_F(Grid, LinesStartOnTheCellBeforeAnOffGridEdge)
{
    SpyDrawTarget spy;
    const CanvasPainter painter(canvasInputs(true, 10, 1, Point()));
    _drawGridWorldLiteral(painter, spy, Rect(-15, 3, 12, 49));
    std::vector<double> xs;
    for (const SpyOp& op : spy.opsNamed("drawLine")) {
        // Equal x at both ends picks the vertical lines; the horizontal ones run from -15 to 12
        // and are skipped.
        if (op.args[0] == op.args[2])
            xs.push_back(op.args[0]);
    }
    // Minor at -20 .. 10 (floor(-15 / 10) = -2), major at -50 and 0.
    EXPECT_EQ(xs, (std::vector<double>{-20, -10, 0, 10, -50, 0}));
}

TEST_F(Grid, WhereTheGridDrawsAtAll)
{
    struct Case {
        const char* name;
        double scale;
        bool unbounded;
        Point offset;
        bool draws;
    };
    // The limit is three screen pixels a cell and is exclusive: 10 * 0.3 = 3 draws nothing, 10 *
    // 0.31 = 3.1 draws. In the last case the view starts at world x 5000, far past the canvas,
    // which ends at 100.
    const Case cases[] = {
        {"three pixels a cell: none", 0.3, true, Point(), false},
        {"a little more: drawn", 0.31, true, Point(), true},
        {"bounded, in view", 1, false, Point(), true},
        {"bounded, scrolled out of view", 1, false, Point(-5000, 0), false},
    };
    for (const Case& c : cases) {
        CanvasPainterInputs in = canvasInputs(c.unbounded, 10, c.scale, c.offset);
        SpyDrawTarget spy;
        spy.setSupportsShaders(false);
        CanvasPainter(in)._paintCore(spy, QSizeF(400, 300));
        EXPECT_EQ(!spy.opsNamed("drawLine").empty(), c.draws) << c.name;
    }
}

TEST_F(Grid, ABoundedCanvasKeepsItsGridWithinHalfALine)
{
    // A 10 x 10-cell canvas in the middle of a wide view.
    CanvasPainterInputs in = canvasInputs(false, 10, 1, Point(150, 100));
    SpyDrawTarget spy;
    spy.setSupportsShaders(false);
    CanvasPainter(in)._paintCore(spy, QSizeF(400, 300));
    const auto clips = spy.opsNamed("clipRect");
    ASSERT_GE(clips.size(), 2u);
    // The canvas spans 0 to 100, and the rectangle grows by 0.5 on each side, half the width of a
    // major line, so the lines on the canvas edge keep their full width. The grid's clip is the
    // second one recorded, hence index 1.
    EXPECT_EQ(clips[1].args, (std::vector<double>{-0.5, -0.5, 100.5, 100.5}));
    // Lines run from edge to edge of that rectangle; the first column and row, one cell before it, lie
    // outside the clip.
    for (const SpyOp& line : spy.opsNamed("drawLine")) {
        const bool vertical = line.args[0] == line.args[2];
        const double from = vertical ? line.args[1] : line.args[0];
        const double to = vertical ? line.args[3] : line.args[2];
        EXPECT_EQ(from, -0.5);
        EXPECT_EQ(to, 100.5);
    }
}

// ---- Grid program ----

class GridProgram : public PainterTest {};

TEST_F(GridProgram, LoadsOnceThenFillsTheGridOnScreen)
{
    DebugLogCapture log;
    CanvasPainterInputs in = canvasInputs(true, 10, 4, Point());
    in.showWatermark = false;
    // Taken before the first paint, so the later comparison counts just the frames requested by
    // this test. Exactly one is expected, from the completed load; without it, nothing would
    // prompt the paint that first shows the grid.
    const auto framesBefore = painterEnvironment().frameRequester().requestCount();

    const QImage first = paintImage(in, QSize(400, 300));
    EXPECT_EQ(countLines(log, "_drawGridWorld entered"), 1);
    EXPECT_EQ(countLines(log, "[grid-shader] loading shaders/grid.frag..."), 1);
    EXPECT_EQ(gridShaderStatus(), GridShaderStatus::loading);
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            ASSERT_EQ(first.pixel(x, y), kPaper) << "no grid, not even a literal one, while loading: " << x << "," << y;
    // The result is ignored on purpose: this paint happens while the load is pending and must join
    // it instead of starting a second one.
    paintImage(in, QSize(400, 300));
    EXPECT_EQ(countLines(log, "loading"), 1) << "one load under way";

    drain();
    EXPECT_EQ(countLines(log, "[grid-shader] loaded OK"), 1);
    EXPECT_EQ(gridShaderStatus(), GridShaderStatus::loaded);
    EXPECT_EQ(painterEnvironment().frameRequester().requestCount(), framesBefore + 1);

    const QImage image = paintImage(in, QSize(400, 300));
    // At scale 4 world x 50 is device x 200, and a line one unit wide covers 198 to 202, so pixel
    // 199 lies fully inside it. The minor line at 60 is half a unit wide and covers 239 to 241.
    // Row 20 is world y 5, midway between horizontal lines.
    EXPECT_LE(channelDistance(image.pixel(199, 20), kMajor), 3) << "major at x 50: " << describe(image.pixel(199, 20));
    EXPECT_LE(channelDistance(image.pixel(239, 20), kMinor), 3) << "minor at x 60: " << describe(image.pixel(239, 20));
    EXPECT_EQ(image.pixel(220, 10), kPaper);
    // Where a major and a minor line cross (x 50, y 10), the major shows.
    EXPECT_LE(channelDistance(image.pixel(199, 39), kMajor), 3);
    EXPECT_EQ(countLines(log, "_drawGridWorld entered"), 1);
    EXPECT_EQ(countLines(log, "loading"), 1);
}

TEST_F(GridProgram, AFailedLoadLogsDrawsNothingAndTriesAgain)
{
    struct Case {
        const char* name;
        std::function<UiFuture<std::string>()> load;
        std::string error;
    };
    // Three stages can fail: the future delivers an error, the loader throws before it returns a
    // future, or the text arrives but is rejected. In the last case one float and three vec4 make
    // 1 + 3 * 4 = 13 floats instead of 15.
    const Case cases[] = {
        {"the asset cannot be read",
         [] { return painterEnvironment().uiTasks().runOnUi<std::string>([]() -> std::string { throw std::runtime_error("no such asset"); }); },
         "no such asset"},
        {"the loader itself throws", []() -> UiFuture<std::string> { throw std::runtime_error("loader broke"); }, "loader broke"},
        {"the text lacks a uniform",
         [] {
             return painterEnvironment().uiTasks().runOnUi<std::string>([] {
                 return std::string("uniform float a; uniform vec4 b; uniform vec4 c; uniform vec4 d; void main() {}");
             });
         },
         "shaders/grid.frag declares 13 float uniforms, expected 15"},
    };
    for (const Case& c : cases) {
        // The shader status and the loader belong to the process, so each case starts by clearing
        // what the one before left behind.
        resetPainterProcessState();
        int calls = 0;
        setGridShaderLoader([&](const std::string& asset) {
            EXPECT_EQ(asset, "shaders/grid.frag");
            ++calls;
            return c.load();
        });
        DebugLogCapture log;
        CanvasPainterInputs in = canvasInputs(true, 10, 4, Point());
        in.showWatermark = false;
        const auto framesBefore = painterEnvironment().frameRequester().requestCount();
        paintImage(in, QSize(100, 100));
        drain();
        // This has to be an ASSERT, because the search below has no bound of its own and would run
        // past the end of the log if no such line existed.
        ASSERT_EQ(countLines(log, "[grid-shader] FAILED to load: " + c.error), 1) << c.name;
        std::size_t failed = 0;
        while (log.lines()[failed].find("FAILED") == std::string::npos)
            ++failed;
        ASSERT_LT(failed + 1, log.lines().size()) << c.name;
        EXPECT_EQ(log.lines()[failed + 1].rfind("#0 ", 0), 0u) << "a stack trace follows: " << log.lines()[failed + 1];
        EXPECT_EQ(gridShaderStatus(), GridShaderStatus::absent) << c.name;
        // A failure asks for no frame, so a load that keeps failing cannot drive repainting by
        // itself. The retry waits for a paint that happens for another reason.
        EXPECT_EQ(painterEnvironment().frameRequester().requestCount(), framesBefore) << c.name;

        const QImage image = paintImage(in, QSize(100, 100));
        // Pixel (0, 20) lies on the major line at world x 0, so a grid from either path would
        // colour it. The loader is called within the paint, which is why the count is already 2
        // before the drain.
        EXPECT_EQ(image.pixel(0, 20), kPaper) << c.name;
        EXPECT_EQ(calls, 2) << "the next frame tries again: " << c.name;
        EXPECT_EQ(countLines(log, "[grid-shader] loading"), 2) << c.name;
        // The installed loader refers to locals of this iteration, so the second load is finished
        // and the loader removed before they go out of scope.
        drain();
        setGridShaderLoader(nullptr);
    }
}

TEST_F(GridProgram, TheShippedTextDeclaresTheFifteenUniformsInOrder)
{
    QFile file(":/shaders/grid.frag");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    EXPECT_NO_THROW(GridShader::fromSource(text));
    const char* order[] = {"uScale", "uCell", "uMajorEvery", "uMinorWidth", "uMajorWidth", "uFadeFull", "uFadeGone",
                           "uMinorColor", "uMajorColor"};
    // Each search starts at the previous hit, so the names must appear in this order. Order counts
    // because the uniform values are passed by position: seven floats and two colours of four
    // floats, 7 + 8 = 15.
    std::size_t at = 0;
    for (const char* name : order) {
        const std::size_t found = text.find(std::string(name) + ";", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
}

TEST_F(GridProgram, UniformsFromThePaintersInputs)
{
    // Colours are given as red, green, blue, alpha, with alpha moved from the front of the ARGB
    // value to the end. The half-transparent minor colour keeps 0xCA / 255 for red, so the
    // channels are not multiplied by alpha.
    const GridUniforms u = gridUniformsFor(0.31, Color(0x80CAD2E2u), Color(0xFFB2BED7u));
    const GridUniforms expected{0.31f, 10, 5, 0.5f, 1.0f, 12, 3, 0xCA / 255.0f, 0xD2 / 255.0f, 0xE2 / 255.0f,
                                0x80 / 255.0f, 0xB2 / 255.0f, 0xBE / 255.0f, 0xD7 / 255.0f, 1.0f};
    EXPECT_EQ(u, expected);
}

// ---- The grid function ----

TEST(GridFunction, CoverageOfAPixelByLines)
{
    struct Case {
        double lo, hi, period, width, expected;
    };
    // Coverage is the length of the lines inside the footprint divided by the footprint's length.
    // From 0 to 1000, the 99 inner lines count fully and the two end lines by half, which makes
    // 100 / 1000 = 0.1.
    const Case cases[] = {
        {9.5, 10.5, 10, 1, 1.0},      // a line one pixel wide, centred on it
        {10, 11, 10, 1, 0.5},         // straddling: half
        {0, 1, 10, 0.5, 0.25},        // a thin line at 0 reaches a quarter into the pixel after it
        {-1, 0, 10, 0.5, 0.25},       // and a quarter into the one before
        {9.75, 10.25, 10, 0.5, 1.0},  // scale 2: the half-unit line fills a pixel
        {-0.5, 2.7, 50, 1, 1 / 3.2},  // scale 0.31: a footprint of 3.2 units
        {9, 21, 10, 1, 2 / 12.0},     // two lines in one footprint
        {-10.5, -9.5, 10, 1, 1.0},    // left of the origin alike
        {1003.5, 1004.5, 10, 1, 0.0}, // between lines
        {0, 1000, 10, 1, 0.1},        // a footprint of many periods sees the average
        {0, 1, 0, 1, 0.0},            // no period, no lines
    };
    for (const Case& c : cases)
        EXPECT_NEAR(gridLineCoverage(c.lo, c.hi, c.period, c.width), c.expected, 1e-9) << c.lo << ".." << c.hi;
}

// A pixel fully on the minor line at x 60 (image scale 4, so the line is two pixels wide), mid-cell in y.
int minorAlphaAt(float scaleUniform)
{
    GridUniforms u = gridUniformsFor(1, Color(kMinor), Color(kMajor));
    // Only the uniform changes, not the transform, so the line keeps covering the pixel fully and
    // the alpha shows the fade alone.
    u[0] = scaleUniform;
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The translation applies first, so the pixel spans world x 59.875 to 60.125, inside the
    // line's 59.75 to 60.25. In y it starts at world 5, away from any horizontal line.
    GridShaderFill(u).shadeInto(image, image.rect(), QTransform::fromTranslate(-59.875, -5) * QTransform::fromScale(4, 4));
    return qAlpha(image.pixel(0, 0));
}

TEST(GridFunction, MinorLinesFadeBetweenTwelveAndThreePixelsACell)
{
    struct Case {
        float scale; // screen pixels a cell: 10 times this
        int alpha;
    };
    // The fade is a smooth step, not a straight ramp. At 7.5 pixels, t = (7.5 - 3) / 9 = 0.5 gives
    // half. At 4 pixels, t = 1/9 gives t * t * (3 - 2t) = 0.034, so alpha is about 9, where a
    // straight ramp would give 28.
    const Case cases[] = {
        {2.0f, 255}, {1.2f, 255}, {0.75f, 128}, {0.4f, 9}, {0.3f, 0}, {0.2f, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(minorAlphaAt(c.scale), c.alpha, 1) << c.scale;
}

TEST(GridFunction, LinesStayOnTheWorldGridAcrossTheView)
{
    // Image scale 2 with a pan of 0.37 px: the pattern repeats every major period (100 px), exactly.
    // At 1.23 it repeats every two major periods (123 px).
    struct Case {
        double scale;
        int period;
        int tolerance;
    };
    const Case cases[] = {{2.0, 100, 0}, {1.23, 123, 1}};
    for (const Case& c : cases) {
        QImage image(4000, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const GridShaderFill fill(gridUniformsFor(c.scale, Color(kMinor), Color(kMajor)));
        // Here the scale comes first, so 0.37 is a shift in device pixels. The vertical shift puts
        // world y 5 on the single row, leaving just the vertical lines in it.
        fill.shadeInto(image, image.rect(), QTransform::fromScale(c.scale, c.scale) * QTransform::fromTranslate(0.37, -5 * c.scale));
        int worst = 0;
        for (int x = 0; x + c.period < image.width(); ++x)
            worst = std::max(worst, channelDistance(image.pixel(x, 0), image.pixel(x + c.period, 0)));
        EXPECT_LE(worst, c.tolerance) << c.scale;
        // The major at world 1500 lies around device 1500 * scale + 0.37.
        const int at = static_cast<int>(std::floor(1500 * c.scale + 0.37));
        // An empty image would also repeat perfectly, so this check proves that a line is really
        // there, far from the origin: at scale 2 it looks at pixel 3000.
        EXPECT_GT(qAlpha(image.pixel(at, 0)), 120) << c.scale;
    }
}

TEST(GridFunction, BlendsOverWhatIsThereAndOnlyInItsArea)
{
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xFF102030u);
    const GridShaderFill fill(gridUniformsFor(4, Color(kMinor), Color(0x80000000u)));
    fill.shadeInto(image, QRect(0, 0, 40, 60), QTransform::fromScale(4, 4));
    // At world x 0 the major line (black at half alpha) lies over the opaque minor line in its place.
    EXPECT_LE(channelDistance(image.pixel(0, 20), qRgb(0x65, 0x69, 0x71)), 1) << describe(image.pixel(0, 20));
    // The minor line at world x 10 covers pixels 39 and 40; only 39 lies in the area.
    EXPECT_EQ(image.pixel(39, 20), kMinor);
    EXPECT_EQ(image.pixel(40, 20), 0xFF102030u);
    EXPECT_EQ(image.pixel(10, 10), 0xFF102030u);
}

} // namespace
