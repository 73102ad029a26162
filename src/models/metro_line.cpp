/*
 * Reads, writes and copies line records. They are shared as pointers to const, so an edit goes
 * through copyWith, which makes a new record, while toJson builds its node once and keeps it.
 */
#include "models/metro_line.h"

#include "models/json_fields.h"

namespace vel {

MetroLinePtr MetroLine::fromJson(const json::Value& value)
{
    requireObject(value, "metro line");
    auto line = std::make_shared<MetroLine>();
    line->id = requireInt(value, "id");
    line->name = requireString(value, "name");
    line->color = colorFromInt(requireInt(value, "color"));
    const std::string& style = requireString(value, "style");
    const auto parsed = lineStyleFromName(style);
    // An unknown style rejects the whole line instead of falling back to single.
    if (!parsed)
        throw json::TypeError("unknown line style \"" + style + "\"");
    line->style = *parsed;
    line->width = requireNumber(value, "width");
    // Padding alone may be absent or null; the other keys are required.
    line->padding = optNumber(value, "padding", 5.0);
    return line;
}

const json::Value& MetroLine::toJson() const
{
    // The lambda runs only while the memo is empty, so a field changed after the first call would
    // not show up in the JSON.
    return jsonMemo.get([this] {
        return json::Value::objectWithUniqueKeys({
            {"id", id},
            {"name", name},
            {"color", colorToJson(color)},
            {"style", lineStyleName(style)},
            {"width", width},
            {"padding", padding},
        });
    });
}

MetroLinePtr MetroLine::copyWith(const Changes& changes) const
{
    // Copying the record leaves the new memo empty, so the changes below reach the copy's JSON.
    auto line = std::make_shared<MetroLine>(*this);
    if (changes.name)
        line->name = *changes.name;
    if (changes.color)
        line->color = *changes.color;
    if (changes.style)
        line->style = *changes.style;
    if (changes.width)
        line->width = *changes.width;
    if (changes.padding)
        line->padding = *changes.padding;
    return line;
}

} // namespace vel
