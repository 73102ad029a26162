/*
 * Converts corner and stub keys to JSON and back: a corner becomes an object with named points, a
 * stub a bare pair whose order carries the meaning.
 */
#include "models/junction_key.h"

#include "models/json_fields.h"

namespace vel {

json::Value junctionKeyToJson(const JunctionKey& key)
{
    return json::Value::objectWithUniqueKeys(
        {{"corner", pointToJson(key.corner)}, {"a", pointToJson(key.a)}, {"b", pointToJson(key.b)}});
}

JunctionKey junctionKeyFromJson(const json::Value& value)
{
    requireObject(value, "junction key");
    // Braced initialisers run left to right, so when several points are malformed the error
    // concerns the first.
    return {requirePoint(value, "corner"), requirePoint(value, "a"), requirePoint(value, "b")};
}

json::Value stubKeyToJson(const StubKey& key)
{
    return json::Value(json::Array{pointToJson(key.a), pointToJson(key.b)});
}

StubKey stubKeyFromJson(const json::Value& value)
{
    // Only a minimum size is checked: an array of three items still loads and the third is
    // ignored.
    if (!value.isArray() || value.size() < 2)
        throw json::TypeError("a stub key must be an array of two points");
    return {pointFromJson(value.at(0), "stub point"), pointFromJson(value.at(1), "stub point")};
}

} // namespace vel
