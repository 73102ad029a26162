#pragma once

#include "models/canvas_objects/canvas_object_data.h"

namespace vel {

// A framed area that may follow an aspect-ratio preset; its rotation is always 0.
class RenderTargetObjectData final : public CanvasObjectData {
public:
    std::optional<std::string> aspectRatioPresetId;

    // Fields the kind keeps fixed are ignored.
    struct Changes {
        CommonChanges common{};
        std::optional<std::string> aspectRatioPresetId{};
        bool clearAspectRatioPreset = false; // wins over aspectRatioPresetId
    };

    RenderTargetObjectData() = default;
    CanvasObjectKind kind() const override { return CanvasObjectKind::renderTarget; }
    static std::shared_ptr<const RenderTargetObjectData> fromJson(const json::Value& value);
    std::shared_ptr<const RenderTargetObjectData> copyWith(const Changes& changes) const;
    CanvasObjectPtr copyWithCommon(const CommonChanges& changes) const override;
    bool equals(const CanvasObjectData& other) const override;

protected:
    bool hasFixedRotation() const override { return true; }
    void writeOwnKeys(std::vector<json::Member>& out) const override;
};

} // namespace vel
