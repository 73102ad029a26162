/*
 * Reads, writes, copies and compares prefab instances, whose rotation and opacity are held at 0
 * and 1. The reader resets both itself, while copies rely on applyCommon to skip them. The error
 * message takes part in copying and equality but is left out of the JSON.
 */
#include "models/canvas_objects/prefab_instance_object_data.h"

#include "models/json_fields.h"

namespace vel {

std::shared_ptr<const PrefabInstanceObjectData> PrefabInstanceObjectData::fromJson(const json::Value& value)
{
    requireObject(value, "prefab instance");
    auto o = std::make_shared<PrefabInstanceObjectData>();
    o->readCommon(value, 0);
    // Must follow readCommon, which stores whatever rotation and opacity the JSON holds.
    o->rotation = 0.0;
    o->opacity = 1.0;
    o->prefabId = optString(value, "prefabId");
    // A missing or non-object value leaves the empty object in place instead of failing.
    if (const json::Value* params = value.find("paramValues"); params && params->isObject())
        o->paramValuesJson = *params;
    // Stricter than paramValues about the container, since a non-array throws, but lenient about
    // items: ["a", 3, "b"] gives "a" and "b".
    if (const json::Value* children = presentField(value, "generatedChildIds")) {
        if (!children->isArray())
            throw json::TypeError("\"generatedChildIds\" must be an array");
        for (const json::Value& child : children->asArray()) {
            if (child.isString())
                o->generatedChildIds.push_back(child.asString());
        }
    }
    o->exposeChildren = optBool(value, "exposeChildren", true);
    return o;
}

void PrefabInstanceObjectData::writeOwnKeys(std::vector<json::Member>& m) const
{
    m.push_back({"prefabId", prefabId});
    m.push_back({"paramValues", paramValuesJson});
    m.push_back({"generatedChildIds", stringListToJson(generatedChildIds)});
    // Written only when false; the reader takes a missing key as true, so the value survives a
    // round trip.
    if (!exposeChildren)
        m.push_back({"exposeChildren", false});
}

std::shared_ptr<const PrefabInstanceObjectData> PrefabInstanceObjectData::copyWith(const Changes& c) const
{
    auto o = copyOf(*this, c.common);
    if (c.prefabId)
        o->prefabId = *c.prefabId;
    if (c.paramValuesJson)
        o->paramValuesJson = *c.paramValuesJson;
    if (c.generatedChildIds)
        o->generatedChildIds = *c.generatedChildIds;
    if (c.exposeChildren)
        o->exposeChildren = *c.exposeChildren;
    // An empty errorMessage means no change, so removing the message needs its own flag.
    if (c.clearError)
        o->errorMessage.reset();
    else if (c.errorMessage)
        o->errorMessage = c.errorMessage;
    return o;
}

CanvasObjectPtr PrefabInstanceObjectData::copyWithCommon(const CommonChanges& changes) const
{
    return copyOf(*this, changes);
}

bool PrefabInstanceObjectData::equals(const CanvasObjectData& other) const
{
    if (!commonEquals(other))
        return false;
    // The kinds are known to match here, which makes the downcast valid.
    const auto& o = static_cast<const PrefabInstanceObjectData&>(other);
    return prefabId == o.prefabId && paramValuesJson == o.paramValuesJson && generatedChildIds == o.generatedChildIds
        && exposeChildren == o.exposeChildren && errorMessage == o.errorMessage;
}

} // namespace vel
