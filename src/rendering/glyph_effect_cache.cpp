/*
 * Draws a glyph's halo band by rasterising the glyph into a padded box, turning its alpha into a
 * mask and colouring a ring of the mask's distance field. Each glyph's cache answers a request
 * with a stored band or a build that the host queues, and a finished build comes back through
 * store, then admit. The host holds the byte total across glyphs and tells a cache to forget a
 * band when the budget calls for it. Pins shield bands from both limits while a holder lives. None
 * of this shared state is locked here, so requests and completions must run on one thread.
 */
#include "rendering/glyph_effect_cache.h"

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/glyph_distance_field.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace vel {

namespace {

// Bands past these sizes are not built (the largest halo at the highest zoom on a dense screen is about
// 3,800² pixels).
constexpr double kMaxBandSide = 16384;
// Wide bands hit this before the side limit: at 16384 pixels wide, a band may be at most 2048
// high. At four bytes per pixel the limit is 128 MiB.
constexpr double kMaxBandPixels = 32.0 * 1024 * 1024;

void appendInt(std::string& out, long long value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Two decimals decide which radii share a band: 1.001 and 1.004 both give "1.00".
void appendFixed2(std::string& out, double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    out.append(buffer, result.ptr);
}

} // namespace

// The box and both distances are in raster pixels, already scaled by the caller. A source with
// nothing to draw leaves the mask empty, every distance infinite and the band wholly transparent.
QImage buildGlyphBandImage(const GlyphBandSource& source, int boxWidth, int boxHeight, int padding,
                           double innerDistance, double outerDistance)
{
    const int width = boxWidth + 2 * padding;
    const int height = boxHeight + 2 * padding;
    QImage raster(width, height, QImage::Format_ARGB32_Premultiplied);
    if (raster.isNull())
        throw std::runtime_error("could not allocate a glyph band");
    raster.fill(Qt::transparent);
    {
        // The block ends the canvas before the raster's pixels are read below.
        QPainterCanvas canvas(raster);
        canvas.translate(padding, padding);
        if (source.picture && source.sourceSize.width() > 0 && source.sourceSize.height() > 0) {
            const QRectF inked = source.visibleBounds.value_or(QRectF(QPointF(0, 0), source.sourceSize));
            if (inked.width() > 0 && inked.height() > 0) {
                // The inked part of the SVG fills the box exactly.
                canvas.scale(boxWidth / inked.width(), boxHeight / inked.height());
                // Applied to the picture before the scale and the padding. With ink from x = 10 to
                // 60 and a box 100 wide, the scale is 2, so 10 lands on the padding and 60 on the
                // padding + 100.
                canvas.translate(-inked.left(), -inked.top());
                canvas.drawPicture(*source.picture);
            }
        } else if (!source.image.isNull()) {
            Paint paint;
            paint.filterQuality = FilterQuality::high;
            canvas.drawImageRect(source.image, Rect(0, 0, source.image.width(), source.image.height()),
                                 Rect(0, 0, boxWidth, boxHeight), paint);
        }
    }
    // The mask is binary: an alpha of 17 or more counts as glyph, 16 or less as outside, so the
    // faintest fringe does not push the halo outwards.
    std::vector<std::uint8_t> mask(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(raster.constScanLine(y));
        std::uint8_t* out = mask.data() + std::size_t(y) * width;
        for (int x = 0; x < width; ++x)
            out[x] = (row[x] >> 24) > 16 ? 1 : 0;
    }
    // Frees four bytes per pixel before the distance field allocates its own buffers.
    raster = QImage();
    return GlyphDistanceField::fromAlpha(width, height, mask.data()).buildBand(innerDistance, outerDistance);
}

GlyphBandHost::GlyphBandHost(UiTasks& tasks, std::size_t byteBudget) : tasks_(tasks), budget_(byteBudget) {}

GlyphBandHost::~GlyphBandHost() = default;

// Starts the build at once or queues it. A build must call the function it is given exactly once,
// on failure too, or its slot stays taken.
void GlyphBandHost::schedule(Build build)
{
    // Band fields grow with the zoom; two builds at a time (a large one lends half of each pass to one
    // helper) leave the other cores to decodes and tiles.
    if (running_ >= std::size_t(kConcurrentBuilds)) {
        waiting_.push_back(std::move(build));
        return;
    }
    ++running_;
    // Held weakly, so a running build does not keep the host alive.
    build([weak = weak_from_this()]() {
        if (auto host = weak.lock())
            host->buildEnded();
    });
}

void GlyphBandHost::buildEnded()
{
    // The slot is given back first; otherwise schedule would find the host full and put the next
    // build at the back of the queue.
    --running_;
    if (waiting_.empty())
        return;
    Build next = std::move(waiting_.front());
    waiting_.pop_front();
    schedule(std::move(next));
}

// Records a stored band and evicts others until the total fits. With a budget of 100 and 90 in
// use, a band of 30 makes 120; dropping one of 40 leaves 80 and ends the walk. When only pinned
// bands and the new one remain, the total stays above the budget.
std::uint64_t GlyphBandHost::admit(const std::shared_ptr<GlyphEffectCache>& owner, const std::string& key, std::size_t bytes)
{
    const std::uint64_t ticket = nextTicket_++;
    entries_.emplace(ticket, Entry{owner, key, bytes});
    bytes_ += bytes;
    // The band just stored stays even when it alone is over the budget; so do pinned bands.
    auto it = entries_.begin();
    while (bytes_ > budget_ && it != entries_.end()) {
        const auto owner = it->second.owner.lock();
        if (it->first == ticket || (owner && owner->isPinned(it->second.key))) {
            ++it;
            continue;
        }
        bytes_ -= it->second.bytes;
        // The key is moved out because the entry dies in the erase, and forgetBand needs it
        // afterwards. The bytes are already subtracted here, so forgetBand must not release the
        // ticket.
        const std::string key = std::move(it->second.key);
        it = entries_.erase(it);
        if (owner)
            owner->forgetBand(key);
    }
    return ticket;
}

void GlyphBandHost::release(std::uint64_t ticket)
{
    if (auto it = entries_.find(ticket); it != entries_.end()) {
        bytes_ -= it->second.bytes;
        entries_.erase(it);
    }
}

// A request checked, rounded to pixels and given its key. If a check fails, valid stays false and
// the key empty, which callers of bandKey can test for.
struct GlyphEffectCache::Request {
    bool valid = false;
    int widthPx = 0;
    int heightPx = 0;
    int padPx = 0;
    double inner = 0;
    double outer = 0;
    std::string key;

    Request(double width, double height, double innerRadius, double outerRadius)
        : inner(innerRadius), outer(outerRadius)
    {
        // Checked before any conversion to int: sizes come from fonts, zoom and the document.
        if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(inner) || !std::isfinite(outer))
            return;
        if (width <= 0 || height <= 0 || inner < 0 || outer < 0)
            return;
        // Bands are made at twice the requested size. A width of 10.2, height 8, inner 1 and outer
        // 2.5 give 21 × 16 with padding 8, hence the key "21:16:8:1.00:2.50" and an image of 37 ×
        // 32.
        const double w = std::ceil(2 * width);
        const double h = std::ceil(2 * height);
        // The band fades out half a pixel past the doubled outer radius, so the extra 3 keeps the
        // halo from being cut off at the image's border.
        const double pad = std::ceil(2 * outer) + 3;
        const double sideW = w + 2 * pad;
        const double sideH = h + 2 * pad;
        if (sideW > kMaxBandSide || sideH > kMaxBandSide || sideW * sideH > kMaxBandPixels)
            return;
        widthPx = int(w);
        heightPx = int(h);
        padPx = int(pad);
        key.reserve(40);
        appendInt(key, widthPx);
        key += ':';
        appendInt(key, heightPx);
        key += ':';
        appendInt(key, padPx);
        key += ':';
        appendFixed2(key, inner);
        key += ':';
        appendFixed2(key, outer);
        valid = true;
    }
};

GlyphEffectCache::GlyphEffectCache(std::shared_ptr<GlyphBandHost> host, GlyphBandSource source)
    : host_(std::move(host)), source_(std::move(source))
{
}

// After dispose the list is empty, so no ticket is released twice.
GlyphEffectCache::~GlyphEffectCache()
{
    for (const auto& [key, variant] : bands_)
        host_->release(variant.ticket);
}

std::string GlyphEffectCache::bandKey(double width, double height, double inner, double outer)
{
    return Request(width, height, inner, outer).key;
}

// The pointer is good only until bands_ next changes.
const GlyphEffectCache::Variant* GlyphEffectCache::findBand(const std::string& key) const
{
    for (const auto& [k, variant] : bands_)
        if (k == key)
            return &variant;
    return nullptr;
}

const GlyphEffectCache::Variant* GlyphEffectCache::closestReadyBand(const Request& request) const
{
    const Variant* best = nullptr;
    int bestScore = 0;
    for (const auto& [key, variant] : bands_) {
        if (variant.padPx != request.padPx || std::abs(variant.inner - request.inner) > 0.01 ||
            std::abs(variant.outer - request.outer) > 0.01)
            continue;
        const int score = std::abs(variant.widthPx - request.widthPx) + std::abs(variant.heightPx - request.heightPx);
        if (!best || score < bestScore) {
            best = &variant;
            bestScore = score;
        }
    }
    return best;
}

QImage GlyphEffectCache::resolveBand(double height, double width, double inner, double outer)
{
    const Request request(width, height, inner, outer);
    if (!request.valid)
        return {};
    if (const Variant* exact = findBand(request.key))
        return exact->image;
    const Variant* closest = closestReadyBand(request);
    // Copied before ensureBand, because closest points into bands_, which a finished build alters.
    QImage standIn = closest ? closest->image : QImage();
    if (!isBuilding(request.key))
        ensureBand(height, width, inner, outer);
    return standIn;
}

UiFuture<QImage> GlyphEffectCache::ensureBand(double height, double width, double inner, double outer)
{
    const Request request(width, height, inner, outer);
    UiPromise<QImage> promise;
    if (!request.valid) {
        promise.setError(std::make_exception_ptr(std::invalid_argument("glyph band size out of range")));
        return promise.future();
    }
    if (const Variant* exact = findBand(request.key)) {
        promise.setValue(exact->image);
        return promise.future();
    }
    if (auto it = building_.find(request.key); it != building_.end())
        return it->second;

    // Registered before scheduling, so later requests for the key join this future and the erase
    // on completion finds the entry.
    building_.emplace(request.key, promise.future());
    // The worker gets its own copy of the source, as the cache may be gone before the build runs.
    GlyphBandSource source = source_;
    host_->schedule([weak = weak_from_this(), &tasks = host_->tasks(), source = std::move(source), request,
                     promise](std::function<void()> done) {
        tasks.runOnWorker<QImage>([source, request]() {
                // The radii are doubled to match the doubled box in the request.
                return buildGlyphBandImage(source, request.widthPx, request.heightPx, request.padPx,
                                           2 * request.inner, 2 * request.outer);
            })
            .onSettled([weak, request, promise, done](const UiFuture<QImage>& built) {
                const auto self = weak.lock();
                if (!built.hasError() && self && !self->disposed_) {
                    self->store(request, built.value());
                    self->host_->bandReady();
                }
                // Erased before the promise settles, so a listener that asks again after a failure
                // starts a new build instead of joining the failed one. Waiters get their result
                // even when the cache is disposed or gone.
                if (self)
                    self->building_.erase(request.key);
                if (built.hasError())
                    promise.setError(built.error());
                else
                    promise.setValue(built.value());
                done();
            });
    });
    return promise.future();
}

void GlyphEffectCache::store(const Request& request, QImage image)
{
    Variant variant;
    variant.widthPx = request.widthPx;
    variant.heightPx = request.heightPx;
    variant.padPx = request.padPx;
    variant.inner = request.inner;
    variant.outer = request.outer;
    variant.image = std::move(image);
    const std::size_t bytes = std::size_t(variant.image.sizeInBytes());
    bands_.emplace_back(request.key, std::move(variant));
    // Pinned bands do not count towards kMaxBands, so a glyph can hold more than that in all.
    std::size_t unpinned = 0;
    for (const auto& [key, kept] : bands_)
        unpinned += isPinned(key) ? 0 : 1;
    // The oldest bands that are not pinned go first.
    for (auto it = bands_.begin(); unpinned > kMaxBands && it != bands_.end();) {
        if (isPinned(it->first) || it->first == request.key) {
            ++it;
            continue;
        }
        host_->release(it->second.ticket);
        it = bands_.erase(it);
        --unpinned;
    }
    // Admitted last: the budget may drop bands of this glyph too, but never the one just stored.
    const std::uint64_t ticket = host_->admit(shared_from_this(), request.key, bytes);
    // Looked up again because admit may have erased other bands through forgetBand, moving or
    // invalidating references into the list.
    if (auto* stored = const_cast<Variant*>(findBand(request.key)))
        stored->ticket = ticket;
}

void GlyphEffectCache::forgetBand(const std::string& key)
{
    for (auto it = bands_.begin(); it != bands_.end(); ++it) {
        if (it->first == key) {
            bands_.erase(it);
            return;
        }
    }
}

// Pins are counted: a band pinned twice needs two unpins. Losing the last pin drops nothing by
// itself; the band merely becomes open to eviction at a later store.
void GlyphEffectCache::unpinBand(const std::string& key)
{
    const auto it = pinned_.find(key);
    if (it != pinned_.end() && --it->second <= 0)
        pinned_.erase(it);
}

GlyphBandPins::~GlyphBandPins()
{
    for (const auto& [weak, key] : pins_) {
        if (const auto cache = weak.lock())
            cache->unpinBand(key);
    }
}

// The band need not exist yet: the pin is on the key, so a band stored under it later is covered.
// An empty key, from an invalid request, is ignored.
void GlyphBandPins::pin(const std::shared_ptr<GlyphEffectCache>& cache, const std::string& key)
{
    if (!cache || key.empty())
        return;
    cache->pinBand(key);
    pins_.emplace_back(cache, key);
}

// Gives the finished bands in the order they were pinned, skipping those not built or whose cache
// is gone. It starts no build.
std::vector<QImage> GlyphBandPins::readyBands() const
{
    std::vector<QImage> out;
    for (const auto& [weak, key] : pins_) {
        if (const auto cache = weak.lock()) {
            if (const GlyphEffectCache::Variant* band = cache->findBand(key); band && !band->image.isNull())
                out.push_back(band->image);
        }
    }
    return out;
}

void GlyphEffectCache::dispose()
{
    // Keeps a build still in flight from storing its band after the list is cleared.
    disposed_ = true;
    for (const auto& [key, variant] : bands_)
        host_->release(variant.ticket);
    bands_.clear();
}

} // namespace vel
