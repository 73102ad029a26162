/*
 * Checks the undo history of a map: edits run through the engine, which compares the document
 * before and after and records a command holding a diff and its inverse. The fixture binds an
 * engine to an in-memory store through a capture and a restore callback, and a fake clock controls
 * which edits merge. Undo and redo apply those diffs to the present document and move the command
 * between two stacks. Further tests cover transactions, checkpoints, packing of older entries,
 * saving and reading the history, the saved mark, the actor id and the edit lock.
 */
#include "history/command_engine.h"
#include "history/document_diff.h"
#include "history_test_support.h"
#include "json/parse.h"
#include "json/write.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace vel;
using json::Value;
using vel::testing::FakeMapStore;

namespace {

// Keeps the order of the members, so tests can check where the engine puts its own keys among the
// caller's.
std::vector<std::string> keysOf(const Value& object)
{
    std::vector<std::string> keys;
    for (const auto& m : object.members())
        keys.push_back(m.key.str());
    return keys;
}

// Gives the tests one bound engine and counts its notifications and commits. The clock stands
// first among the members because both the start time and the engine are built from it.
class CommandEngineTest : public ::testing::Test {
protected:
    CommandEngineTest() : engine(clock)
    {
        // Without this binding the engine runs mutations but records nothing. The callbacks reach
        // the store through the fixture, so a test may assign a new store to the member and stay
        // bound.
        engine.bindDocument([this] { return store.capture(); }, [this](const Value& d) { store.restore(d); });
        subscription = engine.addListener([this] { ++notifications; });
        engine.setOnCommitted([this] { ++commits; });
    }

    // One command and one version per call, which the tests with hundreds of entries count on.
    void addStation(const std::string& id, const std::string& title = "Station")
    {
        engine.executeKind(CommandKind::addStation, [&] { store.addStation(id, title); });
    }

    // One line edit through a panel field, `atMs` after the start of the test.
    void editLine(const std::string& name, std::int64_t atMs, const std::string& key = "lines_panel_0",
        CommandKind kind = CommandKind::updateMetroLine)
    {
        // Turns a time since the start into a step from now: with the clock at 600, a call for
        // 1200 advances it by 600. Calls must therefore come in rising order of time.
        clock.advance(atMs - (clock.nowMillisSinceEpoch() - start));
        // The key goes in twice: as the key edits are merged by, and in the payload, where it is
        // recorded with the command.
        engine.executeKind(
            kind,
            [&] {
                // Replaces the whole list with a single line that has only an id and a name, so
                // the starting line's colour goes and undo has to bring it back.
                store.set("metroLines", json::Value::array({Value::object({{"id", 0}, {"name", name}})}));
            },
            {key, Value::object({{"coalesceKey", key}})});
    }

    FakeClock clock;
    const std::int64_t start = clock.nowMillisSinceEpoch();
    FakeMapStore store;
    CommandEngine engine;
    Subscription subscription;
    int notifications = 0;
    int commits = 0;
};

TEST_F(CommandEngineTest, RecordsAnEditWithItsDiffsAndVersions)
{
    // 1999 microseconds are one whole millisecond, so the stamp below is start + 1; rounding to
    // the nearest would give start + 2.
    clock.advanceMicros(1999);
    addStation("s1");
    ASSERT_EQ(engine.events().size(), 1u);
    const MapCommand& e = engine.events()[0];
    EXPECT_EQ(e.kind, CommandKind::addStation);
    EXPECT_EQ(e.actorId, engine.actorId());
    EXPECT_EQ(e.commandId.rfind("cmd_", 0), 0u);
    EXPECT_EQ(e.createdAtMs, start + 1) << "microseconds divided by 1000, rounded down";
    EXPECT_EQ(e.baseVersion, 0);
    EXPECT_EQ(e.committedVersion, 1);
    // The list patch names all ids in their new order and carries in full only the records that
    // were added or changed.
    EXPECT_EQ(json::write(e.payload["diff"]),
        R"({"stations":{"t":"list","ids":["s1"],"up":[{"id":"s1","title":"Station","position":{"dx":0.0,"dy":0.0}}]}})");
    // The inverse lists the ids from before the edit. There were none, so undo removes the station
    // by leaving it out of the list.
    EXPECT_EQ(json::write(e.inversePayload), R"({"diff":{"stations":{"t":"list","ids":[],"up":[]}}})");
    EXPECT_EQ(engine.currentVersion(), 1);
    EXPECT_TRUE(engine.hasUnsavedChanges());
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(commits, 1);
    EXPECT_TRUE(engine.canUndo());
    EXPECT_EQ(engine.latestOwnCommandId(), e.commandId);
}

TEST_F(CommandEngineTest, MutationThatChangesNothingRecordsNothing)
{
    addStation("s1");
    // Leaves one command to redo, so the test can see that an edit without effect does not clear
    // that stack.
    engine.undoOwnLatest();
    const int notified = notifications;
    // No station has this id, so the document is equal before and after and there is no diff to
    // record.
    engine.executeKind(CommandKind::updateStation, [&] { store.renameStation("nobody", "x"); });
    EXPECT_EQ(engine.events().size(), 0u);
    EXPECT_EQ(engine.redoStack().size(), 1u) << "redo stack kept";
    EXPECT_EQ(engine.currentVersion(), 0);
    EXPECT_EQ(notifications, notified);
    EXPECT_EQ(commits, 1);
}

TEST_F(CommandEngineTest, RecordingEmptiesTheRedoStack)
{
    addStation("s1");
    addStation("s2");
    engine.undoOwnLatest();
    ASSERT_TRUE(engine.canRedo());
    addStation("s3");
    EXPECT_FALSE(engine.canRedo());
    // s2 was undone before s3 was added, so it is neither in the document nor left to be redone.
    EXPECT_EQ(store.stationIds(), (std::vector<std::string>{"s1", "s3"}));
}

TEST_F(CommandEngineTest, ThrowingMutationLeavesTheHistoryAlone)
{
    addStation("s1");
    EXPECT_THROW(engine.executeKind(CommandKind::addStation,
                     [&] {
                         // The document is changed before the throw, so the engine must drop the
                         // command although there would have been a diff.
                         store.addStation("s2", "x");
                         throw std::runtime_error("boom");
                     }),
        std::runtime_error);
    EXPECT_EQ(engine.events().size(), 1u);
    EXPECT_EQ(engine.currentVersion(), 1);
}

TEST_F(CommandEngineTest, UndoAndRedoRestoreDocumentsAndVersions)
{
    addStation("s1", "A");
    engine.executeKind(CommandKind::updateStation, [&] { store.renameStation("s1", "B"); });
    const Value edited = store.doc();
    const std::string renameId = engine.events().back().commandId;

    engine.undoOwnLatest();
    EXPECT_EQ(store.title("s1"), "A");
    EXPECT_EQ(engine.currentVersion(), 1);
    ASSERT_EQ(engine.redoStack().size(), 1u);
    // The same command moves between the stacks and keeps its id; redo does not make a new one.
    EXPECT_EQ(engine.redoStack().back().commandId, renameId);

    engine.redoOwnLatest();
    EXPECT_EQ(json::write(store.doc()), json::write(edited));
    EXPECT_EQ(engine.currentVersion(), 2);
    EXPECT_EQ(engine.events().back().commandId, renameId);
    EXPECT_EQ(commits, 2) << "undo and redo are not commits";

    engine.undoOwnLatest();
    engine.undoOwnLatest();
    EXPECT_TRUE(store.stationIds().empty());
    EXPECT_EQ(engine.currentVersion(), 0);
    // Both commands are already undone, so a third undo finds nothing: the version stays 0 and the
    // redo stack stays at two.
    engine.undoOwnLatest();
    EXPECT_EQ(engine.currentVersion(), 0);
    EXPECT_EQ(engine.redoStack().size(), 2u);
}

TEST_F(CommandEngineTest, UndoAndRedoDoNothingWithoutWhatTheyNeed)
{
    CommandEngine unbound(clock);
    bool ran = false;
    // An engine with no document still runs the mutation, so the edit takes effect without a
    // history entry.
    unbound.executeKind(CommandKind::addStation, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(unbound.events().empty());
    unbound.undoOwnLatest();
    unbound.redoOwnLatest();
    EXPECT_EQ(unbound.currentVersion(), 0);
    // With nothing to capture as a base, the handle comes back closed and the engine holds no
    // transaction.
    auto tx = unbound.beginTransaction("drag");
    EXPECT_FALSE(tx.isOpen());
    EXPECT_FALSE(unbound.transactionOpen());

    // Only another actor's events: nothing to undo.
    addStation("s1");
    Value block = engine.historyStateForSave();
    block = block.with("actorId", "actor_other");
    engine.hydrateHistory(block);
    // From here on the engine's actor differs from the one that made the recorded event. An id is
    // found by the reader, so the missing writer is not needed.
    engine.initActorId([] { return std::optional<std::string>("actor_me"); }, nullptr);
    EXPECT_FALSE(engine.canUndo());
    engine.undoOwnLatest();
    // The event stays where it is: undo passes over another actor's work and does not discard it.
    EXPECT_EQ(engine.events().size(), 1u);
    EXPECT_EQ(engine.latestOwnCommandId(), std::nullopt);
}

TEST_F(CommandEngineTest, UndoNeverTakesTheVersionBelowZero)
{
    addStation("s1");
    // One event but a version of 0: plain subtraction would give -1 on undo. The undo still takes
    // effect, the version is held at 0, and the redo then brings it to 1.
    engine.hydrateHistory(engine.historyStateForSave().with("currentVersion", 0));
    engine.undoOwnLatest();
    EXPECT_TRUE(store.stationIds().empty());
    EXPECT_EQ(engine.currentVersion(), 0);
    engine.redoOwnLatest();
    EXPECT_EQ(engine.currentVersion(), 1);
}

TEST_F(CommandEngineTest, UndoTakesTheOwnEventFromUnderOtherActors)
{
    addStation("s1");
    engine.executeKind(CommandKind::updateStation, [&] { store.renameStation("s1", "Mine"); });
    Value block = engine.historyStateForSave();
    // The first event was made by another installation.
    json::Array events = block["events"].asArray();
    // From oldest to newest the stack becomes theirs, mine, theirs, so the undo has to reach under
    // the top entry.
    events[0] = events[0].with("actorId", "actor_other");
    events.push_back(events[0]); // and a newer one of theirs on top
    block = block.with("events", Value::array(events)).with("currentVersion", 3);
    engine.hydrateHistory(block);
    ASSERT_TRUE(engine.canUndo());
    engine.undoOwnLatest();
    // Only the rename goes back. The station itself comes from the other actor's event and stays.
    EXPECT_EQ(store.title("s1"), "Station");
    ASSERT_EQ(engine.events().size(), 2u);
    EXPECT_EQ(engine.events()[0].actorId, "actor_other");
    EXPECT_EQ(engine.events()[1].actorId, "actor_other");
    EXPECT_EQ(engine.redoStack().size(), 1u);
}

TEST_F(CommandEngineTest, UndoKeepsChangesMadeOutsideCommands)
{
    addStation("s1", "A");
    engine.executeKind(CommandKind::updateStation, [&] { store.renameStation("s1", "B"); });
    // Fonts and canvas settings change the document directly, without a command.
    store.set("customFonts", json::parse(R"([{"id":"font_1","family":"Mono"}])"));
    // Neither change has an entry of its own. Undo must leave them alone, which putting back an
    // earlier document whole would not do.
    store.set("canvasWidth", 300);
    engine.undoOwnLatest();
    EXPECT_EQ(store.title("s1"), "A");
    EXPECT_EQ(json::write(store.doc()["customFonts"]), R"([{"id":"font_1","family":"Mono"}])");
    EXPECT_EQ(store.doc()["canvasWidth"].asInt(), 300);
    engine.redoOwnLatest();
    EXPECT_EQ(store.title("s1"), "B");
    // Redo is applied to the present document too, so the width set in between also survives this
    // direction.
    EXPECT_EQ(store.doc()["canvasWidth"].asInt(), 300);
}

TEST_F(CommandEngineTest, UndoAndRedoHandBackTheListsTheDocumentHeld)
{
    addStation("s1", "A");
    addStation("s2", "B");
    const Value before = store.doc()["stations"];
    engine.executeKind(CommandKind::updateStation, [&] { store.renameStation("s1", "C"); });
    const Value after = store.doc()["stations"];
    engine.undoOwnLatest();
    // When a list is still exactly what the command left behind, undo puts back the node from
    // before it. This is tested by identity, as an equal copy would also give the same text.
    EXPECT_TRUE(store.doc()["stations"].sameAs(before)) << "not a patched copy";
    engine.redoOwnLatest();
    EXPECT_TRUE(store.doc()["stations"].sameAs(after));

    // A list changed outside commands since is patched, keeping that change.
    store.renameStation("s2", "Outside");
    // The list is no longer the node the command produced, so undo changes only the record the
    // command touched, and the renamed s2 keeps its title.
    engine.undoOwnLatest();
    EXPECT_EQ(store.title("s1"), "A");
    EXPECT_EQ(store.title("s2"), "Outside");
    engine.redoOwnLatest();
    EXPECT_EQ(store.title("s1"), "C");
    EXPECT_EQ(store.title("s2"), "Outside");
}

TEST_F(CommandEngineTest, FailedRestoreLeavesTheHistoryAlone)
{
    addStation("s1");
    // A diff that drops the stations makes the restore fail like an unreadable document.
    Value block = engine.historyStateForSave();
    json::Array events = block["events"].asArray();
    // The altered inverse deletes the stations key instead of restoring it, which this store
    // refuses to load.
    events[0] = events[0].with("inversePayload", json::parse(R"({"diff":{"stations":{"t":"del"}}})"));
    engine.hydrateHistory(block.with("events", Value::array(events)));
    EXPECT_THROW(engine.undoOwnLatest(), std::runtime_error);
    // The exception reaches the caller before the stacks move: the event can still be undone, the
    // version is still 1 and nothing went to the redo stack.
    EXPECT_EQ(engine.events().size(), 1u);
    EXPECT_EQ(engine.currentVersion(), 1);
    EXPECT_FALSE(engine.canRedo());
}

TEST_F(CommandEngineTest, EventsWithoutAMapDiffCannotBeUndoneOrRedone)
{
    addStation("s1");
    addStation("s2");
    engine.undoOwnLatest();
    Value block = engine.historyStateForSave();
    json::Array events = block["events"].asArray();
    json::Array redo = block["redoStack"].asArray();
    // One event without any inverse and one redo entry whose diff is text instead of an object:
    // both stay on their stacks and are not applied.
    events[0] = events[0].with("inversePayload", Value());
    redo[0] = redo[0].with("payload", json::parse(R"({"diff":"gone"})"));
    engine.hydrateHistory(block.with("events", Value::array(events)).with("redoStack", Value::array(redo)));
    // Compared afterwards to show that the store was not even asked to load a document, which
    // equal content alone would not prove.
    const int restores = store.restores;
    engine.undoOwnLatest();
    engine.redoOwnLatest();
    EXPECT_EQ(store.restores, restores);
    EXPECT_EQ(engine.events().size(), 1u);
    EXPECT_EQ(engine.redoStack().size(), 1u);
}

TEST_F(CommandEngineTest, KeepsFiveHundredEventsAndTheCheckpointsTheyNeed)
{
    for (int i = 1; i <= 550; ++i)
        addStation("s" + std::to_string(i));
    EXPECT_EQ(engine.currentVersion(), 550);
    ASSERT_EQ(engine.events().size(), 500u);
    // 550 commands less the 50 oldest leave versions 51 to 550.
    EXPECT_EQ(engine.events().front().committedVersion, 51);
    std::vector<std::int64_t> versions;
    for (const auto& c : engine.checkpoints())
        versions.push_back(c.version);
    // A checkpoint is taken at each fiftieth version. The one for 50 lies below the oldest event
    // kept, 51, and went with the events; the ten from 100 to 550 stay.
    EXPECT_EQ(versions, (std::vector<std::int64_t>{100, 150, 200, 250, 300, 350, 400, 450, 500, 550}));
    // One station is added per version, so the station count shows which version the document
    // belongs to.
    EXPECT_EQ(engine.checkpoints()[0].document["stations"].size(), 100u) << "the document after version 100";
}

TEST_F(CommandEngineTest, CheckpointsAreTakenOncePerVersion)
{
    for (int i = 1; i <= 50; ++i)
        addStation("s" + std::to_string(i));
    ASSERT_EQ(engine.checkpoints().size(), 1u);
    engine.undoOwnLatest();
    engine.redoOwnLatest();
    EXPECT_EQ(engine.checkpoints().size(), 1u) << "redo takes no checkpoint";

    // Undo and a different edit reach version 50 again: its checkpoint is replaced.
    engine.undoOwnLatest();
    // Back at 49, a different edit makes version 50 again. Keeping the first checkpoint would
    // leave a document that is no longer part of this history.
    addStation("other");
    ASSERT_EQ(engine.checkpoints().size(), 1u);
    EXPECT_EQ(engine.checkpoints()[0].version, 50);
    EXPECT_TRUE(engine.checkpoints()[0].document.sameAs(store.doc()));
}

// Entries below the newest few keep their diffs packed. Packing must keep exactly what was recorded: the
// saved block, undo and redo (from either stack) see the same diffs as before the entry sank.
TEST_F(CommandEngineTest, SunkEntriesKeepTheirDiffsExactly)
{
    struct Case {
        const char* name;
        std::function<void()> record;
    };
    // Wraps a mutation into a step that runs it as a command. It is captured by value because the
    // step runs later, from the table.
    const auto command = [this](std::function<void()> mutation) {
        return [this, mutation] { engine.executeKind(CommandKind::updateStation, mutation); };
    };
    const Case cases[] = {
        {"a station added", command([&] { store.addStation("s1", "Zürich Hbf"); })},
        {"a station renamed", command([&] { store.renameStation("s1", "naïve \"quoted\" \\ tab\t line\n"); })},
        // Packed on a worker rather than where it sinks.
        {"many stations added at once", command([&] {
             for (int i = 0; i < 40; ++i)
                 store.addStation("many" + std::to_string(i), "Many");
         })},
        {"numbers of every kind", command([&] {
             // Values whose text is easily altered: a zero with a sign, a number beyond the 64-bit
             // integers, a small fraction with an exponent and the lowest 64-bit integer.
             store.set("canvasWidth", Value(-0.0));
             store.set("big", Value(1e21));
             store.set("small", Value(1.5e-7));
             store.set("int", Value(std::numeric_limits<std::int64_t>::min()));
         })},
        {"a nested value set whole", command([&] {
             store.set("hiddenStationIds", json::parse(R"([["a",1,null,true],{"k":[],"":{}}])"));
         })},
        // The last key, so that undo (which appends a key put back) keeps the key order.
        {"a key removed", command([&] { store.restore(store.doc().without("int")); })},
        {"two line edits merged", [&] {
             // 600 ms apart with the same key, so the two edits merge. The loop below requires one
             // new event per case.
             editLine("a", 0);
             editLine("b", 600);
         }},
        {"a transaction", [&] {
             auto transaction = engine.beginTransaction("drag");
             // Changed directly inside the transaction; together with the rename at the commit it
             // forms one event.
             store.addStation("s2", "Dragged");
             transaction.commitAsSingleCommand(CommandKind::moveNodes, [&] { store.renameStation("s1", "Moved"); });
         }},
    };
    std::vector<Value> recorded, recordedSaved;
    // Starts with the document before the first case, so documents[k] is the state before case k
    // and documents[k + 1] the state after it.
    std::vector<Value> documents{store.doc()};
    for (const Case& c : cases) {
        const std::size_t events = engine.events().size();
        c.record();
        ASSERT_EQ(engine.events().size(), events + 1) << c.name;
        // Both forms are taken while the entry is the newest and still whole, as the reference for
        // its packed form later.
        recorded.push_back(engine.events().back().toJson());
        recordedSaved.push_back(engine.events().back().toSavedJson());
        documents.push_back(store.doc());
    }
    // Six more commands push the cases below the newest few, which stay whole. Four do so in the
    // check further down, so even the last case has sunk far enough.
    const std::size_t padding = 6;
    for (std::size_t i = 0; i < padding; ++i)
        addStation("pad" + std::to_string(i));

    // Part of the packing is done on a worker. This waits for it and takes the results in, so the
    // checks below do not depend on timing.
    engine.settlePacking();
    const Value saved = engine.historyStateForSave()["events"];
    for (std::size_t k = 0; k < recorded.size(); ++k) {
        EXPECT_TRUE(engine.events()[k].packed) << cases[k].name;
        EXPECT_EQ(json::write(engine.events()[k].toJson()), json::write(recorded[k])) << cases[k].name;
        EXPECT_EQ(json::write(saved.at(k)), json::write(recordedSaved[k])) << cases[k].name;
    }
    EXPECT_FALSE(engine.events().back().packed) << "the newest entries stay whole";

    // The padding goes first, since undo always takes this actor's newest event.
    for (std::size_t i = 0; i < padding; ++i)
        engine.undoOwnLatest();
    for (std::size_t k = recorded.size(); k-- > 0;) {
        engine.undoOwnLatest();
        EXPECT_EQ(json::write(store.doc()), json::write(documents[k])) << "undo of " << cases[k].name;
    }
    engine.settlePacking();
    // The front of the redo stack is the command undone first. It now lies under thirteen later
    // ones and has been packed there as well.
    EXPECT_TRUE(engine.redoStack().front().packed) << "sunk on the redo stack too";
    for (std::size_t k = 0; k < recorded.size(); ++k) {
        // Only the eight cases are redone; the six padding commands stay on the redo stack, so the
        // block saved next has entries on both.
        engine.redoOwnLatest();
        EXPECT_EQ(json::write(store.doc()), json::write(documents[k + 1])) << "redo of " << cases[k].name;
    }

    // The same history read from its block is packed on a worker: below the newest few of either stack, and
    // written, undone and redone as recorded.
    const std::string block = json::write(engine.historyStateForSave());
    // Begins with the document that belongs to the saved block, as a map opened together with its
    // history would.
    FakeMapStore reopened(store.doc());
    CommandEngine other(clock);
    other.bindDocument([&] { return reopened.capture(); }, [&](const Value& d) { reopened.restore(d); });
    other.hydrateHistory(json::parse(block));
    other.settlePacking();
    // Reading, packing and writing again must give the same text, character for character.
    EXPECT_EQ(json::write(other.historyStateForSave()), block);
    ASSERT_EQ(other.events().size(), recorded.size());
    for (std::size_t k = 0; k < recorded.size(); ++k) {
        // Of the eight events read back, 0 to 3 are packed and 4 to 7, the newest four, stay
        // whole.
        EXPECT_EQ(other.events()[k].packed != nullptr, k + 4 < recorded.size()) << "read back: " << cases[k].name;
        EXPECT_EQ(json::write(other.events()[k].toJson()), json::write(recordedSaved[k])) << "read back: " << cases[k].name;
    }
    // Six entries wait here: the deepest is packed and the one to be redone next is whole.
    EXPECT_TRUE(other.redoStack().front().packed);
    EXPECT_FALSE(other.redoStack().back().packed);
    for (std::size_t k = recorded.size(); k-- > 0;) {
        other.undoOwnLatest();
        EXPECT_EQ(json::write(reopened.doc()), json::write(documents[k])) << "undo read back: " << cases[k].name;
    }
    for (std::size_t k = 0; k < recorded.size(); ++k) {
        other.redoOwnLatest();
        EXPECT_EQ(json::write(reopened.doc()), json::write(documents[k + 1])) << "redo read back: " << cases[k].name;
    }
}

// The block as the previous layout wrote it, which is still read: list patches with their whole id lists,
// checkpoints as whole documents.
Value layout2Block(const CommandEngine& engine)
{
    json::Array events, redo, checkpoints;
    // toJson writes an entry with its full id lists, whereas the present layout uses the saved
    // form. The version number below tells the reader which one it has.
    for (const MapCommand& c : engine.events())
        events.push_back(c.toJson());
    for (const MapCommand& c : engine.redoStack())
        redo.push_back(c.toJson());
    for (const CommandCheckpoint& c : engine.checkpoints())
        checkpoints.push_back(c.toJson());
    return Value::objectWithUniqueKeys({{"version", 2}, {"currentVersion", engine.currentVersion()},
        {"events", Value::array(std::move(events))}, {"redoStack", Value::array(std::move(redo))},
        {"checkpoints", Value::array(std::move(checkpoints))}, {"actorId", engine.actorId()}});
}

// A history read from a file of the previous layout holds a copy of every id list per entry and checkpoints
// that share no records with the document; packed, they share them. Edits, undos and checkpoints made
// before the packing is taken in stay as they were.
TEST_F(CommandEngineTest, AHistoryReadBackSharesWhatItCanAndKeepsEditsMadeMeanwhile)
{
    for (int i = 0; i < 20; ++i)
        addStation("s" + std::to_string(i));
    // 20 additions and 100 renames make 120 versions, with checkpoints at 50 and 100. Only s0 to
    // s9 are renamed, so s15 stays the same record from its addition on.
    for (int i = 0; i < 100; ++i)
        engine.executeKind(CommandKind::updateStation, [&] { store.renameStation("s" + std::to_string(i % 10), "r" + std::to_string(i)); });
    const std::string block = json::write(layout2Block(engine));

    FakeMapStore reopened(store.doc());
    CommandEngine other(clock);
    other.bindDocument([&] { return reopened.capture(); }, [&](const Value& d) { reopened.restore(d); });
    other.hydrateHistory(json::parse(block));
    other.undoOwnLatest();
    // The undo went from 120 to 119, and 31 edits lead to 150, where a checkpoint is due. It is
    // taken while the packing of the block may still be running.
    for (int i = 0; i < 31; ++i)
        other.executeKind(CommandKind::updateStation, [&] { reopened.renameStation("s3", "again " + std::to_string(i)); });
    ASSERT_EQ(other.checkpoints().size(), 3u) << "version 150 reached before the packing is taken in";
    const std::string before = json::write(other.historyStateForSave());
    other.settlePacking();
    // Taking in the packed entries must not undo or overwrite the edits made since, so the written
    // history stays the same.
    EXPECT_EQ(json::write(other.historyStateForSave()), before);

    const auto idsOf = [&](std::size_t k) { return other.events()[k].unpacked().payload["diff"]["stations"]["ids"]; };
    ASSERT_TRUE(other.events()[30].packed);
    // Events 0 to 19 are additions, so 30 and 90 are both renames. The station ids are the same
    // for both, and one node now serves them although the file held two copies.
    EXPECT_TRUE(idsOf(30).sameAs(idsOf(90))) << "one id list for the renames read back";
    // Index 15 was not renamed, so all three checkpoints can hold the open document's own record.
    for (const CommandCheckpoint& c : other.checkpoints())
        EXPECT_TRUE(c.document["stations"].at(15).sameAs(reopened.doc()["stations"].at(15))) << c.version;

    // Goes back through all 150 events, the packed ones included, to the empty map.
    for (std::size_t i = other.events().size(); i-- > 0;)
        other.undoOwnLatest();
    EXPECT_EQ(json::write(reopened.doc()), json::write(vel::testing::document({})));

    // A packing overtaken by another history is dropped.
    other.hydrateHistory(json::parse(block));
    other.clear();
    // The packing begun for the block has no history to belong to any more. Taking it in now must
    // not bring the old entries or checkpoints back.
    other.settlePacking();
    EXPECT_TRUE(other.events().empty());
    EXPECT_TRUE(other.checkpoints().empty());
}

TEST_F(CommandEngineTest, CoalescesBurstsOfLineEdits)
{
    editLine("a", 0);
    editLine("b", 600);
    editLine("c", 1200);
    ASSERT_EQ(engine.events().size(), 1u);
    // The chain start stays at the first edit while the command's own time moves on, as the limit
    // on a whole burst is measured from it.
    EXPECT_EQ(engine.events()[0].payload["coalesceChainStartMs"].asInt(), start);
    // Each gap is 600 ms and the burst is 1800 ms old, so both limits still hold.
    editLine("d", 1800);
    EXPECT_EQ(engine.events().size(), 1u) << "within 2000 ms of the burst's first edit";
    EXPECT_EQ(engine.currentVersion(), 4) << "one version per edit";
    // Only 300 ms after the last edit, but 2100 ms after the first, so the limit on the whole
    // burst starts a new event.
    editLine("e", 2100);
    EXPECT_EQ(engine.events().size(), 2u) << "the burst is over";
    EXPECT_EQ(engine.currentVersion(), 5);

    const MapCommand& merged = engine.events()[0];
    // The caller's key comes first and the engine adds its own after it.
    EXPECT_EQ(keysOf(merged.payload), (std::vector<std::string>{"coalesceKey", "diff", "coalesceChainStartMs"}));
    EXPECT_EQ(merged.createdAtMs, start + 1800);
    EXPECT_EQ(merged.committedVersion, 4);

    // The first undo takes back "e", the second the four merged edits.
    engine.undoOwnLatest();
    engine.undoOwnLatest();
    EXPECT_EQ(json::write(store.doc()["metroLines"]), R"([{"id":0,"name":"Line 1","color":4294198070}])")
        << "one undo takes back the whole burst";
    engine.redoOwnLatest();
    // A redo brings the burst back as one step, ending on its last name.
    EXPECT_EQ(store.doc()["metroLines"].at(0)["name"].asString(), "d");
}

TEST_F(CommandEngineTest, KeepsUnrelatedLineEditsApart)
{
    struct Case {
        const char* name;
        std::int64_t secondAt;
        const char* secondKey;
        CommandKind secondKind;
    };
    const Case cases[] = {
        {"another coalesce key", 100, "lines_panel_1", CommandKind::updateMetroLine},
        {"another kind", 100, "lines_panel_0", CommandKind::updateStation},
        {"701 ms apart", 701, "lines_panel_0", CommandKind::updateMetroLine},
    };
    for (const auto& c : cases) {
        // Clearing removes the previous case's event, which the first edit of this one could
        // otherwise merge with.
        engine.clear();
        // The clock only moves forward, so the times of a case are counted from what has already
        // passed.
        const std::int64_t base = clock.nowMillisSinceEpoch() - start;
        editLine("x", base);
        editLine("y", base + c.secondAt, c.secondKey, c.secondKind);
        EXPECT_EQ(engine.events().size(), 2u) << c.name;
    }
    engine.clear();
    const std::int64_t base = clock.nowMillisSinceEpoch() - start;
    editLine("x", base);
    // The limit is inclusive: 700 merges here, while 701 in the table above does not.
    editLine("y", base + 700);
    EXPECT_EQ(engine.events().size(), 1u) << "700 ms apart still merges";
}

TEST_F(CommandEngineTest, TransactionRecordsEverythingSinceItBeganAsOneCommand)
{
    auto tx = engine.beginTransaction("move_nodes");
    EXPECT_TRUE(engine.transactionOpen());
    EXPECT_EQ(engine.transactionLabel(), "move_nodes");
    store.addStation("s1", "live feedback");                                        // direct change
    engine.executeKind(CommandKind::addStation, [&] { store.addStation("s2", "x"); }); // recorded later
    // Inside a transaction a command only runs its mutation. What it changed is found later by
    // comparing with the document captured at the start.
    EXPECT_TRUE(engine.events().empty());
    tx.commitAsSingleCommand(CommandKind::moveNodes, [&] { store.renameStation("s1", "final"); },
        Value::object({{"delta", json::parse(R"({"dx":10.0,"dy":0.0})")}}));
    EXPECT_FALSE(engine.transactionOpen());
    ASSERT_EQ(engine.events().size(), 1u);
    const MapCommand& e = engine.events()[0];
    EXPECT_EQ(e.kind, CommandKind::moveNodes);
    // The caller's payload comes first, then the label given at the start, then the diff.
    EXPECT_EQ(keysOf(e.payload), (std::vector<std::string>{"delta", "transactionLabel", "diff"}));
    EXPECT_EQ(e.payload["transactionLabel"].asString(), "move_nodes");
    engine.undoOwnLatest();
    // s1 was added before the commit and s2 through a command inside the transaction; one undo
    // removes both.
    EXPECT_TRUE(store.stationIds().empty());
}

TEST_F(CommandEngineTest, CommitWithoutTransactionIsAnOrdinaryCommand)
{
    auto tx = engine.beginTransaction("drag");
    tx.cancel();
    // The handle was cancelled, so the commit falls back to a plain command with its own before
    // and after, and no label.
    tx.commitAsSingleCommand(CommandKind::addStation, [&] { store.addStation("s1", "x"); });
    ASSERT_EQ(engine.events().size(), 1u);
    EXPECT_FALSE(engine.events()[0].payload.contains("transactionLabel"));

    // A default-made handle belongs to no engine, yet committing it still runs the mutation, so
    // the caller's change is not lost.
    CommandEngine::Transaction never;
    bool ran = false;
    never.commitAsSingleCommand(CommandKind::addStation, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(CommandEngineTest, TransactionThatChangedNothingRecordsNothing)
{
    auto tx = engine.beginTransaction("drag");
    // Added and taken away again before the end. The comparison runs from the start of the
    // transaction to the commit, so the steps between leave no trace.
    store.addStation("s1", "x");
    tx.commitAsSingleCommand(CommandKind::moveNodes, [&] {
        json::Array none;
        store.set("stations", Value::array(none));
    });
    EXPECT_TRUE(engine.events().empty());
    EXPECT_EQ(engine.currentVersion(), 0);
}

TEST_F(CommandEngineTest, CancelledOrDroppedTransactionRecordsNothing)
{
    {
        auto tx = engine.beginTransaction("drag");
        store.addStation("s1", "live");
        // Cancelling gives up only the recording; changes already made to the document stay in it.
        tx.cancel();
    }
    EXPECT_EQ(store.stationIds(), (std::vector<std::string>{"s1"})) << "cancel does not restore";
    {
        auto tx = engine.beginTransaction("stretch_station");
        // The handle goes out of scope right after this, and that alone closes the transaction, so
        // an early return cannot leave it open.
        EXPECT_TRUE(engine.transactionOpen());
    }
    EXPECT_FALSE(engine.transactionOpen()) << "a dropped handle cancels";
    EXPECT_TRUE(engine.events().empty());
}

TEST_F(CommandEngineTest, NestedTransactionJoinsTheOpenOne)
{
    auto turn = engine.beginTransaction("agent");
    store.addStation("s1", "by agent");
    {
        auto drag = engine.beginTransaction("move_nodes");
        EXPECT_EQ(engine.transactionLabel(), "agent") << "the second begin does not steal the transaction";
        store.renameStation("s1", "dragged");
        // The mutation of the inner commit runs, but the change is left for the outer transaction
        // to record.
        drag.commitAsSingleCommand(CommandKind::moveNodes, [&] { store.addStation("s2", "drop"); });
        EXPECT_TRUE(engine.events().empty()) << "the inner commit records nothing";
        EXPECT_TRUE(engine.transactionOpen());
    }
    {
        auto field = engine.beginTransaction("panel");
        store.addStation("s3", "typed");
    } // dropped: only the inner handle goes
    EXPECT_TRUE(turn.isOpen());
    // The closing mutation is empty. The diff still covers s1, its rename, s2 and s3, because it
    // is measured from the outer start.
    turn.commitAsSingleCommand(CommandKind::agentTurn, [] {});
    ASSERT_EQ(engine.events().size(), 1u);
    EXPECT_EQ(engine.events()[0].kind, CommandKind::agentTurn);
    EXPECT_EQ(engine.events()[0].payload["transactionLabel"].asString(), "agent");
    engine.undoOwnLatest();
    EXPECT_TRUE(store.stationIds().empty()) << "one undo takes back everything since the outer begin";
}

TEST_F(CommandEngineTest, UndoAndRedoDoNothingInsideATransaction)
{
    engine.executeKind(CommandKind::addStation, [&] { store.addStation("s1", "first"); });
    engine.executeKind(CommandKind::addStation, [&] { store.addStation("s2", "second"); });
    engine.undoOwnLatest();
    ASSERT_EQ(engine.redoStack().size(), 1u);
    auto turn = engine.beginTransaction("agent");
    store.addStation("s3", "by agent");
    // Applying an older diff in the middle would mix with the turn's unrecorded changes, so both
    // calls are ignored and the stacks stay as they are.
    engine.undoOwnLatest();
    engine.redoOwnLatest();
    EXPECT_EQ(store.stationIds(), (std::vector<std::string>{"s1", "s3"}));
    EXPECT_EQ(engine.redoStack().size(), 1u);
    turn.commitAsSingleCommand(CommandKind::agentTurn, [] {});
    engine.undoOwnLatest();
    // Only the turn goes. s2 had been undone before it began and does not return.
    EXPECT_EQ(store.stationIds(), std::vector<std::string>{"s1"});
}

TEST_F(CommandEngineTest, NewMapOrOpenedHistoryCancelsTheOpenTransaction)
{
    for (int reset = 0; reset < 2; ++reset) {
        // Runs once for clear() and once for reading an empty history. The store object is
        // assigned in place, so the engine's callbacks still reach it.
        store = FakeMapStore(vel::testing::document({vel::testing::station("old", "Old map")}));
        auto tx = engine.beginTransaction("drag");
        // Another map replaces this one.
        store = FakeMapStore();
        if (reset == 0)
            engine.clear();
        else
            engine.hydrateHistory(Value());
        EXPECT_FALSE(tx.isOpen());
        // The closed handle records a plain command against the new map. With the base captured
        // from the old map, the diff would hold the removal of "old", and undo would put that
        // station into the new map.
        tx.commitAsSingleCommand(CommandKind::addStation, [&] { store.addStation("new", "x"); });
        ASSERT_EQ(engine.events().size(), 1u);
        engine.undoOwnLatest();
        EXPECT_TRUE(store.stationIds().empty()) << "the old map's base must not leak into the new map";
        engine.clear();
    }
}

TEST_F(CommandEngineTest, UnsavedChangesFollowTheDocumentNotTheVersionNumber)
{
    for (int i = 0; i < 5; ++i)
        addStation("s" + std::to_string(i));
    // Marks version 5 as saved, with the stations s0 to s4.
    engine.markSaved();
    EXPECT_FALSE(engine.hasUnsavedChanges());
    engine.undoOwnLatest();
    EXPECT_TRUE(engine.hasUnsavedChanges());
    engine.redoOwnLatest();
    EXPECT_FALSE(engine.hasUnsavedChanges()) << "redo returns to the saved document";

    engine.undoOwnLatest();
    addStation("different");
    // The undo went to 4 and the new station makes 5 again, so comparing the numbers alone would
    // report the map as saved.
    EXPECT_EQ(engine.currentVersion(), engine.savedVersion());
    EXPECT_TRUE(engine.hasUnsavedChanges()) << "version 5 again, but another document";
    // Back at version 4, which was not the saved state either.
    engine.undoOwnLatest();
    EXPECT_TRUE(engine.hasUnsavedChanges());
}

TEST_F(CommandEngineTest, SavePointInsideACoalescedBurstIsNotReachedAgain)
{
    editLine("a", 0);
    engine.markSaved();
    // The saved edit and this one become a single event at version 2. Undoing it gives 2 - 1 = 1,
    // the saved version number, while the document is the one from before both edits.
    editLine("b", 300); // merges with the saved edit
    EXPECT_TRUE(engine.hasUnsavedChanges());
    engine.undoOwnLatest();
    EXPECT_EQ(engine.currentVersion(), engine.savedVersion());
    EXPECT_TRUE(engine.hasUnsavedChanges()) << "back before the burst, not at the save";
    engine.redoOwnLatest();
    EXPECT_TRUE(engine.hasUnsavedChanges());
}

// A save builds its file from the document of one moment and is marked saved once written; edits
// committed meanwhile stay unsaved, and a history replaced meanwhile is not marked at all.
TEST_F(CommandEngineTest, SavePointMarksTheStateTheSaveWasBuiltFrom)
{
    addStation("s1");
    const CommandEngine::SavePoint point = engine.savePoint();
    addStation("s2");
    // Marks the state at version 1, not the present one at version 2, so s2 still counts as
    // unsaved.
    engine.markSaved(point);
    EXPECT_EQ(engine.savedVersion(), 1);
    EXPECT_TRUE(engine.hasUnsavedChanges());
    engine.undoOwnLatest();
    EXPECT_FALSE(engine.hasUnsavedChanges()) << "back at the saved document";

    // Goes through both ways of replacing a history: clearing it and reading another one.
    for (const bool opened : {false, true}) {
        addStation(opened ? "s3" : "s4");
        const CommandEngine::SavePoint stale = engine.savePoint();
        if (opened)
            engine.hydrateHistory(Value());
        else
            engine.clear();
        addStation(opened ? "s5" : "s6");
        // The point was taken from the history that has just gone. Version numbers start again
        // from 0, so one from the old history could otherwise match a document that was not saved.
        engine.markSaved(stale);
        EXPECT_EQ(engine.savedVersion(), 0) << opened;
        EXPECT_TRUE(engine.hasUnsavedChanges()) << opened;
    }
}

TEST_F(CommandEngineTest, MarkSavedAndClearNotifyOnlyOnChange)
{
    addStation("s1");
    int before = notifications;
    engine.markSaved();
    EXPECT_EQ(notifications, before + 1);
    // The document is already marked as saved, so listeners are not told again.
    engine.markSaved();
    EXPECT_EQ(notifications, before + 1);
    engine.clear();
    EXPECT_EQ(engine.currentVersion(), 0);
    EXPECT_EQ(engine.savedVersion(), 0);
    EXPECT_FALSE(engine.hasUnsavedChanges());
    EXPECT_TRUE(engine.events().empty());
    EXPECT_TRUE(engine.checkpoints().empty());
}

TEST_F(CommandEngineTest, AdoptsOrCreatesThePersistedActorId)
{
    // Stands for the stored preference; the reader and the writer below share it by reference.
    std::optional<std::string> stored;
    int writes = 0;
    auto read = [&] { return stored; };
    auto write = [&](const std::string& id) {
        stored = id;
        ++writes;
    };
    engine.initActorId(read, write);
    EXPECT_EQ(engine.actorId().rfind("actor_", 0), 0u);
    // Nothing was stored, so the engine writes the id it already has.
    EXPECT_EQ(stored, engine.actorId());
    EXPECT_EQ(writes, 1);

    CommandEngine second(clock);
    // An id is stored now, so this engine takes it over and writes nothing.
    second.initActorId(read, write);
    EXPECT_EQ(second.actorId(), engine.actorId());
    EXPECT_EQ(writes, 1);

    stored = "";
    CommandEngine third(clock);
    const std::string own = third.actorId();
    third.initActorId(read, write);
    EXPECT_EQ(third.actorId(), own) << "an empty stored id counts as none";
    EXPECT_EQ(stored, own);
}

// Every page asks for the actor id again. With nothing stored (the preferences held by another instance)
// the engine keeps its id, so what was done before the change of layout can still be undone.
TEST_F(CommandEngineTest, ANewPageKeepsTheEngineActorWhenNothingIsStored)
{
    // One reader that finds nothing and one writer whose result is lost, so each call looks like
    // the first start.
    auto nothing = [] { return std::optional<std::string>(); };
    auto lost = [](const std::string&) {};
    engine.initActorId(nothing, lost);
    const std::string first = engine.actorId();
    addStation("s1");
    ASSERT_TRUE(engine.canUndo());
    // An id made anew here would turn the event above into another actor's, and canUndo() would
    // become false.
    engine.initActorId(nothing, lost);
    EXPECT_EQ(engine.actorId(), first);
    EXPECT_TRUE(engine.canUndo());
}

TEST_F(CommandEngineTest, CommandCarriesCallerPayloadBeforeEngineKeys)
{
    engine.executeKind(CommandKind::pasteSelection, [&] { store.addStation("s1", "x"); },
        {std::nullopt,
            Value::object({{"targetWorldAnchor", json::parse(R"({"dx":1.0,"dy":2.0})")}, {"diff", "caller's"}})});
    const MapCommand& e = engine.events()[0];
    // The caller's "diff" is replaced rather than repeated: the key occurs once, after the anchor.
    EXPECT_EQ(keysOf(e.payload), (std::vector<std::string>{"targetWorldAnchor", "diff"}));
    EXPECT_TRUE(e.payload["diff"].isObject()) << "the engine's diff replaces the caller's";
}

} // namespace

// The assistant's turn owns the map while the lock is set: a drag still open lands first as its own step,
// only the turn's own edits (under a holder) reach the document, and edits run again once it is lifted.
TEST(CommandEngineEditLock, OnlyTheHolderEditsWhileLocked)
{
    FakeClock clock;
    FakeMapStore store;
    CommandEngine engine(clock);
    engine.bindDocument([&] { return store.capture(); }, [&](const Value& d) { store.restore(d); });
    int lockChanges = 0;
    const Subscription changes = engine.editLockChanges().addListener([&] { ++lockChanges; });

    // Optional, so that the listener below can drop the handle from inside the callback.
    std::optional<CommandEngine::Transaction> drag = engine.beginTransaction("drag");
    store.addStation("dragged", "x");
    bool acceptedWhileClosing = false;
    // These listeners run before the lock takes effect, while edits are still accepted. That is
    // what lets the open drag be recorded as an event of its own.
    const Subscription closing = engine.beforeEditLock().addListener([&] {
        acceptedWhileClosing = engine.acceptsEdits();
        drag->commitAsSingleCommand(CommandKind::moveNodes, [] {});
        drag.reset();
    });
    engine.setEditsLocked(true);
    engine.setEditsLocked(true);
    EXPECT_TRUE(acceptedWhileClosing);
    // Setting the lock to the value it already has tells no one, so two calls count as one change.
    EXPECT_EQ(lockChanges, 1);
    ASSERT_EQ(engine.events().size(), 1u);
    EXPECT_EQ(engine.events()[0].kind, CommandKind::moveNodes);

    // Declared outside the holder's scope: the transaction stays open between the holder scopes
    // that follow.
    CommandEngine::Transaction turn;
    {
        CommandEngine::Holder holder(engine);
        turn = engine.beginTransaction("Agent: edit");
    }
    ASSERT_TRUE(turn.isOpen());

    int ran = 0;
    engine.executeKind(CommandKind::addStation, [&] { ++ran; });
    engine.execute(MapCommand{}, [&] { ++ran; });
    CommandEngine::Transaction outside = engine.beginTransaction("resize");
    // Refused edits do not run their mutations at all, unlike in an unbound engine, so the
    // document cannot change without a record.
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(outside.isOpen());
    EXPECT_FALSE(engine.acceptsEdits());
    {
        CommandEngine::Holder holder(engine);
        EXPECT_TRUE(engine.acceptsEdits());
        // Accepted under the holder, but the turn's transaction is open, so it becomes part of the
        // turn and not an event of its own.
        engine.executeKind(CommandKind::addStation, [&] { store.addStation("s1", "by the turn"); });
    }
    engine.undoOwnLatest();
    EXPECT_EQ(store.stationIds().size(), 2u) << "undo does nothing inside the turn";
    {
        CommandEngine::Holder holder(engine);
        // The lock is still on, so the commit is made under a holder as well.
        turn.commitAsSingleCommand(CommandKind::agentTurn, [] {});
    }
    engine.setEditsLocked(false);
    EXPECT_EQ(lockChanges, 2);
    // Two events: the drag that closed before the lock and the turn with its one station.
    ASSERT_EQ(engine.events().size(), 2u);
    EXPECT_EQ(engine.events()[1].kind, CommandKind::agentTurn);

    engine.executeKind(CommandKind::addStation, [&] { store.addStation("s2", "after"); });
    EXPECT_EQ(engine.events().size(), 3u);
    engine.undoOwnLatest();
    engine.undoOwnLatest();
    // The undos take back s2 and then the turn's station. The drag is a separate step, so its
    // station stays.
    EXPECT_EQ(store.stationIds(), std::vector<std::string>{"dragged"});
}
