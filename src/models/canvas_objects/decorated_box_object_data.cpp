/*
 * Reads, writes, copies and compares the box kind, adding two colours, a border width and a corner
 * radius to the common fields. Each operation lets the base class handle the common part and then
 * deals with these four, so a new field has to be added to all of them.
 */
#include "models/canvas_objects/decorated_box_object_data.h"

#include "models/json_fields.h"

namespace vel {

std::shared_ptr<const DecoratedBoxObjectData> DecoratedBoxObjectData::fromJson(const json::Value& value)
{
    requireObject(value, "box");
    auto o = std::make_shared<DecoratedBoxObjectData>();
    o->readCommon(value, 0);
    // The fallbacks equal the member initialisers in the header, so a box read without these keys
    // looks like a default-constructed one. Change both places together.
    o->fillColor = optTruncatedColor(value, "fillColor", kDefaultBoxFillColor);
    o->borderColor = optTruncatedColor(value, "borderColor", kDefaultBoxBorderColor);
    o->borderWidth = optNumber(value, "borderWidth", 2.0);
    o->cornerRadius = optNumber(value, "cornerRadius", 8.0);
    return o;
}

void DecoratedBoxObjectData::writeOwnKeys(std::vector<json::Member>& m) const
{
    m.push_back({"fillColor", colorToJson(fillColor)});
    m.push_back({"borderColor", colorToJson(borderColor)});
    m.push_back({"borderWidth", borderWidth});
    m.push_back({"cornerRadius", cornerRadius});
}

// The copy stays mutable only inside this function; callers get a pointer to const, and this
// object is untouched.
std::shared_ptr<const DecoratedBoxObjectData> DecoratedBoxObjectData::copyWith(const Changes& c) const
{
    auto o = copyOf(*this, c.common);
    if (c.fillColor)
        o->fillColor = *c.fillColor;
    if (c.borderColor)
        o->borderColor = *c.borderColor;
    if (c.borderWidth)
        o->borderWidth = *c.borderWidth;
    if (c.cornerRadius)
        o->cornerRadius = *c.cornerRadius;
    return o;
}

CanvasObjectPtr DecoratedBoxObjectData::copyWithCommon(const CommonChanges& changes) const
{
    return copyOf(*this, changes);
}

bool DecoratedBoxObjectData::equals(const CanvasObjectData& other) const
{
    if (!commonEquals(other))
        return false;
    // The cast is valid because commonEquals has already found both kinds equal.
    const auto& o = static_cast<const DecoratedBoxObjectData&>(other);
    return fillColor == o.fillColor && borderColor == o.borderColor && borderWidth == o.borderWidth
        && cornerRadius == o.cornerRadius;
}

} // namespace vel
