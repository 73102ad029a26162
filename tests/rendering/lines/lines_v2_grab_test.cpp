// The small generated map drawn directly with its lines in the four styles, still and during a drag of a
// few segments, offscreen; the images are saved for a look.

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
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

class LinesV2Grab : public PainterTest {};

// Visits every pixel once; the bound is inclusive, so a tolerance of 0 counts only pixels at
// distance 0 from the colour.
int pixelsNear(const QImage& image, QRgb colour, int tolerance)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += channelDistance(image.pixel(x, y), colour) <= tolerance ? 1 : 0;
    return n;
}

// One set of inputs, `in`, is the base of all three images: the close view and both drag layers
// are copies with a few fields changed. A field set on `in` before those copies therefore reaches
// every image.
TEST_F(LinesV2Grab, TheSmallMapInEveryStyleStillAndDragged)
{
    const MapSerialisationData map = MapSerialisation::fromJson(bench::generateMapEnvelope(bench::MapSize::Small));
    // The lines take the four styles in turn, wider than generated so that the styles show.
    const LineStyle styles[] = {LineStyle::single, LineStyle::doubleTrack, LineStyle::road, LineStyle::dashed};
    std::vector<MetroLinePtr> lines;
    for (std::size_t k = 0; k < map.metroLines.size(); ++k) {
        MetroLine::Changes change;
        change.style = styles[k % 4];
        change.width = 8.0;
        change.padding = 4.0;
        lines.push_back(map.metroLines[k]->copyWith(change));
    }
    // The whole map in view.
    Rect bounds = Rect::bounding({map.segments[0]->start()});
    // The box starts as the first segment's start, not the origin, so the map needs at least one
    // segment. Only segment ends stretch it; the bulge of an arc between its ends is not counted.
    for (const SegmentPtr& segment : map.segments) {
        for (const Point& p : {segment->start(), segment->end()}) {
            bounds.left = std::min(bounds.left, p.x);
            bounds.top = std::min(bounds.top, p.y);
            bounds.right = std::max(bounds.right, p.x);
            bounds.bottom = std::max(bounds.bottom, p.y);
        }
    }
    const Point focus = bounds.center();

    CanvasPainterInputs in;
    in.segments = std::make_shared<std::vector<SegmentPtr>>(map.segments);
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(lines);
    in.stations = std::make_shared<std::vector<StationDataPtr>>(map.stations);
    in.cornerRadii = std::make_shared<CornerRadiusMap>(buildEffectiveCornerRadii(map.segments));
    in.arcZIndices = std::make_shared<JunctionZIndexMap>(map.arcZIndices);
    in.stubZIndices = std::make_shared<StubZIndexMap>(map.stubZIndices);
    in.canvasUnbounded = true;
    in.showWatermark = false;
    in.skipTileCache = true;
    in.renderPass = CanvasRenderPass::staticLayer;
    const QSize size(1200, 900);
    // The smaller ratio makes both directions fit, and 0.95 leaves a margin. A box of 2000 x 1000
    // gives ratios 0.6 and 0.9, so the scale is 0.57 and the map spans 1140 of the 1200 pixels.
    in.scale = 0.95 * std::min(size.width() / bounds.width(), size.height() / bounds.height());
    // A map point lands at point * scale + offset, so this puts the focus mid-image: with focus.x
    // 1000 and scale 0.57 the offset is 600 - 570 = 30.
    in.offset = Point(size.width() / 2.0 - focus.x * in.scale, size.height() / 2.0 - focus.y * in.scale);

    QImage still = whiteImage(size.width(), size.height());
    {
        QPainterCanvas canvas(still);
        CanvasPainter(in).paint(canvas, QSizeF(size));
    }
    saveGrab(still, "lines_styles_small.png");
    // Four times closer where the double-track line crosses the single one, left of the centre.
    const Point crossing((530 - in.offset.x) / in.scale, (510 - in.offset.y) / in.scale);
    // The crossing was read off the still image at pixel (530, 510) and turned back into map
    // coordinates. Another map, image size or scale would put something else there, and the colour
    // counts below could fail.
    CanvasPainterInputs close = in;
    close.scale = in.scale * 4;
    close.offset = Point(size.width() / 2.0 - crossing.x * close.scale, size.height() / 2.0 - crossing.y * close.scale);
    QImage zoomed = whiteImage(size.width(), size.height());
    {
        QPainterCanvas canvas(zoomed);
        CanvasPainter(close).paint(canvas, QSizeF(size));
    }
    saveGrab(zoomed, "lines_styles_small_zoomed.png");
    for (const MetroLinePtr& line : {lines[0], lines[1]})
        EXPECT_GT(pixelsNear(zoomed, line->color.argb, 2), 500) << line->id;

    // A drag of the segments nearest the focus: the static layer leaves them out, the drag layer shows them
    // grey at the old place and translucent at the new one.
    std::vector<int> order(map.segments.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    // Measured from the midpoint between the two ends, which for an arc is not a point on its
    // curve.
    auto distance = [&](int i) {
        return distanceBetween((map.segments[i]->start() + map.segments[i]->end()) / 2, focus);
    };
    // std::sort keeps no order among equal distances, so segments tied at the fourth place may be
    // picked either way.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return distance(a) < distance(b); });
    auto moving = std::make_shared<IndexSet>();
    auto nodes = std::make_shared<PointSet>();
    // Takes the four nearest, so the map must have at least four segments.
    for (int k = 0; k < 4; ++k) {
        moving->insert(order[static_cast<std::size_t>(k)]);
        nodes->insert(map.segments[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])]->start());
        nodes->insert(map.segments[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])]->end());
    }
    CanvasPainterInputs staticLayer = in;
    staticLayer.skipTileCache = false;
    staticLayer.suppressMovingSegments = true;
    // These indices count in the whole document's segment list, which this layer keeps.
    staticLayer.movingLineIndices = moving;
    staticLayer.movingNodePositions = nodes;
    CanvasPainterInputs dragLayer = staticLayer;
    dragLayer.renderPass = CanvasRenderPass::dynamicLayer;
    dragLayer.drawSelectionDragLinesInDynamic = true;
    // Copied as true from the static layer; it has to be cleared here, as this layer is the one
    // that shows the moving segments.
    dragLayer.suppressMovingSegments = false;
    dragLayer.suppressDynamicOverlays = true;
    // A fresh list, so that filling it leaves the document's list, shared with the other inputs,
    // untouched. It is created non-const, which makes the cast below valid for writing.
    dragLayer.segments = std::make_shared<std::vector<SegmentPtr>>();
    for (int index : *moving)
        std::const_pointer_cast<std::vector<SegmentPtr>>(dragLayer.segments)->push_back(map.segments[static_cast<std::size_t>(index)]);
    // The short list needs indices of its own: a segment at 57 in the document may be at 0 here.
    // This must run after the list is filled, since it counts its entries.
    auto dragIndices = std::make_shared<IndexSet>();
    for (std::size_t k = 0; k < dragLayer.segments->size(); ++k)
        dragIndices->insert(static_cast<int>(k));
    dragLayer.movingLineIndices = dragIndices;
    dragLayer.selectionDragPreviewOffset = Point(18, 12);
    // Emptied for this layer only; the static layer still has the map's stations.
    dragLayer.stations = std::make_shared<std::vector<StationDataPtr>>();

    QImage dragged = whiteImage(size.width(), size.height());
    {
        QPainterCanvas canvas(dragged);
        CanvasPainter(staticLayer).paint(canvas, QSizeF(size));
        CanvasPainter(dragLayer).paint(canvas, QSizeF(size));
    }
    saveGrab(dragged, "lines_drag_small.png");
    // The ghost's grey, 0xAA9AA0AB over white.
    const QRgb ghost = qRgb(255 - (255 - 0x9A) * 0xAA / 255, 255 - (255 - 0xA0) * 0xAA / 255, 255 - (255 - 0xAB) * 0xAA / 255);
    // The blend works out to (188, 192, 199): for red, 101 * 170 / 255 is 67 in whole numbers, and
    // 255 - 67 = 188. The tolerance of 3 leaves room for rounding; ghost pixels over something
    // other than white may not count.
    EXPECT_GT(pixelsNear(dragged, ghost, 3), 50);
}

} // namespace
