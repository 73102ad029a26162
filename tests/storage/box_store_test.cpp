/*
 * Runs BoxStore and its boxes against real files in a temporary directory, checking the bytes on
 * disk as well as the values read back. Some frames are built by hand from hex or through
 * rawFrame, which pins the format; others come from the store's own encoder through frameOf, which
 * keeps longer tests short. A file is a row of frames: a later frame for a key overrides an
 * earlier one, and a frame without a value deletes the key. Many tests close a box and open it
 * again, because a box that is still open is shared and would not show what reading the file
 * gives.
 */
#include "core/debug_log.h"
#include "core/gzip.h"
#include "storage/box_store.h"
#include "storage/lock_holder.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <csignal>
#include <limits>

#include <sys/resource.h>
#include <unistd.h>

namespace vel {
namespace {

std::string fromHex(std::string_view hex)
{
    return QByteArray::fromHex(QByteArray(hex.data(), static_cast<qsizetype>(hex.size()))).toStdString();
}

// Gives an empty string for an empty file and also for one that cannot be opened, so a comparison
// with "" does not show that the file exists. It may be called while the box is open, and then
// sees just what the box has already passed to the operating system.
std::string readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// ASSERT_TRUE returns from this helper alone, so after a failed open the calling test runs on,
// though it is already marked as failed.
void writeFile(const QString& path, std::string_view bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Shifting makes the result little-endian on any host: 31 gives 1f 00 00 00.
std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A frame around a raw key+value body, with a correct length and checksum.
std::string rawFrame(std::string_view body)
{
    // The length counts itself and the checksum, four bytes each, besides the body: a 3-byte body
    // gives 11. The checksum covers the length field too, so the length must be in place before it
    // is computed.
    std::string frame = le32(static_cast<std::uint32_t>(body.size() + 8));
    frame += body;
    frame += le32(crc32(frame));
    return frame;
}

std::string frameOf(const char* key, const BoxValue& value) { return encodeBoxFrame(std::string(key), &value); }

// A key is a type byte, one length byte and the text, so "k" becomes 01 01 6b. The single length
// byte limits a key to 255 bytes.
std::string stringKey(std::string_view key)
{
    std::string s{'\x01', static_cast<char>(key.size())};
    return s + std::string(key);
}

class BoxStoreTest : public ::testing::Test {
protected:
    // Declared before the store so that it is destroyed after it, and the store is gone when the
    // directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<BoxStore> store = std::make_unique<BoxStore>(dir.path());

    QString dataPath(std::string_view name = "prefs") const { return store->dataFilePath(name); }
};

TEST_F(BoxStoreTest, PutAndDeleteWriteTheExactFrames)
{
    auto box = store->open("prefs", neverCompact);
    box->put("ui_density", "normal");
    // The length 1f is 31: 4 for itself, 2 + 10 for the key, 1 + 4 + 6 for the string value and 4
    // for the checksum.
    const std::string putFrame = fromHex("1f000000010a75695f64656e736974790406000000"
                                         "6e6f726d616ceab5d59e");
    EXPECT_EQ(readFile(dataPath()), putFrame);

    box->remove("ui_density");
    // Deleting appends as well: 4 + 2 + 10 + 4 = 20 bytes, or 0x14, behind the untouched put
    // frame.
    EXPECT_EQ(readFile(dataPath()), putFrame + fromHex("14000000010a75695f64656e736974796a00c596"));
    EXPECT_FALSE(box->get("ui_density"));

    // Deleting a missing key writes nothing.
    box->remove("ui_density");
    EXPECT_EQ(readFile(dataPath()).size(), 51u);
}

TEST_F(BoxStoreTest, EveryValueKindSurvivesReopening)
{
    BoxValue::Map nested{{BoxValue("a"), BoxValue(std::vector<std::string>{"x", "y"})},
                         {BoxValue(7), BoxValue(BoxValue::List{BoxValue(), BoxValue(true)})}};
    // The arrow and the emoji take three and four bytes in UTF-8, so a length counted in
    // characters would not match the stored bytes. The empty string and the empty list cover a
    // count of zero.
    const std::vector<std::pair<std::string, BoxValue>> cases = {
        {"null", BoxValue()},
        {"int", BoxValue(std::int64_t{-9007199254740991})},
        {"double", BoxValue(-0.125)},
        {"true", BoxValue(true)},
        {"false", BoxValue(false)},
        {"string", BoxValue("Gare du Nord \xE2\x86\x92 \xF0\x9F\x9A\x87")},
        {"empty string", BoxValue("")},
        {"bytes", BoxValue(BoxValue::Bytes{0, 255, 7})},
        {"ints", BoxValue(std::vector<std::int64_t>{1, -2, 3})},
        {"doubles", BoxValue(std::vector<double>{0.5, 1e300})},
        {"bools", BoxValue(std::vector<bool>{true, false, true})},
        {"strings", BoxValue(std::vector<std::string>{"", "b"})},
        {"empty strings", BoxValue(std::vector<std::string>{})},
        {"list", BoxValue(BoxValue::List{BoxValue(1), BoxValue("two"), BoxValue()})},
        {"map", BoxValue(std::move(nested))},
    };
    {
        auto box = store->open("prefs");
        for (const auto& [key, value] : cases)
            box->put(key, value);
        // Without this, the next open would hand out the same box from memory and the file would
        // not be read.
        box->close();
    }
    auto box = store->open("prefs");
    ASSERT_EQ(box->length(), cases.size());
    for (const auto& [key, value] : cases) {
        auto read = box->get(key);
        ASSERT_TRUE(read) << key;
        // Checked on its own, so the test does not rest on equality telling the kinds apart.
        EXPECT_EQ(read->kind(), value.kind()) << key;
        EXPECT_EQ(*read, value) << key;
    }
}

TEST_F(BoxStoreTest, ReadsLenientValueBytes)
{
    struct Case {
        const char* name;
        std::string value; // type byte and payload
        BoxValue expected;
    };
    // Copies the double in host byte order, so the bytes fit the little-endian format on a
    // little-endian machine.
    auto f64 = [](double d) {
        std::string s(8, '\0');
        std::memcpy(s.data(), &d, 8);
        return s;
    };
    // Fractions in integers are cut toward zero, not rounded: 2.75 gives 2, -2.75 gives -2, and
    // -0.5 inside a list gives 0.
    const std::vector<Case> cases = {
        {"boolean byte 2", std::string("\x03\x02", 2), BoxValue(true)},
        {"fraction as integer", "\x01" + f64(2.75), BoxValue(std::int64_t{2})},
        {"negative fraction as integer", "\x01" + f64(-2.75), BoxValue(std::int64_t{-2})},
        {"integer list truncated", std::string("\x06", 1) + le32(1) + f64(-0.5), BoxValue(std::vector<std::int64_t>{0})},
    };
    std::string file;
    for (const auto& c : cases)
        file += rawFrame(stringKey(c.name) + c.value);
    writeFile(dataPath(), file);

    auto box = store->open("prefs");
    for (const auto& c : cases)
        EXPECT_EQ(box->get(c.name), c.expected) << c.name;
}

TEST_F(BoxStoreTest, CutsTheFileAtTheFirstBadFrame)
{
    const std::string good = frameOf("a", BoxValue("first")) ;
    // A null value makes a delete frame. "b" was never put, so the frame adds no entry and
    // length() stays 1, yet it is valid and must survive the cut.
    const std::string second = encodeBoxFrame(std::string("b"), nullptr);
    std::string flipped = frameOf("c", BoxValue(3.0));
    // The last byte belongs to the checksum, so the frame's contents stay fine and just the check
    // fails.
    flipped[flipped.size() - 1] ^= 0x01;

    struct Case {
        const char* name;
        std::string tail;
    };
    // A length of 7 is impossible because length and checksum alone take 8, and 200 claims more
    // than the 24 bytes present. In the last case a good frame follows the bad one and is cut off
    // too, since reading ends at the first failure.
    const std::vector<Case> cases = {
        {"cut after the length field", frameOf("c", BoxValue("x")).substr(0, 4)},
        {"fewer than four bytes", "\x09\x00"},
        {"length below eight", le32(7) + "abcd"},
        {"length past the end", le32(200) + std::string(20, 'x')},
        {"checksum mismatch", flipped + good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        store = std::make_unique<BoxStore>(dir.path());
        writeFile(dataPath(), good + second + c.tail);
        // Must exist before the box is opened, since the message is logged during open.
        DebugLogCapture log;
        auto box = store->open("prefs");
        EXPECT_TRUE(log.contains("Recovering corrupted box."));
        EXPECT_EQ(box->get("a"), BoxValue("first"));
        EXPECT_EQ(box->length(), 1u);
        // The bad tail leaves the file itself. If it stayed, it would stand in front of the next
        // appended frame and hide that frame from later reads.
        EXPECT_EQ(readFile(dataPath()), good + second);

        // Appending continues at the cut.
        box->put("d", true);
        box->close();
        EXPECT_EQ(readFile(dataPath()), good + second + frameOf("d", BoxValue(true)));
    }
}

TEST_F(BoxStoreTest, AnUndecodableFrameCostsOnlyItsOwnKey)
{
    struct Case {
        const char* name;
        std::string frame; // checksum good, contents unreadable
        bool keyReadable;  // then "k" loses its earlier value too
    };
    // With a correct checksum the length can be relied on to step over the frame. In the bad
    // strings, C3 needs a continuation byte and 28 is none, and a length of 50 has 3 bytes behind
    // it. The integer is the double 2^63, one more than an int64 can hold.
    const std::vector<Case> cases = {
        {"unknown value type", rawFrame(stringKey("k") + "\x0c"), true},
        {"string not UTF-8", rawFrame(stringKey("k") + "\x04" + le32(2) + "\xC3\x28"), true},
        {"string past the frame", rawFrame(stringKey("k") + "\x04" + le32(50) + "abc"), true},
        {"huge list count", rawFrame(stringKey("k") + "\x0a" + le32(0xFFFFFFFF)), true},
        {"bytes after the value", rawFrame(stringKey("k") + std::string("\x00\x00", 2)), true},
        {"integer beyond int64", rawFrame(stringKey("k") + "\x01" + std::string("\x00\x00\x00\x00\x00\x00\xe0\x43", 8)), true},
        {"unknown key type", rawFrame(std::string("\x02\x00", 2) + "\x00"), false},
        {"key not UTF-8", rawFrame(std::string("\x01\x01\xFF", 3) + "\x00"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_unique<BoxStore>(dir.path());
        const std::string file = frameOf("a", BoxValue(1)) + frameOf("k", BoxValue("old")) + c.frame +
                                 frameOf("z", BoxValue("after"));
        writeFile(dataPath(), file);
        DebugLogCapture log;
        auto box = store->open("prefs", neverCompact);
        // The frames take 20 and 19 bytes, so the logged offset is 39, where the unreadable frame
        // starts.
        const std::size_t offset = frameOf("a", BoxValue(1)).size() + frameOf("k", BoxValue("old")).size();
        EXPECT_TRUE(log.contains("box 'prefs': dropped an unreadable entry at offset " + std::to_string(offset)));
        EXPECT_EQ(box->get("a"), BoxValue(1));
        EXPECT_EQ(box->get("z"), BoxValue("after"));
        // A readable key loses "old", because the newer frame overrides it even though its value
        // cannot be decoded. Without a readable key the frame cannot be tied to "k", and "old"
        // stays.
        EXPECT_EQ(box->get("k"), c.keyReadable ? std::nullopt : std::optional<BoxValue>(BoxValue("old")));
        // The file stays whole, and appending goes on after its end.
        EXPECT_EQ(readFile(dataPath()), file);
        box->put("k", "new");
        box->close();
        // The unreadable frame is still in the file and is met again here, but the later frame for
        // "k" overrides it.
        box = store->open("prefs", neverCompact);
        EXPECT_EQ(box->get("k"), BoxValue("new"));
        EXPECT_EQ(box->length(), 3u);
        box->close();
    }
}

TEST_F(BoxStoreTest, EveryIntegerRoundTripsExactly)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // Above 2^53 neighbouring doubles are 2 apart, so 9007199254740993 would change if it went
    // through one. kMin is -2^63, which a double holds exactly, while kMin + 1 and kMax do not
    // fit.
    const std::vector<std::int64_t> values = {0,
                                              -1,
                                              9007199254740992,  // 2^53: a double holds it
                                              9007199254740993,  // 2^53 + 1: a double does not
                                              -9007199254740993,
                                              444444444444444444,
                                              kMax - 1,
                                              kMax,
                                              kMin,
                                              kMin + 1};
    {
        auto box = store->open("prefs");
        for (std::int64_t v : values)
            box->put(std::to_string(v), v);
        box->put("list", values);
        box->put("nested", BoxValue::List{BoxValue(kMax), BoxValue(BoxValue::Map{{BoxValue("v"), BoxValue(kMin + 1)}})});
        box->close();
    }
    auto box = store->open("prefs");
    for (std::int64_t v : values) {
        const auto read = box->get(std::to_string(v));
        ASSERT_TRUE(read) << v;
        EXPECT_EQ(read->kind(), BoxValue::Kind::Integer) << v;
        EXPECT_EQ(read->asInteger(), v);
    }
    EXPECT_EQ(box->get("list"), BoxValue(values));
    EXPECT_EQ(box->get("nested"),
              BoxValue(BoxValue::List{BoxValue(kMax), BoxValue(BoxValue::Map{{BoxValue("v"), BoxValue(kMin + 1)}})}));
}

TEST_F(BoxStoreTest, IntegersThatADoubleHoldsKeepTheirBytes)
{
    // Boxes written before exact integers existed read as they did, and such integers are still
    // written as the double that holds them.
    const auto f64 = [](double d) {
        std::string s(8, '\0');
        std::memcpy(s.data(), &d, 8);
        return s;
    };
    const std::vector<std::pair<BoxValue, std::string>> cases = {
        {BoxValue(3), "\x01" + f64(3.0)},
        {BoxValue(std::int64_t{-9007199254740992}), "\x01" + f64(-9007199254740992.0)},
        {BoxValue(std::numeric_limits<std::int64_t>::min()), "\x01" + f64(-9223372036854775808.0)},
        {BoxValue(std::vector<std::int64_t>{-2, 9007199254740992}),
         std::string("\x06", 1) + le32(2) + f64(-2.0) + f64(9007199254740992.0)},
    };
    for (const auto& [value, bytes] : cases) {
        SCOPED_TRACE(value.describe());
        const std::string frame = rawFrame(stringKey("n") + bytes);
        // Both directions are pinned: the encoder must yield these bytes and the decoder must turn
        // them back into the same integer.
        EXPECT_EQ(frameOf("n", value), frame);
        EXPECT_EQ(decodeBoxFrame(frame).value, value);
    }
}

TEST_F(BoxStoreTest, OpeningIsSharedAndCaseInsensitive)
{
    auto first = store->open("Prefs");
    auto second = store->open("PREFS");
    EXPECT_EQ(first, second);
    EXPECT_TRUE(QFile::exists(dir.path() + "/prefs.lock"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/prefs.box"));
    EXPECT_EQ(first->length(), 0u);
    // The box was opened twice, yet one close ends it for both holders and removes the lock file.
    // After that, reading finds nothing while writing throws.
    first->close();
    EXPECT_FALSE(QFile::exists(dir.path() + "/prefs.lock"));
    EXPECT_FALSE(store->isOpen("prefs"));
    EXPECT_FALSE(first->get("x"));
    EXPECT_THROW(first->put("x", 1), BoxError);
}

TEST_F(BoxStoreTest, ABoxLockedByAnotherProcessIsNeitherOpenedNorDeleted)
{
    {
        auto box = store->open("prefs");
        box->put("editor_scheme", "crimson");
        box->close();
    }
    const std::string before = readFile(dataPath());
    // Closing the box removed the lock file, so the holder creates it again. The failed calls
    // below must leave that file alone, as it belongs to the other process.
    LockHolder other(store->lockFilePath("prefs"));
    ASSERT_TRUE(other.locked());

    EXPECT_THROW(store->open("prefs"), BoxLockedError);
    EXPECT_THROW(store->deleteFromDisk("prefs"), BoxLockedError);
    EXPECT_EQ(readFile(dataPath()), before);
    EXPECT_TRUE(QFile::exists(store->lockFilePath("prefs")));

    // Returns after the child has exited, so the lock is free when open is called.
    other.release();
    auto box = store->open("prefs");
    EXPECT_EQ(box->get("editor_scheme"), BoxValue("crimson"));
}

TEST_F(BoxStoreTest, DefaultRuleCompactsToTheLiveFramesInFileOrder)
{
    auto box = store->open("threads");
    box->put("kept", "early");
    // Writes 61 frames for "churn"; the last one is live, which leaves 60 dead.
    for (int i = 0; i <= 60; ++i)
        box->put("churn", i);
    // 60 dead entries are not yet enough; the 61st compacts.
    EXPECT_EQ(box->deletedEntries(), 60u);
    // Frames for "kept" and "churn" both take 24 bytes, so one size serves for the 62 frames: 62 *
    // 24 = 1488.
    EXPECT_EQ(readFile(dataPath("threads")).size(), 62 * frameOf("kept", BoxValue("early")).size());
    box->put("churn", 61);
    EXPECT_EQ(box->deletedEntries(), 0u);
    EXPECT_EQ(readFile(dataPath("threads")), frameOf("kept", BoxValue("early")) + frameOf("churn", BoxValue(61)));
    EXPECT_FALSE(QFile::exists(store->compactionFilePath("threads")));

    box->put("after", false);
    box->close();
    box = store->open("threads");
    EXPECT_EQ(box->get("kept"), BoxValue("early"));
    EXPECT_EQ(box->get("churn"), BoxValue(61));
    EXPECT_EQ(box->get("after"), BoxValue(false));
}

TEST_F(BoxStoreTest, NeverCompactKeepsEveryFrame)
{
    auto box = store->open("prefs", neverCompact);
    for (int i = 0; i < 100; ++i)
        box->put("ui_density", i % 2 ? "normal" : "compact");
    // The last i is 99, which is odd, so "normal" is live and the 99 frames before it are dead.
    EXPECT_EQ(box->deletedEntries(), 99u);
    box->close();
    const auto frameSize = [](const char* v) { return frameOf("ui_density", BoxValue(v)).size(); };
    // The frames take 31 and 32 bytes, which makes 50 * 31 + 50 * 32 = 3150.
    EXPECT_EQ(readFile(dataPath()).size(), 50 * frameSize("normal") + 50 * frameSize("compact"));
    box = store->open("prefs", neverCompact);
    EXPECT_EQ(box->get("ui_density"), BoxValue("normal"));
    // The count is worked out again from the file, not lost with the closed box.
    EXPECT_EQ(box->deletedEntries(), 99u);
}

TEST_F(BoxStoreTest, CompactionStopsAtAShortFile)
{
    auto box = store->open("prefs", neverCompact);
    box->put("a", "aaaa");
    box->put("b", "bbbb");
    const std::string full = readFile(dataPath());
    // Shortens the file behind the open box: its index still expects 40 bytes and 37 are left, so
    // the frame of "b" ends too early.
    QFile::resize(dataPath(), static_cast<qint64>(full.size() - 3));
    try {
        box->compact();
        FAIL() << "compaction succeeded";
    } catch (const BoxError& e) {
        EXPECT_STREQ(e.what(), "Could not compact box: Unexpected EOF.");
    }
    EXPECT_EQ(readFile(dataPath()), full.substr(0, full.size() - 3));
    EXPECT_FALSE(QFile::exists(store->compactionFilePath("prefs")));
}

TEST_F(BoxStoreTest, LeftoverCompactionFiles)
{
    const std::string frame = frameOf("k", BoxValue("v"));
    {
        SCOPED_TRACE("beside a data file: deleted");
        writeFile(dataPath(), frame);
        writeFile(store->compactionFilePath("prefs"), "half");
        DebugLogCapture log;
        auto box = store->open("prefs");
        // While the data file exists it is the one to keep, since a compaction file beside it may
        // be an unfinished copy.
        EXPECT_FALSE(QFile::exists(store->compactionFilePath("prefs")));
        EXPECT_FALSE(log.contains("Restoring compacted file."));
        EXPECT_EQ(box->get("k"), BoxValue("v"));
        box->close();
    }
    {
        SCOPED_TRACE("without a data file: restored");
        QFile::remove(dataPath());
        writeFile(store->compactionFilePath("prefs"), frame);
        DebugLogCapture log;
        auto box = store->open("prefs");
        EXPECT_TRUE(log.contains("Restoring compacted file."));
        EXPECT_EQ(box->get("k"), BoxValue("v"));
        EXPECT_FALSE(QFile::exists(store->compactionFilePath("prefs")));
    }
}

TEST_F(BoxStoreTest, AFailedAppendLeavesFileAndIndexAsTheyWere)
{
    auto box = store->open("prefs", neverCompact);
    box->put("window_maximized", true);
    const std::string before = readFile(dataPath());

    // Let the file grow by a few bytes only, so the next frame is cut short by the OS.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The signal is ignored first because its default action ends the process; ignored, it turns a
    // write past the limit into an ordinary error.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tight = saved;
    // The file has 28 bytes, so the limit is 33 and 5 bytes of the next frame still fit. That
    // leaves a partial frame which the box has to take back. Lowering the soft limit alone lets it
    // be raised again without privileges.
    tight.rlim_cur = before.size() + 5;
    ::setrlimit(RLIMIT_FSIZE, &tight);
    // One put replaces a live key and the next adds a new one, so neither kind of index change may
    // happen before the append has succeeded.
    EXPECT_THROW(box->put("window_maximized", std::string(100, 'x')), BoxError);
    EXPECT_THROW(box->put("recent_files", std::vector<std::string>{"/a/b.vel"}), BoxError);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(box->get("window_maximized"), BoxValue(true));
    EXPECT_FALSE(box->get("recent_files"));
    EXPECT_EQ(readFile(dataPath()), before);
    box->put("window_fullscreen", false);
    box->close();
    box = store->open("prefs");
    EXPECT_EQ(box->length(), 2u);
}

TEST_F(BoxStoreTest, InvalidWritesChangeNothing)
{
    auto box = store->open("prefs");
    // One byte more than the key's length byte can express.
    EXPECT_THROW(box->put(std::string(256, 'k'), 1), BoxError);
    EXPECT_THROW(box->put("k", "\xFF"), BoxError);
    // C0 80 is an overlong form of NUL, which UTF-8 forbids. One bad element rejects the whole
    // list.
    EXPECT_THROW(box->put("k", BoxValue(std::vector<std::string>{"ok", "\xC0\x80"})), BoxError);
    EXPECT_EQ(box->length(), 0u);
    EXPECT_EQ(readFile(dataPath()), "");
}

TEST_F(BoxStoreTest, ClearAndDeleteFromDisk)
{
    auto box = store->open("prefs");
    box->put("a", 1);
    box->put("b", 2);
    box->clear();
    EXPECT_EQ(box->length(), 0u);
    EXPECT_EQ(readFile(dataPath()), "");
    // The frame must start at offset 0; an append position left over from before the clear would
    // put a gap in front of it.
    box->put("c", 3);
    EXPECT_EQ(readFile(dataPath()), frameOf("c", BoxValue(3)));

    // The box is still open, so deleting has to close it and remove its lock file as well.
    store->deleteFromDisk("prefs");
    EXPECT_FALSE(store->isOpen("prefs"));
    EXPECT_FALSE(QFile::exists(dataPath()));
    EXPECT_FALSE(QFile::exists(store->lockFilePath("prefs")));

    // Now no box is open and the contents are no valid frames; neither may stop the deletion.
    writeFile(dataPath(), "junk");
    writeFile(store->compactionFilePath("prefs"), "junk");
    store->deleteFromDisk("prefs");
    EXPECT_FALSE(QFile::exists(dataPath()));
    EXPECT_FALSE(QFile::exists(store->compactionFilePath("prefs")));
}

} // namespace
} // namespace vel
