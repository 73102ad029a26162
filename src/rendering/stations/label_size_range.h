#pragma once

// How wide and tall a plain paragraph can be, without laying it out: from its characters' advances in the
// fonts of its runs, with room for kerning and rounding either way. Indexing thousands of labels by a range
// costs a table look-up per character; only the labels whose range leaves a question open are laid out.

#include "rendering/text/glyph_paragraph.h"

#include <initializer_list>
#include <optional>
#include <string_view>

namespace vel {

struct LabelSizeRange {
    double minWidth = 0;
    double maxWidth = 0;
    double minHeight = 0;
    double maxHeight = 0;
};

// The range the laid-out paragraph's width and height fall in, or none when it cannot be told cheaply:
// placeholders, a wrap width or a minimum width, characters other than printable ASCII, characters a run's
// font lacks, or no text at all.
std::optional<LabelSizeRange> plainParagraphSizeRange(const ParagraphSpec& spec);

// The same for runs of plain text (UTF-8, '\n' breaks the line) in the given fonts, without a spec.
struct PlainRun {
    const ParagraphFont* font = nullptr;
    std::string_view text;
};
std::optional<LabelSizeRange> plainRunsSizeRange(std::initializer_list<PlainRun> runs);

} // namespace vel
