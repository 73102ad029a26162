#include "rendering/canvas/qpainter_canvas.h"

#include "rendering/canvas/path_raster_cache.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas/qpainter_canvas_internal.h"
#include "json/slices.h"
#include "rendering/painter_environment.h"
#include "rendering/side_by_side.h"

#include <QCoreApplication>
#include <QImage>
#include <QPaintDevice>
#include <QRawFont>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vel {

using namespace qpainter_canvas_detail;

// ---- Shared outline helpers ----

QRectF toQRectF(const Rect& r)
{
    return QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom));
}

Rect fromQRectF(const QRectF& r)
{
    return Rect(r.left(), r.top(), r.right(), r.bottom());
}

namespace {

// The radii as drawn: negative or non-finite ones are zero, and radii too large for a side shrink
// together, as in CSS.
RRect drawnRadii(const RRect& rr)
{
    auto pos = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
    RRect out{rr.rect,
              {pos(rr.topLeft.x), pos(rr.topLeft.y)},
              {pos(rr.topRight.x), pos(rr.topRight.y)},
              {pos(rr.bottomRight.x), pos(rr.bottomRight.y)},
              {pos(rr.bottomLeft.x), pos(rr.bottomLeft.y)}};
    const double w = rr.rect.width();
    const double h = rr.rect.height();
    double f = 1.0;
    auto limit = [&f](double sum, double side) {
        if (sum > side && sum > 0)
            f = std::min(f, side / sum);
    };
    limit(out.topLeft.x + out.topRight.x, w);
    limit(out.bottomLeft.x + out.bottomRight.x, w);
    limit(out.topLeft.y + out.bottomLeft.y, h);
    limit(out.topRight.y + out.bottomRight.y, h);
    for (Radius* r : {&out.topLeft, &out.topRight, &out.bottomRight, &out.bottomLeft})
        *r = {r->x * f, r->y * f};
    return out;
}

// The area a stroke of the rounded rectangle covers, exactly: the rectangle grown and shrunk by half the
// width, each round corner's radius with it. Qt's stroker offsets a corner that is barely rounder than
// the half width loosely (a station ring's corner came out a tenth of its width too sharp, where PDF and
// SVG viewers draw it true) and costs more than this fill. None where a corner is elliptical, or square
// under a bevelled join.
std::optional<QPainterPath> rrectStrokeArea(const RRect& given, const Paint& paint)
{
    const double half = std::isfinite(paint.strokeWidth) ? paint.strokeWidth / 2 : 0.0;
    if (!(half > 0) || !(given.rect.width() > 0) || !(given.rect.height() > 0))
        return std::nullopt;
    const RRect rr = drawnRadii(given);
    const Radius corners[4] = {rr.topLeft, rr.topRight, rr.bottomRight, rr.bottomLeft};
    const bool squareJoin = paint.strokeJoin == StrokeJoin::miter && paint.strokeMiterLimit >= std::numbers::sqrt2;
    bool anyRound = false;
    double outer[4];
    double inner[4];
    for (int i = 0; i < 4; ++i) {
        const double r = corners[i].x;
        if (r != corners[i].y)
            return std::nullopt;
        anyRound = anyRound || r > 0;
        if (r == 0 && !squareJoin && paint.strokeJoin != StrokeJoin::round)
            return std::nullopt;
        outer[i] = r > 0 ? r + half : (squareJoin ? 0.0 : half);
        inner[i] = std::max(r - half, 0.0);
    }
    if (!anyRound)
        return std::nullopt; // Qt strokes a plain rectangle exactly
    const Rect& b = rr.rect;
    QPainterPath area = rrectPath({Rect(b.left - half, b.top - half, b.right + half, b.bottom + half),
                                   Radius::circular(outer[0]), Radius::circular(outer[1]),
                                   Radius::circular(outer[2]), Radius::circular(outer[3])});
    if (b.width() > 2 * half && b.height() > 2 * half)
        area.addPath(rrectPath({Rect(b.left + half, b.top + half, b.right - half, b.bottom - half),
                                Radius::circular(inner[0]), Radius::circular(inner[1]),
                                Radius::circular(inner[2]), Radius::circular(inner[3])}));
    area.setFillRule(Qt::OddEvenFill);
    return area;
}

} // namespace

QPainterPath rrectPath(const RRect& given)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const Rect& r = given.rect;
    if (!(r.width() > 0) || !(r.height() > 0))
        return path;
    const RRect rr = drawnRadii(given);
    const double tlx = rr.topLeft.x, tly = rr.topLeft.y, trx = rr.topRight.x, try_ = rr.topRight.y;
    const double brx = rr.bottomRight.x, bry = rr.bottomRight.y, blx = rr.bottomLeft.x, bly = rr.bottomLeft.y;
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

// ---- Layer image pool ----

class LayerPool {
public:
    static constexpr std::size_t kMaxImages = 8;
    // The UI thread's layers are the view's size (a high-density screen's several times a square's); a
    // worker's are a square's, and each worker keeps its own pool.
    static constexpr qint64 kMaxBytesOnUiThread = qint64{96} << 20;
    static constexpr qint64 kMaxBytesOnWorker = qint64{16} << 20;

    explicit LayerPool(qint64 maxBytes) : maxBytes_(maxBytes) {}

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
        while (free_.size() > kMaxImages || (bytes_ > maxBytes_ && !free_.empty())) {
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
    qint64 maxBytes_;
    LayerPoolStats stats_;
};

LayerPool& layerPool()
{
    static thread_local LayerPool pool([] {
        const QCoreApplication* app = QCoreApplication::instance();
        const bool ui = !app || QThread::currentThread() == app->thread();
        return ui ? LayerPool::kMaxBytesOnUiThread : LayerPool::kMaxBytesOnWorker;
    }());
    return pool;
}

// ---- Kept layers ----

// The images of kept layers, most recently used first, bounded in number and bytes (enough for the
// label rings of every selected station in a view: a frame that needs more than the cap draws each of them
// afresh on every repaint). UI thread only.
class KeptLayers {
public:
    static constexpr std::size_t kMaxImages = 8192;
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

QPainterCanvas::QPainterCanvas(QImage& image)
{
    ownedPainter_ = std::make_unique<QPainter>(&image);
    deviceRect_ = QRect(0, 0, image.width(), image.height());
    initRoot(ownedPainter_.get(), true);
}

bool QPainterCanvas::drawInScratch(QImage& scratch, QSize size, int least,
                                   const std::function<void(QPainterCanvas&)>& draw)
{
    const int w = std::max(size.width(), 0), h = std::max(size.height(), 0);
    if (scratch.isNull() || scratch.width() < w || scratch.height() < h) {
        scratch = QImage(std::max({w, scratch.width(), least}), std::max({h, scratch.height(), least}),
                         QImage::Format_ARGB32_Premultiplied);
        if (scratch.isNull())
            return false;
    }
    for (int y = 0; y < h; ++y)
        std::memset(scratch.scanLine(y), 0, std::size_t(w) * sizeof(std::uint32_t));
    QPainterCanvas canvas(scratch);
    canvas.clipRect(Rect(0, 0, w, h), false);
    draw(canvas);
    return true;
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

std::optional<QPainterCanvas::KeptPlacement> QPainterCanvas::keptPlacement(const Rect& bounds, const KeptLayerKey& key) const
{
    const QTransform device = deviceMatrix();
    if (surfaces_.back()->discard || !scalesAndTranslatesOnly(device))
        return std::nullopt;
    const QRect full = toDeviceRect(device.mapRect(toQRectF(bounds)));
    if (full.isEmpty() || qint64(full.width()) * full.height() > KeptLayers::kMaxPixels)
        return std::nullopt;
    // A clip reproduced in the image would be applied twice; only clips that leave the layer whole pass.
    for (const ClipEntry& clip : clips_) {
        const QTransform m = clip.matrix * rootDevice_;
        if (clip.kind != ClipEntry::Kind::rect || !scalesAndTranslatesOnly(m) || !pixelSpan(m.mapRect(clip.rect)).contains(full))
            return std::nullopt;
    }
    // Whole-pixel moves of the layer keep its pixels; everything else about the transform is in the key.
    KeptPlacement placement;
    placement.full = full;
    placement.toImage = device * QTransform::fromTranslate(-full.left(), -full.top());
    constexpr std::size_t kTransformBytes = 8 * sizeof(double);
    placement.key.reserve(key.bytes().size() + kTransformBytes);
    placement.key = key.bytes();
    const QTransform& m = placement.toImage;
    // The place within a pixel to 1/256 px: a view moved by whole pixels computes it again with rounding
    // errors, which must not make the layer another one.
    const auto withinPixel = [](double v) { return std::round(v * 256) / 256; };
    for (const double v : {m.m11(), m.m12(), m.m21(), m.m22(), withinPixel(m.dx()), withinPixel(m.dy()),
                           static_cast<double>(full.width()), static_cast<double>(full.height())})
        placement.key.append(reinterpret_cast<const char*>(&v), sizeof v);
    return placement;
}

namespace {

// The layer's content drawn into a fresh image of its own; a null image when none could be made. Drawn
// beside others, it draws every path itself: which of them would see a path first is not fixed.
QImage drawnKeptImage(const QSize& size, const QTransform& toImage, const std::function<void(Canvas&)>& draw,
                      bool pathRasters = true)
{
    QImage fresh(size, QImage::Format_ARGB32_Premultiplied);
    if (fresh.isNull())
        return fresh;
    fresh.fill(Qt::transparent);
    {
        QPainterCanvas layer(fresh);
        layer.setKeepsPathRasters(pathRasters);
        layer.concat(toImage);
        draw(layer);
    }
    ++g_keptLayerDraws;
    return fresh;
}

// The same for a small layer drawn ahead: drawn in a scratch image the thread keeps, then copied out. A
// selection's label rings are hundreds of small layers.
QImage drawnSmallKeptImage(const QSize& size, const QTransform& toImage, const std::function<void(Canvas&)>& draw,
                           bool pathRasters)
{
    constexpr int kLargest = 256;
    if (size.width() > kLargest || size.height() > kLargest)
        return drawnKeptImage(size, toImage, draw, pathRasters);
    thread_local QImage scratch;
    const bool made = QPainterCanvas::drawInScratch(scratch, size, kLargest, [&](QPainterCanvas& layer) {
        layer.setKeepsPathRasters(pathRasters);
        layer.concat(toImage);
        draw(layer);
    });
    if (!made)
        return drawnKeptImage(size, toImage, draw, pathRasters);
    ++g_keptLayerDraws;
    return scratch.copy(0, 0, size.width(), size.height());
}

} // namespace

void QPainterCanvas::drawKeptLayer(const Rect& bounds, const KeptLayerKey& key, const std::function<void(Canvas&)>& draw)
{
    std::optional<KeptPlacement> placement = keptPlacement(bounds, key);
    KeptLayers& kept = KeptLayers::instance();
    const QImage* image = placement ? kept.find(placement->key) : nullptr;
    if (placement && !image) {
        QImage fresh = drawnKeptImage(placement->full.size(), placement->toImage, draw);
        if (!fresh.isNull())
            image = &kept.insert(std::move(placement->key), std::move(fresh), key);
    }
    if (!image) {
        saveLayer(bounds, Paint());
        draw(*this);
        restore();
        return;
    }
    const QRect full = placement->full;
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

void QPainterCanvas::prepareKeptLayers(const std::vector<KeptLayerAhead>& layers, int threads)
{
    struct Missing {
        const KeptLayerAhead* layer;
        KeptPlacement placement;
        QImage image;
    };
    KeptLayers& kept = KeptLayers::instance();
    std::vector<Missing> missing;
    std::unordered_set<std::string> seen;
    qint64 bytes = 0;
    for (const KeptLayerAhead& layer : layers) {
        std::optional<KeptPlacement> placement = keptPlacement(layer.bounds, *layer.key);
        if (placement && !kept.find(placement->key) && seen.insert(placement->key).second) {
            bytes += qint64{4} * placement->full.width() * placement->full.height();
            missing.push_back({&layer, std::move(*placement), QImage()});
        }
    }
    // Images the store could not hold all at once would push out those drawn ahead before their turn.
    if (missing.size() > KeptLayers::kMaxImages || bytes > KeptLayers::kMaxBytes)
        return;
    forEachSideBySide(missing.size(), threads, [&](std::size_t k) {
        Missing& m = missing[k];
        m.image = drawnSmallKeptImage(m.placement.full.size(), m.placement.toImage, m.layer->draw,
                                      missing.size() < 2 || threads < 2);
    });
    for (Missing& m : missing) {
        if (!m.image.isNull())
            kept.insert(std::move(m.placement.key), std::move(m.image), *m.layer->key);
    }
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

void QPainterCanvas::clipPath(const QPainterPath& path, bool antiAlias)
{
    ClipEntry clip;
    clip.kind = ClipEntry::Kind::path;
    QPainterPath own;
    clip.path = pathForQt(path, own);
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

void QPainterCanvas::drawRRect(const RRect& rrect, const Paint& paint)
{
    const QRectF r = toQRectF(rrect.rect);
    const double outset = strokeOutsetFor(paint);
    if (paint.style == PaintStyle::stroke) {
        if (const std::optional<QPainterPath> area = rrectStrokeArea(rrect, paint)) {
            Paint fill = paint;
            fill.style = PaintStyle::fill;
            const Prepared p = prepare(fill, r.normalized(), outset);
            if (p && !(pathRasters_ && drawPathFromRasterCache(*p, *area, fill, 0, 0)))
                p->drawPath(*area);
            return;
        }
    }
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

namespace {
// Locks by font engine: one engine always takes the same, as equal raw fonts are those of one engine and
// hash alike.
std::mutex glyphLocks[64];

// Qt takes a glyph's device position to 1/64 pixel by truncating towards zero, so the same glyph lands in
// another subpixel step at a negative coordinate than at a positive one a whole number of pixels away:
// a label drawn across the edge of a raster tile (where its start lies left of the image) then differs
// from the same label drawn on the screen. Each position is put in the middle of the 1/64 step below it,
// which either rounding keeps. Only for a device transform without rotation or shear.
std::optional<QGlyphRun> withDeviceStepPositions(const QGlyphRun& run, Point origin, const QTransform& device)
{
    if (device.type() > QTransform::TxScale || !device.isInvertible())
        return std::nullopt;
    const QTransform back = device.inverted();
    const auto centred = [](double v) {
        const double step = std::floor(v * 64);
        return (step + (step >= 0 ? 0.5 : -0.5)) / 64;
    };
    QList<QPointF> positions = run.positions();
    for (QPointF& position : positions) {
        const QPointF d = device.map(position + toQPointF(origin));
        if (!std::isfinite(d.x()) || !std::isfinite(d.y()))
            return std::nullopt;
        position = back.map(QPointF(centred(d.x()), centred(d.y())));
    }
    QGlyphRun placed = run;
    placed.setPositions(positions);
    return placed;
}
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
        if (const std::optional<QGlyphRun> placed = withDeviceStepPositions(run, origin, p->deviceTransform()))
            p->drawGlyphRun(QPointF(0, 0), *placed);
        else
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
