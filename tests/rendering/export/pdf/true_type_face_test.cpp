/*
 * Builds tiny TrueType files in memory, reads them with TrueTypeFace and checks which ones it
 * refuses and what its subsets contain. FontBuilder turns a list of glyph records into tables and
 * then into a file, and a test damages or varies one part of it before the build. Subsets are read
 * back by the same reader and compared with the source glyph by glyph, relying on glyph numbers
 * staying the same. The last test repeats this with a real face and compares outlines through Qt;
 * it is skipped when that face is not installed.
 */
#include "rendering/export/pdf/true_type_face.h"

#include "rendering/text/web_font_loader.h"

#include <QByteArray>
#include <QPainterPath>
#include <QRawFont>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vel {
namespace {

// A small TrueType file made table by table, so that each damage the reader must refuse is one edit.
struct FontBuilder {
    // Raw 'glyf' records; the position in the list is the glyph number that composites refer to.
    std::vector<std::string> glyphs;
    // Long offsets are 32-bit byte offsets; short ones are 16-bit and hold half the byte offset.
    bool longLoca = true;
    // A value of "-" removes the table instead of replacing it.
    std::map<std::string, std::string> extra; // more tables, or replacements
    // When not empty, written in place of the computed offsets without any check, so a test can
    // put them out of order or past the end.
    std::vector<std::uint32_t> locaOverride;
    // How many glyphs have an advance of their own; -1 means one for each glyph.
    int metricsCount = -1;

    // TrueType stores numbers with the high byte first, whatever the machine, so they are put
    // together byte by byte.
    static void put16(std::string& s, unsigned v)
    {
        s += static_cast<char>(v >> 8 & 0xFF);
        s += static_cast<char>(v & 0xFF);
    }
    static void put32(std::string& s, std::uint32_t v)
    {
        put16(s, v >> 16);
        put16(s, v & 0xFFFF);
    }
    // A simple glyph: one contour, its bounding box and some opaque outline bytes.
    static std::string simple(char fill)
    {
        std::string g;
        put16(g, 1);
        for (int i = 0; i < 4; ++i)
            put16(g, 10);
        g += std::string(6, fill);
        return g;
    }
    // A composite of the components, each placed with byte offsets.
    static std::string composite(const std::vector<unsigned>& components)
    {
        std::string g;
        put16(g, 0xFFFF);
        for (int i = 0; i < 4; ++i)
            put16(g, 0);
        for (std::size_t i = 0; i < components.size(); ++i) {
            put16(g, i + 1 < components.size() ? 0x0020 : 0);
            put16(g, components[i]);
            g += std::string(2, '\0');
        }
        return g;
    }

    // Table contents before they are laid out in a file. For the font of nested() the padded
    // records are 16, 16, 16, 24, 16 and 16 bytes long, so the offsets become 0, 16, 32, 48, 72,
    // 88 and 104.
    std::map<std::string, std::string> tables() const
    {
        std::map<std::string, std::string> t;
        std::string glyf;
        std::string loca;
        std::vector<std::uint32_t> offsets;
        for (const std::string& g : glyphs) {
            offsets.push_back(static_cast<std::uint32_t>(glyf.size()));
            glyf += g;
            // Padding to four bytes keeps each offset even, which the short form needs because it
            // stores half of it.
            glyf.resize((glyf.size() + 3) & ~std::size_t{3}, '\0');
        }
        // One offset more than there are glyphs: a glyph's length is the next offset minus its
        // own, so the last glyph needs an end mark.
        offsets.push_back(static_cast<std::uint32_t>(glyf.size()));
        for (std::uint32_t o : locaOverride.empty() ? offsets : locaOverride) {
            if (longLoca)
                put32(loca, o);
            else
                put16(loca, o / 2);
        }
        std::string head(54, '\0');
        head[18] = 0x08; // 2048 units per em
        // Low byte of the field that tells a reader which form 'loca' has; it must agree with the
        // loop above.
        head[51] = longLoca ? 1 : 0;
        std::string maxp;
        // The glyph count follows the four version bytes, and the zeros fill the table up to its
        // 32 bytes.
        put32(maxp, 0x00010000);
        put16(maxp, static_cast<unsigned>(glyphs.size()));
        maxp += std::string(26, '\0');
        const unsigned metrics = metricsCount < 0 ? static_cast<unsigned>(glyphs.size()) : static_cast<unsigned>(metricsCount);
        // The number of full metrics is the last field of 'hhea', after 34 bytes that stay zero
        // here.
        std::string hhea(34, '\0');
        put16(hhea, metrics);
        std::string hmtx;
        // The first glyphs get an advance and a side bearing, the rest a bearing alone, and they
        // share the last advance. With six glyphs and a count of 4 that makes 4 × 4 + 2 × 2 = 20
        // bytes.
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            if (i < metrics)
                put16(hmtx, 1000);
            put16(hmtx, 7);
        }
        t = {{"glyf", glyf}, {"loca", loca}, {"head", head}, {"maxp", maxp}, {"hhea", hhea}, {"hmtx", hmtx}, {"prep", "PREP"}};
        // Applied last, so a replacement or removal wins over the table built above.
        for (const auto& [tag, bytes] : extra) {
            if (bytes == "-")
                t.erase(tag);
            else
                t[tag] = bytes;
        }
        return t;
    }

    // Lays the tables out behind a directory. The version is the file's first four bytes, which
    // the tests change to imitate other font kinds. A non-zero badOffsetFor is added to the
    // recorded offset of 'glyf' while its data stays where it was.
    std::string build(std::uint32_t version = 0x00010000, std::uint32_t badOffsetFor = 0) const
    {
        const auto t = tables();
        std::string file;
        put32(file, version);
        put16(file, static_cast<unsigned>(t.size()));
        put16(file, 0);
        put16(file, 0);
        put16(file, 0);
        // The data starts after the 12-byte header and one 16-byte record per table: with seven
        // tables, at byte 124.
        std::size_t offset = 12 + 16 * t.size();
        std::string body;
        // The map yields its tags in ascending order, the order a TrueType directory has to keep.
        for (const auto& [tag, bytes] : t) {
            std::string padded = tag;
            padded.resize(4, ' ');
            file += padded;
            // The checksum field stays zero; the fonts built here read all the same.
            put32(file, 0);
            const bool bad = badOffsetFor != 0 && padded == "glyf";
            put32(file, static_cast<std::uint32_t>(bad ? offset + badOffsetFor : offset));
            // The length is the one before padding, and the padding below merely moves the start
            // of the next table.
            put32(file, static_cast<std::uint32_t>(bytes.size()));
            body += bytes;
            body.resize((body.size() + 3) & ~std::size_t{3}, '\0');
            offset = 12 + 16 * t.size() + body.size();
        }
        return file + body;
    }
};

// Glyph 0 .notdef, 1 and 2 simple, 3 = 1 + 4, 4 = 2 (a composite of one), 5 simple and unused.
FontBuilder nested()
{
    // Glyph 3 reaches glyph 2 only by way of glyph 4, so a closure that stopped after one level
    // would lose it.
    FontBuilder b;
    b.glyphs = {FontBuilder::simple('n'), FontBuilder::simple('a'), FontBuilder::simple('b'), FontBuilder::composite({1, 4}),
                FontBuilder::composite({2}), FontBuilder::simple('z')};
    return b;
}

// The first argument is the number of glyphs in the face, not the number of ids; the ids must lie
// below it.
GlyphSet setOf(std::size_t size, std::initializer_list<int> ids)
{
    GlyphSet s(size);
    for (int id : ids)
        s.insert(static_cast<std::size_t>(id));
    return s;
}

// Sums the file as big-endian 32-bit words, letting the sum wrap around. A last word that is cut
// short counts as if filled up with zeros.
std::uint32_t fileChecksum(const std::string& file)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < file.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t j = 0; j < 4; ++j)
            word = word << 8 | (i + j < file.size() ? static_cast<unsigned char>(file[i + j]) : 0u);
        sum += word;
    }
    return sum;
}

TEST(TrueTypeFaceTest, DamagedFilesFailTheFaceWithTheReason)
{
    // A chain of n glyphs puts glyph 0 at depth n - 1. With a limit of 16, 17 glyphs are still
    // allowed and 18 are one too many.
    const auto chain = [](int length) {
        // Glyph i names glyph i + 1; the last is simple: the first is nested length - 1 deep.
        FontBuilder b;
        for (int i = 0; i + 1 < length; ++i)
            b.glyphs.push_back(FontBuilder::composite({static_cast<unsigned>(i + 1)}));
        b.glyphs.push_back(FontBuilder::simple('s'));
        return b;
    };
    const auto edited = [](const std::function<void(FontBuilder&)>& edit) {
        FontBuilder b = nested();
        edit(b);
        return b.build();
    };
    // Two components take 10 + 12 = 22 bytes. Without the last two, the second component still has
    // its flags and number but not its offsets.
    std::string truncatedComposite = FontBuilder::composite({1, 2});
    truncatedComposite.resize(truncatedComposite.size() - 2);
    // Each row breaks one thing, and its reason is a fragment of the expected message. Some of the
    // sizes: 40 bytes cut a directory that needs 124; six glyphs need 7 × 4 = 28 bytes of long
    // 'loca' and 24 of 'hmtx', where 8 are given; a glyph of 6 bytes is padded to 8, still below
    // the 10 of a header; component 6 is one past the last glyph, 5.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"a few bytes", std::string("\x00\x01\x00\x00\x00", 5), "not a font file"},
        {"CFF outlines", nested().build(0x4F54544F), "OTTO"},
        {"a collection", nested().build(0x74746366), "collection"},
        {"a directory longer than the file", nested().build().substr(0, 40), "table directory outside the file"},
        {"a table past the end", nested().build(0x00010000, 1u << 20), "'glyf' outside the file"},
        {"no glyf", edited([](FontBuilder& b) { b.extra["glyf"] = "-"; }), "no 'glyf' table"},
        {"a short head", edited([](FontBuilder& b) { b.extra["head"] = std::string(20, '\0'); }), "'head' table too short"},
        {"loca out of order", edited([](FontBuilder& b) { b.locaOverride = {0, 20, 12, 40, 60, 72, 92}; }), "out of order"},
        {"loca past glyf", edited([](FontBuilder& b) { b.locaOverride = {0, 20, 40, 60, 80, 92, 4000}; }), "outside 'glyf'"},
        {"loca shorter than the glyphs", edited([](FontBuilder& b) { b.extra["loca"] = std::string(8, '\0'); }), "'loca' does not cover"},
        {"hmtx shorter than the glyphs", edited([](FontBuilder& b) { b.extra["hmtx"] = std::string(8, '\0'); }), "'hmtx' does not cover"},
        {"a glyph shorter than its header", edited([](FontBuilder& b) { b.glyphs[5] = std::string(6, 'x'); }), "shorter than its header"},
        {"a component past the last glyph",
         edited([](FontBuilder& b) { b.glyphs[3] = FontBuilder::composite({1, 6}); }), "past the last"},
        {"a composite cut short", edited([&](FontBuilder& b) { b.glyphs[3] = truncatedComposite; }), "truncated"},
        {"a glyph that contains itself", edited([](FontBuilder& b) { b.glyphs[4] = FontBuilder::composite({4}); }), "contains itself"},
        {"a cycle of two", edited([](FontBuilder& b) { b.glyphs[2] = FontBuilder::composite({3}); }), "contains itself"},
        {"nesting one too deep", chain(TrueTypeFace::kMaxCompositeDepth + 2).build(), "nested deeper than 16"},
    };
    for (const auto& c : cases) {
        // Damage has to surface as a TrueTypeError; an exception of an unrelated type is not
        // caught here and fails the test.
        try {
            TrueTypeFace::read(c.bytes);
            ADD_FAILURE() << c.name << ": read";
        } catch (const TrueTypeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // The deepest nesting allowed reads and its subset keeps the whole chain.
    const std::string deepest = chain(TrueTypeFace::kMaxCompositeDepth + 1).build();
    const TrueTypeFace face = TrueTypeFace::read(deepest);
    EXPECT_EQ(face.closure(setOf(17, {0})).ids().size(), 17u);
}

TEST(TrueTypeFaceTest, SubsetKeepsTheUsedGlyphsTheirComponentsAndNotdef)
{
    // Both offset forms go through the same checks, since the subset has to rewrite 'loca' in the
    // form that 'head' names.
    for (const bool longLoca : {true, false}) {
        FontBuilder b = nested();
        b.longLoca = longLoca;
        b.metricsCount = 4; // the last two glyphs share the last advance
        const std::string bytes = b.build();
        const TrueTypeFace face = TrueTypeFace::read(bytes);
        // Glyph 3 brings 1 and 4, and 4 brings 2; glyph 0 is kept even when nothing is used.
        const struct {
            std::initializer_list<int> used;
            std::initializer_list<int> kept;
        } cases[] = {
            {{3}, {0, 1, 2, 3, 4}},
            {{4}, {0, 2, 4}},
            {{5, 1}, {0, 1, 5}},
            {{}, {0}},
        };
        for (const auto& c : cases) {
            const GlyphSet used = setOf(6, c.used);
            const std::string file = face.subset(used);
            const TrueTypeFace again = TrueTypeFace::read(file);
            EXPECT_EQ(outlinedGlyphs(again), setOf(6, c.kept)) << longLoca;
            EXPECT_EQ(face.closure(used), setOf(6, c.kept)) << longLoca;
            // A kept glyph has the same bytes under the same number, and a dropped one is empty.
            // Components and text refer to glyphs by number, so renumbering would break both.
            for (int g = 0; g < 6; ++g) {
                const bool kept = setOf(6, c.kept).contains(static_cast<std::size_t>(g));
                EXPECT_EQ(again.glyph(g), kept ? face.glyph(g) : std::string_view()) << longLoca << " glyph " << g;
            }
            EXPECT_EQ(again.table("head")[51], longLoca ? 1 : 0) << "loca keeps head's form";
            // Still seven offsets for six glyphs, 28 bytes long or 14 short, because dropped
            // glyphs keep their entry.
            EXPECT_EQ(again.table("loca").size(), (longLoca ? 4u : 2u) * 7);
            EXPECT_EQ(again.table("prep"), "PREP");
            EXPECT_TRUE(again.table("hmtx").size() == face.table("hmtx").size());
            // The adjustment in 'head' has to make the sum over a finished TrueType file come out
            // at this constant.
            EXPECT_EQ(fileChecksum(file), 0xB1B0AFBAu);
        }
    }
}

// With glyph 0 blank and nothing else used, no outline bytes remain and 'glyf' has length zero.
// The reader has to accept that, and outlinedGlyphs still reports glyph 0.
TEST(TrueTypeFaceTest, ASubsetOfOnlyBlankGlyphsReadsAgain)
{
    FontBuilder b = nested();
    b.glyphs[0].clear();
    const std::string bytes = b.build();
    const std::string file = TrueTypeFace::read(bytes).subset(setOf(6, {}));
    const TrueTypeFace again = TrueTypeFace::read(file);
    EXPECT_TRUE(again.table("glyf").empty());
    EXPECT_EQ(outlinedGlyphs(again), setOf(6, {0}));
}

// PDF marks a subset font by putting six capitals and a plus before its name. The tag has to be
// repeatable for the same face and glyphs, and to differ here when either changes, so that two
// subsets are not taken for one font.
TEST(TrueTypeFaceTest, SubsetTagIsSixCapitalsAndAPlusThatFollowTheGlyphs)
{
    const GlyphSet a = setOf(10, {0, 3});
    const GlyphSet b = setOf(10, {0, 4});
    const std::string tag = subsetTag("Inter-Regular", a);
    ASSERT_EQ(tag.size(), 7u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(tag[i] >= 'A' && tag[i] <= 'Z') << tag;
    EXPECT_EQ(tag[6], '+');
    EXPECT_EQ(subsetTag("Inter-Regular", a), tag);
    EXPECT_NE(subsetTag("Inter-Regular", b), tag);
    EXPECT_NE(subsetTag("Inter-Bold", a), tag);
}

// A real face: the subset draws the used glyphs exactly as the whole file does, and is far smaller.
TEST(TrueTypeFaceTest, ABundledFaceSubsetsToItsGlyphsOutlinesAndAll)
{
    const std::optional<QByteArray> inter = WebFontLoader::instance().bundledFontBytes("Inter", 400, false);
    if (!inter)
        GTEST_SKIP() << "the font packages are not installed";
    const std::string_view whole(inter->constData(), static_cast<std::size_t>(inter->size()));
    const TrueTypeFace face = TrueTypeFace::read(whole);
    const QRawFont raw(*inter, 100);
    const QString text = QStringLiteral("Łódź Ærø ǅ");
    GlyphSet used(static_cast<std::size_t>(face.glyphCount()));
    const QList<quint32> ids = raw.glyphIndexesForString(text);
    for (quint32 id : ids)
        used.insert(id);
    const GlyphSet kept = face.closure(used);
    bool anyComponent = false;
    for (std::uint16_t id : kept.ids())
        anyComponent = anyComponent || !used.contains(id);
    EXPECT_TRUE(anyComponent) << "accented letters of this face are composites";

    const std::string file = face.subset(used);
    EXPECT_LT(file.size(), whole.size() / 4);
    // The glyphs expected to have outlines: blank ones such as the space are kept but have no
    // bytes, while glyph 0 is counted in any case.
    GlyphSet outlined(kept.size());
    outlined.insert(0);
    for (std::uint16_t id : kept.ids())
        if (!face.glyph(id).empty())
            outlined.insert(id);
    EXPECT_EQ(outlinedGlyphs(TrueTypeFace::read(file)), outlined);
    const QRawFont small(QByteArray(file.data(), static_cast<qsizetype>(file.size())), 100);
    ASSERT_TRUE(small.isValid());
    // The ids were looked up in the whole face and are used unchanged in the subset. Both faces
    // are loaded at size 100, so the polygons can be compared for exact equality.
    for (quint32 id : ids)
        EXPECT_EQ(small.pathForGlyph(id).toFillPolygons(), raw.pathForGlyph(id).toFillPolygons()) << id;
}

} // namespace
} // namespace vel
