/*
 * Exercises how a CommandEngine turns its command history into a JSON block and reads such a block
 * back. Small tests hydrate an engine from literal text and look at its events, redo stack,
 * checkpoints, version and actor. Larger ones save from one engine, hydrate a second and then undo
 * and redo there to show that the history works and doesn't merely look the same. An engine
 * reaches its document through the capture and restore callbacks given to bindDocument, so these
 * are bound before anything is executed or hydrated. The document behind them must already be the
 * one that the block's current version describes, because commands hold diffs and not whole
 * documents.
 */
#include "core/gzip.h"
#include "history/command_engine.h"
#include "history/editor_document.h"
#include "history_test_support.h"
#include "json/parse.h"
#include "json/write.h"
#include "models/functions/geometry.h"
#include "storage/map_serialisation.h"
#include "storage/save_file_codec.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace vel;
using json::Value;
using vel::testing::FakeMapStore;

namespace {

// A complete command in exactly the text that toJson is expected to write, including key order and
// the decimal point in 1.0. Tests compare it byte for byte and also use it as the good entry in
// lists, so a change here reaches several of them.
const char* kCommand =
    R"({"commandId":"cmd_1","actorId":"actor_a","createdAtMs":1700000000000,"kind":"moveNodes",)"
    R"("payload":{"delta":{"dx":1.0,"dy":0.0},"diff":{}},"inversePayload":{"diff":{}},"baseVersion":0,"committedVersion":1})";

// Wraps a JSON list of events in a layout 2 block. The extra text goes in just before the closing
// brace, so it has to start with a comma. The checkpoint cases below use it to give "checkpoints"
// a second time and need that later value to be the one read.
Value block(const std::string& events, const std::string& extra = "")
{
    return json::parse(R"({"version":2,"currentVersion":1,"events":)" + events +
        R"(,"redoStack":[],"checkpoints":[],"actorId":"actor_a")" + extra + "}");
}

// Gives each test a fresh engine bound to a fake document. The engine is constructed from the
// clock and calls back into the store, so both are declared before it: members are built in
// declaration order and destroyed in reverse, which keeps them alive for as long as the engine.
class HistoryBlockTest : public ::testing::Test {
protected:
    HistoryBlockTest() : engine(clock)
    {
        engine.bindDocument([this] { return store.capture(); }, [this](const Value& d) { store.restore(d); });
    }

    FakeClock clock;
    FakeMapStore store;
    CommandEngine engine;
};

TEST_F(HistoryBlockTest, CommandObjectsKeepTheirKeyOrder)
{
    const MapCommand c = MapCommand::fromJson(json::parse(kCommand));
    // Comparing the written text, not the parsed values, is what makes key order and number format
    // part of the check.
    EXPECT_EQ(json::write(c.toJson()), kCommand);

    // A command without an inverse or a committed version still writes both keys, with null as
    // their value, so the set of keys doesn't depend on the command's state.
    MapCommand bare = c;
    bare.inversePayload = Value();
    bare.committedVersion.reset();
    EXPECT_EQ(json::write(bare.toJson()),
        R"({"commandId":"cmd_1","actorId":"actor_a","createdAtMs":1700000000000,"kind":"moveNodes",)"
        R"("payload":{"delta":{"dx":1.0,"dy":0.0},"diff":{}},"inversePayload":null,"baseVersion":0,"committedVersion":null})");
    EXPECT_EQ(json::write(CommandCheckpoint{50, json::parse(R"({"stations":[]})")}.toJson()),
        R"({"version":50,"document":{"stations":[]}})");
}

TEST_F(HistoryBlockTest, EveryKindReadsBackByName)
{
    // Walks the enum by number, which needs the kinds to run without gaps from 0 to
    // kCommandKindCount - 1. A kind added without a matching name in both directions fails here.
    for (std::size_t i = 0; i < kCommandKindCount; ++i) {
        const auto kind = static_cast<CommandKind>(i);
        EXPECT_EQ(commandKindFromName(commandKindName(kind)), kind);
    }
    EXPECT_EQ(commandKindName(CommandKind::setSegmentZLevelPadding), "setSegmentZLevelPadding");
    // Names are matched with their case: "LoadDocument" is no kind, while "loadDocument" is
    // accepted in the next test.
    EXPECT_EQ(commandKindFromName("LoadDocument"), std::nullopt);
}

TEST_F(HistoryBlockTest, OptionalCommandKeysReadAsNothing)
{
    // Null and absent are treated by key: a null payload becomes an empty object, a null
    // inversePayload stays null, and a missing committedVersion leaves the optional without a
    // value.
    Value c = json::parse(kCommand).with("payload", Value()).with("inversePayload", Value()).without("committedVersion");
    const MapCommand read = MapCommand::fromJson(c);
    EXPECT_EQ(json::write(read.payload), "{}");
    EXPECT_TRUE(read.inversePayload.isNull());
    EXPECT_FALSE(read.committedVersion.has_value());
    for (const char* kind : {"loadDocument", "deleteCanvasObject"})
        EXPECT_NO_THROW(MapCommand::fromJson(c.with("kind", kind))) << "kinds nothing issues still load";
}

TEST_F(HistoryBlockTest, SaveAndHydrateRestoreTheHistory)
{
    // Four commands followed by one undo leave three events, one redo entry and version 3, so the
    // saved block has something in both lists.
    for (const char* id : {"s1", "s2", "s3", "s4"})
        engine.executeKind(CommandKind::addStation, [&] { store.addStation(id, id); });
    engine.undoOwnLatest();
    const Value saved = engine.historyStateForSave();
    // This "version" is the number of the layout, not of the document. That currentVersion is 3
    // too comes only from the four commands less one undo.
    EXPECT_EQ(saved["version"].asInt(), 3);

    // The second store starts from the document as it stands after the undo, with s1 to s3.
    // Hydrating brings in the history alone, so the diffs would not fit a store that started
    // empty.
    FakeMapStore reopened(store.doc());
    CommandEngine other(clock);
    other.bindDocument([&] { return reopened.capture(); }, [&](const Value& d) { reopened.restore(d); });
    // Going through text and back makes the second engine work from what a file would hold, not
    // from values shared with the first.
    other.hydrateHistory(json::parse(json::write(saved)));
    EXPECT_EQ(other.actorId(), engine.actorId()) << "a block from another installation brings its actor";
    EXPECT_EQ(other.currentVersion(), 3);
    ASSERT_EQ(other.events().size(), 3u);
    ASSERT_EQ(other.redoStack().size(), 1u);
    EXPECT_EQ(json::write(other.historyStateForSave()), json::write(saved));

    // The redo brings s4 back and takes the version from 3 to 4. Four undos then walk down to
    // version 0 and an empty map, which shows that every diff read back still applies.
    other.redoOwnLatest();
    EXPECT_EQ(reopened.stationIds().size(), 4u);
    for (int i = 0; i < 4; ++i)
        other.undoOwnLatest();
    EXPECT_TRUE(reopened.stationIds().empty());
    EXPECT_EQ(other.currentVersion(), 0);
}

TEST_F(HistoryBlockTest, OldOrMissingLayoutGivesAnEmptyHistory)
{
    // Puts an event and a version above 0 into the engine first, so the first block has something
    // to clear.
    engine.executeKind(CommandKind::addStation, [&] { store.addStation("s1", "x"); });
    const std::string actor = engine.actorId();
    // A layout of 1, no layout number and a plain null are not errors: each gives an empty history
    // at version 0. Nothing else is taken from such a block, neither its currentVersion of 4 nor
    // its actor_z.
    for (const char* text : {R"({"version":1,"currentVersion":4,"events":[],"actorId":"actor_z"})",
             R"({"currentVersion":4,"actorId":"actor_z"})", "null"}) {
        engine.hydrateHistory(json::parse(text));
        EXPECT_TRUE(engine.events().empty()) << text;
        EXPECT_EQ(engine.currentVersion(), 0) << text;
        EXPECT_EQ(engine.actorId(), actor) << text;
    }
}

TEST_F(HistoryBlockTest, SkipsNonObjectEntriesAndKeepsItsActorForAnEmptyOne)
{
    const std::string actor = engine.actorId();
    // The list holds a number, a command and a string. The two entries that aren't objects are
    // passed over without an error, and one event remains.
    engine.hydrateHistory(block(std::string("[3,") + kCommand + ",\"x\"]", "").with("actorId", ""));
    EXPECT_EQ(engine.events().size(), 1u);
    EXPECT_EQ(engine.actorId(), actor);
    // Leaves out the events, the redo stack and currentVersion, which are all optional. The
    // version falls back to 0 although the block before it had set 1, so nothing carries over from
    // one hydration to the next.
    engine.hydrateHistory(json::parse(R"({"version":2,"checkpoints":[1,{"version":50,"document":{}}]})"));
    ASSERT_EQ(engine.checkpoints().size(), 1u);
    EXPECT_EQ(engine.checkpoints()[0].version, 50);
    EXPECT_EQ(engine.currentVersion(), 0);
}

TEST_F(HistoryBlockTest, RejectsABadBlockWithoutChangingAnything)
{
    const std::string good = std::string("[") + kCommand + "]";
    // Returns a list of two commands, a good one and then a copy with one key changed, or removed
    // when value is null. With the good one in front, a reader that stored commands as it went
    // would already have changed the engine when it met the bad one. The value is JSON text: "12"
    // becomes a number and "\"1\"" a string.
    auto command = [](const char* key, const char* value) {
        Value c = json::parse(kCommand);
        c = value ? c.with(key, json::parse(value)) : c.without(key);
        return "[" + std::string(kCommand) + "," + json::write(c) + "]";
    };
    struct Case {
        const char* name;
        Value block;
    };
    // Every case spoils one thing in a block that would otherwise be read. A number written with a
    // fraction part is not an integer here, even when it is whole, so 2.0 and 50.0 are refused
    // where 2 and 50 pass. The layout 3 case holds a checkpoint that is valid in layout 2, which
    // shows that the checkpoint's form is judged by the layout number.
    const Case cases[] = {
        {"version not an integer", block(good).with("version", 2.0)},
        {"currentVersion not an integer", block(good).with("currentVersion", "1")},
        {"actorId not a string", block(good).with("actorId", 7)},
        {"events not a list", block(good).with("events", Value::object({}))},
        {"redoStack not a list", block(good).with("redoStack", "none")},
        {"checkpoints not a list", block(good).with("checkpoints", 50)},
        {"checkpoint without version", block(good, R"(,"checkpoints":[{"document":{}}])")},
        {"checkpoint version not an integer", block(good, R"(,"checkpoints":[{"version":50.0,"document":{}}])")},
        {"checkpoint document not an object", block(good, R"(,"checkpoints":[{"version":50,"document":[]}])")},
        {"layout 3 checkpoint without a diff",
            block(good, R"(,"checkpoints":[{"version":50,"document":{}}])").with("version", 3)},
        {"unknown kind", block(command("kind", R"("teleport")"))},
        {"missing commandId", block(command("commandId", nullptr))},
        {"missing actorId", block(command("actorId", nullptr))},
        {"missing createdAtMs", block(command("createdAtMs", nullptr))},
        {"missing kind", block(command("kind", nullptr))},
        {"missing baseVersion", block(command("baseVersion", nullptr))},
        {"createdAtMs not an integer", block(command("createdAtMs", "1.5"))},
        {"commandId not a string", block(command("commandId", "12"))},
        {"payload not an object", block(command("payload", "[]"))},
        {"inversePayload not an object", block(command("inversePayload", "\"x\""))},
        {"committedVersion not an integer", block(command("committedVersion", "\"1\""))},
        {"a bad command in the redo stack", block("[]").with("redoStack", json::parse(command("kind", "1")))},
    };
    // Sets up what a failed read could disturb: an event, a saved mark and an open transaction.
    // The mark comes after the command, so hasUnsavedChanges is false before the loop and must
    // still be false after it.
    engine.executeKind(CommandKind::addStation, [&] { store.addStation("s1", "x"); });
    engine.markSaved();
    auto tx = engine.beginTransaction("drag");
    const std::string before = json::write(engine.historyStateForSave());
    // Added after the setup, so that only a hydration in the loop below could set it off.
    Subscription sub = engine.addListener([] { ADD_FAILURE() << "no notification on a failed read"; });
    for (const auto& c : cases) {
        EXPECT_THROW(engine.hydrateHistory(c.block), HistoryFormatError) << c.name;
        EXPECT_EQ(json::write(engine.historyStateForSave()), before) << c.name;
    }
    EXPECT_TRUE(tx.isOpen()) << "a failed read leaves the open transaction alone";
    EXPECT_FALSE(engine.hasUnsavedChanges());
}

// A history as the previous layout wrote it: every list patch with its whole id list, checkpoints whole.
// Stations s1..s3 and a line renamed "Red" (the current document); s4 waits on the redo stack.
const char* kLayout2 = R"({"version":2,"currentVersion":2,"events":[)"
    R"({"commandId":"cmd_1","actorId":"actor_old","createdAtMs":1700000000000,"kind":"addStation","payload":{"diff":)"
    R"({"stations":{"t":"list","ids":["s1","s2","s3"],"up":[{"id":"s3","title":"Gamma","position":{"dx":0.0,"dy":0.0}}]}}},)"
    R"("inversePayload":{"diff":{"stations":{"t":"list","ids":["s1","s2"],"up":[]}}},"baseVersion":0,"committedVersion":1},)"
    R"({"commandId":"cmd_2","actorId":"actor_old","createdAtMs":1700000001000,"kind":"updateMetroLine","payload":)"
    R"({"coalesceKey":"lines_panel_0","diff":{"metroLines":{"t":"list","ids":[0],"up":[{"id":0,"name":"Red","color":4294198070}]}}},)"
    R"("inversePayload":{"diff":{"metroLines":{"t":"list","ids":[0],"up":[{"id":0,"name":"Line 1","color":4294198070}]}}},)"
    R"("baseVersion":1,"committedVersion":2}],"redoStack":[)"
    R"({"commandId":"cmd_3","actorId":"actor_old","createdAtMs":1700000002000,"kind":"addStation","payload":{"diff":)"
    R"({"stations":{"t":"list","ids":["s1","s2","s3","s4"],"up":[{"id":"s4","title":"Delta","position":{"dx":0.0,"dy":0.0}}]}}},)"
    R"("inversePayload":{"diff":{"stations":{"t":"list","ids":["s1","s2","s3"],"up":[]}}},"baseVersion":2,"committedVersion":3}],)"
    R"("checkpoints":[{"version":1,"document":{"lines":[],"metroLines":[{"id":0,"name":"Line 1","color":4294198070}],)"
    R"("stations":[{"id":"s1","title":"Alpha","position":{"dx":0.0,"dy":0.0}},{"id":"s2","title":"Beta","position":)"
    R"({"dx":0.0,"dy":0.0}},{"id":"s3","title":"Gamma","position":{"dx":0.0,"dy":0.0}}],"activeLineId":0,"showGrid":true,)"
    R"("canvasWidth":200,"hiddenStationIds":[]}}],"actorId":"actor_old"})";

Value layout2Document()
{
    return vel::testing::document({vel::testing::station("s1", "Alpha"), vel::testing::station("s2", "Beta"),
                                      vel::testing::station("s3", "Gamma")})
        .with("metroLines", json::parse(R"([{"id":0,"name":"Red","color":4294198070}])"));
}

// What undo, redo and a coalesced line edit do to a map opened with `block`: the documents in turn.
std::vector<std::string> replay(const Value& block)
{
    // Starts 300 ms after the createdAtMs of cmd_2, 1700000001000, so the line edit below falls
    // close enough to that command to be joined with it.
    FakeClock clock(1700000001300);
    FakeMapStore store(layout2Document());
    CommandEngine engine(clock);
    engine.bindDocument([&] { return store.capture(); }, [&](const Value& d) { store.restore(d); });
    engine.hydrateHistory(block);
    std::vector<std::string> seen;
    // Records the document, version and event count as one string after each action, so two runs
    // can be compared step by step as plain text.
    const auto step = [&](const std::function<void()>& action) {
        action();
        seen.push_back(json::write(store.doc()) + " v" + std::to_string(engine.currentVersion()) + " events "
                       + std::to_string(engine.events().size()));
    };
    step([&] { engine.redoOwnLatest(); });
    step([&] { engine.undoOwnLatest(); });
    // 300 ms after the file's line edit: one step with it.
    step([&] {
        // The key is the one stored in the payload of cmd_2. Joining therefore depends on the
        // engine finding that key in an event it has read from a file, not only in one it executed
        // itself.
        engine.executeKind(CommandKind::updateMetroLine,
            [&] { store.set("metroLines", json::parse(R"([{"id":0,"name":"Blue","color":4294198070}])")); },
            {"lines_panel_0", Value::object({{"coalesceKey", "lines_panel_0"}})});
    });
    // The joined edit leaves two events, so the third undo finds nothing more to take back. It is
    // recorded all the same, which checks that both layouts behave alike at the end of the history
    // too.
    for (int i = 0; i < 3; ++i)
        step([&] { engine.undoOwnLatest(); });
    for (int i = 0; i < 3; ++i)
        step([&] { engine.redoOwnLatest(); });
    return seen;
}

TEST_F(HistoryBlockTest, OldLayoutStillReadsAndBothLayoutsBehaveAlike)
{
    const Value old = json::parse(kLayout2);
    // A store and engine of its own, in place of the fixture's: the document has to be the one
    // that the old block describes before hydrateHistory runs.
    FakeMapStore store(layout2Document());
    CommandEngine reader(clock);
    reader.bindDocument([&] { return store.capture(); }, [&](const Value& d) { store.restore(d); });
    reader.hydrateHistory(old);
    ASSERT_EQ(reader.events().size(), 2u);
    ASSERT_EQ(reader.redoStack().size(), 1u);
    ASSERT_EQ(reader.checkpoints().size(), 1u);
    EXPECT_EQ(json::write(reader.checkpoints()[0].document), json::write(old["checkpoints"].at(0)["document"]));
    const Value saved = reader.historyStateForSave();
    EXPECT_EQ(saved["version"].asInt(), 3);
    const std::string text = json::write(saved);
    EXPECT_EQ(text.find("\"ids\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"document\""), std::string::npos) << "checkpoints are written as diffs: " << text;

    const std::vector<std::string> fromOld = replay(old);
    const std::vector<std::string> fromNew = replay(json::parse(text));
    // Nine is three single steps, three undos and three redos. The steps by index: 0 redoes cmd_3,
    // 1 undoes it, 2 makes the line blue, and 3 is the first of the undos. The assertion also
    // guards the indexing that follows.
    ASSERT_EQ(fromOld.size(), 9u);
    EXPECT_NE(fromOld[1].find(R"("name":"Red")"), std::string::npos);
    EXPECT_NE(fromOld[2].find(R"("name":"Blue")"), std::string::npos);
    EXPECT_NE(fromOld[2].find(" v3 events 2"), std::string::npos) << "the line edit joined the one read: " << fromOld[2];
    EXPECT_NE(fromOld[3].find(R"("name":"Line 1")"), std::string::npos) << "one undo takes back both line edits";
    for (std::size_t i = 0; i < fromOld.size(); ++i)
        EXPECT_EQ(fromNew[i], fromOld[i]) << "step " << i;

    // Read again, the new layout writes itself unchanged, its checkpoint made again from the document.
    CommandEngine again(clock);
    // The new layout holds the checkpoint as a diff, so its document can only be rebuilt from the
    // right current document.
    FakeMapStore same(layout2Document());
    again.bindDocument([&] { return same.capture(); }, [&](const Value& d) { same.restore(d); });
    again.hydrateHistory(json::parse(text));
    ASSERT_EQ(again.checkpoints().size(), 1u);
    EXPECT_EQ(json::write(again.checkpoints()[0].document), json::write(old["checkpoints"].at(0)["document"]));
    EXPECT_EQ(json::write(again.historyStateForSave()), text);
}

// The whole round trip through a map file on disk, through the editor's own document.
TEST_F(HistoryBlockTest, MapFileWithOneHundredTwentyCommandsReopens)
{
    EditorDocument writer(clock);
    for (int i = 1; i <= 120; ++i)
        writer.engine.executeKind(CommandKind::addStation, [&] {
            // The node id is derived from the position, so the position has to be set first. Ids
            // and names carry the command's number, which lets the checks at the end tell which
            // command a station came from.
            auto s = std::make_shared<StationData>();
            s->id = "station_" + std::to_string(i);
            s->position = {10.0 * i, 20.0};
            s->nodeId = nodeIdForOffset(s->position);
            s->name = "Station." + std::to_string(i);
            writer.map.addStation(s, writer.selection);
        });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("map.vel");
    {
        // The inner scope destroys this QFile, which closes it and flushes what was written,
        // before the same path is opened for reading.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string bytes = SaveFileCodec::encodeJson(writer.buildMapJson());
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The view doesn't own its bytes, so the QByteArray has to outlive it.
    const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    ASSERT_TRUE(hasGzipMagic(view));
    EditorDocument opened(clock);
    opened.hydrateFromBytes(view);
    // Makes the document just opened the saved state, which the checks for unsaved changes below
    // are measured against.
    opened.engine.markSaved();

    EXPECT_EQ(opened.engine.currentVersion(), 120);
    EXPECT_EQ(opened.engine.events().size(), 120u);
    // A checkpoint falls on every 50th version, so 120 commands give two, at 50 and 100. Each
    // command adds one station, hence the 50 and 100 stations in them.
    ASSERT_EQ(opened.engine.checkpoints().size(), 2u);
    EXPECT_EQ(opened.engine.checkpoints()[0].version, 50);
    EXPECT_EQ(opened.engine.checkpoints()[0].document["stations"].size(), 50u);
    EXPECT_EQ(opened.engine.checkpoints()[1].version, 100);
    EXPECT_EQ(opened.engine.checkpoints()[1].document["stations"].size(), 100u);
    EXPECT_FALSE(opened.engine.hasUnsavedChanges());
    opened.engine.settlePacking();
    EXPECT_EQ(json::write(opened.engine.historyStateForSave()), json::write(writer.engine.historyStateForSave()))
        << "packed after reading, the history writes what it read";

    // Three undos go from 120 to 117. One redo gives 118, with station_118 last in the list, and
    // the two after it return to 120. Unsaved changes then have to read as none, so moving through
    // the history must not by itself count as an edit.
    for (int i = 0; i < 3; ++i)
        opened.engine.undoOwnLatest();
    EXPECT_EQ(opened.map.stations.size(), 117u);
    EXPECT_EQ(opened.engine.currentVersion(), 117);
    EXPECT_TRUE(opened.engine.hasUnsavedChanges());
    opened.engine.redoOwnLatest();
    ASSERT_EQ(opened.map.stations.size(), 118u);
    EXPECT_EQ(opened.map.stations.back()->id, "station_118");
    EXPECT_EQ(opened.map.stations.back()->name, "Station.118");
    opened.engine.redoOwnLatest();
    opened.engine.redoOwnLatest();
    EXPECT_EQ(json::write(opened.captureDocumentJson()), json::write(writer.captureDocumentJson()));
    EXPECT_FALSE(opened.engine.hasUnsavedChanges()) << "back at the document that was opened";
}

} // namespace
