#pragma once

#include "models/canvas_objects/canvas_object_data.h"

namespace vel {

// A framed area that may follow an aspect-ratio preset; its rotation is always 0.
class RenderTargetObjectData final : public CanvasObjectData {
public:
    std::optional<std::string> aspectRatioPresetId;

    struct Changes {
        std::optional<std::string> id{};
        std::optional<std::string> name{};
        std::optional<Point> position{};
        std::optional<double> width{};
        std::optional<double> height{};
        std::optional<double> anchorX{};
        std::optional<double> anchorY{};
        std::optional<bool> lockAspectRatio{};
        std::optional<double> opacity{};
        std::optional<std::int64_t> zIndex{};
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
    void writeOwnKeys(std::vector<json::Member>& out) const override;
};

} // namespace vel
