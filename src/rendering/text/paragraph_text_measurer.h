#pragma once

// measureText of prefab scripts, measured as labels are laid out: one paragraph through the process-wide
// ParagraphCache, in the family googleFontStyleForFamily picks.

#include "scripting/text_measurer.h"

namespace vel {

class ParagraphTextMeasurer final : public TextMeasurer {
public:
    // Width: the longest line; height: the paragraph's, with a line height of 1.1. A size that is not
    // positive measures as nothing.
    MeasuredText measureText(std::string_view text, std::string_view fontFamily, double fontSize,
                             double weight) override;
};

// Makes the program's runs measure with a ParagraphTextMeasurer (setProgramTextMeasurer).
void installParagraphTextMeasurer();

} // namespace vel
