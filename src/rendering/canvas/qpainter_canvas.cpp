#include "rendering/canvas/qpainter_canvas.h"

#include "rendering/canvas/coverage_fill.h"
#include "rendering/canvas/path_raster_cache.h"
#include "rendering/canvas/paint_shader.h"
#include "rendering/canvas/piece_strokes.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas/sprite_blend.h"
#include "rendering/canvas/stroke_outline.h"
#include "json/slices.h"
#include "rendering/painter_environment.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainterPathStroker>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <atomic>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <numbers>
#include <unordered_map>

namespace vel {

// ---- Shared outline helpers ----

QRectF toQRectF(const Rect& r)
{
    return QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom));
}

Rect fromQRectF(const QRectF& r)
{
    return Rect(r.left(), r.top(), r.right(), r.bottom());
}

QPainterPath rrectPath(const RRect& rr)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const Rect& r = rr.rect;
    const double w = r.width();
    const double h = r.height();
    if (!(w > 0) || !(h > 0))
        return path;
    // Radii too large for a side shrink together, as in CSS.
    auto pos = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
    double tlx = pos(rr.topLeft.x), tly = pos(rr.topLeft.y), trx = pos(rr.topRight.x), try_ = pos(rr.topRight.y);
    double brx = pos(rr.bottomRight.x), bry = pos(rr.bottomRight.y), blx = pos(rr.bottomLeft.x), bly = pos(rr.bottomLeft.y);
    double f = 1.0;
    auto limit = [&f](double sum, double side) {
        if (sum > side && sum > 0)
            f = std::min(f, side / sum);
    };
    limit(tlx + trx, w);
    limit(blx + brx, w);
    limit(tly + bly, h);
    limit(try_ + bry, h);
    tlx *= f, tly *= f, trx *= f, try_ *= f, brx *= f, bry *= f, blx *= f, bly *= f;
    if (tlx == 0 && tly == 0 && trx == 0 && try_ == 0 && brx == 0 && bry == 0 && blx == 0 && bly == 0) {
        path.addRect(toQRectF(r));
        return path;
    }
    path.moveTo(r.left + tlx, r.top);
    path.lineTo(r.right - trx, r.top);
    if (trx > 0 && try_ > 0)
        path.arcTo(QRectF(r.right - 2 * trx, r.top, 2 * trx, 2 * try_), 90, -90);
    path.lineTo(r.right, r.bottom - bry);
    if (brx > 0 && bry > 0)
        path.arcTo(QRectF(r.right - 2 * brx, r.bottom - 2 * bry, 2 * brx, 2 * bry), 0, -90);
    path.lineTo(r.left + blx, r.bottom);
    if (blx > 0 && bly > 0)
        path.arcTo(QRectF(r.left, r.bottom - 2 * bly, 2 * blx, 2 * bly), 270, -90);
    path.lineTo(r.left, r.top + tly);
    if (tlx > 0 && tly > 0)
        path.arcTo(QRectF(r.left, r.top, 2 * tlx, 2 * tly), 180, -90);
    path.closeSubpath();
    return path;
}

namespace {

QPainter::CompositionMode toQt(BlendMode mode)
{
    switch (mode) {
    case BlendMode::clear: return QPainter::CompositionMode_Clear;
    case BlendMode::src: return QPainter::CompositionMode_Source;
    case BlendMode::dst: return QPainter::CompositionMode_Destination;
    case BlendMode::srcOver: return QPainter::CompositionMode_SourceOver;
    case BlendMode::dstOver: return QPainter::CompositionMode_DestinationOver;
    case BlendMode::srcIn: return QPainter::CompositionMode_SourceIn;
    case BlendMode::dstIn: return QPainter::CompositionMode_DestinationIn;
    case BlendMode::srcOut: return QPainter::CompositionMode_SourceOut;
    case BlendMode::dstOut: return QPainter::CompositionMode_DestinationOut;
    case BlendMode::srcATop: return QPainter::CompositionMode_SourceAtop;
    case BlendMode::dstATop: return QPainter::CompositionMode_DestinationAtop;
    case BlendMode::xor_: return QPainter::CompositionMode_Xor;
    case BlendMode::plus: return QPainter::CompositionMode_Plus;
    case BlendMode::multiply: return QPainter::CompositionMode_Multiply;
    case BlendMode::screen: return QPainter::CompositionMode_Screen;
    case BlendMode::overlay: return QPainter::CompositionMode_Overlay;
    case BlendMode::darken: return QPainter::CompositionMode_Darken;
    case BlendMode::lighten: return QPainter::CompositionMode_Lighten;
    case BlendMode::colorDodge: return QPainter::CompositionMode_ColorDodge;
    case BlendMode::colorBurn: return QPainter::CompositionMode_ColorBurn;
    case BlendMode::hardLight: return QPainter::CompositionMode_HardLight;
    case BlendMode::softLight: return QPainter::CompositionMode_SoftLight;
    case BlendMode::difference: return QPainter::CompositionMode_Difference;
    case BlendMode::exclusion: return QPainter::CompositionMode_Exclusion;
    }
    return QPainter::CompositionMode_SourceOver;
}

Qt::PenCapStyle toQt(StrokeCap cap)
{
    switch (cap) {
    case StrokeCap::butt: return Qt::FlatCap;
    case StrokeCap::round: return Qt::RoundCap;
    case StrokeCap::square: return Qt::SquareCap;
    }
    return Qt::FlatCap;
}

Qt::PenJoinStyle toQt(StrokeJoin join)
{
    switch (join) {
    // SVG joins fall back to a bevel beyond the limit, as ours do; Qt's own miter clips instead.
    case StrokeJoin::miter: return Qt::SvgMiterJoin;
    case StrokeJoin::round: return Qt::RoundJoin;
    case StrokeJoin::bevel: return Qt::BevelJoin;
    }
    return Qt::SvgMiterJoin;
}

QColor toQColor(Color c)
{
    return QColor::fromRgba(c.argb);
}

QPen penFor(const Paint& paint)
{
    QPen pen(toQColor(paint.color));
    pen.setWidthF(std::isfinite(paint.strokeWidth) && paint.strokeWidth > 0 ? paint.strokeWidth : 0.0);
    pen.setCapStyle(toQt(paint.strokeCap));
    pen.setJoinStyle(toQt(paint.strokeJoin));
    pen.setMiterLimit(paint.strokeMiterLimit); // SvgMiterJoin reads it as the SVG ratio
    return pen;
}

// How far a stroke may reach beyond the outline it follows, in drawing units.
double strokeOutsetFor(const Paint& paint)
{
    if (paint.style != PaintStyle::stroke)
        return 0.0;
    const double half = std::isfinite(paint.strokeWidth) ? std::max(paint.strokeWidth, 0.0) / 2 : 0.0;
    double factor = 1.0;
    if (paint.strokeJoin == StrokeJoin::miter)
        factor = std::max(factor, std::max(paint.strokeMiterLimit, 1.0));
    if (paint.strokeCap == StrokeCap::square)
        factor = std::max(factor, std::numbers::sqrt2);
    return half * factor;
}

QRect toDeviceRect(const QRectF& r)
{
    // Whole pixels around r, clamped to a range that cannot overflow int.
    constexpr double limit = 1 << 28;
    if (!(r.width() >= 0) || !(r.height() >= 0) || !std::isfinite(r.left()) || !std::isfinite(r.top())
        || !std::isfinite(r.right()) || !std::isfinite(r.bottom()))
        return QRect();
    const double l = std::clamp(std::floor(r.left()), -limit, limit);
    const double t = std::clamp(std::floor(r.top()), -limit, limit);
    const double rr = std::clamp(std::ceil(r.right()), -limit, limit);
    const double b = std::clamp(std::ceil(r.bottom()), -limit, limit);
    return QRect(QPoint(static_cast<int>(l), static_cast<int>(t)), QPoint(static_cast<int>(rr) - 1, static_cast<int>(b) - 1));
}

// The device pixels a filled or clipping rectangle covers under a scale-and-translate transform: edges
// rounded to whole pixels, halves up, the way the raster engine maps a rectangle clip.
QRect pixelSpan(const QRectF& device)
{
    if (!std::isfinite(device.left()) || !std::isfinite(device.top()) || !std::isfinite(device.right())
        || !std::isfinite(device.bottom()))
        return QRect();
    auto edge = [](double v) {
        constexpr double limit = 1 << 28;
        return static_cast<int>(std::clamp(std::floor(v + 0.5), -limit, limit));
    };
    const QRectF r = device.normalized();
    const int l = edge(r.left()), t = edge(r.top()), rr = edge(r.right()), b = edge(r.bottom());
    if (rr <= l || b <= t)
        return QRect();
    return QRect(QPoint(l, t), QPoint(rr - 1, b - 1));
}

bool scalesAndTranslatesOnly(const QTransform& m)
{
    return m.type() <= QTransform::TxScale;
}

// ---- Layer image pool ----

struct PooledImage {
    QImage image;
    QRect dirty; // image pixels that may not be transparent
};

class LayerPool {
public:
    static constexpr std::size_t kMaxImages = 8;
    static constexpr qint64 kMaxBytes = qint64{96} << 20;

    // A transparent image of at least w x h whose top-left w x h part is clear.
    PooledImage acquire(int w, int h)
    {
        std::size_t best = free_.size();
        for (std::size_t i = 0; i < free_.size(); ++i) {
            const QImage& img = free_[i].image;
            if (img.width() < w || img.height() < h)
                continue;
            // Do not let a small layer pin a huge image.
            const qint64 area = qint64(img.width()) * img.height();
            if (area > 4 * std::max<qint64>(qint64(w) * h, 256 * 256))
                continue;
            if (best == free_.size()
                || area < qint64(free_[best].image.width()) * free_[best].image.height())
                best = i;
        }
        PooledImage out;
        if (best < free_.size()) {
            out = std::move(free_[best]);
            free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
            bytes_ -= out.image.sizeInBytes();
            const QRect used(0, 0, w, h);
            const QRect toClear = out.dirty & used;
            clear(out.image, toClear);
            if (used.contains(out.dirty))
                out.dirty = QRect();
        } else {
            out.image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
            if (!out.image.isNull())
                std::memset(out.image.bits(), 0, static_cast<std::size_t>(out.image.sizeInBytes()));
            ++stats_.allocations;
            if (qint64(w) * h > qint64(stats_.largestAllocation.width()) * stats_.largestAllocation.height())
                stats_.largestAllocation = QSize(w, h);
        }
        return out;
    }

    void release(PooledImage image)
    {
        if (image.image.isNull())
            return;
        bytes_ += image.image.sizeInBytes();
        free_.push_back(std::move(image));
        while (free_.size() > kMaxImages || (bytes_ > kMaxBytes && !free_.empty())) {
            bytes_ -= free_.front().image.sizeInBytes();
            free_.erase(free_.begin());
        }
    }

    LayerPoolStats stats() const
    {
        LayerPoolStats s = stats_;
        s.images = free_.size();
        s.bytes = static_cast<std::size_t>(bytes_);
        return s;
    }

    void reset()
    {
        free_.clear();
        bytes_ = 0;
        stats_ = {};
    }

private:
    static void clear(QImage& image, const QRect& area)
    {
        if (area.isEmpty())
            return;
        const std::size_t rowBytes = static_cast<std::size_t>(area.width()) * 4;
        for (int y = area.top(); y <= area.bottom(); ++y)
            std::memset(image.scanLine(y) + static_cast<std::ptrdiff_t>(area.left()) * 4, 0, rowBytes);
    }

    std::vector<PooledImage> free_;
    qint64 bytes_ = 0;
    LayerPoolStats stats_;
};

LayerPool& layerPool()
{
    static thread_local LayerPool pool;
    return pool;
}

// ---- Kept layers ----

// The images of kept layers, most recently used first, bounded in number and bytes (enough for the
// label rings of every selected station in a view). UI thread only.
class KeptLayers {
public:
    static constexpr std::size_t kMaxImages = 1024;
    static constexpr qint64 kMaxBytes = qint64{48} << 20;
    static constexpr qint64 kMaxPixels = qint64{1} << 20; // a larger layer is not kept

    static KeptLayers& instance()
    {
        static auto* kept = [] {
            auto* created = new KeptLayers();
            registerPainterStateReset("keptLayers", [created]() { created->clear(); });
            return created;
        }();
        return *kept;
    }

    const QImage* find(const std::string& key)
    {
        const auto found = index_.find(key);
        if (found == index_.end())
            return nullptr;
        entries_.splice(entries_.begin(), entries_, found->second);
        return &entries_.front().image;
    }

    const QImage& insert(std::string key, QImage image, KeptLayerKey record)
    {
        bytes_ += image.sizeInBytes();
        entries_.push_front({std::move(key), std::move(image), std::move(record)});
        index_[entries_.front().key] = entries_.begin();
        while (entries_.size() > 1 && (entries_.size() > kMaxImages || bytes_ > kMaxBytes)) {
            bytes_ -= entries_.back().image.sizeInBytes();
            index_.erase(entries_.back().key);
            entries_.pop_back();
        }
        return entries_.front().image;
    }

    void clear()
    {
        index_.clear();
        entries_.clear();
        bytes_ = 0;
    }

private:
    struct Entry {
        std::string key;
        QImage image;
        KeptLayerKey record; // holds the key's records alive
    };
    std::list<Entry> entries_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    qint64 bytes_ = 0;
};

std::atomic<std::uint64_t> g_keptLayerDraws{0};

} // namespace

std::uint64_t keptLayerDrawCount()
{
    return g_keptLayerDraws.load();
}

LayerPoolStats layerPoolStats()
{
    return layerPool().stats();
}

void resetLayerPool()
{
    layerPool().reset();
}

// ---- State ----

struct QPainterCanvas::ClipEntry {
    enum class Kind { rect, path } kind = Kind::rect;
    QRectF rect;
    QPainterPath path;
    QTransform matrix; // the drawing transform when the clip was set
    bool antiAlias = true;
    bool ours = true; // false: the caller's painter had it, and only Qt applies it
    // The clips' coverage up to this one, once a fill of ours needed it: over a region of device pixels,
    // in the pixels of a surface with the corner given. Only read once made.
    std::shared_ptr<const CoverageMask> mask;
    QRect maskRegion;
    QPoint maskOrigin;
};

struct QPainterCanvas::Surface {
    QPainter* painter = nullptr;
    std::unique_ptr<QPainter> ownedPainter;
    PooledImage image; // layers only
    QRect rect;        // device pixels this surface covers
    QTransform worldAdjust;   // painter world transform = drawing transform * worldAdjust
    QTransform deviceToWorld; // painter world transform that draws in device pixels
    QRect dirty;              // device pixels drawn (layers only)
    bool isLayer = false;
    bool discard = false;
    std::size_t qtClips = 0; // how many clips, from the first, its painter has been given
};

struct QPainterCanvas::Level {
    bool isLayer = false;
    Paint layerPaint;
    QTransform matrix;
    std::size_t clipCount = 0;
    std::size_t qtClips = 0; // the surface's when saved
};

// The painter prepare() hands out: it is given the clips it lacks when first reached, so that a draw that
// ends up in our own fill leaves Qt's clip alone.
class QPainterCanvas::Prepared {
public:
    Prepared() = default;
    Prepared(QPainterCanvas& canvas, Surface& surface) : canvas_(&canvas), surface_(&surface) {}
    explicit operator bool() const { return surface_ != nullptr; }
    QPainter* operator->() const { return &painter(); }
    QPainter& operator*() const { return painter(); }
    // Its pen and transform, read without giving it the clips: nothing is drawn through this.
    const QPainter& state() const { return *surface_->painter; }

private:
    QPainter& painter() const
    {
        canvas_->setQtClips(*surface_, true);
        return *surface_->painter;
    }
    QPainterCanvas* canvas_ = nullptr;
    Surface* surface_ = nullptr;
};

QPainterCanvas::QPainterCanvas(QImage& image)
{
    ownedPainter_ = std::make_unique<QPainter>(&image);
    deviceRect_ = QRect(0, 0, image.width(), image.height());
    initRoot(ownedPainter_.get(), true);
}

QPainterCanvas::QPainterCanvas(QPainter& painter)
{
    QPaintDevice* device = painter.device();
    if (device && device->devType() == QInternal::Image) {
        const auto* image = static_cast<const QImage*>(device);
        deviceRect_ = QRect(0, 0, image->width(), image->height());
    } else if (device) {
        const double dpr = device->devicePixelRatio();
        deviceRect_ = QRect(0, 0, static_cast<int>(std::ceil(device->width() * dpr)),
                            static_cast<int>(std::ceil(device->height() * dpr)));
    }
    painter.save();
    initRoot(&painter, false);
}

void QPainterCanvas::initRoot(QPainter* painter, bool owned)
{
    rootPainter_ = painter;
    rootWorld_ = painter->worldTransform();
    rootDevice_ = painter->deviceTransform();
    auto root = std::make_unique<Surface>();
    root->painter = painter;
    root->rect = deviceRect_;
    root->worldAdjust = rootWorld_;
    root->deviceToWorld = rootDevice_.inverted() * rootWorld_;
    root->discard = !painter->isActive();
    surfaces_.push_back(std::move(root));
    // A clip the caller set already applies to our layers too.
    if (!owned && painter->hasClipping()) {
        ClipEntry entry;
        entry.kind = ClipEntry::Kind::path;
        entry.path = painter->clipPath();
        entry.ours = false;
        clips_.push_back(std::move(entry));
        surfaces_.back()->qtClips = clips_.size();
    }
}

QPainterCanvas::~QPainterCanvas()
{
    restoreToCount(1);
    if (ownedPainter_) {
        ownedPainter_->end();
    } else if (rootPainter_ && rootPainter_->isActive()) {
        rootPainter_->restore();
    }
}

QRect QPainterCanvas::deviceClipBounds() const
{
    QRectF bounds(deviceRect_);
    for (const ClipEntry& clip : clips_) {
        const QRectF local = clip.kind == ClipEntry::Kind::rect ? clip.rect : clip.path.controlPointRect();
        bounds &= (clip.matrix * rootDevice_).mapRect(local);
    }
    return toDeviceRect(bounds) & deviceRect_;
}

bool QPainterCanvas::quickReject(const Rect& rect) const
{
    const QRectF device = deviceMatrix().mapRect(toQRectF(rect));
    if (!std::isfinite(device.left()) || !std::isfinite(device.top()) || !std::isfinite(device.right())
        || !std::isfinite(device.bottom()))
        return false;
    // Anti-aliased edges reach a pixel beyond the rectangle.
    const QRectF reach = device.adjusted(-2, -2, 2, 2);
    // An empty answer may also mean a clip too large to measure.
    const QRect clip = deviceClipBounds();
    return !clip.isEmpty() && !reach.intersects(QRectF(clip));
}

int QPainterCanvas::saveCount() const
{
    return static_cast<int>(levels_.size()) + 1;
}

QRect QPainterCanvas::currentLayerRect() const
{
    return surfaces_.back()->rect;
}

void QPainterCanvas::drawKeptLayer(const Rect& bounds, const KeptLayerKey& key, const std::function<void(Canvas&)>& draw)
{
    const QTransform device = deviceMatrix();
    const Surface& parent = top();
    QRect full;
    bool keep = !parent.discard && scalesAndTranslatesOnly(device);
    if (keep) {
        full = toDeviceRect(device.mapRect(toQRectF(bounds)));
        keep = !full.isEmpty() && qint64(full.width()) * full.height() <= KeptLayers::kMaxPixels;
    }
    // A clip reproduced in the image would be applied twice; only clips that leave the layer whole pass.
    for (const ClipEntry& clip : clips_) {
        if (!keep)
            break;
        const QTransform m = clip.matrix * rootDevice_;
        keep = clip.kind == ClipEntry::Kind::rect && scalesAndTranslatesOnly(m) && pixelSpan(m.mapRect(clip.rect)).contains(full);
    }
    if (!keep) {
        saveLayer(bounds, Paint());
        draw(*this);
        restore();
        return;
    }
    // Whole-pixel moves of the layer keep its pixels; everything else about the transform is in the key.
    const QTransform toImage = device * QTransform::fromTranslate(-full.left(), -full.top());
    constexpr std::size_t kTransformBytes = 8 * sizeof(double);
    std::string fullKey;
    fullKey.reserve(key.bytes().size() + kTransformBytes);
    fullKey = key.bytes();
    for (const double v : {toImage.m11(), toImage.m12(), toImage.m21(), toImage.m22(), toImage.dx(), toImage.dy(),
                           static_cast<double>(full.width()), static_cast<double>(full.height())})
        fullKey.append(reinterpret_cast<const char*>(&v), sizeof v);
    KeptLayers& kept = KeptLayers::instance();
    const QImage* image = kept.find(fullKey);
    if (!image) {
        QImage fresh(full.size(), QImage::Format_ARGB32_Premultiplied);
        if (fresh.isNull()) {
            saveLayer(bounds, Paint());
            draw(*this);
            restore();
            return;
        }
        fresh.fill(Qt::transparent);
        {
            QPainterCanvas layer(fresh);
            layer.concat(toImage);
            draw(layer);
        }
        ++g_keptLayerDraws;
        image = &kept.insert(std::move(fullKey), std::move(fresh), key);
    }
    Surface& target = top();
    const QRect area = full & deviceClipBounds() & target.rect;
    if (area.isEmpty())
        return;
    setQtClips(target);
    QPainter& p = *target.painter;
    p.save();
    p.setWorldTransform(target.deviceToWorld);
    p.setOpacity(1.0);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRectF(area), *image, QRectF(area.translated(-full.topLeft())));
    p.restore();
    noteDrawn(target, area);
    transformDirty_ = true;
}

void QPainterCanvas::save()
{
    Level level;
    level.matrix = matrix_;
    level.clipCount = clips_.size();
    Surface& s = top();
    level.qtClips = s.qtClips;
    levels_.push_back(level);
    if (!s.discard)
        s.painter->save();
}

void QPainterCanvas::saveLayer(const Rect& bounds, const Paint& paint)
{
    Level level;
    level.isLayer = true;
    level.layerPaint = paint;
    level.matrix = matrix_;
    level.clipCount = clips_.size();
    levels_.push_back(level);

    const Surface& parent = top();
    QRect area;
    if (!parent.discard)
        area = toDeviceRect(deviceMatrix().mapRect(toQRectF(bounds))) & deviceClipBounds() & parent.rect;

    auto layer = std::make_unique<Surface>();
    layer->isLayer = true;
    layer->rect = area;
    if (area.isEmpty()) {
        layer->discard = true;
        layer->rect = QRect();
    } else {
        layer->image = layerPool().acquire(area.width(), area.height());
        if (layer->image.image.isNull()) {
            layer->discard = true;
        } else {
            const QTransform toLayer = QTransform::fromTranslate(-area.left(), -area.top());
            layer->worldAdjust = rootDevice_ * toLayer;
            layer->deviceToWorld = toLayer;
            layer->ownedPainter = std::make_unique<QPainter>(&layer->image.image);
            layer->painter = layer->ownedPainter.get();
            // A pooled image may be larger than the layer.
            if (layer->image.image.width() != area.width() || layer->image.image.height() != area.height())
                layer->painter->setClipRect(QRect(0, 0, area.width(), area.height()));
        }
    }
    surfaces_.push_back(std::move(layer));
    transformDirty_ = true;
}

void QPainterCanvas::restore()
{
    if (levels_.empty())
        return;
    const Level level = levels_.back();
    levels_.pop_back();
    // The layer is composited under the clips it was opened in.
    clips_.resize(level.clipCount);
    if (level.isLayer) {
        compositeTopLayer(level.layerPaint);
    } else {
        Surface& s = top();
        if (!s.discard)
            s.painter->restore();
        s.qtClips = level.qtClips;
    }
    matrix_ = level.matrix;
    transformDirty_ = true;
}

void QPainterCanvas::compositeTopLayer(const Paint& paint)
{
    std::unique_ptr<Surface> layer = std::move(surfaces_.back());
    surfaces_.pop_back();
    Surface& parent = top();
    if (!layer->discard) {
        layer->ownedPainter->end();
        // A transparent layer changes nothing under most modes; under the others its whole area counts.
        const QRect area = blendModeKeepsDestinationUnderTransparent(paint.blendMode) ? (layer->dirty & layer->rect)
                                                                                      : layer->rect;
        if (!area.isEmpty() && !parent.discard) {
            setQtClips(parent);
            QPainter& p = *parent.painter;
            p.save();
            p.setWorldTransform(parent.deviceToWorld);
            p.setOpacity(alphaOf(paint.color));
            p.setCompositionMode(toQt(paint.blendMode));
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.drawImage(QRectF(area), layer->image.image, QRectF(area.translated(-layer->rect.topLeft())));
            p.restore();
            noteDrawn(parent, area);
        }
        layer->image.dirty |= layer->dirty.translated(-layer->rect.topLeft());
        layer->ownedPainter.reset();
        layerPool().release(std::move(layer->image));
    }
    transformDirty_ = true;
}

void QPainterCanvas::translate(double dx, double dy)
{
    matrix_ = QTransform::fromTranslate(dx, dy) * matrix_;
    transformDirty_ = true;
}

void QPainterCanvas::scale(double sx, double sy)
{
    matrix_ = QTransform::fromScale(sx, sy) * matrix_;
    transformDirty_ = true;
}

void QPainterCanvas::rotate(double radians)
{
    QTransform r;
    r.rotateRadians(radians);
    matrix_ = r * matrix_;
    transformDirty_ = true;
}

void QPainterCanvas::concat(const QTransform& matrix)
{
    matrix_ = matrix * matrix_;
    transformDirty_ = true;
}

void QPainterCanvas::applyClip(const ClipEntry& clip, Surface& surface)
{
    if (surface.discard)
        return;
    QPainter& p = *surface.painter;
    p.setWorldTransform(clip.matrix * surface.worldAdjust);
    p.setRenderHint(QPainter::Antialiasing, clip.antiAlias);
    if (clip.kind == ClipEntry::Kind::rect)
        p.setClipRect(clip.rect, Qt::IntersectClip);
    else
        p.setClipPath(clip.path, Qt::IntersectClip);
    transformDirty_ = true;
}

void QPainterCanvas::pushClip(ClipEntry clip)
{
    clip.matrix = matrix_;
    clips_.push_back(std::move(clip));
}

void QPainterCanvas::setQtClips(Surface& surface, bool prepared)
{
    if (surface.discard || surface.qtClips >= clips_.size())
        return;
    // Setting a clip takes the painter's transform and anti-aliasing. A prepared painter gets back the
    // paint's; elsewhere the clip's anti-aliasing stays, as it did when clips were set as they came (an
    // image drawn under a clip path follows the clip's edge only with it on).
    QPainter& p = *surface.painter;
    const QTransform world = p.worldTransform();
    const bool antiAlias = p.testRenderHint(QPainter::Antialiasing);
    const bool transformDirty = transformDirty_;
    for (std::size_t i = surface.qtClips; i < clips_.size(); ++i)
        applyClip(clips_[i], surface);
    surface.qtClips = clips_.size();
    if (prepared) {
        p.setWorldTransform(world);
        p.setRenderHint(QPainter::Antialiasing, antiAlias);
        transformDirty_ = transformDirty;
    }
}

void QPainterCanvas::clipRect(const Rect& rect, bool antiAlias)
{
    ClipEntry clip;
    clip.rect = toQRectF(rect);
    clip.antiAlias = antiAlias;
    pushClip(std::move(clip));
}

void QPainterCanvas::clipRRect(const RRect& rrect, bool antiAlias)
{
    ClipEntry clip;
    clip.kind = ClipEntry::Kind::path;
    clip.path = rrectPath(rrect);
    clip.antiAlias = antiAlias;
    pushClip(std::move(clip));
}

namespace {

bool onlyLines(const QPainterPath& path)
{
    for (int i = 0; i < path.elementCount(); ++i) {
        if (path.elementAt(i).isCurveTo())
            return false;
    }
    return true;
}

} // namespace

void QPainterCanvas::clipPath(const QPainterPath& path, bool antiAlias)
{
    ClipEntry clip;
    clip.kind = ClipEntry::Kind::path;
    clip.path = path;
    // Qt rasterises a clip path over its whole extent: a polygon reaching far beyond what can still be drawn
    // (a half-plane thousands of pixels wide around a small layer) is cut down to that first. Curves are left
    // alone, since cutting would flatten them.
    const QTransform m = deviceMatrix();
    QRect limit = deviceClipBounds();
    if (top().isLayer)
        limit &= top().rect;
    constexpr int kSlack = 64;
    const QRectF allowed = QRectF(limit).adjusted(-kSlack, -kSlack, kSlack, kSlack);
    if (!limit.isEmpty() && m.isInvertible() && !allowed.contains(m.mapRect(path.controlPointRect()))
        && onlyLines(path)) {
        QPainterPath box;
        box.addRect(m.inverted().mapRect(allowed));
        clip.path = path.intersected(box);
    }
    clip.antiAlias = antiAlias;
    pushClip(std::move(clip));
}

void QPainterCanvas::noteDrawn(Surface& surface, const QRect& pixels)
{
    if (surface.isLayer)
        surface.dirty |= pixels & surface.rect;
    else if (drawn_ && !surface.discard)
        drawn_->add(pixels.adjusted(-1, -1, 1, 1)); // a pixel more: what the device shows is put back from it
}

void QPainterCanvas::markDirty(const QRectF& localBounds, double strokeOutset)
{
    Surface& s = top();
    if (!s.isLayer && !drawn_)
        return;
    if (localBounds.isNull() || !std::isfinite(strokeOutset)) {
        if (s.isLayer)
            s.dirty = s.rect;
        else
            drawn_->addAll();
        return;
    }
    const QRectF grown = localBounds.adjusted(-strokeOutset, -strokeOutset, strokeOutset, strokeOutset);
    // One device pixel for anti-aliasing and hairlines.
    const QRectF device = deviceMatrix().mapRect(grown).adjusted(-1, -1, 1, 1);
    const QRect pixels = toDeviceRect(device);
    // Bounds that are not numbers: the device counts everything.
    if (!s.isLayer && pixels.isEmpty() && !device.isEmpty()) {
        drawn_->addAll();
        return;
    }
    noteDrawn(s, pixels);
}

QPainterCanvas::Prepared QPainterCanvas::prepare(const Paint& paint, const QRectF& localBounds, double strokeOutset,
                                                 bool solidColour)
{
    Surface& s = top();
    if (s.discard)
        return {};
    // What cannot reach the clip is not handed to Qt at all (a replayed tile draws its whole margin strip
    // and every neighbour's overlap; Qt would stroke each of those before clipping).
    if (!localBounds.isNull() && std::isfinite(strokeOutset)) {
        const QRectF grown = localBounds.adjusted(-strokeOutset, -strokeOutset, strokeOutset, strokeOutset);
        QRect limit = deviceClipBounds();
        if (s.isLayer)
            limit &= s.rect;
        if (!deviceMatrix().mapRect(grown).adjusted(-2, -2, 2, 2).intersects(QRectF(limit)))
            return {};
    }
    QPainter* p = s.painter;
    if (transformDirty_) {
        p->setWorldTransform(matrix_ * s.worldAdjust);
        transformDirty_ = false;
    }
    p->setRenderHint(QPainter::Antialiasing, paint.antiAlias);
    p->setRenderHint(QPainter::SmoothPixmapTransform, paint.filterQuality != FilterQuality::none);
    p->setOpacity(1.0);
    // On a raster image, clearing with a solid paint is writing transparency: the same pixels, but Qt
    // writes them inline, where a clear goes through its span threads (several times slower for a
    // long stroke).
    const QPaintDevice* device = p->device();
    const bool clearAsSource = solidColour && paint.blendMode == BlendMode::clear && device
        && device->devType() == QInternal::Image;
    Paint applied = paint;
    if (clearAsSource)
        applied.color = Color(0x00000000u);
    p->setCompositionMode(clearAsSource ? QPainter::CompositionMode_Source : toQt(paint.blendMode));
    if (paint.style == PaintStyle::stroke) {
        p->setPen(penFor(applied));
        p->setBrush(Qt::NoBrush);
    } else {
        p->setPen(Qt::NoPen);
        p->setBrush(toQColor(applied.color));
    }
    markDirty(localBounds, strokeOutset);
    return Prepared(*this, s);
}

void QPainterCanvas::drawLine(Point p1, Point p2, const Paint& paint)
{
    Paint stroke = paint;
    stroke.style = PaintStyle::stroke; // a line is always stroked
    const QRectF bounds = QRectF(toQPointF(p1), toQPointF(p2)).normalized();
    if (const Prepared p = prepare(stroke, bounds, strokeOutsetFor(stroke)))
        p->drawLine(toQPointF(p1), toQPointF(p2));
}

void QPainterCanvas::drawRect(const Rect& rect, const Paint& paint)
{
    if (paint.shader && paint.style == PaintStyle::fill) {
        fillRectWithShader(rect, paint);
        return;
    }
    const QRectF r = toQRectF(rect);
    if (const Prepared p = prepare(paint, r.normalized(), strokeOutsetFor(paint)))
        p->drawRect(r);
}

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
    const QImage::Format format = image->format();
    return format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32 ? image : nullptr;
}

void QPainterCanvas::fillRectWithShader(const Rect& rect, const Paint& paint)
{
    Surface& s = top();
    const QRectF local = toQRectF(rect).normalized();
    if (s.discard || !(local.width() > 0) || !(local.height() > 0))
        return;
    const PaintShader& shader = *paint.shader;
    const QTransform device = deviceMatrix();
    const QRect reachable = deviceClipBounds() & s.rect;

    if (scalesAndTranslatesOnly(device)) {
        QRect area = pixelSpan(device.mapRect(local)) & reachable;
        bool plainClip = true;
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
    if (reachable.isEmpty() || !(visible.width() > 0) || !(visible.height() > 0))
        return;
    constexpr double kMaxSide = 4096;
    double density = std::sqrt(std::abs(device.determinant()));
    density = std::min({density, kMaxSide / visible.width(), kMaxSide / visible.height()});
    if (!(density > 0))
        return;
    const int w = std::max(1, static_cast<int>(std::ceil(visible.width() * density)));
    const int h = std::max(1, static_cast<int>(std::ceil(visible.height() * density)));
    QImage scratch(w, h, QImage::Format_ARGB32_Premultiplied);
    if (scratch.isNull())
        return;
    scratch.fill(Qt::transparent);
    const QTransform toScratch = QTransform::fromTranslate(-visible.left(), -visible.top())
        * QTransform::fromScale(w / visible.width(), h / visible.height());
    shader.shadeInto(scratch, scratch.rect(), toScratch);
    Paint image = paint;
    image.shader = nullptr;
    image.color = Color(0xFF000000u);
    image.filterQuality = FilterQuality::medium;
    drawImageRect(scratch, Rect(0, 0, w, h), fromQRectF(visible), image);
}

void QPainterCanvas::drawRRect(const RRect& rrect, const Paint& paint)
{
    const QRectF r = toQRectF(rrect.rect);
    const double outset = strokeOutsetFor(paint);
    const Prepared p = prepare(paint, r.normalized(), outset);
    if (!p)
        return;
    const QPainterPath path = rrectPath(rrect);
    // Stroked corners cost Qt many times a copy of their pixels (station rings, paddings).
    if (paint.style == PaintStyle::stroke && pathRasters_ && drawPathFromRasterCache(*p, path, paint, outset, 0))
        return;
    p->drawPath(path);
}

void QPainterCanvas::drawCircle(Point center, double radius, const Paint& paint)
{
    const QRectF r(center.x - radius, center.y - radius, 2 * radius, 2 * radius);
    if (const Prepared p = prepare(paint, r.normalized(), strokeOutsetFor(paint)))
        p->drawEllipse(toQPointF(center), radius, radius);
}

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

// Whether our rasteriser fills what the paint draws under the transform, in place of Qt's: plain colour,
// anti-aliased, drawn over or cleared, without perspective. The answer does not hang on where it is drawn,
// so that a kept raster and a fill in place agree.
bool coverageDraws(const Paint& paint, const QTransform& device)
{
    return paint.antiAlias && !paint.shader && (paint.blendMode == BlendMode::srcOver || paint.blendMode == BlendMode::clear)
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
        if (drawPathFromRasterCache(*p, path, paint, outset, kRasterCacheFewestElements, rasterise))
            return;
    }
    if (paint.style != PaintStyle::stroke || path.elementCount() <= 2) {
        if (!fillUnderClipPath(path, paint))
            p->drawPath(path);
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
    if (!strokeDirect(whole, paint))
        p->drawPath(whole);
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
    const bool clear = paint.blendMode == BlendMode::clear;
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
    if (!parts || paint.style != PaintStyle::stroke || paint.shader) {
        drawPath(path, paint);
        return;
    }
    const double outset = strokeOutsetFor(paint);
    const Prepared p = prepare(paint, path.controlPointRect(), outset);
    if (!p)
        return;
    const QPen pen = p.state().pen();
    if (!strokesByFilling(pen, p.state().deviceTransform())) {
        if (!pathRasters_ || !drawPathFromRasterCache(*p, path, paint, outset))
            p->drawPath(path);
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
    if (pathRasters_ && rasterCacheMayTake(path, paint)
        && drawPathFromRasterCache(*p, path, paint, outset, kRasterCacheFewestElements, wholeStroke))
        return;
    // Pieces whose stroke cannot show are left out (a label across a tile's edge).
    const QRectF keep = visibleLocalRect(outset);
    const std::vector<PlacedStroke> strokes = strokesOfParts(*parts, pen, keep.isEmpty() ? nullptr : &keep);
    if (!fillDirect(paint, Qt::WindingFill, addStrokes(strokes)))
        fill(*p, strokes);
}

bool QPainterCanvas::strokesPathOnce(const Paint& paint) const
{
    // drawPathInParts hands such a stroke to Qt whole: neither the kept piece strokes nor the raster cache
    // take it, as neither takes a stroke a device pixel wide or thinner.
    return paint.style == PaintStyle::stroke && !paint.shader && !strokesByFilling(penFor(paint), deviceMatrix());
}

void QPainterCanvas::drawPoints(PointMode mode, const std::vector<Point>& points, const Paint& paint)
{
    if (points.empty())
        return;
    QRectF bounds(toQPointF(points.front()), QSizeF(0, 0));
    for (const Point& pt : points)
        bounds |= QRectF(toQPointF(pt), QSizeF(0, 0));
    const double width = std::isfinite(paint.strokeWidth) ? std::max(paint.strokeWidth, 0.0) : 0.0;
    if (mode == PointMode::points && width > 0) {
        // Dots are filled shapes of the stroke width.
        QPainterPath dots;
        dots.setFillRule(Qt::WindingFill);
        const double r = width / 2;
        for (const Point& pt : points) {
            if (paint.strokeCap == StrokeCap::round)
                dots.addEllipse(toQPointF(pt), r, r);
            else
                dots.addRect(QRectF(pt.x - r, pt.y - r, width, width));
        }
        Paint fill = paint;
        fill.style = PaintStyle::fill;
        if (const Prepared p = prepare(fill, bounds, r); p && !fillUnderClipPath(dots, fill))
            p->drawPath(dots);
        return;
    }
    Paint stroke = paint;
    stroke.style = PaintStyle::stroke;
    const Prepared p = prepare(stroke, bounds, strokeOutsetFor(stroke));
    if (!p)
        return;
    if (mode == PointMode::points) {
        for (const Point& pt : points)
            p->drawPoint(toQPointF(pt));
    } else if (mode == PointMode::lines) {
        for (std::size_t i = 0; i + 1 < points.size(); i += 2)
            p->drawLine(toQPointF(points[i]), toQPointF(points[i + 1]));
    } else {
        QPolygonF polygon;
        polygon.reserve(static_cast<int>(points.size()));
        for (const Point& pt : points)
            polygon.append(toQPointF(pt));
        p->drawPolyline(polygon);
    }
}

void QPainterCanvas::drawImageRect(const QImage& image, const Rect& src, const Rect& dst, const Paint& paint)
{
    if (image.isNull())
        return;
    Paint fill = paint;
    fill.style = PaintStyle::fill;
    const QRectF d = toQRectF(dst);
    if (const Prepared p = prepare(fill, d.normalized(), 0.0, false)) {
        p->setOpacity(alphaOf(paint.color));
        p->drawImage(d, image, toQRectF(src));
        p->setOpacity(1.0);
    }
}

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
            if (!entry.ours || !entry.antiAlias || m.type() > QTransform::TxShear)
                return nullptr;
            clip &= toDeviceRect(m.mapRect(entry.path.controlPointRect()));
            *maskedClips = i + 1;
            continue;
        }
        const QRectF r = m.mapRect(entry.rect);
        const bool whole = std::abs(r.left() - std::round(r.left())) < 1e-9 && std::abs(r.top() - std::round(r.top())) < 1e-9
            && std::abs(r.right() - std::round(r.right())) < 1e-9 && std::abs(r.bottom() - std::round(r.bottom())) < 1e-9;
        if (entry.kind != ClipEntry::Kind::rect || m.type() > QTransform::TxScale || !whole)
            pixels = nullptr;
        else
            clip &= toDeviceRect(r);
    }
    return pixels;
}

const CoverageMask& QPainterCanvas::clipMask(const Surface& s, std::size_t last)
{
    // The region the clips up to the last leave: clip paths by their bounds, rectangles as directPixels
    // takes them.
    QRect region = s.rect;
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
    if (entry.mask && entry.maskOrigin == origin && entry.maskRegion.contains(region))
        return *entry.mask;
    const QTransform toPixels = entry.matrix * rootDevice_ * QTransform::fromTranslate(-origin.x(), -origin.y());
    CoverageMask mask = CoverageMask::ofPath(entry.path, toPixels, region.translated(-origin));
    if (before != last && !mask.isEmpty())
        mask = CoverageMask::intersected(clipMask(s, before), mask);
    entry.mask = std::make_shared<const CoverageMask>(std::move(mask));
    entry.maskRegion = region;
    entry.maskOrigin = origin;
    return *entry.mask;
}

template <class Band, class ToPixels, class Blend>
bool QPainterCanvas::fillBands(const std::vector<Band>& bands, Color color, ToPixels toPixels, Blend blend)
{
    const QTransform device = deviceMatrix();
    if (device.type() > QTransform::TxScale || !(device.m11() > 0) || device.m11() != device.m22())
        return false;
    Surface& s = top();
    if (s.discard)
        return true;
    QRect clip;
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
        const QRectF reach = toPixels(p, device, origin);
        if (!reach.isEmpty())
            drawn |= toDeviceRect(reach);
        else
            unbounded = true;
        inPixels.push_back(p);
    }
    blend(*pixels, clip.translated(-s.rect.topLeft()), inPixels, qPremultiply(color.argb));
    // A band without bounds may have written anywhere in the clip: the device counts it, a layer (whose
    // dirty rectangle only limits what it composites) never did.
    noteDrawn(s, (s.isLayer || !unbounded ? drawn.translated(s.rect.topLeft()) : clip) & clip);
    return true;
}

bool QPainterCanvas::fillStraightBands(const std::vector<StraightBand>& bands, Color color)
{
    return fillBands(bands, color, [](StraightBand& band, const QTransform& device, QPointF origin) {
        const QPointF a = device.map(toQPointF(band.a)) - origin;
        const QPointF b = device.map(toQPointF(band.b)) - origin;
        band = {Point(a.x(), a.y()), Point(b.x(), b.y()), band.inner * device.m11(), band.outer * device.m11()};
        const double outer = band.outer;
        if (!std::isfinite(outer))
            return QRectF();
        return QRectF(a, b).normalized().adjusted(-outer - 1, -outer - 1, outer + 1, outer + 1);
    }, blendStraightBands);
}

bool QPainterCanvas::fillCurvedBands(const std::vector<CurvedBand>& bands, Color color)
{
    return fillBands(bands, color, [](CurvedBand& band, const QTransform& device, QPointF origin) {
        const double scale = device.m11();
        band.inner *= scale;
        band.outer *= scale;
        for (int i = 0; i < band.count && i < 2; ++i) {
            BandArc& arc = band.arcs[static_cast<std::size_t>(i)];
            const QPointF c = device.map(toQPointF(arc.c)) - origin;
            arc.c = Point(c.x(), c.y());
            arc.r *= scale;
        }
        return curvedBandBounds(band);
    }, blendCurvedBands);
}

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
            if (!(std::abs(x) <= 1e9) || !(std::abs(y) <= 1e9))
                continue;
            const int cx = static_cast<int>(std::lround(x));
            const int cy = static_cast<int>(std::lround(y));
            if (cx < minX || cx > maxX || cy < minY || cy > maxY)
                continue;
            corners.emplace_back(cx - origin.x(), cy - origin.y());
            left = std::min(left, cx);
            top = std::min(top, cy);
            right = std::max(right, cx);
            bottom = std::max(bottom, cy);
        }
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

namespace {
// Locks by font engine: one engine always takes the same, as equal raw fonts are those of one engine and
// hash alike.
std::mutex glyphLocks[64];
} // namespace

void QPainterCanvas::drawGlyphRun(const QGlyphRun& run, Point origin, const Paint& paint)
{
    Paint fill = paint;
    fill.style = PaintStyle::fill;
    // Glyph bounds are cheap to get wrong; let the whole layer count as drawn. The device, which puts back
    // only what it counts, takes the glyphs' bounds grown by the font's size on every side.
    const QRawFont font = run.rawFont();
    // A font engine keeps the glyphs it rendered (and their bounds) in caches of its own, filled as they
    // are asked for and not safe to fill from two threads: canvases drawing parts of one frame side by side
    // take turns per engine. Runs of other engines share nothing that Qt does not lock itself (a face
    // shared by engines of two sizes locks around each glyph it loads), so they go on at once.
    const std::lock_guard lock(glyphLocks[qHash(font) % std::size(glyphLocks)]);
    QRectF bounds;
    if (!top().isLayer && drawn_) {
        const QRectF glyphs = run.boundingRect();
        const double grow = font.isValid() ? font.pixelSize() : 0.0;
        if (glyphs.isValid() && grow > 0 && std::isfinite(grow))
            bounds = glyphs.translated(toQPointF(origin)).adjusted(-grow, -grow, grow, grow);
    }
    if (const Prepared p = prepare(fill, bounds, 0.0, false)) {
        p->setPen(toQColor(paint.color));
        p->drawGlyphRun(toQPointF(origin), run);
    }
}

bool QPainterCanvas::drawSideBySide(int parts, const std::function<void(Canvas&, int)>& draw)
{
    if (parts < 1 || surfaces_.size() != 1 || top().discard || !rootWorld_.isIdentity())
        return false;
    QPaintDevice* device = rootPainter_->device();
    if (!device || device->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(device);
    // The pixels the root painter writes (it detached them when it began).
    uchar* const pixels = const_cast<uchar*>(image->constBits());
    const auto viewOf = [&]() {
        QImage view(pixels, image->width(), image->height(), image->bytesPerLine(), image->format());
        view.setDevicePixelRatio(image->devicePixelRatio());
        return view;
    };
    {
        QImage view = viewOf();
        QPainter probe(&view);
        if (probe.deviceTransform() != rootDevice_)
            return false;
    }
    json::detail::runParts(static_cast<std::size_t>(parts), [&](std::size_t part) {
        QImage view = viewOf();
        QPainterCanvas canvas(view);
        // Masks already made are only read, and are in the same pixels.
        canvas.clips_ = clips_;
        canvas.matrix_ = matrix_;
        canvas.transformDirty_ = true;
        canvas.pathRasters_ = pathRasters_;
        draw(canvas, static_cast<int>(part));
    });
    noteDrawn(top(), deviceClipBounds());
    transformDirty_ = true;
    return true;
}

void QPainterCanvas::drawPicture(const Picture& picture)
{
    save();
    picture.playback(*this);
    restore();
}

} // namespace vel
