#pragma once

// The process-wide cache of decoded reference images (canvas objects that show an image file), by object
// id. Painting asks without waiting; a finished decode bumps the revision and notifies.

#include "models/canvas_objects/reference_image_object_data.h"
#include "rendering/decode_cache.h"

#include <QImage>

#include <string>
#include <vector>

namespace vel {

class ReferenceImageDecodeCache final : public DecodeCache<QImage> {
public:
    explicit ReferenceImageDecodeCache(UiTasks& tasks = uiTasks());

    // The application's cache, created at first use (on the UI thread) and kept for the whole run.
    static ReferenceImageDecodeCache& instance();

    // The decoded image, or a null image while it is not decoded yet (a decode is then started).
    QImage resolve(const ReferenceImageObjectData& object);
    // The decoded image; joins a decode already in flight. Fails with StateError when it cannot be decoded.
    UiFuture<QImage> ensureDecoded(const ReferenceImageObjectData& object);
    // Drops the images of every object whose id is not given (on loading or restoring a document).
    void evictExcept(const std::vector<std::string>& objectIds) { keepOnly(objectIds); }

private:
    static Job decodeJob(const ReferenceImageObjectData& object);
    static std::string failurePrefix(const std::string& id);
};

} // namespace vel
