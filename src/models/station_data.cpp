#include "models/station_data.h"

#include "models/json_fields.h"

namespace vel {

bool StationData::isStretched() const
{
    return stretchForward > kStationStretchThreshold || stretchBackward > kStationStretchThreshold
        || stretchTanForward > kStationStretchThreshold || stretchTanBackward > kStationStretchThreshold;
}

StationDataPtr StationData::fromJson(const json::Value& value)
{
    requireObject(value, "station");
    auto s = std::make_shared<StationData>();
    s->name = optString(value, "name");
    if (value.contains("title")) {
        s->title = optString(value, "title");
        s->titleFollowsName = optBool(value, "titleFollowsName", true);
    } else {
        // Records from before titles existed: the label shows the name.
        s->title = s->name;
        s->titleFollowsName = true;
    }
    s->id = optString(value, "id");
    s->nodeId = optString(value, "nodeId");
    s->subtitle = optString(value, "subtitle");
    s->position = requirePoint(value, "position");
    s->lineIds = optIntList(value, "lineIds");
    s->excludedLineIds = optIntList(value, "excludedLineIds");
    s->labelAngle = optNumber(value, "labelAngle", 90.0);
    s->labelRotation = optNumber(value, "labelRotation", 0.0);
    if (const json::Value* anchor = presentField(value, "labelAnchor"))
        s->labelAnchor = pointFromJson(*anchor, "\"labelAnchor\"");
    if (const json::Value* state = presentField(value, "stationState")) {
        if (!state->isString())
            throw json::TypeError("\"stationState\" must be a string");
        const auto parsed = stationStateFromName(state->asString());
        if (!parsed)
            throw json::TypeError("unknown station state \"" + state->asString() + "\"");
        s->stationState = *parsed;
    }
    s->zIndex = optTruncatedInt(value, "zIndex", 0);
    s->stretchForward = optNumber(value, "stretchForward", 0.0);
    s->stretchBackward = optNumber(value, "stretchBackward", 0.0);
    s->stretchTanForward = optNumber(value, "stretchTanForward", 0.0);
    s->stretchTanBackward = optNumber(value, "stretchTanBackward", 0.0);
    s->stretchAngle = optNumberOrNone(value, "stretchAngle");
    return s;
}

const json::Value& StationData::toJson() const
{
    return jsonMemo.get([this] {
        std::vector<json::Member> m;
        m.reserve(19);
        m.push_back({"id", id});
        m.push_back({"nodeId", nodeId});
        m.push_back({"position", pointToJson(position)});
        m.push_back({"name", name});
        m.push_back({"title", title});
        m.push_back({"subtitle", subtitle});
        m.push_back({"titleFollowsName", titleFollowsName});
        m.push_back({"lineIds", intListToJson(lineIds)});
        m.push_back({"labelAngle", labelAngle});
        m.push_back({"labelRotation", labelRotation});
        m.push_back({"labelAnchor", pointToJson(labelAnchor)});
        m.push_back({"stationState", stationStateName(stationState)});
        if (zIndex != 0)
            m.push_back({"zIndex", zIndex});
        const auto stretch = [&m](const char* key, double v) {
            if (v > kStationStretchThreshold)
                m.push_back({key, v});
        };
        stretch("stretchForward", stretchForward);
        stretch("stretchBackward", stretchBackward);
        stretch("stretchTanForward", stretchTanForward);
        stretch("stretchTanBackward", stretchTanBackward);
        if (stretchAngle)
            m.push_back({"stretchAngle", *stretchAngle});
        if (!excludedLineIds.empty())
            m.push_back({"excludedLineIds", intListToJson(excludedLineIds)});
        return json::Value::objectWithUniqueKeys(std::move(m));
    });
}

StationDataPtr StationData::copyWith(const Changes& c) const
{
    auto s = std::make_shared<StationData>(*this);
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
