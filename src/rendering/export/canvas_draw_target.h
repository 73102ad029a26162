/*
 * Forwards drawing calls to a canvas, nearly all of them one to one, so code written against the
 * abstract target can paint straight onto it. The adapter keeps no drawing state: transforms,
 * clips and saved layers live in the canvas.
 */
#pragma once

#include "rendering/export/draw_target.h"

namespace vel {

// The drawing target over a raw canvas: the screen, tile pictures, the PNG export and view captures.
class CanvasDrawTarget final : public DrawTarget {
public:
    // Only a reference is kept, so the canvas must outlive this target.
    explicit CanvasDrawTarget(Canvas& canvas) : canvas_(canvas) {}

    Canvas& canvas() const { return canvas_; }

    void save() override { canvas_.save(); }
    // Needs a matching restore, just as save does; the canvas keeps both on its own stack.
    void saveLayer(const Rect& bounds, const Paint& paint) override { canvas_.saveLayer(bounds, paint); }
    void restore() override { canvas_.restore(); }
    void translate(double dx, double dy) override { canvas_.translate(dx, dy); }
    void scale(double sx, double sy) override { canvas_.scale(sx, sy); }
    void rotate(double radians) override { canvas_.rotate(radians); }
    void clipRect(const Rect& rect) override { canvas_.clipRect(rect, true); }
    void clipRRect(const RRect& rrect) override { canvas_.clipRRect(rrect, true); }
    void clipPath(const QPainterPath& path) override { canvas_.clipPath(path, true); }
    void drawLine(Point p1, Point p2, const Paint& paint) override { canvas_.drawLine(p1, p2, paint); }
    void drawRect(const Rect& rect, const Paint& paint) override { canvas_.drawRect(rect, paint); }
    void drawRRect(const RRect& rrect, const Paint& paint) override { canvas_.drawRRect(rrect, paint); }
    void drawCircle(Point center, double radius, const Paint& paint) override { canvas_.drawCircle(center, radius, paint); }
    // Unwraps the path held by DrawPath, since the canvas takes the plain one.
    void drawPath(const DrawPath& path, const Paint& paint) override { canvas_.drawPath(path.path(), paint); }
    void drawPoints(PointMode mode, const std::vector<Point>& points, const Paint& paint) override
    {
        canvas_.drawPoints(mode, points, paint);
    }
    void drawImageRect(const QImage& image, const Rect& src, const Rect& dst, const Paint& paint) override
    {
        canvas_.drawImageRect(image, src, dst, paint);
    }
    void drawGlyphEffect(Color color, const Rect& dst, const QImage& band, const Rect& src) override;
    void drawLabel(Point origin, const TextSpan& text, const LabelOptions& options = {}) override;

    bool supportsShaders() const override { return true; }
    // Gives callers the same canvas this target draws on, so what they draw there falls under the
    // current transform and clip, and any save they make must be restored before they return to
    // the target.
    Canvas* rawCanvas() override { return &canvas_; }

private:
    Canvas& canvas_;
};

} // namespace vel
