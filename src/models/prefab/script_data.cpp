/*
 * Reads, writes and copies script records; they are shared as const, so copyWith builds a changed
 * one rather than altering the original.
 */
#include "models/prefab/script_data.h"

#include "models/json_fields.h"

namespace vel {

ScriptPtr ScriptData::fromJson(const json::Value& value)
{
    requireObject(value, "script");
    auto s = std::make_shared<ScriptData>();
    s->id = optString(value, "id");
    s->name = optString(value, "name");
    s->source = optString(value, "source");
    return s;
}

const json::Value& ScriptData::toJson() const
{
    return jsonMemo.get(
        [this] { return json::Value::objectWithUniqueKeys({{"id", id}, {"name", name}, {"source", source}}); });
}

ScriptPtr ScriptData::copyWith(const Changes& changes) const
{
    // Starts from a full copy, so a field the changes leave unset keeps its value.
    auto s = std::make_shared<ScriptData>(*this);
    if (changes.name)
        s->name = *changes.name;
    if (changes.source)
        s->source = *changes.source;
    return s;
}

} // namespace vel
