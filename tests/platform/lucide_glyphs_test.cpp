/*
 * Compares the built-in table of icon names and code points with the index of the fetched package,
 * and with the bundled font itself. The index and font tests skip when their files are absent,
 * while the lookup test needs only the table. Names go in through lucideCodePoint(), which yields
 * a code point or nothing, and lucideGlyph() gives the same result as a string.
 */
#include "json/parse.h"
#include "platform/lucide_glyphs.h"

#include <QFile>
#include <QRawFont>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace vel;

namespace {

const char* const kIndexPath = VEL_SOURCE_DIR "/third_party/npm/node_modules/lucide-static/font/info.json";

// The pinned package's own index: name -> code point.
std::map<std::string, char32_t> readIndex()
{
    std::ifstream in(kIndexPath);
    std::stringstream text;
    text << in.rdbuf();
    std::map<std::string, char32_t> index;
    const json::Value root = json::parse(text.str());
    for (const auto& member : root.members()) {
        std::string code = member.value["encodedCode"].asString();
        // The code is a hexadecimal number behind a backslash, which is stepped over before
        // parsing: a text such as \e06c becomes 0xE06C.
        index[member.key.str()] = static_cast<char32_t>(std::stoul(code.substr(code.find_first_not_of('\\')), nullptr, 16));
    }
    return index;
}

// The glyphs the kit draws by role.
const char* const kKitGlyphs[] = {
    "check",  "chevron-down", "chevron-right", "chevron-up", "circle-alert", "copy",
    "info",   "minus",        "pipette",       "plus",       "rotate-ccw",   "search",
    "x",      "chevrons-up-down", "circle-check", "clipboard-paste",
};

} // namespace

TEST(LucideGlyphs, TableIsThePinnedIndex)
{
    if (!QFile::exists(QString::fromUtf8(kIndexPath)))
        GTEST_SKIP() << "lucide-static is not fetched (run scripts/setup)";
    const auto index = readIndex();
    const auto table = lucideGlyphTable();
    // Equal sizes together with the loop below, which finds each table entry in the index, catch a
    // missing entry as well as a changed one.
    ASSERT_EQ(table.size(), index.size()) << "rerun scripts/update_lucide_glyphs";
    for (const auto& entry : table) {
        const auto it = index.find(std::string(entry.name));
        ASSERT_NE(it, index.end()) << entry.name;
        EXPECT_EQ(it->second, entry.codePoint) << entry.name;
        // Also asks through the lookup, so an entry that is present but cannot be found by the
        // search fails here.
        EXPECT_EQ(lucideCodePoint(entry.name), entry.codePoint) << entry.name;
    }
}

TEST(LucideGlyphs, KitGlyphsAreInTheBundledFont)
{
    QFile file(QStringLiteral(":/fonts/lucide.ttf"));
    if (!file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "the icon font is not built in (run scripts/setup)";
    const QRawFont font(file.readAll(), 20);
    ASSERT_TRUE(font.isValid());
    for (const char* name : kKitGlyphs) {
        SCOPED_TRACE(name);
        const auto code = lucideCodePoint(name);
        ASSERT_TRUE(code.has_value());
        // A name can be in the table while the font lacks the glyph, so the font is asked
        // directly.
        EXPECT_TRUE(font.supportsCharacter(static_cast<uint>(*code)));
        EXPECT_EQ(lucideGlyph(name), QString::fromUcs4(&*code, 1));
    }
    // Code points of another build of the font name other glyphs in this one.
    EXPECT_NE(lucideCodePoint("check"), char32_t(0xE06C));
    EXPECT_NE(lucideCodePoint("x"), char32_t(0xE1B2));
}

TEST(LucideGlyphs, UnknownNamesHaveNoGlyph)
{
    // Matching is exact: case and a trailing space count, and the empty name finds nothing.
    for (const char* name : {"", "Check", "check ", "zzz-not-an-icon"}) {
        EXPECT_FALSE(lucideCodePoint(name).has_value()) << '"' << name << '"';
        EXPECT_TRUE(lucideGlyph(name).isEmpty());
    }
    // First and last entries are found (the search is over the whole table).
    const auto table = lucideGlyphTable();
    // front() and back() may not be called on an empty table.
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(lucideCodePoint(table.front().name), table.front().codePoint);
    EXPECT_EQ(lucideCodePoint(table.back().name), table.back().codePoint);
}
