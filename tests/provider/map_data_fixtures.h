/*
 * Builds segments, stations and metro lines from a few arguments, loads them into a store and
 * reads them back for checks. The segment builders share one function for the common fields and
 * wrap the result in an immutable record; straight keeps the chord tangents, while arc and biarc
 * replace them. MapFixture ties a store to a notification counter, and its load method hydrates
 * first and zeroes the counter afterwards, so a test counts what happens after loading. The last
 * function derives a parent map from scratch to serve as an expected value.
 */
#pragma once

// Small builders for documents in the store's tests.

#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/geometry.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"

#include <string>
#include <vector>

namespace vel::testing {

inline SegmentFields segmentFields(std::string id, Point start, Point end, std::int64_t lineId = 0,
                                   std::int64_t z = 0, std::string name = {})
{
    SegmentFields f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.start = start;
    f.end = end;
    f.lineId = lineId;
    f.zIndex = z;
    // Both tangents are the unit vector along the chord, which is right for a straight segment;
    // the curved builders overwrite them.
    f.entryTangent = f.exitTangent = unitChord(start, end);
    return f;
}

inline SegmentPtr straight(std::string id, Point start, Point end, std::int64_t lineId = 0, std::int64_t z = 0,
                           std::string name = {})
{
    return std::make_shared<const StraightSegment>(segmentFields(std::move(id), start, end, lineId, z, std::move(name)));
}

// A quarter arc about `center` from start to end, turning clockwise on screen.
inline SegmentPtr arc(std::string id, Point start, Point end, Point center, std::int64_t lineId = 0,
                      std::int64_t z = 0, std::string name = {})
{
    SegmentFields f = segmentFields(std::move(id), start, end, lineId, z, std::move(name));
    // The radius is measured from the start alone, so end must lie equally far from center or the
    // exit tangent loses its unit length. From (100, 100) to (200, 200) about (100, 200) it is
    // 100, and the unit radius vectors are (0, -1) and (1, 0).
    const double radius = (start - center).distance();
    f.entryTangent = leftPerp((start - center) / radius);
    f.exitTangent = leftPerp((end - center) / radius);
    return std::make_shared<const ArcSegment>(std::move(f), center, radius);
}

inline SegmentPtr biarc(std::string id, Point start, Point end, std::int64_t lineId = 0, std::int64_t z = 0,
                        std::string name = {})
{
    SegmentFields f = segmentFields(std::move(id), start, end, lineId, z, std::move(name));
    // The tangents are fixed and ignore the chord, so a biarc to a point on the left sets out
    // facing away from its end.
    f.entryTangent = f.exitTangent = Point{1, 0};
    return std::make_shared<const BiarcSegment>(std::move(f));
}

inline StationDataPtr station(std::string id, Point position, std::string name = {},
                              std::vector<std::int64_t> lineIds = {})
{
    auto s = std::make_shared<StationData>();
    s->id = std::move(id);
    s->position = position;
    // A station without an id also gets no node id, which leaves both for the store to fill in.
    s->nodeId = s->id.empty() ? std::string() : nodeIdForOffset(position);
    s->name = std::move(name);
    s->lineIds = std::move(lineIds);
    return s;
}

inline MetroLinePtr line(std::int64_t id, std::uint32_t argb, LineStyle style = LineStyle::single, double width = 10)
{
    auto l = std::make_shared<MetroLine>();
    l->id = id;
    l->name = "Line " + std::to_string(id);
    l->color = Color(argb);
    l->style = style;
    l->width = width;
    l->padding = 5;
    return l;
}

// The same with a name of its own (empty: none).
inline MetroLinePtr line(std::int64_t id, std::string name, std::uint32_t argb, LineStyle style = LineStyle::single)
{
    // Works on a copy of the plain line's record, so the generated "Line N" name can be replaced,
    // even by an empty one.
    auto l = std::make_shared<MetroLine>(*line(id, argb, style));
    l->name = std::move(name);
    return l;
}

inline std::vector<std::string> segmentIds(const MapDataProvider& map)
{
    std::vector<std::string> ids;
    for (const SegmentPtr& s : map.segments)
        ids.push_back(s->id());
    return ids;
}

inline std::vector<std::string> segmentNames(const MapDataProvider& map)
{
    std::vector<std::string> names;
    for (const SegmentPtr& s : map.segments)
        names.push_back(s->name());
    return names;
}

// Returns a borrowed pointer to the first match, or null; it is good only while the store or the
// caller keeps that record alive.
inline const BaseSegment* segmentById(const MapDataProvider& map, const std::string& id)
{
    for (const SegmentPtr& s : map.segments) {
        if (s->id() == id)
            return s.get();
    }
    return nullptr;
}

inline const StationData* stationById(const MapDataProvider& map, const std::string& id)
{
    for (const StationDataPtr& s : map.stations) {
        if (s->id == id)
            return s.get();
    }
    return nullptr;
}

// A store and its neighbours, counting the store's notifications.
struct MapFixture {
    MapDataProvider map;
    GeometryProvider geometry;
    SelectionProvider selection;
    int notified = 0;
    // The listener captures this, so a fixture must stay where it was built. Declared last, the
    // subscription is destroyed before the counter and the store it refers to.
    Subscription subscription = map.addListener([this] { ++notified; });

    void load(std::vector<SegmentPtr> segments, std::vector<StationDataPtr> stations = {},
              std::vector<MetroLinePtr> lines = {makeDefaultMetroLine()}, MapDocumentExtras extras = {})
    {
        map.hydrate(0, std::move(lines), std::move(segments), std::move(stations), std::move(extras));
        // Hydrating notifies too; zeroing here keeps that out of the counts a test checks.
        notified = 0;
    }
};

// The scene parent map made afresh from the store's five parent maps and its exposed instances: what the
// store's own (kept and followed) map must equal, entry for entry and in order.
inline SceneParentMap freshSceneParentMap(const MapDataProvider& store)
{
    SceneParentMap map;
    // The order of these sources fixes the order of the entries, which is part of what gets
    // compared. The prefix keeps equal ids of different kinds apart.
    const std::pair<const ParentMap*, const char*> sources[] = {{&store.stationParentOf, "s:"},
        {&store.segmentParentOf, "g:"}, {&store.collectionParentOf, "c:"}, {&store.imageParentOf, "i:"},
        {&store.scriptParentOf, "x:"}};
    // A key with no parent still gets an entry, holding nullopt; a parent in these maps is a
    // collection, hence "c:".
    for (const auto& [source, prefix] : sources)
        for (const auto& [key, value] : *source)
            map.set(prefix + key, value ? std::optional<std::string>("c:" + *value) : std::nullopt);
    for (const auto& object : store.canvasObjects) {
        if (object->kind() != CanvasObjectKind::prefabInstance)
            continue;
        const auto& instance = static_cast<const PrefabInstanceObjectData&>(*object);
        // Children of an instance that does not expose them get no entry from it.
        if (instance.exposeChildren)
            for (const auto& child : instance.generatedChildIds)
                map.set("i:" + child, "i:" + instance.id);
    }
    return map;
}

} // namespace vel::testing
