/*
 * Builds one fixed map document in memory and keeps its JSON text. Small helpers fill in segment,
 * station and line records, sampleMap joins them with a box, a collection and corner and stub
 * state into a fresh MapDocumentParts on each call, and sampleMapText serialises one such map and
 * then hands out the same string. The records refer to one another by plain ids and by repeated
 * coordinates, so an id or point that changes has to change in every place that repeats it.
 */
#include "sample_map.h"

#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/functions/geometry.h"

namespace vel::fuzz {

namespace {

SegmentFields fields(const char* id, Point start, Point end, std::int64_t line)
{
    SegmentFields f;
    f.id = id;
    f.start = start;
    f.end = end;
    f.lineId = line;
    // Both tangents take the same chord value, for the arc and the biarc as well as for the
    // straight segments.
    f.entryTangent = f.exitTangent = unitChord(start, end);
    return f;
}

StationDataPtr station(const char* id, Point at, std::vector<std::int64_t> lines)
{
    auto s = std::make_shared<StationData>();
    s->id = id;
    s->position = at;
    s->nodeId = nodeIdForOffset(at);
    s->name = s->title = id;
    s->lineIds = std::move(lines);
    return s;
}

MetroLinePtr line(std::int64_t id, const char* name, std::uint32_t argb)
{
    auto l = std::make_shared<MetroLine>();
    l->id = id;
    l->name = name;
    l->color = Color(argb);
    l->width = 10;
    l->padding = 5;
    return l;
}

} // namespace

MapDocumentParts sampleMap()
{
    MapDocumentParts parts;
    parts.metroLines = {line(0, "Ring", 0xFF3A78D4u), line(1, "Harbour", 0xFFD4453Au)};
    parts.segments = {
        std::make_shared<StraightSegment>(fields("seg_a", {0, 0}, {100, 0}, 0)),
        std::make_shared<ArcSegment>(fields("seg_b", {100, 0}, {150, 50}, 0), Point{100, 50}, 50.0),
        std::make_shared<StraightSegment>(fields("seg_c", {100, 0}, {100, -80}, 1)),
        std::make_shared<BiarcSegment>(fields("biarc_d", {150, 50}, {220, 90}, 1)),
    };
    parts.stations = {station("station_a", {0, 0}, {0}), station("station_b", {100, 0}, {0, 1}),
                      station("station_c", {150, 50}, {0, 1})};
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->id = "box_1";
    box->position = {40, 60};
    box->width = 80;
    box->height = 30;
    parts.canvasObjects = {box};
    auto collection = std::make_shared<CollectionData>();
    collection->id = "collection_1";
    collection->name = "Centre";
    parts.collections = {collection};
    parts.stationParentOf.set("station_b", std::optional<std::string>("collection_1"));
    // The keys repeat segment end points: this corner sits at (100, 0), between seg_a with its far
    // end at (0, 0) and seg_b with its far end at (150, 50). The hidden corner below pairs seg_a
    // with seg_c.
    parts.arcZIndices.set(JunctionKey::make({100, 0}, {0, 0}, {150, 50}), 3);
    parts.hiddenArcs.insert(JunctionKey::make({100, 0}, {0, 0}, {100, -80}));
    parts.stubZIndices.set(StubKey{{100, 0}, {0, 0}}, 2);
    parts.hiddenStubs.insert(StubKey{{100, 0}, {100, -80}});
    parts.hiddenSegmentIds.insert("seg_c");
    parts.canvasWidth = 400;
    parts.canvasHeight = 300;
    return parts;
}

const std::string& sampleMapText()
{
    static const std::string text = json::write(MapSerialisation::toJson(sampleMap(), {.mapDocId = "map_sample"}));
    return text;
}

} // namespace vel::fuzz
