#pragma once

// Vector pictograms drawn inside station symbols, kept as path data and parsed once.

#include "rendering/export/draw_target.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vel {

// Path data the parser cannot read; the message quotes the whole text.
class SvgPathFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A recording path from SVG path data with absolute M, L, C and Z commands only (numbers separated by
// white space or commas; a command letter may touch its first number; further pairs after M draw lines).
DrawPath parseSvgPathD(std::string_view pathData);

// The wheelchair pictogram of step-free stations on its 24 × 24 box.
extern const char* const kAccessibilityIconPathData;
// kAccessibilityIconPathData parsed at first use, even-odd; kept for the whole process.
const DrawPath& lucideAccessibilityIconPath();

} // namespace vel
