/*
 * Turns doubles into decimal text, either the shortest form that round-trips or a fixed number of
 * decimals. Both start from the digits std::to_chars gives and place the point, zeros and sign
 * themselves. The fixed form hands infinities and magnitudes from 1e21 up to the shortest form,
 * which appends to the caller's string so that text can be built up without temporaries.
 */
#include "json/format_double.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vel::json {

void appendDouble(std::string& out, double value)
{
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return;
    }
    if (value == 0.0) {
        // Zero compares equal to -0.0, so only the sign bit tells them apart; the integer path
        // below would lose the sign.
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Whole numbers below 2^53 are exact as integers: the common case of grid coordinates.
    if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value)) {
        char ibuf[24];
        auto r = std::to_chars(ibuf, ibuf + sizeof ibuf, static_cast<long long>(value));
        out.append(ibuf, r.ptr);
        out += ".0";
        return;
    }
    // Shortest round-trip digits in scientific form: d[.ddd]e±xx.
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    const char* end = result.ptr;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    // Shortest digits of a double number at most 17, so they fit.
    char digits[32];
    int k = 0;
    while (p < end && *p != 'e') {
        if (*p != '.')
            digits[k++] = *p;
        ++p;
    }
    // from_chars takes a minus but refuses a leading plus, which is therefore stepped over.
    int exponent = 0;
    if (p < end)
        std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    // ECMAScript's layout: value = 0.d1..dk × 10^n.
    const int n = exponent + 1;
    // The digits end at or before the point: 1e20 has k = 1 and n = 21, so 20 zeros follow the 1.
    if (k <= n && n <= 21) {
        out.append(digits, k);
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        // The point falls among the digits: 12.5 gives "125" with n = 2.
        out.append(digits, n);
        out += '.';
        out.append(digits + n, k - n);
    } else if (-6 < n && n <= 0) {
        // 0.000001 has n = -5, so five zeros come before its 1.
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(digits, k);
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits + 1, k - 1);
        }
        out += 'e';
        const int e = n - 1;
        out += e < 0 ? '-' : '+';
        char ebuf[8];
        auto r = std::to_chars(ebuf, ebuf + sizeof ebuf, std::abs(e));
        out.append(ebuf, r.ptr);
    }
}

std::string formatDouble(double value)
{
    std::string out;
    appendDouble(out, value);
    return out;
}

std::string formatFixed(double value, int digits)
{
    if (digits < 0)
        digits = 0;
    if (digits > 100)
        digits = 100;
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value) || std::fabs(value) >= 1e21)
        return formatDouble(value);
    std::string out;
    if (value == 0)
        value = 0.0; // no "-0.00"
    // Rounding works on the magnitude, so a tie moves away from zero on either side: -0.125 to two
    // digits gives "-0.13".
    if (value < 0) {
        out += '-';
        value = -value;
    }
    // Every double below 1e21 has at most 21 integer and 1074 fraction digits: this expansion is exact.
    static thread_local char buf[1200];
    const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1080);
    std::string exact(buf, written.ptr);
    const std::size_t point = exact.find('.');
    std::string whole = exact.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : exact.substr(point + 1);
    fraction.resize(std::max<std::size_t>(fraction.size(), static_cast<std::size_t>(digits) + 1), '0');
    // The digits are exact, so the first one dropped settles the rounding alone.
    const bool roundUp = fraction[static_cast<std::size_t>(digits)] >= '5';
    std::string kept = whole + fraction.substr(0, static_cast<std::size_t>(digits));
    // The carry runs through whole and fraction as one number: 9.996 to two digits keeps "999",
    // which becomes "1000".
    if (roundUp) {
        std::size_t i = kept.size();
        while (i > 0) {
            --i;
            if (kept[i] == '9') {
                kept[i] = '0';
            } else {
                ++kept[i];
                break;
            }
            if (i == 0)
                kept.insert(kept.begin(), '1');
        }
    }
    // Counted from the end, since a carry may have added a whole digit: "1000" splits into "10"
    // and "00".
    const std::size_t wholeDigits = kept.size() - static_cast<std::size_t>(digits);
    out += kept.substr(0, wholeDigits);
    if (digits > 0) {
        out += '.';
        out += kept.substr(wholeDigits);
    }
    return out;
}

} // namespace vel::json
