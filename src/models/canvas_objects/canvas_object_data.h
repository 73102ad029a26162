#pragma once

#include "core/point.h"
#include "json/value.h"
#include "models/json_memo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

class CanvasObjectData;
using CanvasObjectPtr = std::shared_ptr<const CanvasObjectData>;

enum class CanvasObjectKind { text, box, image, renderTarget, prefabInstance };

// The "kind" text of the JSON form.
std::string_view canvasObjectKindName(CanvasObjectKind kind);
// The generateId prefix of a fresh object of that kind ("inst", "target", "box", "txt", "img").
std::string_view canvasObjectIdPrefix(CanvasObjectKind kind);

// A free-standing object beside the track. The box spans (-anchorX*width, -anchorY*height) to
// ((1-anchorX)*width, (1-anchorY)*height) around position, turned by rotation about position.
class CanvasObjectData {
public:
    std::string id;
    std::string name;
    Point position;
    double width = 0.0;
    double height = 0.0;
    double anchorX = 0.5;
    double anchorY = 0.5;
    bool lockAspectRatio = false;
    double rotation = 0.0; // radians
    double opacity = 1.0;
    std::int64_t zIndex = 0;

    // The fields every kind accepts. A render target ignores rotation; a prefab instance ignores rotation
    // and opacity (both are fixed for those kinds).
    struct CommonChanges {
        std::optional<std::string> id{};
        std::optional<std::string> name{};
        std::optional<Point> position{};
        std::optional<double> width{};
        std::optional<double> height{};
        std::optional<double> anchorX{};
        std::optional<double> anchorY{};
        std::optional<bool> lockAspectRatio{};
        std::optional<double> rotation{};
        std::optional<double> opacity{};
        std::optional<std::int64_t> zIndex{};
    };

    virtual ~CanvasObjectData() = default;

    virtual CanvasObjectKind kind() const = 0;
    std::string_view kindName() const { return canvasObjectKindName(kind()); }

    // Reads the kind named by "kind" (absent or unknown: an image).
    static CanvasObjectPtr fromJson(const json::Value& value);
    // The common keys, then the kind's own keys (memoised).
    const json::Value& toJson() const;
    // A copy of the same kind with the common fields given replaced.
    virtual CanvasObjectPtr copyWithCommon(const CommonChanges& changes) const = 0;

    // Same kind and equal fields.
    virtual bool equals(const CanvasObjectData& other) const = 0;
    friend bool operator==(const CanvasObjectData& a, const CanvasObjectData& b) { return a.equals(b); }

protected:
    CanvasObjectData() = default;
    CanvasObjectData(const CanvasObjectData&) = default;
    CanvasObjectData& operator=(const CanvasObjectData&) = default;

    virtual void writeOwnKeys(std::vector<json::Member>& out) const = 0;
    bool commonEquals(const CanvasObjectData& other) const;
    // Skips what the kind keeps fixed (rotation, opacity).
    void applyCommon(const CommonChanges& changes);
    virtual bool hasFixedRotation() const { return false; }
    virtual bool hasFixedOpacity() const { return false; }

    // A copy of the object with the common changes applied; each kind then applies its own.
    template <typename Kind>
    static std::shared_ptr<Kind> copyOf(const Kind& object, const CommonChanges& changes)
    {
        auto copy = std::make_shared<Kind>(object);
        copy->applyCommon(changes);
        return copy;
    }
    // Reads the common keys; defaultZ is the kind's z-index when "zIndex" is absent.
    void readCommon(const json::Value& value, std::int64_t defaultZ);

private:
    JsonMemo jsonMemo_;
};

} // namespace vel
