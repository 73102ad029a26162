/*
 * Converts a text label between JSON and an immutable shared record, and produces edited copies of
 * it. Reading fills a fresh object, field by field with defaults, before handing it out as a
 * pointer to const; writing adds the label's own keys to a member list, and the names it writes
 * for alignments are the ones the reader accepts. Edits start from a copy of the current record,
 * so holders of the old pointer keep seeing the old label.
 */
#include "models/canvas_objects/text_label_object_data.h"

#include "core/debug_log.h"
#include "models/json_fields.h"

namespace vel {

// Gives the spelling stored in the document. A value outside the enumerators falls through the
// switch and yields an empty view.
std::string_view textAlignName(TextAlign value)
{
    switch (value) {
    case TextAlign::left:
        return "left";
    case TextAlign::right:
        return "right";
    case TextAlign::center:
        return "center";
    case TextAlign::justify:
        return "justify";
    case TextAlign::start:
        return "start";
    case TextAlign::end:
        return "end";
    }
    return {};
}

// Tries each alignment and compares its textAlignName, so the spellings live in one place. The
// match is exact and case-sensitive. A new enumerator must also join this list, or its name will
// be written but not read back.
std::optional<TextAlign> textAlignFromName(std::string_view name)
{
    for (TextAlign a : {TextAlign::left, TextAlign::right, TextAlign::center, TextAlign::justify, TextAlign::start,
                        TextAlign::end}) {
        if (textAlignName(a) == name)
            return a;
    }
    return std::nullopt;
}

namespace {

// A bad alignment name must not lose the label: log it and fall back.
template <class Enum, class Parse>
Enum readAlignment(const json::Value& value, std::string_view key, Enum fallback, Parse parse, const char* fallbackName)
{
    const std::string name = optString(value, key, "");
    // An absent key is normal and takes the fallback silently; only a key that is there with an
    // unknown name reaches the log.
    if (!presentField(value, key))
        return fallback;
    if (const auto parsed = parse(name))
        return *parsed;
    debugLog("TextLabelObjectData: bad " + std::string(key) + " '" + name + "', defaulting to " + fallbackName
             + ": no enum value with that name");
    return fallback;
}

} // namespace

std::shared_ptr<const TextLabelObjectData> TextLabelObjectData::fromJson(const json::Value& value)
{
    requireObject(value, "text label");
    auto o = std::make_shared<TextLabelObjectData>();
    o->readCommon(value, 0);
    o->text = optString(value, "text");
    // The defaults here repeat the member initialisers in the header, so a change to one needs the
    // same change to the other.
    o->fontFamily = optString(value, "fontFamily", "Inter");
    o->fontSize = optNumber(value, "fontSize", 11.0);
    o->color = optTruncatedColor(value, "color", kDefaultTextLabelColor);
    o->textAlign = readAlignment(value, "textAlign", TextAlign::center, textAlignFromName, "center");
    o->verticalAlign = readAlignment(value, "verticalAlign", TextVerticalAlign::top, textVerticalAlignFromName, "top");
    o->labelPadding = optBool(value, "labelPadding", false);
    // The insets are filled by position: left, top, right, bottom.
    o->padding = {optNumber(value, "paddingLeft", 0.0), optNumber(value, "paddingTop", 0.0),
                  optNumber(value, "paddingRight", 0.0), optNumber(value, "paddingBottom", 0.0)};
    return o;
}

// Every key is written, even at its default value, so a saved label keeps its look if a default
// changes later.
void TextLabelObjectData::writeOwnKeys(std::vector<json::Member>& m) const
{
    m.push_back({"text", text});
    m.push_back({"fontFamily", fontFamily});
    m.push_back({"fontSize", fontSize});
    m.push_back({"color", colorToJson(color)});
    m.push_back({"textAlign", textAlignName(textAlign)});
    m.push_back({"verticalAlign", textVerticalAlignName(verticalAlign)});
    m.push_back({"labelPadding", labelPadding});
    m.push_back({"paddingLeft", padding.left});
    m.push_back({"paddingTop", padding.top});
    m.push_back({"paddingRight", padding.right});
    m.push_back({"paddingBottom", padding.bottom});
}

// An unset optional means keep the current value. A set but empty string is still a change: it
// clears the text.
std::shared_ptr<const TextLabelObjectData> TextLabelObjectData::copyWith(const Changes& c) const
{
    auto o = copyOf(*this, c.common);
    if (c.text)
        o->text = *c.text;
    if (c.fontFamily)
        o->fontFamily = *c.fontFamily;
    if (c.fontSize)
        o->fontSize = *c.fontSize;
    if (c.color)
        o->color = *c.color;
    if (c.textAlign)
        o->textAlign = *c.textAlign;
    if (c.verticalAlign)
        o->verticalAlign = *c.verticalAlign;
    if (c.labelPadding)
        o->labelPadding = *c.labelPadding;
    if (c.padding)
        o->padding = *c.padding;
    return o;
}

CanvasObjectPtr TextLabelObjectData::copyWithCommon(const CommonChanges& changes) const
{
    return copyOf(*this, changes);
}

bool TextLabelObjectData::equals(const CanvasObjectData& other) const
{
    if (!commonEquals(other))
        return false;
    // The downcast is unchecked and relies on commonEquals having already returned false for
    // another kind of object.
    const auto& o = static_cast<const TextLabelObjectData&>(other);
    return text == o.text && fontFamily == o.fontFamily && fontSize == o.fontSize && color == o.color
        && textAlign == o.textAlign && verticalAlign == o.verticalAlign && labelPadding == o.labelPadding
        && padding == o.padding;
}

} // namespace vel
