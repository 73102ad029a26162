/*
 * Reads, writes and copies prefab records, which are shared as pointers to const, so an edit goes
 * through copyWith and yields a new record.
 */
#include "models/prefab/prefab_data.h"

#include "models/json_fields.h"

namespace vel {

PrefabPtr PrefabData::fromJson(const json::Value& value)
{
    requireObject(value, "prefab");
    auto p = std::make_shared<PrefabData>();
    p->id = optString(value, "id");
    p->name = optString(value, "name");
    p->masterCollectionId = optString(value, "masterCollectionId");
    // No script is held as an empty optional, which toJson writes as null.
    p->scriptId = optStringOrNone(value, "scriptId");
    return p;
}

const json::Value& PrefabData::toJson() const
{
    return jsonMemo.get([this] {
        return json::Value::objectWithUniqueKeys({
            {"id", id},
            {"name", name},
            {"masterCollectionId", masterCollectionId},
            {"scriptId", scriptId ? json::Value(*scriptId) : json::Value()},
        });
    });
}

PrefabPtr PrefabData::copyWith(const Changes& changes) const
{
    auto p = std::make_shared<PrefabData>(*this);
    if (changes.name)
        p->name = *changes.name;
    // An unset scriptId in the changes means keep it, so removing the script needs its own flag.
    if (changes.clearScriptId)
        p->scriptId.reset();
    else if (changes.scriptId)
        p->scriptId = changes.scriptId;
    return p;
}

} // namespace vel
