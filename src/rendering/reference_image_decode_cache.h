#pragma once

// The process-wide cache of decoded reference images (canvas objects that show an image file), by object
// id. Painting asks without waiting; a finished decode bumps the revision and notifies.
//
// The images share a byte budget. Each is decoded no larger than its share of the budget (the budget
// split among the document's reference images) and than a longest edge, so all of a document's images fit
// together and drawing them all never pushes one out for another. When the images held still come to
// more (a share shrank as images were added), the least recently drawn ones are dropped until they fit.

#include "models/canvas_objects/reference_image_object_data.h"
#include "rendering/decode_cache.h"
#include "rendering/image_decoding.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vel {

// How many reference images are decoded at once. Some readers (palette PNGs, for one) hold the full-size
// picture while they shrink it, 130 MB for a 5700-pixel square; one decode per core would add up to a
// gigabyte on the way.
inline constexpr std::size_t kReferenceImageDecodesAtOnce = 2;

// What the decoded reference images hold together, in bytes.
inline constexpr std::size_t kReferenceImageByteBudget = std::size_t(256) << 20;

// The longest edge a reference image is decoded to. 4096 pixels span a 4K screen, so an image that fills
// the view is still sharp; zoomed in further only a part of it is on screen, and an image traced under the
// map bears the enlargement. A 4096-pixel square takes 64 MiB, a quarter of the budget.
inline constexpr int kReferenceImageMaxEdge = 4096;

class ReferenceImageDecodeCache final : public DecodeCache<QImage> {
public:
    explicit ReferenceImageDecodeCache(UiTasks& tasks = uiTasks(), std::size_t byteBudget = kReferenceImageByteBudget);

    // The application's cache, created at first use (on the UI thread) and kept for the whole run.
    static ReferenceImageDecodeCache& instance();

    // The decoded image, or a null image while it is not decoded yet (a decode is then started); counts as
    // a draw of it. sharing: how many reference images the document holds, which share the budget.
    QImage resolve(const ReferenceImageObjectData& object, std::size_t sharing = 1);
    // The decoded image; joins a decode already in flight. Fails with StateError when it cannot be decoded.
    UiFuture<QImage> ensureDecoded(const ReferenceImageObjectData& object);
    // Drops the images of every object whose id is not given (on loading or restoring a document).
    void evictExcept(const std::vector<std::string>& objectIds);

    // The bytes of the images held.
    std::size_t heldBytes() const;
    std::size_t byteBudget() const { return byteBudget_; }
    // What one decode may make when sharing images share the budget.
    DecodeLimits limitsFor(std::size_t sharing) const;

private:
    void stored(const std::string& id) override;
    void touch(const std::string& id);
    Job decodeJob(const ReferenceImageObjectData& object) const;
    static std::string failurePrefix(const std::string& id);

    std::size_t byteBudget_;
    // The sharing last drawn with, for decodes an export awaits.
    std::size_t sharing_ = 1;
    std::uint64_t drawClock_ = 0;
    std::unordered_map<std::string, std::uint64_t> lastDrawn_;
};

} // namespace vel
