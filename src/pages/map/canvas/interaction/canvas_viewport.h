#pragma once

// The view transform's pure parts: fitting bounds into the viewport, and a velocity estimate from
// time-stamped accumulated positions.

#include "core/point.h"
#include "core/rect.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace vel {

inline constexpr double kCanvasMinZoom = 0.1;
inline constexpr double kCanvasMaxZoom = 9.99;

double clampCanvasZoom(double zoom);

struct ViewTransform {
    Point pan;
    double zoom = 1.0;
};

struct ViewportSize {
    double width = 0.0;
    double height = 0.0;
    bool usable() const { return width > 0.0 && height > 0.0; }
};

// Bounds centred in the viewport (above a bottom overlay of overlayHeight) with a 20 px margin.
ViewTransform transformShowingBounds(const Rect& bounds, ViewportSize viewport, double overlayHeight = 0.0);

// Bounded canvases fit their cell area; unbounded ones the end points and stations (none when empty).
std::optional<ViewTransform> computeFitTransform(int canvasHeight, bool canvasUnbounded, int canvasWidth,
                                                 const std::vector<SegmentPtr>& segments,
                                                 const std::vector<StationDataPtr>& stations,
                                                 ViewportSize viewport);

// Least-squares slope over the last 100 ms of samples, in units per second.
class VelocityEstimator {
public:
    void addPosition(std::int64_t timestampMicros, Point position);
    Point velocity() const;

private:
    struct Sample {
        std::int64_t micros;
        Point position;
    };
    std::deque<Sample> samples_;
};

} // namespace vel
