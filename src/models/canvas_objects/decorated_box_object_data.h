/*
 * Declares the box kind of canvas object together with its default colours. The defaults serve
 * both the member initialisers and the JSON reader, which keeps new and loaded boxes alike.
 */
#pragma once

#include "models/canvas_objects/canvas_object_data.h"
#include "models/color.h"

namespace vel {

inline constexpr Color kDefaultBoxFillColor{0xFFFFFFFFu};
inline constexpr Color kDefaultBoxBorderColor{0xFF333333u};

// Being final, the class has no subclass that copyOf could slice or that equals could mistake for
// a plain box.
class DecoratedBoxObjectData final : public CanvasObjectData {
public:
    Color fillColor = kDefaultBoxFillColor;
    Color borderColor = kDefaultBoxBorderColor;
    double borderWidth = 2.0;
    double cornerRadius = 8.0;

    // An empty optional means the copy keeps the present value.
    struct Changes {
        CommonChanges common{};
        std::optional<Color> fillColor{};
        std::optional<Color> borderColor{};
        std::optional<double> borderWidth{};
        std::optional<double> cornerRadius{};
    };

    DecoratedBoxObjectData() = default;
    CanvasObjectKind kind() const override { return CanvasObjectKind::box; }
    static std::shared_ptr<const DecoratedBoxObjectData> fromJson(const json::Value& value);
    std::shared_ptr<const DecoratedBoxObjectData> copyWith(const Changes& changes) const;
    CanvasObjectPtr copyWithCommon(const CommonChanges& changes) const override;
    bool equals(const CanvasObjectData& other) const override;

protected:
    void writeOwnKeys(std::vector<json::Member>& out) const override;
};

} // namespace vel
