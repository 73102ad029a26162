/*
 * Reads, writes, copies and compares reference images. The picture travels through JSON as base64
 * under "data", next to its format and the grid switch. Copies can change only the common fields.
 */
#include "models/canvas_objects/reference_image_object_data.h"

#include "models/json_fields.h"

namespace vel {

std::shared_ptr<const ReferenceImageObjectData> ReferenceImageObjectData::fromJson(const json::Value& value)
{
    requireObject(value, "image");
    auto o = std::make_shared<ReferenceImageObjectData>();
    // An image without "zIndex" gets -1, the same as its constructor sets, where a box gets 0.
    o->readCommon(value, -1);
    const json::Value* data = value.find("data");
    // There is no default picture, so a missing key throws; the check must precede the dereference
    // below.
    if (!data)
        throw json::TypeError("missing required key \"data\"");
    o->bytes = EmbeddedBytes::fromBase64(*data, "data");
    o->format = optString(value, "format", "png");
    o->renderGridOver = optBool(value, "renderGridOver", false);
    return o;
}

void ReferenceImageObjectData::writeOwnKeys(std::vector<json::Member>& m) const
{
    m.push_back({"data", bytes.base64Json()});
    m.push_back({"format", format});
    m.push_back({"renderGridOver", renderGridOver});
}

std::shared_ptr<const ReferenceImageObjectData> ReferenceImageObjectData::copyWith(const Changes& changes) const
{
    return copyOf(*this, changes);
}

CanvasObjectPtr ReferenceImageObjectData::copyWithCommon(const CommonChanges& changes) const
{
    // Changes is an alias of CommonChanges, so the argument passes straight through.
    return copyWith(changes);
}

bool ReferenceImageObjectData::equals(const CanvasObjectData& other) const
{
    if (!commonEquals(other))
        return false;
    const auto& o = static_cast<const ReferenceImageObjectData&>(other);
    return bytes == o.bytes && format == o.format && renderGridOver == o.renderGridOver;
}

} // namespace vel
