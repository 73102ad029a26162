#pragma once

// A drawing target that logs every operation with the transform it was issued under and its paint, for
// tests that check exact draw calls.

#include "rendering/canvas/picture.h"
#include "rendering/export/draw_target.h"

#include <QTransform>

#include <optional>
#include <string>
#include <vector>

namespace vel::testing {

struct SpyOp {
    std::string name;        // "drawCircle", "saveLayer", ... and "note" for SpyDrawTarget::note
    QTransform transform;    // in effect when the op was issued (after it, for transforms)
    int depth = 0;           // save depth when issued
    std::optional<Paint> paint;
    std::vector<double> args; // numbers in argument order (points as x, y; rectangles as l, t, r, b)
    std::string text;        // drawLabel's plain text, a note's text
    std::optional<DrawPath> path;
    std::optional<TextSpan> span;
    std::optional<LabelOptions> label;

    // "drawCircle(10, 20, 5)"
    std::string describe() const;
};

class SpyDrawTarget final : public DrawTarget {
public:
    // An on-screen spy also offers a raw canvas (a recording one), so the steps that draw only on screen
    // run against it.
    explicit SpyDrawTarget(bool onScreen = false) : onScreen_(onScreen) {}

    std::vector<SpyOp> ops;

    void setSupportsShaders(bool value) { shaders_ = value; }
    void note(std::string what);
    // Names of the logged ops, notes as "note:<text>".
    std::vector<std::string> names() const;
    std::vector<std::string> describeAll() const;
    // The ops with the given name.
    std::vector<SpyOp> opsNamed(const std::string& name) const;
    int depth() const { return static_cast<int>(stack_.size()); }
    QTransform transform() const { return transform_; }

    void save() override;
    void saveLayer(const Rect& bounds, const Paint& paint) override;
    void restore() override;
    void translate(double dx, double dy) override;
    void scale(double sx, double sy) override;
    void rotate(double radians) override;
    void clipRect(const Rect& rect) override;
    void clipRRect(const RRect& rrect) override;
    void clipPath(const QPainterPath& path) override;
    void drawLine(Point p1, Point p2, const Paint& paint) override;
    void drawRect(const Rect& rect, const Paint& paint) override;
    void drawRRect(const RRect& rrect, const Paint& paint) override;
    void drawCircle(Point center, double radius, const Paint& paint) override;
    void drawPath(const DrawPath& path, const Paint& paint) override;
    void drawPoints(PointMode mode, const std::vector<Point>& points, const Paint& paint) override;
    void drawImageRect(const QImage& image, const Rect& src, const Rect& dst, const Paint& paint) override;
    void drawGlyphEffect(Color color, const Rect& dst, const QImage& band, const Rect& src) override;
    void drawLabel(Point origin, const TextSpan& text, const LabelOptions& options = {}) override;
    bool supportsShaders() const override { return shaders_; }
    Canvas* rawCanvas() override { return onScreen_ ? &screen_ : nullptr; }

private:
    SpyOp& log(std::string name, std::vector<double> args = {}, std::optional<Paint> paint = std::nullopt);

    bool onScreen_;
    bool shaders_ = true;
    RecordingCanvas screen_;
    QTransform transform_;
    std::vector<QTransform> stack_;
};

} // namespace vel::testing
