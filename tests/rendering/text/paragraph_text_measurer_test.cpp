/*
 * Checks that the size a script gets from measureText is the size a label would take up. Most
 * checks run a short Lua script with the measurer plugged in and read the answer back from the
 * size of the object the script creates. The rest cover a font registered by the document and the
 * installation of the measurer as the program-wide one. Widths depend on the font, so the tests
 * skip themselves without the bundled Inter.
 */
#include "rendering/text/paragraph_text_measurer.h"

#include "models/fonts/custom_font_registry.h"
#include "rendering/text/web_font_loader.h"
#include "scripting/lua_engine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <cmath>

namespace vel {
namespace {

// measureText through the program's own run, as a script sees it.
MeasuredText measured(const std::string& call)
{
    ParagraphTextMeasurer measurer;
    // The script hands its result out as the size of the one object it creates, which is what
    // objects.front() reads below.
    const LuaRunResult result = runPrefabScript(
        {}, {}, SizeF{100, 50},
        "local m = " + call + " CanvasObject.new('out', {width = m.width, height = m.height})", 0.5, 0.5, {}, &measurer);
    // A failing script is reported without ending the test, and the caller goes on with a default
    // result.
    if (const auto* failure = std::get_if<LuaRunFailure>(&result)) {
        ADD_FAILURE() << call << ": " << failure->message;
        return {};
    }
    const json::Value& fields = std::get<LuaRunSuccess>(result).objects.front().fields;
    return {fields["width"].asDouble(), fields["height"].asDouble()};
}

bool interIsBundled() { return WebFontLoader::instance().sourceOf("Inter") == "bundled"; }

TEST(ParagraphTextMeasurerTest, MeasuresAsLabelsLayOut)
{
    if (!interIsBundled())
        GTEST_SKIP() << "the bundled label fonts are missing; run scripts/setup";
    struct Case {
        const char* call;
        double height;
    };
    // Line height 1.1 of the size, a line per line break.
    const Case heights[] = {{"measureText('Hello')", 12.1},
                            {"measureText('a\\nb', {fontSize = 10})", 22.0},
                            {"measureText('Hello', {fontFamily = 'No Such Family', fontSize = 20})", 22.0},
                            {"measureText('Hello', {fontSize = 0})", 0.0},
                            {"measureText('Hello', {fontSize = -4})", 0.0}};
    // The default size is 11, so one line is 11 × 1.1 = 12.1 high, and two lines at size 10 give 2
    // × 10 × 1.1 = 22. A size of zero or less gives no height.
    for (const Case& c : heights)
        EXPECT_NEAR(measured(c.call).height, c.height, 1e-9) << c.call;

    const double hello = measured("measureText('Hello')").width;
    EXPECT_GT(hello, 20.0);
    EXPECT_LT(hello, 35.0);
    // The space between the o and the second H is not part of a single Hello, hence the tolerance.
    EXPECT_NEAR(measured("measureText('HelloHello')").width, 2 * hello, 0.5);
    // The longest line, not the sum of lines.
    EXPECT_NEAR(measured("measureText('Hello\\nHi')").width, hello, 1e-9);
    EXPECT_NEAR(measured("measureText('Hello', {fontSize = 22})").width, 2 * hello, 0.5);
    EXPECT_EQ(measured("measureText('Hello', {fontSize = 0})").width, 0.0);

    const double heavy = measured("measureText('Hello', {weight = 1000})").width;
    EXPECT_GT(heavy, hello + 1.0);
    // Weights above 1000 are clamped to it, so the widths are exactly equal.
    EXPECT_EQ(measured("measureText('Hello', {weight = 1500})").width, heavy);
    // An unknown family measures as Inter.
    EXPECT_EQ(measured("measureText('Hello', {fontFamily = 'No Such Family'})").width, hello);
}

TEST(ParagraphTextMeasurerTest, ARegisteredDocumentFontMeasuresInThatFont)
{
    QFile file(QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Bold.otf"));
    if (!interIsBundled() || !file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "the label fonts or fonts-inter are missing";
    auto bold = std::make_shared<CustomFontData>();
    bold->id = "font_measured_bold";
    bold->name = "Bold";
    bold->bytes = EmbeddedBytes(file.readAll().toStdString());
    // The shared registry is used because measured() passes no other one. It loads through the
    // event loop, so the loop below pumps events until the font is in or ten seconds are over.
    CustomFontRegistry& registry = CustomFontRegistry::instance();
    registry.registerAll({bold});
    const QDeadlineTimer deadline(10000);
    while (!registry.isRegistered(bold->id) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(registry.isRegistered(bold->id));

    const double regular = measured("measureText('Hello')").width;
    const double inBold = measured("measureText('Hello', {fontFamily = 'font_measured_bold'})").width;
    EXPECT_GT(inBold, regular + 1.0);
    // The document font is Inter's bold face, so it measures like the bundled Inter at 700, apart
    // from small differences between the two files.
    EXPECT_NEAR(inBold, measured("measureText('Hello', {weight = 700})").width, 0.5);
}

TEST(ParagraphTextMeasurerTest, InstallingMakesItTheProgramsMeasurer)
{
    if (!interIsBundled())
        GTEST_SKIP() << "the bundled label fonts are missing; run scripts/setup";
    // The measurer is one global setting: it is cleared first to see the throw, and again at the
    // end so that later tests do not inherit it.
    setProgramTextMeasurer(nullptr);
    EXPECT_THROW(programTextMeasurer().measureText("x", "Inter", 11, 400), std::runtime_error);
    installParagraphTextMeasurer();
    EXPECT_NEAR(programTextMeasurer().measureText("x", "Inter", 11, 400).height, 12.1, 1e-9);
    setProgramTextMeasurer(nullptr);
}

} // namespace
} // namespace vel
