#pragma once

// How a script's measureText reaches the fonts. The scripting layer sits below the text layout, so the
// program's measurer is installed from above (the text layer's installParagraphTextMeasurer); tests of the
// runner hand in a fake.

#include <string_view>

namespace vel {

struct MeasuredText {
    double width = 0.0;
    double height = 0.0;
};

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // `text` is valid UTF-8 and may hold line breaks; `fontSize` and `weight` are finite. May throw
    // std::exception, which fails the script's call with its text.
    virtual MeasuredText measureText(std::string_view text, std::string_view fontFamily, double fontSize,
                                     double weight) = 0;
};

// The measurer of the program's runs: the one installed last, else one that refuses every call.
TextMeasurer& programTextMeasurer();
// Installs the program's measurer (nullptr uninstalls it); the measurer must outlive every run.
void setProgramTextMeasurer(TextMeasurer* measurer);

} // namespace vel
