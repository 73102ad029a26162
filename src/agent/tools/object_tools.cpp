/*
 * Finds a map object by its id, reads its properties as JSON, creates new objects from a flat bag
 * of fields and changes existing ones. locateObject turns an id into a kind and a position in the
 * map list of that kind; propertiesOf and the set functions index that list directly, so it must
 * not change between the two. The create and set functions read their fields before calling
 * executeKind, so a field that is refused throws while the map is still untouched. The edits
 * themselves happen in the lambda passed to that call, which groups the steps of one tool call
 * into one command.
 */
#include "agent/tools/object_tools.h"

#include "agent/tools/agent_tool.h"
#include "core/id.h"
#include "history/command_engine.h"
#include "json/write.h"
#include "models/functions/geometry.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/text_vertical_align.h"
#include "provider/geometry_state.h"
#include "provider/selection_state.h"
#include "provider/map_data_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vel {

namespace {

using Fields = std::vector<json::Member>;

// An absent text is written as a JSON null and not left out, so a root object shows "parentId":
// null, the same value set_properties takes to move something to the root.
json::Value optionalText(const std::optional<std::string>& text)
{
    return text ? json::Value(*text) : json::Value();
}

// A linear search that skips empty entries. It serves the lists whose elements have a public id
// field: scripts, collections and prefabs.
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

// The position and the label anchor are flattened into separate numbers, under the names that
// createStation and setStation read.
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
    // Present only when the instance has an error, so the absence of the key means that none is
    // recorded.
    if (o.errorMessage)
        fields.push_back({"errorMessage", *o.errorMessage});
    return fields;
}

// Writes the fields shared by canvas objects first and then those of the kind. Each static_cast
// below is sound only because kind() has just selected that case, so a cast must stay under its
// own label.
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
    // These kinds add nothing to the common fields. Objects that locateObject reports as prefab
    // instances are described by prefabInstanceProperties instead.
    case CanvasObjectKind::renderTarget:
    case CanvasObjectKind::prefabInstance:
        break;
    }
    return fields;
}

// Expects a position fresh from locateObject, which has already matched an entry there, so the
// lists are dereferenced without a null test. The "kind" field is added first in each case and
// leads the answer after "ok".
Fields propertiesOf(const AgentToolContext& context, const LocatedObject& located)
{
    const MapDataProvider& map = context.mapData;
    const GeometryProvider& geometry = context.geometry;
    Fields fields;
    const auto kind = [&](std::string_view name) { fields.push_back({"kind", name}); };
    // Takes its list by value and moves the members out of it, so the temporaries passed below are
    // not copied again.
    const auto append = [&](Fields more) { std::move(more.begin(), more.end(), std::back_inserter(fields)); };
    switch (located.kind) {
    case LocatedKind::station: {
        const StationData& s = *map.stations[located.index];
        kind("station");
        append(stationProperties(s));
        fields.push_back({"parentId", optionalText(map.parentOfStation(s.id))});
        // Only hidden ids are stored, so visibility is the absence of the id from the hidden set.
        fields.push_back({"visible", !geometry.hiddenStationIds.contains(s.id)});
        break;
    }
    case LocatedKind::segment: {
        const BaseSegment& g = *map.segments[located.index];
        kind(segmentKindName(g));
        // A segment supplies its own fields through toJson, so their names come from there and not
        // from this function.
        for (const json::Member& member : g.toJson().members())
            fields.push_back(member);
        fields.push_back({"parentId", optionalText(map.parentOfSegment(g.id()))});
        fields.push_back({"visible", !geometry.hiddenSegmentIds.contains(g.id())});
        break;
    }
    case LocatedKind::line: {
        const MetroLine& l = *map.metroLines[located.index];
        kind("line");
        // Line ids are integers but go out as text, because the id argument of the tools is a
        // string; locateObject turns it back into a number.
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
        // Counts one more than the newlines, except that an empty source has 0 lines: "a\nb" has
        // 2, and so has "a\n", where the empty rest after the last newline counts.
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
        // A prefab has no hidden entry of its own: its visibility is that of its master
        // collection, which is also what setPrefab toggles.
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
        // Prefab instances share the hidden set of the other canvas objects.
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
    if (const auto index = map.settledStationIndexById(id))
        return LocatedObject{LocatedKind::station, *index};
    if (const std::vector<std::size_t> positions = map.settledSegmentLookup().withId(id); !positions.empty())
        return LocatedObject{LocatedKind::segment, positions.front()};
    if (const auto index = firstWithId(map.scripts, id))
        return LocatedObject{LocatedKind::script, *index};
    if (const auto index = firstWithId(map.collections, id))
        return LocatedObject{LocatedKind::collection, *index};
    if (const auto index = firstWithId(map.prefabs, id))
        return LocatedObject{LocatedKind::prefab, *index};
    if (const std::vector<std::size_t> positions = map.settledCanvasObjectPositionsById(id); !positions.empty()) {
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
    return toolSchema("get_properties",
                      "Read every property of one object by id - station, segment, line, script, collection, prefab, "
                      "prefab instance, or canvas object (image/textLabel/decoratedBox). Same field names "
                      "create_object/set_properties use for that kind, so the result can be fed straight back into "
                      "set_properties. One exception: a script's source is NOT returned here (you get its "
                      "name/parentId/line count), read_script serves that.",
                      {{"id", schemaType("string")}}, {"id"});
}

UiFuture<AgentToolResult> GetPropertiesTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::optional<std::string> id = textArg(arguments, "id");
    if (!id)
        return readyResult(errResult("id required"));
    const std::optional<LocatedObject> located = locateObject(context.mapData, *id);
    if (!located)
        return readyResult(errResult("no object with id " + *id));
    // Reading changes nothing, so unlike the other tools here this one runs no command.
    return readyResult(okResult(propertiesOf(context, *located)));
}

// ---- Creating and changing objects

namespace {

// 65,536 bytes, measured on the text that json::write produces, not on the text the model sent.
constexpr std::size_t kMaxParamValuesBytes = 64 * 1024;
// Counts nested arrays and objects, the outermost included, as depthOf does.
constexpr int kMaxParamValuesDepth = 16;

// Feeds both the enum in the schema and the list in the error for an unknown kind. The chain of
// comparisons in CreateObjectTool::run is separate and must be kept in step by hand. Images and
// render targets are not in the list, so they can be changed by id but not created here.
const char* const kKinds[] = {"station", "segment", "line", "script", "collection", "prefab", "prefabInstance",
                              "textLabel", "decoratedBox"};

// A value that is not a text, or a name that is not known, reads as not given, so the alignment
// keeps its present or default value and no error is raised.
std::optional<TextAlign> parseTextAlign(const json::Value& value)
{
    return value.isString() ? textAlignFromName(value.asString()) : std::nullopt;
}

std::optional<TextVerticalAlign> parseVerticalAlign(const json::Value& value)
{
    return value.isString() ? textVerticalAlignFromName(value.asString()) : std::nullopt;
}

// A key whose presence counts: none when absent, an empty inner value for null.
std::optional<std::optional<std::string>> nullableTextArg(const json::Value& props, std::string_view field)
{
    const json::Value* value = props.find(field);
    if (!value)
        return std::nullopt;
    // The inner optional has to be spelled out. Returning std::nullopt here would mean that the
    // key is absent, and a null parentId would then leave the object where it is instead of moving
    // it to the root.
    if (value->isNull())
        return std::optional<std::string>();
    return std::optional<std::string>(textArg(props, field));
}

// Counts the levels of arrays and objects: a plain value is 0, {} is 1 and {"a": [1]} is 2. The
// limit shrinks by one per level and ends the recursion below zero, so the stack use stays bounded
// however deep the value goes.
int depthOf(const json::Value& value, int limit)
{
    if (limit < 0)
        return 0;
    int deepest = 0;
    if (value.isArray())
        for (const json::Value& item : value.asArray())
            deepest = std::max(deepest, depthOf(item, limit - 1));
    else if (value.isObject())
        for (const json::Member& member : value.members())
            deepest = std::max(deepest, depthOf(member.value, limit - 1));
    else
        return 0;
    return deepest + 1;
}

// The instance's parameter values: an object of bounded size and nesting.
std::optional<json::Value> paramValuesArg(const json::Value& props)
{
    std::optional<json::Value> values = objectArg(props, "paramValues");
    if (!values)
        return values;
    // The limit passed is one above the maximum, so a value that is cut off still measures as too
    // deep. With 16 allowed the walk starts at 17 and counts at most 18 levels: a nest of 17 gives
    // 17, a nest of 100 gives 18, and both are refused.
    if (depthOf(*values, kMaxParamValuesDepth + 1) > kMaxParamValuesDepth)
        throw AgentArgumentError("paramValues: nested too deeply");
    if (json::write(*values).size() > kMaxParamValuesBytes)
        throw AgentArgumentError("paramValues: too large");
    return values;
}

// Rounds to the nearest multiple of 10, halves away from zero: 14 gives 10, 15 gives 20 and -15
// gives -20.
double snappedToGrid(double value)
{
    return std::round(value / 10) * 10;
}

// ---- create_object

UiFuture<AgentToolResult> createStation(AgentToolContext& c, const json::Value& p)
{
    // The fields are read before the test for x and y, so a field of the wrong type is reported
    // ahead of a missing coordinate.
    const auto x = numberArg(p, "x"), y = numberArg(p, "y");
    const auto name = textArg(p, "name"), title = textArg(p, "title"), subtitle = textArg(p, "subtitle");
    std::vector<std::int64_t> lineIds = intList(p["lineIds"], "lineIds");
    const auto state = parseStationState(p["state"]);
    const auto labelAngle = numberArg(p, "labelAngle"), labelRotation = numberArg(p, "labelRotation");
    const auto anchorX = numberArg(p, "labelAnchorX"), anchorY = numberArg(p, "labelAnchorY");
    if (!x || !y)
        return readyResult(errResult("x and y required"));
    // Snapped before the segments are looked up, so the lines are those passing through the place
    // where the station will stand and not through the point that was asked for.
    const Point at(snappedToGrid(*x), snappedToGrid(*y));
    for (const SegmentPtr& segment : segmentsAt(c.mapData, at))
        lineIds.push_back(segment->lineId());
    std::sort(lineIds.begin(), lineIds.end());
    lineIds.erase(std::unique(lineIds.begin(), lineIds.end()), lineIds.end());

    auto station = std::make_shared<StationData>();
    station->id = generateId("station");
    station->position = at;
    station->name = name ? *name : c.mapData.nextDefaultStationName();
    station->title = title.value_or(std::string());
    // Any title that is given, even an empty one, stops the title from following the name.
    station->titleFollowsName = !title;
    station->subtitle = subtitle.value_or(std::string());
    station->lineIds = lineIds;
    // A readable state wins. Otherwise the number of distinct lines decides: two segments of the
    // same line leave one id and a normal station, two different lines make an interchange.
    station->stationState = state ? *state : lineIds.size() >= 2 ? StationState::interchange : StationState::normal;
    station->labelAngle = labelAngle.value_or(90.0);
    station->labelRotation = labelRotation.value_or(0.0);
    station->labelAnchor = Point(anchorX.value_or(0.0), anchorY.value_or(0.5));
    c.commands.executeKind(CommandKind::addStation, [&] { c.mapData.addStation(station, c.selection); });
    // The reply lists the resulting lines and state, since both may go beyond what the call asked
    // for.
    return readyResult(okResult({{"id", station->id}, {"lines", integerArray(lineIds)}, {"state", stationStateName(station->stationState)}}));
}

UiFuture<AgentToolResult> createSegment(AgentToolContext& c, const json::Value& p)
{
    const auto fromX = numberArg(p, "fromX"), fromY = numberArg(p, "fromY");
    const auto toX = numberArg(p, "toX"), toY = numberArg(p, "toY");
    const auto lineId = integerArg(p, "lineId");
    // Compared with a JSON true instead of being read through flagArg, so a value of another type
    // does not throw here.
    const bool arc = p["arc"] == json::Value(true);
    if (!fromX || !fromY || !toX || !toY)
        return readyResult(errResult("fromX, fromY, toX, toY required"));
    const Point from(*fromX, *fromY), to(*toX, *toY);
    // Remembered because addLineSegment takes no line argument: the segment goes onto whichever
    // line is active.
    const std::int64_t active = c.mapData.activeLineId;
    std::string id;
    c.commands.executeKind(CommandKind::addSegmentPath, [&] {
        // The requested line is made active just for the one call and the former one is put back
        // afterwards. Without that, creating a segment would change the line the user is drawing
        // with. When the requested line is already the active one, there is nothing to put back.
        if (lineId)
            c.mapData.setActiveLineId(*lineId);
        id = c.mapData.addLineSegment(from, to, arc);
        if (lineId && *lineId != active)
            c.mapData.setActiveLineId(active);
    });
    // The reply rounds the end points for reading, while the segment was created from the
    // coordinates as given.
    std::vector<json::Member> fields{{"id", id}, {"from", roundedPoint(from)}, {"to", roundedPoint(to)}};
    // No arc follows from two end points alone: the editor rounds corners where straights of a line meet.
    if (arc)
        fields.push_back({"note", "arc=true is not supported: a straight segment was created; lay straights and the "
                                  "editor rounds corners where same-line straights meet"});
    return readyResult(okResult(std::move(fields)));
}

std::int64_t nextLineId(const MapDataProvider& map)
{
    std::optional<std::int64_t> highest;
    for (const MetroLinePtr& line : map.metroLines)
        if (line && (!highest || line->id > *highest))
            highest = line->id;
    return highest ? *highest + 1 : 0;
}

UiFuture<AgentToolResult> createLine(AgentToolContext& c, const json::Value& p)
{
    const auto name = textArg(p, "name");
    const auto color = parseAgentHexColor(p["color"]);
    const auto style = parseLineStyle(p["style"]);
    const auto width = numberArg(p, "width");
    auto line = std::make_shared<MetroLine>();
    line->id = nextLineId(c.mapData);
    line->name = name ? *name : "Line " + std::to_string(line->id + 1);
    // A colour that cannot be read, like one that is missing, gives this default without an error.
    // The same holds for the style on the next line.
    line->color = color.value_or(Color(0xFF3A78D4u));
    line->style = style.value_or(LineStyle::single);
    line->width = width.value_or(10.0);
    // Not taken from the properties at creation; set_properties can change it later.
    line->padding = 5.0;
    c.commands.executeKind(CommandKind::updateMetroLine, [&] { c.mapData.addMetroLine(line); });
    return readyResult(okResult({{"id", std::to_string(line->id)}}));
}

UiFuture<AgentToolResult> createScript(AgentToolContext& c, const json::Value& p)
{
    const auto source = textArg(p, "source"), name = textArg(p, "name"), parentId = textArg(p, "parentId");
    // Filled inside the lambda and read after executeKind, so this code depends on the command
    // having run by the time the call returns. The collection and prefab functions below rely on
    // the same order.
    std::string id;
    c.commands.executeKind(CommandKind::updateHierarchy, [&] {
        id = c.mapData.addScript(parentId, source.value_or(std::string()));
        // Renaming needs the id that addScript has just returned, so it comes second, yet it stays
        // within the same command. Without a name the script keeps the one addScript gave it.
        if (name)
            c.mapData.renameScript(id, *name);
    });
    return readyResult(okResult({{"id", id}}));
}

UiFuture<AgentToolResult> createCollection(AgentToolContext& c, const json::Value& p)
{
    const auto name = textArg(p, "name"), parentId = textArg(p, "parentId");
    std::string id;
    c.commands.executeKind(CommandKind::updateHierarchy, [&] {
        // The parent is handed on as an optional, so a call without parentId reaches addCollection
        // with no parent given.
        id = c.mapData.addCollection(parentId);
        if (name)
            c.mapData.renameCollection(id, *name);
    });
    return readyResult(okResult({{"id", id}}));
}

UiFuture<AgentToolResult> createPrefab(AgentToolContext& c, const json::Value& p)
{
    const auto master = textArg(p, "masterCollectionId"), scriptId = textArg(p, "scriptId"), name = textArg(p, "name");
    if (!master)
        return readyResult(errResult("masterCollectionId required - an existing collection to promote into a prefab"));
    // Tested outside the command, so an unknown collection ends in an error that repeats the id,
    // and nothing is run.
    if (!c.mapData.collectionExists(*master))
        return readyResult(errResult("no collection with id " + *master));
    std::string id;
    c.commands.executeKind(CommandKind::updateHierarchy, [&] {
        id = c.mapData.addPrefab(*master, scriptId);
        if (name)
            c.mapData.renamePrefab(id, *name);
    });
    return readyResult(okResult({{"id", id}}));
}

UiFuture<AgentToolResult> createPrefabInstance(AgentToolContext& c, const json::Value& p)
{
    const auto prefabId = textArg(p, "prefabId");
    const auto x = numberArg(p, "x"), y = numberArg(p, "y");
    const auto width = numberArg(p, "width"), height = numberArg(p, "height");
    const auto anchorX = numberArg(p, "anchorX"), anchorY = numberArg(p, "anchorY");
    std::optional<SizeF> size;
    // One side is enough to make a size, and the other is then taken as 100: a width of 240 alone
    // gives 240 by 100. With neither side the size stays empty and the choice is left to
    // addPrefabInstance.
    if (width || height)
        size = SizeF{width.value_or(100.0), height.value_or(100.0)};
    std::string id;
    c.commands.executeKind(CommandKind::updateHierarchy, [&] {
        // No field is required for an instance. A missing coordinate counts as 0, so giving only y
        // = 50 places it at (0, 50).
        id = c.mapData.addPrefabInstance(prefabId.value_or(std::string()), Point(x.value_or(0.0), y.value_or(0.0)), size,
                                         anchorX, anchorY);
    });
    return readyResult(okResult({{"id", id}}));
}

// What both text labels and decorated boxes take.
struct CommonObjectArgs {
    // Optional throughout, so that "not given" stays distinct from a value such as 0 or false; an
    // edit depends on this to leave the other properties alone.
    std::optional<double> x, y, width, height, anchorX, anchorY, rotation, opacity;
    std::optional<std::int64_t> zIndex;
    std::optional<std::string> name;
    std::optional<bool> lockAspectRatio;

    // The reading happens in the initialisers, so a refused field throws before the object exists
    // and a finished one holds only values that passed the readers.
    explicit CommonObjectArgs(const json::Value& p)
        : x(numberArg(p, "x")), y(numberArg(p, "y")), width(numberArg(p, "width")), height(numberArg(p, "height")),
          anchorX(numberArg(p, "anchorX")), anchorY(numberArg(p, "anchorY")), rotation(numberArg(p, "rotation")),
          opacity(numberArg(p, "opacity")), zIndex(integerArg(p, "zIndex")), name(textArg(p, "name")),
          lockAspectRatio(flagArg(p, "lockAspectRatio"))
    {
    }
    CanvasObjectData::CommonChanges changes() const
    {
        CanvasObjectData::CommonChanges out;
        // A position needs both coordinates. With x alone it stays unset, so an existing object
        // does not move.
        if (x && y)
            out.position = Point(*x, *y);
        out.width = width;
        out.height = height;
        out.anchorX = anchorX;
        out.anchorY = anchorY;
        out.rotation = rotation;
        out.opacity = opacity;
        out.zIndex = zIndex;
        out.name = name;
        out.lockAspectRatio = lockAspectRatio;
        return out;
    }
};

// With no padding field the result is empty and the padding stays as it is. Otherwise the missing
// sides come from current: with left 4, top 2, right 4 and bottom 2, a paddingLeft of 10 gives 10,
// 2, 4, 2.
std::optional<EdgeInsets> paddingArgs(const json::Value& p, const EdgeInsets& current)
{
    const auto left = numberArg(p, "paddingLeft"), top = numberArg(p, "paddingTop");
    const auto right = numberArg(p, "paddingRight"), bottom = numberArg(p, "paddingBottom");
    if (!left && !top && !right && !bottom)
        return std::nullopt;
    return EdgeInsets{left.value_or(current.left), top.value_or(current.top), right.value_or(current.right),
                      bottom.value_or(current.bottom)};
}

struct TextLabelArgs {
    std::optional<std::string> text, fontFamily;
    std::optional<double> fontSize;
    std::optional<Color> color;
    std::optional<TextAlign> textAlign;
    std::optional<TextVerticalAlign> verticalAlign;
    std::optional<bool> labelPadding;

    // The colour and the two alignments are parsed leniently and read as not given when unusable,
    // while the other fields throw on a wrong type.
    explicit TextLabelArgs(const json::Value& p)
        : text(textArg(p, "text")), fontFamily(textArg(p, "fontFamily")), fontSize(numberArg(p, "fontSize")),
          color(parseAgentHexColor(p["color"])), textAlign(parseTextAlign(p["textAlign"])),
          verticalAlign(parseVerticalAlign(p["verticalAlign"])), labelPadding(flagArg(p, "labelPadding"))
    {
    }
    TextLabelObjectData::Changes changes(CanvasObjectData::CommonChanges common, std::optional<EdgeInsets> padding) const
    {
        // Filled by position, so the order has to match what Changes expects. Swapping neighbours
        // of the same type, such as text and fontFamily, would still compile.
        return {common, text, fontFamily, fontSize, color, textAlign, verticalAlign, labelPadding, padding};
    }
};

struct BoxArgs {
    std::optional<Color> fillColor, borderColor;
    std::optional<double> borderWidth, cornerRadius;

    explicit BoxArgs(const json::Value& p)
        : fillColor(parseAgentHexColor(p["fillColor"])), borderColor(parseAgentHexColor(p["borderColor"])),
          borderWidth(numberArg(p, "borderWidth")), cornerRadius(numberArg(p, "cornerRadius"))
    {
    }
    DecoratedBoxObjectData::Changes changes(CanvasObjectData::CommonChanges common) const
    {
        // Also filled by position: the two colours share a type, and so do the two numbers, so the
        // compiler would not notice a swap.
        return {common, fillColor, borderColor, borderWidth, cornerRadius};
    }
};

// Builds the new object by laying the given fields over a default one. Boxes and labels share the
// common fields, the id, the default size and the command; the flag selects the rest.
UiFuture<AgentToolResult> createCanvasObject(AgentToolContext& c, const json::Value& p, bool box)
{
    const CommonObjectArgs common(p);
    const auto parentId = textArg(p, "parentId");
    CanvasObjectPtr object;
    CanvasObjectData::CommonChanges changes = common.changes();
    changes.id = generateId(box ? "box" : "txt");
    // The name, width and height are set even when not given, so they do not depend on what the
    // default object holds. A box starts at 160 by 80 and a label at 160 by 40.
    changes.name = common.name.value_or(std::string());
    changes.width = common.width.value_or(160.0);
    changes.height = common.height.value_or(box ? 80.0 : 40.0);
    if (box) {
        // Read before the coordinates are tested, so a wrong type in a box field is reported
        // first; the label branch keeps the same order.
        const BoxArgs own(p);
        if (!common.x || !common.y)
            return readyResult(errResult("x and y required"));
        object = DecoratedBoxObjectData().copyWith(own.changes(changes));
    } else {
        const TextLabelArgs own(p);
        const auto padding = paddingArgs(p, EdgeInsets{});
        if (!common.x || !common.y)
            return readyResult(errResult("x and y required"));
        TextLabelObjectData label;
        // The base text, which shows when the call gives none.
        label.text = "Label";
        object = label.copyWith(own.changes(changes, padding));
    }
    // Adding comes before reparenting, because reparentImage finds the object by its id. Both
    // belong to one command.
    c.commands.executeKind(CommandKind::addCanvasObject, [&] {
        c.mapData.addCanvasObject(object);
        if (parentId)
            c.mapData.reparentImage(object->id, parentId);
    });
    return readyResult(okResult({{"id", object->id}}));
}

// ---- set_properties

// Shows or hides by toggling membership, only when the state differs.
void applyVisible(std::optional<bool> visible, bool hidden, const std::function<void()>& toggle)
{
    // The geometry state is changed by toggling, so the wish must be compared with the present
    // state first. "visible" equal to "hidden" means that the two disagree: true on a hidden
    // object toggles, true on a shown one does nothing, and false on a shown one toggles.
    if (visible && *visible == hidden)
        toggle();
}

UiFuture<AgentToolResult> okId(const std::string& id)
{
    return readyResult(okResult({{"id", id}}));
}

UiFuture<AgentToolResult> setStation(AgentToolContext& c, std::size_t index, const json::Value& p)
{
    const StationData& s = *c.mapData.stations[index];
    // Copied, because the command replaces the station at this position and the id is still needed
    // for the later steps and the reply.
    const std::string id = s.id;
    const auto x = numberArg(p, "x"), y = numberArg(p, "y");
    StationData::Changes ch;
    // One coordinate alone does not move the station. Unlike in createStation the point is taken
    // as given, without snapping.
    if (x && y) {
        ch.position = Point(*x, *y);
        // A moved station is named by its new node, as every other move names it.
        ch.nodeId = nodeIdForOffset(*ch.position);
    }
    ch.name = textArg(p, "name");
    ch.title = textArg(p, "title");
    ch.subtitle = textArg(p, "subtitle");
    ch.titleFollowsName = flagArg(p, "titleFollowsName");
    // A new title without the flag stops the title from following the name, as in createStation. A
    // flag that is given wins over this.
    if (!ch.titleFollowsName && ch.title)
        ch.titleFollowsName = false;
    // The key must be present, because intList turns a missing list into an empty one and an edit
    // of the name alone would then clear the lines. A given list replaces the old one and is not
    // joined with the lines at the point.
    if (p.contains("lineIds"))
        ch.lineIds = intList(p["lineIds"], "lineIds");
    ch.stationState = parseStationState(p["state"]);
    ch.labelAngle = numberArg(p, "labelAngle");
    ch.labelRotation = numberArg(p, "labelRotation");
    const auto anchorX = numberArg(p, "labelAnchorX"), anchorY = numberArg(p, "labelAnchorY");
    // The half that is not given keeps its value: with an anchor of (0, 0.5), a labelAnchorX of 1
    // gives (1, 0.5).
    if (p.contains("labelAnchorX") || p.contains("labelAnchorY"))
        ch.labelAnchor = Point(anchorX.value_or(s.labelAnchor.x), anchorY.value_or(s.labelAnchor.y));
    const auto visible = flagArg(p, "visible");
    const auto parent = nullableTextArg(p, "parentId");
    const StationDataPtr updated = s.copyWith(ch);
    c.commands.executeKind(CommandKind::updateStation, [&] {
        // The position is used first, while it is still the one locateObject found; visibility and
        // parent then go by id.
        c.mapData.updateStationAt(std::int64_t(index), updated);
        applyVisible(visible, c.geometry.hiddenStationIds.contains(id), [&] { c.geometry.toggleStationVisibility(id); });
        if (parent)
            c.mapData.reparentStation(id, *parent);
    });
    return okId(id);
}

UiFuture<AgentToolResult> setSegment(AgentToolContext& c, std::size_t index, const json::Value& p)
{
    // Holds a shared pointer of its own, so the old segment stays alive while the command puts
    // another in its place.
    const SegmentPtr segment = c.mapData.segments[index];
    const std::string id = segment->id();
    SegmentChanges ch;
    ch.lineId = integerArg(p, "lineId");
    ch.zLevelPadding = flagArg(p, "zLevelPadding");
    ch.name = textArg(p, "name");
    const auto zIndex = integerArg(p, "zIndex");
    const auto visible = flagArg(p, "visible");
    const auto parent = nullableTextArg(p, "parentId");
    // Tests whether the fields were given, so a zLevelPadding of false counts as a change. When
    // none of the three is given, no copy is made and the segment is not replaced, for example
    // when a call only hides it.
    const bool changed = ch.lineId || ch.zLevelPadding || ch.name;
    const SegmentPtr updated = changed ? segment->copyWith(ch) : nullptr;
    c.commands.executeKind(CommandKind::updateSegmentGeometry, [&] {
        if (updated)
            c.mapData.updateSegmentAt(std::int64_t(index), updated);
        // The z-index is not among the changes copied above: it goes through the map by id, after
        // the segment has been replaced.
        if (zIndex)
            c.mapData.setZIndexForIds({id}, *zIndex);
        applyVisible(visible, c.geometry.hiddenSegmentIds.contains(id), [&] { c.geometry.toggleSegmentVisibility(id); });
        if (parent)
            c.mapData.reparentSegment(id, *parent);
    });
    return okId(id);
}

UiFuture<AgentToolResult> setLine(AgentToolContext& c, std::size_t index, const json::Value& p)
{
    const MetroLinePtr line = c.mapData.metroLines[index];
    MetroLine::Changes ch;
    ch.name = textArg(p, "name");
    // A colour or style that cannot be read counts as not given, so the line keeps the one it has.
    ch.color = parseAgentHexColor(p["color"]);
    ch.style = parseLineStyle(p["style"]);
    ch.width = numberArg(p, "width");
    ch.padding = numberArg(p, "padding");
    const MetroLinePtr updated = line->copyWith(ch);
    c.commands.executeKind(CommandKind::updateMetroLine, [&] { c.mapData.updateMetroLine(updated); });
    // The old line is still held here, and its id also fits the updated one, since the id is not
    // among the changes.
    return okId(std::to_string(line->id));
}

UiFuture<AgentToolResult> setScript(AgentToolContext& c, std::size_t index, const json::Value& p)
{
    // The mere presence of the key refuses the whole call, even when its value is null, so a name
    // or parent sent along with it is not applied either.
    if (p.contains("source"))
        return readyResult(errResult("A script's source can't be set through this tool - use edit_script (exact string "
                                "replacement), or write_script if you genuinely are replacing the whole thing. "
                                "Everything else about a script (name, parentId) still works here."));
    const std::string id = c.mapData.scripts[index]->id;
    const auto name = textArg(p, "name");
    const auto parent = nullableTextArg(p, "parentId");
    c.commands.executeKind(CommandKind::updateHierarchy, [&] {
        if (name)
            c.mapData.renameScript(id, *name);
        // Two levels of optional: the outer one says whether parentId was sent, and the inner one
        // is the new parent, empty for the root.
        if (parent)
            c.mapData.reparentScript(id, *parent);
    });
    return okId(id);
}

UiFuture<AgentToolResult> setCollection(AgentToolContext& c, std::size_t index, const json::Value& p)
{
    // A copy, since the id is used after the rename and after the command has ended.
    const std::string id = c.mapData.collections[index]->id;
    const auto name = textArg(p, "name");
    const auto parent = nullableTextArg(p, "parentId");
    const auto visible = flagArg(p, "visible");
    c.commands.executeKind(CommandKind::updateHierarchy, [&] {
        if (name)
            c.mapData.renameCollection(id, *name);
        if (parent)
            c.mapData.reparentCollection(id, *parent);
        applyVisible(visible, c.geometry.hiddenCollectionIds.contains(id), [&] { c.geometry.toggleCollectionVisibility(id); });
    });
    return okId(id);
}

UiFuture<AgentToolResult> setPrefab(AgentToolContext& c, std::size_t index, const json::Value& p)
{
    const PrefabData& prefab = *c.mapData.prefabs[index];
    // Both ids are copied out, so nothing below goes through the reference once the command begins
    // to change the prefab.
    const std::string id = prefab.id, master = prefab.masterCollectionId;
    const auto name = textArg(p, "name");
    // A missing scriptId leaves the script alone, while a null one reaches setPrefabScript as
    // empty and detaches it.
    const auto scriptId = nullableTextArg(p, "scriptId");
    const auto visible = flagArg(p, "visible");
    c.commands.executeKind(CommandKind::updateHierarchy, [&] {
        if (name)
            c.mapData.renamePrefab(id, *name);
        // Attaching or detaching generates every instance again.
        if (scriptId)
            c.mapData.setPrefabScript(id, *scriptId);
        applyVisible(visible, c.geometry.hiddenCollectionIds.contains(master), [&] { c.geometry.toggleCollectionVisibility(master); });
    });
    return okId(id);
}

UiFuture<AgentToolResult> setPrefabInstance(AgentToolContext& c, std::size_t index, const json::Value& p)
{
    // The cast holds because locateObject reports this kind only after checking kind() on the
    // object at that position.
    const auto& instance = static_cast<const PrefabInstanceObjectData&>(*c.mapData.canvasObjects[index]);
    // Copied before the edits. From here on the instance is addressed by id, so neither the
    // reference nor the position is needed once the command starts.
    const std::string id = instance.id;
    const auto name = textArg(p, "name"), prefabId = textArg(p, "prefabId");
    const auto x = numberArg(p, "x"), y = numberArg(p, "y");
    const auto width = numberArg(p, "width"), height = numberArg(p, "height");
    const auto anchorX = numberArg(p, "anchorX"), anchorY = numberArg(p, "anchorY");
    const auto zIndex = integerArg(p, "zIndex");
    const auto expose = flagArg(p, "exposeChildren");
    const auto params = paramValuesArg(p);
    const auto visible = flagArg(p, "visible");
    c.commands.executeKind(CommandKind::updateHierarchy, [&] {
        MapDataProvider& map = c.mapData;
        if (name)
            map.renamePrefabInstance(id, *name);
        if (prefabId)
            map.setPrefabInstancePrefabId(id, *prefabId);
        // A move needs both coordinates and a resize needs both sides. A width alone is ignored
        // here, whereas createPrefabInstance would complete it with 100.
        const bool moved = x && y;
        if (moved)
            map.movePrefabInstance(id, Point(*x, *y));
        const bool resized = width && height;
        if (resized)
            map.resizePrefabInstance(id, SizeF{*width, *height});
        if (anchorX || anchorY) {
            // Fetched again inside the command, after the steps above may have changed the
            // instance, to fill in the anchor half that was not given.
            const auto current = map.instanceById(id);
            map.setPrefabInstanceAnchor(id, anchorX.value_or(current->anchorX), anchorY.value_or(current->anchorY));
            // Placed after the move, the resize and the new anchor, so one regeneration sees all
            // three. The other branch does the same when the anchor is untouched, which means this
            // function asks for at most one however many of them changed.
            map.regeneratePrefabInstance(id);
        } else if (moved || resized) {
            map.regeneratePrefabInstance(id);
        }
        if (zIndex)
            map.setPrefabInstanceZIndex(id, *zIndex);
        if (expose)
            map.setPrefabInstanceExposeChildren(id, *expose);
        if (params)
            map.setPrefabInstanceParamValues(id, *params);
        applyVisible(visible, c.geometry.hiddenImageIds.contains(id), [&] { c.geometry.toggleImageVisibility(id); });
    });
    return okId(id);
}

UiFuture<AgentToolResult> setCanvasObject(AgentToolContext& c, std::size_t index, const json::Value& p)
{
    // The shared pointer keeps the old object alive, which the label reference below and the copy
    // made from it depend on.
    const CanvasObjectPtr object = c.mapData.canvasObjects[index];
    const std::string id = object->id;
    const CommonObjectArgs common(p);
    CanvasObjectData::CommonChanges changes = common.changes();
    CanvasObjectPtr updated;
    switch (object->kind()) {
    case CanvasObjectKind::text: {
        const auto& label = static_cast<const TextLabelObjectData&>(*object);
        const TextLabelArgs own(p);
        // Passes the label's present padding, so sides that are not given keep their values;
        // createCanvasObject passes empty insets instead.
        updated = label.copyWith(own.changes(changes, paddingArgs(p, label.padding)));
        break;
    }
    case CanvasObjectKind::box: {
        const BoxArgs own(p);
        updated = static_cast<const DecoratedBoxObjectData&>(*object).copyWith(own.changes(changes));
        break;
    }
    // Images take the common fields alone; anything else in the properties is not looked at.
    case CanvasObjectKind::image:
        updated = object->copyWithCommon(changes);
        break;
    // A rotation in the call is dropped without an error. SetPropertiesTool sends prefab instances
    // to setPrefabInstance, so the second label mainly completes the switch.
    case CanvasObjectKind::renderTarget:
    case CanvasObjectKind::prefabInstance:
        // No rotation here.
        changes.rotation.reset();
        updated = object->copyWithCommon(changes);
        break;
    }
    const auto visible = flagArg(p, "visible");
    const auto parent = nullableTextArg(p, "parentId");
    c.commands.executeKind(CommandKind::updateCanvasObject, [&] {
        // Replaced by position first; the steps after it go by id.
        c.mapData.updateCanvasObjectAt(std::int64_t(index), updated);
        applyVisible(visible, c.geometry.hiddenImageIds.contains(id), [&] { c.geometry.toggleImageVisibility(id); });
        if (parent)
            c.mapData.reparentImage(id, *parent);
    });
    return okId(id);
}

} // namespace

json::Value CreateObjectTool::schema() const
{
    json::Array kinds;
    // Taken from the same table as the error text in run, so the two cannot list different kinds.
    for (const char* kind : kKinds)
        kinds.emplace_back(kind);
    // "properties" is declared below as a bare object, so within this schema the fields, their
    // defaults and the required ones are described in this text alone. It has to be edited
    // together with the create functions: a changed default size or a new field would otherwise go
    // unmentioned.
    const char* const description =
        "Create a new object of any kind and add it to the map. 'properties' is a flat bag - only the fields for the "
        "chosen kind matter. Returns the new id.\n"
        "\n"
        "station: x,y (required), name, title, subtitle, lineIds ([int]), state "
        "(normal/interchange/stepFreeTrain/stepFreePlatform), labelAngle, labelRotation, labelAnchorX, labelAnchorY. "
        "Snaps to grid, auto-attaches to lines through the point, auto-becomes an interchange at 2+ lines unless state "
        "is forced.\n"
        "segment: fromX,fromY,toX,toY (required), lineId (defaults to active line), arc (bool). Keep it axis-aligned "
        "or 45 degrees where possible.\n"
        "line: name, color (hex like #D1495B), style (single/doubleTrack/road/dashed), width.\n"
        "script: name, source (Lua), parentId. Once the script exists, changes go through edit_script (write_script "
        "only for a genuine full rewrite).\n"
        "collection: name, parentId (nest under another collection).\n"
        "prefab: masterCollectionId (required - an existing collection to promote into a reusable prefab), scriptId "
        "(optional), name. By default an instance stamps a copy of the master's contents, and any {{token}} in the "
        "master's text surfaces as an editable property on each instance. Attach a scriptId instead to make the "
        "prefab procedural - the script generates the content per instance and the master is ignored.\n"
        "prefabInstance: prefabId, x, y, and optionally width/height/anchorX/anchorY - places one instance and "
        "generates its content immediately. Pass the size if you know it: the script sees it on that first "
        "generation rather than laying itself out against the 100x100 default.\n"
        "textLabel / decoratedBox: x,y (required), width, height, name, anchorX, anchorY, rotation, opacity, zIndex, "
        "lockAspectRatio, parentId. textLabel also: text, fontFamily, fontSize, color (hex), textAlign "
        "(left/right/center/justify), verticalAlign (top/center/bottom), labelPadding (white halo stroke behind the "
        "glyphs - a bool, not spacing), paddingLeft/paddingTop/paddingRight/paddingBottom (inset the text inside "
        "width/height - shrinks the wrap width and the vertical-align box, doesn't touch width/height itself, each "
        "defaults to 0). text supports inline micro-markdown: **bold**, *italic*, __underline__, ~~strikethrough~~, "
        "[#hex]colored[/], [w700]explicit weight[/] (1-1000) - all nestable. fontFamily takes either a built-in name "
        "(Inter, Roboto, Montserrat, Work Sans, Rubik, Space Grotesk, Geist) or a custom font's id (not its name) - "
        "see read_hierarchy's customFonts list for what's been imported into this map. decoratedBox also: fillColor, "
        "borderColor (hex), borderWidth, cornerRadius.";
    return toolSchema("create_object", description,
                      {{"kind", json::Value::object({{"type", "string"}, {"enum", json::Value::array(std::move(kinds))}})},
                       {"properties", schemaType("object")}},
                      {"kind", "properties"});
}

UiFuture<AgentToolResult> CreateObjectTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::optional<std::string> kind = textArg(arguments, "kind");
    // Missing properties become an empty object, so the function for the kind can name the fields
    // it needs, such as "x and y required" for a station.
    const json::Value properties = objectArg(arguments, "properties").value_or(json::Value::object({}));
    if (!kind)
        return readyResult(errResult("kind required"));
    // Kinds are matched by their exact text, case included, so "Station" ends up in the error
    // below.
    if (*kind == "station")
        return createStation(context, properties);
    if (*kind == "segment")
        return createSegment(context, properties);
    if (*kind == "line")
        return createLine(context, properties);
    if (*kind == "script")
        return createScript(context, properties);
    if (*kind == "collection")
        return createCollection(context, properties);
    if (*kind == "prefab")
        return createPrefab(context, properties);
    if (*kind == "prefabInstance")
        return createPrefabInstance(context, properties);
    if (*kind == "textLabel")
        return createCanvasObject(context, properties, false);
    if (*kind == "decoratedBox")
        return createCanvasObject(context, properties, true);
    std::string list;
    // The separator is added before every name but the first, giving "unknown kind 'bus' - want
    // one of [station, segment, ...]".
    for (const char* name : kKinds)
        list += (list.empty() ? "" : ", ") + std::string(name);
    return readyResult(errResult("unknown kind '" + *kind + "' - want one of [" + list + "]"));
}

json::Value SetPropertiesTool::schema() const
{
    return toolSchema("set_properties",
                      "Edit an existing object's properties by id - same field names get_properties/create_object use "
                      "for that kind. Partial: only pass what's changing, everything else is left alone. Passing "
                      "parentId moves the object into a different collection (null = move to root); passing visible "
                      "shows/hides it without deleting it. A script's source is the one field this tool won't take - "
                      "that's edit_script's job.",
                      {{"id", schemaType("string")}, {"properties", schemaType("object")}}, {"id", "properties"});
}

UiFuture<AgentToolResult> SetPropertiesTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::optional<std::string> id = textArg(arguments, "id");
    // With no properties the set functions receive an empty object, in which each field reads as
    // not given.
    const json::Value properties = objectArg(arguments, "properties").value_or(json::Value::object({}));
    if (!id)
        return readyResult(errResult("id required"));
    const std::optional<LocatedObject> located = locateObject(context.mapData, *id);
    if (!located)
        return readyResult(errResult("no object with id " + *id));
    // The kind decides which map list the position belongs to, so the two must be passed on
    // together; the same number in another list would be a different object.
    switch (located->kind) {
    case LocatedKind::station: return setStation(context, located->index, properties);
    case LocatedKind::segment: return setSegment(context, located->index, properties);
    case LocatedKind::line: return setLine(context, located->index, properties);
    case LocatedKind::script: return setScript(context, located->index, properties);
    case LocatedKind::collection: return setCollection(context, located->index, properties);
    case LocatedKind::prefab: return setPrefab(context, located->index, properties);
    case LocatedKind::prefabInstance: return setPrefabInstance(context, located->index, properties);
    case LocatedKind::canvasObject: return setCanvasObject(context, located->index, properties);
    }
    return readyResult(errResult("no object with id " + *id));
}

} // namespace vel
