/*
 * Keeps decoded images by object id within a byte budget. Both resolve and ensureDecoded stamp the
 * id as used and hand a job to the base class when a decode is needed; resolve returns at once,
 * ensureDecoded answers through a future. While the total is over budget, stored drops the images
 * with the oldest stamps. The share given to the latest resolve also limits the decodes that
 * ensureDecoded starts.
 */
#include "rendering/reference_image_decode_cache.h"

#include "provider/standard_map_data_services.h"
#include "rendering/painter_environment.h"

#include <algorithm>
#include <unordered_set>

namespace vel {

namespace {

// Decoded images are 32 bits a pixel (see decodeRasterImage).
constexpr std::size_t kBytesPerPixel = 4;

} // namespace

ReferenceImageDecodeCache::ReferenceImageDecodeCache(UiTasks& tasks, std::size_t byteBudget)
    : DecodeCache(tasks, kReferenceImageDecodesAtOnce), byteBudget_(byteBudget)
{
}

ReferenceImageDecodeCache& ReferenceImageDecodeCache::instance()
{
    // Never deleted, so the pointer captured by both callbacks stays valid.
    static auto* cache = [] {
        auto* created = new ReferenceImageDecodeCache(uiTasks());
        // From now on the document store's evictions reach it.
        DecodeCacheHooks::instance().setReferenceImageEviction(
            [created](const std::vector<std::string>& keptIds) { created->evictExcept(keptIds); });
        registerPainterStateReset("ReferenceImageDecodeCache", [created]() { created->evictExcept({}); });
        return created;
    }();
    return *cache;
}

std::string ReferenceImageDecodeCache::failurePrefix(const std::string& id)
{
    return "ReferenceImageDecodeCache: failed to decode image " + id + ": ";
}

DecodeLimits ReferenceImageDecodeCache::limitsFor(std::size_t sharing) const
{
    DecodeLimits limits;
    limits.maxEdge = kReferenceImageMaxEdge;
    // With 256 MiB and 8 images each gets 32 MiB, or 8,388,608 pixels; a sharing of 0 counts as 1,
    // which avoids a division by zero.
    limits.maxPixels = std::int64_t(byteBudget_ / std::max<std::size_t>(1, sharing) / kBytesPerPixel);
    return limits;
}

ReferenceImageDecodeCache::Job ReferenceImageDecodeCache::decodeJob(const ReferenceImageObjectData& object) const
{
    // fromRawData does not copy, so the closure holds its own bytes member while the decode reads
    // it. The limits are fixed here too: a later change of sharing_ does not reach a job already
    // made.
    return [bytes = object.bytes, limits = limitsFor(sharing_)]() {
        return decodeRasterImage(QByteArray::fromRawData(bytes.view().data(), qsizetype(bytes.size())), limits);
    };
}

void ReferenceImageDecodeCache::touch(const std::string& id)
{
    // Stamps start at 1, which leaves 0 for ids without one.
    lastDrawn_[id] = ++drawClock_;
}

QImage ReferenceImageDecodeCache::resolve(const ReferenceImageObjectData& object, std::size_t sharing)
{
    // Set before decodeJob below, which reads it for the limits.
    sharing_ = std::max<std::size_t>(1, sharing);
    touch(object.id);
    if (const QImage* image = find(object.id))
        return *image;
    startIfIdle(object.id, decodeJob(object), failurePrefix(object.id));
    return {};
}

UiFuture<QImage> ReferenceImageDecodeCache::ensureDecoded(const ReferenceImageObjectData& object)
{
    touch(object.id);
    UiPromise<QImage> promise;
    UiFuture<QImage> future = promise.future();
    auto deliver = [this, id = object.id, promise]() {
        if (const QImage* image = find(id))
            promise.setValue(*image);
        else
            promise.setError(std::make_exception_ptr(
                StateError("ReferenceImageDecodeCache.ensureDecoded: decode of " + id + " failed, see log above")));
    };
    if (contains(object.id)) {
        deliver();
        return future;
    }
    // deliver uses this, so the token is checked first; the exception is ignored because deliver
    // tells failure from a missing image.
    join(object.id, decodeJob(object), failurePrefix(object.id), [alive = aliveToken(), deliver](std::exception_ptr) {
        if (*alive)
            deliver();
    });
    return future;
}

void ReferenceImageDecodeCache::evictExcept(const std::vector<std::string>& objectIds)
{
    keepOnly(objectIds);
    const std::unordered_set<std::string> kept(objectIds.begin(), objectIds.end());
    // An id still decoding keeps its stamp, so that stored can rank its image once it arrives.
    std::erase_if(lastDrawn_, [&](const auto& entry) { return !kept.contains(entry.first) && !isDecoding(entry.first); });
}

std::size_t ReferenceImageDecodeCache::heldBytes() const
{
    std::size_t bytes = 0;
    forEachEntry([&](const std::string&, const QImage& image) { bytes += std::size_t(image.sizeInBytes()); });
    return bytes;
}

// The image just stored stays: it was asked for last.
void ReferenceImageDecodeCache::stored(const std::string& id)
{
    std::size_t held = heldBytes();
    while (held > byteBudget_) {
        const std::string* oldest = nullptr;
        std::uint64_t oldestDraw = 0;
        forEachEntry([&](const std::string& candidate, const QImage&) {
            if (candidate == id)
                return;
            const auto it = lastDrawn_.find(candidate);
            const std::uint64_t drawn = it == lastDrawn_.end() ? 0 : it->second;
            if (!oldest || drawn < oldestDraw) {
                oldest = &candidate;
                oldestDraw = drawn;
            }
        });
        // Only the image just stored is left, so it stays even when larger than the whole budget.
        if (!oldest)
            break;
        // Copied because erase may destroy the string that oldest points to, while lastDrawn_
        // still needs the id.
        const std::string victim = *oldest;
        held -= std::size_t(find(victim)->sizeInBytes());
        erase(victim);
        lastDrawn_.erase(victim);
    }
}

} // namespace vel
