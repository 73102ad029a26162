// What the QPainter canvas writes into the pixels itself, past the painter: shader rectangles, bands and
// stamped sprites, and the pixels and clip coverage our fills are handed.

#include "rendering/canvas/qpainter_canvas.h"

#include "rendering/canvas/byte_mul.h"
#include "rendering/canvas/coverage_fill.h"
#include "rendering/canvas/paint_shader.h"
#include "rendering/canvas/qpainter_canvas_internal.h"
#include "rendering/canvas/sprite_blend.h"
#include "rendering/glyph_distance_field.h"

#include <QImage>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vel {

using namespace qpainter_canvas_detail;

// Finds the image the painter is drawing on: a layer's own image, or the root painter's device
// when that is a QImage. A null result tells the callers to go through the painter instead, so
// each must test it before touching pixels.
QImage* QPainterCanvas::writableImage(Surface& surface) const
{
    QImage* image = nullptr;
    if (surface.isLayer) {
        image = &surface.image.image;
    } else {
        QPaintDevice* device = rootPainter_->device();
        if (device && device->devType() == QInternal::Image)
            image = static_cast<QImage*>(device);
    }
    // Writing to a shared image would detach it from the painter.
    if (!image || image->isNull() || !image->isDetached())
        return nullptr;
    // Both formats store a pixel as 32 bits with alpha in the top byte, so one premultiplied blend
    // fits either; any other layout would be misread by the code that casts rows to uint32_t.
    const QImage::Format format = image->format();
    return format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32 ? image : nullptr;
}

// Takes one of three routes: shading straight into the target, shading a device-sized scratch
// image that the painter then draws, or, for turned and skewed matrices, shading in local space
// and letting drawImageRect do the mapping.
void QPainterCanvas::fillRectWithShader(const Rect& rect, const Paint& paint)
{
    Surface& s = top();
    const QRectF local = toQRectF(rect).normalized();
    // Written as negated comparisons so that NaN sizes are turned away along with empty ones.
    if (s.discard || !(local.width() > 0) || !(local.height() > 0))
        return;
    const PaintShader& shader = *paint.shader;
    const QTransform device = deviceMatrix();
    const QRect reachable = deviceClipBounds() & s.rect;

    if (scalesAndTranslatesOnly(device)) {
        QRect area = pixelSpan(device.mapRect(local)) & reachable;
        bool plainClip = true;
        // Rectangle clips that stay upright shrink the area directly. Any other clip only clears
        // plainClip, which rules out the direct write and leaves that clip to the painter.
        for (const ClipEntry& clip : clips_) {
            const QTransform m = clip.matrix * rootDevice_;
            if (clip.kind != ClipEntry::Kind::rect || !scalesAndTranslatesOnly(m)) {
                plainClip = false;
                continue;
            }
            area &= pixelSpan(m.mapRect(clip.rect));
        }
        if (area.isEmpty())
            return;
        noteDrawn(s, area);
        QImage* image = writableImage(s);
        // Area is in device coordinates, but a layer's image starts at its rectangle's corner.
        // With a layer at (100, 50), an area at (120, 60) is shaded at (20, 10), and the matrix is
        // shifted by the same amount so the pattern stays put.
        if (plainClip && image && paint.blendMode == BlendMode::srcOver) {
            // Straight into the pixels: the clip is the whole-pixel rectangle the painter would use.
            const QPoint origin = s.isLayer ? s.rect.topLeft() : QPoint();
            shader.shadeInto(*image, area.translated(-origin),
                             device * QTransform::fromTranslate(-origin.x(), -origin.y()));
            return;
        }
        // Shaded apart, then drawn by the painter, which applies the clip and the blend mode.
        QImage scratch(area.size(), QImage::Format_ARGB32_Premultiplied);
        if (scratch.isNull())
            return;
        scratch.fill(Qt::transparent);
        shader.shadeInto(scratch, scratch.rect(), device * QTransform::fromTranslate(-area.left(), -area.top()));
        // The clips are set before save(), so restore() undoes the transform, opacity and blend
        // mode but leaves the clips in place.
        setQtClips(s);
        QPainter& p = *s.painter;
        p.save();
        p.setWorldTransform(s.deviceToWorld);
        p.setOpacity(1.0);
        p.setCompositionMode(toQt(paint.blendMode));
        p.drawImage(QPointF(area.topLeft()), scratch);
        p.restore();
        transformDirty_ = true;
        return;
    }

    // Turned or skewed: shade the visible part in local coordinates at about device density, then map it.
    const QRectF visible = device.inverted().mapRect(QRectF(reachable)) & local;
    // QTransform::inverted() gives the identity for a singular matrix, so such a matrix can pass
    // this test; its zero determinant stops it at the density check below.
    if (reachable.isEmpty() || !(visible.width() > 0) || !(visible.height() > 0))
        return;
    constexpr double kMaxSide = 4096;
    // The root of the determinant is the mean length scale: a turn with a scale of 2 has
    // determinant 4 and density 2, so a visible part of 300 by 100 needs 600 by 200 pixels. The
    // side limit lowers the density for both axes together, which keeps the proportions.
    double density = std::sqrt(std::abs(device.determinant()));
    density = std::min({density, kMaxSide / visible.width(), kMaxSide / visible.height()});
    if (!(density > 0))
        return;
    // Rounding up makes the true scale differ slightly from density: 10.3 units at density 2
    // become 21 pixels, a scale of about 2.04. That is why toScratch divides w and h by the
    // visible size, so that the shading fills the scratch image exactly.
    const int w = std::max(1, static_cast<int>(std::ceil(visible.width() * density)));
    const int h = std::max(1, static_cast<int>(std::ceil(visible.height() * density)));
    QImage scratch(w, h, QImage::Format_ARGB32_Premultiplied);
    if (scratch.isNull())
        return;
    scratch.fill(Qt::transparent);
    const QTransform toScratch = QTransform::fromTranslate(-visible.left(), -visible.top())
        * QTransform::fromScale(w / visible.width(), h / visible.height());
    shader.shadeInto(scratch, scratch.rect(), toScratch);
    // The copy keeps the blend mode and the other settings, but drops the shader, whose result is
    // already in the scratch image.
    Paint image = paint;
    image.shader = nullptr;
    image.color = Color(0xFF000000u);
    image.filterQuality = FilterQuality::medium;
    drawImageRect(scratch, Rect(0, 0, w, h), fromQRectF(visible), image);
}

// Returns the surface's image only if all clips can be honoured by plain writes, and sets clip to
// the device rectangle to stay within. Callers that pass maskedClips also accept path clips and
// must apply their coverage themselves. It is set to one past the index of the last path clip, so
// the clips rectangle, path, rectangle give 2, and 0 means no path. After a null return, clip may
// be only partly narrowed.
QImage* QPainterCanvas::directPixels(Surface& s, QRect& clip, std::size_t* maskedClips) const
{
    if (!s.isLayer && !ownedPainter_)
        return nullptr;
    QImage* pixels = writableImage(s);
    clip = s.rect;
    if (maskedClips)
        *maskedClips = 0;
    for (std::size_t i = 0; i < clips_.size() && pixels; ++i) {
        const ClipEntry& entry = clips_[i];
        const QTransform m = entry.matrix * rootDevice_;
        if (entry.kind == ClipEntry::Kind::path && maskedClips) {
            // A type above TxShear is a perspective matrix. One path clip that fails these tests
            // rules out direct writing altogether.
            if (!entry.ours || !entry.antiAlias || m.type() > QTransform::TxShear)
                return nullptr;
            clip &= toDeviceRect(m.mapRect(entry.path.controlPointRect()));
            *maskedClips = i + 1;
            continue;
        }
        const QRectF r = m.mapRect(entry.rect);
        // A clip edge inside a pixel would need partial coverage, which a QRect cannot express. An
        // edge at 10.5 passes under a scale of 2, landing on 21, but fails under 1.5, landing on
        // 15.75. The tolerance absorbs rounding in the matrix product.
        const bool whole = std::abs(r.left() - std::round(r.left())) < 1e-9 && std::abs(r.top() - std::round(r.top())) < 1e-9
            && std::abs(r.right() - std::round(r.right())) < 1e-9 && std::abs(r.bottom() - std::round(r.bottom())) < 1e-9;
        if (entry.kind != ClipEntry::Kind::rect || m.type() > QTransform::TxScale || !whole)
            pixels = nullptr;
        else
            clip &= toDeviceRect(r);
    }
    return pixels;
}

// Builds the coverage left by the path clips up to last, which must itself be a path clip, in the
// surface's pixel coordinates. The result is cached in that clip entry, which shares ownership of
// it, so the returned reference holds only until the entry's mask is replaced or released.
const CoverageMask& QPainterCanvas::clipMask(const Surface& s, std::size_t last)
{
    // The region the clips up to the last leave: clip paths by their bounds, rectangles as directPixels
    // takes them.
    QRect region = s.rect;
    // Staying equal to last means there is no earlier path. For the clips path, rectangle, path
    // with last at 2, it ends as 0.
    std::size_t before = last; // the clip path before the last, if any
    for (std::size_t i = 0; i <= last; ++i) {
        const ClipEntry& entry = clips_[i];
        const QTransform m = entry.matrix * rootDevice_;
        if (entry.kind == ClipEntry::Kind::path) {
            region &= toDeviceRect(m.mapRect(entry.path.controlPointRect()));
            if (i < last)
                before = i;
        } else {
            region &= toDeviceRect(m.mapRect(entry.rect));
        }
    }
    ClipEntry& entry = clips_[last];
    const QPoint origin = s.rect.topLeft();
    // The mask is stored relative to the surface's corner, so another origin makes it useless. A
    // mask built for a larger region still serves a smaller one.
    if (entry.mask && entry.maskOrigin == origin && entry.maskRegion.contains(region))
        return *entry.mask;
    const QTransform toPixels = entry.matrix * rootDevice_ * QTransform::fromTranslate(-origin.x(), -origin.y());
    CoverageMask mask = CoverageMask::ofPath(entry.path, toPixels, region.translated(-origin));
    // The recursion goes to a strictly lower index, so it ends at the first path clip. That
    // earlier mask covers a region at least as large as this one, since fewer clips narrowed it.
    // An empty mask cannot gain coverage, so it skips the work.
    if (before != last && !mask.isEmpty())
        mask = CoverageMask::intersected(clipMask(s, before), mask);
    entry.mask = std::make_shared<const CoverageMask>(std::move(mask));
    entry.maskRegion = region;
    entry.maskOrigin = origin;
    return *entry.mask;
}

// Shared frame of the band fills: toPixels rewrites a copy of each band into surface pixels and
// returns its reach, then blend paints them all in one call. False means nothing was drawn and the
// caller needs another way; true also covers a discarded surface.
template <class Band, class ToPixels, class Blend>
bool QPainterCanvas::fillBands(const std::vector<Band>& bands, Color color, int threads, ToPixels toPixels, Blend blend)
{
    const QTransform device = deviceMatrix();
    // Band widths are scaled by the single factor m11, which holds only for an even, positive
    // scale without rotation.
    if (device.type() > QTransform::TxScale || !(device.m11() > 0) || device.m11() != device.m22())
        return false;
    Surface& s = top();
    if (s.discard)
        return true;
    QRect clip;
    // No maskedClips is passed, so a path clip makes this return null and the fill is declined.
    QImage* pixels = directPixels(s, clip);
    if (!pixels)
        return false;
    const QPointF origin = QPointF(s.rect.topLeft());
    std::vector<Band> inPixels;
    inPixels.reserve(bands.size());
    QRect drawn;
    bool unbounded = false;
    for (const Band& band : bands) {
        Band p = band;
        // An empty rectangle here stands for a band without finite bounds, not for one that draws
        // nothing.
        const QRectF reach = toPixels(p, device, origin);
        if (!reach.isEmpty())
            drawn |= toDeviceRect(reach);
        else
            unbounded = true;
        inPixels.push_back(p);
    }
    blend(*pixels, clip.translated(-s.rect.topLeft()), inPixels, qPremultiply(color.argb), threads);
    // A band without bounds may have written anywhere in the clip: the device counts it, a layer (whose
    // dirty rectangle only limits what it composites) never did.
    noteDrawn(s, (s.isLayer || !unbounded ? drawn.translated(s.rect.topLeft()) : clip) & clip);
    return true;
}

// Paints the pixels whose distance from the shape drawn by mask lies between inner and outer. The
// shape is drawn into a scratch image, its alpha becomes a distance field, and the band is blended
// from that. Only pixels within bounds are written, so bounds must take in the outer edge too.
bool QPainterCanvas::fillDistanceBand(const Rect& bounds, double inner, double outer, Color color,
                                      const std::function<void(Canvas&)>& mask)
{
    const QTransform device = deviceMatrix();
    // An even scale: distances mean the same in every direction.
    const double scale = std::sqrt(std::abs(device.determinant()));
    // Rotation is allowed here, unlike in fillBands, but mirroring is not: a mirrored matrix has
    // m11 and m22 of opposite sign, or m12 and m21 of equal sign.
    if (device.type() > QTransform::TxRotate || !(scale > 0) || std::abs(device.m11() - device.m22()) > 1e-9 * scale
        || std::abs(device.m12() + device.m21()) > 1e-9 * scale)
        return false;
    Surface& s = top();
    if (s.discard)
        return true;
    QRect clip;
    QImage* pixels = directPixels(s, clip);
    if (!pixels)
        return false;
    const QRect area = toDeviceRect(device.mapRect(toQRectF(bounds))) & clip;
    if (area.isEmpty())
        return true;
    const int w = area.width(), h = area.height();
    // A label's ring draws many small masks in a row.
    thread_local QImage drawn;
    const bool made = drawInScratch(drawn, area.size(), 64, [&](QPainterCanvas& maskCanvas) {
        maskCanvas.setKeepsPathRasters(false);
        maskCanvas.coverageOnly_ = true;
        // Mask draws in the same local coordinates as bounds; the added shift puts the area's
        // corner at the scratch image's origin.
        maskCanvas.concat(device * QTransform::fromTranslate(-area.left(), -area.top()));
        mask(maskCanvas);
    });
    if (!made)
        return false;
    thread_local std::vector<std::uint8_t> coverage;
    coverage.resize(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(drawn.constScanLine(y));
        for (int x = 0; x < w; ++x)
            coverage[std::size_t(y) * w + x] = std::uint8_t(row[x] >> 24);
    }
    const double in = inner * scale, out = outer * scale;
    thread_local GlyphDistanceField field;
    // Pixels at out + 0.5 or farther get no paint, so distances up to out + 1 are enough.
    field.assignFromCoverage(w, h, coverage.data(), out + 1);
    const std::uint32_t premultiplied = qPremultiply(color.argb);
    const QPoint origin = area.topLeft() - s.rect.topLeft();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels->scanLine(origin.y() + y)) + origin.x();
        const float* distances = field.distances().data() + std::size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            // With in at 2 and out at 5, a distance of 3.5 gives full coverage, 2 and 5 give half,
            // and 5.5 gives none.
            const double d = distances[x];
            // Each edge covers a pixel as far as it reaches into it, as a stroke's edge would.
            const double a = std::clamp(out - d + 0.5, 0.0, 1.0) * (1.0 - std::clamp(in - d + 0.5, 0.0, 1.0));
            if (a <= 0)
                continue;
            // Source-over on premultiplied values: half coverage rounds to 128 of 255, and the
            // pixel below keeps what the source's alpha leaves.
            const std::uint32_t src = byteMul(premultiplied, std::uint32_t(std::lround(a * 255)));
            row[x] = src + byteMul(row[x], 255 - (src >> 24));
        }
    }
    noteDrawn(s, area);
    return true;
}

bool QPainterCanvas::fillStraightBands(const std::vector<StraightBand>& bands, Color color, int threads)
{
    return fillBands(bands, color, threads, [](StraightBand& band, const QTransform& device, QPointF origin) {
        const QPointF a = device.map(toQPointF(band.a)) - origin;
        const QPointF b = device.map(toQPointF(band.b)) - origin;
        band = {Point(a.x(), a.y()), Point(b.x(), b.y()), band.inner * device.m11(), band.outer * device.m11()};
        // Read after the assignment above, so it is already in pixels.
        const double outer = band.outer;
        if (!std::isfinite(outer))
            return QRectF();
        // The ends may come in either order, hence normalized(). Ends at x 30 and 10 with an outer
        // of 4 reach from 5 to 35, one pixel past the band on each side.
        return QRectF(a, b).normalized().adjusted(-outer - 1, -outer - 1, outer + 1, outer + 1);
    }, blendStraightBands);
}

bool QPainterCanvas::fillCurvedBands(const std::vector<CurvedBand>& bands, Color color, int threads)
{
    return fillBands(bands, color, threads, [](CurvedBand& band, const QTransform& device, QPointF origin) {
        const double scale = device.m11();
        band.inner *= scale;
        band.outer *= scale;
        // Guards against a count larger than the two arcs handled here.
        for (int i = 0; i < band.count && i < 2; ++i) {
            BandArc& arc = band.arcs[static_cast<std::size_t>(i)];
            const QPointF c = device.map(toQPointF(arc.c)) - origin;
            arc.c = Point(c.x(), c.y());
            arc.r *= scale;
        }
        // The bounds must be taken after the scaling, since fillBands expects them in surface
        // pixels.
        return curvedBandBounds(band);
    }, blendCurvedBands);
}

bool QPainterCanvas::fillRoundedRectBands(const std::vector<RoundedRectBand>& bands, Color color, int threads)
{
    // One factor for all lengths keeps the corners circular and the band equally wide on every
    // side.
    return fillBands(bands, color, threads, [](RoundedRectBand& band, const QTransform& device, QPointF origin) {
        const double scale = device.m11();
        const QPointF c = device.map(toQPointF(band.centre)) - origin;
        band.centre = Point(c.x(), c.y());
        band.halfWidth *= scale;
        band.halfHeight *= scale;
        band.radius *= scale;
        band.inner *= scale;
        band.outer *= scale;
        return roundedRectBandBounds(band);
    }, blendRoundedRectBands);
}

// Draws the image unscaled at each point, with anchor as the spot in the image that lands on the
// mapped point. The matrix moves the points but never resizes the sprite. False is returned only
// for a matrix that turns, skews or mirrors, or has a zero scale.
bool QPainterCanvas::stampImage(const QImage& image, QPointF anchor, const std::vector<Point>& points)
{
    const QTransform device = deviceMatrix();
    if (device.type() > QTransform::TxScale || device.m11() <= 0 || device.m22() <= 0)
        return false;
    if (image.isNull() || points.empty())
        return true;
    Surface& s = top();
    if (s.discard)
        return true;

    // Straight into the pixels when nothing but whole-pixel rectangles clips them: Qt's per-call set-up
    // costs more than blending a small sprite.
    QRect clip;
    QImage* pixels = image.format() == QImage::Format_ARGB32_Premultiplied ? directPixels(s, clip) : nullptr;
    if (pixels) {
        const QPoint origin = s.rect.topLeft();
        std::vector<QPoint> corners;
        corners.reserve(points.size());
        // The device matrix only scales and moves (checked above): each point maps as QTransform maps it.
        const double m11 = device.m11(), m22 = device.m22(), dx = device.dx(), dy = device.dy();
        const int w = image.width(), h = image.height();
        // Corners whose sprite meets the clip, and the bounds of what they cover.
        const int minX = clip.left() - w + 1, maxX = clip.right(), minY = clip.top() - h + 1, maxY = clip.bottom();
        int left = std::numeric_limits<int>::max(), top = left, right = std::numeric_limits<int>::min(), bottom = right;
        for (const Point& point : points) {
            const double x = m11 * point.x + dx - anchor.x();
            const double y = m22 * point.y + dy - anchor.y();
            // Stops NaN and huge values before the cast to int, and leaves room to add the
            // sprite's size without overflow.
            if (!(std::abs(x) <= 1e9) || !(std::abs(y) <= 1e9))
                continue;
            const int cx = static_cast<int>(std::lround(x));
            const int cy = static_cast<int>(std::lround(y));
            // A sprite 10 wide against clip columns 100 to 199 shows at least one column for
            // corners from 91 to 199.
            if (cx < minX || cx > maxX || cy < minY || cy > maxY)
                continue;
            corners.emplace_back(cx - origin.x(), cy - origin.y());
            left = std::min(left, cx);
            top = std::min(top, cy);
            right = std::max(right, cx);
            bottom = std::max(bottom, cy);
        }
        // QRect's two-point form includes its last pixel, hence the minus one: a rightmost corner
        // at 120 with a width of 10 ends at 129.
        const QRect drawn = corners.empty() ? QRect() : QRect(QPoint(left, top), QPoint(right + w - 1, bottom + h - 1)) & clip;
        // Only the rows the sprites cover are banded.
        blendSprites(*pixels, image, corners, drawn.translated(-origin));
        if (s.isLayer) {
            s.dirty |= drawn;
        } else if (drawn_) {
            // Each sprite on its own (with noteDrawn's margin): targets spread over the view leave gaps.
            drawn_->addEach(corners, origin, image.size(), 1, clip);
        }
        return true;
    }

    setQtClips(s);
    QPainter& p = *s.painter;
    p.save();
    p.setWorldTransform(s.deviceToWorld);
    p.setOpacity(1.0);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QRect drawn;
    for (const Point& point : points) {
        const QPointF at = device.map(toQPointF(point)) - anchor;
        if (!std::isfinite(at.x()) || !std::isfinite(at.y()))
            continue;
        // Rounds as the direct route does, so sprites land on the same whole pixels either way.
        const QPoint corner(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y())));
        p.drawImage(corner, image);
        drawn |= QRect(corner, image.size());
        if (!s.isLayer)
            noteDrawn(s, QRect(corner, image.size()));
    }
    p.restore();
    if (s.isLayer)
        noteDrawn(s, drawn);
    transformDirty_ = true;
    return true;
}

} // namespace vel
