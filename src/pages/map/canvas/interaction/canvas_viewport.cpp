/*
 * Works out the pan and zoom that bring a map area into the viewport, and estimates velocity from
 * time-stamped positions. A map point p appears on screen at pan + p * zoom; the fit gathers
 * bounds first and then hands them to the shared transform. The estimator stands apart: adding a
 * position also prunes the sample window, and the velocity is a line fitted through what is left.
 */
#include "pages/map/canvas/interaction/canvas_viewport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vel {

double clampCanvasZoom(double zoom) { return std::clamp(zoom, kCanvasMinZoom, kCanvasMaxZoom); }

ViewTransform transformShowingBounds(const Rect& bounds, ViewportSize viewport, double overlayHeight)
{
    // The 40 is 20 px on both sides, and the floor of 100 keeps the scale positive in a tiny
    // viewport. An 800 by 600 viewport with bounds of 400 by 200 at the origin gives scales 1.9
    // and 2.8, so zoom 1.9 and pan (20, 110).
    const double availableWidth = std::max(viewport.width - 40.0, 100.0);
    const double availableHeight = std::max(viewport.height - overlayHeight - 40.0, 100.0);
    // Bounds with almost no extent, such as a lone station, count as scale 1 instead of dividing
    // by zero.
    const double scaleX = bounds.width() > 0.1 ? availableWidth / bounds.width() : 1.0;
    const double scaleY = bounds.height() > 0.1 ? availableHeight / bounds.height() : 1.0;
    const double zoom = clampCanvasZoom(std::min(scaleX, scaleY));
    const Point centre(viewport.width / 2.0, (viewport.height - overlayHeight) / 2.0);
    return {centre - bounds.center() * zoom, zoom};
}

std::optional<ViewTransform> computeFitTransform(int canvasHeight, bool canvasUnbounded, int canvasWidth,
                                                 const std::vector<SegmentPtr>& segments,
                                                 const std::vector<StationDataPtr>& stations,
                                                 ViewportSize viewport)
{
    Rect bounds;
    if (canvasUnbounded) {
        if (segments.empty() && stations.empty())
            return std::nullopt;
        constexpr double inf = std::numeric_limits<double>::infinity();
        // Inverted infinities let the first included point set all four edges.
        bounds = Rect(inf, inf, -inf, -inf);
        auto include = [&bounds](const Point& p) {
            bounds.left = std::min(bounds.left, p.x);
            bounds.top = std::min(bounds.top, p.y);
            bounds.right = std::max(bounds.right, p.x);
            bounds.bottom = std::max(bounds.bottom, p.y);
        };
        for (const SegmentPtr& segment : segments) {
            include(segment->start());
            include(segment->end());
        }
        for (const StationDataPtr& station : stations)
            include(station->position);
    } else {
        bounds = Rect(0, 0, canvasWidth * 10.0, canvasHeight * 10.0);
    }
    return transformShowingBounds(bounds, viewport);
}

void VelocityEstimator::addPosition(std::int64_t timestampMicros, Point position)
{
    samples_.push_back({timestampMicros, position});
    // Age is measured against the newest stamp; two samples stay however old they are, because a
    // slope needs two.
    while (samples_.size() > 20 || (samples_.size() > 2 && timestampMicros - samples_.front().micros > 100'000))
        samples_.pop_front();
}

Point VelocityEstimator::velocity() const
{
    if (samples_.size() < 2)
        return {};
    // Fit position = a + b·t over the samples; b is the velocity.
    const double t0 = static_cast<double>(samples_.back().micros);
    double st = 0, sx = 0, sy = 0, stt = 0, stx = 0, sty = 0;
    for (const Sample& s : samples_) {
        // Seconds relative to the newest sample keep the sums small, so large clock values cost no
        // precision.
        const double t = (static_cast<double>(s.micros) - t0) / 1e6;
        st += t;
        sx += s.position.x;
        sy += s.position.y;
        stt += t * t;
        stx += t * s.position.x;
        sty += t * s.position.y;
    }
    const double n = static_cast<double>(samples_.size());
    const double denominator = n * stt - st * st;
    // Equal time stamps leave no slope to fit; the negated comparison also turns NaN into a zero
    // velocity.
    if (!(std::abs(denominator) > 1e-12))
        return {};
    return {(n * stx - st * sx) / denominator, (n * sty - st * sy) / denominator};
}

} // namespace vel
