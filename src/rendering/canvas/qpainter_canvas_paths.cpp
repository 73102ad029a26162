// Paths and strokes on the QPainter canvas: which of them our own rasteriser fills in Qt's place (wide
// strokes, fills under clip paths), and a long stroke cut to what can show, as Qt strokes a path whole
// before it clips.

#include "rendering/canvas/qpainter_canvas.h"

#include "rendering/canvas/coverage_fill.h"
#include "rendering/canvas/path_raster_cache.h"
#include "rendering/canvas/piece_strokes.h"
#include "rendering/canvas/qpainter_canvas_internal.h"
#include "rendering/canvas/stroke_outline.h"

#include <QImage>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vel {

using namespace qpainter_canvas_detail;

namespace {

bool meets(const QRectF& a, const QRectF& b)
{
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

QRectF spanOf(std::initializer_list<QPointF> points)
{
    qreal l = points.begin()->x(), r = l, t = points.begin()->y(), b = t;
    for (const QPointF& p : points) {
        l = std::min(l, p.x());
        r = std::max(r, p.x());
        t = std::min(t, p.y());
        b = std::max(b, p.y());
    }
    return QRectF(QPointF(l, t), QPointF(r, b));
}

// Qt hands a path of separate flat-ended lines (move, line, move, line...) to its line rasteriser, which blends
// each line on its own: where one line goes on from the end of another, the pixels along their shared end are
// blended twice and show as a light seam (a dark one in a translucent colour). Such lines are drawn as one,
// whichever way each runs and wherever it stands in the path; the shape stroked is the same. Nothing when no
// two lines continue one another.
std::optional<QPainterPath> continuingLinesJoined(const QPainterPath& path)
{
    const int n = path.elementCount();
    if (n < 4 || n % 2 != 0)
        return std::nullopt;
    for (int i = 0; i < n; ++i) {
        if (path.elementAt(i).type != (i % 2 == 0 ? QPainterPath::MoveToElement : QPainterPath::LineToElement))
            return std::nullopt;
    }
    const auto at = [&path](int i) { return QPointF(path.elementAt(i).x, path.elementAt(i).y); };
    // Whether v goes on the same way as u.
    const auto along = [](const QPointF& u, const QPointF& v) {
        const double cross = u.x() * v.y() - u.y() * v.x();
        const double dot = u.x() * v.x() + u.y() * v.y();
        return dot > 0 && std::abs(cross) <= 1e-9 * std::hypot(u.x(), u.y()) * std::hypot(v.x(), v.y());
    };
    struct PointKey {
        std::size_t operator()(const QPointF& p) const noexcept
        {
            return std::hash<double>()(p.x()) ^ (std::hash<double>()(p.y()) * 0x9E3779B97F4A7C15ull);
        }
    };
    std::vector<std::pair<QPointF, QPointF>> lines;
    lines.reserve(static_cast<std::size_t>(n / 2));
    // The lines by their ends (an entry may be stale: the line's end is checked).
    std::unordered_map<QPointF, std::size_t, PointKey> ends;
    ends.reserve(static_cast<std::size_t>(n));
    bool joined = false;
    for (int i = 0; i < n; i += 2) {
        const QPointF a = at(i);
        const QPointF b = at(i + 1);
        bool merged = false;
        for (const QPointF& shared : {a, b}) {
            const auto found = ends.find(shared);
            if (found == ends.end())
                continue;
            const std::size_t line = found->second;
            auto& [from, to] = lines[line];
            const QPointF other = shared == a ? b : a;
            if (to == shared && along(to - from, other - shared)) {
                to = other;
            } else if (from == shared && along(from - to, other - shared)) {
                from = other;
            } else {
                continue;
            }
            ends[other] = line;
            merged = true;
            break;
        }
        if (merged) {
            joined = true;
            continue;
        }
        ends[a] = lines.size();
        ends[b] = lines.size();
        lines.emplace_back(a, b);
    }
    if (!joined)
        return std::nullopt;
    QPainterPath out;
    out.setFillRule(path.fillRule());
    out.reserve(static_cast<int>(lines.size() * 2));
    for (const auto& [a, b] : lines) {
        out.moveTo(a);
        out.lineTo(b);
    }
    return out;
}

// The most pixels a stroke's kept copy may cover on a canvas that fills larger ones in place.
constexpr double kLargestKeptStroke = 256.0 * 256.0;

// An opaque colour cutting out what it covers takes the pixels' alpha away as a clear does.
bool cutsOut(const Paint& paint)
{
    return paint.blendMode == BlendMode::clear || (paint.blendMode == BlendMode::dstOut && (paint.color.argb >> 24) == 0xFF);
}

// Whether our rasteriser fills what the paint draws under the transform, in place of Qt's: plain colour,
// anti-aliased, drawn over, cleared or cut out, without perspective. The answer does not hang on where it is
// drawn, so that a kept raster and a fill in place agree.
bool coverageDraws(const Paint& paint, const QTransform& device)
{
    return paint.antiAlias && !paint.shader && (paint.blendMode == BlendMode::srcOver || cutsOut(paint))
        && device.type() <= QTransform::TxShear;
}

// The stroke's outline, as Qt's own stroke under the transform makes it, added to the fill.
void addStroke(CoverageFill& fill, const QPainterPath& path, const Paint& paint, const QTransform& device,
               const QTransform& toPixels)
{
    const QPen pen = penFor(paint);
    // Qt strokes curves as closely as the transform needs, where a stroker asked for an outline follows
    // them to a quarter of a drawing unit: a path with curves is stroked magnified by the scale.
    double scale = std::sqrt(std::max(device.m11() * device.m11() + device.m12() * device.m12(),
                                      device.m21() * device.m21() + device.m22() * device.m22()));
    const bool magnified = scale > 0 && std::isfinite(scale) && scale != 1 && !onlyLines(path);
    // Made here where it can be, without Qt's stroker and its path.
    thread_local std::vector<QPainterPath::Element> outline;
    const double units = magnified ? scale : 1.0;
    const QTransform unitsToPixels = magnified ? QTransform::fromScale(1 / scale, 1 / scale) * toPixels : toPixels;
    if (strokeOutline(path, units, pen.widthF() * units, pen.capStyle(), outline)) {
        fill.addPath(outline, unitsToPixels, units);
        return;
    }
    QPen wider = pen;
    wider.setWidthF(pen.widthF() * units);
    fill.addPath(QPainterPathStroker(wider).createStroke(magnified ? QTransform::fromScale(scale, scale).map(path) : path),
                 unitsToPixels, units);
}

// What `add` adds, filled in the paint's colour into the image the painter draws on (transparent, for a
// kept raster) under the painter's transform.
template <class Add>
void rasteriseInto(QPainter& raster, const Paint& paint, Add add)
{
    auto* image = static_cast<QImage*>(raster.device());
    CoverageFill fill(image->rect());
    add(fill, raster.deviceTransform());
    fill.fill(*image, Qt::WindingFill, paint.color.argb, CoverageBlend::sourceOver);
}

// Qt hands a path of lines each begun with a move (and not round-ended) to its line rasteriser, which blends
// them one by one: their pixels are left to it.
bool drawnAsSeparateLines(const QPainterPath& path, const QPen& pen)
{
    const int n = path.elementCount();
    if (pen.capStyle() == Qt::RoundCap || n % 2 != 0)
        return false;
    for (int i = 0; i < n; ++i) {
        if (path.elementAt(i).type != (i % 2 == 0 ? QPainterPath::MoveToElement : QPainterPath::LineToElement))
            return false;
    }
    return true;
}

// Whether our rasteriser draws the stroke: wide enough that Qt would fill its outline, and not lines Qt
// draws one by one.
bool strokedByCoverage(const QPainterPath& path, const Paint& paint, const QTransform& device)
{
    const QPen pen = penFor(paint);
    return coverageDraws(paint, device) && strokesByFilling(pen, device) && !drawnAsSeparateLines(path, pen);
}

// One line or cubic of a path, from the end of the one before.
struct PathPiece {
    bool curve = false;
    QPointF c1, c2, to;
};

// The pieces of the path that come near `keep`: every line or curve whose control points stay clear of it
// is left out, and the path is broken there. The caps and joins this adds or removes lie around points
// outside `keep`: a closed subpath that loses a piece is walked round from that piece, so its start, which
// may lie inside `keep`, stays a join. Nothing when no piece is left out.
std::optional<QPainterPath> piecesNear(const QPainterPath& path, const QRectF& keep)
{
    QPainterPath out;
    out.setFillRule(path.fillRule());
    bool dropped = false;
    std::vector<PathPiece> pieces;
    QPointF start;
    const auto flush = [&] {
        const auto near = [&](const QPointF& from, const PathPiece& piece) {
            return piece.curve ? meets(spanOf({from, piece.c1, piece.c2, piece.to}), keep)
                               : meets(spanOf({from, piece.to}), keep);
        };
        out.moveTo(start);
        const std::size_t m = pieces.size();
        std::size_t first = 0;
        if (m > 1 && pieces.back().to.x() == start.x() && pieces.back().to.y() == start.y()) {
            QPointF from = start;
            for (std::size_t i = 0; i < m; from = pieces[i].to, ++i) {
                if (!near(from, pieces[i])) {
                    first = i;
                    break;
                }
            }
        }
        bool penDown = false;
        QPointF at = first == 0 ? start : pieces[first - 1].to;
        for (std::size_t k = 0; k < m; ++k) {
            const PathPiece& piece = pieces[(first + k) % m];
            if (near(at, piece)) {
                if (!penDown)
                    out.moveTo(at);
                if (piece.curve)
                    out.cubicTo(piece.c1, piece.c2, piece.to);
                else
                    out.lineTo(piece.to);
                penDown = true;
            } else {
                dropped = true;
                penDown = false;
            }
            at = piece.to;
        }
        pieces.clear();
    };
    const int n = path.elementCount();
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        if (e.isMoveTo()) {
            if (i > 0)
                flush();
            start = e;
        } else if (e.isLineTo()) {
            pieces.push_back({false, {}, {}, e});
        } else if (e.isCurveTo() && i + 2 < n) {
            pieces.push_back({true, e, path.elementAt(i + 1), path.elementAt(i + 2)});
            i += 2;
        }
    }
    flush();
    if (!dropped)
        return std::nullopt;
    return out;
}

} // namespace

QRectF QPainterCanvas::visibleLocalRect(double margin) const
{
    const QTransform m = deviceMatrix();
    QRect limit = deviceClipBounds();
    if (surfaces_.back()->isLayer)
        limit &= surfaces_.back()->rect;
    if (limit.isEmpty() || !m.isInvertible())
        return {};
    const QRectF local = m.inverted().mapRect(QRectF(limit).adjusted(-2, -2, 2, 2));
    const double grown = std::max(margin, 0.0) + 1e-6 * (local.width() + local.height());
    return local.adjusted(-grown, -grown, grown, grown);
}

void QPainterCanvas::drawPath(const QPainterPath& path, const Paint& paint)
{
    const double outset = strokeOutsetFor(paint);
    const Prepared p = prepare(paint, path.controlPointRect(), outset);
    if (!p)
        return;
    if (pathRasters_ && rasterCacheMayTake(path, paint)) {
        // A kept raster is filled as the path would be drawn here, by our rasteriser or by Qt.
        const QTransform device = deviceMatrix();
        std::function<void(QPainter&)> rasterise;
        if (paint.style == PaintStyle::stroke && path.elementCount() > 2 && strokedByCoverage(path, paint, device)
            && coverageFillsHere(paint)) {
            rasterise = [&](QPainter& raster) {
                rasteriseInto(raster, paint, [&](CoverageFill& fill, const QTransform& toPixels) {
                    addStroke(fill, path, paint, device, toPixels);
                });
            };
        }
        // A long line's copy is mostly empty pixels, filled, kept and copied; in place only its edges count.
        const bool inPlace = !filledStrokeRasters_ && rasterise
            && [&] {
                   const QRectF copy = device.mapRect(path.controlPointRect().adjusted(-outset, -outset, outset, outset));
                   return !(copy.width() * copy.height() <= kLargestKeptStroke);
               }();
        if (!inPlace && drawPathFromRasterCache(*p, path, paint, outset, kRasterCacheFewestElements, rasterise))
            return;
    }
    if (paint.style != PaintStyle::stroke || path.elementCount() <= 2) {
        if (coverageOnly_ && paint.style == PaintStyle::fill && !paint.shader) {
            Paint coverage = Paint::fill(Color(0xFF000000u));
            coverage.antiAlias = paint.antiAlias;
            if (fillDirect(coverage, path.fillRule(), [&](CoverageFill& fill, const QTransform& toPixels) { fill.addPath(path, toPixels); }))
                return;
        }
        if (!fillUnderClipPath(path, paint)) {
            QPainterPath own;
            p->drawPath(pathForQt(path, own));
        }
        return;
    }
    std::optional<QPainterPath> joined;
    if (p.state().pen().capStyle() == Qt::FlatCap && p.state().pen().style() == Qt::SolidLine)
        joined = continuingLinesJoined(path);
    const QPainterPath& whole = joined ? *joined : path;
    // Qt strokes a whole path before clipping it: a long line under a small clip or layer (a tile, a station
    // symbol) is stroked only where it can show.
    const QRectF keep = visibleLocalRect(outset);
    if (!keep.isEmpty() && !keep.contains(whole.controlPointRect())) {
        if (const std::optional<QPainterPath> near = piecesNear(whole, keep)) {
            if (!strokeDirect(*near, paint))
                p->drawPath(*near);
            return;
        }
    }
    if (!strokeDirect(whole, paint)) {
        QPainterPath own;
        p->drawPath(pathForQt(whole, own));
    }
}

template <class Add>
bool QPainterCanvas::fillDirect(const Paint& paint, Qt::FillRule rule, Add add)
{
    const QTransform device = deviceMatrix();
    if (!coverageDraws(paint, device))
        return false;
    Surface& s = top();
    if (s.discard)
        return true;
    QRect clip;
    std::size_t maskedClips = 0;
    QImage* pixels = directPixels(s, clip, &maskedClips);
    if (!pixels)
        return false;
    const QPoint origin = s.rect.topLeft();
    const CoverageMask* mask = nullptr;
    if (maskedClips > 0) {
        mask = &clipMask(s, maskedClips - 1);
        clip &= mask->bounds().translated(origin);
        if (mask->isEmpty() || clip.isEmpty())
            return true;
    }
    CoverageFill fill(clip.translated(-origin));
    add(fill, device * QTransform::fromTranslate(-origin.x(), -origin.y()));
    // A clear writes transparency over what it covers, as prepare has Qt do it.
    const bool clear = cutsOut(paint);
    fill.fill(*pixels, rule, clear ? 0u : paint.color.argb, clear ? CoverageBlend::source : CoverageBlend::sourceOver,
              1.0, mask);
    return true;
}

bool QPainterCanvas::fillUnderClipPath(const QPainterPath& path, const Paint& paint)
{
    const QTransform device = deviceMatrix();
    QRect clip;
    std::size_t maskedClips = 0;
    if (!coverageDraws(paint, device) || top().discard || !directPixels(top(), clip, &maskedClips) || maskedClips == 0)
        return false;
    if (paint.style != PaintStyle::stroke)
        return fillDirect(paint, path.fillRule(), [&](CoverageFill& fill, const QTransform& toPixels) {
            fill.addPath(path, toPixels);
        });
    // Lines Qt's line rasteriser draws stay with it: its edges are several levels from ours.
    return path.elementCount() >= 2 && strokeDirect(path, paint);
}

bool QPainterCanvas::coverageFillsHere(const Paint& paint)
{
    QRect clip;
    return coverageDraws(paint, deviceMatrix()) && !top().discard && directPixels(top(), clip);
}

bool QPainterCanvas::strokeDirect(const QPainterPath& path, const Paint& paint)
{
    const QTransform device = deviceMatrix();
    if (!strokedByCoverage(path, paint, device))
        return false;
    return fillDirect(paint, Qt::WindingFill, [&](CoverageFill& fill, const QTransform& toPixels) {
        addStroke(fill, path, paint, device, toPixels);
    });
}

void QPainterCanvas::drawPathInParts(const QPainterPath& path, const PathPartsPtr& parts, const Paint& paint)
{
    if (parts && path.isEmpty() && fillsFromParts(paint)) {
        Paint coverage = Paint::fill(Color(0xFF000000u));
        coverage.antiAlias = paint.antiAlias;
        // Each piece's elements moved into place as the whole path moves them, so that the edges are the
        // same to the bit; filled with its rule (a path made by appending pieces keeps the default one).
        const auto add = [&parts](CoverageFill& fill, const QTransform& toPixels) {
            thread_local std::vector<QPainterPath::Element> moved;
            for (const PathParts::Placed& placed : parts->pieces) {
                const QPainterPath& outline = placed.piece->outline;
                moved.resize(static_cast<std::size_t>(outline.elementCount()));
                for (int i = 0; i < outline.elementCount(); ++i) {
                    const QPainterPath::Element& e = outline.elementAt(i);
                    moved[static_cast<std::size_t>(i)] = {e.x + placed.at.x(), e.y + placed.at.y(), e.type};
                }
                fill.addPath(std::span<const QPainterPath::Element>(moved), toPixels);
            }
            for (const QRectF& rect : parts->rects) {
                QPainterPath box;
                box.addRect(rect);
                fill.addPath(box, toPixels);
            }
        };
        const Prepared p = prepare(paint, parts->bounds, 0);
        if (!p || fillDirect(coverage, QPainterPath().fillRule(), add))
            return;
    }
    if (!parts || paint.style != PaintStyle::stroke || paint.shader) {
        drawPath(wholePathOf(path, parts.get()), paint);
        return;
    }
    // Kept pictures hand the parts alone: the whole path is made here only where Qt strokes it.
    const bool partsAlone = path.isEmpty();
    const double outset = strokeOutsetFor(paint);
    const Prepared p = prepare(paint, partsAlone ? parts->bounds : path.controlPointRect(), outset);
    if (!p)
        return;
    const QPen pen = p.state().pen();
    if (!strokesByFilling(pen, p.state().deviceTransform())) {
        // A path handed with its parts is a glyph outline, which other threads may be drawing too.
        QPainterPath own;
        const QPainterPath whole = partsAlone ? wholePathOf(path, parts.get()) : pathForQt(path, own, true);
        if (!pathRasters_ || !drawPathFromRasterCache(*p, whole, paint, outset))
            p->drawPath(whole);
        return;
    }
    const auto fill = [&pen](QPainter& painter, const std::vector<PlacedStroke>& strokes) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(pen.brush());
        fillStrokes(painter, strokes);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
    };
    const auto addStrokes = [](const std::vector<PlacedStroke>& strokes) {
        return [&strokes](CoverageFill& fill, const QTransform& toPixels) {
            for (const PlacedStroke& placed : strokes)
                fill.addPath(placed.stroke->outline, QTransform::fromTranslate(placed.at.x(), placed.at.y()) * toPixels);
        };
    };
    const bool ours = coverageFillsHere(paint);
    const auto wholeStroke = [&](QPainter& raster) {
        const std::vector<PlacedStroke> strokes = strokesOfParts(*parts, pen);
        if (ours)
            rasteriseInto(raster, paint, addStrokes(strokes));
        else
            fill(raster, strokes);
    };
    if (pathRasters_ && rasterCacheMayTake(partsAlone ? parts->elements : path.elementCount(), paint)
        && drawPathFromRasterCache(*p, PathSource{path, parts}, paint, outset, kRasterCacheFewestElements, wholeStroke))
        return;
    // Pieces whose stroke cannot show are left out (a label across a tile's edge).
    const QRectF keep = visibleLocalRect(outset);
    const std::vector<PlacedStroke> strokes = strokesOfParts(*parts, pen, keep.isEmpty() ? nullptr : &keep);
    if (!fillDirect(paint, Qt::WindingFill, addStrokes(strokes)))
        fill(*p, strokes);
}

bool QPainterCanvas::fillsFromParts(const Paint& paint) const
{
    return coverageOnly_ && paint.style == PaintStyle::fill && !paint.shader;
}

bool QPainterCanvas::strokesPathOnce(const Paint& paint) const
{
    // drawPathInParts hands such a stroke to Qt whole: neither the kept piece strokes nor the raster cache
    // take it, as neither takes a stroke a device pixel wide or thinner.
    return paint.style == PaintStyle::stroke && !paint.shader && !strokesByFilling(penFor(paint), deviceMatrix());
}

} // namespace vel
