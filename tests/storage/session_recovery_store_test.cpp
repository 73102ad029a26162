/*
 * Exercises, on real files in a temporary folder, a store that keeps two autosave generations per
 * document key and promotes a draft to last_session.vel. The fixture points the shared blob folder
 * at that temporary folder before a test and resets it afterwards; without it the store calls do
 * nothing. Tests write either through SessionRecoveryStore or straight to disk, shift file times,
 * then read back names and contents. Envelope drafts saved by the store rank by the order they
 * were written, while files placed directly carry no such order and rank by modification time,
 * which is why many tests set times that contradict the writing order.
 */
#include "storage/session_recovery_store.h"

#include "core/debug_log.h"
#include "core/gzip.h"
#include "json/parse.h"
#include "json/write.h"
#include "scoped_env.h"
#include "storage/recovery_blob_store_io.h"
#include "storage/save_file_codec.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace vel {
namespace {

// Milliseconds since the epoch, on a whole second, so kNow - 1 already falls into the second
// before.
constexpr std::int64_t kNow = 1'780'000'000'000;
constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

// The history is pasted in as raw JSON, so a caller passing a string must include its quotes; the
// id is not escaped either.
std::string draft(const char* documentId, std::string_view history = "null")
{
    return gzipCompress(R"({"schemaVersion":2,"document":{"id":")" + std::string(documentId) +
                        R"("},"history":)" + std::string(history) + "}");
}

// The blob folder is state shared by the whole process, so TearDown resets it before the next
// test. The temporary directory is a member and is removed only after TearDown has run.
class SessionRecoveryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(blobInitIn(dir.path())); }
    void TearDown() override { blobResetForTesting(); }

    QString pathOf(const std::string& name) const { return dir.path() + "/Autosaves/" + QString::fromStdString(name); }

    // Goes past the store, so the file gets no write order and none of the store's checks. It is
    // closed before its time is set, because a later flush would stamp it with the real time
    // again.
    void put(const std::string& name, std::string_view bytes, std::int64_t modified = kNow)
    {
        QFile f(pathOf(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        f.close();
        setModified(name, modified);
    }

    // Splits milliseconds into seconds and nanoseconds for both access and modification time: kNow
    // - 1 becomes 1'779'999'999 s and 999'000'000 ns. Times before the epoch would give a negative
    // nanosecond part, which the call rejects.
    void setModified(const std::string& name, std::int64_t millis)
    {
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = millis / 1000;
        times[0].tv_nsec = times[1].tv_nsec = (millis % 1000) * 1'000'000;
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(pathOf(name)).constData(), times, 0), 0);
    }

    // A file that cannot be opened gives nullopt, an empty file an empty string, so tests can tell
    // missing from empty.
    std::optional<std::string> contents(const std::string& name) const
    {
        QFile f(pathOf(name));
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll().toStdString();
    }

    // Whether the file is a draft whose text holds the id.
    bool holds(const std::string& name, const std::string& id) const
    {
        const auto bytes = contents(name);
        return bytes && SaveFileCodec::decodeToJsonString(*bytes).find(id) != std::string::npos;
    }

    // Lists what the blob store reports, leftover temporary files and foreign files included, and
    // sorts it so that comparisons do not depend on listing order.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : blobList())
            names.push_back(e.name);
        std::sort(names.begin(), names.end());
        return names;
    }

    QTemporaryDir dir;
};

// The fixed hex values pin the key itself: draft file names contain it, so a different key for the
// same path would no longer find drafts saved earlier.
TEST_F(SessionRecoveryStoreTest, KeysComeFromTheTrimmedPath)
{
    EXPECT_EQ(SessionRecoveryStore::keyForPath("/maps/a.vel"), "20fcea53a41b24c8");
    EXPECT_EQ(SessionRecoveryStore::keyForPath(" \t/maps/a.vel\n"), "20fcea53a41b24c8");
    // The literal is split because the "e" that follows is a hex digit and would otherwise be read
    // as part of the \x9F escape.
    EXPECT_EQ(SessionRecoveryStore::keyForPath("C:\\Karten\\Stra\xC3\x9F" "enbahn.vel"), "dc053d395ed6c1a4");
    EXPECT_NE(SessionRecoveryStore::keyForPath("/maps/b.vel"), SessionRecoveryStore::keyForPath("/maps/a.vel"));
}

// These texts are not gzip and come back byte for byte, so here file times decide: a missing
// generation is filled first, then the one with the older time is overwritten.
TEST_F(SessionRecoveryStoreTest, GenerationsAlternateByModificationTime)
{
    const std::string key = "doc_abc_1";
    const std::string one = "autosave-doc_abc_1-1.vel";
    const std::string two = "autosave-doc_abc_1-2.vel";

    SessionRecoveryStore::saveCurrentSessionDraft(key, "first");
    EXPECT_EQ(files(), (std::vector<std::string>{one}));
    setModified(one, kNow);
    SessionRecoveryStore::saveCurrentSessionDraft(key, "second");
    EXPECT_EQ(contents(two), "second");
    setModified(two, kNow + 1000);
    SessionRecoveryStore::saveCurrentSessionDraft(key, "third");
    EXPECT_EQ(contents(one), "third");
    EXPECT_EQ(contents(two), "second");

    struct Case {
        std::int64_t modifiedOne, modifiedTwo;
        const std::string& replaced;
    };
    // One millisecond is enough to decide: with times kNow and kNow - 1 the second file is older
    // and is replaced. On a tie the first generation goes.
    const std::vector<Case> cases = {
        {kNow, kNow - 1, two},
        {kNow - 1, kNow, one},
        {kNow, kNow, one},
    };
    for (const auto& c : cases) {
        put(one, "old 1", c.modifiedOne);
        put(two, "old 2", c.modifiedTwo);
        SessionRecoveryStore::saveCurrentSessionDraft(key, "new");
        EXPECT_EQ(contents(c.replaced), "new") << c.modifiedOne << " vs " << c.modifiedTwo;
    }
    EXPECT_EQ(files(), (std::vector<std::string>{one, two}));
}

// The limit is inclusive: exactly kMaxDraftBytes is saved, one byte more is not. The text is no
// JSON, so there is no history to drop to make it fit.
TEST_F(SessionRecoveryStoreTest, SizeLimit)
{
    const std::string one = "autosave-k-1.vel";
    SessionRecoveryStore::saveCurrentSessionDraft("k", std::string(SessionRecoveryStore::kMaxDraftBytes, 'x'));
    EXPECT_EQ(contents(one)->size(), SessionRecoveryStore::kMaxDraftBytes);
    setModified(one, kNow);

    DebugLogCapture log;
    SessionRecoveryStore::saveCurrentSessionDraft("k", std::string(SessionRecoveryStore::kMaxDraftBytes + 1, 'x'));
    // An accepted second save would have gone to the free generation 2, so a single file shows
    // that nothing was written.
    EXPECT_EQ(files(), (std::vector<std::string>{one}));
    EXPECT_TRUE(log.contains("over the autosave limit; not saved"));
}

// Dropping the history means setting it to null and writing the rest as gzip, even though the
// input was plain text.
TEST_F(SessionRecoveryStoreTest, AnOversizedDraftIsKeptWithoutItsHistory)
{
    // Plain JSON text is a valid map file too; a long history pushes it over the limit.
    const std::string history = "\"" + std::string(SessionRecoveryStore::kMaxDraftBytes, 'h') + "\"";
    const std::string big = R"({"schemaVersion":2,"document":{"id":"map_1"},"history":)" + history + "}";
    SessionRecoveryStore::saveCurrentSessionDraft("k", big);

    const auto written = contents("autosave-k-1.vel");
    ASSERT_TRUE(written);
    EXPECT_LE(written->size(), SessionRecoveryStore::kMaxDraftBytes);
    EXPECT_EQ(json::parse(gzipDecompress(*written)),
              json::parse(R"({"schemaVersion":2,"document":{"id":"map_1"},"history":null})"));
}

// Promotion tries drafts from the newest down and copies the first valid one unchanged. When the
// newest is refused, map_b1 is next, being 1 s older than it and 2 s newer than map_a2.
TEST_F(SessionRecoveryStoreTest, PromotionTakesTheNewestValidDraftOfAnyDocument)
{
    struct Case {
        const char* name;
        std::string newest; // contents of the newest draft
        bool promoted;
    };
    // The oversized case is blanks followed by 1, which is valid JSON, so only its length rules it
    // out. The broken gzip keeps 15 bytes: the 10-byte header and the start of the compressed
    // data.
    const std::vector<Case> cases = {
        {"valid", draft("map_newest"), true},
        {"plain JSON text", R"({"document":{}})", true},
        {"JSON that is no map envelope", "42", true},
        {"empty", "", false},
        {"over the limit", std::string(SessionRecoveryStore::kMaxDraftBytes + 1, ' ') + "1", false},
        {"neither gzip nor UTF-8", "\xFF\xFE{}", false},
        {"broken gzip", draft("map_x").substr(0, 15), false},
        {"not JSON", gzipCompress("{\"document\":"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the folder also removes the last_session.vel promoted by the previous case; the
        // folder must then be set up again before files can be put there.
        QDir(dir.path() + "/Autosaves").removeRecursively();
        ASSERT_TRUE(blobInitIn(dir.path()));
        put("autosave-aaaa-1.vel", draft("map_a1"), kNow - 5000);
        put("autosave-aaaa-2.vel", draft("map_a2"), kNow - 3000);
        put("autosave-bbbb-1.vel", draft("map_b1"), kNow - 1000);
        put("autosave-cccc-2.vel", c.newest, kNow);
        // This file and the temporary one below are newer than the drafts, so picking by time
        // without looking at the name would choose one of them.
        put("last_session.vel", draft("map_earlier"), kNow + 5000);
        put("autosave-dddd-1.vel.tmp", draft("map_tmp"), kNow + 9000);

        SessionRecoveryStore::promoteCurrentSessionDraftToLastSession();
        const std::string expected = c.promoted ? c.newest : draft("map_b1");
        EXPECT_EQ(contents("last_session.vel"), expected);
        EXPECT_EQ(SessionRecoveryStore::loadLastSession(), expected);
    }
}

// A failed promotion must not touch the earlier session. Loading validates too: a damaged
// last_session.vel reads as no session at all.
TEST_F(SessionRecoveryStoreTest, WithoutAValidDraftTheEarlierLastSessionStays)
{
    put("autosave-aaaa-1.vel", "garbage", kNow);
    put("last_session.vel", draft("map_earlier"), kNow - kDay);
    SessionRecoveryStore::promoteCurrentSessionDraftToLastSession();
    EXPECT_EQ(SessionRecoveryStore::loadLastSession(), draft("map_earlier"));

    put("last_session.vel", "garbage");
    EXPECT_EQ(SessionRecoveryStore::loadLastSession(), std::nullopt);
}

// The age limit is strict: a draft of exactly 14 days stays, one a second older goes. Names that
// are not drafts stay even at 90 days.
TEST_F(SessionRecoveryStoreTest, PruningDeletesOnlyDraftsOlderThanFourteenDays)
{
    put("autosave-old-1.vel", "x", kNow - 14 * kDay - 1000);
    put("autosave-old-2.vel", "x", kNow - 14 * kDay);
    put("autosave-recent-1.vel", "x", kNow - 13 * kDay);
    put("last_session.vel", "x", kNow - 90 * kDay);
    put("notes.txt", "x", kNow - 90 * kDay);
    // Temporary files of writes that broke off go once no write can still be using them.
    put("autosave-old-1.vel.123-4.tmp", "x", kNow - 61 * 60 * 1000);
    // Temporary files go by a much shorter limit, lying between 59 and 61 minutes here, and only
    // if their name starts like one of the store's own files; other.tmp stays.
    put("last_session.vel.123-5.tmp", "x", kNow - 90 * kDay);
    put("autosave-old-1.vel.456-1.tmp", "x", kNow - 59 * 60 * 1000);
    put("other.tmp", "x", kNow - 90 * kDay);
    QDir(dir.path() + "/Autosaves").mkdir("autosave-folder.vel");

    // Ages are measured from this clock, so the result does not depend on the day the test runs.
    FakeClock clock(kNow);
    SessionRecoveryStore::pruneStaleDocuments(clock);
    EXPECT_EQ(files(), (std::vector<std::string>{"autosave-old-1.vel.456-1.tmp", "autosave-old-2.vel",
                                                 "autosave-recent-1.vel", "last_session.vel", "notes.txt", "other.tmp"}));
}

TEST_F(SessionRecoveryStoreTest, ALeftoverTemporaryFileIsNeitherADraftNorInTheWay)
{
    put("autosave-k-1.vel.tmp", "half a draft from a crash");
    SessionRecoveryStore::saveCurrentSessionDraft("k", draft("map_1"));
    EXPECT_EQ(files(), (std::vector<std::string>{"autosave-k-1.vel", "autosave-k-1.vel.tmp"}));
    // Compared as decoded text, so the check does not rely on the exact gzip bytes the store
    // writes.
    EXPECT_EQ(SaveFileCodec::decodeToJsonString(*contents("autosave-k-1.vel")), gzipDecompress(draft("map_1")));
    SessionRecoveryStore::promoteCurrentSessionDraftToLastSession();
    EXPECT_EQ(contents("last_session.vel"), contents("autosave-k-1.vel"));
}

TEST_F(SessionRecoveryStoreTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    blobWrite("last_session.vel", "the earlier session");
    // A disk that fills up after a few bytes.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered; the hard limit stays as it was, so the old value can be put
    // back. Exceeding the limit raises SIGXFSZ, which would end the process if it were not
    // ignored; ignored, the write returns an error.
    rlimit tight = saved;
    tight.rlim_cur = 10;
    ::setrlimit(RLIMIT_FSIZE, &tight);
    EXPECT_THROW(blobWrite("last_session.vel", std::string(100, 'n')), BlobError);
    // The same failure that blobWrite reports by throwing does not escape from
    // saveCurrentSessionDraft, so a failed autosave does not disturb its caller.
    SessionRecoveryStore::saveCurrentSessionDraft("k", draft("map_1"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(files(), (std::vector<std::string>{"last_session.vel"}));
    EXPECT_EQ(contents("last_session.vel"), "the earlier session");
    blobWrite("last_session.vel", "the next session");
    EXPECT_EQ(contents("last_session.vel"), "the next session");
}

TEST_F(SessionRecoveryStoreTest, RecoveryFollowsTheOrderOfWritesNotTheFileTimes)
{
    // Drafts written in the order listed, each file then given the time listed (a clock set back makes
    // an earlier draft look newer); the last draft written is the one recovered.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::int64_t>> writes; // key, file time
    };
    // In the second case the fourth write replaces generation 1, the earlier written, although its
    // file time is a day ahead of generation 2. The new draft then gets the oldest time of all and
    // must still be recovered.
    const Case cases[] = {
        {"clock set back between two documents", {{"aaaa", kNow + 365 * kDay}, {"bbbb", kNow}}},
        {"clock set back within one document", {{"aaaa", kNow + kDay}, {"aaaa", kNow}, {"bbbb", kNow - kDay}, {"aaaa", kNow - 2 * kDay}}},
        {"equal times", {{"bbbb", kNow}, {"aaaa", kNow}}},
        {"times in order", {{"aaaa", kNow}, {"bbbb", kNow + 1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.path() + "/Autosaves").removeRecursively();
        ASSERT_TRUE(blobInitIn(dir.path()));
        // A draft kept from before write orders existed is older than every draft that has one.
        put("autosave-cccc-1.vel", draft("map_from_an_older_version"), kNow + 2 * 365 * kDay);
        std::string last;
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            const auto& [key, time] = c.writes[i];
            // The index keeps ids apart when a key repeats, as in map_aaaa_1 and map_aaaa_3. The
            // loop below needs that to find which generation the save used and to change the time
            // of that file alone.
            last = "map_" + key + "_" + std::to_string(i);
            SessionRecoveryStore::saveCurrentSessionDraft(key, draft(last.c_str()));
            for (int generation : {1, 2})
                if (const auto name = SessionRecoveryStore::generationFileName(key, generation); holds(name, last))
                    setModified(name, time);
        }
        SessionRecoveryStore::promoteCurrentSessionDraftToLastSession();
        const auto promoted = SessionRecoveryStore::loadLastSession();
        ASSERT_TRUE(promoted);
        EXPECT_EQ(json::parse(SaveFileCodec::decodeToJsonString(*promoted)), json::parse(gzipDecompress(draft(last.c_str()))));
    }
}

TEST_F(SessionRecoveryStoreTest, ABigDraftInSeveralGzipMembersKeepsItsPlaceInTheWriteOrder)
{
    std::mt19937 rng(5);
    // Longer than the single-member maximum by one member's size, so encodeJson splits the text.
    // Random letters keep the compressed form large as well, and the fixed seed makes runs
    // repeatable.
    std::string filler(kGzipSingleMemberMax + kGzipMemberBytes, ' ');
    for (char& c : filler)
        c = static_cast<char>('a' + rng() % 26);
    const std::string big = SaveFileCodec::encodeJson(
        json::parse(R"({"schemaVersion":2,"document":{"id":"map_big"},"history":")" + filler + "\"}"));
    ASSERT_GT(gzipDecompress(big).size(), kGzipSingleMemberMax);

    SessionRecoveryStore::saveCurrentSessionDraft("aaaa", draft("map_small"));
    // The small draft looks a year newer by file time, so big is recovered only if its write order
    // survives in a file of several members.
    setModified("autosave-aaaa-1.vel", kNow + 365 * kDay);
    SessionRecoveryStore::saveCurrentSessionDraft("bbbb", big);
    setModified("autosave-bbbb-1.vel", kNow);
    SessionRecoveryStore::promoteCurrentSessionDraftToLastSession();
    const auto promoted = SessionRecoveryStore::loadLastSession();
    ASSERT_TRUE(promoted);
    EXPECT_EQ(json::parse(SaveFileCodec::decodeToJsonString(*promoted))["document"]["id"].asString(), "map_big");
}

// After the second save, file times alone would pick generation 2 for replacement, since
// generation 1 is dated a year ahead. Write order picks 1 for the third draft, and then 2 for the
// fourth.
TEST_F(SessionRecoveryStoreTest, TheGenerationReplacedIsTheEarlierWrittenOne)
{
    const std::string one = "autosave-k-1.vel";
    const std::string two = "autosave-k-2.vel";
    SessionRecoveryStore::saveCurrentSessionDraft("k", draft("map_first"));
    setModified(one, kNow + 365 * kDay); // written before the clock was set back
    SessionRecoveryStore::saveCurrentSessionDraft("k", draft("map_second"));
    setModified(two, kNow);
    SessionRecoveryStore::saveCurrentSessionDraft("k", draft("map_third"));
    EXPECT_TRUE(holds(one, "map_third"));
    EXPECT_TRUE(holds(two, "map_second"));
    SessionRecoveryStore::saveCurrentSessionDraft("k", draft("map_fourth"));
    EXPECT_TRUE(holds(one, "map_third"));
    EXPECT_TRUE(holds(two, "map_fourth"));
}

TEST_F(SessionRecoveryStoreTest, WritesOfOneNameDoNotInterleave)
{
    // Each writer's bytes are one repeated letter; a mixed file would show two letters.
    std::vector<std::thread> writers;
    // Six writers each replace the same file eight times with 1 MiB. Whichever finishes last, the
    // file must hold one writer's full text, and no temporary file may remain.
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([t] {
            const std::string bytes(1 << 20, static_cast<char>('a' + t));
            for (int i = 0; i < 8; ++i)
                blobWrite("last_session.vel", bytes);
        });
    for (auto& w : writers)
        w.join();
    const auto written = contents("last_session.vel");
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), std::size_t{1} << 20);
    EXPECT_EQ(std::count(written->begin(), written->end(), written->front()), 1 << 20);
    EXPECT_EQ(files(), (std::vector<std::string>{"last_session.vel"}));
}

// Callers need not check whether a folder was set: saving, promoting and pruning return quietly,
// and loading gives nothing. The folder made by SetUp still exists and must stay empty.
TEST_F(SessionRecoveryStoreTest, WithoutAFolderEverythingIsANoOp)
{
    blobResetForTesting();
    EXPECT_FALSE(blobLocationLabel());
    SessionRecoveryStore::saveCurrentSessionDraft("k", draft("map_1"));
    SessionRecoveryStore::promoteCurrentSessionDraftToLastSession();
    SessionRecoveryStore::pruneStaleDocuments();
    EXPECT_FALSE(SessionRecoveryStore::loadLastSession());
    EXPECT_TRUE(blobList().empty());
    EXPECT_TRUE(QDir(dir.path() + "/Autosaves").isEmpty());

    // A support folder that cannot hold a sub-folder leaves the store unset.
    QFile blocker(dir.path() + "/file");
    // A regular file stands where the parent folder should be, so creating Autosaves beneath it
    // fails.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(blobInitIn(dir.path() + "/file"));
    EXPECT_FALSE(blobLocationLabel());
}

// SetUp has already chosen a folder, so it is reset first; otherwise the label would not show what
// init() picks. The variable must stay set while init() looks up the data folder, and it is
// restored when the test ends.
TEST_F(SessionRecoveryStoreTest, DefaultFolderIsInTheProgramsDataFolder)
{
    blobResetForTesting();
    const testing_support::ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    EXPECT_TRUE(SessionRecoveryStore::init());
    EXPECT_EQ(blobLocationLabel(), dir.path() + "/Velloria/Autosaves");
}

} // namespace
} // namespace vel
