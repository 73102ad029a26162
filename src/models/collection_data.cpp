/*
 * Reads a collection from JSON, writes it back as an object of id and name, and renames it by
 * copying. The JSON is requested through jsonMemo, whose callback builds it from the current
 * fields.
 */
#include "models/collection_data.h"

#include "models/json_fields.h"

namespace vel {

CollectionPtr CollectionData::fromJson(const json::Value& value)
{
    requireObject(value, "collection");
    auto c = std::make_shared<CollectionData>();
    c->id = optString(value, "id");
    c->name = optString(value, "name");
    return c;
}

const json::Value& CollectionData::toJson() const
{
    return jsonMemo.get([this] { return json::Value::objectWithUniqueKeys({{"id", id}, {"name", name}}); });
}

CollectionPtr CollectionData::copyWith(std::string newName) const
{
    auto c = std::make_shared<CollectionData>(*this);
    c->name = std::move(newName);
    return c;
}

} // namespace vel
