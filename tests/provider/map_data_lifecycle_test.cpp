/*
 * Checks what the store does when a document is put in place, restored or reset: which ids and
 * names it fills in, what it tells its font, glyph and image services, and how its revision and
 * notifications move. Most tests build records, hydrate a store and compare the lists it then
 * holds. Fakes stand in for the services and log each call as a list of ids, so a test can look at
 * one call by itself. The last tests cover the number parsing and counting behind default names,
 * and the JSON form of a point.
 */
#include "map_data_fixtures.h"

#include "core/id.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"

#include <gtest/gtest.h>

#include <functional>

namespace vel {
namespace {

using namespace vel::testing;

// Keeps one list per call, which also shows how often the store registers fonts.
struct FakeFontLoader : DocumentFontLoader {
    std::vector<std::vector<std::string>> calls;
    void registerAll(const std::vector<CustomFontPtr>& fonts) override
    {
        std::vector<std::string> ids;
        for (const auto& font : fonts)
            ids.push_back(font->id);
        calls.push_back(ids);
    }
};

// The ids logged are those to keep, so an empty list means that the whole cache is dropped.
struct FakeGlyphCache : GlyphImageCache {
    std::vector<std::vector<std::string>> calls;
    void evictExcept(const std::vector<std::string>& glyphIds) override { calls.push_back(glyphIds); }
};

struct FakeImageCache : ReferenceImageCache {
    std::vector<std::vector<std::string>> calls;
    void evictReferenceImagesExcept(const std::vector<std::string>& objectIds) override { calls.push_back(objectIds); }
};

// Each call makes a new record, so two images with equal bytes are still different objects.
CanvasObjectPtr referenceImage(std::string id, std::string bytes)
{
    auto image = std::make_shared<ReferenceImageObjectData>();
    image->id = std::move(id);
    image->bytes = EmbeddedBytes(std::move(bytes));
    return image;
}

TEST(MapDataLifecycle, FreshStoreHasOneDefaultLine)
{
    MapDataProvider map;
    ASSERT_EQ(map.metroLines.size(), 1u);
    const MetroLine& line = *map.metroLines.front();
    EXPECT_EQ(line.id, 0);
    EXPECT_EQ(line.name, "Line 1");
    EXPECT_EQ(line.color.argb, 0xFF3A78D4u);
    EXPECT_EQ(line.style, LineStyle::single);
    EXPECT_EQ(line.width, 10);
    EXPECT_EQ(line.padding, 5);
    EXPECT_EQ(map.activeLineId, 0);
    EXPECT_EQ(map.revision(), 0);
    // Compares pointers: the active line is the record in the list, not a copy.
    EXPECT_EQ(map.activeMetroLine(), map.metroLines.front());
    EXPECT_EQ(map.mapDocId().rfind("map_", 0), 0u);
    // Two new stores must not share a document id.
    EXPECT_NE(MapDataProvider().mapDocId(), map.mapDocId());
}

TEST(MapDataLifecycle, ActiveLineFallsBackToFirstLineThenNothing)
{
    MapDataProvider map;
    map.hydrate(7, {line(3, 0xFF000001), line(0, 0xFF000002)}, {}, {});
    EXPECT_EQ(map.activeMetroLine()->id, 3); // no line 7: the first in list order
    map.activeLineId = 0;
    EXPECT_EQ(map.activeMetroLine()->id, 0);
    map.hydrate(0, {}, {}, {});
    EXPECT_TRUE(map.metroLines.empty()); // no default line is added back
    EXPECT_EQ(map.activeMetroLine(), nullptr);
}

TEST(MapDataLifecycle, HydrateNamesUnnamedSegmentsInOrder)
{
    const Point a{0, 0}, b{10, 0};
    struct Case {
        const char* name;
        std::vector<SegmentPtr> segments;
        std::vector<std::string> names;
    };
    // An unnamed segment gets one more than the highest number under its word among earlier names.
    // A later name has no say, so in the fifth case both end up as Segment.001. Straights and arcs
    // read each other's names, biarcs only those of biarcs. In the fourth case the biarcs move to
    // the end; Biarc.003 belongs to a straight and Segment.050 to a biarc, so neither is counted
    // and the new names are Segment.001 and Biarc.001.
    const Case cases[] = {
        {"three straight and an arc",
         {straight("s1", a, b), straight("s2", a, b), arc("a1", {10, 0}, {20, 10}, {10, 10}), straight("s3", a, b)},
         {"Segment.001", "Segment.002", "Arc.001", "Segment.003"}},
        {"an arc counts a straight named Arc",
         {straight("s1", a, b, 0, 0, "Arc.004"), arc("a1", {10, 0}, {20, 10}, {10, 10})},
         {"Arc.004", "Arc.005"}},
        {"a straight counts an arc named Segment",
         {arc("a1", {10, 0}, {20, 10}, {10, 10}, 0, 0, "Segment.009"), straight("s1", a, b)},
         {"Segment.009", "Segment.010"}},
        {"biarcs count only biarcs, and go last",
         {biarc("b1", a, b, 0, 0, "Segment.050"), straight("s1", a, b, 0, 0, "Biarc.003"), straight("s2", a, b),
          biarc("b2", a, b)},
         {"Biarc.003", "Segment.001", "Segment.050", "Biarc.001"}},
        {"names after the unnamed one count too",
         {straight("s1", a, b), straight("s2", a, b, 0, 0, "Segment.001")},
         {"Segment.001", "Segment.001"}},
        {"a number past the integer range is given but not counted on from",
         {straight("s1", a, b, 0, 0, "Segment.9223372036854775807"), straight("s2", a, b), straight("s3", a, b),
          arc("a1", {10, 0}, {20, 10}, {10, 10}, 0, 0, "Arc.0"), arc("a2", {10, 0}, {20, 10}, {10, 10})},
         {"Segment.9223372036854775807", "Segment.9223372036854775808", "Segment.9223372036854775808", "Arc.0",
          "Arc.001"}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // A long list: every arc and every named straight counts on from the names before it, however far back.
    Case longList{"a long list", {}, {}};
    std::uint64_t straights = 0, arcs = 0;
    // Pads to three digits and leaves longer numbers alone: 7 gives "007" and 1000 gives "1000".
    const auto numbered = [](const char* word, std::uint64_t n) {
        std::string digits = std::to_string(n);
        digits.insert(0, digits.size() < 3 ? 3 - digits.size() : 0, '0');
        return std::string(word) + "." + digits;
    };
    for (int i = 0; i < 9000; ++i) {
        const std::string id = "s" + std::to_string(i);
        // By now 3857 straights have been numbered, so the given 7000 is a jump ahead and the next
        // straight becomes Segment.7001. Arcs keep their own count throughout.
        if (i == 4500) {
            longList.segments.push_back(straight(id, a, b, 0, 0, "Segment.7000"));
            straights = 7000;
            longList.names.push_back("Segment.7000");
        } else if (i % 7 == 3) {
            longList.segments.push_back(arc(id, {10, 0}, {20, 10}, {10, 10}));
            longList.names.push_back(numbered("Arc", ++arcs));
        } else {
            longList.segments.push_back(straight(id, a, b));
            longList.names.push_back(numbered("Segment", ++straights));
        }
    }
    all.push_back(std::move(longList));
    // The same records as a file gives them: read anew and held by nothing else, so they are named in place
    // instead of copied.
    const auto readAfresh = [](const std::vector<SegmentPtr>& segments) {
        std::vector<SegmentPtr> read;
        for (const SegmentPtr& segment : segments) {
            std::vector<json::Member> members;
            // Without a key the record writes, the node read is not kept as the record's JSON.
            for (const json::Member& m : segment->toJson().members())
                if (m.key != "entryTangent")
                    members.push_back(m);
            read.push_back(BaseSegment::fromJson(json::Value::objectWithUniqueKeys(std::move(members))));
        }
        return read;
    };
    for (const Case& c : all) {
        // Both ways of owning the records must give the same names. The shared run goes first, and
        // it must not write names into the case's records, or the second run would find none
        // unnamed.
        for (const bool fresh : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fresh ? ", read anew" : ", held elsewhere too"));
            MapDataProvider map;
            map.hydrate(0, {makeDefaultMetroLine()}, fresh ? readAfresh(c.segments) : c.segments, {});
            EXPECT_EQ(segmentNames(map), c.names);
        }
    }
}

TEST(MapDataLifecycle, HydrateFillsMissingIdsAndNodeIds)
{
    auto box = std::make_shared<DecoratedBoxObjectData>();
    auto text = std::make_shared<TextLabelObjectData>();
    auto instance = std::make_shared<PrefabInstanceObjectData>();
    auto kept = std::make_shared<TextLabelObjectData>();
    kept->id = "txt_kept";
    MapDocumentExtras extras;
    extras.canvasObjects = {box, text, instance, kept};

    MapDataProvider map;
    // Has a name but no id, so filling in the id must keep the name, the type and the centre.
    const SegmentPtr named = arc("", {10, 0}, {20, 10}, {10, 10}, 0, 0, "Bend");
    map.hydrate(0, {makeDefaultMetroLine()}, {named}, {station("", {30, 40}, "Main")}, std::move(extras));

    const BaseSegment& segment = *map.segments.front();
    EXPECT_EQ(segment.id().rfind("seg_", 0), 0u);
    ASSERT_TRUE(segment.isArc());
    EXPECT_EQ(segment.asArc()->center(), (Point{10, 10}));
    EXPECT_EQ(segment.name(), "Bend");
    EXPECT_EQ(map.stations.front()->id.rfind("station_", 0), 0u);
    // The node id comes from the station's position, (30, 40).
    EXPECT_EQ(map.stations.front()->nodeId, "node_30.0_40.0");
    // In the order of the first three objects: the prefix of a new id follows the kind of object.
    const std::vector<std::string> prefixes = {"box_", "txt_", "inst_"};
    for (std::size_t i = 0; i < prefixes.size(); ++i)
        EXPECT_EQ(map.canvasObjects[i]->id.rfind(prefixes[i], 0), 0u) << i;
    EXPECT_EQ(map.canvasObjects[3]->id, "txt_kept");
    EXPECT_EQ(map.canvasObjects[3], kept); // untouched records are kept as they are
}

TEST(MapDataLifecycle, HydrateMakesMissingSegmentIdsInStoreOrder)
{
    // A biarc given first goes last, and takes the id made last.
    MapDataProvider map;
    std::uint32_t made = 0;
    // One source gives 0 throughout and the other counts 1, 2, 3, so ids come out as seg_0_1 and
    // so on. They are set after the store is constructed, so nothing its constructor makes can
    // take a number.
    setIdSourcesForTesting([] { return std::int64_t{0}; }, [&made] { return ++made; });
    const Point a{0, 0}, b{10, 0};
    map.hydrate(0, {makeDefaultMetroLine()},
                {biarc("", a, b), straight("", a, b, 0, 0, "Kept"), straight("s2", a, b), straight("", a, b)}, {});
    // Takes the counter out again before the local variable it refers to goes away.
    setIdSourcesForTesting({}, {});
    std::vector<std::string> ids;
    for (const SegmentPtr& segment : map.segments)
        ids.push_back(segment->id());
    // The segment that already had an id uses up no number. The biarc, given first but stored
    // last, gets 3.
    EXPECT_EQ(ids, (std::vector<std::string>{"seg_0_1", "s2", "seg_0_2", "seg_0_3"}));
    EXPECT_EQ(segmentNames(map), (std::vector<std::string>{"Kept", "Segment.001", "Segment.002", "Biarc.001"}));
}

TEST(MapDataLifecycle, HydrateKeepsOrAdoptsDocumentId)
{
    MapDataProvider map;
    const std::string before = map.mapDocId();
    // A document that brings no id leaves the store's own in place.
    map.hydrate(0, {}, {}, {});
    EXPECT_EQ(map.mapDocId(), before);
    MapDocumentExtras extras;
    extras.mapDocId = "map_given";
    map.hydrate(0, {}, {}, {}, std::move(extras));
    EXPECT_EQ(map.mapDocId(), "map_given");
}

TEST(MapDataLifecycle, HydrateHandsFontsAndGlyphsToTheirServices)
{
    FakeFontLoader fonts;
    FakeGlyphCache glyphCache;
    MapDataProvider map;
    // The order is fonts, glyph cache, a third service not used here, and then the image cache,
    // which a later test passes as the fourth.
    map.setServices({&fonts, &glyphCache, nullptr});
    auto font = std::make_shared<CustomFontData>();
    font->id = "font_1";
    auto glyph = std::make_shared<GlyphData>();
    glyph->id = "glyph_1";
    MapDocumentExtras extras;
    extras.customFonts = {font};
    extras.glyphs = {glyph};
    map.hydrate(0, {}, {}, {}, std::move(extras));
    EXPECT_EQ(fonts.calls, (std::vector<std::vector<std::string>>{{"font_1"}}));
    EXPECT_EQ(glyphCache.calls, (std::vector<std::vector<std::string>>{{"glyph_1"}}));
    map.hydrate(0, {}, {}, {});
    // Only the last call matters here; the log still holds the one from the first document.
    EXPECT_EQ(glyphCache.calls.back(), std::vector<std::string>{}); // no glyphs left: the cache empties
}

// Replacing the document keeps the decoded image of an object unless another image may have been decoded
// under its id: a map opened after another keeps only what it shows under the same id with the same bytes;
// an undo or redo drops only the ids whose bytes changed.
TEST(MapDataLifecycle, ReplacingTheDocumentKeepsOnlyTheDecodedImagesItStillShows)
{
    // Serves both as the image first loaded and as the very record that the undo cases put back.
    const CanvasObjectPtr shown = referenceImage("X", "first image");
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->id = "box";
    const auto withObjects = [](std::vector<CanvasObjectPtr> objects) {
        MapDocumentExtras extras;
        extras.canvasObjects = std::move(objects);
        return extras;
    };
    struct Case {
        const char* name;
        std::function<void(MapDataProvider&)> replace;
        std::vector<std::string> kept;
    };
    // A kept image needs the same id and the same bytes. The record itself may be new, as in the
    // second case, but equal bytes under another id do not help, because the cache is told what to
    // keep by object id.
    const Case cases[] = {
        {"another map, the id with other bytes",
         [&](MapDataProvider& m) { m.hydrate(0, {}, {}, {}, withObjects({referenceImage("X", "second image")})); }, {}},
        {"another map, the id with the same bytes",
         [&](MapDataProvider& m) { m.hydrate(0, {}, {}, {}, withObjects({box, referenceImage("X", "first image")})); },
         {"X"}},
        {"another map, the bytes under another id",
         [&](MapDataProvider& m) { m.hydrate(0, {}, {}, {}, withObjects({referenceImage("Y", "first image")})); }, {}},
        {"another map without images", [&](MapDataProvider& m) { m.hydrate(0, {}, {}, {}, withObjects({box})); }, {}},
        {"an undo putting the same record back",
         [&](MapDataProvider& m) { m.restore(0, {}, {}, {}, withObjects({shown, box})); }, {"X"}},
        {"an undo bringing a deleted image back",
         [&](MapDataProvider& m) {
             // The image is absent after this step and back after the next. Its decoded form may
             // stay through both, since its bytes never changed under the id.
             m.restore(0, {}, {}, {}, withObjects({box}));
             m.restore(0, {}, {}, {}, withObjects({shown, box}));
         },
         {"X"}},
        {"an undo putting other bytes under the id",
         [&](MapDataProvider& m) { m.restore(0, {}, {}, {}, withObjects({referenceImage("X", "second image")})); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeImageCache images;
        MapDataProvider map;
        map.setServices({nullptr, nullptr, nullptr, &images});
        map.hydrate(0, {}, {}, {}, withObjects({shown, box}));
        // Forgets the calls made while loading the first document.
        images.calls.clear();
        c.replace(map);
        // Stops the test here if the cache was not called, since the next line reads the last
        // call.
        ASSERT_FALSE(images.calls.empty());
        EXPECT_EQ(images.calls.back(), c.kept);
    }
}

TEST(MapDataLifecycle, ResetKeepsScriptsPrefabsFontsAndGlyphs)
{
    MapFixture f;
    MapDocumentExtras extras;
    auto collection = std::make_shared<CollectionData>();
    collection->id = "col_1";
    extras.collections = {collection};
    extras.stationParentOf.set("st_1", "col_1");
    extras.segmentParentOf.set("g_1", "col_1");
    extras.collectionParentOf.set("col_1", std::nullopt);
    extras.imageParentOf.set("img_1", "col_1");
    auto script = std::make_shared<ScriptData>();
    script->id = "script_1";
    extras.scripts = {script};
    extras.scriptParentOf.set("script_1", "col_1");
    auto prefab = std::make_shared<PrefabData>();
    prefab->id = "prefab_1";
    extras.prefabs = {prefab};
    auto font = std::make_shared<CustomFontData>();
    extras.customFonts = {font};
    auto glyph = std::make_shared<GlyphData>();
    extras.glyphs = {glyph};
    // Loading also zeroes the notification count, so the single one expected at the end is from
    // the reset.
    f.load({straight("g_1", {0, 0}, {10, 0})}, {station("st_1", {0, 0})}, {line(4, 0xFF112233)}, std::move(extras));
    // Points at a line that the reset removes, so the return to 0 is a visible change.
    f.map.activeLineId = 4;
    const std::string before = f.map.mapDocId();
    const std::int64_t revision = f.map.revision();

    f.map.reset();
    EXPECT_TRUE(f.map.segments.empty());
    EXPECT_TRUE(f.map.stations.empty());
    EXPECT_TRUE(f.map.collections.empty());
    EXPECT_TRUE(f.map.stationParentOf.empty() && f.map.segmentParentOf.empty());
    EXPECT_TRUE(f.map.collectionParentOf.empty() && f.map.imageParentOf.empty());
    ASSERT_EQ(f.map.metroLines.size(), 1u);
    EXPECT_EQ(f.map.metroLines.front()->name, "Line 1");
    EXPECT_EQ(f.map.activeLineId, 0);
    EXPECT_EQ(f.map.scripts.size(), 1u);
    // The entry stays although the collection it names is gone.
    EXPECT_EQ(f.map.scriptParentOf.size(), 1u);
    EXPECT_EQ(f.map.prefabs.size(), 1u);
    EXPECT_EQ(f.map.customFonts.size(), 1u);
    EXPECT_EQ(f.map.glyphs.size(), 1u);
    // A reset begins a new document, so it takes a new id, while the revision goes on from where
    // it was.
    EXPECT_NE(f.map.mapDocId(), before);
    EXPECT_EQ(f.map.revision(), revision + 1);
    EXPECT_EQ(f.notified, 1);
}

TEST(MapDataLifecycle, HydrateResetAndOneEditEachRaiseRevisionOnce)
{
    MapFixture f;
    // Hydrates directly and not through load, so that its notification is counted. Filling in ids
    // and names for both segments is part of the same single revision.
    f.map.hydrate(0, {makeDefaultMetroLine()}, {straight("", {0, 0}, {1, 0}), straight("", {1, 0}, {2, 0})}, {});
    EXPECT_EQ(f.map.revision(), 1);
    f.map.addStation(station("", {5, 5}), f.selection);
    EXPECT_EQ(f.map.revision(), 2);
    f.map.reset();
    EXPECT_EQ(f.map.revision(), 3);
    // One each for the hydrate, the added station and the reset.
    EXPECT_EQ(f.notified, 3);
}

TEST(MapDataLifecycle, DefaultNameNumbers)
{
    struct Case {
        const char* name;
        std::optional<std::uint64_t> number;
    };
    // The word must match exactly, case included, and be followed by a dot and digits alone,
    // however many. The limit is the largest signed 64-bit value, though the result type is
    // unsigned: 9223372036854775807 is read, one more is not.
    const Case cases[] = {
        {"Station.001", 1},
        {"Station.01", 1},
        {"Station.999", 999},
        {"Station.9223372036854775807", 9223372036854775807ull},
        {"Station.9223372036854775808", std::nullopt}, // does not fit: ignored
        {"station.005", std::nullopt},
        {"Station.5a", std::nullopt},
        {"Station.", std::nullopt},
        {"Station5", std::nullopt},
        {"Station.-5", std::nullopt},
        {"Station.1.2", std::nullopt},
        {" Station.1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(defaultNameNumber(c.name, "Station"), c.number) << c.name;

    // The counter gives one more than the highest number it has scanned or handed out: 001 first,
    // then 1000 after scanning 999.
    DefaultNameCounter counter("Station");
    EXPECT_EQ(counter.next(), "Station.001");
    counter.scan("Station.999");
    EXPECT_EQ(counter.next(), "Station.1000");
    counter.scan("Station.9223372036854775807");
    // The next number is past the range that is read back, but it can still be written because the
    // count is unsigned.
    EXPECT_EQ(counter.next(), "Station.9223372036854775808");
}

TEST(MapDataLifecycle, OffsetJsonKeepsDoubles)
{
    // A whole coordinate is expected as the double 3.0, not as an integer.
    EXPECT_EQ(MapDataProvider::offsetToJson({3, -0.5}), json::Value::object({{"dx", 3.0}, {"dy", -0.5}}));
}

} // namespace
} // namespace vel
