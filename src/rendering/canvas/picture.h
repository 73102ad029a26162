#pragma once

// Our own display list: a recording canvas and the immutable Picture it ends with. Paths, images and glyph
// runs are held by Qt's implicit sharing, so recording copies no geometry; replay calls the same canvas
// operations again, so a replay on a scaled canvas is as crisp as drawing there directly. A picture works
// out its paths' bounds when it is made, and Qt is handed copies of them while it replays (pathForQt), so
// once made it is only read, and threads may replay it at once.

#include "rendering/canvas/canvas.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainterPath>
#include <QTransform>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vel {

namespace picture_ops {
struct Save {};
struct SaveLayer { Rect bounds; Paint paint; };
struct Restore {};
struct Translate { double dx, dy; };
struct Scale { double sx, sy; };
struct Rotate { double radians; };
struct Concat { QTransform matrix; };
struct ClipRect { Rect rect; bool antiAlias; };
// Rounded rectangles and images take twice the room of the other operations: they are held apart, so that
// every operation of a list takes less.
struct ClipRRect {
    struct Data { RRect rrect; bool antiAlias; };
    std::shared_ptr<const Data> data;
};
// QPainterPath and QGlyphRun have no moves of their own, which would make a growing list of operations
// copy every one: these move by swapping the (empty by default) path, or by sharing the glyph run, which
// only counts a reference.
struct ClipPath {
    QPainterPath path;
    bool antiAlias;
    ClipPath(QPainterPath p, bool aa) : path(std::move(p)), antiAlias(aa) {}
    ClipPath(const ClipPath&) = default;
    ClipPath& operator=(const ClipPath&) = default;
    ClipPath(ClipPath&& o) noexcept : antiAlias(o.antiAlias) { path.swap(o.path); }
    ClipPath& operator=(ClipPath&& o) noexcept
    {
        path.swap(o.path);
        antiAlias = o.antiAlias;
        return *this;
    }
};
struct DrawLine { Point p1, p2; Paint paint; };
struct DrawRect { Rect rect; Paint paint; };
struct DrawRRect {
    struct Data { RRect rrect; Paint paint; };
    std::shared_ptr<const Data> data;
};
struct DrawCircle { Point center; double radius; Paint paint; };
struct DrawPath {
    QPainterPath path;
    Paint paint;
    PathPartsPtr parts; // what the path is made of, when drawn by drawPathInParts
    DrawPath(QPainterPath p, Paint pt, PathPartsPtr pp = nullptr) : path(std::move(p)), paint(std::move(pt)), parts(std::move(pp)) {}
    DrawPath(const DrawPath&) = default;
    DrawPath& operator=(const DrawPath&) = default;
    DrawPath(DrawPath&& o) noexcept : paint(std::move(o.paint)), parts(std::move(o.parts)) { path.swap(o.path); }
    DrawPath& operator=(DrawPath&& o) noexcept
    {
        path.swap(o.path);
        paint = std::move(o.paint);
        parts = std::move(o.parts);
        return *this;
    }
};
struct DrawPoints { PointMode mode; std::vector<Point> points; Paint paint; };
struct DrawImageRect {
    struct Data { QImage image; Rect src, dst; Paint paint; };
    std::shared_ptr<const Data> data;
};
struct DrawGlyphRun {
    QGlyphRun run;
    Point origin;
    Paint paint;
    DrawGlyphRun(QGlyphRun r, Point o, Paint p) : run(std::move(r)), origin(o), paint(std::move(p)) {}
    DrawGlyphRun(const DrawGlyphRun&) = default;
    DrawGlyphRun& operator=(const DrawGlyphRun&) = default;
    DrawGlyphRun(DrawGlyphRun&& o) noexcept : run(o.run), origin(o.origin), paint(std::move(o.paint)) {}
    DrawGlyphRun& operator=(DrawGlyphRun&& o) noexcept
    {
        run = o.run;
        origin = o.origin;
        paint = std::move(o.paint);
        return *this;
    }
};
struct DrawPicture {
    std::shared_ptr<const Picture> picture;
    // Where the picture draws at most, in the coordinates it is drawn in: skipped where the clip lies
    // elsewhere.
    std::optional<Rect> cull = std::nullopt;
};
} // namespace picture_ops

using PictureOp = std::variant<picture_ops::Save, picture_ops::SaveLayer, picture_ops::Restore, picture_ops::Translate,
    picture_ops::Scale, picture_ops::Rotate, picture_ops::Concat, picture_ops::ClipRect, picture_ops::ClipRRect,
    picture_ops::ClipPath, picture_ops::DrawLine, picture_ops::DrawRect, picture_ops::DrawRRect,
    picture_ops::DrawCircle, picture_ops::DrawPath, picture_ops::DrawPoints, picture_ops::DrawImageRect,
    picture_ops::DrawGlyphRun, picture_ops::DrawPicture>;
static_assert(std::is_nothrow_move_constructible_v<PictureOp>, "operations move when their list grows");
static_assert(sizeof(PictureOp) <= 96, "a large map keeps hundreds of thousands of operations");

class Picture : public std::enable_shared_from_this<Picture> {
public:
    explicit Picture(std::vector<PictureOp> ops);

    const std::vector<PictureOp>& ops() const { return ops_; }
    bool empty() const { return ops_.empty(); }
    // Whether this picture or one nested in it draws glyph runs (which take turns per font engine when
    // threads draw side by side).
    bool hasGlyphRuns() const { return hasGlyphRuns_; }
    // About what the picture holds on the heap: its operations with their paths, points and parts, not
    // shared images and glyph runs; without and with the pictures nested in it (which others may hold
    // too, but which it keeps alive while it lives).
    std::size_t approxBytes() const { return bytes_; }
    std::size_t approxBytesWithNested() const { return bytesWithNested_; }

    // Runs every operation on the canvas, saves balanced at the end.
    void playback(Canvas& canvas) const;

    // A copy that shares no path data with this one.
    std::shared_ptr<const Picture> cloneForThread() const;

private:
    std::vector<PictureOp> ops_;
    bool hasGlyphRuns_ = false;
    std::size_t bytes_ = 0;
    std::size_t bytesWithNested_ = 0;
};

using PicturePtr = std::shared_ptr<const Picture>;

// Records every canvas operation; endRecording hands the ops over as a Picture and starts afresh.
class RecordingCanvas final : public Canvas {
public:
    RecordingCanvas() = default;

    PicturePtr endRecording();
    std::size_t opCount() const { return ops_.size(); }

    void save() override;
    void saveLayer(const Rect& bounds, const Paint& paint) override;
    void restore() override;
    int saveCount() const override { return saveCount_; }
    void translate(double dx, double dy) override;
    void scale(double sx, double sy) override;
    void rotate(double radians) override;
    void concat(const QTransform& matrix) override;
    QTransform totalMatrix() const override;
    void clipRect(const Rect& rect, bool antiAlias = true) override;
    void clipRRect(const RRect& rrect, bool antiAlias = true) override;
    void clipPath(const QPainterPath& path, bool antiAlias = true) override;
    void drawLine(Point p1, Point p2, const Paint& paint) override;
    void drawRect(const Rect& rect, const Paint& paint) override;
    void drawRRect(const RRect& rrect, const Paint& paint) override;
    void drawCircle(Point center, double radius, const Paint& paint) override;
    void drawPath(const QPainterPath& path, const Paint& paint) override;
    void drawPathInParts(const QPainterPath& path, const PathPartsPtr& parts, const Paint& paint) override;
    // Kept pictures hold the parts alone; the canvas that replays them makes the whole path if it needs it.
    bool takesPartsAlone(const Paint&) const override { return true; }
    void drawPoints(PointMode mode, const std::vector<Point>& points, const Paint& paint) override;
    void drawImageRect(const QImage& image, const Rect& src, const Rect& dst, const Paint& paint) override;
    void drawGlyphRun(const QGlyphRun& run, Point origin, const Paint& paint) override;
    void drawPicture(const Picture& picture) override;
    // Nests the picture without copying its operations; with a cull rectangle, replay skips it wherever
    // the clip does not meet that rectangle.
    void drawPicture(const PicturePtr& picture, std::optional<Rect> cull = std::nullopt);

private:
    std::vector<PictureOp> ops_;
    std::vector<QTransform> matrixStack_;
    QTransform matrix_;
    int saveCount_ = 1;
};

} // namespace vel
