/*
 * Drives an EditorDocument through edits, captures, restores, saves and reopens, and compares the
 * JSON it gives at each stage with an earlier or freshly built one. Edits run inside
 * engine.executeKind, which records them, so undoOwnLatest and redoOwnLatest can be checked
 * against captures kept on the way. firstDifference returns an empty string when two values agree,
 * so comparing it with "" names the first mismatch on failure. Maps come from buildRichMap with a
 * seed, from a grid, or from JSON text written in place. Later tests check the selection, the
 * unsaved mark, the opening hooks, refused files and the process-wide registries that a document
 * feeds.
 */
#include "rich_map.h"

#include "core/gzip.h"
#include "json/parse.h"
#include "models/fonts/custom_font_registry.h"
#include "models/functions/geometry.h"
#include "models/functions/snap_candidates.h"
#include "models/functions/snap_engine_cache.h"
#include "models/functions/station_stretch.h"
#include "storage/recovery_store.h"
#include "storage/save_file_codec.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <random>

namespace vel {
namespace {

using namespace vel::testing;

std::string fileBytes(EditorDocument& d) { return SaveFileCodec::encodeJson(d.buildMapJson()); }
// Encodes and decodes again instead of reading buildMapJson directly, because the "segments" and
// "nodes" lists are missing from buildMapJson's document and show up only in what the codec
// writes.
json::Value savedDocument(EditorDocument& d) { return json::parse(SaveFileCodec::decodeToJsonString(fileBytes(d)))["document"]; }

// ---- Capture and restore in the map file's form

TEST(EditorDocumentIdentity, CaptureRestoreCaptureOnGeneratedMaps)
{
    struct Case {
        unsigned seed;
        int lines;
        int segmentsPerLine;
    };
    // Seeds are paired with sizes, from a single line asked for with 6 segments to 8 lines asked
    // for with 40 each. SCOPED_TRACE puts the seed in any failure, which is enough to run that one
    // map again.
    for (const Case c : {Case{1, 3, 14}, Case{2, 5, 22}, Case{3, 1, 6}, Case{4, 8, 40}}) {
        SCOPED_TRACE(c.seed);
        EditorDocument original;
        buildRichMap(original, c.seed, c.lines, c.segmentsPerLine);
        // This capture is the reference for the three round trips below, so it is checked first. A
        // wrong reference would make the later comparisons meaningless, hence ASSERT, which leaves
        // the test at once.
        const json::Value captured = original.captureDocumentJson();
        ASSERT_EQ(firstDifference(captured, freshDocumentJson(original)), "");
        // Guards the strength of the round trips: if the generated map stopped holding one of
        // these kinds, the comparisons below would still pass while no longer covering it.
        for (const char* key : {"biarcs", "canvasObjects", "collections", "prefabs", "scripts", "customFonts", "glyphs",
                                "hiddenCollectionIds", "selectionLockedImageIds", "stationParentOf", "scriptParentOf"})
            EXPECT_TRUE(captured.contains(key)) << key << ": the generated map should hold one";

        // Three routes must lead back to the same capture: into an empty document, over the
        // document that made it, and through the bytes of a saved file. The second matters because
        // the records being read already exist there.
        EditorDocument copy;
        copy.restoreFromDocumentJson(captured);
        EXPECT_EQ(firstDifference(copy.captureDocumentJson(), captured), "") << "restored into another document";
        original.restoreFromDocumentJson(captured);
        EXPECT_EQ(firstDifference(original.captureDocumentJson(), captured), "") << "restored over itself";

        EditorDocument reopened;
        reopened.hydrateFromBytes(fileBytes(original));
        EXPECT_EQ(firstDifference(reopened.captureDocumentJson(), captured), "") << "saved and reopened";
        // The id is compared only for the reopened map, since the saved document carries mapDocId.
        // The whole envelope is compared as well, which adds the view and the history to what the
        // capture covers.
        EXPECT_EQ(reopened.map.mapDocId(), original.map.mapDocId());
        EXPECT_EQ(firstDifference(reopened.buildMapJson(), original.buildMapJson()), "");
    }
}

// Captures never carry what only a saved file has (the view); a saved file always carries it. Neither
// holds the lists derived from the segments and stations: the file's writing puts them in.
TEST(EditorDocumentIdentity, EnvelopeAndCaptureKeys)
{
    EditorDocument d;
    buildRichMap(d, 7, 1, 6);
    // The three values differ from what a new document would plausibly hold and are exact in
    // binary, so the EXPECT_EQ checks on doubles below need no tolerance.
    d.viewportX = 12.5;
    d.viewportY = -3.0;
    d.viewportScale = 2.0;
    const json::Value capture = d.captureDocumentJson();
    for (const char* key : {"schemaVersion", "appVersion", "history", "viewportX", "viewportY", "viewportScale",
                            "segments", "nodes"})
        EXPECT_FALSE(capture.contains(key)) << key;
    const json::Value envelope = d.buildMapJson();
    EXPECT_FALSE(envelope["document"].contains("segments") || envelope["document"].contains("nodes"));
    // The derived "segments" list must have as many entries as the capture's "lines", which leaves
    // biarcs out. Its place is checked through members()[1], so the order of keys in the written
    // text is part of what is kept.
    const json::Value saved = savedDocument(d);
    EXPECT_EQ(saved["segments"].size(), capture["lines"].size());
    EXPECT_GE(saved["nodes"].size(), 2u);
    EXPECT_EQ(saved.members()[1].key, "segments") << "right after \"lines\"";
    EXPECT_EQ(envelope["schemaVersion"].asInt(), 2);
    EXPECT_EQ(envelope["appVersion"].asString(), "2608-3a");
    EXPECT_TRUE(envelope["history"].isObject());
    EXPECT_EQ(envelope["document"]["viewportX"].asDouble(), 12.5);
    EXPECT_EQ(envelope["document"]["viewportY"].asDouble(), -3.0);
    EXPECT_EQ(envelope["document"]["viewportScale"].asDouble(), 2.0);
    EXPECT_EQ(envelope["document"]["mapDocId"].asString(), d.map.mapDocId());
}

// A file that lists a biarc among "lines" opens with the biarc where the store keeps biarcs; saving,
// undo and redo keep it there.
TEST(EditorDocumentIdentity, BiarcListedAmongLinesSettlesAfterTheOtherSegments)
{
    // Writes one segment as JSON text, 5 units long on y = 0. For id "s1" and x = 10 it runs from
    // dx 10.0 to dx 15.0; the ".0" is appended as text so that whole numbers are written as
    // decimals. Only a biarc gets the extra "isBiarc" key.
    const auto segment = [](const std::string& id, int x, bool isBiarc) {
        const auto point = [](int px) { return R"({"dx":)" + std::to_string(px) + R"(.0,"dy":0.0})"; };
        return R"({"id":")" + id + R"(","start":)" + point(x) + R"(,"end":)" + point(x + 5) +
               R"(,"zIndex":0,"lineId":0)" + (isBiarc ? R"(,"isBiarc":true})" : "}");
    };
    const std::string text = R"({"schemaVersion":2,"document":{"lines":[)" + segment("b0", 0, true) + "," +
                             segment("s1", 10, false) + "," + segment("s2", 20, false) +
                             R"(],"metroLines":[],"stations":[],"activeLineId":0,"canvasUnbounded":false,"canvasWidth":10,"canvasHeight":10}})";
    // The text lists b0, s1, s2 and the opened map must hold s1, s2, b0. The capture then splits
    // them by kind: two entries under "lines" and one under "biarcs".
    EditorDocument d;
    d.hydrateFromJsonString(text);
    EXPECT_EQ(segmentIds(d.map), (std::vector<std::string>{"s1", "s2", "b0"}));
    const json::Value opened = d.captureDocumentJson();
    EXPECT_EQ(opened["lines"].size(), 2u);
    EXPECT_EQ(opened["biarcs"].size(), 1u);

    // The new segment goes in before the biarc, so b0 moves from index 2 to index 3. Undo brings
    // back the three-entry order, and redo must place the segment before b0 again and not at the
    // end.
    d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment({0, 50}, {10, 50}); });
    EXPECT_EQ(segmentIds(d.map)[3], "b0");
    d.engine.undoOwnLatest();
    EXPECT_EQ(firstDifference(d.captureDocumentJson(), opened), "");
    EXPECT_EQ(segmentIds(d.map), (std::vector<std::string>{"s1", "s2", "b0"}));
    d.engine.redoOwnLatest();
    EXPECT_EQ(segmentIds(d.map)[3], "b0");

    // Saved after the redo, so the file holds four segments, one with an id made during the test.
    // Comparing whole id lists checks both the order and that id.
    EditorDocument reopened;
    reopened.hydrateFromBytes(fileBytes(d));
    EXPECT_EQ(segmentIds(reopened.map), segmentIds(d.map));
}

// ---- A random sequence of edits

struct RandomEdit {
    // Shown in failure messages to tell which edit led to a bad state. It plays no part in how the
    // edit runs; kind is what the tests hand to executeKind.
    const char* name;
    CommandKind kind;
    // Changes the document through the providers; may find nothing to do.
    std::function<void(EditorDocument&, std::mt19937&)> run;
};

// The list must not be empty, because the remainder by a size of zero is undefined. Callers test
// for that first. The index is good only until the list changes.
template <class List>
std::size_t pick(std::mt19937& rng, const List& list)
{
    return static_cast<std::size_t>(rng() % list.size());
}

// A non-biarc segment, or nothing.
std::optional<std::size_t> pickTrack(std::mt19937& rng, const MapDataProvider& m)
{
    // Makes up to eight random draws and gives up if each hits a biarc, so it can return nothing
    // even when a straight segment exists. Callers treat that as an edit with nothing to do. The
    // empty test in the loop condition keeps pick's precondition.
    for (int tries = 0; tries < 8 && !m.segments.empty(); ++tries) {
        const std::size_t i = pick(rng, m.segments);
        if (!m.segments[i]->isBiarc())
            return i;
    }
    return std::nullopt;
}

// Points fall on a 10-unit grid, x from 0 to 1190 and y from 0 to 790, so that random ends can
// meet. Draws of 125 and 83 give (50, 30). The braces matter: they fix the order of the two draws,
// x first, where function arguments would leave it open.
Point randomPoint(std::mt19937& rng) { return {10.0 * static_cast<double>(rng() % 120), 10.0 * static_cast<double>(rng() % 80)}; }

// One table shared by the two random tests, built on first use. An edit is chosen by its index, so
// adding, removing or reordering entries changes the sequence that a given seed plays. The edits
// touch the document only; the caller wraps them in executeKind.
const std::vector<RandomEdit>& randomEdits()
{
    static const std::vector<RandomEdit> edits = {
        {"rename station", CommandKind::updateStation,
         [](EditorDocument& d, std::mt19937& rng) {
             // Returns without a change on a map with no stations. This is normal for entries in
             // the table: the history test looks at whether the event count grew, not at whether
             // the edit ran.
             if (!d.map.stations.empty())
                 d.map.renameStation(static_cast<std::int64_t>(pick(rng, d.map.stations)), "Renamed " + std::to_string(rng() % 1000));
         }},
        {"relabel station", CommandKind::updateStation,
         [](EditorDocument& d, std::mt19937& rng) {
             // The label is the same text each time, so picking a station that already has it may
             // leave nothing to record.
             if (!d.map.stations.empty())
                 d.map.relabelStation(static_cast<std::int64_t>(pick(rng, d.map.stations)), "Label :star:");
         }},
        {"move stations and a node", CommandKind::moveNodes,
         [](EditorDocument& d, std::mt19937& rng) {
             if (d.map.stations.empty())
                 return;
             // Both picks may land on the same station. The node is named through nodeIdForOffset
             // from a segment's end, and the node set stays empty when pickTrack finds nothing, so
             // the edit then moves stations alone.
             const IdSet stations{d.map.stations[pick(rng, d.map.stations)]->id, d.map.stations[pick(rng, d.map.stations)]->id};
             IdSet nodes;
             if (const auto i = pickTrack(rng, d.map))
                 nodes = IdSet{nodeIdForOffset(d.map.segments[*i]->end())};
             d.map.translateSelectedObjects({10, -20}, d.geometry, {}, nodes, {}, stations);
         }},
        {"move a node", CommandKind::moveNodes,
         [](EditorDocument& d, std::mt19937& rng) {
             if (const auto i = pickTrack(rng, d.map))
                 d.map.translateSelectedObjects({0, 10}, d.geometry, {}, {nodeIdForOffset(d.map.segments[*i]->start())}, {}, {});
         }},
        {"move a station", CommandKind::moveNodes,
         [](EditorDocument& d, std::mt19937& rng) {
             if (!d.map.stations.empty())
                 d.map.translateSelectedObjects({-10, 0}, d.geometry, {}, {}, {}, {d.map.stations[pick(rng, d.map.stations)]->id});
         }},
        {"draw", CommandKind::addSegmentPath,
         [](EditorDocument& d, std::mt19937& rng) { d.map.addLineSegment(randomPoint(rng), randomPoint(rng)); }},
        {"add biarc", CommandKind::addSegmentPath,
         [](EditorDocument& d, std::mt19937& rng) {
             // One random point serves both ends, with (30, 20) added for the far one, so the
             // biarc can't have zero length. Its id comes from generateId and not from rng, so ids
             // aren't fixed by the seed.
             const Point a = randomPoint(rng);
             d.map.addSegment(biarc(generateId("seg"), a, a + Point{30, 20}, d.map.activeLineId));
         }},
        {"add station", CommandKind::addStation,
         [](EditorDocument& d, std::mt19937& rng) {
             d.map.addStation(station("", randomPoint(rng), d.map.nextDefaultStationName(), {d.map.activeLineId}), d.selection);
         }},
        {"delete a station", CommandKind::deleteObjects,
         [](EditorDocument& d, std::mt19937& rng) {
             if (!d.map.stations.empty())
                 d.map.deleteStation(static_cast<std::int64_t>(pick(rng, d.map.stations)), d.geometry, d.selection);
         }},
        {"delete selection", CommandKind::deleteObjects,
         [](EditorDocument& d, std::mt19937& rng) {
             if (d.map.segments.empty() || d.map.stations.empty())
                 return;
             // The sets passed are nodes, segments and stations, in that order. The selection is
             // made inside the command because deleteSelectedObjects works on what the selection
             // holds at that moment.
             d.selection.setMultiSelection({}, {d.map.segments[pick(rng, d.map.segments)]->id()},
                                           {d.map.stations[pick(rng, d.map.stations)]->id});
             d.map.deleteSelectedObjects(d.geometry, d.selection);
         }},
        {"split", CommandKind::addSegmentPath,
         [](EditorDocument& d, std::mt19937& rng) {
             if (const auto i = pickTrack(rng, d.map)) {
                 // The reference is read only to work out the midpoint, which happens before
                 // splitLineAt is entered and can change the list. A segment from (0, 0) to (10,
                 // 50) is split at (5, 25).
                 const BaseSegment& s = *d.map.segments[*i];
                 d.map.splitLineAt(static_cast<std::int64_t>(*i), (s.start() + s.end()) / 2, d.geometry);
             }
         }},
        {"bevel", CommandKind::bevelCorner,
         [](EditorDocument& d, std::mt19937& rng) {
             // A segment's end is only a candidate corner: findBevelTarget may find none there, or
             // one whose largest radius is too small. Radius 10 is applied only if maxRadius is at
             // least 10.
             if (const auto i = pickTrack(rng, d.map)) {
                 if (const auto t = findBevelTarget(d.map.segments, d.map.stations, d.map.segments[*i]->end());
                     t && t->maxRadius >= 10)
                     d.map.applyBevel(*t, d.geometry, d.selection, 10);
             }
         }},
        {"dissolve", CommandKind::deleteObjects,
         [](EditorDocument& d, std::mt19937& rng) {
             if (const auto i = pickTrack(rng, d.map))
                 d.map.dissolveNode(d.map.segments[*i]->end(), d.geometry, d.selection);
         }},
        {"z-index", CommandKind::setSegmentZ,
         [](EditorDocument& d, std::mt19937& rng) {
             // Only nine values, 0 to 8, are drawn, so different segments can easily end up with
             // the same z-index for the resolving edit further down to work on.
             if (!d.map.segments.empty())
                 d.map.setZIndexAt(static_cast<std::int64_t>(pick(rng, d.map.segments)), static_cast<std::int64_t>(rng() % 9));
         }},
        {"empty a segment's name", CommandKind::updateSegmentGeometry,
         [](EditorDocument& d, std::mt19937& rng) {
             // Leaves a segment without a name on purpose. Opening a file would give it one, so
             // the history test holds back its reopen check while such a segment exists.
             if (!d.map.segments.empty())
                 d.map.renameSegmentAt(static_cast<std::int64_t>(pick(rng, d.map.segments)), "");
         }},
        {"hide", CommandKind::toggleSegmentVisibility,
         [](EditorDocument& d, std::mt19937& rng) {
             if (d.map.segments.empty() || d.map.stations.empty())
                 return;
             d.selection.setMultiSelection({}, {d.map.segments[pick(rng, d.map.segments)]->id()},
                                           {d.map.stations[pick(rng, d.map.stations)]->id});
             d.map.toggleHideSelectedObjects(d.geometry, d.selection);
         }},
        {"new line", CommandKind::updateMetroLine, [](EditorDocument& d, std::mt19937&) { d.map.addNewMetroLineWithPalette(); }},
        {"reparent", CommandKind::updateHierarchy,
         [](EditorDocument& d, std::mt19937& rng) {
             if (d.map.stations.empty() || d.map.collections.empty())
                 return;
             const std::string id = d.map.stations[pick(rng, d.map.stations)]->id;
             // An odd draw puts the station into a random collection, an even one passes nullopt
             // for its parent. The explicit optional type is needed because a string and nullopt
             // have no common type for the conditional.
             d.map.reparentStation(id, rng() % 2 ? std::optional<std::string>(d.map.collections[pick(rng, d.map.collections)]->id)
                                                 : std::nullopt);
         }},
        {"collection", CommandKind::updateHierarchy, [](EditorDocument& d, std::mt19937&) { d.map.addCollection(); }},
        {"move an object", CommandKind::updateCanvasObject,
         [](EditorDocument& d, std::mt19937& rng) {
             if (d.map.canvasObjects.empty())
                 return;
             const std::size_t i = pick(rng, d.map.canvasObjects);
             d.map.updateCanvasObjectAt(static_cast<std::int64_t>(i),
                                        MapDataProvider::canvasObjectWithPosition(d.map.canvasObjects[i], randomPoint(rng)));
         }},
        {"instance parameters", CommandKind::updateHierarchy,
         [](EditorDocument& d, std::mt19937& rng) {
             // The loop serves to take the first instance, if there is one: it returns after a
             // single pass, and an empty list falls through. The new "size" is between 0 and 4.
             for (const auto& instance : d.map.prefabInstances()) {
                 d.map.setPrefabInstanceParamValues(instance->id, json::Value::object({{"size", static_cast<int>(rng() % 5)}}));
                 return;
             }
         }},
        {"grid", CommandKind::toggleGrid, [](EditorDocument& d, std::mt19937&) { d.canvas.setShowGrid(!d.canvas.showGrid()); }},
        {"resolve z conflicts", CommandKind::setSegmentZ, [](EditorDocument& d, std::mt19937&) { d.map.resolveZIndexConflicts(); }},
        {"paste", CommandKind::pasteSelection,
         [](EditorDocument& d, std::mt19937& rng) {
             if (d.map.segments.empty())
                 return;
             // Copies a single segment and pastes it from JSON text, so the clipboard's written
             // form is read back as part of the edit. If no payload is built, nothing is pasted.
             d.selection.setMultiSelection({}, {d.map.segments[pick(rng, d.map.segments)]->id()}, {});
             if (const auto payload = d.map.buildClipboardPayload(d.geometry, d.selection, {0.5, 0.5}))
                 d.map.pasteFromClipboardText(json::write(*payload), d.geometry, d.selection, randomPoint(rng));
         }},
    };
    return edits;
}

// Sixty random commands are run, a capture is kept after each one that recorded an event, and the
// history is then walked back and forward against those captures. captures[k] is the document
// after k recorded events and names[k - 1] is the edit that led to it, so captures is always one
// entry longer than names.
TEST(EditorDocumentHistory, RandomEditsUndoRedoAndReopen)
{
    struct Case {
        unsigned seed;
        int lines;
        int segmentsPerLine;
    };
    // The last map is big enough for its first capture (and a reopened map's) to be built side by side.
    for (const Case c : {Case{1, 2, 10}, Case{2, 2, 10}, Case{3, 2, 10}, Case{4, 2, 10}, Case{5, 12, 100}}) {
        const unsigned seed = c.seed;
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        EditorDocument d;
        buildRichMap(d, seed, c.lines, c.segmentsPerLine);
        // The opening state goes in as captures[0]. Without it there would be nothing to compare
        // the last undo with.
        std::vector<json::Value> captures{d.captureDocumentJson()};
        std::vector<std::string> names;
        for (int step = 0; step < 60; ++step) {
            const RandomEdit& edit = randomEdits()[pick(rng, randomEdits())];
            // Counted before the command because an edit may find nothing to do. Only growth in
            // this count adds a capture, which keeps captures in step with the number of undos
            // available.
            const std::size_t events = d.engine.events().size();
            d.engine.executeKind(edit.kind, [&] { edit.run(d, rng); });
            // Captured and compared with freshDocumentJson after each step, including those that
            // recorded nothing, so a capture that reuses outdated parts is caught at the edit that
            // caused it.
            const json::Value now = d.captureDocumentJson();
            ASSERT_EQ(firstDifference(now, freshDocumentJson(d)), "") << "after " << edit.name;
            if (d.engine.events().size() > events) {
                captures.push_back(now);
                names.push_back(edit.name);
                // The derived lists are rebuilt by every read: the history keeps none of them.
                const MapCommand& newest = d.engine.events().back();
                for (const char* derived : {"segments", "nodes"})
                    ASSERT_FALSE(newest.payload["diff"].contains(derived) || newest.inversePayload["diff"].contains(derived))
                        << derived << " kept by " << edit.name;
            }
            // Opening names unnamed segments (files of older writers need it), so a map holding one that
            // was emptied by an edit is not compared after a reopen.
            const bool unnamed = std::any_of(d.map.segments.begin(), d.map.segments.end(),
                                             [](const SegmentPtr& s) { return s->name().empty(); });
            // Reopening is done on nine of the sixty steps: 3, 10, 17 and so on up to 59. Saving
            // and reading a whole map at each step would cost far more time for little more
            // coverage.
            if (step % 7 == 3 && !unnamed) {
                // Saved and reopened here: the same document and the same history.
                EditorDocument reopened;
                // A separate document is opened, so the undo tried on it further down leaves d and
                // its history untouched for the following steps.
                reopened.hydrateFromBytes(fileBytes(d));
                ASSERT_EQ(firstDifference(reopened.captureDocumentJson(), now), "") << "reopened after " << edit.name;
                // Its next save writes the same text: the derived lists follow the records the edits left.
                ASSERT_EQ(json::write(savedDocument(reopened)), json::write(savedDocument(d))) << "saved again after " << edit.name;
                ASSERT_EQ(reopened.engine.events().size(), d.engine.events().size());
                EXPECT_EQ(reopened.engine.currentVersion(), d.engine.currentVersion());
                // With only the opening capture there is no event to undo. Otherwise the reopened
                // map must step back to the capture before the newest: with four captures, three
                // events are recorded and one undo leads to captures[2].
                if (captures.size() > 1) {
                    reopened.engine.undoOwnLatest();
                    EXPECT_EQ(firstDifference(reopened.captureDocumentJson(), captures[captures.size() - 2]), "")
                        << "undo in the reopened map of " << names.back();
                }
            }
        }
        // At least 29 of the 60 steps must have recorded something. A table whose edits mainly did
        // nothing would otherwise pass with hardly any history to walk.
        ASSERT_GE(captures.size(), 30u);
        // Undoing event k must give captures[k - 1]. The index is unsigned, so the loop ends at k
        // > 0, which also leaves out the opening state as it has no event. After the last undo
        // canUndo must be false, so there are exactly as many events as captures after the first.
        for (std::size_t k = captures.size() - 1; k > 0; --k) {
            d.engine.undoOwnLatest();
            ASSERT_EQ(firstDifference(d.captureDocumentJson(), captures[k - 1]), "") << "undo of " << names[k - 1];
            ASSERT_EQ(firstDifference(d.captureDocumentJson(), freshDocumentJson(d)), "");
        }
        EXPECT_FALSE(d.engine.canUndo());
        // Walks forward over the same captures. Each redo starts from a state that an undo
        // restored, not from the one the edit itself left, and still has to reach the same
        // document.
        for (std::size_t k = 1; k < captures.size(); ++k) {
            d.engine.redoOwnLatest();
            ASSERT_EQ(firstDifference(d.captureDocumentJson(), captures[k]), "") << "redo of " << names[k - 1];
        }
        EXPECT_FALSE(d.engine.canRedo());
    }
}

// A map of 2,000 stations on a grid, 40 to a row, each row one line of named segments.
void buildGridMap(EditorDocument& d, int count)
{
    std::vector<SegmentPtr> segments;
    std::vector<StationDataPtr> stations;
    for (int i = 0; i < count; ++i) {
        // Column and row come from the remainder and the quotient by 40. Station 41 lies at (40,
        // 40) and gets a segment from (0, 40) to itself; station 40 starts a row at (0, 40) and
        // gets none. With 2000 stations that makes 50 rows of 39 segments, 1950 in all.
        const Point at{40.0 * (i % 40), 40.0 * (i / 40)};
        stations.push_back(station("station_" + std::to_string(i), at, "Station " + std::to_string(i), {1}));
        if (i % 40)
            segments.push_back(straight("seg_" + std::to_string(i), at - Point{40, 0}, at, 1, 0, "Seg " + std::to_string(i)));
    }
    // Filled by hydrate and not by commands, so the history starts at version 0 and the test that
    // uses the map can expect version i + 1 after edit i. The segments are all named, since
    // opening a file would otherwise name them and the reopened map would differ.
    d.map.hydrate(1, {line(1, 0xFFCC0000u)}, std::move(segments), std::move(stations));
}

// A small edit costs the saved history what it changed, not the length of the lists it touched; saved and
// reopened, the history undoes and redoes through the same documents.
TEST(EditorDocumentHistory, SavedHistoryGrowsWithTheEditAndReopensWhole)
{
    EditorDocument d;
    buildGridMap(d, 2000);
    std::vector<json::Value> captures{d.captureDocumentJson()};
    // The size of the written history before the first edit. Later sizes are compared with the one
    // before, so the first difference already counts an edit alone and not the history's fixed
    // parts.
    std::size_t saved = json::write(d.engine.historyStateForSave()).size();
    std::size_t largest = 0;
    double dx = 10;
    for (int i = 0; i < 120; ++i) {
        // Steps of 37 spread the edits over the list: i = 10 picks station 370. The remainder is
        // taken with the current size, so the index stays valid after stations have been added or
        // deleted.
        const std::size_t at = static_cast<std::size_t>(i * 37) % d.map.stations.size();
        // In 120 edits this deletes at i = 29, 59, 89 and 119 and adds at 14, 44, 74 and 104. The
        // others are 56 renames at odd i and 56 moves at even i.
        if (i % 30 == 29) {
            // Deleting and adding change the order of the lists: kept as what came and went.
            d.selection.setMultiSelection({}, {}, IdSet{d.map.stations[at]->id});
            d.engine.executeKind(CommandKind::deleteObjects, [&] { d.map.deleteSelectedObjects(d.geometry, d.selection); });
        } else if (i % 30 == 14) {
            // Added stations stand at x = -80, left of the grid, whose x runs from 0 to 1560. The
            // one from i = 14 is at (-80, 560), clear of the grid's stations and segments.
            d.engine.executeKind(CommandKind::addStation, [&] {
                d.map.addStation(station("added_" + std::to_string(i), {-80.0, 40.0 * i}, "Added"), d.selection);
            });
        } else if (i % 2) {
            d.engine.executeKind(CommandKind::updateStation,
                [&] { d.map.renameStation(static_cast<std::int64_t>(at), "Renamed " + std::to_string(i)); });
        } else {
            // The sign of dx flips after each move, so moves go 10 right, then 10 left in turn.
            // Neither is zero, so there is a change to record each time.
            const IdSet one{d.map.stations[at]->id};
            d.engine.executeKind(CommandKind::moveNodes,
                [&] { d.map.translateSelectedObjects({dx, 0}, d.geometry, {}, {}, {}, one); });
            dx = -dx;
        }
        // Each command must raise the version by exactly one, which also proves that none of them
        // did nothing. captures[k] is then the document at version k, as the undo and redo loops
        // below assume.
        ASSERT_EQ(d.engine.currentVersion(), i + 1);
        captures.push_back(d.captureDocumentJson());
        const std::size_t now = json::write(d.engine.historyStateForSave()).size();
        // Adds and deletes are kept out of the limit because they also change the lists' order.
        // The sizes are unsigned: if the written history got shorter, the difference would wrap to
        // a huge number and break the limit.
        if (i % 30 != 29 && i % 30 != 14)
            largest = std::max(largest, now - saved);
        // Moves on at each step, also for the adds and deletes left out above. Otherwise their
        // cost would be charged to the next rename or move.
        saved = now;
    }
    // A one-station move or rename: its two records and the command (the station list's ids alone would
    // take some 30 KB in each direction).
    EXPECT_LT(largest, 2048u);
    // Makes sure that the loop over checkpoints below has something to compare.
    ASSERT_EQ(d.engine.checkpoints().size(), 2u);

    EditorDocument reopened;
    reopened.hydrateFromBytes(fileBytes(d));
    ASSERT_EQ(firstDifference(reopened.captureDocumentJson(), captures.back()), "");
    const std::vector<CommandCheckpoint> kept = d.engine.checkpoints();
    const std::vector<CommandCheckpoint> read = reopened.engine.checkpoints();
    ASSERT_EQ(read.size(), kept.size());
    // Checkpoints hold whole documents, so each one read from the file must match the one in
    // memory in both version and content.
    for (std::size_t k = 0; k < kept.size(); ++k) {
        EXPECT_EQ(read[k].version, kept[k].version);
        EXPECT_EQ(firstDifference(read[k].document, kept[k].document), "") << "checkpoint " << kept[k].version;
    }
    // Writing the reopened history must give the same text, so opening and saving again neither
    // grows nor alters what the file keeps.
    EXPECT_EQ(json::write(reopened.engine.historyStateForSave()), json::write(d.engine.historyStateForSave()));
    // Undoes all 120 edits in the document that read its history from the file. Its commands never
    // ran there, so the undos can rest only on what was saved.
    for (std::size_t k = captures.size() - 1; k > 0; --k) {
        reopened.engine.undoOwnLatest();
        ASSERT_EQ(firstDifference(reopened.captureDocumentJson(), captures[k - 1]), "") << "undo to version " << k - 1;
    }
    EXPECT_FALSE(reopened.engine.canUndo());
    for (std::size_t k = 1; k < captures.size(); ++k) {
        reopened.engine.redoOwnLatest();
        ASSERT_EQ(firstDifference(reopened.captureDocumentJson(), captures[k]), "") << "redo to version " << k;
    }
}

// What the canvas and the tools read on every pointer move follows the document from revision to
// revision: the snap engine, the station geometry context, the store's segment lookup and its scene parent
// map. Through random edits, undos and redos (restores through the map file's form) each must answer as a
// fresh build on the document as it now is.
TEST(EditorDocumentHistory, PointerLookupsFollowEditsUndoAndRedo)
{
    for (unsigned seed = 5; seed <= 7; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        EditorDocument d;
        buildRichMap(d, seed, 3, 14);
        // One engine and one context live through all 80 steps and carry what they built from step
        // to step. Made inside the loop they would be new each time, and following changes would
        // not be tested at all.
        SnapEngine snap;
        std::vector<SegmentPtr> snapped; // the list the engine last followed
        StationGeometryContext stationGeometry(d.map.segments, d.map.metroLines);
        std::string last = "opening";
        for (int step = 0; step < 80; ++step) {
            // Of ten values, 0 and 1 ask for an undo, 2 and 3 for a redo, and the rest for an
            // edit. A roll that can't be served falls through: a 1 with nothing to undo becomes a
            // redo if there is one, otherwise an edit.
            const int roll = static_cast<int>(rng() % 10);
            if (roll < 2 && d.engine.canUndo()) {
                d.engine.undoOwnLatest();
                last = "undo";
            } else if (roll < 4 && d.engine.canRedo()) {
                d.engine.redoOwnLatest();
                last = "redo";
            } else {
                const RandomEdit& edit = randomEdits()[pick(rng, randomEdits())];
                d.engine.executeKind(edit.kind, [&] { edit.run(d, rng); });
                last = edit.name;
            }
            const std::string at = "step " + std::to_string(step) + " after " + last;
            // Checked before the test for an empty segment list, so the parent map is compared on
            // each step even when the snapping checks are skipped.
            ASSERT_TRUE(d.map.sceneParentMap() == freshSceneParentMap(d.map)) << at;
            const auto& segments = d.map.segments;
            // pick needs a non-empty list. The engine and the context are not called on such a
            // step, so their next call has to catch up with more than one change.
            if (segments.empty())
                continue;
            // Inputs for the reference answers, built anew from the current document at each step
            // so that nothing from earlier revisions can reach them.
            const std::vector<SnapSegment> plain = SnapSegment::fromAll(segments);
            const LineWidths widths = LineWidths::fromLines(d.map.metroLines);
            for (int k = 0; k < 3; ++k) {
                // The cursor is set near a random segment so that there is something in reach: its
                // midpoint moved by -10 to 10 in x and by 4 in y. For a midpoint of (50, 0) and a
                // remainder of 3 the cursor is at (43, 4). The second of the three rounds also
                // snaps with a line start.
                const BaseSegment& near = *segments[pick(rng, segments)];
                const Point cursor = (near.start() + near.end()) / 2 + Point(static_cast<double>(rng() % 21) - 10, 4);
                SnapOptions options;
                if (k == 1)
                    options.lineStart = near.start();
                const auto& got = snap.snap(static_cast<std::uint64_t>(d.map.revision()), segments, d.map.metroLines,
                    d.map.activeLineId, cursor, 1.0, options, SnapV2Values{});
                // Only the first round of a step meets a changed document, so only there does the
                // kind of preparation tell anything. An empty snapped list means that the engine
                // has followed nothing yet, and changes of more than 16 records may start over.
                if (k == 0) {
                    // A few records edited, undone or redone: the engine follows them, it does not start over.
                    const RecordListChange change = recordListChange(snapped, segments);
                    if (!snapped.empty() && change.removed.size() + change.added.size() <= 16) {
                        ASSERT_FALSE(snap.lastPreparationWasFull()) << at;
                    }
                    // Copies the pointers and not the records. The copy shares their ownership, so
                    // records replaced by the next edit stay alive until the lists are compared.
                    snapped = segments;
                }
                // The full scan also returns points too far away to matter. It is cut down to the
                // fallbacks and those in reach before being compared with the engine's candidates,
                // and the order has to agree too. The final snapped point is compared with a scan
                // that isn't cut down.
                const auto all = snapPointsV2(d.map.activeLineId, plain, widths, cursor, 1.0, options, SnapV2Values{});
                std::vector<SnapPoint> reachable;
                for (const SnapPoint& p : all)
                    if (snap::isFallback(p) || snap::inReach(p, cursor, 1.0))
                        reachable.push_back(p);
                ASSERT_EQ(got.candidates, reachable) << at;
                ASSERT_EQ(got.snapped, snapCursorV2(d.map.activeLineId, plain, widths, cursor, 1.0, options, SnapV2Values{})) << at;

                // The context is brought up to the current lists before it is asked. Its answers
                // must equal those of a new plain context exactly, with no tolerance, as both
                // should reach them from the same numbers.
                stationGeometry.follow(segments, d.map.metroLines);
                const StationGeometryContext scan(segments, d.map.metroLines, StationGeometryContext::Mode::plain);
                ASSERT_EQ(stationGeometry.nearestChord(cursor), scan.nearestChord(cursor)) << at;
                for (const StationDataPtr& station : d.map.stations)
                    ASSERT_EQ(stationOwningLineAngle(*station, stationGeometry), stationOwningLineAngle(*station, scan)) << at;

                const SegmentLookup& lookup = d.map.segmentLookup();
                // Gathers by brute force the indexes of segments that touch the point. With
                // segments (0, 0) to (10, 0) and (10, 0) to (20, 0), the point (10, 0) gives {0,
                // 1}. A segment that starts and ends there is listed twice, and atPoint must do
                // the same.
                std::vector<std::size_t> atStart;
                for (std::size_t i = 0; i < segments.size(); ++i) {
                    if (segments[i]->start() == near.start())
                        atStart.push_back(i);
                    if (segments[i]->end() == near.start())
                        atStart.push_back(i);
                }
                std::sort(atStart.begin(), atStart.end());
                ASSERT_EQ(lookup.atPoint(near.start()), atStart) << at;
                // The two forms of findBevelTarget, one given the lookup and one the plain list,
                // must pick the same corner or agree that there is none.
                ASSERT_EQ(findBevelTarget(lookup, d.map.stations, cursor), findBevelTarget(segments, d.map.stations, cursor)) << at;
            }
        }
    }
}

// ---- What a restore reads

TEST(EditorDocumentRestore, TakesBackEveryRecordItWrote)
{
    EditorDocument d;
    buildRichMap(d, 11, 4, 20);
    // Copies of the pointer lists, so the comparisons below ask whether the very same record
    // objects are back and not merely equal ones.
    const std::vector<SegmentPtr> segments = d.map.segments;
    const std::vector<StationDataPtr> stations = d.map.stations;
    const std::vector<CanvasObjectPtr> objects = d.map.canvasObjects;
    const std::size_t edited = stations.size() / 2;

    const json::Value before = d.captureDocumentJson();
    d.engine.executeKind(CommandKind::updateStation, [&] { d.map.renameStation(static_cast<std::int64_t>(edited), "Central"); });
    d.engine.undoOwnLatest();
    // The capture after the undo hands out the very lists the document held before the edit.
    const json::Value undone = d.captureDocumentJson();
    for (const char* key : {"stations", "lines", "segments", "nodes", "biarcs", "canvasObjects"})
        EXPECT_TRUE(undone[key].sameAs(before[key])) << key;
    ASSERT_EQ(d.map.stations.size(), stations.size());
    // Only the renamed station may be a new object; the others must be the ones held before. The
    // check on its name after the loop shows that the new object still carries the old content.
    for (std::size_t i = 0; i < stations.size(); ++i) {
        if (i == edited)
            EXPECT_NE(d.map.stations[i], stations[i]) << "read again from the inverse diff";
        else
            EXPECT_EQ(d.map.stations[i], stations[i]) << i;
    }
    EXPECT_EQ(d.map.stations[edited]->name, stations[edited]->name);
    EXPECT_EQ(d.map.segments, segments);
    EXPECT_EQ(d.map.canvasObjects, objects);

    // Deleting a few segments and undoing it: the survivors and the lists around them stay.
    d.selection.setMultiSelection({}, {segments[3]->id(), segments[9]->id()}, {stations[1]->id});
    const json::Value beforeDelete = d.captureDocumentJson();
    d.engine.executeKind(CommandKind::deleteObjects, [&] { d.map.deleteSelectedObjects(d.geometry, d.selection); });
    // Pointers to what the delete left. At the end, redo has to give this same list, so the
    // survivors must come through both the undo and the redo without being read again.
    const std::vector<SegmentPtr> survivors = d.map.segments;
    d.engine.undoOwnLatest();
    const json::Value undeleted = d.captureDocumentJson();
    for (const char* key : {"lines", "segments", "nodes", "stations"})
        EXPECT_TRUE(undeleted[key].sameAs(beforeDelete[key])) << key;
    ASSERT_EQ(d.map.segments.size(), segments.size());
    // Counts the records that are the same object at the same index as before the delete. Only the
    // two deleted segments may have been made again: of 80 segments, at least 78 must match.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < segments.size(); ++i)
        kept += d.map.segments[i] == segments[i] ? 1 : 0;
    EXPECT_GE(kept, segments.size() - 2);
    d.engine.redoOwnLatest();
    EXPECT_EQ(d.map.segments, survivors);
}

// An undo that removes what the selection holds prunes the selection; what is left stays selected.
TEST(EditorDocumentRestore, PrunesTheSelectionToWhatStillExists)
{
    EditorDocument d;
    // One segment from (0, 0) to (100, 0) with a station on its left end. The segment added next
    // starts at (100, 0), so that point remains a node after the undo while (100, 100) does not.
    d.map.hydrate(0, {makeDefaultMetroLine()}, {straight("g1", {0, 0}, {100, 0}, 0, 0, "Segment.001")},
                  {station("st1", {0, 0}, "Station.001")});
    const std::string collection = d.map.addCollection();
    // Empties the history after the setup, so the first undo below can take back only the added
    // segment.
    d.engine.clear();
    d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment({100, 0}, {100, 100}); });
    // Read from the back of the list, where a new segment lands as this map has no biarcs, which
    // are kept behind the other segments.
    const std::string added = d.map.segments.back()->id();
    d.selection.setMultiSelection({nodeIdForOffset({100, 100}), nodeIdForOffset({100, 0}), nodeIdForOffset({0, 0}),
                                   "node_100_0", "node_nan_nan"},
                                  {"g1", added}, {"st1"});

    d.engine.undoOwnLatest();
    EXPECT_EQ(std::vector<std::string>(d.selection.selectedSegmentIds().begin(), d.selection.selectedSegmentIds().end()),
              std::vector<std::string>{"g1"});
    // (100, 100) ended only the removed segment; (0, 0) holds a station, so it is no node; nor is an id that
    // names (100, 0) otherwise than its ends do, or no point at all.
    EXPECT_EQ(std::vector<std::string>(d.selection.selectedNodeIds().begin(), d.selection.selectedNodeIds().end()),
              std::vector<std::string>{nodeIdForOffset({100, 0})});
    EXPECT_TRUE(d.selection.selectedStationIds().contains("st1"));

    // The collection is selected between undo and redo because only then does it exist again. The
    // redo deletes it once more, and the selection must let go of it.
    d.engine.executeKind(CommandKind::updateHierarchy, [&] { d.map.deleteCollection(collection); });
    d.engine.undoOwnLatest();
    d.selection.selectCollection(collection);
    d.engine.redoOwnLatest();
    EXPECT_FALSE(d.selection.selectedCollectionId().has_value()) << "the open collection is gone";
}

// Undo and redo leave the document id, the saved mark, the view and the history's own state alone.
TEST(EditorDocumentRestore, LeavesIdentityViewAndSavedMarkAlone)
{
    EditorDocument d;
    buildRichMap(d, 5, 1, 8);
    d.viewportX = 40;
    d.viewportScale = 3;
    const std::string id = d.map.mapDocId();
    // Saved after the rename, so the saved state is version 1. The undo leaves it and the map
    // counts as changed; the redo returns to it and the map counts as saved, without another save.
    d.engine.executeKind(CommandKind::updateStation, [&] { d.map.renameStation(0, "First"); });
    d.engine.markSaved();
    d.engine.undoOwnLatest();
    EXPECT_TRUE(d.engine.hasUnsavedChanges());
    d.engine.redoOwnLatest();
    EXPECT_FALSE(d.engine.hasUnsavedChanges());
    EXPECT_EQ(d.map.mapDocId(), id);
    EXPECT_EQ(d.viewportX, 40);
    EXPECT_EQ(d.viewportScale, 3);
}

// Canvas settings, fonts and glyphs are saved with the map but changed outside the history: a change of
// them marks the map unsaved (and asks for a session draft) until a save, an open, a recovery or a new map;
// the same changes made by a command, an undo or a redo leave the mark alone.
TEST(EditorDocumentUnsaved, DirectChangesMarkTheMapUntilSavedOrReplaced)
{
    EditorDocument source;
    buildRichMap(source, 3, 1, 4);
    const std::string file = json::write(source.buildMapJson());

    struct Change {
        const char* name;
        std::function<void(EditorDocument&)> run;
        bool marks;
    };
    // The first four changes go straight to the document and must mark it. Setting a width it
    // already has changes nothing and must not, nor may changes made through executeKind.
    const Change changes[] = {
        {"canvas width", [](EditorDocument& d) { d.canvas.setCanvasWidth(1000); }, true},
        {"label size", [](EditorDocument& d) { d.canvas.setStationLabelFontSize(14); }, true},
        {"a custom font", [](EditorDocument& d) { d.map.addCustomFont("font bytes", "ttf", "Display"); }, true},
        {"a glyph", [](EditorDocument& d) { d.map.addGlyph("unsaved_mark_glyph", "<svg/>", "svg"); }, true},
        {"the same width again", [](EditorDocument& d) { d.canvas.setCanvasWidth(d.canvas.canvasWidth()); }, false},
        {"the grid by a command",
         [](EditorDocument& d) {
             d.engine.executeKind(CommandKind::toggleGrid, [&] { d.canvas.setShowGrid(!d.canvas.showGrid()); });
             d.markSaved(); // the history's own part
         },
         false},
        {"undo and redo of a canvas command",
         [](EditorDocument& d) {
             // The markSaved at the end settles what the history itself reports as unsaved. It
             // could also clear a mark set by mistake, so the count of notes, which must stay at
             // 0, is what shows that undo and redo never set one.
             d.engine.executeKind(CommandKind::toggleGrid, [&] { d.canvas.setGridZLevel(4); });
             d.engine.undoOwnLatest();
             d.engine.redoOwnLatest();
             d.markSaved();
         },
         false},
        {"a station renamed by a command",
         [](EditorDocument& d) {
             d.engine.executeKind(CommandKind::updateStation, [&] { d.map.renameStation(0, "Renamed"); });
             d.markSaved();
         },
         false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        EditorDocument d;
        // Both counters are attached before the file is opened, so they also show that opening and
        // the first markSaved neither schedule a draft nor announce a change of the mark.
        int drafts = 0, notes = 0;
        d.hooks.scheduleSessionDraft = [&] { ++drafts; };
        const Subscription mark = d.unsavedMark().addListener([&] { ++notes; });
        d.hydrateFromJsonString(file);
        d.markSaved(); // opened as a file is
        ASSERT_FALSE(d.hasUnsavedChanges());
        c.run(d);
        EXPECT_EQ(d.changedOutsideHistory(), c.marks);
        EXPECT_EQ(d.hasUnsavedChanges(), c.marks);
        // A marking change must be announced exactly once. Drafts are only required to have been
        // asked for at least once, as the number of requests isn't fixed here.
        EXPECT_EQ(notes, c.marks ? 1 : 0);
        EXPECT_EQ(drafts > 0, c.marks);
        EXPECT_FALSE(d.engine.canUndo() && c.marks) << "nothing recorded";
    }

    struct Clear {
        const char* name;
        std::function<void(EditorDocument&)> run;
        bool clears;
    };
    const Clear clears[] = {
        {"save", [](EditorDocument& d) { d.markSaved(); }, true},
        {"a save built before a later change",
         [](EditorDocument& d) {
             // The save point is taken before the height changes, as when a file is written while
             // editing goes on. Marking that point as saved must not cover the later change, so
             // the mark stays.
             const EditorDocument::SavePoint point = d.savePoint();
             d.canvas.setCanvasHeight(700);
             d.markSaved(point);
         },
         false},
        {"open", [&](EditorDocument& d) { d.hydrateFromJsonString(file); }, true},
        {"recover (the last session's text)", [&](EditorDocument& d) { d.hydrateFromBytes(SaveFileCodec::encodeJson(json::parse(file))); }, true},
        {"new", [](EditorDocument& d) { d.reset(); }, true},
        {"a command", [](EditorDocument& d) {
             // The command and its undo cancel out, but the width set directly before them is
             // still unsaved. The history must not clear a mark that it didn't set.
             d.engine.executeKind(CommandKind::updateStation, [&] { d.map.renameStation(0, "Other"); });
             d.engine.undoOwnLatest();
         }, false},
    };
    for (const Clear& c : clears) {
        SCOPED_TRACE(c.name);
        EditorDocument d;
        d.hydrateFromJsonString(file);
        // Sets the mark that each entry then clears or keeps. The ASSERT also guards against a
        // generated map that already has this width, where the setter would change nothing.
        d.canvas.setCanvasWidth(1000);
        ASSERT_TRUE(d.changedOutsideHistory());
        c.run(d);
        EXPECT_EQ(d.changedOutsideHistory(), !c.clears);
    }
}

// ---- Opening map text

TEST(EditorDocumentOpen, ReplacesEverythingAndMovesTheView)
{
    EditorDocument source;
    buildRichMap(source, 9, 2, 10);
    source.engine.executeKind(CommandKind::updateStation, [&] { source.map.renameStation(0, "Edited"); });
    // x, y and zoom are given together or not at all: only x is tested before all three are read.
    // The want values are what the viewport hook has to receive.
    struct Case {
        const char* name;
        std::optional<double> x, y, zoom;
        double wantX, wantY, wantZoom;
    };
    // A zoom of 0 or below would divide by zero or mirror the map; one beyond the range cannot be reached.
    for (const Case& c : {Case{"saved view", 100, -40, 2.5, 100, -40, 2.5}, Case{"no view keys", {}, {}, {}, 0, 0, 1},
                          Case{"zoom 0", 1, 2, 0.0, 1, 2, 0.1}, Case{"negative zoom", 1, 2, -3.0, 1, 2, 0.1},
                          Case{"zoom beyond the range", 1, 2, 50.0, 1, 2, 9.99}}) {
        SCOPED_TRACE(c.name);
        json::Value envelope = source.buildMapJson();
        json::Value document = envelope["document"].without("viewportX").without("viewportY").without("viewportScale");
        if (c.x)
            document = document.with("viewportX", *c.x).with("viewportY", *c.y).with("viewportScale", *c.zoom);
        envelope = envelope.with("document", document);

        EditorDocument d;
        // Gives the target another map, a selection and a hidden biarc id first, so that the
        // checks after opening prove that old state is cleared and not merely absent.
        buildRichMap(d, 1, 1, 5);
        d.selection.setMultiSelection({}, {d.map.segments[0]->id()}, {});
        d.geometry.toggleBiarcVisibility("some_biarc");
        // The hooks write into one list, so a single comparison checks that each is called once
        // and in this order: view, draft, snapshot.
        std::vector<std::string> calls;
        d.hooks.jumpToViewport = [&](double x, double y, double zoom) {
            EXPECT_EQ(x, c.wantX);
            EXPECT_EQ(y, c.wantY);
            EXPECT_EQ(zoom, c.wantZoom);
            calls.push_back("view");
        };
        d.hooks.saveSessionDraft = [&] { calls.push_back("draft"); };
        d.hooks.scheduleLiveSnapshot = [&] { calls.push_back("snapshot"); };
        d.hydrateFromJsonString(json::write(envelope));

        EXPECT_EQ(calls, (std::vector<std::string>{"view", "draft", "snapshot"}));
        EXPECT_EQ(firstDifference(d.captureDocumentJson(), source.captureDocumentJson()), "");
        EXPECT_TRUE(d.selection.selectedSegmentIds().empty());
        EXPECT_TRUE(d.geometry.hiddenBiarcIds.empty());
        // The source recorded one rename before it was saved, so exactly one event must arrive
        // with the file.
        EXPECT_EQ(d.engine.events().size(), 1u);
        EXPECT_EQ(d.map.mapDocId(), source.map.mapDocId());
        EXPECT_EQ(d.viewportX, 0) << "the view fields follow the canvas, not the file";
    }
}

// A new map lets go of the old one: the lists its last capture wrote hold every record of it, a large map's
// worth of memory.
TEST(EditorDocumentOpen, ANewMapLetsGoOfTheOldMapsRecords)
{
    EditorDocument d;
    buildRichMap(d, 5, 2, 10);
    (void)d.captureDocumentJson();
    (void)d.buildMapJson();
    // Weak pointers watch the records without keeping them alive. The results of the two calls
    // before were dropped at once, so after reset only something kept inside the document could
    // still hold a record.
    const std::weak_ptr<const StationData> station = d.map.stations.front();
    const std::weak_ptr<const BaseSegment> segment = d.map.segments.front();
    d.reset();
    EXPECT_TRUE(station.expired());
    EXPECT_TRUE(segment.expired());
    EXPECT_TRUE(d.map.stations.empty());
    // The new map is captured and written from its own lists.
    buildRichMap(d, 6, 1, 4);
    EXPECT_EQ(savedDocument(d)["stations"].size(), d.map.stations.size());
}

TEST(EditorDocumentOpen, RefusedTextChangesNothing)
{
    struct Case {
        const char* name;
        std::string text;
        const char* message; // a fragment; empty: any error
    };
    // A map that reads well but for its history block.
    EditorDocument other;
    buildRichMap(other, 2, 1, 3);
    // The document part is valid and only "events" has the wrong type. The failure therefore comes
    // from the history block, and the test demands that the document hasn't been replaced by then.
    const std::string badHistory = json::write(
        other.buildMapJson().with("history", json::Value::object({{"version", 2}, {"events", "x"}})));
    const Case cases[] = {
        {"schema 1", R"({"schemaVersion":1,"document":{}})", "Unsupported schemaVersion: 1"},
        {"malformed history", badHistory, "\"events\" is not a list"},
        {"not JSON", "{\"schemaVersion\":2,", ""},
        {"not an object", "[1,2]", ""},
        {"missing stations", R"({"schemaVersion":2,"document":{"metroLines":[],"activeLineId":0,"canvasUnbounded":false,"canvasWidth":1,"canvasHeight":1}})", "stations"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorDocument d;
        buildRichMap(d, 3, 1, 6);
        // One command and a moved view give the document a history and view to lose. The envelope
        // kept in before covers both, so the comparison after the failure does too.
        d.engine.executeKind(CommandKind::updateStation, [&] { d.map.renameStation(0, "Kept"); });
        d.viewportX = 7;
        const json::Value before = d.buildMapJson();
        bool jumped = false;
        d.hooks.jumpToViewport = [&](double, double, double) { jumped = true; };
        try {
            d.hydrateFromJsonString(c.text);
            ADD_FAILURE() << "opened";
        } catch (const std::exception& error) {
            // Finding an empty fragment gives position 0 and not npos, so cases with no message
            // accept any error text.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(firstDifference(d.buildMapJson(), before), "");
        EXPECT_FALSE(jumped);
    }
}

TEST(EditorDocumentOpen, FileWithoutHistoryOpensWithAnEmptyOne)
{
    EditorDocument source;
    buildRichMap(source, 4, 1, 6);
    const json::Value envelope = source.buildMapJson().without("history");
    EditorDocument d;
    // Puts one event into the target first, so an empty history after opening shows that the old
    // one was dropped.
    d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment({0, 0}, {10, 0}); });
    d.hydrateFromBytes(json::write(envelope));
    EXPECT_TRUE(d.engine.events().empty());
    EXPECT_FALSE(d.engine.canUndo());
    // A null history counts the same as a missing one. The two calls also show that
    // hydrateFromBytes takes plain JSON text as well as gzip data.
    d.hydrateFromBytes(gzipCompress(json::write(envelope.with("history", nullptr))));
    EXPECT_TRUE(d.engine.events().empty());
}

// A map read for opening carries its joins' radii, laid out with the read, for the first canvas to take; a
// map that came another way offers none, not those of the map before it.
TEST(EditorDocumentOpen, ReadMapOffersItsJoinsRadiiOnce)
{
    EditorDocument source;
    buildRichMap(source, 6, 2, 8);
    const std::string bytes = fileBytes(source);

    EditorDocument d;
    // Reading and opening are two steps here: parseMapBytes makes a parsed map from the bytes, and
    // hydrateFromParsed moves it into the document, together with the radii.
    d.hydrateFromParsed(EditorDocument::parseMapBytes(bytes));
    const std::shared_ptr<CornerRadiiFollower> offered = d.takePreparedCornerRadii();
    ASSERT_TRUE(offered);
    // The offered radii must fit the opened segments, equal to those built anew from them. A
    // second take gives nothing, as the first one handed them over.
    EXPECT_EQ(*offered->follow(d.map.segments), buildEffectiveCornerRadii(d.map.segments));
    EXPECT_FALSE(d.takePreparedCornerRadii()) << "taken once";

    d.hydrateFromParsed(EditorDocument::parseMapBytes(bytes));
    d.hydrateFromBytes(fileBytes(source));
    ASSERT_TRUE(d.takePreparedCornerRadii()) << "read for opening too";
    // Leaves the offer of this map untaken and then opens JSON text, which prepares no radii. The
    // old offer must be gone, or a canvas would take radii that belong to the earlier map.
    d.hydrateFromParsed(EditorDocument::parseMapBytes(bytes));
    d.hydrateFromJsonString(json::write(source.buildMapJson()));
    EXPECT_FALSE(d.takePreparedCornerRadii());
}

// A stations list long enough to be read piece by piece while the text is parsed: a station without an
// id or a node id, in whichever piece, is still given them when the map opens.
TEST(EditorDocumentOpen, LongStationListsGetMissingIdsAndNodeIds)
{
    constexpr int kCount = 12000;
    // Builds the file text with at most one faulty station: at index lacking, the value under key
    // is written as an empty string. Station 5 otherwise gets id "st5" and node id "node_5.0_0.0".
    // The keys are compared as string_view because comparing const char pointers would compare
    // addresses.
    const auto text = [](int lacking, const char* key) {
        std::string stations;
        for (int i = 0; i < kCount; ++i) {
            const std::string x = std::to_string(i) + ".0";
            const std::string id = i == lacking && std::string_view(key) == "id" ? "" : "st" + std::to_string(i);
            const std::string node = i == lacking && std::string_view(key) == "nodeId" ? "" : "node_" + x + "_0.0";
            stations += (i ? "," : "") + std::string(R"({"id":")") + id + R"(","nodeId":")" + node
                + R"(","position":{"dx":)" + x + R"(,"dy":0.0},"name":"S","lineIds":[0]})";
        }
        return R"({"schemaVersion":2,"document":{"metroLines":[],"stations":[)" + stations
            + R"(],"activeLineId":0,"canvasUnbounded":true,"canvasWidth":0,"canvasHeight":0}})";
    };
    struct Case {
        int lacking;
        const char* key;
    };
    // An index of -1 matches no station and gives the control case. The others put the gap at the
    // start, past the middle and near the end of the 12000 stations.
    for (const Case c : {Case{-1, ""}, Case{0, "nodeId"}, Case{11000, "nodeId"}, Case{7000, "id"}}) {
        SCOPED_TRACE(std::to_string(c.lacking) + " " + c.key);
        const std::string file = text(c.lacking, c.key);
        // At about 100 characters a station the text comes to some 1.2 million, above the
        // 1,048,576 asked for here. A shorter station template might no longer be long enough to
        // be read in pieces.
        ASSERT_GT(file.size(), std::size_t{1} << 20);
        EditorDocument d;
        d.hydrateFromJsonString(std::string_view(file));
        ASSERT_EQ(d.map.stations.size(), std::size_t{kCount});
        for (int i = 0; i < kCount; ++i) {
            const StationData& s = *d.map.stations[i];
            // A missing node id must be rebuilt from the position, so it looks just like the
            // written ones: station 11000 at dx 11000.0 gets "node_11000.0_0.0". A missing id
            // can't be predicted, so only its "station_" prefix is checked, with rfind at position
            // 0 as a test for how it starts.
            ASSERT_EQ(s.nodeId, "node_" + std::to_string(i) + ".0_0.0") << i;
            if (i == c.lacking && std::string_view(c.key) == "id")
                ASSERT_EQ(s.id.rfind("station_", 0), 0u) << i;
            else
                ASSERT_EQ(s.id, "st" + std::to_string(i)) << i;
        }
    }
}

// ---- Services and wiring

TEST(EditorDocumentWiring, EmbeddedFontsBecomeKnownFamilies)
{
    EditorDocument source;
    const std::string added = source.map.addCustomFont("font bytes", "ttf", "Added");
    EXPECT_TRUE(CustomFontRegistry::instance().isKnown(added)) << "addCustomFont";

    // The registry is one instance for the whole process, so a fixed id could already be known
    // from an earlier run of the test in the same process. The random part makes it new, which the
    // check before opening confirms.
    const std::string fileFont = "font_from_file_" + std::to_string(std::random_device()());
    const json::Value envelope = source.buildMapJson();
    const json::Value document = envelope["document"].with(
        "customFonts", json::Value::array({json::Value::object({{"id", fileFont}, {"name", "Shipped"},
                                                               {"bytes", "AAEC"}, {"format", "otf"}})}));
    ASSERT_FALSE(CustomFontRegistry::instance().isKnown(fileFont));
    EditorDocument d;
    // The same file both carries the font and names it as the station label font, so opening has
    // to register fonts before it applies the canvas settings.
    d.hydrateFromJsonString(json::write(envelope.with("document", document.with("stationLabelFontFamily", fileFont))));
    EXPECT_TRUE(CustomFontRegistry::instance().isKnown(fileFont)) << "opening a map";
    EXPECT_EQ(d.canvas.stationLabelFontFamily(), fileFont) << "known before the canvas settings are applied";
}

TEST(EditorDocumentWiring, DecodeCachesHearWhatTheDocumentStillHolds)
{
    std::vector<std::vector<std::string>> glyphCalls, imageCalls;
    // The hooks are shared by the whole process and the callbacks refer to local vectors, so they
    // have to be taken off again before the test ends.
    DecodeCacheHooks& hooks = DecodeCacheHooks::instance();
    hooks.setGlyphEviction([&](const std::vector<std::string>& ids) { glyphCalls.push_back(ids); });
    hooks.setReferenceImageEviction([&](const std::vector<std::string>& ids) { imageCalls.push_back(ids); });

    EditorDocument d;
    buildRichMap(d, 6, 1, 6);
    const std::vector<std::string> glyphs = {d.map.glyphs[0]->id, d.map.glyphs[1]->id};
    // Building the map may already have called the hooks. Only calls from here on are to be
    // counted.
    glyphCalls.clear();
    imageCalls.clear();
    d.engine.executeKind(CommandKind::deleteObjects, [&] {
        d.selection.setMultiSelection({}, {}, {}, {"img_ref"});
        d.map.deleteSelectedObjects(d.geometry, d.selection);
    });
    d.engine.undoOwnLatest();
    // The delete and its undo together must lead to one call for images, and its list must name
    // the image that came back. A cache that dropped the image at the delete itself would have to
    // decode it again.
    ASSERT_EQ(imageCalls.size(), 1u);
    EXPECT_EQ(imageCalls[0], std::vector<std::string>{"img_ref"}) << "the undo brought the image back";
    ASSERT_EQ(glyphCalls.size(), 1u);
    EXPECT_EQ(glyphCalls[0], glyphs);

    // Opens the document's own bytes again. Replacing the map calls each hook once more, even
    // though it holds the same glyphs and images.
    d.hydrateFromBytes(fileBytes(d));
    EXPECT_EQ(glyphCalls.size(), 2u);
    EXPECT_EQ(imageCalls.size(), 2u);

    // Puts empty callbacks back. Left in place, the old ones would write to vectors that no longer
    // exist as soon as another document called them.
    hooks.setGlyphEviction({});
    hooks.setReferenceImageEviction({});
}

TEST(EditorDocumentWiring, ActorIdLivesInThePreferences)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The store is shared by the process, so it is reset and pointed at a temporary folder. No
    // state from other tests or from the user's own preferences can then decide which id is found.
    RecoveryStore::resetForTesting();
    RecoveryStore::init(folder.path());

    EditorDocument first;
    first.initActorId();
    // With nothing stored, an id starting with "actor_" is made and written back, so the store and
    // the engine must agree on it.
    const std::string made = first.engine.actorId();
    EXPECT_EQ(made.rfind("actor_", 0), 0u);
    EXPECT_EQ(RecoveryStore::getActorId(), made);

    // Overwrites the stored id before a second document asks for one. It must take "actor_kept"
    // and not make its own.
    RecoveryStore::saveActorId("actor_kept");
    EditorDocument second;
    second.initActorId();
    EXPECT_EQ(second.engine.actorId(), "actor_kept");
    // Done while the folder still exists. It is removed when the test returns, and the store must
    // not go on pointing at it.
    RecoveryStore::resetForTesting();
}

} // namespace
} // namespace vel
