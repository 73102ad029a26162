#include "agent/view_capture.h"

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/export_painter_inputs.h"
#include "rendering/export/png_stream.h"
#include "rendering/lines/lines.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr QRgb kCaptureBackground = 0xFFE5E5F7u;
constexpr double kLongestSide = 1024;

// The line topology of a snapshot, followed from the last capture's: the assistant takes picture after
// picture of a map that changes little, and a big map's topology takes a walk of every segment to build.
// Snapshots carry the effective corner radii the follower asks for. The last one is kept while its inputs
// are the same: the station pass lays out every station's shape again for a new topology. UI thread.
std::shared_ptr<const LineRenderCache> followedLineCache(const ExportDocument& d)
{
    struct Followed {
        LineRenderCacheFollower follower;
        ExportDocument from;
        std::shared_ptr<const LineRenderCache> cache;
    };
    static auto* last = new Followed();
    if (last->cache && d.segments == last->from.segments && d.cornerRadii == last->from.cornerRadii
        && *d.arcZIndices == *last->from.arcZIndices && *d.stubZIndices == *last->from.stubZIndices)
        return last->cache;
    last->cache = last->follower.follow(*d.arcZIndices, *d.cornerRadii, *d.segments, *d.stubZIndices);
    last->from.segments = d.segments;
    last->from.cornerRadii = d.cornerRadii;
    last->from.arcZIndices = d.arcZIndices;
    last->from.stubZIndices = d.stubZIndices;
    return last->cache;
}

int pixels(double length)
{
    // std::round takes halves away from zero.
    return static_cast<int>(std::clamp(std::round(length), 1.0, 16000.0));
}

} // namespace

UiFuture<std::optional<QByteArray>> captureMapViewPng(const CanvasStateProvider& canvas, const GeometryProvider& geometry,
                                                      const MapDataProvider& map, Point pan, QSizeF size, double zoom)
{
    if (!(size.width() > 0) || !(size.height() > 0))
        return UiFuture<std::optional<QByteArray>>::ready(std::nullopt);
    const double longer = std::max(size.width(), size.height());
    const double a = longer > kLongestSide ? kLongestSide / longer : 1.0;
    const int width = pixels(size.width() * a);
    const int height = pixels(size.height() * a);

    const ExportDocument document = snapshotForExport(canvas, geometry, map);
    // Unlike an export, the capture shows the map as the canvas does: without what it hides, with its grid.
    CanvasPainterInputs in = exportPainterInputs(document, shownCanvasObjects(document), pan * a, zoom * a);
    in.showGrid = document.showGrid;
    in.showWatermark = false;
    in.lineRenderCache = followedLineCache(document);

    const CanvasPainter painter(in);
    const Rect world(-in.offset.x / in.scale, -in.offset.y / in.scale, (width - in.offset.x) / in.scale,
                     (height - in.offset.y) / in.scale);
    return painter.prepareGlyphEffectsForOutput(world, in.scale)
        .then([painter, width, height](const GlyphBandPinsPtr&) -> std::optional<QByteArray> {
            QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
            image.fill(kCaptureBackground);
            {
                QPainterCanvas target(image);
                // A one-off picture: its paths are not drawn again, and copies of them would push the
                // screen's out of the shared cache.
                target.setKeepsPathRasters(false);
                painter.paint(target, QSizeF(width, height));
            }
            // Opaque over the background: three channels, and the quickest compression, as the picture is
            // sent once and dropped.
            QByteArray bytes = encodeOpaquePng(image);
            if (bytes.isEmpty())
                return std::nullopt;
            return bytes;
        });
}

AreaFraming framePanScaleForArea(const Rect& world)
{
    constexpr double kMargin = 1.3;
    const double w = std::clamp(std::abs(world.right - world.left), 96.0, 8000.0);
    const double h = std::clamp(std::abs(world.bottom - world.top), 96.0, 8000.0);
    const double scale = std::clamp(std::min(kAreaViewport.width() / (w * kMargin), kAreaViewport.height() / (h * kMargin)), 0.02, 8.0);
    const Point centre((world.left + world.right) / 2, (world.top + world.bottom) / 2);
    return {Point(kAreaViewport.width() / 2, kAreaViewport.height() / 2) - centre * scale, scale};
}

UiFuture<std::optional<QByteArray>> captureMapAreaPng(const CanvasStateProvider& canvas, const GeometryProvider& geometry,
                                                      const MapDataProvider& map, const Rect& world)
{
    const AreaFraming framing = framePanScaleForArea(world);
    return captureMapViewPng(canvas, geometry, map, framing.pan, kAreaViewport, framing.scale);
}

} // namespace vel
