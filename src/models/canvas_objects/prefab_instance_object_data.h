#pragma once

#include "models/canvas_objects/canvas_object_data.h"

#include <vector>

namespace vel {

// An object whose content a prefab generates; rotation is always 0 and opacity always 1.
class PrefabInstanceObjectData final : public CanvasObjectData {
public:
    std::string prefabId;
    json::Value paramValuesJson = json::Value::object({}); // parameter name -> value, in order
    std::vector<std::string> generatedChildIds;
    bool exposeChildren = true;
    std::optional<std::string> errorMessage; // the last generation error; never saved

    // Fields the kind keeps fixed are ignored.
    struct Changes {
        CommonChanges common{};
        std::optional<std::string> prefabId{};
        std::optional<json::Value> paramValuesJson{}; // an object
        std::optional<std::vector<std::string>> generatedChildIds{};
        std::optional<bool> exposeChildren{};
        std::optional<std::string> errorMessage{};
        bool clearError = false; // wins over errorMessage
    };

    PrefabInstanceObjectData() = default;
    CanvasObjectKind kind() const override { return CanvasObjectKind::prefabInstance; }
    static std::shared_ptr<const PrefabInstanceObjectData> fromJson(const json::Value& value);
    std::shared_ptr<const PrefabInstanceObjectData> copyWith(const Changes& changes) const;
    CanvasObjectPtr copyWithCommon(const CommonChanges& changes) const override;
    bool equals(const CanvasObjectData& other) const override;

protected:
    bool hasFixedRotation() const override { return true; }
    bool hasFixedOpacity() const override { return true; }
    void writeOwnKeys(std::vector<json::Member>& out) const override;
};

// The object as a prefab instance, or null when it is of another kind.
inline std::shared_ptr<const PrefabInstanceObjectData> asPrefabInstance(const CanvasObjectPtr& object)
{
    if (object && object->kind() == CanvasObjectKind::prefabInstance)
        return std::static_pointer_cast<const PrefabInstanceObjectData>(object);
    return nullptr;
}

} // namespace vel
