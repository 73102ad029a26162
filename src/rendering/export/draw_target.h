#pragma once

// The drawing interface the painter and every exporter share, and the path wrapper that records how a
// path was built so that vector targets can write exact path data.

#include "core/point.h"
#include "core/rect.h"
#include "rendering/canvas/canvas.h"
#include "rendering/canvas/paint.h"
#include "rendering/canvas/text.h"

#include <QImage>
#include <QPainterPath>

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace vel {

// ---- Recorded path operations ----

struct MoveToOp {
    Point point;
    friend bool operator==(const MoveToOp&, const MoveToOp&) = default;
};
struct LineToOp {
    Point point;
    friend bool operator==(const LineToOp&, const LineToOp&) = default;
};
struct CubicToOp {
    Point control1;
    Point control2;
    Point end;
    friend bool operator==(const CubicToOp&, const CubicToOp&) = default;
};
struct ArcToPointOp {
    Point end;
    Radius radius;
    bool largeArc = false;
    bool clockwise = true;
    friend bool operator==(const ArcToPointOp&, const ArcToPointOp&) = default;
};
struct AddArcOp {
    Rect rect;
    double startAngle = 0.0; // radians
    double sweepAngle = 0.0;
    bool continues = false; // starts at the path's current point: part of the current contour
    friend bool operator==(const AddArcOp&, const AddArcOp&) = default;
};
struct CloseOp {
    friend bool operator==(const CloseOp&, const CloseOp&) = default;
};

using DrawPathOp = std::variant<MoveToOp, LineToOp, CubicToOp, ArcToPointOp, AddArcOp, CloseOp>;

// The op with every point and the arc rectangle moved by offset.
DrawPathOp shifted(const DrawPathOp& op, Point offset);
std::size_t hashOf(const DrawPathOp& op);
struct DrawPathOpHash {
    std::size_t operator()(const DrawPathOp& op) const noexcept { return hashOf(op); }
};

enum class PathFillType { nonZero, evenOdd };

class DrawPath;

// The point and unit direction at a distance along a contour.
struct PathTangent {
    Point position;
    Point vector;
};

// One contour of a path, measured on its own.
class ContourMetric {
public:
    double length() const { return length_; }
    bool isClosed() const { return closed_; }
    int contourIndex() const { return index_; }
    // The part between the two distances (clamped to the contour), beginning with a move to its first
    // point; empty when start >= end.
    DrawPath extractPath(double start, double end) const;
    std::optional<PathTangent> getTangentForOffset(double distance) const;

private:
    friend class DrawPath;
    struct Piece {
        bool cubic = false;
        Point p0, p1, p2, p3; // a line uses p0 and p3
        double start = 0.0;   // distance along the contour where the piece begins
        double length = 0.0;
        std::vector<std::pair<double, double>> table; // (t, distance from the piece's start), cubics only
    };
    double tAt(const Piece& piece, double local) const;
    std::vector<Piece> pieces_;
    double length_ = 0.0;
    bool closed_ = false;
    int index_ = 0;
};

// A Qt path plus, while it records, the operations that built it.
class DrawPath {
public:
    // An empty path that records; non-zero fill.
    DrawPath();
    // Wraps an existing path, which never records.
    static DrawPath fromPath(QPainterPath path);

    const QPainterPath& path() const { return path_; }
    bool records() const { return ops_.has_value(); }
    // The recorded operations; empty when the path does not record.
    const std::vector<DrawPathOp>& ops() const;
    // The end of the last recorded operation, and the start of the first contour (both kept only while the
    // path records).
    std::optional<Point> currentPoint() const { return current_; }
    std::optional<Point> firstPoint() const { return first_; }

    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void cubicTo(double x1, double y1, double x2, double y2, double x3, double y3);
    // The small (or, with largeArc, the large) arc of the ellipse with the radii, from the current point to
    // end. Radii too small to reach grow until they do; a zero radius makes a line.
    void arcToPoint(Point end, Radius radius, bool clockwise, bool largeArc = false);
    // The arc of the oval inscribed in rect as a new contour; radians, clockwise on screen.
    void addArc(const Rect& rect, double startAngle, double sweepAngle);
    // Appends other's contours; joins a leading move or arc to the current point when they meet.
    void addPath(const DrawPath& other);
    // Appends what a recording path made of these operations would add through addPath, without making
    // that path (for callers that collect many small pieces).
    void appendOps(std::span<const DrawPathOp> ops);
    void close();

    PathFillType fillType() const;
    void setFillType(PathFillType type);
    Rect getBounds() const;
    // One metric per contour of non-zero length, not force-closed.
    std::vector<ContourMetric> computeMetrics() const;

private:
    void record(DrawPathOp op, std::optional<Point> current, std::optional<Point> first);

    QPainterPath path_;
    std::optional<std::vector<DrawPathOp>> ops_;
    std::optional<Point> current_;
    std::optional<Point> first_;
};

// Closer than 0.01; false when the distance is not a number.
bool closeEnough(Point a, Point b);
// The point at the angle on the oval inscribed in rect.
Point pointAtAngle(const Rect& rect, double angle);

// ---- The target interface ----

struct LabelOptions {
    TextAlign textAlign = TextAlign::left;
    TextDirection textDirection = TextDirection::ltr;
    std::optional<double> minWidth{};
    std::optional<double> maxWidth{};
    std::vector<InlineImagePlaceholder> placeholders{};
    // The same text with these options laid out before (a caller that paints it every frame keeps it);
    // targets that draw laid-out text take it instead of laying the text out again.
    LabelLayoutPtr laidOut{};
};

class DrawTarget {
public:
    virtual ~DrawTarget() = default;

    virtual void save() = 0;
    // Everything until the matching restore is composited as one group with the paint's alpha (and, on
    // the canvas target, its blend mode).
    virtual void saveLayer(const Rect& bounds, const Paint& paint) = 0;
    // Pops to the matching save or saveLayer; ignored without one.
    virtual void restore() = 0;

    virtual void translate(double dx, double dy) = 0;
    virtual void scale(double sx, double sy) = 0;
    // Radians; positive turns the x axis towards the y axis.
    virtual void rotate(double radians) = 0;

    virtual void clipRect(const Rect& rect) = 0;
    virtual void clipRRect(const RRect& rrect) = 0;
    virtual void clipPath(const QPainterPath& path) = 0;

    virtual void drawLine(Point p1, Point p2, const Paint& paint) = 0;
    virtual void drawRect(const Rect& rect, const Paint& paint) = 0;
    virtual void drawRRect(const RRect& rrect, const Paint& paint) = 0;
    virtual void drawCircle(Point center, double radius, const Paint& paint) = 0;
    virtual void drawPath(const DrawPath& path, const Paint& paint) = 0;
    virtual void drawPoints(PointMode mode, const std::vector<Point>& points, const Paint& paint) = 0;
    virtual void drawImageRect(const QImage& image, const Rect& src, const Rect& dst, const Paint& paint) = 0;
    // Fills the band image's alpha, stretched from src into dst, with the colour.
    virtual void drawGlyphEffect(Color color, const Rect& dst, const QImage& band, const Rect& src) = 0;
    // Lays the text out and draws it with its top-left corner at origin, then each placeholder in its box.
    virtual void drawLabel(Point origin, const TextSpan& text, const LabelOptions& options = {}) = 0;

    virtual bool supportsShaders() const = 0;
    // The raw canvas behind an on-screen target, for the steps that draw only there; nullptr otherwise.
    virtual Canvas* rawCanvas() { return nullptr; }
};

} // namespace vel
