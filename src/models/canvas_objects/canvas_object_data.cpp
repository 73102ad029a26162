/*
 * Holds what the canvas object kinds share: their names and id prefixes, the choice of a reader
 * for a JSON object, and the reading, writing, comparing and changing of the common fields.
 * fromJson passes the value on to one kind's own reader, and the box, image, render target and
 * prefab readers start from readCommon. On the way out, toJson writes the common keys and lets
 * writeOwnKeys add the rest.
 */
#include "models/canvas_objects/canvas_object_data.h"

#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/json_fields.h"

namespace vel {

std::string_view canvasObjectIdPrefix(CanvasObjectKind kind)
{
    switch (kind) {
    case CanvasObjectKind::prefabInstance: return "inst";
    case CanvasObjectKind::renderTarget: return "target";
    case CanvasObjectKind::box: return "box";
    case CanvasObjectKind::text: return "txt";
    case CanvasObjectKind::image: return "img";
    }
    // A kind added to the enum without a case above would end up here and share the image prefix.
    return "img";
}

// These texts must match the ones fromJson compares with; otherwise a saved object would be read
// back as an image.
std::string_view canvasObjectKindName(CanvasObjectKind kind)
{
    switch (kind) {
    case CanvasObjectKind::text:
        return "text";
    case CanvasObjectKind::box:
        return "box";
    case CanvasObjectKind::image:
        return "image";
    case CanvasObjectKind::renderTarget:
        return "renderTarget";
    case CanvasObjectKind::prefabInstance:
        return "prefabInstance";
    }
    return {};
}

CanvasObjectPtr CanvasObjectData::fromJson(const json::Value& value)
{
    requireObject(value, "canvas object");
    const std::string kind = optString(value, "kind", "image");
    if (kind == "text")
        return TextLabelObjectData::fromJson(value);
    if (kind == "box")
        return DecoratedBoxObjectData::fromJson(value);
    if (kind == "renderTarget")
        return RenderTargetObjectData::fromJson(value);
    if (kind == "prefabInstance")
        return PrefabInstanceObjectData::fromJson(value);
    // An unknown kind such as "circle" also lands here, and then fails unless it has the "data"
    // key an image requires.
    return ReferenceImageObjectData::fromJson(value);
}

// The lambda builds the object for the memo. writeOwnKeys must not push a key already in the
// common list, since the members are passed on as unique.
const json::Value& CanvasObjectData::toJson() const
{
    return jsonMemo_.get([this] {
        std::vector<json::Member> m;
        m.reserve(24);
        m.push_back({"kind", kindName()});
        m.push_back({"id", id});
        m.push_back({"name", name});
        m.push_back({"position", pointToJson(position)});
        m.push_back({"width", width});
        m.push_back({"height", height});
        m.push_back({"anchorX", anchorX});
        m.push_back({"anchorY", anchorY});
        m.push_back({"lockAspectRatio", lockAspectRatio});
        m.push_back({"rotation", rotation});
        m.push_back({"opacity", opacity});
        m.push_back({"zIndex", zIndex});
        writeOwnKeys(m);
        return json::Value::objectWithUniqueKeys(std::move(m));
    });
}

// The kind is part of the comparison, so a true result lets a subclass's equals downcast the other
// object with static_cast.
bool CanvasObjectData::commonEquals(const CanvasObjectData& o) const
{
    return kind() == o.kind() && id == o.id && name == o.name && position == o.position && width == o.width
        && height == o.height && anchorX == o.anchorX && anchorY == o.anchorY
        && lockAspectRatio == o.lockAspectRatio && rotation == o.rotation && opacity == o.opacity
        && zIndex == o.zIndex;
}

// An empty optional keeps the field. With width 50 and rotation 1.0 given, a render target takes
// the width but keeps its rotation, because hasFixedRotation is true there.
void CanvasObjectData::applyCommon(const CommonChanges& c)
{
    if (c.id)
        id = *c.id;
    if (c.name)
        name = *c.name;
    if (c.position)
        position = *c.position;
    if (c.width)
        width = *c.width;
    if (c.height)
        height = *c.height;
    if (c.anchorX)
        anchorX = *c.anchorX;
    if (c.anchorY)
        anchorY = *c.anchorY;
    if (c.lockAspectRatio)
        lockAspectRatio = *c.lockAspectRatio;
    if (c.rotation && !hasFixedRotation())
        rotation = *c.rotation;
    if (c.opacity && !hasFixedOpacity())
        opacity = *c.opacity;
    if (c.zIndex)
        zIndex = *c.zIndex;
}

// Position, width and height are required; the rest fall back to defaults. Rotation and opacity
// are set without asking hasFixedRotation or hasFixedOpacity, so kinds that fix them must reset
// them afterwards.
void CanvasObjectData::readCommon(const json::Value& value, std::int64_t defaultZ)
{
    id = optString(value, "id");
    name = optString(value, "name");
    position = requirePoint(value, "position");
    width = requireNumber(value, "width");
    height = requireNumber(value, "height");
    anchorX = optNumber(value, "anchorX", 0.5);
    anchorY = optNumber(value, "anchorY", 0.5);
    lockAspectRatio = optBool(value, "lockAspectRatio", false);
    rotation = optNumber(value, "rotation", 0.0);
    opacity = optNumber(value, "opacity", 1.0);
    zIndex = optTruncatedInt(value, "zIndex", defaultZ);
}

} // namespace vel
