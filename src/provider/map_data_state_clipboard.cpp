// The clipboard payload: building it from the selection, and pasting one back into the document.

#include "provider/map_data_state.h"

#include "core/id.h"
#include "json/parse.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/functions/geometry.h"
#include "models/junction_key.h"
#include "provider/geometry_state.h"
#include "provider/selection_state.h"
#include "provider/valid_text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace vel {

namespace {

// Payloads are untrusted text from other programs; real ones nest a handful of levels.
constexpr std::size_t kPayloadMaxDepth = 64;

json::Value pointJson(const Point& p)
{
    return MapDataProvider::offsetToJson(p);
}

// NaN needs its own case because std::clamp compares with <, which is false for NaN, and would
// hand it back unchanged. So 1.7 gives 1, -0.2 gives 0 and NaN gives 0.
double clamp01(double v)
{
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

// Rounds to the nearest whole number, halves away from zero.
double roundHalfAway(double v)
{
    return std::round(v);
}

// Decides which z values count. The overflow check and the later writing loops in pasteTrack both
// use it, so they agree on which entries are skipped.
bool isPayloadInteger(const json::Value& v)
{
    return v.isInt();
}

// A set of distinct points that remembers insertion order. The hash set answers contains, while
// the vector gives a repeatable order for summing, so the anchor does not depend on hashing.
struct PointSet {
    std::vector<Point> ordered;
    std::unordered_set<Point, PointHash> members;
    void add(const Point& p)
    {
        // The insert result tells whether the point is new, which keeps both containers holding
        // the same points.
        if (members.insert(p).second)
            ordered.push_back(p);
    }
    bool contains(const Point& p) const { return members.count(p) != 0; }
};

// What a track copy covers. The positions index the store's own vectors, so a snapshot is valid
// only until segments or stations change. The id lists hold what was selected, which can differ
// from what is copied: a segment reached through a selected node has a position here but no entry
// in segmentIds, and a selected biarc has the reverse.
struct ClipboardSnapshot {
    std::vector<std::size_t> segmentPositions; // indices into segments (non-biarc only), ascending
    std::vector<std::size_t> stationPositions;
    std::vector<std::string> segmentIds;
    std::vector<std::string> stationIds;
    std::vector<std::string> nodeIds;
    PointSet points;
    Point anchor;
};

std::vector<std::string> sortedIds(const IdSet& ids)
{
    std::vector<std::string> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Gathers the selected segments and stations plus those touching a selected node, then averages
// their distinct points into the anchor. Returns nothing when there is neither a segment, a
// station nor a node to copy.
std::optional<ClipboardSnapshot> buildSnapshot(const MapDataProvider& store, const SelectionProvider& selection)
{
    const IdSet segmentIds = selection.selectedSegmentIds();
    const IdSet stationIds = selection.selectedStationIds();
    const IdSet nodeIds = selection.selectedNodeIds();

    PointSet nodePoints;
    // Node positions are decoded from the ids themselves, so nodes are matched to segment ends and
    // stations by comparing points.
    for (const auto& id : nodeIds)
        nodePoints.add(offsetFromNodeIdCanvas(id));

    ClipboardSnapshot snap;
    for (std::size_t i = 0; i < store.segments.size(); ++i) {
        const auto& segment = store.segments[i];
        // Biarcs are left out even when they are selected or end on a selected node.
        if (segment->isBiarc())
            continue;
        // One matching end is enough, so selecting a node brings in the whole of each non-biarc
        // segment that starts or ends there. The far end then joins the point set too.
        if (segmentIds.contains(segment->id()) ||
            (!nodePoints.ordered.empty() && (nodePoints.contains(segment->start()) || nodePoints.contains(segment->end()))))
            snap.segmentPositions.push_back(i);
    }
    for (std::size_t i = 0; i < store.stations.size(); ++i) {
        const auto& station = store.stations[i];
        if (stationIds.contains(station->id) || (!nodePoints.ordered.empty() && nodePoints.contains(station->position)))
            snap.stationPositions.push_back(i);
    }
    // Nodes alone still make a snapshot, even when no track touches them. The resulting payload
    // has empty segment and station lists, which pasteTrack reports as emptyPayload.
    if (snap.segmentPositions.empty() && snap.stationPositions.empty() && nodePoints.ordered.empty())
        return std::nullopt;

    for (const Point& p : nodePoints.ordered)
        snap.points.add(p);
    for (std::size_t i : snap.segmentPositions) {
        snap.points.add(store.segments[i]->start());
        snap.points.add(store.segments[i]->end());
    }
    for (std::size_t i : snap.stationPositions)
        snap.points.add(store.stations[i]->position);
    Point sum;
    for (const Point& p : snap.points.ordered)
        sum += p;
    // The check above guarantees at least one point, so n is never zero. Shared ends count once:
    // segments (0,0)-(10,0) and (10,0)-(10,10) give three points and an anchor of about (6.67,
    // 3.33).
    const double n = static_cast<double>(snap.points.ordered.size());
    snap.anchor = {sum.x / n, sum.y / n};
    snap.segmentIds = sortedIds(segmentIds);
    snap.stationIds = sortedIds(stationIds);
    snap.nodeIds.assign(nodeIds.begin(), nodeIds.end());
    return snap;
}

// Builds the fields common to both payload kinds. The app, type and version values must stay in
// step with the test in pasteFromClipboardText, which refuses anything else.
json::Value payloadHead(const Point& anchor, const Point& viewportFraction)
{
    return json::Value::object({{"app", "velloria"}, {"type", "selection_clipboard"}, {"version", 1},
        {"anchor", pointJson(anchor)},
        {"viewportFraction",
            json::Value::object({{"x", clamp01(viewportFraction.x)}, {"y", clamp01(viewportFraction.y)}})}});
}

} // namespace

// Returns the selected canvas objects in document order, without images, which pasteCanvasObjects
// refuses. Generated children of a selected prefab instance are left out as well, because pasting
// the instance generates its content anew and copied children would then appear twice.
std::vector<CanvasObjectPtr> MapDataProvider::selectedCanvasObjects(const SelectionProvider& selection) const
{
    const IdSet ids = selection.selectedImageIds();
    if (ids.empty())
        return {};
    // Children are collected in a pass of their own, since a child may stand before its instance
    // in canvasObjects.
    std::unordered_set<std::string> children;
    for (const auto& object : canvasObjects)
        if (const auto instance = asPrefabInstance(object); instance && ids.contains(instance->id))
            children.insert(instance->generatedChildIds.begin(), instance->generatedChildIds.end());
    std::vector<CanvasObjectPtr> out;
    for (const auto& object : canvasObjects)
        if (ids.contains(object->id) && object->kind() != CanvasObjectKind::image && !children.count(object->id))
            out.push_back(object);
    return out;
}

// Gives the point that a paste lines up with its target. It must choose between canvas objects and
// track in the same order as buildClipboardPayload, or the result would differ from the anchor
// stored in the payload.
std::optional<Point> MapDataProvider::computeClipboardAnchor(const SelectionProvider& selection) const
{
    const auto objects = selectedCanvasObjects(selection);
    // Objects use the centre of their common bounds, whereas track uses the mean of its distinct
    // points.
    if (!objects.empty())
        return canvasObjectBounds(objects)->center();
    if (const auto snap = buildSnapshot(*this, selection))
        return snap->anchor;
    return std::nullopt;
}

// Writes either canvas objects or track, never both. Items keep their document ids and absolute
// coordinates; new ids and the move are left to the paste.
std::optional<json::Value> MapDataProvider::buildClipboardPayload(const GeometryProvider& geometry,
    const SelectionProvider& selection, const Point& viewportFraction) const
{
    const auto objects = selectedCanvasObjects(selection);
    // Canvas objects take precedence: when a selection also holds segments, stations or nodes,
    // those are not copied.
    if (!objects.empty()) {
        json::Array items;
        items.reserve(objects.size());
        for (const auto& object : objects)
            items.push_back(object->toJson());
        return json::ObjectBuilder(payloadHead(canvasObjectBounds(objects)->center(), viewportFraction))
            .add("canvasObjects", json::Value::array(std::move(items)))
            .build();
    }
    const auto snap = buildSnapshot(*this, selection);
    if (!snap)
        return std::nullopt;

    json::Array segmentItems, stationItems, lineItems;
    // Collects the lines referenced by copied segments and stations, so that the payload carries
    // those and not the whole line list. A station's excluded lines do not count as a use.
    std::unordered_set<std::int64_t> usedLines;
    std::unordered_set<std::string> copiedSegmentIds;
    for (std::size_t i : snap->segmentPositions) {
        const auto& segment = segments[i];
        segmentItems.push_back(segment->toJson());
        usedLines.insert(segment->lineId());
        copiedSegmentIds.insert(segment->id());
    }
    for (std::size_t i : snap->stationPositions) {
        const auto& station = stations[i];
        stationItems.push_back(station->toJson());
        usedLines.insert(station->lineIds.begin(), station->lineIds.end());
    }
    for (const auto& line : metroLines)
        if (usedLines.count(line->id))
            lineItems.push_back(line->toJson());

    std::vector<std::string> hidden;
    for (const auto& id : geometry.hiddenSegmentIds)
        if (copiedSegmentIds.count(id))
            hidden.push_back(id);
    // Sorting makes the text independent of the set's iteration order. That matters because
    // pasteOffsetFor recognises a repeated paste by comparing the whole text.
    std::sort(hidden.begin(), hidden.end());
    json::Array hiddenItems(hidden.begin(), hidden.end());

    const PointSet& points = snap->points;
    // Corner state is copied only when the corner and both of its neighbouring points belong to
    // the copied points. If a corner at (10,0) has neighbours (0,0) and (10,10) and the segment to
    // (10,10) is not copied, its key stays behind, because that corner will not exist in the
    // pasted piece.
    const auto junctionInside = [&](const JunctionKey& k) {
        return points.contains(k.corner) && points.contains(k.a) && points.contains(k.b);
    };
    const auto stubInside = [&](const StubKey& k) { return points.contains(k.a) && points.contains(k.b); };
    json::Array arcZ, stubZ, hiddenStubs, hiddenArcs;
    for (const auto& [key, z] : geometry.arcZIndices)
        if (junctionInside(key))
            arcZ.push_back(json::Value::object({{"key", junctionKeyToJson(key)}, {"value", z}}));
    for (const auto& [key, z] : geometry.stubZIndices)
        if (stubInside(key))
            stubZ.push_back(json::Value::object({{"key", stubKeyToJson(key)}, {"value", z}}));
    for (const auto& key : geometry.hiddenStubs)
        if (stubInside(key))
            hiddenStubs.push_back(stubKeyToJson(key));
    for (const auto& key : geometry.hiddenArcs)
        if (junctionInside(key))
            hiddenArcs.push_back(junctionKeyToJson(key));

    // Positions in the copied lists of the items that were selected themselves.
    const auto positionsOf = [](const std::vector<std::string>& sortedSelected, auto idAt, std::size_t count) {
        // Positions are stored instead of ids because pasting gives each item a new id while
        // keeping the list order. If s1, s2 and s3 are copied and s1 and s3 were selected, the
        // result is [0, 2]. The order of the selected ids plays no part here, as they serve only
        // for lookup.
        std::unordered_set<std::string> selected(sortedSelected.begin(), sortedSelected.end());
        json::Array out;
        for (std::size_t k = 0; k < count; ++k)
            if (selected.count(idAt(k)))
                out.push_back(json::Value(static_cast<long long>(k)));
        return out;
    };
    json::Array lineIndices = positionsOf(snap->segmentIds,
        [&](std::size_t k) { return segments[snap->segmentPositions[k]]->id(); }, snap->segmentPositions.size());
    json::Array stationIndices = positionsOf(snap->stationIds,
        [&](std::size_t k) { return stations[snap->stationPositions[k]]->id; }, snap->stationPositions.size());
    // Nodes have no list of their own in the payload, so their absolute positions are written, and
    // pasteTrack shifts them by the same offset as the track.
    json::Array nodePositions;
    for (const auto& id : snap->nodeIds)
        nodePositions.push_back(pointJson(offsetFromNodeIdCanvas(id)));

    return json::ObjectBuilder(payloadHead(snap->anchor, viewportFraction))
        .add("segments", json::Value::array(std::move(segmentItems)))
        .add("stations", json::Value::array(std::move(stationItems)))
        .add("metroLines", json::Value::array(std::move(lineItems)))
        .add("geometry", json::Value::object({{"arcZIndices", json::Value::array(std::move(arcZ))},
                             {"stubZIndices", json::Value::array(std::move(stubZ))},
                             {"hiddenSegmentIds", json::Value::array(std::move(hiddenItems))},
                             {"hiddenStubs", json::Value::array(std::move(hiddenStubs))},
                             {"hiddenArcs", json::Value::array(std::move(hiddenArcs))}}))
        .add("selection", json::Value::object({{"lineIndices", json::Value::array(std::move(lineIndices))},
                              {"stationIndices", json::Value::array(std::move(stationIndices))},
                              {"nodePositions", json::Value::array(std::move(nodePositions))}}))
        .build();
}

// ---------------------------------------------------------------------------------------------------------
// Pasting

std::optional<Point> MapDataProvider::offsetFromJson(const json::Value& value)
{
    // Both dx and dy must be present as numbers; there is no default for a missing one. Finiteness
    // is not tested here, so callers that need it apply finite themselves.
    if (!value.isObject())
        return std::nullopt;
    const json::Value& dx = value["dx"];
    const json::Value& dy = value["dy"];
    if (!dx.isNumber() || !dy.isNumber())
        return std::nullopt;
    return Point{dx.asDouble(), dy.asDouble()};
}

std::optional<JunctionKey> MapDataProvider::junctionKeyFromJsonOrNull(const json::Value& value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto corner = offsetFromJson(value["corner"]);
    const auto a = offsetFromJson(value["a"]);
    const auto b = offsetFromJson(value["b"]);
    // One unreadable point drops the whole key, since a corner is identified by all three
    // together.
    if (!corner || !a || !b)
        return std::nullopt;
    return JunctionKey{*corner, *a, *b};
}

// Decides whether a pasted line may share the document's line of the same id. Id and padding are
// not compared, so two lines that differ only in padding count as equal and the document's padding
// stays in force.
bool MapDataProvider::metroLinesEqual(const MetroLine& a, const MetroLine& b)
{
    return a.name == b.name && a.color.argb == b.color.argb && a.style == b.style && a.width == b.width;
}

namespace {

std::optional<StubKey> stubKeyFromJsonOrNull(const json::Value& value)
{
    // A stub key is an array of exactly two points, unlike a junction key, which is an object with
    // named points.
    if (!value.isArray() || value.size() != 2)
        return std::nullopt;
    const auto a = MapDataProvider::offsetFromJson(value.at(0));
    const auto b = MapDataProvider::offsetFromJson(value.at(1));
    if (!a || !b)
        return std::nullopt;
    return StubKey{*a, *b};
}

ClipboardPasteResult invalid()
{
    return {ClipboardPasteStatus::invalidPayload};
}

ClipboardPasteResult empty()
{
    return {ClipboardPasteStatus::emptyPayload};
}

bool finite(const Point& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Reads every element with reader; nothing when one is not an object or the reader refuses it.
template <class Reader>
auto readAll(const json::Value& array, Reader reader) -> std::optional<std::vector<decltype(reader(array))>>
{
    std::vector<decltype(reader(array))> out;
    out.reserve(array.size());
    for (const json::Value& item : array.asArray()) {
        if (!item.isObject())
            return std::nullopt;
        // A reader signals bad data by throwing. Turning that into an empty result lets the caller
        // refuse the whole payload before it has touched the document, so a list is read
        // completely or not at all.
        try {
            out.push_back(reader(item));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

// Works out how far pasted items move, and hands back the repeat count without storing it, so that
// a paste refused later leaves the stored count alone.
Point MapDataProvider::pasteOffsetFor(const std::string& text, const Point& target, const Point& anchor,
    std::int64_t& repeatCount) const
{
    repeatCount = (lastPastedText && *lastPastedText == text) ? pasteRepeatCount + 1 : 0;
    // Each further paste of the same text moves 10 more, so copies at an unchanged target do not
    // cover each other. With target minus anchor at (103, 47), the first paste has step 10 and
    // gives (113, 57), rounded to (110, 60); the second has step 20 and gives (123, 67), rounded
    // to (120, 70).
    const double step = 10.0 * static_cast<double>(repeatCount + 1);
    const Point raw = (target - anchor) + Point{step, step};
    // The offset is rounded to tens, not the resulting positions, so items keep their alignment
    // relative to a grid of 10: a point at x = 3 lands on some x ending in 3.
    return {10.0 * roundHalfAway(raw.x / 10.0), 10.0 * roundHalfAway(raw.y / 10.0)};
}

// Parses the text, checks its head and passes it on to one of two paste routes. Both finish their
// checks before changing anything, so a result of invalidPayload or emptyPayload means the
// document, selection and repeat count are as before.
ClipboardPasteResult MapDataProvider::pasteFromClipboardText(const std::string& text, GeometryProvider& geometry,
    SelectionProvider& selection, const Point& target)
{
    json::Value payload;
    try {
        json::ParseOptions options;
        options.maxDepth = kPayloadMaxDepth;
        // Clipboard text may come from any program: a malformed byte costs its character, not the paste.
        std::string repaired;
        // Well-formed text is parsed in place; only text that needs repair is copied.
        const bool wellFormed = isValidUtf8(text);
        if (!wellFormed)
            repaired = validUtf8(text);
        payload = json::parse(wellFormed ? std::string_view(text) : std::string_view(repaired), options);
    } catch (const std::exception&) {
        return invalid();
    }
    if (!payload.isObject())
        return invalid();
    const json::Value& app = payload["app"];
    const json::Value& type = payload["type"];
    const json::Value& version = payload["version"];
    // The version is compared as a double, so both 1 and 1.0 are accepted when they arrive as
    // numbers, while the string "1" is refused.
    if (!app.isString() || app.asString() != "velloria" || !type.isString() || type.asString() != "selection_clipboard" ||
        !version.isNumber() || version.asDouble() != 1.0)
        return invalid();
    const auto anchor = offsetFromJson(payload["anchor"]);
    // Finite inputs do not guarantee a finite offset: target 1e308 minus anchor -1e308 overflows
    // to infinity. That is why the paste routes also test each moved coordinate.
    if (!anchor || !finite(*anchor) || !finite(target))
        return invalid();

    // An array under canvasObjects settles the route even when it is empty, and any track lists
    // beside it are ignored.
    if (payload["canvasObjects"].isArray())
        return pasteCanvasObjects(text, payload, *anchor, target, selection);
    return pasteTrack(text, payload, *anchor, target, geometry, selection);
}

// Reads and checks all objects, adds copies under new ids, generates the content of prefab
// instances and finally selects the copies.
ClipboardPasteResult MapDataProvider::pasteCanvasObjects(const std::string& text, const json::Value& payload,
    const Point& anchor, const Point& target, SelectionProvider& selection)
{
    const json::Value& items = payload["canvasObjects"];
    if (items.size() == 0)
        return empty();
    const auto objects = readAll(items, [](const json::Value& v) { return CanvasObjectData::fromJson(v); });
    if (!objects)
        return invalid();
    // A single image, or an instance whose prefab is unknown here, refuses the whole paste. An
    // instance with an empty prefabId passes this test.
    for (const auto& object : *objects) {
        if (object->kind() == CanvasObjectKind::image)
            return invalid();
        // An instance of a prefab this document does not have could never generate its content.
        if (const auto instance = asPrefabInstance(object);
            instance && !instance->prefabId.empty() &&
            std::none_of(prefabs.begin(), prefabs.end(), [&](const PrefabPtr& p) { return p->id == instance->prefabId; }))
            return invalid();
    }
    std::int64_t repeat = 0;
    const Point offset = pasteOffsetFor(text, target, anchor, repeat);
    for (const auto& object : *objects) {
        const Point moved = object->position + offset;
        if (!finite(moved) || !std::isfinite(object->width) || !std::isfinite(object->height))
            return invalid();
    }
    // Stored only after the last possible refusal, so a failed attempt does not push the next
    // paste further along. The text is kept as received, not as repaired, because that is what the
    // next call compares.
    lastPastedText = text;
    pasteRepeatCount = repeat;

    ClipboardPasteResult result{ClipboardPasteStatus::success};
    std::vector<std::string> newIds, instanceIds;
    {
        // The batch covers just this block and ends before prefab content is generated.
        NotifyBatch batch(*this);
        for (const auto& object : *objects) {
            const std::string id = generateId(canvasObjectIdPrefix(object->kind()));
            CanvasObjectPtr copy = canvasObjectWithPosition(canvasObjectWithId(object, id), object->position + offset);
            if (const auto instance = asPrefabInstance(copy)) {
                // The copy gets its own name and starts without children or error. Keeping the
                // child ids would make it lay claim to the objects generated for its source. Each
                // copy is already in canvasObjects when the name for the next one is requested.
                copy = instance->copyWith(
                    {.common = {.name = nextPrefabInstanceName()}, .generatedChildIds = std::vector<std::string>{}, .clearError = true});
                instanceIds.push_back(id);
                ++result.prefabInstanceCount;
            } else {
                ++result.canvasObjectCount;
            }
            canvasObjects.push_back(copy);
            newIds.push_back(id);
        }
    }
    // Generation is started by id, so it waits until the copies are in canvasObjects.
    for (const auto& id : instanceIds)
        regeneratePrefabInstance(id);
    selection.setMultiSelection({}, {}, {}, IdSet(newIds.begin(), newIds.end()));
    notifyListeners();
    return result;
}

// Works in two phases. The first reads the lists and tests each shifted coordinate, and may
// refuse; the second maps line ids, inserts segments and stations, moves the geometry state and
// restores the selection, and has no refusal left in it.
ClipboardPasteResult MapDataProvider::pasteTrack(const std::string& text, const json::Value& payload,
    const Point& anchor, const Point& target, GeometryProvider& geometry, SelectionProvider& selection)
{
    const json::Value* segmentArray = payload.find("segments");
    // A missing or null segments entry falls back to the key lines, which here holds segments and
    // not metro lines.
    if (!segmentArray || segmentArray->isNull())
        segmentArray = &payload["lines"];
    const json::Value& stationArray = payload["stations"];
    const json::Value& lineArray = payload["metroLines"];
    if (!segmentArray->isArray() || !stationArray.isArray() || !lineArray.isArray())
        return invalid();
    const auto pastedSegments = readAll(*segmentArray, [](const json::Value& v) { return BaseSegment::fromJson(v); });
    if (!pastedSegments)
        return invalid();
    const auto pastedStations = readAll(stationArray, [](const json::Value& v) { return StationData::fromJson(v); });
    if (!pastedStations)
        return invalid();
    // Tested before metroLines, geometry and selection are examined in detail, so a payload with
    // no track gives emptyPayload even if those parts are unusable.
    if (pastedSegments->empty() && pastedStations->empty())
        return empty();
    const auto pastedLines = readAll(lineArray, [](const json::Value& v) { return MetroLine::fromJson(v); });
    if (!pastedLines)
        return invalid();
    const json::Value& geometryJson = payload["geometry"];
    const json::Value& selectionJson = payload["selection"];
    if (!geometryJson.isObject() || !selectionJson.isObject())
        return invalid();

    std::int64_t repeat = 0;
    const Point offset = pasteOffsetFor(text, target, anchor, repeat);
    // Every pasted coordinate must stay a finite number after the move.
    for (const auto& s : *pastedSegments) {
        // Tangents are tested without the offset because they are directions, which a move does
        // not change.
        if (!finite(s->start() + offset) || !finite(s->end() + offset) || !finite(s->entryTangent()) ||
            !finite(s->exitTangent()))
            return invalid();
        if (const ArcSegment* arc = s->asArc(); arc && (!finite(arc->center() + offset) || !std::isfinite(arc->radius())))
            return invalid();
    }
    for (const auto& st : *pastedStations)
        if (!finite(st->position + offset))
            return invalid();
    for (const auto& line : *pastedLines)
        if (!std::isfinite(line->width) || !std::isfinite(line->padding))
            return invalid();
    // So do the corner and stub keys: one that overflows would make every later save fail.
    const auto shiftJunction = [&](JunctionKey k) { return JunctionKey{k.corner + offset, k.a + offset, k.b + offset}; };
    const auto shiftStub = [&](StubKey k) { return StubKey{k.a + offset, k.b + offset}; };
    const auto finiteJunction = [](const JunctionKey& k) { return finite(k.corner) && finite(k.a) && finite(k.b); };
    const auto finiteStub = [](const StubKey& k) { return finite(k.a) && finite(k.b); };
    // An absent entry, or one that is not an array, is treated as an empty list.
    const auto eachEntry = [&](const char* name, auto&& visit) {
        if (const json::Value& entries = geometryJson[name]; entries.isArray())
            for (const auto& entry : entries.asArray())
                visit(entry);
    };
    // The visitors run inside lambdas and cannot return from pasteTrack, so they record a failure
    // in this flag. Their conditions match the writing loops below: an arc entry whose value is
    // the string "3" is skipped there, so an overflowing key in it does not refuse the paste here.
    bool keysFinite = true;
    eachEntry("arcZIndices", [&](const json::Value& entry) {
        const auto key = junctionKeyFromJsonOrNull(entry["key"]);
        if (key && isPayloadInteger(entry["value"]) && !finiteJunction(shiftJunction(*key)))
            keysFinite = false;
    });
    eachEntry("hiddenArcs", [&](const json::Value& entry) {
        if (const auto key = junctionKeyFromJsonOrNull(entry); key && !finiteJunction(shiftJunction(*key)))
            keysFinite = false;
    });
    eachEntry("stubZIndices", [&](const json::Value& entry) {
        const auto key = stubKeyFromJsonOrNull(entry["key"]);
        if (key && isPayloadInteger(entry["value"]) && !finiteStub(shiftStub(*key)))
            keysFinite = false;
    });
    eachEntry("hiddenStubs", [&](const json::Value& entry) {
        if (const auto key = stubKeyFromJsonOrNull(entry); key && !finiteStub(shiftStub(*key)))
            keysFinite = false;
    });
    if (!keysFinite)
        return invalid();
    lastPastedText = text;
    pasteRepeatCount = repeat;

    // This batch lives until the function returns, so it also spans the notification at the end.
    NotifyBatch batch(*this);
    // Line map: payload line id -> document line id.
    std::unordered_map<std::int64_t, std::int64_t> lineMap;
    // Searches the live list, so it also finds lines added earlier in this same paste.
    const auto documentLine = [&](std::int64_t id) -> MetroLinePtr {
        for (const auto& line : metroLines)
            if (line->id == id)
                return line;
        return nullptr;
    };
    for (const auto& line : *pastedLines) {
        // If the payload repeats a line id, the first entry wins.
        if (lineMap.count(line->id))
            continue;
        const MetroLinePtr existing = documentLine(line->id);
        if (!existing) {
            metroLines.push_back(line);
            lineMap[line->id] = line->id;
        } else if (metroLinesEqual(*existing, *line)) {
            lineMap[line->id] = existing->id;
        } else {
            auto fresh = std::make_shared<MetroLine>(*line);
            fresh->id = nextFreeLineId();
            fresh->padding = 5.0;
            // The memo was copied along with the line while it still had its old id, so the
            // renumbered copy starts with an empty one.
            fresh->jsonMemo = JsonMemo();
            metroLines.push_back(fresh);
            lineMap[line->id] = fresh->id;
        }
    }
    std::vector<std::int64_t> usedLines;
    for (const auto& s : *pastedSegments)
        usedLines.push_back(s->lineId());
    for (const auto& st : *pastedStations)
        usedLines.insert(usedLines.end(), st->lineIds.begin(), st->lineIds.end());
    // Covers ids that the items refer to but metroLines in the payload does not list. A document
    // line with that id is used if there is one; otherwise a default line is created, so no pasted
    // segment or station points at a line that does not exist.
    for (std::int64_t id : usedLines) {
        if (lineMap.count(id))
            continue;
        if (documentLine(id)) {
            lineMap[id] = id;
            continue;
        }
        auto line = std::make_shared<MetroLine>();
        line->id = nextFreeLineId();
        line->name = "Line " + std::to_string(line->id);
        line->color = Color(0xFF3A78D4u);
        line->style = LineStyle::single;
        line->width = 10.0;
        line->padding = 5.0;
        metroLines.push_back(line);
        lineMap[id] = line->id;
    }
    // Excluded line ids were not gathered above, so one may have no entry in the map; it then
    // keeps its number.
    const auto mapLine = [&](std::int64_t id) {
        const auto found = lineMap.find(id);
        return found == lineMap.end() ? id : found->second;
    };

    // Stays parallel to pastedSegments: entry k is the new id of payload segment k. Both the
    // hidden segments and the selection indices below rely on this.
    std::vector<std::string> newSegmentIds;
    for (const auto& s : *pastedSegments) {
        SegmentChanges changes;
        changes.id = generateId("seg");
        changes.lineId = mapLine(s->lineId());
        changes.start = s->start() + offset;
        changes.end = s->end() + offset;
        SegmentPtr moved;
        // An arc also has a centre, which must move by the same offset as its ends or the three
        // would no longer fit together.
        if (const ArcSegment* arc = s->asArc())
            moved = arc->copyWith(changes, arc->center() + offset);
        else
            moved = s->copyWith(changes);
        moved = withDefaultName(moved);
        newSegmentIds.push_back(moved->id());
        insertSegment(moved);
    }
    std::vector<std::string> newStationIds;
    for (const auto& st : *pastedStations) {
        StationData::Changes changes;
        changes.id = generateId("station");
        changes.position = st->position + offset;
        // The node id is derived from the position, so it has to be computed again for the moved
        // station.
        changes.nodeId = nodeIdForOffset(st->position + offset);
        std::vector<std::int64_t> lineIds, excluded;
        for (std::int64_t id : st->lineIds)
            lineIds.push_back(mapLine(id));
        for (std::int64_t id : st->excludedLineIds)
            excluded.push_back(mapLine(id));
        changes.lineIds = std::move(lineIds);
        changes.excludedLineIds = std::move(excluded);
        auto moved = st->copyWith(changes);
        newStationIds.push_back(moved->id);
        stations.push_back(moved);
    }

    // Corner and stub state of the piece, moved with it; malformed parts are skipped.
    if (const json::Value& ids = geometryJson["hiddenSegmentIds"]; ids.isArray())
        for (const auto& id : ids.asArray()) {
            if (!id.isString())
                continue;
            // Translates an old segment id to the new one through its position in the list. Ids
            // that match no pasted segment are ignored.
            for (std::size_t k = 0; k < pastedSegments->size(); ++k)
                if ((*pastedSegments)[k]->id() == id.asString()) {
                    geometry.hiddenSegmentIds.insert(newSegmentIds[k]);
                    break;
                }
        }
    if (const json::Value& entries = geometryJson["arcZIndices"]; entries.isArray())
        for (const auto& entry : entries.asArray()) {
            const auto key = junctionKeyFromJsonOrNull(entry["key"]);
            // The shifted key was already found finite above, under this same condition.
            if (key && isPayloadInteger(entry["value"]))
                geometry.arcZIndices.set(shiftJunction(*key), entry["value"].asInt());
        }
    if (const json::Value& entries = geometryJson["hiddenArcs"]; entries.isArray())
        for (const auto& entry : entries.asArray())
            if (const auto key = junctionKeyFromJsonOrNull(entry))
                geometry.hiddenArcs.insert(shiftJunction(*key));
    if (const json::Value& entries = geometryJson["stubZIndices"]; entries.isArray())
        for (const auto& entry : entries.asArray()) {
            const auto key = stubKeyFromJsonOrNull(entry["key"]);
            if (key && isPayloadInteger(entry["value"]))
                geometry.stubZIndices.set(shiftStub(*key), entry["value"].asInt());
        }
    if (const json::Value& entries = geometryJson["hiddenStubs"]; entries.isArray())
        for (const auto& entry : entries.asArray())
            if (const auto key = stubKeyFromJsonOrNull(entry))
                geometry.hiddenStubs.insert(shiftStub(*key));

    // What was selected at copy time is selected again; without a valid index, all of its kind.
    const auto pickIndices = [](const json::Value& indices, const std::vector<std::string>& ids) {
        std::vector<std::string> picked;
        if (indices.isArray())
            for (const auto& v : indices.asArray())
                if (v.isInt() && v.asInt() >= 0 && static_cast<std::uint64_t>(v.asInt()) < ids.size())
                    picked.push_back(ids[static_cast<std::size_t>(v.asInt())]);
        // When only nodes were selected at copy time, the index lists are empty, so all pasted
        // segments and stations become selected along with the nodes.
        return picked.empty() ? ids : picked;
    };
    const auto selectedSegments = pickIndices(selectionJson["lineIndices"], newSegmentIds);
    const auto selectedStations = pickIndices(selectionJson["stationIndices"], newStationIds);
    std::vector<std::string> nodeIds;
    if (const json::Value& nodes = selectionJson["nodePositions"]; nodes.isArray())
        for (const auto& v : nodes.asArray())
            if (const auto p = offsetFromJson(v); p && finite(*p + offset))
                nodeIds.push_back(nodeIdForOffset(*p + offset));
    selection.setMultiSelection(IdSet(nodeIds.begin(), nodeIds.end()),
        IdSet(selectedSegments.begin(), selectedSegments.end()), IdSet(selectedStations.begin(), selectedStations.end()));

    // The hidden sets and z indices were edited directly, so geometry has to be told separately of
    // the change.
    geometry.markChanged();
    notifyListeners();
    ClipboardPasteResult result{ClipboardPasteStatus::success};
    // lineCount is the number of pasted segments, not of metro lines added.
    result.lineCount = static_cast<std::int64_t>(newSegmentIds.size());
    result.stationCount = static_cast<std::int64_t>(newStationIds.size());
    return result;
}

} // namespace vel
