/*
 * Replaces malformed UTF-8 in JSON values and in the text of stations, lines, segments and canvas
 * objects. Each overload tests the text first and builds a copy only when something fails. For
 * single strings repaired() gives nothing when the text is good, so a set optional means both that
 * a change is needed and what it is. The record overloads dereference their pointer at once, so it
 * must not be null.
 */
#include "provider/valid_text.h"

#include "core/utf8.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"

namespace vel {

namespace {

// The well-formed text, or nothing when the text is well-formed already.
std::optional<std::string> repaired(std::string_view text)
{
    if (isValidUtf8(text))
        return std::nullopt;
    return validUtf8(text);
}

// Walks arrays and objects recursively and stops at the first bad string or key; numbers, booleans
// and null hold no text and count as valid.
bool isValidValue(const json::Value& value)
{
    switch (value.type()) {
    case json::Type::String: return isValidUtf8(value.asString());
    case json::Type::Array:
        for (const json::Value& item : value.asArray())
            if (!isValidValue(item))
                return false;
        return true;
    case json::Type::Object:
        for (const json::Member& m : value.members())
            if (!isValidUtf8(m.key.view()) || !isValidValue(m.value))
                return false;
        return true;
    default: return true;
    }
}

// Rebuilds every container on the way down, even those whose text is fine, so callers run
// isValidValue first.
json::Value repairedValue(const json::Value& value)
{
    switch (value.type()) {
    case json::Type::String: return json::Value(validUtf8(value.asString()));
    case json::Type::Array: {
        json::Array items;
        items.reserve(value.size());
        for (const json::Value& item : value.asArray())
            items.push_back(repairedValue(item));
        return json::Value(std::move(items));
    }
    case json::Type::Object: {
        std::vector<json::Member> members;
        members.reserve(value.size());
        // Source order is kept because it decides the winner when two keys, such as "a" with a
        // stray byte FF and "a" with a stray byte FE, repair to the same text.
        for (const json::Member& m : value.members())
            members.push_back({json::Key(validUtf8(m.key.view())), repairedValue(m.value)});
        // Two keys may repair to the same text: the later value wins, as in a parse.
        return json::Value::object(std::move(members));
    }
    default: return value;
    }
}

} // namespace

json::Value withValidText(const json::Value& value) { return isValidValue(value) ? value : repairedValue(value); }

StationDataPtr withValidText(const StationDataPtr& station)
{
    StationData::Changes changes;
    changes.name = repaired(station->name);
    changes.title = repaired(station->title);
    changes.subtitle = repaired(station->subtitle);
    if (!changes.name && !changes.title && !changes.subtitle)
        return station;
    return station->copyWith(changes);
}

MetroLinePtr withValidText(const MetroLinePtr& line)
{
    std::optional<std::string> name = repaired(line->name);
    return name ? line->copyWith({.name = std::move(name)}) : line;
}

SegmentPtr withValidText(const SegmentPtr& segment)
{
    std::optional<std::string> name = repaired(segment->name());
    return name ? segment->copyWith(SegmentChanges{.name = std::move(name)}) : segment;
}

CanvasObjectPtr withValidText(const CanvasObjectPtr& object)
{
    // Each repair works on out, not on object, so a label or prefab instance copied below keeps
    // the name repaired just before.
    CanvasObjectPtr out = object;
    if (std::optional<std::string> name = repaired(object->name))
        out = out->copyWithCommon({.name = std::move(name)});
    if (out->kind() == CanvasObjectKind::text) {
        const auto& label = static_cast<const TextLabelObjectData&>(*out);
        TextLabelObjectData::Changes changes;
        changes.text = repaired(label.text);
        changes.fontFamily = repaired(label.fontFamily);
        if (changes.text || changes.fontFamily)
            out = label.copyWith(changes);
    } else if (const auto instance = asPrefabInstance(out)) {
        if (!isValidValue(instance->paramValuesJson))
            out = instance->copyWith({.paramValuesJson = repairedValue(instance->paramValuesJson)});
    }
    return out;
}

} // namespace vel
