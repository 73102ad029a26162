/*
 * Reads, writes, compares and copies the straight, arc and biarc segments. read builds a record
 * from either JSON form, and describeJson is the single account of the written keys: toJson runs
 * it to count and then to build, and fromJson runs it to test whether the incoming value already
 * has that layout. Records are handed out as pointers to const, so edits go through copyWith;
 * fillIdentity is the one exception, and writes in place only while a fresh record has a sole
 * holder and no JSON yet.
 */
#include "models/segments/base_segment.h"

#include "json/flat_value.h"
#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/geometry.h"
#include "models/json_fields.h"
#include "models/json_layout.h"

#include <cmath>

namespace vel {

namespace {

// A tangent key counts only when it holds an object.
template <class V>
std::optional<Point> readTangent(const V& object, std::string_view key)
{
    const V* value = findField(object, key);
    if (!value || !value->isObject())
        return std::nullopt;
    return pointFromJson(*value, key);
}

// A missing key, or one that holds no text, reads as round, the cap describeJson leaves out.
template <class V>
CapStyle readCap(const V& object, std::string_view key)
{
    const V* value = findField(object, key);
    return value && value->isString() ? capStyleFromName(value->asString()) : CapStyle::round;
}

} // namespace

// From (0, 0) to (3, 4) this gives (0.6, 0.8). Ends that coincide, or a length that is NaN, give
// (1, 0) instead of a division by zero.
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

// Runs the same way for each sink, so a key added here reaches counting, building and matching
// together. Values equal to the default that read assumes are left out: an empty name, padding
// that is true, round caps.
template <class Sink>
void BaseSegment::describeJson(Sink& sink) const
{
    const SegmentFields& f = fields_;
    sink.string("id", f.id);
    if (!f.name.empty())
        sink.string("name", f.name);
    sink.point("start", f.start);
    sink.point("end", f.end);
    sink.integer("zIndex", f.zIndex);
    sink.integer("lineId", f.lineId);
    if (!f.zLevelPadding)
        sink.boolean("zLevelPadding", false);
    sink.point("entryTangent", f.entryTangent);
    sink.point("exitTangent", f.exitTangent);
    if (f.startCap == CapStyle::flat)
        sink.string("startCap", capStyleName(f.startCap));
    if (f.endCap == CapStyle::flat)
        sink.string("endCap", capStyleName(f.endCap));
    if (const ArcSegment* arc = asArc()) {
        sink.boolean("isArc", true);
        sink.point("center", arc->center());
        sink.number("radius", arc->radius());
    } else if (isBiarc()) {
        sink.boolean("isBiarc", true);
    }
}

const json::Value& BaseSegment::toJson() const
{
    // The builder is given the counted size up front, so both passes must see the same fields.
    return json_.get([this] {
        JsonLayoutCounter counter;
        describeJson(counter);
        JsonLayoutBuilder builder(counter.count);
        describeJson(builder);
        return builder.build();
    });
}

template <class V>
SegmentPtr BaseSegment::read(const V& value)
{
    requireObject(value, "segment");

    // In the order describeJson writes the keys, so that each lookup finds its key where the last one ended.
    SegmentFields f;
    f.id = optString(value, "id");
    f.name = optString(value, "name");
    f.start = requirePoint(value, "start");
    f.end = requirePoint(value, "end");
    f.zIndex = requireInt(value, "zIndex");
    f.lineId = requireInt(value, "lineId");
    f.zLevelPadding = optBool(value, "zLevelPadding", true);
    std::optional<Point> entry = readTangent(value, "entryTangent");
    std::optional<Point> exit = readTangent(value, "exitTangent");
    f.startCap = readCap(value, "startCap");
    f.endCap = readCap(value, "endCap");

    const bool isArc = optBool(value, "isArc", false);
    const bool isBiarc = optBool(value, "isBiarc", false);
    // isArc wins when both flags are set, and a record without flags is still a biarc if it has a
    // "pm" key.
    const SegmentKind kind = isArc                                   ? SegmentKind::arc
                             : isBiarc || findField(value, "pm") ? SegmentKind::biarc
                                                                     : SegmentKind::straight;
    if (kind == SegmentKind::biarc) {
        // Older biarc records keep their tangents under "t0" and "t1".
        if (!entry)
            entry = readTangent(value, "t0");
        if (!exit)
            exit = readTangent(value, "t1");
    }
    // Stored tangents are the rule: the chord's direction is only worked out for a record without them.
    if (!entry || !exit) {
        const Point chord = unitChord(f.start, f.end);
        f.entryTangent = entry.value_or(chord);
        f.exitTangent = exit.value_or(chord);
    } else {
        f.entryTangent = *entry;
        f.exitTangent = *exit;
    }

    // Not made const, so that fillIdentity may fill it in while nothing else holds it.
    std::shared_ptr<BaseSegment> segment;
    switch (kind) {
    case SegmentKind::straight:
        segment = std::make_shared<StraightSegment>(std::move(f));
        break;
    case SegmentKind::biarc:
        segment = std::make_shared<BiarcSegment>(std::move(f));
        break;
    case SegmentKind::arc: {
        const V* center = findField(value, "center");
        // The radius is looked up only beside a center object; with either one lacking, the circle
        // is rebuilt.
        const std::optional<double> radius = center && center->isObject() ? optNumberOrNone(value, "radius") : std::nullopt;
        if (radius) {
            const Point c = pointFromJson(*center, "\"center\"");
            segment = std::make_shared<ArcSegment>(std::move(f), c, *radius);
        } else {
            // No stored circle: rebuild it from the end points and tangents.
            const std::optional<ArcFit> fit = resolveTwoTangentArc(f.start, f.entryTangent, f.end, f.exitTangent);
            // Worked out before f is moved into the segment below. When no arc fits, the start
            // point and radius 1 stand in, so the record remains an arc.
            const Point c = fit ? fit->center : f.start;
            const double r = fit ? fit->radius : 1.0;
            segment = std::make_shared<ArcSegment>(std::move(f), c, r);
        }
        break;
    }
    }
    // Records made here are non-const objects, while copyWith creates const ones, which must not
    // be written through a const_cast.
    segment->fillable_ = true;
    return segment;
}

SegmentPtr BaseSegment::fromJson(const json::FlatValue& value) { return read(value); }

SegmentPtr BaseSegment::fromJson(const json::Value& value)
{
    SegmentPtr segment = read(value);
    // Keeps the incoming value as the finished JSON only if it matches what toJson would write;
    // otherwise toJson builds its own later.
    JsonLayoutMatcher matcher(value);
    segment->describeJson(matcher);
    if (matcher.matches())
        segment->json_.seed(value);
    return segment;
}

// Sets the id and name on a record just read, without a copy where possible. An argument left
// empty keeps the field. Otherwise the caller's pointer is moved to a new record, and other
// holders keep the old one. The pointer must not be null.
void BaseSegment::fillIdentity(SegmentPtr& segment, std::optional<std::string> id, std::optional<std::string> name)
{
    // Another holder would see a shared const record change, and JSON already built would still
    // carry the old id and name.
    if (segment->fillable_ && segment.use_count() == 1 && !segment->json_.ready()) {
        // Well defined: read() made the record as a non-const object, and nothing else can see it.
        SegmentFields& f = const_cast<BaseSegment&>(*segment).fields_;
        if (id)
            f.id = std::move(*id);
        if (name)
            f.name = std::move(*name);
        return;
    }
    segment = segment->copyWith(SegmentChanges{.id = std::move(id), .name = std::move(name)});
}

bool operator==(const BaseSegment& a, const BaseSegment& b)
{
    if (&a == &b)
        return true;
    if (a.kind_ != b.kind_ || !(a.fields_ == b.fields_))
        return false;
    // The kinds are known to be equal here, so asArc on b cannot return null once a is an arc.
    if (const ArcSegment* arcA = a.asArc()) {
        const ArcSegment* arcB = b.asArc();
        return arcA->center() == arcB->center() && arcA->radius() == arcB->radius();
    }
    return true;
}

bool sameSegment(const SegmentPtr& a, const SegmentPtr& b)
{
    // Two nulls are the same; a null and a record are not.
    if (!a || !b)
        return a == b;
    return *a == *b;
}

namespace {

// Tangents are not touched here: moving start from (0, 0) to (5, 0) leaves entryTangent as it was.
// The longer StraightSegment::copyWith takes new ones.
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

SegmentPtr ArcSegment::copyWith(const SegmentChanges& changes) const
{
    // The explicit nullopt selects the overload with a center, which then keeps the old one.
    return copyWith(changes, std::nullopt);
}

std::shared_ptr<const ArcSegment> ArcSegment::copyWith(const SegmentChanges& changes,
                                                       std::optional<Point> center) const
{
    return std::make_shared<const ArcSegment>(applyChanges(fields(), changes), center.value_or(center_), radius_);
}

SegmentPtr BiarcSegment::copyWith(const SegmentChanges& changes) const
{
    return std::make_shared<const BiarcSegment>(applyChanges(fields(), changes));
}

} // namespace vel
