/*
 * Checks what the preferences store returns, writes and logs, against a "prefs" box in a temporary
 * folder. allReads() renders the reads as text under their box keys, and kDefaults and kSaved
 * state the expected text under the same names, kSaved for what saveEverything() wrote. Some tests
 * go round the store through box() to plant odd values or look at what was stored. The store and
 * the shared box store are process-wide, so a new run of the program is played by
 * resetForTesting(), then resetSharedBoxStore(), then init() on the same folder.
 */
#include "storage/recovery_store.h"

#include "core/debug_log.h"
#include "core/gzip.h"
#include "json/parse.h"
#include "json/write.h"
#include "scoped_env.h"
#include "storage/box_store.h"
#include "storage/lock_holder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace vel {
namespace {

// A file that cannot be opened reads as an empty string, so an expectation of "" holds for a
// missing file as well as for an empty one.
std::string readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// The overloads keep a missing value ("absent") apart from a stored empty string. A string literal
// would pick the bool overload, because pointer to bool is a standard conversion, so pass a
// std::string.
std::string show(const std::optional<std::string>& s) { return s ? *s : "absent"; }
std::string show(bool b) { return b ? "true" : "false"; }
std::string show(const std::vector<std::string>& list)
{
    std::string out = "[";
    for (const auto& s : list)
        out += (out.size() > 1 ? "," : "") + s;
    return out + "]";
}
std::string show(const std::optional<WindowBounds>& b)
{
    if (!b)
        return "absent";
    // Casting to int drops fractions: a width of 3.5 shows as 3. Bounds with fractions have to be
    // compared as WindowBounds.
    return std::to_string(int(b->left)) + "," + std::to_string(int(b->top)) + "," + std::to_string(int(b->width)) +
           "," + std::to_string(int(b->height));
}
std::string show(const std::optional<json::Value>& v) { return v ? json::write(*v) : "absent"; }
std::string show(const std::map<std::string, std::string>& m)
{
    std::string out = "{";
    for (const auto& [k, v] : m)
        out += (out.size() > 1 ? "," : "") + k + ":" + v;
    return out + "}";
}

// The name serves twice, as the key in the box and as the key into kDefaults and kSaved. A read
// without an entry in those maps makes at() throw.
struct Read {
    const char* name;
    std::function<std::string()> read;
};

// Every read, rendered as text, so that tables can state expectations compactly.
const std::vector<Read>& allReads()
{
    // The list is built once, but each lambda asks the store when it is called, so the same list
    // serves before and after a write or a restart.
    static const std::vector<Read> reads = {
        {"recent_files", [] { return show(RecoveryStore::getRecentFiles()); }},
        {"professional_layout", [] { return show(RecoveryStore::getProfessionalLayout()); }},
        {"seen_notice_hashes", [] { return show(RecoveryStore::getSeenNoticeHashes()); }},
        {"keymap_overrides", [] { return show(RecoveryStore::getKeymap()); }},
        {"canvas_dark_mode", [] { return show(RecoveryStore::getCanvasDarkMode()); }},
        {"editor_dark_mode", [] { return show(RecoveryStore::getEditorDarkMode()); }},
        {"ui_density", [] { return show(RecoveryStore::getUiDensity()); }},
        {"editor_accent", [] { return show(RecoveryStore::getEditorAccent()); }},
        {"editor_scheme", [] { return show(RecoveryStore::getEditorScheme()); }},
        {"canvas_scheme", [] { return show(RecoveryStore::getCanvasScheme()); }},
        {"window_bounds", [] { return show(RecoveryStore::getWindowBounds()); }},
        {"window_maximized", [] { return show(RecoveryStore::getWindowMaximized()); }},
        {"window_fullscreen", [] { return show(RecoveryStore::getWindowFullScreen()); }},
        {"actor_id", [] { return show(RecoveryStore::getActorId()); }},
        {"last_mode", [] { return RecoveryStore::getLastMode(); }},
    };
    return reads;
}

std::string readOf(std::string_view key)
{
    for (const auto& r : allReads())
        if (key == r.name)
            return r.read();
    return "no such read";
}

const std::map<std::string, std::string> kDefaults = {
    {"recent_files", "[]"},          {"professional_layout", "absent"}, {"seen_notice_hashes", "[]"},
    {"keymap_overrides", "{}"},      {"canvas_dark_mode", "true"},      {"editor_dark_mode", "true"},
    {"ui_density", "absent"},        {"editor_accent", "absent"},       {"editor_scheme", "absent"},
    {"canvas_scheme", "absent"},     {"window_bounds", "absent"},       {"window_maximized", "false"},
    {"window_fullscreen", "false"},  {"actor_id", "absent"},            {"last_mode", "/"},
};

void expectDefaults()
{
    for (const auto& r : allReads())
        EXPECT_EQ(r.read(), kDefaults.at(r.name)) << r.name;
}

// Every write, with a value different from the default.
void saveEverything()
{
    RecoveryStore::saveRecentFiles({"/maps/a.vel", "/maps/b.vel"});
    RecoveryStore::saveProfessionalLayout(json::parse(R"({"dock":{"left":[1,2.5,true,null],"name":"x"}})"));
    RecoveryStore::markNoticeHashSeen("h1");
    RecoveryStore::saveKeymap({{"undo", "cmd+7a"}});
    RecoveryStore::saveCanvasDarkMode(false);
    RecoveryStore::saveEditorDarkMode(false);
    RecoveryStore::saveUiDensity("normal");
    RecoveryStore::saveEditorAccent("teal");
    RecoveryStore::saveEditorScheme("slate");
    RecoveryStore::saveCanvasScheme("paper");
    RecoveryStore::saveWindowBounds({10, 20, 800, 600});
    RecoveryStore::saveWindowMaximized(true);
    RecoveryStore::saveWindowFullScreen(true);
    RecoveryStore::saveActorId("actor_abc_1");
}

// saveEverything() has no write for last_mode, so it is still the default here. The layout text
// also demands that the number 1 comes back as 1 and 2.5 as 2.5.
const std::map<std::string, std::string> kSaved = {
    {"recent_files", "[/maps/a.vel,/maps/b.vel]"},
    {"professional_layout", R"({"dock":{"left":[1,2.5,true,null],"name":"x"}})"},
    {"seen_notice_hashes", "[h1]"},
    {"keymap_overrides", "{undo:cmd+7a}"},
    {"canvas_dark_mode", "false"},
    {"editor_dark_mode", "false"},
    {"ui_density", "normal"},
    {"editor_accent", "teal"},
    {"editor_scheme", "slate"},
    {"canvas_scheme", "paper"},
    {"window_bounds", "10,20,800,600"},
    {"window_maximized", "true"},
    {"window_fullscreen", "true"},
    {"actor_id", "actor_abc_1"},
    {"last_mode", "/"},
};

class RecoveryStoreTest : public ::testing::Test {
protected:
    // Runs before dir is destroyed, so both resets happen while the folder still exists, and the
    // next test starts without this one's state.
    void TearDown() override
    {
        RecoveryStore::resetForTesting();
        resetSharedBoxStore();
    }

    QString dataPath() const { return dir.path() + "/prefs.box"; }
    std::shared_ptr<Box> box() const { return sharedBoxStore()->openedBox("prefs"); }

    QTemporaryDir dir;
};

TEST_F(RecoveryStoreTest, EveryPreferenceRoundTripsAcrossRuns)
{
    RecoveryStore::init(dir.path());
    expectDefaults();
    saveEverything();
    // Without both resets the second init() could be answered from memory, and the test would not
    // show that the values reached the disk.
    RecoveryStore::resetForTesting();
    resetSharedBoxStore();

    RecoveryStore::init(dir.path());
    for (const auto& r : allReads())
        EXPECT_EQ(r.read(), kSaved.at(r.name)) << r.name;

    RecoveryStore::clearAllPreferences();
    expectDefaults();
    EXPECT_EQ(readFile(dataPath()), "");
}

TEST_F(RecoveryStoreTest, StoredValuesOfTheWrongShapeReadAsDefaults)
{
    RecoveryStore::init(dir.path());
    struct Case {
        const char* key;
        BoxValue stored;
        std::string expected;
    };
    // Planted straight into the box, past the typed save functions. The row with a real false and
    // the list holding "/a.vel" and 2 show that good values still count: the list reads as
    // [/a.vel]. A layout map with a key that is no string, even one level down, is given up whole.
    const std::vector<Case> cases = {
        {"canvas_dark_mode", BoxValue("true"), "true"},
        {"canvas_dark_mode", BoxValue(false), "false"},
        {"editor_dark_mode", BoxValue(0), "true"},
        {"window_maximized", BoxValue("yes"), "false"},
        {"window_fullscreen", BoxValue(1), "false"},
        {"ui_density", BoxValue(3), "absent"},
        {"editor_scheme", BoxValue(std::vector<std::string>{"slate"}), "absent"},
        {"actor_id", BoxValue(""), "absent"},
        {"actor_id", BoxValue(7), "absent"},
        {"recent_files", BoxValue("/maps/a.vel"), "[]"},
        {"recent_files", BoxValue(BoxValue::List{BoxValue("/a.vel"), BoxValue(2)}), "[/a.vel]"},
        {"seen_notice_hashes", BoxValue(BoxValue::Map{}), "[]"},
        {"professional_layout", BoxValue(BoxValue::List{}), "absent"},
        {"professional_layout", BoxValue(BoxValue::Map{{BoxValue(1), BoxValue("x")}}), "absent"},
        {"professional_layout", BoxValue(BoxValue::Map{{BoxValue("a"), BoxValue(BoxValue::Map{{BoxValue(2), BoxValue()}})}}),
         "absent"},
        {"keymap_overrides", BoxValue("undo"), "{}"},
        {"window_bounds", BoxValue(std::vector<double>{1, 2, 3, 4}), "absent"},
        {"last_mode", BoxValue("/standard"), "/"},
        {"last_mode", BoxValue(""), "/"},
    };
    for (const auto& c : cases) {
        box()->put(c.key, c.stored);
        // The capture starts after the put, so it holds what the read logs; these fallbacks must
        // be silent, unlike those for window bounds and keymap entries. Removing the key
        // afterwards keeps one case from leaking into the next.
        DebugLogCapture log;
        EXPECT_EQ(readOf(c.key), c.expected) << c.key << " = " << c.stored.describe();
        EXPECT_TRUE(log.lines().empty()) << c.key;
        box()->remove(c.key);
    }
}

TEST_F(RecoveryStoreTest, BadWindowBoundsAreLoggedAndDropped)
{
    RecoveryStore::init(dir.path());
    struct Case {
        BoxValue::Map bounds;
        std::string line;
    };
    auto entry = [](const char* k, BoxValue v) { return BoxEntry{BoxValue(k), std::move(v)}; };
    // The first two rows fail on form and name the field; the others hold four numbers, but one of
    // them is out of reach for a window: width 0, height 1000000, left -2000000.
    const std::vector<Case> cases = {
        {{entry("left", 1.0), entry("top", 2.0), entry("width", 3.0)},
         "recovery: bad window bounds payload, dropping (missing height)"},
        {{entry("left", 1.0), entry("top", "2"), entry("width", 3.0), entry("height", 4.0)},
         "recovery: bad window bounds payload, dropping (top is not a number: 2)"},
        // The window refuses these, and start-up with it.
        {{entry("left", 1.0), entry("top", 2.0), entry("width", 0.0), entry("height", 4.0)},
         "recovery: bad window bounds payload, dropping (no window can take them)"},
        {{entry("left", 1.0), entry("top", 2.0), entry("width", 3.0), entry("height", 1e6)},
         "recovery: bad window bounds payload, dropping (no window can take them)"},
        {{entry("left", -2e6), entry("top", 2.0), entry("width", 3.0), entry("height", 4.0)},
         "recovery: bad window bounds payload, dropping (no window can take them)"},
    };
    for (const auto& c : cases) {
        box()->put("window_bounds", BoxValue(c.bounds));
        DebugLogCapture log;
        EXPECT_FALSE(RecoveryStore::getWindowBounds());
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
    // Integers are numbers too.
    box()->put("window_bounds", BoxValue(BoxValue::Map{entry("left", 1), entry("top", 2), entry("width", 3.5),
                                                       entry("height", 4)}));
    EXPECT_EQ(RecoveryStore::getWindowBounds(), (WindowBounds{1, 2, 3.5, 4}));
}

TEST_F(RecoveryStoreTest, JunkKeymapEntriesAreSkippedWithALogLine)
{
    RecoveryStore::init(dir.path());
    box()->put("keymap_overrides", BoxValue(BoxValue::Map{{BoxValue("undo"), BoxValue("cmd+7a")},
                                                          {BoxValue("redo"), BoxValue(42)},
                                                          {BoxValue(3), BoxValue("shift+61")}}));
    DebugLogCapture log;
    EXPECT_EQ(RecoveryStore::getKeymap(), (std::map<std::string, std::string>{{"undo", "cmd+7a"}}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"recovery: skipping junk keymap entry redo -> 42",
                                                     "recovery: skipping junk keymap entry 3 -> shift+61"}));
}

TEST_F(RecoveryStoreTest, WritesThatDeleteOrSkip)
{
    RecoveryStore::init(dir.path());
    RecoveryStore::saveKeymap({{"undo", "cmd+7a"}});
    // Saving an empty map removes the key rather than storing an empty map, so the box goes back
    // to holding no entry.
    RecoveryStore::saveKeymap({});
    EXPECT_FALSE(box()->containsKey("keymap_overrides"));
    EXPECT_TRUE(RecoveryStore::getKeymap().empty());

    RecoveryStore::saveCanvasScheme("paper");
    RecoveryStore::saveCanvasScheme(std::nullopt);
    EXPECT_FALSE(box()->containsKey("canvas_scheme"));

    RecoveryStore::markNoticeHashSeen("n1");
    // An unchanged file size shows that marking a known hash writes nothing; reading the list back
    // would not reveal a needless rewrite of the same list.
    const auto size = readFile(dataPath()).size();
    RecoveryStore::markNoticeHashSeen("n1");
    EXPECT_EQ(readFile(dataPath()).size(), size);
    RecoveryStore::markNoticeHashSeen("n2");
    EXPECT_EQ(RecoveryStore::getSeenNoticeHashes(), (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(box()->get("seen_notice_hashes")->kind(), BoxValue::Kind::StringList);
}

TEST_F(RecoveryStoreTest, RemovingABookmark)
{
    RecoveryStore::init(dir.path());
    RecoveryStore::removeBookmark("/a.vel"); // nothing stored: nothing written
    EXPECT_FALSE(box()->containsKey("file_bookmarks"));

    box()->put("file_bookmarks", BoxValue(BoxValue::Map{{BoxValue("/a.vel"), BoxValue("bm-a")},
                                                        {BoxValue("/b.vel"), BoxValue("bm-b")}}));
    RecoveryStore::removeBookmark("/a.vel");
    EXPECT_EQ(box()->get("file_bookmarks"), BoxValue(BoxValue::Map{{BoxValue("/b.vel"), BoxValue("bm-b")}}));

    // The entry to remove is there, but its value is a number and not a string, so the map must
    // stay exactly as it was.
    const BoxValue junk(BoxValue::Map{{BoxValue("/b.vel"), BoxValue(1)}});
    box()->put("file_bookmarks", junk);
    RecoveryStore::removeBookmark("/b.vel");
    EXPECT_EQ(box()->get("file_bookmarks"), junk);
    box()->put("file_bookmarks", "not a map");
    EXPECT_NO_THROW(RecoveryStore::removeBookmark("/b.vel"));
}

TEST_F(RecoveryStoreTest, AnUnreadableEntryCostsOnlyItsOwnPreference)
{
    RecoveryStore::init(dir.path());
    saveEverything();
    RecoveryStore::resetForTesting();
    resetSharedBoxStore();

    // A later frame for "canvas_scheme" with a good checksum and a value type this program does not know.
    const std::string key = "canvas_scheme";
    // The body is 16 bytes: one leading byte, the key length 13, the 13 characters of the key and
    // the value type 0x0c with no value after it.
    std::string body = std::string("\x01", 1) + static_cast<char>(key.size()) + key + "\x0c";
    std::string frame(4, '\0');
    // The length counts the entire frame: 4 bytes for itself, 16 of body and 4 of checksum make
    // 24. It fits in the first byte, and the other three stay zero.
    frame[0] = static_cast<char>(body.size() + 8);
    frame += body;
    // Taken over the length and the body, before its own four bytes are added, low byte first:
    // 0x11223344 would go out as 44 33 22 11.
    const std::uint32_t crc = crc32(frame);
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    QFile f(dataPath());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(frame.data(), static_cast<qint64>(frame.size()));
    f.close();
    const std::string before = readFile(dataPath());

    DebugLogCapture log;
    RecoveryStore::init(dir.path());
    EXPECT_TRUE(RecoveryStore::isOpen());
    EXPECT_TRUE(log.contains("box 'prefs': dropped an unreadable entry"));
    // canvas_scheme reads as the default and not as the earlier "paper": the later entry replaces
    // the old value even though it cannot be read. The other preferences keep theirs.
    for (const auto& r : allReads())
        EXPECT_EQ(r.read(), r.name == key ? kDefaults.at(r.name) : kSaved.at(r.name)) << r.name;
    EXPECT_EQ(readFile(dataPath()), before);
    RecoveryStore::saveCanvasScheme("ink");
    EXPECT_EQ(RecoveryStore::getCanvasScheme(), "ink");
}

TEST_F(RecoveryStoreTest, ASecondInstanceLeavesTheFirstInstancesPreferencesAlone)
{
    RecoveryStore::init(dir.path());
    saveEverything();
    RecoveryStore::resetForTesting();
    resetSharedBoxStore();
    const std::string before = readFile(dataPath());

    // Holds the lock file as another running instance would, so it has to be taken after the
    // resets above have let go of the box.
    LockHolder firstInstance(dir.path() + "/prefs.lock");
    ASSERT_TRUE(firstInstance.locked());
    DebugLogCapture log;
    EXPECT_THROW(RecoveryStore::init(dir.path()), BoxLockedError);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("recovery: preferences are in use by another instance"));
    EXPECT_FALSE(RecoveryStore::isOpen());

    // Closed for this run: defaults, and writes go nowhere.
    expectDefaults();
    // These calls must do nothing after the failed init(): the file is compared with its content
    // from before the lock was taken.
    saveEverything();
    RecoveryStore::clearAllPreferences();
    EXPECT_EQ(readFile(dataPath()), before);

    firstInstance.release();
    RecoveryStore::init(dir.path());
    for (const auto& r : allReads())
        EXPECT_EQ(r.read(), kSaved.at(r.name)) << r.name;
}

TEST_F(RecoveryStoreTest, WithoutAFolderEveryReadIsADefault)
{
    // An ordinary file stands where a folder is needed, so nothing can be created below it,
    // whatever the rights of the user running the test.
    const QString blocker = dir.path() + "/file";
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_THROW(RecoveryStore::init(blocker + "/boxes"), BoxError);
    EXPECT_FALSE(RecoveryStore::isOpen());
    expectDefaults();
    EXPECT_NO_THROW(saveEverything());
    expectDefaults();
}

TEST_F(RecoveryStoreTest, DefaultFolderIsTheUsersDocumentsFolderMadeWhenMissing)
{
    // Both variables have to be set before init() works out the folder. On Linux, Qt takes the
    // documents folder from user-dirs.dirs in the config folder if there is one, so without the
    // second variable the developer's own setting could lead out of the temporary folder.
    const testing_support::ScopedEnv home("HOME", QFile::encodeName(dir.path()));
    const testing_support::ScopedEnv configHome("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
    RecoveryStore::init();
    RecoveryStore::saveEditorAccent("teal");
    EXPECT_TRUE(QFile::exists(dir.path() + "/Documents/prefs.box"));
}

} // namespace
} // namespace vel
