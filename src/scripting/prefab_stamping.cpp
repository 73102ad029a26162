/*
 * Makes an instance by copying a master's objects. stampPrefabInstance sends each object in order
 * through stampOne, which gives it a new id and fills the tokens in its name with
 * substituteTokens; labels also get their text filled. An empty master is an error, not an empty
 * instance.
 */
#include "scripting/prefab_stamping.h"

#include "core/id.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"

namespace vel {

namespace {

bool isTokenChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// White space as a regular expression's \s sees it in ASCII.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The casts below rely on kind() matching the object's real type.
CanvasObjectPtr stampOne(const CanvasObjectData& master, const json::Value& values)
{
    const std::string id = generateId(canvasObjectIdPrefix(master.kind()));
    const std::string name = substituteTokens(master.name, values);
    const CanvasObjectData::CommonChanges renamed{.id = id, .name = name};
    switch (master.kind()) {
    case CanvasObjectKind::text: {
        const auto& label = static_cast<const TextLabelObjectData&>(master);
        return label.copyWith({.common = renamed, .text = substituteTokens(label.text, values)});
    }
    case CanvasObjectKind::prefabInstance: {
        const auto& instance = static_cast<const PrefabInstanceObjectData&>(master);
        // The copy starts without generated children and without an error, so neither is carried
        // over from the master's instance.
        return instance.copyWith({.common = renamed, .generatedChildIds = std::vector<std::string>{}, .clearError = true});
    }
    default:
        return master.copyWithCommon(renamed);
    }
}

} // namespace

std::string substituteTokens(std::string_view text, const json::Value& values)
{
    // Text without an opening pair, the usual case, is returned as it is.
    if (text.find("{{") == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "{{") == 0) {
            // {{ \s* name \s* }}
            std::size_t j = i + 2;
            while (j < text.size() && isBlank(text[j]))
                ++j;
            const std::size_t nameStart = j;
            while (j < text.size() && isTokenChar(text[j]))
                ++j;
            const std::size_t nameEnd = j;
            while (j < text.size() && isBlank(text[j]))
                ++j;
            // Needs at least one name character and the closing pair right after the blanks, so
            // "{{ }}" and "{{ a b }}" stay as written. At the end of the text compare sees an
            // empty rest and fails.
            if (nameEnd > nameStart && text.compare(j, 2, "}}") == 0) {
                const json::Value& value = values[text.substr(nameStart, nameEnd - nameStart)];
                if (value.isString())
                    out += value.asString();
                // Skips the whole token, so an inserted value is not searched for tokens itself.
                i = j + 2;
                continue;
            }
        }
        // Moves on by one character, not two, so that a token can start at the second brace: with
        // a = "X", "{{{a}}}" gives "{X}".
        out += text[i];
        ++i;
    }
    return out;
}

PrefabGenerationOutcome stampPrefabInstance(const std::vector<CanvasObjectPtr>& masterObjects, SizeF size,
    const json::Value& values, double anchorX, double anchorY)
{
    PrefabGenerationOutcome outcome;
    outcome.size = size;
    outcome.anchorX = anchorX;
    outcome.anchorY = anchorY;
    if (masterObjects.empty()) {
        outcome.errorMessage = std::string(kEmptyMasterMessage);
        return outcome;
    }
    outcome.objects.reserve(masterObjects.size());
    for (const auto& master : masterObjects)
        outcome.objects.push_back(stampOne(*master, values));
    return outcome;
}

} // namespace vel
