// Threads in their JSON form and in the box: what is written, what reads back, which stored entries are
// skipped, and a store that has no box.

#include "agent/agent_thread_store.h"
#include "core/debug_log.h"
#include "json/parse.h"
#include "json/write.h"
#include "storage/box_store.h"
#include "storage/lock_holder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace vel {
namespace {

// Gathers values whose written form needs care: a double without a fraction, image bytes, a
// message still streaming, an empty text. lastImageMsgIndex is left at its default.
AgentThread sampleThread(const QString& id)
{
    AgentThread thread;
    thread.id = id;
    thread.mapDocId = QStringLiteral("doc_a");
    thread.title = QStringLiteral("Ring line");
    thread.wire = {json::Value::object({{"role", "system"}, {"content", "S"}}),
                   json::Value::object({{"role", "user"}, {"content", "at 120.0"}, {"n", 120.0}})};
    thread.messages = {{AgentMessageKind::user, QStringLiteral("hi"), false, {QByteArray("\x89PNG"), QByteArray("ab")}},
                       {AgentMessageKind::assistant, QStringLiteral("half"), true, {}},
                       {AgentMessageKind::error, QString(), false, {}}};
    thread.lastSceneMsgIndex = 1;
    thread.lastTurnLabel = QStringLiteral("at 120.0");
    thread.createdAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    thread.updatedAt = QDateTime(QDate(2026, 3, 5), QTime(23, 0, 0));
    return thread;
}

TEST(AgentThread, WritesItsKeysInOrderAndReadsBackStable)
{
    const AgentThread thread = sampleThread(QStringLiteral("thread_a"));
    const std::string text = json::write(thread.toJson());
    // The images come out as base64, so "ab" gives YWI=. A message without images has no images
    // key, and the streaming flag of the second message is not written.
    EXPECT_TRUE(text.starts_with(
              R"({"id":"thread_a","mapDocId":"doc_a","title":"Ring line","messages":[{"kind":"user","text":"hi","images":["iVBORw==","YWI="]},{"kind":"assistant","text":"half"},{"kind":"error","text":""}],"wire":[{"role":"system","content":"S"},{"role":"user","content":"at 120.0","n":120.0}],)"))
        << text;
    // The 89 ms are padded to .089, a time without any gets .000, and the index left unset is
    // written as -1.
    EXPECT_NE(text.find(R"("lastSceneMsgIndex":1,"lastImageMsgIndex":-1,"lastTurnLabel":"at 120.0","createdAt":"2026-03-04T05:06:07.089","updatedAt":"2026-03-05T23:00:00.000"})"),
              std::string::npos);
    const AgentThread back = AgentThread::fromJson(json::parse(text), QDateTime::currentDateTime());
    // Getting the same text again needs 120.0 to stay a double through parse(), as n would lose
    // its .0 otherwise.
    EXPECT_EQ(json::write(back.toJson()), text);
    // It was true in the sample; a reply cut off halfway does not come back as one still
    // streaming.
    EXPECT_FALSE(back.messages[1].streaming);
    EXPECT_EQ(back.messages[0].images, thread.messages[0].images);
    EXPECT_EQ(back.createdAt, thread.createdAt);
}

TEST(AgentThread, MissingAndOddMembersReadAsTheirDefaults)
{
    const QDateTime now(QDate(2026, 1, 2), QTime(3, 4, 5));
    struct Case {
        const char* text;
        int lastScene;
        QString title;
        QString firstText;
        bool createdNow;
    };
    // Fractions are cut toward zero: 3.7 gives 3 and -2.5 gives -2, where rounding down would give
    // -3. 1e300 fits no int and reads as -1, as if it were absent. A null title or text counts as
    // missing, and so does a createdAt that is no date.
    const Case cases[] = {
        {R"({"id":"t","mapDocId":"d"})", -1, QStringLiteral("New thread"), {}, true},
        {R"({"id":"t","mapDocId":"d","title":null,"lastSceneMsgIndex":3.7,"messages":[{"kind":"tool","text":null}],"createdAt":"2026-01-01T10:00:00.000"})",
         3, QStringLiteral("New thread"), QString(), false},
        {R"({"id":"t","mapDocId":"d","lastSceneMsgIndex":-2.5,"messages":[{"kind":"user","text":"x"}],"createdAt":"yesterday"})",
         -2, QStringLiteral("New thread"), QStringLiteral("x"), true},
        {R"({"id":"t","mapDocId":"d","lastSceneMsgIndex":1e300,"title":"T"})", -1, QStringLiteral("T"), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const AgentThread thread = AgentThread::fromJson(json::parse(c.text), now);
        EXPECT_EQ(thread.lastSceneMsgIndex, c.lastScene);
        EXPECT_EQ(thread.lastImageMsgIndex, -1);
        EXPECT_EQ(thread.title, c.title);
        EXPECT_EQ(thread.createdAt == now, c.createdNow);
        // No case stores updatedAt, so it is now even where createdAt was read from the text.
        EXPECT_EQ(thread.updatedAt, now);
        if (!thread.messages.empty()) {
            EXPECT_EQ(thread.messages[0].text, c.firstText);
        }
    }
}

// Members are destroyed in reverse order, so the box store goes before its directory.
// AgentThreadStore keeps its state outside the fixture, and TearDown resets it while the store
// handed to init() still exists.
struct AgentThreadStoreTest : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<BoxStore> store = std::make_unique<BoxStore>(dir.path());
    void TearDown() override { AgentThreadStore::reset(); }
};

TEST_F(AgentThreadStoreTest, SavesLoadsAndDeletesAndSkipsWhatItCannotRead)
{
    AgentThreadStore::init(*store);
    ASSERT_TRUE(AgentThreadStore::hasBox());
    AgentThread first = sampleThread(QStringLiteral("thread_a"));
    AgentThreadStore::save(first);
    first.title = QStringLiteral("Renamed");
    // Saving the same id again replaces its entry: two threads are expected below, one of them
    // titled Renamed.
    AgentThreadStore::save(first);
    AgentThreadStore::save(sampleThread(QStringLiteral("thread_b")));
    AgentThreadStore::save(sampleThread(QStringLiteral("thread_c")));
    AgentThreadStore::remove(QStringLiteral("thread_c"));
    // The box is used directly from here on, so the writes asked for above have to be done first.
    AgentThreadStore::waitForWrites();
    const std::shared_ptr<Box> box = store->openedBox(AgentThreadStore::kBoxName);
    // Each text fails at a different point: no JSON, no object, mapDocId missing or no string, an
    // unknown kind, and a message or wire entry that is no object.
    const char* unreadable[] = {
        "not json", "[]", R"({"id":"x"})", R"({"id":"x","mapDocId":5})",
        R"({"id":"x","mapDocId":"d","messages":[{"kind":"robot"}]})",
        R"({"id":"x","mapDocId":"d","messages":[1]})", R"({"id":"x","mapDocId":"d","wire":["system"]})",
    };
    int key = 0;
    for (const char* text : unreadable)
        box->put("bad_" + std::to_string(key++), BoxValue(text));
    box->put("bad_number", BoxValue(5));
    box->put("null_entry", BoxValue(nullptr));

    // Begun after the saves, so the count below covers only what loadAll() logs.
    DebugLogCapture log;
    const std::vector<AgentThread> threads = AgentThreadStore::loadAll();
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0].title, QStringLiteral("Renamed"));
    EXPECT_EQ(threads[1].id, QStringLiteral("thread_b"));
    // Eight lines for nine bad entries: the seven texts and one more, so one of bad_number and
    // null_entry is passed over silently.
    EXPECT_EQ(log.lines().size(), std::size(unreadable) + 1);
    EXPECT_TRUE(log.contains("AgentThreadStore: failed to decode thread 'bad_0': "));
}

TEST_F(AgentThreadStoreTest, ABoxHeldElsewhereLeavesTheStoreWithoutOne)
{
    // Holding the lock file makes init() fail twice, when it opens the box and when it tries to
    // recreate it.
    LockHolder holder(store->lockFilePath(AgentThreadStore::kBoxName));
    ASSERT_TRUE(holder.locked());
    DebugLogCapture log;
    AgentThreadStore::init(*store);
    EXPECT_FALSE(AgentThreadStore::hasBox());
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.lines()[0].starts_with("AgentThreadStore: openBox failed, recreating ("));
    EXPECT_TRUE(log.lines()[1].starts_with("AgentThreadStore: recreate also failed, giving up ("));
    // Without a box these calls must still return normally, and loadAll() gives an empty list.
    AgentThreadStore::save(sampleThread(QStringLiteral("thread_a")));
    AgentThreadStore::remove(QStringLiteral("thread_a"));
    AgentThreadStore::waitForWrites();
    EXPECT_TRUE(AgentThreadStore::loadAll().empty());
}

TEST(AgentThreadStore, CompactsOnceDeadEntriesOutnumberLiveOnes)
{
    struct Case {
        std::size_t entries, deleted;
        bool due;
    };
    // Compaction needs strictly more dead entries than live ones: 10 against 10 is not due, 11 is,
    // and a box with no live entry is due from its first dead one.
    for (const Case& c : {Case{10, 10, false}, Case{10, 11, true}, Case{0, 1, true}, Case{0, 0, false}}) {
        EXPECT_EQ(AgentThreadStore::compactionDue(c.entries, c.deleted), c.due) << c.entries << " " << c.deleted;
    }
}

} // namespace
} // namespace vel
