/*
 * Checks the values that themes are built from: paddings derived from a density, icon and text
 * styles derived from a scheme, and the small helpers for merging styles, scaling alpha and
 * shrinking corner radii. Density objects are shared instances, so the tests compare them by
 * address as well as by content. Expected results are written out as plain numbers in most places,
 * so a changed metric has to be changed here too.
 */
#include "provider/app_color_scheme.h"
#include "provider/theme_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vel {
namespace {

TEST(DensityMetrics, DerivedPaddingsCentreOneLineOfText)
{
    struct Case {
        const Density& density;
        DensityMode mode;
        EdgeInsets button;
        EdgeInsets bordered;
        double menuRowY;
        double popupRowY;
        double controlHeight;
    };
    // The vertical padding and the text add up to the control height: 23 - 2 * 6 and 27 - 2 * 8
    // both leave 11. A bordered control has 1 less padding on each side, which makes room for its
    // border at the same outer size.
    const Case cases[] = {
        {Density::compact(), DensityMode::compact, {10, 6, 10, 6}, {9, 5, 9, 5}, 4.5, 4.5, 23},
        {Density::normal(), DensityMode::normal, {12, 8, 12, 8}, {11, 7, 11, 7}, 7.5, 7.5, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(densityModeName(c.mode)));
        EXPECT_EQ(&Density::of(c.mode), &c.density);
        EXPECT_EQ(c.density.mode, c.mode);
        EXPECT_EQ(c.density.controlHeight, c.controlHeight);
        EXPECT_EQ(c.density.buttonPadding(), c.button);
        EXPECT_EQ(c.density.borderedControlPadding(), c.bordered);
        EXPECT_EQ(c.density.menuRowPaddingY(), c.menuRowY);
        EXPECT_EQ(c.density.popupRowPaddingY(), c.popupRowY);
    }
}

TEST(ThemeData, DerivesTypographyAndIconsFromTheDensityAndScheme)
{
    const ColourScheme& colours = scheme(AppColorScheme::teal, false);
    // Both densities expect the same icon sizes and text styles, so density must not affect them.
    for (DensityMode mode : {DensityMode::compact, DensityMode::normal}) {
        SCOPED_TRACE(std::string(densityModeName(mode)));
        const ThemeData theme(colours, Density::of(mode));
        EXPECT_EQ(&theme.density(), &Density::of(mode));
        EXPECT_EQ(theme.colourScheme(), colours);

        const IconThemeTokens& icons = theme.iconTheme();
        EXPECT_EQ(icons.small, (IconThemeValue{11, colours[ColourRole::foreground]}));
        EXPECT_EQ(icons.medium, (IconThemeValue{20, colours[ColourRole::foreground]}));
        EXPECT_EQ(icons.large, (IconThemeValue{24, colours[ColourRole::foreground]}));

        const Typography& text = theme.typography();
        // Only the weight is set. The empty attributes let another style's values through when the
        // two are merged.
        EXPECT_EQ(text.regular, (TextStyle{std::nullopt, std::nullopt, 400, std::nullopt, std::nullopt}));
        EXPECT_EQ(text.medium.weight, 500);
        EXPECT_EQ(text.controlText, (TextStyle{std::nullopt, 10.0, 400, 1.1, std::nullopt}));
    }
    EXPECT_EQ(ThemeData::borderRadiusMd(), BorderRadius::circular(ThemeData::radiusMdRadius()));
    EXPECT_EQ(ThemeData::borderRadiusSm(), BorderRadius::circular(4));
    EXPECT_EQ(ThemeData::borderRadiusXxl(), BorderRadius::circular(12));
}

TEST(TextStyle, MergeTakesOnlyTheAttributesTheOtherStyleSets)
{
    const TextStyle base{kSansFamily, 11.0, 300, std::nullopt, 0xFF112233};
    const TextStyle muted{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0xFF888888};
    EXPECT_EQ(base.mergedWith(muted), (TextStyle{kSansFamily, 11.0, 300, std::nullopt, 0xFF888888}));
    EXPECT_EQ(base.mergedWith(TextStyle{}), base);
}

TEST(ThemeHelpers, ScaleAlphaAndSubtractByBorder)
{
    struct AlphaCase {
        Argb colour;
        double factor;
        Argb expected;
    };
    // The factor multiplies the alpha byte and the colour bytes stay as they are: 255 * 0.5 =
    // 127.5 rounds to 0x80, and 128 * 4 = 512 is capped at 0xFF. Negative factors stop at 0,
    // infinity gives full alpha, and NaN leaves the colour unchanged.
    const AlphaCase alphas[] = {
        {0xFF123456, 0.5, 0x80123456},
        {0x80123456, 4.0, 0xFF123456},
        {0xFF123456, -1.0, 0x00123456},
        {0x80123456, std::numeric_limits<double>::infinity(), 0xFF123456},
        {0x80123456, std::nan(""), 0x80123456},
    };
    for (const AlphaCase& c : alphas)
        EXPECT_EQ(scaleAlpha(c.colour, c.factor), c.expected) << c.factor;

    // Each corner shrinks on its own and stops at 0: taking 3 from {10, 4, 0, 2} gives {7, 1, 0,
    // 0}.
    EXPECT_EQ(subtractByBorder(BorderRadius::circular(10), 1), BorderRadius::circular(9));
    EXPECT_EQ(subtractByBorder(BorderRadius::circular(0.5), 1), BorderRadius::circular(0));
    EXPECT_EQ(subtractByBorder({10, 4, 0, 2}, 3), (BorderRadius{7, 1, 0, 0}));
}

} // namespace
} // namespace vel
