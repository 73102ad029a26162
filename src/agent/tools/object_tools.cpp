#include "agent/tools/object_tools.h"

#include "agent/tools/agent_tool.h"
#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/text_vertical_align.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"

#include <algorithm>
#include <charconv>

namespace vel {

namespace {

using Fields = std::vector<json::Member>;

json::Value optionalText(const std::optional<std::string>& text)
{
    return text ? json::Value(*text) : json::Value();
}

json::Value textArray(const std::vector<std::string>& texts)
{
    json::Array out;
    out.reserve(texts.size());
    for (const std::string& text : texts)
        out.emplace_back(text);
    return json::Value::array(std::move(out));
}

json::Value integerArray(const std::vector<std::int64_t>& numbers)
{
    json::Array out;
    out.reserve(numbers.size());
    for (const std::int64_t n : numbers)
        out.emplace_back(static_cast<long long>(n));
    return json::Value::array(std::move(out));
}

template <class List>
std::optional<std::size_t> firstWithId(const List& list, const std::string& id)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] && list[i]->id == id)
            return i;
    return std::nullopt;
}

std::optional<std::int64_t> integerId(const std::string& id)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (error != std::errc() || end != id.data() + id.size() || id.empty())
        return std::nullopt;
    return value;
}

std::string_view canvasObjectKindForModel(CanvasObjectKind kind)
{
    switch (kind) {
    case CanvasObjectKind::text: return "textLabel";
    case CanvasObjectKind::box: return "decoratedBox";
    case CanvasObjectKind::image: return "image";
    case CanvasObjectKind::renderTarget: return "renderTarget";
    case CanvasObjectKind::prefabInstance: return "prefabInstance";
    }
    return "canvasObject";
}

std::string_view segmentKindName(const BaseSegment& segment)
{
    return segment.isArc() ? "arc" : segment.isBiarc() ? "biarc" : "straight";
}

Fields stationProperties(const StationData& s)
{
    return {{"id", s.id},
            {"x", s.position.x},
            {"y", s.position.y},
            {"name", s.name},
            {"title", s.title},
            {"subtitle", s.subtitle},
            {"titleFollowsName", s.titleFollowsName},
            {"lineIds", integerArray(s.lineIds)},
            {"state", stationStateName(s.stationState)},
            {"labelAngle", s.labelAngle},
            {"labelRotation", s.labelRotation},
            {"labelAnchorX", s.labelAnchor.x},
            {"labelAnchorY", s.labelAnchor.y},
            {"zIndex", static_cast<long long>(s.zIndex)}};
}

Fields prefabInstanceProperties(const PrefabInstanceObjectData& o)
{
    Fields fields{{"id", o.id},
                  {"name", o.name},
                  {"prefabId", o.prefabId},
                  {"x", o.position.x},
                  {"y", o.position.y},
                  {"anchorX", o.anchorX},
                  {"anchorY", o.anchorY},
                  {"width", o.width},
                  {"height", o.height},
                  {"paramValues", o.paramValuesJson},
                  {"zIndex", static_cast<long long>(o.zIndex)},
                  {"exposeChildren", o.exposeChildren},
                  {"generatedChildIds", textArray(o.generatedChildIds)}};
    if (o.errorMessage)
        fields.push_back({"errorMessage", *o.errorMessage});
    return fields;
}

Fields canvasObjectProperties(const CanvasObjectData& o)
{
    Fields fields{{"id", o.id},
                  {"name", o.name},
                  {"x", o.position.x},
                  {"y", o.position.y},
                  {"width", o.width},
                  {"height", o.height},
                  {"anchorX", o.anchorX},
                  {"anchorY", o.anchorY},
                  {"lockAspectRatio", o.lockAspectRatio},
                  {"rotation", o.rotation},
                  {"opacity", o.opacity},
                  {"zIndex", static_cast<long long>(o.zIndex)}};
    switch (o.kind()) {
    case CanvasObjectKind::text: {
        const auto& t = static_cast<const TextLabelObjectData&>(o);
        fields.insert(fields.end(), {{"text", t.text},
                                     {"fontFamily", t.fontFamily},
                                     {"fontSize", t.fontSize},
                                     {"color", colorToHex(t.color)},
                                     {"textAlign", textAlignName(t.textAlign)},
                                     {"verticalAlign", textVerticalAlignName(t.verticalAlign)},
                                     {"labelPadding", t.labelPadding},
                                     {"paddingLeft", t.padding.left},
                                     {"paddingTop", t.padding.top},
                                     {"paddingRight", t.padding.right},
                                     {"paddingBottom", t.padding.bottom}});
        break;
    }
    case CanvasObjectKind::box: {
        const auto& b = static_cast<const DecoratedBoxObjectData&>(o);
        fields.insert(fields.end(), {{"fillColor", colorToHex(b.fillColor)},
                                     {"borderColor", colorToHex(b.borderColor)},
                                     {"borderWidth", b.borderWidth},
                                     {"cornerRadius", b.cornerRadius}});
        break;
    }
    case CanvasObjectKind::image: {
        const auto& i = static_cast<const ReferenceImageObjectData&>(o);
        fields.insert(fields.end(), {{"format", i.format}, {"renderGridOver", i.renderGridOver}});
        break;
    }
    case CanvasObjectKind::renderTarget:
    case CanvasObjectKind::prefabInstance:
        break;
    }
    return fields;
}

Fields propertiesOf(const AgentToolContext& context, const LocatedObject& located)
{
    const MapDataProvider& map = context.mapData;
    const GeometryProvider& geometry = context.geometry;
    Fields fields;
    const auto kind = [&](std::string_view name) { fields.push_back({"kind", name}); };
    const auto append = [&](Fields more) { std::move(more.begin(), more.end(), std::back_inserter(fields)); };
    switch (located.kind) {
    case LocatedKind::station: {
        const StationData& s = *map.stations[located.index];
        kind("station");
        append(stationProperties(s));
        fields.push_back({"parentId", optionalText(map.parentOfStation(s.id))});
        fields.push_back({"visible", !geometry.hiddenStationIds.contains(s.id)});
        break;
    }
    case LocatedKind::segment: {
        const BaseSegment& g = *map.segments[located.index];
        kind(segmentKindName(g));
        for (const json::Member& member : g.toJson().members())
            fields.push_back(member);
        fields.push_back({"parentId", optionalText(map.parentOfSegment(g.id()))});
        fields.push_back({"visible", !geometry.hiddenSegmentIds.contains(g.id())});
        break;
    }
    case LocatedKind::line: {
        const MetroLine& l = *map.metroLines[located.index];
        kind("line");
        append({{"id", std::to_string(l.id)},
                {"name", l.name},
                {"color", colorToHex(l.color)},
                {"style", lineStyleName(l.style)},
                {"width", l.width},
                {"padding", l.padding}});
        break;
    }
    case LocatedKind::script: {
        const ScriptData& s = *map.scripts[located.index];
        const long long lines = s.source.empty() ? 0 : 1 + std::count(s.source.begin(), s.source.end(), '\n');
        kind("script");
        append({{"id", s.id},
                {"name", s.name},
                {"totalLines", lines},
                {"parentId", optionalText(map.parentOfScript(s.id))},
                {"note", "A script's source isn't returned here - call read_script (numbered lines, pages with "
                         "offset/limit) instead."}});
        break;
    }
    case LocatedKind::collection: {
        const CollectionData& c = *map.collections[located.index];
        kind("collection");
        append({{"id", c.id},
                {"name", c.name},
                {"parentId", optionalText(map.parentOfCollection(c.id))},
                {"visible", !geometry.hiddenCollectionIds.contains(c.id)}});
        break;
    }
    case LocatedKind::prefab: {
        const PrefabData& p = *map.prefabs[located.index];
        kind("prefab");
        append({{"id", p.id},
                {"name", p.name},
                {"masterCollectionId", p.masterCollectionId},
                {"scriptId", optionalText(p.scriptId)},
                {"visible", !geometry.hiddenCollectionIds.contains(p.masterCollectionId)}});
        break;
    }
    case LocatedKind::prefabInstance: {
        const auto& i = static_cast<const PrefabInstanceObjectData&>(*map.canvasObjects[located.index]);
        kind("prefabInstance");
        append(prefabInstanceProperties(i));
        fields.push_back({"visible", !geometry.hiddenImageIds.contains(i.id)});
        break;
    }
    case LocatedKind::canvasObject: {
        const CanvasObjectData& o = *map.canvasObjects[located.index];
        kind(canvasObjectKindForModel(o.kind()));
        append(canvasObjectProperties(o));
        fields.push_back({"parentId", optionalText(map.parentOfImage(o.id))});
        fields.push_back({"visible", !geometry.hiddenImageIds.contains(o.id)});
        break;
    }
    }
    return fields;
}

} // namespace

std::string_view locatedKindName(LocatedKind kind)
{
    switch (kind) {
    case LocatedKind::station: return "station";
    case LocatedKind::segment: return "segment";
    case LocatedKind::script: return "script";
    case LocatedKind::collection: return "collection";
    case LocatedKind::prefab: return "prefab";
    case LocatedKind::prefabInstance: return "prefabInstance";
    case LocatedKind::canvasObject: return "canvasObject";
    case LocatedKind::line: return "line";
    }
    return "";
}

std::optional<LocatedObject> locateObject(const MapDataProvider& map, const std::string& id)
{
    // Stations, segments and canvas objects through their id indexes; scripts, collections and prefabs
    // are a handful per map.
    if (const auto index = map.stationIndexById(id))
        return LocatedObject{LocatedKind::station, *index};
    if (const std::vector<std::size_t> positions = map.segmentLookup().withId(id); !positions.empty())
        return LocatedObject{LocatedKind::segment, positions.front()};
    if (const auto index = firstWithId(map.scripts, id))
        return LocatedObject{LocatedKind::script, *index};
    if (const auto index = firstWithId(map.collections, id))
        return LocatedObject{LocatedKind::collection, *index};
    if (const auto index = firstWithId(map.prefabs, id))
        return LocatedObject{LocatedKind::prefab, *index};
    if (const std::vector<std::size_t> positions = map.canvasObjectPositionsById(id); !positions.empty()) {
        // Instances are looked for before the other canvas objects.
        const auto instance = std::find_if(positions.begin(), positions.end(), [&](std::size_t i) {
            return map.canvasObjects[i]->kind() == CanvasObjectKind::prefabInstance;
        });
        if (instance != positions.end())
            return LocatedObject{LocatedKind::prefabInstance, *instance};
        return LocatedObject{LocatedKind::canvasObject, positions.front()};
    }
    if (const auto number = integerId(id))
        for (std::size_t i = 0; i < map.metroLines.size(); ++i)
            if (map.metroLines[i] && map.metroLines[i]->id == *number)
                return LocatedObject{LocatedKind::line, i};
    return std::nullopt;
}

json::Value GetPropertiesTool::schema() const
{
    return json::Value::object(
        {{"name", "get_properties"},
         {"description",
          "Read every property of one object by id - station, segment, line, script, collection, prefab, prefab "
          "instance, or canvas object (image/textLabel/decoratedBox). Same field names create_object/set_properties "
          "use for that kind, so the result can be fed straight back into set_properties. One exception: a "
          "script's source is NOT returned here (you get its name/parentId/line count), read_script serves that."},
         {"parameters",
          json::Value::object({{"type", "object"},
                               {"properties", json::Value::object({{"id", json::Value::object({{"type", "string"}})}})},
                               {"required", json::Value::array({"id"})}})}});
}

UiFuture<AgentToolResult> GetPropertiesTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::optional<std::string> id = textArg(arguments, "id");
    if (!id)
        return UiFuture<AgentToolResult>::ready({errResult("id required"), std::nullopt});
    const std::optional<LocatedObject> located = locateObject(context.mapData, *id);
    if (!located)
        return UiFuture<AgentToolResult>::ready({errResult("no object with id " + *id), std::nullopt});
    return UiFuture<AgentToolResult>::ready({okResult(propertiesOf(context, *located)), std::nullopt});
}

} // namespace vel
