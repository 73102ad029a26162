#include "rendering/canvas/path_raster_cache.h"

#include "core/hash_combine.h"
#include "rendering/canvas/path_bytes.h"
#include "rendering/painter_environment.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vel {
namespace {

constexpr qint64 kMostPixels = qint64{1} << 20; // per image
// The images with the paths they were made from, kept to compare on a hit: a label's halo outline holds
// several times its image, and would outlive the label it came from.
constexpr qint64 kByteBudget = qint64{128} << 20;
constexpr std::size_t kMostSightings = 16384;

std::atomic<std::uint64_t> g_renders{0};

} // namespace

namespace path_raster_detail {

// Everything the pixels depend on but the path's elements, which are compared on a hit.
struct PathKey {
    double values[13] = {};
    QRgb colour = 0;
    int elements = 0;
    bool antiAlias = true;
    Qt::FillRule rule = Qt::OddEvenFill;
    std::uint32_t pen = 0; // style, cap and join

    friend bool operator==(const PathKey& a, const PathKey& b)
    {
        return std::memcmp(a.values, b.values, sizeof a.values) == 0 && a.colour == b.colour
            && a.elements == b.elements && a.antiAlias == b.antiAlias && a.rule == b.rule && a.pen == b.pen;
    }
};

struct PathKeyHash {
    std::size_t operator()(const PathKey& k) const noexcept
    {
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ k.colour ^ (std::uint64_t(k.elements) << 32)
            ^ (std::uint64_t(k.antiAlias) << 62) ^ (std::uint64_t(k.rule) << 63) ^ (std::uint64_t(k.pen) << 40);
        for (const double d : k.values) {
            h = hashCombine(h, std::bit_cast<std::uint64_t>(d));
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        return static_cast<std::size_t>(h);
    }
};

struct Kept {
    QImage image;
    QPoint offset; // of the image from the whole-pixel part of the translation, in device pixels
};

} // namespace path_raster_detail

using path_raster_detail::Kept;
using path_raster_detail::PathKey;
using path_raster_detail::PathKeyHash;

class PathRasterCache {
public:
    struct Entry {
        PathKey key;
        QPainterPath path; // shares the caller's elements: equal paths compare by address first
        PathPartsPtr parts; // kept in place of the path when the caller handed parts alone
        Kept kept;
    };

    // What the caller drew: its path, or its parts with the path made from them on the first need.
    class Source {
    public:
        explicit Source(const PathSource& source) : source_(source) {}
        bool partsAlone() const { return source_.path.isEmpty() && source_.parts; }
        bool sameAs(const Entry& entry)
        {
            if (entry.parts && entry.parts == source_.parts)
                return true;
            return (entry.path.isEmpty() ? wholePathOf(entry.path, entry.parts.get()) : entry.path) == whole();
        }
        const QPainterPath& whole()
        {
            if (!partsAlone())
                return source_.path;
            if (!made_)
                made_ = wholePathOf(source_.path, source_.parts.get());
            return *made_;
        }
        QPainterPath keptPath() { return partsAlone() ? QPainterPath() : source_.path; }
        // Kept alive with the entry, the parts' address stands for their content.
        PathPartsPtr keptParts() const { return partsAlone() ? source_.parts : nullptr; }

    private:
        const PathSource& source_;
        std::optional<QPainterPath> made_;
    };

    static PathRasterCache& processWide()
    {
        static auto* cache = [] {
            auto* created = new PathRasterCache();
            registerPainterStateReset("pathRasterCache", [created]() { created->clear(); });
            return created;
        }();
        return *cache;
    }

    // The kept image of the path, if any; otherwise whether it was seen before (and now is).
    bool find(const PathKey& key, Source& source, Kept& out, bool& seenBefore)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = index_.find(key);
        if (found != index_.end()) {
            for (auto it : found->second) {
                if (source.sameAs(*it)) {
                    entries_.splice(entries_.begin(), entries_, it);
                    out = it->kept;
                    return true;
                }
            }
        }
        const std::size_t sighting = PathKeyHash()(key);
        seenBefore = !sightings_.insert(sighting).second;
        if (sightings_.size() > kMostSightings)
            sightings_.clear();
        return false;
    }

    void insert(const PathKey& key, Source& source, const Kept& kept)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        auto& bucket = index_[key];
        for (auto it : bucket) {
            if (source.sameAs(*it))
                return; // another thread kept it first
        }
        entries_.push_front({key, source.keptPath(), source.keptParts(), kept});
        bucket.push_back(entries_.begin());
        bytes_ += bytesOf(entries_.front());
        while (bytes_ > kByteBudget && entries_.size() > 1) {
            const auto last = std::prev(entries_.end());
            bytes_ -= bytesOf(*last);
            auto& owners = index_[last->key];
            std::erase(owners, last);
            if (owners.empty())
                index_.erase(last->key);
            entries_.pop_back();
        }
    }

    qint64 bytes()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        index_.clear();
        entries_.clear();
        sightings_.clear();
        bytes_ = 0;
    }

private:
    static qint64 bytesOf(const Entry& entry)
    {
        const qint64 parts = entry.parts ? static_cast<qint64>(entry.parts->pieces.size() * sizeof(PathParts::Placed)) : 0;
        return entry.kept.image.sizeInBytes() + static_cast<qint64>(approxPathBytes(entry.path)) + parts;
    }

    std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
    std::unordered_map<PathKey, std::vector<std::list<Entry>::iterator>, PathKeyHash> index_;
    std::unordered_set<std::size_t> sightings_;
    qint64 bytes_ = 0;
};

namespace {

thread_local PathRasterCache* t_scopedCache = nullptr;

PathRasterCache& currentCache()
{
    return t_scopedCache ? *t_scopedCache : PathRasterCache::processWide();
}

} // namespace

std::shared_ptr<PathRasterCache> makePathRasterCache()
{
    return std::make_shared<PathRasterCache>();
}

PathRasterCacheScope::PathRasterCacheScope(PathRasterCache* cache) : previous_(t_scopedCache)
{
    t_scopedCache = cache;
}

PathRasterCacheScope::~PathRasterCacheScope()
{
    t_scopedCache = previous_;
}

bool drawPathFromRasterCache(QPainter& painter, const QPainterPath& path, const Paint& paint, double outset,
                             int fewestElements, const std::function<void(QPainter&)>& draw)
{
    return drawPathFromRasterCache(painter, PathSource{path, nullptr}, paint, outset, fewestElements, draw);
}

bool drawPathFromRasterCache(QPainter& painter, const PathSource& from, const Paint& paint, double outset,
                             int fewestElements, const std::function<void(QPainter&)>& draw)
{
    PathRasterCache::Source source(from);
    const bool partsAlone = source.partsAlone();
    const int elements = partsAlone ? from.parts->elements : from.path.elementCount();
    if (!rasterCacheMayTake(elements, paint, fewestElements) || !std::isfinite(outset))
        return false;
    const QTransform device = painter.deviceTransform();
    // Copies land 1:1 on device pixels only where the world transform is all there is.
    if (device.type() > QTransform::TxShear || device != painter.worldTransform())
        return false;
    // Qt draws strokes a device pixel wide or thinner with a stroker of its own that may blend a pixel
    // twice: those are left to it, as a copy would differ.
    if (paint.style == PaintStyle::stroke) {
        const double thinnest = std::sqrt(std::min({device.m11() * device.m11() + device.m12() * device.m12(),
                                                    device.m21() * device.m21() + device.m22() * device.m22(),
                                                    device.m11() * device.m11() + device.m21() * device.m21(),
                                                    device.m12() * device.m12() + device.m22() * device.m22()}));
        if (!(paint.strokeWidth * thinnest > 1.0))
            return false;
    }
    // The whole-pixel part of the translation moves the copy; the rest is in the key.
    const double wholeX = std::floor(device.dx());
    const double wholeY = std::floor(device.dy());
    const QTransform inPixel(device.m11(), device.m12(), device.m21(), device.m22(), device.dx() - wholeX,
                             device.dy() - wholeY);
    const QRectF outline = partsAlone ? from.parts->bounds : from.path.controlPointRect();
    PathKey key;
    const double values[13] = {inPixel.m11(), inPixel.m12(), inPixel.m21(),    inPixel.m22(),
                               inPixel.dx(),  inPixel.dy(),  outline.left(),   outline.top(),
                               outline.right(), outline.bottom(), paint.strokeWidth, paint.strokeMiterLimit, outset};
    std::memcpy(key.values, values, sizeof values);
    key.colour = paint.color.argb;
    key.elements = elements;
    key.antiAlias = paint.antiAlias;
    // A path made from parts has the fill rule of a fresh path.
    key.rule = partsAlone ? QPainterPath().fillRule() : from.path.fillRule();
    key.pen = static_cast<std::uint32_t>(paint.style) | static_cast<std::uint32_t>(paint.strokeCap) << 8
        | static_cast<std::uint32_t>(paint.strokeJoin) << 16;

    PathRasterCache& cache = currentCache();
    Kept kept;
    bool seenBefore = false;
    if (!cache.find(key, source, kept, seenBefore)) {
        if (!seenBefore)
            return false;
        // The image holds the outline's control points, the stroke's reach and a pixel of antialiasing.
        const QRectF bounds = inPixel.mapRect(outline.adjusted(-outset, -outset, outset, outset));
        if (!bounds.isValid() || !std::isfinite(bounds.left()) || !std::isfinite(bounds.right())
            || !std::isfinite(bounds.top()) || !std::isfinite(bounds.bottom()))
            return false;
        const double left = std::floor(bounds.left()) - 2;
        const double top = std::floor(bounds.top()) - 2;
        const double width = std::ceil(bounds.right()) + 2 - left;
        const double height = std::ceil(bounds.bottom()) + 2 - top;
        if (!(width * height <= double(kMostPixels)))
            return false;
        QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return false;
        image.fill(Qt::transparent);
        {
            QPainter raster(&image);
            raster.setRenderHint(QPainter::Antialiasing, paint.antiAlias);
            raster.setPen(painter.pen());
            raster.setBrush(painter.brush());
            raster.setTransform(inPixel * QTransform::fromTranslate(-left, -top));
            if (draw)
                draw(raster);
            else {
                QPainterPath own;
                raster.drawPath(pathForQt(source.whole(), own));
            }
        }
        ++g_renders;
        kept = {std::move(image), QPoint(static_cast<int>(left), static_cast<int>(top))};
        cache.insert(key, source, kept);
    }
    const QTransform world = painter.worldTransform();
    painter.setWorldTransform(QTransform());
    painter.drawImage(QPointF(wholeX + kept.offset.x(), wholeY + kept.offset.y()), kept.image);
    painter.setWorldTransform(world);
    return true;
}

std::uint64_t pathRasterCacheRenders()
{
    return g_renders.load();
}

std::int64_t pathRasterCacheBytes()
{
    return PathRasterCache::processWide().bytes();
}

} // namespace vel
