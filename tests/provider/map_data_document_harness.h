/*
 * Lets tests run store edits through a command engine and undo them as the editor does. The engine
 * calls capture to turn map and geometry state into one JSON document, and restore to read such a
 * document back into both providers. The two are mirror images: a key written by one has to be
 * read by the other, in the same format. Lists keep their order on the way, since the order of
 * records and levels is part of the document.
 */
#pragma once

// A store with its geometry state bound to a command engine through a whole-document capture made of the
// records' shared JSON nodes, the way the editor binds them.

#include "history/command_engine.h"
#include "map_data_fixtures.h"

namespace vel::testing {

class DocumentHarness {
public:
    MapDataProvider map;
    GeometryProvider geometry;
    // Not part of the captured document, so an undo leaves the selection to whoever changed it.
    SelectionProvider selection;
    // Declared last and so destroyed first, while the providers used by its callbacks still exist.
    CommandEngine engine;

    DocumentHarness()
    {
        // The callbacks keep this, so a harness must not be copied or moved once it is built.
        engine.bindDocument([this] { return capture(); }, [this](const json::Value& doc) { restore(doc); });
    }

    json::Value capture() const
    {
        json::ObjectBuilder doc;
        doc.add("activeLineId", map.activeLineId);
        // The names are easy to mix up: "lines" holds the segments, while the metro lines are
        // under "metroLines".
        doc.add("lines", list(map.segments, [](const SegmentPtr& s) { return s->toJson(); }));
        doc.add("metroLines", list(map.metroLines, [](const MetroLinePtr& l) { return l->toJson(); }));
        doc.add("stations", list(map.stations, [](const StationDataPtr& s) { return s->toJson(); }));
        doc.add("canvasObjects", list(map.canvasObjects, [](const CanvasObjectPtr& o) { return o->toJson(); }));
        doc.add("collections", list(map.collections, [](const CollectionPtr& c) { return c->toJson(); }));
        doc.add("scripts", list(map.scripts, [](const ScriptPtr& s) { return s->toJson(); }));
        doc.add("prefabs", list(map.prefabs, [](const PrefabPtr& p) { return p->toJson(); }));
        doc.add("customFonts", list(map.customFonts, [](const CustomFontPtr& f) { return f->toJson(); }));
        doc.add("glyphs", list(map.glyphs, [](const GlyphPtr& g) { return g->toJson(); }));
        doc.add("stationParentOf", parents(map.stationParentOf));
        doc.add("segmentParentOf", parents(map.segmentParentOf));
        doc.add("collectionParentOf", parents(map.collectionParentOf));
        doc.add("imageParentOf", parents(map.imageParentOf));
        doc.add("scriptParentOf", parents(map.scriptParentOf));
        // The key is made of points and cannot be a JSON member name, so each entry becomes an
        // object with key and level. A list also keeps the insertion order of the map.
        doc.add("arcZIndices", list(geometry.arcZIndices, [](const auto& e) {
            return json::Value::object({{"key", junctionKeyToJson(e.first)}, {"z", e.second}});
        }));
        doc.add("stubZIndices", list(geometry.stubZIndices, [](const auto& e) {
            return json::Value::object({{"key", stubKeyToJson(e.first)}, {"z", e.second}});
        }));
        doc.add("hiddenArcs", list(geometry.hiddenArcs, [](const JunctionKey& k) { return junctionKeyToJson(k); }));
        doc.add("hiddenStubs", list(geometry.hiddenStubs, [](const StubKey& k) { return stubKeyToJson(k); }));
        const auto ids = [](const StringSet& set) { return list(set, [](const std::string& id) { return json::Value(id); }); };
        // Hidden biarcs are not captured, and restore hydrates from a state without them, so a
        // restore shows every biarc again.
        doc.add("hiddenSegmentIds", ids(geometry.hiddenSegmentIds));
        doc.add("hiddenStationIds", ids(geometry.hiddenStationIds));
        doc.add("hiddenCollectionIds", ids(geometry.hiddenCollectionIds));
        doc.add("hiddenImageIds", ids(geometry.hiddenImageIds));
        doc.add("selectionLockedSegmentIds", ids(geometry.selectionLockedSegmentIds));
        doc.add("selectionLockedStationIds", ids(geometry.selectionLockedStationIds));
        doc.add("selectionLockedImageIds", ids(geometry.selectionLockedImageIds));
        return doc.build();
    }

    void restore(const json::Value& doc)
    {
        // Gathers everything except the active line, metro lines, segments and stations, which
        // hydrate takes as separate arguments.
        MapDocumentExtras extras;
        extras.canvasObjects = read<CanvasObjectPtr>(doc["canvasObjects"], CanvasObjectData::fromJson);
        extras.collections = read<CollectionPtr>(doc["collections"], CollectionData::fromJson);
        extras.scripts = read<ScriptPtr>(doc["scripts"], ScriptData::fromJson);
        extras.prefabs = read<PrefabPtr>(doc["prefabs"], PrefabData::fromJson);
        extras.customFonts = read<CustomFontPtr>(doc["customFonts"], CustomFontData::fromJson);
        extras.glyphs = read<GlyphPtr>(doc["glyphs"], GlyphData::fromJson);
        extras.stationParentOf = readParents(doc["stationParentOf"]);
        extras.segmentParentOf = readParents(doc["segmentParentOf"]);
        extras.collectionParentOf = readParents(doc["collectionParentOf"]);
        extras.imageParentOf = readParents(doc["imageParentOf"]);
        extras.scriptParentOf = readParents(doc["scriptParentOf"]);
        // The compiler may evaluate these arguments in any order. That does no harm, because the
        // reads use only doc and none of them touches the extras being moved.
        map.hydrate(doc["activeLineId"].asInt(), read<MetroLinePtr>(doc["metroLines"], MetroLine::fromJson),
                    read<SegmentPtr>(doc["lines"], BaseSegment::fromJson),
                    read<StationDataPtr>(doc["stations"], StationData::fromJson), std::move(extras));

        // Built up completely before the provider sees it, so one hydrate compares whole sets and
        // the counters of equal ones can stay as they are.
        GeometryDocumentState state;
        // Entries are set in array order, which gives the map back the iteration order it had at
        // capture.
        for (const json::Value& e : doc["arcZIndices"].asArray())
            state.arcZIndices.set(junctionKeyFromJson(e["key"]), e["z"].asInt());
        for (const json::Value& e : doc["stubZIndices"].asArray())
            state.stubZIndices.set(stubKeyFromJson(e["key"]), e["z"].asInt());
        for (const json::Value& k : doc["hiddenArcs"].asArray())
            state.hiddenArcs.insert(junctionKeyFromJson(k));
        for (const json::Value& k : doc["hiddenStubs"].asArray())
            state.hiddenStubs.insert(stubKeyFromJson(k));
        // Fills the set passed in, which starts empty because state is new.
        const auto ids = [&](const char* key, StringSet& out) {
            for (const json::Value& id : doc[key].asArray())
                out.insert(id.asString());
        };
        ids("hiddenSegmentIds", state.hiddenSegmentIds);
        ids("hiddenStationIds", state.hiddenStationIds);
        ids("hiddenCollectionIds", state.hiddenCollectionIds);
        ids("hiddenImageIds", state.hiddenImageIds);
        ids("selectionLockedSegmentIds", state.selectionLockedSegmentIds);
        ids("selectionLockedStationIds", state.selectionLockedStationIds);
        ids("selectionLockedImageIds", state.selectionLockedImageIds);
        geometry.hydrate(std::move(state));
    }

private:
    // Needs only something that can be iterated, so it serves the record vectors, the level maps
    // and the id sets alike; toJson gets one element at a time.
    template <class List, class ToJson>
    static json::Value list(const List& items, ToJson toJson)
    {
        json::Array out;
        for (const auto& item : items)
            out.push_back(toJson(item));
        return json::Value::array(std::move(out));
    }

    static json::Value parents(const ParentMap& map)
    {
        // An entry without a parent is written with a null parent instead of being skipped, so it
        // differs from an id that has no entry. Both branches are spelled as json::Value because
        // the conditional needs one common type.
        return list(map, [](const auto& e) {
            return json::Value::object({{"id", e.first}, {"parent", e.second ? json::Value(*e.second) : json::Value()}});
        });
    }

    // Ptr appears only in the result, so callers must name it, as in read<GlyphPtr>; the type of
    // fromJson is deduced.
    template <class Ptr, class FromJson>
    static std::vector<Ptr> read(const json::Value& items, FromJson fromJson)
    {
        std::vector<Ptr> out;
        for (const json::Value& item : items.asArray())
            out.push_back(fromJson(item));
        return out;
    }

    static ParentMap readParents(const json::Value& items)
    {
        ParentMap out;
        // Counterpart of parents(): a null parent becomes an entry holding nullopt, so ids at the
        // top level keep their entry and their place. The string is wrapped in an optional because
        // nullopt and a string share no common type.
        for (const json::Value& e : items.asArray())
            out.set(e["id"].asString(),
                    e["parent"].isNull() ? std::nullopt : std::optional<std::string>(e["parent"].asString()));
        return out;
    }
};

} // namespace vel::testing
