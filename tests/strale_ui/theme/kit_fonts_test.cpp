/*
 * Checks that the kit's text styles turn into the intended fonts and line heights. The font test
 * needs the bundled files, loads them and asks Qt which font each style really resolved to. The
 * typography tests work on plain style values and need no fonts.
 */
#include "platform/font_loader.h"
#include "strale_ui/theme/kit_fonts.h"
#include "strale_ui/theme/typography.h"

#include <QFontInfo>

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(KitFonts, EveryFamilyAndWeightResolvesToTheBundledFiles)
{
    // A build without the font files is a valid setup, so the test is skipped and not failed.
    if (!kitFontsBundled())
        GTEST_SKIP() << "the kit's fonts are not built in (run scripts/setup)";
    ASSERT_TRUE(loadKitFonts());
    struct Case {
        TextStyle style;
        const char* family;
        QString styleName;
    };
    const auto style = [](const char* family, int weight) {
        TextStyle s;
        s.family = family;
        s.weight = weight;
        s.size = 11.0;
        return s;
    };
    const Case cases[] = {
        {style(kSansFamily, 300), "Geist", "Light"},       {style(kSansFamily, 400), "Geist", "Regular"},
        {style(kSansFamily, 500), "Geist", "Medium"},      {style(kSansFamily, 600), "Geist", "SemiBold"},
        {style(kMonoFamily, 300), "Geist Mono", "Light"},  {style(kMonoFamily, 400), "Geist Mono", "Regular"},
        {style(kMonoFamily, 600), "Geist Mono", "SemiBold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(*c.style.family) + " " + std::to_string(*c.style.weight));
        // QFontInfo describes the font that was matched, not the one requested, so a silent
        // substitute or a wrong weight shows up here.
        const QFontInfo info(fontForStyle(c.style));
        EXPECT_EQ(info.family(), QString::fromLatin1(c.family));
        EXPECT_EQ(info.styleName(), c.styleName);
    }
    EXPECT_EQ(FontLoader::instance().family(QStringLiteral("lucide")), QStringLiteral("lucide"));
}

TEST(Typography, SansAndMonoKeepEveryOtherAttribute)
{
    TextStyle style;
    style.size = 7.5;
    style.weight = 500;
    style.height = 1.1;
    style.colour = 0xFF123456;
    TextStyle mono = monoStyle(style);
    EXPECT_EQ(mono.family, std::string(kMonoFamily));
    // With the family cleared, the rest can be compared in one go with the original, which never
    // had a family.
    mono.family.reset();
    EXPECT_EQ(mono, style);
    EXPECT_EQ(sansStyle(style).family, std::string(kSansFamily));
}

TEST(Typography, ALineIsTheSizeTimesItsHeightFactor)
{
    struct Case {
        std::optional<double> size;
        std::optional<double> height;
        double line;
    };
    // An unset size or height falls back to its default on its own: 10 × 1.1 is 11, and 7.5 × 2 is
    // 15.
    for (const Case& c : {Case{10.0, 1.1, 11.0}, Case{11.0, std::nullopt, 11.0 * kNaturalLineHeight},
                          Case{std::nullopt, std::nullopt, kDefaultTextSize * kNaturalLineHeight}, Case{7.5, 2.0, 15.0}}) {
        TextStyle style;
        style.size = c.size;
        style.height = c.height;
        EXPECT_DOUBLE_EQ(lineHeightOf(style), c.line);
    }
}

} // namespace
} // namespace vel
