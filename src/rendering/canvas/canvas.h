#pragma once

// The raw 2D canvas every drawing goes through: QPainterCanvas draws on a QPainter, RecordingCanvas
// records a Picture. Angles are radians, clockwise on the y-down screen.

#include "core/point.h"
#include "core/rect.h"
#include "rendering/canvas/paint.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainterPath>
#include <QTransform>

#include <QByteArray>
#include <QPointF>
#include <QRectF>

#include <cstddef>
#include <memory>
#include <vector>

namespace vel {

class Picture;

// An outline that recurs in many paths (a glyph of a font at a size), named by its key: equal keys, equal
// outlines. Immutable once made (its control point bounds worked out then); its path is only read, so it
// may be shared across threads.
struct PathPiece {
    QByteArray key;
    std::size_t hash = 0;
    QPainterPath outline;
};

// What a path is made of: each piece's outline moved into place, in order, then the rectangles. The whole
// path's control point bounds and element count come with them (measureParts), so a canvas that strokes
// the pieces, or keeps them, needs no whole path.
struct PathParts {
    struct Placed {
        std::shared_ptr<const PathPiece> piece;
        QPointF at;
    };
    std::vector<Placed> pieces;
    std::vector<QRectF> rects;
    QRectF bounds;
    int elements = 0;
};
using PathPartsPtr = std::shared_ptr<const PathParts>;

// Works out the parts' bounds and element count from their pieces and rectangles.
void measureParts(PathParts& parts);
// Appends the whole path the parts make, element for element as it was made from them.
void appendPathOfParts(QPainterPath& path, const PathParts& parts);
// The path handed with the parts, or (when it is left empty) the one they make.
QPainterPath wholePathOf(const QPainterPath& path, const PathParts* parts);

// Kept pictures are replayed by several threads at once, and Qt keeps a converted form of a path inside the
// path on its first draw: two threads would write it together. Only the UI thread hands Qt a path that is
// not a picture's: while a picture replays on this thread (pictures set it), on any other thread, or when
// the caller knows the path shared (a kept glyph outline), a path handed to Qt is a copy of the thread's
// own, made in `own`; otherwise the path itself.
bool replayingPicture();
const QPainterPath& pathForQt(const QPainterPath& path, QPainterPath& own, bool shared = false);

class Canvas {
public:
    virtual ~Canvas() = default;

    // Pushes the transform and clip.
    virtual void save() = 0;
    // Like save; everything drawn until the matching restore is composited as one group with the paint's
    // alpha and blend mode. Content outside the bounds (in the current coordinates) may be dropped.
    virtual void saveLayer(const Rect& bounds, const Paint& paint) = 0;
    // Pops one save or saveLayer; ignored without one.
    virtual void restore() = 0;
    // 1 with nothing saved.
    virtual int saveCount() const = 0;
    void restoreToCount(int count)
    {
        while (saveCount() > count && saveCount() > 1)
            restore();
    }

    virtual void translate(double dx, double dy) = 0;
    virtual void scale(double sx, double sy) = 0;
    virtual void rotate(double radians) = 0;
    // Applies the matrix before the current transform.
    virtual void concat(const QTransform& matrix) = 0;
    // The current transform from drawing coordinates to the canvas's logical coordinates.
    virtual QTransform totalMatrix() const = 0;

    virtual void clipRect(const Rect& rect, bool antiAlias = true) = 0;
    virtual void clipRRect(const RRect& rrect, bool antiAlias = true) = 0;
    virtual void clipPath(const QPainterPath& path, bool antiAlias = true) = 0;

    virtual void drawLine(Point p1, Point p2, const Paint& paint) = 0;
    virtual void drawRect(const Rect& rect, const Paint& paint) = 0;
    virtual void drawRRect(const RRect& rrect, const Paint& paint) = 0;
    virtual void drawCircle(Point center, double radius, const Paint& paint) = 0;
    // Fills with the path's own fill rule, or strokes.
    virtual void drawPath(const QPainterPath& path, const Paint& paint) = 0;
    // The path, made of the parts, as drawPath draws it. Qt strokes each subpath on its own, so a stroke of
    // the whole is the union of the strokes of its pieces: a backend may keep those of the pieces. The path
    // may be left empty when the parts are given: it is then made from them where it is needed.
    virtual void drawPathInParts(const QPainterPath& path, const PathPartsPtr& parts, const Paint& paint)
    {
        drawPath(wholePathOf(path, parts.get()), paint);
    }
    // True when drawPathInParts with the paint needs only the parts (a recording keeps them, and the
    // whole path is made again only by a canvas that needs it): a caller may leave the path empty.
    virtual bool takesPartsAlone(const Paint& paint) const
    {
        (void)paint;
        return false;
    }
    // True when a fill with the paint, handed as parts alone to drawPathInParts, is drawn from them
    // without the whole path being made.
    virtual bool fillsFromParts(const Paint& paint) const
    {
        (void)paint;
        return false;
    }
    // True when a stroke with the paint, drawn now, is rasterised straight from the path's elements and
    // nothing of the path is kept past the call: a caller may hand over a path built in a buffer it reuses.
    // A hint only: a path handed over and kept after all stays intact (paths are copied on write).
    virtual bool strokesPathOnce(const Paint& paint) const
    {
        (void)paint;
        return false;
    }
    // Points mode: each point a dot whose diameter is the stroke width (round cap: a disc, else a square).
    virtual void drawPoints(PointMode mode, const std::vector<Point>& points, const Paint& paint) = 0;
    // The src part of the image (in image pixels) stretched into dst, at the paint's alpha.
    virtual void drawImageRect(const QImage& image, const Rect& src, const Rect& dst, const Paint& paint) = 0;
    // Glyphs already shaped and positioned, drawn at origin in the paint's colour.
    virtual void drawGlyphRun(const QGlyphRun& run, Point origin, const Paint& paint) = 0;
    // Replays the picture inside its own save and restore.
    virtual void drawPicture(const Picture& picture) = 0;
    // True when nothing drawn inside the rectangle (current coordinates) could show through the clip, so
    // drawing it may be skipped; false when unsure.
    virtual bool quickReject(const Rect& /*rect*/) const { return false; }
};

// Outline helpers shared by every backend.
QPainterPath rrectPath(const RRect& rrect);
QRectF toQRectF(const Rect& rect);
inline QPointF toQPointF(Point p) { return {p.x, p.y}; }
Rect fromQRectF(const QRectF& rect);

} // namespace vel
