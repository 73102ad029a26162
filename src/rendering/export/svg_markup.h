#pragma once

// The small writers the SVG export shares: numbers, colours and escaped text.

#include "models/color.h"

#include <string>
#include <string_view>

namespace vel {

// A coordinate as SVG gets it: fixed with at most three decimals, trailing zeros and "-0" dropped; a value
// that is not finite is logged and written as 0.
void appendSvgNumber(std::string& out, double value);
std::string svgNumber(double value);
// "#rrggbb".
void appendSvgHexColor(std::string& out, Color color);
// Text content: & < > escaped; characters XML does not allow are dropped (logged).
void appendXmlText(std::string& out, std::string_view text);
// An attribute value: & < > " ' escaped; characters XML does not allow are dropped (logged).
void appendXmlAttribute(std::string& out, std::string_view text);
// The inside of a single-quoted CSS string that may sit in an attribute or a style element: \ and '
// escaped, line breaks and < & > as hexadecimal escapes, so it can end neither the string nor the element.
std::string cssStringContent(std::string_view text);

} // namespace vel
