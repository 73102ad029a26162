/*
 * Checks how a map document becomes the text of a save file and how that text is read back.
 * MapSerialisation::toJson turns the document parts and the envelope extras into a JSON value, and
 * SaveFileCodec packs it into gzip bytes; reading goes back through decodeToJsonString,
 * json::parse and fromJson, or through fromText for raw text. Some tests compare exact text
 * against one reference map, while others feed hand-written envelopes to the reader. The order of
 * keys is part of what is checked, and so is the order of segments, where biarcs follow the other
 * kinds.
 */
#include "core/gzip.h"
#include "json/parse.h"
#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/collection_data.h"
#include "models/fonts/custom_font_data.h"
#include "models/glyphs/glyph_data.h"
#include "models/prefab/prefab_data.h"
#include "models/prefab/script_data.h"
#include "models/json_fields.h"
#include "storage/map_serialisation.h"
#include "storage/save_file_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

using namespace vel;

namespace {

// Both tangents are set to the unit chord: (0,0) to (30,40) has length 50 and gives (0.6, 0.8). An
// arc made from these fields gets its chord too, not the direction in which the curve leaves its
// start.
SegmentFields fields(const char* id, Point start, Point end, std::int64_t line = 0)
{
    SegmentFields f;
    f.id = id;
    f.start = start;
    f.end = end;
    f.lineId = line;
    f.entryTangent = f.exitTangent = unitChord(start, end);
    return f;
}

SegmentPtr straight(const char* id, Point start, Point end) { return std::make_shared<StraightSegment>(fields(id, start, end)); }
SegmentPtr biarc(const char* id, Point start, Point end) { return std::make_shared<BiarcSegment>(fields(id, start, end)); }
SegmentPtr arc(const char* id, Point start, Point end, Point center)
{
    // The radius is measured from the start alone, so the caller must choose a centre equally far
    // from the end: (40,10) and (50,20) around (40,20) give 10 both ways.
    return std::make_shared<ArcSegment>(fields(id, start, end), center, distanceBetween(start, center));
}

StationDataPtr station(const char* id, Point at)
{
    // The nodeId stays unset, which is enough here because the writer derives its node entries
    // from positions.
    auto s = std::make_shared<StationData>();
    s->id = id;
    s->position = at;
    return s;
}

// Takes JSON text, not gzip bytes, and parses it completely before the reader sees it.
MapSerialisationData read(const std::string& envelope) { return MapSerialisation::fromJson(json::parse(envelope)); }

std::string withDocument(const std::string& extraKeys)
{
    // Holds the keys of the smallest document that can be read. extraKeys goes in behind them, so
    // unless it is empty it must begin with a comma. It may name one of these keys again; the
    // failure cases do so to put a bad value in place of a good one.
    return R"({"schemaVersion":2,"document":{"metroLines":[],"stations":[],"activeLineId":0,"canvasUnbounded":true,)"
           R"("canvasWidth":0,"canvasHeight":0)"
        + extraKeys + "}}";
}

std::vector<std::string> keysOf(const json::Value& object)
{
    // Keeps the members in their order, so comparing the result also checks the order in which
    // keys are written.
    std::vector<std::string> keys;
    for (const auto& m : object.members())
        keys.push_back(m.key.str());
    return keys;
}

// A small map with one of each always-written part, and its file text.
MapDocumentParts referenceParts()
{
    // New objects are made at each call, so a test can change its parts without affecting another.
    MapDocumentParts parts;
    parts.segments = {straight("seg_a", {0, 0}, {30, 40})};
    auto line = std::make_shared<MetroLine>();
    line->name = "Line 1";
    // Written as one unsigned decimal number: 0xFF3A78D4 is 4282022100 in the reference text.
    line->color = Color(0xFF3A78D4u);
    line->width = 10;
    line->padding = 5;
    parts.metroLines = {line};
    auto alpha = std::make_shared<StationData>();
    alpha->id = "station_a";
    // The same id that the end of seg_a gets from its position, so station and segment share a
    // node and the file lists two nodes, not three.
    alpha->nodeId = "node_30.0_40.0";
    alpha->position = {30, 40};
    alpha->name = alpha->title = "Alpha";
    alpha->lineIds = {0};
    parts.stations = {alpha};
    // Canvas sizes are written as integers, 100 and 70, whereas the line width above is written
    // with a fraction, as 10.0.
    parts.canvasWidth = 100;
    parts.canvasHeight = 70;
    return parts;
}

// No history is given, and the envelope then holds "history":null.
const MapEnvelopeExtras referenceExtras{
    .appVersion = "2608-3a", .viewportX = 0.0, .viewportY = 0.0, .viewportScale = 1.0, .mapDocId = "map_test"};

// Compared character by character, so key order, spacing and number format all count. The subtitle
// scale is 9 / 11, written with enough digits to read back as the same double.
const std::string referenceText =
    R"({"schemaVersion":2,"appVersion":"2608-3a","document":{"lines":[{"id":"seg_a","start":{"dx":0.0,"dy":0.0},"end":{"dx":30.0,"dy":40.0},"zIndex":0,"lineId":0,"entryTangent":{"dx":0.6,"dy":0.8},"exitTangent":{"dx":0.6,"dy":0.8}}],"segments":[{"id":"seg_a","startNodeId":"node_0.0_0.0","endNodeId":"node_30.0_40.0","metroLineId":0,"zIndex":0}],"nodes":[{"id":"node_0.0_0.0","position":{"dx":0.0,"dy":0.0}},{"id":"node_30.0_40.0","position":{"dx":30.0,"dy":40.0}}],"metroLines":[{"id":0,"name":"Line 1","color":4282022100,"style":"single","width":10.0,"padding":5.0}],"stations":[{"id":"station_a","nodeId":"node_30.0_40.0","position":{"dx":30.0,"dy":40.0},"name":"Alpha","title":"Alpha","subtitle":"","titleFollowsName":true,"lineIds":[0],"labelAngle":90.0,"labelRotation":0.0,"labelAnchor":{"dx":0.0,"dy":0.5},"stationState":"normal"}],"activeLineId":0,"showGrid":true,"showWatermark":true,"gridZLevel":-1,"canvasUnbounded":false,"canvasWidth":100,"canvasHeight":70,"stationLabelFontSize":11.0,"stationLabelSubtitleFontSize":9.0,"stationLabelSubtitleFontScale":0.8181818181818182,"stationLabelSubtitleScalesWithLabel":true,"stationLabelFontFamily":"Inter","arcZIndices":[],"stubZIndices":[],"hiddenSegmentIds":[],"hiddenStationIds":[],"hiddenStubs":[],"hiddenArcs":[],"mapDocId":"map_test","viewportX":0.0,"viewportY":0.0,"viewportScale":1.0},"history":null})";

} // namespace

TEST(MapSerialisation, WritesTheReferenceFileExactly)
{
    const MapDocumentParts parts = referenceParts();
    const json::Value envelope = MapSerialisation::toJson(parts, referenceExtras);
    const std::string bytes = SaveFileCodec::encodeJson(envelope);
    ASSERT_TRUE(hasGzipMagic(bytes));
    // The unpacked text is compared because the gzip bytes for one text can vary with the
    // compressor and its settings.
    EXPECT_EQ(gzipDecompress(bytes), referenceText);

    const MapSerialisationData back = read(SaveFileCodec::decodeToJsonString(bytes));
    EXPECT_EQ(back.mapDocId, "map_test");
    EXPECT_EQ(back.viewportScale, 1.0);
    ASSERT_EQ(back.segments.size(), 1u);
    // Compares the objects, not the pointers, since reading creates new ones.
    EXPECT_EQ(*back.segments[0], *parts.segments[0]);
    EXPECT_EQ(*back.metroLines[0], *parts.metroLines[0]);
    EXPECT_EQ(*back.stations[0], *parts.stations[0]);
}

// The keys a map file holds only when they have something in them: each written exactly, after the
// always-written keys, once it has an entry; left out when it has none, also when its in-memory collection
// holds entries that write as nothing (a parent map of null parents) or held some that were taken out.
TEST(MapSerialisation, OptionalKeysAreWrittenExactlyAndOnlyWhenTheyHoldSomething)
{
    const auto collection = [](const char* id, const char* name) {
        auto c = std::make_shared<CollectionData>();
        c->id = id;
        c->name = name;
        return CollectionPtr(c);
    };
    using Fill = std::function<void(MapDocumentParts&)>;
    // fill adds one entry to a reference map, and text is what the file must gain for it.
    struct Case {
        const char* key;
        Fill fill;
        Fill nothingToWrite; // entries that write as nothing; none: only the empty list
        const char* text;
        // Where it goes: after the always-written keys, before the map's identity and its view.
        const char* before = R"(,"mapDocId")";
    };
    // Returns a Case still lacking its key and text, which named adds. The lambdas capture by
    // value because they run after this call has ended. Inserting and erasing leaves a set that
    // was used and is empty again.
    const auto idSet = [](StringSet MapDocumentParts::*set, const char* id) {
        return Case{nullptr, [=](MapDocumentParts& p) { (p.*set).insert(id); },
                    [=](MapDocumentParts& p) {
                        (p.*set).insert(id);
                        (p.*set).erase(id);
                    },
                    nullptr};
    };
    // A null parent makes the map nonempty although there is nothing to write, so a writer that
    // looked at the map's size alone would emit an empty object.
    const auto parents = [](ParentMap MapDocumentParts::*map, const char* child) {
        return Case{nullptr, [=](MapDocumentParts& p) { (p.*map).set(child, std::optional<std::string>("col_a")); },
                    [=](MapDocumentParts& p) { (p.*map).set(child, std::nullopt); }, nullptr};
    };
    // Works on its own copy of the case, so the finished one can go straight into the const array.
    const auto named = [](const char* key, Case c, const char* text) {
        c.key = key;
        c.text = text;
        return c;
    };
    // "canvasObjects" names its own place in front of "activeLineId"; the other keys use the
    // default and land after "hiddenArcs". Cases with nullptr for nothingToWrite have no entry
    // that writes as nothing.
    const Case cases[] = {
        {"canvasObjects",
         [](MapDocumentParts& p) {
             // Just the id and the size are set, so the rest of the expected text pins the
             // defaults. The colours 4294967295 and 4281545523 are 0xFFFFFFFF and 0xFF333333.
             auto box = std::make_shared<DecoratedBoxObjectData>();
             box->id = "box_a";
             box->width = 20;
             box->height = 10;
             p.canvasObjects = {box};
         },
         nullptr,
         R"("canvasObjects":[{"kind":"box","id":"box_a","name":"","position":{"dx":0.0,"dy":0.0},"width":20.0,"height":10.0,)"
         R"("anchorX":0.5,"anchorY":0.5,"lockAspectRatio":false,"rotation":0.0,"opacity":1.0,"zIndex":0,)"
         R"("fillColor":4294967295,"borderColor":4281545523,"borderWidth":2.0,"cornerRadius":8.0}])",
         R"(,"activeLineId")"},
        named("hiddenCollectionIds", idSet(&MapDocumentParts::hiddenCollectionIds, "col_a"), R"("hiddenCollectionIds":["col_a"])"),
        named("hiddenImageIds", idSet(&MapDocumentParts::hiddenImageIds, "box_a"), R"("hiddenImageIds":["box_a"])"),
        named("selectionLockedSegmentIds", idSet(&MapDocumentParts::selectionLockedSegmentIds, "seg_a"),
              R"("selectionLockedSegmentIds":["seg_a"])"),
        named("selectionLockedStationIds", idSet(&MapDocumentParts::selectionLockedStationIds, "station_a"),
              R"("selectionLockedStationIds":["station_a"])"),
        named("selectionLockedImageIds", idSet(&MapDocumentParts::selectionLockedImageIds, "box_a"),
              R"("selectionLockedImageIds":["box_a"])"),
        {"collections", [&](MapDocumentParts& p) { p.collections = {collection("col_a", "Depot")}; }, nullptr,
         R"("collections":[{"id":"col_a","name":"Depot"}])"},
        named("stationParentOf", parents(&MapDocumentParts::stationParentOf, "station_a"), R"("stationParentOf":{"station_a":"col_a"})"),
        named("segmentParentOf", parents(&MapDocumentParts::segmentParentOf, "seg_a"), R"("segmentParentOf":{"seg_a":"col_a"})"),
        named("collectionParentOf", parents(&MapDocumentParts::collectionParentOf, "col_b"), R"("collectionParentOf":{"col_b":"col_a"})"),
        named("imageParentOf", parents(&MapDocumentParts::imageParentOf, "box_a"), R"("imageParentOf":{"box_a":"col_a"})"),
        {"scripts",
         [](MapDocumentParts& p) {
             auto script = std::make_shared<ScriptData>();
             script->id = "script_a";
             script->name = "Script.001";
             script->source = "return {}";
             p.scripts = {script};
         },
         nullptr, R"("scripts":[{"id":"script_a","name":"Script.001","source":"return {}"}])"},
        named("scriptParentOf", parents(&MapDocumentParts::scriptParentOf, "script_a"), R"("scriptParentOf":{"script_a":"col_a"})"),
        {"prefabs",
         [](MapDocumentParts& p) {
             auto prefab = std::make_shared<PrefabData>();
             prefab->id = "prefab_a";
             prefab->name = "Gate";
             prefab->masterCollectionId = "col_a";
             p.prefabs = {prefab};
         },
         nullptr, R"("prefabs":[{"id":"prefab_a","name":"Gate","masterCollectionId":"col_a","scriptId":null}])"},
        {"customFonts",
         [](MapDocumentParts& p) {
             auto font = std::make_shared<CustomFontData>();
             font->id = "font_a";
             font->name = "House Sans";
             // The length is passed because the first byte is a NUL and would end the literal. The
             // bytes 00 01 02 become AAEC in base64, and the format stays at its default, "ttf".
             font->bytes = EmbeddedBytes(std::string("\0\1\2", 3));
             p.customFonts = {font};
         },
         nullptr, R"("customFonts":[{"id":"font_a","name":"House Sans","bytes":"AAEC","format":"ttf"}])"},
        {"glyphs",
         [](MapDocumentParts& p) {
             auto glyph = std::make_shared<GlyphData>();
             glyph->id = "glyph_a";
             glyph->alias = "star";
             // Six bytes make eight base64 characters without padding: PHN2Zy8+.
             glyph->bytes = EmbeddedBytes("<svg/>");
             glyph->format = "svg";
             p.glyphs = {glyph};
         },
         nullptr, R"("glyphs":[{"id":"glyph_a","alias":"star","bytes":"PHN2Zy8+","format":"svg","scale":1.0}])"},
    };
    const auto fileText = [](const MapDocumentParts& parts) {
        return gzipDecompress(SaveFileCodec::encodeJson(MapSerialisation::toJson(parts, referenceExtras)));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        MapDocumentParts parts = referenceParts();
        c.fill(parts);
        std::string expected = referenceText;
        // The anchor starts with a comma, so a comma and the new key put in front of it keep the
        // JSON well formed: "hiddenArcs":[] is followed by the new key and then by ,"mapDocId".
        // Searching referenceText gives the place before anything is inserted.
        const std::size_t at = referenceText.find(c.before);
        ASSERT_NE(at, std::string::npos);
        expected.insert(at, std::string(",") + c.text);
        EXPECT_EQ(fileText(parts), expected);

        // An empty std::function tests as false, and for those cases the reference map itself
        // already shows the empty list.
        if (c.nothingToWrite) {
            MapDocumentParts empty = referenceParts();
            // The text must equal the reference exactly, so neither an empty container nor a stray
            // comma may appear.
            c.nothingToWrite(empty);
            EXPECT_EQ(fileText(empty), referenceText);
        }
    }
}

TEST(MapSerialisation, SmallestFileReadsWithEveryDefault)
{
    const std::string text = withDocument("");
    // decodeToJsonString has to accept both forms, plain JSON text and gzip bytes, and the
    // defaults must be the same for each.
    for (const std::string& bytes : {text, gzipCompress(text)}) {
        const MapSerialisationData d = read(SaveFileCodec::decodeToJsonString(bytes));
        EXPECT_TRUE(d.segments.empty());
        EXPECT_TRUE(d.showGrid);
        EXPECT_TRUE(d.showWatermark);
        EXPECT_EQ(d.gridZLevel, -1);
        EXPECT_TRUE(d.canvasUnbounded);
        EXPECT_EQ(d.stationLabelFontSize, 11.0);
        EXPECT_EQ(d.stationLabelSubtitleFontSize, 9.0);
        // The file gives no scale; the default equals the subtitle size divided by the label size.
        EXPECT_EQ(d.stationLabelSubtitleFontScale, 9.0 / 11.0);
        EXPECT_TRUE(d.stationLabelSubtitleScalesWithLabel);
        EXPECT_EQ(d.stationLabelFontFamily, "Inter");
        EXPECT_TRUE(d.history.isNull());
        // A missing view is reported as missing and not as 0, so it can be told from a view saved
        // at the origin.
        EXPECT_FALSE(d.viewportX || d.viewportY || d.viewportScale);
        // Searching backwards from position 0 can match at the start alone, so this tests the
        // prefix. The rest of the id is generated and cannot be compared.
        EXPECT_EQ(d.mapDocId.rfind("map_", 0), 0u);
    }
}

TEST(MapSerialisation, EmptyDocumentWritesOnlyTheAlwaysKeys)
{
    // Without extras, appVersion and history are still written, as null, while the map's identity
    // and view are left out altogether.
    const json::Value envelope = MapSerialisation::toJson({});
    EXPECT_EQ(keysOf(envelope), (std::vector<std::string>{"schemaVersion", "appVersion", "document", "history"}));
    EXPECT_TRUE(envelope["appVersion"].isNull());
    EXPECT_TRUE(envelope["history"].isNull());
    EXPECT_EQ(keysOf(envelope["document"]),
              (std::vector<std::string>{"lines", "segments", "nodes", "metroLines", "stations", "activeLineId",
                                        "showGrid", "showWatermark", "gridZLevel", "canvasUnbounded", "canvasWidth",
                                        "canvasHeight", "stationLabelFontSize", "stationLabelSubtitleFontSize",
                                        "stationLabelSubtitleFontScale", "stationLabelSubtitleScalesWithLabel",
                                        "stationLabelFontFamily", "arcZIndices", "stubZIndices", "hiddenSegmentIds",
                                        "hiddenStationIds", "hiddenStubs", "hiddenArcs"}));
}

TEST(MapSerialisation, SegmentsSplitIntoLinesAndBiarcsAndNodesAreDistinct)
{
    MapDocumentParts parts;
    // The starts are (0,0), (20,10), (100,100) and (40,10). Of the ends, (20,10) and (40,10) are
    // already known, which leaves (120,90) and (50,20). The walk follows this list with biarcs in
    // their places, not the split lists, or (20,10) would come first.
    parts.segments = {biarc("b1", {0, 0}, {20, 10}), straight("s1", {20, 10}, {40, 10}),
                      biarc("b2", {100, 100}, {120, 90}), arc("a1", {40, 10}, {50, 20}, {40, 20})};
    // st_shared lies on a known point and adds no node, st_alone adds one, and st_zero falls on
    // the first node.
    parts.stations = {station("st_shared", {20, 10}), station("st_alone", {-5, -5}), station("st_zero", {-0.0, 0})};
    const json::Value envelope = MapSerialisation::toJson(parts);
    const json::Value& doc = envelope["document"];

    std::vector<std::string> nodeIds;
    for (const json::Value& node : doc["nodes"].asArray())
        nodeIds.push_back(node["id"].asString());
    // Starts first, then ends, then stations; each point once (-0.0 is the point 0.0 already seen).
    EXPECT_EQ(nodeIds, (std::vector<std::string>{"node_0.0_0.0", "node_20.0_10.0", "node_100.0_100.0",
                                                 "node_40.0_10.0", "node_120.0_90.0", "node_50.0_20.0",
                                                 "node_-5.0_-5.0"}));
    EXPECT_EQ(doc["segments"].size(), 2u);
    EXPECT_EQ(doc["lines"].size(), 2u);
    EXPECT_EQ(doc["biarcs"].size(), 2u);

    const MapSerialisationData back = MapSerialisation::fromJson(json::parse(json::write(envelope)));
    std::vector<std::string> order;
    for (const SegmentPtr& s : back.segments)
        order.push_back(s->id());
    // Each group keeps its own order while biarcs move behind the rest, so b1 goes from first to
    // third place.
    EXPECT_EQ(order, (std::vector<std::string>{"s1", "a1", "b1", "b2"}));
    EXPECT_TRUE(back.segments[1]->isArc());
    EXPECT_TRUE(back.segments[3]->isBiarc());
}

// The store keeps biarcs after every other kind; a file that lists a biarc among "lines" (or another kind
// among "biarcs") is read into that order, so a reopened map is written back as the store holds it.
TEST(MapSerialisation, SegmentsAreReadIntoTheStoresOrder)
{
    const std::string s1 = R"({"id":"s1","start":{"dx":0.0,"dy":0.0},"end":{"dx":1.0,"dy":0.0},"zIndex":0,"lineId":0})";
    const std::string s2 = R"({"id":"s2","start":{"dx":1.0,"dy":0.0},"end":{"dx":2.0,"dy":0.0},"zIndex":0,"lineId":0})";
    // The "isBiarc" flag decides the kind, not the list in which the record stands.
    const std::string b1 = R"({"id":"b1","start":{"dx":0.0,"dy":0.0},"end":{"dx":5.0,"dy":5.0},"zIndex":0,"lineId":0,"isBiarc":true})";
    const std::string b2 = R"({"id":"b2","start":{"dx":5.0,"dy":5.0},"end":{"dx":9.0,"dy":5.0},"zIndex":0,"lineId":0,"isBiarc":true})";
    struct Case {
        const char* name;
        std::string lines;
        std::string biarcs;
        std::vector<std::string> order;
    };
    // In the second case b1 leaves the lines and lands in front of b2, because the lines are read
    // first. The third keeps b2 before b1, which shows that file order counts and ids are not
    // sorted. In the last, s2 joins the straight segments behind s1.
    const Case cases[] = {
        {"as written", s1 + "," + s2, b1 + "," + b2, {"s1", "s2", "b1", "b2"}},
        {"a biarc among the lines", b1 + "," + s1 + "," + s2, b2, {"s1", "s2", "b1", "b2"}},
        {"biarcs only among the lines", b2 + "," + b1, "", {"b2", "b1"}},
        {"a straight segment among the biarcs", s1, b1 + "," + s2 + "," + b2, {"s1", "s2", "b1", "b2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string keys = R"(,"lines":[)" + c.lines + "]";
        // With no biarcs the key is left out, so the reader also has to cope without it.
        if (!c.biarcs.empty())
            keys += R"(,"biarcs":[)" + c.biarcs + "]";
        const MapSerialisationData d = read(withDocument(keys));
        std::vector<std::string> order;
        for (const SegmentPtr& segment : d.segments)
            order.push_back(segment->id());
        EXPECT_EQ(order, c.order);

        // Written and read again, nothing moves.
        MapDocumentParts parts;
        // Carries over just the segments, so the comparison below depends on their order and
        // contents.
        parts.segments = d.segments;
        const json::Value written = MapSerialisation::toJson(parts);
        const MapSerialisationData again = MapSerialisation::fromJson(json::parse(json::write(written)));
        ASSERT_EQ(again.segments.size(), d.segments.size());
        for (std::size_t i = 0; i < d.segments.size(); ++i)
            EXPECT_EQ(again.segments[i]->id(), d.segments[i]->id()) << i;
        // Compares the whole value, so the derived lists must come out the same the second time as
        // well.
        EXPECT_EQ(MapSerialisation::toJson(again), written);
    }
}

TEST(MapSerialisation, ParentMapsAndScalarLeniency)
{
    MapDocumentParts parts;
    parts.stationParentOf.set("st_1", std::nullopt);
    parts.segmentParentOf.set("seg_1", "col_1");
    // The null entry is dropped from the written object, while its neighbour with a parent stays.
    parts.segmentParentOf.set("seg_2", std::nullopt);
    const json::Value doc = MapSerialisation::toJson(parts)["document"];
    EXPECT_FALSE(doc.contains("stationParentOf")) << "only null parents: read back empty, so not written";
    EXPECT_EQ(json::write(doc["segmentParentOf"]), R"({"seg_1":"col_1"})");
    EXPECT_FALSE(doc.contains("collectionParentOf"));

    // An array where a parent map belongs reads as an empty map, not as an error, although a
    // parent that is a number is refused in ReaderFailures. A null parent read from a file stays
    // as an entry without a parent, even though the writer would leave it out.
    const auto d = read(withDocument(R"(,"stationParentOf":{},"segmentParentOf":["x"],"imageParentOf":{"i":null,"j":"c"})"));
    EXPECT_TRUE(d.stationParentOf.empty());
    EXPECT_TRUE(d.segmentParentOf.empty());
    ASSERT_EQ(d.imageParentOf.size(), 2u);
    EXPECT_EQ(*d.imageParentOf.find("i"), std::nullopt);
    EXPECT_EQ(*d.imageParentOf.find("j"), "c");

    struct Case {
        const char* value;
        std::int64_t z;
    };
    // The level is cut toward zero: 2.9 gives 2, and -1.5 gives -1, where rounding down would give
    // -2. canvasWidth is stricter and refuses a fraction.
    for (const Case& c : {Case{"2.9", 2}, Case{"-1.5", -1}, Case{"7", 7}})
        EXPECT_EQ(read(withDocument(std::string(R"(,"gridZLevel":)") + c.value)).gridZLevel, c.z) << c.value;
}

TEST(MapSerialisation, MapIdentitySurvivesAReopen)
{
    const std::string kept = json::write(MapSerialisation::toJson({}, {.mapDocId = "map_keep"}));
    EXPECT_EQ(read(kept).mapDocId, "map_keep");
    // Files without an identity get a fresh one at every read.
    EXPECT_NE(read(withDocument("")).mapDocId, read(withDocument("")).mapDocId);
    // An explicit null is handled like a missing key and gets a fresh id.
    EXPECT_EQ(read(withDocument(R"(,"mapDocId":null)")).mapDocId.rfind("map_", 0), 0u);
    // A capture for the command engine carries no identity, version, history or view.
    const json::Value capture = MapSerialisation::toJson({});
    EXPECT_FALSE(capture["document"].contains("mapDocId"));
    EXPECT_FALSE(capture["document"].contains("viewportX"));
}

TEST(MapSerialisation, AppVersionNullReadsAsAbsent)
{
    // Reads the writer's own output, since a document written without extras has this null. A
    // number in the same place is refused in ReaderFailures.
    const json::Value written = MapSerialisation::toJson({});
    ASSERT_TRUE(written["appVersion"].isNull());
    EXPECT_NO_THROW(MapSerialisation::fromJson(written));
}

TEST(MapSerialisation, ReaderFailures)
{
    struct Case {
        std::string envelope;
        const char* message; // exact text, or nullptr for any type error
    };
    // Good by itself, so the cases that wrap it fail because of the envelope around it.
    const std::string doc = R"("document":{"metroLines":[],"stations":[],"activeLineId":0,"canvasUnbounded":true,"canvasWidth":0,"canvasHeight":0})";
    // Integers are strict in these places: 2.0 is refused as schemaVersion and as a lineId, and
    // 1.5 as canvasWidth. A missing schemaVersion gives the same message as a null one. Where a
    // key occurs twice, such as "canvasWidth", the bad second value has to be the one that counts.
    const Case cases[] = {
        {R"({"schemaVersion":3,)" + doc + "}", "Unsupported schemaVersion: 3"},
        {R"({"schemaVersion":null,)" + doc + "}", "Unsupported schemaVersion: null"},
        {"{" + doc + "}", "Unsupported schemaVersion: null"},
        {R"({"schemaVersion":2.0,)" + doc + "}", nullptr},
        {R"({"schemaVersion":"2",)" + doc + "}", nullptr},
        {R"({"schemaVersion":2,"appVersion":5,)" + doc + "}", nullptr},
        {R"({"schemaVersion":2,"history":[],)" + doc + "}", nullptr},
        {R"({"schemaVersion":2,"document":[]})", nullptr},
        {R"({"schemaVersion":2})", nullptr},
        {withDocument(R"(,"canvasWidth":1.5)"), nullptr},
        {R"({"schemaVersion":2,"document":{"metroLines":[],"stations":[],"activeLineId":0,"canvasUnbounded":true,"canvasWidth":0}})", nullptr},
        {R"({"schemaVersion":2,"document":{"stations":[],"activeLineId":0,"canvasUnbounded":true,"canvasWidth":0,"canvasHeight":0}})", nullptr},
        {withDocument(R"(,"activeLineId":"0")"), nullptr},
        {withDocument(R"(,"canvasUnbounded":1)"), nullptr},
        {withDocument(R"(,"hiddenSegmentIds":["a",1])"), nullptr},
        {withDocument(R"(,"hiddenStationIds":"a")"), nullptr},
        {withDocument(R"(,"metroLines":[1])"), nullptr},
        {withDocument(R"(,"stations":[{"id":"s"}])"), nullptr},
        {withDocument(R"(,"canvasObjects":[{"kind":"box"}])"), nullptr},
        {withDocument(R"(,"lines":[{"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":2.0}])"), nullptr},
        {withDocument(R"(,"biarcs":[7])"), nullptr},
        {withDocument(R"(,"arcZIndices":[{"key":{"corner":{"dx":0,"dy":0},"a":{"dx":0,"dy":0},"b":{"dx":0,"dy":0}},"value":1.5}])"), nullptr},
        {withDocument(R"(,"arcZIndices":[{"key":[],"value":1}])"), nullptr},
        {withDocument(R"(,"stubZIndices":[{"key":[{"dx":0,"dy":0}],"value":1}])"), nullptr},
        {withDocument(R"(,"hiddenStubs":[[{"dx":0,"dy":0},{"dx":"1","dy":0}]])"), nullptr},
        {withDocument(R"(,"hiddenArcs":[5])"), nullptr},
        {withDocument(R"(,"collectionParentOf":{"c":5})"), nullptr},
        {withDocument(R"(,"glyphs":[{"bytes":"%%%%"}])"), "\"bytes\" is not valid base64"},
        {withDocument(R"(,"viewportScale":"1")"), nullptr},
        {withDocument(R"(,"mapDocId":5)"), nullptr},
        {withDocument(R"(,"showGrid":"yes")"), nullptr},
    };
    for (const auto& c : cases) {
        try {
            // The texts are well-formed JSON, so the expected errors come from the reader and not
            // from the parser. An exception of another type leaves the loop and fails the test.
            read(c.envelope);
            ADD_FAILURE() << "read: " << c.envelope;
        } catch (const FormatError& e) {
            // The exception type separates the cases: a FormatError must carry the exact message,
            // and a TypeError is right just where no message is given. Printing the envelope tells
            // which case went wrong.
            ASSERT_NE(c.message, nullptr) << e.what() << " for " << c.envelope;
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const json::TypeError& e) {
            EXPECT_EQ(c.message, nullptr) << e.what() << " for " << c.envelope;
        }
    }
}

TEST(MapSerialisation, RichDocumentRoundTripsThroughTheFileBytes)
{
    MapDocumentParts parts;
    // The biarc already stands last. Otherwise reading would move it, the nodes would be listed in
    // another order, and the second text could not match the first.
    parts.segments = {straight("s1", {0, 0}, {10, 0}), arc("a1", {10, 0}, {20, 10}, {10, 10}),
                      biarc("b1", {20, 10}, {40, 30})};
    auto line = std::make_shared<MetroLine>();
    line->id = 5;
    line->style = LineStyle::dashed;
    parts.metroLines = {line};
    parts.stations = {station("st_1", {10, 0})};
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->id = "box_1";
    box->width = 10;
    parts.canvasObjects = {box};
    parts.activeLineId = 5;
    // These settings differ from the reader's defaults, which are a visible grid, level -1 and
    // "Inter". A lost key would otherwise go unnoticed, because the default would look right.
    parts.showGrid = false;
    parts.gridZLevel = 3;
    parts.canvasUnbounded = true;
    parts.stationLabelFontFamily = "Serif";
    parts.arcZIndices.set(JunctionKey::make({10, 0}, {20, 10}, {0, 0}), 4);
    parts.arcZIndices.set(JunctionKey::make({1, 1}, {2, 2}, {3, 3}), -2);
    parts.stubZIndices.set(StubKey{{0, 0}, {10, 0}}, 1);
    parts.hiddenSegmentIds.insert("s1");
    parts.hiddenStationIds.insert("st_1");
    parts.hiddenStubs.insert(StubKey{{40, 30}, {20, 10}});
    parts.hiddenArcs.insert(JunctionKey::make({10, 0}, {20, 10}, {0, 0}));
    parts.hiddenCollectionIds.insert("col_1");
    parts.hiddenImageIds.insert("box_1");
    parts.selectionLockedSegmentIds.insert("a1");
    parts.selectionLockedStationIds.insert("st_1");
    parts.selectionLockedImageIds.insert("box_1");
    parts.collections = {std::make_shared<CollectionData>(CollectionData{"col_1", "Group", {}})};
    parts.stationParentOf.set("st_1", "col_1");
    parts.segmentParentOf.set("s1", "col_1");
    // No collection has the id "col_2"; the entry must survive all the same, since parents are
    // carried as plain ids.
    parts.collectionParentOf.set("col_2", "col_1");
    parts.imageParentOf.set("box_1", "col_1");
    parts.scripts = {std::make_shared<ScriptData>(ScriptData{"script_1", "Gen", "-- lua", {}})};
    parts.scriptParentOf.set("script_1", "col_1");
    parts.prefabs = {std::make_shared<PrefabData>(PrefabData{"prefab_1", "P", "col_1", "script_1", {}})};
    parts.customFonts = {std::make_shared<CustomFontData>(CustomFontData{"font_1", "F", EmbeddedBytes("ttf"), "ttf", {}})};
    parts.glyphs = {std::make_shared<GlyphData>(GlyphData{"glyph_1", "g", EmbeddedBytes("png"), "png", 1.5, {}})};
    const json::Value history = json::parse(R"({"entries":[1,2,3]})");
    // 0.1 has no exact binary form, so it compares equal after reading only if enough digits were
    // written.
    const MapEnvelopeExtras extras{.appVersion = "2608-3a", .history = history, .viewportX = -12.5, .viewportY = 0.1,
                                   .viewportScale = 2.0, .mapDocId = "map_rich"};

    const json::Value first = MapSerialisation::toJson(parts, extras);
    const MapSerialisationData d =
        MapSerialisation::fromJson(json::parse(SaveFileCodec::decodeToJsonString(SaveFileCodec::encodeJson(first))));
    // These compare with the input itself. A part dropped by the writer would be missing from both
    // texts, and the comparison at the end would not show it.
    EXPECT_EQ(d.history, history);
    EXPECT_EQ(d.viewportX, -12.5);
    EXPECT_EQ(d.viewportY, 0.1);
    EXPECT_EQ(d.arcZIndices, parts.arcZIndices);
    EXPECT_EQ(d.stubZIndices, parts.stubZIndices);
    EXPECT_EQ(d.hiddenArcs, parts.hiddenArcs);
    EXPECT_EQ(d.hiddenStubs, parts.hiddenStubs);
    EXPECT_EQ(d.collectionParentOf, parts.collectionParentOf);
    // Writes the data just read, with extras taken from it too. The identity has to be passed on,
    // or it would be left out and the texts would differ.
    const json::Value second = MapSerialisation::toJson(d, {.appVersion = "2608-3a", .history = d.history,
                                                            .viewportX = d.viewportX, .viewportY = d.viewportY,
                                                            .viewportScale = d.viewportScale, .mapDocId = d.mapDocId});
    EXPECT_EQ(json::write(second), json::write(first));
}

// Lists long enough to be read into records piece by piece while the text is parsed: a segment in the
// other group's list is still put in its own group, whichever piece it was in.
TEST(MapSerialisation, LongListsReadWhileParsedAreReadIntoTheStoresOrder)
{
    const auto item = [](const std::string& id, bool isBiarc) {
        return R"({"id":")" + id + R"(","start":{"dx":0.0,"dy":0.0},"end":{"dx":1.0,"dy":0.0},"zIndex":0,"lineId":0)"
            + (isBiarc ? R"(,"isBiarc":true})" : "}");
    };
    std::string lines, biarcs;
    std::vector<std::string> straightIds, biarcIds, movedStraights, movedBiarcs;
    for (int i = 0; i < 15000; ++i) {
        // Puts biarcs at 7, 5007, 10007 and 14999, so they are spread over the list and one is its
        // very last record.
        const bool isBiarc = i % 5000 == 7 || i == 14999;
        const std::string id = "l" + std::to_string(i);
        lines += (i ? "," : "") + item(id, isBiarc);
        (isBiarc ? movedBiarcs : straightIds).push_back(id);
    }
    for (int i = 0; i < 4000; ++i) {
        // The other way round: biarcs throughout, except for straight segments at 3 and 2003.
        const bool isBiarc = i % 2000 != 3;
        const std::string id = "b" + std::to_string(i);
        biarcs += (i ? "," : "") + item(id, isBiarc);
        (isBiarc ? biarcIds : movedStraights).push_back(id);
    }
    // Straight segments from their own list come first and the moved ones follow. For biarcs the
    // moved ones lead, since "lines" comes before "biarcs". That makes 14996 + 2 + 4 + 3998 =
    // 19000 ids.
    std::vector<std::string> expected = straightIds;
    expected.insert(expected.end(), movedStraights.begin(), movedStraights.end());
    expected.insert(expected.end(), movedBiarcs.begin(), movedBiarcs.end());
    expected.insert(expected.end(), biarcIds.begin(), biarcIds.end());

    const std::string text = withDocument(R"(,"lines":[)" + lines + R"(],"biarcs":[)" + biarcs + "]");
    // Guards the size this test depends on: 19000 records of about 90 bytes or more make some 1.7
    // million bytes, well over 2^20 = 1048576.
    ASSERT_GT(text.size(), std::size_t{1} << 20);
    // Gets the raw text, unlike read(), which parses everything first, so reading can begin during
    // the parse.
    const MapSerialisationData d = MapSerialisation::fromText(text);
    std::vector<std::string> order;
    for (const SegmentPtr& segment : d.segments)
        order.push_back(segment->id());
    EXPECT_EQ(order, expected);
}

TEST(MapSerialisation, LongListsKeepTheirOrderAndReportTheFirstBadRecord)
{
    constexpr int kCount = 9000;
    // replaced maps an index to the text to put there; at the other indexes a good segment named
    // after its index is written.
    const auto document = [](const std::map<int, std::string>& replaced) {
        std::string lines;
        for (int i = 0; i < kCount; ++i) {
            if (i)
                lines += ',';
            const auto it = replaced.find(i);
            lines += it != replaced.end() ? it->second
                                          : R"({"id":"s)" + std::to_string(i) + R"(","start":{"dx":0.0,"dy":0.0},)"
                                                R"("end":{"dx":1.0,"dy":0.0},"zIndex":0,"lineId":0})";
        }
        return withDocument(R"(,"lines":[)" + lines + "]");
    };
    const MapSerialisationData d = read(document({}));
    // A fatal check, because the loop below indexes up to kCount.
    ASSERT_EQ(d.segments.size(), std::size_t{kCount});
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(d.segments[i]->id(), "s" + std::to_string(i));

    // Fails on "zIndex", whereas a bare 1 fails for not being an object. The two messages differ,
    // so the text shows which record was reported.
    const std::string badZ = R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":"x","lineId":0})";
    struct Case {
        std::map<int, std::string> replaced;
        const char* message;
    };
    // The last two cases hold two bad records each, with the kinds swapped: 100 must win over
    // 8000, and 2500 over 6000. The report thus follows the position in the list, not the kind of
    // error or the piece that happens to fail first. Index 8999 is the last record.
    const Case cases[] = {
        {{{7000, badZ}}, "\"zIndex\" must be an integer"},
        {{{8999, "1"}}, "every element of \"lines\" must be an object"},
        {{{100, badZ}, {8000, "1"}}, "\"zIndex\" must be an integer"},
        {{{2500, "1"}, {6000, badZ}}, "every element of \"lines\" must be an object"},
    };
    for (const Case& c : cases) {
        try {
            read(document(c.replaced));
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const json::TypeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(MapSerialisation, LaterZIndexEntryWithEqualKeyWins)
{
    const std::string key = R"({"corner":{"dx":0,"dy":0},"a":{"dx":1,"dy":0},"b":{"dx":2,"dy":0}})";
    const auto d = read(withDocument(R"(,"arcZIndices":[{"key":)" + key + R"(,"value":1},{"key":)" + key + R"(,"value":9}])"));
    // Equal keys make one entry, and the second value, 9, replaces the 1 without an error.
    ASSERT_EQ(d.arcZIndices.size(), 1u);
    EXPECT_EQ(d.arcZIndices.begin()->second, 9);
}

TEST(MapSerialisation, NonFiniteNumbersFailTheSave)
{
    MapDocumentParts parts;
    // JSON has no way to write NaN, so the save has to fail instead of producing a file that
    // cannot be read.
    parts.stations = {station("st_nan", {std::nan(""), 0})};
    EXPECT_THROW(SaveFileCodec::encodeJson(MapSerialisation::toJson(parts)), json::WriteError);
}

TEST(MapSerialisation, DerivedEntriesFollowEditsBetweenWrites)
{
    MapDocumentParts parts;
    parts.segments = {straight("s1", {0, 0}, {10, 0})};
    parts.stations = {station("st", {-0.0, 5})};
    const std::string first = json::write(MapSerialisation::toJson(parts)["document"]["segments"]);
    EXPECT_EQ(first, R"([{"id":"s1","startNodeId":"node_0.0_0.0","endNodeId":"node_10.0_0.0","metroLineId":0,"zIndex":0}])");

    // Same id, new end point. Anything remembered by id from the first write would still name
    // node_10.0_0.0.
    parts.segments = {parts.segments[0]->copyWith({.end = Point{20, 0}})};
    // 0.0 and -0.0 compare equal, so an equality test on positions would miss this edit, yet the
    // text of the node id has to change.
    parts.stations = {station("st", {0.0, 5})};
    const json::Value doc = MapSerialisation::toJson(parts)["document"];
    EXPECT_EQ(json::write(doc["segments"]),
              R"([{"id":"s1","startNodeId":"node_0.0_0.0","endNodeId":"node_20.0_0.0","metroLineId":0,"zIndex":0}])");
    // The segment's two ends take indexes 0 and 1, so the station's node is at 2.
    EXPECT_EQ(doc["nodes"].at(2)["id"].asString(), "node_0.0_5.0");
    // Changes the sign back, to check the other direction. No equal point comes earlier in this
    // document, so the node keeps the sign and is named node_-0.0_5.0.
    parts.stations = {station("st", {-0.0, 5})};
    EXPECT_EQ(MapSerialisation::toJson(parts)["document"]["nodes"].at(2)["id"].asString(), "node_-0.0_5.0");
}
