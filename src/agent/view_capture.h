#pragma once

// The assistant's picture of the map: the static layer of a view painted offscreen and encoded as PNG.

#include "core/point.h"
#include "core/rect.h"
#include "rendering/canvas_painter.h"
#include "rendering/canvas/ui_tasks.h"

#include <QByteArray>
#include <QSizeF>

#include <optional>

namespace vel {

class CanvasStateProvider;
class GeometryProvider;
class MapDataProvider;

// The PNG bytes of the view with this pan and zoom at this viewport size (its longer side brought down to
// 1024 pixels at most), on 0xFFE5E5F7, with what the canvas hides left out; none for an empty size or
// when encoding gives nothing. The state is read at the call; the picture is painted once the station
// labels' halo bands it needs are made.
UiFuture<std::optional<QByteArray>> captureMapViewPng(const CanvasStateProvider& canvas, const GeometryProvider& geometry,
                                                      const MapDataProvider& map, Point pan, QSizeF size, double zoom);

// A world rectangle framed for the area viewport: its centre at the viewport's, the box (each side
// clamped to 96 .. 8000 units) filling 1 / 1.3 of it along the tighter axis, the scale clamped to
// 0.02 .. 8.
struct AreaFraming {
    Point pan;
    double scale = 1.0;
};
inline constexpr QSizeF kAreaViewport{900, 700};
AreaFraming framePanScaleForArea(const Rect& world);
// The area's picture at the full 900 x 700 viewport; the user's own view is neither read nor changed.
UiFuture<std::optional<QByteArray>> captureMapAreaPng(const CanvasStateProvider& canvas, const GeometryProvider& geometry,
                                                      const MapDataProvider& map, const Rect& world);

} // namespace vel
