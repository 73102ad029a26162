// The static and the dynamic painter of the map canvas over the small generated map, painted offscreen into
// one image the way the canvas stacks its layers. The image is saved for a look.

#include "rendering/canvas_painter.h"

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"
#include "storage/map_serialisation.h"
#include "support/map_generator.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace vel;
using namespace vel::testing;

namespace {

class PainterGrab : public PainterTest {};

TEST_F(PainterGrab, StaticAndDynamicLayersOverTheSmallGeneratedMap)
{
    const MapSerialisationData map = MapSerialisation::fromJson(bench::generateMapEnvelope(bench::MapSize::Small));
    auto stations = std::make_shared<std::vector<StationDataPtr>>(map.stations);
    // The first station stretched along and across its line, and selected.
    StationData::Changes stretch;
    stretch.stretchForward = 18.0;
    stretch.stretchTanBackward = 6.0;
    (*stations)[0] = (*stations)[0]->copyWith(stretch);
    const Point focus = (*stations)[0]->position;

    CanvasPainterInputs in;
    in.activeLineId = map.activeLineId;
    in.segments = std::make_shared<std::vector<SegmentPtr>>(map.segments);
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(map.metroLines);
    in.stations = stations;
    in.canvasUnbounded = map.canvasUnbounded;
    in.canvasWidth = static_cast<int>(map.canvasWidth);
    in.canvasHeight = static_cast<int>(map.canvasHeight);
    in.showGrid = map.showGrid;
    in.canvasObjects = std::make_shared<std::vector<CanvasObjectPtr>>(map.canvasObjects);
    in.glyphs = std::make_shared<std::vector<GlyphPtr>>(map.glyphs);
    in.scale = 3.0;
    const QSizeF size(640, 400);
    in.offset = Point(size.width() / 2 - focus.x * in.scale, size.height() / 2 - focus.y * in.scale);
    in.selectedStations = std::make_shared<IndexSet>(IndexSet{0});
    in.showQtTileBorders = true;

    CanvasPainterInputs staticInputs = in;
    staticInputs.renderPass = CanvasRenderPass::staticLayer;
    CanvasPainterInputs dynamicInputs = in;
    dynamicInputs.renderPass = CanvasRenderPass::dynamicLayer;
    dynamicInputs.showGrid = false;
    dynamicInputs.showWatermark = false;

    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainterCanvas canvas(image);
        CanvasPainter(staticInputs).paint(canvas, size);
        CanvasPainter(dynamicInputs).paint(canvas, size);
    }
    const QString dir = QDir::tempPath() + "/velloria-grabs";
    QDir().mkpath(dir);
    const QString file = dir + "/painter_frame_small.png";
    ASSERT_TRUE(image.save(file));
    std::cout << "grab: " << file.toStdString() << "\n";

    // The unbounded map's base fill is the paper.
    EXPECT_EQ(image.pixel(5, 5), 0xFFFFFFFFu);
    // The forward handle: a ring in the selection colour 0xFF509FFF around a white disc, straight out from
    // the station across its line (the first line runs along +x here, so the forward axis is +y).
    bool ring = false;
    for (int y = 200; y < 300 && !ring; ++y)
        for (int x = 300; x < 340 && !ring; ++x)
            ring = channelDistance(image.pixel(x, y), 0xFF509FFFu) <= 8;
    EXPECT_TRUE(ring) << "no handle ring below the station";
    // The read-out in red in the lower right corner.
    int red = 0;
    for (int y = 330; y < 400; ++y)
        for (int x = 320; x < 640; ++x)
            red += qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 120 ? 1 : 0;
    EXPECT_GT(red, 50);
    int redLeft = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 200; ++x)
            redLeft += qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 120 ? 1 : 0;
    EXPECT_EQ(redLeft, 0) << "right-aligned";
}

} // namespace
