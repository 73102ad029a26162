/*
 * Supplies the colour tables of the ten families and the names and colours of the accents. Dark
 * tables are literals, while each light table is computed from the matching dark one and a short
 * rule of hue and saturation. All arrays are indexed by enum value, so their order has to follow
 * the enums exactly. The first request for any scheme builds all twenty and keeps them, and later
 * requests only pick a reference. Name lookups run the name tables backwards and report an unknown
 * name as an empty optional.
 */
#include "provider/app_color_scheme.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace vel {

namespace {

// The enumerators have no explicit values, so they count from 0 and the cast gives the table row:
// zinc is 0, carbon 2, fuchsia 9. There is no range check, so a family cast from an arbitrary
// number would read outside the tables.
constexpr std::size_t index(AppColorScheme family) { return static_cast<std::size_t>(family); }
// Position of a role within one family's table. Reordering ColourRole therefore shifts the meaning
// of every literal in the dark tables without any compile error.
constexpr std::size_t token(ColourRole role) { return static_cast<std::size_t>(role); }

// In AppColorScheme order. These strings are what gets stored, so changing one makes settings or
// documents that hold the old spelling fail the lookup.
constexpr std::array<std::string_view, 10> kSchemeNames = {
    "zinc", "stone", "carbon", "crimson", "amber", "forest", "teal", "slate", "indigo", "fuchsia",
};

// In AppAccentColor order. Some words, such as amber, teal and indigo, also name a family, so a
// name only has meaning together with the table it is looked up in.
constexpr std::array<std::string_view, 18> kAccentNames = {
    "none", "red", "orange", "amber", "yellow", "lime", "green", "emerald", "teal", "cyan", "sky", "blue",
    "indigo", "violet", "purple", "fuchsia", "pink", "rose",
};

// Parallel to the accent names: amber is entry 3 in both, which gives 0xFFF59E0B. The leading 0
// only holds the place of none so that the rest line up; accentColour returns before it could be
// read as a colour.
constexpr std::array<Argb, 18> kAccentColours = {
    0,          0xFFEF4444, 0xFFF97316, 0xFFF59E0B, 0xFFEAB308, 0xFF84CC16, 0xFF22C55E, 0xFF10B981, 0xFF14B8A6,
    0xFF06B6D4, 0xFF0EA5E9, 0xFF3B82F6, 0xFF6366F1, 0xFF8B5CF6, 0xFFA855F7, 0xFFD946EF, 0xFFEC4899, 0xFFF43F5E,
};

// Dark tables, in ColourRole order. The surfaces step the background's lightness up or down in the
// family's own hue; the foreground shades follow the foreground's hue.
constexpr std::array<ColourScheme::Colours, 10> kDarkTables = {{
    // zinc
    {{
        0xFF303030, 0xFFE6E6E6, 0xFF363636, 0xFFE6E6E6, 0xFF181818, 0xFF2F2F2F,
        0xFF212121, 0xFF383838, 0xFFE6E6E6, 0xFF4772B3, 0xFF5B82BE, 0xFFFFFFFF,
        0xFF2B2B2B, 0xFF353535, 0xFFE6E6E6, 0xFF3B3B3B, 0xFFABABAB, 0xFFA9575F,
        0xFF202020, 0xFF393939, 0xFF424242, 0xFF1D1D1E, 0xFF232323, 0xFF181818,
        0xFF3D3D3D, 0xFF71A8FF, 0xFFFF3352, 0xFF8BDC00, 0xFF2890FF, 0xFFEDBA18,
        0xFFED5700, 0xFF272727, 0xFF282828, 0xFF393939, 0xFF565656, 0xFF212121,
        0xFF2B2B2B, 0xFF383838, 0xFF424242, 0xFF4F4F4F, 0xFF636363, 0xFFFF4FD8,
        0xFF6592D7, 0xFF2D2D2D, 0xFF333333, 0xFF3F3F3F, 0xFFE6E6E6, 0xFFE6E6E6,
        0xFF3F3F3F, 0xFF3A3A3A, 0xFF3D3D3D, 0xFF424242, 0xFFCCCCCC,
    }},
    // stone
    {{
        0xFF2B2724, 0xFFEAE5DE, 0xFF322D2A, 0xFFEAE5DE, 0xFF1A1816, 0xFF332F2B,
        0xFF1A1816, 0xFF332F2B, 0xFFEAE5DE, 0xFFB08968, 0xFFBB997C, 0xFF1A1510,
        0xFF25221F, 0xFF312C29, 0xFFEAE5DE, 0xFF37322E, 0xFFBEAE98, 0xFFC43333,
        0xFF1A1715, 0xFF35302C, 0xFF3E3934, 0xFF1D1A18, 0xFF231F1D, 0xFF181514,
        0xFF393430, 0xFFD9B394, 0xFFF45B69, 0xFF86D957, 0xFF62A7FF, 0xFFFFC857,
        0xFFFF8C42, 0xFF211E1C, 0xFF25221F, 0xFF35302C, 0xFF554D47, 0xFF1A1816,
        0xFF25221F, 0xFF332F2B, 0xFF3E3934, 0xFF4C4540, 0xFF635952, 0xFFFF4FD8,
        0xFFD4AA86, 0xFF282422, 0xFF2E2A26, 0xFF3C3632, 0xFFEAE5DE, 0xFFEAE5DE,
        0xFF3C3632, 0xFF36312D, 0xFF35302B, 0xFF3E3934, 0xFFD7CEC1,
    }},
    // carbon
    {{
        0xFF0D0D0D, 0xFFF2F2F2, 0xFF131313, 0xFFF2F2F2, 0xFF000000, 0xFF151515,
        0xFF000000, 0xFF151515, 0xFFF2F2F2, 0xFFE8E8E8, 0xFFD9D9D9, 0xFF000000,
        0xFF080808, 0xFF121212, 0xFFF2F2F2, 0xFF181818, 0xFFABABAB, 0xFFC43333,
        0xFF000000, 0xFF161616, 0xFF1F1F1F, 0xFF000000, 0xFF050505, 0xFF000000,
        0xFF1A1A1A, 0xFFFFFFFF, 0xFFF45B69, 0xFF86D957, 0xFF62A7FF, 0xFFFFC857,
        0xFFFF8C42, 0xFF040404, 0xFF080808, 0xFF161616, 0xFF333333, 0xFF000000,
        0xFF080808, 0xFF151515, 0xFF1F1F1F, 0xFF2C2C2C, 0xFF404040, 0xFFFF4FD8,
        0xFF6592D7, 0xFF0A0A0A, 0xFF101010, 0xFF1C1C1C, 0xFFF2F2F2, 0xFFF2F2F2,
        0xFF1C1C1C, 0xFF171717, 0xFF141414, 0xFF1F1F1F, 0xFFCCCCCC,
    }},
    // crimson
    {{
        0xFF2A1D20, 0xFFECE7E8, 0xFF322226, 0xFFECE7E8, 0xFF181112, 0xFF332327,
        0xFF181112, 0xFF332327, 0xFFECE7E8, 0xFFBF4B59, 0xFFC7626E, 0xFFFFFFFF,
        0xFF24191B, 0xFF302125, 0xFFECE7E8, 0xFF38262A, 0xFFB1A4A8, 0xFFC43333,
        0xFF161113, 0xFF332629, 0xFF3F2C30, 0xFF1B1315, 0xFF211719, 0xFF150E10,
        0xFF39272B, 0xFFFF7A8D, 0xFFF45B69, 0xFF86D957, 0xFF62A7FF, 0xFFFFC857,
        0xFFFF8C42, 0xFF1F1618, 0xFF24191B, 0xFF352428, 0xFF573C42, 0xFF181112,
        0xFF24191B, 0xFF332327, 0xFF3F2C30, 0xFF4E363C, 0xFF66474E, 0xFFFF4FD8,
        0xFFDF6E7B, 0xFF271B1E, 0xFF2D1F22, 0xFF3C292E, 0xFFECE7E8, 0xFFECE7E8,
        0xFF3C292E, 0xFF362529, 0xFF332427, 0xFF3F2C30, 0xFFD2C6C8,
    }},
    // amber
    {{
        0xFF2A2013, 0xFFF0E7D5, 0xFF332717, 0xFFF0E7D5, 0xFF151009, 0xFF352818,
        0xFF151009, 0xFF352818, 0xFFF0E7D5, 0xFFD99A2B, 0xFFDEA645, 0xFF1A1204,
        0xFF231B10, 0xFF312516, 0xFFF0E7D5, 0xFF3A2C1A, 0xFFD3B883, 0xFFC43333,
        0xFF140F09, 0xFF362919, 0xFF43331E, 0xFF18130B, 0xFF1F180E, 0xFF110D08,
        0xFF3C2D1B, 0xFFFFC861, 0xFFF45B69, 0xFF86D957, 0xFF62A7FF, 0xFFFFC857,
        0xFFFF8C42, 0xFF1E170D, 0xFF231B10, 0xFF362919, 0xFF5F482B, 0xFF151009,
        0xFF231B10, 0xFF352818, 0xFF43331E, 0xFF544026, 0xFF705633, 0xFFFF4FD8,
        0xFFF2B955, 0xFF261D11, 0xFF2E2315, 0xFF3F301D, 0xFFF0E7D5, 0xFFF0E7D5,
        0xFF3F301D, 0xFF382B19, 0xFF322717, 0xFF43331E, 0xFFE4D4B4,
    }},
    // forest
    {{
        0xFF1C2620, 0xFFE4ECE6, 0xFF212D26, 0xFFE4ECE6, 0xFF0F1411, 0xFF222F27,
        0xFF0F1411, 0xFF222F27, 0xFFE4ECE6, 0xFF4C9A63, 0xFF58AD71, 0xFFFFFFFF,
        0xFF18201B, 0xFF202C25, 0xFFE4ECE6, 0xFF26332B, 0xFF9CB9A4, 0xFFC43333,
        0xFF0E1410, 0xFF243029, 0xFF2B3B31, 0xFF111714, 0xFF161D19, 0xFF0D110F,
        0xFF27352C, 0xFF6FD48F, 0xFFF45B69, 0xFF86D957, 0xFF62A7FF, 0xFFFFC857,
        0xFFFF8C42, 0xFF141C17, 0xFF18201B, 0xFF243029, 0xFF3C5245, 0xFF0F1411,
        0xFF18201B, 0xFF222F27, 0xFF2B3B31, 0xFF36493E, 0xFF476151, 0xFFFF4FD8,
        0xFF5FC97E, 0xFF1A231E, 0xFF1E2922, 0xFF29382F, 0xFFE4ECE6, 0xFFE4ECE6,
        0xFF29382F, 0xFF25322A, 0xFF23302A, 0xFF2B3B31, 0xFFC3D5C8,
    }},
    // teal
    {{
        0xFF1A2628, 0xFFE0EDED, 0xFF1F2D30, 0xFFE0EDED, 0xFF0E1415, 0xFF202F31,
        0xFF0E1415, 0xFF202F31, 0xFFE0EDED, 0xFF14A89A, 0xFF17C3B3, 0xFFFFFFFF,
        0xFF162022, 0xFF1E2C2E, 0xFFE0EDED, 0xFF233336, 0xFF95C1C1, 0xFFC43333,
        0xFF0D1415, 0xFF213033, 0xFF283B3E, 0xFF101719, 0xFF141D1F, 0xFF0C1112,
        0xFF243537, 0xFF45D6C6, 0xFFF45B69, 0xFF86D957, 0xFF62A7FF, 0xFFFFC857,
        0xFFFF8C42, 0xFF131C1D, 0xFF162022, 0xFF213033, 0xFF385256, 0xFF0E1415,
        0xFF162022, 0xFF202F31, 0xFF283B3E, 0xFF32494D, 0xFF426166, 0xFFFF4FD8,
        0xFF07F8E1, 0xFF182325, 0xFF1C292B, 0xFF26383B, 0xFFE0EDED, 0xFFE0EDED,
        0xFF26383B, 0xFF223234, 0xFF213033, 0xFF283B3E, 0xFFBEDADA,
    }},
    // slate
    {{
        0xFF2B2D31, 0xFFF2F3F5, 0xFF313338, 0xFFF2F3F5, 0xFF1D1E21, 0xFF323439,
        0xFF1D1E21, 0xFF323439, 0xFFF2F3F5, 0xFF5865F2, 0xFF747FF4, 0xFFFFFFFF,
        0xFF26282C, 0xFF303236, 0xFFF2F3F5, 0xFF36383D, 0xFFA0A7B6, 0xFFDA373C,
        0xFF1C1D20, 0xFF33363B, 0xFF3C3E44, 0xFF1F2123, 0xFF242629, 0xFF1A1C1E,
        0xFF37393F, 0xFF6D7BF5, 0xFFED4245, 0xFF57F287, 0xFF5865F2, 0xFFFEE75C,
        0xFFEB459E, 0xFF232427, 0xFF26282C, 0xFF33363B, 0xFF4F525A, 0xFF1D1E21,
        0xFF26282C, 0xFF323439, 0xFF3C3E44, 0xFF484B52, 0xFF5B5F67, 0xFFFF4FD8,
        0xFF8D97FF, 0xFF292B2E, 0xFF2D2F34, 0xFF393C41, 0xFFF2F3F5, 0xFFF2F3F5,
        0xFF393C41, 0xFF35373C, 0xFF313338, 0xFF3C3E44, 0xFFC5CAD3,
    }},
    // indigo
    {{
        0xFF1F1F33, 0xFFE6E6F5, 0xFF24243B, 0xFFE6E6F5, 0xFF131320, 0xFF25253D,
        0xFF131320, 0xFF25253D, 0xFFE6E6F5, 0xFF6366F1, 0xFF7F82F4, 0xFFFFFFFF,
        0xFF1B1B2D, 0xFF232339, 0xFFE6E6F5, 0xFF282841, 0xFF8787CF, 0xFFC43333,
        0xFF13131F, 0xFF26263E, 0xFF2C2C49, 0xFF151523, 0xFF191929, 0xFF12121D,
        0xFF292943, 0xFF9B9DFF, 0xFFF45B69, 0xFF86D957, 0xFF62A7FF, 0xFFFFC857,
        0xFFFF8C42, 0xFF181828, 0xFF1B1B2D, 0xFF26263E, 0xFF3C3C63, 0xFF131320,
        0xFF1B1B2D, 0xFF25253D, 0xFF2C2C49, 0xFF363659, 0xFF464672, 0xFFFF4FD8,
        0xFF8F91FF, 0xFF1D1D30, 0xFF212136, 0xFF2B2B46, 0xFFE6E6F5, 0xFFE6E6F5,
        0xFF2B2B46, 0xFF272740, 0xFF26263D, 0xFF2C2C49, 0xFFB6B6E2,
    }},
    // fuchsia
    {{
        0xFF271B2C, 0xFFEEE3F2, 0xFF2E2034, 0xFFEEE3F2, 0xFF160F19, 0xFF2F2135,
        0xFF160F19, 0xFF2F2135, 0xFFEEE3F2, 0xFFD946EF, 0xFFDF62F1, 0xFFFFFFFF,
        0xFF211726, 0xFF2D1F32, 0xFFEEE3F2, 0xFF34243A, 0xFFB98CCA, 0xFFC43333,
        0xFF150F18, 0xFF312237, 0xFF3B2942, 0xFF19111C, 0xFF1F1523, 0xFF130D16,
        0xFF35253C, 0xFFEF8BFF, 0xFFF45B69, 0xFF86D957, 0xFF62A7FF, 0xFFFFC857,
        0xFFFF8C42, 0xFF1D1421, 0xFF211726, 0xFF312237, 0xFF51385B, 0xFF160F19,
        0xFF211726, 0xFF2F2135, 0xFF3B2942, 0xFF493252, 0xFF5F426B, 0xFFFF4FD8,
        0xFFED78FF, 0xFF241929, 0xFF2A1D2F, 0xFF38273F, 0xFFEEE3F2, 0xFFEEE3F2,
        0xFF38273F, 0xFF322339, 0xFF2F2235, 0xFF3B2942, 0xFFD5B9DF,
    }},
}};

// What the light table of a family is derived from.
struct LightRule {
    // In degrees, as argbFromHsl takes it, and shared by every generated tone of the family.
    double hue;
    // The base value from 0 to 1; tones darker than 0.55 lightness get more than this.
    double saturation;
    // Families whose light primary must not come from the dark one (a near-white primary would vanish).
    std::optional<Argb> primary, primaryHovered, ring, canvasSelectionRing;
};

// One row per family in enum order. Empty braces mean that the colour is derived from the dark
// table. Only the third row, carbon, fixes all four: its dark primary 0xFFE8E8E8 would still have
// a lightness of about 0.85 after darkening, which white text on top could not stand out from. Its
// saturation of 0 makes every generated tone a pure grey.
const std::array<LightRule, 10> kLightRules = {{
    {240, 0.06, {}, {}, {}, {}},
    {32, 0.22, {}, {}, {}, {}},
    {0, 0.0, 0xFF1A1A1A, 0xFF333333, 0xFF1A1A1A, 0xFF6592D7},
    {350, 0.30, {}, {}, {}, {}},
    {35, 0.34, {}, {}, {}, {}},
    {150, 0.24, {}, {}, {}, {}},
    {187, 0.28, {}, {}, {}, {}},
    {220, 0.16, {}, {}, {}, {}},
    {243, 0.26, {}, {}, {}, {}},
    {291, 0.24, {}, {}, {}, {}},
}};

// Subtracts an absolute amount of lightness, not a share of it, and leaves hue, saturation and
// opacity alone apart from rounding. Zinc's primary 0xFF4772B3 has a lightness of about 0.49, so
// an amount of 0.06 takes it to about 0.43.
Argb darken(Argb colour, double amount)
{
    Hsl hsl = hslFromArgb(colour);
    // A colour darker than the amount ends at black instead of going negative.
    hsl.lightness = std::clamp(hsl.lightness - amount, 0.0, 1.0);
    return argbFromHsl(hsl);
}

// Fills a whole light table from three sources: tones generated from the rule's hue, dark colours
// that are darkened or copied, and the rule's own fixed colours. The dark table is only read.
// Surfaces get high lightness values and text low ones, so changing a single number also changes
// the contrast with whatever is drawn next to it.
ColourScheme lightVariant(const ColourScheme::Colours& dark, const LightRule& rule)
{
    // Dark tones get more saturation so that they keep the family's colour.
    auto tone = [&rule](double lightness) {
        // The factor is 1 from a lightness of 0.55 upwards and grows below it. For stone, with a
        // saturation of 0.22, the background at 0.90 keeps 0.22, while the foreground at 0.11 gets
        // 0.22 * (1 + 1.6 * 0.44), about 0.375.
        const double saturation = rule.saturation * (1.0 + 1.6 * std::max(0.0, 0.55 - lightness));
        // The braces fill alpha, hue, saturation and lightness in that order, so every tone is
        // opaque. Stone's background at 0.90 comes out as 0xFFEBE6E0. The strongest rule, amber
        // with 0.34, reaches about 0.58 at 0.11, so the clamp only matters if a rule is made much
        // stronger.
        return argbFromHsl({1.0, rule.hue, std::clamp(saturation, 0.0, 1.0), lightness});
    };
    using R = ColourRole;
    // Starts with every entry at 0, which is fully transparent. A role added to ColourRole needs
    // its own line below, or it would be invisible in all light schemes.
    ColourScheme::Colours c{};
    // Both helpers capture the table by reference and write straight into it, so a later call for
    // the same role would win.
    auto set = [&c](R role, Argb value) { c[token(role)] = value; };
    // Copies the dark value bit for bit, without the rounding of a trip through HSL.
    auto keep = [&c, &dark](R role) { c[token(role)] = dark[token(role)]; };

    set(R::background, tone(0.90));
    set(R::foreground, tone(0.11));
    set(R::card, tone(0.945));
    set(R::cardForeground, tone(0.14));
    set(R::popover, tone(0.955));
    set(R::popoverBorder, tone(0.76));
    set(R::tooltip, tone(0.955));
    set(R::tooltipBorder, tone(0.76));
    set(R::popoverForeground, tone(0.14));
    // Held in a variable because the hovered colour and the selection ring are derived from this
    // light primary, not from the dark one. For zinc the lightness goes from about 0.49 to 0.43
    // here and then to about 0.35 when hovered. An accent laid over the scheme later replaces all
    // three.
    const Argb primary = rule.primary.value_or(darken(dark[token(R::primary)], 0.06));
    set(R::primary, primary);
    set(R::primaryHovered, rule.primaryHovered.value_or(darken(primary, 0.08)));
    set(R::primaryForeground, 0xFFFFFFFF);
    set(R::secondary, tone(0.82));
    set(R::secondaryHovered, tone(0.755));
    set(R::secondaryForeground, tone(0.14));
    set(R::muted, tone(0.875));
    set(R::mutedForeground, tone(0.42));
    set(R::destructive, darken(dark[token(R::destructive)], 0.04));
    set(R::border, tone(0.74));
    set(R::divider, tone(0.805));
    set(R::switchTrack, tone(0.875));
    set(R::input, tone(0.955));
    set(R::inputHovered, tone(0.98));
    set(R::inputFocused, tone(0.90));
    set(R::controlBorder, tone(0.72));
    set(R::ring, rule.ring.value_or(darken(dark[token(R::ring)], 0.12)));
    // These five named colours are the same in light and dark, so something drawn in one of them
    // keeps its colour when the brightness is switched.
    keep(R::red);
    keep(R::green);
    keep(R::blue);
    keep(R::yellow);
    keep(R::orange);
    set(R::chrome, tone(0.80));
    set(R::panel, tone(0.925));
    set(R::panelBorder, tone(0.76));
    set(R::panelBorderActive, tone(0.58));
    set(R::canvasBackdrop, tone(0.68));
    set(R::canvasPaper, tone(0.975));
    set(R::canvasGridMinor, tone(0.81));
    set(R::canvasGridMajor, tone(0.71));
    set(R::canvasGridMajorDot, tone(0.61));
    set(R::canvasBoundary, tone(0.55));
    // The guide also keeps its dark value and takes no part in the family's tones.
    keep(R::canvasAlignmentGuide);
    set(R::canvasSelectionRing, rule.canvasSelectionRing.value_or(brightenForSelectionRing(primary)));
    set(R::sidePanel, tone(0.885));
    set(R::sidePanelAlt, tone(0.865));
    set(R::listRowHighlight, tone(0.79));
    set(R::listRowForeground, tone(0.24));
    set(R::menuForeground, tone(0.16));
    set(R::menuHighlight, tone(0.83));
    set(R::ghostHovered, tone(0.855));
    set(R::section, tone(0.865));
    set(R::sectionBorder, tone(0.755));
    set(R::sectionForeground, tone(0.30));
    // The brightness travels with the colours, and withAccent passes it on to the schemes it
    // makes.
    return ColourScheme(Brightness::light, c);
}

template <typename Make, std::size_t... I>
std::array<ColourScheme, sizeof...(I)> buildAll(Make make, std::index_sequence<I...>)
{
    // Expands to make(0), make(1) and so on, evaluated from left to right. Each element is
    // initialised directly from its call, so ColourScheme needs no default constructor, which
    // filling an array in a loop would require.
    return {make(I)...};
}

} // namespace

// The view points at a string literal and stays valid for the whole run of the program.
std::string_view appColorSchemeName(AppColorScheme scheme)
{
    return kSchemeNames[index(scheme)];
}

std::optional<AppColorScheme> appColorSchemeFromName(std::string_view name)
{
    // Walks the enum values rather than the strings, so the match is returned as an enumerator
    // without casting a number back.
    for (AppColorScheme family : kAppColorSchemes) {
        if (kSchemeNames[index(family)] == name)
            return family;
    }
    // An empty or unknown name, or one in another case such as "Zinc", ends here, and the caller
    // has to choose the fallback.
    return std::nullopt;
}

// The returned reference points into a static array, so callers may keep it, and repeated calls
// for the same arguments give the same object.
const ColourScheme& scheme(AppColorScheme family, bool light)
{
    // Both arrays are initialised on the first call, whichever brightness it asks for. The
    // language guarantees that this happens once, even when several threads call at the same time.
    static const std::array<ColourScheme, 10> darkSchemes = buildAll(
        [](std::size_t i) { return ColourScheme(Brightness::dark, kDarkTables[i]); }, std::make_index_sequence<10>());
    // Reads the raw dark literals rather than darkSchemes, so the two arrays do not depend on each
    // other's order.
    static const std::array<ColourScheme, 10> lightSchemes = buildAll(
        [](std::size_t i) { return lightVariant(kDarkTables[i], kLightRules[i]); }, std::make_index_sequence<10>());
    return light ? lightSchemes[index(family)] : darkSchemes[index(family)];
}

// Uses the section surface, not the primary colour, so a chip shows the family's background tint.
// In light mode that is the tone at lightness 0.865.
Argb swatchFor(AppColorScheme family, bool light)
{
    return scheme(family, light)[ColourRole::section];
}

std::string_view appAccentColorName(AppAccentColor accent)
{
    return kAccentNames[static_cast<std::size_t>(accent)];
}

// The word "none" is a valid name and gives AppAccentColor::none. An empty result means that the
// name is unknown, so the two cases must not be treated as the same answer.
std::optional<AppAccentColor> appAccentColorFromName(std::string_view name)
{
    for (AppAccentColor accent : kAppAccentColors) {
        if (kAccentNames[static_cast<std::size_t>(accent)] == name)
            return accent;
    }
    return std::nullopt;
}

std::optional<Argb> accentColour(AppAccentColor accent)
{
    // An empty optional is what ColourScheme::withAccent takes as "leave the scheme alone", so the
    // result can be passed to it directly. Returning the 0 from the table instead would paint the
    // primary colours fully transparent.
    if (accent == AppAccentColor::none)
        return std::nullopt;
    return kAccentColours[static_cast<std::size_t>(accent)];
}

} // namespace vel
