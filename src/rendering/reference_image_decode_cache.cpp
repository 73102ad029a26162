#include "rendering/reference_image_decode_cache.h"

#include "provider/standard_map_data_services.h"
#include "rendering/painter_environment.h"
#include "rendering/image_decoding.h"

namespace vel {

ReferenceImageDecodeCache::ReferenceImageDecodeCache(UiTasks& tasks) : DecodeCache(tasks) {}

ReferenceImageDecodeCache& ReferenceImageDecodeCache::instance()
{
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

ReferenceImageDecodeCache::Job ReferenceImageDecodeCache::decodeJob(const ReferenceImageObjectData& object)
{
    return [bytes = object.bytes]() {
        return decodeRasterImage(QByteArray::fromRawData(bytes.view().data(), qsizetype(bytes.size())));
    };
}

QImage ReferenceImageDecodeCache::resolve(const ReferenceImageObjectData& object)
{
    if (const QImage* image = find(object.id))
        return *image;
    startIfIdle(object.id, decodeJob(object), failurePrefix(object.id));
    return {};
}

UiFuture<QImage> ReferenceImageDecodeCache::ensureDecoded(const ReferenceImageObjectData& object)
{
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
    join(object.id, decodeJob(object), failurePrefix(object.id), [alive = aliveToken(), deliver](std::exception_ptr) {
        if (*alive)
            deliver();
    });
    return future;
}

} // namespace vel
