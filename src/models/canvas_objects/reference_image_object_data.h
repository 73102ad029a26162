#pragma once

#include "models/canvas_objects/canvas_object_data.h"
#include "models/embedded_bytes.h"

namespace vel {

class ReferenceImageObjectData final : public CanvasObjectData {
public:
    EmbeddedBytes bytes; // the encoded image file
    std::string format = "png";
    bool renderGridOver = false;

    // The image file, its format and the grid switch are kept by every copy.
    using Changes = CommonChanges;

    ReferenceImageObjectData() { zIndex = -1; }
    CanvasObjectKind kind() const override { return CanvasObjectKind::image; }
    static std::shared_ptr<const ReferenceImageObjectData> fromJson(const json::Value& value);
    std::shared_ptr<const ReferenceImageObjectData> copyWith(const Changes& changes) const;
    CanvasObjectPtr copyWithCommon(const CommonChanges& changes) const override;
    bool equals(const CanvasObjectData& other) const override;

protected:
    void writeOwnKeys(std::vector<json::Member>& out) const override;
};

} // namespace vel
