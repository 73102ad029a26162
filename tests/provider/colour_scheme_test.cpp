/*
 * Pins the colour tables of the app's schemes and the arithmetic behind them. One table of
 * expected colours is compared with the dark schemes first, and the same rows then feed the HSL
 * tests, where brightening a primary has to reproduce the selection ring. The light schemes are
 * checked by relations and samples, with the same brightening giving crimson's ring. Accents and
 * name lookups come last. The tests share only constants, so none depends on another having run.
 */
#include "provider/app_color_scheme.h"
#include "provider/colour_scheme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

using R = ColourRole;

// Rows are filled by position and the seven colours have one type, so swapping two of them still
// compiles; keep the table's columns in this order.
struct DarkRow {
    AppColorScheme family;
    Argb background, foreground, primary, primaryForeground, ring, selectionRing, section;
};

// The fixed colours every dark table must carry.
const DarkRow kDarkRows[] = {
    {AppColorScheme::zinc, 0xFF303030, 0xFFE6E6E6, 0xFF4772B3, 0xFFFFFFFF, 0xFF71A8FF, 0xFF6592D7, 0xFF3D3D3D},
    {AppColorScheme::stone, 0xFF2B2724, 0xFFEAE5DE, 0xFFB08968, 0xFF1A1510, 0xFFD9B394, 0xFFD4AA86, 0xFF35302B},
    {AppColorScheme::carbon, 0xFF0D0D0D, 0xFFF2F2F2, 0xFFE8E8E8, 0xFF000000, 0xFFFFFFFF, 0xFF6592D7, 0xFF141414},
    {AppColorScheme::crimson, 0xFF2A1D20, 0xFFECE7E8, 0xFFBF4B59, 0xFFFFFFFF, 0xFFFF7A8D, 0xFFDF6E7B, 0xFF332427},
    {AppColorScheme::amber, 0xFF2A2013, 0xFFF0E7D5, 0xFFD99A2B, 0xFF1A1204, 0xFFFFC861, 0xFFF2B955, 0xFF322717},
    {AppColorScheme::forest, 0xFF1C2620, 0xFFE4ECE6, 0xFF4C9A63, 0xFFFFFFFF, 0xFF6FD48F, 0xFF5FC97E, 0xFF23302A},
    {AppColorScheme::teal, 0xFF1A2628, 0xFFE0EDED, 0xFF14A89A, 0xFFFFFFFF, 0xFF45D6C6, 0xFF07F8E1, 0xFF213033},
    {AppColorScheme::slate, 0xFF2B2D31, 0xFFF2F3F5, 0xFF5865F2, 0xFFFFFFFF, 0xFF6D7BF5, 0xFF8D97FF, 0xFF313338},
    {AppColorScheme::indigo, 0xFF1F1F33, 0xFFE6E6F5, 0xFF6366F1, 0xFFFFFFFF, 0xFF9B9DFF, 0xFF8F91FF, 0xFF26263D},
    {AppColorScheme::fuchsia, 0xFF271B2C, 0xFFEEE3F2, 0xFFD946EF, 0xFFFFFFFF, 0xFFEF8BFF, 0xFFED78FF, 0xFF2F2235},
};

TEST(DarkTables, CarryTheFixedColoursOfEachFamily)
{
    for (const DarkRow& row : kDarkRows) {
        SCOPED_TRACE(std::string(appColorSchemeName(row.family)));
        const ColourScheme& dark = scheme(row.family, false);
        EXPECT_EQ(dark.brightness(), Brightness::dark);
        EXPECT_EQ(dark[R::background], row.background);
        EXPECT_EQ(dark[R::foreground], row.foreground);
        EXPECT_EQ(dark[R::primary], row.primary);
        EXPECT_EQ(dark[R::primaryForeground], row.primaryForeground);
        EXPECT_EQ(dark[R::ring], row.ring);
        EXPECT_EQ(dark[R::canvasSelectionRing], row.selectionRing);
        EXPECT_EQ(dark[R::section], row.section);
        // The swatch is the section colour, for the dark tables here and for light crimson below.
        EXPECT_EQ(swatchFor(row.family, false), row.section);

        // These two carry palettes of their own, checked in the next test; the other eight
        // families share the six values below.
        const bool ownPalette = row.family == AppColorScheme::zinc || row.family == AppColorScheme::slate;
        if (!ownPalette) {
            EXPECT_EQ(dark[R::red], 0xFFF45B69u);
            EXPECT_EQ(dark[R::green], 0xFF86D957u);
            EXPECT_EQ(dark[R::blue], 0xFF62A7FFu);
            EXPECT_EQ(dark[R::yellow], 0xFFFFC857u);
            EXPECT_EQ(dark[R::orange], 0xFFFF8C42u);
            EXPECT_EQ(dark[R::destructive], 0xFFC43333u);
        }
        // The light table keeps the palette colours and the alignment guide of the dark one.
        const ColourScheme& light = scheme(row.family, true);
        // Runs for all ten families, zinc and slate included, so a light table follows its own
        // family's dark palette and not the shared one. The destructive colour is not in the list,
        // so nothing here ties its light value to the dark one.
        for (R role : {R::red, R::green, R::blue, R::yellow, R::orange, R::canvasAlignmentGuide})
            EXPECT_EQ(light[role], dark[role]);
    }
}

TEST(DarkTables, ZincAndSlateHaveTheirOwnPalettes)
{
    struct Case {
        AppColorScheme family;
        Argb red, green, blue, yellow, orange, destructive;
    };
    // Slate's blue is the same value as its dark primary, 0xFF5865F2; zinc's blue and primary
    // differ.
    const Case cases[] = {
        {AppColorScheme::zinc, 0xFFFF3352, 0xFF8BDC00, 0xFF2890FF, 0xFFEDBA18, 0xFFED5700, 0xFFA9575F},
        {AppColorScheme::slate, 0xFFED4245, 0xFF57F287, 0xFF5865F2, 0xFFFEE75C, 0xFFEB459E, 0xFFDA373C},
    };
    for (const Case& c : cases) {
        const ColourScheme& dark = scheme(c.family, false);
        EXPECT_EQ(dark[R::red], c.red);
        EXPECT_EQ(dark[R::green], c.green);
        EXPECT_EQ(dark[R::blue], c.blue);
        EXPECT_EQ(dark[R::yellow], c.yellow);
        EXPECT_EQ(dark[R::orange], c.orange);
        EXPECT_EQ(dark[R::destructive], c.destructive);
    }
}

TEST(Hsl, SelectionRingOfEachDarkPrimaryMatchesTheTable)
{
    // The dark tables were made with the same brightening, so this checks our conversion and its rounding
    // against nine independent colours (carbon's ring is a fixed blue).
    for (const DarkRow& row : kDarkRows) {
        // Carbon's ring, 0xFF6592D7, is the value zinc's primary brightens to; carbon's own
        // primary is grey and has no hue to derive it from.
        if (row.family == AppColorScheme::carbon)
            continue;
        SCOPED_TRACE(std::string(appColorSchemeName(row.family)));
        EXPECT_EQ(brightenForSelectionRing(row.primary), row.selectionRing);
    }
}

TEST(Hsl, RoundTripsEveryTableColour)
{
    for (AppColorScheme family : kAppColorSchemes) {
        for (bool light : {false, true}) {
            // Equality is exact: going to HSL and back must land on the same 8-bit channels and
            // the same alpha. The failing colour is printed in hex.
            for (Argb colour : scheme(family, light).colours())
                EXPECT_EQ(argbFromHsl(hslFromArgb(colour)), colour) << std::hex << colour;
        }
    }
}

TEST(Hsl, BrightenRaisesSaturationAndCapsLightness)
{
    // The fields are alpha, hue in degrees, saturation and lightness. Saturation 0.9 has to reach
    // the top of its range, and lightness 0.7 has to stop at 0.78.
    const Argb colour = argbFromHsl({1.0, 200.0, 0.9, 0.7});
    const Hsl brightened = hslFromArgb(brightenForSelectionRing(colour));
    EXPECT_NEAR(brightened.saturation, 1.0, 0.01);
    // Lightness is the mean of the largest and smallest channel, each at most half a step of 1/255
    // off after rounding, so half a step bounds the error. Saturation and hue divide by the
    // channel spread and need wider margins.
    EXPECT_NEAR(brightened.lightness, 0.78, 0.5 / 255.0);
    EXPECT_NEAR(brightened.hue, 200.0, 1.0);
}

TEST(LightTables, FollowTheToneRule)
{
    // The foreground shows the rule in numbers: lightness 0.11 with saturation 0.5112 spreads the
    // channels 0.0562 either way, so 0.1662 * 255 rounds to 42 (0x2A) and 0.0538 * 255 to 14
    // (0x0E).
    const ColourScheme& crimson = scheme(AppColorScheme::crimson, true);
    EXPECT_EQ(crimson.brightness(), Brightness::light);
    EXPECT_EQ(crimson[R::background], 0xFFEDDEE0u);
    // Dark tones take extra saturation (0.5112 at lightness 0.11).
    EXPECT_EQ(crimson[R::foreground], 0xFF2A0E12u);
    EXPECT_EQ(crimson[R::primaryForeground], 0xFFFFFFFFu);
    EXPECT_EQ(swatchFor(AppColorScheme::crimson, true), crimson[R::section]);
    // Lighter than the dark primary, and the hover darker still.
    EXPECT_LT(hslFromArgb(crimson[R::primary]).lightness,
              hslFromArgb(scheme(AppColorScheme::crimson, false)[R::primary]).lightness);
    // The order by lightness is strict: the dark table's primary, then the light table's, then the
    // light hover as the darkest.
    EXPECT_LT(hslFromArgb(crimson[R::primaryHovered]).lightness, hslFromArgb(crimson[R::primary]).lightness);
    EXPECT_EQ(crimson[R::canvasSelectionRing], brightenForSelectionRing(crimson[R::primary]));
}

TEST(LightTables, CarbonIsGreyWithFixedPrimaries)
{
    const ColourScheme& carbon = scheme(AppColorScheme::carbon, true);
    EXPECT_EQ(carbon[R::primary], 0xFF1A1A1Au);
    EXPECT_EQ(carbon[R::primaryHovered], 0xFF333333u);
    EXPECT_EQ(carbon[R::ring], 0xFF1A1A1Au);
    // The same fixed ring as in the dark table, not one brightened from the primary.
    EXPECT_EQ(carbon[R::canvasSelectionRing], 0xFF6592D7u);
    const R toned[] = {R::background, R::foreground, R::card, R::popover, R::secondary, R::mutedForeground,
                       R::border, R::chrome, R::canvasPaper, R::canvasGridMajor, R::section, R::sectionForeground};
    for (R role : toned) {
        const Argb c = carbon[role];
        // Red equals green and green equals blue, so the two checks together make all three
        // channels equal; alpha is not looked at.
        EXPECT_EQ((c >> 16) & 0xFF, (c >> 8) & 0xFF) << std::hex << c;
        EXPECT_EQ((c >> 8) & 0xFF, c & 0xFF) << std::hex << c;
    }
}

TEST(LightTables, AreBuiltOnceAndKept)
{
    // Compares addresses, not colours: both calls must return the same object, so a caller may
    // keep the reference across later calls for that scheme.
    EXPECT_EQ(&scheme(AppColorScheme::teal, true), &scheme(AppColorScheme::teal, true));
}

TEST(WithAccent, NoAccentKeepsTheScheme)
{
    const ColourScheme& base = scheme(AppColorScheme::indigo, false);
    EXPECT_EQ(base.withAccent(std::nullopt), base);
}

TEST(WithAccent, ReplacesOnlyThePrimaryColours)
{
    struct Case {
        Argb accent;
        Argb foreground;
    };
    // Lightness, (max + min) / 2, picks the content colour: 0xFF4772B3 gives (71 + 179) / 510 =
    // 0.49 and white, 0xFFF43F5E gives (244 + 63) / 510 = 0.60 and black.
    const Case cases[] = {
        {0xFFFF0000, 0xFF000000}, // lightness exactly 0.5: black content
        {0xFFFE0000, 0xFFFFFFFF}, // just below 0.5: white
        {0x80FE0000, 0x80FFFFFF}, // the accent's opacity carries over
        {0x80FF0000, 0x80000000},
        {0xFFF43F5E, 0xFF000000},
        {0xFF4772B3, 0xFFFFFFFF},
    };
    const ColourScheme& base = scheme(AppColorScheme::zinc, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accent);
        const ColourScheme tinted = base.withAccent(c.accent);
        EXPECT_EQ(tinted[R::primary], c.accent);
        EXPECT_EQ(tinted[R::primaryHovered], c.accent);
        EXPECT_EQ(tinted[R::ring], c.accent);
        EXPECT_EQ(tinted[R::primaryForeground], c.foreground);
        EXPECT_EQ(tinted[R::canvasSelectionRing], brightenForSelectionRing(c.accent));
        EXPECT_EQ(tinted.brightness(), base.brightness());
        int changed = 0;
        for (std::size_t i = 0; i < kColourRoleCount; ++i)
            changed += tinted.colours()[i] != base.colours()[i];
        // Only the five roles checked above may change. It is an upper bound because an accent can
        // equal the base: 0xFF4772B3 is zinc's own dark primary, so the primary, its white
        // foreground and the selection ring stay as they were.
        EXPECT_LE(changed, 5);
    }
}

TEST(Names, RoundTripAndMatchExactly)
{
    // Comparing an optional with a plain value also fails when the optional is empty, so a name
    // that is not found cannot pass.
    for (AppColorScheme family : kAppColorSchemes)
        EXPECT_EQ(appColorSchemeFromName(appColorSchemeName(family)), family);
    for (AppAccentColor accent : kAppAccentColors)
        EXPECT_EQ(appAccentColorFromName(appAccentColorName(accent)), accent);
    EXPECT_EQ(appColorSchemeFromName("Teal"), std::nullopt);
    EXPECT_EQ(appColorSchemeFromName(""), std::nullopt);
    EXPECT_EQ(appAccentColorFromName("ROSE"), std::nullopt);
    // Case counts: "normal" is found and "Normal" is not, and a miss gives nullopt instead of a
    // default mode.
    EXPECT_EQ(densityModeFromName("normal"), DensityMode::normal);
    EXPECT_EQ(densityModeFromName("compact"), DensityMode::compact);
    EXPECT_EQ(densityModeFromName("Normal"), std::nullopt);
    // withAccent takes nullopt as no accent, so this result can be passed straight on and leaves
    // the scheme unchanged.
    EXPECT_EQ(accentColour(AppAccentColor::none), std::nullopt);
    EXPECT_EQ(accentColour(AppAccentColor::rose), 0xFFF43F5Eu);
    EXPECT_EQ(accentColour(AppAccentColor::red), 0xFFEF4444u);
}

} // namespace
} // namespace vel
