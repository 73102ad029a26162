#pragma once

#include <string>

namespace vel::json {

// The shortest decimal that reads back to the same double, laid out as ECMAScript does, with ".0" on
// whole numbers: 100.0, 0.30000000000000004, 1e+21, 1.5e-7, 0.000001, -0.0, 5e-324.
// NaN and the infinities give "NaN", "Infinity" and "-Infinity" (the JSON writer refuses them).
std::string formatDouble(double value);
void appendDouble(std::string& out, double value);

// `digits` decimals (0 .. 100), rounded as ECMAScript's toFixed: from the exact binary value, an exact
// tie away from zero ("0.13" for 0.125). NaN gives "NaN"; magnitudes of 1e21 and more formatDouble's form.
std::string formatFixed(double value, int digits);

} // namespace vel::json
