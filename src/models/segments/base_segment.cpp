#include "models/segments/base_segment.h"

#include "models/functions/arc_geometry_resolver.h"

#include <cmath>

namespace vel {

namespace {

json::Value pointJson(const Point& p)
{
    return json::Value::objectWithUniqueKeys({{"dx", p.x}, {"dy", p.y}});
}

[[noreturn]] void fail(std::string message)
{
    throw json::TypeError("Segment: " + message);
}

// Null reads as absent, as for every optional key of the record.
const json::Value* optionalKey(const json::Value& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    return value && !value->isNull() ? value : nullptr;
}

double readNumber(const json::Value& object, std::string_view key, std::string_view owner)
{
    const json::Value* value = object.find(key);
    if (!value || !value->isNumber())
        fail(std::string(owner) + " needs a number \"" + std::string(key) + "\"");
    return value->asDouble();
}

Point readPoint(const json::Value& value, std::string_view key)
{
    return {readNumber(value, "dx", key), readNumber(value, "dy", key)};
}

Point readRequiredPoint(const json::Value& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    if (!value || !value->isObject())
        fail("\"" + std::string(key) + "\" must be an object");
    return readPoint(*value, key);
}

std::int64_t readRequiredInt(const json::Value& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    if (!value || !value->isInt())
        fail("\"" + std::string(key) + "\" must be an integer");
    return value->asInt();
}

std::string readOptionalText(const json::Value& object, std::string_view key)
{
    const json::Value* value = optionalKey(object, key);
    if (!value)
        return {};
    if (!value->isString())
        fail("\"" + std::string(key) + "\" must be text");
    return value->asString();
}

std::optional<bool> readOptionalBool(const json::Value& object, std::string_view key)
{
    const json::Value* value = optionalKey(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isBool())
        fail("\"" + std::string(key) + "\" must be true or false");
    return value->asBool();
}

CapStyle readCap(const json::Value& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    return value && value->isString() ? capStyleFromName(value->asString()) : CapStyle::round;
}

// A tangent key counts only when it holds an object.
std::optional<Point> readTangent(const json::Value& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    if (!value || !value->isObject())
        return std::nullopt;
    return readPoint(*value, key);
}

} // namespace

Point unitChord(const Point& start, const Point& end)
{
    const Point d = end - start;
    const double length = d.distance();
    if (!(length > 0))
        return {1, 0};
    return d / length;
}

const ArcSegment* BaseSegment::asArc() const
{
    return isArc() ? static_cast<const ArcSegment*>(this) : nullptr;
}

const BiarcSegment* BaseSegment::asBiarc() const
{
    return isBiarc() ? static_cast<const BiarcSegment*>(this) : nullptr;
}

const json::Value& BaseSegment::toJson() const
{
    std::call_once(jsonOnce_, [this] {
        const SegmentFields& f = fields_;
        json::ObjectBuilder b;
        b.add("id", f.id);
        if (!f.name.empty())
            b.add("name", f.name);
        b.add("start", pointJson(f.start));
        b.add("end", pointJson(f.end));
        b.add("zIndex", f.zIndex);
        b.add("lineId", f.lineId);
        if (!f.zLevelPadding)
            b.add("zLevelPadding", false);
        b.add("entryTangent", pointJson(f.entryTangent));
        b.add("exitTangent", pointJson(f.exitTangent));
        if (f.startCap == CapStyle::flat)
            b.add("startCap", std::string(capStyleName(f.startCap)));
        if (f.endCap == CapStyle::flat)
            b.add("endCap", std::string(capStyleName(f.endCap)));
        appendOwnJson(b);
        json_ = b.build();
    });
    return json_;
}

SegmentPtr BaseSegment::fromJson(const json::Value& value)
{
    if (!value.isObject())
        fail("a segment must be an object");

    SegmentFields f;
    f.id = readOptionalText(value, "id");
    f.name = readOptionalText(value, "name");
    f.start = readRequiredPoint(value, "start");
    f.end = readRequiredPoint(value, "end");
    f.zIndex = readRequiredInt(value, "zIndex");
    f.lineId = readRequiredInt(value, "lineId");
    f.zLevelPadding = readOptionalBool(value, "zLevelPadding").value_or(true);
    f.startCap = readCap(value, "startCap");
    f.endCap = readCap(value, "endCap");

    const bool isArc = readOptionalBool(value, "isArc").value_or(false);
    const bool isBiarc = readOptionalBool(value, "isBiarc").value_or(false);
    const SegmentKind kind = isArc                                   ? SegmentKind::arc
                             : isBiarc || value.contains("pm") ? SegmentKind::biarc
                                                                     : SegmentKind::straight;

    std::optional<Point> entry = readTangent(value, "entryTangent");
    std::optional<Point> exit = readTangent(value, "exitTangent");
    if (kind == SegmentKind::biarc) {
        // Older biarc records keep their tangents under "t0" and "t1".
        if (!entry)
            entry = readTangent(value, "t0");
        if (!exit)
            exit = readTangent(value, "t1");
    }
    const Point chord = unitChord(f.start, f.end);
    f.entryTangent = entry.value_or(chord);
    f.exitTangent = exit.value_or(chord);

    switch (kind) {
    case SegmentKind::straight:
        return std::make_shared<const StraightSegment>(std::move(f));
    case SegmentKind::biarc:
        return std::make_shared<const BiarcSegment>(std::move(f));
    case SegmentKind::arc:
        break;
    }

    const json::Value* center = value.find("center");
    const json::Value* radius = optionalKey(value, "radius");
    if (center && center->isObject() && radius) {
        if (!radius->isNumber())
            fail("\"radius\" must be a number");
        const Point c = readPoint(*center, "center");
        return std::make_shared<const ArcSegment>(std::move(f), c, radius->asDouble());
    }
    // No stored circle: rebuild it from the end points and tangents.
    const std::optional<ArcFit> fit = resolveTwoTangentArc(f.start, f.entryTangent, f.end, f.exitTangent);
    const Point c = fit ? fit->center : f.start;
    const double r = fit ? fit->radius : 1.0;
    return std::make_shared<const ArcSegment>(std::move(f), c, r);
}

bool operator==(const BaseSegment& a, const BaseSegment& b)
{
    if (&a == &b)
        return true;
    if (a.kind_ != b.kind_ || !(a.fields_ == b.fields_))
        return false;
    if (const ArcSegment* arcA = a.asArc()) {
        const ArcSegment* arcB = b.asArc();
        return arcA->center() == arcB->center() && arcA->radius() == arcB->radius();
    }
    return true;
}

bool sameSegment(const SegmentPtr& a, const SegmentPtr& b)
{
    if (!a || !b)
        return a == b;
    return *a == *b;
}

namespace {

SegmentFields applyChanges(const SegmentFields& from, const SegmentChanges& c)
{
    SegmentFields f = from;
    if (c.id)
        f.id = *c.id;
    if (c.name)
        f.name = *c.name;
    if (c.start)
        f.start = *c.start;
    if (c.end)
        f.end = *c.end;
    if (c.zIndex)
        f.zIndex = *c.zIndex;
    if (c.lineId)
        f.lineId = *c.lineId;
    if (c.zLevelPadding)
        f.zLevelPadding = *c.zLevelPadding;
    if (c.startCap)
        f.startCap = *c.startCap;
    if (c.endCap)
        f.endCap = *c.endCap;
    return f;
}

} // namespace

SegmentPtr StraightSegment::copyWith(const SegmentChanges& changes) const
{
    return std::make_shared<const StraightSegment>(applyChanges(fields(), changes));
}

std::shared_ptr<const StraightSegment> StraightSegment::copyWith(const SegmentChanges& changes,
                                                                 std::optional<Point> entryTangent,
                                                                 std::optional<Point> exitTangent) const
{
    SegmentFields f = applyChanges(fields(), changes);
    if (entryTangent)
        f.entryTangent = *entryTangent;
    if (exitTangent)
        f.exitTangent = *exitTangent;
    return std::make_shared<const StraightSegment>(std::move(f));
}

void StraightSegment::appendOwnJson(json::ObjectBuilder&) const {}

SegmentPtr ArcSegment::copyWith(const SegmentChanges& changes) const
{
    return copyWith(changes, std::nullopt);
}

std::shared_ptr<const ArcSegment> ArcSegment::copyWith(const SegmentChanges& changes,
                                                       std::optional<Point> center) const
{
    return std::make_shared<const ArcSegment>(applyChanges(fields(), changes), center.value_or(center_), radius_);
}

void ArcSegment::appendOwnJson(json::ObjectBuilder& builder) const
{
    builder.add("isArc", true);
    builder.add("center", pointJson(center_));
    builder.add("radius", radius_);
}

SegmentPtr BiarcSegment::copyWith(const SegmentChanges& changes) const
{
    return std::make_shared<const BiarcSegment>(applyChanges(fields(), changes));
}

void BiarcSegment::appendOwnJson(json::ObjectBuilder& builder) const
{
    builder.add("isBiarc", true);
}

} // namespace vel
