// The small generated map on a bounded canvas at scale 1, painted offscreen once the grid program and the
// watermark stamp are ready: backdrop, card with its shadow, grid and watermark. The image is saved for a
// look.

#include "rendering/canvas_painter.h"

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"
#include "storage/map_serialisation.h"
#include "support/map_generator.h"

#include <gtest/gtest.h>

#include <QDir>

#include <iostream>

using namespace vel;
using namespace vel::testing;

namespace {

class BackgroundGrab : public PainterTest {};

TEST_F(BackgroundGrab, BoundedSmallMapAtScaleOneAfterDraining)
{
    const MapSerialisationData map = MapSerialisation::fromJson(bench::generateMapEnvelope(bench::MapSize::Small));
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::staticLayer;
    in.activeLineId = map.activeLineId;
    in.segments = std::make_shared<std::vector<SegmentPtr>>(map.segments);
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(map.metroLines);
    in.stations = std::make_shared<std::vector<StationDataPtr>>(map.stations);
    in.canvasUnbounded = false;
    in.canvasWidth = static_cast<int>(map.canvasWidth);
    in.canvasHeight = static_cast<int>(map.canvasHeight);
    in.showGrid = true;
    in.scale = 1.0;
    in.offset = Point(60, 40); // the canvas's top-left corner in view
    const QSizeF size(800, 500);

    auto paint = [&]() {
        QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainterCanvas canvas(image);
            CanvasPainter(in).paint(canvas, size);
        }
        return image;
    };
    paint(); // starts the grid program's load and the stamp's rasterisation
    painterEnvironment().uiTasks().drain();
    const QImage image = paint();

    const QString dir = QDir::tempPath() + "/velloria-grabs";
    QDir().mkpath(dir);
    const QString file = dir + "/background_small_bounded.png";
    ASSERT_TRUE(image.save(file));
    std::cout << "grab: " << file.toStdString() << "\n";

    // The backdrop beyond the shadow's reach, the border on the card's edge (world -16: pixels 43 and 44),
    // the shadow just outside it.
    EXPECT_EQ(image.pixel(5, 5), 0xFFEBEEF4u);
    EXPECT_LE(channelDistance(image.pixel(43, 250), 0xFFB2BED7u), 2) << describe(image.pixel(43, 250));
    EXPECT_LT(qGray(image.pixel(41, 250)), qGray(0xFFEBEEF4u));
    // The major line at world x 50 and the minor one at 60, half a pixel either side (y mid-cell).
    EXPECT_LT(qBlue(image.pixel(110, 295)) - qRed(image.pixel(110, 295)), 30);
    EXPECT_NE(image.pixel(110, 295), 0xFFFFFFFFu);
    EXPECT_NE(image.pixel(120, 295), 0xFFFFFFFFu);
    EXPECT_EQ(image.pixel(115, 295), 0xFFFFFFFFu) << "paper between the lines";
    // The watermark's grey ink around the first cell's centre (device 160, 140).
    int ink = 0;
    for (int y = 80; y < 200; ++y) {
        for (int x = 100; x < 220; ++x) {
            const QRgb c = image.pixel(x, y);
            ink += std::abs(qRed(c) - qBlue(c)) <= 3 && qRed(c) < 240 ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 100) << "no watermark in the first cell";
}

} // namespace
