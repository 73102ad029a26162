/*
 * Turns embedded image records into shared read-only structs and back into JSON, and derives
 * changed copies from them. Absent or null fields read as defaults, while fields of the wrong kind
 * throw from the readers used here.
 */
#include "models/glyphs/glyph_data.h"

#include "models/json_fields.h"

#include <algorithm>

namespace vel {

GlyphPtr GlyphData::fromJson(const json::Value& value)
{
    requireObject(value, "glyph");
    auto g = std::make_shared<GlyphData>();
    g->id = optString(value, "id");
    g->alias = optString(value, "alias", "glyph");
    if (const json::Value* bytes = presentField(value, "bytes"))
        g->bytes = EmbeddedBytes::fromBase64(*bytes, "bytes");
    g->format = optString(value, "format", "png");
    // A stored 9 becomes 4 and 0.1 becomes 0.25; an absent scale reads as 1.
    g->scale = std::clamp(optNumber(value, "scale", 1.0), kGlyphMinScale, kGlyphMaxScale);
    return g;
}

const json::Value& GlyphData::toJson() const
{
    return jsonMemo.get([this] {
        return json::Value::objectWithUniqueKeys({{"id", id},
                                                  {"alias", alias},
                                                  {"bytes", bytes.base64Json()},
                                                  {"format", format},
                                                  {"scale", scale}});
    });
}

GlyphPtr GlyphData::copyWith(const Changes& changes) const
{
    // Holders of the shared glyph see no change: the edits go into a full copy.
    auto g = std::make_shared<GlyphData>(*this);
    if (changes.alias)
        g->alias = *changes.alias;
    if (changes.scale)
        g->scale = *changes.scale;
    return g;
}

} // namespace vel
