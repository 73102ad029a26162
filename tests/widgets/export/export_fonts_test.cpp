/*
 * Checks how fonts for an SVG export are found and written out as @font-face rules with the font
 * bytes inlined as base64. A fake local service answers the stylesheet request and then the font
 * request, and its font bytes are the query itself, so the resulting CSS shows exactly which face
 * was fetched. Requests, CSS and debug log are compared to cover name parsing, weight fallback,
 * reuse of downloads, refused addresses and time limits. Fonts supplied with the document and
 * bundled font files are checked to need no request at all. Nearly every web font test passes null
 * as the bundled loader, so that the service is the only source.
 */
#include "rendering/export/export_font_source.h"
#include "rendering/export/svg_fonts.h"

#include "core/debug_log.h"
#include "rendering/text/web_font_loader.h"
#include "support/fake_backend.h"

#include <QFile>

#include <map>
#include <set>

#include <gtest/gtest.h>

using namespace vel;
using vel::test::FakeBackend;
using vel::test::RecordedRequest;
using vel::test::ScriptedReply;
using vel::test::settled;

namespace {

// A CSS2 service whose faces are "<query>" bytes, except the queries it is told to refuse or to point elsewhere.
struct FontService {
    FakeBackend fake;
    // Queries listed here get a 404, which is what sets off the weight fallback.
    std::set<QString> missing;
    std::map<QString, QString> addresses; // query → the url() it answers with
    bool stallFonts = false;

    FontService()
    {
        // The handler holds this and reads the members on each request. A test can therefore
        // change them after construction, but the service must not be copied or moved.
        fake.handler = [this](const RecordedRequest& request) -> std::optional<ScriptedReply> {
            if (request.path == QLatin1String("/css2")) {
                const QString query = request.query.mid(QStringLiteral("family=").size());
                if (missing.contains(query))
                    return ScriptedReply::text("no such face", "text/plain", 404);
                const auto address = addresses.find(query);
                const QString url = address != addresses.end() ? address->second : fake.origin() + "/f/" + query;
                return ScriptedReply::text(("@font-face{src: url(\"" + url + "\") format('truetype');}").toUtf8(), "text/css");
            }
            if (request.path.startsWith(QLatin1String("/f/"))) {
                // Sends the part of the path after "/f/" back as the font, so "Inter:wght@400" in
                // the CSS proves that weight 400 was downloaded.
                ScriptedReply reply = ScriptedReply::text(request.path.mid(3).toUtf8(), "font/ttf");
                reply.stall = stallFonts;
                return reply;
            }
            return std::nullopt;
        };
    }
    QStringList lines() const { return fake.requestLines(); }
};

// Waits for the asynchronous build to finish and takes its value. A font that cannot be had does
// not make the build fail; it only leaves its rule out.
std::string cssFor(ExportFontSource& source, const std::vector<FontKey>& keys, const std::vector<CustomFontPtr>& custom = {})
{
    return settled(buildSvgFontFaceCss(custom, keys, source)).value();
}

// Takes the declared weight apart from the bytes, because after a fallback the rule still names
// the weight asked for while holding another face.
std::string webRule(const std::string& family, int weight, bool italic, const QByteArray& bytes)
{
    return fontFaceRule(family, weight, italic, "font/ttf", "truetype", bytes.toBase64().toStdString());
}

TEST(ExportFontSource, AsksTheServiceForTheFaceThenFetchesItsAddress)
{
    struct Case {
        FontKey key;
        QString query;
        std::string declared;
    };
    // The query is built from a cleaned family name: the suffix after the underscore goes and
    // joined words are split, so "WorkSans_700" asks for "Work+Sans". The rule keeps the key's own
    // spelling, since text in the SVG refers to the font by that name.
    const std::vector<Case> cases = {
        {{"WorkSans_700", false, 700}, "Work+Sans:wght@700", "WorkSans_700"},
        {{"Work Sans", false, 700}, "Work+Sans:wght@700", "Work Sans"},
        {{"Inter", true, 400}, "Inter:ital,wght@1,400", "Inter"},
        {{"Inter_700", false, 700}, "Inter:wght@700", "Inter_700"},
        {{"SpaceGrotesk_500", false, 500}, "Space+Grotesk:wght@500", "SpaceGrotesk_500"},
    };
    for (const Case& c : cases) {
        FontService service;
        ExportFontSource source(service.fake.origin(), nullptr);
        EXPECT_EQ(cssFor(source, {c.key}), webRule(c.declared, c.key.weight, c.key.italic, c.query.toUtf8())) << c.declared;
        // Exactly two requests in this order: the stylesheet first, because only it gives the
        // address of the font.
        EXPECT_EQ(service.lines(), QStringList({"GET /css2?family=" + c.query, "GET /f/" + c.query}));
    }
}

TEST(ExportFontSource, AMissingFaceFallsBackToTheNearestStandardWeight)
{
    FontService service;
    // Inter 500 is refused but 400 is there, so the fallback succeeds. Roboto 800 falls back to
    // 700, which is refused too, so that family gets no rule.
    service.missing = {"Inter:wght@500", "Roboto:wght@800", "Roboto:wght@700"};
    ExportFontSource source(service.fake.origin(), nullptr);
    // Starts capturing before the build, as the messages are written while it runs.
    DebugLogCapture log;
    const std::string css = cssFor(source, {{"Inter", false, 500}, {"Roboto_800", false, 800}, {"Inter", false, 300}});
    // The first rule declares weight 500 over the bytes of 400, and Roboto leaves no trace between
    // the two Inter rules.
    EXPECT_EQ(css, webRule("Inter", 500, false, "Inter:wght@400") + webRule("Inter", 300, false, "Inter:wght@300"));
    EXPECT_TRUE(log.contains("buildSvgFontFaceCss: Inter 500 unavailable, trying 400: fetchGoogleFontBytes: css2 request "
                             "for Inter:wght@500 failed (404)"));
    EXPECT_TRUE(log.contains("buildSvgFontFaceCss: Roboto 700 failed too, leaving it to the viewer: "));
}

TEST(ExportFontSource, EachFaceIsDownloadedOncePerCall)
{
    FontService service;
    ExportFontSource source(service.fake.origin(), nullptr);
    // All three keys are upright 400 and lead to the same query; the "_italic" ending does not
    // count, only the key's italic flag does. One stylesheet and one font request serve two rules,
    // and the repeated key adds none.
    const std::string css = cssFor(source, {{"Roboto_regular", false, 400}, {"Roboto_italic", false, 400},
                                            {"Roboto_regular", false, 400}});
    EXPECT_EQ(css, webRule("Roboto_regular", 400, false, "Roboto:wght@400")
                       + webRule("Roboto_italic", 400, false, "Roboto:wght@400"));
    EXPECT_EQ(service.lines().size(), 2);
}

TEST(ExportFontSource, OnlySecureOrLoopbackAddressesAreFetched)
{
    FontService service;
    // One local file, one plain http address on a remote host and one blank address: each is
    // turned down after the stylesheet has been read, so no rule comes out.
    service.addresses = {{"Inter:wght@400", "file:///etc/passwd"},
                         {"Inter:wght@700", "http://fonts.example.com/x.ttf"},
                         {"Rubik:wght@400", "   "}};
    ExportFontSource source(service.fake.origin(), nullptr);
    DebugLogCapture log;
    EXPECT_EQ(cssFor(source, {{"Inter", false, 400}, {"Inter", false, 700}, {"Rubik", false, 400}}), "");
    EXPECT_TRUE(log.contains("refused font address file:///etc/passwd"));
    EXPECT_TRUE(log.contains("refused font address http://fonts.example.com/x.ttf"));
    for (const QString& line : service.lines())
        EXPECT_TRUE(line.startsWith("GET /css2")) << line.toStdString();
    // Looks at the hosts asked overall, since a request to another host would not show up among
    // this service's own lines.
    EXPECT_TRUE(FakeBackend::hostsAsked().filter("example.com").isEmpty());

    // An insecure service origin is not asked at all.
    ExportFontSource insecure(QStringLiteral("http://fonts.example.com"), nullptr);
    EXPECT_TRUE(settled(insecure.fetchGoogleFontBytes("Inter", false, 400)).hasError());
}

TEST(ExportFontSource, ADownloadThatHangsFailsAfterItsTimeLimit)
{
    FontService service;
    // The stylesheet still answers and only the font download hangs, so the time limit is tested
    // on the second step.
    service.stallFonts = true;
    ExportFontSource source(service.fake.origin(), nullptr);
    // A short limit keeps the test quick. Weight 400 falls back to 400 itself, which is why the
    // log names the same weight twice before giving up.
    source.setTimeoutMillis(200);
    DebugLogCapture log;
    EXPECT_EQ(cssFor(source, {{"Inter", false, 400}}), "");
    EXPECT_TRUE(log.contains("buildSvgFontFaceCss: Inter 400 unavailable, trying 400: fetchGoogleFontBytes: failed to download "));
    EXPECT_TRUE(log.contains("buildSvgFontFaceCss: Inter 400 failed too, leaving it to the viewer"));
}

// A custom font is one file, so three keys of font_a with different weights and slant yield a
// single rule at weight 400, upright. Without a format, as in font_b, it is declared as truetype.
TEST(SvgFontFaces, CustomFontsAreEmbeddedOnceAndUnknownFamiliesLeftToTheViewer)
{
    FontService service;
    ExportFontSource source(service.fake.origin(), nullptr);
    auto fontA = std::make_shared<CustomFontData>();
    fontA->id = "font_a";
    fontA->format = "otf";
    fontA->bytes = EmbeddedBytes("ABC");
    auto fontB = std::make_shared<CustomFontData>();
    fontB->id = "font_b";
    fontB->bytes = EmbeddedBytes("DE");
    // Has an id but no bytes, so it counts as having no source: it is logged and skipped, and the
    // service is not asked for it either.
    auto empty = std::make_shared<CustomFontData>();
    empty->id = "Mystery";
    DebugLogCapture log;
    const std::string css = cssFor(source, {{"font_a", false, 400}, {"font_a", false, 700}, {"font_a", true, 400},
                                            {"font_b", false, 400}, {"Mystery", false, 400}},
                                   {fontA, fontB, empty});
    EXPECT_EQ(css, "@font-face{font-family:'font_a';font-weight:400;font-style:normal;src:url(data:font/otf;base64,QUJD) "
                   "format('opentype');}"
                   "@font-face{font-family:'font_b';font-weight:400;font-style:normal;src:url(data:font/ttf;base64,REU=) "
                   "format('truetype');}");
    EXPECT_TRUE(log.contains("buildSvgFontFaceCss: no font source for family 'Mystery' - that text falls back to the "
                             "viewer's sans-serif"));
    EXPECT_TRUE(service.lines().isEmpty());
    EXPECT_EQ(cssFor(source, {}), "");
}

TEST(SvgFontFaces, AHostileFontIdCannotEndTheRuleOrTheStyleElement)
{
    FontService service;
    ExportFontSource source(service.fake.origin(), nullptr);
    auto font = std::make_shared<CustomFontData>();
    // Holds a quote, a brace, a closing style tag and one backslash, the characters that could end
    // the string, the rule or the element.
    font->id = "a'}</style><x>\\";
    font->bytes = EmbeddedBytes("A");
    const std::string css = cssFor(source, {{font->id, false, 400}}, {font});
    EXPECT_EQ(css.find("</style>"), std::string::npos);
    // Searching backwards from position 0 is a test for a prefix. Quote and backslash get a
    // backslash in front, while < and > become hex escapes whose trailing space ends the escape,
    // so the x after "\3C " is not read as part of it.
    EXPECT_EQ(css.rfind("@font-face{font-family:'a\\'}\\3C /style\\3E \\3C x\\3E \\\\';", 0), 0u) << css;
}

TEST(ExportFontSource, BundledFilesAnswerFirstWithTheCanvasBytes)
{
    FontService service;
    WebFontLoader& bundled = WebFontLoader::instance();
    // The bundled files are an optional install, so without them the test is skipped rather than
    // failed.
    if (bundled.sourceOf("Inter") != "bundled")
        GTEST_SKIP() << "the font packages are not installed";
    ExportFontSource source(service.fake.origin(), &bundled);
    QFile file(QStringLiteral(VEL_SOURCE_DIR "/third_party/npm/node_modules/@expo-google-fonts/inter/700Bold/Inter_700Bold.ttf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Comparing with the file on disk shows that the bytes are passed on unchanged, and the empty
    // request list at the end that the service was never needed.
    EXPECT_EQ(settled(source.fetchGoogleFontBytes("Inter", false, 700)).value(), file.readAll());
    QFile italic(QStringLiteral(VEL_SOURCE_DIR "/third_party/npm/node_modules/@expo-google-fonts/work-sans/400Regular_Italic/WorkSans_400Regular_Italic.ttf"));
    ASSERT_TRUE(italic.open(QIODevice::ReadOnly));
    EXPECT_EQ(settled(source.fetchGoogleFontBytes("Work Sans", true, 400)).value(), italic.readAll());
    EXPECT_TRUE(service.lines().isEmpty());
}

} // namespace
