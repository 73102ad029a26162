/*
 * Checks how a PDF font set picks, fetches and embeds the faces for text. The resolve and drawing
 * tests fill a set by hand with standard faces, so a result can be recognised by its pointer. The
 * build tests run buildPdfFontSet against a fake source that records each request and serves the
 * bundled font files or an error. They then look up the recorded faces, the calls made and the log
 * lines, and are skipped when the font files are not installed.
 */
#include "rendering/export/pdf/pdf_font_set.h"

#include "core/debug_log.h"
#include "rendering/export/pdf/pdf_draw_target.h"
#include "rendering/export/pdf/pdf_font.h"
#include "rendering/export/pdf/pdf_writer.h"
#include "rendering/text/web_font_loader.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace vel {
namespace {

// A missing family or weight stays unset, so resolve's own defaults are exercised. Slant is
// written only when true, which leaves an upright style at its default.
TextStyle styleOf(std::optional<std::string> family, std::optional<int> weight, bool italic = false)
{
    TextStyle s;
    s.family = std::move(family);
    s.weight = weight;
    if (italic)
        s.italic = true;
    return s;
}

// Standard faces stand for the faces of a set: resolve only hands pointers back.
struct ResolveFixture {
    // Members initialise in declaration order: the pointers below are taken from the document, and
    // the set from the pointers, so this must stay first.
    PdfDocument document{false};
    PdfFont* regular = &document.standardFont("Helvetica");
    PdfFont* bold = &document.standardFont("Helvetica-Bold");
    PdfFont* italic = &document.standardFont("Helvetica-Oblique");
    PdfFont* boldItalic = &document.standardFont("Helvetica-BoldOblique");
    PdfFontSet set{regular, bold, italic, boldItalic, {}};

    ResolveFixture()
    {
        // The faces are mismatched on purpose. Fam's upright 400 is the Oblique pointer, so
        // getting it back proves the family's own face was chosen and not the built-in regular
        // one.
        set.add("Fam", 400, false, {italic, false});
        set.add("Fam", 700, false, {boldItalic, false});
        set.add("Solo", 400, false, {regular, false});
        // The true flag marks this face as already imitating bold. Resolve must hand it on even
        // when only weight 400 is asked for.
        set.add("Custom", 700, false, {bold, true});
        // Indexing creates the family without any faces, a different state from a family that is
        // absent. Both must end at the built-in faces.
        set.faces["Empty"];
    }
};

TEST(PdfFontSetTest, ResolveScoresWeightAndSlantAndImitatesOnlyBold)
{
    ResolveFixture f;
    // Bold starts at 600. Solo has only a 400 face, so 599 gives it plain and 600 gives it with
    // imitated bold. Fam at 600 is 100 from its 700 face and 200 from its 400 face, so the real
    // 700 is taken and nothing is imitated. Without a usable family the same threshold and the
    // slant pick one of the four built-ins.
    const struct {
        const char* name;
        TextStyle style;
        PdfFont* font;
        bool syntheticBold;
    } cases[] = {
        {"exact 400", styleOf("Fam", 400), f.italic, false},
        {"unset weight is 400", styleOf("Fam", std::nullopt), f.italic, false},
        {"500 ties: the first added wins", styleOf("Fam", 500), f.italic, false},
        {"450 is nearer 400", styleOf("Fam", 450), f.italic, false},
        {"600 takes 700, not imitated", styleOf("Fam", 600), f.boldItalic, false},
        {"700 italic takes 700 upright", styleOf("Fam", 700, true), f.boldItalic, false},
        {"only 400: 700 is imitated", styleOf("Solo", 700), f.regular, true},
        {"only 400: 599 is not", styleOf("Solo", 599), f.regular, false},
        {"only 400: 600 italic is bold, never italic", styleOf("Solo", 600, true), f.regular, true},
        {"a custom face keeps its imitated bold", styleOf("Custom", 400), f.bold, true},
        {"no family", styleOf(std::nullopt, 400), f.regular, false},
        {"no family, 600", styleOf(std::nullopt, 600), f.bold, false},
        {"no family, 600 italic", styleOf(std::nullopt, 600, true), f.boldItalic, false},
        {"no family, 599 italic", styleOf(std::nullopt, 599, true), f.italic, false},
        {"a family without faces", styleOf("Missing", 900), f.bold, false},
        {"a family with an empty map", styleOf("Empty", 400, true), f.italic, false},
    };
    for (const auto& c : cases) {
        const PdfLabelFont got = f.set.resolve(c.style);
        EXPECT_EQ(got.font, c.font) << c.name;
        EXPECT_EQ(got.syntheticBold, c.syntheticBold) << c.name;
    }
}

TEST(PdfFontSetTest, ImitatedBoldFillsAndStrokesInTheFillColour)
{
    // The colour 0xFF336699 has channels 0x33, 0x66 and 0x99, which are 51, 102 and 153 of 255,
    // hence 0.2, 0.4 and 0.6. Imitated bold repeats them as the stroke colour (RG) and sets a line
    // width of 0.7 at size 20, which is 0.035 of the size.
    const struct {
        int weight;
        std::string expected; // after the fill colour
    } cases[] = {
        {700, "0.2 0.4 0.6 rg\n0.2 0.4 0.6 RG\n0.7 w\nBT\n"},
        {599, "0.2 0.4 0.6 rg\nBT\n"},
    };
    for (const auto& c : cases) {
        // A new document per case keeps the operators of the previous case out of the searched
        // stream.
        ResolveFixture f;
        PdfGraphics& graphics = f.document.addPage(100, 100);
        {
            PdfDrawTarget target(f.document, graphics, 100, f.set, {});
            TextSpan span;
            span.text = "A";
            span.style = styleOf("Solo", c.weight);
            span.style.size = 20;
            span.style.colour = 0xFF336699u;
            target.drawLabel({0, 0}, span);
        }
        const std::string ops = graphics.stream().text();
        // The expected text is contiguous, so at 599 it also proves that no stroke colour or width
        // comes between the fill colour and BT.
        EXPECT_NE(ops.find(c.expected), std::string::npos) << c.weight << "\n" << ops;
        // Text mode 2 fills and then strokes the glyphs. It must be present at 700 and absent at
        // 599.
        EXPECT_EQ(ops.find("2 Tr\n") != std::string::npos, c.weight == 700) << ops;
    }
}

// What a fake source was asked for, and its answers: the bundled files, failing where told.
struct FakeSource {
    std::vector<std::tuple<std::string, bool, int>> calls;
    // Keyed by family and weight only, so a failure hits both slants.
    std::set<std::pair<std::string, int>> failing;

    PdfFontFetch fetch()
    {
        // The function captures this, so the source must outlive it. The promise is settled before
        // its future is returned, which lets a whole build finish without an event loop. A call is
        // recorded before it can fail, so failed attempts count too. Note that the loader takes
        // weight before italic, the reverse of the callback.
        return [this](const std::string& family, bool italic, int weight) {
            calls.emplace_back(family, italic, weight);
            UiPromise<QByteArray> promise;
            std::optional<QByteArray> bytes = WebFontLoader::instance().bundledFontBytes(family, weight, italic);
            if (failing.count({family, weight}) || !bytes)
                promise.setError(std::make_exception_ptr(std::runtime_error("offline at " + std::to_string(weight))));
            else
                promise.setValue(*bytes);
            return promise.future();
        };
    }
    // The calls after the four built-in faces.
    std::vector<std::tuple<std::string, bool, int>> requested() const
    {
        // The minimum keeps the start iterator in range when fewer than four calls were made; the
        // result is then empty.
        return {calls.begin() + std::min<std::ptrdiff_t>(4, static_cast<std::ptrdiff_t>(calls.size())), calls.end()};
    }
};

// One face, Work Sans 400, stands as the probe for all the packages.
bool fontPackagesInstalled() { return WebFontLoader::instance().bundledFontBytes("Work Sans", 400, false).has_value(); }

// A macro and not a function, because GTEST_SKIP returns from the function it is written in, which
// has to be the test body.
#define REQUIRE_FONT_PACKAGES()                                                                                        \
    if (!fontPackagesInstalled())                                                                                      \
    GTEST_SKIP() << "the font packages are not installed"

PdfFontSet built(PdfDocument& document, const std::vector<CustomFontPtr>& custom, const std::vector<FontKey>& requests,
                 FakeSource& source)
{
    // The fake source answers at once, so the future must already be ready here, and without an
    // error even when single fonts failed.
    const UiFuture<PdfFontSet> set = buildPdfFontSet(document, custom, requests, source.fetch());
    EXPECT_TRUE(set.isReady() && !set.hasError());
    return set.value();
}

// Finds only the exact weight and slant that were recorded, with no nearest match or fallback as
// in resolve. The pointer refers into the set and is null when nothing was recorded.
const PdfLabelFont* faceOf(const PdfFontSet& set, const std::string& family, int weight, bool italic = false)
{
    const auto found = set.faces.find(family);
    if (found == set.faces.end())
        return nullptr;
    for (const auto& [key, face] : found->second)
        if (key == std::make_pair(weight, italic))
            return &face;
    return nullptr;
}

TEST(PdfFontSetTest, WebFacesAreFetchedOncePerFamilyWeightAndSlantInRequestOrder)
{
    REQUIRE_FONT_PACKAGES();
    PdfDocument document;
    FakeSource source;
    // Seven requests need five fetches. The suffix after the underscore does not affect the weight
    // or slant: Roboto_italic with a false flag asks for upright Roboto 400, the same face as
    // Roboto_regular. WorkSans_700 likewise becomes Work Sans 700.
    const PdfFontSet set = built(document, {},
                                 {{"Roboto_regular", false, 400},
                                  {"Roboto_italic", false, 400},
                                  {"Work Sans", false, 700},
                                  {"WorkSans_700", false, 700},
                                  {"Inter", false, 400},
                                  {"Inter_bold", false, 700},
                                  {"Rubik", true, 500}},
                                 source);
    using Call = std::tuple<std::string, bool, int>;
    // The built-ins are fetched first and in this order, which requested() relies on when it drops
    // four calls.
    const std::vector<Call> builtIns{{"Inter", false, 400}, {"Inter", false, 700}, {"Inter", true, 400}, {"Inter", true, 700}};
    EXPECT_EQ(std::vector<Call>(source.calls.begin(), source.calls.begin() + 4), builtIns);
    EXPECT_EQ(source.requested(), (std::vector<Call>{{"Roboto", false, 400},
                                                     {"Work Sans", false, 700},
                                                     {"Inter", false, 400},
                                                     {"Inter", false, 700},
                                                     {"Rubik", true, 500}}));
    // Faces are filed under the name that was requested, not the one fetched, so two names can
    // lead to one font.
    ASSERT_TRUE(faceOf(set, "Roboto_regular", 400) && faceOf(set, "Roboto_italic", 400));
    EXPECT_EQ(faceOf(set, "Roboto_regular", 400)->font, faceOf(set, "Roboto_italic", 400)->font);
    ASSERT_TRUE(faceOf(set, "Work Sans", 700) && faceOf(set, "WorkSans_700", 700));
    EXPECT_EQ(faceOf(set, "Work Sans", 700)->font, faceOf(set, "WorkSans_700", 700)->font);
    EXPECT_FALSE(faceOf(set, "Work Sans", 700)->syntheticBold);
    // The same bytes as a built-in face are that face.
    ASSERT_TRUE(faceOf(set, "Inter", 400) && faceOf(set, "Inter_bold", 700));
    // Inter 400 and 700 were fetched a second time, but the pointers match, so no second copy is
    // embedded.
    EXPECT_EQ(faceOf(set, "Inter", 400)->font, set.regular);
    EXPECT_EQ(faceOf(set, "Inter_bold", 700)->font, set.bold);
    ASSERT_TRUE(faceOf(set, "Rubik", 500, true));
    EXPECT_EQ(webFaceKey("Work Sans", 700, false), "Work Sans|700|false");
    EXPECT_EQ(webFaceKey("Rubik", 500, true), "Rubik|500|true");
}

TEST(PdfFontSetTest, AFailedWeightIsRetriedAtTheFallbackAndRecordedAsRequested)
{
    REQUIRE_FONT_PACKAGES();
    // Weights from 600 up fall back to 700 and lower ones to 400, with 599 and 600 on either side
    // of the border.
    const struct {
        int weight;
        int fallback;
    } cases[] = {{800, 700}, {300, 400}, {600, 700}, {599, 400}};
    for (const auto& c : cases) {
        DebugLogCapture log;
        PdfDocument document;
        FakeSource source;
        // Only the requested weight fails, so the second attempt succeeds.
        source.failing = {{"Work Sans", c.weight}};
        const PdfFontSet set = built(document, {}, {{"WorkSans_x", false, c.weight}}, source);
        using Call = std::tuple<std::string, bool, int>;
        EXPECT_EQ(source.requested(), (std::vector<Call>{{"Work Sans", false, c.weight}, {"Work Sans", false, c.fallback}}));
        // The fallback's bytes are filed under the weight asked for: after 800 failed, the face is
        // found at 800 and not at 700.
        EXPECT_TRUE(faceOf(set, "WorkSans_x", c.weight)) << c.weight;
        EXPECT_FALSE(faceOf(set, "WorkSans_x", c.fallback)) << c.weight;
        EXPECT_TRUE(log.contains("buildPdfFontSet: Work Sans " + std::to_string(c.weight) + " unavailable, trying "
                                 + std::to_string(c.fallback) + ": offline at " + std::to_string(c.weight) + "\n"));
    }
}

TEST(PdfFontSetTest, WhatCannotBeHadIsLoggedAndLeftToTheBuiltIns)
{
    REQUIRE_FONT_PACKAGES();
    DebugLogCapture log;
    PdfDocument document;
    FakeSource source;
    // The fallback of 700 is 700 itself, so each request fails twice. Two requests for this face
    // make the four calls expected below, while Foo and _Inter make none.
    source.failing = {{"Work Sans", 700}};
    const PdfFontSet set = built(document, {},
                                 {{"Work Sans", false, 700}, {"Foo", false, 400}, {"_Inter", false, 400}, {"WorkSans_700", false, 700}},
                                 source);
    using Call = std::tuple<std::string, bool, int>;
    // Nothing was cached for the failed key: the later request tries both weights again.
    EXPECT_EQ(source.requested(), (std::vector<Call>{{"Work Sans", false, 700},
                                                     {"Work Sans", false, 700},
                                                     {"Work Sans", false, 700},
                                                     {"Work Sans", false, 700}}));
    // Failed families leave no entry at all, not even an empty one.
    EXPECT_TRUE(set.faces.empty());
    std::size_t failedToo = 0;
    // rfind with position 0 is a starts-with test, and each match adds one to the count.
    for (const std::string& line : log.lines())
        failedToo += line.rfind("buildPdfFontSet: Work Sans 700 failed too, falling back to Inter for it: offline at 700\n", 0) == 0;
    EXPECT_EQ(failedToo, 2u);
    EXPECT_TRUE(log.contains("buildPdfFontSet: no font source for family 'Foo' - that text falls back to Inter"));
    EXPECT_TRUE(log.contains("buildPdfFontSet: no font source for family '_Inter' - that text falls back to Inter"));
    EXPECT_EQ(set.resolve(styleOf("Work Sans", 700)).font, set.bold);
}

CustomFontPtr customFont(std::string id, std::string name, std::string bytes, std::string format = "ttf")
{
    auto font = std::make_shared<CustomFontData>();
    font->id = std::move(id);
    font->name = std::move(name);
    font->bytes = EmbeddedBytes(std::move(bytes));
    font->format = std::move(format);
    return font;
}

// Reads the loader directly, so these bytes do not show up among the fake source's calls. A
// missing file gives an empty string.
std::string bundled(const std::string& family, int weight)
{
    return WebFontLoader::instance().bundledFontBytes(family, weight, false).value_or(QByteArray()).toStdString();
}

TEST(PdfFontSetTest, CustomFontsAreOneFaceEmbeddedOncePerIdWithImitatedBold)
{
    REQUIRE_FONT_PACKAGES();
    DebugLogCapture log;
    PdfDocument document;
    FakeSource source;
    // The OTTO data is given with an explicit length because it contains a zero byte, which would
    // otherwise end the string after four characters.
    const std::vector<CustomFontPtr> custom{
        customFont("cf-1", "First", bundled("Rubik", 400)),
        customFont("cf-1", "Second", bundled("Montserrat", 400)), // the later one with an id wins
        customFont("", "No id", bundled("Rubik", 400)),
        customFont("cf-empty", "Empty", ""),
        customFont("cf-otf", "Outlines", std::string("OTTO\0\x0A", 6) + std::string(200, '\0'), "otf"),
    };
    const PdfFontSet set = built(document, custom,
                                 {{"cf-1", false, 700},
                                  {"cf-1", true, 599},
                                  {"cf-empty", false, 400},
                                  {"cf-otf", false, 400},
                                  {"cf-otf", false, 700}},
                                 source);
    // A request that names a custom font never reaches the web source, even when that font is
    // empty or cannot be embedded.
    EXPECT_TRUE(source.requested().empty());
    const PdfLabelFont* bold = faceOf(set, "cf-1", 700);
    const PdfLabelFont* italic = faceOf(set, "cf-1", 599, true);
    ASSERT_TRUE(bold && italic);
    EXPECT_EQ(bold->font, italic->font);
    // There is one file for every weight, so 700 is imitated and 599 is not. Both share the same
    // embedded font.
    EXPECT_TRUE(bold->syntheticBold);
    EXPECT_FALSE(italic->syntheticBold);
    // Montserrat's bytes show that the later font with the id was used, and that its file is kept
    // unchanged.
    EXPECT_EQ(bold->font->bytes().toStdString(), bundled("Montserrat", 400));
    // A custom font without bytes is reported just like an unknown family.
    EXPECT_TRUE(log.contains("buildPdfFontSet: no font source for family 'cf-empty' - that text falls back to Inter"));
    std::size_t cff = 0;
    for (const std::string& line : log.lines())
        cff += line.rfind("buildPdfFontSet: cant embed custom font 'Outlines' (cf-otf, otf): ", 0) == 0
               && line.find("OTTO") != std::string::npos;
    EXPECT_EQ(cff, 2u) << "each request for a font that failed tries again";
    EXPECT_FALSE(faceOf(set, "cf-otf", 400));
    // With no face recorded, resolve goes to the real built-in bold.
    EXPECT_EQ(set.resolve(styleOf("cf-otf", 700)).font, set.bold);
}

} // namespace
} // namespace vel
