/*
 * Checks how a font family name becomes a font that labels can be drawn with. The loader tests
 * look at where the built-in families come from, bundled files, the system or nowhere, and which
 * Qt family name stands for each. The label font tests resolve names through that loader and a
 * document font registry, and turn loose weight numbers into usable ones. Tests that need font
 * files skip themselves where those are not installed.
 */
#include "rendering/text/label_fonts.h"
#include "rendering/text/web_font_loader.h"

#include "core/debug_log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QRawFont>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace vel {
namespace {

// QRawFont gives the font that Qt really picked for the request, so a silent substitution shows up
// in its family name and weight.
QRawFont rawFontOf(const QString& family, int weight = 400)
{
    QFont font(family);
    font.setPixelSize(64);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return QRawFont::fromFont(font);
}

TEST(WebFontLoaderTest, EveryBuiltInFamilyComesFromItsBundledTrueTypeFiles)
{
    auto& loader = WebFontLoader::instance();
    EXPECT_TRUE(loader.pendingFontLoads().isFinished());
    if (loader.sourceOf("Inter") != "bundled")
        GTEST_SKIP() << "the bundled label fonts are missing; run scripts/setup";
    for (const std::string& family : WebFontLoader::builtInFamilies()) {
        SCOPED_TRACE(family);
        ASSERT_EQ(loader.sourceOf(family), "bundled");
        const QString qtFamily = loader.qtFamily(family);
        // A private name: no system font or document font of the public name can stand in.
        EXPECT_NE(qtFamily.toStdString(), family);
        // Both weights are asked for, because a family with a single face could still answer for
        // the other weight under the right name.
        for (int weight : {400, 700}) {
            const QRawFont raw = rawFontOf(qtFamily, weight);
            EXPECT_EQ(raw.familyName(), qtFamily);
            EXPECT_FALSE(raw.fontTable("glyf").isEmpty()); // TrueType outlines, which PDF can embed
            EXPECT_EQ(raw.weight(), weight);
        }
    }
}

TEST(WebFontLoaderTest, WithoutTheBundledFilesInterComesFromTheSystemAndTheOthersFallBackToIt)
{
    if (!QFile::exists(QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Regular.otf")))
        GTEST_SKIP() << "fonts-inter is not installed";
    QTemporaryDir empty;
    WebFontLoader loader(empty.path());
    DebugLogCapture log;
    // Montserrat's answer rests on Inter, its substitute, whose line stands first in the log.
    EXPECT_EQ(loader.qtFamily("Montserrat"), QStringLiteral("Inter"));
    EXPECT_EQ(loader.sourceOf("Inter"), "system");
    EXPECT_EQ(loader.sourceOf("Montserrat"), "missing");
    EXPECT_EQ(loader.sourceOf("Comic Sans"), "missing");
    // Four questions leave two lines: Comic Sans gets no line of its own.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "WebFontLoader: Inter from the system fonts (no bundled files in " + empty.path().toStdString() + ")");
    EXPECT_EQ(log.lines()[1], "WebFontLoader: Montserrat is not available (no bundled files in " + empty.path().toStdString()
                                  + "); labels in it use Inter");
    // Each family is looked for once.
    loader.registerBundledFonts();
    // The full registration looks for the families not asked for yet, which adds five lines to the
    // two.
    EXPECT_EQ(log.lines().size(), 7u);
    loader.registerBundledFonts();
    EXPECT_EQ(log.lines().size(), 7u);
}

TEST(LabelFontsTest, FamilyNamesResolveToBuiltInsDocumentFontsOrInter)
{
    QFile file(QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Bold.otf"));
    if (!file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "fonts-inter is not installed";
    FakeClock clock;
    CustomFontRegistry registry(clock);
    auto roboto = std::make_shared<CustomFontData>();
    roboto->id = "Roboto";
    roboto->bytes = EmbeddedBytes(file.readAll().toStdString());

    struct Case {
        const char* family;
        const char* expected;
    };
    // Names match exactly, letter case included: roboto, Helvetica and the empty name are unknown
    // here and become Inter.
    const Case before[] = {
        {"Inter", "Inter"},          {"Roboto", "Roboto"},   {"roboto", "Inter"}, {"Montserrat", "Montserrat"},
        {"Work Sans", "Work Sans"},  {"Rubik", "Rubik"},     {"Space Grotesk", "Space Grotesk"},
        {"Geist", "Geist"},          {"Helvetica", "Inter"}, {"", "Inter"},
    };
    for (const Case& c : before) {
        EXPECT_EQ(labelFontFamilyFor(c.family, registry), c.expected) << c.family;
        const TextStyle style = googleFontStyleForFamily(c.family, 700, registry);
        EXPECT_EQ(style, (TextStyle{c.expected, std::nullopt, 700, 1.1, std::nullopt})) << c.family;
    }
    // Without a weight the style leaves it unset instead of filling in 400.
    EXPECT_EQ(googleFontStyleForFamily("Rubik").weight, std::nullopt);
    EXPECT_EQ(qtFontFamily("Roboto", registry), WebFontLoader::instance().qtFamily("Roboto"));

    // A document font registered under a built-in family's name wins over the built-in family.
    registry.registerAll({roboto});
    // The registry loads on the fake clock, so the font is not registered before the flush.
    clock.flush();
    ASSERT_TRUE(registry.isRegistered("Roboto"));
    EXPECT_EQ(labelFontFamilyFor("Roboto", registry), "Roboto");
    // A document font is known to Qt by its id, whereas the built-in Roboto goes by a private
    // name.
    EXPECT_EQ(qtFontFamily("Roboto", registry), QStringLiteral("Roboto"));
    EXPECT_EQ(labelFontFamilyFor("roboto", registry), "Inter");
}

TEST(LabelFontsTest, WeightsRoundHalfAwayFromZeroAndClamp)
{
    struct Case {
        double value;
        int expected;
    };
    // 0.4 rounds to 0 and is lifted to 1, 1500 is cut to 1000, and 449.5 goes up while 449.4 goes
    // down. Infinity clamps like a large number; NaN has no place in the range and becomes 400.
    const Case cases[] = {{0.4, 1}, {1500, 1000}, {449.5, 450}, {449.4, 449}, {-20, 1}, {700, 700},
                          {std::numeric_limits<double>::infinity(), 1000}, {std::nan(""), 400}};
    for (const Case& c : cases)
        EXPECT_EQ(fontWeightForValue(c.value), c.expected) << c.value;
}

} // namespace
} // namespace vel
