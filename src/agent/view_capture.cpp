#include "agent/view_capture.h"

#include "models/functions/join_radii.h"
#include "provider/canvas_state.h"
#include "provider/effective_hidden_sets.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr QRgb kCaptureBackground = 0xFFE5E5F7u;
constexpr double kLongestSide = 1024;

int pixels(double length)
{
    // std::round takes halves away from zero.
    return static_cast<int>(std::clamp(std::round(length), 1.0, 16000.0));
}

} // namespace

CanvasPainterInputs documentPainterInputs(const CanvasStateProvider& canvas, const GeometryProvider& geometry,
                                          const MapDataProvider& map)
{
    // Copies throughout: the state may change before the picture is painted.
    EffectiveHiddenSets hidden;
    hidden.refresh(geometry, map);
    auto objects = std::make_shared<std::vector<CanvasObjectPtr>>();
    for (const CanvasObjectPtr& object : map.canvasObjects)
        if (!hidden.canvasObjects().contains(object->id))
            objects->push_back(object);

    CanvasPainterInputs in;
    in.activeLineId = map.activeLineId;
    in.tool = MapTool::select;
    in.segments = std::make_shared<const std::vector<SegmentPtr>>(map.segments);
    in.metroLines = std::make_shared<const std::vector<MetroLinePtr>>(map.metroLines);
    in.stations = std::make_shared<const std::vector<StationDataPtr>>(map.stations);
    in.glyphs = std::make_shared<const std::vector<GlyphPtr>>(map.glyphs);
    in.cornerRadii = std::make_shared<const CornerRadiusMap>(buildEffectiveCornerRadii(map.segments));
    in.arcZIndices = std::make_shared<const JunctionZIndexMap>(geometry.arcZIndices);
    in.stubZIndices = std::make_shared<const StubZIndexMap>(geometry.stubZIndices);
    in.hiddenStubs = std::make_shared<const StubKeySet>(geometry.hiddenStubs);
    in.hiddenArcs = std::make_shared<const JunctionKeySet>(geometry.hiddenArcs);
    in.hiddenSegmentIds = std::make_shared<const StringSet>(hidden.segments());
    in.hiddenStationIds = std::make_shared<const StringSet>(hidden.stations());
    in.showGrid = canvas.showGrid();
    in.canvasUnbounded = canvas.canvasUnbounded();
    in.canvasWidth = canvas.canvasWidth();
    in.canvasHeight = canvas.canvasHeight();
    in.stationLabelSubtitleFontScale = canvas.stationLabelSubtitleFontScale();
    in.canvasObjects = std::move(objects);
    return in;
}

UiFuture<std::optional<QByteArray>> captureMapViewPng(const CanvasStateProvider& canvas, const GeometryProvider& geometry,
                                                      const MapDataProvider& map, Point pan, QSizeF size, double zoom)
{
    if (!(size.width() > 0) || !(size.height() > 0))
        return UiFuture<std::optional<QByteArray>>::ready(std::nullopt);
    const double longer = std::max(size.width(), size.height());
    const double a = longer > kLongestSide ? kLongestSide / longer : 1.0;
    const int width = pixels(size.width() * a);
    const int height = pixels(size.height() * a);

    CanvasPainterInputs in = documentPainterInputs(canvas, geometry, map);
    in.offset = pan * a;
    in.scale = zoom * a;
    in.isExport = true;
    in.skipTileCache = true;
    in.showWatermark = false;
    in.renderPass = CanvasRenderPass::staticLayer;

    const CanvasPainter painter(in);
    const Rect world(-in.offset.x / in.scale, -in.offset.y / in.scale, (width - in.offset.x) / in.scale,
                     (height - in.offset.y) / in.scale);
    return painter.prepareGlyphEffectsForOutput(world, in.scale)
        .then([painter, width, height](const GlyphBandPinsPtr&) -> std::optional<QByteArray> {
            QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
            image.fill(kCaptureBackground);
            {
                QPainterCanvas target(image);
                painter.paint(target, QSizeF(width, height));
            }
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, "PNG") || bytes.isEmpty())
                return std::nullopt;
            return bytes;
        });
}

} // namespace vel
