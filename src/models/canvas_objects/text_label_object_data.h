/*
 * Defines the text label record of the canvas, its alignment names and the set of changes an edit
 * may carry. Finished labels travel as pointers to const, so a label is altered by passing a
 * Changes to copyWith and using the returned object in place of the old one.
 */
#pragma once

#include "core/edge_insets.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/color.h"
#include "models/text_vertical_align.h"

namespace vel {

enum class TextAlign { left, right, center, justify, start, end };

std::string_view textAlignName(TextAlign value);
std::optional<TextAlign> textAlignFromName(std::string_view name);

// Insets of the text inside the box; they leave width and height unchanged.
using TextPadding = EdgeInsets;

// Opaque: alpha 255, red 68, green 68, blue 102.
inline constexpr Color kDefaultTextLabelColor{0xFF444466u};

class TextLabelObjectData final : public CanvasObjectData {
public:
    std::string text;
    std::string fontFamily = "Inter"; // a built-in family or a custom font's id
    double fontSize = 11.0;
    Color color = kDefaultTextLabelColor;
    TextAlign textAlign = TextAlign::center;
    TextVerticalAlign verticalAlign = TextVerticalAlign::top;
    bool labelPadding = false; // a halo behind the glyphs, not spacing
    TextPadding padding;

    // Each optional left empty keeps that field, so a caller sets just what it edits. The common
    // part carries the changes to fields shared with other canvas objects.
    struct Changes {
        CommonChanges common{};
        std::optional<std::string> text{};
        std::optional<std::string> fontFamily{};
        std::optional<double> fontSize{};
        std::optional<Color> color{};
        std::optional<TextAlign> textAlign{};
        std::optional<TextVerticalAlign> verticalAlign{};
        std::optional<bool> labelPadding{};
        std::optional<TextPadding> padding{};
    };

    TextLabelObjectData() = default;
    CanvasObjectKind kind() const override { return CanvasObjectKind::text; }
    static std::shared_ptr<const TextLabelObjectData> fromJson(const json::Value& value);
    std::shared_ptr<const TextLabelObjectData> copyWith(const Changes& changes) const;
    CanvasObjectPtr copyWithCommon(const CommonChanges& changes) const override;
    bool equals(const CanvasObjectData& other) const override;

protected:
    void writeOwnKeys(std::vector<json::Member>& out) const override;
};

} // namespace vel
