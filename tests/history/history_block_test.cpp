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

using namespace vel;
using json::Value;
using vel::testing::FakeMapStore;

namespace {

const char* kCommand =
    R"({"commandId":"cmd_1","actorId":"actor_a","createdAtMs":1700000000000,"kind":"moveNodes",)"
    R"("payload":{"delta":{"dx":1.0,"dy":0.0},"diff":{}},"inversePayload":{"diff":{}},"baseVersion":0,"committedVersion":1})";

Value block(const std::string& events, const std::string& extra = "")
{
    return json::parse(R"({"version":2,"currentVersion":1,"events":)" + events +
        R"(,"redoStack":[],"checkpoints":[],"actorId":"actor_a")" + extra + "}");
}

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
    EXPECT_EQ(json::write(c.toJson()), kCommand);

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
    for (std::size_t i = 0; i < kCommandKindCount; ++i) {
        const auto kind = static_cast<CommandKind>(i);
        EXPECT_EQ(commandKindFromName(commandKindName(kind)), kind);
    }
    EXPECT_EQ(commandKindName(CommandKind::setSegmentZLevelPadding), "setSegmentZLevelPadding");
    EXPECT_EQ(commandKindFromName("LoadDocument"), std::nullopt);
}

TEST_F(HistoryBlockTest, OptionalCommandKeysReadAsNothing)
{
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
    for (const char* id : {"s1", "s2", "s3", "s4"})
        engine.executeKind(CommandKind::addStation, [&] { store.addStation(id, id); });
    engine.undoOwnLatest();
    const Value saved = engine.historyStateForSave();
    EXPECT_EQ(saved["version"].asInt(), 2);

    FakeMapStore reopened(store.doc());
    CommandEngine other(clock);
    other.bindDocument([&] { return reopened.capture(); }, [&](const Value& d) { reopened.restore(d); });
    other.hydrateHistory(json::parse(json::write(saved)));
    EXPECT_EQ(other.actorId(), engine.actorId()) << "a block from another installation brings its actor";
    EXPECT_EQ(other.currentVersion(), 3);
    ASSERT_EQ(other.events().size(), 3u);
    ASSERT_EQ(other.redoStack().size(), 1u);
    EXPECT_EQ(json::write(other.historyStateForSave()), json::write(saved));

    other.redoOwnLatest();
    EXPECT_EQ(reopened.stationIds().size(), 4u);
    for (int i = 0; i < 4; ++i)
        other.undoOwnLatest();
    EXPECT_TRUE(reopened.stationIds().empty());
    EXPECT_EQ(other.currentVersion(), 0);
}

TEST_F(HistoryBlockTest, OldOrMissingLayoutGivesAnEmptyHistory)
{
    engine.executeKind(CommandKind::addStation, [&] { store.addStation("s1", "x"); });
    const std::string actor = engine.actorId();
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
    engine.hydrateHistory(block(std::string("[3,") + kCommand + ",\"x\"]", "").with("actorId", ""));
    EXPECT_EQ(engine.events().size(), 1u);
    EXPECT_EQ(engine.actorId(), actor);
    engine.hydrateHistory(json::parse(R"({"version":2,"checkpoints":[1,{"version":50,"document":{}}]})"));
    ASSERT_EQ(engine.checkpoints().size(), 1u);
    EXPECT_EQ(engine.checkpoints()[0].version, 50);
    EXPECT_EQ(engine.currentVersion(), 0);
}

TEST_F(HistoryBlockTest, RejectsABadBlockWithoutChangingAnything)
{
    const std::string good = std::string("[") + kCommand + "]";
    auto command = [](const char* key, const char* value) {
        Value c = json::parse(kCommand);
        c = value ? c.with(key, json::parse(value)) : c.without(key);
        return "[" + std::string(kCommand) + "," + json::write(c) + "]";
    };
    struct Case {
        const char* name;
        Value block;
    };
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
    engine.executeKind(CommandKind::addStation, [&] { store.addStation("s1", "x"); });
    engine.markSaved();
    auto tx = engine.beginTransaction("drag");
    const std::string before = json::write(engine.historyStateForSave());
    Subscription sub = engine.addListener([] { ADD_FAILURE() << "no notification on a failed read"; });
    for (const auto& c : cases) {
        EXPECT_THROW(engine.hydrateHistory(c.block), HistoryFormatError) << c.name;
        EXPECT_EQ(json::write(engine.historyStateForSave()), before) << c.name;
    }
    EXPECT_TRUE(tx.isOpen()) << "a failed read leaves the open transaction alone";
    EXPECT_FALSE(engine.hasUnsavedChanges());
}

// The whole round trip through a map file on disk, through the editor's own document.
TEST_F(HistoryBlockTest, MapFileWithOneHundredTwentyCommandsReopens)
{
    EditorDocument writer(clock);
    for (int i = 1; i <= 120; ++i)
        writer.engine.executeKind(CommandKind::addStation, [&] {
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
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string bytes = SaveFileCodec::encodeJson(writer.buildMapJson());
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    ASSERT_TRUE(hasGzipMagic(view));
    EditorDocument opened(clock);
    opened.hydrateFromBytes(view);
    opened.engine.markSaved();

    EXPECT_EQ(opened.engine.currentVersion(), 120);
    EXPECT_EQ(opened.engine.events().size(), 120u);
    ASSERT_EQ(opened.engine.checkpoints().size(), 2u);
    EXPECT_EQ(opened.engine.checkpoints()[0].version, 50);
    EXPECT_EQ(opened.engine.checkpoints()[0].document["stations"].size(), 50u);
    EXPECT_EQ(opened.engine.checkpoints()[1].version, 100);
    EXPECT_EQ(opened.engine.checkpoints()[1].document["stations"].size(), 100u);
    EXPECT_FALSE(opened.engine.hasUnsavedChanges());
    opened.engine.settlePacking();
    EXPECT_EQ(json::write(opened.engine.historyStateForSave()), json::write(writer.engine.historyStateForSave()))
        << "packed after reading, the history writes what it read";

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
