#include "rendering/background/background.h"

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vel;
using namespace vel::testing;

namespace {

constexpr QRgb kBackdrop = 0xFFEBEEF4u;
constexpr QRgb kPaper = 0xFFFFFFFFu;
constexpr QRgb kBoundary = 0xFFB2BED7u;

// A bounded canvas of cells x cells with only the background drawn: no grid, no watermark.
CanvasPainterInputs cardInputs(int cells, double scale, Point offset)
{
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::staticLayer;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u)});
    in.canvasWidth = cells;
    in.canvasHeight = cells;
    in.scale = scale;
    in.offset = offset;
    in.showGrid = false;
    in.showWatermark = false;
    return in;
}

class PaperCard : public PainterTest {};

TEST_F(PaperCard, BorderShadowBackdropAndPaper)
{
    // The canvas spans device 50 .. 150; the card 34 .. 166, its border on the edge (pixels 33 and 34).
    const QImage image = paintImage(cardInputs(10, 1, Point(50, 50)), QSize(250, 250));
    EXPECT_LE(channelDistance(image.pixel(33, 100), kBoundary), 2) << describe(image.pixel(33, 100));
    EXPECT_LT(qGray(image.pixel(31, 100)), qGray(kBackdrop)) << "shadow: " << describe(image.pixel(31, 100));
    EXPECT_EQ(image.pixel(5, 5), kBackdrop);
    EXPECT_EQ(image.pixel(100, 100), kPaper);
    // Beyond the frame's clip (the canvas grown by 4, from device 46) the card still shows.
    EXPECT_EQ(image.pixel(40, 100), kPaper);
    // The shadow fades out within three sigmas of the edge and is darkest next to it.
    EXPECT_EQ(image.pixel(34 - 14, 100), kBackdrop);
    EXPECT_LT(qGray(image.pixel(31, 100)), qGray(image.pixel(27, 100)));
    // A rounded corner: the card's corner point itself is not paper.
    EXPECT_NE(image.pixel(35, 35), kPaper);
}

TEST_F(PaperCard, ThePiecesJoinWithoutSeams)
{
    // The card is symmetric about the image's centre, so a mirrored image must match: corners, stretched
    // strips and the paper between have to meet exactly.
    struct Case {
        const char* name;
        int cells;
        double scale;
        int side;
    };
    const Case cases[] = {
        {"small card at scale 1", 10, 1, 200},
        {"stretched far at scale 2", 30, 2, 800},
        {"a card smaller than its nine-patch", 1, 0.5, 101},
    };
    for (const Case& c : cases) {
        const double canvas = c.cells * 10 * c.scale;
        const double margin = (c.side - canvas) / 2;
        const QImage image = paintImage(cardInputs(c.cells, c.scale, Point(margin, margin)), QSize(c.side, c.side));
        int worst = 0;
        for (int y = 0; y < c.side; ++y) {
            for (int x = 0; x < c.side; ++x) {
                worst = std::max(worst, channelDistance(image.pixel(x, y), image.pixel(c.side - 1 - x, y)));
                worst = std::max(worst, channelDistance(image.pixel(x, y), image.pixel(x, c.side - 1 - y)));
            }
        }
        EXPECT_LE(worst, 2) << c.name;
        // The border runs unbroken along the top edge.
        const int edge = static_cast<int>(margin - 16 * c.scale);
        int breaks = 0;
        for (int x = edge + static_cast<int>(20 * c.scale); x < c.side - edge - static_cast<int>(20 * c.scale); ++x)
            breaks += channelDistance(image.pixel(x, edge), kBoundary) > 2 ? 1 : 0;
        EXPECT_EQ(breaks, 0) << c.name;
    }
}

TEST_F(PaperCard, BackdropAndCardLeaveNoPixelUnpainted)
{
    // The backdrop is filled only around the canvas, whose paper the card covers; no gap may open at the
    // seam, at any pan, zoom or pixel ratio.
    struct Case {
        double scale;
        Point offset;
        double ratio;
    };
    const Case cases[] = {
        {1, Point(40.5, 20.25), 1}, {1.3, Point(-7.7, 33.1), 1.5}, {0.1, Point(30.4, 30.6), 1},
        {9.99, Point(-100.3, -50.8), 2}, {0.31, Point(0, 0), 1.25},
    };
    for (const Case& c : cases) {
        painterEnvironment().setFirstViewDevicePixelRatio([r = c.ratio] { return r; });
        QImage image(static_cast<int>(200 * c.ratio), static_cast<int>(150 * c.ratio), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(c.ratio);
        image.fill(Qt::transparent);
        {
            QPainterCanvas canvas(image);
            CanvasPainter(cardInputs(10, c.scale, c.offset)).paint(canvas, QSizeF(200, 150));
        }
        int holes = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                holes += qAlpha(image.pixel(x, y)) != 255 ? 1 : 0;
        EXPECT_EQ(holes, 0) << c.scale << " " << c.ratio;
    }
}

TEST_F(PaperCard, BlurredOncePerZoomPixelRatioAndCanvas)
{
    const std::int64_t before = paperCardBuildCount();
    struct Step {
        double scale;
        double ratio;
        int cells;
        std::int64_t builds; // since the start
    };
    const Step steps[] = {
        {1, 1, 10, 1},
        {1, 1, 10, 1},     // the same frame again
        {2, 1, 10, 2},     // a new zoom
        {1, 1, 10, 2},     // back: still kept
        {1, 2, 10, 3},     // another pixel ratio
        {1, 1, 12, 4},     // another canvas size
    };
    for (const Step& s : steps) {
        painterEnvironment().setFirstViewDevicePixelRatio([r = s.ratio] { return r; });
        paintImage(cardInputs(s.cells, s.scale, Point(10, 10)), QSize(64, 64));
        EXPECT_EQ(paperCardBuildCount() - before, s.builds) << s.scale << " " << s.ratio << " " << s.cells;
    }
}

TEST_F(PaperCard, OnlyUnderABoundedCanvasOutsideExports)
{
    struct Case {
        const char* name;
        bool unbounded;
        bool isExport;
        CanvasRenderPass pass;
        bool card;
    };
    const Case cases[] = {
        {"bounded static layer", false, false, CanvasRenderPass::staticLayer, true},
        {"bounded, all passes", false, false, CanvasRenderPass::all, true},
        {"unbounded", true, false, CanvasRenderPass::staticLayer, false},
        {"export", false, true, CanvasRenderPass::staticLayer, false},
        {"dynamic layer", false, false, CanvasRenderPass::dynamicLayer, false},
    };
    for (const Case& c : cases) {
        CanvasPainterInputs in = cardInputs(10, 1, Point(50, 50));
        in.canvasUnbounded = c.unbounded;
        in.isExport = c.isExport;
        in.skipTileCache = c.isExport;
        in.renderPass = c.pass;
        SpyDrawTarget spy(true);
        CanvasPainter(in)._paintCore(spy, QSizeF(250, 250));
        EXPECT_EQ(!spy.opsNamed("drawImageRect").empty(), c.card) << c.name;
    }
}

TEST_F(PaperCard, DrawnInDevicePixelsAtThePixelRatio)
{
    painterEnvironment().setFirstViewDevicePixelRatio([] { return 2.0; });
    // The border is 2 screen pixels: 4 device pixels on the card's edge (logical 34, device 68).
    QImage image(500, 500, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    {
        QPainterCanvas canvas(image);
        CanvasPainter(cardInputs(10, 1, Point(50, 50))).paint(canvas, QSizeF(250, 250));
    }
    for (int x = 66; x <= 69; ++x)
        EXPECT_LE(channelDistance(image.pixel(x, 200), kBoundary), 2) << x << " " << describe(image.pixel(x, 200));
    EXPECT_EQ(image.pixel(70, 200), kPaper);
    EXPECT_LT(qGray(image.pixel(64, 200)), qGray(kBackdrop));
    EXPECT_EQ(image.pixel(10, 10), kBackdrop);

    // Every piece lands on whole device pixels, the corners at their own size, whatever the pan.
    SpyDrawTarget spy;
    CanvasPainter(cardInputs(10, 1.5, Point(20.3, 10.77)))._paintCore(spy, QSizeF(400, 300));
    const auto pieces = spy.opsNamed("drawImageRect");
    ASSERT_FALSE(pieces.empty());
    for (const SpyOp& piece : pieces) {
        for (double v : std::vector<double>(piece.args.begin() + 6, piece.args.end()))
            EXPECT_EQ(v, std::round(v)) << piece.describe();
        // Device pixels map to logical ones at half their size.
        const QPointF unit = piece.transform.map(QPointF(2, 2)) - piece.transform.map(QPointF(0, 0));
        EXPECT_NEAR(unit.x(), 1, 1e-9);
        EXPECT_NEAR(unit.y(), 1, 1e-9);
    }
    const SpyOp& corner = pieces.front();
    EXPECT_EQ(corner.args[8] - corner.args[6], corner.args[0]) << "a corner is drawn 1:1";
    EXPECT_EQ(corner.args[9] - corner.args[7], corner.args[1]);
}

} // namespace
