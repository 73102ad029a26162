#pragma once

#include <string>
#include <string_view>

namespace vel {

// Appends the value as a plain decimal of at most `decimals` places: no exponent, no trailing zeros, never
// "-0", as vector formats read numbers. A value that is not finite would break the file: 0 is written
// instead and `writer` names the one that met it in the log.
void appendPlainNumber(std::string& out, double value, int decimals, std::string_view writer);

} // namespace vel
