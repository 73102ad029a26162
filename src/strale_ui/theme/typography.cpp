/*
 * Turns styles with optional attributes into fonts and line heights, putting a default wherever an
 * attribute is unset.
 */
#include "strale_ui/theme/typography.h"

#include "platform/font_loader.h"

namespace vel {

TextStyle sansStyle(TextStyle style)
{
    style.family = kSansFamily;
    return style;
}

TextStyle monoStyle(TextStyle style)
{
    style.family = kMonoFamily;
    return style;
}

double textSizeOf(const TextStyle& style)
{
    return style.size.value_or(kDefaultTextSize);
}

double lineHeightOf(const TextStyle& style)
{
    // Size 11 with no height set gives 11 × 1.24 = 13.64.
    return textSizeOf(style) * style.height.value_or(kNaturalLineHeight);
}

QFont fontForStyle(const TextStyle& style, const QPaintDevice* device)
{
    QFont font(FontLoader::instance().family(QString::fromStdString(style.family.value_or(kSansFamily))));
    setFontPixelSize(font, textSizeOf(style), device);
    // A style without a weight gets 400 here, not the theme default's 300, which comes in through
    // inheritedTextStyle().
    font.setWeight(static_cast<QFont::Weight>(style.weight.value_or(400)));
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setUnderline(style.decoration && style.decoration->underline);
    if (style.letterSpacing)
        font.setLetterSpacing(QFont::AbsoluteSpacing, *style.letterSpacing);
    return font;
}

} // namespace vel
