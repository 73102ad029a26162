/*
 * Reads, writes, copies and compares render targets, which add an optional aspect-ratio preset id
 * to the common fields and keep their rotation at 0.
 */
#include "models/canvas_objects/render_target_object_data.h"

#include "models/json_fields.h"

namespace vel {

std::shared_ptr<const RenderTargetObjectData> RenderTargetObjectData::fromJson(const json::Value& value)
{
    requireObject(value, "render target");
    auto o = std::make_shared<RenderTargetObjectData>();
    o->readCommon(value, 0);
    // Overrides the rotation readCommon has just stored, so it has to come after that call.
    o->rotation = 0.0;
    o->aspectRatioPresetId = optStringOrNone(value, "aspectRatioPresetId");
    return o;
}

void RenderTargetObjectData::writeOwnKeys(std::vector<json::Member>& m) const
{
    // The key is written even without a preset, with a default-constructed json::Value in place of
    // the id.
    m.push_back({"aspectRatioPresetId", aspectRatioPresetId ? json::Value(*aspectRatioPresetId) : json::Value()});
}

std::shared_ptr<const RenderTargetObjectData> RenderTargetObjectData::copyWith(const Changes& c) const
{
    auto o = copyOf(*this, c.common);
    // An empty id in the changes means keep, so dropping the preset takes a separate flag.
    if (c.clearAspectRatioPreset)
        o->aspectRatioPresetId.reset();
    else if (c.aspectRatioPresetId)
        o->aspectRatioPresetId = c.aspectRatioPresetId;
    return o;
}

CanvasObjectPtr RenderTargetObjectData::copyWithCommon(const CommonChanges& changes) const
{
    return copyOf(*this, changes);
}

bool RenderTargetObjectData::equals(const CanvasObjectData& other) const
{
    return commonEquals(other)
        && aspectRatioPresetId == static_cast<const RenderTargetObjectData&>(other).aspectRatioPresetId;
}

} // namespace vel
