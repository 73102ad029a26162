/*
 * Turns station records into JSON and back, and makes changed copies of them. One reader serves
 * both the ordinary and the flat JSON value, and one description of the layout, describeJson,
 * serves matching, counting and building. The built JSON is kept in the record's memo, which
 * fromJson can fill at once when the input already has the exact layout. A key added to the reader
 * therefore needs its place in describeJson and in copyWith as well.
 */
#include "models/station_data.h"

#include "json/flat_value.h"
#include "models/functions/geometry.h"
#include "models/json_fields.h"
#include "models/json_layout.h"

namespace vel {

// One stretch above the threshold is enough; a value of exactly 0.01 or a negative one does not
// count.
bool StationData::isStretched() const
{
    return stretchForward > kStationStretchThreshold || stretchBackward > kStationStretchThreshold
        || stretchTanForward > kStationStretchThreshold || stretchTanBackward > kStationStretchThreshold;
}

namespace {

// Defaults given here repeat the member initialisers in the header, so the two must change
// together.
template <class V>
std::shared_ptr<StationData> readStation(const V& value)
{
    requireObject(value, "station");
    auto s = std::make_shared<StationData>();
    // In the order describeJson writes the keys, so that each lookup finds its key where the last one ended.
    s->id = optString(value, "id");
    s->nodeId = optString(value, "nodeId");
    s->position = requirePoint(value, "position");
    s->name = optString(value, "name");
    // Records from before titles existed: the label shows the name. The member found is read as it is, as a
    // second lookup of the same key would miss the place the last one ended and walk the members.
    const V* title = findField(value, "title");
    const bool titled = title != nullptr;
    // Without a title key, a station named "A" gets the title "A" and follows its name, whatever
    // titleFollowsName says in the input.
    s->title = titled ? memberString(title, "title") : s->name;
    s->subtitle = optString(value, "subtitle");
    s->titleFollowsName = titled ? optBool(value, "titleFollowsName", true) : true;
    s->lineIds = optIntList(value, "lineIds");
    s->labelAngle = optNumber(value, "labelAngle", 90.0);
    s->labelRotation = optNumber(value, "labelRotation", 0.0);
    if (const V* anchor = presentField(value, "labelAnchor"))
        s->labelAnchor = pointFromJson(*anchor, "\"labelAnchor\"");
    if (const V* state = presentField(value, "stationState")) {
        if (!state->isString())
            throw json::TypeError("\"stationState\" must be a string");
        // An unknown state name is an error; it does not fall back to normal, which is only the
        // result of a missing state.
        const auto parsed = stationStateFromName(state->asString());
        if (!parsed)
            throw json::TypeError("unknown station state \"" + std::string(state->asString()) + "\"");
        s->stationState = *parsed;
    }
    s->zIndex = optTruncatedInt(value, "zIndex", 0);
    s->stretchForward = optNumber(value, "stretchForward", 0.0);
    s->stretchBackward = optNumber(value, "stretchBackward", 0.0);
    s->stretchTanForward = optNumber(value, "stretchTanForward", 0.0);
    s->stretchTanBackward = optNumber(value, "stretchTanBackward", 0.0);
    s->stretchAngle = optNumberOrNone(value, "stretchAngle");
    s->excludedLineIds = optIntList(value, "excludedLineIds");
    return s;
}

} // namespace

StationDataPtr StationData::fromJson(const json::Value& value)
{
    // The record stays mutable here until its memo is seeded; callers get it as const.
    std::shared_ptr<StationData> s = readStation(value);
    // The matcher takes the place of a writer: describeJson reports what it would write and the
    // matcher compares that with the input. Input that leaves out a default, such as labelAngle,
    // fails the match, and its JSON is built on demand.
    JsonLayoutMatcher matcher(value);
    s->describeJson(matcher);
    if (matcher.matches())
        s->jsonMemo.seed(value);
    return s;
}

StationDataPtr StationData::fromJson(const json::FlatValue& value) { return readStation(value); }

// Runs once per sink, and the counting and building passes must report the same members, so
// nothing here may depend on the sink. The order of calls is the order of keys.
template <class Sink>
void StationData::describeJson(Sink& sink) const
{
    sink.string("id", id);
    sink.string("nodeId", nodeId);
    sink.point("position", position);
    sink.string("name", name);
    sink.string("title", title);
    sink.string("subtitle", subtitle);
    sink.boolean("titleFollowsName", titleFollowsName);
    sink.intList("lineIds", lineIds);
    sink.number("labelAngle", labelAngle);
    sink.number("labelRotation", labelRotation);
    sink.point("labelAnchor", labelAnchor);
    sink.string("stationState", stationStateName(stationState));
    // Left out when 0, since reading a missing key gives 0 again.
    if (zIndex != 0)
        sink.integer("zIndex", zIndex);
    const auto stretch = [&sink](const char* key, double v) {
        // A stretch of 0.005 is not written and so reads back as 0.
        if (v > kStationStretchThreshold)
            sink.number(key, v);
    };
    stretch("stretchForward", stretchForward);
    stretch("stretchBackward", stretchBackward);
    stretch("stretchTanForward", stretchTanForward);
    stretch("stretchTanBackward", stretchTanBackward);
    if (stretchAngle)
        sink.number("stretchAngle", *stretchAngle);
    if (!excludedLineIds.empty())
        sink.intList("excludedLineIds", excludedLineIds);
}

const json::Value& StationData::toJson() const
{
    return jsonMemo.get([this] {
        // The first pass only counts, so that the builder knows its size before the second pass
        // fills it.
        JsonLayoutCounter counter;
        describeJson(counter);
        JsonLayoutBuilder builder(counter.count);
        describeJson(builder);
        return builder.build();
    });
}

StationDataPtr StationData::copyWith(const Changes& c) const
{
    auto s = std::make_shared<StationData>(*this);
    // An empty optional leaves the copied value alone. A given but empty value is still a change:
    // an empty lineIds list clears the ids.
    const auto apply = [](auto& field, const auto& change) {
        if (change)
            field = *change;
    };
    apply(s->id, c.id);
    apply(s->nodeId, c.nodeId);
    apply(s->position, c.position);
    apply(s->name, c.name);
    apply(s->title, c.title);
    apply(s->subtitle, c.subtitle);
    apply(s->titleFollowsName, c.titleFollowsName);
    apply(s->lineIds, c.lineIds);
    apply(s->labelAngle, c.labelAngle);
    apply(s->labelRotation, c.labelRotation);
    apply(s->labelAnchor, c.labelAnchor);
    apply(s->stationState, c.stationState);
    apply(s->zIndex, c.zIndex);
    apply(s->stretchForward, c.stretchForward);
    apply(s->stretchBackward, c.stretchBackward);
    apply(s->stretchTanForward, c.stretchTanForward);
    apply(s->stretchTanBackward, c.stretchTanBackward);
    if (c.stretchAngle)
        s->stretchAngle = c.stretchAngle;
    apply(s->excludedLineIds, c.excludedLineIds);
    return s;
}

} // namespace vel
