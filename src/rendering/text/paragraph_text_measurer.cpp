/*
 * Turns a text, family, size and weight into a paragraph of one run and reads the width and height
 * off its layout.
 */
#include "rendering/text/paragraph_text_measurer.h"

#include "rendering/text/glyph_paragraph.h"
#include "rendering/text/label_fonts.h"

namespace vel {

MeasuredText ParagraphTextMeasurer::measureText(std::string_view text, std::string_view fontFamily, double fontSize,
                                                double weight)
{
    // The layout would stand its default size in for these.
    if (!(fontSize > 0))
        return {};
    // The weight is normalised before the style is built: NaN becomes 400, 1200 becomes 1000.
    const TextStyle style = googleFontStyleForFamily(fontFamily, fontWeightForValue(weight));
    ParagraphFont font;
    font.family = qtFontFamily(*style.family);
    font.size = fontSize;
    font.weight = style.weight.value_or(400);
    font.height = style.height.value_or(0.0);
    ParagraphSpec spec;
    spec.runs.push_back(ParagraphRun{QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), font});
    const GlyphParagraphPtr paragraph = ParagraphCache::instance().layout(spec);
    return {paragraph->longestLine(), paragraph->height()};
}

void installParagraphTextMeasurer()
{
    // Static because setProgramTextMeasurer is given only its address, which has to stay valid
    // after this function returns.
    static ParagraphTextMeasurer measurer;
    setProgramTextMeasurer(&measurer);
}

} // namespace vel
