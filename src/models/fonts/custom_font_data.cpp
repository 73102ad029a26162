/*
 * Reads, writes and renames a font embedded in the document, with its bytes carried as base64 text
 * in the JSON.
 */
#include "models/fonts/custom_font_data.h"

#include "models/json_fields.h"

namespace vel {

CustomFontPtr CustomFontData::fromJson(const json::Value& value)
{
    requireObject(value, "custom font");
    auto f = std::make_shared<CustomFontData>();
    f->id = optString(value, "id");
    f->name = optString(value, "name", "Custom Font");
    // Without this key the font keeps empty bytes, which the registry later skips with a log line.
    // Text that is present but not valid base64 throws instead.
    if (const json::Value* bytes = presentField(value, "bytes"))
        f->bytes = EmbeddedBytes::fromBase64(*bytes, "bytes");
    f->format = optString(value, "format", "ttf");
    return f;
}

const json::Value& CustomFontData::toJson() const
{
    return jsonMemo.get([this] {
        return json::Value::objectWithUniqueKeys(
            {{"id", id}, {"name", name}, {"bytes", bytes.base64Json()}, {"format", format}});
    });
}

CustomFontPtr CustomFontData::copyWith(std::string newName) const
{
    auto f = std::make_shared<CustomFontData>(*this);
    f->name = std::move(newName);
    return f;
}

} // namespace vel
